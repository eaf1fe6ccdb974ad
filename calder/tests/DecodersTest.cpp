// The receiver message decoders, the position texts and the built-in fields, on small bodies
// built here byte by byte.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdvancedBasicField/BeidouUsedSatellites.h"
#include "AdvancedBasicField/CasterMonitor.h"
#include "AdvancedBasicField/ConstantFields.h"
#include "AdvancedBasicField/NtripSourceTable.h"
#include "AdvancedBasicField/PropertyFunctions.h"
#include "AdvancedBasicMessage/AlmanacBasicMessages.h"
#include "AdvancedBasicMessage/BluetoothMessages.h"
#include "AdvancedBasicMessage/LBandMessages.h"
#include "AdvancedBasicMessage/ModernizedRawMeasurements.h"
#include "AdvancedBasicMessage/PositionBasicMessages.h"
#include "AdvancedBasicMessage/RawDataMessages.h"
#include "AdvancedBasicMessage/RvsTextMessages.h"
#include "AdvancedBasicMessage/SatelliteBasicMessages.h"
#include "AdvancedBasicMessage/SpoofingData.h"
#include "AdvancedBasicMessage/TimeBasicMessages.h"
#include "HeldLoopbackPort.h"
#include "JsonText.h"
#include "LogCapture.h"
#include "MessageBody.h"
#include "StrangerPort.h"
#include "TestSupport.h"

namespace decodertest {

using Bytes = std::vector<std::uint8_t>;

Bytes textBody(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string rendered(TBasicObject& o) { return jsonText(o); }

std::string renderAt(BasicMessage& m, int index) {
    TDocument doc;
    TValue v(rapidjson::kObjectType);
    m.getRapidJsonValue(doc, v, index);
    return jsonText(v);
}

// ---- position ----

TEST(PositionDecoders, LengthsValuesAndPdop) {
    XyzPositionBasicMessage po;
    std::vector<almanac_data::Position::_XYZ> got;
    po.m_signal.connect([&](const auto& r) { got.push_back(r); });
    for (std::size_t n : {29U, 31U}) {
        Bytes bad(n, 0);
        po.setValue(bad);
    }
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(po.isCacheValid());
    Bytes body = Body().u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0xF0).u8(0x3F).f64(-2.5).f64(3).f32(0.25F).u8(4).u8(0x77);
    po.setValue(body);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_TRUE(got[0].valid);
    EXPECT_EQ(got[0].x, 1.0);
    EXPECT_EQ(got[0].y, -2.5);
    EXPECT_EQ(got[0].sigma, 0.25);
    EXPECT_EQ(got[0].solType, 4);
    EXPECT_TRUE(po.isCacheValid());

    DilutionOfPrecisionBasicMessage dp;
    almanac_data::Position::_DOP dop;
    dp.m_signal.connect([&](const auto& r) { dop = r; });
    Bytes dpBody = Body().f32(3).f32(4).f32(99).u8(1).u8(0);
    dp.setValue(dpBody);
    EXPECT_EQ(dop.pdop, 5.0);
    EXPECT_EQ(dop.hdop, 3.0);

    GeoVelocityBasicMessage vg;
    almanac_data::Position::_VEL vel;
    vg.m_signal.connect([&](const auto& r) { vel = r; });
    Bytes vgBody = Body().f32(0.1F).f32(-0.2F).f32(0.3F).f32(0.05F).u8(4).u8(0);
    vg.setValue(vgBody);
    EXPECT_EQ(vel.lon, -0.2F);
    EXPECT_EQ(vel.solType, 4);

    // No handler: still fresh.
    PositionErrorsBasicMessage sg;
    Bytes sgBody = Body().f32(1).f32(2).f32(3).f32(4).u8(9).u8(0);
    sg.setValue(sgBody);
    EXPECT_TRUE(sg.isCacheValid());
}

TEST(PositionDecoders, StatusOfSolutionWarnsOnItsLength) {
    LogCapture log;
    StatusOfSolutionBasicMessage pi;
    std::vector<almanac_data::Position::_PI> got;
    pi.m_signal.connect([&](const auto& r) { got.push_back(r); });
    Bytes two{3, 0};
    pi.setValue(two);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(log.count("Invalid size of data=2"), 1);
    Bytes three{3, 0, 0xEE};
    pi.setValue(three);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].bfield, 3);
    EXPECT_EQ(log.count("bBitField=0x03"), 1);
}

TEST(PositionTexts, SplitsRoundingNamesAndTechniques) {
    using namespace position_message_funcs;
    int d = 0, m = 0;
    double s = 0;
    std::string h;
    degreesToString(-0.5, true, d, m, s, h);
    EXPECT_EQ(std::make_tuple(h, d, m, s), std::make_tuple(std::string("S"), 0, 30, 0.0));
    std::string text;
    degreesToString(45.5, true, text);
    EXPECT_EQ(text, "N45d30m0.00000s");
    degreesToString(-122.4194, false, text);
    EXPECT_EQ(text, "W122d25m9.84000s");
    degreesToString(10.999999999, true, text);
    EXPECT_EQ(text, "N10d59m60.00000s");
    EXPECT_EQ(radiansToDegreesString(3.141592653589793 / 2, true), "N90d0m0.00000s");
    degreesToString(std::numeric_limits<double>::quiet_NaN(), false, text);
    EXPECT_EQ(text, "W0d0m0.00000s");

    EXPECT_EQ(roundNumberOfDecimals(2.5, 0), 3.0);
    EXPECT_EQ(roundNumberOfDecimals(-2.5, 0), -3.0);
    EXPECT_EQ(roundNumberOfDecimals(1.005, 2), 1.0);
    EXPECT_EQ(roundNumberOfDecimals(1234.0, -2), 1200.0);

    const std::pair<int, const char*> names[] = {{4, "RTK Fixed"}, {7, ""}, {19, ""}, {18, "PPP-L"}, {-1, ""}};
    for (const auto& [type, name] : names) {
        EXPECT_EQ(position_message_funcs::solutionTypeToString(static_cast<almanac_data::ESolutionType>(type)), name) << type;
    }
    LogCapture log;
    EXPECT_EQ(getPositioningTechniquesUsed({true, 0x0603}, almanac_data::esoRtkFixed),
              (std::vector<std::string>{"Network", "Smooth", "SBAS", "Local Base"}));
    EXPECT_EQ(getPositioningTechniquesUsed({true, 0x0603}, almanac_data::esoDion)[1], "Local");
    EXPECT_TRUE(getPositioningTechniquesUsed({true, 0x01E0}, almanac_data::esoRtkFixed).empty());
    EXPECT_EQ(log.count("rvs/PI message is not valid"), 0);
    EXPECT_TRUE(getPositioningTechniquesUsed({false, 0xFFFF}, almanac_data::esoRtkFixed).empty());
    EXPECT_EQ(log.count("rvs/PI message is not valid"), 1);
}

// ---- time ----

