/*
 * Checks the B-CNAV1 decoder with a synthetic frame whose field values are known. frame() writes
 * the raw integers, decode() takes them as 57 words, and the tests compare the decoder's record
 * and the calls reaching CountingStore. They cover when a record is stored, how raw values are
 * scaled, and which input is refused. A changed value or width in frame() must be followed in the
 * expectations of the field test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "correctionsSubsystem/b2b/NavDataDecoderBds1D.h"
#include "ephemeris/SvEphManager.h"

namespace b1cnav {

// Counts the B-CNAV1 records the decoder hands to the store and keeps the last.
class CountingStore : public SvEphManager {
  public:
    CountingStore() : SvEphManager(4) {}
    using SvEphManager::put;
    // Counts first, then forwards, so the store still does its normal work.
    void put(int sv, const BdsEphDataCnav& r) override {
        ++stores;
        lastSv = sv;
        last = r;
        SvEphManager::put(sv, r);
    }
    int stores = 0;
    int lastSv = 0;
    BdsEphDataCnav last;
};

// A B1C frame with a known subframe 2 and the given subframe 3 page type.
std::vector<int> frame(unsigned pageType, unsigned hourOfWeek = 81) {
    std::vector<int> w(57, 0);
    BitWriter b;
    b.init(w.data(), 57, 72);
    b.write(997, 13);
    b.write(static_cast<int>(hourOfWeek), 8);
    b.write(100, 10);       // IODC
    b.write(25, 8);         // IODE
    b.write(972, 11);       // toe / 300
    b.write(3, 2);          // MEO
    b.write(-1024, 26);     // deltaA: -2 m
    b.write(0, 25);
    b.write(1000, 17);
    b.write(-5, 23);
    b.write(-1, 32);        // M0 = -1 (33 bits: 32 high, 1 low)
    b.write(1, 1);
    // A 33-bit field goes out as its high 32 bits and then its lowest bit: 1 and 1 make 1 * 2 + 1
    // = 3.
    b.write(1, 32);         // e = 3 * 2^-34
    b.write(1, 1);
    for (int i = 0; i < 3; ++i) {  // omega, omega0, i0
        b.write(1 << 20, 32);
        b.write(0, 1);
    }
    b.write(-3, 19);
    b.write(7, 15);
    b.write(-2, 16);
    b.write(2, 16);
    b.write(-256, 24);      // crs -1 m
    b.write(512, 24);       // crc 2 m
    b.write(-4, 21);
    b.write(4, 21);
    b.write(972, 11);       // toc / 300
    b.write(-16, 25);
    b.write(8, 22);
    b.write(-1, 11);
    b.write(-64, 12);       // tgdB2ap
    b.write(32, 12);        // iscB1Cd
    b.write(16, 12);        // tgdB1Cp
    b.init(w.data(), 0, 1272);  // subframe 3
    b.write(static_cast<int>(pageType), 6);
    b.write(0x0A, 5);       // health 1, SIF
    b.write(5, 4);          // SISMAI
    b.write(9, 5);          // SISAI_oe
    b.write(1000, 11);      // top / 300
    b.write(17, 5);
    b.write(3, 3);
    b.write(6, 3);
    return w;
}

}  // namespace b1cnav
using namespace b1cnav;

TEST(B1cNav, SubframeTwoWaitsForPageTypeOneThenStoresOnce) {
    auto store = std::make_shared<CountingStore>();
    NavDataDecoderBds1D d(store);
    int timeMs = -1;
    // Page type 2 is decoded successfully but completes nothing: progress 1 shows subframe 2 held
    // while the store stays untouched.
    ASSERT_TRUE(d.decode(30, timeMs, 0, frame(2).data(), 57));
    EXPECT_EQ(d.progress(30), 1u);
    EXPECT_EQ(store->stores, 0);
    ASSERT_TRUE(d.decode(30, timeMs, 1, frame(1).data(), 57));
    EXPECT_EQ(store->stores, 1);
    EXPECT_EQ(d.progress(30), 0u);
    // After storing the satellite waits for both parts again; every frame carries subframe 2.
    ASSERT_TRUE(d.decode(30, timeMs, 2, frame(3).data(), 57));
    // Progress is back at 1 from this frame's own subframe 2, so the next page of type 1 can store
    // again.
    EXPECT_EQ(d.progress(30), 1u);
    EXPECT_EQ(store->stores, 1);
    ASSERT_TRUE(d.decode(30, timeMs, 3, frame(1).data(), 57));
    EXPECT_EQ(store->stores, 2);
}

TEST(B1cNav, FieldsAtTheirWidthsAndScales) {
    auto store = std::make_shared<CountingStore>();
    NavDataDecoderBds1D d(store);
    int timeMs = 0;
    ASSERT_TRUE(d.decode(63, timeMs, 199, frame(1, 5).data(), 57));
    // Hour 5 and frame 199 of 18 s each: 18000 + 3582 = 21582 s, given in milliseconds.
    EXPECT_EQ(timeMs, 21582000);
    ASSERT_EQ(store->stores, 1);
    EXPECT_EQ(store->lastSv, 63);
    const EphBdsCnav& e = d.record(63);
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.rxTow, 5 * 3600 + 199 * 18);
    EXPECT_EQ(e.week, 997);
    EXPECT_EQ(e.iodc, 100);
    EXPECT_EQ(e.iode, 25);
    EXPECT_EQ(e.toe, 291600);
    EXPECT_EQ(e.toc, 291600);
    // Joins two subframes: the orbit type 3 from subframe 2 above the five health and SIF bits
    // from subframe 3, 96 + 10 = 106.
    EXPECT_EQ(e.status, (3 << 5) | 0x0A);
    EXPECT_EQ(e.top, 300000);
    // The five accuracy fields are packed from the lowest bit up at their widths of 4, 5, 5, 3 and
    // 3 bits, hence the shifts 0, 4, 9, 14 and 17.
    EXPECT_EQ(e.accuracy, 5u | 9u << 4 | 17u << 9 | 3u << 14 | 6u << 17);
    EXPECT_FLOAT_EQ(e.deltaA, -2.0f);
    EXPECT_DOUBLE_EQ(e.deltaN0, 1000 * std::ldexp(1.0, -44));
    EXPECT_DOUBLE_EQ(e.deltaNDot, -5 * std::ldexp(1.0, -57));
    EXPECT_DOUBLE_EQ(e.m0, -std::ldexp(1.0, -32));  // 33 bits: -1 then 1
    EXPECT_DOUBLE_EQ(e.ecc, 3 * std::ldexp(1.0, -34));
    // The high part 2^20 followed by a zero bit is 2^21, scaled by 2^-32.
    EXPECT_DOUBLE_EQ(e.omega0, std::ldexp(1.0, 21 - 32));
    EXPECT_DOUBLE_EQ(e.omegaDot, -3 * std::ldexp(1.0, -44));
    EXPECT_DOUBLE_EQ(e.idot, 7 * std::ldexp(1.0, -44));
    EXPECT_FLOAT_EQ(e.crs, -1.0f);
    EXPECT_FLOAT_EQ(e.crc, 2.0f);
    EXPECT_FLOAT_EQ(e.cus, -4 * std::ldexp(1.0f, -30));
    EXPECT_FLOAT_EQ(e.a0, -16 * std::ldexp(1.0f, -34));
    EXPECT_FLOAT_EQ(e.a2, -std::ldexp(1.0f, -66));
    EXPECT_FLOAT_EQ(e.tgdB2ap, -64 * std::ldexp(1.0f, -34));
    EXPECT_FLOAT_EQ(e.iscB1Cd, 32 * std::ldexp(1.0f, -34));
    EXPECT_FLOAT_EQ(e.tgdB1Cp, 16 * std::ldexp(1.0f, -34));
    // The decoder's own record keeps the unit of the message; only the stored copy is multiplied
    // by pi.
    EXPECT_NEAR(store->last.m0, e.m0 * 3.141592653589793, 1e-22);  // stored in radians
}

TEST(B1cNav, RefusesOutOfRangeSatellitesAndShortFrames) {
    auto store = std::make_shared<CountingStore>();
    NavDataDecoderBds1D d(store);
    const std::vector<int> f = frame(1);
    // An odd start value shows that a refused call leaves the time alone.
    int timeMs = -7;
    // Satellites 0 and 64 lie just outside the range, 63 being accepted above; 56 words is one
    // short of a frame.
    for (const auto& [prn, count] : {std::pair{0, 57}, {64, 57}, {30, 56}, {30, 0}}) {
        EXPECT_FALSE(d.decode(static_cast<unsigned char>(prn), timeMs, 0, f.data(), count)) << prn << " " << count;
    }
    EXPECT_EQ(timeMs, -7);
    EXPECT_EQ(store->stores, 0);
    EXPECT_EQ(d.progress(30), 0u);
}
