#include "loggers/PocoRamLogger.h"

void PocoRamLogger::flushAll() {}
