/*
 * Runs the GATT server side of the stream: it advertises the service, tracks each link's MTU and
 * pairing state, passes writes from served links to the receive callback and sends output to them
 * as notifications. Adapter events arrive through callbacks bound to the lifeline and update the
 * link table, which the send and progress methods read. One mutex guards the table and the
 * settings. The methods copy what they need under it and release it before they call a user
 * callback or send, because those paths can lead back into this class.
 */
#include "bluetoothSubsystem/BleService.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "bluetoothSubsystem/BleProfile.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "util/ReceiverInfo.h"

namespace zek::bluetooth::ble {

using profile::kAdCompleteName;
using profile::kAdFlags;
using profile::kAdIncomplete128;
using profile::kAdShortenedName;

namespace {

// LE general discoverable, no BR/EDR on this advertisement.
constexpr std::uint8_t kGeneralDiscoverable = 0x06;
// 100 to 150 ms, in 0.625 ms units.
constexpr std::uint16_t kAdvIntervalMin = 160;
constexpr std::uint16_t kAdvIntervalMax = 240;
constexpr std::uint32_t kConnIntervalUs = 7500;
constexpr std::size_t kLegacyDataMax = 31;

// What the device information service publishes of the receiver.
BTstackAdapter::DeviceInformation receiverInformation() {
    BTstackAdapter::DeviceInformation information;
    ConfigUtil& config = ConfigUtil::getInstance();
    config.getString("par.rcv.vendor", information.manufacturerName);
    config.getString("par.rcv.model", information.modelNumber);
    information.serialNumber = zek::ReceiverInfo::instance().sn();
    if (information.serialNumber.empty()) {
        information.serialNumber = zek::ReceiverInfo::instance().id(5);
    }
    config.getString("par.rcv.ver.board", information.firmwareRevision);
    config.getString("par.rcv.ver.pwr.hw", information.hardwareRevision);
    information.softwareRevision = BRANDEL_VERSION;
    return information;
}

}  // namespace

BleService::BleService() : BleService(BTstackAdapter::instance()) {}

BleService::BleService(BTstackAdapter& a)
    : adapter(a), logger(DebugLogger::getInstance().getLogger("BluetoothSubsystem")) {}

// cut() waits for a callback that is still running, and such a callback may itself be waiting for
// the mutex, so the mutex must not be held here.
BleService::~BleService() {
    lifeline.cut();
}

void BleService::setRxStreamingCallback(RxCallback callback) {
    std::lock_guard<std::mutex> lock(mutex);
    rxCallback = std::move(callback);
}

bool BleService::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

// The caller holds the mutex. A link's authenticated flag matters only while a passkey is
// configured; with an empty pin every link is served.
bool BleService::servedLocked(const Link& link) const {
    return pin.empty() || link.authenticated;
}

void BleService::configure(const std::string& newName, const std::string& newPin, bool newFl2) {
    bool restart = false;
    bool pinChanged = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pinChanged = newPin != pin;
        // The comparison must come before the fields are overwritten. On a stopped service the new
        // values are just stored, and start() picks them up.
        restart = running && (pinChanged || newName != name || newFl2 != fl2);
        name = newName;
        pin = newPin;
        fl2 = newFl2;
    }
    if (!newPin.empty() && (newPin[0] < '0' || newPin[0] > '9')) {
        // The adapter reads the passkey from the leading digits; without them no link can be
        // authenticated and the service stays closed.
        logger.error(
            "app.ble.device.pincode does not start with digits: BLE streaming needs a passkey "
            "pairing that cannot succeed");
    }
    if (!restart) {
        return;
    }
    // The new passkey is in place before the links close, so a peer that reconnects at once is not
    // paired under the old one. A change of name or form alone skips closeLinks() and only renews
    // the advertising.
    adapter.setPasskey(newPin);
    if (pinChanged) {
        closeLinks();
    }
    advertise();
}

