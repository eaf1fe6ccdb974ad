// The compact raw records "rX" (with its seven status texts) and "rD" from MeasEpoch,
// PVTCartesian and ChannelStatus.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ChannelStatusBuilder.h"
#include "ConverterTestSupport.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/SbfConverterrD.h"
#include "sbfSubsystem/converters/SbfConverterrX.h"
#include "zekMessages/ZekFrame.h"

#include <fmt/format.h>

namespace rawtest {

using convtest::ChannelSat;
using convtest::notify;

constexpr double kLight = 299792458.0;

// Raw fields of a further signal, whose code, carrier and Doppler are offsets from the satellite's
// first signal. C/N0 counts 0.25 dB-Hz from 10, so 136 is 34 + 10 = 44. The lock time has 8 bits,
// with 255 for unknown.
struct Further {
    std::uint8_t type = 3;  // GPS L2C
    std::uint8_t lock = 50;
    std::uint8_t cn0 = 136;  // 44 dB-Hz
    std::uint8_t offsetsMsb = 0;
    std::int8_t carrierMsb = 0;
    std::uint8_t info = 0;
    std::uint16_t codeOffsetLsb = 1000;  // 1 m
    std::uint16_t carrierLsb = 0;
    std::uint16_t dopplerOffsetLsb = 0;
};
// Raw fields of a satellite's first signal, on which its further signals build. The Doppler counts
// 0.0001 Hz, so -12345 is -1.2345 Hz. The lock time has 16 bits, with 65535 for unknown.
struct First {
    std::uint8_t type = 0;  // GPS L1 C/A
    std::uint8_t svid = 5;
    std::uint64_t codeMm = 22000000000ull;
    std::int32_t doppler = -12345;
    std::uint16_t carrierLsb = 0;
    std::int8_t carrierMsb = 0;
    std::uint8_t cn0 = 151;  // 47.75 dB-Hz
    std::uint16_t lock = 100;
    std::uint8_t info = 0;
    std::vector<Further> further;
};

std::vector<std::uint8_t> measEpochBlock(const std::vector<First>& sats, std::uint32_t tow = 345600000,
                                         std::uint8_t revision = 1) {
    // The sub-blocks lie back to back, each 20-byte first signal followed at once by its 12-byte
    // further ones, so `o` advances in both loops. The lengths written at bytes 15 and 16 must
    // match these steps, or a reader would lose its place.
    sbf::BlockWriter w(4027, revision, tow, 2100);
    w.u1(14, static_cast<std::uint8_t>(sats.size())).u1(15, 20).u1(16, 12);
    std::size_t o = 20;
    for (const auto& s : sats) {
        // The code does not fit 32 bits: 22000000000 mm is split into the upper part 5 here and
        // the lower word 525163520 below.
        w.u1(o + 1, s.type).u1(o + 2, s.svid).u1(o + 3, static_cast<std::uint8_t>(s.codeMm >> 32));
        w.u4(o + 4, static_cast<std::uint32_t>(s.codeMm)).i4(o + 8, s.doppler);
        w.u2(o + 12, s.carrierLsb).i1(o + 14, s.carrierMsb).u1(o + 15, s.cn0).u2(o + 16, s.lock);
        w.u1(o + 18, s.info).u1(o + 19, static_cast<std::uint8_t>(s.further.size()));
        o += 20;
        for (const auto& t : s.further) {
            w.u1(o, t.type).u1(o + 1, t.lock).u1(o + 2, t.cn0).u1(o + 3, t.offsetsMsb).i1(o + 4, t.carrierMsb);
            w.u1(o + 5, t.info).u2(o + 6, t.codeOffsetLsb).u2(o + 8, t.carrierLsb).u2(o + 10, t.dopplerOffsetLsb);
            o += 12;
        }
    }
    w.reserve(o);
    return w.finish();
}

// Clock bias and drift are in the block's units, milliseconds and ppm. The rX record carries them
// as counts of 0.25 ns and as a plain ratio, so the defaults become 1000000 and 0.5e-6.
std::vector<std::uint8_t> pvtBlock(std::uint32_t tow = 345600000, std::uint8_t mode = 1, double biasMs = 0.25,
                                   float driftPpm = 0.5f, std::uint8_t timeSystem = 0) {
    return sbf::BlockWriter(4006, 2, tow, 2100)
        .u1(14, mode)
        .f8(60, biasMs)
        .f4(68, driftPpm)
        .u1(72, timeSystem)
        .reserve(96)
        .finish();
}

// GPS satellite 5 at elevation 45, azimuth 120 degrees, used on L1 C/A.
ChannelSat gps5() {
    ChannelSat s;
    s.svid = 5;
    s.elevation = 45;
    s.azimuth = 120;
    s.states = {{0, 0x0002}};
    return s;
}

// Reads a value at any byte offset; memcpy is used because the record fields are not aligned. The
// bytes are taken in the host's order, so the host has to be little-endian, and `o` plus the size
// has to stay inside `f`.
template <class T>
T le(const std::string& f, std::size_t o) {
    T v;
    std::memcpy(&v, f.data() + o, sizeof v);
    return v;
}

// Feeds one converter through its own notification centre and collects what it publishes. The data
// cache and the last epoch are singletons, so the constructor puts both into a known state before
// the converter subscribes.
template <class Converter>
struct RawFixture : ::testing::Test {
    convtest::ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbfCentre = std::make_shared<zek::NotificationCenter>();
    Converter conv;
    RawFixture() {
        // Satellites in the order of the ChannelStatus block.
        epochOrder({});
        // The module's usage list: every satellite of these tests but G11.
        MosaicDataCache::getInstance().resetForTesting();
        // Answers the usage query in place of a module. G11 is missing from the list, which makes
        // it the one satellite of the tests that counts as switched off.
        MosaicDataCache::getInstance().setCommandSender([](const std::string&, std::vector<std::string>& replies) {
            replies = {"$R: gsu", "  SatelliteUsage, G05+G06+G07+G08+G09+G10+R03"};
            return 0;
        });
        conv.subscribe(sbfCentre);
    }
    // The converter is detached first. The sender is then removed because a test may have
    // installed one that refers to its local variables.
    ~RawFixture() override {
        conv.unsubscribe(sbfCentre);
        MosaicDataCache::getInstance().setCommandSender({});
        MosaicDataCache::getInstance().resetForTesting();
    }
    // The satellites of the last MeasEpoch, as its converter records them.
    static void epochOrder(const std::vector<std::uint8_t>& satellites) {
        // This list is independent of the blocks posted through meas(), so a test that depends on
        // the order of the satellites has to set it as well.
        TOLK::MeasEpochConvertedData rec(static_cast<unsigned char>(satellites.size()));
        rec.msgSI.data = satellites;
        LastEpochData::getInstance().setMeasEpochData(rec);
    }
    void meas(std::vector<std::uint8_t> b) { sbfCentre->postNotification(notify<SbfNotificationMeasEpoch>(std::move(b))); }
    void pvt(std::vector<std::uint8_t> b, std::uint32_t flags = 0) {
        sbfCentre->postNotification(notify<SbfNotificationPvtCartesian>(std::move(b), flags));
    }
    // A status code table is announced by flag 0x02, which is left out when the table is empty;
    // the engine usage goes along without a flag of its own.
    void channels(std::vector<std::uint8_t> b, std::unordered_map<std::uint8_t, std::uint8_t> codes = {},
                  std::unordered_map<std::uint8_t, bool> engine = {}) {
        auto n = notify<SbfNotificationChannelStatus>(std::move(b), codes.empty() ? 0 : 0x02);
        n->satelliteValues = std::move(codes);
        n->satelliteFlags = std::move(engine);
        sbfCentre->postNotification(n);
    }
    // All three inputs of one epoch; the status code table gives each satellite its code.
    void epoch(const std::vector<First>& sats, const std::vector<ChannelSat>& cs, std::uint32_t tow = 345600000,
               std::unordered_map<std::uint8_t, std::uint8_t> codes = {{5, 0}}) {
        // The three blocks carry the same time, since the epoch is complete only when all of them
        // have arrived for it. ChannelStatus comes last here and triggers the output.
        meas(measEpochBlock(sats, tow));
        pvt(pvtBlock(tow));
        channels(convtest::channelStatus(tow, cs), std::move(codes));
    }
    // take() empties the collection, so texts of other types are gone after this call. A test that
    // needs several types has to take them all at once.
    std::vector<std::string> texts(int type) {
        std::vector<std::string> out;
        for (const auto& n : zek.take())
            if (static_cast<int>(n->getType()) == type)
                out.push_back(n->getMessage());
        return out;
    }
};
using RxFixture = RawFixture<SbfConverterrX>;
using RdFixture = RawFixture<SbfConverterrD>;

TEST_F(RxFixture, EachOrderOfTheThreeBlocksPublishesOnceOnTheLast) {
    // The rX record comes first, followed by the seven status texts in this fixed order.
    const std::vector<int> order = {270, 250, 219, 198, 161, 188, 205, 192};
    // The array has to start sorted, as std::next_permutation stops at the last order and would
    // otherwise skip some of the six.
    std::array<int, 3> inputs = {0, 1, 2};
    std::uint32_t tow = 345600000;
    do {
        // Each order gets an epoch of its own, so blocks left from the previous round cannot
        // complete it.
        tow += 1000;
        for (int i = 0; i < 3; ++i) {
            switch (inputs[i]) {
                case 0: meas(measEpochBlock({First{}}, tow)); break;
                case 1: pvt(pvtBlock(tow)); break;
                default: channels(convtest::channelStatus(tow, {gps5()}), {{5, 0}}); break;
            }
            if (i < 2) {
                EXPECT_TRUE(zek.take().empty()) << "order " << inputs[0] << inputs[1] << inputs[2];
            }
        }
        std::vector<int> types;
        for (const auto& n : zek.take()) {
            types.push_back(n->getType());
            EXPECT_EQ(n->getTimestamp(), convtest::sbfTimestamp(tow, 2100));
        }
        EXPECT_EQ(types, order);
    } while (std::next_permutation(inputs.begin(), inputs.end()));
}

TEST_F(RxFixture, RecordOfOneSatelliteWithTwoSignalsIsExact) {
    First s;
    s.carrierLsb = 500;  // +0.5 cycle on top of the code
    s.further = {Further{}};
    epoch({s}, {gps5()});
    const auto rx = texts(270);
    ASSERT_EQ(rx.size(), 1u);
    const std::string& f = rx[0];
    // 22-byte header, one satellite of 10 bytes and two signals of 14: L = 22 + 10 + 28 + 2.
    ASSERT_EQ(f.substr(0, 5), "rX03E");
    // L includes the 16-bit checksum but not the newline, so 5 characters of head, 60 bytes of
    // body, 2 of checksum and 1 newline follow. The checksum covers head and body, 65 bytes.
    ASSERT_EQ(f.size(), 5u + 60 + 3);
    EXPECT_EQ(le<std::uint16_t>(f, 5 + 60), TOLK::tolkChecksum16(reinterpret_cast<const unsigned char*>(f.data()), 65));
    const std::size_t b = 5;
    EXPECT_EQ(le<std::uint32_t>(f, b), (345600000u % 604800000u) | 0x80000000u);
    EXPECT_EQ(le<std::uint16_t>(f, b + 4), 0x6D01);
    // The week is kept modulo 1024: 2100 becomes 52.
    EXPECT_EQ(le<std::uint32_t>(f, b + 6), (1u << 15) | (2100u & 0x3FF));
    EXPECT_EQ(le<std::uint32_t>(f, b + 10), 345600000u);
    EXPECT_EQ(le<std::uint32_t>(f, b + 14), (1u << 27) | 1000000u) << "0.25 ms in 0.25 ns";
    EXPECT_FLOAT_EQ(le<float>(f, b + 18), 0.5e-6f);
    const std::size_t sv = b + 22;
    EXPECT_EQ(le<std::uint32_t>(f, sv), 1100000000u) << "22000 km in 0.02 m";
    EXPECT_EQ(le<std::uint16_t>(f, sv + 4), (1u << 10) | 0x200u | 5u);
    EXPECT_EQ(le<std::uint16_t>(f, sv + 6), (1u << 5) | 1u);
    EXPECT_EQ(le<std::int8_t>(f, sv + 8), 45);
    // The azimuth is stored in steps of 2 degrees, so that 120 becomes 60 and a full circle fits
    // one byte.
    EXPECT_EQ(le<std::uint8_t>(f, sv + 9), 60);
    const std::size_t r0 = sv + 10, r1 = r0 + 14;
    EXPECT_EQ(le<std::int16_t>(f, r0), 0) << "the reference carries the navigation status";
    const double lambda1 = kLight / 1575.42e6;
    // The carrier is packed as its distance from the code in 0.5 mm. Half a cycle on L1 is 0.09515
    // m, or 190.3 steps, cut to 190 and placed above the lower 12 bits.
    const std::int32_t p0 = static_cast<std::int32_t>((lambda1 * (22000000.0 / lambda1 + 0.5) - 22000000.0) / 0.0005);
    EXPECT_EQ(le<std::uint32_t>(f, r0 + 2), (static_cast<std::uint32_t>(p0) << 12) | (1u << 7) | 47u);
    // C/N0 47.75 is divided between two fields: 47 in the word before, and here 0.75 as 12
    // sixteenths in the top four bits. The lock time below it counts tenths, so 100 s is 1000.
    EXPECT_EQ(le<std::uint16_t>(f, r0 + 6), (12u << 12) | 1000u) << "fraction 0.75, 100 s";
    EXPECT_EQ(le<std::uint16_t>(f, r0 + 8), 19);
    // -12345 counts of 0.0001 Hz are 1234.5 mHz with the sign turned, cut to 1234 and moved up
    // seven bits.
    EXPECT_EQ(le<std::int32_t>(f, r0 + 10), 1234 * 128) << "-Doppler in mHz";
    // The further code is stored relative to the first one, so the result is the offset of 1 m
    // alone, with one step of tolerance for rounding.
    EXPECT_NEAR(le<std::int16_t>(f, r1), 50, 1) << "1 m in 0.02 m";
    EXPECT_EQ(le<std::uint32_t>(f, r1 + 2) & 0xFFFu, (15u << 7) | 44u);
    EXPECT_EQ(le<std::uint16_t>(f, r1 + 6), 500u);
    // The further Doppler: the first one's scaled by the carrier ratio.
    EXPECT_EQ(le<std::int32_t>(f, r1 + 10) >> 7, static_cast<std::int32_t>(std::trunc(12345 * 1227.6 / 1575.42)) / 10);
}

TEST_F(RxFixture, UnknownAndOutOfRangeValuesPackAsTheirMarks) {
    struct Case {
        const char* what;
        First first;
        std::size_t signal;  // 0 reference, 1 further
        std::size_t offset;  // in the signal record
        std::uint32_t mask;
        std::uint32_t expected;
    };
    // Tenths of a second are used while they fit below 0x800. 255 s would be 2550, so bit 0x800 is
    // set and whole minutes are stored instead: 255 / 60 gives 4.
    First lock255;  // 255 s is a real first-signal lock time
    lock255.lock = 255;
    First lockUnknown;
    lockUnknown.lock = 65535;
    First noDoppler;
    noDoppler.doppler = sbf::kDnuI4;
    First noFurtherCode;
    noFurtherCode.further = {Further{}};
    noFurtherCode.further[0].offsetsMsb = 0x04;  // code offset (-4, 0): not available
    noFurtherCode.further[0].codeOffsetLsb = 0;
    First furtherLock255;
    furtherLock255.further = {Further{}};
    furtherLock255.further[0].lock = 255;
    First noCn0;
    noCn0.cn0 = 255;
    First longLock;
    // 6554 s are 65540 tenths, just past 16 bits, where a narrow counter would wrap to 4. The
    // expected value is 109 whole minutes.
    longLock.lock = 6554;
    const Case cases[] = {
        {"first lock 255 s", lock255, 0, 6, 0x0FFF, 0x800u | 4u},  // 2550 -> 4 minutes
        {"first lock 255 s keeps its phase", lock255, 0, 2, 0xFFFFF000u, 0},
        {"first lock unknown", lockUnknown, 0, 2, 0xFFFFF000u, 0x80000000u},
        {"unknown Doppler", noDoppler, 0, 10, 0xFFFFFFFFu, 0x7FFFFF80u},
        {"further code unknown", noFurtherCode, 1, 0, 0xFFFF, 0x7FFF},
        {"further lock 255 unknown", furtherLock255, 1, 2, 0xFFFFF000u, 0x80000000u},
        {"first C/N0 unknown", noCn0, 0, 2, 0x3F, 63},
        {"first C/N0 unknown, no fraction", noCn0, 0, 6, 0xF000, 0},
        {"6554 s in minutes", longLock, 0, 6, 0x0FFF, 0x800u | 109u},
    };
    std::uint32_t tow = 345600000;
    for (const Case& c : cases) {
        tow += 1000;
        epoch({c.first}, {gps5()}, tow);
        const auto rx = texts(270);
        ASSERT_EQ(rx.size(), 1u) << c.what;
        // Skips the frame head, the 22-byte record header and the 10-byte satellite entry, then 14
        // bytes for each signal before the wanted one.
        const std::size_t at = 5 + 22 + 10 + 14 * c.signal + c.offset;
        std::uint32_t v = 0;
        // The fields at offsets 0, 6 and 8 are 16 bits wide and the others 32. `v` starts at zero,
        // so the upper half stays clear after a short copy.
        std::memcpy(&v, rx[0].data() + at, c.offset == 0 || c.offset == 6 || c.offset == 8 ? 2 : 4);
        // This case asks for the opposite of the rest: the phase must not be the mark for unknown,
        // whatever value it has. It guards against treating 255 as unknown in a 16-bit lock time.
        if (c.what == std::string("first lock 255 s keeps its phase"))
            EXPECT_NE(v & c.mask, 0x80000000u) << c.what;
        else
            EXPECT_EQ(v & c.mask, c.expected) << c.what;
    }
}

TEST_F(RxFixture, StatusTextsListEachSystemsSatellites) {
    First g;
    g.further = {Further{}};
    First r;  // GLONASS slot 3 on channel -7, not in the ChannelStatus block
    // GLONASS numbers start at 38, so 40 is slot 3. The frequency number sits in the bits from 3
    // up with an offset of 8, and 1 - 8 is channel -7.
    r.svid = 40;
    r.type = 8;
    r.info = 1 << 3;
    r.cn0 = 117;  // 39.25
    epochOrder({5, 38});
    epoch({g, r}, {gps5()});
    const auto posted = zek.take();
    std::map<int, std::string> bodies;
    for (const auto& n : posted) {
        const std::string m = n->getMessage();
        // The binary rX record is left out. From a text frame the five characters of head and the
        // last three, checksum digits and newline, are cut off, which leaves the body.
        if (n->getType() != 270)
            bodies[n->getType()] = m.substr(5, m.size() - 8);
    }
    // The C/N0 values are cut to whole dB-Hz, 47.75 to 47, with L2C in its own place after two
    // empty ones. The final 00 is the status code that the epoch's table gives satellite 5.
    EXPECT_EQ(bodies[188], ",GPSVST,01,{05,45,120,{47,,,44,,},00},@");
    EXPECT_EQ(bodies[205], ",GLSVST,01,{03,-7,,,{39,,,,},04},@") << "no channel status: not available, code 4";
    EXPECT_EQ(bodies[198], ",00,@");
    EXPECT_EQ(bodies[250], ",WSSVST,00,@");
    EXPECT_EQ(bodies[161], ",00,@");
    EXPECT_EQ(bodies[219], ",00,@");
    EXPECT_EQ(bodies[192], ",00,@");
    // Text frames: "GS", L in hex, the body, the checksum in two hex digits, "\n".
    for (const auto& n : posted) {
        if (n->getType() != 188)
            continue;
        const std::string m = n->getMessage();
        // The length counts the body and the two checksum digits, but not the newline.
        EXPECT_EQ(m.substr(0, 5), fmt::format("GS{:03X}", bodies[188].size() + 2));
        EXPECT_EQ(m.back(), '\n');
    }
}

TEST_F(RxFixture, NavigationStatusFollowsMaskHealthAndTheReceiversOwnSolution) {
    // Each satellite departs from gps5() in one respect, except G11, which is below the mask and
    // also missing from the usage list. The differing codes show which of the conditions takes
    // effect.
    ChannelSat low = gps5();
    low.svid = 6;
    low.elevation = 3;
    ChannelSat sick = gps5();
    sick.svid = 7;
    sick.health = 3;
    ChannelSat unknown = gps5();
    unknown.svid = 8;
    unknown.elevation = -128;
    unknown.azimuth = 511;
    ChannelSat used = gps5();
    used.svid = 9;
    ChannelSat notUsed = gps5();
    notUsed.svid = 10;
    ChannelSat disabled = gps5();
    disabled.svid = 11;
    disabled.elevation = 2;
    std::vector<First> sats;
    for (std::uint8_t sv : {6, 7, 8, 9, 10, 11}) {
        First f;
        f.svid = sv;
        sats.push_back(f);
    }
    meas(measEpochBlock(sats));
    pvt(pvtBlock(), 0x08);  // the receiver's own solution: engine usage decides
    // The code table is empty, so the converter has to work out the codes itself. Usage is given
    // for 9 and 10 alone; the other codes follow from elevation, health and the usage list.
    channels(convtest::channelStatus(345600000, {low, sick, unknown, used, notUsed, disabled}), {}, {{9, true}, {10, false}});
    const auto& cs = conv.channelStatus();
    EXPECT_EQ(conv.solutionMode(), 16);
    EXPECT_EQ(cs.statusCode(6), 16);
    EXPECT_EQ(cs.statusCode(7), 6);
    EXPECT_EQ(cs.statusCode(8), 4);
    EXPECT_EQ(cs.statusCode(9), 33);
    EXPECT_EQ(cs.statusCode(10), 56);
    EXPECT_EQ(cs.statusCode(11), 19) << "below the mask and switched off in the module";
    EXPECT_EQ(cs.statusCode(12), rawrec::kNoStatusCode) << "a satellite the block does not hold";
    // The block's own marks, -128 and 511, do not pass through: unavailable angles read 127 and
    // 255 here, as they do in the packed record.
    EXPECT_EQ(cs.elevation(8), 127);
    EXPECT_EQ(cs.azimuth(8), 255);
}

// The epoch's places keep the satellites of the last epoch until the next block fills them: a
// satellite that moved in the MeasEpoch order, or that it lists twice, still gets its own values.
TEST_F(RxFixture, EachEpochPlaceTakesItsOwnSatelliteWhenTheOrderChanges) {
    // The block lists 6 before 5 and gives them different elevations, so a value taken by place
    // instead of by satellite would show at once.
    ChannelSat g6 = gps5();
    g6.svid = 6;
    g6.elevation = 30;
    ChannelSat g5 = gps5();
    g5.elevation = 60;
    const auto block = [&](std::uint32_t tow) { return convtest::channelStatus(tow, {g6, g5}); };
    // Refers to the converter's own state, so it shows the result of each later block without
    // being fetched again.
    const auto& cs = conv.channelStatus();
    epochOrder({5, 6});
    channels(block(345600000));
    ASSERT_EQ(cs.elevation(5), 60);
    ASSERT_EQ(cs.elevation(6), 30);
    // The cases swap the order, list satellite 5 twice, and list 6 twice so that 5 is missing and
    // reads 127. The last one brings 5 back, which must not leave the unavailable mark in its
    // place.
    const struct {
        std::vector<std::uint8_t> order;
        std::int8_t elevation5, elevation6;
    } cases[] = {{{6, 5}, 60, 30}, {{5, 6, 5}, 60, 30}, {{6, 6}, 127, 30}, {{5, 6}, 60, 30}};
    std::uint32_t tow = 345601000;
    for (const auto& c : cases) {
        // The order has to be set before the block is posted, because the places are filled while
        // the ChannelStatus is handled.
        epochOrder(c.order);
        channels(block(tow));
        tow += 1000;
        EXPECT_EQ(cs.elevation(5), c.elevation5) << "order of " << c.order.size();
        EXPECT_EQ(cs.elevation(6), c.elevation6) << "order of " << c.order.size();
        ASSERT_EQ(cs.epochSatellites().size(), c.order.size());
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(cs.epochSatellites()[i].satId, c.order[i]);
            EXPECT_EQ(cs.epochSatellites()[i].texts.at(1), fmt::format("G{:02}", c.order[i]));
        }
    }
}

