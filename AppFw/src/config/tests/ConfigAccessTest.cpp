// Routing, typed access, semaphores, secret redaction and the notification-centre registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <Poco/NObserver.h>

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "config/SettingsStamp.h"
#include "notification/SysNotification.h"

namespace {

using configtest::ScratchRoot;
using configtest::TestStore;
using configtest::xml;
using testsupport::writeFile;

// Both files are loaded afresh for each test, so changes made by one test never reach the next.
// The routing entries hold the name of their own file as value ("app" or "tolk"), so the text read
// back tells which file answered.
class Access : public ::testing::Test {
  protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs on a half-loaded
    // store. The vname "cell.pin" beside vvalue matters to the secret tests below: it is what
    // makes vvalue a secret.
    void SetUp() override {
        ASSERT_TRUE(configtest::loadStoreFiles(
            store, root,
            xml("<flush_interval>0</flush_interval><number>12</number><hex>0x1F</hex><text>abc</text>"
                "<pa>app</pa><Par>app</Par><flag>off</flag><list><item>1</item><item>2</item><other/></list>"
                "<mosaic_config><login><first_password>x</first_password></login></mosaic_config>"),
            xml("<par><n>1</n><com><c><vname>cell.pin</vname><vvalue>0</vvalue></c></com></par>"
                "<parking>tolk</parking><extras>tolk</extras><app>tolk</app><msg>tolk</msg><dev>tolk</dev>")));
    }

