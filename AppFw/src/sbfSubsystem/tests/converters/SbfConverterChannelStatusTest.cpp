/*
 * Feeds hand-built ChannelStatus blocks to the converter and to NpSatelliteCounts and checks the
 * messages, log lines and counts that result. Both read the satellite list of the last measurement
 * epoch from the LastEpochData singleton, so a test sets that list before it posts or converts a
 * block. In the fixture tests a block travels through the sbf centre to the converter, whose
 * output is collected in zek. The counting tests call the class directly and compare its counters
 * after a conversion.
 */
#include <gtest/gtest.h>

#include "ChannelStatusBuilder.h"
#include "ConverterTestSupport.h"
#include "ManualClock.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/MeasEpochConvertedData.h"
#include "sbfSubsystem/converters/NpSatelliteCounts.h"
#include "sbfSubsystem/converters/SbfConverterFromChannelStatus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using convtest::ChannelSat;

// The list stays in the singleton after a test ends, so a test that needs no epoch has to store an
// empty one itself. Order matters: position i here becomes element i of the array messages.
void setChannelEpochSatellites(const std::vector<std::uint8_t>& si) {
    TOLK::MeasEpochConvertedData record(static_cast<unsigned char>(si.size()));
    for (std::size_t i = 0; i < si.size(); ++i)
        record.msgSI.data[i] = si[i];
    LastEpochData::getInstance().setMeasEpochData(record);
}

// The elements of an array frame ("EL005" + elements + checksum + "\n").
Bytes elements(const std::string& frame) {
    // Five header bytes and two trailing bytes make 7. A shorter frame would put the end iterator
    // before the begin iterator.
    if (frame.size() < 7)
        return {};
    return Bytes(frame.begin() + 5, frame.end() - 2);
}

// Members are built in declaration order and destroyed in reverse, so zek exists before conv and
// outlives it.
struct ChannelFixture : ::testing::Test {
    convtest::ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    SbfConverterFromChannelStatus conv;
    ChannelFixture() { conv.subscribe(sbf); }
    ~ChannelFixture() override { conv.unsubscribe(sbf); }
    // The tests look at zek straight after this call, so they rely on the block being fully
    // handled when it returns.
    void channel(Bytes b) { sbf->postNotification(convtest::notify<SbfNotificationChannelStatus>(std::move(b))); }
    // Reads without clearing: a test that posts again has to call zek.take() first, or the earlier
    // types show up too.
    std::vector<int> types() {
        std::vector<int> out;
        for (const auto& n : zek.posted)
            out.push_back(n->getType());
        return out;
    }
};

TEST_F(ChannelFixture, ElevationAndAzimuthFollowTheMeasEpochOrder) {
    // 45 stands for a GLONASS satellite by its frequency number: the block's FreqNr 8 + 37 = 45.
    // The block's satellites 38 and 45 both carry FreqNr 8 and so compete for the third element.
    setChannelEpochSatellites({5, 12, 45, 7});
    channel(convtest::channelStatus(1000, {
                                              {12, -128, 359, 0, 0, {}},     // no elevation
                                              {5, 30, 0x40B4, 0, 0, {}},     // 180 deg with a rise bit
                                              {38, 45, 0x41FF, 0, 8, {}},    // GLONASS channel 0, no azimuth
                                              {45, 10, 20, 0, 8, {}},        // same channel: the first wins
                                          }));
    EXPECT_EQ(types(), (std::vector<int>{182, 154, 189}));
    // G07 is in the epoch, not in the block: not-available values, not zeros.
    EXPECT_EQ(elements(zek.textOf(182)), (Bytes{30, 127, 45, 127}));
    // Azimuths go out in steps of 2 degrees. 0x40B4 without its top bits is 180, giving 90; 359 /
    // 2 is cut to 179. 0x41FF leaves 511, which means no azimuth and becomes 255, as does the
    // missing satellite 7.
    EXPECT_EQ(elements(zek.textOf(154)), (Bytes{90, 179, 255, 255}));
    EXPECT_EQ(zek.posted[0]->getTimestamp(), convtest::sbfTimestamp(1000, 2100));
    // "GT": TOW as given, the week modulo 1024, 13 bytes.
    const std::string gt = zek.textOf(189);
    ASSERT_EQ(gt.size(), 13u);
    // TOW 1000 is 0x3E8, low byte first, and week 2100 - 2 * 1024 = 52 is 0x34. The length 007
    // covers 4 + 2 data bytes and the checksum. The explicit 11 is needed because the literal
    // contains zero bytes.
    EXPECT_EQ(gt.substr(0, 11), std::string("GT007\xE8\x03\x00\x00\x34\x00", 11));
    EXPECT_EQ(static_cast<unsigned char>(gt[11]), TOLK::tolkChecksum(std::string_view(gt.data(), 11)));
}