TEST_F(RxFixture, ASilentModuleDoesNotHoldUpTheEpochs) {
    // A satellite below the mask asks for the module's usage list; the module does not answer.
    std::atomic<int> asked{0};
    // The reset drops any usage list already held, so the first satellite below the mask has to
    // ask again and meets the sender that fails.
    MosaicDataCache::getInstance().resetForTesting();
    MosaicDataCache::getInstance().setCommandSender([&](const std::string&, std::vector<std::string>&) {
        ++asked;
        return -1;
    });
    ChannelSat low = gps5();
    low.elevation = 2;
    // The epochs are one second apart. A failed query must neither hold back the record nor be
    // repeated with each epoch.
    for (std::uint32_t i = 1; i <= 3; ++i)
        epoch({First{}}, {low}, 345600000 + 1000 * i);
    EXPECT_EQ(texts(270).size(), 3u) << "every epoch goes out";
    EXPECT_EQ(asked.load(), 1) << "one query within the retry spacing";
}

TEST_F(RxFixture, RefusedBlocksTagNoEpochAndOtherRevisionsCountAsEmpty) {
    // A refused MeasEpoch does not complete the epoch of its PVT and ChannelStatus.
    pvt(pvtBlock(345601000));
    channels(convtest::channelStatus(345601000, {gps5()}));
    // Revision 2 is refused. The time of this block matches the other two, so it would complete
    // the epoch if the time were noted before the check.
    meas(measEpochBlock({First{}}, 345601000, 2));
    EXPECT_TRUE(texts(270).empty());
    // A ChannelStatus of another revision: its epoch goes out, its satellites not available.
    epochOrder({5});
    meas(measEpochBlock({First{}}, 345602000));
    pvt(pvtBlock(345602000));
    // The last argument is the revision. Unlike the refused MeasEpoch, this block still counts
    // towards the epoch, so the record goes out with the angles and the status marked as not
    // available.
    channels(convtest::channelStatus(345602000, {gps5()}, 12, 8, 1));
    const auto rx = texts(270);
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(le<std::int8_t>(rx[0], 5 + 22 + 8), 127);
    EXPECT_EQ(le<std::uint8_t>(rx[0], 5 + 22 + 9), 255);
    EXPECT_EQ(le<std::int16_t>(rx[0], 5 + 22 + 10), 4);
}

