/*
 * Checks the conversions between Cartesian, geodetic, spherical and local coordinates, the
 * periodic time types, and the satellite geometry built on them. Expected values come from
 * hand-made cases, from GeographicLib over a global grid, and from a receiver log that holds the
 * same positions in two forms. Angles are in radians and lengths in metres throughout, so degrees
 * are converted with kDeg before they are compared. The geometry checks place a satellite with the
 * receiver's own local axes and then expect the chosen angles back.
 */
#include <GeographicLib/Geocentric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "TestSupport.h"
#include "phx/3d/Convertions.h"
#include "phx/phx_Periodic.h"
#include "sbf/Sbf.h"
#include "ztk/measurements/ztk_Satellite.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
}  // namespace

TEST(PhxCoordinates, EdgeCasesOfTheGeodeticConversion) {
    struct Case {
        double x, y, z, b, l, h;
    };
    // On the axis the longitude is undefined and 0 is expected. The last two rows lie near the
    // centre, where a fixed answer is expected: latitude and longitude 0 and minus the polar
    // radius as height. The last point is 1413 m from the centre, although each of its coordinates
    // is below 1000 m.
    const Case cases[] = {
        {6378137.0, 0, 0, 0, 0, 0},
        {0, 0, 6356752.3142, 90 * kDeg, 0, 0},
        {0, 0, -6356752.3142, -90 * kDeg, 0, 0},
        {500, 0, 0, 0, 0, -6356752.3142},       // within a kilometre of the centre
        {0, 999, -999, 0, 0, -6356752.3142},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        double b, l, h;
        phx::details::xyz2blh(c.x, c.y, c.z, b, l, h);
        EXPECT_NEAR(b, c.b, 1e-12);
        EXPECT_NEAR(l, c.l, 1e-12);
        // The polar radius is written with four decimals, which limits the height comparison to
        // 1e-4.
        EXPECT_NEAR(h, c.h, 1e-4);
    }
}

