#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mxipc/MXIPC.h"

// The statistics exchange with the status daemons "seriald", "statusd" and "openvpnd". Fields are
// packed back to back, integers 32-bit little-endian, texts fixed-width and NUL-terminated; a reply
// decodes only at its exact length.

enum : std::int32_t {
    MXIPC_GPRS_STATS = 8,
    MXIPC_REQUEST_GPRS_STATS = 9,
    MXIPC_REQUEST_SERVER_STATS = 14,
    MXIPC_SERVER_STATS = 15,
    MXIPC_REQUEST_OPENVPN_STATS = 21,
    MXIPC_OPENVPN_STATS = 22,
};

class cMXIPCMsgGPRSStats : public cMXIPCMsg {
  public:
    static constexpr std::size_t kSize = 404;
    cMXIPCMsgGPRSStats() : cMXIPCMsg(MXIPC_GPRS_STATS) {}
    int Pack(char* buffer, unsigned int size) override;
    static std::unique_ptr<cMXIPCMsg> Unpack(const unsigned char* data, std::size_t size);

    std::string modemType;             // 32
    std::string modemFirmwareVersion;  // 16
    std::string modemSerialNumber;     // 32
    std::string mobileNumber;          // 32, may carry "^" and an assembly number
    std::string simCcid;               // 32
    std::uint32_t networkFamily = 0;   // 2 GSM/UMTS/LTE, 3 CDMA
    std::int32_t signalStrength = 99;  // 0..31 index, 99 unknown, negative dBm
    std::uint32_t bitErrorRate = 0;
    std::string networkName;  // 64
    std::uint32_t forcedAutomatic = 0;
    std::uint32_t accessTechnology = 0;
    std::int32_t bandFrequency = 0;  // MHz
    std::int32_t simStatus = 0;      // -1 error, 0 waiting, 1 ready, 10 not inserted
    std::string apnInUse;            // 128
    std::uint32_t connectionDuration = 0;
    std::int32_t moduleTemperature = INT32_MIN;
    std::int32_t temperatureIndication = 0;
    std::uint32_t pppPacketsSent = 0;
    std::uint32_t pppPacketsReceived = 0;
    std::uint32_t pppBytesSent = 0;
    std::uint32_t pppBytesReceived = 0;
    std::uint32_t pppBytesSentTotal = 0;
    std::uint32_t pppBytesReceivedTotal = 0;
};

class cMXIPCMsgServerStats : public cMXIPCMsg {
  public:
    static constexpr std::size_t kSize = 28;
    cMXIPCMsgServerStats() : cMXIPCMsg(MXIPC_SERVER_STATS) {}
    int Pack(char* buffer, unsigned int size) override;
    static std::unique_ptr<cMXIPCMsg> Unpack(const unsigned char* data, std::size_t size);

    std::uint8_t connected = 0;
    std::uint32_t serverAddress = 0;  // first octet in the most significant byte
    std::uint8_t flag = 0;
    std::uint32_t numbers[4] = {};
    std::uint16_t last = 0;
};

class cMXIPCMsgOpenVPNStats : public cMXIPCMsg {
  public:
    static constexpr std::size_t kSize = 73;
    cMXIPCMsgOpenVPNStats() : cMXIPCMsg(MXIPC_OPENVPN_STATS) {}
    int Pack(char* buffer, unsigned int size) override;
    static std::unique_ptr<cMXIPCMsg> Unpack(const unsigned char* data, std::size_t size);

    std::uint8_t connected = 0;
    std::uint32_t timeInState = 0;
    std::string connectionStatus;  // 64
};

// The requests carry their type alone.
class cMXIPCMsgRequestGPRSStats : public cMXIPCMsg {
  public:
    cMXIPCMsgRequestGPRSStats() : cMXIPCMsg(MXIPC_REQUEST_GPRS_STATS) {}
};
class cMXIPCMsgRequestServerStats : public cMXIPCMsg {
  public:
    cMXIPCMsgRequestServerStats() : cMXIPCMsg(MXIPC_REQUEST_SERVER_STATS) {}
};
class cMXIPCMsgRequestOpenVPNStats : public cMXIPCMsg {
  public:
    cMXIPCMsgRequestOpenVPNStats() : cMXIPCMsg(MXIPC_REQUEST_OPENVPN_STATS) {}
};

// Makes the six types decodable by every endpoint of the process; safe to call more than once.
void registerStatsMessages();

namespace orvelle::util {

// Keeps the last reply of each kind; a new one replaces (and deletes) the old.
class MxipcHandler : public cMXIPC_Handler {
  public:
    MxipcHandler() = default;
    ~MxipcHandler() override;
    MxipcHandler(const MxipcHandler&) = delete;
    MxipcHandler& operator=(const MxipcHandler&) = delete;

    int HandleMessage(cMXIPCMsg* message, char const* sender, cMXIPC& endpoint) override;

    cMXIPCMsgGPRSStats* gprsStats = nullptr;
    cMXIPCMsgServerStats* serverStats = nullptr;
    cMXIPCMsgOpenVPNStats* openVpnStats = nullptr;
};

}  // namespace orvelle::util