TEST(TimeDecoders, UtcTimeAndDate) {
    UtcBasicMessage uo;
    std::vector<std::pair<unsigned, int>> utc;
    uo.m_signal.connect([&](unsigned short w, char l) { utc.emplace_back(w, l); });
    Bytes full = Body().zeros(16).u8(0x4C).u8(0x08).u8(18).zeros(5);
    uo.setValue(full);
    Bytes cut(full.begin(), full.end() - 1);
    uo.setValue(cut);
    Bytes shorter(full.begin(), full.end() - 2);
    uo.setValue(shorter);
    EXPECT_EQ(utc, (std::vector<std::pair<unsigned, int>>{{2124, 18}, {2124, 18}}));

    ReceiverTimeBasicMessage rt;
    std::vector<int> times;
    rt.m_signal.connect([&](const int& t) { times.push_back(t); });
    Bytes day{0x00, 0x5C, 0x26, 0x05, 0x11};
    rt.setValue(day);
    Bytes three{1, 2, 3};
    rt.setValue(three);
    EXPECT_EQ(times, std::vector<int>{86400000});
    EXPECT_TRUE(rt.isCacheValid());

    ReceiverDateBasicMessage rd;
    std::vector<boost::gregorian::date> dates;
    rd.m_signal.connect([&](const boost::gregorian::date& d) { dates.push_back(d); });
    struct Case { unsigned year, month, day, base; bool emits; };
    const Case cases[] = {{2024, 2, 29, 0, true}, {2023, 2, 29, 0, false}, {2100, 2, 29, 0, false},
                          {2024, 0, 1, 0, false}, {2024, 1, 32, 0, false}, {1399, 1, 1, 0, false},
                          {2024, 2, 29, 255, true}};
    for (const auto& c : cases) {
        const auto before = dates.size();
        Bytes b = Body().u16(c.year).u8(c.month).u8(c.day).u8(c.base).u8(0);
        rd.setValue(b);
        EXPECT_EQ(dates.size() - before, c.emits ? 1U : 0U) << c.year << "-" << c.month << "-" << c.day;
    }
    EXPECT_EQ(dates[0], boost::gregorian::date(2024, 2, 29));
    EXPECT_TRUE(rd.isCacheValid());
}

// ---- satellite lists ----

TEST(SatelliteDecoders, IndicesAreUnsignedAndTheChecksumIsDroppedByTheFeeder) {
    SatelliteIndicesBasicMessage si;
    GlonassNumberBasicMessage nn;
    EXPECT_TRUE(si.getChecksum());
    EXPECT_TRUE(nn.getChecksum());
    std::vector<int> got;
    si.m_signal.connect([&](const std::vector<int>& l) { got = l; });
    Bytes body{1, 2, 0x2D, 0x7F, 0xC8};
    si.setValue(body);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 45, 127, 200}));
    EXPECT_TRUE(si.isCacheValid());
    EXPECT_TRUE(si.isMergeable());
}

// ---- almanacs ----

TEST(AlmanacDecoders, LengthsFieldsAndGlonassClockNaN) {
    GpsAlmanacBasicMessage ga;
    std::vector<std::shared_ptr<almanac_data::Almanac>> got;
    ga.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) { got.push_back(a); });
    Bytes withChecksum = Body().u8(7).u8(3).u8(0).u32(61440).u8(0).u8(0).u8(1).zeros(12).u8(0).u8(0).u8(0x80).u8(0x3F).zeros(20).u8(0xAA);
    ASSERT_EQ(withChecksum.size(), 47U);
    ga.setValue(withChecksum);
    Bytes without(withChecksum.begin(), withChecksum.end() - 1);
    ga.setValue(without);
    for (std::size_t n : {45U, 48U}) {
        Bytes bad(n, 0);
        ga.setValue(bad);
    }
    ASSERT_EQ(got.size(), 2U);
    const auto& a = dynamic_cast<almanac_data::GpsAlmanac&>(*got[0])._Data;
    const auto& b = dynamic_cast<almanac_data::GpsAlmanac&>(*got[1])._Data;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // The records are packed: their fields are compared by value, never bound to a reference
    // (an unaligned float or double reference faults on ARM).
    EXPECT_EQ(int{a.sv}, 7);
    EXPECT_EQ(int{a.wna}, 3);
    EXPECT_EQ(std::int32_t{a.toa}, 61440);
    EXPECT_EQ(float{a.ecc}, 1.0F);

    GlonassAlmanacBasicMessage na;
    std::shared_ptr<almanac_data::Almanac> glo;
    na.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& r) { glo = r; });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Bytes naBody = Body().u8(14).u8(0xF9).u16(100).f32(1).u8(0).f32(nan).f64(std::numeric_limits<double>::quiet_NaN()).f32(nan).zeros(20);
    na.setValue(naBody);
    ASSERT_TRUE(glo);
    const auto& g = dynamic_cast<almanac_data::GlonassAlmanac&>(*glo)._Data;
    EXPECT_EQ(int{g.fcn}, -7);
    EXPECT_EQ(double{g.tauSys}, 0.0);
    EXPECT_EQ(float{g.tauN}, 0.0F);
    EXPECT_TRUE(std::isnan(float{g.ecc}));

    WaasAlmanacBasicMessage wa;
    std::shared_ptr<almanac_data::Almanac> waas;
    wa.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& r) { waas = r; });
    Bytes waBody = Body().u8(131).u8(44).u8(0).u8(0).u32(0).u32(static_cast<std::uint32_t>(-5)).u32(6).u32(7).f32(1.5F).f32(2.5F).f32(3.5F).u32(9).u16(2367);
    wa.setValue(waBody);
    ASSERT_TRUE(waas);
    const auto& w = dynamic_cast<almanac_data::WaasAlmanac&>(*waas)._Data;
    EXPECT_EQ(std::int32_t{w.xg}, -5);
    EXPECT_EQ(float{w.vzg}, 3.5F);
    EXPECT_EQ(int{w.wn}, 2367);

    // Every decoder takes its two lengths.
    std::vector<std::unique_ptr<AlmanacBasicMessageBase>> all;
    all.push_back(std::make_unique<GalileoAlmanacBasicMessage>());
    all.push_back(std::make_unique<BeiDouAlmanacBasicMessage>());
    all.push_back(std::make_unique<QzssAlmanacBasicMessage>());
    all.push_back(std::make_unique<IrnssAlmanacBasicMessage>());
    const std::size_t lengths[] = {47, 45, 46, 47};
    for (std::size_t i = 0; i < all.size(); ++i) {
        int emitted = 0;
        all[i]->m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>&) { ++emitted; });
        for (std::size_t n = lengths[i] - 1; n <= lengths[i] + 2; ++n) {
            Bytes body(n, 1);
            all[i]->setValue(body);
        }
        EXPECT_EQ(emitted, 2) << all[i]->getName();
    }
}

// ---- rX ----

// An rX body: header, optional time scale, satellite blocks of (satellite word, [(code, cn0)]).
Bytes rxBody(unsigned flags, const std::vector<std::pair<unsigned, std::vector<std::pair<unsigned, unsigned>>>>& sats,
             unsigned timeScaleEntries = 0, unsigned extension = 0) {
    Body b;
    b.u32(0).u16(flags | static_cast<unsigned>(sats.size()));
    if (flags & 0x2000) b.u32(0).u32(0).u32(timeScaleEntries << 23).u32(0).zeros(2 * timeScaleEntries);
    for (const auto& [sat, signals] : sats) {
        b.u32(0).u16(sat).u16(static_cast<unsigned>(signals.size()) - 1);
        if (flags & 0x0100) b.u8(0).u8(0);
        for (const auto& [code, cn0] : signals) {
            b.u16(0).u32(code << 7 | cn0 | 0xFFFFF000U);
            if (flags & 0x4000) b.u16(extension);
            if (flags & 0x0800) b.u16(0);
            if (flags & 0x0400) b.u32(0);
            if (flags & 0x0200) b.u16(0);
            if (flags & 0x1000) b.u32(0);
        }
    }
    return b.u16(0xBEEF);
}