TEST_F(RxFixture, SatellitesBeyondOneRecordAreLeftOutWhole) {
    std::vector<First> sats;
    // GPS takes 1 to 37 and Galileo goes on from 71, which gives 70 distinct satellites with one
    // signal each.
    for (int i = 0; i < 70; ++i) {
        First f;
        f.svid = static_cast<std::uint8_t>(i < 37 ? i + 1 : 71 + (i - 37));  // GPS, then Galileo
        f.type = i < 37 ? 0 : 17;
        sats.push_back(f);
    }
    epoch(sats, {gps5()});
    const auto rx = texts(270);
    ASSERT_EQ(rx.size(), 1u);
    // The satellite count has six bits, so 63 is the most one record can state. The seven
    // satellites beyond it are missing altogether, as the exact size shows: 10 + 14 = 24 bytes for
    // each one kept.
    EXPECT_EQ(le<std::uint16_t>(rx[0], 5 + 4) & 0x3F, 63);
    EXPECT_EQ(rx[0].size(), 5u + 22 + 63 * 24 + 3);
}

TEST_F(RdFixture, GlonassReferenceCarriesSlotAndStatus) {
    First r;
    r.svid = 42;  // slot 5
    r.type = 8;
    r.info = 8 << 3;  // channel 0
    ChannelSat c;
    c.svid = 42;
    c.freqNr = 8;
    c.states = {{0, 2}};
    epoch({r}, {c}, 345600000, {{42, 0x21}});
    // frames() gives access to the messages of the epoch, so they can be checked without going
    // through the notification centre.
    ASSERT_EQ(conv.frames().size(), 1u);
    const std::string& f = conv.frames()[0];
    ASSERT_EQ(f.substr(0, 5), "rD026");  // 16 + 6 + 14 + 2 = 38
    EXPECT_EQ(le<std::uint16_t>(f, 5), 1) << "sequence";
    EXPECT_EQ(le<std::uint16_t>(f, 7), 2100 & 0x3FF);
    EXPECT_EQ(le<std::uint32_t>(f, 13), (1u << 21) | 0x8000u);
    EXPECT_EQ(le<std::uint32_t>(f, 17), (1u << 29) | (1000000u << 3));
    // A GLONASS satellite is identified by its frequency number here, 0 + 45, so the slot has to
    // travel in the signal's status field below.
    EXPECT_EQ(le<std::uint8_t>(f, 25), 45) << "frequency number + 45";
    // Slot 5 stands above the status code: 5 << 10 is 0x1400, plus the code 0x21 from the epoch's
    // table.
    EXPECT_EQ(le<std::uint16_t>(f, 27), 0x1421);
    // The lock time has ten bits in tenths of a second. 100 s gives 1000, which is still under the
    // cap, and the 12 on top is again the fraction 0.75.
    EXPECT_EQ(le<std::uint16_t>(f, 33), 0x0800u | 0x0400u | 1000u | (12u << 12)) << "lock capped at 1023";
    EXPECT_EQ(le<std::uint16_t>(f, 35), 0x8153);
    EXPECT_EQ(le<std::uint32_t>(f, 37) & 0x7F, 47u);
}