void BleService::start() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (running) {
            return;
        }
        // Set before the callbacks are registered, because onRxWrite() drops whatever arrives
        // while this is false. It also makes a second start() return early.
        running = true;
    }
    adapter.setAttCallbacks(
        lifeline.bind([](BleService& s, std::uint16_t handle) { s.onConnected(handle); }),
        lifeline.bind([](BleService& s, std::uint16_t handle) { s.onDisconnected(handle); }),
        lifeline.bind([](BleService& s, std::uint16_t handle, std::uint16_t mtu) { s.onMtu(handle, mtu); }));
    adapter.setAttCharactersticCallbacks(
        profile::kRxValue, 0, {},
        lifeline.bind([](BleService& s, std::uint16_t handle, std::uint16_t, std::uint16_t,
                         const std::uint8_t* data, std::uint16_t size) { s.onRxWrite(handle, data, size); }));
    adapter.setAttCharactersticCallbacks(profile::kTxValue, profile::kTxCccd, {}, {});
    adapter.setAttCharactersticCallbacks(
        profile::kDeviceNameValue, 0,
        lifeline.bind([](BleService& s, std::uint16_t, std::uint16_t, std::uint16_t offset,
                         std::uint8_t* buffer,
                         std::uint16_t size) { return s.readName(offset, buffer, size); }),
        {});
    adapter.setLePairingCallback(lifeline.bind(
        [](BleService& s, std::uint16_t handle, bool authenticated) { s.onPairing(handle, authenticated); }));
    adapter.setLEconnectionInterval(kConnIntervalUs, kConnIntervalUs);
    std::string passkey;
    {
        // The pin is copied so that the adapter is called without the mutex: the callbacks bound
        // above take it, and one that ran inside such a call would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        passkey = pin;
    }
    adapter.setPasskey(passkey);
    adapter.setDeviceInformationData(receiverInformation());
    advertise();
    logger.notice("BLE streaming service started");
}

void BleService::stop() {
    bool wasFl2 = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return;
        }
        // Cleared before the links are closed, so that writes still arriving are dropped and
        // nothing more is sent. The advertising form is read under the same lock, so the form
        // switched off below matches the setting at that moment.
        running = false;
        wasFl2 = fl2;
    }
    if (wasFl2) {
        adapter.enableExtendedAdvertising(false);
    } else {
        adapter.enableAdvertising(false);
    }
    closeLinks();
    logger.notice("BLE streaming service stopped");
}

// Works on a copy of the handles, since onDisconnected() takes the mutex and erases from the
// table. The entries stay in the table until that event arrives; they are not removed here.
void BleService::closeLinks() {
    std::vector<std::uint16_t> handles;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [handle, link] : links) {
            handles.push_back(handle);
        }
    }
    for (std::uint16_t handle : handles) {
        adapter.closeHciConnection(handle);
    }
}

void BleService::advertise() {
    std::string deviceName;
    bool extended = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        deviceName = name;
        extended = fl2;
    }
    // Advertising data carries a 128-bit UUID least significant byte first, while the profile
    // keeps it in text order, so it is reversed.
    std::vector<std::uint8_t> uuid(profile::kStreamingServiceUuid.rbegin(),
                                   profile::kStreamingServiceUuid.rend());
    BTstackAdapter::AdvertisementParams params;
    params.advType = 0;  // connectable undirected
    params.intervalMin = kAdvIntervalMin;
    params.intervalMax = kAdvIntervalMax;
    adapter.setAdvertisementParams(params);
    if (extended) {
        // The long-range form: one connectable extended set on LE Coded carries it all.
        BTstackAdapter::AdvData data{{kAdFlags, {kGeneralDiscoverable}},
                                     {kAdIncomplete128, uuid},
                                     {kAdCompleteName, {deviceName.begin(), deviceName.end()}}};
        // configure() may have switched the form on a running service, so each branch turns the
        // other form off before it enables its own.
        adapter.enableAdvertising(false);
        adapter.setExtendedAdvertisementData(data);
        adapter.enableExtendedAdvertising(true);
        return;
    }
    // Flags and the UUID fill 21 of the 31 bytes; the name goes to the scan response, shortened
    // when it does not fit.
    const std::size_t room = kLegacyDataMax - 2;
    // The AD structure's length and type octets take 2 of the 31 bytes, which leaves 29. A name of
    // 29 bytes goes out whole; one of 35 is cut to its first 29 and marked as shortened.
    const bool whole = deviceName.size() <= room;
    std::vector<std::uint8_t> nameBytes(
        deviceName.begin(),
        deviceName.begin() + static_cast<std::ptrdiff_t>(std::min(room, deviceName.size())));
    adapter.enableExtendedAdvertising(false);
    adapter.setAdvertisementData({{kAdFlags, {kGeneralDiscoverable}}, {kAdIncomplete128, uuid}});
    adapter.setScanResponseData({{whole ? kAdCompleteName : kAdShortenedName, nameBytes}});
    adapter.enableAdvertising(true);
}

