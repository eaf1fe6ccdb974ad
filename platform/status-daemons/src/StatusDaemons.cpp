#include "statusdaemons/StatusDaemons.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "daemons/Seriald.h"
#include "daemons/StatsMessages.h"
#include "platform/DurableFile.h"

namespace {

using Values = std::map<std::string, std::string>;

constexpr std::size_t kValuesLimit = 64 * 1024;

std::string get(const Values& v, const std::string& key, const std::string& fallback = {}) {
    const auto it = v.find(key);
    return it == v.end() ? fallback : it->second;
}

// 64 bits: the byte counters are unsigned 32-bit values, past a 32-bit long's range.
long long number(const Values& v, const std::string& key, long long fallback = 0) {
    const std::string text = get(v, key);
    return text.empty() ? fallback : std::strtoll(text.c_str(), nullptr, 0);
}

bool silent(const Values& v, const std::string& who) {
    std::istringstream names(get(v, "silent"));
    std::string name;
    while (names >> name) {
        if (name == who)
            return true;
    }
    return false;
}

cMXIPCMsgGPRSStats gprsFrom(const Values& v) {
    cMXIPCMsgGPRSStats g;
    g.modemType = get(v, "gprs.modem_type");
    g.modemFirmwareVersion = get(v, "gprs.modem_firmware_version");
    g.modemSerialNumber = get(v, "gprs.modem_serial_number");
    g.mobileNumber = get(v, "gprs.mobile_number");
    g.simCcid = get(v, "gprs.sim_ccid");
    g.networkFamily = static_cast<std::uint32_t>(number(v, "gprs.network_family", 2));
    g.signalStrength = static_cast<std::int32_t>(number(v, "gprs.signal_strength", 99));
    g.bitErrorRate = static_cast<std::uint32_t>(number(v, "gprs.bit_error_rate"));
    g.networkName = get(v, "gprs.network_name");
    g.forcedAutomatic = static_cast<std::uint32_t>(number(v, "gprs.forced_automatic"));
    g.accessTechnology = static_cast<std::uint32_t>(number(v, "gprs.access_technology"));
    g.bandFrequency = static_cast<std::int32_t>(number(v, "gprs.band_frequency"));
    g.simStatus = static_cast<std::int32_t>(number(v, "gprs.sim_status"));
    g.apnInUse = get(v, "gprs.apn_in_use");
    g.connectionDuration = static_cast<std::uint32_t>(number(v, "gprs.connection_duration"));
    g.moduleTemperature = static_cast<std::int32_t>(number(v, "gprs.module_temperature", INT32_MIN));
    g.temperatureIndication = static_cast<std::int32_t>(number(v, "gprs.temperature_indication"));
    g.pppPacketsSent = static_cast<std::uint32_t>(number(v, "gprs.ppp_packets_sent"));
    g.pppPacketsReceived = static_cast<std::uint32_t>(number(v, "gprs.ppp_packets_received"));
    g.pppBytesSent = static_cast<std::uint32_t>(number(v, "gprs.ppp_bytes_sent"));
    g.pppBytesReceived = static_cast<std::uint32_t>(number(v, "gprs.ppp_bytes_received"));
    g.pppBytesSentTotal = static_cast<std::uint32_t>(number(v, "gprs.ppp_bytes_sent_total"));
    g.pppBytesReceivedTotal = static_cast<std::uint32_t>(number(v, "gprs.ppp_bytes_received_total"));
    return g;
}

std::vector<SerialdMsg::PortStats> portsFrom(const Values& v) {
    std::vector<SerialdMsg::PortStats> ports;
    for (int n = 0; n < 10; ++n) {
        const std::string line = get(v, "port." + std::to_string(n));
        if (line.empty())
            break;
        std::istringstream in(line);
        std::string function, rx, tx;
        SerialdMsg::PortStats p;
        std::getline(in, function, ',');
        std::getline(in, rx, ',');
        std::getline(in, tx, ',');
        std::getline(in, p.message);
        p.function = static_cast<SerialdMsg::SerialFunction_t>(std::strtol(function.c_str(), nullptr, 10));
        p.rxPackets = static_cast<std::uint32_t>(std::strtoul(rx.c_str(), nullptr, 10));
        p.txPackets = static_cast<std::uint32_t>(std::strtoul(tx.c_str(), nullptr, 10));
        ports.push_back(std::move(p));
    }
    return ports;
}

}  // namespace

