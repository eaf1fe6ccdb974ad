/*
 * Gives the sleep tests one shared environment in which the real configuration, notification and
 * MCU code runs against files in a temporary directory. World builds it on the first call of
 * world(), and the tests then drive it through epochEnd() and the simulated MCU. Because the store
 * is shared, resetSessions() has to undo what an earlier test measured, and stored() reads back
 * what was written.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

namespace sleeptest {

inline const char* const kTolk = R"(<config><par>
  <sess><mode>off</mode></sess>
  <board><clock><corr>
    <active><duration>0</duration><delta>0</delta><started>0</started></active>
    <reference><duration>0</duration><delta>0</delta><started>0</started></reference>
  </corr></clock></board>
</par></config>)";

// The wake-up counts the tests expect follow from these two numbers: a delay of 120 s becomes 60,
// and one of 90 becomes 30, which does not exceed the minimum.
inline const char* const kApp = R"(<config><flush_interval>0</flush_interval>
  <jobProgramming><minimum_sleep_duration_sec>30</minimum_sleep_duration_sec><pre_wakeup_offset_sec>60</pre_wakeup_offset_sec></jobProgramming>
</config>)";

// One root for the test program: the store, the simulated MCU at the board's device paths (the
// MCU library opens them once per process), the epoch-end centre and the clock-set marker.
struct World {
    // The root is redirected before anything resolves a path, and the files are written before
    // they are loaded. The outcome goes into loaded, because a constructor cannot use ASSERT_TRUE.
    World() {
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        std::filesystem::create_directories(dir.path() + "/dev");
        testsupport::writeFile(dir.path() + "/home/root/config/.lastboottime", "");
        testsupport::writeFile(dir / "app.xml", kApp);
        testsupport::writeFile(dir / "tolk.xml", kTolk);
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        loaded = c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
                 c.TolkPersistInitialize(dir / "persist.xml") == 0;
        c.setNotificationCenter(eMsgType::ZEK, epochs);
        mcu.setManualTime(true);
        server = std::make_unique<mcusim::SimulatorServer>(mcu, dir.path() + "/dev/spidev1.0", dir.path() + "/dev/i2c-1");
        server->start();
    }
    // Converts to microseconds, which updateCorrectionsSchedule() divides back to seconds; 0 would
    // be ignored there.
    void epochEnd(long long epochSecond) {
        epochs->postNotification(new ZekNotification<181>("", Poco::Timestamp(epochSecond * 1000000LL)));
    }

    testsupport::TempDir dir{"sleep"};
    bool loaded = false;
    std::shared_ptr<zek::NotificationCenter> epochs = std::make_shared<zek::NotificationCenter>();
    mcusim::SimulatedMcu mcu;
    std::unique_ptr<mcusim::SimulatorServer> server;
};

// Deliberately not deleted, so it outlasts every test and takes no part in destruction at exit.
inline World& world() {
    static World* w = new World();
    return *w;
}

inline void resetSessions() {
    for (const char* s : {"active", "reference"}) {
        for (const char* m : {"duration", "delta", "started"}) {
            ConfigUtil::getInstance().setString(std::string("par.board.clock.corr.") + s + "." + m, "0", false);
        }
    }
}

inline std::string stored(const std::string& key) {
    std::string value = "<missing>";
    ConfigUtil::getInstance().getString(key, value);
    return value;
}

}  // namespace sleeptest
