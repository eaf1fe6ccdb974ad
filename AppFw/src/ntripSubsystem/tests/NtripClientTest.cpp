#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "ForwardSteps.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "ntripSubsystem/NtripClientSubsystem.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "sbfSubsystem/SbfNotification.h"

namespace {

using namespace std::chrono_literals;

class NtripClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir dir("ntripclient");
        platform::setRootDirForTesting(dir.path());
        testsupport::writeFile(
            dir / "TolkConfig.xml",
            "<config><par><base><mode><cmr>off</cmr><rtcm>off</rtcm><rtcm3>off</rtcm3></mode></base>"
            "<ntrip><mode>off</mode><state>x</state><error>x</error><caster><protocol>ntrip1</protocol>"
            "<addr>caster.example</addr><port>2101</port><user>u</user><passwd>s3cret</passwd>"
            "<mountpt>MP1</mountpt><nmea>0</nmea></caster><data><port>dev/ntrip/a</port></data></ntrip>"
            "<dev><ntrip><a><profile>NTR2</profile></a><b><profile>NTR3</profile></b></ntrip></dev>"
            "</par><extra/></config>");
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(dir / "TolkConfig.xml"), 0);
        for (int c = 0; c <= 6; ++c) {
            ConfigUtil::getInstance().setNotificationCenter(static_cast<eMsgType>(c),
                                                            std::make_shared<zek::NotificationCenter>());
        }
        platform::setCommandRunner(&runner());  // the forwarder's clean at its first use
    }
    static platform::RecordingCommandRunner& runner() {
        static platform::RecordingCommandRunner r;
        return r;
    }
    void SetUp() override {
        MsgSubscriptionServices::instance().enableDisableMessages = [](const auto&, const auto&) {
            return 0;
        };
        set("par.ntrip.mode", "off");
        set("par.ntrip.caster.user", "u");
        set("par.ntrip.caster.port", "2101");
        set("par.ntrip.caster.protocol", "ntrip1");
        set("par.ntrip.caster.nmea", "0");
        set("par.ntrip.data.port", "dev/ntrip/a");
    }
    static void set(const std::string& key, const std::string& value) {
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0) << key;
    }
    static std::string get(const std::string& key) {
        std::string v;
        ConfigUtil::getInstance().getString(key, v);
        return v;
    }
    NtripClientSubsystem::Seams seams() {
        NtripClientSubsystem::Seams s;
        s.sendMsg = [this](const std::string& c, std::vector<std::string>&, bool quiet) {
            std::lock_guard<std::mutex> lock(m);
            commands.push_back(c + (quiet ? " [quiet]" : ""));
            return refuse ? 1 : 0;
        };
        s.resolve = [this](const std::string& host) {
            std::unique_lock<std::mutex> lock(m);
            ++lookups;
            lookupSeen.notify_all();
            lookupSeen.wait(lock, [this] { return !holdLookups; });
            return hosts.count(host) ? hosts[host] : std::string();
        };
        s.forwardOut = [this](const std::string& iface, int port, const std::string& address, int target) {
            std::lock_guard<std::mutex> lock(m);
            forwards.push_back(iface + " " + std::to_string(port) + " " + address + " " +
                               std::to_string(target));
            brokenElsewhere = false;
            return failForwards > 0 && failForwards-- > 0;
        };
        s.unforwardOut = [this](const std::string& iface, int port, const std::string& address, int target) {
            std::lock_guard<std::mutex> lock(m);
            forwards.push_back("remove " + iface + " " + std::to_string(port) + " " + address + " " +
                               std::to_string(target));
            return false;
        };
        s.forwardFailed = [this](int) {
            std::lock_guard<std::mutex> lock(m);
            return brokenElsewhere;
        };
        s.resolveInterval = 20ms;
        return s;
    }
    std::vector<std::string> takeCommands() {
        std::lock_guard<std::mutex> lock(m);
        auto c = commands;
        commands.clear();
        return c;
    }
    void reread(NtripClientSubsystem& client, const std::string& key = "") {
        client.reinit(Poco::AutoPtr<SysReinitNotification>(new SysReinitNotification(key)));
    }
    ::testing::AssertionResult lastForwardIs(const std::string& expected) {
        return ntriptest::lastStepIs(m, forwards, expected);
    }
    // Waits until the worker has made this many more lookups.
    ::testing::AssertionResult lookedUp(int more) {
        std::unique_lock<std::mutex> lock(m);
        const int target = lookups + more;
        if (!lookupSeen.wait_for(lock, 10s, [&] { return lookups >= target; }))
            return ::testing::AssertionFailure() << "no lookup";
        return ::testing::AssertionSuccess();
    }

    std::mutex m;
    std::condition_variable lookupSeen;
    int lookups = 0;
    bool holdLookups = false;
    std::vector<std::string> commands, forwards;
    std::map<std::string, std::string> hosts{{"caster.example", "10.0.0.5"}};
    bool refuse = false;
    int failForwards = 0;
    bool brokenElsewhere = false;
};

