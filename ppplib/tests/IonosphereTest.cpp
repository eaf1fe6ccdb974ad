#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "atmlib/Atm.h"
#include "gnx/ionosphere/IonoLayer.h"
#include "gnx/ionosphere/gnx_IonosphereModel_Klobuchar.h"
#include "gnx/ionosphere/gnx_iono_layer_ssr.h"
#include "mtx/specfun/mtx_spheric_routines.h"
#include "phx/3d/Convertions.h"

namespace ionotest {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegI = kPi / 180.0;
constexpr double kC = 299792458.0;

gnx::IonosphereModel_Klobuchar flatModel(double amp, double per, double latSemi, double lonSemi, double time) {
    gnx::IonosphereModel_Klobuchar m;
    gnx::KlobucharParameters p;
    p.alpha[0] = static_cast<float>(amp);
    p.beta[0] = static_cast<float>(per);
    m.withParameters(p);
    m.phi_u = latSemi;
    m.lam_u = lonSemi;
    m.timeGPS = time;
    return m;
}
// Elevation and an azimuth from north towards east, as a DEA direction (azimuth from east towards north).
phx::VecDEA direction(double elDeg, double azNorthDeg) { return phx::VecDEA(1.0, elDeg * kDegI, (90 - azNorthDeg) * kDegI); }
}  // namespace ionotest

using ionotest::direction;
using ionotest::flatModel;
using ionotest::kC;
using ionotest::kDegI;

TEST(Klobuchar, EdgeCasesOfTheBroadcastModel) {
    const double Fz = 1 + 16 * 0.03 * 0.03 * 0.03;
    // A satellite due north of a receiver on the equator at longitude 0: the pierce point keeps the
    // receiver's longitude, so local time at it is the given time.
    const float amp = 2.0e-8f, per = 100000.0f;
    EXPECT_NEAR(flatModel(amp, per, 0, 0, 50400).evaluate(direction(90, 0)), Fz * (5e-9 + amp) * kC, 1e-9);
    // Night, whatever the amplitude; a negative amplitude counts as 0.
    EXPECT_NEAR(flatModel(amp, per, 0, 0, 0).evaluate(direction(90, 0)), Fz * 5e-9 * kC, 1e-9);
    EXPECT_NEAR(flatModel(-amp, per, 0, 0, 50400).evaluate(direction(90, 0)), Fz * 5e-9 * kC, 1e-9);
    // A period below 72000 s counts as 72000.
    const double x = 2 * ionotest::kPi * 10000 / 72000.0;
    EXPECT_NEAR(flatModel(amp, 1000, 0, 0, 60400).evaluate(direction(90, 0)),
                Fz * (5e-9 + amp * (1 - x * x / 2 + x * x * x * x / 24)) * kC, 1e-9);

    // Near the pole the pierce latitude is limited: with a latitude-dependent amplitude, receivers at
    // 81 and 88 degrees north see the same delay, one at 60 degrees does not.
    auto polar = [](double latDeg) {
        gnx::IonosphereModel_Klobuchar m = flatModel(1e-8, 100000, latDeg / 180.0, 0.2, 40000);
        m.alpha[1] = 3e-8f;
        return m.evaluate(direction(30, 0));
    };
    EXPECT_DOUBLE_EQ(polar(81), polar(88));
    EXPECT_GT(std::fabs(polar(60) - polar(81)), 1e-3);

    // A satellite due north moves the pierce point north only: the delay is that of a receiver
    // further north looking straight up (same longitude, same local time).
    gnx::IonosphereModel_Klobuchar north = flatModel(1e-8, 100000, 0.1, 0.1, 45000);
    north.alpha[1] = 4e-8f;
    const double psi = 0.0137 / (40.0 / 180 + 0.11) - 0.022;
    gnx::IonosphereModel_Klobuchar shifted = north;
    shifted.phi_u += psi;
    const double up = 0.0137 / (0.5 + 0.11) - 0.022;
    shifted.phi_u -= up;  // the zenith look moves north by its own (small) psi too
    const double F40 = 1 + 16 * std::pow(0.53 - 40.0 / 180, 3);
    EXPECT_NEAR(north.evaluate(direction(40, 0)) / F40, shifted.evaluate(direction(90, 0)) / Fz, 1e-9);
}

