/*
 * Drives the NTRIP server subsystem through the configuration store and watches what it does to
 * the outside, which is replaced by recorders. Going out, a test writes keys, calls reinit and
 * compares the module commands and port forwards that were recorded. Coming back, it passes
 * connection states to updateStatus and reads the state and error keys from the store. Name
 * lookups are repeated in the background, so the recorders and the host table share one mutex, and
 * some results have to be waited for. The store is a singleton that outlives each fixture object.
 */
#include <chrono>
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
#include "ntripSubsystem/NtripServerSubsystem.h"
#include "platform/RootPath.h"

namespace {

using namespace std::chrono_literals;
using Connection = NtripServerSubsystem::Connection;

class NtripServerTest : public ::testing::Test {
  protected:
    // The directory is static because the root path and the store keep using it after this
    // function returns.
    static void SetUpTestSuite() {
        static testsupport::TempDir dir("ntripserver");
        platform::setRootDirForTesting(dir.path());
        // These are the subsystem's start values too, which is why a first reinit on this tree
        // sends no command. Both app profiles share the text and differ only in their data port.
        const std::string server =
            "<mode>off</mode><state>off</state><error>none</error><protocol>ntrip1</protocol>"
            "<addr>0.0.0.0</addr><port>0</port><user></user><passwd></passwd>"
            "<mountpt><name></name></mountpt>";
        // The data port is a path to a dev entry, and that entry's profile names the module
        // connection: dev/ntrip/b leads to NTR2. So the par profile owns NTR1, and _1 and _2 own
        // NTR2 and NTR3.
        testsupport::writeFile(
            dir / "TolkConfig.xml",
            "<config><par><ntrip><mode>off</mode><state>off</state><error>none</error>"
            "<data><port>dev/ntrip/a</port></data><server><protocol>ntrip1</protocol>"
            "<addr>0.0.0.0</addr><port>0</port><user></user><passwd></passwd>"
            "<mountpt><name></name></mountpt></server></ntrip>"
            "<dev><ntrip><a><profile>NTR1</profile></a><b><profile>NTR2</profile></b>"
            "<c><profile>NTR3</profile></c></ntrip></dev></par>"
            "<app><ntrip><server><_1>" +
                server + "<data><port>dev/ntrip/b</port></data></_1><_2>" + server +
                "<data><port>dev/ntrip/c</port></data></_2></server></ntrip></app></config>");
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(dir / "TolkConfig.xml"), 0);
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the key in the message
    // tells which write went wrong.
    static void set(const std::string& key, const std::string& value) {
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0) << key;
    }
    // The return code is dropped, so a key that can't be read shows up as a wrong value in the
    // caller's comparison.
    static std::string get(const std::string& key) {
        std::string v;
        ConfigUtil::getInstance().getString(key, v);
        return v;
    }
    // The hooks capture this fixture, so a subsystem built from them must be gone before the
    // fixture is. The tests keep it as a local variable, which ensures that.
    NtripServerSubsystem::Seams seams() {
        NtripServerSubsystem::Seams s;
        // The quiet flag becomes part of the recorded text, so a comparison checks it along with
        // the command. The 0 reports success and the answer list stays untouched.
        s.sendMsg = [this](const std::string& c, std::vector<std::string>&, bool quiet) {
            std::lock_guard<std::mutex> lock(m);
            commands.push_back(c + (quiet ? " [quiet]" : ""));
            return 0;
        };
        // An empty string means that the name did not resolve. The count check keeps operator[]
        // from adding unknown names to the table.
        s.resolve = [this](const std::string& host) {
            std::lock_guard<std::mutex> lock(m);
            return hosts.count(host) ? hosts[host] : std::string();
        };
        s.forwardOut = [this](const std::string& iface, int port, const std::string& address, int target) {
            std::lock_guard<std::mutex> lock(m);
            forwards.push_back(iface + " " + std::to_string(port) + " " + address + " " +
                               std::to_string(target));
        };
        // Removals go into the same list as additions, so their order relative to each other can
        // be checked.
        s.unforwardOut = [this](const std::string& iface, int port, const std::string& address, int target) {
            std::lock_guard<std::mutex> lock(m);
            forwards.push_back("remove " + iface + " " + std::to_string(port) + " " + address + " " +
                               std::to_string(target));
        };
        // Short enough for several retries to fit into the time a test waits.
        s.resolveInterval = 20ms;
        return s;
    }
    // Copying and clearing happen under one lock, so a step recorded by another thread in between
    // can't get lost. The list must be one that m guards.
    std::vector<std::string> take(std::vector<std::string>& list) {
        std::lock_guard<std::mutex> lock(m);
        auto c = list;
        list.clear();
        return c;
    }
    // The AutoPtr takes over the reference that new creates. An empty key stands for a reread that
    // names no changed key.
    void reread(NtripServerSubsystem& s, const std::string& key = "") {
        s.reinit(Poco::AutoPtr<SysReinitNotification>(new SysReinitNotification(key)));
    }
    ::testing::AssertionResult lastForwardIs(const std::string& expected) {
        // The mutex is handed over with the list, so don't call this while holding m: it is not
        // recursive.
        return ntriptest::lastStepIs(m, forwards, expected);
    }

