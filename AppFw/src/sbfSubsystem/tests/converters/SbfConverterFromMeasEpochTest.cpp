#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ConverterTestSupport.h"
#include "ManualClock.h"
#include "zekMessages/ZekFrame.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/SbfConverterFromMeasEpoch.h"

namespace {

using convtest::LogCapture;
using convtest::notify;
using convtest::ZekCentre;

using convtest::kC;

struct Type2 {
    std::uint8_t type = 2;  // GPS L2 P
    std::uint8_t lock = 50;
    std::uint8_t cn0 = 162;
    std::uint8_t offsetsMsb = 0;
    std::int8_t carrierMsb = 0;
    std::uint8_t info = 0;
    std::uint16_t codeOffsetLsb = 0;
    // A measured signal: code and carrier offsets both zero mark a sub-block without a signal.
    std::uint16_t carrierLsb = 1;
    std::uint16_t dopplerOffsetLsb = 0;
};
struct Type1 {
    std::uint8_t type = 0;  // GPS L1 C/A
    std::uint8_t svid = 5;
    std::uint8_t misc = 0;
    std::uint32_t codeLsb = 0;
    std::int32_t doppler = 12345;
    std::uint16_t carrierLsb = 0;
    std::int8_t carrierMsb = 0;
    std::uint8_t cn0 = 160;
    std::uint16_t lock = 100;
    std::uint8_t info = 0;
    std::vector<Type2> t2;
};

// A MeasEpoch revision 1 block. `n1` overrides the satellite count, `sb1`/`sb2` the sub-block sizes.
std::vector<std::uint8_t> measEpoch(const std::vector<Type1>& sats, std::uint32_t tow = 345600000, int n1 = -1,
                                    std::uint8_t sb1 = 20, std::uint8_t sb2 = 12, std::uint8_t revision = 1,
                                    std::uint16_t number = 4027) {
    sbf::BlockWriter w(number, revision, tow, 2100);
    w.u1(14, static_cast<std::uint8_t>(n1 < 0 ? sats.size() : n1)).u1(15, sb1).u1(16, sb2);
    std::size_t o = 20;
    for (const auto& s : sats) {
        w.u1(o + 1, s.type).u1(o + 2, s.svid).u1(o + 3, s.misc).u4(o + 4, s.codeLsb).i4(o + 8, s.doppler);
        w.u2(o + 12, s.carrierLsb).i1(o + 14, s.carrierMsb).u1(o + 15, s.cn0).u2(o + 16, s.lock);
        w.u1(o + 18, s.info).u1(o + 19, static_cast<std::uint8_t>(s.t2.size()));
        o += sb1;
        for (const auto& t : s.t2) {
            w.u1(o, t.type).u1(o + 1, t.lock).u1(o + 2, t.cn0).u1(o + 3, t.offsetsMsb).i1(o + 4, t.carrierMsb);
            w.u1(o + 5, t.info).u2(o + 6, t.codeOffsetLsb).u2(o + 8, t.carrierLsb).u2(o + 10, t.dopplerOffsetLsb);
            o += sb2;
        }
    }
    w.reserve(o);
    return w.finish();
}

// A GPS satellite at 22 000 km (misc carries the top bits of the code in mm).
Type1 gps(std::uint8_t svid) {
    Type1 t;
    t.svid = svid;
    const std::uint64_t mm = 22000000000ull + svid;
    t.misc = static_cast<std::uint8_t>(mm >> 32);
    t.codeLsb = static_cast<std::uint32_t>(mm & 0xFFFFFFFFu);
    return t;
}
double rhoOf(const Type1& t) {
    return ((t.misc & 0x0F) * 4294967296.0 + t.codeLsb) * 0.001;
}

template <class T>
T element(const std::string& frame, std::size_t i) {
    T v;
    std::memcpy(&v, frame.data() + 5 + i * sizeof(T), sizeof(T));
    return v;
}

struct Fixture : ::testing::Test {
    ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbfCentre = std::make_shared<zek::NotificationCenter>();
    SbfConverterFromMeasEpoch conv;
    void SetUp() override { conv.subscribe(sbfCentre); }
    void TearDown() override { conv.unsubscribe(sbfCentre); }
    void feed(std::vector<std::uint8_t> bytes) {
        sbfCentre->postNotification(notify<SbfNotificationMeasEpoch>(std::move(bytes)));
    }
};

TEST_F(Fixture, EmptyEpochPostsEveryMessageInItsFixedOrder) {
    feed(measEpoch({}));
    const auto posted = zek.take();
    std::vector<int> types;
    for (const auto& n : posted)
        types.push_back(n->getType());
    EXPECT_EQ(types, (std::vector<int>{235, 203, 223, 275, 279, 167, 274, 278, 177, 174, 175, 284, 178, 179, 220,
                                       221, 222, 210, 206, 207, 208, 176, 180, 242, 240, 268, 271, 261, 276, 259,
                                       260, 262, 263, 280, 277, 281, 256, 185}));
    EXPECT_EQ(posted[0]->getMessage(), std::string("SI001\xCF\n"));
    EXPECT_EQ(posted[23]->getMessage().substr(0, 9), std::string("TT005\0\0\0\0", 9));
    EXPECT_EQ(posted[0]->getTimestamp(), convtest::sbfTimestamp(345600000, 2100));
    // "rS" without satellites: header 0, L = 4.
    const std::string rs = posted[25]->getMessage();
    ASSERT_EQ(rs.size(), 10u);
    EXPECT_EQ(rs.substr(0, 7), std::string("rS004\0\0", 7));
    EXPECT_EQ(rs.back(), '\n');
}

TEST_F(Fixture, OtherRevisionsAndNumbersAreRefusedAndForgetTheLastSatelliteOrder) {
    feed(measEpoch({gps(3)}));
    EXPECT_EQ(LastEpochData::getInstance().getMeasEpochSatIndexSatData().numSats, 1);
    zek.take();
    LogCapture log("SbfConverterFromMeasEpoch");
    struct Case {
        std::uint16_t number;
        std::uint8_t revision;
        bool headerError;
    };
    for (const Case& c : {Case{4027, 0, false}, Case{4027, 2, false}, Case{4028, 0, true}}) {
        feed(measEpoch({gps(3)}, 1000, -1, 20, 12, c.revision, c.number));
        EXPECT_TRUE(zek.take().empty());
        EXPECT_EQ(LastEpochData::getInstance().getMeasEpochSatIndexSatData().numSats, 0);
    }
    EXPECT_EQ(log.count("Unknown MeasEpoch2 Rev 1! NOT HANDLED!"), 1) << "once a stretch";
    EXPECT_EQ(log.count("SbfConverterFromMeasEpoch::convertSbfBlock - Unexpected block header ID: 4028"), 1);
}

TEST_F(Fixture, CountsAndSubBlockLengthsAreCheckedAgainstTheBlock) {
    LogCapture log("SbfConverterFromMeasEpoch");
    // N1 says 3, the block holds 2 whole satellites: those two are converted, the cut logged.
    auto sats = std::vector<Type1>{gps(1), gps(2)};
    sats[1].t2.push_back(Type2{});
    feed(measEpoch(sats, 1000, 3));
    EXPECT_EQ(zek.textOf(235).substr(2, 3), "003");
    EXPECT_EQ(log.count("holds 2 of its 3 satellites"), 1);
    zek.take();
    // Sub-blocks too short for their fields: the block is refused.
    feed(measEpoch({gps(1)}, 1000, -1, 16));
    feed(measEpoch(sats, 1000, -1, 20, 8));
    EXPECT_TRUE(zek.take().empty());
    EXPECT_EQ(log.count("MeasEpoch refused"), 2);
    EXPECT_EQ(LastEpochData::getInstance().getMeasEpochSatIndexSatData().numSats, 0);
}

TEST_F(Fixture, CodePhaseDopplerAndShortFormsOfOneGpsSatellite) {
    Type1 s = gps(7);
    s.carrierMsb = 1;
    s.carrierLsb = 500;  // +66.036 cycles
    Type2 p2;            // L2 P: 1.5 m later, Doppler offset -3
    p2.codeOffsetLsb = 1500;
    p2.offsetsMsb = static_cast<std::uint8_t>(0x1F << 3);  // Q = -1, M = 0
    p2.dopplerOffsetLsb = 65533;                          // O = -65536 + 65533 = -3
    Type2 l2c;
    l2c.type = 3;
    l2c.cn0 = 162;
    s.t2 = {p2, l2c};
    feed(measEpoch({s}));

    const double rho = rhoOf(s);
    const double pr = rho / kC;
    const double lambda1 = kC / 1575.42e6;
    const double phase = rho / lambda1 + (65536 + 500) * 0.001;
    const auto rcArr = zek.textOf(223);
    EXPECT_DOUBLE_EQ(element<double>(rcArr, 0), pr);
    EXPECT_NEAR(element<double>(zek.textOf(210), 0), phase, 1e-6);
    EXPECT_NEAR(element<float>(zek.textOf(167), 0), static_cast<float>(phase / 1575.42e6 - pr), 1e-12);
    EXPECT_EQ(element<std::int32_t>(zek.textOf(177), 0), -12345);
    EXPECT_EQ(element<std::uint8_t>(zek.textOf(284), 0), 50);  // CN0 160 -> 50 dB-Hz
    EXPECT_EQ(element<std::uint16_t>(zek.textOf(240), 0), 100);
    EXPECT_EQ(element<std::uint16_t>(zek.textOf(185), 0), 0x8153);
    const auto rc = element<std::int32_t>(zek.textOf(271), 0);
    EXPECT_NEAR(rc, (pr - 0.075) * 1e11, 1.0);
    EXPECT_EQ(element<std::uint32_t>(zek.textOf(261), 0),
              static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(phase * 1024))));
    EXPECT_NEAR(element<std::int32_t>(zek.textOf(256), 0),
                (phase / 1575.42e6 - (rc * 1e-11 + 0.075)) * 1099511627776.0, 1.0);

    // Family 2 (L2 P): code offset, Doppler scaled by the frequency ratio minus the offset, N - 10.
    const double pr2 = pr + 1.5 / kC;
    EXPECT_DOUBLE_EQ(element<double>(zek.textOf(221), 0), pr2);
    EXPECT_NEAR(element<float>(zek.textOf(279), 0), 1.5 / kC, 1e-15);
    EXPECT_EQ(element<std::int32_t>(zek.textOf(175), 0),
              static_cast<std::int32_t>(std::trunc(1227.6 / 1575.42 * -12345.0 + 3)));
    EXPECT_EQ(element<std::uint8_t>(zek.textOf(179), 0), 40);
    EXPECT_EQ(element<std::int16_t>(zek.textOf(281), 0),
              static_cast<std::int16_t>(std::llround((1.5 / kC - 2e-7) * 1e11) & 0xFFFF));
    EXPECT_NEAR(element<float>(zek.textOf(278), 0),
                static_cast<float>(element<double>(zek.textOf(207), 0) / 1227.6e6 - pr), 1e-12);
    // Family 3 (L2C): trunc(N).
    EXPECT_DOUBLE_EQ(element<double>(zek.textOf(222), 0), pr);
    EXPECT_EQ(element<std::uint8_t>(zek.textOf(180), 0), 50);
    // Family 1 is absent: its elements keep their missing values.
    EXPECT_TRUE(std::isnan(element<double>(zek.textOf(220), 0)));
    EXPECT_EQ(element<std::int16_t>(zek.textOf(277), 0), 32767);
    EXPECT_EQ(element<std::uint32_t>(zek.textOf(259), 0), 0xFFFFFFFFu);
}

