/*
 * Runs the NTRIP client end to end on the loopback interface. Control goes from the configuration
 * store through the client subsystem and the controller link to the simulated module's command
 * port. Correction data goes the other way round: a recorded capture is fed over TCP to str2str,
 * which offers it as a mount point, and the module fetches it there. Success is measured by the
 * simulator's count of corrections received. The test is skipped when str2str or the shared data
 * is not available.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "gnsssim/Simulator.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "ntripSubsystem/NtripClientSubsystem.h"
#include "platform/RootPath.h"

namespace {

using namespace std::chrono_literals;

// Serves a correction capture over TCP, one chunk every 50 ms, to whoever connects.
class Feeder {
  public:
    // The socket is listening before the constructor returns, so port() can be used at once. The
    // bytes must not be empty, because the send position is taken modulo their size.
    Feeder(std::string bytes) : _bytes(std::move(bytes)) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port stays zero, which lets the system pick a free one.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Reads back the port that bind was given; it comes in network byte order.
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        ::listen(_fd, 4);
        // Started last, when the socket and the members the thread reads are ready.
        _thread = std::thread([this] {
            // Blocks until somebody connects. Only this one connection is served.
            const int c = ::accept(_fd, nullptr, nullptr);
            // The position wraps at the end, so the feed doesn't run dry while the test waits. The
            // chunk size is capped by what is left: with 2500 bytes, position 2000 sends 500.
            for (std::size_t pos = 0; c >= 0 && _running; pos = (pos + 1000) % _bytes.size()) {
                // Without MSG_NOSIGNAL, a peer that has gone away would raise SIGPIPE and end the
                // whole test process; this way it is just an error that ends the loop.
                if (::send(c, _bytes.data() + pos, std::min<std::size_t>(1000, _bytes.size() - pos),
                           MSG_NOSIGNAL) < 0)
                    break;
                std::this_thread::sleep_for(50ms);
            }
            if (c >= 0)
                ::close(c);
        });
    }
    // The flag ends a running send loop after its current pause, and the shutdown wakes a thread
    // still waiting in accept. Without that, join would hang if nobody had connected.
    ~Feeder() {
        _running = false;
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
        _thread.join();
    }
    int port() const { return _port; }

  private:
    std::string _bytes;
    int _fd = -1;
    int _port = 0;
    // Atomic because the destructor writes it while the thread reads it.
    std::atomic<bool> _running{true};
    std::thread _thread;
};

// The NTRIP client, configured through the configuration store, makes the simulated module fetch
// corrections from str2str acting as the caster.
TEST(NtripStr2strTest, TheModuleFetchesFromACasterThroughTheClientSettings) {
    PROGRAM_OR_SKIP(str2str, "str2str");
    ZEK_SHARED_DATA_OR_SKIP(dataDir);
    testsupport::TempDir dir("ntripstr2str");
    platform::setRootDirForTesting(dir.path());
    // Picked in advance because the configuration files and the caster's command line must both
    // name the same port.
    const int casterPort = testsupport::freeLoopbackPort();

    gnsssim::SimSettings s;
    // Zero leaves the choice of port to the simulator; the real command port is asked for after
    // start.
    s.commandPort = 0;
    s.sbfPort = 0;
    s.nmeaPort = 0;
    // The same two passwords go into app.xml below, since the link has to log in with them.
    s.login.password1 = "pw1";
    s.login.password2 = "pw2";
    s.ntripRetry = 200ms;
    gnsssim::Simulator sim(s);
    sim.start();
    // Written after sim.start, because the command port is part of the text.
    testsupport::writeFile(dir / "app.xml",
                           "<config><mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
                           "<mosaic_ctrl_port><number>" +
                               std::to_string(sim.commandPort()) +
                               "</number></mosaic_ctrl_port><rcvTimeoutMs>2000</rcvTimeoutMs>"
                               "<txTimeoutMs>2000</txTimeoutMs><login><first_password>pw1"
                               "</first_password><second_password>pw2</second_password></login>"
                               "<ntrip_fwd_addr>127.0.0.1</ntrip_fwd_addr><ntrip_fwd_port>" +
                               std::to_string(casterPort) + "</ntrip_fwd_port></mosaic_config></config>");
    testsupport::writeFile(
        dir / "TolkConfig.xml",
        "<config><par><base><mode><cmr>off</cmr><rtcm>off</rtcm><rtcm3>off</rtcm3></mode></base>"
        "<ntrip><mode>off</mode><state>off</state><error>none</error><caster><protocol>ntrip1"
        "</protocol><addr>127.0.0.1</addr><port>" +
            std::to_string(casterPort) +
            "</port><user></user><passwd></passwd><mountpt>RTCM3</mountpt><nmea>0</nmea></caster>"
            "<data><port>dev/ntrip/a</port></data></ntrip>"
            "<dev><ntrip><a><profile>NTR1</profile></a></ntrip></dev></par><extra/></config>");
    ConfigUtil& config = ConfigUtil::getInstance();
    ASSERT_EQ(config.ConfigInitialize(dir / "app.xml"), 0);
    ASSERT_EQ(config.TolkInitialize(dir / "TolkConfig.xml"), 0);
    // Gives every message type from 0 to 6 a notification centre.
    for (int c = 0; c <= 6; ++c)
        config.setNotificationCenter(static_cast<eMsgType>(c), std::make_shared<zek::NotificationCenter>());
    // Subscriptions are not part of this test, so the request is just answered with success.
    MsgSubscriptionServices::instance().enableDisableMessages = [](const auto&, const auto&) { return 0; };

    Feeder feeder(testsupport::readFile(
        dataDir + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3"));
    // str2str connects to the feeder as a TCP client and serves the stream as mount point RTCM3,
    // the one the client settings name.
    testsupport::ChildProcess caster(
        {str2str, "-in", "tcpcli://127.0.0.1:" + std::to_string(feeder.port()), "-out",
         "ntripc://:" + std::to_string(casterPort) + "/RTCM3"},
        {}, dir.path());

    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    ASSERT_TRUE(link->isConnected());
    NtripClientSubsystem::Seams seams;
    // Holds link by reference; link is declared before the client and so is destroyed after it.
    seams.sendMsg = [&](const std::string& c, std::vector<std::string>& r, bool quiet) {
        return link->sendMsg(c, r, quiet);
    };
    seams.forwardOut = [](const std::string&, int, const std::string&, int) {
        return false;
    };  // caster on loopback already
    NtripClientSubsystem client(seams);
    // The first pass runs with the mode still off, so the later switch to on is a real change.
    client.reinit(nullptr);

    const auto before = sim.diffCorrInSent();
    // The store is written first, because the notification carries only the key and the client has
    // to look up the value.
    ASSERT_EQ(config.setString("par.ntrip.mode", "on", false), 0);
    client.reinit(Poco::AutoPtr<SysReinitNotification>(new SysReinitNotification("par.ntrip.mode")));
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Counted against the value from before the switch. The deadline keeps a broken chain from
    // hanging the test.
    while (sim.diffCorrInSent() - before < 20 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    // On failure, the caster's error output is shown, as the cause may lie there.
    EXPECT_GE(sim.diffCorrInSent() - before, 20u) << caster.err();
    caster.signal(SIGTERM);
    caster.wait(5s);
    sim.stop();
}

}  // namespace
