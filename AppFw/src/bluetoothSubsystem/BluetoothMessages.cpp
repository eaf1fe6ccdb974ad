// The Bluetooth receiver messages: link status (Bs), device discovery (BD, Bd) and base
// discovery (SD), and the per-client record of the enabled ones.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "bluetoothSubsystem/BleFL2ExtAdvData.h"
#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "bluetoothSubsystem/BtEirData.h"
#include "bluetoothSubsystem/BtUtils.h"
#include "config/ConfigUtil.h"
#include "zekMessages/BtZekMsgs.h"

using zek::bluetooth::BTstackAdapter;

namespace {

// The timer has no handle but this text: startLinkStatusReporting adds it and
// stopLinkStatusReporting removes it by name, and the destructor in BluetoothSubsystem.cpp spells
// the same text out, so a change here must be made there too.
constexpr const char* kLinkStatusTimer = "BT Link status timer (Bs)";

// The position fields of the message take a double as its raw 64 bits. memcpy copies them without
// the undefined behaviour of a pointer cast; 1.0 becomes 0x3FF0000000000000.
std::uint64_t bitsOf(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The length field is one byte: a text of 300 characters gives 255, where a plain cast would give
// 44.
std::uint8_t clippedLength(const std::string& text) {
    return static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
}

// A base found by an inquiry or a scan; without an address, the closing record of the search.
std::string serviceDiscoveryFrame(const std::uint8_t* address = nullptr, const double* position = nullptr,
                                  std::uint8_t marker = 0, std::uint8_t freeSlots = 0,
                                  const double* basePosition = nullptr, std::int16_t id = 0,
                                  const std::string& comment = {}) {
    // With an address the caller must also pass position and basePosition, since three values are
    // read from each. Without one, result is not set to 1 and no position is filled in. A message
    // that cannot be generated comes back as an empty string, which post() ignores.
    TOLK::BTServiceDiscovery base;
    if (address != nullptr) {
        base.result = 1;
        std::memcpy(base.address, address, sizeof base.address);
        for (int i = 0; i < 3; ++i) {
            base.values1[i] = bitsOf(position[i]);
            base.values2[i] = bitsOf(basePosition[i]);
        }
        base.bytes[0] = marker;
        base.bytes[1] = freeSlots;
        base.value16 = static_cast<std::uint16_t>(id);
        base.nameLength = clippedLength(comment);
        base.name = comment;
    }
    TOLK::BTServiceDiscoveryMsg sd;
    sd.addServiceDiscoveryResult(base);
    return sd.generateZekMessage() ? sd.zekMsg : std::string();
}

}  // namespace

std::uint8_t BluetoothSubsystem::linkQuality(int rssi) {
    const int q = static_cast<int>((rssi + 96) * 2.5);
    return static_cast<std::uint8_t>(std::clamp(q, 0, 100));
}

// Clients share one status timer, started when the first of them asks for Bs. The interval of a
// later client is not used while that timer runs.
void BluetoothSubsystem::enableMessage(const std::string& name, unsigned intervalMs, const std::string& client) {
    bool startTimer = false;
    {
        std::lock_guard<std::mutex> lock(messageMutex);
        if (logger.debug()) {
            logger.debug(fmt::format("BT UL message enabled: {}, {}ms @ {}", name, intervalMs, client));
        }
        // The look comes before the insert below. After it, the client's own new entry would be
        // found and the timer would never start.
        if (name == "Bs") {
            startTimer = std::none_of(enabledMessages.begin(), enabledMessages.end(),
                                      [](const auto& entry) { return entry.second.count("Bs") != 0; });
        }
        enabledMessages[client].insert(name);
    }
    // The flag carries the decision out of the locked block, so the adapter is called with
    // messageMutex free and cannot hold up a thread that needs the record of messages.
    if (startTimer) {
        startLinkStatusReporting(intervalMs);
    }
}

// The timer stops when the last client that held Bs lets it go: with A and B both holding it, A's
// call leaves it running and B's stops it. A client or a message that is not on record changes
// nothing.
void BluetoothSubsystem::disableMessage(const std::string& name, const std::string& client) {
    bool stopTimer = false;
    {
        std::lock_guard<std::mutex> lock(messageMutex);
        if (logger.debug()) {
            logger.debug(fmt::format("BT UL message disabled: {} @ {}", name, client));
        }
        auto it = enabledMessages.find(client);
        const bool held = it != enabledMessages.end() && it->second.erase(name) != 0;
        // A client with nothing left enabled is dropped, so the map does not collect empty sets
        // from clients that came and went.
        if (it != enabledMessages.end() && it->second.empty()) {
            enabledMessages.erase(it);
        }
        if (name == "Bs" && held) {
            stopTimer = std::none_of(enabledMessages.begin(), enabledMessages.end(),
                                     [](const auto& entry) { return entry.second.count("Bs") != 0; });
        }
    }
    if (stopTimer) {
        stopLinkStatusReporting();
    }
}

bool BluetoothSubsystem::isMessageEnabled(const std::string& name) const {
    std::lock_guard<std::mutex> lock(messageMutex);
    return std::any_of(enabledMessages.begin(), enabledMessages.end(),
                       [&name](const auto& entry) { return entry.second.count(name) != 0; });
}

void BluetoothSubsystem::startLinkStatusReporting(unsigned periodMs) {
    // A period of 0 would make the loop spin.
    adapter.addUserTimer(kLinkStatusTimer, std::max(periodMs, 1u), [this] { onLinkStatusTimer(); }, false);
}

void BluetoothSubsystem::stopLinkStatusReporting() { adapter.removeUserTimer(kLinkStatusTimer); }

std::tuple<std::string, std::string, std::int8_t> BluetoothSubsystem::paListenerState() const {
    return broadcastListener.getPaState();
}

// Builds one Bs message from the connection table and the broadcast listener. The rssi values are
// those that onLinkStatusReport stored last, not measured here.
void BluetoothSubsystem::onLinkStatusTimer() {
    TOLK::BTLinkStatusMsg msg;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (const auto& [cid, c] : connections) {
            // An outgoing link reports 1 whatever its channel, an incoming one on channel 2
            // reports 2 and other incoming ones 0. A synced broadcast is added below as 3, so it
            // can be told from the RFCOMM links.
            const std::uint8_t state = !c.incoming ? 1 : c.channel == 2 ? 2 : 0;
            std::uint8_t address[6] = {};
            zek::bluetooth::utils::str_to_btaddr(c.address, address);
            msg.addLinkStatus(state, address, c.rssi, linkQuality(c.rssi));
        }
    }
    // The listener is asked after connectionsMutex is released, so whatever it locks itself is not
    // taken inside that mutex.
    const auto [state, address, rssi] = paListenerState();
    if (state == "synced") {
        std::uint8_t bytes[6] = {};
        zek::bluetooth::utils::str_to_btaddr(address, bytes);
        msg.addLinkStatus(3, bytes, rssi, linkQuality(rssi));
    }
    if (msg.generateZekMessage()) {
        post<162>(std::move(msg.zekMsg));
    }
}

