#include "daemons/StatsMessages.h"

#include <cstring>

#include "mxipc/Wire.h"

namespace {

// A fixed-layout record: every field at its offset with its width.
class Out {
  public:
    explicit Out(char* buffer) : _b(buffer) {}
    void u8(std::uint8_t v) { _b[_pos++] = static_cast<char>(v); }
    void u16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i)
            _b[_pos++] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            _b[_pos++] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    // Cut to leave room for the NUL, the rest zero.
    void text(const std::string& s, std::size_t width) {
        std::memset(_b + _pos, 0, width);
        std::memcpy(_b + _pos, s.data(), std::min(s.size(), width - 1));
        _pos += width;
    }

  private:
    char* _b;
    std::size_t _pos = 0;
};

class In {
  public:
    explicit In(const unsigned char* data) : _d(data) {}
    std::uint8_t u8() { return _d[_pos++]; }
    std::uint16_t u16() {
        std::uint16_t v = static_cast<std::uint16_t>(_d[_pos] | (_d[_pos + 1] << 8));
        _pos += 2;
        return v;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(_d[_pos + i]) << (8 * i);
        _pos += 4;
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // Up to the NUL, never past the field's width.
    std::string text(std::size_t width) {
        const char* p = reinterpret_cast<const char*>(_d + _pos);
        _pos += width;
        return std::string(p, ::strnlen(p, width));
    }

  private:
    const unsigned char* _d;
    std::size_t _pos = 0;
};

bool typedAs(const unsigned char* data, std::size_t size, std::size_t want, std::int32_t type) {
    return size == want && In(data).i32() == type;
}

}  // namespace

int cMXIPCMsgGPRSStats::Pack(char* buffer, unsigned int size) {
    if (const int head = mxipc::packHead(buffer, size, m_type, kSize))
        return head;
    Out o(buffer);
    o.i32(m_type);
    o.text(modemType, 32);
    o.text(modemFirmwareVersion, 16);
    o.text(modemSerialNumber, 32);
    o.text(mobileNumber, 32);
    o.text(simCcid, 32);
    o.u32(networkFamily);
    o.i32(signalStrength);
    o.u32(bitErrorRate);
    o.text(networkName, 64);
    o.u32(forcedAutomatic);
    o.u32(accessTechnology);
    o.i32(bandFrequency);
    o.i32(simStatus);
    o.text(apnInUse, 128);
    o.u32(connectionDuration);
    o.i32(moduleTemperature);
    o.i32(temperatureIndication);
    for (const std::uint32_t v : {pppPacketsSent, pppPacketsReceived, pppBytesSent, pppBytesReceived,
                                  pppBytesSentTotal, pppBytesReceivedTotal})
        o.u32(v);
    return static_cast<int>(kSize);
}

std::unique_ptr<cMXIPCMsg> cMXIPCMsgGPRSStats::Unpack(const unsigned char* data, std::size_t size) {
    if (!typedAs(data, size, kSize, MXIPC_GPRS_STATS))
        return nullptr;
    auto m = std::make_unique<cMXIPCMsgGPRSStats>();
    In in(data);
    in.i32();
    m->modemType = in.text(32);
    m->modemFirmwareVersion = in.text(16);
    m->modemSerialNumber = in.text(32);
    m->mobileNumber = in.text(32);
    m->simCcid = in.text(32);
    m->networkFamily = in.u32();
    m->signalStrength = in.i32();
    m->bitErrorRate = in.u32();
    m->networkName = in.text(64);
    m->forcedAutomatic = in.u32();
    m->accessTechnology = in.u32();
    m->bandFrequency = in.i32();
    m->simStatus = in.i32();
    m->apnInUse = in.text(128);
    m->connectionDuration = in.u32();
    m->moduleTemperature = in.i32();
    m->temperatureIndication = in.i32();
    for (std::uint32_t* v : {&m->pppPacketsSent, &m->pppPacketsReceived, &m->pppBytesSent, &m->pppBytesReceived,
                             &m->pppBytesSentTotal, &m->pppBytesReceivedTotal})
        *v = in.u32();
    return m;
}

