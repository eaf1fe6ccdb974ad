#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "daemons/Seriald.h"
#include "daemons/StatsMessages.h"
#include "platform/RootPath.h"
#include "spc/SpcLib.h"

namespace {

std::uint32_t wordAt(const std::vector<char>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

std::string textAt(const std::vector<char>& b, std::size_t at, std::size_t width) {
    return std::string(b.data() + at, ::strnlen(b.data() + at, width));
}

std::vector<char> packed(cMXIPCMsg& m, unsigned size = 4096) {
    std::vector<char> b(size, '\x55');
    const int n = m.Pack(b.data(), size);
    b.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return b;
}

cMXIPCMsgGPRSStats sampleGprs() {
    cMXIPCMsgGPRSStats g;
    g.modemType = "EC25";
    g.modemFirmwareVersion = "EC25EFAR06A03M4G";  // fills 16: cut to 15 plus the NUL
    g.modemSerialNumber = "861234";
    g.mobileNumber = "+4912345^A-77";
    g.simCcid = "8949";
    g.networkFamily = 2;
    g.signalStrength = -70;
    g.bitErrorRate = 3;
    g.networkName = "Operator";
    g.forcedAutomatic = 1;
    g.accessTechnology = 7;
    g.bandFrequency = 1800;
    g.simStatus = 10;
    g.apnInUse = "internet";
    g.connectionDuration = 301;
    g.moduleTemperature = 41;
    g.temperatureIndication = -2;
    g.pppPacketsSent = 1;
    g.pppPacketsReceived = 2;
    g.pppBytesSent = 3;
    g.pppBytesReceived = 4;
    g.pppBytesSentTotal = 5;
    g.pppBytesReceivedTotal = 0xFFFFFFFFu;
    return g;
}

TEST(OrvelleStatsMessages, LayoutsByteForByte) {
    cMXIPCMsgGPRSStats g = sampleGprs();
    const std::vector<char> b = packed(g);
    ASSERT_EQ(b.size(), 404u);
    EXPECT_EQ(wordAt(b, 0), 8u);
    EXPECT_EQ(textAt(b, 4, 32), "EC25");
    EXPECT_EQ(textAt(b, 36, 16), "EC25EFAR06A03M4");
    EXPECT_EQ(b[51], '\0');
    EXPECT_EQ(textAt(b, 52, 32), "861234");
    EXPECT_EQ(textAt(b, 84, 32), "+4912345^A-77");
    EXPECT_EQ(textAt(b, 116, 32), "8949");
    EXPECT_EQ(wordAt(b, 148), 2u);
    EXPECT_EQ(static_cast<std::int32_t>(wordAt(b, 152)), -70);
    EXPECT_EQ(wordAt(b, 156), 3u);
    EXPECT_EQ(textAt(b, 160, 64), "Operator");
    EXPECT_EQ(wordAt(b, 224), 1u);
    EXPECT_EQ(wordAt(b, 228), 7u);
    EXPECT_EQ(wordAt(b, 232), 1800u);
    EXPECT_EQ(wordAt(b, 236), 10u);
    EXPECT_EQ(textAt(b, 240, 128), "internet");
    EXPECT_EQ(wordAt(b, 368), 301u);
    EXPECT_EQ(wordAt(b, 372), 41u);
    EXPECT_EQ(static_cast<std::int32_t>(wordAt(b, 376)), -2);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(wordAt(b, 380 + 4 * i), i + 1);
    EXPECT_EQ(wordAt(b, 400), 0xFFFFFFFFu);

    cMXIPCMsgServerStats s;
    s.connected = 1;
    s.serverAddress = (192u << 24) | (168u << 16) | (1u << 8) | 100u;
    s.last = 0x0102;
    const std::vector<char> sb = packed(s);
    ASSERT_EQ(sb.size(), 28u);
    EXPECT_EQ(sb[4], 1);
    EXPECT_EQ(wordAt(sb, 5), 0xC0A80164u);
    EXPECT_EQ(sb[26], 2);
    EXPECT_EQ(sb[27], 1);

    cMXIPCMsgOpenVPNStats o;
    o.connected = 1;
    o.timeInState = 77;
    o.connectionStatus = "CONNECTED";
    const std::vector<char> ob = packed(o);
    ASSERT_EQ(ob.size(), 73u);
    EXPECT_EQ(wordAt(ob, 5), 77u);
    EXPECT_EQ(textAt(ob, 9, 64), "CONNECTED");

    cMXIPCMsgRequestGPRSStats r;
    EXPECT_EQ(packed(r), (std::vector<char>{9, 0, 0, 0}));
}

TEST(OrvelleStatsMessages, PackIntoShortBuffersAndExactLengthDecoding) {
    cMXIPCMsgGPRSStats g = sampleGprs();
    EXPECT_EQ(packed(g, 100), (std::vector<char>{8, 0, 0, 0}));
    char tiny[3];
    EXPECT_EQ(g.Pack(tiny, 3), -1);

    std::vector<char> b = packed(g);
    const auto* bytes = reinterpret_cast<const unsigned char*>(b.data());
    auto back = cMXIPCMsgGPRSStats::Unpack(bytes, b.size());
    ASSERT_TRUE(back);
    const auto& m = dynamic_cast<const cMXIPCMsgGPRSStats&>(*back);
    EXPECT_EQ(m.mobileNumber, "+4912345^A-77");
    EXPECT_EQ(m.pppBytesReceivedTotal, 0xFFFFFFFFu);
    EXPECT_FALSE(cMXIPCMsgGPRSStats::Unpack(bytes, 403));
    b.push_back(0);
    EXPECT_FALSE(cMXIPCMsgGPRSStats::Unpack(bytes, 405));
    // A text that fills its field without a NUL is read to the field's width only.
    b.resize(404);
    std::memset(b.data() + 4, 'A', 32);
    back = cMXIPCMsgGPRSStats::Unpack(reinterpret_cast<const unsigned char*>(b.data()), 404);
    ASSERT_TRUE(back);
    EXPECT_EQ(dynamic_cast<const cMXIPCMsgGPRSStats&>(*back).modemType, std::string(32, 'A'));

    cMXIPCMsgServerStats s;
    std::vector<char> sb = packed(s);
    EXPECT_TRUE(cMXIPCMsgServerStats::Unpack(reinterpret_cast<const unsigned char*>(sb.data()), 28));
    EXPECT_FALSE(cMXIPCMsgServerStats::Unpack(reinterpret_cast<const unsigned char*>(sb.data()), 27));
    cMXIPCMsgOpenVPNStats o;
    std::vector<char> ob = packed(o);
    EXPECT_FALSE(cMXIPCMsgOpenVPNStats::Unpack(reinterpret_cast<const unsigned char*>(ob.data()), 72));
}

TEST(OrvelleStatsMessages, HandlerKeepsTheLatestOfItsClass) {
    registerStatsMessages();
    orvelle::util::MxipcHandler handler;
    cMXIPC endpoint("test", &handler);
    cMXIPCMsgServerStats first;
    first.serverAddress = 1;
    cMXIPCMsgServerStats second;
    second.serverAddress = 2;
    for (cMXIPCMsgServerStats* m : {&first, &second}) {
        std::vector<char> b = packed(*m);
        EXPECT_EQ(endpoint.Deliver(reinterpret_cast<const unsigned char*>(b.data()), b.size(), "statusd", 0), 1);
    }
    ASSERT_NE(handler.serverStats, nullptr);
    EXPECT_EQ(handler.serverStats->serverAddress, 2u);
    // Type 15 on an object of another class, and an unknown type: ignored.
    cMXIPCMsg impostor(MXIPC_SERVER_STATS);
    EXPECT_EQ(handler.HandleMessage(&impostor, "statusd", endpoint), 1);
    EXPECT_EQ(handler.serverStats->serverAddress, 2u);
    cMXIPCMsg other(77);
    EXPECT_EQ(handler.HandleMessage(&other, "x", endpoint), 1);
    EXPECT_EQ(handler.gprsStats, nullptr);
    EXPECT_EQ(handler.openVpnStats, nullptr);
}

// A daemon socket of the test's own in the abstract namespace.
class FakeDaemon {
  public:
    FakeDaemon() {
        name = "@/zek-test/seriald/" + std::to_string(::getpid()) + "/" + std::to_string(++counter);
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        socklen_t len = 0;
        serialdAddress(name, addr, len);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    }
    ~FakeDaemon() { ::close(fd); }
    std::vector<unsigned char> receive(sockaddr_un* from = nullptr, socklen_t* fromLen = nullptr) {
        std::vector<unsigned char> b(8192);
        sockaddr_un peer{};
        socklen_t peerLen = sizeof peer;
        const ssize_t n = ::recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        b.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        if (from) {
            *from = peer;
            *fromLen = peerLen;
        }
        return b;
    }
    static std::int32_t word(const std::vector<unsigned char>& b, std::size_t i) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= static_cast<std::uint32_t>(b[4 * i + k]) << (8 * k);
        return static_cast<std::int32_t>(v);
    }
    static inline int counter = 0;
    std::string name;
    int fd = -1;
    bool bound = false;
};

TEST(OrvelleSerialdClient, MessagesOnTheWire) {
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.bound);
    cSerialdClient client(1, daemon.name);
    // No rate sent yet, then the cycle with its wrap, and a rate outside it.
    struct Step {
        int set;
        int expected;
    };
    ASSERT_TRUE(client.NextMode());
    auto m = daemon.receive();
    ASSERT_EQ(m.size(), 24u);
    EXPECT_EQ(FakeDaemon::word(m, 0), 1);
    EXPECT_EQ(FakeDaemon::word(m, 1), 1);
    EXPECT_EQ(FakeDaemon::word(m, 2), 1200);
    EXPECT_EQ(FakeDaemon::word(m, 5), 0);
    for (const Step s : {Step{115200, 1200}, Step{9600, 19200}, Step{300, 1200}}) {
        ASSERT_TRUE(client.PortSettings(s.set, 8, 1, SerialPortSettingsMsg::ParityEven));
        daemon.receive();
        ASSERT_TRUE(client.NextMode());
        m = daemon.receive();
        EXPECT_EQ(FakeDaemon::word(m, 2), s.expected) << s.set;
        EXPECT_EQ(FakeDaemon::word(m, 3), 8);
        EXPECT_EQ(FakeDaemon::word(m, 5), SerialPortSettingsMsg::ParityEven);
    }
    ASSERT_TRUE(client.Write("", 0));
    m = daemon.receive();
    ASSERT_EQ(m.size(), 20u);
    EXPECT_EQ(FakeDaemon::word(m, 0), 0);
    EXPECT_EQ(FakeDaemon::word(m, 4), 0);
    ASSERT_TRUE(client.Write("abc", 3));
    m = daemon.receive();
    ASSERT_EQ(m.size(), 23u);
    EXPECT_EQ(std::string(m.begin() + 20, m.end()), "abc");
    const std::string big(4097, 'x');
    EXPECT_FALSE(client.Write(big.data(), 4097));