    // Guards commands, forwards and hosts; lock it for direct access once a subsystem is running.
    std::mutex m;
    std::vector<std::string> commands, forwards;
    std::map<std::string, std::string> hosts{{"caster.example", "10.0.0.5"}};
};

TEST_F(NtripServerTest, ProfilesBecomeServerCommandsOnTheirOwnConnections) {
    NtripServerSubsystem server(seams());
    server.reinit(nullptr);
    // Settings equal to the start values send nothing.
    EXPECT_TRUE(take(commands).empty());

    set("par.ntrip.mode", "server");
    set("par.ntrip.server.addr", "caster.example");
    set("par.ntrip.server.port", "2101");
    set("par.ntrip.server.passwd", "pw");
    reread(server);
    // No mount point: forwarded, but not configured enough to send.
    EXPECT_TRUE(take(commands).empty());
    // Has to come before the take below, which empties the list.
    EXPECT_TRUE(lastForwardIs("gps0 18001 10.0.0.5 2101"));
    EXPECT_EQ(take(forwards), (std::vector<std::string>{"gps0 18001 10.0.0.5 2101"}))
        << "a profile without a caster is forwarded nowhere";
    set("par.ntrip.server.mountpt.name", "MP");
    set("par.ntrip.server.protocol", "http");
    // Only one of the two changed keys is named, yet the command must reflect both.
    reread(server, "par.ntrip.server.mountpt.name");
    EXPECT_EQ(take(commands),
              (std::vector<std::string>{"setNTRIPSettings,NTR1,Server,192.168.3.2,18001,,pw,MP,v2 [quiet]"}));

    // Unrelated keys and unchanged settings send nothing; "on" is the client's word for profile 1 too.
    reread(server, "par.pos.mode");
    reread(server);
    EXPECT_TRUE(take(commands).empty());
    set("app.ntrip.server._1.mode", "true");
    set("app.ntrip.server._1.addr", "caster.example");
    set("app.ntrip.server._1.port", "2102");
    set("app.ntrip.server._1.passwd", "p1");
    set("app.ntrip.server._1.mountpt.name", "M1");
    reread(server, "app.ntrip.server._1.port");
    // Each profile has its own local port: 18001 for the first, 18002 for this one. Its protocol
    // is still ntrip1, hence v1.
    EXPECT_EQ(take(commands),
              (std::vector<std::string>{"setNTRIPSettings,NTR2,Server,192.168.3.2,18002,,p1,M1,v1 [quiet]"}));

    // A field that would break the command line is not sent.
    set("app.ntrip.server._1.mountpt.name", "M1,x");
    // With "M1,x" the command would gain a field and the version would move one place to the
    // right.
    reread(server);
    EXPECT_TRUE(take(commands).empty());
}

TEST_F(NtripServerTest, ProfileZeroLeavesTheSharedConnectionToTheClient) {
    // Stored as a receiver keeps them: the client on, server settings that differ from the start values.
    set("par.ntrip.mode", "on");
    set("par.ntrip.server.addr", "caster.example");
    set("par.ntrip.server.port", "2101");
    set("par.ntrip.server.passwd", "pw");
    set("par.ntrip.server.mountpt.name", "MP");
    set("par.ntrip.state", "data");
    // Built after the keys are set, so its first reinit already finds the client active.
    NtripServerSubsystem server(seams());
    server.reinit(nullptr);
    reread(server);
    EXPECT_TRUE(take(commands).empty()) << "the client's connection is not switched off at the start";
    // Connection 1 is the one both roles share; while the client has it, its status must not reach
    // par.ntrip.state through this subsystem.
    server.updateStatus({Connection{1, 0, 0}});
    EXPECT_EQ(get("par.ntrip.state"), "data");

    // Server and back: the client's own command takes the connection, nothing switches it off after.
    set("par.ntrip.mode", "server");
    reread(server);
    EXPECT_EQ(take(commands),
              (std::vector<std::string>{"setNTRIPSettings,NTR1,Server,192.168.3.2,18001,,pw,MP,v1 [quiet]"}));
    set("par.ntrip.mode", "true");
    // "true" counts as the client's mode just as "on" does.
    reread(server);
    EXPECT_TRUE(take(commands).empty());
    EXPECT_EQ(get("par.ntrip.state"), "data");
    // Leaving the server role for neither: the connection goes off and the shared state with it.
    set("par.ntrip.mode", "server");
    reread(server);
    // Drops the server command, so that the next comparison sees the switch-off alone.
    take(commands);
    set("par.ntrip.mode", "off");
    reread(server);
    // Unlike the settings commands, this one is not sent quietly.
    EXPECT_EQ(take(commands), (std::vector<std::string>{"setNTRIPSettings,NTR1,off"}));
    EXPECT_EQ(get("par.ntrip.state"), "off");
    // The store outlives this test, so the keys changed here are put back.
    for (const char* key : {"par.ntrip.mode", "par.ntrip.server.addr", "par.ntrip.server.passwd",
                            "par.ntrip.server.mountpt.name"})
        set(key, "");
    set("par.ntrip.server.addr", "0.0.0.0");
    set("par.ntrip.server.port", "0");
    set("par.ntrip.mode", "off");
}