bool BluetoothSubsystem::isInquiryResultApplicable(const std::string& address, const EirView& eir) {
    // Under discoveryMutex.
    const bool known = std::any_of(inquiryResults.begin(), inquiryResults.end(),
                                   [&address](const auto& entry) { return entry.first == address; });
    // The limit holds back new addresses only. With a limit of 2 and A and B stored, C is refused,
    // while another report from A goes on to the filter and can still refresh its entry.
    if (!known && inquiryResults.size() >= inquiryLimit) {
        return false;
    }
    // For "sr" the maker's record alone is enough. Without it and with the substring "ST", a
    // device named "STQ 12" passes and "Phone" does not. A filter type that none of these tests
    // knows accepts nothing.
    if (inquiryFilterType == "sr" && eir.makersRecord) {
        return true;
    }
    // "sr" goes on to the name only with a substring: the empty one, which matches every name,
    // would let a plain phone in.
    if ((inquiryFilterType == "sr" && !inquiryFilterSubstr.empty()) || inquiryFilterType == "substr") {
        return eir.entry.name.find(inquiryFilterSubstr) != std::string::npos;
    }
    if (inquiryFilterType == "sr") {
        return false;
    }
    return inquiryFilterType == "any";
}

// On data that does not parse, out is left untouched. The entry's address, class of device and
// rssi are not part of this data; onInquiryResult adds them.
bool BluetoothSubsystem::readEir(const std::uint8_t* data, unsigned size, EirView& out) {
    zek::bluetooth::BtEirData eir;
    if (!eir.parseFromArray(data, size)) {
        return false;
    }
    out.makersRecord = eir.hasMakerRecord();
    InquiryEntry& e = out.entry;
    e.name = eir.name;
    e.isBase = eir.baseFlag;
    std::copy(eir.currentPosition.begin(), eir.currentPosition.end(), e.position);
    e.marker = eir.marker;
    e.freeSlots = eir.freeSlots;
    std::copy(eir.basePosition.begin(), eir.basePosition.end(), e.basePosition);
    e.id = eir.id;
    e.comment = eir.comment;
    return true;
}

