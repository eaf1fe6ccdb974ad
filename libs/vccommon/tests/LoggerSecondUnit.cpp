// A second source file: it logs through a logger of its own.
#include "logger/log.h"

void logFromSecondUnit(const char* text) { zek::log::warn(ZEK_LOG_LOC, "second says {}", text); }
