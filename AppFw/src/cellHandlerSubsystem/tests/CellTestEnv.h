// The scratch root, configuration and quick clock that the cellular tests share.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sstream>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Util/XMLConfiguration.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "platform/Clock.h"
#include "platform/RootPath.h"

namespace celltest {

// Pauses pass fifty times faster, so the worker's seconds become tens of milliseconds.
class QuickClock : public platform::Clock {
  public:
    // Real time, not scaled: only pauses shrink, and a deadline computed from now() still takes
    // its full length.
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override {
        // One second becomes 20 ms. Anything under 50 ms divides to zero and is raised to 1 ms, so
        // a polling loop still gives up the processor.
        std::this_thread::sleep_for(std::max(duration / 50, std::chrono::milliseconds(1)));
    }
};

// reset() restores the leaves found in this text and no others, so a key that a test changes needs
// an entry here, even an empty one.
inline const char* kTolkConfig =
    "<config><par>"
    "<rcv><model>Stellan Quor</model><ver><cell><model></model><fw></fw><imei></imei><SIM_CCID></SIM_CCID></cell>"
    "</ver></rcv>"
    "<base><mode><rtcm3>off</rtcm3><rtcm>off</rtcm><cmr>off</cmr><rvs>off</rvs></mode></base>"
    "<uhf><enable>off</enable></uhf>"
    "<pwr><pb><cell><mode>auto</mode></cell></pb></pwr>"
    "<com><c><id>SATEL</id><mode>off</mode><vname></vname><vvalue></vvalue>"
    "<cur><state>off</state><report></report></cur><var>"
    "<_0><value></value></_0><_1><value>internet</value></_1><_2><value></value></_2><_3><value></value></_3>"
    "<_4><value></value></_4><_5><value>off</value></_5><_6><value></value></_6><_7><value></value></_7>"
    "<_8><value>IP</value></_8><_9><value></value></_9></var></c></com>"
    "</par></config>";

// One root for the whole test program: the configuration store is process-wide.
class Env {
  public:
    // Built on first use, which also loads the configuration; tests must come through here before
    // they touch ConfigUtil.
    static Env& get() {
        static Env env;
        return env;
    }
    std::string root() const { return _dir.path(); }
    std::string device() const { return _dir.path() + "/dev/ttyCell"; }
    std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();

    // Puts every key back to the shipped test values.
    void reset() {
        // A loaded store keeps its file: every key is written back instead.
        std::istringstream text(kTolkConfig);
        Poco::AutoPtr<Poco::Util::XMLConfiguration> shipped(new Poco::Util::XMLConfiguration(text));
        copyLeaves(*shipped, "par");
        // Empties the settings store, so the next subsystem fills it afresh from the
        // configuration.
        std::filesystem::remove_all(_dir.path() + "/var/lib/spc");
        for (const char* line : {"187", "188"}) {
            std::filesystem::create_directories(_dir.path() + "/sys/class/gpio/gpio" + line);
            testsupport::writeFile(_dir.path() + "/sys/class/gpio/gpio" + line + "/value", "0\n");
        }
        std::error_code ec;
        // The error code overload keeps a missing link from throwing. Since the link is removed, a
        // FakeModem has to be created after reset().
        std::filesystem::remove(device(), ec);
    }
    // The text includes the line end, so callers compare with "1\n" and not "1".
    std::string gpio(const char* line) const {
        return testsupport::readFile(_dir.path() + "/sys/class/gpio/gpio" + std::string(line) + "/value");
    }
    std::string configFile() const { return _config + "TolkConfig.xml"; }

  private:
    // Walks down the tree by key: par leads to par.com, then par.com.c, and par.com.c.mode has no
    // children and is written. Empty elements are written as empty strings, which clears what a
    // test left there.
    static void copyLeaves(Poco::Util::AbstractConfiguration& from, const std::string& key) {
        Poco::Util::AbstractConfiguration::Keys children;
        from.keys(key, children);
        if (children.empty()) {
            ConfigUtil::getInstance().setString(key, from.getString(key, ""), false);
        }
        for (const auto& child : children) {
            copyLeaves(from, key + "." + child);
        }
    }
    Env() {
        // Root and clock are replaced before the first use of ConfigUtil, so nothing is resolved
        // against the real root.
        platform::setRootDirForTesting(_dir.path());
        platform::setClock(&_clock);
        _config = _dir.path() + "/home/root/config/";
        std::filesystem::create_directories(_config);
        std::filesystem::create_directories(_dir.path() + "/home/root/log");
        std::filesystem::create_directories(_dir.path() + "/dev");
        testsupport::writeFile(_config + "AppFwConfig.xml",
                               "<config><flush_interval>0</flush_interval><cell_config><at_tty>/dev/ttyCell</at_tty>"
                               "</cell_config></config>");
        testsupport::writeFile(_config + "TolkPersistConfig.xml", "<config><par/></config>");
        ConfigUtil& store = ConfigUtil::getInstance();
        // EXPECT and not ASSERT, because the gtest ASSERT macros return and cannot be used in a
        // constructor.
        EXPECT_EQ(store.ConfigInitialize(_config + "AppFwConfig.xml"), 0);
        EXPECT_EQ(store.TolkPersistInitialize(_config + "TolkPersistConfig.xml"), 0);
        // The file must exist before it is loaded, and this is also the path that configFile()
        // hands out for reloading.
        testsupport::writeFile(_config + "TolkConfig.xml", kTolkConfig);
        EXPECT_EQ(store.TolkInitialize(_config + "TolkConfig.xml"), 0);
        store.setNotificationCenter(eMsgType::SYSTEM, centre);
        // Creates the GPIO files for the first time. It runs while get() is still constructing the
        // object, so reset() must not call Env::get() itself.
        reset();
    }
    testsupport::TempDir _dir{"cell"};
    // The platform keeps the address of this clock, so it has to live as long as the program's one
    // Env.
    QuickClock _clock;
    std::string _config;
};

inline std::string get(const std::string& key) {
    std::string v;
    ConfigUtil::getInstance().getString(key, v);
    return v;
}
inline void set(const std::string& key, const std::string& value) {
    // ASSERT leaves only this function: the calling test is marked as failed but carries on.
    ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0) << key;
}

// Polls until the condition holds or the limit passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Measured on the real clock, so limits are not shortened by QuickClock.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the time is checked, so it runs at least once even with a
    // limit of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace celltest
