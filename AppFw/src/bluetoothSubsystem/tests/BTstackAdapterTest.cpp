#include "bluetoothSubsystem/BTstackAdapter.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "btstack/StandInStack.h"

using platform::bt::StandInStack;
using zek::bluetooth::BTstackAdapter;

namespace {

// An adapter on a stand-in stack whose clock only the test moves.
struct Adapter : ::testing::Test {
    Adapter() {
        bttest::loadConfigOnce();
        // Made manual before the adapter exists, so that timers armed during construction already
        // count on the test's clock.
        stack.setManualClock(true);
        adapter = std::make_unique<BTstackAdapter>(stack);
        stack.waitUntilRunning();
        stack.settle();
        // Taken after settle(), so that the last set-up calls land here and do not turn up later
        // in a test's own list.
        built = stack.calls();
        stack.clearCalls();
    }

    std::uint32_t now() { return stack.btstack_run_loop_get_time_ms(); }

    // Starts the adapter and collects its reports.
    void startWith(StandInStack::PowerOn outcome) {
        stack.setPowerOnOutcome(outcome);
        // The report can come on the loop thread while the test thread reads, so appending here
        // and copying in reported() both take reportsMutex.
        adapter->start([this](BTstackAdapter::BTSTACK_STATE state) {
            std::lock_guard<std::mutex> lock(reportsMutex);
            reports.push_back(state);
        });
        stack.settle();
    }
    std::vector<BTstackAdapter::BTSTACK_STATE> reported() {
        std::lock_guard<std::mutex> lock(reportsMutex);
        return reports;
    }

    // Declared before the adapter and so destroyed after it: the calls of the adapter's teardown
    // still reach a live stack.
    StandInStack stack;
    std::unique_ptr<BTstackAdapter> adapter;
    std::vector<std::string> built;
    std::mutex reportsMutex;
    std::vector<BTstackAdapter::BTSTACK_STATE> reports;
};

}  // namespace

// With a task queued at time T and a delay of 3000, nothing has run at T + 3000, since the time
// must be past the deadline; the next service tick, at T + 4000 at the latest, runs it. The comma
// expressions store the time and then return true, which marks the task as finished.
TEST_F(Adapter, ImmediateTasksRunAtOnceDelayedOnesAtTheFirstPassAfterTheirDelay) {
    std::vector<std::uint32_t> ranAt(2, 0);
    const std::uint32_t queued = now();
    adapter->scheduleBTstackExecution([&] { return ranAt[0] = now(), true; }, 0, BTstackAdapter::GENERIC);
    stack.settle();
    EXPECT_EQ(ranAt[0], queued);

    adapter->scheduleBTstackExecution([&] { return ranAt[1] = now(), true; }, 3000, BTstackAdapter::GENERIC);
    stack.settle();
    stack.advanceTime(3000);
    EXPECT_EQ(ranAt[1], 0u) << "due only once the time is later than the deadline";
    stack.advanceTime(1000);
    ASSERT_NE(ranAt[1], 0u);
    EXPECT_GT(ranAt[1] - queued, 3000u);
    EXPECT_LE(ranAt[1] - queued, 4000u);
}

// triesLeft starts at 2, so "a" returns false, false and then true: one run in the first pass and
// two after the cancel. Its unfinished result does not hold back the tasks queued behind it.
TEST_F(Adapter, AnUnfinishedTaskKeepsItsPlaceAndCancellingTakesOnlyItsIdentifier) {
    std::vector<std::string> order;
    int triesLeft = 2;
    // Delayed, so that the service tick finds all of them in one pass.
    adapter->scheduleBTstackExecution([&] { return order.push_back("a"), --triesLeft < 0; }, 1,
                                      BTstackAdapter::GENERIC);
    adapter->scheduleBTstackExecution([&] { return order.push_back("client"), false; }, 1,
                                      BTstackAdapter::RFCOMM_CLIENT_CONNECT);
    adapter->scheduleBTstackExecution([&] { return order.push_back("b"), true; }, 1, BTstackAdapter::GENERIC);
    adapter->scheduleBTstackExecution([&] { return order.push_back("client later"), true; }, 60000,
                                      BTstackAdapter::RFCOMM_CLIENT_CONNECT);
    stack.advanceTime(1000);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "client", "b"}));
    // Takes both client tasks, the one being retried and the one still waiting for its 60000 ms.
    // The clock then moves on by 70000 ms, which would bring "client later" into the list if it
    // had been left queued.
    adapter->cancelBTstackExecution(BTstackAdapter::RFCOMM_CLIENT_CONNECT);
    order.clear();
    stack.advanceTime(70000);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a"}));
}