// Fills in only the base fields; the caller has already set address, name and rssi. When the parse
// fails the entry stays as it was, so it can still be stored as an ordinary device.
bool BluetoothSubsystem::readFl2Base(const std::uint8_t* data, unsigned size, ScanEntry& out) {
    zek::bluetooth::ble::BleFL2ExtAdvData fl2;
    if (!fl2.parseFromArray(data, size)) {
        return false;
    }
    out.isBase = true;
    std::copy(fl2.position.begin(), fl2.position.end(), out.position);
    out.id = fl2.id;
    out.comment = fl2.comment;
    return true;
}

void BluetoothSubsystem::onInquiryResult(const BTstackAdapter::InquiryResult& result) {
    const std::string address = zek::bluetooth::utils::btaddr_to_str(result.address);
    EirView eir;
    if (!readEir(result.eir, sizeof result.eir, eir)) {
        if (logger.debug()) {
            logger.debug(fmt::format("BluetoothSubsystem::onInquiryResult failed to parse EIR data from {}", address));
        }
        // A device whose data cannot be read is not dropped here: it goes on with a blank view, so
        // the filter "any" still lists it by its address.
        eir = EirView{};
    }
    std::lock_guard<std::mutex> lock(discoveryMutex);
    if (!isInquiryResultApplicable(address, eir)) {
        return;
    }
    // A device can report several times in one search. Its entry is refreshed in place, so an
    // address appears once and the list keeps the order of first discovery.
    auto it = std::find_if(inquiryResults.begin(), inquiryResults.end(),
                           [&address](const auto& entry) { return entry.first == address; });
    if (it == inquiryResults.end()) {
        inquiryResults.emplace_back(address, InquiryEntry{});
        it = std::prev(inquiryResults.end());
    }
    InquiryEntry& e = it->second;
    // The whole entry is replaced first and the address, class and rssi are set after it; in the
    // other order this assignment would wipe them.
    e = std::move(eir.entry);
    std::memcpy(e.address, result.address, sizeof e.address);
    e.classOfDevice = result.classOfDevice;
    e.rssi = result.rssi;
}

void BluetoothSubsystem::onInquiryComplete() {
    // The flag is cleared before the setting, because handleTolkConfigUpdate compares the two: a
    // pass that runs once the setting reads false finds them equal and does not call stopInquiry
    // for a search that has already ended.
    inquiryRunning = false;
    ConfigUtil::getInstance().setBool("par.bt.inquiry.run", false, true);
    if (logger.debug()) {
        logger.debug("onInquiryComplete, results");
    }
    // The table is copied, so the messages are built and posted without discoveryMutex and results
    // that still arrive are not held up.
    std::vector<std::pair<std::string, InquiryEntry>> results;
    {
        std::lock_guard<std::mutex> lock(discoveryMutex);
        results = inquiryResults;
    }
    std::uint8_t index = 0;
    for (const auto& [address, e] : results) {
        ++index;
        if (logger.debug()) {
            logger.debug(fmt::format("{}  {}  \t0x{:04X}    is FL base: {}", address,
                                     e.name.empty() ? "<no name>" : e.name, e.classOfDevice, e.isBase));
        }
        TOLK::BTDeviceDiscovery device;
        // Each device travels in its own message, so count and index let a reader put the list
        // together: three results go out as 1, 2 and 3, each with count 3.
        device.count = static_cast<std::uint8_t>(results.size());
        device.index = index;
        std::memcpy(device.address, e.address, sizeof device.address);
        device.deviceValue = e.classOfDevice;
        device.nameLength = clippedLength(e.name);
        device.name = e.name;
        device.rssi = e.rssi;
        device.quality = linkQuality(e.rssi);
        TOLK::BTDeviceDiscoveryMsg bd;
        bd.addDeviceDiscoveryResult(device);
        if (bd.generateZekMessage()) {
            post<157>(std::move(bd.zekMsg));
        }
        if (e.isBase) {
            post<233>(serviceDiscoveryFrame(e.address, e.position, e.marker, e.freeSlots, e.basePosition, e.id,
                                            e.comment));
        }
    }
    // The record without an address closes the list. It is posted even when nothing was found, so
    // a reader that waits for the end gets one.
    post<233>(serviceDiscoveryFrame());
}

