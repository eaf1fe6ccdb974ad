/*
 * Checks how a tilt solution is packed into the binary dt and DT messages and into text, and how
 * the deferred publisher behaves when it is stopped, slow or stuck. The format tests build
 * messages from one sample solution and read the fields back at fixed offsets. The publisher tests
 * share one process-wide publisher, so a small guard object swaps in a test handler and a manual
 * clock and puts the normal handler back. Time for the stall checks then moves by explicit
 * advances, while waits for the worker thread use the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include <unistd.h>

#include "LogCapture.h"
#include "ManualClock.h"
#include "imuSubsystem/ImuDtMessages.h"
#include "zekMessages/ZekFrame.h"

namespace {

// The fields are packed without padding, so an offset such as 11 is not aligned, and memcpy reads
// it where a pointer cast might not. The bytes are taken in the host's order.
std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
float f32(const std::string& s, std::size_t at) {
    float v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
double f64(const std::string& s, std::size_t at) {
    double v;
    std::memcpy(&v, s.data() + at, 8);
    return v;
}

XMDynamicTiltSolution sample() {
    XMDynamicTiltSolution s;
    // Four days of 86400000 ms plus 123 ms, so the time of day is 123.
    s.timeStamp = 345600123;
    // 258 is 0x102, too large for the one byte it gets in the message, where 2 remains; the text
    // form prints it whole.
    s.mode = 258;
    s.state = 7;
    s.events = 0x281;
    s.attitudeValid = 1;
    s.q[0] = 0.9f;
    s.q[3] = -0.25f;
    s.qRmse[2] = 0.0513f;
    s.opAreaValid = 1;
    s.opAreaLat_deg = 47.4f;
    s.opAreaLon_deg = 8.5f;
    s.gnssPosType = 4;
    s.gnssEcefPos[0] = 4283000.125;
    s.gnssEcefPos[2] = -1.5;
    s.gnssEcefPosRmse[1] = 0.01f;
    return s;
}

}  // namespace

TEST(DtMessages, FramesAndFields) {
    std::string dt, DT;
    buildDtMessages(sample(), dt, DT);
    // The sizes are 5 characters of header, the body, a checksum byte and a newline: 5 + 48 + 2 =
    // 55 and 5 + 85 + 2 = 92. Read as hexadecimal, the header's digits count body and checksum:
    // 0x31 = 49 and 0x56 = 86.
    ASSERT_EQ(dt.size(), 55u);
    ASSERT_EQ(DT.size(), 92u);
    EXPECT_EQ(dt.substr(0, 5), "dt031");
    EXPECT_EQ(DT.substr(0, 5), "DT056");
    EXPECT_EQ(static_cast<unsigned char>(dt[53]), TOLK::tolkChecksum(std::string_view(dt).substr(0, 53)));
    EXPECT_EQ(static_cast<unsigned char>(DT[90]), TOLK::tolkChecksum(std::string_view(DT).substr(0, 90)));
    EXPECT_EQ(dt[54], '\n');
    EXPECT_EQ(DT[91], '\n');
    EXPECT_EQ(dt.substr(5, 48), DT.substr(5, 48)) << "dt is the head of DT";

    // Offsets follow from the field sizes. Four floats of q start at 11, so q[3] is at 11 + 12 =
    // 23; three of qRmse start at 27. The positions are doubles from 49, so the third is at 65,
    // and their errors fill 73 to 84.
    const std::string p = DT.substr(5, 85);
    EXPECT_EQ(le32(p, 0), 123u) << "time of day";
    EXPECT_EQ(static_cast<unsigned char>(p[4]), 2) << "the mode's low byte";
    EXPECT_EQ(p[5], 7);
    EXPECT_EQ(le32(p, 6), 0x281u);
    EXPECT_EQ(p[10], 1);
    EXPECT_EQ(f32(p, 11), 0.9f);
    EXPECT_EQ(f32(p, 23), -0.25f);
    EXPECT_EQ(f32(p, 35), 0.0513f);
    EXPECT_EQ(p[39], 1);
    EXPECT_EQ(f32(p, 40), 47.4f);
    EXPECT_EQ(f32(p, 44), 8.5f);
    EXPECT_EQ(p[48], 4);
    EXPECT_EQ(f64(p, 49), 4283000.125);
    EXPECT_EQ(f64(p, 65), -1.5);
    EXPECT_EQ(f32(p, 77), 0.01f);

    XMDynamicTiltSolution last;
    // One millisecond before seven full days, which gives the largest time of day, 86399999.
    last.timeStamp = 604799999;
    buildDtMessages(last, dt, DT);
    EXPECT_EQ(le32(DT, 5), 86399999u);
}

TEST(DtMessages, AllZeroSolutionCarriesOnlyTheTime) {
    XMDynamicTiltSolution zero;
    // A default solution is not all zero, as its error fields start at 1000, so the bytes are
    // cleared by hand.
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    zero.timeStamp = 345600000 + 5000;
    std::string dt, DT;
    buildDtMessages(zero, dt, DT);
    EXPECT_EQ(le32(DT, 5), 5000u);
    // The 5 header characters and 4 time bytes are skipped, which leaves 85 - 4 = 81 body bytes.
    EXPECT_EQ(DT.substr(9, 81), std::string(81, '\0'));
}

TEST(DtMessages, TextForm) {
    const std::string t = formatXMDynamicTiltSolution(sample());
    EXPECT_NE(t.find("\nTimestamp: 345600123\nMode: 258\nState: 7\nEvents: 641\nAttitude Valid Flag: true\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("qRMSE: [1000, 1000, 0.0513]\n"), std::string::npos) << t;
    EXPECT_NE(t.find("GNSS ECEF Position: [4.283e+06, 0, -1.5]\n"), std::string::npos) << t;
}

TEST(DtMessages, StoppedPublisherTakesNothing) {
    auto& publisher = deferredDtPublisher();
    publisher.stop();
    EXPECT_EQ(publisher.post(sample()), 0);
    PublishImuMsg(sample());
    EXPECT_EQ(publisher.post(sample()), 0);
}

namespace {

// The publisher started again with `handler`, and a manual clock the process's while it lives.
struct Publisher {
    explicit Publisher(DeferredProcedureCall<XMDynamicTiltSolution>::Callback handler)
        : dpc(deferredDtPublisher()) {
        // The worker is stopped before its callback is replaced, so it cannot be running the old
        // one during the swap.
        dpc.stop();
        dpc.setCallback(std::move(handler));
        dpc.start();
        setDtStallAbortMs(kDefaultDtStallAbortMs);
    }
    ~Publisher() {
        // Stopping first matters: the test's handler may refer to locals of the test, which go
        // away soon after this object.
        dpc.stop();
        dpc.setCallback(ProcessImuMsg);
    }
    // Waits until the publisher has taken `n` in all.
    bool tookAll(std::uint64_t n) {
        // The deadline uses the steady clock because the manual one stands still unless the test
        // advances it. The count covers the publisher's whole life, so callers work from an
        // earlier reading.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dpc.taken() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return dpc.taken() >= n;
    }
    testsupport::ManualClock clock;
    DeferredProcedureCall<XMDynamicTiltSolution>& dpc;
};

}  // namespace

// At pace 0 solutions queue behind one another at every epoch, far deeper than 300 on a slow
// board: a publisher that keeps taking them is behind, not stopped, and the backlog is one line.
TEST(DtMessages, ADeepQueueIsSaidOnceAStretchAndEndsNothingWhileThePublisherTakes) {
    // The publisher's logger takes its settings at its first use, which must come before the capture.
    ProcessImuMsg(sample());
    testsupport::LogCapture log("ImuDTMessageLogger");
    // Declared before the publisher so that it outlives the handler reading it. At 2 ms a
    // solution, 500 of them take at least a second, which lets the queue grow deep.
    std::atomic<bool> slow{true};
    Publisher p([&](const XMDynamicTiltSolution&) {
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    const std::uint64_t before = p.dpc.taken();
    for (int i = 0; i < 500; ++i)
        PublishImuMsg(sample());
    // Forty seconds, every one in which the publisher takes something.
    for (int i = 0; i < 4; ++i) {
        // Waiting for one more taken solution after each 10 s advance makes every step show
        // progress, so the stall time is not reached.
        const std::uint64_t taken = p.dpc.taken();
        p.clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(p.tookAll(taken + 1));
        PublishImuMsg(sample());
    }
    EXPECT_EQ(log.count("PublishImuMsg: Queued message for deferred processing. Queue depth: "), 1u)
        << log.all();
    slow = false;
    ASSERT_TRUE(p.tookAll(before + 504));
    // Gone at the first post that finds the queue empty, said once it has stayed so for a second.
    PublishImuMsg(sample());
    ASSERT_TRUE(p.tookAll(before + 505));
    p.clock.advance(std::chrono::milliseconds(1500));
    PublishImuMsg(sample());
    EXPECT_EQ(log.count("PublishImuMsg: queue depth back to "), 1u) << log.all();
    // All but the first few of the 504, which the publisher may have taken at once.
    std::smatch m;
    const std::string text = log.all();
    ASSERT_TRUE(std::regex_search(
        text, m, std::regex(R"(after (\d+) solutions queued behind another \(deepest (\d+)\))")))
        << text;
    EXPECT_GE(std::stoi(m[1]), 490);
    // At most 503 of the 504 can queue behind another, because the first finds the queue empty.
    EXPECT_LE(std::stoi(m[1]), 503);
    EXPECT_GE(std::stoi(m[2]), 400);
    EXPECT_EQ(log.count("Generating core file"), 0u);
}

TEST(DtMessagesDeathTest, APublisherThatTakesNothingForTheStallTimeEndsTheProcess) {
    // The child process runs the test afresh from the start instead of continuing a fork, which
    // matters as the publisher has its own thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler takes one solution and sleeps, leaving the next ones queued. At 100 ms short of
    // the stall time the process must still live and print its line; 200 ms later it must end. An
    // exit with 0 would count as no death, and the early exit with 1 lacks the expected text, so
    // both fail the test.
    EXPECT_DEATH(
        {
            dup2(2, 1);  // the stall is reported on the standard output
            Publisher p(
                [](const XMDynamicTiltSolution&) { std::this_thread::sleep_for(std::chrono::hours(1)); });
            PublishImuMsg(sample());
            if (!p.tookAll(p.dpc.taken() + 1))
                std::_Exit(1);
            PublishImuMsg(sample());
            PublishImuMsg(sample());
            p.clock.advance(std::chrono::milliseconds(kDefaultDtStallAbortMs - 100));
            PublishImuMsg(sample());
            std::fputs("alive before the stall time\n", stderr);
            p.clock.advance(std::chrono::milliseconds(200));
            PublishImuMsg(sample());
            std::_Exit(0);
        },
        "alive before the stall time\n(.|\n)*Generating core file. Reboot initiated.");
}
