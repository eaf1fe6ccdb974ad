#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "mcu/DeviceStatus.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "platform/RootPath.h"
#include "startupSteps/StartupSteps.h"

namespace {

using testsupport::writeFile;

// A store of its own over files in the scratch root.
class Store : public ConfigUtil {
  public:
    Store() = default;
};

// One root folder and one simulated MCU for the whole process: the MCU link is process-wide.
class McuWorld {
  public:
    McuWorld() {
        platform::setRootDirForTesting(dir.path());
        for (const char* sub :
             {"/home/root/config", "/home/root/log", "/home/root/application/etc/Brandel", "/dev", "/etc/zek",
              "/sys/class/gpio/gpio171", "/sys/class/gpio/gpio173", "/sys/class/gpio/gpio19"}) {
            std::filesystem::create_directories(dir.path() + sub);
        }
        writeFile(dir.path() + "/etc/zek/device_id", "SQ00000001\n");
        server = std::make_unique<mcusim::SimulatorServer>(mcu, dir.path() + "/dev/spidev1.0",
                                                           dir.path() + "/dev/i2c-1");
        server->start();
    }
    testsupport::TempDir dir{"startup"};
    mcusim::SimulatedMcu mcu;
    std::unique_ptr<mcusim::SimulatorServer> server;
};

McuWorld& world() {
    static McuWorld w;
    return w;
}

class StartupSteps : public ::testing::Test {
  protected:
    void load(const std::string& tolkBody) {
        const std::string config = world().dir.path() + "/home/root/config/";
        writeFile(config + "AppFwConfig.xml", "<config><flush_interval>0</flush_interval></config>");
        writeFile(config + "TolkConfig.xml", "<config>" + tolkBody + "</config>");
        writeFile(config + "TolkPersistConfig.xml", "<config><par/></config>");
        // A store loads its files once: every load gets a new one.
        stores.push_back(std::make_unique<Store>());
        ASSERT_EQ(store().ConfigInitialize(config + "AppFwConfig.xml"), 0);
        ASSERT_EQ(store().TolkInitialize(config + "TolkConfig.xml"), 0);
        ASSERT_EQ(store().TolkPersistInitialize(config + "TolkPersistConfig.xml"), 0);
    }
    void SetUp() override {
        world().mcu.reset();
        world().mcu.clearRecord();
    }
    bool mcuWrote(std::uint8_t command) const {
        for (const auto& e : world().mcu.exchanges()) {
            if (e.write && e.command == command) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::unique_ptr<Store>> stores;
    Store& store() { return *stores.back(); }
    std::ostringstream log;
};

struct CellChecks {
    void on(const Poco::AutoPtr<CellCheckNotification>&) { ++count; }
    int count = 0;
};

TEST_F(StartupSteps, ChargeCurrentAndPowerOnModeAreWrittenOnlyWhenTheyDiffer) {
    const float current = MCU::DeviceStatus::getDeviceStatus().getChargeCurrent();
    const std::string mode = MCU::DeviceStatus::getDeviceStatus().getPowerOnMode();
    load("<par><pwr><chdc>" + std::to_string(current) + "</chdc><poweron>" + mode +
         "</poweron></pwr><uhf><enable>off</enable></uhf></par>");
    world().mcu.clearRecord();
    startup::restoreMcuConfig(store(), log);
    EXPECT_FALSE(mcuWrote(0x0C)) << "charge current written although equal";
    EXPECT_FALSE(mcuWrote(0x25)) << "power-on mode written although equal";
    EXPECT_EQ(log.str(), "");

    store().setDouble("par.pwr.chdc", 300.0, false);
    store().setString("par.pwr.poweron", mode == "legacy" ? "auto" : "legacy", false);
    startup::restoreMcuConfig(store(), log);
    EXPECT_EQ(world().mcu.chargeCurrentCode(), 4);  // 300 mA
    EXPECT_TRUE(mcuWrote(0x25));
    EXPECT_EQ(log.str(), "");
}

TEST_F(StartupSteps, UhfOnSwitchesTheRadioAndAsksForOneCellCheck) {
    load("<par><uhf><enable>on</enable></uhf></par>");
    auto center = std::make_shared<zek::NotificationCenter>();
    store().setNotificationCenter(eMsgType::SYSTEM, center);
    CellChecks checks;
    Poco::NObserver<CellChecks, CellCheckNotification> observer(checks, &CellChecks::on);
    center->addObserver(observer);

    // Without a known modem type the radio cannot be switched.
    startup::restoreMcuConfig(store(), log);
    EXPECT_EQ(log.str(), "Failed to set UHF radio power\n");
    EXPECT_EQ(checks.count, 0);

    auto& rxtx = leds::LedCollection::getLedCollection().rxtx;
    rxtx.setModemType(leds::LedCollection::Alinco);
    log.str("");
    startup::restoreMcuConfig(store(), log);
    EXPECT_TRUE(rxtx.getPowerState());
    EXPECT_EQ(checks.count, 1);
    EXPECT_EQ(log.str(), "TolkInterpreter: SetParPwrUhf - Powering on UHF.\n");

    // Off in the settings: a powered radio stays powered.
    store().setBool("par.uhf.enable", false, false);
    startup::restoreMcuConfig(store(), log);
    EXPECT_TRUE(rxtx.getPowerState());
    EXPECT_EQ(checks.count, 1);
    center->removeObserver(observer);
}

TEST_F(StartupSteps, MissingKeysAndASilentMcuOnlyLog) {
    load("<par/>");
    startup::restoreMcuConfig(store(), log);
    EXPECT_EQ(log.str(), "Failed to get UHF power state from the config XML\n");

    load("<par><pwr><chdc>450</chdc></pwr><uhf><enable>off</enable></uhf></par>");
    world().mcu.injectFault(mcusim::Fault::Absent);
    log.str("");
    startup::restoreMcuConfig(store(), log);
    EXPECT_EQ(log.str(), "Failed to configure MCU: Charge Current\n");
    world().mcu.clearFaults();
}

struct FakeModule : MosaicControllerIF {
    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool quiet) override {
        if (fail) {
            throw std::runtime_error("link down");
        }
        sent.push_back(command);
        // The saved tracking selection goes quiet, so the module controller never replays it.
        EXPECT_TRUE(quiet);
        replies.push_back("$R: " + command);
        return 0;
    }
    std::vector<std::string> sent;
    bool fail = false;
};

TEST_F(StartupSteps, TrackingLockEndsNormalAndSuspendedTrackingIsRestored) {
    struct Case {
        const char* what;
        const char* lock;
        std::vector<std::string> sent;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"suspended before the restart",
         "<all>off</all><all_cmd>SST,GPSL1CA+GALE1BC</all_cmd>",
         {"SST,GPSL1CA+GALE1BC"},
         true},
        {"normal", "<all>on</all><all_cmd></all_cmd>", {}, false},
        {"off without a saved selection", "<all>off</all><all_cmd></all_cmd>", {}, false},
        {"normal with a leftover command", "<all>on</all><all_cmd>SST,all</all_cmd>", {"SST,all"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(std::string("<par/><extra><lock>") + c.lock + "</lock></extra>");
        FakeModule module;
        log.str("");
        startup::initParLock(store(), &module, log);
        EXPECT_EQ(module.sent, c.sent);
        EXPECT_EQ(!log.str().empty(), c.logged) << log.str();
        bool normal = false;
        std::string restore = "x";
        EXPECT_EQ(store().getBool("extra.lock.all", normal), 0);
        EXPECT_TRUE(normal);
        EXPECT_EQ(store().getString("extra.lock.all_cmd", restore), 0);
        EXPECT_EQ(restore, "");
    }

    // A module that fails still leaves tracking counted as normal.
    load("<par/><extra><lock><all>off</all><all_cmd>SST,all</all_cmd></lock></extra>");
    FakeModule broken;
    broken.fail = true;
    std::vector<std::string> replies;
    EXPECT_EQ(startup::sendMosaicCommand(&broken, "SST,all", replies), 28);
    startup::initParLock(store(), &broken, log);
    bool normal = false;
    EXPECT_EQ(store().getBool("extra.lock.all", normal), 0);
    EXPECT_TRUE(normal);

    // Missing keys: nothing is sent and the writes fail in the store().
    load("<par/>");
    FakeModule module;
    startup::initParLock(store(), &module, log);
    EXPECT_TRUE(module.sent.empty());
    EXPECT_FALSE(store().has("extra.lock.all"));
}

}  // namespace