TEST(RxDecoder, WalksItsFlagsAndKeepsTheLastValidBody) {
    ModernizedRawMeasurementsMessageRX rx;
    const unsigned gps5 = 1 << 10 | 5;
    const unsigned gal11 = 4 << 10 | 11;
    Bytes first = rxBody(0x7F00, {{gps5, {{1, 45}, {22, 40}, {1, 44}}}, {gal11, {{14, 38}}}}, 7, 0xF000);
    rx.setValue(first);
    using M = std::map<satellite_message_consts::ESignalID, std::uint32_t>;
    const auto id = [](unsigned c) { return static_cast<satellite_message_consts::ESignalID>(c); };
    TUsiSignalsMap expected{{5, M{{id(1), 44}, {id(22), 40}}}, {81, M{{id(14), 38}}}};
    EXPECT_EQ(rx.usiWithSignalsMap(), expected);
    // The same measurements without the extension word and the time scale.
    Bytes plain = rxBody(0x0100, {{gps5, {{1, 45}, {22, 40}, {1, 44}}}, {gal11, {{14, 38}}}});
    rx.setValue(plain);
    EXPECT_EQ(rx.usiWithSignalsMap(), expected);
    // One byte more or less: ignored.
    Bytes longer = plain;
    longer.push_back(0);
    Bytes shorter(plain.begin(), plain.end() - 1);
    Bytes empty8 = rxBody(0, {});
    ASSERT_EQ(empty8.size(), 8U);
    rx.setValue(longer);
    rx.setValue(shorter);
    EXPECT_EQ(rx.usiWithSignalsMap(), expected);
    // Out-of-range numbers are dropped; a later block of the same satellite replaces it.
    Bytes ranges = rxBody(0, {{1 << 10 | 38, {{1, 30}}}, {2 << 10 | 25, {{1, 30}}}, {gps5, {{1, 20}}}, {gps5, {{3, 21}}}});
    rx.setValue(ranges);
    EXPECT_EQ(rx.usiWithSignalsMap(), (TUsiSignalsMap{{5, M{{id(3), 21}}}}));
    rx.setValue(empty8);
    EXPECT_TRUE(rx.usiWithSignalsMap().empty());
}

// ---- rS ----

TEST(RsTextDecoder, GroupsAsDecimalTextsAndRefusals) {
    ModernizedRawMeasurementsMessage rs;
    EXPECT_EQ(rendered(rs), R"({"svid":"","slot":"","Data":[]})");
    Bytes four{0, 1, 7, 9};
    rs.setValue(four);
    EXPECT_EQ(rendered(rs), R"({"svid":"0","slot":"1","Data":[]})");
    Body one;
    one.u8(2).u8(3).u8(99).u8(98).u8(4).u16(0x1234).u32(0).u16(1).u16(0x0102).u32(0xFF).u16(0);
    ASSERT_EQ(one.b.size(), 21U);
    rs.setValue(one);
    EXPECT_EQ(rendered(rs),
              R"({"svid":"99","slot":"98","Data":[{"slotId":"4","delrange":"5218","word1":"0000","flags":"10","lock":"21","word2":"255000"}]})");
    Bytes two = one.b;
    two.insert(two.end() - 2, one.b.begin() + 2, one.b.end() - 2);
    rs.setValue(two);
    TDocument doc;
    TValue v;
    rs.getRapidJsonValue(doc, v);
    EXPECT_EQ(v["Data"].Size(), 2U);
    // A trailing part shorter than a group is dropped.
    Bytes partial = one.b;
    partial.insert(partial.end() - 2, 10, 0);
    rs.setValue(partial);
    rs.getRapidJsonValue(doc, v);
    EXPECT_EQ(v["Data"].Size(), 1U);
    // An index byte beyond the body refuses it.
    Bytes refused{4, 0, 1, 2};
    rs.setValue(refused);
    rs.getRapidJsonValue(doc, v);
    EXPECT_EQ(v["svid"].GetString(), std::string("99"));
}

// An rS body for the signal-to-noise decoder: header (A, B, V), blocks of (usi, [(slot, cn0)]).
Bytes rsBody(unsigned a, unsigned b, unsigned v, const std::vector<std::pair<unsigned, std::vector<std::pair<unsigned, unsigned>>>>& blocks) {
    const std::size_t size = v == 0 ? 15 : v == 1 ? 11 : 7;
    Body body;
    body.u16(a | b << 8 | v << 13);
    for (const auto& [usi, records] : blocks) {
        body.u8(usi).u8(records.empty() ? 255 : static_cast<unsigned>(records.size()) - 1);
        for (const auto& [slot, cn0] : records) body.u8(slot).u16(0).u32(cn0 | 0xFFFFFFC0U).zeros(size - 7);
    }
    return body.u16(0);
}

TEST(SignalToNoiseDecoder, SlotsNamesMergingAndTheSendersCount) {
    ModernizedSignalToNoiseBasicMessage snr;
    Bytes body = rsBody(0, 2, 0, {{5, {{4, 45}}}, {81, {{4, 45}}}});
    snr.setValue(body);
    ASSERT_EQ(snr.mergeableLength(), 2);
    EXPECT_EQ(renderAt(snr, 0), R"({"usi":5,"snrL5":45})");
    EXPECT_EQ(renderAt(snr, 1), R"({"usi":81,"snrE5A":45})");
    EXPECT_EQ(renderAt(snr, 2), "{}");
    EXPECT_EQ(renderAt(snr, -1), "{}");
    // Variants, other slots, a record count of 255.
    Bytes v1 = rsBody(0, 3, 1, {{5, {{2, 9}, {8, 9}}}, {6, {}}, {40, {{3, 7}, {5, 8}}}});
    snr.setValue(v1);
    EXPECT_EQ(snr.mergeableLength(), 1);
    EXPECT_EQ(renderAt(snr, 0), R"({"usi":40,"unknown":7,"unknown":8})");
    Bytes v5 = rsBody(0, 1, 5, {{210, {{3, 1}, {4, 2}, {5, 3}}}});
    snr.setValue(v5);
    EXPECT_EQ(renderAt(snr, 0), R"({"usi":210,"snrB2":1,"snrB3":2,"snrB2A":3})");
    // The sender's header: B satellites, A the signals beyond each satellite's first.
    Bytes senders = rsBody(2, 2, 0, {{5, {{3, 30}, {4, 31}}}, {81, {{4, 32}, {5, 33}}}});
    snr.setValue(senders);
    EXPECT_EQ(snr.mergeableLength(), 2);
    EXPECT_EQ(renderAt(snr, 1), R"({"usi":81,"snrE5A":32,"snrE5B":33})");
    // A shortfall inside a block keeps the satellites so far, but renders nothing.
    Bytes cut = rsBody(0, 2, 0, {{5, {{4, 45}}}, {81, {{4, 45}}}});
    cut.erase(cut.end() - 6, cut.end());
    snr.setValue(cut);
    EXPECT_EQ(snr.mergeableLength(), 1);
    EXPECT_EQ(renderAt(snr, 0), "{}");
    Bytes one{7};
    snr.setValue(one);
    EXPECT_EQ(snr.mergeableLength(), 0);
    EXPECT_EQ(ModernizedSignalToNoiseBasicMessage::getMessageTypeString(
                  static_cast<ModernizedSignalToNoiseBasicMessage::ESlotID>(7), 195), "snrL6P");
}

TEST(RawMeasurementsDecoder, VariantsAndShortBodies) {
    RawMeasurmentsBasicMessage rd;
    const auto header = [](unsigned blocks, unsigned v) { return Body().u16(0).u16(0).u32(0).u32(blocks << 21 | v << 27).u32(0); };
    Bytes empty = header(0, 0);
    Body two = header(2, 2);
    two.u32(0).u8(9).u8(1).u16(0).u32(1 << 7 | 30).u16(0).u32(2 << 7 | 31);
    two.u32(0).u8(0).u8(0).u16(0).u32(1 << 7 | 20);
    rd.setValue(two);
    using M = std::map<satellite_message_consts::ESignalID, std::uint32_t>;
    const auto id = [](unsigned c) { return static_cast<satellite_message_consts::ESignalID>(c); };
    EXPECT_EQ(rd.usiWithSignalsMap(), (TUsiSignalsMap{{0, M{{id(1), 20}}}, {9, M{{id(1), 30}, {id(2), 31}}}}));
    Body shortBlock = header(1, 0);
    shortBlock.zeros(5);
    rd.setValue(shortBlock);
    EXPECT_EQ(rd.usiWithSignalsMap().size(), 2U);
    rd.setValue(empty);
    EXPECT_TRUE(rd.usiWithSignalsMap().empty());
}

