/*
 * Replays receiver logs through the whole set of position, velocity, time and status converters
 * and checks the messages they post against the raw blocks of the same log. Each test calls
 * replay(), which splits the log, posts the typed blocks to one notification centre and returns
 * the blocks by number beside the messages by type. The tests then pair the i-th message with the
 * i-th block, so they rely on one message per epoch in log order. Values are recomputed here
 * straight from block offsets, not with the converters. Some results also stay behind in
 * SbfReceiverSolution, which outlives a replay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "ConverterTestSupport.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/tests/converters/PvtStatusConverters.h"
#include "sbfSubsystem/converters/SbfReceiverSolution.h"
#include "util/TimeConversion.h"

namespace pvtreallog {

using Bytes = std::vector<std::uint8_t>;
using convtest::valueAt;

// Every message of one replay, by TYPE, in order, and the log's blocks by number.
struct Replay {
    std::map<unsigned, std::vector<std::string>> messages;
    std::map<std::uint16_t, std::vector<Bytes>> blocks;
    // Returns a copy, and an empty vector for a type that was never posted, so a test can compare
    // sizes or ask for emptiness without a lookup that throws.
    std::vector<std::string> of(unsigned type) const {
        const auto it = messages.find(type);
        return it == messages.end() ? std::vector<std::string>{} : it->second;
    }
};

// Posts every CRC-valid block of a log, typed by number, through this converters and the
// PV and PG converters (VE pairs with what PV keeps; PG is the geodetic reference for PO).
Replay replay(const std::string& file) {
    const std::string text = testsupport::readFile(file);
    const Bytes bytes(text.begin(), text.end());
    convtest::ZekCentre zek;
    auto centre = std::make_shared<zek::NotificationCenter>();
    auto converters = convtest::pvtStatusConverters();
    // Position 3 puts PG between PO and SP, behind PV, DP and PO; the order of the list is the
    // order of subscription, so PV stays first.
    converters.insert(converters.begin() + 3, std::make_unique<SbfConverterPG>());
    for (auto& c : converters)
        c->subscribe(centre);
    Replay out;
    for (auto& piece : sbf::splitStream(bytes)) {
        if (!piece.isBlock)
            continue;
        const sbf::BlockView view(piece.bytes);
        // A block whose number can't be read is filed under 0. Blocks are stored before retyping,
        // so r.blocks also holds those that no converter gets.
        const std::uint16_t number = view.number().value_or(0);
        out.blocks[number].push_back(piece.bytes);
        // The stamp needs both the time of week and the week number; with either absent it falls
        // back to the epoch of Poco::Timestamp.
        const Poco::Timestamp stamp = (view.tow() && view.wnc())
                                          ? TimeConversion::gpsToPocoTimestamp(*view.wnc(), *view.tow())
                                          : Poco::Timestamp(0);
        SbfNotification::Ptr plain(new SbfNotification(std::make_shared<Bytes>(piece.bytes), stamp));
        SbfNotification::Ptr typed = retypeSbfNotification(number, *plain);
        // A null result means there is no typed notification for this block number, so nothing is
        // posted.
        if (!typed.isNull())
            centre->postNotification(typed);
    }
    for (auto& c : converters)
        c->unsubscribe(centre);
    for (auto& n : zek.take())
        out.messages[n->getType()].push_back(n->getMessage());
    return out;
}

// Latitude and longitude are in radians, height and result in metres. At latitude, longitude and
// height 0 the result is (6378137, 0, 0).
void toEcefWgs84(double lat, double lon, double h, double xyz[3]) {
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
    xyz[2] = (n * (1 - e2) + h) * std::sin(lat);
}

// GPS satellites (numbers 1 to 32) with a PVT-status field of 2 in any of their channel states.
unsigned usedGpsSatellites(const Bytes& block) {
    // Byte 14 holds the number of satellite sub-blocks, bytes 15 and 16 the lengths of a satellite
    // and of a state sub-block; the first satellite starts at 20. The block must be complete,
    // since the reads are dereferenced directly.
    const sbf::BlockView b(block);
    const unsigned n = *b.u1(14), sb1 = *b.u1(15), sb2 = *b.u1(16);
    std::size_t at = 20;
    unsigned used = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned svid = *b.u1(at), n2 = *b.u1(at + 9);
        bool any = false;
        for (unsigned s = 0; s < n2; ++s) {
            const std::uint16_t pvt = *b.u2(at + sb1 + s * sb2 + 4);
            // The field packs eight 2-bit states. 0x0008 has the value 2 in pair 1 and counts,
            // 0x000C has 3 there and does not.
            for (unsigned k = 0; k < 8; ++k)
                any = any || ((pvt >> (2 * k)) & 3u) == 2u;
        }
        used += svid >= 1 && svid <= 32 && any;
        // State sub-blocks follow their own satellite, so the step depends on n2 and must be taken
        // for satellites of other systems too.
        at += sb1 + n2 * sb2;
    }
    return used;
}

// The "{a,b,c,d}" AGC entries and the temperature of an XX line.
std::string agcPartOfText(const std::string& xx) {
    // Cuts from the first '{' to the last '}', both included, which keeps the commas between
    // entries; without a '{' the result is empty.
    const auto first = xx.find('{');
    const auto last = xx.rfind('}');
    return first == std::string::npos ? std::string() : xx.substr(first, last - first + 1);
}
// Rebuilds the text form from the binary message so that the two compare as strings. The length
// field at 9 covers 15 fixed bytes plus 10 per entry, so 95 means 8 entries. Within an entry the
// order differs from the text: the byte at +2 is printed last.
std::string agcPartOfBinary(const std::string& xx) {
    const std::size_t n = (valueAt<std::uint16_t>(xx, 9) - 15) / 10;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = 11 + 10 * i;
        out += (i ? ",{" : "{") + std::to_string(valueAt<std::uint32_t>(xx, at + 3)) + "," +
               std::to_string(valueAt<std::uint16_t>(xx, at + 7)) + "," + std::to_string(xx[at + 9]) + "," +
               std::to_string(xx[at + 2]) + "}";
    }
    return out;
}

TEST(PvtStatusOnRealLogs, AllStreamsLogGivesEveryEpochsMessagesAndAgrees) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const Replay r = replay(dir + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    for (unsigned type : {172u, 171u, 212u, 214u, 238u, 241u, 236u, 239u, 245u, 269u, 255u, 273u, 251u})
        EXPECT_EQ(r.of(type).size(), 42u) << "TYPE " << type;
    EXPECT_EQ(r.of(156).size(), 165u);  // BB
    for (unsigned type : {234u, 246u, 204u, 258u, 252u, 253u})
        EXPECT_TRUE(r.of(type).empty()) << "TYPE " << type;

    const auto& pvt = r.blocks.at(4006);
    const auto& channels = r.blocks.at(4013);
    ASSERT_EQ(pvt.size(), 42u);
    ASSERT_EQ(channels.size(), 42u);
    const auto po = r.of(214), pg = r.of(211), rv = r.of(269), dO = r.of(171);
    ASSERT_EQ(pg.size(), 42u);
    int compared = 0;
    for (std::size_t i = 0; i < 42; ++i) {
        const sbf::BlockView b(pvt[i]);
        double fromPg[3];
        toEcefWgs84(valueAt<double>(pg[i], 5), valueAt<double>(pg[i], 13), valueAt<double>(pg[i], 21), fromPg);
        for (int k = 0; k < 3; ++k) {
            const double axis = *b.f8(16 + 8 * k);
            EXPECT_EQ(valueAt<double>(po[i], 5 + 8 * k), axis);
            EXPECT_NEAR(fromPg[k], axis, 0.001) << "epoch " << i << " axis " << k;
            // rV: whole metres exactly, the fraction byte within 1/256 m.
            const std::uint32_t metres = valueAt<std::uint32_t>(rv[i], 9 + 8 * k);
            const auto fraction = static_cast<std::uint8_t>(valueAt<std::uint32_t>(rv[i], 13 + 8 * k) >> 24);
            // The whole part is the floor, not a truncation: -1.25 m must be stored as -2, with
            // the fraction adding 0.75.
            EXPECT_EQ(static_cast<std::int32_t>(metres), static_cast<std::int32_t>(std::floor(axis)));
            EXPECT_NEAR(rvpack::coordinateOf(metres, fraction), axis, 1.0 / 256);
            EXPECT_NEAR(rvpack::velocityOf(valueAt<std::uint32_t>(rv[i], 33 + 4 * k)), *b.f4(44 + 4 * k), 1.0001e-4);
            ++compared;
        }
        // Compared exactly, so the converter's scaling must give the same float as this product.
        EXPECT_EQ(valueAt<float>(dO[i], 5), *b.f4(68) * 1e-6f);
        // The word at 13 is shared: the top byte is the X fraction read above, bits 16 to 20 are
        // the count of used GPS satellites.
        EXPECT_EQ((valueAt<std::uint32_t>(rv[i], 13) >> 16) & 0x1F, usedGpsSatellites(channels[i])) << i;
    }
    EXPECT_EQ(compared, 126);
    std::map<unsigned, int> epochsByUsedGps;
    // Shows that the comparison of counts above did not merely match zeros.
    for (const auto& c : channels)
        ++epochsByUsedGps[usedGpsSatellites(c)];
    EXPECT_GE(epochsByUsedGps[6], 21) << "most epochs use six GPS satellites";

    const auto xxText = r.of(255), xxBinary = r.of(273);
    for (std::size_t i = 0; i < 42; ++i) {
        EXPECT_EQ(agcPartOfText(xxText[i]), agcPartOfBinary(xxBinary[i])) << i;
        // Two empty strings would also agree, so the eight entries are checked separately.
        EXPECT_EQ(std::count(xxText[i].begin(), xxText[i].end(), '{'), 8);
    }
    // The replay's converters are gone by now, yet a new SbfReceiverSolution still gives the HDOP
    // of the last block. Another replay in between could change it. The block holds hundredths: 95
    // stands for 0.95.
    const sbf::BlockView lastDop(r.blocks.at(4001).back());
    EXPECT_FLOAT_EQ(SbfReceiverSolution().getHdop(), *lastDop.u2(20) / 100.0f);
}

TEST(PvtStatusOnRealLogs, BaseLogHasOnlyCovarianceStatusAndRf) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const Replay r = replay(dir + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf");
    EXPECT_EQ(r.of(236).size(), 75u);  // SP
    EXPECT_EQ(r.of(255).size(), 78u);  // XX
    EXPECT_EQ(r.of(273).size(), 78u);  // xx
    const auto x1 = r.of(251);
    ASSERT_EQ(x1.size(), 76u);
    // Skips the five header characters; the payload opens with a comma, so its first field is
    // empty.
    EXPECT_EQ(x1[0].substr(5, 9), ",0,0,1,{{") << x1[0];
    for (unsigned type : {172u, 171u, 212u, 214u, 238u, 241u, 239u, 245u, 269u})
        EXPECT_TRUE(r.of(type).empty()) << "TYPE " << type;
    for (const auto& line : r.of(255))
        EXPECT_EQ(std::count(line.begin(), line.end(), '{'), 8) << line;
}

TEST(PvtStatusOnRealLogs, ModuleSnippets) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const Replay cart = replay(dir + "/sbf/snippets-mosaic-x5/x5_pvtcart_16epochs.sbf");
    for (unsigned type : {214u, 212u, 238u, 241u, 171u, 236u, 239u, 245u})
        EXPECT_EQ(cart.of(type).size(), 16u) << "TYPE " << type;
    const Replay geod = replay(dir + "/sbf/snippets-mosaic-x5/x5_pvtgeod.sbf");
    ASSERT_EQ(geod.of(234).size(), 1u);
    ASSERT_EQ(geod.of(246).size(), 1u);
    // Index 21 is payload byte 16, counted after the five-byte header.
    EXPECT_EQ(geod.of(234)[0][21], 2);
    EXPECT_EQ(geod.of(246)[0][21], 2);
    const Replay att = replay(dir + "/sbf/snippets-mosaic-x5/x5_attitude.sbf");
    const auto ha = att.of(258);
    ASSERT_EQ(ha.size(), 1u);
    // The message is still sent when its four floats have no value; they then arrive as NaN.
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(std::isnan(valueAt<float>(ha[0], 5 + 4 * k))) << k;
}

}  // namespace pvtreallog
