#include <gtest/gtest.h>

#include "ChannelStatusBuilder.h"
#include "ConverterTestSupport.h"
#include "ManualClock.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/MeasEpochConvertedData.h"
#include "sbfSubsystem/converters/SbfConverterSS.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using convtest::ChannelSat;
const util::notification::TYPE kSS = util::notification::TYPE(237);

Bytes pvt(std::uint32_t tow, std::uint8_t mode) {
    return sbf::BlockWriter(4006, 2, tow, 2100).u1(14, mode).reserve(96).finish();
}

void setEpochSatellites(const std::vector<std::uint8_t>& si) {
    TOLK::MeasEpochConvertedData record(static_cast<unsigned char>(si.size()));
    for (std::size_t i = 0; i < si.size(); ++i)
        record.msgSI.data[i] = si[i];
    LastEpochData::getInstance().setMeasEpochData(record);
}

struct SsFixture : ::testing::Test {
    convtest::ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    SbfConverterSS ss;
    SsFixture() {
        // The module's satellite usage: G01..G05 used, nothing else. The cache is process-wide: an
        // earlier test may have loaded another list, or failed a query and so hold off the next one.
        MosaicDataCache& cache = MosaicDataCache::getInstance();
        cache.resetForTesting();
        cache.setCommandSender([](const std::string&, std::vector<std::string>& r) {
            r = {"gsu", "SatelliteUsage, G01+G02+G03+G04+G05"};
            return 0;
        });
        ss.subscribe(sbf);
    }
    ~SsFixture() override {
        ss.unsubscribe(sbf);
        MosaicDataCache::getInstance().setCommandSender({});
    }
    void channel(Bytes b, std::uint32_t flags = 0) {
        sbf->postNotification(convtest::notify<SbfNotificationChannelStatus>(std::move(b), flags));
    }
    void position(std::uint32_t tow, std::uint8_t mode, std::uint32_t flags = 0) {
        sbf->postNotification(convtest::notify<SbfNotificationPvtCartesian>(pvt(tow, mode), flags));
    }
    std::vector<std::string> posted() {
        std::vector<std::string> out;
        for (auto& n : zek.take())
            if (n->getType() == kSS)
                out.push_back(n->getMessage());
        return out;
    }
};

std::vector<int> statuses(const std::string& f) {
    return std::vector<int>(f.begin() + 5, f.end() - 3);
}

TEST_F(SsFixture, StatusesInTheEpochOrderWithEarlyRules) {
    setEpochSatellites({3, 1, 2, 4, 5, 46});
    const std::vector<ChannelSat> sats = {
        {1, 30, 100, 0, 0, {{3, 0x0002}}},     // G01 used on L1
        {2, 4, 100, 0, 0, {{3, 2}}},           // below the mask
        {3, 30, 100, 3, 0, {{3, 2}}},          // unhealthy
        {4, -128, 511, 0, 0, {{3, 2}}},        // no direction
        {38, 30, 100, 0, 9, {{3, 2}}},         // GLONASS slot 1, FreqNr 9: SI 46
        {6, 30, 100, 0, 0, {{3, 2}}},          // tracked, not in the epoch: no byte
    };
    channel(convtest::channelStatus(1000, sats));
    EXPECT_TRUE(posted().empty());
    position(1000, 1);
    const auto texts = posted();
    ASSERT_EQ(texts.size(), 1u);
    const std::string& f = texts[0];
    EXPECT_EQ(f.substr(0, 5), "SS008");
    ASSERT_EQ(f.size(), 14u);
    const auto s = statuses(f);
    EXPECT_EQ(s[0], 6);   // G03 unhealthy
    EXPECT_EQ(s[2], 16);  // G02 below the mask
    EXPECT_EQ(s[3], 4);   // G04 without direction
    EXPECT_EQ(s[4], 16);  // G05 not matched: elevation 0
    EXPECT_EQ(f[11], 1);  // solType
    EXPECT_EQ(static_cast<unsigned char>(f[12]), TOLK::tolkChecksum(f.substr(0, 12)));
}

