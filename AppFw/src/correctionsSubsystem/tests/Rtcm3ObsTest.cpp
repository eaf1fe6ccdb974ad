// Observation, station and descriptor messages built field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"

namespace {

constexpr double kLightMs = 299792.458;

struct MsmSpec {
    int number = 1074;
    int station = 7;
    std::uint32_t time = 1000;
    int multiple = 0;
    std::vector<int> sats = {5};
    std::vector<int> sigs = {2};
    unsigned wholeMs = 70;  // every satellite
    unsigned extended = 8;
    unsigned rough = 100;
    std::vector<int> finePr;  // per cell, sat-major; default 1000 each
    std::vector<int> finePh;  // default 2000 each
    std::vector<unsigned> cnr;  // default 40 dB-Hz in the message's unit
    bool cutAfterMasks = false;
};

std::vector<std::uint8_t> msmFrame(const MsmSpec& s) {
    const int type = s.number % 10;
    const bool fine = type >= 6;
    FrameBuilder b(s.number);
    b.put(static_cast<std::uint32_t>(s.station), 12).put(s.time, 30).put(static_cast<std::uint32_t>(s.multiple), 1);
    b.put(0, 3).put(0, 7).put(0, 2).put(0, 2).put(1, 1).put(3, 3);
    std::uint64_t satMask = 0;
    for (int id : s.sats) satMask |= 1ull << (64 - id);
    std::uint32_t sigMask = 0;
    for (int id : s.sigs) sigMask |= 1u << (32 - id);
    b.put(static_cast<std::uint32_t>(satMask >> 32), 32).put(static_cast<std::uint32_t>(satMask), 32).put(sigMask, 32);
    const std::size_t cells = s.sats.size() * s.sigs.size();
    b.put(0xFFFFFFFFu, static_cast<int>(std::min<std::size_t>(cells, 32)));
    if (cells > 32) b.put(0xFFFFFFFFu, static_cast<int>(cells - 32));
    if (s.cutAfterMasks) return b.frame();
    const auto n = s.sats.size();
    if (type >= 4) for (std::size_t i = 0; i < n; ++i) b.put(s.wholeMs, 8);
    if (type == 5 || type == 7) for (std::size_t i = 0; i < n; ++i) b.put(s.extended, 4);
    for (std::size_t i = 0; i < n; ++i) b.put(s.rough, 10);
    if (type == 5 || type == 7) for (std::size_t i = 0; i < n; ++i) b.put(0, 14);
    auto at = [](const std::vector<int>& v, std::size_t c, int d) { return c < v.size() ? v[c] : d; };
    if (type != 2) for (std::size_t c = 0; c < cells; ++c) b.putSigned(at(s.finePr, c, 1000), fine ? 20 : 15);
    if (type >= 2) {
        for (std::size_t c = 0; c < cells; ++c) b.putSigned(at(s.finePh, c, 2000), fine ? 24 : 22);
        for (std::size_t c = 0; c < cells; ++c) b.put(0, fine ? 10 : 4);
        for (std::size_t c = 0; c < cells; ++c) b.put(0, 1);
    }
    if (type >= 4) {
        for (std::size_t c = 0; c < cells; ++c) b.put(c < s.cnr.size() ? s.cnr[c] : (fine ? 640u : 40u), fine ? 10 : 6);
    }
    if (type == 5 || type == 7) for (std::size_t c = 0; c < cells; ++c) b.put(0, 15);
    return b.frame();
}

std::vector<int> range(int first, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i);
    return v;
}

struct Legacy1004Sat {
    int id;
    int l1Phase;       // 20-bit phase minus pseudorange
    int l2Difference;  // 14-bit
    int l2Phase;
    unsigned l2Code = 3;
    unsigned l2Lock = 6;
    unsigned l2Cnr = 160;
};