// The module sends SBAS satellites a second sub-block whose code and carrier fields are all zero
// (or all do-not-use): no signal, so every message reads as if the sub-block were not there.
TEST_F(Fixture, ASubBlockWithoutCodeOrCarrierYieldsNoSignal) {
    auto messages = [this](const Type1& sat) {
        feed(measEpoch({sat}));
        std::vector<std::pair<int, std::string>> out;
        for (const auto& n : zek.take()) out.emplace_back(static_cast<int>(n->getType()), n->getMessage());
        return out;
    };
    Type1 sbas = gps(0);
    sbas.svid = 123;  // PRN 123
    sbas.type = 24;   // GEO L1 C/A
    const auto alone = messages(sbas);
    ASSERT_FALSE(alone.empty());
    Type2 zero;  // L2 C/A type byte, every field zero
    zero.type = 0;
    zero.lock = 0;
    zero.cn0 = 0;
    zero.carrierLsb = 0;
    Type2 dnu = zero;
    dnu.offsetsMsb = 0x04;
    dnu.carrierMsb = -128;
    for (const auto& [name, sub] : {std::pair<const char*, Type2>{"all zero", zero}, {"do-not-use", dnu}}) {
        SCOPED_TRACE(name);
        Type1 withSub = sbas;
        withSub.t2 = {sub};
        EXPECT_EQ(messages(withSub), alone);
    }
    // A real second signal does change them.
    Type1 measured = sbas;
    Type2 l5;
    l5.type = 25;  // GEO L5
    l5.codeOffsetLsb = 700;
    measured.t2 = {l5};
    EXPECT_NE(messages(measured), alone);
}

