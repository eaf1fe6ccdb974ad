/*
 * Checks how an RTK solution gets into the receiver module's own position and covariance blocks.
 * SolutionBlockBuilder asks a source for the solution at a block's time and returns a rewritten
 * copy, or null when the block is to stay as it is. RtkSolutionSource is such a source: it holds
 * results from a fast and a slow path and gives out the one that fits the mode and is recent
 * enough. The builder is tested with a source that always answers, the real source with plain
 * times and solutions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "positioningCorrectionSubsystem/output/SolutionBlocks.h"
#include "positioningCorrectionSubsystem/cpd/CpdSolution.h"
#include "positioningCorrectionSubsystem/output/RtkSolutionSource.h"
#include "sbf/Sbf.h"

namespace solution_blocks_test {

constexpr std::uint16_t kBlockWeek = 2316;
constexpr std::uint32_t kBlockTow = 201600000;

// A module block of the given number with recognisable bytes everywhere.
std::vector<std::uint8_t> moduleBlock(std::uint16_t number, std::size_t length = 96, std::uint32_t tow = kBlockTow) {
    sbf::BlockWriter w(number, 2, tow, kBlockWeek);
    // Every byte after the header and time equals its own offset, so a byte that was overwritten
    // or moved shows up in the comparison.
    for (std::size_t i = 14; i < length; ++i)
        w.u1(i, static_cast<std::uint8_t>(i));
    // Written after the loop, as it replaces the pattern. Mode and error differ from what the
    // solution gives, so a missed write is noticed.
    w.u1(14, 0x81);  // mode 1, base bit set
    w.u1(15, 3);
    w.reserve(length);
    return w.finish();
}

SbfNotification::Ptr notification(std::vector<std::uint8_t> bytes) {
    return SbfNotification::Ptr(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), Poco::Timestamp(), 0));
}

RoverSolution solution() {
    RoverSolution s;
    s.mode = 4;
    s.xyz[0] = 4027894.1234;
    s.xyz[1] = 307045.5678;
    s.xyz[2] = 4919474.9012;
    s.llh[0] = 0.8;
    s.llh[1] = 0.07;
    s.llh[2] = 321.5;
    s.nrSv = 17;
    s.referenceId = 25;
    s.meanCorrAgeCs = 120;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            s.cov[i][j] = i == j ? 1e-4 * (i + 1) : 1e-6 * (i + j);
    // The matrix is symmetric: 1e-4 to 4e-4 on the diagonal, and off it a value that depends on i
    // + j, such as 1e-6 for (0, 1).
    s.hasCov = true;
    return s;
}

// Answers for any week and time, so a null result from the builder can only be due to the block
// itself.
struct FixedSource : RoverSolutionSource {
    bool solutionFor(std::uint16_t, std::uint32_t, RoverSolution& out) override {
        out = solution();
        return true;
    }
};

TEST(SolutionBlocks, WritesTheSolutionFieldsAndKeepsTheModulesOtherBytes) {
    struct Case {
        std::uint16_t number;
        std::vector<std::size_t> written;  // offsets of the bytes the solution owns
    };
    auto range = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> r;
        for (std::size_t i = from; i < to; ++i)
            r.push_back(i);
        return r;
    };
    auto join = [](std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Bytes 14 to 39, 74 and 76 to 79. What lies between them, such as 40 to 73 and 75, has to
    // stay the module's.
    const std::vector<std::size_t> pvt = join(join(range(14, 40), {74}), range(76, 80));
    const Case cases[] = {{4006, pvt}, {4007, pvt}, {5905, range(14, 56)}, {5906, range(14, 56)}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> in = moduleBlock(c.number);
        FixedSource source;
        SbfNotification::Ptr out = SolutionBlockBuilder::replace(*notification(in), source);
        ASSERT_FALSE(out.isNull()) << c.number;
        const std::vector<std::uint8_t>& b = *out->block;
        ASSERT_EQ(b.size(), in.size());
        EXPECT_EQ(out->flags, 0x1u);
        // The rewritten bytes need a new CRC, or readers of the block would reject it.
        EXPECT_EQ(sbf::checkBlock(b.data(), b.size()), sbf::BlockCheck::Ok) << c.number;
        sbf::BlockView v(b);
        EXPECT_EQ(*v.u1(14), 0x84) << "mode 4 with the module's base bit";
        EXPECT_EQ(*v.u1(15), 0);
        // Starts at 16 because mode and error were checked above; the header is left out since its
        // CRC changes.
        for (std::size_t i = 16; i < in.size(); ++i) {
            const bool owned = std::find(c.written.begin(), c.written.end(), i) != c.written.end();
            if (!owned) {
                EXPECT_EQ(b[i], in[i]) << c.number << " byte " << i;
            }
        }
        const RoverSolution s = solution();
        switch (c.number) {
            case 4006:
                EXPECT_DOUBLE_EQ(*v.f8(16), s.xyz[0]);
                EXPECT_DOUBLE_EQ(*v.f8(32), s.xyz[2]);
                break;
            case 4007:
                EXPECT_DOUBLE_EQ(*v.f8(16), s.llh[0]);
                EXPECT_DOUBLE_EQ(*v.f8(32), s.llh[2]);
                break;
            case 5905:
                EXPECT_FLOAT_EQ(*v.f4(16), 1e-4f);
                EXPECT_FLOAT_EQ(*v.f4(28), 4e-4f);
                // The covariances follow the four variances, so offset 32 holds the x-y term,
                // 1e-6.
                EXPECT_FLOAT_EQ(*v.f4(32), 1e-6f);
                break;
            default: {
                // The local variances keep the trace of the position part.
                const double trace = *v.f4(16) + *v.f4(20) + *v.f4(24);
                EXPECT_NEAR(trace, 6e-4, 1e-9);
                EXPECT_FLOAT_EQ(*v.f4(28), 4e-4f);
            }
        }
        if (c.number == 4006 || c.number == 4007) {
            EXPECT_EQ(*v.u1(74), 17);
            EXPECT_EQ(*v.u2(76), 25);
            // The correction age is in hundredths of a second: 120 is 1.2 s.
            EXPECT_EQ(*v.u2(78), 120);
        }
    }
}

TEST(SolutionBlocks, LeavesOtherShortAndUndatedBlocksAlone) {
    // The short blocks end before the last field to be written: a PVT block needs 80 bytes and has
    // 76, a covariance block needs 56 and has 52.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"channel status", moduleBlock(4013)},
        {"short PVT", moduleBlock(4006, 76)},
        {"short covariance", moduleBlock(5906, 52)},
        {"no time", moduleBlock(4007, 96, sbf::kDnuU4)},
    };
    for (const Case& c : cases) {
        FixedSource source;
        EXPECT_TRUE(SolutionBlockBuilder::replace(*notification(c.bytes), source).isNull()) << c.name;
    }
}

TEST(RtkSolutionSource, TakesTheModesPathNoOlderThanTheLimit) {
    using Path = RtkSolutionSource::Path;
    // The lag is the block's time less the solution's. Positive means an older solution, negative
    // a block from before the solution.
    struct Case {
        const char* name;
        std::uint8_t mode;
        bool extrapolate;
        Path path;
        std::int64_t blockLagMs;
        bool used;
    } cases[] = {
        {"fixed, fast, same epoch", 4, true, Path::Fast, 0, true},
        {"float", 5, true, Path::Fast, 0, true},
        {"none", 0, true, Path::Fast, 0, false},
        {"slow result in extrapolation mode", 4, true, Path::Slow, 0, false},
        {"fast result in delay mode", 4, false, Path::Fast, 0, false},
        {"slow result in delay mode", 4, false, Path::Slow, 1000, true},
        {"at the limit", 4, true, Path::Fast, 10000, true},
        {"past the limit", 4, true, Path::Fast, 10001, false},
        {"older block", 4, true, Path::Fast, -1000, false},
    };
    for (const Case& c : cases) {
        RtkSolutionSource source;
        // The limit of 10 s is inclusive: a lag of 10000 ms is used, 10001 is not.
        source.setMode(c.extrapolate, 10.0);
        RoverSolution s = solution();
        s.mode = c.mode;
        source.update(c.path, kBlockWeek, kBlockTow, s);
        RoverSolution out;
        // Added up in 64-bit signed numbers, so that the negative lag works before the cast.
        const std::int64_t tow = kBlockTow + c.blockLagMs;
        EXPECT_EQ(source.solutionFor(kBlockWeek, static_cast<std::uint32_t>(tow), out), c.used) << c.name;
        if (c.used) {
            EXPECT_EQ(out.mode, c.mode) << c.name;
        }
    }
}

TEST(RtkSolutionSource, CountsAgeAcrossTheWeekAndTheModulesWeekRollOver) {
    RtkSolutionSource source;
    // The last second of the week, so a block at time 0 of week 2317 is just 1 s younger.
    source.update(RtkSolutionSource::Path::Fast, 2316, 604799000, solution());
    RoverSolution out;
    // WNc of the module is the week modulo 1024.
    EXPECT_TRUE(source.solutionFor(2317 % 1024, 0, out));
    // 40 s into the new week is 41 s after the solution, too old. Without the week taken into
    // account the age would come out negative instead.
    EXPECT_FALSE(source.solutionFor(2317 % 1024, 40000, out));
    source.clear();
    // The very time of the solution, which would be within the limit if clear() had left anything.
    EXPECT_FALSE(source.solutionFor(2316, 604799000, out));
}

TEST(RtkSolutionSource, SolutionRecordGivesTheBlockFields) {
    struct Case {
        Cpd::Solution::Type type;
        std::uint8_t mode;
    } cases[] = {{Cpd::Solution::NONE, 0}, {Cpd::Solution::FLOAT, 5}, {Cpd::Solution::FIXED, 4}, {Cpd::Solution::CODE, 0}};
    // A code-only solution is treated like none: mode 0 and a false return.
    for (const Case& c : cases) {
        Cpd::Solution in;
        in.type = c.type;
        in.rPos = Vect3d(4027894.0, 307045.0, 4919474.0);
        in.refStationId = 25;
        in.fAgeGPS = 1.234f;
        // Set once for the pair; both mirrored elements of the full matrix must receive it.
        in.CovPos[Cpd::Solution::covAt(2, 1)] = 7e-5;
        in.CovPos[Cpd::Solution::covAt(3, 3)] = 2e-3;
        RoverSolution s;
        EXPECT_EQ(RtkSolutionSource::fromSolution(in, s), c.mode != 0);
        EXPECT_EQ(s.mode, c.mode);
        if (c.mode == 0)
            continue;
        EXPECT_EQ(s.referenceId, 25);
        // 1.234 s becomes 123 hundredths.
        EXPECT_EQ(s.meanCorrAgeCs, 123);
        EXPECT_DOUBLE_EQ(s.cov[1][2], 7e-5);
        EXPECT_DOUBLE_EQ(s.cov[2][1], 7e-5);
        EXPECT_DOUBLE_EQ(s.cov[3][3], 2e-3);
        // Latitude and longitude in radians, about 50.8 and 4.36 degrees, derived from the
        // Cartesian position.
        EXPECT_NEAR(s.llh[0], 0.88659, 1e-4);
        EXPECT_NEAR(s.llh[1], 0.07608, 1e-4);
    }
}

}  // namespace solution_blocks_test