// ---- X1 ----

TEST(SpoofingDecoder, TextCases) {
    const std::pair<const char*, const char*> cases[] = {
        {",0,3,0,@A1", R"({"status":3,"interference":[]})"},
        {",0,3,2,{{1,20,8},{2,25,2}},@00",
         R"({"status":3,"interference":[{"frequency":1,"band":20,"status":8},{"frequency":2,"band":25,"status":2}]})"},
        {",0,3,2,{{1,20,8},{2,25,2}},", "{}"},
        {",0,3,1,{{1,20,8},{2,25,2}},@", "{}"},
        {",0,3abc,0,@", R"({"status":3,"interference":[]})"},
        {",0,,0,@", "{}"},
        {" ,0,3,0,@", "{}"},
        {",0,4294967295,0,@", R"({"status":4294967295,"interference":[]})"},
        {",0,4294967296,0,@", "{}"},
        {",0,3,999999999,{{1,2,3}},@", "{}"},
    };
    SpoofingData x1;
    EXPECT_EQ(rendered(x1), "{}");
    for (const auto& [text, json] : cases) {
        Bytes body = textBody(text);
        x1.setValue(body);
        EXPECT_EQ(rendered(x1), json) << text;
    }
    Bytes ok = textBody(",0,3,0,@");
    x1.setValue(ok);
    x1.validateCache();
    rendered(x1);
    EXPECT_FALSE(x1.isCacheValid());
}

// ---- DL, RP, TX ----

TEST(TextMessageTables, CodesAndBlockCounts) {
    using namespace rvs_message_types;
    EXPECT_EQ(getDataLinkId("K"), "UDP A");
    EXPECT_EQ(getDataLinkId("e"), "e");
    EXPECT_EQ(getDataLinkId("AB"), "AB");
    EXPECT_EQ(getDataLinkId(""), "");
    EXPECT_EQ(getTextMessageDecoderId("N"), "RTCM (Message 4091t)");
    EXPECT_EQ(getReferenceStatoionDecoderId("N"), "NCT");
    EXPECT_EQ(getDataLinkDecoderId("N"), "NCT");
    EXPECT_EQ(getDataLinkDecoderId("A"), "A");
    const std::pair<const char*, int> counts[] = {
        {",DLINK,0,@5A", 0}, {",DLINK,x,{a}", 0}, {",DLINK,+2,{a}", 2}, {"DLINK,2,{a}", 0}, {",DLINK,-1,{a}", -1}};
    for (const auto& [text, n] : counts) EXPECT_EQ(getBlockCount(text), n) << text;

    using Blocks = std::vector<std::vector<std::string>>;
    const std::pair<const char*, Blocks> blocks[] = {
        {",TEXT,1,{05/12,10:00:00,\"Hello, world\",J,A,0001},@",
         {{"05/12", "10:00:00", "Hello, world", "J", "A", "0001"}}},
        {",X,1,{a,,b}", {{"a", "", "b"}}},
        {",X,1,{}", {{""}}},
        {",X,1,{,}", {{}}},
        {",X,1,{\"q\",b}", {{"", "q", "b"}}},
        {",X,1,{\"\"}", {{"", "", ""}}},
        {",X,3,{a},{b}", {{"a"}, {"b"}}},
        {",X,1,{a}{b}", {{"a"}}},
        {",X,2,{a}{b}", {{"a"}, {"b"}}},
        {",X,2,{a{b}c,{d}", {{"a{b"}, {"d"}}},
        {",X,1,{a,\"b,c}", {{"a", "b,c"}}},
        {",X,-1,{a},{b}", {{"a"}, {"b"}}},
    };
    for (const auto& [text, expected] : blocks) EXPECT_EQ(getBlocksWithParameters(text), expected) << text;
}

TEST(DataLinkDecoder, BlocksConversionsAndReplacement) {
    DataLinkMessage dl;
    EXPECT_EQ(rendered(dl), "[]");
    const auto block = [](const std::string& p0, const std::string& p1, const std::string& p3, const std::string& p6) {
        return "{" + p0 + "," + p1 + ",0278," + p3 + ",0012,0001," + p6 + ",E}";
    };
    const std::pair<std::string, std::string> cases[] = {
        {",DLINK,0,@5A", "[]"},
        {",DLINK,1," + block("K", "X", "999", "99.99") + ",@00",
         R"([{"dataLinkIdentifier":"UDP A","decoderIdentifier":"Detecting","referenceStation":"0278","elapsedTime":999,"receivedMsg":12,"corruptedMsg":1,"quality":99}])"},
        {",DLINK,1," + block("e", "T", "-1", "-5") + ",@", R"([{"dataLinkIdentifier":"e","decoderIdentifier":"RTCM 3.x","referenceStation":"0278","elapsedTime":4294967295,"receivedMsg":12,"corruptedMsg":1,"quality":0}])"},
        {",DLINK,1," + block("A", "T", "1", "inf") + ",@", R"([{"dataLinkIdentifier":"Serial A","decoderIdentifier":"RTCM 3.x","referenceStation":"0278","elapsedTime":1,"receivedMsg":12,"corruptedMsg":1,"quality":4294967295}])"},
        {",DLINK,1," + block("A", "T", "1", "abc") + ",@", "[]"},
        {",DLINK,1," + block("A", "T", "1", "1e") + ",@", "[]"},
        {",DLINK,1," + block("A", "T", "4294967296", "1") + ",@", "[]"},
        {",DLINK,1," + block("A", "T", " 5", "1") + ",@", "[]"},
        {",DLINK,1," + block("A", "T", "5.0", "1") + ",@", "[]"},
        {",DLINK,1,{A,T,0278,1,2,3,1e2},@", "[]"},
        {",DLINK,1,{A,T,0278,1,2,3,1e2,E,extra},@", R"([{"dataLinkIdentifier":"Serial A","decoderIdentifier":"RTCM 3.x","referenceStation":"0278","elapsedTime":1,"receivedMsg":2,"corruptedMsg":3,"quality":100}])"},
    };
    for (const auto& [text, json] : cases) {
        Bytes body = textBody(text);
        dl.setValue(body);
        EXPECT_EQ(rendered(dl), json) << text;
    }
    Bytes two = textBody(",DLINK,2," + block("A", "T", "1", "1") + "," + block("A", "T", "1", "1") + ",@");
    dl.setValue(two);
    TDocument doc;
    TValue v;
    dl.getRapidJsonValue(doc, v);
    EXPECT_EQ(v.Size(), 2U);
}