int cMXIPCMsgServerStats::Pack(char* buffer, unsigned int size) {
    if (const int head = mxipc::packHead(buffer, size, m_type, kSize))
        return head;
    Out o(buffer);
    o.i32(m_type);
    o.u8(connected);
    o.u32(serverAddress);
    o.u8(flag);
    for (const std::uint32_t v : numbers)
        o.u32(v);
    o.u16(last);
    return static_cast<int>(kSize);
}

std::unique_ptr<cMXIPCMsg> cMXIPCMsgServerStats::Unpack(const unsigned char* data, std::size_t size) {
    if (!typedAs(data, size, kSize, MXIPC_SERVER_STATS))
        return nullptr;
    auto m = std::make_unique<cMXIPCMsgServerStats>();
    In in(data);
    in.i32();
    m->connected = in.u8();
    m->serverAddress = in.u32();
    m->flag = in.u8();
    for (std::uint32_t& v : m->numbers)
        v = in.u32();
    m->last = in.u16();
    return m;
}

int cMXIPCMsgOpenVPNStats::Pack(char* buffer, unsigned int size) {
    if (const int head = mxipc::packHead(buffer, size, m_type, kSize))
        return head;
    Out o(buffer);
    o.i32(m_type);
    o.u8(connected);
    o.u32(timeInState);
    o.text(connectionStatus, 64);
    return static_cast<int>(kSize);
}

std::unique_ptr<cMXIPCMsg> cMXIPCMsgOpenVPNStats::Unpack(const unsigned char* data, std::size_t size) {
    if (!typedAs(data, size, kSize, MXIPC_OPENVPN_STATS))
        return nullptr;
    auto m = std::make_unique<cMXIPCMsgOpenVPNStats>();
    In in(data);
    in.i32();
    m->connected = in.u8();
    m->timeInState = in.u32();
    m->connectionStatus = in.text(64);
    return m;
}

namespace {

template <std::int32_t Type>
std::unique_ptr<cMXIPCMsg> unpackRequest(const unsigned char* data, std::size_t size) {
    return typedAs(data, size, 4, Type) ? std::make_unique<cMXIPCMsg>(Type) : nullptr;
}

}  // namespace

void registerStatsMessages() {
    cMXIPC::RegisterDecoder(MXIPC_GPRS_STATS, &cMXIPCMsgGPRSStats::Unpack);
    cMXIPC::RegisterDecoder(MXIPC_SERVER_STATS, &cMXIPCMsgServerStats::Unpack);
    cMXIPC::RegisterDecoder(MXIPC_OPENVPN_STATS, &cMXIPCMsgOpenVPNStats::Unpack);
    cMXIPC::RegisterDecoder(MXIPC_REQUEST_GPRS_STATS, &unpackRequest<MXIPC_REQUEST_GPRS_STATS>);
    cMXIPC::RegisterDecoder(MXIPC_REQUEST_SERVER_STATS, &unpackRequest<MXIPC_REQUEST_SERVER_STATS>);
    cMXIPC::RegisterDecoder(MXIPC_REQUEST_OPENVPN_STATS, &unpackRequest<MXIPC_REQUEST_OPENVPN_STATS>);
}

namespace orvelle::util {

MxipcHandler::~MxipcHandler() {
    delete gprsStats;
    delete serverStats;
    delete openVpnStats;
}

namespace {

template <class T>
void keep(cMXIPCMsg* message, T*& slot) {
    if (const auto* m = dynamic_cast<const T*>(message)) {
        delete slot;
        slot = new T(*m);
    }
}

}  // namespace

int MxipcHandler::HandleMessage(cMXIPCMsg* message, char const*, cMXIPC&) {
    if (message == nullptr)
        return 1;
    switch (message->Type()) {
    case MXIPC_SERVER_STATS:
        keep(message, serverStats);
        break;
    case MXIPC_OPENVPN_STATS:
        keep(message, openVpnStats);
        break;
    case MXIPC_GPRS_STATS:
        keep(message, gprsStats);
        break;
    default:
        break;
    }
    return 1;
}

}  // namespace orvelle::util
