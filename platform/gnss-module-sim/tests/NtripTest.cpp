// The module's NTRIP client, server and caster, against RTKLIB's str2str and against each other.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "Forward.h"
#include "ModuleClient.h"
#include "TestSupport.h"
#include "gnsssim/Ntrip.h"
#include "gnsssim/NtripRoles.h"
#include "gnsssim/Rtcm.h"
#include "gnsssim/Simulator.h"
#include "gnsssim/Tcp.h"
#include "sbf/Sbf.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The program's full path (the child is started without a PATH search), empty when missing.
std::string str2strPath() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/str2str";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

bool haveStr2str() { return !str2strPath().empty(); }

#define STR2STR_OR_SKIP()                                                          \
    do {                                                                           \
        if (!haveStr2str()) {                                                      \
            if (testsupport::runningInCi()) FAIL() << "str2str missing (rtklib)";  \
            GTEST_SKIP() << "str2str not installed";                               \
        }                                                                          \
    } while (0)

class Link {
public:
    explicit Link(int port) : _fd(gnsssim::connectTo("127.0.0.1", port)) {}
    ~Link() {
        if (_fd >= 0) ::close(_fd);
    }
    int fd() const { return _fd; }
    void send(const std::string& s) { gnsssim::writeAll(_fd, s.data(), s.size()); }
    void send(const std::vector<std::uint8_t>& b) { gnsssim::writeAll(_fd, b.data(), b.size()); }
    std::string read(std::chrono::milliseconds d) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + d;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[8192];
            ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    void command(const std::string& c) {
        send(c + "\r\n");
        auto reply = splitModuleOutput(read(300ms));
        ASSERT_FALSE(reply.empty()) << c;
        ASSERT_EQ(reply[0].text.rfind("$R: ", 0), 0u) << c << ": " << reply[0].text;
    }

private:
    int _fd;
};

gnsssim::SimSettings settings() {
    gnsssim::SimSettings s;
    s.commandPort = s.sbfPort = s.nmeaPort = 0;
    s.login.password1 = "a";
    s.login.password2 = "b";
    s.ntripRetry = 200ms;
    return s;
}

void login(Link& cmd) {
    cmd.send("login, admin, a, RxAdmin, b\r\r\n");
    cmd.read(200ms);
}

std::vector<std::vector<std::uint8_t>> sbfBlocks(const std::string& bytes) {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& p : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        if (p.isBlock) out.push_back(std::move(p.bytes));
    }
    return out;
}

// Status entries (connection index -> status, error) of the newest NTRIP status block seen.
std::map<int, std::pair<int, int>> ntripStatus(const std::string& bytes, std::uint16_t number) {
    std::map<int, std::pair<int, int>> status;
    for (const auto& b : sbfBlocks(bytes)) {
        sbf::BlockView v(b);
        if (v.number() != number) continue;
        status.clear();
        const int n = *v.u1(14), len = *v.u1(15);
        for (int i = 0; i < n; ++i) {
            const std::size_t off = 16 + static_cast<std::size_t>(i * len);
            status[*v.u1(off)] = {*v.u1(off + 1), *v.u1(off + 2)};
        }
    }
    return status;
}

std::vector<std::vector<std::uint8_t>> rtcmFrames(const std::string& bytes) {
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    return gnsssim::takeRtcm3Frames(buffer);
}

int messageNumber(const std::vector<std::uint8_t>& frame) { return frame[3] << 4 | frame[4] >> 4; }

