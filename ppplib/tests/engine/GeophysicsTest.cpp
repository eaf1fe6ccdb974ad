/*
 * Checks the sun and moon positions, tides, relativistic delay, eclipse filter and phase wind-up
 * behind the PPP range corrections against reference data and closed formulas. The sun and moon
 * test keeps the worst error over the reference rows and compares it with a limit after the loop.
 * The tide and correction tests use fixed positions and expected values written inline. The
 * wind-up tests carry a running value from call to call, and for real orbits `IgsWindUp` computes
 * the same quantity beside it from the same sun and satellite positions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "RinexTestData.h"
#include "zest/zest/gnx/geophysics/gnx_PPPMeasPrepare.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

// Angle between two vectors in degrees; `*` between vectors is the dot product. The clamp is
// needed because rounding can leave the cosine of parallel vectors just above 1, where acos gives
// NaN. A zero vector gives 0/0, which the clamp turns into -1 and so into 180 degrees, far over
// the limits used below.
double angleDeg(const Vect3d& a, const Vect3d& b) {
    const double c = (a * b) / std::sqrt((a * a) * (b * b));
    return std::acos(std::min(1.0, std::max(-1.0, c))) / kDeg;
}

double norm(const Vect3d& v) {
    return std::sqrt(v * v);
}

Vect3d applyU(const double* U, const Vect3d& v) {
    return Vect3d(U[0] * v.x + U[1] * v.y + U[2] * v.z, U[3] * v.x + U[4] * v.y + U[5] * v.z,
                  U[6] * v.x + U[7] * v.y + U[8] * v.z);
}

struct Reference {
    double leap, t, sod;
    Vect3d sun[3], moon[3];  // of date, GCRS, ITRS
    double dpsi, deps;
};

// Written by make_sun_moon_reference.py (astropy with ERFA) beside this test.
std::vector<Reference> readReference() {
    std::ifstream in(PPPENG_TEST_DATA "/sun_moon_reference.csv");
    std::vector<Reference> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string cell;
        std::vector<double> v;
        std::getline(ss, cell, ',');  // epoch text
        while (std::getline(ss, cell, ',')) {
            v.push_back(std::stod(cell));
        }
        // A full row has 23 numbers after the epoch text: 3 times, 9 for the sun, 9 for the moon
        // and 2 nutation angles. Other rows, such as a blank last line, are skipped without a
        // message, so the caller has to check the row count.
        if (v.size() != 23) {
            continue;
        }
        Reference r;
        r.leap = v[0];
        r.t = v[1];
        r.sod = v[2];
        for (int f = 0; f < 3; ++f) {
            r.sun[f] = Vect3d(&v[3 + 3 * f]);
            r.moon[f] = Vect3d(&v[12 + 3 * f]);
        }
        r.dpsi = v[21];
        r.deps = v[22];
        rows.push_back(r);
    }
    return rows;
}

TEST(PppSunMoon, AgainstErfaAndAstropy) {
    const std::vector<Reference> rows = readReference();
    ASSERT_EQ(rows.size(), 200u);
    const SunMoonPosition smp;
    // Slots 0 and 1 hold the sun's direction error in degrees and its relative distance error, 2
    // and 3 the same for the moon, 4 and 5 the rotation error in degrees seen on the sun and on
    // the moon.
    double worst[6] = {};
    for (const Reference& r : rows) {
        // Julian centuries of terrestrial time since J2000: 19 s lead from GPS time to TAI and
        // 32.184 s on to TT.
        const double T = (r.t + 19.0 + 32.184) / 86400.0 / 36525.0;
        double f[5], dpsi, deps;
        ast_args(T, f);
        nut_iau1980(T, f, &dpsi, &deps);
        EXPECT_NEAR(dpsi, r.dpsi, 1e-9);
        EXPECT_NEAR(deps, r.deps, 1e-9);

        Vect3d sun, moon;
        smp.getPosECI(r.t, r.leap, sun, moon);
        worst[0] = std::max(worst[0], angleDeg(sun, r.sun[0]));
        worst[1] = std::max(worst[1], std::fabs(norm(sun) / norm(r.sun[0]) - 1));
        worst[2] = std::max(worst[2], angleDeg(moon, r.moon[0]));
        worst[3] = std::max(worst[3], std::fabs(norm(moon) / norm(r.moon[0]) - 1));

        double U[9];
        smp.eci2ecef(r.t, r.leap, U, static_cast<long>(r.sod));
        // The rotation is applied to the reference's own GCRS vectors, so errors of the sun and
        // moon series above cannot leak into the rotation figures.
        worst[4] = std::max(worst[4], angleDeg(applyU(U, r.sun[1]), r.sun[2]));
        worst[5] = std::max(worst[5], angleDeg(applyU(U, r.moon[1]), r.moon[2]));

        Vect3d sunE, moonE;
        smp.getPos(r.t, static_cast<long>(r.sod), r.leap, &sunE, &moonE);
        EXPECT_LT(norm(sunE - applyU(U, sun)), 1e-3);
        EXPECT_LT(norm(moonE - applyU(U, moon)), 1e-6);
    }
    EXPECT_LT(worst[0], 0.02);
    EXPECT_LT(worst[1], 1e-4);
    EXPECT_LT(worst[2], 0.4);
    EXPECT_LT(worst[3], 0.005);
    EXPECT_LT(worst[4], 0.01);
    EXPECT_LT(worst[5], 0.01);
    std::printf("sun %.4f deg %.2e, moon %.3f deg %.2e, rotation %.4f / %.4f deg\n", worst[0], worst[1], worst[2],
                worst[3], worst[4], worst[5]);
    double U[9];
    // Both outputs may be null, and the return value is still that of eci2ecef. The argument order
    // differs: getPos takes the second of the day before the leap seconds, eci2ecef takes it last.
    EXPECT_EQ(smp.getPos(rows[0].t, 0, 18.0, nullptr, nullptr), smp.eci2ecef(rows[0].t, 18.0, U, 0));
}

TEST(PppSunMoon, SeriesAtJ2000) {
    double f[5];
    ast_args(0.0, f);
    EXPECT_NEAR(f[0], 134.96340251 * kDeg, 1e-12);
    EXPECT_NEAR(f[4], 125.04455501 * kDeg, 1e-12);
    Vect3d sun, moon;
    SunMoonPosition().getPosECI(18.0, 18.0, sun, moon);
    const double M = 357.5277233 * kDeg;
    const double lambda = (280.46 + 1.914666471 * std::sin(M) + 0.019994643 * std::sin(2 * M)) * kDeg;
    // Dividing y by the cosine of the obliquity undoes the tilt of the ecliptic and leaves the
    // longitude. It is about 280.38 degrees, while atan2 gives -79.62, so a full turn is taken
    // off.
    EXPECT_NEAR(std::atan2(sun.y / std::cos(23.439291 * kDeg), sun.x), lambda - 2 * M_PI, 1e-12);
    EXPECT_NEAR(norm(sun) / 149597870691.0, 0.9833, 1e-3);
    EXPECT_GT(norm(moon) / 6378137.0, 55.0);
    EXPECT_LT(norm(moon) / 6378137.0, 64.0);

    DayTime t;
    // setTime takes year, day, milliseconds of the day and then the month; here noon on 1 January
    // 2000.
    t.setTime(2000, 1, 43200000, 1);
    EXPECT_NEAR(utc2sid(t), std::fmod(24110.54841 / 3600.0 + 12.0, 24.0), 1e-12);
    const Vect3d v = cis2cts(Vect3d(1, 0, 0), t);
    const double th = utc2sid(t) * M_PI / 12;
    EXPECT_NEAR(v.x, std::cos(th), 1e-15);
    EXPECT_NEAR(v.y, -std::sin(th), 1e-15);
}

// Local (north, east, up) to ECEF at a position.
Vect3d toEcef(const Vect3d& position, const Vect3d& neu) {
    Vect3d g;
    position.xyzllh(g);
    const double sf = std::sin(g.x), cf = std::cos(g.x), sl = std::sin(g.y), cl = std::cos(g.y);
    const Vect3d n(-sf * cl, -sf * sl, cf), e(-sl, cl, 0.0), u(cf * cl, cf * sl, sf);
    return n * neu.x + e * neu.y + u * neu.z;
}

TEST(PppTides, SolidTideAgainstTheIersTestCase) {
    const Vect3d station(4075578.385, 931852.890, 4801570.154);
    const Vect3d sun(137859926952.015, 54228127881.435, 23509422341.696);
    const Vect3d moon(-179996231.920342, -312468450.131567, -169288918.59216);
    const Vect3d neu = SolidTides().getSolidTide(DayTime(), station, sun, moon);
    const Vect3d d = toEcef(station, neu);
    EXPECT_NEAR(d.x, 0.07700420357, 0.01);
    EXPECT_NEAR(d.y, 0.06304056322, 0.01);
    EXPECT_NEAR(d.z, 0.05516568153, 0.01);
    std::printf("solid tide off by %.1f %.1f %.1f mm\n", (d.x - 0.07700420357) * 1e3, (d.y - 0.06304056322) * 1e3,
                (d.z - 0.05516568153) * 1e3);
}

TEST(PppTides, PoleTideAndOceanArguments) {
    DayTime j2000;
    j2000.setTime(2000, 1, 43200000, 1);
    PoleTides pole;
    const Vect3d zero = pole.getPoleTide(j2000, Vect3d(0.7, 0.3, 0), 0.024, 0.359);
    EXPECT_NEAR(norm(zero), 0.0, 1e-15);
    EXPECT_EQ(pole.poleX, 0.024);
    // Equator: north -0.009 c, up 0.
    const Vect3d eq = pole.getPoleTide(j2000, Vect3d(0.0, 0.5, 0), 0.124, 0.259);
    // The offsets from the pole that gave zero above are +0.1 in x and -0.1 in y, and y enters
    // with the opposite sign. At longitude 0.5 this gives c = 0.1357 and a north displacement of
    // about -0.00122 m.
    const double c = 0.1 * std::cos(0.5) + 0.1 * std::sin(0.5);
    EXPECT_NEAR(eq.x, -0.009 * c, 1e-15);
    EXPECT_NEAR(eq.z, 0.0, 1e-15);
    EXPECT_NEAR(eq.y, 0.0, 1e-15);  // cos(colatitude) = 0

    OceanTides ocean;
    DayTime t1975;
    t1975.setTime(1975, 1, 0, 1);
    // `arguments` is static, so getArg fills it for the whole class; the radial sum below reads it
    // for the same time.
    ocean.getArg(t1975);
    const double T = 27392.500528 / 36525 + 1.000000035 / 36525;
    const double h0 = (279.69668 + 36000.768930485 * T + 3.03e-4 * T * T) * 0.017453292519943;
    EXPECT_NEAR(OceanTides::arguments[10], std::fmod(2 * h0, 2 * M_PI), 1e-12);  // Ssa at 0 h
    EXPECT_EQ(OceanTides::arguments[1], 0.0);                                      // S2 at 0 h
    for (double a : OceanTides::arguments) {
        EXPECT_GE(a, 0.0);
        EXPECT_LT(a, 2 * M_PI);
    }
    // Six groups of eleven values, one value per tidal constituent: the radial amplitudes sit at 0
    // to 10 and the radial phases, in degrees, at 33 to 43.
    double coefficients[66];
    EXPECT_EQ(blq::BlqProcessor::getStorage().getOceanTidesParams(coefficients), 0);
    EXPECT_EQ(coefficients[0], 0.00223);
    const Vect3d o = ocean.getOceanTides(coefficients, t1975);
    double radial = 0;
    for (int i = 0; i < 11; ++i) {
        radial += coefficients[i] * std::cos(OceanTides::arguments[i] - coefficients[33 + i] * 0.017453292519943);
    }
    EXPECT_NEAR(o.z, radial, 1e-15);
    double x = 1.5, y = 2.5;
    // A return of 0 does not prove that the output was written: the ocean call above filled its
    // array, while this one leaves x as it was. Set x and y before the call.
    EXPECT_EQ(erp::ErpProcessor::getStorage().getPolarTidesParams(t1975, x, y), 0);
    EXPECT_EQ(x, 1.5);
}

TEST(PppGeometricCorrections, RelativityEclipseAndSwitches) {
    GravDelay g;
    g.receiverPosition = Vect3d(0, 0, 6378137.0);
    // The satellite stands overhead at radius 26578137 m. With 2GM/c² = 0.00887 m the delay is
    // 0.00887 * ln(53156274 / 12756274) = 0.01266 m.
    EXPECT_NEAR(g.getGravDelay(Vect3d(0, 0, 6378137.0 + 20200000.0)), 0.01266, 5e-6);

    EclipsedSatFilter f;
    const Vect3d sun(1.5e11, 0, 0);
    long when = -1;
    const double r = 26.6e6;
    // false means shadowed. 173 degrees from the sun is 7 degrees off the shadow axis, within half
    // the 15 degree cone angle; 172 degrees is 8 off and outside 7.5. The shadowed call stores its
    // time in `when`, and the sunlit one leaves it.
    EXPECT_FALSE(f.runEclipseSatFilter(sun, Vect3d(r * std::cos(173 * kDeg), r * std::sin(173 * kDeg), 0), 5000, when));
    EXPECT_EQ(when, 5000);
    EXPECT_TRUE(f.runEclipseSatFilter(sun, Vect3d(r * std::cos(172 * kDeg), r * std::sin(172 * kDeg), 0), 6000, when));
    EXPECT_EQ(when, 5000);
    EXPECT_FALSE(f.setConeAngle(90.0));
    EXPECT_EQ(f.getConeAngle(), 15.0);
    EXPECT_TRUE(f.setConeAngle(0.0));
    EXPECT_FALSE(f.setPostShadowPeriod(-1.0));

    PPPMeasPrepare prep;
    DayTime t;
    t.setTime(2021, 19, 43200000, 3);
    double ocean[66];
    blq::BlqProcessor::getStorage().getOceanTidesParams(ocean);
    mm::Satellite sat;
    sat.position = Vect3d(-3962108.0, 3381308.0, 3668678.0) * 4.0;
    prep.initGeometricCorr(Vect3d(), t, 0.1, 0.3, ocean, true);
    EXPECT_FALSE(prep.valid);
    EXPECT_EQ(prep.getGeometricCorr(types::GPS, sat, nullptr), 0.0);
    EXPECT_TRUE(prep.checkEclipseSat(sat));

    const Vect3d station(-3962108.4557, 3381308.8777, 3668678.1749);
    prep.setSettings(PPPMeasPrepare::Switches(USED_CORR_WIND_UP));
    prep.initGeometricCorr(station, t, 0.1, 0.3, ocean, true);
    EXPECT_TRUE(prep.valid);
    EXPECT_EQ(norm(prep.displacement), 0.0);
    EXPECT_TRUE(prep.windUp.prepared);
    sat.lineOfSight = (station - sat.position) / norm(station - sat.position);
    sat.troposphere = 2.5;
    const double corr = prep.getGeometricCorr(types::GPS, sat, nullptr);
    GravDelay own;
    own.receiverPosition = station;
    // Gravitational delay and troposphere are taken off although only the wind-up switch is set.
    // The wind-up itself sets its status bit but does not enter this sum.
    EXPECT_NEAR(corr, -own.getGravDelay(sat.position) - 2.5, 1e-12);
    EXPECT_TRUE(sat.status & mm::Satellite::WIND_UP);
    EXPECT_TRUE(sat.status & mm::Satellite::GEOMETRIC_CORRECTION);

    prep.setSettings(PPPMeasPrepare::Switches(USED_CORR_RESET));
    prep.initGeometricCorr(station, t, 0.1, 0.3, ocean, true);
    const double withTides = prep.getGeometricCorr(types::GPS, sat, nullptr);
    EXPECT_NEAR(withTides - corr, prep.displacement * sat.lineOfSight, 1e-12);
    EXPECT_GT(norm(prep.displacement), 0.01);  // centimetres of solid tide
    EXPECT_LT(norm(prep.displacement), 0.5);
    EXPECT_TRUE(PPPMeasPrepare::checkBlockIIR(11));
    EXPECT_FALSE(PPPMeasPrepare::checkBlockIIR(1));
}

// Wind-up as the IGS convention writes it: unit vector from satellite to receiver, receiver y axis west.
struct IgsWindUp {
    double value = 0.0;
    bool step(const Vect3d& rr, const Vect3d& rs, const Vect3d& rsun, const Vect3d& north, const Vect3d& east) {
        const Vect3d ek = (rr - rs) / norm(rr - rs);
        const Vect3d ez = rs * (-1.0 / norm(rs));
        const Vect3d es = (rsun - rs) / norm(rsun - rs);
        // With the sun within about 0.26 degrees of the body z axis the cross product below has no
        // usable direction, so the step is refused and the running value kept.
        if (std::fabs(ez * es) >= 0.99999) {
            return false;
        }
        Vect3d ey = ez ^ es;
        ey = ey / norm(ey);
        const Vect3d ex = ey ^ ez;
        const Vect3d exr = north, eyr = east * -1.0;
        const Vect3d ds = ex - ek * (ek * ex) - (ek ^ ey);
        const Vect3d dr = exr - ek * (ek * exr) + (ek ^ eyr);
        const double c = std::max(-1.0, std::min(1.0, (ds * dr) / (norm(ds) * norm(dr))));
        double ph = std::acos(c) / (2 * M_PI);
        if (ek * (ds ^ dr) < 0) {
            ph = -ph;
        }
        // Adds the whole cycles that bring the fraction nearest to the last value: from 0.95, a
        // new fraction of -0.02 gives floor(1.47) = 1 and so 0.98 instead of a jump back.
        value = ph + std::floor(value - ph + 0.5);
        return true;
    }
};

TEST(PppWindUp, ContinuityRules) {
    PhaseWindUp w;
    double value = 0.3;
    EXPECT_FALSE(w.getWindUp(Vect3d(2e7, 0, 0), value));
    double p1 = 0, p2 = 0;
    EXPECT_EQ(w.getWindUp(Vect3d(2e7, 0, 0), p1, p2, false), 0.0);
    const Vect3d station(-3962108.4557, 3381308.8777, 3668678.1749);
    Vect3d g;
    station.xyzllh(g);
    // Sun along the satellite's body z axis: no value.
    const Vect3d sat = station / norm(station) * 26.6e6;
    // Seen from this satellite, a sun at -5000 times its position lies behind the earth's centre,
    // which is the body z direction.
    w.preProc(station, g, sat * -5000.0);
    EXPECT_FALSE(w.getWindUp(sat, value));
    EXPECT_EQ(value, 0.3);
    w.preProc(station, g, Vect3d(1.5e11, 2e10, 3e10));
    double first = 0.0;
    ASSERT_TRUE(w.getWindUp(Vect3d(-1.2e7, 1.5e7, 1.8e7), first));
    EXPECT_GT(first, -0.5);
    EXPECT_LE(first, 0.5);
    // Whole cycles are added to stay nearest to the previous value.
    double shifted = first + 3.0;
    ASSERT_TRUE(w.getWindUp(Vect3d(-1.2e7, 1.5e7, 1.8e7), shifted));
    EXPECT_NEAR(shifted, first + 3.0, 1e-12);
}

TEST(PppWindUp, AgainstTheIgsConventionAlongSatellitePasses) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto epochs = rinex::readSp3(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/COD0MGXFIN_20210780000_01D_05M_ORB.SP3");
    ASSERT_GT(epochs.size(), 200u);
    const Vect3d station(-3962108.4557, 3381308.8777, 3668678.1749);
    Vect3d g;
    station.xyzllh(g);
    const double sf = std::sin(g.x), cf = std::cos(g.x), sl = std::sin(g.y), cl = std::cos(g.y);
    const Vect3d north(-sf * cl, -sf * sl, cf), east(-sl, cl, 0.0), up(cf * cl, cf * sl, sf);
    std::map<std::string, double> ours;
    std::map<std::string, IgsWindUp> igs;
    int compared = 0;
    double worst = 0.0, largest = 0.0;
    PhaseWindUp w;
    for (const auto& e : epochs) {
        DayTime t;
        t.setTime(e.epoch.date().year(), e.epoch.date().day(), static_cast<long>(e.epoch.time().toSecondOfDay() * 1000.0),
                  e.epoch.date().month());
        DayTime j2000;
        j2000.setTime(2000, 1, 43200000, 1);
        Vect3d sun;
        SunMoonPosition().getPos(t - j2000, t.msOfDay / 1000, 18.0, &sun, nullptr);
        // The sun is stored once per epoch for the satellites that follow, so this has to run
        // before getWindUp.
        w.preProc(station, g, sun);
        for (const auto& [name, v] : e.sats) {
            if (name[0] != 'G' && name[0] != 'E') {
                continue;
            }
            const Vect3d s(v[0], v[1], v[2]);
            // Below the horizon both histories are dropped together. If only one restarted, the
            // two could differ by whole cycles on the next pass.
            if (((s - station) * up) / norm(s - station) < 0.0) {
                ours.erase(name);
                igs.erase(name);
                continue;
            }
            double& mine = ours[name];
            IgsWindUp& ref = igs[name];
            // `mine` is input and output: the last value goes in to choose the cycle count. A new
            // pass starts from the 0 that the map lookup creates.
            const bool a = w.getWindUp(s, mine);
            const bool b = ref.step(station, s, sun, north, east);
            ASSERT_EQ(a, b) << name;
            if (a) {
                worst = std::max(worst, std::fabs(mine - ref.value));
                largest = std::max(largest, std::fabs(mine));
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 5000);
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(largest, 0.5);  // passes that run across half a cycle
    std::printf("wind-up: %d values, worst %.2e cycle, largest %.2f cycles\n", compared, worst, largest);
}

}  // namespace