TEST(RefStationDecoder, OptionalParametersAndCodes) {
    RefStationMessage rp;
    EXPECT_EQ(rendered(rp), "[]");
    const std::string twelve = "G1,\"N 45,5\",E7,12.3456,x,1.5000,ok,0.1000,0.2000,R,A,0012";
    Bytes body = textBody(",REFPAR,1,{" + twelve + "},@3C");
    rp.setValue(body);
    EXPECT_EQ(rendered(rp),
              R"j([{"geodeticId":"G1","latitude":"N 45,5","longitude":"E7","altitude":"12.3456","antennaHeight":"1.5000","offsetAntennaENvalidator":"ok","offsetAntennaN":"0.1000","offsetAntennaE":"0.2000","decoderId":"RTCM (Messages 16, 36)","dataLinkId":"Serial A","RefStationId":"0012","antennaId":"","receiverType":"","fwVersion":"","PhyRefStationID":""}])j");
    Bytes fourteen = textBody(",REFPAR,1,{G1,a,b,c,x,d,e,f,g,X,Q,0001,ANT,RCV},@");
    rp.setValue(fourteen);
    TDocument doc;
    TValue v;
    rp.getRapidJsonValue(doc, v);
    EXPECT_STREQ(v[0]["decoderId"].GetString(), "X");
    EXPECT_STREQ(v[0]["receiverType"].GetString(), "RCV");
    EXPECT_STREQ(v[0]["PhyRefStationID"].GetString(), "");
    Bytes eleven = textBody(",REFPAR,1,{a,b,c,d,e,f,g,h,i,j,k},@");
    rp.setValue(eleven);
    EXPECT_EQ(rendered(rp), "[]");
}

TEST(TextInformationDecoder, DuplicatesAndCodes) {
    TextMessage tx;
    EXPECT_EQ(rendered(tx), "[]");
    Bytes body = textBody(",TEXT,2,{05/12,10:00:00,\"a, b\",N,A,0012},{05/12,10:00:00,\"a, b\",N,A,0012},@00");
    tx.setValue(body);
    EXPECT_EQ(rendered(tx),
              R"j([{"date":"05/12","utc":"10:00:00","stringvalue":"a, b","decoderId":"RTCM (Message 4091t)","datalinkId":"Serial A","refstationId":"0012"}])j");
    Bytes two = textBody(",TEXT,2,{d,u,\"x\",T,A,1},{d,u,\"y\",X,A,1},@");
    tx.setValue(two);
    TDocument doc;
    TValue v;
    tx.getRapidJsonValue(doc, v);
    ASSERT_EQ(v.Size(), 2U);
    EXPECT_STREQ(v[0]["decoderId"].GetString(), "RTCM 3.x");
    EXPECT_STREQ(v[1]["decoderId"].GetString(), "X");
    Bytes five = textBody(",TEXT,1,{d,u,x,T,A},@");
    tx.setValue(five);
    EXPECT_EQ(rendered(tx), "[]");
}

// ---- L-band ----

TEST(LBandDecoders, StatusSubscriptionAndTracking) {
    lband::S1Message s1;
    EXPECT_EQ(rendered(s1), "[]");
    Bytes body{0x01, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x3D, 0x00, 0xE8, 0x03, 0x0A, 0x00, 0x00, 0x00};
    s1.setValue(body);
    EXPECT_EQ(rendered(s1),
              R"([{"service":"OmniStar HP/XP/G2","solutionMode":"HP","goodMessages":10,"badMessages":0,"status":["ERR_EXPIRATION","ERR_LINK"],"stationId":"HP"}])");
    Bytes vbs = Body().u8(2).u8(3).u8(0).u32(0xFFFFFFFF).u16(0).u16(0).u16(0).u16(0).u8(4).u8(0).u32(0).u16(69).u16(1018).u16(0).u16(0);
    s1.setValue(vbs);
    TDocument doc;
    TValue v;
    s1.getRapidJsonValue(doc, v);
    ASSERT_EQ(v.Size(), 2U);
    EXPECT_EQ(v[0]["status"].Size(), 14U);
    EXPECT_STREQ(v[0]["status"][0].GetString(), "ERR_EXPIRATION");
    EXPECT_STREQ(v[1]["solutionMode"].GetString(), "Full Wave");
    EXPECT_STREQ(v[1]["stationId"].GetString(), "FULL_WAVE");
    // Short of its announced blocks: no blocks.
    Bytes cut(vbs.begin(), vbs.end() - 1);
    s1.setValue(cut);
    EXPECT_EQ(rendered(s1), "[]");

    LogCapture log;
    lband::S2Message s2;
    Bytes sub = Body().u8(1).u8(2).u8(0).u16(0x0302).u32(86400).u8(0).u8(3).text("3.2");
    s2.setValue(sub);
    EXPECT_EQ(rendered(s2),
              R"([{"service":"Vantel Live via L-Band","positionModes":["PPP fixed"],"satelliteSystems":["GPS","GLONASS"],"expirationDate":"2000-Jan-02 00:00:00","subscriptionId":"","engineVersion":"3.2"}])");
    Bytes odd = Body().u8(1).u8(5).u8(0).u16(0x2000).u32(0).u8(0).u8(0);
    s2.setValue(odd);
    EXPECT_EQ(rendered(s2),
              R"([{"service":"Nivorel","positionModes":[],"satelliteSystems":[],"expirationDate":"2000-Jan-01 00:00:00","subscriptionId":"","engineVersion":""}])");
    EXPECT_EQ(log.count("Unsupported S2 block type"), 2);
    Bytes plans = Body().u8(1).u8(1).u8(0).u16(0x0030).u32(0).u8(0).u8(0);
    s2.setValue(plans);
    s2.getRapidJsonValue(doc, v);
    EXPECT_STREQ(v[0]["service"].GetString(), "Ambrel");
    Bytes truncated = Body().u8(2).u8(1).u8(0).u16(0).u32(0).u8(0).u8(1).text("x").u8(1).u8(0).u16(0).u32(0).u8(0).u8(4).text("1.");
    s2.setValue(truncated);
    EXPECT_EQ(rendered(s2), "[]");

    lband::LBMessage lb;
    EXPECT_EQ(rendered(lb),
              R"({"sat_freq":0,"sat_srate":0,"sat_sid":"0","sat_scrv":"0","cur_freq":0,"sq":"0.00","snr":"0.00","msg_age":"0.0","rcv_sid":"0","ber":0,"lock":"Off"})");
    Bytes track = Body().u32(1545000000).u16(1200).u16(10783).u16(0).u32(1545000100).u16(1234).u16(5).u16(50).u16(0xABC).u8(2).u8(3).u8(2);
    lb.setValue(track);
    EXPECT_EQ(rendered(lb),
              R"({"sat_freq":1545000000,"sat_srate":1200,"sat_sid":"2A1F","sat_scrv":"0","cur_freq":1545000100,"sq":"12.34","snr":"0.05","msg_age":"5.0","rcv_sid":"ABC","service_enum":"Vantel Live via L-Band","ber":3,"lock":"On"})");
}

// ---- Bluetooth ----