    // Requests: the status ones carry 99, the GPS ones the client's own identifier.
    struct Req {
        bool (cSerialdClient::*call)();
        std::int32_t client, code;
    };
    for (const Req r : {Req{&cSerialdClient::RequestStats, 99, 2}, Req{&cSerialdClient::RequestPortMap, 99, 3},
                        Req{&cSerialdClient::GpsRequestToSend, 1, 4}, Req{&cSerialdClient::GpsSendComplete, 1, 6}}) {
        ASSERT_TRUE((client.*r.call)());
        m = daemon.receive();
        ASSERT_EQ(m.size(), 16u);
        EXPECT_EQ(FakeDaemon::word(m, 0), 2);
        EXPECT_EQ(FakeDaemon::word(m, 1), r.client);
        EXPECT_EQ(FakeDaemon::word(m, 2), r.code);
        EXPECT_EQ(FakeDaemon::word(m, 3), 0);
    }
}

TEST(OrvelleSerialdClient, StatsReplyAndAbsentDaemon) {
    FakeDaemon daemon;
    cSerialdClient client(SerialdMsg::SerialdStatusClientID, daemon.name);
    ASSERT_TRUE(client.RequestStats());
    sockaddr_un from{};
    socklen_t fromLen = 0;
    daemon.receive(&from, &fromLen);
    std::vector<SerialdMsg::PortStats> ports(12);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].function = i == 2 ? SerialdMsg::FunctionGprsDialup : SerialdMsg::FunctionShell;
        ports[i].rxPackets = static_cast<std::uint32_t>(10 + i);
        ports[i].txPackets = static_cast<std::uint32_t>(20 + i);
        ports[i].message = "port " + std::to_string(i);
    }
    std::vector<unsigned char> reply = SerialdMsg::makeStatsReply(ports);
    ASSERT_EQ(reply.size(), 2492u);
    ::sendto(daemon.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    std::vector<char> in(SerialdMsg::kStatsReplySize);
    ASSERT_EQ(client.WaitRead(in.data(), static_cast<unsigned>(in.size())), 2492);
    EXPECT_TRUE(client.linkHealthy());
    std::vector<SerialdMsg::PortStats> got;
    ASSERT_TRUE(SerialdMsg::parseStatsReply(reinterpret_cast<unsigned char*>(in.data()), 2492, got));
    ASSERT_EQ(got.size(), 10u);  // the count said ten
    EXPECT_EQ(got[2].function, 4);
    EXPECT_EQ(got[2].rxPackets, 12u);
    EXPECT_EQ(got[2].txPackets, 22u);
    EXPECT_EQ(got[2].message, "port 2");
    // A count above ten is read as ten; a count of 0 gives nothing whatever the records hold; any
    // other length is no reply.
    reply[2488] = 200;
    EXPECT_TRUE(SerialdMsg::parseStatsReply(reply.data(), reply.size(), got));
    EXPECT_EQ(got.size(), 10u);
    reply[2488] = 0;
    EXPECT_TRUE(SerialdMsg::parseStatsReply(reply.data(), reply.size(), got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(SerialdMsg::parseStatsReply(reply.data(), 2491, got));
    // Nothing more: the wait runs out with 0.
    EXPECT_EQ(client.WaitRead(in.data(), static_cast<unsigned>(in.size())), 0);

    cSerialdClient lonely(SerialdMsg::SerialdStatusClientID, "@/zek-test/nobody-listens/" + std::to_string(::getpid()));
    EXPECT_FALSE(lonely.RequestStats());
    EXPECT_FALSE(lonely.linkHealthy());
    cSerialdClient unconnected(1, daemon.name);
    EXPECT_LT(unconnected.Read(in.data(), 10), 0);
}

TEST(OrvelleSerialSpc, TablesAndPortMap) {
    struct Fn {
        const char* value;
        int function;
    };
    for (const Fn f : {Fn{"gprs_dialup", 4}, Fn{"shell", 2}, Fn{"none", -1}, Fn{"", -1}, Fn{"gprs", -1}})
        EXPECT_EQ(cSerialSPC::GetFuncIdFromSPCValue(f.value), f.function) << f.value;
    EXPECT_EQ(cSerialSPC::GetSPCValueForFuncId(0), nullptr);
    EXPECT_STREQ(cSerialSPC::GetSPCValueForFuncId(4), "gprs_dialup");
    EXPECT_EQ(cSerialdClient::GetSerialdClientID("tcp1"), 11);
    EXPECT_EQ(cSerialdClient::GetSerialdClientID("/dev/serial/by-id/usb-cellular-modem-modem"), 1);
    EXPECT_EQ(cSerialdClient::GetSerialdClientID("/dev/ttyS0"), 0);
    EXPECT_STREQ(cSerialSPC::GetTTY("serial/port/tcp1/function"), "tcp1");
    EXPECT_EQ(cSerialSPC::GetSpcParname("tcp2"), nullptr);

    testsupport::TempDir dir("orvelle-serial-spc");
    platform::setRootDirForTesting(dir.path());
    {
        cSpcLib spc(7);
        ASSERT_EQ(spc.setPar("serial/port/gprs/function", "gprs_dialup"), 0);
        cSerialSPC::PortMap map{{"stale", 2}};
        ASSERT_TRUE(cSerialSPC::GetPortMap(map, spc));
        EXPECT_EQ(map, (cSerialSPC::PortMap{{"/dev/serial/by-id/usb-cellular-modem-modem", 4}, {"tcp1", -1}}));
        std::string tcp1;
        EXPECT_NE(spc.getPar("serial/port/tcp1/function", tcp1), 0);  // the store left unchanged

        // A passthrough without its partner is switched off in the store and dropped.
        cSerialSPC::PortMap pass{{"tcp1", 6}, {"/dev/serial/by-id/usb-cellular-modem-modem", 4}};
        cSerialSPC::CheckPassthroughs(pass, spc);
        EXPECT_EQ(pass.count("tcp1"), 0u);
        ASSERT_EQ(spc.getPar("serial/port/tcp1/function", tcp1), 0);
        EXPECT_EQ(tcp1, "none");
    }
    platform::setRootDirForTesting("");
}

}  // namespace