std::vector<std::uint8_t> frame1004(const std::vector<Legacy1004Sat>& sats) {
    FrameBuilder b(1004);
    b.put(3, 12).put(123456000, 30).put(1, 1).put(static_cast<std::uint32_t>(sats.size()), 5).put(0, 1).put(0, 3);
    for (const auto& s : sats) {
        b.put(static_cast<std::uint32_t>(s.id), 6).put(0, 1).put(1000000, 24).putSigned(s.l1Phase, 20).put(5, 7);
        b.put(70, 8).put(180, 8);
        b.put(s.l2Code, 2)
            .putSigned(s.l2Difference, 14)
            .putSigned(s.l2Phase, 20)
            .put(s.l2Lock, 7)
            .put(s.l2Cnr, 8);
    }
    return b.frame();
}

}  // namespace

TEST(Rtcm3Observations, LegacyRecordsAndTheMissingL2) {
    Rtcm3Harness h;
    h.feed(frame1004({{12, 400, 50, -600}, {13, -524288, -8192, 100}, {45, 0, 0, -524288}}));
    ASSERT_EQ(h.client.observations.size(), 1u);
    const auto& r = *h.client.observations[0];
    EXPECT_EQ(r.refId, 3);
    EXPECT_EQ(r.time, 123456000);
    EXPECT_EQ(r.flags, 0x41);
    ASSERT_EQ(r.satCount, 3);
    ASSERT_EQ(r.sats[0].signalCount, 2u);
    EXPECT_EQ(r.sats[0].msAmbiguity, 70);
    EXPECT_NEAR(r.sigs[0].pseudorange, 20000.0, 1e-9);
    EXPECT_NEAR(r.sigs[0].phase, 0.2, 1e-9);
    EXPECT_EQ(r.sigs[0].cnr, 180);
    EXPECT_EQ(r.sigs[0].signalId, 2);
    EXPECT_EQ(r.sigs[1].signalId, 10);
    EXPECT_EQ(r.sigs[1].band, 2);
    EXPECT_NEAR(r.sigs[1].pseudorange, 1.0, 1e-9);
    EXPECT_NEAR(r.sigs[1].phase, -0.3, 1e-9);
    EXPECT_EQ(r.sigs[1].valid, 3);
    // L2 difference -8192: L1 only, whatever the L2 phase; an invalid L1 phase leaves bit 1 clear.
    EXPECT_EQ(r.sats[1].signalCount, 1u);
    EXPECT_EQ(r.sigs[2].valid, 1);
    EXPECT_EQ(r.sigs[2].phase, -262.144);
    // Ids 40 to 58 of the GPS messages are SBAS.
    EXPECT_EQ(r.sats[2].system, 2);
    EXPECT_EQ(r.sats[2].svNumber, 125);
    EXPECT_EQ(r.sigs[4].valid, 1);
    EXPECT_EQ(r.sigs[4].satIndex, 2);
}

