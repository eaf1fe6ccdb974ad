#pragma once

namespace leds {

// The process-wide set of LEDs driven through the MCU.
class LedCollection {
public:
    static LedCollection& getLedCollection();
    // Power LED pattern 2: tells the MCU firmware that the system is ready.
    bool setSystemReadySignal();

private:
    LedCollection() = default;
};

}  // namespace leds
