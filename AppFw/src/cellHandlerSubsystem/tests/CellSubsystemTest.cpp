/*
 * Checks CellHandlerSubsystem as a whole: how it keeps the configuration keys, the cSpcLib store,
 * the engine's settings and the GPIO lines in step. A test prepares keys or store entries, calls
 * make(), and then triggers work through start(), reInit() or a notification naming a key. What
 * the worker or the file watch does later is awaited with eventually(), while results of a direct
 * call are read at once. Entries meant to be found at start must be written before make(), because
 * initialize() already merges store and configuration.
 */
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Util/Application.h>
#include <gtest/gtest.h>

#include "CellTestEnv.h"
#include "FakeModem.h"
#include "LogCapture.h"
#include "cellHandlerSubsystem/CellHandlerSubsystem.h"
#include "spc/SpcLib.h"

namespace {

using namespace std::chrono_literals;
using celltest::Env;
using celltest::eventually;
using celltest::FakeModem;
using celltest::get;
using celltest::set;

// Opens a store object of its own for each read, so none is kept open by the tests while the
// subsystem writes.
std::string spc(const std::string& name) {
    cSpcLib store(9);
    std::string value;
    store.getPar(name, value);
    return value;
}

// Several tests read the store straight after this call, so they rely on the handler having
// finished when postNotification() returns.
void reinit(const std::string& key) {
    Env::get().centre->postNotification(new SysReinitNotification(key));
}

class CellSubsystemTest : public ::testing::Test {
  protected:
    void SetUp() override { Env::get().reset(); }
    // The worker is stopped before the subsystem is taken down. A test that calls stop() itself
    // causes a second call here, so stop() must accept being repeated.
    void TearDown() override {
        if (cell) {
            cell->stop();
            cell->uninitialize();
        }
    }
    // May be called twice in one test; the earlier object must be uninitialized by then, since
    // TearDown() sees only the latest one.
    void make() {
        cell = Poco::AutoPtr<CellHandlerSubsystem>(new CellHandlerSubsystem());
        cell->initialize(app());
    }
    static Poco::Util::Application& app() {
        // Poco allows one Application instance at a time, so it is created once, shared by the
        // tests and not deleted.
        static auto* application = new Poco::Util::Application();
        return *application;
    }
    Poco::AutoPtr<CellHandlerSubsystem> cell;
};

TEST_F(CellSubsystemTest, OffAtStartIdentifiesAndPowersOffAgain) {
    FakeModem modem(Env::get().device());
    make();
    EXPECT_EQ(spc("serial/port/gprs/function"), "none");  // the store followed the configuration
    cell->start();
    EXPECT_TRUE(eventually([] { return get("par.rcv.ver.cell.SIM_CCID") == "8946000000000000001"; }));
    EXPECT_TRUE(
        eventually([&] { return Env::get().gpio("187") == "0\n" && !cell->engine().get_terminate(); }));
    EXPECT_EQ(get("par.rcv.ver.cell.imei"), "351234567890123");
    // reset() wrote 0 here, so the 1 comes from this run.
    EXPECT_EQ(Env::get().gpio("188"), "1\n");  // the switch-on pulse ran
    EXPECT_TRUE(eventually([] { return get("par.com.c.cur.report").empty(); }));
    EXPECT_EQ(get("par.com.c.cur.state"), "off");
    // Identifying reads the card number without touching the PIN state.
    EXPECT_EQ(modem.count("AT+CPIN?"), 0u);
}

// The configuration pages write the store alone: at a start what it holds wins, and only what it
// lacks is filled from the configuration.
TEST_F(CellSubsystemTest, StartTakesTheStoredSettingsAndFillsOnlyWhatTheStoreLacks) {
    {
        // The block closes this store before the subsystem reads the same entries.
        cSpcLib store(9);
        store.setPar("gprs/apn", "internet.t5");
        store.setPar("gprs/username", "cellu");
        // Stored but empty still counts as held: it must win over oldpw in the configuration,
        // which ends up empty too.
        store.setPar("gprs/password", "");
        store.setPar("serial/port/gprs/function", "gprs_dialup");
        store.setPar("cellular/allow_roaming", "yes");
    }
    set("par.com.c.var._3.value", "oldpw");
    make();
    EXPECT_EQ(spc("gprs/apn"), "internet.t5");
    EXPECT_EQ(spc("gprs/username"), "cellu");
    EXPECT_EQ(spc("gprs/password"), "");
    EXPECT_EQ(spc("serial/port/gprs/function"), "gprs_dialup");
    // Derived from the stored gprs_dialup, which also turns the mode key on although the
    // configuration said off.
    EXPECT_EQ(spc("cellular/enabled"), "yes");
    EXPECT_EQ(spc("cellular/allow_roaming"), "yes");
    EXPECT_EQ(spc("gprs/pdp"), "IP");  // the store had none
    EXPECT_EQ(get("par.com.c.var._1.value"), "internet.t5");
    EXPECT_EQ(get("par.com.c.var._2.value"), "cellu");
    EXPECT_EQ(get("par.com.c.var._3.value"), "");
    EXPECT_EQ(get("par.com.c.mode"), "on");
    EXPECT_EQ(get("par.com.c.var._5.value"), "on");
    // The engine must have the merged settings before any start, not just the configuration keys.
    const auto params = cell->engine().get_cell_ctrl_params();
    EXPECT_EQ(params.apn, "internet.t5");
    EXPECT_TRUE(params.cell_enabled);
    EXPECT_TRUE(params.allow_roaming);
}

// No device at all: the identification at start keeps looking, and a stop still ends it.
// A page's save in the store outlives a set of another cellular key, and reaches the settings
// without a restart; a setting's own change still goes to the store.
TEST_F(CellSubsystemTest, ASaveInTheStoreIsNeverUndoneAndReachesTheSettings) {
    make();
    // The store began empty, so this value was filled in from the configuration. The rest of the
    // test needs that starting point.
    ASSERT_EQ(spc("gprs/apn"), "internet");
    {
        cSpcLib store(9);
        store.setPar("gprs/apn", "page.apn");
    }
    set("par.com.c.var._0.value", "9999");
    // Only the PIN key is named. The configuration still has internet as access point at this
    // moment, and writing all settings back would overwrite page.apn.
    reinit("par.com.c.var._0.value");
    EXPECT_EQ(spc("cellular/sim_pin"), "9999");
    EXPECT_EQ(spc("gprs/apn"), "page.apn");
    EXPECT_TRUE(eventually([] { return get("par.com.c.var._1.value") == "page.apn"; }));
    EXPECT_EQ(cell->engine().get_cell_ctrl_params().apn, "page.apn");

    // With no notification at all, the watch on the store's file brings it.
    {
        cSpcLib store(9);
        store.setPar("gprs/username", "page.user");
    }
    // Nothing is posted here, so the change is found only when the watch next looks; the limit is
    // twice the usual one.
    EXPECT_TRUE(eventually([] { return get("par.com.c.var._2.value") == "page.user"; }, 60s));
    EXPECT_TRUE(eventually([&] { return cell->engine().get_cell_ctrl_params().username == "page.user"; }));

    set("par.com.c.var._1.value", "terminal.apn");
    reinit("par.com.c.var._1.value");
    EXPECT_EQ(spc("gprs/apn"), "terminal.apn");
    EXPECT_EQ(spc("gprs/username"), "page.user");
}

// No FakeModem is created and reset() removed the device link, so the search cannot succeed and
// has to be broken off by stop().
TEST_F(CellSubsystemTest, StopsWhileTheIdentificationLooksForAMissingModem) {
    make();
    cell->start();
    EXPECT_TRUE(eventually([] { return get("par.com.c.cur.report") == "M105#Looking for modem"; }));
    EXPECT_EQ(Env::get().gpio("187"), "1\n");
    // Runs on another thread so that the time stop() takes can be measured against a limit.
    auto stopped = std::async(std::launch::async, [this] { cell->stop(); });
    EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
}

// vname selects a setting and vvalue is the window on it. The first reInit() after a selection
// loads the current value; a later one with a changed vvalue writes it to the setting and to the
// store.
TEST_F(CellSubsystemTest, SelectedVariables) {
    make();
    set("par.com.c.vname", "cell.gprs.apn");
    cell->reInit();
    EXPECT_EQ(get("par.com.c.vvalue"), "internet");
    set("par.com.c.vvalue", "web.example");
    cell->reInit();
    EXPECT_EQ(get("par.com.c.var._1.value"), "web.example");
    EXPECT_EQ(spc("gprs/apn"), "web.example");

    set("par.com.c.var._0.value", "4321");
    set("par.com.c.vname", "cell.pin");
    cell->reInit();
    EXPECT_EQ(get("par.com.c.vvalue"), "");  // a PIN is never shown
    set("par.com.c.vvalue", "1234");
    // The new PIN is taken over and the window is emptied in the same call.
    cell->reInit();
    EXPECT_EQ(get("par.com.c.var._0.value"), "1234");
    EXPECT_EQ(get("par.com.c.vvalue"), "");
    set("par.com.c.vname", "");
    cell->reInit();
    EXPECT_EQ(get("par.com.c.vvalue"), "");
    // With nothing selected, the window must no longer count as secret after having been used for
    // a PIN.
    EXPECT_FALSE(ConfigUtil::getInstance().isSecretKey("par.com.c.vvalue"));
    EXPECT_EQ(spc("cellular/sim_pin"), "1234");
}

TEST_F(CellSubsystemTest, OperatorPresetFollowsTheSimCard) {
    {
        cSpcLib store(9);
        store.setPar("gprs/att/apn", "broadband");
        store.setPar("gprs/att/username", "att-user");
        store.setPar("gprs/att/password", "att-pass");
        // Stored as no on purpose: the preset has to turn roaming on against an explicit setting.
        store.setPar("cellular/allow_roaming", "no");
    }
    make();
    set("par.rcv.ver.cell.SIM_CCID", "8901170000000000001");
    cell->reInit();
    EXPECT_EQ(get("par.com.c.var._1.value"), "broadband");
    EXPECT_EQ(get("par.com.c.var._2.value"), "att-user");
    EXPECT_EQ(get("par.com.c.var._3.value"), "att-pass");
    EXPECT_EQ(get("par.com.c.var._5.value"), "on");
    EXPECT_EQ(get("par.com.c.var._8.value"), "IP");
    EXPECT_EQ(spc("cellular/allow_roaming"), "yes");
    set("par.com.c.var._1.value", "mine");
    cell->reInit();
    EXPECT_EQ(get("par.com.c.var._1.value"), "broadband");  // the preset again, as stated

    set("par.rcv.ver.cell.SIM_CCID", "4489011700000");  // later in the number: no preset
    set("par.com.c.var._1.value", "mine");
    cell->reInit();
    EXPECT_EQ(get("par.com.c.var._1.value"), "mine");
}

// Base corrections and UHF are on in both halves; only the radio id differs. With SATEL alone the
// mode stays on, with TR9 in the id it is switched off and the limit is reported.
TEST_F(CellSubsystemTest, IntermodulationRuleNeedsTr9UhfAndBase) {
    set("par.base.mode.rtcm3", "on");
    set("par.uhf.enable", "on");
    set("par.com.c.mode", "on");
    make();  // SATEL radio
    Env::get().centre->postNotification(new CellCheckNotification());
    EXPECT_EQ(get("par.com.c.mode"), "on");
    // The first object has to let go of the notifications before a second one is made, or both
    // could react to the next check.
    cell->uninitialize();
    set("par.com.c.id", "/dev/modem/a;SATEL|TR9@115200");
    make();
    Env::get().centre->postNotification(new CellCheckNotification());
    EXPECT_EQ(get("par.com.c.mode"), "off");
    EXPECT_EQ(get("par.com.c.cur.report"), "E200#FCC transmission limit reached");
    EXPECT_EQ(get("par.com.c.cur.state"), "off");
}

TEST_F(CellSubsystemTest, KeyFilterAndPowerButton) {
    make();
    testsupport::LogCapture log("CellHandlerSubsystem");
    // The link address is written by the engine itself and vvalue by the subsystem. Reacting to
    // such keys would have it answer its own output.
    reinit("par.com.c.var._4.value");
    reinit("par.com.c.vvalue");
    EXPECT_EQ(log.count("reInit():"), 0u);
    reinit("par.base.mode.rtcm3");
    EXPECT_EQ(log.count("reInit():par.base.mode.rtcm3"), 1u);
    Env::get().gpio("187");
    // Starts from 1 so that the switch to off has something to change.
    testsupport::writeFile(Env::get().root() + "/sys/class/gpio/gpio187/value", "1\n");
    set("par.pwr.pb.cell.mode", "off");
    reinit("par.pwr.pb.cell.mode");
    EXPECT_EQ(Env::get().gpio("187"), "0\n");
    set("par.pwr.pb.cell.mode", "on");
    reinit("par.pwr.pb.cell.mode");
    EXPECT_EQ(Env::get().gpio("187"), "1\n");
}

// A worker that passed its SIM check and then lost the device ends with its stop request set;
// a change of the access point must start a new one over it.
TEST_F(CellSubsystemTest, RestartAfterAWorkerEndedOnItsOwn) {
    // Held by pointer because the modem has to vanish and come back within the test.
    auto modem = std::make_unique<FakeModem>(Env::get().device());
    set("par.com.c.mode", "on");
    make();
    // Replaced before start(), so the worker does not see a real ppp0 of the test machine and
    // stays at obtaining an address.
    cell->engine().interfaceAddresses = [] { return std::vector<cell_handler::InterfaceAddress>{}; };
    reinit("");
    cell->start();
    ASSERT_TRUE(eventually([] { return get("par.com.c.cur.report") == "M205#PPP obtaining IP address"; }));
    EXPECT_EQ(spc("serial/port/gprs/function"), "gprs_dialup");
    // The device becomes something that cannot be opened, and the open line goes dead.
    std::filesystem::remove(Env::get().device());
    // A directory cannot be opened for writing, so reopening the path fails instead of finding a
    // new device.
    std::filesystem::create_directory(Env::get().device());
    modem.reset();
    ASSERT_TRUE(eventually([] { return get("par.com.c.cur.report") == "E100#Modem not found"; }))
        << get("par.com.c.cur.report") << get("par.com.c.cur.state");
    ASSERT_TRUE(eventually([] { return get("par.com.c.cur.state") == "off"; }));
    // The ended worker leaves its stop request set. A restart that did not clear it would end at
    // once.
    EXPECT_TRUE(cell->engine().get_terminate());

    // The directory occupies the path of the link, so it goes before the new modem is created.
    std::filesystem::remove(Env::get().device());
    modem = std::make_unique<FakeModem>(Env::get().device());
    set("par.com.c.var._1.value", "other.apn");
    reinit("par.com.c.var._1.value");
    // The last report was E100, so this text can only come from a new worker.
    EXPECT_TRUE(eventually([] { return get("par.com.c.cur.report") == "M205#PPP obtaining IP address"; }));
    EXPECT_EQ(get("par.com.c.cur.state"), "running");
    EXPECT_EQ(spc("gprs/apn"), "other.apn");
}

}  // namespace
