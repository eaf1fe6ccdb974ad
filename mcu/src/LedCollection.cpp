#include "leds/LedCollection.h"

namespace leds {

LedCollection& LedCollection::getLedCollection() {
    static LedCollection instance;
    return instance;
}

// No MCU link yet: the signal cannot be delivered.
bool LedCollection::setSystemReadySignal() { return false; }

}  // namespace leds