TEST_F(Fixture, CarrierMsbMinus128IsAValueUnlessTheLsbIsZeroToo) {
    Type1 withLsb = gps(8);
    withLsb.carrierMsb = -128;
    withLsb.carrierLsb = 1234;
    Type1 missing = gps(9);
    missing.carrierMsb = -128;
    missing.carrierLsb = 0;
    feed(measEpoch({withLsb, missing}));
    const auto pc = zek.textOf(210);
    const double lambda1 = kC / 1575.42e6;
    EXPECT_NEAR(element<double>(pc, 0), rhoOf(withLsb) / lambda1 + (-128 * 65536.0 + 1234) * 0.001, 1e-6);
    EXPECT_TRUE(std::isnan(element<double>(pc, 1)));
    EXPECT_EQ(element<std::uint32_t>(zek.textOf(261), 1), 0xFFFFFFFFu);
    EXPECT_EQ(element<std::int32_t>(zek.textOf(256), 1), 2147483647);
    EXPECT_FALSE(std::isnan(element<double>(zek.textOf(223), 1)));  // the code stays
}

TEST(MeasEpochPhase, ShortPhaseWrapsModulo32BitsAndKeepsTheMissingMark) {
    struct Case {
        double cycles;
        std::uint32_t expected;
    };
    for (const Case& c : {Case{1.0, 1024u}, Case{-1.0, 0xFFFFFC00u}, Case{4194304.0, 0u}, Case{4194305.5, 1536u},
                          Case{120000000.25, static_cast<std::uint32_t>(122880000256ull & 0xFFFFFFFFu)},
                          Case{-1.0 / 1024, 0xFFFFFFFEu}, Case{std::nan(""), 0xFFFFFFFFu}})
        EXPECT_EQ(SbfConverterFromMeasEpoch::phaseIn1024th(c.cycles), c.expected) << c.cycles;
}