TEST_F(NtripClientTest, SettingsBecomeModuleCommandsAndTheStateFollowsTheModule) {
    NtripClientSubsystem client(seams());
    client.reinit(nullptr);
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"setNTRIPSettings,NTR2,off"}));
    EXPECT_EQ(get("par.ntrip.state"), "off");

    set("par.ntrip.mode", "true");
    reread(client, "par.ntrip.mode");
    EXPECT_EQ(takeCommands(),
              (std::vector<std::string>{
                  "setNTRIPSettings,NTR2,Client,192.168.3.2,18000,u,s3cret,MP1,v1,auto [quiet]"}));
    EXPECT_TRUE(lastForwardIs("gps0 18000 10.0.0.5 2101"));
    // Not "data" before the module says so.
    EXPECT_EQ(get("par.ntrip.state"), "off");
    client.updateStatus(2, 0);
    EXPECT_EQ(get("par.ntrip.state"), "data");
    EXPECT_EQ(get("par.ntrip.error"), "none");
    client.updateStatus(1, 254);
    EXPECT_EQ(get("par.ntrip.state"), "wait");
    EXPECT_EQ(get("par.ntrip.error"), "Unknown error");
    // A status block without a client connection while the client is on: it is off, and says why.
    const auto block = [](std::vector<std::uint8_t> bytes) {
        Poco::AutoPtr<SbfNotification> raw(new SbfNotification(
            std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), Poco::Timestamp()));
        return Poco::AutoPtr<SbfNotificationNTRIPClientStatus>(new SbfNotificationNTRIPClientStatus(*raw));
    };
    std::vector<std::uint8_t> connected(20, 0);
    connected[14] = 1;
    connected[17] = 2;
    client.onStatusBlock(block(connected));
    EXPECT_EQ(get("par.ntrip.state"), "data");
    EXPECT_EQ(get("par.ntrip.error"), "none");
    client.onStatusBlock(block(std::vector<std::uint8_t>(16, 0)));
    EXPECT_EQ(get("par.ntrip.state"), "off");
    EXPECT_EQ(get("par.ntrip.error"), "Initialization error");

    // Unrelated keys and unchanged settings send nothing.
    reread(client, "par.ref.pos.gps.geo");
    reread(client, "par.dev.ntrip.a.imode");
    EXPECT_TRUE(takeCommands().empty());

    set("par.ntrip.caster.protocol", "ntrip2");  // not in the table: the version stays
    set("par.ntrip.caster.nmea", "59");
    set("par.ntrip.data.port", "dev/ntrip/b");
    reread(client);
    EXPECT_EQ(takeCommands(),
              (std::vector<std::string>{
                  "setNTRIPSettings,NTR3,Client,192.168.3.2,18000,u,s3cret,MP1,v1,sec10 [quiet]"}));

    // A value that would end its field or start another command is never sent.
    set("par.ntrip.caster.user", "a,b");
    reread(client);
    EXPECT_TRUE(takeCommands().empty());

    // The server role takes the shared connection: the client switches it off once as it leaves,
    // and a client setting changed meanwhile leaves the server's connection alone.
    set("par.ntrip.caster.user", "u");
    reread(client);
    takeCommands();
    set("par.ntrip.mode", "server");
    reread(client);
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"setNTRIPSettings,NTR3,off"}));
    set("par.ntrip.caster.port", "2102");
    reread(client);
    EXPECT_TRUE(takeCommands().empty());
    set("par.ntrip.mode", "true");
    reread(client);
    takeCommands();

    set("par.ntrip.mode", "ON");
    reread(client);
    EXPECT_EQ(takeCommands(), (std::vector<std::string>{"setNTRIPSettings,NTR3,off"}));
    EXPECT_EQ(get("par.ntrip.state"), "off");
    // Disabled: another role owns the state keys.
    client.updateStatus(2, 3);
    EXPECT_EQ(get("par.ntrip.state"), "off");
}

