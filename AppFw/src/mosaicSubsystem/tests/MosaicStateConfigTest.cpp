/*
 * Tests how the controller configures a simulated module from stored settings, and how it handles
 * correction outputs, resets and start-up. The configuration files are written and loaded once for
 * the suite, while each test gets a fresh simulator, controller and log capture. A test loads its
 * settings with loadTolk(), calls the controller, and then reads back what the module has stored,
 * or the log where nothing should have been sent. The configuration and its notification center
 * are shared by all tests, so settings from earlier cases must be cleared.
 */
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "ModuleSimSupport.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

namespace {

// Stands for the application's main controller and counts how often a reset asks it to stop the
// components. It always reports itself as running.
struct StopCounter : MainControllerIF {
    void stopComponents() override { ++stops; }
    bool isRunning() override { return true; }
    int stops = 0;
};

class StateConfigTest : public ::testing::Test {
  protected:
    // Created on first use and kept until the process ends, so the configuration files outlive the
    // single tests.
    static testsupport::TempDir& dir() {
        static testsupport::TempDir d{"stateconfig"};
        return d;
    }
    static void SetUpTestSuite() {
        // The root directory is set and the files are written before ConfigUtil is initialized,
        // because it loads them from there. SetUp later replaces the port number with the
        // simulator's.
        platform::setRootDirForTesting(dir().path());
        testsupport::writeFile(dir() / "AppFwConfig.xml",
                               "<config><flush_interval>0</flush_interval>"
                               "<mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
                               "<mosaic_ctrl_port><number>1</number></mosaic_ctrl_port>"
                               "<rcvTimeoutMs>300</rcvTimeoutMs><txTimeoutMs>300</txTimeoutMs>"
                               "<login><first_password>pw1</first_password>"
                               "<second_password>pw2</second_password></login></mosaic_config>"
                               "<mosaic_start><_1>sem, Tracking, 7</_1></mosaic_start>"
                               "<mosaic_satdata_initialize><_1>swbi, on</_1></mosaic_satdata_initialize>"
                               "</config>");
        testsupport::writeFile(dir() / "TolkPersistConfig.xml", "<config><par/></config>");
        testsupport::writeFile(dir() / "TolkConfig.xml", "<config><par/><extra/></config>");
        ConfigUtil& config = ConfigUtil::getInstance();
        ASSERT_EQ(config.ConfigInitialize(dir() / "AppFwConfig.xml"), 0);
        ASSERT_EQ(config.TolkInitialize(dir() / "TolkConfig.xml"), 0);
        ASSERT_EQ(config.TolkPersistInitialize(dir() / "TolkPersistConfig.xml"), 0);
        // start() observes the receiver time through this center, and the start test fetches the
        // same one to post to it.
        config.setNotificationCenter(eMsgType::ZEK, std::make_shared<zek::NotificationCenter>());
    }
    // The settings of one case; the keys a case does not name are taken away.
    static void loadTolk(const std::vector<std::pair<std::string, std::string>>& values) {
        ConfigUtil& config = ConfigUtil::getInstance();
        // This list has to include every key that a test sets. ConfigUtil is a singleton, so a key
        // missing here would carry its value into the following cases.
        for (const char* key :
             {"par.ref.ant.id", "par.ref.ant.arpoffs.de", "par.ref.ant.arpoffs.dn", "par.ref.ant.arpoffs.du",
              "par.ref.pos.gps.geo", "par.pos.pd.textr", "par.pos.cd.maxage", "par.pos.rtk.debug.mode",
              "par.rtk.canopy", "par.rtk.debug", "par.rtcm.rover.ver", "par.rtcm.base.ver",
              "par.rtcm.base.text.gps", "par.nmea.ver", "par.rtcm3.msm.signals", "par.cmr.base.desc",
              "par.rcv.model"}) {
            // Most cases set just a few of the keys, so a key is removed only if it is there.
            if (config.has(key))
                config.remove(key);
        }
        for (const auto& [key, value] : values)
            config.addString(key, value);
    }

