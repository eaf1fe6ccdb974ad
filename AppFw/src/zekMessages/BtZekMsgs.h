#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zekMessages/ZekMsgBuilders.h"

// Bluetooth link status and discovery events.
namespace TOLK {

struct BTLinkStatus : IZekMsgType {
    struct Entry {
        std::uint8_t number = 0;
        std::uint8_t constantA = 0x61;
        std::uint8_t address[6] = {};
        std::int8_t level = 0;
        std::uint8_t state = 0;
    };
    std::uint8_t entrySize = 10;
    std::vector<Entry> entries;
    unsigned char cs = 0;
};

struct BTClientEvent : IZekMsgType {
    std::uint8_t code = 0;
    std::uint16_t reserved = 0;
    std::uint8_t client = 0;
    std::uint8_t address[6] = {};
    std::uint8_t value = 0;
    unsigned char cs = 0;
};

struct BTDeviceDiscovery : IZekMsgType {
    std::uint8_t count = 0;
    std::uint8_t index = 0;
    std::uint8_t address[6] = {};
    std::uint32_t deviceValue = 0;
    std::uint8_t nameLength = 0;
    std::string name;  // nameLength bytes are sent
    std::int8_t rssi = 0;
    std::uint8_t quality = 0;
    unsigned char cs = 0;
};

struct BTServiceDiscovery : IZekMsgType {
    std::uint8_t result = 0;  // 0: no service, nothing else is sent
    std::uint8_t address[6] = {};
    std::uint64_t values1[3] = {};
    std::uint8_t bytes[2] = {};
    std::uint64_t values2[3] = {};
    std::uint16_t value16 = 0;
    std::uint8_t nameLength = 0;
    std::string name;  // nameLength bytes are sent
    unsigned char cs = 0;
};

// One LE device of a scan ("Bd").
struct BLEDeviceDiscovery : IZekMsgType {
    std::uint8_t count = 0;
    std::uint8_t index = 0;
    std::uint8_t address[6] = {};
    std::uint8_t nameLength = 0;
    std::string name;  // nameLength bytes are sent
    std::int8_t rssi = 0;
    std::uint8_t quality = 0;
    unsigned char cs = 0;
};

class BTLinkStatusMsg : public AbstractZekMsgType<BTLinkStatus>::AbstractZekMsg {
  public:
    BTLinkStatusMsg();
    void addLinkStatus(unsigned char number, unsigned char* address, signed char level, unsigned char state);
    void appendBody2ZekMsg() override;
};

class BTClientEventMsg : public AbstractZekMsgType<BTClientEvent>::AbstractZekMsg {
  public:
    BTClientEventMsg() : AbstractZekMsg(ZekMsgTypes::ZEK_BE) {}
    void addClientEvent(unsigned char client, unsigned char* address, unsigned char value,
                        unsigned char code);
    void appendBody2ZekMsg() override;
};

class BTDeviceDiscoveryMsg : public AbstractZekMsgType<BTDeviceDiscovery>::AbstractZekMsg {
  public:
    BTDeviceDiscoveryMsg() : AbstractZekMsg(ZekMsgTypes::ZEK_BD) {}
    void addDeviceDiscoveryResult(const BTDeviceDiscovery& result);
    void appendBody2ZekMsg() override;
};

class BTServiceDiscoveryMsg : public AbstractZekMsgType<BTServiceDiscovery>::AbstractZekMsg {
  public:
    BTServiceDiscoveryMsg() : AbstractZekMsg(ZekMsgTypes::ZEK_SD) {}
    void addServiceDiscoveryResult(const BTServiceDiscovery& result);
    void appendBody2ZekMsg() override;
};

class BLEDeviceDiscoveryMsg : public AbstractZekMsgType<BLEDeviceDiscovery>::AbstractZekMsg {
  public:
    BLEDeviceDiscoveryMsg() : AbstractZekMsg(ZekMsgTypes::ZEK_Bd) {}
    void addDeviceDiscoveryResult(const BLEDeviceDiscovery& result);
    void appendBody2ZekMsg() override;
};

}  // namespace TOLK
