// Fuzz target: what comes over the air and from the controller. The first byte picks the reader:
// 0 the AD structures of advertising data, otherwise an HCI event handed to a working adapter on
// the stand-in stack (state, pairing, RSSI, LE meta events with their advertising reports).
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "btstack/StandInStack.h"
#include "platform/RootPath.h"

namespace {

struct Receiver {
    Receiver() {
        // Nothing of the run reaches the machine's own folders.
        char root[] = "/tmp/fuzz-bt-XXXXXX";
        if (::mkdtemp(root) != nullptr) {
            platform::setRootDirForTesting(root);
            std::atexit([] { std::filesystem::remove_all(platform::rootDir()); });
        }
        stack.setManualClock(true);
        adapter = std::make_unique<zek::bluetooth::BTstackAdapter>(stack);
        stack.waitUntilRunning();
        adapter->start({});
        // Scanning for a base, so that advertising reports are read.
        adapter->subscribeToPeriodicAdvertisements("C0:FF:EE:00:00:01");
        stack.settle();
    }
    platform::bt::StandInStack stack;
    std::unique_ptr<zek::bluetooth::BTstackAdapter> adapter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint16_t length = static_cast<std::uint16_t>(std::min<std::size_t>(size - 1, 0xFFFF));
    if (data[0] == 0) {
        // An exact-size copy, so that a read past the end is caught.
        const std::vector<std::uint8_t> air(data + 1, data + 1 + length);
        zek::bluetooth::BTstackAdapter::deserializeAdvData(air.data(), length);
        return 0;
    }
    static Receiver receiver;
    receiver.stack.injectHciEvent(std::vector<std::uint8_t>(data + 1, data + 1 + length));
    receiver.stack.settle();
    return 0;
}