    void SetUp() override {
        sim = modulesim::startModule();
        ConfigUtil::getInstance().setString("mosaic_config.mosaic_ctrl_port.number",
                                            std::to_string(sim->commandPort()), false);
        // The controller gets the stop counter in place of the application, so a reset in a test
        // stops nothing real.
        link = new MosaicControllerSubsystem(&stops);
        link->connectLink();
        ASSERT_TRUE(link->isConnected());
        captureLog();
    }
    // A new controller takes its logger's level from the configuration again.
    void captureLog() {
        Poco::Logger& logger = DebugLogger::getInstance().getLogger("MosaicController_subsystem");
        logger.setChannel(log);
        // Some tests look for debug lines, so the level must let them through. It has to be set
        // after the controller is constructed, which would otherwise overwrite it.
        logger.setLevel(Poco::Message::PRIO_DEBUG);
    }
    void TearDown() override {
        // The controller is stopped while its module is still there to talk to.
        link->stop();
        sim->stop();
    }

    std::string setting(const std::string& name) { return sim->module().setting(name); }

    std::unique_ptr<gnsssim::Simulator> sim;
    StopCounter stops;
    Poco::AutoPtr<MosaicControllerSubsystem> link;
    // Poco channels are reference counted: this pointer keeps one reference and the logger takes
    // its own.
    Poco::AutoPtr<modulesim::LogLines> log{new modulesim::LogLines};
};

}  // namespace

TEST_F(StateConfigTest, WithNoSettingsTheModuleGetsTheDefaults) {
    loadTolk({});
    link->mosaicStateConfig();
    EXPECT_EQ(setting("setElevationMaskTracking"), "Tracking, 7") << "the mosaic_start list comes first";
    EXPECT_EQ(setting("setAntennaOffsetMain"), "Main, 0.0000, 0.0000, 0.0000, \"\", \"\", 0");
    // With no reference position there is nothing to parse; the error is logged and the position
    // command is left out, while the remaining settings are still sent.
    EXPECT_NE(log->all().find("Error parsing geo string: "), std::string::npos);
    EXPECT_EQ(setting("setStaticPosGeodeticGeodetic1"), "");
    EXPECT_EQ(setting("setDiffCorrUsage"), "0") << "the second sdca sets the age";
    EXPECT_EQ(setting("setRAIMLevels"), "on");
    EXPECT_EQ(setting("setRTCMv2Message"), "\"\"");
    EXPECT_EQ(setting("setNetworkTag"), "\"Stellan_Quor\"");
    for (const char* unsent : {"setRTCMv2Compatibility", "setRTCMv2Formatting", "setNMEAVersion",
                               "setRTCMv3Formatting", "setCMRv2Message"}) {
        EXPECT_EQ(setting(unsent), "") << unsent;
    }
    EXPECT_TRUE(link->cmdConfig().isConfigured()) << "the stored commands were replayed last";
}

TEST_F(StateConfigTest, SettingsBecomeTheirCommands) {
    // The settings must be loaded before mosaicStateConfig(), which reads them when it is called.
    loadTolk({{"par.ref.ant.id", "TRM57971.00     NONE"},
              {"par.ref.ant.arpoffs.de", "0.1"},
              {"par.ref.ant.arpoffs.dn", "-0.25"},
              {"par.ref.ant.arpoffs.du", "1.5"},
              {"par.ref.pos.gps.geo", "{W84,S33d51m35.9s,W151d12m40.5s,-12.5}"},
              {"par.pos.pd.textr", "30"},
              {"par.pos.cd.maxage", "60"},
              {"par.pos.rtk.debug.mode", "on"},
              {"par.rtk.canopy", "on"},
              {"par.rtcm.rover.ver", "v2.3"},
              {"par.rtcm.base.ver", "v2.1"},
              {"par.rtcm.base.text.gps", "base one"},
              {"par.nmea.ver", "v4.11"},
              {"par.rtcm3.msm.signals", "all"},
              {"par.cmr.base.desc", "{\"Site 4\", Unknown, \"North pier\"}"},
              {"par.rcv.model", "Telmar X"}});
    link->mosaicStateConfig();
    // The offsets are sent in the order east, north, up, as de, dn and du name them, each with
    // four decimals, followed by the quoted antenna id.
    EXPECT_EQ(setting("setAntennaOffsetMain"), "Main, 0.1000, -0.2500, 1.5000, \"TRM57971.00     NONE\", \"\", 0");
    // A base below the ellipsoid, south and west.
    EXPECT_EQ(setting("setStaticPosGeodeticGeodetic1"),
              "Geodetic1, -33.859972222, -151.211250000, -12.5000, WGS84");
    EXPECT_EQ(sim->module().sbfStreams()[3].messages.count("MeasExtra"), 1u);
    EXPECT_EQ(setting("setRAIMLevels"), "mode1");
    EXPECT_EQ(setting("setRTCMv2Compatibility"), ", Tk, v2.2orLater");
    EXPECT_EQ(setting("setRTCMv2Formatting"), ", Tb");
    EXPECT_EQ(setting("setRTCMv2Message"), "\"base one\"");
    // The module is told a version family and not the exact number, so v4.11 becomes v4x.
    EXPECT_EQ(setting("setNMEAVersion"), "v4x");
    // The module keeps its station id and satellite count, which the command leaves empty.
    EXPECT_EQ(setting("setRTCMv3Formatting"), "0, all, , , 128");
    // The first and third field of the description are carried over in quotes; the middle one,
    // Unknown, does not reach the module.
    EXPECT_EQ(setting("setCMRv2Message"), "\"Site 4\", \"North pier\", \"\"");
    EXPECT_EQ(setting("setNetworkTag"), "\"Telmar\"");
}

