#include "daemons/Seriald.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "spc/SpcLib.h"

namespace {

void putWord(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t word(const unsigned char* data, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    return v;
}

struct FunctionRow {
    char value[32];
    SerialdMsg::SerialFunction_t function;
};
constexpr FunctionRow kFunctions[] = {
    {"none", SerialdMsg::FunctionNone},
    {"shell", SerialdMsg::FunctionShell},
    {"gprs_dialup", SerialdMsg::FunctionGprsDialup},
};

struct PortRow {
    char parname[128];
    char port[64];
    std::int32_t client;
};
constexpr PortRow kPorts[] = {
    {"serial/port/gprs/function", "/dev/serial/by-id/usb-cellular-modem-modem", 1},
    {"serial/port/tcp1/function", "tcp1", 11},
};

// Functions that only work with a partner port.
constexpr SerialdMsg::SerialFunction_t kPassthrough = 6;
constexpr SerialdMsg::SerialFunction_t kPppPassthrough = 0;

std::string partnerParameter(const std::string& functionParameter) {
    const auto at = functionParameter.rfind("function");
    return at == std::string::npos ? std::string() : functionParameter.substr(0, at) + "passthrough/port";
}

std::string read(cSpcLib& spc, const std::string& name) {
    std::string value;
    return spc.getPar(name, value) == 0 ? value : std::string();
}

bool partnered(const std::string& port, SerialdMsg::SerialFunction_t function, const cSerialSPC::PortMap& map,
               cSpcLib& spc) {
    const char* parname = cSerialSPC::GetSpcParname(port.c_str());
    if (parname == nullptr)
        return false;
    if (function == kPassthrough) {
        const std::string partner = read(spc, partnerParameter(parname));
        const auto it = map.find(partner);
        if (it == map.end() || it->second != kPassthrough || partner == port)
            return false;
        const char* partnerParname = cSerialSPC::GetSpcParname(partner.c_str());
        return partnerParname != nullptr && read(spc, partnerParameter(partnerParname)) == port;
    }
    // PPP passthrough: the port is the one the modem's PPP link is passed to, and the modem dials.
    const auto modem = map.find(kPorts[0].port);
    return read(spc, "gprs/passthrough/serial_port_ppp") == port && modem != map.end() &&
           modem->second == SerialdMsg::FunctionGprsDialup;
}

}  // namespace

namespace SerialdMsg {

bool parseStatsReply(const unsigned char* data, std::size_t size, std::vector<PortStats>& ports) {
    ports.clear();
    if (data == nullptr || size != kStatsReplySize)
        return false;
    const std::size_t count = std::min<std::size_t>(word(data, 2488), kStatsPorts);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 8 + i * kPortRecordSize;
        PortStats p;
        p.function = static_cast<SerialFunction_t>(word(data, at));
        p.rxPackets = word(data, at + 4);
        p.txPackets = word(data, at + 8);
        const char* text = reinterpret_cast<const char*>(data + at + 120);
        p.message.assign(text, ::strnlen(text, 128));
        ports.push_back(std::move(p));
    }
    return true;
}

std::vector<unsigned char> makeStatsReply(const std::vector<PortStats>& ports) {
    std::vector<unsigned char> out(kStatsReplySize, 0);
    putWord(out, 0, Stats);
    putWord(out, 4, SerialdStatusClientID);
    const std::size_t count = std::min(ports.size(), kStatsPorts);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 8 + i * kPortRecordSize;
        putWord(out, at, static_cast<std::uint32_t>(ports[i].function));
        putWord(out, at + 4, ports[i].rxPackets);
        putWord(out, at + 8, ports[i].txPackets);
        std::memcpy(out.data() + at + 120, ports[i].message.data(), std::min<std::size_t>(ports[i].message.size(), 127));
    }
    putWord(out, 2488, static_cast<std::uint32_t>(count));
    return out;
}

}  // namespace SerialdMsg

bool serialdAddress(const std::string& name, sockaddr_un& addr, socklen_t& len) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.empty() || name.size() > sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@')
        addr.sun_path[0] = '\0';
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return true;
}

cSerialdClient::cSerialdClient(int client_id, std::string serverName)
    : m_clientId(client_id), m_serverName(std::move(serverName)) {}

cSerialdClient::~cSerialdClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool cSerialdClient::Connect() {
    for (int attempt = 0; attempt < 3 && m_fd < 0; ++attempt) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            std::fprintf(stderr, "cSerialdClient: socket: %s\n", std::strerror(errno));
        } else {
            char name[108];
            std::snprintf(name, sizeof name, "@/meshtra/seriald/client/%d/%d", static_cast<int>(::getpid()),
                          std::rand());
            sockaddr_un addr{};
            socklen_t len = 0;
            if (!serialdAddress(name, addr, len) || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
                std::fprintf(stderr, "cSerialdClient: bind: %s\n", std::strerror(errno));
                ::close(m_fd);
                m_fd = -1;
            } else {
                ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (m_fd < 0)
        return false;
    return serialdAddress(m_serverName, m_server, m_serverLen);
}

bool cSerialdClient::send(const std::vector<std::int32_t>& words, const char* payload, std::size_t n) {
    if (m_fd < 0 && !Connect())
        return false;
    std::vector<unsigned char> out(words.size() * 4 + n);
    for (std::size_t i = 0; i < words.size(); ++i)
        putWord(out, i * 4, static_cast<std::uint32_t>(words[i]));
    if (n > 0)
        std::memcpy(out.data() + words.size() * 4, payload, n);
    const ssize_t sent =
        ::sendto(m_fd, out.data(), out.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&m_server), m_serverLen);
    if (sent != static_cast<ssize_t>(out.size())) {
        m_linkHealthy = false;
        return false;
    }
    return true;
}