TEST_F(NtripClientTest, TablesOfTheModuleStatus) {
    const std::vector<std::pair<int, const char*>> gga = {
        {-1, "off"}, {0, "auto"}, {4, "sec1"}, {5, "sec5"}, {59, "sec10"}, {60, "sec60"}, {3600, "sec60"}};
    const char* const texts[] = {"auto", "off", "sec1", "sec5", "sec10", "sec60"};
    for (const auto& [seconds, text] : gga)
        EXPECT_STREQ(texts[NtripClientSubsystem::ggaMode(seconds)], text) << seconds;
    EXPECT_STREQ(NtripClientSubsystem::stateText(4), "sleep");
    EXPECT_STREQ(NtripClientSubsystem::stateText(9), "off");
    EXPECT_STREQ(NtripClientSubsystem::errorText(200), "none");
    EXPECT_STREQ(NtripClientSubsystem::errorText(8), "Resolving host failed");
}

// A name that does not resolve is no address: nothing is forwarded (the login would go to whoever
// holds the port on this machine), the client shows that it waits for the name, and the forward is
// made by the retries once the name resolves, without a module command.
TEST_F(NtripClientTest, ANameThatDoesNotResolveIsForwardedNowhereUntilItDoes) {
    hosts.erase("caster.example");
    NtripClientSubsystem client(seams());
    set("par.ntrip.mode", "on");
    client.reinit(nullptr);
    takeCommands();
    ASSERT_TRUE(lookedUp(2));
    {
        // Nothing dialled; the port the module dials held, passing nothing.
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(forwards, std::vector<std::string>{"gps0 18000 0.0.0.0 0"});
    }
    EXPECT_EQ(get("par.ntrip.state"), "wait");
    EXPECT_EQ(get("par.ntrip.error"), "Resolving host failed");
    client.updateStatus(1, 3);
    EXPECT_EQ(get("par.ntrip.error"), "Resolving host failed") << "the module's view hides the cause";
    {
        std::lock_guard<std::mutex> lock(m);
        hosts["caster.example"] = "10.0.0.9";
    }
    EXPECT_TRUE(lastForwardIs("gps0 18000 10.0.0.9 2101"));
    EXPECT_TRUE(takeCommands().empty());
    client.updateStatus(2, 0);
    EXPECT_EQ(get("par.ntrip.state"), "data");
    EXPECT_EQ(get("par.ntrip.error"), "none");

    // A name that stops resolving after a good lookup: the rule passes nothing from then on, and
    // is never removed while the client is on.
    {
        std::lock_guard<std::mutex> lock(m);
        hosts.erase("caster.example");
    }
    set("par.ntrip.caster.mountpt", "MP2");
    reread(client);
    EXPECT_TRUE(lastForwardIs("gps0 18000 0.0.0.0 0"));
    ASSERT_TRUE(lookedUp(2));
    EXPECT_EQ(get("par.ntrip.error"), "Resolving host failed");
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(forwards.back(), "gps0 18000 0.0.0.0 0") << "the held rule was made again at every lookup";
        for (const auto& step : forwards)
            EXPECT_EQ(step.rfind("remove", 0), std::string::npos) << step;
        hosts["caster.example"] = "10.0.0.10";
    }
    EXPECT_TRUE(lastForwardIs("gps0 18000 10.0.0.10 2101"));
    set("par.ntrip.caster.mountpt", "MP1");
    // Switched off while the name does not resolve: the port is let go.
    {
        std::lock_guard<std::mutex> lock(m);
        hosts.erase("caster.example");
    }
    set("par.ntrip.mode", "off");
    reread(client);
    EXPECT_TRUE(lastForwardIs("remove gps0 18000 10.0.0.10 2101"));
}