// A module without sky sends a ChannelStatus without satellites every epoch: said once a stretch,
// and its count once satellites have been back for a minute.
TEST_F(ChannelFixture, ChannelStatusWithoutSatellitesIsSaidOnceAStretch) {
    testsupport::ManualClock clock;
    convtest::LogCapture log("SbfConverterFromChannelStatus", Poco::Message::PRIO_NOTICE);
    const std::string zero = "#### Number of satellites is Zero! #####";
    setChannelEpochSatellites({5});
    for (std::uint32_t i = 0; i < 300; ++i) {
        channel(convtest::channelStatus(1000 * i, {}));
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(log.count(zero), 1);
    // 700 steps of 100 ms move the clock 70 s, past the minute after which the count is logged.
    // The 300 empty blocks before took 30 s.
    for (std::uint32_t i = 0; i < 700; ++i) {
        channel(convtest::channelStatus(1000 * i, {{5, 30, 100, 0, 0, {}}}));
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(log.count(zero + " (300 times since the first was logged)"), 1) << log.count(zero);
    // The line with the count contains the same text, so it is the second match.
    EXPECT_EQ(log.count(zero), 2);
}

TEST_F(ChannelFixture, BlocksWithoutUsableSatellites) {
    // Before the first MeasEpoch only "GT" goes out, and the cached arrays are withdrawn.
    setChannelEpochSatellites({});
    channel(convtest::channelStatus(1000, {{5, 30, 100, 0, 0, {}}}));
    EXPECT_EQ(types(), (std::vector<int>{189}));
    using T = util::notification::TYPE;
    EXPECT_EQ(zek.invalidated, (std::vector<T>{T(182), T(154), T(203)}));
    // Empties the collected messages, so that the loop below sees just what its own block caused.
    zek.take();

    setChannelEpochSatellites({3, 4, 5});
    struct Case {
        const char* what;
        Bytes block;
    };
    // The second case does carry satellite 5. Were it read, the third elements would be 30 and 50
    // instead of the not-available values.
    for (const Case& c : {Case{"no satellites", convtest::channelStatus(2000, {})},
                          Case{"another revision", convtest::channelStatus(2000, {{5, 30, 100, 0, 0, {}}}, 12, 8, 1)}}) {
        channel(c.block);
        EXPECT_EQ(types(), (std::vector<int>{182, 154, 189})) << c.what;
        EXPECT_EQ(elements(zek.textOf(182)), (Bytes{127, 127, 127})) << c.what;
        EXPECT_EQ(elements(zek.textOf(154)), (Bytes{255, 255, 255})) << c.what;
        zek.take();
    }
    // Sub-blocks too short for their fields: refused, nothing goes out.
    channel(convtest::channelStatus(3000, {{5, 30, 100, 0, 0, {}}}, 8, 8));
    // The block above shortens the satellite sub-block from 12 to 8 bytes, this one the state
    // sub-block from 8 to 4. The satellite has no state here, so the stated length alone gets the
    // block refused.
    channel(convtest::channelStatus(3000, {{5, 30, 100, 0, 0, {}}}, 12, 4));
    EXPECT_TRUE(zek.take().empty());
}

sbf::BlockView view(const Bytes& b) { return sbf::BlockView(b); }

TEST(NpSatelliteCounts, CountsSatellitesUsedInTheSolutionPerConstellation) {
    convtest::useScratchRoot();
    // With no epoch stored, the satellites of the block itself are counted, so the cases need no
    // matching list.
    setChannelEpochSatellites({});
    struct Case {
        const char* what;
        ChannelSat sat;
        // Order of the counters: GPS, GLONASS, Galileo, BeiDou, QZSS.
        NpSatelliteCounts::Counts expected;
        // Antenna numbers of the states, in the same order; 0 is the main antenna. {1, 0}
        // therefore selects the second state, and {1, 2} falls back to the first.
        std::vector<std::uint8_t> antennas;
    };
    // The status word holds two bits per signal field, 1 for available and 2 for used. Field n
    // sits at bit 2n, so "used" in field 7 is 2 << 14 = 0x8000 and in field 5 is 2 << 10 = 0x0800.
    const Case cases[] = {
        {"GPS field 0 used", {1, 30, 100, 0, 0, {{3, 0x0002}}}, {1, 0, 0, 0, 0}, {}},
        {"GPS field 0 available only", {1, 30, 100, 0, 0, {{3, 0x0001}}}, {0, 0, 0, 0, 0}, {}},
        {"GPS field 7 is not GPS's", {1, 30, 100, 0, 0, {{3, 0x8000}}}, {0, 0, 0, 0, 0}, {}},
        {"QZSS field 7", {181, 30, 100, 0, 0, {{3, 0x8000}}}, {0, 0, 0, 0, 1}, {}},
        {"GLONASS field 5 is not GLONASS's", {38, 30, 100, 0, 8, {{3, 0x0800}}}, {0, 0, 0, 0, 0}, {}},
        {"Galileo field 6", {75, 30, 100, 0, 0, {{3, 0x2000}}}, {0, 0, 1, 0, 0}, {}},
        {"BeiDou", {150, 30, 100, 0, 0, {{3, 0x0002}}}, {0, 0, 0, 1, 0}, {}},
        {"SBAS never", {120, 30, 100, 0, 0, {{3, 0x0002}}}, {0, 0, 0, 0, 0}, {}},
        {"NavIC never", {191, 30, 100, 0, 0, {{3, 0x0002}}}, {0, 0, 0, 0, 0}, {}},
        {"main antenna's state, listed first", {1, 30, 100, 0, 0, {{3, 0x0002}, {0, 0}}}, {1, 0, 0, 0, 0}, {0, 1}},
        {"main antenna's state, listed last", {1, 30, 100, 0, 0, {{0, 0x0002}, {3, 0}}}, {0, 0, 0, 0, 0}, {1, 0}},
        {"no main antenna: the first", {1, 30, 100, 0, 0, {{0, 0x0002}, {3, 0}}}, {1, 0, 0, 0, 0}, {1, 2}},
    };
    for (const Case& c : cases) {
        NpSatelliteCounts counts;
        const Bytes block = convtest::channelStatus(1000, {c.sat}, 12, 8, 0, {c.antennas});
        ASSERT_TRUE(counts.convertChannelStatusBlock(view(block), {}, 1)) << c.what;
        EXPECT_EQ(counts.counts(), c.expected) << c.what;
    }
}

TEST(NpSatelliteCounts, FollowsTheEpochAndTheReceiversOwnSolutions) {
    convtest::useScratchRoot();
    const Bytes block = convtest::channelStatus(1000, {{1, 30, 100, 0, 0, {{3, 2}}},
                                                       {2, 30, 100, 0, 0, {{3, 2}}},
                                                       {38, 30, 100, 0, 9, {{3, 2}}}});
    NpSatelliteCounts counts;
    // Only the epoch's satellites count; GLONASS matches by FreqNr + 37; G09 is not in the block.
    setChannelEpochSatellites({2, 46, 9});
    ASSERT_TRUE(counts.convertChannelStatusBlock(view(block), {}, 1));
    // Satellite 2 matches directly and 38 matches 46 through FreqNr 9 + 37. Satellite 1 is used in
    // the solution but is not in the epoch.
    EXPECT_EQ(counts.counts(), (NpSatelliteCounts::Counts{1, 1, 0, 0, 0}));
    // The receiver's own solutions take the notification's counts.
    ASSERT_TRUE(counts.convertChannelStatusBlock(view(block), {9, 4, 7, 5}, 16));
    EXPECT_EQ(counts.counts(), (NpSatelliteCounts::Counts{9, 4, 7, 5, 0}));
    // A block of another revision holds no satellites; a refused block changes nothing.
    ASSERT_TRUE(counts.convertChannelStatusBlock(view(block), {}, 1));
    // The conversion just before brought the counters back to non-zero values, so the zeros
    // expected below show that this block resets them.
    const Bytes revision1 = convtest::channelStatus(1000, {{1, 30, 100, 0, 0, {{3, 2}}}}, 12, 8, 1);
    ASSERT_TRUE(counts.convertChannelStatusBlock(view(revision1), {}, 1));
    EXPECT_EQ(counts.counts(), (NpSatelliteCounts::Counts{}));
    // Counts again from the good block, so that the refused one has something it could wrongly
    // change.
    ASSERT_TRUE(counts.convertChannelStatusBlock(view(block), {}, 1));
    const Bytes tooShort = convtest::channelStatus(1000, {{1, 30, 100, 0, 0, {{3, 2}}}}, 8, 8);
    EXPECT_FALSE(counts.convertChannelStatusBlock(view(tooShort), {}, 1));
    EXPECT_EQ(counts.counts(), (NpSatelliteCounts::Counts{1, 1, 0, 0, 0}));
    // Without an epoch the block's own satellites count.
    setChannelEpochSatellites({});
    ASSERT_TRUE(counts.convertChannelStatusBlock(view(block), {}, 1));
    // Satellites 1 and 2 now both count for GPS, and 38 for GLONASS.
    EXPECT_EQ(counts.counts(), (NpSatelliteCounts::Counts{2, 1, 0, 0, 0}));
}

}  // namespace
