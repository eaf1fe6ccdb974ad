// set over a logged-in TCP terminal of Brandel, against the module simulator: the parameter
// groups send their module commands, store their keys, and the stored module commands keep what
// must be replayed but never the suspension of all tracking.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Each test gets its own scratch root, module simulator and Brandel process, and talks to Brandel
// over one logged-in TCP line. What a set did is then read in two places: the command lines in
// Brandel's error output, through moduleCommands(), and the text of TolkConfig.xml, through
// storedConfigWith(). Both can lag behind the reply, so sent() and storedConfigWith() poll instead
// of looking once.
class BrandelSetGroupsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The command and SBF ports are chosen here because the same numbers must reach both the
        // root that Brandel starts from and the simulator's arguments.
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        const int nmeaPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();
        const std::string root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-port",
                                     std::to_string(tcpPort), "--tcp-loop-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-password", "e2e-pw"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        config = brandel->config();
        // This has to be in the file before start(). The "sending cmd: " lines are the tests' only
        // view of what went to the module, and every count below rests on them.
        ASSERT_TRUE(e2e::insertAfter(config + "/AppFwConfig.xml", "<debug_config>",
                                     "<MosaicController_subsystem_level>7</MosaicController_subsystem_level>"));
        sim = std::make_unique<ChildProcess>(
            std::vector<std::string>{GNSS_SIM_PATH, "--command-port", std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--nmea-port", std::to_string(nmeaPort), "--password1",
                                     "tivek", "--password2", "P4nd0rw1ck"},
            std::map<std::string, std::string>{}, dir.path());
        // The simulator must be ready before Brandel starts. A failed ASSERT ends SetUp here and
        // leaves brandel not running and line null.
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    }

    // This runs even when SetUp stopped halfway, hence the null checks. The client line goes
    // first, then Brandel, and the simulator last, so that Brandel never loses its module while it
    // is still being stopped.
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(10s);
        }
    }

    // Sends one line and gives the replies of its `count` commands ("RE..." or "ER..." lines); an
    // untagged line gets a tag, so that success answers too.
    std::vector<std::string> ask(const std::string& text, std::size_t count = 1) {
        // Replies left from an earlier line would otherwise be counted as answers to this one.
        line->received.clear();
        // For example "set,/par/lock/elm,12" goes out as "%t%set,/par/lock/elm,12", while a line
        // that already starts with "%" is sent as it is.
        line->send((text.rfind("%", 0) == 0 ? text : "%t%" + text) + "\r\n");
        std::vector<std::string> replies;
        // The predicate parses the whole buffer again on each call, so it must empty the list
        // first. Only text closed by CR LF counts: with "RE003%s%\r\nER0" received there is one
        // reply, and the tail waits for more bytes. After 30 s the caller gets whatever has come,
        // which may be fewer than `count`.
        line->readFor(30s, [&] {
            replies.clear();
            std::size_t at = 0;
            while (true) {
                const auto end = line->received.find("\r\n", at);
                if (end == std::string::npos) {
                    break;
                }
                const std::string reply = line->received.substr(at, end - at);
                if (reply.rfind("RE", 0) == 0 || reply.rfind("ER", 0) == 0) {
                    replies.push_back(reply);
                }
                at = end + 2;
            }
            return replies.size() >= count;
        });
        return replies;
    }
    // The placeholder keeps front() off an empty vector. It matches neither "RE" nor an error
    // number, so a missing reply fails the caller's expectation.
    std::string one(const std::string& text) {
        const auto replies = ask(text);
        return replies.empty() ? std::string("(none)") : replies.front();
    }

    // The log is read from its beginning each time, so the result covers everything since Brandel
    // started, SetUp included. A log line ending in "sending cmd: snt, +GPSL5" gives "snt,
    // +GPSL5".
    std::vector<std::string> moduleCommands() const {
        std::vector<std::string> commands;
        const std::string log = brandel->process().err();
        const std::string marker = "sending cmd: ";
        for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
            const auto start = at + marker.size();
            commands.push_back(log.substr(start, log.find('\n', start) - start));
        }
        return commands;
    }
    // Matches by prefix: "ssu,-C63" also counts a command that goes on after those characters. The
    // number is a running total, not the count since the last set.
    std::size_t count(const std::string& command) const {
        std::size_t n = 0;
        for (const auto& c : moduleCommands()) {
            n += c.rfind(command, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    // The count once the command has been logged at least once: its log line can trail the reply.
    std::size_t sent(const std::string& command) const {
        // Polls for about 10 s at most and stops at the first sighting; a command that never shows
        // gives 0.
        for (int i = 0; i < 100 && count(command) == 0; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        return count(command);
    }

    // The stored configuration once it holds `text` (it is saved at the next flush).
    std::string storedConfigWith(const std::string& text) {
        std::string file;
        // Tries for about 15 s and returns the last text read even when `text` never appeared, so
        // callers still check the content. The text waited for must not be in the file already, or
        // an old version is returned at once.
        for (int i = 0; i < 150; ++i) {
            file = testsupport::readFile(config + "/TolkConfig.xml");
            if (file.find(text) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return file;
    }

    // Declared first and so destroyed last: the processes below run in this folder.
    testsupport::TempDir dir{"brandel-setgroups"};
    int tcpPort = 0;
    std::string config;
    std::unique_ptr<ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelSetGroupsTest, LinesOfTheWebBackEndAndTheReferencePosition) {
    // BeiDou usage lists, two commands on one line.
    const auto both = ask(
        "%g%set,/par/pos/beidou/geo/sat,{on,on,on,on,on,on,on,on,on,off};"
        "%m%set,/par/pos/beidou/meo/sat,{on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,"
        "on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,off}",
        2);
    // An ASSERT, because the next lines index both replies. In the lists each place is one
    // satellite: the ten of the first end with off, which gives one command for the nine that are
    // on and a separate "-C63".
    ASSERT_EQ(both.size(), 2u) << line->received;
    EXPECT_EQ(both[0].substr(0, 2), "RE") << both[0];
    EXPECT_EQ(both[1].substr(0, 2), "RE") << both[1];
    EXPECT_EQ(sent("ssu,+C01+C02+C03+C04+C05+C59+C60+C61+C62"), 1u);
    EXPECT_EQ(sent("ssu,-C63"), 1u);
    EXPECT_EQ(sent("ssu,-C58"), 1u);
    // A list with one bad item must be refused whole: the valid "on" before "error" may not reach
    // the module, so the total stays as it was.
    const std::size_t before = moduleCommands().size();
    EXPECT_NE(one("set,/par/pos/beidou/geo/sat,{on,error}").find("{7,"), std::string::npos);
    EXPECT_EQ(moduleCommands().size(), before);

    // Signal locks.
    EXPECT_EQ(one("set,/par/lock/gps/l5,{off,on}").substr(0, 2), "RE");
    EXPECT_EQ(sent("snt, +GPSL5"), 1u);
    // The second value is accepted only in some combinations: {off,on} passed above, {on,on} is
    // refused with error 7.
    EXPECT_NE(one("set,/par/lock/gps/l5,{on,on}").find("{7,"), std::string::npos);
    EXPECT_EQ(one("set,/par/lock/galileo/E6,{off,on,off}").substr(0, 2), "RE");
    EXPECT_EQ(sent("snt, +GALE6BC"), 1u);

    // The reference position for GPS and GLONASS, through a path that forms no key.
    EXPECT_EQ(one("set,/par/ref/pos//geo,{W84,N35d09m39.117456s,E139d36m49.834876s,+68.382}").substr(0, 2), "RE");
    // The ARP (the position itself: no antenna offset) with its seconds to five decimals.
    EXPECT_EQ(sent("setStaticPosGeodetic,Geodetic1,35.160865961,139.613843022,68.3820,WGS84"), 1u)
        << brandel->process().err().substr(0, 4000);
    // The rounding shows in both places. 39.117456 s becomes 39.11746 s, and 35 + 9/60 +
    // 39.11746/3600 is 35.160865961 degrees, as sent above; the unrounded seconds would have ended
    // in 960. The file prints the rounded value with six decimals.
    const std::string stored = storedConfigWith("N35d09m39.117460s");
    EXPECT_NE(stored.find("<geo>{W84,N35d09m39.117460s,E139d36m49.834880s,+68.3820}</geo>"), std::string::npos);
}

TEST_F(BrandelSetGroupsTest, StoredModuleCommandsKeepUserSettingsButNotTheTrackingSuspension) {
    // These settings come before the suspension, so each has a module command that must survive
    // it. The section checked at the end has to hold them all.
    EXPECT_EQ(one("set,/par/lock/notvis,on").substr(0, 2), "RE");
    EXPECT_EQ(one("set,/par/lock/gps/sat/5,off").substr(0, 2), "RE");
    EXPECT_EQ(one("set,/par/pos/mode/cur,sp").substr(0, 2), "RE");
    EXPECT_EQ(one("set,/par/cmr/base/stid,7").substr(0, 2), "RE");
    EXPECT_EQ(one("set,/par/lock/elm,12").substr(0, 2), "RE");
    EXPECT_EQ(one("set,/par/lock/all,off").substr(0, 2), "RE");
    EXPECT_EQ(sent("gst"), 1u);
    const std::string off = storedConfigWith("<all>off</all>");
    // The tracking command kept beside the off state is what a later start can use to bring
    // tracking back.
    EXPECT_NE(off.find("<all_cmd>SST,"), std::string::npos);
    EXPECT_EQ(one("set,/par/lock/all,on").substr(0, 2), "RE");
    // The file was just seen with "off", so finding "on" now proves a newer save and not the state
    // before the suspension.
    const std::string on = storedConfigWith("<all>on</all>");

    const auto section = on.substr(on.find("<mosaic_cmds>"), on.find("</mosaic_cmds>") - on.find("<mosaic_cmds>"));
    for (const char* kept : {"setHealthMask, Tracking, off", "setPVTMode, Rover, StandAlone", "setCMRv2Formatting, 7",
                             "setElevationMask, TRACKING, 12", "setSatelliteTracking, "}) {
        EXPECT_NE(section.find(kept), std::string::npos) << kept << "\n" << section;
    }
    // "none" would be the suspension itself. G05 was switched off before it, so switching all
    // tracking on again must not bring that satellite back into the stored command.
    EXPECT_EQ(section.find("none"), std::string::npos) << section;
    EXPECT_EQ(section.find("G05"), std::string::npos) << "G05 is not tracked\n" << section;
}

TEST_F(BrandelSetGroupsTest, CorrectionAndRadioGroups) {
    // The rows run in order against one receiver, and the values they store are checked together
    // after the loop. A refused row can still have a command in its last column, when the refusal
    // comes from the module.
    const struct {
        const char* line;
        const char* reply;  // "RE", or the "{n," of the error
        const char* sent;   // empty: no module command
    } cases[] = {
        {"set,/par/rtcm/base/ver,\"v2.3\"", "RE", "sr2f, , Tk"},
        {"set,/par/rtcm/rover/ver,\"v2.2\"", "RE", "sr2c, , Tb, v2.2orLater"},
        {"set,/par/rtcm/base/text/gps,\"Quor base\"", "RE", "sr2m,\"Quor base\""},
        {"set,/par/rtcm/base/text/gps,'a\"b'", "{7,", ""},
        {"set,/par/rtcm/base/stid,1000", "RE", "sr2f, 1000"},
        {"set,/par/rtcm/base/stid,1024", "{3,", ""},
        {"set,/par/rtcm3/base/stid,1234", "RE", "sr3f, 1234"},
        // The module's station ids stop at 4095: its refusal is the receiver's 25.
        {"set,/par/rtcm3/base/stid,70000", "{25,", "sr3f, 4464"},
        {"set,/par/rtcm3/base/svm,0", "RE", "sr3f,,,,,128"},
        {"set,/par/rtcm3/msm/signals,\"all\"", "RE", "sr3f,,all"},
        {"set,/par/rtcm3/base/text,\"Quor\"", "RE", ""},
        {"set,/par/waas/1/instead0,2", "RE", "ssbc,,Test"},
        {"set,/par/rover/base/rcv/cur,\"fix\"", "RE", ""},
        {"set,/par/rtk/canopy,on", "RE", "setRAIMLevels,mode1"},
        {"set,/par/spc/wifi_country,\"DE\"", "RE", ""},
        {"set,/par/lband/srchspan,42", "RE", ""},
        // The correction decoder takes a row of its beam table, 1 to 16.
        {"set,/par/vps/dec/beam/cur,2", "RE", ""},
        {"set,/par/vps/dec/beam/cur,17", "{3,", ""},
        {"set,/par/vps/dec/bubble,on", "RE", ""},
    };
    for (const auto& c : cases) {
        // Counts are running totals matched by prefix, so each row compares with its own starting
        // point: one more than before, no matter what earlier rows sent.
        const std::size_t before = std::string(c.sent).empty() ? 0 : count(c.sent);
        EXPECT_NE(one(c.line).find(c.reply), std::string::npos) << c.line;
        if (!std::string(c.sent).empty()) {
            // The log line of the command can trail the reply.
            for (int i = 0; i < 50 && count(c.sent) == before; ++i) {
                std::this_thread::sleep_for(100ms);
            }
            EXPECT_EQ(count(c.sent), before + 1) << c.sent;
        }
    }
    // The last row's value is waited for, so the text read also holds what the earlier rows set.
    // Some values are stored translated: svm 0 is kept as 128, the same number that was sent, and
    // canopy on also gives env forest.
    const std::string stored = storedConfigWith("<bubble>on</bubble>");
    for (const char* kept : {"<ver>v2.3</ver>", "<ver>v2.2</ver>", "<gps>Quor base</gps>", "<svm>128</svm>",
                             "<signals>all</signals>", "<text>Quor</text>", "<cur>fix</cur>", "<canopy>on</canopy>",
                             "<env>forest</env>", "<srchspan>42</srchspan>", "<bubble>on</bubble>",
                             "<curbeam>2</curbeam>"}) {
        EXPECT_NE(stored.find(kept), std::string::npos) << kept;
    }
    // 70000 does not fit in 16 bits: 70000 - 65536 = 4464, which is what the module was sent and
    // refused. A refused id must not be stored.
    EXPECT_EQ(stored.find("<stid>4464</stid>"), std::string::npos);
    // The regulatory limits live in their own file.
    EXPECT_NE(testsupport::readFile(config + "/wireless_reg.toml").find("wifi_country = 'DE'"), std::string::npos);
}

// Only replies and stored text count here. Row order matters: the sigma row must precede the
// calibration reset, or there would be nothing for the reset to undo.
TEST_F(BrandelSetGroupsTest, SleepAndLaserAidGroups) {
    const struct {
        const char* line;
        const char* reply;  // "RE", or the "{n," of the error
    } cases[] = {
        {"set,/par/sleep,\"abc\"", "{7,"},
        {"set,/par/sleep,5", "{7,"},
        {"set,/par/sleep,\"30m\"", "RE"},
        {"set,/par/pos/pd/nbeam/gain,12.34567", "RE"},
        {"set,/par/pos/pd/nbeam/port,\"usbh\"", "RE"},
        {"set,/par/pos/pd/nbeam/port,1", "{5,"},
        {"set,/par/pos/pd/nbeam/id,\"3\"", "RE"},
        {"set,/par/pos/pd/nbeam/list/5,on", "{3,"},
        {"set,/par/pos/pd/nbeam/sensid,3", "{5,"},
        {"set,/par/pos/pd/nbeam/clb/sigma/3,0.02", "RE"},
        {"set,/par/pos/pd/nbeam/clb/reset,on", "RE"},
        {"set,/par/ref/nbeam/2/xyz/fix,{W84,4000000,100000,4900000}", "RE"},
        {"set,/par/ref/nbeam/site/1/10/xyz,{W84,0,0,0}", "{3,"},
        {"set,/par/ref/nbeam/cur,\"fix\"", "RE"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(one(c.line).find(c.reply), std::string::npos) << c.line;
    }
    // Again the last row is waited for. Values are stored in fixed formats: gain 12.34567 becomes
    // 12.346, and coordinates get a sign and four decimals. Sigma 0.02 would be kept as its
    // square, 0.00040000, had the reset not replaced it.
    const std::string stored = storedConfigWith("<cur set=\"slf|fix\">fix</cur>");
    for (const char* kept : {"<gain>12.346</gain>", "<port set=\"none|usbh\">usbh</port>",
                             "<id set=\"1|2|3|4|rcv|sens\">3</id>", "<fix>{W84,+4000000.0000,+100000.0000,+4900000.0000}</fix>",
                             "<cur set=\"slf|fix\">fix</cur>"}) {
        EXPECT_NE(stored.find(kept), std::string::npos) << kept;
    }
    // The calibration reset saved the whole record: the variance set before it is back at its floor.
    EXPECT_EQ(stored.find("0.00040000"), std::string::npos);
}

}  // namespace