// Values that contain quotes or commas could break up a command's argument list, and a malformed
// position has no usable number. In these cases the whole command is left out instead of being
// sent with a damaged field.
TEST_F(StateConfigTest, FieldsTheModuleCannotCarryAreNotSent) {
    // One setting, the module entry that must stay unset because of it, and the log text expected,
    // or a null pointer when no text is checked.
    struct Case {
        const char* key;
        const char* value;
        const char* setting;
        const char* logLine;
    };
    // The two positions fail for different reasons: the first has more degrees than a 32-bit
    // integer can hold, the second has a point but no digits for the seconds.
    const Case cases[] = {
        {"par.ref.ant.id", "ANT\",\"x", "setAntennaOffsetMain", "Antenna offsets not sent"},
        {"par.ref.ant.id", "A,B", "setAntennaOffsetMain", "Antenna offsets not sent"},
        {"par.rtcm.base.text.gps", "say \"hi\"", "setRTCMv2Message", "RTCM 2 text not sent"},
        {"par.cmr.base.desc", "{a,b}", "setCMRv2Message", nullptr},
        {"par.ref.pos.gps.geo", "{W84,N35d99999999999m1.0s,E136d58m39.3s,+104.8}", "setStaticPosGeodeticGeodetic1",
         "Error parsing geo string: {W84,N35d99999999999m"},
        {"par.ref.pos.gps.geo", "{W84,N35d8m.s,E136d58m39.3s,+104.8}", "setStaticPosGeodeticGeodetic1",
         "Error parsing geo string: {W84,N35d8m.s"},
    };
    for (const auto& c : cases) {
        // The reboot gives each case a module without the settings of the one before. It matters
        // because other cases send a default RTCM 2 message, while the RTCM 2 text case expects
        // none at all.
        sim->module().reboot();
        link = new MosaicControllerSubsystem(&stops);
        link->connectLink();
        // Needed again for every new controller, as its construction resets the logger's level.
        captureLog();
        loadTolk({{c.key, c.value}});
        link->mosaicStateConfig();
        EXPECT_EQ(setting(c.setting), "") << c.value;
        // Searching for a null pointer would be undefined behaviour, so the case without a log
        // text skips the search.
        if (c.logLine != nullptr) {
            EXPECT_NE(log->all().find(c.logLine), std::string::npos) << c.value;
        }
    }
    // A comma in the RTCM 2 text is carried inside quotes.
    loadTolk({{"par.rtcm.base.text.gps", "a,b"}});
    link->mosaicStateConfig();
    EXPECT_EQ(setting("setRTCMv2Message"), "\"a,b\"");
}