// SBAS satellites have no L2: a base that sends them in 1004 leaves every L2 field zero.
TEST(Rtcm3Observations, AnAllZeroL2OfAnSbasSatelliteIsNoSignal) {
    struct Case {
        const char* name;
        Legacy1004Sat sat;
        unsigned signals;
    } cases[] = {
        {"SBAS, all zero", {40, 400, 0, 0, 0, 0, 0}, 1},
        {"SBAS 58, all zero", {58, 400, 0, 0, 0, 0, 0}, 1},
        {"SBAS, lock time set", {45, 400, 0, 0, 0, 1, 0}, 2},
        {"SBAS, C/N0 set", {45, 400, 0, 0, 0, 0, 4}, 2},
        {"SBAS, P code", {45, 400, 0, 0, 3, 0, 0}, 2},
        {"SBAS, phase set", {45, 400, 0, 1, 0, 0, 0}, 2},
        {"GPS, all zero", {12, 400, 0, 0, 0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        Rtcm3Harness h;
        h.feed(frame1004({c.sat}));
        ASSERT_EQ(h.client.observations.size(), 1u) << c.name;
        const auto& r = *h.client.observations[0];
        ASSERT_EQ(r.satCount, 1) << c.name;
        EXPECT_EQ(r.sats[0].signalCount, c.signals) << c.name;
    }
}

TEST(Rtcm3Observations, MsmSignalSlotsByPriority) {
    struct Case {
        int number;
        std::vector<int> sigs;
        std::vector<int> ids, bands;
        std::vector<float> shifts;
    };
    const Case cases[] = {
        {1077, {2, 3, 4, 9, 10, 15, 16, 17, 22, 23, 24}, {2, 4, 10, 17, 24}, {0, 1, 2, 3, 4}, {0, 0.25f, 0, -0.25f, 0}},
        {1084, {2, 3, 8, 9}, {2, 3, 8, 9}, {0, 1, 3, 2}, {0, 0.25f, 0, 0.25f}},
        // QZSS L2C gets the setting on top of its own -0.5.
        {1114, {2, 16, 24}, {2, 16, 24}, {0, 3, 4}, {0, -0.75f, 0}},
        {1124, {2, 14, 23, 32}, {2, 14, 23, 32}, {0, 3, 5, 1}, {0, 0, -0.25f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        Rtcm3Harness h;
        MsmSpec s;
        s.number = c.number;
        s.sigs = c.sigs;
        h.feed(msmFrame(s));
        ASSERT_EQ(h.client.observations.size(), 1u);
        const auto& r = *h.client.observations[0];
        ASSERT_EQ(r.satCount, 1);
        ASSERT_EQ(r.sats[0].signalCount, c.ids.size());
        for (std::size_t k = 0; k < c.ids.size(); ++k) {
            EXPECT_EQ(r.sigs[k].signalId, c.ids[k]);
            EXPECT_EQ(r.sigs[k].band, c.bands[k]);
            EXPECT_FLOAT_EQ(r.sigs[k].phaseShift, c.shifts[k]);
            EXPECT_EQ(r.sigs[k].valid, 3);
        }
    }
}

TEST(Rtcm3Observations, MsmRangesTimesAndFlags) {
    {
        // MSM4: first pseudorange reduced by whole ms, later ones and phases relative to it.
        Rtcm3Harness h;
        MsmSpec s;
        s.sigs = {2, 17};
        s.finePr = {1000, -2000};
        s.finePh = {-2097152, 4000};  // first slot's phase invalid
        h.feed(msmFrame(s));
        ASSERT_EQ(h.client.observations.size(), 1u);
        const auto& r = *h.client.observations[0];
        EXPECT_EQ(r.flags, 0x80 | 0x40 | 3 << 2 | 1 << 5);
        const double w = (70 * 1024.0 + 100) / 1024.0 * kLightMs;
        const double q = w + 1000 * std::ldexp(1.0, -24) * kLightMs;
        EXPECT_EQ(r.sats[0].msAmbiguity, 70);
        EXPECT_NEAR(r.sigs[0].pseudorange, q - 70 * kLightMs, 1e-6);
        EXPECT_NEAR(r.sigs[1].pseudorange, -3000 * std::ldexp(1.0, -24) * kLightMs, 1e-6);
        EXPECT_EQ(r.sigs[0].valid, 1);
        EXPECT_EQ(r.sigs[1].valid, 3);
        EXPECT_NEAR(r.sigs[1].phase, w + 4000 * std::ldexp(1.0, -29) * kLightMs - q, 1e-6);
        EXPECT_EQ(r.sigs[1].cnr, 160);
    }
    {
        // A range just below zero (0 ms and a negative fine part): no whole count to take off.
        Rtcm3Harness h;
        MsmSpec s;
        s.wholeMs = 0;
        s.rough = 0;
        s.finePr = {-1000};
        h.feed(msmFrame(s));
        ASSERT_EQ(h.client.observations.size(), 1u);
        const auto& r = *h.client.observations[0];
        EXPECT_EQ(r.sats[0].msAmbiguity, 0);
        EXPECT_NEAR(r.sigs[0].pseudorange, -1000 * std::ldexp(1.0, -24) * kLightMs, 1e-6);
    }
    {
        // MSM1: no whole milliseconds, so nothing is reduced.
        Rtcm3Harness h;
        MsmSpec s;
        s.number = 1071;
        h.feed(msmFrame(s));
        ASSERT_EQ(h.client.observations.size(), 1u);
        const auto& r = *h.client.observations[0];
        EXPECT_EQ(r.flags & 0x40, 0);
        EXPECT_EQ(r.sats[0].msAmbiguity, 0);
        EXPECT_LT(r.sigs[0].pseudorange, kLightMs);
    }
    struct TimeCase {
        int number;
        std::uint32_t sent;
        std::int32_t decoded;
    };
    const TimeCase times[] = {{1124, 604790000, 4000},
                              {1124, 604786000, 604800000},
                              {1084, 3u << 27 | 5000000u, 5000000},
                              {1094, 604790000, 604790000}};
    for (const auto& t : times) {
        Rtcm3Harness h;
        MsmSpec s;
        s.number = t.number;
        s.time = t.sent;
        h.feed(msmFrame(s));
        ASSERT_EQ(h.client.observations.size(), 1u);
        EXPECT_EQ(h.client.observations[0]->time, t.decoded) << t.number << " " << t.sent;
    }
}

TEST(Rtcm3Observations, MsmCnrAndGlonassChannel) {
    Rtcm3Harness h;
    MsmSpec s;
    s.number = 1087;
    s.sigs = {2, 3, 8};
    s.extended = 2;
    s.cnr = {1023, 0, 16 * 45};
    h.feed(msmFrame(s));
    ASSERT_EQ(h.client.observations.size(), 1u);
    const auto& r = *h.client.observations[0];
    EXPECT_EQ(r.sats[0].glnChannel, -5);
    // 1023/16 dB-Hz rounds to 256 quarter dB-Hz, which the byte would read as absent.
    EXPECT_EQ(r.sigs[0].cnr, 255);
    EXPECT_EQ(r.sigs[1].cnr, 0);
    EXPECT_EQ(r.sigs[2].cnr, 180);
    EXPECT_EQ(r.sats[0].msAmbiguity, 35);  // units of 2 light-ms
}

TEST(Rtcm3Observations, MsmLimits) {
    {
        // 32 satellites x 2 signals = 64 cells: the first 31 satellites are reported.
        Rtcm3Harness h;
        MsmSpec s;
        s.sats = range(1, 32);
        s.sigs = {2, 17};
        h.feed(msmFrame(s));
        ASSERT_EQ(h.client.observations.size(), 1u);
        EXPECT_EQ(h.client.observations[0]->satCount, 31);
        EXPECT_EQ(h.client.observations[0]->sats[30].signalCount, 2u);
    }
    {
        // 66 cells: nothing.
        Rtcm3Harness h;
        MsmSpec s;
        s.sats = range(1, 33);
        s.sigs = {2, 17};
        h.feed(msmFrame(s));
        EXPECT_TRUE(h.client.observations.empty());
        EXPECT_TRUE(h.client.multiFlags.empty());
        EXPECT_EQ(h.kernel.decodeErrors(), 0u);
    }
    {
        // No satellites, or a system without rules, or a QZSS id that wraps: the flag only.
        Rtcm3Harness h;
        MsmSpec none;
        none.sats = {};
        none.multiple = 1;
        h.feed(msmFrame(none));
        h.feed(FrameBuilder(1145).put(9, 12).put(0, 30).put(1, 1).frame());
        MsmSpec qzss;
        qzss.number = 1114;
        qzss.sats = {64};
        h.feed(msmFrame(qzss));
        EXPECT_EQ(h.client.multiFlags, (std::vector<std::pair<int, bool>>{{7, true}, {9, true}}));
        ASSERT_EQ(h.client.observations.size(), 1u);
        EXPECT_EQ(h.client.observations[0]->satCount, 0);
    }
}

TEST(Rtcm3Observations, MessagesRunningPastTheirPayload) {
    Rtcm3Harness h;
    MsmSpec cut;
    cut.multiple = 1;
    cut.cutAfterMasks = true;
    h.feed(msmFrame(cut));
    // The header was read: the flag goes out so that the base epoch closes, the record does not.
    EXPECT_TRUE(h.client.observations.empty());
    EXPECT_EQ(h.client.multiFlags, (std::vector<std::pair<int, bool>>{{7, true}}));
    EXPECT_EQ(h.kernel.decodeErrors(), 1u);
    // A header cut short: nothing at all.
    h.feed(FrameBuilder(1077).put(7, 12).put(0, 20).frame());
    EXPECT_EQ(h.client.multiFlags.size(), 1u);
    EXPECT_EQ(h.kernel.decodeErrors(), 2u);
    // A legacy message whose satellites do not fit.
    auto legacy = FrameBuilder(1004).put(3, 12).put(0, 30).put(0, 1).put(2, 5).put(0, 4).put(12, 6).frame();
    h.feed(legacy);
    EXPECT_TRUE(h.client.observations.empty());
    EXPECT_EQ(h.client.multiFlags.back(), std::make_pair(3, false));
    EXPECT_EQ(h.kernel.decodeErrors(), 3u);
    for (int m : {1005, 1006, 1007, 1008, 1032, 1033}) {
        h.feed(FrameBuilder(m).put(7, 12).put(0, 8).frame());
    }
    EXPECT_TRUE(h.client.refPositions.empty());
    EXPECT_TRUE(h.client.physPositions.empty());
    EXPECT_TRUE(h.client.antennas.empty());
    EXPECT_EQ(h.kernel.decodeErrors(), 9u);
    EXPECT_EQ(h.client.statuses.size(), 9u);
}

TEST(Rtcm3Observations, DispatchWithoutDecoderAndTestMode) {
    Rtcm3Harness h;
    MsmSpec s;
    s.number = 1078;
    h.feed(msmFrame(s));
    h.feed(FrameBuilder(1230).put(7, 12).put(1, 1).put(0, 3).put(0xF, 4).putSigned(-100, 16).putSigned(-32768, 16)
               .put(0, 32).frame());
    h.kernel.setTestMode(true);
    h.feed(frame1004({{12, 0, 0, 0}}));
    EXPECT_TRUE(h.client.observations.empty());
    ASSERT_EQ(h.client.statuses.size(), 3u);
    EXPECT_EQ(h.client.statuses[0].messageType, 1078);
    EXPECT_EQ(h.client.statuses[1].refId, 7);
    EXPECT_EQ(h.client.statuses[2].messageType, 1004);
    EXPECT_EQ(h.kernel.decodeErrors(), 0u);
}

namespace {

FrameBuilder& putCoordinate(FrameBuilder& b, std::int64_t tenthMm) {
    return b.put(static_cast<std::uint32_t>(static_cast<std::uint64_t>(tenthMm) >> 32) & 0x3F, 6)
        .put(static_cast<std::uint32_t>(tenthMm), 32);
}

FrameBuilder& putText(FrameBuilder& b, const std::string& text, int counter = -1) {
    b.put(static_cast<std::uint32_t>(counter < 0 ? text.size() : counter), 8);
    for (char c : text) b.put(static_cast<unsigned char>(c), 8);
    return b;
}

}  // namespace

TEST(Rtcm3Stations, ReferencePositions) {
    Rtcm3Harness h;
    FrameBuilder p1005(1005);
    p1005.put(2003, 12).put(0, 6).put(3, 2);
    putCoordinate(p1005.put(1, 2), 11141045999);
    putCoordinate(p1005.put(2, 2), -1);
    putCoordinate(p1005.put(1, 2), -39755214643);
    h.feed(p1005.frame());
    FrameBuilder p1006(1006);
    p1006.put(25, 12).put(5, 6).put(2, 2);
    putCoordinate(p1006.put(2, 2), 1);
    putCoordinate(p1006.put(0, 2), 2);
    putCoordinate(p1006.put(0, 2), 3);
    p1006.put(1000, 16);
    h.feed(p1006.frame());
    FrameBuilder p1032(1032);
    p1032.put(40, 12).put(41, 12).put(7, 6);
    putCoordinate(p1032, 5);
    putCoordinate(p1032, -6);
    putCoordinate(p1032, 7);
    h.feed(p1032.frame());
    ASSERT_EQ(h.client.refPositions.size(), 2u);
    const auto& a = h.client.refPositions[0];
    EXPECT_EQ(a.refId, 2003);
    EXPECT_EQ(a.flags, 0x13);
    EXPECT_EQ(a.indicatorBits, 1 << 4 | 2 << 2 | 1);
    EXPECT_NEAR(a.x, 1114104.5999, 1e-6);
    EXPECT_NEAR(a.y, -0.0001, 1e-9);
    EXPECT_NEAR(a.z, -3975521.4643, 1e-6);
    EXPECT_EQ(a.height, 0.0);
    const auto& b = h.client.refPositions[1];
    EXPECT_EQ(b.flags, 0x02 | 0x04 | 0x08);
    EXPECT_EQ(b.itrfYear, 5);
    EXPECT_NEAR(b.height, 0.1, 1e-12);
    EXPECT_NEAR(b.z, 0.0003, 1e-12);
    ASSERT_EQ(h.client.physPositions.size(), 1u);
    const auto& c = h.client.physPositions[0];
    EXPECT_EQ(c.refId, 40);
    EXPECT_EQ(c.physRefId, 41);
    EXPECT_EQ(c.itrfYear, 7);
    EXPECT_EQ(c.flags, 0);
    EXPECT_NEAR(c.y, -0.0006, 1e-12);
    ASSERT_EQ(h.client.statuses.size(), 3u);
    EXPECT_EQ(h.client.statuses[2].refId, 40);
}

TEST(Rtcm3Stations, AntennaAndReceiverTexts) {
    Rtcm3Harness h;
    const std::string long31(31, 'A');
    FrameBuilder a1007(1007);
    putText(a1007.put(1, 12), long31).put(9, 8);
    h.feed(a1007.frame());
    // A counter of 40 is too long: empty, and the setup id is the byte after the 40 characters.
    FrameBuilder a1008(1008);
    putText(putText(a1008.put(2, 12), std::string(40, 'B')).put(17, 8), "S123");
    h.feed(a1008.frame());
    FrameBuilder a1033(1033);
    putText(putText(putText(putText(putText(a1033.put(3, 12), "LEIAR10         NONE").put(4, 8), ""), "TRIMBLE ALLOY"),
                    "Nav 6.23"),
            "5803R40146");
    h.feed(a1033.frame());
    ASSERT_EQ(h.client.antennas.size(), 3u);
    EXPECT_EQ(std::string(h.client.antennas[0].descriptor), long31);
    EXPECT_EQ(h.client.antennas[0].descLength, 31);
    EXPECT_EQ(h.client.antennas[0].setupId, 9);
    EXPECT_EQ(h.client.antennas[0].hasSerial, 0);
    EXPECT_EQ(h.client.antennas[1].descLength, 0);
    EXPECT_EQ(h.client.antennas[1].descriptor[0], '\0');
    EXPECT_EQ(h.client.antennas[1].setupId, 17);
    EXPECT_EQ(std::string(h.client.antennas[1].serial), "S123");
    EXPECT_EQ(h.client.antennas[1].hasSerial, 1);
    EXPECT_EQ(std::string(h.client.antennas[2].descriptor), "LEIAR10         NONE");
    EXPECT_EQ(h.client.antennas[2].hasSerial, 0);
    ASSERT_EQ(h.client.receivers.size(), 1u);
    EXPECT_EQ(h.client.receivers[0], std::make_pair(std::string("TRIMBLE ALLOY"), 3));
    EXPECT_EQ(h.kernel.decodeErrors(), 0u);
}