TEST_F(NtripServerTest, StatusPerProfileAndOnlyTheActiveRoleWritesTheSharedKeys) {
    NtripServerSubsystem server(seams());
    set("par.ntrip.mode", "off");
    set("app.ntrip.server._2.mode", "on");
    set("app.ntrip.server._2.passwd", "p2");
    set("app.ntrip.server._2.mountpt.name", "M2");
    server.reinit(nullptr);
    set("par.ntrip.state", "wait");  // the client's
    // Connection 3 belongs to profile _2: state 2 reads "data" and error 0 reads "none". The entry
    // for connection 1 must be ignored, since the mode is off.
    server.updateStatus({Connection{3, 2, 0}, Connection{1, 2, 3}});
    EXPECT_EQ(get("app.ntrip.server._2.state"), "data");
    EXPECT_EQ(get("app.ntrip.server._2.error"), "none");
    EXPECT_EQ(get("par.ntrip.state"), "wait") << "profile 0 is not active";
    // Numbers without a text of their own fall back to "off" and "Unknown error".
    server.updateStatus({Connection{3, 7, 254}});
    EXPECT_EQ(get("app.ntrip.server._2.state"), "off");
    EXPECT_EQ(get("app.ntrip.server._2.error"), "Unknown error");
    // A connection missing from the report has its old error cleared.
    server.updateStatus({});
    EXPECT_EQ(get("app.ntrip.server._2.error"), "none");
    // The index is the digit after NTR and isn't limited to the three configured profiles; a name
    // with two digits gives 0.
    EXPECT_EQ(NtripServerSubsystem::connectionIndex("NTR4"), 4);
    EXPECT_EQ(NtripServerSubsystem::connectionIndex("NTR12"), 0);
}

// A name that does not resolve is no address: nothing is forwarded (the password would go to whoever
// holds the port on this machine), the profile shows that it waits for the name, and the retries
// forward it once the name resolves; a name that stops resolving takes its rule away.
TEST_F(NtripServerTest, ANameThatDoesNotResolveIsForwardedNowhereUntilItDoes) {
    hosts.erase("late.example");
    NtripServerSubsystem server(seams());
    set("app.ntrip.server._2.mode", "on");
    set("app.ntrip.server._2.addr", "late.example");
    set("app.ntrip.server._2.port", "2105");
    set("app.ntrip.server._2.passwd", "p2");
    set("app.ntrip.server._2.mountpt.name", "M2");
    server.reinit(nullptr);
    // Emptied here so that the later check can show that resolving the name sends no further
    // command.
    take(commands);
    // Polls because the retries write the key in their own time. It returns the last value read,
    // so a timeout shows the actual text in the failure message.
    const auto waitFor = [](const std::string& key, const std::string& value) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (get(key) != value && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return get(key);
    };
    EXPECT_EQ(waitFor("app.ntrip.server._2.error", "Resolving host failed"), "Resolving host failed");
    EXPECT_EQ(get("app.ntrip.server._2.state"), "wait");
    // A module status must not hide the lookup error while the name is unresolved.
    server.updateStatus({Connection{3, 1, 3}});
    EXPECT_EQ(get("app.ntrip.server._2.error"), "Resolving host failed");
    EXPECT_TRUE(lastForwardIs("gps0 18003 0.0.0.0 0")) << "the port the module dials is not held";
    {
        // One lock covers the check and the new host entry. A lookup needs the same mutex, so no
        // retry can see the address before the loop is done.
        std::lock_guard<std::mutex> lock(m);
        for (const auto& step : forwards)
            EXPECT_EQ(step, "gps0 18003 0.0.0.0 0")
                << "something was dialled for a name that does not resolve";
        hosts["late.example"] = "10.0.0.7";
    }
    // No reread happens here: the retries alone must replace the placeholder.
    EXPECT_TRUE(lastForwardIs("gps0 18003 10.0.0.7 2105"));
    // The module keeps dialling the same local port, so only the forward changes and not its
    // settings.
    EXPECT_TRUE(take(commands).empty());
    server.updateStatus({Connection{3, 2, 0}});
    EXPECT_EQ(get("app.ntrip.server._2.state"), "data");

    {
        std::lock_guard<std::mutex> lock(m);
        hosts.erase("late.example");
    }
    set("app.ntrip.server._2.user", "u2");
    reread(server);
    EXPECT_TRUE(lastForwardIs("gps0 18003 0.0.0.0 0"));
    EXPECT_EQ(waitFor("app.ntrip.server._2.error", "Resolving host failed"), "Resolving host failed");
    // Switched off: the held port is let go.
    set("app.ntrip.server._2.mode", "off");
    reread(server);
    // The removal must name the placeholder target, which is what is in force now, and not the
    // former caster.
    EXPECT_TRUE(lastForwardIs("remove gps0 18003 0.0.0.0 0"));
}

}  // namespace