// stop() drops waiting tasks whatever their identifier, so stale stays 0 although the clock passes
// their 5000 ms. A start() right behind it must neither overtake nor swallow the power-off.
TEST_F(Adapter, StopThenStartLeavesPowerOffThenPowerOn) {
    int stale = 0;
    adapter->scheduleBTstackExecution([&] { return ++stale, true; }, 5000, BTstackAdapter::GENERIC);
    adapter->scheduleBTstackExecution([&] { return ++stale, true; }, 5000,
                                      BTstackAdapter::RFCOMM_CLIENT_CONNECT);
    // The join makes both calls return before the clock moves. The callback is empty, so start()
    // also has to work with nobody to report to.
    std::thread([&] {
        adapter->stop();
        adapter->start({});
    }).join();
    stack.advanceTime(10000);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(stack.callsStartingWith("hci_power_control"),
              (std::vector<std::string>{"hci_power_control 0", "hci_power_control 1"}));
}

// Before the first power-on the state text is empty and the address reads as zeros. The expected
// calls fall into two groups around "hci_power_control 1": name and pairing settings before it,
// class of device and link key store after it. Moving a setting across that line fails the test.
TEST_F(Adapter, PowerOnAppliesIdentityAndPairingAndReportsReady) {
    EXPECT_EQ(adapter->getState(), "");
    EXPECT_EQ(adapter->getDeviceAddress(), "00:00:00:00:00:00");
    // Six different bytes make the printing order visible: 0x0A, the first, is also printed first,
    // with its leading zero.
    const std::uint8_t address[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0xF5};
    stack.setLocalAddress(address);
    adapter->setDeviceName("rx 42");
    startWith(StandInStack::PowerOn::Works);
    EXPECT_EQ(adapter->getState(), "ready");
    EXPECT_EQ(adapter->getDeviceAddress(), "0A:1B:2C:3D:4E:F5");
    EXPECT_EQ(reported(), std::vector<BTstackAdapter::BTSTACK_STATE>{BTstackAdapter::READY});
    EXPECT_EQ(stack.calls(),
              (std::vector<std::string>{"gap_set_local_name rx 42", "gap_set_security_level 0",
                                        "gap_ssp_set_enable 1", "gap_secure_connections_enable 1",
                                        "gap_ssp_set_io_capability 3", "hci_power_control 1",
                                        "gap_set_class_of_device 011F00", "hci_set_link_key_db",
                                        "gap_discoverable_control 1", "hci_send_cmd FC87 130113"}));

    // A PIN selects legacy pairing, from the next power-on.
    adapter->setDevicePincode("0000");
    // Cleared after the PIN is set, so that the list below holds what the reset does and nothing
    // earlier.
    stack.clearCalls();
    adapter->doHciReset();
    stack.settle();
    EXPECT_EQ(stack.calls(),
              (std::vector<std::string>{"hci_power_control 0", "gap_set_local_name rx 42",
                                        "gap_set_security_level 0", "gap_ssp_set_enable 0",
                                        "gap_secure_connections_enable 0", "gap_ssp_set_io_capability 255",
                                        "hci_power_control 1", "gap_set_class_of_device 011F00",
                                        "hci_set_link_key_db", "hci_send_cmd FC87 130113"}));
    // The callback given to the first start() stays in use across the reset: it hears OFF and
    // READY again without another start().
    EXPECT_EQ(reported(), (std::vector<BTstackAdapter::BTSTACK_STATE>{
                              BTstackAdapter::READY, BTstackAdapter::OFF, BTstackAdapter::READY}));
}

// Digits are read from the front and the rest is ignored, so "000042" gives 42 and "123456
// trailing" gives 123456. Without a leading digit, or above the unsigned 32-bit range, pairing
// stays open: 4294967295 is taken, 4294967296 is not. The calls come from setPasskey() itself,
// with no start() before it.
TEST_F(Adapter, PasskeyTextsSelectTheLePairing) {
    const std::vector<std::string> open{"sm_set_io_capabilities 3", "sm_set_authentication_requirements 0"};
    const auto fixed = [](const std::string& number) {
        return std::vector<std::string>{"sm_set_io_capabilities 0", "sm_set_authentication_requirements 4",
                                        "sm_use_fixed_passkey_in_display_role " + number};
    };
    const struct {
        const char* text;
        std::vector<std::string> calls;
    } cases[] = {
        {"", open},
        {"a123456", open},
        {"000042", fixed("42")},
        {"123456 trailing", fixed("123456")},
        {"4294967295", fixed("4294967295")},
        {"4294967296", open},
        {"99999999999999999999999", open},
    };
    for (const auto& c : cases) {
        stack.clearCalls();
        adapter->setPasskey(c.text);
        stack.settle();
        EXPECT_EQ(stack.calls(), c.calls) << c.text;
    }
}

