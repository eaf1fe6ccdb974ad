/*
 * Compares the coordinate conversions and normal gravity with GeographicLib, then checks
 * rotations, covariances and the small numeric helpers against results known in closed form. Grid
 * tests keep the worst error of the whole grid and judge it once at the end, with a count that
 * proves the loops ran. Angles passed to the code under test are in radians, while GeographicLib
 * takes degrees, hence kDeg.
 */
#include <gtest/gtest.h>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/NormalGravity.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {
constexpr double kDeg = M_PI / 180.0;
}

TEST(XmGeodesy, ConversionsAgreeWithGeographicLibOverAGrid) {
    const GeographicLib::Geocentric& wgs = GeographicLib::Geocentric::WGS84();
    int compared = 0;
    double worstAngle = 0, worstHeight = 0, worstXyz = 0;
    // 25 latitudes, 16 longitudes and 5 heights make 2000 points. The latitudes run from -88.5 to
    // 85.5 and so avoid the poles, where longitude has no meaning.
    for (double lat = -88.5; lat < 89.0; lat += 7.25) {
        for (double lon = -179.0; lon <= 180.0; lon += 23.0) {
            for (double h : {-1000.0, 0.0, 350.5, 10000.0, 100000.0}) {
                double x, y, z;
                wgs.Forward(lat, lon, h, x, y, z);
                double lla[3] = {lat * kDeg, lon * kDeg, h};
                double mine[3];
                LLA2ecef(lla, mine);
                worstXyz = std::fmax(worstXyz, std::fabs(mine[0] - x) + std::fabs(mine[1] - y) + std::fabs(mine[2] - z));
                double xyz[3] = {x, y, z};
                double out[3][3];
                ecef2LLA(xyz, out[0]);
                const int steps = ecef2LLAcombi(xyz, out[1]);
                EXPECT_GE(steps, 1);
                EXPECT_LE(steps, 20);
                ecef2LLArtk(xyz, out[2]);
                for (auto& o : out) {
                    worstAngle = std::fmax(worstAngle, std::fabs(o[0] - lat * kDeg));
                    // Longitudes that differ by a full turn are the same place, so remainder folds
                    // the difference: -179 against 181 degrees counts as 0, not 360.
                    worstAngle = std::fmax(worstAngle, std::fabs(std::remainder(o[1] - lon * kDeg, 2 * M_PI)));
                    worstHeight = std::fmax(worstHeight, std::fabs(o[2] - h));
                }
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000);
    // 1e-9 rad is about 6 mm on the ground, while heights and positions are held to 1 mm.
    EXPECT_LT(worstAngle, 1e-9);
    EXPECT_LT(worstHeight, 1e-3);
    EXPECT_LT(worstXyz, 1e-3);
}

TEST(XmGeodesy, NormalGravityAgreesWithGeographicLibBelowTenKilometres) {
    const GeographicLib::NormalGravity& ng = GeographicLib::NormalGravity::WGS84();
    int compared = 0;
    double worst = 0;
    for (double lat = -90; lat <= 90; lat += 5) {
        for (double h = 0; h <= 10000; h += 1000) {
            double gy, gz;
            ng.Gravity(lat, h, gy, gz);
            // The library returns two components, while normalgravity returns one magnitude, so
            // they are combined with hypot first.
            worst = std::fmax(worst, std::fabs(normalgravity(lat * kDeg, h) - std::hypot(gy, gz)));
            ++compared;
        }
    }
    EXPECT_GT(compared, 300);
    EXPECT_LT(worst, 1e-5);
    EXPECT_DOUBLE_EQ(normalgravity(0, 0), 9.7803267715);
    EXPECT_NEAR(normalgravity(M_PI / 2, 0), 9.7803267715 * 1.0053023132, 1e-12);
}

TEST(XmGeodesy, PolarAxisOriginAndRotations) {
    // The WGS84 polar semi-axis plus 12 m, so the expected height is 12. On the axis x and y are
    // both zero, and the latitude must still come out as exactly a quarter turn.
    double pole[3] = {0, 0, 6356752.314245179 + 12.0};
    double lla[3];
    ecef2LLArtk(pole, lla);
    EXPECT_DOUBLE_EQ(lla[0], M_PI / 2);
    EXPECT_NEAR(lla[2], 12.0, 1e-6);
    double south[3] = {0, 0, -6356752.314245179};
    ecef2LLArtk(south, lla);
    EXPECT_DOUBLE_EQ(lla[0], -M_PI / 2);
    const double origin[3] = {0, 0, 0};
    // Starts at ones so that the zeros below prove the call wrote them.
    double o[3] = {1, 1, 1};
    ecef2LLArtk(origin, o);
    EXPECT_EQ(o[0], 0.0);
    EXPECT_EQ(o[1], 0.0);
    EXPECT_EQ(o[2], 0.0);

    double p[3] = {0.7, 0.3, 100};
    double xyz[3];
    LLA2ecef(p, xyz);
    IMatrix<3, 3> enu, ned;
    ecef2ENURotation(xyz, enu);
    ecef2NEDRotation(xyz, ned);
    const IMatrix<3, 1> up = enu * vec3(xyz[0], xyz[1], xyz[2]);
    // Row 2 of the ENU rotation is the up direction, along which the position vector has nearly
    // its full length.
    EXPECT_GT(up(2), 6.3e6);
    IMatrix<3, 1> n;
    // East, north, up becomes north, east, down: the first two swap and the third changes sign, so
    // (1, 2, 3) gives (2, 1, -3). The rows of the two rotations are related in the same way.
    ENU2NED(vec3(1, 2, 3), n);
    EXPECT_EQ(n(0), 2.0);
    EXPECT_EQ(n(2), -3.0);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(ned(0, j), enu(1, j));
        EXPECT_EQ(ned(2, j), -enu(2, j));
    }
    // Position covariance to latitude/longitude/height: a 1 m^2 vertical variance stays 1 m^2 in height.
    IMatrix<3, 3> cEcef, cEnu, cLla;
    const IMatrix<3, 3> diagUp = [] {
        IMatrix<3, 3> d;
        d(2, 2) = 1.0;
        return d;
    }();
    // Turns a variance that is purely vertical in the local frame into ECEF; the two conversions
    // below must find it again.
    cEcef = enu.transposed() * diagUp * enu;
    recalcCovMatrixfromECEFtoENU(enu, cEcef, cEnu);
    EXPECT_NEAR(cEnu(2, 2), 1.0, 1e-12);
    IMatrix<3, 1> vx = vec3(xyz[0], xyz[1], xyz[2]);
    IMatrix<3, 1> vl = vec3(p[0], p[1], p[2]);
    recalcCoordinatesCovMatrixfromECEFtoLLA(vx, vl, cEcef, cLla);
    EXPECT_NEAR(cLla(2, 2), 1.0, 1e-9);
    // A horizontal variance of 1 m^2 would be around 2.5e-14 rad^2 here, so 1e-18 shows that no
    // vertical variance leaks into latitude.
    EXPECT_NEAR(cLla(0, 0), 0.0, 1e-18);
}

TEST(XmNumeric, RoundingInterpolationAndFits) {
    // Halves go down, not away from zero: 2.5 gives 2 where std::round gives 3, and -0.5 gives -1.
    const struct {
        double x;
        int r;
    } rounds[] = {{2.5, 2}, {-2.5, -3}, {-2.4, -2}, {2.6, 3}, {-0.5, -1}, {7.0, 7}};
    for (const auto& c : rounds) {
        EXPECT_EQ(roundX(c.x), c.r) << c.x;
        EXPECT_EQ(roundXL(c.x), c.r) << c.x;
    }
    // 0, 1 and 4 are x squared at 0, 1 and 2, and 7/3 is the integral of that parabola from 1 to
    // 2.
    EXPECT_NEAR(paraint(1, 0, 1, 4), 7.0 / 3.0, 1e-15);
    EXPECT_EQ(linInterp(10LL, 20LL, 15LL, 1.0, 3.0), 2.0);
    EXPECT_EQ(linInterp(0.0, 2.0, 0.5, 0.0, 4.0), 1.0);
    const IMatrix<3, 1> mid = linInterp(vec3(0, 0, 0), vec3(2, 4, 6), 0.5);
    EXPECT_EQ(mid(2), 3.0);
    double x[5] = {-1, 0, 1, 2, 3.5};
    double y[5];
    for (int i = 0; i < 5; ++i) {
        // Exact samples of a parabola, so the fit must return its coefficients, with the quadratic
        // one first and the constant last.
        y[i] = 2 - 1.5 * x[i] + 0.7 * x[i] * x[i];
    }
    double par[3];
    parabola_appr(x, y, 5, par);
    EXPECT_NEAR(par[0], 0.7, 1e-12);
    EXPECT_NEAR(par[1], -1.5, 1e-12);
    EXPECT_NEAR(par[2], 2.0, 1e-12);
    double line[2];
    double ly[3] = {1, 3, 5};
    // Uses only the first three x values, -1, 0 and 1, which with 1, 3, 5 give slope 2 and
    // intercept 3.
    linear_appr(x, ly, 3, line);
    EXPECT_NEAR(line[0], 2.0, 1e-15);
    EXPECT_NEAR(line[1], 3.0, 1e-15);
    // Three equal x values cannot determine a parabola.
    double same[3] = {1, 1, 1};
    parabola_appr(same, ly, 3, par);
    EXPECT_EQ(par[0], 0.0) << "a singular normal matrix falls back to the line";
}

TEST(XmNumeric, LogSpaceRandomAndMarkers) {
    double v[3];
    logSpace(v, 3, 1, 100);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_NEAR(v[1], 10.0, 1e-12);
    EXPECT_EQ(v[2], 100.0);
    // A single point gets the end value, not the start.
    logSpace(v, 1, 2, 5);
    EXPECT_EQ(v[0], 5.0);
    EXPECT_NE(xmCapturedStdout([&] { logSpace(v, 0, 1, 2); }).find("line 457; (logSpace)"), std::string::npos);

    std::srand(11);
    const double a = randgauss();
    const double b = randgauss();
    // Two draws have used up one pair, so nothing cached survives the reseeding; after an odd
    // number the first value would still come from the old sequence.
    std::srand(11);
    EXPECT_EQ(randgauss(), a) << "a new pair is drawn after the cached value was used";
    EXPECT_EQ(randgauss(), b) << "the second of a pair is the cached value";
    std::srand(11);
    EXPECT_EQ(randgauss(2.0), 2.0 * a);
    EXPECT_EQ(randgauss(2.0), 2.0 * b);

    float marker;
    // The marker is one exact bit pattern. Negating it sets the sign bit, so it no longer matches
    // although it is still a NaN, and 2143289344 is the same number as a value, not as bits.
    const std::uint32_t bits = 0x7FC00000u;
    std::memcpy(&marker, &bits, 4);
    EXPECT_TRUE(rcvIsNan(marker));
    EXPECT_FALSE(rcvIsNan(-marker));
    EXPECT_FALSE(rcvIsNan(2143289344.0f));
    EXPECT_FALSE(rcvIsNan(0.0f));

    double pts[4] = {0, 1, 2, 3};
    // A tie goes to the lower index, as 1.5 gives 1, and values beyond either end give the end
    // index.
    const struct {
        double x;
        long long i;
    } closest[] = {{1.5, 1}, {1.6, 2}, {-5, 0}, {7, 3}, {2.2, 2}};
    for (const auto& c : closest) {
        EXPECT_EQ(findClosestPoint_1(0, 3, pts, c.x), c.i) << c.x;
    }
    XMImuSensorCalibParameters cal;
    cal.thermoModelValidFlag = true;
    cal.misalignmentDcm[0][0] = 3;
    cal.init();
    EXPECT_FALSE(cal.thermoModelValidFlag);
    EXPECT_EQ(cal.thermoModelMinTemperature, -40.0);
    EXPECT_EQ(cal.misalignmentDcm[0][0], 1.0);
}
