/*
 * Checks how separate SBF blocks for position, position covariance and velocity covariance become
 * one GNSS epoch for the IMU driver. Helpers build the blocks byte by byte, the handler under test
 * collects them by time, and a recording driver keeps each epoch it is given. Further tests cover
 * solutions that must be marked invalid and the limits on how often errors and clock differences
 * are logged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "imuSubsystem/ImuDriver.h"
#include "imuSubsystem/ImuSbfMessageHandler.h"
#include "util/TimeConversion.h"

namespace {

// Stores a copy of each epoch, so a test can look at both the number of hand-overs and their
// contents.
struct RecordingDriver : ImuDriverIF {
    std::vector<XMApiGnssData> epochs;
    void RunSolution(const XMApiGnssData& g) override { epochs.push_back(g); }
};

template <class T>
void put(std::vector<unsigned char>& b, std::size_t offset, T value) {
    std::memcpy(b.data() + offset, &value, sizeof value);
}

// Lays out the common SBF header: sync characters, identifier at 4, length at 6 and time of week
// at 8. Bytes 2 and 3, where SBF has its CRC, stay 0, so these blocks suit a handler called after
// any such check.
std::vector<unsigned char> block(std::uint16_t id, std::uint32_t tow, std::size_t length) {
    std::vector<unsigned char> b(length, 0);
    b[0] = '$';
    b[1] = '@';
    put(b, 4, id);
    put(b, 6, static_cast<std::uint16_t>(length));
    put(b, 8, tow);
    return b;
}

struct Epoch {
    std::uint32_t tow = 345600000;
    std::uint8_t mode = 4;
    std::uint8_t error = 0;
    std::uint8_t datum = 0;
    double pos[3] = {-3947762.0, 3364399.0, 3699428.0};
    float vel[3] = {0.1f, -0.2f, 0.3f};
    float posVar[3] = {0.0001f, 0.0004f, 0.0009f};
    float velVar[3] = {0.01f, 0.04f, 0.09f};

    std::vector<unsigned char> pvt() const {
        // The three positions are doubles at 16, 24 and 32, the velocities floats at 44, 48 and
        // 52; the offsets must match what the handler reads.
        auto b = block(ImuSbfMessageHandler::kPvtCartesian, tow, 96);
        b[14] = mode;
        b[15] = error;
        b[73] = datum;
        for (int i = 0; i < 3; ++i) {
            put(b, 16 + 8 * static_cast<std::size_t>(i), pos[i]);
            put(b, 44 + 4 * static_cast<std::size_t>(i), vel[i]);
        }
        return b;
    }
    std::vector<unsigned char> cov(std::uint16_t id) const {
        auto b = block(id, tow, 56);
        // Both covariance blocks share one layout, with the variances at 16, 20 and 24, so the
        // identifier alone decides which set goes in.
        const float* v = id == ImuSbfMessageHandler::kPosCovCartesian ? posVar : velVar;
        for (int i = 0; i < 3; ++i) {
            put(b, 16 + 4 * static_cast<std::size_t>(i), v[i]);
        }
        return b;
    }
};

void feed(ImuSbfMessageHandler& h, const std::vector<unsigned char>& b) {
    h.processMessage(b.data(), static_cast<unsigned int>(b.size()));
}

// The position block comes last here, so the epoch is complete and handed over during the third
// call.
void feedEpoch(ImuSbfMessageHandler& h, const Epoch& e) {
    feed(h, e.cov(ImuSbfMessageHandler::kVelCovCartesian));
    feed(h, e.cov(ImuSbfMessageHandler::kPosCovCartesian));
    feed(h, e.pvt());
}

}  // namespace

TEST(ImuSbfMessageHandler, AssemblesEpochsInAnyOrder) {
    RecordingDriver driver;
    ImuSbfMessageHandler h(driver);
    testsupport::LogCapture log("ImuSbfMessageHandler");
    Epoch e;
    feed(h, e.cov(ImuSbfMessageHandler::kVelCovCartesian));
    feed(h, e.cov(ImuSbfMessageHandler::kPosCovCartesian));
    EXPECT_TRUE(driver.epochs.empty());
    feed(h, e.pvt());
    ASSERT_EQ(driver.epochs.size(), 1u) << "one epoch, after the PVTCartesian block";
    const XMApiGnssData& g = driver.epochs[0];
    EXPECT_EQ(g.timeReq, e.tow);
    EXPECT_EQ(g.gnssTime, static_cast<std::int32_t>(e.tow));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g.pos[i], e.pos[i]) << "no antenna offsets: the position unchanged";
        EXPECT_EQ(g.vel[i], e.vel[i]);
        // The blocks carry variances and the driver gets standard deviations: 0.0004 becomes about
        // 0.02.
        EXPECT_EQ(g.posSigma[i], std::sqrt(e.posVar[i]));
        EXPECT_EQ(g.velSigma[i], std::sqrt(e.velVar[i]));
    }
    EXPECT_EQ(g.solutionType, 4);
    EXPECT_EQ(g.solutionValid, 1);

    // A block of a new time drops the old epoch's flags.
    Epoch next = e;
    // The first position block repeats an epoch already delivered and does not send it again. The
    // covariance 100 ms later then starts a new epoch, and the velocity block of the old time
    // cannot complete either one.
    next.tow += 100;
    feed(h, e.pvt());
    feed(h, next.cov(ImuSbfMessageHandler::kPosCovCartesian));
    feed(h, e.cov(ImuSbfMessageHandler::kVelCovCartesian));
    EXPECT_EQ(driver.epochs.size(), 1u);

    auto rev1 = e.pvt();
    // This sets a revision bit in the identifier's high byte: 4006 is 0x0FA6, and 0x2FA6 is 12198.
    // The handler compares the whole identifier, so a block of another revision is ignored.
    rev1[5] = 0x2F;
    feed(h, rev1);
    EXPECT_EQ(log.count("processMessage: Ignoring message with ID: 12198"), 1u) << log.all();
}

TEST(ImuSbfMessageHandler, SolutionTypesAndUnusableSolutions) {
    struct Mode {
        std::uint8_t mode, type;
    };
    // Modes without an entry of their own come out as mode + 10, as 132 gives 142. The sum is kept
    // in eight bits, so 246 + 10 = 256 wraps to 0.
    for (const Mode& m : {Mode{0, 0}, Mode{1, 1}, Mode{2, 2}, Mode{3, 13}, Mode{4, 4}, Mode{5, 3}, Mode{6, 16},
                          Mode{10, 20}, Mode{132, 142}, Mode{246, 0}}) {
        EXPECT_EQ(ImuSbfMessageHandler::solutionTypeOf(m.mode), m.type) << int(m.mode);
    }
    RecordingDriver driver;
    ImuSbfMessageHandler h(driver);
    testsupport::LogCapture log("ImuSbfMessageHandler");
    struct Case {
        const char* what;
        void (*change)(Epoch&);
        const char* line;
    };
    // The time moves on by 100 ms for each case, so no case can be completed by blocks of the one
    // before.
    std::uint32_t tow = 100000;
    for (const Case& c : {Case{"mode 0", [](Epoch& e) { e.mode = 0; }, nullptr},
                          Case{"datum 30", [](Epoch& e) { e.datum = 30; },
                               "prepareGnssData: Solution invalidated. Invalid datum value: 30"},
                          Case{"Cov_yy do-not-use", [](Epoch& e) { e.posVar[1] = -2e10f; }, nullptr},
                          Case{"X do-not-use", [](Epoch& e) { e.pos[0] = -2e10; }, nullptr},
                          Case{"error 3", [](Epoch& e) { e.error = 3; }, nullptr}}) {
        Epoch e;
        e.tow = tow += 100;
        c.change(e);
        feedEpoch(h, e);
        // An unusable solution is still handed over with its time, but with type 0, zero position
        // and sigmas of 1000, so the driver sees that the epoch took place.
        ASSERT_FALSE(driver.epochs.empty()) << c.what;
        const XMApiGnssData& g = driver.epochs.back();
        EXPECT_EQ(g.timeReq, e.tow) << c.what;
        EXPECT_EQ(g.solutionType, 0) << c.what;
        EXPECT_EQ(g.solutionValid, 0) << c.what;
        EXPECT_EQ(g.pos[0], 0.0) << c.what;
        EXPECT_EQ(g.posSigma[2], 1000.0f) << c.what;
        EXPECT_EQ(g.velSigma[0], 1000.0f) << c.what;
        if (c.line != nullptr) {
            EXPECT_EQ(log.count(c.line), 1u) << log.all();
        }
    }
}

TEST(ImuSbfMessageHandler, ARepeatedErrorIsLoggedAtAFallingRate) {
    RecordingDriver driver;
    ImuSbfMessageHandler h(driver);
    testsupport::LogCapture log("ImuSbfMessageHandler");
    for (int i = 0; i < 25; ++i) {
        Epoch e;
        e.tow = 200000 + 100 * static_cast<std::uint32_t>(i);
        e.error = 3;
        feedEpoch(h, e);
    }
    // With 25 epochs in error, this text appears at the 10th and the 20th, which the next two
    // checks confirm.
    EXPECT_EQ(log.count("error(PVTCartesian: DOP too large (larger than 15)) has occurred"), 2u) << log.all();
    EXPECT_EQ(log.count("has occurred 10 time(s)."), 1u);
    EXPECT_EQ(log.count("has occurred 20 time(s)."), 1u);
    EXPECT_EQ(ImuSbfMessageHandler::errorText(11), "unknown error code(11)");
    // The rate table's rows.
    const std::size_t before = log.count("has occurred");
    // The count is passed in directly, so high counts need no epochs. Six counts give five lines,
    // so one of them falls between two logging points.
    for (unsigned count : {100u, 150u, 600u, 900u, 3000u, 3600u}) {
        h.processError(count, 1, "PosCovCartesian");
    }
    EXPECT_EQ(log.count("has occurred") - before, 5u) << log.all();
}

// A clock that stays off the GNSS time (a replayed log) is told once, not at every epoch.
TEST(ImuSbfMessageHandler, ATimeDifferenceIsLoggedWhenItChangesBandOnly) {
    RecordingDriver driver;
    ImuSbfMessageHandler h(driver);
    testsupport::LogCapture log("ImuTimeMonitor");
    const auto now = static_cast<int>(TimeConversion::GetTimeOfWeek());
    for (int i = 0; i < 30; ++i) {
        // The difference starts at 3600000 ms and grows by about 1000 ms a call, but stays on the
        // same side of the 500 ms threshold, so 30 calls give one line.
        h.monitorTime(now + 3600000 + i * 1000);
    }
    EXPECT_EQ(log.count("which is more than the threshold 500 ms"), 1u) << log.all();
    // Back and off again within 10 s: no more lines.
    h.monitorTime(static_cast<int>(TimeConversion::GetTimeOfWeek()));
    // The base is the time read at the start, still about an hour off. The real clock has moved
    // little since the first line, so the 10 s limit holds this one back.
    h.monitorTime(now + 3600000);
    EXPECT_EQ(log.count("differ by"), 1u) << log.all();
}
