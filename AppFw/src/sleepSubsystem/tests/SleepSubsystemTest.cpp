/*
 * Runs the real SleepSubsystem against the simulated MCU, a fixed clock and a recorder in place of
 * the system's actions. A test makes a subsystem with ready(), empties the recorder, asks for
 * sleep and checks both the recorded shutdown and the count in the MCU. No epochs are posted here,
 * so the drift correction stays out and the counts are plain seconds.
 */
#include "sleepSubsystem/SleepSubsystem.h"

#include <Poco/Util/Application.h>
#include <gtest/gtest.h>

#include "SleepFixture.h"
#include "osActions/OsActions.h"
#include "util/GpsClock.h"

namespace {

using namespace std::chrono_literals;
using sleeptest::world;
using WakeTime = SleepSubsystem::WakeTime;

// The subsystem only needs one to exist.
class TestApp : public Poco::Util::Application {};

class Sleep : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(world().loaded);
        sleeptest::resetSessions();
        world().mcu.clearFaults();
        world().mcu.control("reset");
        world().mcu.setManualTime(true);
        // The lambda holds this fixture's address, so TearDown() must remove it, as it must the
        // recorder.
        util::gpsclock::setForTesting([this] { return now; });
        zek::os::setSystemActions(&actions);
        mode("off");
    }
    void TearDown() override {
        zek::os::setSystemActions(nullptr);
        util::gpsclock::setForTesting({});
    }
    static void mode(const std::string& m) { ConfigUtil::getInstance().setString("par.sess.mode", m, false); }
    // A subsystem initialised with the clock known; started when asked.
    std::unique_ptr<SleepSubsystem> ready(bool started = true) {
        auto s = std::make_unique<SleepSubsystem>();
        s->initialize(app);
        if (started) {
            s->start();
        }
        // Drops what initialize() itself wrote to the timers.
        world().mcu.clearRecord();
        return s;
    }
    bool shutDown() const {
        const auto a = actions.actions();
        return std::find(a.begin(), a.end(), "script /home/root/application/sbin/powerdown.sh") != a.end();
    }
    // The wake-up count programmed, or nullopt when nothing went to sleep.
    std::optional<std::uint32_t> programmed() const {
        // The count is meaningful only after a shutdown; a cancelled sleep programs nothing, and
        // whatever the simulator holds would pass for a result.
        if (!shutDown()) {
            return std::nullopt;
        }
        return world().mcu.wakeupCount();
    }

    TestApp app;
    WakeTime now{std::chrono::seconds(1'700'000'000)};
    zek::os::RecordingSystemActions actions;
};

TEST_F(Sleep, DecidesTheWakeUpFromTimeAndClients) {
    struct Case {
        const char* name;
        std::optional<int> until;  // seconds from now
        std::vector<std::optional<unsigned>> clients;
        std::optional<std::uint32_t> wake;  // nullopt: stays on; 0: indefinite
    };
    // With offset 60 and minimum 30: clients at 300 and 120 beat the 200 s time with 120, leaving
    // 60. A delay of 90 leaves 30, not above the minimum. A delay of 50 is below the offset, stays
    // 50 and passes.
    const std::vector<Case> cases = {
        {"nothing: indefinite", std::nullopt, {}, 0u},
        {"600 s ahead less the 60 s boot", 600, {}, 540u},
        {"the earliest client", 200, {300u, 120u}, 60u},
        {"a past time: the client decides", -5, {900u}, 840u},
        {"a past time, no client: indefinite", -5, {}, 0u},
        {"clients without a wish", std::nullopt, {std::nullopt, std::nullopt}, 0u},
        {"equal to the minimum: cancelled", std::nullopt, {90u}, std::nullopt},
        {"shorter than the offset: not adjusted", std::nullopt, {50u}, 50u},
    };
    for (const Case& c : cases) {
        auto s = ready();
        for (const auto& v : c.clients) {
            s->registerSleepClient([v] { return v; });
        }
        // Forgets the previous case's shutdown, which would otherwise hide a cancelled sleep.
        actions = {};
        if (c.until) {
            s->sleepUntil(now + std::chrono::seconds(*c.until));
        } else {
            s->sleep();
        }
        EXPECT_EQ(programmed(), c.wake) << c.name;
        if (c.wake) {
            EXPECT_EQ(world().mcu.jobClock(), 0u) << c.name << ": the clock restarted";
        }
    }
}

TEST_F(Sleep, RequestsBeforeReadinessWaitForIt) {
    mode("off");
    {
        auto s = ready(false);
        actions = {};
        s->sleep();  // mode off: at once, readiness not asked
        EXPECT_EQ(programmed(), 0u);
    }
    // In this mode sleep() has to wait for readiness as sleepUntil() does.
    mode("on");
    {
        auto s = ready(false);
        actions = {};
        s->sleepUntil(now + 1000s);
        s->sleepUntil(now + 600s);  // the later time point wins
        s->sleep();                 // and stays
        EXPECT_FALSE(shutDown()) << "held until started";
        s->start();
        // 600 less the offset of 60; the first request would have given 940.
        EXPECT_EQ(programmed(), 540u);
        actions = {};
        s->start();
        EXPECT_FALSE(shutDown()) << "the held request was cleared";
    }
    auto s = ready();
    const int id = s->registerSleepClient([] { return 5u; });
    EXPECT_TRUE(s->unregisterSleepClient(id));
    EXPECT_FALSE(s->unregisterSleepClient(id));
}

// A timed sleep that the MCU would not wake from leaves the receiver on; an indefinite one goes.
TEST_F(Sleep, ARefusedWakeUpTimeCancelsTheSleep) {
    auto s = ready();
    // Injected after ready(), whose initialize() also writes the timers.
    world().mcu.injectFault(mcusim::Fault::NoAck, -1, 0x50);
    actions = {};
    s->sleepUntil(now + 600s);
    EXPECT_FALSE(shutDown());
    // Goes through mcuSleep(), which ignores the MCU's answers. The recorder is still empty after
    // the cancelled sleep, so the shutdown seen next comes from this call.
    s->sleep();
    EXPECT_TRUE(shutDown());
}

}  // namespace