TEST_F(Fixture, GlonassSatellitesTakeTheirFrequencyChannelAndSlot) {
    Type1 r1;  // SVID 38, FreqNr 8 (channel 0), slot 1
    r1.type = 8;
    r1.svid = 38;
    r1.info = 0x40;
    r1.misc = gps(1).misc;
    r1.codeLsb = gps(1).codeLsb;
    Type1 r2 = r1;  // SVID 62: index 70, no slot; FreqNr 14 (channel +6)
    r2.svid = 62;
    r2.info = 14 << 3;
    feed(measEpoch({gps(2), r1, r2}));
    const auto si = zek.textOf(235);
    EXPECT_EQ(si.substr(0, 8), std::string("SI004\x02\x2D\x33", 8));
    EXPECT_EQ(zek.textOf(203).substr(0, 7), std::string("NN003\x01\x00", 7));
    const double rho = rhoOf(r1);
    EXPECT_NEAR(element<double>(zek.textOf(210), 1), rho / (kC / 1602e6), 1e-6);
    EXPECT_NEAR(element<double>(zek.textOf(210), 2), rho / (kC / (1602e6 + 6 * 562500.0)), 1e-6);
}

TEST_F(Fixture, LockTimeMessageKeepsTheLongestAndCountsOnPastTheClip) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    conv.setClockForTesting([&] { return now; });
    auto withLock = [](std::uint16_t lock) {
        Type1 s = gps(4);
        s.lock = lock;
        return s;
    };
    auto tt = [&] { return element<std::uint32_t>(zek.textOf(242), 0); };
    feed(measEpoch({withLock(30)}));
    EXPECT_EQ(tt(), 30u);
    zek.take();
    feed(measEpoch({withLock(20)}));
    EXPECT_EQ(tt(), 30u);
    zek.take();
    feed(measEpoch({withLock(65534)}));
    now += std::chrono::seconds(5);
    zek.take();
    feed(measEpoch({withLock(65534)}));
    EXPECT_EQ(tt(), 65539u);
    zek.take();
    feed(measEpoch({}));
    EXPECT_EQ(tt(), 0u);
    zek.take();
    // The clock reference is not taken again after the empty block.
    now += std::chrono::seconds(3);
    feed(measEpoch({withLock(65534)}));
    EXPECT_EQ(tt(), 65542u);
}