TEST(BluetoothDecoders, LinkStatusDiscoveryAndEvents) {
    bt::BsMessage bs;
    EXPECT_EQ(rendered(bs), "[]");
    Body link;
    link.u8(10);
    for (int k = 0; k < 2; ++k) link.u8(3).u8('a').u8(0x00).u8(0x1A).u8(0x7D).u8(0xDA).u8(0x71).u8(0x13).u8(0xC4).u8(80);
    link.u8(0x55);
    bs.setValue(link);
    const std::string one = R"({"address":"00:1A:7D:DA:71:13","portType":3,"portLetter":97,"rssi":-60,"sq":80})";
    EXPECT_EQ(rendered(bs), "[" + one + "," + one + "]");
    EXPECT_EQ(rendered(bs), "[" + one + "," + one + "]");
    Body wide;
    wide.u8(12);
    for (int k = 0; k < 2; ++k) wide.u8(3).u8('a').u8(0x00).u8(0x1A).u8(0x7D).u8(0xDA).u8(0x71).u8(0x13).u8(0xC4).u8(80).u8(9).u8(9);
    wide.u8(0);
    bs.setValue(wide);
    EXPECT_EQ(rendered(bs), "[" + one + "," + one + "]");
    for (unsigned length : {0U, 9U}) {
        Bytes odd{static_cast<std::uint8_t>(length), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        bs.setValue(odd);
        EXPECT_EQ(rendered(bs), "[]") << length;
    }

    bt::BDMessage bd;
    Bytes fourteen(14, 1);
    bd.setValue(fourteen);
    Bytes named = Body().u8(2).u8(1).u8(0x0A).u8(0x1B).u8(0x2C).u8(0x3D).u8(0x4E).u8(0x05).u32(0x5A020C).u8(3).text("Rov").u8(0xC4).u8(7).u8(0);
    bd.setValue(named);
    Bytes noName = Body().u8(2).u8(2).zeros(6).u32(1).u8(5).u8(1).u8(2);
    bd.setValue(noName);
    EXPECT_EQ(rendered(bd),
              R"([{"address":"0A:1B:2C:3D:4E:05","deviceclass":5898764,"name":"Rov","rssi":-60,"sq":7},)"
              R"({"address":"00:00:00:00:00:00","deviceclass":1,"name":"","rssi":0,"sq":0}])");
    EXPECT_EQ(rendered(bd), "[]");

    bt::SDMessage sd;
    Body record;
    record.u8(1).u8(0x00).u8(0x1A).u8(0x7D).u8(0xDA).u8(0x71).u8(0x13).f64(0.5).f64(0.25).f64(100).u8(1).u8(2).f64(1).f64(2).f64(3).u8(0x01).u8(0x02).u8(2).text("hi").u8(0);
    sd.setValue(record);
    Bytes shortRecord(record.b.begin(), record.b.end() - 2);
    sd.setValue(shortRecord);
    Bytes end{0, 0};
    sd.setValue(end);
    EXPECT_TRUE(sd.discoveryFinished);
    EXPECT_EQ(rendered(sd),
              R"([{"format":1,"address":"01a7dda7113","curLat":0.5,"curLon":0.25,"curH":100.0,"validBase":1,"linksAllowed":2,"baseLat":1.0,"baseLon":2.0,"baseH":3.0,"baseId":258,"comment":"hi"}])");
    EXPECT_FALSE(sd.discoveryFinished);

    bt::BEMessage be;
    Bytes event = Body().u8(2).u16(0).u8(7).u8(0x0A).u8(0x1B).u8(0x2C).u8(0x3D).u8(0x4E).u8(0x05).u8(9).u8(0);
    be.setValue(event);
    Bytes shortEvent(event.begin(), event.begin() + 10);
    be.setValue(shortEvent);
    EXPECT_EQ(rendered(be),
              R"([{"address":"a1b2c3d4e5","eventType":"7: unknown value","eventOriginator":2,"code":"9: Connection attempt failed due to authentication error"}])");
    EXPECT_EQ(bt::BEMessage::getCode(1), "1: User\u2010initiated disconnection");
    EXPECT_EQ(bt::BEMessage::getCode(4), "4:  Connection attempt failed");
    // The receiver's client events: 1 connected, 2 disconnected, 3 connection failed.
    for (const auto& [number, text] : std::vector<std::pair<int, std::string>>{{0, "0: unknown value"},
                                                                                {1, "1: Connection established"},
                                                                                {2, "2: Connection closed"},
                                                                                {3, "3: Connection attempt failed"},
                                                                                {4, "4: unknown value"}}) {
        EXPECT_EQ(bt::BEMessage::getEventType(static_cast<std::uint8_t>(number)), text);
    }

    // Results nobody reads are bounded, with one warning.
    LogCapture log;
    for (int i = 0; i < 300; ++i) be.setValue(event);
    EXPECT_EQ(be.pending(), bt::kMaxCollected);
    EXPECT_EQ(log.count("oldest are dropped"), 1);
}

// ---- byte texts ----

TEST(RawByteDecoders, SmoothingNavigationAndSbas) {
    PseudorangeSmoothingCorrectionsMessage c1;
    EXPECT_EQ(rendered(c1), R"({"smooth":[]})");
    Bytes body{1, 244, 0, 0, 0, 30, 0x77};
    c1.setValue(body);
    EXPECT_EQ(rendered(c1), R"({"smooth":[{"value":"1244","interval":"00030"}]})");
    Bytes thirteen(13, 0);
    c1.setValue(thirteen);
    TDocument doc;
    TValue v;
    c1.getRapidJsonValue(doc, v);
    EXPECT_EQ(v["smooth"].Size(), 2U);
    Bytes partial(10, 0);
    c1.setValue(partial);
    c1.getRapidJsonValue(doc, v);
    EXPECT_EQ(v["smooth"].Size(), 1U);
    GPSL2CGlonassL2CAPseudorangeSmoothingCorrectionsMessage c3;
    c3.setValue(body);
    EXPECT_EQ(rendered(c3), R"({"smooth":[{"value":"1244","interval":"00030"}]})");

    GpsRawNavDataMessage gd;
    EXPECT_EQ(rendered(gd), R"({"RecSize":"","Data":[]})");
    Body nav;
    nav.u8(42).u8(7).u8(10).u8(139).u8(0).u8(10).zeros(37).u8(0x99);
    gd.setValue(nav);
    EXPECT_EQ(rendered(gd), R"({"RecSize":"42","Data":[{"prn":"7","cnt":"10","data":"139010)" + std::string(37, '0') + R"("}]})");
    Bytes empty;
    gd.setValue(empty);
    gd.getRapidJsonValue(doc, v);
    EXPECT_EQ(v["Data"].Size(), 1U);
    GlonassRawNavDataMessage ld;
    Bytes glo(2 + 18 * 2 + 5, 0);
    glo[1] = 0xF9;
    ld.setValue(glo);
    ld.getRapidJsonValue(doc, v);
    ASSERT_EQ(v["Data"].Size(), 2U);
    EXPECT_STREQ(v["Data"][0]["fnc"].GetString(), "249");
    struct Size { std::unique_ptr<RawNavDataMessageBase> m; std::size_t s; };
    Size sizes[] = {{std::make_unique<BeiDouRawNavigationDataMessage>(), 34},
                    {std::make_unique<IrnssL5SpsRawBitStreamMessage>(), 42},
                    {std::make_unique<GalileoCommercialServiceNavigationDataMessage>(), 66}};
    for (auto& [m, s] : sizes) {
        Bytes three(2 + 3 * s, 1);
        m->setValue(three);
        m->getRapidJsonValue(doc, v);
        EXPECT_EQ(v["Data"].Size(), 3U) << m->getName();
    }

    SbasRawDataMessage wd;
    EXPECT_EQ(rendered(wd), R"({"nSys_ID":"","nSys_ID":"","nMesType":"","Time":"","nData":""})");
    Body sbas;
    sbas.u8(1).u8(2).u8(3).u8(16).u8(39).u8(0).u8(0).zeros(32).u8(5);
    wd.setValue(sbas);
    const std::string expected = R"({"nSys_ID":"1","nSys_ID":"2","nMesType":"3","Time":"163900","nData":")" + std::string(32, '0') + "\"}";
    EXPECT_EQ(rendered(wd), expected);
    Bytes shortSbas(38, 9);
    wd.setValue(shortSbas);
    EXPECT_EQ(rendered(wd), expected);
}

// ---- built-in fields ----

