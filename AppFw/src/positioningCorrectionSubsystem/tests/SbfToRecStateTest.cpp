/*
 * Builds SBF blocks in memory, feeds them one at a time to a converter and checks which receiver
 * epochs come out in a shared buffer. An epoch needs a measurement block and a position block of
 * the same time, in either order, and that time must lie on the configured interval. State carries
 * over from one feed to the next within a test, so the order of the feeds is part of what is
 * checked. The fixture owns the settings store, log channel, buffer and converter, and keeps
 * fetched records locked until the test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "loggers/DebugLogger.h"
#include "positioningCorrectionSubsystem/tests/SbfRoverEpochSupport.h"

namespace {

using roverepoch::Type1;
using roverepoch::Type2;

// Both 2124 & 0xFF and 2124 % 1024 give 76, so the 8-bit week of a UTC block and the 10-bit week
// of the record agree.
constexpr uint16_t kWeek = 2124;

class RoverEpochs : public ::testing::Test {
  protected:
    // The interval must be in the store before the converter reads it, hence the constructor
    // argument; derived fixtures pass other values. With the default, only multiples of 1000 ms
    // complete an epoch.
    explicit RoverEpochs(const std::string& interval = "<par><pos><msint>1000</msint></pos></par>")
        : store(interval) {}
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs on settings that
        // did not load.
        ASSERT_TRUE(store.loaded);
        // Poco keeps named loggers in a process-wide registry, so channel and level are set again
        // for each test. Otherwise a level raised to PRIO_ERROR by one test would silence the
        // information lines another one looks for.
        logger.setChannel(channel);
        logger.setLevel(Poco::Message::PRIO_INFORMATION);
    }
    void feed(const std::vector<uint8_t>& block) { converter.process(block.data(), block.size()); }
    // Compares whole lines, so a trailing newline in the logged message has to be in the text as
    // well.
    bool logged(const std::string& text) {
        const auto lines = channel->taken();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // The newest published epoch (held until the test ends).
    const RecState* latest() {
        // Each successful doGet() has to be matched by one doUnlock(). The pointer is therefore
        // noted here, once per call, and null is passed on without being noted.
        RecState* r = buffer->doGet();
        if (r != nullptr)
            held.push_back(r);
        return r;
    }
    // Runs before the members are destroyed, so the buffer still exists when its records are
    // unlocked.
    void TearDown() override {
        for (RecState* r : held)
            buffer->doUnlock(r);
    }

    roverepoch::Store store;
    Poco::AutoPtr<roverepoch::LineChannel> channel{new roverepoch::LineChannel};
    Poco::Logger& logger = Poco::Logger::get("SbfToRecStateTest");
    std::shared_ptr<RecStateSafeBuf> buffer = std::make_shared<RecStateSafeBuf>(20, nullptr);
    // Members are built in declaration order; the buffer, logger and store are declared above
    // because this constructor takes all three.
    SbfToRecStateConverter converter{buffer, logger, store};
    // The records belong to the buffer: they are unlocked in TearDown, not deleted.
    std::vector<RecState*> held;
};

// One satellite with the default Type1 values, enough where only the epoch's time matters.
std::vector<Type1> oneGps() { return {Type1{}}; }

TEST_F(RoverEpochs, EpochReleasedWhenBothHalvesOfOneTimeMeet) {
    feed(roverepoch::measEpoch(1000, kWeek, oneGps()));
    EXPECT_FALSE(converter.isEpochReady());
    feed(roverepoch::pvtCartesian(1000, kWeek));
    EXPECT_TRUE(converter.isEpochReady());
    EXPECT_EQ(converter.getEpochTime().tow, 1000);
    EXPECT_EQ(converter.getEpochTime().wn, kWeek);
    // A half of a new time ends the readiness of the finished epoch at once, before its partner
    // arrives.
    feed(roverepoch::pvtCartesian(2000, kWeek));
    EXPECT_FALSE(converter.isEpochReady());

    // Position first this time.
    feed(roverepoch::measEpoch(2000, kWeek, oneGps()));
    EXPECT_TRUE(converter.isEpochReady());
    const RecState* r = latest();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->towMs, 2000);
    EXPECT_TRUE(r->hasData);
    EXPECT_EQ(r->developer, 3);
    EXPECT_TRUE(r->pos.posValid);
    EXPECT_EQ(r->pos.posType, 1);
    // Worked out: 0.25 * 90000 + 0.25 * 160000 = 62500, the root is 250, and 0.01 scales it to
    // 2.5.
    EXPECT_NEAR(r->pos.accuracy, 0.01 * std::sqrt(0.25 * 300 * 300 + 0.25 * 400 * 400), 1e-6);
    // GPS week 2124 began on 2020-09-20.
    feed(roverepoch::measEpoch(5 * 86400000u + 3000, kWeek, oneGps()));
    feed(roverepoch::pvtCartesian(5 * 86400000u + 3000, kWeek));
    r = latest();
    // The time of week is five days and 3 s, so the date is 20 + 5 = 25 September. The 3000 ms of
    // day show that no leap seconds are taken off; 18 s less would fall on the day before.
    EXPECT_EQ(r->year * 10000 + r->month * 100 + r->day, 20200925);
    EXPECT_EQ(r->msOfDay, 3000);
}

TEST_F(RoverEpochs, HalvesOfDifferentTimesAreDroppedOrReleasedIncomplete) {
    feed(roverepoch::measEpoch(1000, kWeek, oneGps()));
    channel->taken();
    // The newer position drops the waiting measurement of 1000 but stays pending itself, which is
    // why the measurement of 2000 alone completes the next epoch.
    feed(roverepoch::pvtCartesian(2000, kWeek));
    EXPECT_TRUE(logged("Invalidate @MEAS\n"));
    EXPECT_FALSE(converter.isEpochReady());
    feed(roverepoch::measEpoch(2000, kWeek, oneGps()));
    EXPECT_TRUE(converter.isEpochReady());

    feed(roverepoch::pvtCartesian(3000, kWeek));
    // The mirror case: the position of 3000 is dropped and the measurement of 4000 becomes the
    // pending half.
    feed(roverepoch::measEpoch(4000, kWeek, oneGps()));
    EXPECT_TRUE(logged("Invalidate @POS\n"));

    // A second measurement releases the first as incomplete; it is lost.
    feed(roverepoch::measEpoch(5000, kWeek, oneGps()));
    // One copy of the lines serves both searches, whereas logged() calls taken() again on every
    // use.
    const auto lines = channel->taken();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "releaseEpoch\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Incomplete data\n"), lines.end());
    EXPECT_FALSE(converter.isEpochReady());
    // The reported time stays that of the last complete epoch, 2000, although halves of 3000, 4000
    // and 5000 came later.
    EXPECT_EQ(converter.getEpochTime().tow, 2000);
}

TEST_F(RoverEpochs, BlocksThatAreNotTakenLeaveNoTrace) {
    const std::vector<std::vector<uint8_t>> ignored = {
        roverepoch::measEpoch(1000, kWeek, oneGps(), 0),                      // revision 0
        roverepoch::pvtCartesian(1000, kWeek, 1),                             // revision 1
        roverepoch::pvtCartesian(1000, kWeek, 2, 0),                          // no position
        roverepoch::pvtCartesian(1000, kWeek, 2, 4, 3),                       // error code
        roverepoch::measEpoch(1000, 65535, oneGps()),                         // no week
        roverepoch::measEpoch(1500, kWeek, oneGps()),                         // off the grid
        roverepoch::measEpoch(1000, kWeek, std::vector<Type1>(2), 1, 16, 12),  // SB1Length below 20
    };
    // Every block is tried with a measurement pending and then with a position pending. The epoch
    // must still complete both times, so the ignored block neither replaced nor dropped the
    // waiting half.
    for (const auto& block : ignored) {
        feed(roverepoch::measEpoch(1000, kWeek, oneGps()));
        feed(block);
        feed(roverepoch::pvtCartesian(1000, kWeek));
        EXPECT_TRUE(converter.isEpochReady());
        // Time 1000 is used again after its epoch was complete: a repeated time starts a new pair.
        feed(roverepoch::pvtCartesian(1000, kWeek));
        feed(block);
        // An ignored measurement must not stand in for the missing half either.
        EXPECT_FALSE(converter.isEpochReady());
        feed(roverepoch::measEpoch(1000, kWeek, oneGps()));
        EXPECT_TRUE(converter.isEpochReady());
    }
    // Cut short of the 96 bytes kept: ignored too.
    auto shortPvt = roverepoch::pvtCartesian(1000, kWeek);
    shortPvt.resize(88);
    // The length field has to follow the cut, or the header would still announce the old size.
    sbf::putU2(shortPvt, sbf::kOffsetLength, 88);
    feed(roverepoch::measEpoch(1000, kWeek, oneGps()));
    feed(shortPvt);
    EXPECT_FALSE(converter.isEpochReady());
}

TEST_F(RoverEpochs, MeasEpochLongerThanItsStoreIsRefused) {
    std::vector<Type1> many(1100);
    auto block = roverepoch::measEpoch(1000, kWeek, many);
    // Guards the premise: if the store were enlarged, the test would stop here instead of failing
    // below for an unclear reason.
    ASSERT_GT(block.size(), SbfToRecStateConverter::kMeasBlockSize);
    feed(block);
    // The position finds no measurement to pair with, since the oversized one was not kept even in
    // part.
    feed(roverepoch::pvtCartesian(1000, kWeek));
    EXPECT_FALSE(converter.isEpochReady());
}

TEST_F(RoverEpochs, OnlySubBlocksWhollyInsideTheBlockAreDecoded) {
    std::vector<Type1> sats(3);
    // Different SVIDs, so that three decoded sub-blocks count as three satellites.
    sats[1].svid = 2;
    sats[2].svid = 3;
    auto block = roverepoch::measEpoch(1000, kWeek, sats);
    block[14] = 9;  // N1 claims more satellites than the block holds
    // The changed count byte is covered by the CRC, which has to be brought in line or the block
    // would be damaged in a second way.
    sbf::restoreCrc(block);
    feed(block);
    feed(roverepoch::pvtCartesian(1000, kWeek));
    ASSERT_TRUE(converter.isEpochReady());
    EXPECT_EQ(latest()->numSat, 3);
}

TEST_F(RoverEpochs, SignalsGoToTheirSlotsWithStatesAndUnits) {
    Type1 gps;  // L1CA, with L2C and L5
    gps.svid = 5;
    gps.cn0 = 160;
    // Doppler is in units of 0.0001 Hz, so this is 1 Hz; the record holds it with the opposite
    // sign, -1.0.
    gps.doppler = 10000;
    gps.carrierMsb = 1;
    // Together with the MSB this is (65536 + 500) * 0.001 = 66.036 cycles on top of the
    // pseudorange in wavelengths.
    gps.carrierLsb = 500;
    Type2 l2c;
    l2c.type = 3;
    // A code offset of 250 mm, expected as 0.25 m above the first signal's pseudorange.
    l2c.codeOffsetLsb = 250;
    // An offset of 2 Hz, added to the first signal's Doppler scaled by the frequency ratio:
    // -(1227.6 / 1575.42 + 2), about -2.779.
    l2c.dopplerOffsetLsb = 20000;
    l2c.carrierMsb = -128;  // carrier not usable
    Type2 l5;
    l5.type = 4;
    l5.lock = 255;
    gps.extra = {l2c, l5};
    Type1 l1p;  // GPS L1P on another satellite
    l1p.svid = 7;
    l1p.type = 1;
    l1p.doppler = sbf::kDnuI4;
    Type1 noSlot;  // signal 5 has no slot: the satellite and its second signal are absent
    noSlot.svid = 9;
    noSlot.type = 5;
    noSlot.extra = {l2c};
    Type1 badOffset;  // a second signal whose code offset is unusable
    badOffset.svid = 11;
    Type2 dnu;
    dnu.type = 3;
    // The low three bits are a signed number, so binary 100 reads as -4.
    dnu.offsetsMsb = 4;  // code offset MSB -4 with LSB 0
    badOffset.extra = {dnu};
    feed(roverepoch::measEpoch(1000, kWeek, {gps, l1p, noSlot, badOffset}));
    feed(roverepoch::pvtCartesian(1000, kWeek));
    const RecState* r = latest();
    ASSERT_NE(r, nullptr);
    // Four satellites go in; only the one whose first signal has no slot is left out. An unusable
    // second signal does not cost the satellite its place.
    ASSERT_EQ(r->numSat, 3);

    const SatObsState& s = r->sat[r->indexOf(0, 5)];
    // The pseudorange is 40 bits of millimetres, MSB * 2^32 + LSB: 5368709120 mm, or 5368709.12 m.
    const double pr1 = (1 * 4294967296.0 + 0x40000000) * 0.001;
    const double f1 = 1575.42e6, f2 = 1227.6e6;
    EXPECT_DOUBLE_EQ(s.pr[0], pr1);
    EXPECT_NEAR(s.ph[0], pr1 / (299792458.0 / f1) + (65536 + 500) * 0.001, 1e-6);
    EXPECT_DOUBLE_EQ(s.dp[0], -1.0);
    EXPECT_EQ(s.sn[0], 50);
    EXPECT_EQ(s.tt[0], 100u);
    EXPECT_DOUBLE_EQ(s.pr[2], pr1 + 0.25);
    // Only the phase is marked missing; code and Doppler of the same signal stay usable.
    EXPECT_EQ(s.phState[2], 0);
    EXPECT_NEAR(s.dp[2], f2 / f1 * -1.0 - 2.0, 1e-9);
    EXPECT_EQ(s.ttState[4], 0);  // L5 lock time do-not-use
    EXPECT_EQ(s.prState[4], rtkstate::kValid);
    // A state of 3 is a valid value, 0 a GPS slot without an observation, and 1 a slot that GPS
    // does not use.
    const uint8_t expected[rtkstate::kSlots] = {3, 0, 3, 0, 3, 1};  // L3P is not a GPS slot
    for (int k = 0; k < rtkstate::kSlots; ++k) {
        EXPECT_EQ(s.prState[k], expected[k]) << k;
        EXPECT_EQ(s.bnState[k], 1);
    }
    EXPECT_EQ(s.ttState[5], 1);

    const SatObsState& p = r->sat[r->indexOf(0, 7)];
    EXPECT_EQ(p.sn[1], 40);  // L1P C/N0 without the 10 dB-Hz
    EXPECT_EQ(p.dpState[1], 0);
    EXPECT_EQ(r->indexOf(0, 9), -1);
    const SatObsState& b = r->sat[r->indexOf(0, 11)];
    // The second signal's slot stays empty although the satellite itself is in the record.
    EXPECT_EQ(b.prState[2], 0);
}

TEST_F(RoverEpochs, GroupsBeidouChoiceGlonassChannelAndSatelliteLimit) {
    Type1 glo;
    glo.svid = 45;  // GLONASS slot 8
    glo.type = 8;
    // The upper five bits hold the frequency number plus 8, so 1 stands for -7.
    glo.obsInfo = 1 << 3;  // frequency number -7
    Type1 bds;
    bds.svid = 150;  // BeiDou 10: B1I with B2I and B2b
    bds.type = 28;
    Type2 b2i;
    b2i.type = 29;
    b2i.codeOffsetLsb = 100;
    Type2 b2b;
    b2b.type = 31;
    // Type 31 says that the signal number is in the upper five bits, less 32: 2 + 32 = 34.
    b2b.obsInfo = 2 << 3;  // signal 34
    b2b.codeOffsetLsb = 200;
    bds.extra = {b2i, b2b};
    Type1 gal;
    gal.svid = 75;
    gal.type = 17;
    Type1 qzss;
    qzss.svid = 183;  // PRN 195
    qzss.type = 6;
    // Fed in a different order from the one expected: the record has QZSS first, then GLONASS,
    // BeiDou and Galileo, one satellite in each group.
    feed(roverepoch::measEpoch(1000, kWeek, {bds, gal, glo, qzss}));
    feed(roverepoch::pvtCartesian(1000, kWeek));
    const RecState* r = latest();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->numSat, 4);
    const int32_t starts[4] = {0, 1, 2, 3};
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(r->sysStart[g], starts[g]);
    EXPECT_EQ(r->sat[0].system, 4);
    EXPECT_EQ(RecState::getGpsSV(r->sat[0].sv), 195);
    EXPECT_EQ(r->sat[1].sv, 8);
    // Indexed by slot less one, so slot 8 is at 7.
    EXPECT_EQ(r->glnFreqNum[7], -7);
    const double pr = (4294967296.0 + 0x40000000) * 0.001;
    // Channel -7 lies at 1602 - 7 * 0.5625 = 1598.0625 MHz, and the wavelength must come from
    // that, not from the centre frequency.
    EXPECT_NEAR(r->sat[1].ph[0], pr / (299792458.0 / ((1602.0 - 7 * 0.5625) * 1e6)), 1e-6);
    // B2I and B2b share slot 2. The B2b offset of 200 mm wins here because it comes later in the
    // block.
    EXPECT_DOUBLE_EQ(r->sat[2].pr[2], pr + 0.2);  // B2b after B2I
    EXPECT_EQ(r->sat[3].system, 8);

    converter.setUseBeidouSignal(34, false);
    feed(roverepoch::measEpoch(2000, kWeek, {bds}));
    feed(roverepoch::pvtCartesian(2000, kWeek));
    // With signal 34 switched off, the same block leaves the B2I value, 100 mm above B1I.
    EXPECT_DOUBLE_EQ(latest()->sat[0].pr[2], pr + 0.1);

    // 37 GPS, 24 GLONASS, 36 Galileo and 23 BeiDou satellites.
    std::vector<Type1> many;
    const struct {
        int first, last, type;
    } ranges[] = {{1, 37, 0}, {38, 61, 8}, {71, 106, 17}, {141, 163, 28}};
    for (const auto& range : ranges)
        for (int svid = range.first; svid <= range.last; ++svid) {
            many.emplace_back();
            many.back().svid = static_cast<uint8_t>(svid);
            many.back().type = static_cast<uint8_t>(range.type);
        }
    // All SVIDs differ, so a smaller count in the record can't come from duplicates.
    ASSERT_EQ(many.size(), 120u);
    feed(roverepoch::measEpoch(3000, kWeek, many));
    feed(roverepoch::pvtCartesian(3000, kWeek));
    EXPECT_EQ(latest()->numSat, rtkstate::kMaxSat);
}

TEST_F(RoverEpochs, LeapSecondsAndIonosphereComeFromTheUtcAndIonBlocks) {
    const float a[4] = {1e-8f, 2e-8f, -6e-8f, 1e-7f}, b[4] = {9e4f, 1e5f, -6e4f, -4e5f};
    feed(roverepoch::gpsIon(500, kWeek, a, b));
    feed(roverepoch::measEpoch(1000, kWeek, oneGps()));
    channel->taken();
    feed(roverepoch::pvtCartesian(1000, kWeek));
    EXPECT_TRUE(logged("fillUtc\n  dtls(def): 18 s\n"));
    const RecState* r = latest();
    EXPECT_EQ(r->leapSeconds, 18);
    // The ionosphere block has already arrived, but the model is not valid until a UTC block
    // supplies its part.
    EXPECT_FALSE(r->iono.valid);

    // 17 differs from the default of 18, so the check below can only pass with the block's value.
    feed(roverepoch::gpsUtc(1500, kWeek, 405504, kWeek & 0xFF, 17));
    feed(roverepoch::measEpoch(2000, kWeek, oneGps()));
    feed(roverepoch::pvtCartesian(2000, kWeek));
    r = latest();
    EXPECT_EQ(r->leapSeconds, 17);
    ASSERT_TRUE(r->iono.valid);
    EXPECT_EQ(r->iono.wn, kWeek % 1024u);  // the 10-bit week
    EXPECT_EQ(r->iono.tot, 405504u);
    EXPECT_FLOAT_EQ(r->iono.alpha[2], -6e-8f);
    EXPECT_FLOAT_EQ(r->iono.beta[3], -4e5f);

    // A UTC block between the halves of an epoch releases the pending one as incomplete.
    feed(roverepoch::measEpoch(3000, kWeek, oneGps()));
    feed(roverepoch::gpsUtc(2500, kWeek, 405504, kWeek & 0xFF, 18));
    feed(roverepoch::pvtCartesian(3000, kWeek));
    // The measurement was given up when the UTC block came, so the position of the same time waits
    // alone.
    EXPECT_FALSE(converter.isEpochReady());
}

// The interval is read at every block but taken from the store's files only after a change:
// every way the settings change reaches the next block, and a failing read fails at every block.
TEST_F(RoverEpochs, AChangedIntervalTakesEffectAtTheNextBlock) {
    store.initLogger();
    Poco::Logger& storeLogger = DebugLogger::getInstance().getLogger("ConfigUtil");
    storeLogger.setLevel(Poco::Message::PRIO_INFORMATION);
    // Feeds a full pair and tells whether it was taken. Each time below is chosen so that the old
    // and the new interval give different answers.
    const auto epochAt = [&](uint32_t tow) {
        feed(roverepoch::measEpoch(tow, kWeek, oneGps()));
        feed(roverepoch::pvtCartesian(tow, kWeek));
        return converter.isEpochReady();
    };
    EXPECT_TRUE(epochAt(1000));
    EXPECT_TRUE(epochAt(2000));

    ASSERT_EQ(store.setInt("par.pos.msint", 5000, true), 0);
    // 6000 is a multiple of the old 1000 but not of 5000.
    EXPECT_FALSE(epochAt(6000));
    EXPECT_TRUE(epochAt(10000));

    testsupport::writeFile(store.path("replace.xml"), "<config><par><pos><msint>2000</msint></pos></par></config>");
    ASSERT_EQ(store.recursiveReplace(store.path("replace.xml"), "par.pos", {}), 0);
    // 12000 fits 2000 but not 5000, so the replaced branch is in force.
    EXPECT_TRUE(epochAt(12000));

    store.UnInitialize();
    testsupport::writeFile(store.path(), "<config><par><pos><msint>3000</msint></pos></par></config>");
    ASSERT_EQ(store.TolkInitialize(store.path()), 0);
    // 14000 fits the old 2000 only, and 15000 the new 3000 only.
    EXPECT_FALSE(epochAt(14000));
    EXPECT_TRUE(epochAt(15000));

    ASSERT_EQ(store.remove("par.pos.msint"), 0);
    logger.setLevel(Poco::Message::PRIO_ERROR);
    channel->taken();
    feed(roverepoch::measEpoch(18000, kWeek, oneGps()));
    feed(roverepoch::pvtCartesian(18000, kWeek));
    const auto lines = channel->taken();
    // One message for each of the two blocks: a failed read is tried again, not remembered.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Failed to read par.pos.msint from XML."), 2);
    // 18000 is a multiple of 3000, so a converter still using the last good interval would have
    // taken it.
    EXPECT_FALSE(converter.isEpochReady());
}

class RoverEpochsAtFiveSeconds : public RoverEpochs {
  protected:
    RoverEpochsAtFiveSeconds() : RoverEpochs("<par><pos><msint>5000</msint></pos></par>") {}
};

TEST_F(RoverEpochsAtFiveSeconds, OnlyEpochsOnTheGridAreTaken) {
    // Both halves match, yet 1000 is no multiple of 5000, so neither is kept.
    feed(roverepoch::measEpoch(1000, kWeek, oneGps()));
    feed(roverepoch::pvtCartesian(1000, kWeek));
    EXPECT_FALSE(converter.isEpochReady());
    feed(roverepoch::measEpoch(5000, kWeek, oneGps()));
    feed(roverepoch::pvtCartesian(5000, kWeek));
    EXPECT_TRUE(converter.isEpochReady());
}

class RoverEpochsWithoutInterval : public RoverEpochs {
  protected:
    RoverEpochsWithoutInterval() : RoverEpochs("<par><pos><msint>0</msint></pos></par>") {}
};

TEST_F(RoverEpochsWithoutInterval, AnIntervalOfZeroIsAFailedRead) {
    logger.setLevel(Poco::Message::PRIO_ERROR);
    feed(roverepoch::measEpoch(1000, kWeek, oneGps()));
    // The message comes with the first block already, before any pair is complete.
    EXPECT_TRUE(logged("Failed to read par.pos.msint from XML."));
    feed(roverepoch::pvtCartesian(1000, kWeek));
    EXPECT_FALSE(converter.isEpochReady());
}

}  // namespace