TEST(NtripClient, FetchesFromStr2strCasterAndEchoesAsDiffCorrIn) {
    STR2STR_OR_SKIP();
    testsupport::TempDir tmp("ntrip-client");
    const int input = testsupport::freeLoopbackPort(), caster = testsupport::freeLoopbackPort();
    testsupport::ChildProcess str2str({str2strPath(), "-in", "tcpsvr://:" + std::to_string(input), "-out",
                                       "ntripc://rover:secret@:" + std::to_string(caster) + "/MNT"},
                                      {}, tmp.path());
    std::this_thread::sleep_for(500ms);

    gnsssim::Simulator sim(settings());
    sim.start();
    Link cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    login(cmd);
    cmd.command("sso,Stream1,IPS1,DiffCorrIn+NTRIPClientStatus,msec100");
    // The receiver points the module at its own address and forwards that port to the caster.
    const int forward = testsupport::freeLoopbackPort();
    ASSERT_EQ(runForward(tmp.path(), {"add", "gps0", std::to_string(forward), "127.0.0.1", std::to_string(caster)}), 0);
    cmd.command("setNTRIPSettings,NTR1,Client,127.0.0.1," + std::to_string(forward) + ",rover,secret,MNT,v1,off");

    std::map<int, std::pair<int, int>> status;
    for (int i = 0; i < 50 && status[1].first != 2; ++i) {
        status = ntripStatus(sbfOut.read(100ms), sbf::block::NTRIPClientStatus);
    }
    ASSERT_EQ(status[1], std::make_pair(2, 0)) << "client never connected";

    Link feed(input);
    const auto frame = gnsssim::rtcm1005(7, -3817681.121, 3562839.431, 3650159.159);
    for (int i = 0; i < 3; ++i) {
        feed.send(frame);
        std::this_thread::sleep_for(100ms);
    }
    int echoed = 0;
    for (const auto& b : sbfBlocks(sbfOut.read(1500ms))) {
        sbf::BlockView v(b);
        if (v.number() != sbf::block::DiffCorrIn) continue;
        EXPECT_EQ(v.u1(14), 2);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), b.begin() + 16));
        ++echoed;
    }
    EXPECT_EQ(echoed, 3);

    // Switched off: the status entry goes.
    cmd.command("setNTRIPSettings,NTR1,off");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(ntripStatus(sbfOut.read(300ms), sbf::block::NTRIPClientStatus).empty());
    str2str.signal(SIGINT);
    str2str.wait(5s);
    runForward(tmp.path(), {"clean"});
}

TEST(NtripCaster, ServesTheModulesOwnUploadToStr2strAndToItsOwnClient) {
    STR2STR_OR_SKIP();
    testsupport::TempDir tmp("ntrip-caster");
    const int caster = testsupport::freeLoopbackPort();
    gnsssim::Simulator sim(settings());
    sim.start();
    Link cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    login(cmd);
    const std::string port = std::to_string(caster);
    cmd.command("setNtripCasterSettings,on," + port + ",SimCaster," + port);
    cmd.command("setNtripCasterUsers,User1,rover,rpw,all,10");
    cmd.command("setNtripCasterMountPoints,MP1,on,BASE,No,src,spw,basic");
    cmd.command("setNtripCasterMountPoints,MP2,on,OPEN,No,src2,spw2,none");
    cmd.command("setRTCMv3Output,NTR2,+RTCM1005");
    cmd.command("setRTCMv3Output,NTR3,+RTCM1006");
    // Two uploads through the module's server role: version 2 (POST) and version 1 (SOURCE).
    cmd.command("setNTRIPSettings,NTR2,Server,localhost," + port + ",src,spw,BASE,v2");
    cmd.command("setNTRIPSettings,NTR3,Server,localhost," + port + ",src2,spw2,OPEN,v1");
    cmd.command("sso,Stream1,IPS1,NTRIPServerStatus+NTRIPClientStatus+DiffCorrIn,msec100");
    std::map<int, std::pair<int, int>> status;
    for (int i = 0; i < 50 && (status[2].first != 2 || status[3].first != 2); ++i) {
        status = ntripStatus(sbfOut.read(100ms), sbf::block::NTRIPServerStatus);
    }
    ASSERT_EQ(status[2], std::make_pair(2, 0));
    ASSERT_EQ(status[3], std::make_pair(2, 0));

    // str2str (NTRIP v1) as a client of the caster.
    const std::string out = tmp / "base.rtcm3";
    testsupport::ChildProcess str2str({str2strPath(), "-in", "ntrip://rover:rpw@127.0.0.1:" + port + "/BASE", "-out",
                                       "file://" + out},
                                      {}, tmp.path());
    // The module's own client (version 1) with a wrong password on the protected mount point.
    cmd.command("setNTRIPSettings,NTR1,Client,127.0.0.1," + port + ",rover,wrong,BASE,v1,off");
    std::this_thread::sleep_for(3500ms);
    str2str.signal(SIGINT);
    str2str.wait(5s);
    auto frames = rtcmFrames(testsupport::readFile(out));
    ASSERT_GE(frames.size(), 2u);
    for (const auto& f : frames) EXPECT_EQ(messageNumber(f), 1005);
    double x, y, z;
    const auto& sc = gnsssim::SimSettings().scenario;
    gnsssim::geodeticToEcef(sc.latitudeDeg, sc.longitudeDeg, sc.heightM, x, y, z);
    EXPECT_EQ(frames[0], gnsssim::rtcm1005(0, x, y, z));
    EXPECT_EQ(ntripStatus(sbfOut.read(300ms), sbf::block::NTRIPClientStatus)[1], std::make_pair(3, 2));

    // The open mount point needs no password; the module's client (version 2) gets 1006.
    cmd.command("setNTRIPSettings,NTR1,Client,127.0.0.1," + port + ",,,OPEN,v2,off");
    int echoed = 0;
    for (int i = 0; i < 40 && echoed == 0; ++i) {
        for (const auto& b : sbfBlocks(sbfOut.read(100ms))) {
            sbf::BlockView v(b);
            if (v.number() == sbf::block::DiffCorrIn) {
                std::vector<std::uint8_t> msg(b.begin() + 16, b.end());
                auto inner = gnsssim::takeRtcm3Frames(msg);
                ASSERT_FALSE(inner.empty());
                EXPECT_EQ(messageNumber(inner[0]), 1006);
                ++echoed;
            }
        }
    }
    EXPECT_GE(echoed, 1);

    // The source table lists both mount points, also through the module's list command.
    std::vector<std::string> table;
    ASSERT_TRUE(gnsssim::fetchSourceTable("127.0.0.1", caster, table));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].rfind("STR;BASE;", 0), 0u);
    EXPECT_EQ(table[1].rfind("STR;OPEN;", 0), 0u);
    cmd.send("lstNTRIPSourceTable,127.0.0.1," + port + "\r\n");
    auto reply = splitModuleOutput(cmd.read(500ms));
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[1].text, "---->");
    EXPECT_EQ(reply[2].text.rfind("$-- BLOCK ", 0), 0u);
    EXPECT_EQ(reply[3].text, table[0]);
}