TEST_F(SsFixture, EngineSolutionUsesTheEngineTableAndSatelliteNames) {
    setEpochSatellites({1, 2, 3});
    const std::vector<ChannelSat> sats = {{1, 30, 100, 0, 0, {{3, 2}}}, {2, 30, 100, 0, 0, {{3, 2}}},
                                          {3, 30, 100, 0, 0, {{3, 2}}}};
    // The statuses take the solution type held when the ChannelStatus block is converted.
    position(2000, 4, 0x04);
    auto block = convtest::notify<SbfNotificationChannelStatus>(convtest::channelStatus(2000, sats));
    block->satelliteFlags = {{1, true}, {2, false}};
    sbf->postNotification(block);
    const auto texts = posted();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(statuses(texts[0]), (std::vector<int>{33, 56, 32}));
    EXPECT_EQ(texts[0][8], 15);

    EXPECT_EQ(SbfConverterSS::satelliteName(133), "S133");
    EXPECT_EQ(SbfConverterSS::satelliteName(205), "C03");
    EXPECT_EQ(SbfConverterSS::satelliteName(110), "C41");
    EXPECT_EQ(SbfConverterSS::satelliteName(241), "C60");
    EXPECT_EQ(SbfConverterSS::satelliteName(42), "R05");
    EXPECT_EQ(SbfConverterSS::satelliteName(5), "G05");
}

TEST_F(SsFixture, RefusedBlockOrNoEpochInvalidatesAndNeverPostsHeldStatuses) {
    setEpochSatellites({1, 2});
    const std::vector<ChannelSat> sats = {{1, 30, 100, 0, 0, {{3, 2}}}, {2, 30, 100, 0, 0, {{3, 2}}}};
    channel(convtest::channelStatus(3000, sats));
    position(3000, 1);
    ASSERT_EQ(posted().size(), 1u);

    // Sub-block lengths too short for their fields: refused, the cached SS withdrawn, and the
    // next epoch's PVT finds no matching ChannelStatus.
    channel(convtest::channelStatus(3100, sats, 9, 8));
    ASSERT_FALSE(zek.invalidated.empty());
    EXPECT_EQ(zek.invalidated.back(), kSS);
    position(3100, 1);
    EXPECT_TRUE(posted().empty());

    // A cut block converts the satellites inside it.
    Bytes cut = convtest::channelStatus(3200, sats);
    cut[14] = 30;
    channel(cut);
    position(3200, 1);
    auto texts = posted();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].substr(0, 5), "SS004");

    // No measurement epoch yet: nothing posted, the cached SS withdrawn.
    LastEpochData::getInstance().setMeasEpochData(TOLK::MeasEpochConvertedData(0));
    const auto before = zek.invalidated.size();
    channel(convtest::channelStatus(3300, sats));
    position(3300, 1);
    EXPECT_TRUE(posted().empty());
    EXPECT_GT(zek.invalidated.size(), before);
}

TEST_F(SsFixture, AStretchOfEmptyEpochsIsReportedOnceAndAgainAfterSatellitesReturn) {
    testsupport::ManualClock clock;
    convtest::LogCapture log("SbfConverterSS", Poco::Message::PRIO_INFORMATION);
    const std::string zero = "#### Number of satellites is Zero! #####";
    const std::string noData = "No channel status data available";
    const std::vector<ChannelSat> sats = {{1, 30, 100, 0, 0, {{3, 2}}}};
    std::uint32_t tow = 5000;
    const auto epochs = [&](int n) {
        for (int i = 0; i < n; ++i, tow += 100) {
            channel(convtest::channelStatus(tow, sats));
            position(tow, 1);
        }
    };
    LastEpochData::getInstance().setMeasEpochData(TOLK::MeasEpochConvertedData(0));
    epochs(5);
    EXPECT_EQ(log.count(zero), 1);
    EXPECT_EQ(log.count(noData), 1);
    EXPECT_TRUE(posted().empty());

    setEpochSatellites({1});
    epochs(2);
    EXPECT_EQ(posted().size(), 2u);
    // Empty again within a minute: the same stretch.
    LastEpochData::getInstance().setMeasEpochData(TOLK::MeasEpochConvertedData(0));
    epochs(2);
    EXPECT_EQ(log.count(zero), 1);
    EXPECT_EQ(log.count(noData), 1);
    // Satellites for more than a minute end it, with its count; then none: a new one.
    setEpochSatellites({1});
    epochs(1);
    clock.advance(StretchedLine::kMerge);
    epochs(1);
    EXPECT_EQ(log.count(zero + " (7 times since the first was logged)"), 1);
    EXPECT_EQ(log.count("No channel status data available (7 times since the first was logged)"), 1);
    LastEpochData::getInstance().setMeasEpochData(TOLK::MeasEpochConvertedData(0));
    epochs(3);
    EXPECT_EQ(log.count(zero), 3) << "the first, its count, the next";
    EXPECT_EQ(log.count(noData), 3);
}

}  // namespace