TEST(Klobuchar, AgreesWithTheRtkLibraryModelOverRandomGeometry) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::ifstream nav(data + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m/base_mosaic-x5_2024-06-24.nav");
    ASSERT_TRUE(nav) << "navigation file missing";
    gnx::KlobucharParameters p;
    ATM::IonoModel rtk;
    int found = 0;
    for (std::string line; std::getline(nav, line) && line.find("END OF HEADER") == std::string::npos;) {
        if (line.rfind("GPSA", 0) != 0 && line.rfind("GPSB", 0) != 0) continue;
        std::istringstream is(line.substr(5, 48));
        float* ours = line[3] == 'A' ? p.alpha : p.beta;
        float* theirs = line[3] == 'A' ? rtk.alpha : rtk.beta;
        for (int i = 0; i < 4; ++i) {
            double v;
            is >> v;
            ours[i] = theirs[i] = static_cast<float>(v);
        }
        ++found;
    }
    ASSERT_EQ(found, 2);
    EXPECT_FLOAT_EQ(p.alpha[0], 1.8626e-08f);

    gnx::IonosphereModel_Klobuchar model;
    model.withParameters(p);
    std::mt19937 rng(40);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double worst = 0;
    int compared = 0;
    for (int i = 0; i < 2000; ++i) {
        const double lat = std::asin(2 * u(rng) - 1), lon = (2 * u(rng) - 1) * ionotest::kPi, h = 3000 * u(rng);
        const double el = (0.5 + 89.5 * u(rng)) * kDegI, azN = 360 * u(rng) * kDegI, t = 86400 * u(rng);
        phx::PosXYZ rx;
        phx::convert(rx, phx::PosBLH(lat, lon, h));
        model.withTime(t).withReceiver(rx);
        // Through a satellite 20 000 km along the direction, exercising the local axes.
        const phx::VecENU enu(std::cos(el) * std::sin(azN), std::cos(el) * std::cos(azN), std::sin(el));
        const auto& ax = model.affine.axes;
        const double r = 2e7;
        const phx::PosXYZ sat(rx.x + r * (ax.east.x * enu.e + ax.north.x * enu.n + ax.up.x * enu.u),
                              rx.y + r * (ax.east.y * enu.e + ax.north.y * enu.n + ax.up.y * enu.u),
                              rx.z + r * (ax.east.z * enu.e + ax.north.z * enu.n + ax.up.z * enu.u));
        const double ours = model.atSatellite(sat);
        EXPECT_NEAR(model.atDirection(enu), ours, 1e-6);
        Vect3d neu(enu.n, enu.e, enu.u), llh(lat, lon, h);
        const double theirs = rtk.getIonoDelay(t, static_cast<float>(el), neu, llh) * kC;
        worst = std::max(worst, std::fabs(ours - theirs));
        ++compared;
    }
    EXPECT_EQ(compared, 2000);
    EXPECT_LT(worst, 1e-3) << "largest difference " << worst << " m";
    RecordProperty("worst_difference_m", std::to_string(worst));
}

