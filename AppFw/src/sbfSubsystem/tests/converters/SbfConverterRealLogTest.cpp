#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "ConverterTestSupport.h"
#include "sbfSubsystem/SbfConverter.h"
#include "util/EpochUtil.h"
#include "util/TimeConversion.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

double f64At(const std::string& s, std::size_t off) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(s[off + i]);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// WGS-84 geodetic to ECEF.
void toEcef(double lat, double lon, double h, double xyz[3]) {
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
    xyz[2] = (n * (1 - e2) + h) * std::sin(lat);
}

// Posts the log's CRC-valid blocks that `take` takes on the SBF centre in log order, typed by
// number and stamped from their own header, as the dispatch thread does.
void replay(const Bytes& bytes, zek::NotificationCenter& centre,
            const std::function<bool(const sbf::BlockView&)>& take) {
    for (auto& piece : sbf::splitStream(bytes)) {
        if (!piece.isBlock)
            continue;
        const sbf::BlockView view(piece.bytes);
        if (!take(view))
            continue;
        const Poco::Timestamp stamp = (view.tow() && view.wnc())
                                          ? TimeConversion::gpsToPocoTimestamp(*view.wnc(), *view.tow())
                                          : Poco::Timestamp(0);
        SbfNotification::Ptr plain(new SbfNotification(std::make_shared<Bytes>(piece.bytes), stamp));
        SbfNotification::Ptr typed = retypeSbfNotification(view.number().value_or(0), *plain);
        if (!typed.isNull())
            centre.postNotification(typed);
    }
}

// Replays the 42-second all-streams log through the converters as the dispatch thread would:
// every CRC-valid block, typed by number, posted on the SBF centre in log order.
TEST(ConvertersOnRealLog, EveryEpochPostsAndPositionsAreTheLogsOwn) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    std::ifstream in(dir + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", std::ios::binary);
    ASSERT_TRUE(in.good());
    const auto bytes = testsupport::readRest<Bytes>(in);

    convtest::ZekCentre zek;
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    std::vector<std::unique_ptr<SbfConverter>> converters;
    converters.push_back(std::make_unique<SbfConverterRD>());
    converters.push_back(std::make_unique<SbfConverterRT>());
    converters.push_back(std::make_unique<SbfConverterFromMeasEpoch>());
    converters.push_back(std::make_unique<SbfConverterPV>());
    converters.push_back(std::make_unique<SbfConverterPG>());
    converters.push_back(std::make_unique<SbfConverterReceiverStatus>());
    converters.push_back(std::make_unique<SbfConverterXS>());
    converters.push_back(std::make_unique<SbfConverterSS>());
    for (auto& c : converters)
        c->subscribe(sbfCentre);
    std::vector<std::pair<unsigned, unsigned>> statuses;
    SbfConverterXS::setPosStatusSink([&](unsigned n, unsigned char t) { statuses.emplace_back(n, t); });

    std::map<std::uint32_t, std::array<double, 3>> logXyz;  // PVTCartesian of the log, by TOW
    replay(bytes, *sbfCentre, [&](const sbf::BlockView& view) {
        if (view.number().value_or(0) == 4006)
            logXyz[*view.tow()] = {*view.f8(16), *view.f8(24), *view.f8(32)};
        return true;
    });
    for (auto& c : converters)
        c->unsubscribe(sbfCentre);
    SbfConverterXS::setPosStatusSink(nullptr);

    std::map<unsigned, std::vector<std::string>> byType;
    for (auto& n : zek.take())
        byType[n->getType()].push_back(n->getMessage());
    ASSERT_EQ(logXyz.size(), 42u);
    EXPECT_EQ(byType[228].size(), 42u);  // "~~"
    EXPECT_EQ(byType[224].size(), 1u);   // RD: one date
    EXPECT_EQ(byType[254].size(), 42u);  // XS
    ASSERT_EQ(byType[237].size(), 42u);  // SS
    for (const auto& ss : byType[237])
        EXPECT_GE(ss.size(), 8u + 10);  // the log's epochs track about twenty satellites
    EXPECT_EQ(statuses.size(), 42u);
    ASSERT_EQ(byType[215].size(), 42u);  // PV
    ASSERT_EQ(byType[211].size(), 42u);  // PG
    EXPECT_EQ(byType[224][0].substr(5, 4), std::string("\xE4\x07\x09\x12", 4));  // 2020-09-18

    // PV carries the log's PVTCartesian, PG the same point in geodetic form (a block of its own).
    int compared = 0;
    auto pvtIt = logXyz.begin();
    for (std::size_t i = 0; i < 42; ++i, ++pvtIt) {
        const std::string& pv = byType[215][i];
        const std::string& pg = byType[211][i];
        const double xyz[3] = {f64At(pv, 5), f64At(pv, 13), f64At(pv, 21)};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(xyz[k], pvtIt->second[k]);
        double fromPg[3];
        toEcef(f64At(pg, 5), f64At(pg, 13), f64At(pg, 21), fromPg);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(fromPg[k], xyz[k], 0.01) << "epoch " << i;
            ++compared;
        }
        EXPECT_NE(pv[49], 0);
        EXPECT_EQ(pv[49], pg[33]);
    }
    EXPECT_EQ(compared, 126);
    EXPECT_FALSE(SbfConverterReceiverStatus::GetMosaicHealthString().empty());
}

// The receiver's epochs end on the greatest kind it asked for, ChannelStatus after start-up. A log
// without that kind still ends every epoch, each before the next epoch's messages, the last too.
TEST(ConvertersOnRealLog, EpochsEndWithoutTheirGreatestKind) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    std::ifstream in(dir + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", std::ios::binary);
    ASSERT_TRUE(in.good());
    const auto bytes = testsupport::readRest<Bytes>(in);

    using namespace util::notification;
    const TYPE asked[] = {SBF_MeasEpoch, SBF_EndOfMeas,   SBF_PVTCartesian, SBF_PVTGeodetic,
                          SBF_DOP,       SBF_AttCovEuler, SBF_ChannelStatus};
    for (TYPE t : asked)
        EpochUtil::getInstance().addMessageToEpoch(t, 1000);
    convtest::ZekCentre zek;
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    std::vector<std::unique_ptr<SbfConverter>> converters;
    converters.push_back(std::make_unique<SbfConverterPG>());
    converters.push_back(std::make_unique<SbfConverterETEE>());
    for (auto& c : converters)
        c->subscribe(sbfCentre);
    int removed = 0;
    replay(bytes, *sbfCentre, [&](const sbf::BlockView& view) {
        const bool channelStatus = view.number().value_or(0) == 4013;
        removed += channelStatus ? 1 : 0;
        return !channelStatus;
    });
    for (auto& c : converters)
        c->unsubscribe(sbfCentre);
    for (TYPE t : asked)
        EpochUtil::getInstance().removeMessageFromEpoch(t, 1000);
    EXPECT_EQ(removed, 42);

    // Every PG is followed by the end of its own epoch before anything of the next epoch.
    std::vector<Poco::Timestamp> pg, ends;
    for (auto& n : zek.take()) {
        if (n->getType() == 211) {
            EXPECT_EQ(pg.size(), ends.size()) << "a PG before the end of the last epoch";
            pg.push_back(n->getTimestamp());
        } else if (n->getType() == 181) {
            ASSERT_EQ(ends.size() + 1, pg.size()) << "an end without its epoch's PG";
            EXPECT_EQ(n->getTimestamp(), pg.back());
            ends.push_back(n->getTimestamp());
        }
    }
    EXPECT_EQ(pg.size(), 42u);
    EXPECT_EQ(ends.size(), 42u);
}

}  // namespace