TEST_F(Adapter, WatchdogDropsPendingWorkPowersOffAndReportsWithoutTheLock) {
    adapter->setDevicePincode("1234");
    // The hanging power-on leaves the state at "init" with the watchdog running. The manual clock
    // stands still until advanceTime(), so the second start() below happens at the same instant as
    // this one.
    startWith(StandInStack::PowerOn::Hangs);
    EXPECT_EQ(adapter->getState(), "init");
    int pending = 0;
    // Returns false and is therefore tried again and again, which gives the watchdog pending work
    // to drop.
    adapter->scheduleBTstackExecution([&] { return ++pending, false; }, 0, BTstackAdapter::GENERIC);
    stack.settle();

    // The owner's report comes while no adapter lock is held: another thread can read the state.
    bool otherThreadGotState = false;
    // Replaces the callback of startWith(): both append to reports, yet the list expected below
    // holds INIT_FAILED and OFF once each.
    adapter->start([&](BTstackAdapter::BTSTACK_STATE state) {
        if (state == BTstackAdapter::INIT_FAILED) {
            // getState() on another thread would have to wait if the adapter still held its lock
            // during the report. The ten seconds are real time, independent of the manual clock.
            auto read = std::async(std::launch::async, [&] { return adapter->getState(); });
            otherThreadGotState = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        }
        std::lock_guard<std::mutex> lock(reportsMutex);
        reports.push_back(state);
    });
    stack.settle();
    stack.clearCalls();
    // Stops just short of the limit; the 2 ms added below reach 2000, so the two checks pin the
    // watchdog to within 2 ms.
    stack.advanceTime(1998);
    EXPECT_TRUE(reported().empty());
    const int triesBefore = pending;
    stack.advanceTime(2);
    EXPECT_EQ(reported(),
              (std::vector<BTstackAdapter::BTSTACK_STATE>{BTstackAdapter::INIT_FAILED, BTstackAdapter::OFF}));
    EXPECT_TRUE(otherThreadGotState);
    EXPECT_EQ(stack.callsStartingWith("hci_power_control"), std::vector<std::string>{"hci_power_control 0"});
    // A surviving task would be tried again during these 5000 ms and raise pending.
    stack.advanceTime(5000);
    EXPECT_EQ(pending, triesBefore);
    EXPECT_EQ(adapter->getState(), "off");
}

// The rows run in order on one adapter, each from the state the row before left. 200 after 6
// reports ERROR a second time, so an unchanged text does not by itself suppress a report, while 3,
// 4 and 5 set "off" silently. State 2 has to stay last, because the watchdog check after the loop
// relies on it.
TEST_F(Adapter, StackStatesSetTheTextAndReportsAsListed) {
    startWith(StandInStack::PowerOn::Hangs);
    stack.advanceTime(100);
    const struct {
        std::uint8_t state;
        const char* text;
        std::vector<BTstackAdapter::BTSTACK_STATE> reports;
    } cases[] = {
        {0, "off", {BTstackAdapter::OFF}},
        {3, "off", {}},
        {4, "off", {}},
        {5, "off", {}},
        {6, "error", {BTstackAdapter::ERROR}},
        {200, "error", {BTstackAdapter::ERROR}},
        {2, "ready", {BTstackAdapter::READY}},
    };
    for (const auto& c : cases) {
        reports.clear();
        stack.injectState(c.state);
        stack.settle();
        EXPECT_EQ(adapter->getState(), c.text) << int(c.state);
        EXPECT_EQ(reported(), c.reports) << int(c.state);
    }
    // The ready state stopped the watchdog of the earlier "init".
    reports.clear();
    stack.advanceTime(5000);
    EXPECT_TRUE(reported().empty());
}

// The call record is not cleared inside the loop, so the count is a running total: ten failures
// send no power-off and the eleventh sends one. No start() is needed, as the injected events alone
// drive the adapter.
TEST_F(Adapter, ElevenPowerOnFailuresStopTheTries) {
    for (int failure = 1; failure <= 11; ++failure) {
        stack.injectHciEvent({platform::bt::BTSTACK_EVENT_POWERON_FAILED, 0});
        stack.settle();
        EXPECT_EQ(adapter->getState(), "error");
        EXPECT_EQ(stack.callsStartingWith("hci_power_control 0").size(), failure == 11 ? 1u : 0u) << failure;
    }
    // A short or foreign packet changes nothing.
    stack.injectHciEvent({platform::bt::BTSTACK_EVENT_STATE});
    // Has the event code and a length byte, but no state byte behind them.
    stack.injectHciEvent({platform::bt::BTSTACK_EVENT_STATE, 0});
    stack.settle();
    EXPECT_EQ(adapter->getState(), "error");
}