TEST_F(StateConfigTest, RtcmOutputsStopAtTheFirstRefusal) {
    // One call switches the data output on all four connections: IPS3 and the three NTR ones.
    EXPECT_EQ(link->setRTCMv3Enabled(true), 0);
    for (const char* connection : {"IPS3", "NTR1", "NTR2", "NTR3"}) {
        EXPECT_EQ(sim->module().outputs("data", connection).count("RTCMv3"), 1u) << connection;
    }
    EXPECT_EQ(link->setRTCMv3Enabled(false), 0);
    EXPECT_EQ(sim->module().outputs("data", "NTR3").count("RTCMv3"), 0u);

    gnsssim::Faults refuse;
    // The simulator refuses the short form of the command that switches these outputs, so enabling
    // fails with 1 and RTCMv2 is not added to IPS3.
    refuse.refuseCommand = "sdio";
    sim->module().setFaults(refuse);
    EXPECT_EQ(link->setRTCMv2Enabled(true), 1);
    // Default faults refuse nothing, which makes the module answer normally again.
    sim->module().setFaults({});
    EXPECT_EQ(sim->module().outputs("data", "IPS3").count("RTCMv2"), 0u);
}

TEST_F(StateConfigTest, ResetSucceedsOnlyWhenTheModuleSaysStop) {
    // Success depends on the STOP answer and not on a prompt, which never arrives because the
    // module is already rebooting.
    EXPECT_EQ(link->resetMosaic("Config"), 0) << "the module said STOP and rebooted before its prompt";
    EXPECT_EQ(stops.stops, 1);
    EXPECT_EQ(sim->module().bootCount(), 1u);

    // A second reset while the module reboots is answered as failed: nothing stopped again or sent.
    EXPECT_EQ(link->resetMosaic("all"), 4);
    EXPECT_EQ(stops.stops, 1);
    EXPECT_EQ(sim->module().bootCount(), 1u);
    EXPECT_NE(log->all().find("reset (all) refused: a reset was already made"), std::string::npos);

    // That memory belongs to the controller, so a new one may try again. The result 1 comes from
    // the module, which does not accept the level.
    link = new MosaicControllerSubsystem(&stops);
    link->connectLink();
    EXPECT_EQ(link->resetMosaic("NoSuchLevel"), 1) << "a refused reset";
}

TEST_F(StateConfigTest, StartSendsTheSatelliteListOnceAtTheFirstReceiverTime) {
    // With this switch on, start() holds the satellite list back until a receiver time arrives.
    // The last part of the test covers the other case.
    loadTolk({{"par.rtk.debug", "on"}});
    link->start();
    EXPECT_EQ(setting("setWBIMitigation"), "") << "sent before the receiver time";
    std::shared_ptr<zek::NotificationCenter> center;
    ASSERT_EQ(ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, center), 0);
    // The checks directly after each post rely on the observer having run by the time
    // postNotification() returns.
    center->postNotification(new ZekNotification<228>("~~", Poco::Timestamp(0)));
    EXPECT_EQ(setting("setWBIMitigation"), "") << "a receiver time of 0 is not yet a time";
    // A default-constructed Poco timestamp holds the current time, so this is the first one that
    // counts as valid.
    center->postNotification(new ZekNotification<228>("~~", Poco::Timestamp()));
    EXPECT_EQ(setting("setWBIMitigation"), "on");
    // Changes the setting by hand so that a second sending would show: it would turn the value
    // back to on. The reply vector lives until the end of this statement, which is long enough for
    // the call.
    ASSERT_EQ(link->sendMsg("swbi, off", *std::make_unique<std::vector<std::string>>(), false), 0);
    center->postNotification(new ZekNotification<228>("~~", Poco::Timestamp()));
    EXPECT_EQ(setting("setWBIMitigation"), "off") << "later receiver times send nothing";
    // The controller must take its observer away after use, because the center is shared by the
    // suite and lives longer than the controller.
    EXPECT_FALSE(center->hasObservers());

    loadTolk({});
    // A second controller on the same module, started without the switch. The value is off at this
    // point, so on proves that start() itself sent the list.
    Poco::AutoPtr<MosaicControllerSubsystem> other(new MosaicControllerSubsystem(&stops));
    other->connectLink();
    other->start();
    EXPECT_EQ(setting("setWBIMitigation"), "on") << "without the debug switch the list goes at once";
    // TearDown stops only the fixture's controller, so this one is stopped here.
    other->stop();
}