// No caster named (the unset address, or no port): no lookup, and the rule goes with none in its place.
TEST_F(NtripClientTest, NoForwardWithoutACaster) {
    NtripClientSubsystem client(seams());
    client.reinit(nullptr);
    ASSERT_TRUE(lastForwardIs("gps0 18000 10.0.0.5 2101"));
    const std::vector<std::pair<std::string, std::string>> none = {
        {"", "2101"}, {"0.0.0.0", "2101"}, {"caster.example", "0"}};
    for (const auto& [address, port] : none) {
        int before = 0;
        {
            std::lock_guard<std::mutex> lock(m);
            before = lookups;
        }
        set("par.ntrip.caster.addr", address);
        set("par.ntrip.caster.port", port);
        reread(client);
        EXPECT_TRUE(lastForwardIs("remove gps0 18000 10.0.0.5 2101")) << address << ":" << port;
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(lookups, before) << address << ":" << port;
        }
        set("par.ntrip.caster.addr", "caster.example");
        set("par.ntrip.caster.port", "2101");
        reread(client);
        ASSERT_TRUE(lastForwardIs("gps0 18000 10.0.0.5 2101"));
    }
    // On with no caster: the module dials the forward port all the same, which is held passing
    // nothing until the client is switched off.
    set("par.ntrip.mode", "on");
    set("par.ntrip.caster.addr", "");
    reread(client);
    EXPECT_TRUE(lastForwardIs("gps0 18000 0.0.0.0 0"));
    set("par.ntrip.mode", "off");
    reread(client);
    EXPECT_TRUE(lastForwardIs("remove gps0 18000 0.0.0.0 0"));
    set("par.ntrip.caster.addr", "caster.example");
}

// A name server that does not answer holds the worker, never the set that changed the name.
TEST_F(NtripClientTest, ASetAnswersWhileTheNameServerIsSilent) {
    NtripClientSubsystem client(seams());
    client.reinit(nullptr);
    takeCommands();
    {
        std::lock_guard<std::mutex> lock(m);
        holdLookups = true;
    }
    set("par.ntrip.mode", "on");
    set("par.ntrip.caster.addr", "silent.example");
    std::promise<void> answered;
    std::thread setter([&] {
        reread(client, "par.ntrip.caster.addr");
        answered.set_value();
    });
    const bool inTime = answered.get_future().wait_for(10s) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(m);
        holdLookups = false;
    }
    lookupSeen.notify_all();
    setter.join();
    EXPECT_TRUE(inTime) << "the set waited for the name server";
    EXPECT_EQ(takeCommands(),
              (std::vector<std::string>{
                  "setNTRIPSettings,NTR2,Client,192.168.3.2,18000,u,s3cret,MP1,v1,auto [quiet]"}));
    set("par.ntrip.caster.addr", "caster.example");
    set("par.ntrip.mode", "off");
}

// A forward that fails (the forwarding script timed out on a loaded machine), the client's own or
// another replacement of its rule (the source table print's), is made again while the client is
// on, and no longer once it is made.
TEST_F(NtripClientTest, AFailedForwardIsMadeAgainWhileTheClientIsOn) {
    NtripClientSubsystem client(seams());
    {
        std::lock_guard<std::mutex> lock(m);
        failForwards = 3;
    }
    set("par.ntrip.mode", "on");
    client.reinit(nullptr);
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::size_t made = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (failForwards == 0 && forwards.size() >= 4) {
                made = forwards.size();
                break;
            }
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the failed forward was not made again";
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(forwards.size(), made) << "a forward that was made is made again";
        EXPECT_EQ(forwards.back(), "gps0 18000 10.0.0.5 2101");
        brokenElsewhere = true;
    }
    const auto again = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (!brokenElsewhere)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), again)
            << "a rule that another replacement lost was not made again";
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(forwards.size(), made + 1);
    EXPECT_EQ(commands.size(), 1u) << "the client's settings were sent again";
}

}  // namespace