TEST_F(RdFixture, EpochBeyondOneMessageIsSplitWithExactCounts) {
    std::vector<First> sats;
    for (int i = 0; i < 65; ++i) {
        // Two more satellites than the six-bit count of one message can state, so the epoch needs
        // a second message.
        First f;
        f.svid = static_cast<std::uint8_t>(i < 37 ? i + 1 : 71 + (i - 37));
        f.type = i < 37 ? 0 : 17;
        sats.push_back(f);
    }
    epoch(sats, {gps5()});
    const auto rd = texts(265);
    ASSERT_EQ(rd.size(), 2u);
    EXPECT_EQ(rd, conv.frames());
    unsigned total = 0;
    for (std::size_t i = 0; i < rd.size(); ++i) {
        const std::string& f = rd[i];
        // The shift binds tighter than the mask, so this takes bits 21 to 26, the number of
        // satellites in this part.
        const unsigned n = le<std::uint32_t>(f, 13) >> 21 & 0x3F;
        total += n;
        EXPECT_EQ(std::stoul(f.substr(2, 3), nullptr, 16), 16u + 20u * n + 2u);
        EXPECT_EQ(le<std::uint16_t>(f, 5), 1) << "one sequence";
        EXPECT_EQ(le<std::uint16_t>(f, 7) & 0x8000, i == 0 ? 0x8000 : 0) << "bit 15 on all but the last";
    }
    EXPECT_EQ(total, 65u);
    // The first part holds 37 GPS and 26 Galileo satellites, 71 to 96, so the second has to start
    // with 97.
    EXPECT_EQ(le<std::uint8_t>(rd[1], 5 + 16 + 4), 71 + 26) << "ascending across the parts";
}

