#pragma once

#include <string_view>

#include "sbfSubsystem/SbfNotification.h"

// What the dispatch thread calls for every accepted block besides the converters: the
// positioning engines and the raw SBF data logger. Both default to doing nothing until those
// components register their own.
class SbfPositioningHooks {
  public:
    virtual ~SbfPositioningHooks() = default;
    virtual void posRecalculationToPC(SbfNotification*) {}
    virtual bool isBase() { return false; }
    virtual void processForBase(SbfNotification*) {}
    virtual void processForRover(SbfNotification*) {}
    // A substitute block of the same type, or null to keep the block as it is.
    virtual SbfNotification::Ptr replaceToRoverSolution(SbfNotification*) { return {}; }
};

class SbfBlockLoggerIF {
  public:
    virtual ~SbfBlockLoggerIF() = default;
    virtual void logMessage(std::string_view bytes) = 0;
};
