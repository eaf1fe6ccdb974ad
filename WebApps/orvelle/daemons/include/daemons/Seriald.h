#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class cSpcLib;

// The serial daemon's datagram protocol: 32-bit little-endian words, one message per datagram, on
// Unix sockets in the abstract namespace ("@" stands for the leading NUL).
namespace SerialdMsg {
using SerialFunction_t = std::int32_t;
constexpr SerialFunction_t FunctionNone = -1;
constexpr SerialFunction_t FunctionShell = 2;
constexpr SerialFunction_t FunctionGprsDialup = 4;
constexpr std::int32_t SerialdStatusClientID = 99;

enum MsgType : std::int32_t { Data = 0, PortSettings = 1, Request = 2, Stats = 3 };
enum RequestCode : std::int32_t { RequestStats = 2, RequestPortMap = 3, GpsRequestToSend = 4, GpsSendComplete = 6 };

constexpr std::size_t kMaxPayload = 4096;
constexpr std::size_t kStatsReplySize = 2492;
constexpr std::size_t kStatsPorts = 10;
constexpr std::size_t kPortRecordSize = 248;

// One port of the stats reply, as far as it is read.
struct PortStats {
    SerialFunction_t function = FunctionNone;
    std::uint32_t rxPackets = 0;
    std::uint32_t txPackets = 0;
    std::string message;
};
// The valid records of a stats reply (the count capped at ten); false unless exactly 2492 bytes.
bool parseStatsReply(const unsigned char* data, std::size_t size, std::vector<PortStats>& ports);
// A stats reply holding these ports (at most ten), for the daemon's side.
std::vector<unsigned char> makeStatsReply(const std::vector<PortStats>& ports);
}  // namespace SerialdMsg

namespace SerialPortSettingsMsg {
enum Parity_t : std::int32_t { ParityNone = 0, ParityOdd = 1, ParityEven = 2 };
}

class cSerialdClient {
  public:
    // Where the daemon listens, one per machine; a setting so that tests each have their own.
    static constexpr const char* kServerName = "@/meshtra/seriald/server";

    explicit cSerialdClient(int client_id, std::string serverName = kServerName);
    ~cSerialdClient();
    cSerialdClient(const cSerialdClient&) = delete;
    cSerialdClient& operator=(const cSerialdClient&) = delete;

    bool Connect();
    bool PortSettings(int baud, int second, int third, SerialPortSettingsMsg::Parity_t parity);
    bool NextMode();
    // Refused (false, nothing sent) above 4096 bytes.
    bool Write(const char* data, unsigned len);
    bool RequestStats();
    bool RequestPortMap();
    bool GpsRequestToSend();
    bool GpsSendComplete();
    int Read(char* buf, unsigned len);
    // Waits up to 0.5 s; 0 when nothing came.
    int WaitRead(char* buf, unsigned len);

    static int GetSerialdClientID(const char* port);

    bool linkHealthy() const { return m_linkHealthy; }
    int baudRate() const { return m_baud; }

  private:
    bool send(const std::vector<std::int32_t>& words, const char* payload = nullptr, std::size_t n = 0);
    bool request(std::int32_t code, std::int32_t client);

    std::int32_t m_clientId;
    int m_fd = -1;
    std::string m_serverName;
    sockaddr_un m_server{};
    socklen_t m_serverLen = 0;
    // Nothing sent yet: the cycle starts at its first rate.
    int m_baud = 0;
    int m_second = 0;
    int m_third = 0;
    SerialPortSettingsMsg::Parity_t m_parity = SerialPortSettingsMsg::ParityNone;
    bool m_linkHealthy = false;
};

// The ports' functions as the parameter store holds them.
class cSerialSPC {
  public:
    using PortMap = std::map<std::string, SerialdMsg::SerialFunction_t>;

    static SerialdMsg::SerialFunction_t GetFuncIdFromSPCValue(const char* value);
    static const char* GetSPCValueForFuncId(SerialdMsg::SerialFunction_t f);
    static const char* GetTTY(const char* parname);
    static const char* GetSpcParname(const char* port);
    static int GetSerialdClientID(const char* port);
    static bool GetPortMap(PortMap& map, cSpcLib& spc);
    static void CheckPassthroughs(PortMap& map, cSpcLib& spc);
};

// The abstract socket address of a "@name"; false when it does not fit.
bool serialdAddress(const std::string& name, sockaddr_un& addr, socklen_t& len);