TEST_F(Fixture, SignalOutsideTheTableFillsNothingAndLendsFrequencyOne) {
    Type1 s = gps(6);
    s.type = 16;  // not routed
    Type2 l2c;
    l2c.type = 3;
    s.t2 = {l2c};
    feed(measEpoch({s}));
    EXPECT_TRUE(std::isnan(element<double>(zek.textOf(223), 0)));
    EXPECT_EQ(element<std::uint16_t>(zek.textOf(185), 0), 0xFFFF);
    EXPECT_EQ(element<std::int32_t>(zek.textOf(176), 0), static_cast<std::int32_t>(1227.6 * -12345.0));
    EXPECT_EQ(element<std::uint32_t>(zek.textOf(242), 0), 0u);
}

// A stream whose every epoch lacks the C/A signal of a satellite (a replay that runs hours of them
// through in a minute) says so once a stretch, with the count once a minute and at its end.
TEST_F(Fixture, ASatelliteWithoutItsPrimarySignalInEveryEpochIsSaidOnceAStretch) {
    testsupport::ManualClock clock;
    LogCapture log("SbfConverterFromMeasEpoch", Poco::Message::PRIO_NOTICE);
    const std::string text = "No matching satellite found for 2P data generation.";
    Type1 p2 = gps(12);
    p2.type = 2;  // GPS L2 P as the satellite's only signal
    const auto damaged = measEpoch({p2});
    const auto whole = measEpoch({gps(12)});
    // 1000 epochs 100 ms apart: the line, and its count once a minute.
    for (int i = 0; i < 1000; ++i) {
        feed(damaged);
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(log.count(text), 2) << "the first and one count a minute later";
    EXPECT_EQ(log.count("(601 times since the first was logged, still going on)"), 1);
    // Whole epochs for a minute end the stretch; its count is said then.
    for (int i = 0; i < 700; ++i) {
        feed(whole);
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(log.count(text + " (1000 times since the first was logged)"), 1);
    EXPECT_EQ(log.count(text), 3);
    // A later stretch is said again; a lone one needs no count.
    feed(damaged);
    for (int i = 0; i < 700; ++i) {
        feed(whole);
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(log.count(text), 4);
    EXPECT_EQ(log.priorityOf(text), Poco::Message::PRIO_WARNING);
}

TEST_F(Fixture, FurtherSignalWithoutCaSignalWarnsAndKeepsRelativeValuesMissing) {
    LogCapture log("SbfConverterFromMeasEpoch");
    Type1 p1 = gps(12);
    p1.type = 1;  // GPS L1 P as the satellite's first signal, no C/A
    p1.cn0 = 162;
    Type2 ca;  // then a C/A signal in a type-2 sub-block without C/N0
    ca.type = 0;
    ca.cn0 = 255;
    p1.t2 = {ca};
    feed(measEpoch({p1}));
    EXPECT_EQ(log.count("No matching satellite found for 1P data generation."), 1);
    EXPECT_TRUE(std::isnan(element<float>(zek.textOf(274), 0)));  // 1P
    EXPECT_TRUE(std::isnan(element<float>(zek.textOf(275), 0)));  // 1R: RC was still missing
    EXPECT_EQ(element<std::int32_t>(zek.textOf(276), 0), 2147483647);
    EXPECT_EQ(element<std::uint8_t>(zek.textOf(178), 0), 40);  // E1 of L1 P: N - 10
    EXPECT_EQ(element<std::uint8_t>(zek.textOf(284), 0), 0);   // EC of a type-2 C/N0 255
    EXPECT_FALSE(std::isnan(element<double>(zek.textOf(223), 0)));
}

TEST(MeasEpochNoCentre, LogsOncePerBlockAndStillStoresTheEpoch) {
    convtest::useScratchRoot();
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    SbfConverterFromMeasEpoch conv;
    LogCapture log("SbfConverterFromMeasEpoch");
    conv.subscribe(sbfCentre);
    sbfCentre->postNotification(notify<SbfNotificationMeasEpoch>(measEpoch({gps(11), gps(12)})));
    EXPECT_EQ(log.count("SbfConverterFromMeasEpoch::convertSbfBlock - _zekNotifCenter is not available"), 1);
    EXPECT_EQ(LastEpochData::getInstance().getMeasEpochSatIndexSatData().data,
              (std::vector<std::uint8_t>{11, 12}));
    conv.unsubscribe(sbfCentre);
}

// One "rS" frame taken apart; `ok` when length, CRC and line end agree.
struct RsRecord {
    std::uint8_t slot;
    std::int16_t delrange;
    std::uint32_t word1;
    std::uint16_t flags;
    std::uint16_t lock;
    std::uint32_t word2;
};
struct RsFrame {
    bool ok = false;
    std::uint16_t header = 0;
    std::vector<std::pair<std::uint8_t, std::vector<RsRecord>>> sats;
};
RsFrame parseRs(const std::string& f) {
    RsFrame out;
    const std::size_t l = std::stoul(f.substr(2, 3), nullptr, 16);
    if (f.compare(0, 2, "rS") != 0 || f.size() != l + 6 || f.back() != '\n')
        return out;
    const auto* b = reinterpret_cast<const unsigned char*>(f.data());
    std::uint16_t crc = 0;
    std::memcpy(&crc, b + l + 3, 2);
    std::memcpy(&out.header, b + 5, 2);
    std::size_t o = 7;
    while (o < l + 3) {
        auto& sat = out.sats.emplace_back(b[o], std::vector<RsRecord>{});
        const int n = b[o + 1] + 1;
        o += 2;
        for (int k = 0; k < n; ++k, o += 15) {
            RsRecord r{};
            r.slot = b[o];
            std::memcpy(&r.delrange, b + o + 1, 2);
            std::memcpy(&r.word1, b + o + 3, 4);
            std::memcpy(&r.flags, b + o + 7, 2);
            std::memcpy(&r.lock, b + o + 9, 2);
            std::memcpy(&r.word2, b + o + 11, 4);
            sat.second.push_back(r);
        }
    }
    out.ok = o == l + 3 && crc == TOLK::tolkChecksum16(b, static_cast<int>(l + 3));
    return out;
}
std::vector<RsFrame> rsFrames(ZekCentre& zek) {
    std::vector<RsFrame> out;
    for (const auto& n : zek.take())
        if (n->getType() == 268)
            out.push_back(parseRs(n->getMessage()));
    return out;
}

TEST_F(Fixture, RawMeasurementsCarryEachFurtherSignalRelativeToThePrimary) {
    Type1 s = gps(5);
    s.carrierMsb = 0;
    Type2 l2c;  // L2C 1.01 m after the C/A code, C/N0 45.75, lock 5 s, Doppler offset 0
    l2c.type = 3;
    l2c.cn0 = 143;
    l2c.lock = 5;
    l2c.codeOffsetLsb = 1010;
    l2c.carrierLsb = 0;
    Type2 l5 = l2c;  // L5 with neither C/N0 nor lock time
    l5.type = 4;
    l5.cn0 = 255;
    l5.lock = 255;
    s.t2 = {l2c, l5};
    Type1 alone = gps(6);  // primary only
    Type1 noPrimary = gps(7);
    noPrimary.type = 1;  // L1 P first, no C/A
    noPrimary.t2 = {l2c};
    feed(measEpoch({alone, s, noPrimary}));
    const auto frames = rsFrames(zek);
    ASSERT_EQ(frames.size(), 1u);
    const RsFrame& f = frames[0];
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.header, 0x0101);
    ASSERT_EQ(f.sats.size(), 1u);
    EXPECT_EQ(f.sats[0].first, 5);
    const auto& r = f.sats[0].second;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].slot, 3);
    EXPECT_EQ(r[0].word2 & 0x1F, 15u);
    EXPECT_EQ(r[1].slot, 4);
    EXPECT_EQ(r[1].word2 & 0x1F, 22u);
    EXPECT_EQ(r[0].delrange, 50);
    EXPECT_EQ(r[0].word1 & 0x3F, 45u);
    EXPECT_EQ(r[0].lock, (7 << 12) | 50);
    EXPECT_EQ(r[1].word1 & 0x3F, 0u);
    EXPECT_EQ(r[1].lock, 1023);
    // Carrier range minus primary code: the L2C phase is the code plus the carrier offset 0.
    const double lambda2 = kC / 1227.6e6;
    const double phase2 = (rhoOf(s) + 1.01) / lambda2;
    const auto range = static_cast<std::int32_t>(r[0].word1) >> 12;
    EXPECT_EQ(range, static_cast<std::int32_t>(std::trunc((lambda2 * phase2 - rhoOf(s)) / 0.0005)));
    const auto doppler = static_cast<std::int32_t>(r[0].word2) >> 7;
    EXPECT_EQ(doppler, static_cast<std::int32_t>(std::trunc(std::trunc(1227.6 / 1575.42 * -12345.0) / 10)));
    EXPECT_EQ(r[0].flags, 0);
}