TEST(IonoLayer, PiercePointsLieOnTheShellWithTheirSlantFactor) {
    const gnx::SphericSimpleIonoLayer layer(350e3);
    const double R = gnx::R_E + 350e3;
    phx::PosXYZ rx;
    phx::convert(rx, phx::PosBLH(35 * kDegI, 137 * kDegI, 100));
    const double h = std::sqrt(phx::dot(rx, rx));

    // Zenith: on the receiver's radius at R from the centre, factor 1.
    phx::PosXYZ pierce;
    double factor;
    const phx::PosXYZ zenith(rx.x * 4, rx.y * 4, rx.z * 4);
    layer.getPierce(rx, zenith, pierce, factor);
    EXPECT_NEAR(std::sqrt(phx::dot(pierce, pierce)), R, 1e-6);
    EXPECT_NEAR(pierce.x / rx.x, R / h, 1e-12);
    EXPECT_NEAR(factor, 1.0, 1e-12);

    int compared = 0;
    for (double el : {5.0, 20.0, 45.0, 70.0}) {
        for (double az : {0.0, 100.0, 250.0}) {
            const double cosEl = std::cos(el * kDegI);
            const phx::Axes3d<phx::XYZ, phx::ENU> ax = phx::axesENU(phx::PosBLH(35 * kDegI, 137 * kDegI, 100));
            const double e = cosEl * std::sin(az * kDegI), n = cosEl * std::cos(az * kDegI), u = std::sin(el * kDegI);
            const phx::VecXYZ d(ax.east.x * e + ax.north.x * n + ax.up.x * u, ax.east.y * e + ax.north.y * n + ax.up.y * u,
                                ax.east.z * e + ax.north.z * n + ax.up.z * u);
            const phx::PosXYZ sat(rx.x + 2.2e7 * d.x, rx.y + 2.2e7 * d.y, rx.z + 2.2e7 * d.z);
            phx::PosXYZ p1, p2;
            double f1, f2;
            layer.getPierce(rx, sat, p1, f1);
            layer(rx, sat, p2, f2);
            EXPECT_EQ(p1.x, p2.x);
            layer.getPierceInDirection(rx, d, p2, f2);
            EXPECT_NEAR(std::sqrt(phx::dot(p1, p1)), R, 1e-5);
            EXPECT_NEAR(p1.x, p2.x, 1e-5);
            EXPECT_NEAR(p1.y, p2.y, 1e-5);
            EXPECT_NEAR(p1.z, p2.z, 1e-5);
            EXPECT_NEAR(f1, f2, 1e-12);
            // 1 / cos of the zenith angle at the pierce point, from the geometry itself.
            const double cz = phx::dot(p1, d) / std::sqrt(phx::dot(p1, p1));
            EXPECT_NEAR(f1, 1.0 / cz, 1e-9);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 12);
}

TEST(IonoLayerSsr, FoldsAreTheSeriesOfTheLibraryBasis) {
    using mtx::specfun::routines::spheric;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coef(-3000, 3000);
    struct Case {
        int N, M;
    };
    int compared = 0;
    for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{3, 2}, Case{4, 5}, Case{5, 5}, Case{6, 4}, Case{8, 9}}) {
        SCOPED_TRACE(testing::Message() << "N " << c.N << " M " << c.M);
        std::vector<std::int16_t> s16(100);
        std::vector<std::int32_t> s32(100);
        for (int i = 0; i < 100; ++i) s32[i] = s16[i] = static_cast<std::int16_t>(coef(rng));
        for (double lat : {-1.2, 0.1, 0.9}) {
            for (double lon : {-2.5, 0.4, 3.0}) {
                // The series written out term by term.
                double sum = s16[0] * spheric(0, 0, lat, lon);
                int k = 1;
                if (c.N >= 2) {
                    for (int n = 1; n < c.N; ++n) sum += s16[k++] * spheric(n, 0, lat, lon);
                    for (int m = 1; m <= c.M - 2; ++m) {
                        for (int n = m; n < c.N; ++n) {
                            sum += s16[k++] * spheric(n, m, lat, lon);
                            sum += s16[k++] * spheric(n, -m, lat, lon);
                        }
                    }
                    if (c.N == c.M - 1) {
                        sum += s16[k++] * spheric(c.N, c.N, lat, lon);
                        sum += s16[k++] * spheric(c.N, -c.N, lat, lon);
                    }
                }
                EXPECT_NEAR(gnx::iono_layer_ssr_fold(lat, lon, c.N, c.M, s16.data()), sum * gnx::ssr2tecu, 1e-9);
                EXPECT_NEAR(gnx::iono_layer_ver_fold(lat, lon, c.N, c.M, s32.data()), sum * gnx::ver2tecu, 1e-9);
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 72);
    // The mean term alone: 1/sqrt(4 pi) times sqrt(4 pi) times 0.005 TECU per unit.
    const std::int16_t one[1] = {200};
    EXPECT_NEAR(gnx::iono_layer_ssr_fold(0.3, 0.3, 1, 2, one), 1.0, 1e-12);
}