TEST(PropertyHelpers, EntriesAndJsonText) {
    using message::functions::addProperty;
    using message::functions::getKeyValueJSON;
    EXPECT_EQ(getKeyValueJSON("sn", "5", false, true), "\"sn\":5, ");
    EXPECT_EQ(getKeyValueJSON("name", "GPS", true, false), "\"name\":\"GPS\"");
    EXPECT_EQ(getKeyValueJSON("", "1", false, false), "\"\":1");
    auto rt = std::make_shared<ReceiverTimeBasicMessage>();
    auto list = std::make_shared<TemplateList>("t");
    auto permission = std::make_shared<Permission>(1, 1, 1);
    addProperty("receiverTime", rt, list, permission);
    auto pair = std::dynamic_pointer_cast<TemplatePair>(list->entries().back());
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->getName(), "receiverTime");
    EXPECT_EQ(pair->getBasicObject(), rt);
    EXPECT_EQ(pair->getPermission(), permission);
    EXPECT_TRUE(rt->getPermission()->hasPermissions(Permission::epgGuest, Permission::eptGet));
    std::map<std::string, std::shared_ptr<TBasicObject>> objects{{"a", rt}};
    EXPECT_FALSE(addProperty("x", "b", objects, list));
    EXPECT_EQ(list->getPropertiesSize(), 1U);
    EXPECT_TRUE(addProperty("x", "a", objects, list));
    EXPECT_EQ(list->getPropertiesSize(), 2U);
}

TEST(ConstantFields, AnswersWithoutTheReceiver) {
    FlashMemoryTotalBytes total;
    FlashMemoryAvailBytes avail;
    AdminPassword password;
    DefaultAntenna antenna;
    EXPECT_EQ(rendered(total), "32000000000.0");
    EXPECT_EQ(rendered(avail), "32000000000.0");
    password.setValue("secret");
    EXPECT_EQ(rendered(password), "\"\"");
    EXPECT_EQ(rendered(antenna).size(), 22U);
    std::string tag, error;
    for (TBasicObject* o : std::initializer_list<TBasicObject*>{&total, &avail, &password, &antenna}) {
        EXPECT_TRUE(o->getTOLKString(TBasicObject::ectPrint, "", "", "", tag, error, "", "", "").empty());
        EXPECT_TRUE(o->isCacheValid());
    }
}

TEST(BeidouUsedSatellites, CommandsAndReplies) {
    BeidouUsedSatellites field;
    std::string tag, error;
    const auto lines = [&](TBasicObject::ECommandType type, const std::string& value) {
        return field.getTOLKString(type, "n", value, "", tag, error, "", "", "");
    };
    EXPECT_EQ(lines(TBasicObject::ectPrint, ""), std::vector<std::string>{"print,/par/pos:on\r\n"});
    EXPECT_TRUE(lines(TBasicObject::ectEm, "").empty());
    EXPECT_EQ(lines(TBasicObject::ectSet, "[true, false, true]"),
              std::vector<std::string>{"set,/par/pos/beidou/geo/sat,{y,n,y};set,/par/pos/beidou/meo/sat,{}\r\n"});
    EXPECT_EQ(lines(TBasicObject::ectSet, "[]"),
              std::vector<std::string>{"set,/par/pos/beidou/geo/sat,{error};set,/par/pos/beidou/meo/sat,{}\r\n"});
    EXPECT_EQ(lines(TBasicObject::ectSet, "[true,false,true,false,true,true]"),
              std::vector<std::string>{"set,/par/pos/beidou/geo/sat,{y,n,y,n,y};set,/par/pos/beidou/meo/sat,{y}\r\n"});

    LogCapture log;
    EXPECT_EQ(rendered(field), "[]");
    EXPECT_EQ(log.count("Unable to read Beidou used satellite parameters"), 2);
    const std::pair<const char*, const char*> replies[] = {
        {"{beidou={geo={sat={y,y,n,n,y}},meo={sat={y,n}}}}", "[true,true,false,false,true,true,false]"},
        {"{beidou={geo={sat={1=y,2=n}},meo={sat={3=y}}}}", "[true,false,false]"},
        {"{beidou={meo={sat={y,y,y}}}}", "[false,false,false]"},
        {"{gps={x=1}},beidou={geo={sat={y}}}", "[]"},
        {"x beidou/geo/sat={y,y} beidou/meo/sat={n}", "[true,true,false]"},
    };
    for (const auto& [reply, json] : replies) {
        field.setValue(reply);
        EXPECT_EQ(rendered(field), json) << reply;
    }
    std::string geo = "{", meo = "{";
    for (int i = 0; i < 10; ++i) geo += std::string(i ? "," : "") + (i == 5 ? "n" : "y");
    for (int i = 0; i < 53; ++i) meo += std::string(i ? "," : "") + (i == 0 ? "n" : "y");
    field.setValue("{beidou={geo={sat=" + geo + "}},meo={sat=" + meo + "}}}}");
    TDocument doc;
    TValue v;
    field.getRapidJsonValue(doc, v);
    ASSERT_EQ(v.Size(), 63U);
    EXPECT_FALSE(v[5].GetBool());
    EXPECT_FALSE(v[58].GetBool());
    EXPECT_TRUE(v[57].GetBool());
}

TEST(NtripSourceTableField, TagRowsAndMembers) {
    NtripSourceTable table;
    std::string error;
    for (auto [tag, rewritten] : {std::pair<std::string, std::string>{"%4_2%", "%4_2_NTABLE%"},
                                  {"abc", "abc_NTABLE%"},
                                  {"%a%b%", "%a%b_NTABLE%"}}) {
        for (auto type : {TBasicObject::ectPrint, TBasicObject::ectSet}) {
            std::string t = tag;
            EXPECT_EQ(table.getTOLKString(type, "", "", "", t, error, "", "", ""),
                      (std::vector<std::string>{"print,/par/ntrip/caster/table:on\r\n", "\r\n"}));
            EXPECT_EQ(t, rewritten);
        }
    }
    EXPECT_EQ(rendered(table), "[]");
    std::string row = "STR";
    for (int i = 1; i < 19; ++i) row += ";f" + std::to_string(i);
    table.setValue(" " + row + ";extra?a;;c?lost");
    TDocument doc;
    TValue v;
    table.getRapidJsonValue(doc, v);
    ASSERT_EQ(v.Size(), 2U);
    EXPECT_EQ(v[0].MemberCount(), 19U);
    EXPECT_STREQ(v[0]["Caster"].GetString(), "STR");
    EXPECT_STREQ(v[0]["Misc"].GetString(), "f18");
    EXPECT_STREQ(v[1]["Mountpoint"].GetString(), "");
    EXPECT_STREQ(v[1]["Identifier"].GetString(), "c");
    EXPECT_STREQ(v[1]["Format"].GetString(), "");
    EXPECT_FALSE(table.isCacheValid());
}

