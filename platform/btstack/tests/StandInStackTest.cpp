#include "btstack/StandInStack.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using platform::bt::StandInStack;
using platform::bt::TimerSource;

namespace {

struct LoopFixture : ::testing::Test {
    LoopFixture() {
        stack.setManualClock(true);
        stack.hci_add_event_handler(&handler);
        loop = std::thread([this] { stack.btstack_run_loop_execute(); });
        stack.waitUntilRunning();
    }
    ~LoopFixture() override {
        stack.btstack_run_loop_trigger_exit();
        loop.join();
    }

    // A timer that re-arms itself for its period and notes the loop time of each expiry.
    struct Ticker {
        TimerSource timer;
        StandInStack* stack = nullptr;
        std::uint32_t period = 0;
        std::vector<std::uint32_t> fired;
    };
    static void tick(TimerSource* timer) {
        auto* ticker = static_cast<Ticker*>(timer->context);
        ticker->fired.push_back(ticker->stack->btstack_run_loop_get_time_ms());
        ticker->stack->btstack_run_loop_set_timer(timer, ticker->period);
        ticker->stack->btstack_run_loop_add_timer(timer);
    }

    StandInStack stack;
    std::vector<std::vector<std::uint8_t>> events;
    platform::bt::PacketCallbackRegistration handler{
        [this](std::uint8_t, std::uint16_t, const std::uint8_t* packet, std::uint16_t size) {
            events.emplace_back(packet, packet + size);
        }};
    std::thread loop;
};

}  // namespace

TEST_F(LoopFixture, TimersRunAtTheirOwnTimeOnTheMovedClock) {
    Ticker ticker;
    ticker.stack = &stack;
    ticker.period = 1000;
    ticker.timer.process = &tick;
    ticker.timer.context = &ticker;
    const std::uint32_t start = stack.btstack_run_loop_get_time_ms();
    stack.btstack_run_loop_set_timer(&ticker.timer, 1000);
    stack.btstack_run_loop_add_timer(&ticker.timer);
    stack.advanceTime(999);
    EXPECT_TRUE(ticker.fired.empty());
    stack.advanceTime(3501);
    ASSERT_EQ(ticker.fired.size(), 4u);
    for (std::size_t i = 0; i < ticker.fired.size(); ++i) {
        EXPECT_EQ(ticker.fired[i] - start, 1000 * (i + 1));
    }
    EXPECT_TRUE(stack.btstack_run_loop_remove_timer(&ticker.timer));
    EXPECT_FALSE(stack.btstack_run_loop_remove_timer(&ticker.timer));
    stack.advanceTime(5000);
    EXPECT_EQ(ticker.fired.size(), 4u);
}

TEST_F(LoopFixture, AWaitingRegistrationIsQueuedOnce) {
    int runs = 0;
    platform::bt::ContextCallbackRegistration registration{
        [](void* context) { ++*static_cast<int*>(context); }, &runs};
    {
        // Queued twice before the loop can take it: one run.
        stack.btstack_run_loop_execute_on_main_thread(&registration);
        stack.btstack_run_loop_execute_on_main_thread(&registration);
    }
    stack.settle();
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, 2);
    const int before = runs;
    stack.btstack_run_loop_execute_on_main_thread(&registration);
    stack.settle();
    EXPECT_EQ(runs, before + 1);
}

TEST_F(LoopFixture, PowerStatesFollowTheControllersOutcome) {
    using Outcome = StandInStack::PowerOn;
    const std::vector<std::uint8_t> init{0x60, 1, 1}, working{0x60, 1, 2}, halting{0x60, 1, 3},
        off{0x60, 1, 0}, failed{0x62, 0};
    struct Case {
        Outcome outcome;
        std::vector<std::vector<std::uint8_t>> on, thenOff;
    };
    for (const Case& c :
         {Case{Outcome::Works, {init, working}, {halting, off}}, Case{Outcome::Hangs, {init}, {halting, off}},
          Case{Outcome::Fails, {init, failed}, {}}}) {
        stack.setPowerOnOutcome(c.outcome);
        events.clear();
        stack.hci_power_control(true);
        if (c.outcome != Outcome::Fails) {
            stack.hci_power_control(true);  // on already: no new states
        }
        stack.settle();
        EXPECT_EQ(events, c.on);
        events.clear();
        stack.hci_power_control(false);
        stack.settle();
        EXPECT_EQ(events, c.thenOff);
    }
    EXPECT_EQ(stack.callsStartingWith("hci_power_control 1").size(), 5u);
}

TEST_F(LoopFixture, APowerOffClearsTheControllersAdvertisingAndScan) {
    stack.hci_power_control(true);
    stack.settle();
    const std::uint8_t flags[] = {0x02, 0x01, 0x06};
    stack.gap_advertisements_set_data(3, flags);
    stack.gap_advertisements_enable(true);
    platform::bt::LeExtendedAdvertisingParameters connectable;
    connectable.eventProperties = 0x0001;
    std::uint8_t set = 255;
    stack.gap_extended_advertising_setup(connectable, &set);
    stack.gap_extended_advertising_set_adv_data(set, 3, flags);
    EXPECT_EQ(stack.gap_extended_advertising_start(set, 0, 0), 0);
    EXPECT_EQ(stack.gap_periodic_advertising_start(set, 0), 0);
    stack.gap_start_scan();
    const StandInStack::Advertising on = stack.advertising();
    EXPECT_TRUE(on.legacy);
    EXPECT_EQ(on.legacyData, std::vector<std::uint8_t>(flags, flags + 3));
    ASSERT_EQ(on.sets.count(set), 1u);
    EXPECT_TRUE(on.sets.at(set).started);
    EXPECT_TRUE(on.sets.at(set).periodicStarted);
    EXPECT_TRUE(stack.advertisesConnectable());
    EXPECT_TRUE(stack.leScanning());

    stack.hci_power_control(false);
    stack.hci_power_control(true);
    stack.settle();
    EXPECT_FALSE(stack.advertising().legacy);
    EXPECT_TRUE(stack.advertising().sets.empty());
    EXPECT_FALSE(stack.advertisesConnectable());
    EXPECT_FALSE(stack.leScanning());
    // The old handle names no set now, and a new set does not take it.
    stack.clearCalls();
    EXPECT_EQ(stack.gap_extended_advertising_start(set, 0, 0), 0x42);
    EXPECT_EQ(stack.calls(), std::vector<std::string>{"gap_extended_advertising_start 0 0 0 -> 42"});
    std::uint8_t again = 255;
    stack.gap_extended_advertising_setup(connectable, &again);
    EXPECT_NE(again, set);
}
