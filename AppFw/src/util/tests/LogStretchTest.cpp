#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "util/LogStretch.h"

namespace {

using std::chrono::milliseconds;

class ManualClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override { return _now; }
    void sleepFor(milliseconds d) override { _now += d; }
    void advance(milliseconds d) { _now += d; }

  private:
    std::chrono::steady_clock::time_point _now{std::chrono::hours(1)};
};

// What a caller writes: the begin of a stretch, and its end with the count.
struct Said {
    ManualClock clock;
    LogStretch stretch{&clock};
    std::string lines;

    void step(char c) {
        if (c == 'x') {
            if (stretch.occur())
                lines += "begin ";
        } else if (c == '.') {
            if (const auto n = stretch.end(); n > 0)
                lines += "end:" + std::to_string(n) + " ";
        } else if (c == 'e') {
            std::uint64_t before = 0;
            if (stretch.occurEvent(before))
                lines += before > 0 ? "end:" + std::to_string(before) + " begin " : "begin ";
        } else if (c == 'q') {
            if (const auto n = stretch.quiet(); n > 0)
                lines += "end:" + std::to_string(n) + " ";
        }
        clock.advance(milliseconds(100));
    }
    std::string run(const std::string& steps) {
        for (char c : steps)
            step(c);
        return lines;
    }
};

}  // namespace

// Each step is 100 ms apart: x an occurrence, . the condition seen absent, _ nothing seen.
TEST(LogStretch, AStretchIsSaidOnceAndItsEndOnceItHasStayedGoneForASecond) {
    const struct {
        const char* steps;
        const char* said;
    } cases[] = {
        {"xxxx", "begin "},
        // Gone at the first '.', said at the first look a second later.
        {"xxx...........", "begin end:3 "},
        // Back within the second: the same stretch, its count going on.
        {"xx.x.x.xx...........", "begin end:6 "},
        {"xx.........x.........x...........", "begin end:4 "},
        // Back after a second without a look: a new stretch; the first one's end went unsaid.
        {"xx.__________xx...........", "begin begin end:2 "},
        {"xx...........xx...........", "begin end:2 begin end:2 "},
        {"...", ""},
    };
    for (const auto& c : cases) {
        Said s;
        EXPECT_EQ(s.run(c.steps), c.said) << c.steps;
    }
}

// A condition that crosses its mark several times a second for a minute is one stretch.
TEST(LogStretch, AConditionThatComesAndGoesSeveralTimesASecondIsOneStretch) {
    Said s;
    std::string minute;
    for (int i = 0; i < 150; ++i)
        minute += "xx.x.";
    EXPECT_EQ(s.run(minute + std::string(12, '.')), "begin end:450 ");
    EXPECT_FALSE(s.stretch.open());
}

// Failures that no success need follow: a stretch ends once none has come for a second, which
// the next failure or a look at a quiet time says.
TEST(LogStretch, AnEventStretchEndsOnceNoneHasComeForASecond) {
    const struct {
        const char* steps;
        const char* said;
    } cases[] = {
        {"e_e_e_e_e", "begin "},           {"eee________q", "begin "},
        {"eee_________q", "begin end:3 "}, {"ee__________e_e", "begin end:2 begin "},
        {"e________e________e", "begin "}, {"q", ""},
    };
    for (const auto& c : cases) {
        Said s;
        EXPECT_EQ(s.run(c.steps), c.said) << c.steps;
    }
}

TEST(LogStretch, FinishEndsAtOnceAndCountTellsTheOpenStretch) {
    Said s;
    s.run("xxx.x");
    EXPECT_TRUE(s.stretch.open());
    EXPECT_EQ(s.stretch.count(), 4u);
    EXPECT_EQ(s.stretch.finish(), 4u);
    EXPECT_FALSE(s.stretch.open());
    EXPECT_EQ(s.stretch.finish(), 0u);
    EXPECT_EQ(s.run("x"), "begin begin ");
}