TEST(NtripCaster, RefusesWrongSourcesAndUsers) {
    gnsssim::Simulator sim(settings());
    sim.start();
    Link cmd(sim.commandPort());
    login(cmd);
    const int caster = testsupport::freeLoopbackPort();
    const std::string port = std::to_string(caster);
    cmd.command("setNtripCasterSettings,on," + port + ",SimCaster," + port);
    cmd.command("setNtripCasterUsers,User1,rover,rpw,all,10");
    cmd.command("setNtripCasterMountPoints,MP1,on,BASE,No,src,spw,basic");
    std::this_thread::sleep_for(300ms);
    struct Case {
        std::string request;
        std::string replyStart;
    };
    const Case cases[] = {
        {"SOURCE wrong /BASE\r\nSource-Agent: t\r\n\r\n", "ERROR - Bad Password"},
        {"SOURCE spw /NOPE\r\nSource-Agent: t\r\n\r\n", "ERROR - Bad Password"},
        {"POST /BASE HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nAuthorization: Basic " + gnsssim::base64("src:x") +
             "\r\n\r\n",
         "HTTP/1.1 401"},
        {"GET /BASE HTTP/1.0\r\nAuthorization: Basic " + gnsssim::base64("rover:x") + "\r\n\r\n", "HTTP/1.0 401"},
        {"GET /BASE HTTP/1.0\r\n\r\n", "HTTP/1.0 401"},
        {"GET /BASE HTTP/1.0\r\nAuthorization: Basic " + gnsssim::base64("rover:rpw") + "\r\n\r\n", "ICY 200 OK"},
        {"GET /BASE HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nAuthorization: Basic " + gnsssim::base64("rover:rpw") +
             "\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.0\r\n\r\n", "SOURCETABLE 200 OK"},
        {"HELLO\r\n\r\n", "HTTP/1.0 400"},
    };
    for (const auto& c : cases) {
        Link l(caster);
        l.send(c.request);
        EXPECT_EQ(l.read(300ms).rfind(c.replyStart, 0), 0u) << c.request;
    }
}

}  // namespace