void BluetoothSubsystem::onScanResult(const BTstackAdapter::ScanResult& result) {
    const std::string address = zek::bluetooth::utils::btaddr_to_str(result.address);
    // The reported length is capped at the size of the data array, so the parser is never told to
    // read past its end.
    const auto ad = BTstackAdapter::parseAdvertisementData(
        result.data, static_cast<std::uint16_t>(std::min<std::size_t>(result.dataLength, sizeof result.data)));
    std::string name;
    if (auto it = ad.find(0x09); it != ad.end()) {
        name.assign(it->second.begin(), it->second.end());
    }
    ScanEntry entry;
    std::memcpy(entry.address, result.address, sizeof entry.address);
    entry.rssi = result.rssi;
    entry.name = name;
    // A field 0xFF being there does not make the device a base; the parse decides. The name comes
    // from field 0x09 alone and stays empty without it.
    bool base = false;
    if (auto it = ad.find(0xFF); it != ad.end()) {
        base = readFl2Base(it->second.data(), static_cast<unsigned>(it->second.size()), entry);
    }
    // The filter is read after the lock is taken, because handleTolkConfigUpdate writes it under
    // the same mutex. Any filter other than "any" keeps bases only.
    std::lock_guard<std::mutex> lock(discoveryMutex);
    if (!base && scanFilterType != "any") {
        return;
    }
    auto it = std::find_if(scanResults.begin(), scanResults.end(),
                           [&address](const auto& e) { return e.first == address; });
    if (it == scanResults.end()) {
        scanResults.emplace_back(address, std::move(entry));
    } else {
        // The latest report replaces the whole entry, while the device keeps its place in the
        // list.
        it->second = std::move(entry);
    }
}

void BluetoothSubsystem::onScanComplete() {
    // Cleared ahead of the setting for the same reason as in onInquiryComplete: the next settings
    // pass must not stop a scan that is over.
    scanRunning = false;
    ConfigUtil::getInstance().setBool("app.ble.scan.run", false, true);
    std::vector<std::pair<std::string, ScanEntry>> results;
    {
        std::lock_guard<std::mutex> lock(discoveryMutex);
        results = scanResults;
    }
    if (logger.debug()) {
        logger.debug(fmt::format("onScanComplete, results {}", results.size()));
    }
    std::uint8_t index = 0;
    for (const auto& [address, e] : results) {
        ++index;
        if (logger.debug()) {
            logger.debug(fmt::format("{}  {}   is FL2 base: {}", address, e.name.empty() ? "<no name>" : e.name,
                                     e.isBase));
            if (e.isBase) {
                logger.debug(fmt::format("   POS: {},{},{} - {},{},{}  ID: {} {}", e.position[0], e.position[1],
                                         e.position[2], e.position[3], e.position[4], e.position[5], e.id,
                                         e.comment));
            }
        }
        TOLK::BLEDeviceDiscovery device;
        device.count = static_cast<std::uint8_t>(results.size());
        device.index = index;
        std::memcpy(device.address, e.address, sizeof device.address);
        device.nameLength = clippedLength(e.name);
        device.name = e.name;
        device.rssi = e.rssi;
        device.quality = linkQuality(e.rssi);
        TOLK::BLEDeviceDiscoveryMsg bd;
        bd.addDeviceDiscoveryResult(device);
        if (bd.generateZekMessage()) {
            post<158>(std::move(bd.zekMsg));
        }
        // The six position values are split for the frame: the first three go out as the position,
        // the last three, from position + 3, as the base position.
        if (e.isBase) {
            // The FL2 record has no marker or free slots.
            post<233>(serviceDiscoveryFrame(e.address, e.position, 1, 0xFF, e.position + 3, e.id, e.comment));
        }
    }
    post<233>(serviceDiscoveryFrame());
}
