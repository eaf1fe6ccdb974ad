/*
 * Drives NtripCasterSubsystem through replaceable send and forward functions and compares the
 * module commands and port forwards it issues, in order. Settings are written to the shared
 * ConfigUtil, a re-read notification is passed to the subsystem, and the steps recorded since the
 * last take() are checked. The configuration is loaded once for the suite, so a value set in one
 * test is still there in the next unless it is put back.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "ntripSubsystem/NtripCasterSubsystem.h"
#include "platform/BoardPorts.h"
#include "platform/RootPath.h"

namespace {

using Caster = NtripCasterSubsystem;

class NtripCasterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so the directory outlives every test of the suite and not just this function.
        static testsupport::TempDir dir("ntripcaster");
        platform::setRootDirForTesting(dir.path());
        std::string mps, users;
        // Mount point n uses port dev/ntrip/n, whose profile below is NTR4, NTR5 or NTR6; this is
        // how MP2 comes to be paired with NTR5 in the expected commands.
        for (int n = 1; n <= 3; ++n) {
            mps += "<_" + std::to_string(n) + "><name></name><msgset></msgset><data><port>dev/ntrip/" +
                   std::to_string(n) + "</port></data></_" + std::to_string(n) + ">";
        }
        for (int n = 1; n <= 5; ++n) {
            users +=
                "<_" + std::to_string(n) + "><name></name><passwd></passwd></_" + std::to_string(n) + ">";
        }
        testsupport::writeFile(
            dir / "TolkConfig.xml",
            "<config><par><base><mode><cmr>off</cmr><rtcm>off</rtcm><rtcm3>off</rtcm3></mode></base>"
            "<dev><ntrip><_1><profile>NTR4</profile></_1><_2><profile>NTR5</profile></_2>"
            "<_3><profile>NTR6</profile></_3></ntrip></dev></par>"
            "<app><ntrip><caster><mode>off</mode><name>default</name><auth>B</auth><_1><port>2101"
            "</port>" +
                mps + "</_1><usr>" + users + "</usr></caster></ntrip></app><extra/></config>");
        testsupport::writeFile(dir / "app.xml",
                               "<config><mosaic_config><IP>192.168.3.1</IP></mosaic_config></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(dir / "app.xml"), 0);
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(dir / "TolkConfig.xml"), 0);
        for (int c = 0; c <= 6; ++c) {
            ConfigUtil::getInstance().setNotificationCenter(static_cast<eMsgType>(c),
                                                            std::make_shared<zek::NotificationCenter>());
        }
    }
    void SetUp() override {
        // Answers 0 for any request to switch messages, so subscriptions need no module.
        MsgSubscriptionServices::instance().enableDisableMessages = [](const auto&, const auto&) {
            return 0;
        };
    }
    static void set(const std::string& key, const std::string& value) {
        // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test
        // carries on.
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0) << key;
    }
    // Both functions append to the same list, so the order between commands and forwards can be
    // checked too. They capture the fixture and take no lock, so they have to be called on the
    // test's own thread.
    Caster::Seams seams() {
        Caster::Seams s;
        s.sendMsg = [this](const std::string& c, std::vector<std::string>&, bool quiet) {
            sent.push_back(c + (quiet ? " [quiet]" : ""));
            // rfind at position 0 is a prefix test. An empty failOn is a prefix of any command, so
            // without the second condition every command would fail.
            return c.rfind(failOn, 0) == 0 && !failOn.empty() ? 1 : 0;
        };
        s.forwardIn = [this](const std::string& iface, int port, const std::string& address, int target) {
            sent.push_back("forward " + iface + " " + std::to_string(port) + " " + address + " " +
                           std::to_string(target));
            // True reports a failed forward, the opposite sense of a success flag.
            return iface == failForward;
        };
        return s;
    }
    // Empties the record, so the next expectation sees only later steps.
    std::vector<std::string> take() {
        auto s = sent;
        sent.clear();
        return s;
    }
    // An empty key names no particular setting and makes the subsystem compare everything; a key
    // tells it which setting changed.
    void reread(Caster& c, const std::string& key = "") {
        c.reinit(Poco::AutoPtr<SysReinitNotification>(new SysReinitNotification(key)));
    }
    std::vector<std::string> sent;
    std::string failOn;
    std::string failForward;
};

TEST_F(NtripCasterTest, MessageSetsCutAtNameBoundaries) {
    EXPECT_EQ(Caster::firstMessage(""), "RAW");
    EXPECT_EQ(Caster::messageList(""), "RAW%%CMRAW");
    EXPECT_EQ(Caster::firstMessage("A;B;C"), "A");
    EXPECT_EQ(Caster::messageList("A;B;C"), "A%%CMB%%CMC");
    EXPECT_EQ(Caster::firstMessage(";;A"), "A");
    // A single name that is too long is cut to 30 characters.
    EXPECT_EQ(Caster::firstMessage(std::string(40, 'x')), std::string(30, 'x'));
    // 12 names of 9 characters: 108 with separators after 11 names; the cut keeps whole names.
    std::string set;
    for (int i = 0; i < 12; ++i)
        set += (i ? ";" : "") + std::string("RTCM3_10") + char('0' + i % 10);
    const std::string list = Caster::messageList(set);
    // With the four-character separator %%CM, n names of 9 characters take 13n - 4 characters: 8
    // names make exactly 100, and a ninth would exceed the limit.
    EXPECT_LE(list.size(), 100u);
    // The last 9 characters must start like a name, which shows that the final name was not cut.
    EXPECT_EQ(list.substr(list.size() - 9, 7), "RTCM3_1");
    // A trailing separator would begin 4 characters before the end, so this search would find it.
    EXPECT_EQ(list.find("%%C", list.size() - 4), std::string::npos);
    // A numeric last part gets an underscore, matching elements such as _1 in the configuration,
    // as an XML element name cannot start with a digit; "a" stays as it is.
    EXPECT_EQ(Caster::profileKey("dev/ntrip/1"), "par.dev.ntrip._1.profile");
    EXPECT_EQ(Caster::profileKey("dev/ntrip/12"), "par.dev.ntrip._12.profile");
    EXPECT_EQ(Caster::profileKey("dev/ntrip/a"), "par.dev.ntrip.a.profile");
}

TEST_F(NtripCasterTest, CommandsInOrderAndAFailedStartIsTriedAgain) {
    Caster caster(seams());
    caster.setUp();
    EXPECT_EQ(caster.sourceUser().size(), 8u);
    // Off and no mount points: only the caster off and the delete step of the forwarding.
    caster.start();
    // Port 0 asks each of the three interfaces to drop its forward without making a new one.
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "setNtripCasterSettings,off", "forward br1 0 192.168.3.1 2101",
                          "forward client0 0 192.168.3.1 2101", "forward ppp0 0 192.168.3.1 2101"}));

    set("app.ntrip.caster.mode", "true");
    set("app.ntrip.caster._1._2.name", "MOUNT2");
    set("app.ntrip.caster._1._2.msgset", "RTCM3_1077;RTCM3_1087");
    set("app.ntrip.caster.usr._1.name", "alice");
    set("app.ntrip.caster.usr._1.passwd", "pw");
    set("app.ntrip.caster.usr._2.name", "bob");  // no password: skipped
    failOn = "setNtripCasterSettings,on";
    // The refused command comes late in the sequence, after users and mount points were accepted,
    // so the next re-read has to repeat those as well.
    reread(caster, "app.ntrip.caster.mode");
    ASSERT_FALSE(take().empty());
    // Not stored after the failure: the next re-read sends it all again.
    failOn.clear();
    reread(caster);
    const std::string src = caster.sourceUser();
    const auto s = take();
    // Four users (User2 is skipped), two commands to switch MP1 off, three to set MP2 up, two for
    // MP3, the caster settings and three forwards: 4 + 2 + 3 + 2 + 1 + 3 = 15.
    ASSERT_EQ(s.size(), 15u);
    EXPECT_EQ(s[0], "setNtripCasterUsers,User1,alice,pw,all,10 [quiet]");
    EXPECT_EQ(s[1], "setNtripCasterUsers,User3,,,all,10 [quiet]");
    // Order depends on the direction: an unused mount point has its connection switched off first,
    // while a used one is defined and given its format before its server connects.
    EXPECT_EQ(s[4], "setNTRIPSettings,NTR4,off");
    EXPECT_EQ(s[5], "setNtripCasterMountPoints,MP1,off,\"\",No,\"\",\"\",basic");
    EXPECT_EQ(s[6].rfind("setNtripCasterMountPoints,MP2,on,MOUNT2,No," + src + ",", 0), 0u);
    // Only the start and the last 14 characters are compared; what follows the source user is left
    // open.
    EXPECT_EQ(s[6].substr(s[6].size() - 14), ",basic [quiet]");
    EXPECT_EQ(s[7], "setNtripCasterMPFormat,MP2,manual,RTCM3_1077,RTCM3_1077%%CMRTCM3_1087");
    // The server has to log in with the same source user that the mount point was given in s[6],
    // or the two would not match.
    EXPECT_EQ(s[8].rfind("setNTRIPSettings,NTR5,Server,localhost,2101," + src + ",", 0), 0u);
    EXPECT_EQ(s[11], "setNtripCasterSettings,on,2101,default,2101");
    EXPECT_EQ(s[12], "forward br1 2101 192.168.3.1 2101");

    reread(caster, "par.ref.pos.gps.geo");
    reread(caster);
    EXPECT_TRUE(take().empty()) << "nothing changed";

    set("app.ntrip.caster.name", "my,caster");
    reread(caster);
    EXPECT_TRUE(take().empty()) << "a field with a comma is never sent";
    set("app.ntrip.caster.name", "default");
}

// The caster's port as the terminal file holds it (set there by hand, or by an older release):
// one that is no port, or one the board's own programs listen on, is never forwarded, and says so;
// a forward that could not be made says so too, in one line. Nor is a port another forward holds.
TEST_F(NtripCasterTest, APortOfTheBoardOrNoPortIsNeverForwarded) {
    std::filesystem::create_directories(platform::rootDir() + "/etc/zek");
    // Written before the subsystem is built; the text after each port is what the refusal quotes
    // in brackets.
    testsupport::writeFile(platform::rootDir() + "/etc/zek/ports",
                           "tcp 18080 nginx: web API\ntcp 19003 calder: HTTP\n");
    Caster caster(seams());
    caster.setUp();
    // After the subsystem took its logger, which sets the logger's channel.
    testsupport::LogCapture log("NtripCasterSubsystem");
    set("app.ntrip.caster.mode", "on");
    caster.start();
    take();
    struct Row {
        const char* port;
        const char* line;  // empty: forwarded
    };
    const Row rows[] = {
        {"18080",
         "the caster's port is not forwarded: port 18080 is one of the board's own (nginx: web API)"},
        {"2102", ""},
        {"19003", "the caster's port is not forwarded: port 19003 is one of the board's own (calder: HTTP)"},
        {"0", "the caster's port is not forwarded: port 0 is outside 1 to 65535"},
        {"65536", "the caster's port is not forwarded: port 65536 is outside 1 to 65535"},
        {"-1", "the caster's port is not forwarded: port -1 is outside 1 to 65535"},
        {"22", ""},
        {"2104", "the caster's port is not forwarded: port 2104 is forwarded by /par/net/mosaic/web"},
    };
    // An empty answer means the hold was granted, so 2104 now belongs to another forward.
    ASSERT_EQ(platform::holdForward("/par/net/mosaic/web", 2104), "");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port);
        // Searching from here keeps a message logged for an earlier row from satisfying this one.
        const std::size_t from = log.all().size();
        set("app.ntrip.caster._1.port", row.port);
        reread(caster, "app.ntrip.caster._1.port");
        const auto s = take();
        // ppp0 is the last interface served, so finding it at the end with this row's port shows
        // the forwarding ran through.
        const bool forwarded =
            !s.empty() && s.back() == std::string("forward ppp0 ") + row.port + " 192.168.3.1 2101";
        EXPECT_EQ(forwarded, *row.line == 0) << (s.empty() ? "" : s.back());
        if (*row.line != 0) {
            EXPECT_NE(log.all().find(row.line, from), std::string::npos) << log.all().substr(from);
            // The settings being the last step proves that no forward followed. The module keeps
            // listening on 2101 whatever outside port is configured, as only the forward
            // translates between the two.
            EXPECT_EQ(s.back(), "setNtripCasterSettings,on,2101,default,2101") << "the caster itself runs";
        }
    }
    platform::holdForward("/par/net/mosaic/web", 0);
    // Only the middle interface fails, so the single log line has to name client0 and neither of
    // its neighbours.
    failForward = "client0";
    const std::size_t from = log.all().size();
    set("app.ntrip.caster._1.port", "2103");
    reread(caster, "app.ntrip.caster._1.port");
    EXPECT_EQ(log.count("could not be forwarded"), 1u) << log.all();
    EXPECT_NE(log.all().find("the caster's port 2103 could not be forwarded on client0", from),
              std::string::npos)
        << log.all();
    failForward.clear();
    set("app.ntrip.caster._1.port", "2101");
    set("app.ntrip.caster.mode", "off");
    // Leaves the shared configuration with the caster off and its usual port for whatever runs
    // next.
    reread(caster);
}

}  // namespace
