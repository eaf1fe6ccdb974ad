#pragma once

#include <functional>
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

// Output that a converter holds back for a while without holding the dispatch thread up (the
// epoch markers that wait for the IMU's "DT" of their epoch). The dispatch thread lets it go, so
// that it is still posted on that thread and in block order: before a block that must come after
// it, once its time is up, and when the holder wakes the thread because it is due early.
class SbfHeldOutput {
  public:
    virtual ~SbfHeldOutput() = default;
    // `wake` makes the dispatch thread call releaseDue() soon (from any thread); empty detaches.
    virtual void attachDispatch(std::function<void()> wake) = 0;
    // Before the dispatch thread handles a block: posts what was held for an earlier time.
    virtual void beforeBlock(const SbfNotification& block) = 0;
    // Posts what is due; the milliseconds until it is to be asked again, -1 when nothing is held.
    virtual long releaseDue() = 0;
};
