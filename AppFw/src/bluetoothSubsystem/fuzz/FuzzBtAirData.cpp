// Fuzz target: what comes over the air and from the controller. The first byte picks the reader:
// 0 the AD structures of advertising data; 2 a chunk of the long-range broadcast; 3 a phone's
// write to the streaming service and a notification to the streaming client; otherwise an HCI
// event handed to a working adapter on the stand-in stack (state, pairing, RSSI, LE meta events
// with their advertising reports and connections, command completes, disconnections).
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BleClient.h"
#include "bluetoothSubsystem/BleProfile.h"
#include "bluetoothSubsystem/BleService.h"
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
        // A phone on the streaming service, and the client streaming from another receiver.
        service = std::make_unique<zek::bluetooth::ble::BleService>(*adapter);
        service->setRxStreamingCallback([](std::uint16_t, const std::uint8_t*, unsigned) {});
        service->start();
        phone = stack.remoteAttConnect({0x5A, 1, 2, 3, 4, 5});
        stack.remoteAttWrite(phone, zek::bluetooth::ble::profile::kTxCccd, {1, 0});
        platform::bt::StandInStack::RemoteService streaming;
        streaming.start = 0x0040;
        streaming.end = 0x0045;
        streaming.uuid128 = zek::bluetooth::ble::profile::kStreamingServiceUuid;
        stack.addGattPeer(peer, {streaming}, 100);
        client = std::make_unique<zek::bluetooth::ble::BleClient>(*adapter);
        client->setRxStreamingCallback(
            [this](const std::uint8_t* data, unsigned length) { service->sendStreamingOutData(data, length); });
        client->configure("00:1A:7D:00:00:02", "", false);
        client->start();
        stack.settle();
        link = stack.gattConnectionTo(peer);
    }
    const std::array<std::uint8_t, 6> peer{0x00, 0x1A, 0x7D, 0x00, 0x00, 0x02};
    platform::bt::StandInStack stack;
    std::unique_ptr<zek::bluetooth::BTstackAdapter> adapter;
    std::unique_ptr<zek::bluetooth::ble::BleService> service;
    std::unique_ptr<zek::bluetooth::ble::BleClient> client;
    std::uint16_t phone = 0;
    std::uint16_t link = 0xFFFF;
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
    if (data[0] == 2) {
        const std::vector<std::uint8_t> air(data + 1, data + 1 + length);
        zek::bluetooth::ble::profile::decodeBroadcastChunk(air.data(), air.size());
        return 0;
    }
    static Receiver receiver;
    if (data[0] == 3) {
        const std::vector<std::uint8_t> air(data + 1, data + 1 + std::min<std::uint16_t>(length, 512));
        receiver.stack.remoteAttWrite(receiver.phone, zek::bluetooth::ble::profile::kRxValue, air);
        receiver.stack.remoteGattNotify(receiver.link, 0x0044, air);
        receiver.stack.settle();
        return 0;
    }
    receiver.stack.injectHciEvent(std::vector<std::uint8_t>(data + 1, data + 1 + length));
    receiver.stack.settle();
    return 0;
}
