#include <gtest/gtest.h>

#include "app/Sentry.h"

namespace {

struct Level {
    int level, time, other, floats;
};

Level epoch(Sentry& s, int timeMs, int result) {
    s.initAlert(timeMs);
    s.setEpochState(result);
    s.updateAlert();
    Level l{};
    s.getAlert(l.level, l.time, l.other, l.floats);
    return l;
}

}  // namespace

// Episodes: level 14 until the first fixed epoch; an alert holds its level until the time-out has
// passed after the last alert; a higher level within an episode counts once more; a time-out of
// 0 clears the counters at the first epoch without alert; the owner's reset clears everything.
TEST(Sentry, EpisodeBookkeeping) {
    SentryParams cfg;
    Sentry s(cfg);
    Level l{};
    s.getAlert(l.level, l.time, l.other, l.floats);
    EXPECT_EQ(l.level, 15);  // off
    cfg.enabled = true;
    cfg.timeoutSec = 10;
    cfg.mvto = true;

    struct Step {
        int second, result;
        Level expect;
    };
    const Step steps[] = {
        {0, 1, {14, 0, 0, 0}},     // not started: alerts do not count
        {1, 0, {0, 1000, 0, 0}},   // first fixed epoch
        {2, 2, {2, 2000, 0, 1}},   // moved
        {3, 0, {2, 2000, 0, 1}},
        {12, 0, {2, 2000, 0, 1}},  // 10 s after the alert: not yet more
        {13, 0, {0, 13000, 0, 1}}, // the episode ends at this epoch's time; the counter stays
        {14, 1, {1, 14000, 1, 1}}, // no solution: a new episode
        {15, 1, {1, 15000, 1, 1}}, // the same episode
        {16, 2, {2, 16000, 1, 2}}, // higher level in it: counted once more
        {17, 2, {2, 17000, 1, 2}},
    };
    for (const Step& k : steps) {
        const Level got = epoch(s, k.second * 1000, k.result);
        EXPECT_EQ(got.level, k.expect.level) << k.second;
        EXPECT_EQ(got.time, k.expect.time) << k.second;
        EXPECT_EQ(got.other, k.expect.other) << k.second;
        EXPECT_EQ(got.floats, k.expect.floats) << k.second;
    }
    EXPECT_EQ(epoch(s, 40000, 0).level, 0);
    // Without mvto only episodes of level 1 end.
    cfg.mvto = false;
    epoch(s, 41000, 1);
    EXPECT_EQ(epoch(s, 60000, 0).level, 0);
    epoch(s, 61000, 2);
    EXPECT_EQ(epoch(s, 80000, 0).level, 2);

    cfg.timeoutSec = 0;
    epoch(s, 82000, 1);
    l = epoch(s, 83000, 0);
    EXPECT_EQ(l.other, 0);
    EXPECT_EQ(l.floats, 0);

    cfg.timeoutSec = 10;
    epoch(s, 84000, 2);
    cfg.resetRequest = true;
    l = epoch(s, 85000, 1);
    EXPECT_EQ(l.level, 14);
    EXPECT_EQ(l.floats, 0);
    EXPECT_FALSE(cfg.resetRequest);
}