// The layers come down largely against the order of their set-up: l2cap, rfcomm, sdp go up, and
// sdp, rfcomm, l2cap come down, followed by hci, with the run loop last. A layer added to the
// adapter needs its entry in both lists.
TEST_F(Adapter, ConstructionAndDestructionSetUpAndTearDownTheStackInOrder) {
    EXPECT_EQ(built,
              (std::vector<std::string>{
                  "btstack_memory_init", "btstack_run_loop_init", "hci_init " + bttest::kTty + " 3000000 1",
                  "hci_add_event_handler", "l2cap_init", "rfcomm_init", "sdp_init", "sm_init",
                  "sm_add_event_handler", "att_server_init", "att_server_register_packet_handler",
                  "gatt_client_init", "bnep_init", "bnep_register_service 1116 1691", "btstack_network_init",
                  "hci_set_inquiry_mode 2"}));
    adapter.reset();
    EXPECT_EQ(stack.calls(),
              (std::vector<std::string>{"btstack_run_loop_trigger_exit", "bnep_unregister_service 1116",
                                        "att_server_deinit", "sm_remove_event_handler", "sm_deinit",
                                        "bnep_deinit", "sdp_deinit", "rfcomm_deinit", "l2cap_deinit",
                                        "hci_remove_event_handler", "hci_close", "hci_deinit",
                                        "btstack_memory_deinit", "btstack_run_loop_deinit"}));
    // A timer left armed could still call into the destroyed adapter.
    EXPECT_EQ(stack.armedTimers(), 0u);
}

// Two timers may carry the same name, and one removal ends both. The last argument of
// addUserTimer() set to true makes a timer fire a single time.
TEST_F(Adapter, UserTimersShareNamesAndStopAtRemoval) {
    std::vector<std::string> fired;
    const std::uint32_t start = now();
    std::vector<std::uint32_t> singleAt;
    adapter->removeUserTimer("link");  // before the timers exist: marks nothing
    adapter->addUserTimer(
        "link", 1000, [&] { fired.push_back("one"); }, false);
    adapter->addUserTimer(
        "link", 1000, [&] { fired.push_back("two"); }, false);
    adapter->addUserTimer(
        "once", 1000, [&] { singleAt.push_back(now()); }, true);
    stack.settle();
    const std::size_t tick = 1;  // the service tick
    EXPECT_EQ(stack.armedTimers(), tick + 3);
    // The repeating pair fires at 1000 and at 2000, in the order they were added. "once" fires at
    // start + 1000 and is gone, which leaves 1 + 2 timers armed.
    stack.advanceTime(2000);
    EXPECT_EQ(fired, (std::vector<std::string>{"one", "two", "one", "two"}));
    EXPECT_EQ(singleAt, std::vector<std::uint32_t>{start + 1000});
    EXPECT_EQ(stack.armedTimers(), tick + 2);

    adapter->removeUserTimer("link");
    stack.settle();
    fired.clear();
    stack.advanceTime(1000);
    EXPECT_TRUE(fired.empty());
    // Counted after a further period has passed, so the test does not demand that the timers are
    // disarmed at the moment of removal.
    EXPECT_EQ(stack.armedTimers(), tick);
}

TEST_F(Adapter, DeferredCallbacksRunAfterThePassThatMadeThem) {
    std::vector<std::string> order;
    // Queued from one task, so that both run in the pass that it is part of.
    adapter->scheduleBTstackExecution(
        [&] {
            adapter->scheduleBTstackExecution(
                [&] {
                    // Registered before "task" is noted: an immediate call would put "deferred"
                    // first, and a call straight after this task would put it ahead of "next
                    // task".
                    adapter->addUserCallback([&] { order.push_back("deferred"); });
                    order.push_back("task");
                    return true;
                },
                0, BTstackAdapter::GENERIC);
            adapter->scheduleBTstackExecution([&] { return order.push_back("next task"), true; }, 0,
                                              BTstackAdapter::GENERIC);
            return true;
        },
        0, BTstackAdapter::GENERIC);
    stack.settle();
    EXPECT_EQ(order, (std::vector<std::string>{"task", "next task", "deferred"}));
}
