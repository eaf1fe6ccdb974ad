/*
 * Provides the single definition behind the header's extern declaration.
 */
#include "ztk/main/ztk/task/DebugSelector.h"

int dbi = 0;