TEST_F(Fixture, RawMeasurementOutOfRangeValuesSaturate) {
    // Two GLONASS satellites on one frequency channel share an index: the second's C/A code
    // replaces the first's, so the first's L2 code lies 8590 km beyond it.
    Type1 r1;
    r1.type = 8;
    r1.svid = 38;
    r1.info = 0x40;
    r1.misc = gps(1).misc;
    r1.codeLsb = gps(1).codeLsb;
    r1.doppler = sbf::kDnuI4;
    Type2 l2;
    l2.type = 10;
    l2.info = 0x40;
    r1.t2 = {l2};
    Type1 r2 = r1;
    r2.svid = 40;
    r2.t2 = {};
    r2.misc = 3;
    feed(measEpoch({r1, r2}));
    const auto frames = rsFrames(zek);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].ok);
    ASSERT_EQ(frames[0].sats.size(), 1u);
    const auto& r = frames[0].sats[0].second.at(0);
    EXPECT_EQ(r.delrange, 32767);
    EXPECT_EQ(static_cast<std::int32_t>(r.word1) >> 12, 524287);
    EXPECT_EQ(r.word2 >> 7, 16777215u);  // Doppler not available
    EXPECT_EQ(r.slot, 2);
    EXPECT_EQ(r.word2 & 0x1F, 8u);
}

TEST_F(Fixture, RawMeasurementsOfManySatellitesSplitIntoExactParts) {
    std::vector<Type1> sats;
    for (std::uint8_t sv = 1; sv <= 37; ++sv) {
        Type1 s = gps(sv);
        Type2 l2c;
        l2c.type = 3;
        s.t2 = {l2c};
        sats.push_back(s);
    }
    feed(measEpoch(sats));
    const auto frames = rsFrames(zek);
    ASSERT_EQ(frames.size(), 2u);
    std::vector<int> svids;
    for (const auto& f : frames) {
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.header, f.sats.size() << 8);
        for (const auto& [sv, recs] : f.sats)
            svids.push_back(sv);
    }
    EXPECT_EQ(frames[0].sats.size(), 31u);
    EXPECT_EQ(svids.size(), 37u);
    EXPECT_EQ(svids.front(), 1);
    EXPECT_EQ(svids.back(), 37);
}

}  // namespace