TEST(PhxCoordinates, GeodeticAndSphericalAgreeWithGeographicLibOverAGlobalGrid) {
    const GeographicLib::Geocentric& wgs = GeographicLib::Geocentric::WGS84();
    int compared = 0;
    double worstAngle = 0, worstHeight = 0;
    // 25 latitudes, 31 longitudes and 6 heights give 4650 points. The grid stays off the poles,
    // where longitude has no meaning, and off 180 degrees, where an equal longitude could come
    // back with the other sign.
    for (double lat = -89.5; lat <= 89.5; lat += 7.3) {
        for (double lon = -179.0; lon < 180.0; lon += 11.9) {
            for (double height : {-400.0, 0.0, 105.0, 9000.0, 450e3, 20200e3}) {
                double x, y, z;
                wgs.Forward(lat, lon, height, x, y, z);
                phx::PosBLH blh;
                phx::convert(blh, phx::PosXYZ(x, y, z));
                worstAngle = std::max({worstAngle, std::fabs(blh.lat - lat * kDeg), std::fabs(blh.lon - lon * kDeg)});
                worstHeight = std::max(worstHeight, std::fabs(blh.height - height));
                phx::PosXYZ back;
                phx::convert(back, phx::PosBLH(lat * kDeg, lon * kDeg, height));
                // The errors of the reverse conversion are collected in worstHeight too, since
                // they are also lengths and share its limit of 1 mm.
                worstHeight = std::max({worstHeight, std::fabs(back.x - x), std::fabs(back.y - y), std::fabs(back.z - z)});
                // Spherical: there and back, and the radius is the distance from the centre.
                phx::PosSPH sph;
                phx::convert(sph, phx::PosXYZ(x, y, z));
                EXPECT_NEAR(sph.radius, std::sqrt(x * x + y * y + z * z), 1e-6);
                phx::PosXYZ again;
                phx::convert(again, sph);
                EXPECT_NEAR(again.x, x, 1e-6);
                EXPECT_NEAR(again.z, z, 1e-6);
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, 3000);
    // 1e-9 rad is about 6 mm on the ground.
    EXPECT_LT(worstAngle, 1e-9);
    EXPECT_LT(worstHeight, 1e-3);
}

TEST(PhxCoordinates, EveryPvtCartesianOfARealLogMatchesItsPvtGeodetic) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::ifstream in(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", std::ios::binary);
    ASSERT_TRUE(in) << "sbf_mosaic_2020-09-18_all-streams_42s.sbf missing";
    const auto bytes = testsupport::readRest<std::vector<std::uint8_t>>(in);
    sbf::StreamSplitter splitter;
    splitter.feed(bytes.data(), bytes.size());
    std::vector<std::pair<std::uint32_t, phx::PosXYZ>> cartesian;
    std::vector<std::pair<std::uint32_t, phx::PosBLH>> geodetic;
    while (auto piece = splitter.next()) {
        if (!piece->isBlock) continue;
        const sbf::BlockView v(piece->bytes);
        const auto tow = v.tow();
        // Both position blocks keep their three coordinates at the same offsets, so they are read
        // before the block number is looked at. An empty value in any of them, or in the time,
        // drops the block.
        const auto a = v.valueOf(v.f8(16)), b = v.valueOf(v.f8(24)), c = v.valueOf(v.f8(32));
        if (!tow || !a || !b || !c) continue;
        if (v.number() == 4006) cartesian.push_back({*tow, phx::PosXYZ(*a, *b, *c)});
        if (v.number() == 4007) geodetic.push_back({*tow, phx::PosBLH(*a, *b, *c)});
    }
    int compared = 0;
    for (const auto& [tow, xyz] : cartesian) {
        for (const auto& [towG, blh] : geodetic) {
            // Blocks are paired by equal time of week, not by their order in the log.
            if (towG != tow) continue;
            phx::PosBLH ours;
            phx::convert(ours, xyz);
            // 1 cm on the ground is 1.6e-9 rad.
            EXPECT_NEAR(ours.lat, blh.lat, 1.5e-9) << tow;
            EXPECT_NEAR(ours.lon, blh.lon, 1.5e-9) << tow;
            EXPECT_NEAR(ours.height, blh.height, 0.01) << tow;
            ++compared;
        }
    }
    // The exact count catches lost blocks and also repeated ones, which would add pairs.
    EXPECT_EQ(compared, 42);
}

TEST(PhxCoordinates, LocalVectorsAndDirections) {
    phx::VecDEA dea;
    phx::convert(dea, phx::VecENU(0, 1, 0));
    // Azimuth is counted from east towards north, not clockwise from north as on a compass: due
    // north is 90 degrees and due east 0.
    EXPECT_NEAR(dea.azimuth, 90 * kDeg, 1e-15);
    phx::convert(dea, phx::VecENU(1, 0, 0));
    EXPECT_EQ(dea.azimuth, 0.0);
    phx::convert(dea, phx::VecENU(3, -4, 12));
    // The horizontal part of (3, -4, 12) is 5 and the full length 13, so the elevation is atan(12
    // / 5).
    EXPECT_NEAR(dea.distance, 13, 1e-12);
    EXPECT_NEAR(dea.elevation, std::atan(12.0 / 5.0), 1e-15);
    phx::VecENU enu;
    phx::convert(enu, dea);
    EXPECT_NEAR(enu.east, 3, 1e-12);
    EXPECT_NEAR(enu.north, -4, 1e-12);
    EXPECT_NEAR(enu.up, 12, 1e-12);
}

TEST(PhxCoordinates, PeriodicTimesWrapIntoTheDay) {
    phx::MillisecondsOfDay t(-1);
    EXPECT_EQ(t.value(), 86399999);
    t = 86400000LL * 3 + 5;
    EXPECT_EQ(t.value(), 5);
    // Differences take the short way around midnight: 1000 - 86399000 is -86398000, and one day
    // more gives 2000. Exactly half a day keeps its positive sign.
    EXPECT_EQ(phx::MillisecondsOfDay(1000) - phx::MillisecondsOfDay(86399000), 2000);
    EXPECT_EQ(phx::SecondsOfDay(86399) - phx::SecondsOfDay(1), -2);
    EXPECT_EQ(phx::SecondsOfDay(43200) - phx::SecondsOfDay(0), 43200);
    // Adding a day to -1e-18 rounds to exactly 86400.0, which is outside the range, so a plain
    // wrap is not enough for tiny negative values.
    const phx::DSecondsOfDay d(-1e-18);
    EXPECT_GE(d.value(), 0.0);
    EXPECT_LT(d.value(), 86400.0);
    EXPECT_DOUBLE_EQ(phx::DSecondsOfDay(-0.5).value(), 86399.5);
    EXPECT_DOUBLE_EQ(phx::DSecondsOfDay(0.25) - phx::DSecondsOfDay(86399.75), 0.5);
}

TEST(ZtkGeometry, LineOfSightElevationAndAzimuth) {
    ztk::Receiver receiver;
    receiver.setPositionBLH(phx::PosBLH(35 * kDeg, 137 * kDeg, 100));
    // A satellite 20000 km away, 30 degrees up, 60 degrees from east towards north.
    phx::VecENU local;
    phx::convert(local, phx::VecDEA(20e6, 30 * kDeg, 60 * kDeg));
    const auto& ax = receiver.axesENU_;
    ztk::Satellite sat;
    sat.position = phx::PosXYZ(receiver.positionXYZ_.x + local.e * ax.east.x + local.n * ax.north.x + local.u * ax.up.x,
                               receiver.positionXYZ_.y + local.e * ax.east.y + local.n * ax.north.y + local.u * ax.up.y,
                               receiver.positionXYZ_.z + local.e * ax.east.z + local.n * ax.north.z + local.u * ax.up.z);
    ztk::SatelliteGeometry g;
    // An arbitrary mark: compute() must leave the wind-up untouched.
    g.windUp = 7.0;
    phx::VecENU enu;
    phx::VecDEA dea;
    g.compute(sat, receiver, enu, dea);
    EXPECT_NEAR(dea.distance, 20e6, 1e-6);
    EXPECT_NEAR(g.elevation, 30 * kDeg, 1e-12);
    EXPECT_NEAR(g.azimuth, 60 * kDeg, 1e-12);
    EXPECT_NEAR(g.sinElevation, 0.5, 1e-12);
    EXPECT_NEAR(phx::dot(g.direction, g.direction), 1.0, 1e-15);
    // The direction runs from the satellite to the receiver, hence the minus sign: 30 degrees up
    // gives -sin(30) = -0.5.
    EXPECT_NEAR(phx::dot(g.direction, ax.up), -0.5, 1e-12);
    EXPECT_EQ(g.windUp, 7.0);
    double distance = 0;
    g.compute(sat, receiver, distance);
    EXPECT_NEAR(distance, 20e6, 1e-6);

    // Straight above with a poor receiver position: the direction points down, elevation 90 degrees.
    ztk::Satellite above;
    above.position = phx::PosXYZ(receiver.positionXYZ_.x + 2e7 * ax.up.x, receiver.positionXYZ_.y + 2e7 * ax.up.y,
                                 receiver.positionXYZ_.z + 2e7 * ax.up.z);
    g.compute_ReceiverInaccurate(above, receiver, distance);
    EXPECT_NEAR(distance, 2e7, 1e-6);
    EXPECT_NEAR(phx::dot(g.direction, ax.up), -1.0, 1e-15);
    // These two comparisons are exact. An elevation taken from the arcsine of a value just 1e-15
    // below 1 would already be about 4.5e-8 rad short.
    EXPECT_EQ(g.elevation, 1.5707963267948966);
    EXPECT_EQ(g.sinElevation, 1.0);
}

TEST(ZtkGeometry, EarthRotationDuringTheFlight) {
    ztk::Satellite sat;
    sat.position = phx::PosXYZ(26e6, 0, 0);
    sat.velocity = phx::VecXYZ(0, 3000, 0);
    ztk::Satellite same = sat;
    ztk::applyEarthRotation(sat.position, same);  // at the receiver: no flight, no rotation
    EXPECT_EQ(same.position.x, 26e6);
    EXPECT_EQ(same.position.y, 0.0);

    const phx::PosXYZ receiver(6378137.0, 0, 0);
    ztk::applyEarthRotation(receiver, sat);
    // Both points lie on the x axis, so the flight path is 19621863 m and the angle about 4.77e-6
    // rad. That moves the satellite by about -124 m in y and turns 0.0143 m/s of its velocity into
    // x.
    const double theta = (26e6 - 6378137.0) * 2.432387791e-13;
    EXPECT_NEAR(sat.position.y, -26e6 * std::sin(theta), 1e-9);
    EXPECT_NEAR(sat.velocity.x, 3000 * std::sin(theta), 1e-12);
    // Given an angle instead of a receiver position, the same positive theta turns the opposite
    // way, which is why this call undoes the one before.
    ztk::applyEarthRotation(theta, sat);  // and back
    EXPECT_NEAR(sat.position.y, 0.0, 1e-8);
    EXPECT_NEAR(sat.velocity.x, 0.0, 1e-12);
}
