/*
 * Builds SBF position blocks, has PosRecalculationEngine move the coordinates inside them by the
 * antenna offsets, and reads the result back from the same bytes. The engine edits the block held
 * by the notification, so each test works on a copy and keeps the source as reference. Made-up
 * blocks give shifts that can be worked out by hand and show which blocks must stay untouched. The
 * last test runs a recorded log and takes its expected positions from GeographicLib.
 */
#include "positioningCorrectionSubsystem/recalculation/PosRecalculationEngine.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/LocalCartesian.hpp>
#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include "positioningCorrectionSubsystem/tests/TestConfigStore.h"
#include "TestSupport.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"

namespace {

using Block = std::vector<std::uint8_t>;

// Copies the bytes into a vector of its own, so recalcToPC changes that copy and the caller's
// block still holds the old position.
Poco::AutoPtr<SbfNotification> pvtNotification(const Block& bytes) {
    return Poco::AutoPtr<SbfNotification>(
        new SbfNotification(std::make_shared<Block>(bytes), Poco::Timestamp()));
}

Block pvtBlock(std::uint16_t number, std::uint8_t revision, double a, double b, double c) {
    // The three doubles fill bytes 16 to 39, right behind the 14-byte header with time and the two
    // bytes at 14 and 15.
    return sbf::BlockWriter(number, revision, 1000, 2100).u1(14, 4).f8(16, a).f8(24, b).f8(32, c).reserve(96).finish();
}

// Reads the fields unchecked, so the block must reach byte 40. The same three doubles are x, y, z
// in a Cartesian block and lat, lon in radians and height in a geodetic one.
Vect3d position(const Block& b) {
    const sbf::BlockView v(b);
    return Vect3d(*v.f8(16), *v.f8(24), *v.f8(32));
}

// Half of each offset at the marker, half at the ARP: the two are summed.
void setOffsets(PosRecalculationEngine& engine, double n, double e, double u) {
    // An up offset of 2.0 becomes 1.0 here and 1.0 below; an engine that used just one of them
    // would move the point half as far.
    engine.setMarkerOffset({n / 2, e / 2, u / 2});
    engine.setArpOffset({n / 2, e / 2, u / 2});
}

TEST(PosRecalculation, OffsetsAtTheEquatorAndMeridian) {
    // At latitude 0 and longitude 0 up is +X, east is +Y and north is +Z, so each offset shows in
    // a single ECEF axis.
    const struct {
        double n, e, u;
        double dx, dy, dz;
    } cases[] = {{0, 0, 2.0, 2.0, 0, 0}, {1.0, 0, 0, 0, 0, 1.0}, {0, 1.0, 0, 0, 1.0, 0}};
    for (const auto& c : cases) {
        PosRecalculationEngine engine;
        setOffsets(engine, c.n, c.e, c.u);
        auto n = pvtNotification(pvtBlock(4006, 2, 6378137.0, 0, 0));
        const Block before = *n->block;
        engine.recalcToPC(n.get());
        const Vect3d moved = position(*n->block);
        // Doubles near 6378137 lie about 9.3e-10 apart, so this bound leaves room for one rounding
        // step.
        EXPECT_NEAR(moved.x - 6378137.0, c.dx, 1e-9);
        EXPECT_NEAR(moved.y, c.dy, 1e-9);
        EXPECT_NEAR(moved.z, c.dz, 1e-9);
        // Only the position moves; the CRC keeps the value it had.
        for (std::size_t i = 0; i < before.size(); ++i)
            if (i < 16 || i >= 40) {
                EXPECT_EQ((*n->block)[i], before[i]) << i;
            }
    }
}

TEST(PosRecalculation, BlocksLeftAsTheyAre) {
    PosRecalculationEngine moving;
    // With offsets that are not zero, an unchanged block means it was passed over, not moved by
    // nothing.
    setOffsets(moving, 1, 2, 3);
    const Block dnu = pvtBlock(4006, 2, sbf::kDnuF8, sbf::kDnuF8, sbf::kDnuF8);
    const Block dnuGeo = pvtBlock(4007, 2, sbf::kDnuF8, sbf::kDnuF8, sbf::kDnuF8);
    Block shortBlock = pvtBlock(4006, 2, 6378137.0, 0, 0);
    // 36 bytes end in the middle of the third double, which starts at 32.
    shortBlock.resize(36);
    // The first three have usable coordinates but a revision below 2, and 5905 is neither of the
    // two position block numbers. The last one is shorter than an SBF header.
    const Block cases[] = {pvtBlock(4006, 0, 6378137.0, 0, 0), pvtBlock(4006, 1, 6378137.0, 0, 0),
                           pvtBlock(4007, 1, 0.5, 0.5, 100), pvtBlock(5905, 2, 6378137.0, 0, 0),
                           dnu, dnuGeo, shortBlock, Block(6, 0x24)};
    for (const Block& c : cases) {
        auto n = pvtNotification(c);
        moving.recalcToPC(n.get());
        EXPECT_EQ(*n->block, c) << c.size();
    }
    // Passes if the call returns; there is no block to compare.
    moving.recalcToPC(nullptr);
    // With no offset a Cartesian block stays bit for bit; a geodetic one comes back through both conversions.
    const PosRecalculationEngine still;
    const Block cart = pvtBlock(4006, 2, 4027893.0, 307045.0, 4919475.0);
    auto nc = pvtNotification(cart);
    still.recalcToPC(nc.get());
    EXPECT_EQ(*nc->block, cart);
    auto ng = pvtNotification(pvtBlock(4007, 2, 0.8, 0.3, 250.0));
    still.recalcToPC(ng.get());
    const Vect3d llh = position(*ng->block);
    // 1e-12 rad is about 6 micrometres on the ground.
    EXPECT_NEAR(llh.lat, 0.8, 1e-12);
    EXPECT_NEAR(llh.lon, 0.3, 1e-12);
    EXPECT_NEAR(llh.hgt, 250.0, 1e-6);
}

TEST(PosRecalculation, InitializeReadsTheAntennaKeys) {
    // The store has to be filled before initialize() reads it. The second offset has no east key,
    // which must come out as 0, and there is no antenna name, which must turn "None" into an empty
    // string.
    testconfig::load("posrecalc",
                     "<config><par><ref><ant><arpoffs><dn>0.1</dn><de>0.2</de><du>1.5</du></arpoffs>"
                     "<currentantennaoffset><dn>0.001</dn><du>0.06</du></currentantennaoffset>"
                     "</ant></ref></par></config>");
    PosRecalculationEngine engine;
    EXPECT_EQ(engine.antenna().name, "None");
    engine.initialize();
    const AntennaParams a = engine.antenna();
    EXPECT_EQ(a.name, "");
    EXPECT_DOUBLE_EQ(a.markerOffset.north, 0.1);
    EXPECT_DOUBLE_EQ(a.markerOffset.up, 1.5);
    EXPECT_DOUBLE_EQ(a.arpOffset.north, 0.001);
    EXPECT_DOUBLE_EQ(a.arpOffset.east, 0.0);
    EXPECT_DOUBLE_EQ(a.arpOffset.up, 0.06);
    Vect3d out;
    PosRecalculationEngine::adjustToPhaseCenter(Poco::Logger::get("PosRecalculationTest"), Vect3d(6378137.0, 0, 0), a,
                                                out);
    // Both offsets add up: 1.5 + 0.06 up goes to x, 0.2 + 0 east to y and 0.1 + 0.001 north to z.
    EXPECT_NEAR(out.x, 6378137.0 + 1.56, 1e-9);
    EXPECT_NEAR(out.y, 0.2, 1e-9);
    EXPECT_NEAR(out.z, 0.101, 1e-9);
}

// The module's own positions of a real log, moved N 0.1, E 0.2, U 1.5 m, against GeographicLib's local frame.
TEST(PosRecalculationRealLog, MovedByTheOffsetsInEveryEpoch) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    std::ifstream in(dir + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", std::ios::binary);
    ASSERT_TRUE(in.good());
    const auto bytes = testsupport::readRest<Block>(in);
    PosRecalculationEngine engine;
    // Only the marker offset is set, so the comparison also relies on the ARP offset being zero by
    // default.
    engine.setMarkerOffset({0.1, 0.2, 1.5});
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    std::map<std::uint32_t, Vect3d> cartesian, geodetic;  // moved ECEF by TOW
    int compared = 0;
    for (const auto& piece : sbf::splitStream(bytes)) {
        if (!piece.isBlock)
            continue;
        const sbf::BlockView v(piece.bytes);
        const std::uint16_t id = *v.id();
        // The id holds the block number in its low 13 bits and the revision above them: 0x4FA6 is
        // 0x4000 + 0xFA6, revision 2 of 4006, and 0x4FA7 is the same revision of 4007.
        if (id != 0x4FA6 && id != 0x4FA7)
            continue;
        auto n = pvtNotification(piece.bytes);
        engine.recalcToPC(n.get());
        const Vect3d before = position(piece.bytes), after = position(*n->block);
        double lat, lon, h, x, y, z;
        if (id == 0x4FA6) {
            earth.Reverse(before.x, before.y, before.z, lat, lon, h);
        } else {
            // GeographicLib takes degrees, the block holds radians.
            lat = before.lat * 180 / M_PI, lon = before.lon * 180 / M_PI, h = before.hgt;
        }
        const GeographicLib::LocalCartesian local(lat, lon, h, earth);
        // The frame keeps its origin from construction, so lat, lon and h can be overwritten with
        // the moved point.
        local.Reverse(0.2, 0.1, 1.5, lat, lon, h);  // east, north, up
        earth.Forward(lat, lon, h, x, y, z);
        Vect3d moved = after;
        // Brings a geodetic result to ECEF, so both kinds are compared in metres.
        if (id == 0x4FA7)
            earth.Forward(after.lat * 180 / M_PI, after.lon * 180 / M_PI, after.hgt, moved.x, moved.y, moved.z);
        EXPECT_NEAR(moved.x, x, 1e-4);
        EXPECT_NEAR(moved.y, y, 1e-4);
        EXPECT_NEAR(moved.z, z, 1e-4);
        (id == 0x4FA6 ? cartesian : geodetic)[*v.u4(8)] = moved;
        ++compared;
    }
    EXPECT_EQ(cartesian.size(), 42u);
    EXPECT_EQ(geodetic.size(), 42u);
    // Equal to the two map sizes together, so no time of week came twice within one kind.
    EXPECT_EQ(compared, 84);
    int pairs = 0;
    for (const auto& [tow, c] : cartesian) {
        const auto g = geodetic.find(tow);
        ASSERT_NE(g, geodetic.end()) << tow;
        // Both blocks of an epoch describe one point, so they must still agree after being moved
        // by separate paths.
        EXPECT_LT((c - g->second).norm2(), 1e-3) << tow;
        ++pairs;
    }
    EXPECT_EQ(pairs, 42);
}

}  // namespace