TEST(CasterMonitor, TextConversionsAndPages) {
    using ntrip::caster::monitor::AbstractBase;
    const std::pair<const char*, const char*> durations[] = {
        {"1 days, 2 hours, 3 minutes and 4 seconds", "P1DT2H3M4S"},
        {"5 minutes and 6 seconds", "PT5M6S"},
        {"3 days", "P3DT"},
        {"0 days, 0 hours, 0 minutes and 12 seconds", "P0DT0H0M12S"},
        {"2 hours", "PT2H"},
        {"1 day", "P"},
        {"2  hours", "2  hours"}};
    for (const auto& [text, iso] : durations) EXPECT_EQ(AbstractBase::getCalderTimeString(text), iso) << text;
    EXPECT_EQ(AbstractBase::getCalderDateString("05/Mar/2024:13:45:10"), "2024-03-05T13:45:10");

    ntrip::caster::monitor::Statistics stats;
    TDocument doc;
    TValue v;
    stats.getRapidJsonValueFromHtml(doc, v,
                                    "<html>default port 2101, uptime: 1 days, 2 hours, 3 minutes and 4 seconds<br>\r\n"
                                    "Admins: (1)<br>Sources (2)<br>Listeners: x<br>Displaying server statistics since: "
                                    "05/Mar/2024:13:45:10<br>Total KBytes read: 12 kb<br>Average listener transfer: 12.5"
                                    "<br>Average listener time: 2 hours<br>nothing<br></html>");
    EXPECT_EQ(jsonText(v),
              R"({"defaultPort":2101,"uptime":"P1DT2H3M4S","admins":1,"sources":2,"lastSync":"2024-03-05T13:45:10","totalKBytesRead":12,"averageListenerKBytesTransfered":null,"averageListenerTime":"PT2H"})");
    stats.getRapidJsonValueFromHtml(doc, v, "<html>no header</html>");
    EXPECT_EQ(jsonText(v), "{}");
    stats.getRapidJsonValueFromHtml(doc, v, "default port 80,</html>");
    EXPECT_EQ(jsonText(v), R"({"defaultPort":80})");
    stats.getInvalidRapidJsonValue(doc, v);
    ASSERT_EQ(v.MemberCount(), 14U);
    EXPECT_STREQ(v["uptime"].GetString(), "0d00h00m00s");
    EXPECT_STREQ(v["lastSync"].GetString(), "none");

    ntrip::caster::monitor::Clients clients;
    clients.getRapidJsonValueFromHtml(doc, v,
                                      "<ul><li>[Id: 7] [Mountpoint /RTCM3] [User agent: NTRIP x] [Connected for: 5 "
                                      "minutes and 6 seconds] [Odd: 1]</li><li>none</li><li>[Id: x]</li></ul>");
    EXPECT_EQ(jsonText(v),
              R"([{"id":7,"mountPoint":"/RTCM3","userAgent":"NTRIP x","connectedFor":"PT5M6S"},{},{"id":null}])");

    ntrip::caster::monitor::Servers servers;
    const std::string row11 = "<tr><td>/M</td><td>3</td><td>h</td><td>a</td><td>05/Mar/2024:13:45:10</td><td>1.2.3.4"
                              "</td><td>2</td><td>10</td><td>20</td><td>1</td><td>3 days</td></tr>";
    servers.getRapidJsonValueFromHtml(
        doc, v, row11 + row11 + "<tr><td>a</td><td>b</td></tr>" + "<tr><td>" + std::string(11 * 9, 'x') + "</td></tr>");
    ASSERT_EQ(v.Size(), 1U);
    EXPECT_EQ(jsonText(v[0]),
              R"({"mountPoint":"/M","id":3,"host":"h","sourceAgent":"a","timeOfConnect":"2024-03-05T13:45:10","ipAddress":"1.2.3.4","clients":2,"kbytesRead":10,"kbytesWritten":20,"clientConnections":1,"connectedFor":"P3DT"})");

    // Replies that name no usable caster fetch nothing (a port ends at "," or at the "}" of its group).
    const char* const replies[] = {"",
                                   "{mode=On,port=2101,}",
                                   "{mode=on,port=2101",
                                   "{mode=on,port=0,port=x,}",
                                   "{mode=on,1={port=70000},port=0}"};
    for (const char* reply : replies) {
        clients.setValue(reply);
        clients.getRapidJsonValue(doc, v);
        EXPECT_EQ(jsonText(v), "[]") << reply;
        stats.setValue(reply);
        stats.getRapidJsonValue(doc, v);
        EXPECT_EQ(v.MemberCount(), 14U) << reply;
    }
    std::string tag = "%1_1%", error;
    EXPECT_EQ(stats.getTOLKString(TBasicObject::ectSet, "", "", "", tag, error, "", "", ""),
              std::vector<std::string>{"print,/app/ntrip/caster:on\r\n"});
    EXPECT_EQ(tag, "%1_1%");
}

// A caster page without end is cut at the byte bound, not gathered until the time-out.
TEST(CasterMonitor, APageWithoutEndIsCutAtItsBound) {
    ntrip::caster::monitor::HttpClient client;
    const std::string chunk(64 * 1024, 'x');
    std::size_t taken = 0;
    for (int i = 0; i < 64; ++i) {
        if (client.handleReadResponse(chunk.data(), 1, chunk.size()) != chunk.size())
            break;
        taken += chunk.size();
    }
    EXPECT_LE(taken, 1024u * 1024u);
    EXPECT_FALSE(client.hasResponse());
}

// The monitor's fetch of a name, in a child of its own whose name table is a private one (a
// mount namespace with the table bound over /etc/hosts): the fetch's status and page, or a status
// of -1 with the reason when the table could not be had.
std::pair<int, std::string> fetchWithNames(const std::string& hosts, const std::string& url) {
    int out[2];
    if (::pipe(out) != 0)
        return {-1, "pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string said;
        int rc = -1;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            said = std::string("no private name table: ") + std::strerror(errno);
        } else {
            ntrip::caster::monitor::HttpClient client;
            rc = client.getURL(url, said);
        }
        const std::string message = std::to_string(rc) + "\n" + said;
        for (std::size_t sent = 0; sent < message.size();) {
            const ssize_t n = ::write(out[1], message.data() + sent, message.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    const auto line = got.find('\n');
    if (child < 0 || line == std::string::npos)
        return {-1, "the fetching child said nothing"};
    return {std::stoi(got.substr(0, line)), got.substr(line + 1)};
}

// A caster's name resolves first to an address another account holds (::1, before 127.0.0.1):
// the fetch goes on to the name's next address, as a client does, and takes the page from ours,
// the other account never getting a byte; with every address another account's, it is refused.
TEST(CasterMonitor, EveryAddressOfTheNameIsTriedAndOnlyOursIsTaken) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    // Our page on 127.0.0.1.
    testsupport::HeldLoopbackPort listener;
    ASSERT_GT(listener.port(), 0);
    const int ours = listener.fd(), port = listener.port();
    std::thread serving([ours] {
        for (int fd; (fd = ::accept(ours, nullptr, nullptr)) >= 0; ::close(fd)) {
            char request[4096];
            ::recv(fd, request, sizeof request, 0);
            const std::string page =
                "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>our page</html>";
            ::send(fd, page.data(), page.size(), MSG_NOSIGNAL);
        }
    });
    testsupport::TempDir dir{"caster-names"};
    const std::string hosts = dir.path() + "/hosts";
    testsupport::writeFile(hosts, "::1 monitor-host.test\n127.0.0.1 monitor-host.test\n");
    std::string problem;
    testsupport::StrangerPort first;
    ASSERT_TRUE(first.start("::1", port, problem)) << problem;
    const auto [rc, page] =
        fetchWithNames(hosts, "http://monitor-host.test:" + std::to_string(port) + "/admin");
    ASSERT_NE(rc, -1) << page;
    EXPECT_EQ(rc, 0);
    EXPECT_NE(page.find("our page"), std::string::npos) << page;
    EXPECT_GE(first.count().connections, 1u) << "the name's first address was never tried";
    EXPECT_EQ(first.count().bytes, 0u);

    // No address of the name ours: refused, and not a byte to either.
    testsupport::StrangerPort second;
    ASSERT_TRUE(second.start("127.0.0.1", 0, problem)) << problem;
    testsupport::StrangerPort third;
    ASSERT_TRUE(third.start("::1", second.port(), problem)) << problem;
    const auto [refused, nothing] =
        fetchWithNames(hosts, "http://monitor-host.test:" + std::to_string(second.port()) + "/admin");
    EXPECT_NE(refused, 0);
    EXPECT_EQ(nothing, "");
    EXPECT_EQ(second.count().bytes + third.count().bytes, 0u);
    EXPECT_GE(second.count().connections + third.count().connections, 1u);
    ::shutdown(ours, SHUT_RDWR);
    serving.join();
}

}  // namespace decodertest
