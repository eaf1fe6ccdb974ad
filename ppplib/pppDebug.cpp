/*
 * Defines the debug selector once, so that other files share it.
 */
#include "pppDebug.h"

int dbi = 0;