bool cSerialdClient::PortSettings(int baud, int second, int third, SerialPortSettingsMsg::Parity_t parity) {
    if (!send({SerialdMsg::PortSettings, m_clientId, baud, second, third, parity}))
        return false;
    m_baud = baud;
    m_second = second;
    m_third = third;
    m_parity = parity;
    return true;
}

bool cSerialdClient::NextMode() {
    static constexpr int kCycle[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    int next = kCycle[0];
    for (std::size_t i = 0; i < std::size(kCycle); ++i) {
        if (kCycle[i] == m_baud)
            next = kCycle[(i + 1) % std::size(kCycle)];
    }
    m_baud = next;
    return send({SerialdMsg::PortSettings, m_clientId, m_baud, m_second, m_third, m_parity});
}

bool cSerialdClient::Write(const char* data, unsigned len) {
    if (len > SerialdMsg::kMaxPayload || (len > 0 && data == nullptr))
        return false;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return send({SerialdMsg::Data, m_clientId, static_cast<std::int32_t>(now.tv_sec),
                 static_cast<std::int32_t>(now.tv_usec), static_cast<std::int32_t>(len)},
                data, len);
}

bool cSerialdClient::request(std::int32_t code, std::int32_t client) {
    return send({SerialdMsg::Request, client, code, 0});
}

bool cSerialdClient::RequestStats() {
    return request(SerialdMsg::RequestStats, SerialdMsg::SerialdStatusClientID);
}
bool cSerialdClient::RequestPortMap() {
    return request(SerialdMsg::RequestPortMap, SerialdMsg::SerialdStatusClientID);
}
bool cSerialdClient::GpsRequestToSend() {
    return request(SerialdMsg::GpsRequestToSend, m_clientId);
}
bool cSerialdClient::GpsSendComplete() {
    return request(SerialdMsg::GpsSendComplete, m_clientId);
}

int cSerialdClient::Read(char* buf, unsigned len) {
    if (m_fd < 0)
        return -1;
    const ssize_t n = ::recv(m_fd, buf, len, MSG_DONTWAIT);
    if (n > 0)
        m_linkHealthy = true;
    else if (n < 0)
        m_linkHealthy = false;
    return static_cast<int>(n);
}

int cSerialdClient::WaitRead(char* buf, unsigned len) {
    if (m_fd < 0)
        return -1;
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 500);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    return Read(buf, len);
}

int cSerialdClient::GetSerialdClientID(const char* port) {
    return cSerialSPC::GetSerialdClientID(port);
}

SerialdMsg::SerialFunction_t cSerialSPC::GetFuncIdFromSPCValue(const char* value) {
    if (value != nullptr) {
        for (const FunctionRow& row : kFunctions) {
            if (std::strcmp(row.value, value) == 0)
                return row.function;
        }
    }
    return SerialdMsg::FunctionNone;
}

const char* cSerialSPC::GetSPCValueForFuncId(SerialdMsg::SerialFunction_t f) {
    for (const FunctionRow& row : kFunctions) {
        if (row.function == f)
            return row.value;
    }
    return nullptr;
}

const char* cSerialSPC::GetTTY(const char* parname) {
    for (const PortRow& row : kPorts) {
        if (parname != nullptr && std::strcmp(row.parname, parname) == 0)
            return row.port;
    }
    return nullptr;
}

const char* cSerialSPC::GetSpcParname(const char* port) {
    for (const PortRow& row : kPorts) {
        if (port != nullptr && std::strcmp(row.port, port) == 0)
            return row.parname;
    }
    return nullptr;
}

int cSerialSPC::GetSerialdClientID(const char* port) {
    for (const PortRow& row : kPorts) {
        if (port != nullptr && std::strcmp(row.port, port) == 0)
            return row.client;
    }
    return 0;
}

bool cSerialSPC::GetPortMap(PortMap& map, cSpcLib& spc) {
    map.clear();
    for (const PortRow& row : kPorts)
        map[row.port] = GetFuncIdFromSPCValue(read(spc, row.parname).c_str());
    CheckPassthroughs(map, spc);
    return true;
}

void cSerialSPC::CheckPassthroughs(PortMap& map, cSpcLib& spc) {
    for (auto it = map.begin(); it != map.end();) {
        const bool needsPartner = it->second == kPassthrough || it->second == kPppPassthrough;
        if (needsPartner && !partnered(it->first, it->second, map, spc)) {
            if (const char* parname = GetSpcParname(it->first.c_str()))
                spc.setPar(parname, "none");
            map.erase(it);
            it = map.begin();
        } else {
            ++it;
        }
    }
}
