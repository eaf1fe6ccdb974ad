#include "zekMessages/BtZekMsgs.h"

#include <algorithm>
#include <cstring>

namespace TOLK {
namespace {

// The declared name length, never more than the name held.
void putName(std::string& out, std::uint8_t declared, const std::string& name) {
    const std::size_t n = std::min<std::size_t>(declared, name.size());
    putU8(out, static_cast<std::uint8_t>(n));
    out.append(name, 0, n);
}

std::uint8_t nameLength(std::uint8_t declared, const std::string& name) {
    return static_cast<std::uint8_t>(std::min<std::size_t>(declared, name.size()));
}

}  // namespace

BTLinkStatusMsg::BTLinkStatusMsg() : AbstractZekMsg(ZekMsgTypes::ZEK_BS) {
    length = 2;
}

void BTLinkStatusMsg::addLinkStatus(unsigned char number, unsigned char* address, signed char level,
                                    unsigned char state) {
    BTLinkStatus::Entry e;
    e.number = number;
    std::memcpy(e.address, address, sizeof e.address);
    e.level = level;
    e.state = state;
    data.entries.push_back(e);
    length = static_cast<std::uint16_t>(data.entrySize * data.entries.size() + 2);
}

void BTLinkStatusMsg::appendBody2ZekMsg() {
    putU8(zekMsg, data.entrySize);
    for (const auto& e : data.entries) {
        putU8(zekMsg, e.number);
        putU8(zekMsg, e.constantA);
        putBytes(zekMsg, e.address, sizeof e.address);
        putI8(zekMsg, e.level);
        putU8(zekMsg, e.state);
    }
}

void BTClientEventMsg::addClientEvent(unsigned char client, unsigned char* address, unsigned char value,
                                      unsigned char code) {
    data.code = code;
    data.reserved = 0;
    data.client = client;
    std::memcpy(data.address, address, sizeof data.address);
    data.value = value;
}

void BTClientEventMsg::appendBody2ZekMsg() {
    putU8(zekMsg, data.code);
    putU16(zekMsg, data.reserved);
    putU8(zekMsg, data.client);
    putBytes(zekMsg, data.address, sizeof data.address);
    putU8(zekMsg, data.value);
}

void BTDeviceDiscoveryMsg::addDeviceDiscoveryResult(const BTDeviceDiscovery& result) {
    data = result;
    length = static_cast<std::uint16_t>(nameLength(data.nameLength, data.name) + 16);
}

void BTDeviceDiscoveryMsg::appendBody2ZekMsg() {
    putU8(zekMsg, data.count);
    putU8(zekMsg, data.index);
    putBytes(zekMsg, data.address, sizeof data.address);
    putU32(zekMsg, data.deviceValue);
    putName(zekMsg, data.nameLength, data.name);
    putI8(zekMsg, data.rssi);
    putU8(zekMsg, data.quality);
}

void BTServiceDiscoveryMsg::addServiceDiscoveryResult(const BTServiceDiscovery& result) {
    data = result;
    length = static_cast<std::uint16_t>(data.result == 0 ? 2 : nameLength(data.nameLength, data.name) + 61);
}

void BTServiceDiscoveryMsg::appendBody2ZekMsg() {
    putU8(zekMsg, data.result);
    if (data.result == 0)
        return;
    putBytes(zekMsg, data.address, sizeof data.address);
    for (auto v : data.values1)
        putU64(zekMsg, v);
    putBytes(zekMsg, data.bytes, sizeof data.bytes);
    for (auto v : data.values2)
        putU64(zekMsg, v);
    // The one field of these messages sent most significant byte first, as the web back end
    // and field software read the base identifier.
    putU8(zekMsg, static_cast<std::uint8_t>(data.value16 >> 8));
    putU8(zekMsg, static_cast<std::uint8_t>(data.value16 & 0xFF));
    putName(zekMsg, data.nameLength, data.name);
}

void BLEDeviceDiscoveryMsg::addDeviceDiscoveryResult(const BLEDeviceDiscovery& result) {
    data = result;
    length = static_cast<std::uint16_t>(nameLength(data.nameLength, data.name) + 12);
}

void BLEDeviceDiscoveryMsg::appendBody2ZekMsg() {
    putU8(zekMsg, data.count);
    putU8(zekMsg, data.index);
    putBytes(zekMsg, data.address, sizeof data.address);
    putName(zekMsg, data.nameLength, data.name);
    putI8(zekMsg, data.rssi);
    putU8(zekMsg, data.quality);
}

}  // namespace TOLK