void BleService::onConnected(std::uint16_t handle) {
    std::lock_guard<std::mutex> lock(mutex);
    // Assigning a fresh entry matters when a handle is reused: the new link must not inherit the
    // MTU or the authentication of the one before it.
    links[handle] = Link{};
    logger.notice(fmt::format("BLE streaming: link 0x{:04x} connected", handle));
}

void BleService::onDisconnected(std::uint16_t handle) {
    LinkClosedCallback closed;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const bool known = links.erase(handle) > 0;
        logger.notice(fmt::format("BLE streaming: link 0x{:04x} disconnected", handle));
        // A handle missing from the table is logged but not reported. `last` is taken after the
        // erase: with two links open, the first to close reports false and the second true.
        if (known) {
            closed = linkClosedCallback;
            last = links.empty();
        }
    }
    // Called after the mutex is released, so the callback may use this service.
    if (closed) {
        closed(handle, last);
    }
}

void BleService::setLinkClosedCallback(LinkClosedCallback callback) {
    std::lock_guard<std::mutex> lock(mutex);
    linkClosedCallback = std::move(callback);
}

void BleService::onMtu(std::uint16_t handle, std::uint16_t mtu) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = links.find(handle);
    if (it != links.end()) {
        // 23 is the smallest ATT MTU. Holding the value there keeps the piece size, MTU less 3, at
        // 20 or more and keeps the subtraction from wrapping.
        it->second.mtu = std::max<std::uint16_t>(mtu, 23);
    }
}

void BleService::onPairing(std::uint16_t handle, bool authenticated) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = links.find(handle);
    if (it != links.end()) {
        it->second.authenticated = authenticated;
    }
}

void BleService::onRxWrite(std::uint16_t handle, const std::uint8_t* data, std::uint16_t size) {
    RxCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = links.find(handle);
        if (it == links.end() || !running) {
            return;
        }
        // A positive answer is stored in the link, so later writes pass without asking the adapter
        // again.
        if (!servedLocked(it->second)) {
            // Asked again: the pairing may have finished since.
            it->second.authenticated = adapter.isLinkAuthenticated(handle);
            if (!it->second.authenticated) {
                logger.warning(fmt::format(
                    "BLE streaming: {} byte(s) from unauthenticated link 0x{:04x} dropped", size, handle));
                return;
            }
        }
        callback = rxCallback;
    }
    // The mutex is free here, so the callback can answer through sendStreamingOutData(), which
    // takes it. The lifeline's own lock is still held, so a slow callback delays the service's
    // other events and its destruction.
    if (callback && size > 0) {
        callback(handle, data, size);
    }
}

std::uint16_t BleService::readName(std::uint16_t offset, std::uint8_t* buffer, std::uint16_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    // A null buffer asks for the length alone and gets that of the whole name, whatever the
    // offset. Otherwise the part from offset is copied: a 12-byte name read at offset 10 returns 2
    // bytes.
    if (buffer == nullptr) {
        return static_cast<std::uint16_t>(name.size());
    }
    if (offset >= name.size()) {
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(size, name.size() - offset);
    std::copy_n(name.begin() + offset, n, buffer);
    return static_cast<std::uint16_t>(n);
}

void BleService::sendStreamingOutData(const std::uint8_t* data, unsigned length) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> served;  // handle, piece size
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return;
        }
        for (const auto& [handle, link] : links) {
            if (servedLocked(link)) {
                // The piece is what one notification can carry: an MTU of 23 gives 20 bytes, 247
                // gives 244.
                served.emplace_back(handle, static_cast<std::uint16_t>(link.mtu - profile::kAttHeader));
            }
        }
    }
    for (const auto& [handle, piece] : served) {
        adapter.sendAttData(handle, profile::kTxValue, data, length, piece);
    }
}

void BleService::sendProgress(std::size_t& held, std::uint64_t& taken) {
    std::vector<std::uint16_t> served;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [handle, link] : links) {
            if (servedLocked(link)) {
                served.push_back(handle);
            }
        }
    }
    held = 0;
    taken = 0;
    for (const std::uint16_t handle : served) {
        const BTstackAdapter::SendProgress link = adapter.attProgress(handle, profile::kTxValue);
        // The slowest link decides how much is held, while the amounts taken add up: links holding
        // 100 and 300 bytes whose peers took 1000 and 2000 give 300 and 3000. The sum can fall
        // when a link closes, so it shows movement by changing, not by growing. With no served
        // link both are 0.
        held = std::max(held, link.held);
        taken += link.taken;
    }
}

}  // namespace zek::bluetooth::ble