// Two GLONASS satellites on one frequency number share their keys: the table keeps the first
// one's slot with the last one's values. A block differing in one value, however alike, is
// decoded afresh rather than taken for the block before it.
TEST(RawRecordTable, EqualKeysAndRepeatedBlocksDecodeAsTheirBytes) {
    Poco::Logger& logger = Poco::Logger::get("RawRecordTableTest");
    First a;
    a.svid = 42;  // slot 5
    a.type = 8;
    a.info = 8 << 3;
    First b = a;
    b.svid = 46;  // slot 9, same frequency number
    b.codeMm = 23000000000ull;
    First g;
    g.further = {Further{}};
    // G05 lies between the two GLONASS satellites, so the equal keys are not neighbours in the
    // block and have to be brought together by the table.
    const std::vector<std::uint8_t> first = measEpochBlock({a, g, b});
    rawrec::ObservationTable table;
    SbfBlockLines lines;
    ASSERT_TRUE(rawrec::readMeasEpoch(sbf::BlockView(first), table, logger, lines, "t"));
    ASSERT_EQ(table.size(), 3u);
    // The lookup passes slot 0 and still finds the entry with slot 5: the slot is carried in the
    // key but takes no part in the comparison.
    const auto glonass = table.find(rawrec::SignalKey{45, 0, 8});
    ASSERT_NE(glonass, table.end());
    EXPECT_EQ(glonass->first.slot, 5);
    // The table holds the pseudorange in seconds, hence the division by the speed of light. The
    // value is that of the second GLONASS satellite, whose slot is not the one kept.
    EXPECT_DOUBLE_EQ(glonass->second.pseudorange, 23000000.0 / kLight);
    std::vector<std::pair<rawrec::SignalKey, const rawrec::Observation*>> gps;
    table.satelliteSignals(5, gps);
    ASSERT_EQ(gps.size(), 2u);
    EXPECT_EQ(gps[0].first.signalType, 0) << "primary signal first";
    EXPECT_EQ(gps[1].first.signalType, 3);
    EXPECT_FALSE(table.hasSatellite(6));
    EXPECT_THROW(table.at(rawrec::SignalKey{6, 255, 0}), std::out_of_range);

    std::vector<std::uint8_t> second = first;
    // G05 is the second sub-block and starts at byte 40 = 20 + 20; its low code word follows 4
    // bytes in. That word is even, so flipping the lowest bit adds 1 mm.
    second[40 + 4] ^= 0x01;  // G05's code, 1 mm more
    rawrec::ObservationTable again;
    ASSERT_TRUE(rawrec::readMeasEpoch(sbf::BlockView(second), again, logger, lines, "t"));
    EXPECT_DOUBLE_EQ(again.at(rawrec::SignalKey{5, 255, 0}).pseudorange, 22000000.001 / kLight);
    // The same table is filled once more with the first block, which must replace the former
    // contents completely.
    ASSERT_TRUE(rawrec::readMeasEpoch(sbf::BlockView(first), again, logger, lines, "t"));
    EXPECT_DOUBLE_EQ(again.at(rawrec::SignalKey{5, 255, 0}).pseudorange, 22000000.0 / kLight);
    EXPECT_EQ(again.find(rawrec::SignalKey{45, 0, 8})->first.slot, 5);
}