    // Declared before the store so that it is destroyed after it: the store's destructor still
    // runs UnInitialize, which can save into this folder.
    ScratchRoot root;
    TestStore store;
};

// The match is on leading characters, not on a whole first component: "parking" goes to the TOLK
// file like "par" although no dot follows. It is also case-sensitive and needs the full prefix, so
// "Par" and "pa" fall to the application file.
TEST_F(Access, KeysAreRoutedByTheirFirstCharacters) {
    struct Route {
        const char* key;
        const char* value;
    };
    for (const Route& r :
         {Route{"parking", "tolk"}, Route{"extras", "tolk"}, Route{"app", "tolk"}, Route{"msg", "tolk"},
          Route{"dev", "tolk"}, Route{"pa", "app"}, Route{"Par", "app"}}) {
        // Declared inside the loop so that a text left by the previous round cannot pass for this
        // one's.
        std::string value;
        EXPECT_EQ(store.getString(r.key, value), 0) << r.key;
        EXPECT_EQ(value, r.value) << r.key;
    }
}

// A getter returns 0 on success, 1 when the text does not convert and 6 when the key is absent. On
// failure it logs a line and leaves the output as it was.
TEST_F(Access, TypedGettersAndTheirFailures) {
    int n = 0;
    EXPECT_EQ(store.getInt("number", n), 0);
    EXPECT_EQ(n, 12);
    // Hexadecimal text is accepted: 0x1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(store.getInt("hex", n), 0);
    EXPECT_EQ(n, 31);
    // A value that no earlier read produced, so that any write to the output during the failing
    // call shows.
    n = 77;
    EXPECT_EQ(store.getInt("text", n), 1);
    EXPECT_EQ(n, 77) << "output written on failure";
    EXPECT_NE(root.initLogText().find("ConfigUtil::getInt text Syntax EXCEPTION: "), std::string::npos);
    EXPECT_EQ(store.getInt("absent", n), 6);
    EXPECT_NE(root.initLogText().find("ConfigUtil::getInt() FAILED. Tag does not exist: absent"),
              std::string::npos);
    unsigned u = 0;
    EXPECT_EQ(store.getUInt("text", u), 1);
    EXPECT_NE(root.initLogText().find("ConfigUtil::getUint() failed to read key value for text"),
              std::string::npos);
    double d = 0;
    EXPECT_EQ(store.getDouble("number", d), 0);
    EXPECT_EQ(d, 12.0);
    std::uint64_t big = 0;
    // 5000000000 is above the 32-bit limit of 4294967295; cut to 32 bits anywhere on the way it
    // would come back as 705032704. This replaces the 12, so it has to follow the other reads of
    // "number".
    ASSERT_EQ(store.setUInt64("number", 5000000000ULL, false), 0);
    EXPECT_EQ(store.getUInt64("number", big), 0);
    EXPECT_EQ(big, 5000000000ULL);
}

// Reading ignores case and takes "on", "y" and "true" as true. Other text, even "1", "yes" or an
// empty value, reads as false with status 0, so a caller cannot tell a misspelt flag from one that
// is off.
TEST_F(Access, BooleansReadOnlyOnYAndTrue) {
    ASSERT_EQ(store.setBool("flag", true, false), 0);
    std::string text;
    ASSERT_EQ(store.getString("flag", text), 0);
    EXPECT_EQ(text, "on");
    struct Case {
        const char* text;
        bool value;
    };
    for (const Case& c : {Case{"ON", true}, Case{"y", true}, Case{"True", true}, Case{"1", false},
                          Case{"yes", false}, Case{"", false}}) {
        ASSERT_EQ(store.setString("flag", c.text, false), 0);
        // Starts as the opposite of the expected result, so a getter that returns 0 without
        // writing its output fails the test.
        bool value = !c.value;
        EXPECT_EQ(store.getBool("flag", value), 0);
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// A set on an absent key returns 1 and leaves the store unchanged, so a mistyped key cannot add an
// entry. A new key has to come through an add call.
TEST_F(Access, SettersNeverCreateKeysButAddersDo) {
    EXPECT_EQ(store.setInt("fresh.key", 5, false), 1);
    EXPECT_FALSE(store.has("fresh.key"));
    EXPECT_EQ(store.addInt("fresh.key", 5), 0);
    int n = 0;
    EXPECT_EQ(store.getInt("fresh.key", n), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(store.remove("fresh.key"), 0);
    EXPECT_FALSE(store.has("fresh.key"));
}

// The count goes 1, 2, 1, 0 and the text turns "off" only at 0, when the last user has left.
TEST_F(Access, SemaphoresCountNestedUsers) {
    std::string text;
    const char* expected[] = {"on", "on", "on", "off", "off"};
    ASSERT_EQ(store.incSemaphore("flag", false), 0);
    ASSERT_EQ(store.getString("flag", text), 0);
    EXPECT_EQ(text, expected[0]);
    ASSERT_EQ(store.incSemaphore("flag", false), 0);
    ASSERT_EQ(store.decSemaphore("flag", false), 0);
    ASSERT_EQ(store.getString("flag", text), 0);
    EXPECT_EQ(text, expected[2]);
    ASSERT_EQ(store.decSemaphore("flag", false), 0);
    ASSERT_EQ(store.getString("flag", text), 0);
    EXPECT_EQ(text, expected[3]);
    // One decrement too many is accepted with status 0 and must not take the count to -1: the next
    // increment would then reach only 0, and the flag would stay "off" with a user present.
    ASSERT_EQ(store.decSemaphore("flag", false), 0);
    ASSERT_EQ(store.incSemaphore("flag", false), 0) << "count stayed at 0";
    ASSERT_EQ(store.getString("flag", text), 0);
    EXPECT_EQ(text, "on");
    EXPECT_EQ(store.incSemaphore("no.such.key", false), 1);
}

// The first of several equal names is listed bare and the following ones carry an index from [1]
// up, so each listed name can be used as a key.
TEST_F(Access, EnumerateIndexesRepeatedNames) {
    std::vector<std::string> names;
    ASSERT_EQ(store.enumerate("list", names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"item", "item[1]", "other"}));
    // A missing parent is no error: the status is 0 and the list from the previous call is
    // emptied, unlike the typed getters, which leave their output alone on failure.
    ASSERT_EQ(store.enumerate("nothing.here", names), 0);
    EXPECT_TRUE(names.empty());
}

// Uses no fixture, because the fixture would load the files. Status 3 sets "file not loaded" apart
// from a missing key in reads, sets, adds, semaphores and enumeration; only has() cannot tell the
// two apart, as it just answers false.
TEST(AccessUnloaded, FileNotInitialisedGivesThree) {
    ScratchRoot root;
    TestStore store;
    std::string value;
    EXPECT_FALSE(store.has("par.x"));
    EXPECT_EQ(store.getString("par.x", value), 3);
    EXPECT_EQ(store.setString("par.x", "1", true), 3);
    EXPECT_EQ(store.addString("par.x", "1"), 3);
    EXPECT_EQ(store.incSemaphore("par.x", true), 3);
    std::vector<std::string> names;
    EXPECT_EQ(store.enumerate("par", names), 3);
    EXPECT_NE(root.initLogText().find("###### DON'T CALL ConfigUtil FROM STATIC CONSTRUCTOR!!!!! ######"),
              std::string::npos);
}

// Takes secrets through each path that may log: a saved set, a read, a set that fails on an absent
// key, a set without saving and a failed conversion. The key names must still appear, so that the
// log stays useful.
TEST_F(Access, SecretValuesNeverReachTheLogs) {
    ASSERT_EQ(store.setString("mosaic_config.login.first_password", "hunter2", true), 0);
    std::string value;
    ASSERT_EQ(store.getString("mosaic_config.login.first_password", value), 0);
    EXPECT_EQ(store.setString("wifi.psk", "opensesame", false), 1);
    // Nothing in this key's own name gives it away; it counts as secret because its sibling vname
    // holds "cell.pin".
    ASSERT_EQ(store.setString("par.com.c.vvalue", "4321", false), 0);
    ASSERT_EQ(store.setString("par.n", "visible", false), 0);
    ASSERT_EQ(store.setString("mosaic_config.login.first_password", "s3cr3t!", false), 0);
    int number = 0;
    // The conversion fails on purpose: the message of a Poco syntax exception can quote the text
    // it could not parse, which here is the password.
    EXPECT_EQ(store.getInt("mosaic_config.login.first_password", number), 1);
    const std::string log = root.initLogText();
    EXPECT_NE(log.find("ConfigUtil::getInt mosaic_config.login.first_password Syntax EXCEPTION: "),
              std::string::npos);
    for (const char* secret : {"hunter2", "opensesame", "4321", "s3cr3t!"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(log.find("setString: mosaic_config.login.first_password"), std::string::npos);
    EXPECT_NE(log.find("ConfigUtil::setString(key=wifi.psk) FAILED. Tag does not exist"), std::string::npos);
    // The counter-check: without it, a store that logged no values at all would pass.
    EXPECT_NE(log.find("visible"), std::string::npos) << "ordinary values are still logged";
}

// The last component of the key decides, in any case and also as an attribute: "a.b[@password]" is
// secret while "a.password.length" is not. It is no plain substring search either, since
// "a.keyboard" and "a.pinned" stay ordinary although they contain "key" and "pin".
TEST_F(Access, SecretKeyRule) {
    struct Case {
        const char* key;
        bool secret;
    };
    for (const Case& c :
         {Case{"a.Password", true}, Case{"a.user_pwd", true}, Case{"a.client_secret", true},
          Case{"wlan.psk", true}, Case{"api.TOKEN", true}, Case{"sim.pincode", true}, Case{"a.pass", true},
          Case{"a.pin", true}, Case{"a.key", true}, Case{"ntrip.apikey", true}, Case{"a.b[@password]", true},
          Case{"par.com.c.var._0.value", true}, Case{"par.com.c.var._3.value", true},
          Case{"par.com.c.vvalue", true}, Case{"par.ntrip.caster.passwd", true},
          Case{"par.ntrip.server.passwd", true}, Case{"app.ntrip.server._1.passwd", true},
          Case{"app.ntrip.caster.usr._5.passwd", true}, Case{"app.ntrip.caster.usr._5.name", false}, Case{"imu.passport", false}, Case{"a.keyboard", false},
          Case{"a.pinned", false}, Case{"par.com.c.var._1.value", false}, Case{"a.password.length", false}}) {
        EXPECT_EQ(store.isSecretKey(c.key), c.secret) << c.key;
    }
    // The answer for vvalue follows the present text of vname and not the key alone, so it can
    // change between two calls and must not be remembered by key.
    ASSERT_EQ(store.setString("par.com.c.vname", "cell.apn", false), 0);
    EXPECT_FALSE(store.isSecretKey("par.com.c.vvalue"));
    ASSERT_EQ(store.setString("par.com.c.vname", "ppp.password", false), 0);
    EXPECT_TRUE(store.isSecretKey("par.com.c.vvalue"));
}

// Records the key of each request. The test compares the list straight after the request, so it
// relies on the notification being delivered before requestReinitialize returns.
class ReinitCatcher {
  public:
    void onReinit(const Poco::AutoPtr<SysReinitNotification>& n) { keys.push_back(n->getKey()); }
    std::vector<std::string> keys;
};

TEST(Centers, RegistryAndReinitialisationRequests) {
    ScratchRoot root;
    TestStore store;
    ReinitCatcher catcher;
    store.requestReinitialize("early");  // nothing registered: logged, nothing posted
    EXPECT_NE(root.initLogText().find("ConfigUtil::getNotificationCenter() ERROR: Key not found in the map."),
              std::string::npos);

    auto first = std::make_shared<zek::NotificationCenter>();
    auto second = std::make_shared<zek::NotificationCenter>();
    // Registering a second centre for the same type replaces the first without an error.
    EXPECT_EQ(store.setNotificationCenter(eMsgType::SYSTEM, first), 0);
    EXPECT_EQ(store.setNotificationCenter(eMsgType::SYSTEM, second), 0);
    std::shared_ptr<zek::NotificationCenter> found;
    EXPECT_EQ(store.getNotificationCenter(eMsgType::SYSTEM, found), 0);
    EXPECT_EQ(found, second);
    // NONE lies outside the range of types and gives 5 for both get and set; CMR below is a valid
    // type with no centre registered and gives 6.
    EXPECT_EQ(store.getNotificationCenter(eMsgType::NONE, found), 5);
    EXPECT_NE(root.initLogText().find("getNotificationCenter: msg type is out of range: 7"),
              std::string::npos);
    EXPECT_EQ(store.setNotificationCenter(eMsgType::NONE, first), 5);
    EXPECT_EQ(store.getNotificationCenter(eMsgType::CMR, found), 6);
    EXPECT_EQ(found, second) << "output untouched on failure";

    Poco::NObserver<ReinitCatcher, SysReinitNotification> observer(catcher, &ReinitCatcher::onReinit);
    second->addObserver(observer);
    store.requestReinitialize("par.ref");
    second->removeObserver(observer);
    // Only the later key arrives: the request made before registration was dropped, not kept for
    // the first centre to come.
    EXPECT_EQ(catcher.keys, std::vector<std::string>{"par.ref"});
}

// The settings stamp moves with each touch, by a nanosecond at least, however fast they come, and
// lies beside the TOLK file it stands for.
TEST(SettingsStampTest, EachTouchMovesTheStamp) {
    EXPECT_EQ(SettingsStamp::pathFor("/home/root/config/TolkConfig.xml"),
              "/home/root/config/TolkConfig.changed");
    // The dot in the folder name must not be taken for the start of an extension. The file name
    // has none, so the suffix is appended.
    EXPECT_EQ(SettingsStamp::pathFor("/a.b/Tolk"), "/a.b/Tolk.changed");
    testsupport::TempDir dir("settings-stamp");
    const std::string path = dir.path() + "/TolkConfig.changed";
    SettingsStamp& stamp = SettingsStamp::instance();
    std::string why;
    ASSERT_TRUE(stamp.open(path, why)) << why;
    // Pairs compare by seconds first and nanoseconds second, so a stamp that rolls over, such as
    // (5, 999999999) to (6, 0), still counts as later.
    const auto mtime = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return std::pair<long long, long>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    auto seen = mtime();
    // The touches come faster than the clock ticks that file times usually follow, so stamping
    // with the current time alone could give two of them the same mtime.
    for (int i = 0; i < 100; ++i) {
        stamp.touch();
        const auto now = mtime();
        ASSERT_GT(now, seen) << "touch " << i;
        seen = now;
    }
    // The stamp is one object for the whole process, so it must let go of this file before the
    // temporary folder goes.
    stamp.close();
    stamp.touch();
    EXPECT_EQ(mtime(), seen) << "no file held, nothing touched";
}

}  // namespace