class StatusDaemons::Handler : public cMXIPC_Handler {
  public:
    explicit Handler(const std::string& file) : _file(file) {}
    int HandleMessage(cMXIPCMsg* message, char const* sender, cMXIPC& endpoint) override {
        const Values v = StatusDaemons::readValues(_file);
        if (message == nullptr || sender == nullptr || silent(v, endpoint.Name()))
            return 1;
        if (message->Type() == MXIPC_REQUEST_GPRS_STATS && endpoint.Name() == "seriald") {
            cMXIPCMsgGPRSStats g = gprsFrom(v);
            endpoint.Send(sender, &g);
        } else if (message->Type() == MXIPC_REQUEST_SERVER_STATS && endpoint.Name() == "statusd") {
            cMXIPCMsgServerStats s;
            s.connected = static_cast<std::uint8_t>(number(v, "server.connected"));
            in_addr a{};
            if (::inet_pton(AF_INET, get(v, "server.address", "0.0.0.0").c_str(), &a) == 1)
                s.serverAddress = ntohl(a.s_addr);
            endpoint.Send(sender, &s);
        } else if (message->Type() == MXIPC_REQUEST_OPENVPN_STATS && endpoint.Name() == "openvpnd") {
            cMXIPCMsgOpenVPNStats o;
            o.connected = static_cast<std::uint8_t>(number(v, "vpn.connected"));
            o.timeInState = static_cast<std::uint32_t>(number(v, "vpn.time_in_state"));
            o.connectionStatus = get(v, "vpn.status");
            endpoint.Send(sender, &o);
        }
        return 1;
    }

  private:
    std::string _file;
};

StatusDaemons::StatusDaemons(std::string valuesFile, std::string serialSocket)
    : _valuesFile(std::move(valuesFile)), _serialSocket(std::move(serialSocket)),
      _handler(std::make_unique<Handler>(_valuesFile)) {}

StatusDaemons::~StatusDaemons() {
    _endpoints.clear();
    if (_serialFd >= 0)
        ::close(_serialFd);
}

std::map<std::string, std::string> StatusDaemons::readValues(const std::string& path) {
    Values v;
    // Read at every request: a short file of values, never waited on, nothing past its bound.
    std::string text;
    if (!platform::readRegularFile(path, text, 0, kValuesLimit)) {
        return v;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            const auto a = s.find_first_not_of(" \t");
            const auto b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        v[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return v;
}

bool StatusDaemons::open(std::string& problem) {
    registerStatsMessages();
    for (const char* name : {"seriald", "statusd", "openvpnd"}) {
        auto endpoint = std::make_unique<cMXIPC>(name, _handler.get());
        if (endpoint->GetFd() < 0) {
            problem = std::string("cannot open the endpoint ") + name;
            return false;
        }
        _endpoints.push_back(std::move(endpoint));
    }
    _serialFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    socklen_t len = 0;
    if (_serialFd < 0 || !serialdAddress(_serialSocket, addr, len) ||
        ::bind(_serialFd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        problem = "cannot bind " + _serialSocket;
        return false;
    }
    return true;
}

void StatusDaemons::run() {
    while (!_stop) {
        std::vector<pollfd> fds;
        for (const auto& e : _endpoints)
            fds.push_back({e->GetFd(), POLLIN, 0});
        fds.push_back({_serialFd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (std::size_t i = 0; i < _endpoints.size(); ++i) {
            if (fds[i].revents & POLLIN)
                _endpoints[i]->Process();
        }
        if (fds.back().revents & POLLIN) {
            unsigned char in[8192];
            sockaddr_un from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(_serialFd, in, sizeof in, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            const Values v = readValues(_valuesFile);
            auto word = [&](std::size_t i) {
                return static_cast<std::int32_t>(in[4 * i] | (in[4 * i + 1] << 8) | (in[4 * i + 2] << 16) |
                                                 (static_cast<std::uint32_t>(in[4 * i + 3]) << 24));
            };
            if (n == 16 && word(0) == SerialdMsg::Request && word(2) == SerialdMsg::RequestStats &&
                !silent(v, "serial")) {
                const std::vector<unsigned char> reply = SerialdMsg::makeStatsReply(portsFrom(v));
                ::sendto(_serialFd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
            }
        }
    }
}
