#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "imuSubsystem/ImuDtMessages.h"
#include "zekMessages/ZekFrame.h"

namespace {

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
    s.timeStamp = 345600123;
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
    ASSERT_EQ(dt.size(), 55u);
    ASSERT_EQ(DT.size(), 92u);
    EXPECT_EQ(dt.substr(0, 5), "dt031");
    EXPECT_EQ(DT.substr(0, 5), "DT056");
    EXPECT_EQ(static_cast<unsigned char>(dt[53]), TOLK::tolkChecksum(std::string_view(dt).substr(0, 53)));
    EXPECT_EQ(static_cast<unsigned char>(DT[90]), TOLK::tolkChecksum(std::string_view(DT).substr(0, 90)));
    EXPECT_EQ(dt[54], '\n');
    EXPECT_EQ(DT[91], '\n');
    EXPECT_EQ(dt.substr(5, 48), DT.substr(5, 48)) << "dt is the head of DT";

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
    last.timeStamp = 604799999;
    buildDtMessages(last, dt, DT);
    EXPECT_EQ(le32(DT, 5), 86399999u);
}

TEST(DtMessages, AllZeroSolutionCarriesOnlyTheTime) {
    XMDynamicTiltSolution zero;
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    zero.timeStamp = 345600000 + 5000;
    std::string dt, DT;
    buildDtMessages(zero, dt, DT);
    EXPECT_EQ(le32(DT, 5), 5000u);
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

TEST(DtMessagesDeathTest, StalledPublisherEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(2, 1);  // the stall is reported on the standard output
            auto& publisher = deferredDtPublisher();
            publisher.stop();
            publisher.setCallback([](const XMDynamicTiltSolution&) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            });
            publisher.start();
            for (int i = 0; i < 400; ++i) {
                PublishImuMsg(sample());
            }
            std::_Exit(0);
        },
        "Generating core file. Reboot initiated.");
}