// Every signal type, primary or not, several satellites and repeated keys: the table's order and
// merging are those of a stable sort by the comparator.
TEST(RawRecords, TableOrderIsTheComparatorsStableOrderWithRepeatsMerged) {
    std::vector<std::pair<rawrec::SignalKey, rawrec::Observation>> added;
    // A fixed seed and wrapping unsigned arithmetic give the same keys on each run, so a failure
    // can be repeated.
    unsigned seed = 7;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        const auto sat = static_cast<std::uint8_t>(1 + (seed >> 8) % 60);
        const int signal = static_cast<int>((seed >> 16) % 64);
        rawrec::Observation o{};
        // The index serves as the value and so tells which of several entries with the same key
        // survived; the slot runs independently of the key to tell whose slot was kept.
        o.pseudorange = i;
        added.push_back({rawrec::SignalKey{sat, static_cast<std::uint8_t>(i % 7), signal}, o});
    }
    rawrec::ObservationTable table;
    for (const auto& [key, o] : added)
        table.add(key, o);
    // add() alone leaves the table unfinished; finish() has to come before the size and the order
    // are checked.
    table.finish();

    const rawrec::SignalKeyComparator less;
    auto expected = added;
    // The sort has to be stable, because entries with equal keys must keep the order in which they
    // were added for first and last to mean anything below.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    std::vector<std::pair<rawrec::SignalKey, rawrec::Observation>> merged;
    for (const auto& e : expected) {
        // After sorting, a key that is not greater than the one before is equal to it. The merged
        // entry then keeps the first key with its slot and takes the later value.
        if (!merged.empty() && !less(merged.back().first, e.first))
            merged.back().second = e.second;
        else
            merged.push_back(e);
    }
    ASSERT_EQ(table.size(), merged.size());
    ASSERT_LT(merged.size(), added.size()) << "the fixture repeats keys";
    std::size_t i = 0;
    for (const auto& [key, o] : table) {
        EXPECT_EQ(key.satId, merged[i].first.satId) << i;
        EXPECT_EQ(key.signalType, merged[i].first.signalType) << i;
        EXPECT_EQ(key.slot, merged[i].first.slot) << i;
        EXPECT_EQ(o.pseudorange, merged[i].second.pseudorange) << i;
        ++i;
    }
}

}  // namespace rawtest
