/*
 * Checks the troposphere models against independent references: RTKLIB's Niell mapping, a
 * Saastamoinen formula written out here, and a numerical integral of the quartic refractivity
 * profile. A model gets its day and weather first, then initialize with a position fixes the
 * zenith delays, and the mapping functions scale them for the sine of the elevation. Order
 * matters, because default weather for the NBU model depends on a latitude that initialize
 * supplies. The remaining cases pin down refusals, horizon limits and heights far out of range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <random>

#include "gnx/troposphere/gnx_TroposphereModel.h"

// RTKLIB (Debian's librtklib) as an independent second opinion: its Niell mapping and Saastamoinen.
extern "C" {
// Passed by value across a C interface, so the field order and types must match the library's own
// time structure; the linker can't detect a mismatch.
struct RtklibTime {
    std::time_t time;
    double sec;
};
RtklibTime epoch2time(const double* ep);
// Returns the dry mapping and writes the wet one through mapfw. Angles are in radians and the
// height in metres.
double tropmapf(RtklibTime time, const double pos[3], const double azel[2], double* mapfw);
double tropmodel(RtklibTime time, const double pos[3], const double azel[2], double humi);
}

namespace {
constexpr double kTropoDeg = 3.14159265358979323846 / 180.0;

// Numerical integral of (1 + a x + b x^2)^4 over [0, r], the quartic profile along the path.
double profileIntegral(double a, double b, double r) {
    // Simpson's rule needs an even number of intervals, otherwise the 4, 2, 4 pattern of weights
    // does not close properly at the far end.
    const int n = 20000;
    const double h = r / n;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double x = i * h;
        const double p = 1.0 + a * x + b * x * x;
        const double w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        sum += w * p * p * p * p;
    }
    return sum * h / 3.0;
}

RtklibTime dayStart(int year, int day) {
    const double ep[6] = {double(year), 1, 1, 0, 0, 0};
    RtklibTime t = epoch2time(ep);
    // Day 1 is January 1 itself, so day 28 adds 27 days.
    t.time += static_cast<std::time_t>(day - 1) * 86400;
    return t;
}
}  // namespace

TEST(GnxTroposphere, CommonSettersAndTheirRefusals) {
    gnx::TroposphereModel_NBU nbu;
    gnx::TroposphereModel_Neill neill;
    gnx::TroposphereModel_GoadGoodman gg;
    gnx::TroposphereModel_GoadGoodmanHeight ggh;
    gnx::TroposphereModel_ModGoadGoodman mgg;
    for (gnx::TroposphereDelayModel_Base* m :
         std::initializer_list<gnx::TroposphereDelayModel_Base*>{&nbu, &neill, &gg, &ggh, &mgg}) {
        EXPECT_EQ(m->dayOfYear(), -1);
        EXPECT_FALSE(m->setDayOfYear(0));
        EXPECT_EQ(m->dayOfYear(), -1);
        EXPECT_TRUE(m->setDayOfYear(366));
        EXPECT_FALSE(m->setDayOfYear(367));
        // A refused day does more than return false: it discards the 366 accepted just before and
        // leaves the day unset.
        EXPECT_EQ(m->dayOfYear(), -1);
        EXPECT_TRUE(m->setWeather(15, 1000, 40));
        EXPECT_TRUE(m->defaultWeather());
    }
    // Sensor height matters just to the two height-aware Goad-Goodman models; the other three
    // refuse it.
    EXPECT_FALSE(nbu.setWeatherHeight(100));
    EXPECT_FALSE(neill.setWeatherHeight(100));
    EXPECT_FALSE(gg.setWeatherHeight(100));
    EXPECT_TRUE(ggh.setWeatherHeight(100));
    EXPECT_TRUE(mgg.setWeatherHeight(100));
    // Before initialisation the NBU and Goad-Goodman mappings answer 0.
    gnx::TroposphereModel_NBU fresh;
    EXPECT_EQ(fresh.dryMappingFunction(0.5), 0.0);
    EXPECT_EQ(gnx::TroposphereModel_GoadGoodman().wetMappingFunction(0.5), 0.0);
}

TEST(GnxTroposphere, NbuZenithDelaysMatchSaastamoinenAndNiellMappingMatchesRtklib) {
    int compared = 0;
    // Covers both hemispheres and latitudes on either side of the 15 to 75 degree range of the
    // Niell table.
    for (double lat : {-80.0, -45.0, -20.0, 0.0, 10.0, 35.0, 45.0, 52.5, 80.0}) {
        for (int day : {1, 28, 120, 200, 300}) {
            for (double h : {0.0, 1500.0}) {
                SCOPED_TRACE(testing::Message() << lat << " " << day << " " << h);
                gnx::TroposphereModel_NBU nbu;
                ASSERT_TRUE(nbu.setDayOfYear(day));
                nbu.initialize(phx::PosBLH(lat * kTropoDeg, 0.3, h));  // latitude known from here on
                // The default weather is chosen for the latitude stored by the first initialize.
                // The second call is needed to recompute the zenith delays from that weather.
                nbu.defaultWeather();
                nbu.initialize(phx::PosBLH(lat * kTropoDeg, 0.3, h));
                // Saastamoinen's hydrostatic term with the UNB3 pressure reduced to the height.
                const auto& w = nbu.weather();
                const double beta = gnx::nbuInterpolate({6.30e-3, 6.05e-3, 5.58e-3, 5.39e-3, 4.53e-3},
                                                        {0, 0.25e-3, 0.32e-3, 0.81e-3, 0.62e-3}, lat, day);
                // Pressure falls with height through the temperature lapse rate beta, in kelvin
                // per metre; at height 0 the factor is 1.
                const double p = w.pressure * std::pow(1 - beta * h / w.temperature, 9.80665 / (287.054 * beta));
                const double saast = 0.0022768 * p / (1 - 0.00266 * std::cos(2 * lat * kTropoDeg) - 0.00028 * h / 1e3);
                EXPECT_NEAR(nbu.dryZenithDelay(), saast, 1e-3);
                EXPECT_GT(nbu.wetZenithDelay(), 0.005);
                EXPECT_LT(nbu.wetZenithDelay(), 0.4);

                const double pos[3] = {lat * kTropoDeg, 0.3, h};
                for (double el : {3.0, 10.0, 30.0, 90.0}) {
                    const double azel[2] = {0.0, el * kTropoDeg};
                    double wet = 0;
                    const double dry = tropmapf(dayStart(2021, day), pos, azel, &wet);
                    const double s = std::sin(el * kTropoDeg);
                    // The tolerance is relative because the mapping grows from 1 at the zenith to
                    // more than ten at 3 degrees.
                    EXPECT_NEAR(nbu.dryMappingFunction(s), dry, 1e-9 * dry) << el;
                    EXPECT_NEAR(nbu.wetMappingFunction(s), wet, 1e-9 * wet) << el;
                    ++compared;
                }
            }
        }
    }
    // 360 comparisons, which proves that no loop was cut short.
    EXPECT_EQ(compared, 9 * 5 * 2 * 4);
}

TEST(GnxTroposphere, NbuAndNeillEdgeCases) {
    gnx::TroposphereModel_NBU nbu;
    nbu.setDayOfYear(100);
    nbu.initialize(phx::PosBLH(0.6, 0.1, 2000.0));
    EXPECT_EQ(nbu.dryMappingFunction(-0.01), 0.0);
    EXPECT_EQ(nbu.wetMappingFunction(-0.01), 0.0);
    // Below 0.001 the height term is held at 1/s = 1000 and f_ht(0.001).
    gnx::ChainFraction ht;
    ht.set(2.53e-5, 5.49e-3, 1.14e-3);
    gnx::TroposphereModel_NBU flat;  // the hydrostatic part alone: the same place at height 0
    flat.setDayOfYear(100);
    flat.initialize(phx::PosBLH(0.6, 0.1, 0.0));
    // The factor 2.0 is the height of 2000 m in kilometres. Without the floor, 1/s at 0.0005 would
    // be 2000 and the height term would keep growing towards the horizon.
    EXPECT_NEAR(nbu.dryMappingFunction(0.0005), flat.dryMappingFunction(0.0005) + 2.0 * (1000 - ht(0.001)), 1e-9);

    gnx::TroposphereModel_Neill neill;
    neill.setDayOfYear(150);
    neill.setWeather(40, 500, 100);  // the weather does not enter the zenith delays
    neill.initialize(phx::PosBLH(0.7, 0.2, 0.0));
    // Both zenith delays are constants of this model, which is why the extreme weather set above
    // leaves no trace.
    EXPECT_EQ(neill.dryZenithDelay(), 2.29951);
    EXPECT_EQ(neill.wetZenithDelay(), 0.1);
    EXPECT_EQ(neill.dryMappingFunction(0.00089), 0.0);
    EXPECT_EQ(neill.wetMappingFunction(0.00089), 0.0);
    // The cut-off is inclusive: 0.0009 is the lowest sine tested that still gets a mapping.
    EXPECT_GT(neill.dryMappingFunction(0.0009), 0.0);
    // The same mapping as NBU at height 0 (both Niell).
    gnx::TroposphereModel_NBU same;
    same.setDayOfYear(150);
    same.initialize(phx::PosBLH(0.7, 0.2, 0.0));
    EXPECT_DOUBLE_EQ(neill.dryMappingFunction(0.2), same.dryMappingFunction(0.2));
    EXPECT_DOUBLE_EQ(neill.wetMappingFunction(0.2), same.wetMappingFunction(0.2));
    // Latitudes beyond the table use its end rows; the south takes the opposite season.
    auto niellDry = [](double latDeg, int day) {
        // A new model for each call, so no day or position carries over between the compared
        // cases.
        gnx::TroposphereModel_Neill m;
        m.setDayOfYear(day);
        m.initialize(phx::PosBLH(latDeg * kTropoDeg, 0, 0));
        return m.dryMappingFunction(0.1);
    };
    EXPECT_EQ(niellDry(10, 50), niellDry(15, 50));
    EXPECT_EQ(niellDry(80, 50), niellDry(75, 50));
    // Day 28 is the extreme of the seasonal cosine, and 91 days later, about a quarter of a year,
    // it is near zero, which makes mid the seasonless reference.
    const double north = niellDry(45, 28), south = niellDry(-45, 28), mid = niellDry(45, 28 + 91);
    EXPECT_GT(std::fabs(north - mid), 1e-4);
    EXPECT_LT((north - mid) * (south - mid), 0.0);  // opposite seasons about the seasonless value
    EXPECT_NEAR((north - mid) / (mid - south), 1.0, 0.01);
    // Latitude 45 is the third row, average 3 and amplitude 1. In the north day 28 gives 3 - 1 =
    // 2, in the south 3 + 1 = 4, which equals 2 * 3 - 2.
    EXPECT_EQ(gnx::nbuInterpolate({1, 2, 3, 4, 5}, {0, 1, 1, 1, 1}, -45, 28),
              2 * gnx::nbuInterpolate({1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, 45, 28) -
                  gnx::nbuInterpolate({1, 2, 3, 4, 5}, {0, 1, 1, 1, 1}, 45, 28));
}

TEST(GnxTroposphere, GoadGoodmanSeriesIsTheProfileIntegral) {
    // A fixed seed keeps the 20 elevations the same on every run with a given standard library.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> sine(0.05, 1.0);
    for (int i = 0; i < 20; ++i) {
        const double s = sine(rng), h = 43000.0, R = 6378137.0;
        const double c2 = 1 - s * s;
        // Length of the straight path from the Earth's surface to the shell at height h. At the
        // zenith, s = 1, it is h itself.
        const double r = std::sqrt((R + h) * (R + h) - R * R * c2) - R * s;
        // Coefficients of the profile along that path. At the zenith a is -1/h and b is 0, so the
        // integral of (1 - x/h)^4 is h/5, or 8600 m.
        const double a = -s / h, b = -c2 / (2 * R * h);
        const double reference = profileIntegral(a, b, r);
        EXPECT_NEAR(gnx::TroposphereModel_GoadGoodman::mappingFunction(a, b, r), reference, 1e-9 * reference);
        EXPECT_NEAR(gnx::TroposphereModel_GoadGoodmanHeight::mappingFunction(a, b, r), reference, 1e-7 * reference);
    }
}

TEST(GnxTroposphere, GoadGoodmanDefaultsAndFullDelays) {
    gnx::TroposphereModel_GoadGoodman gg;
    // The constructor already applies default weather, 20 degrees, 980 hPa and 50 percent
    // humidity, so zenith delays exist before initialize; the mappings do not.
    EXPECT_NEAR(gg.dryZenithDelay(), 2.230318198874298, 1e-12);
    EXPECT_NEAR(gg.wetZenithDelay(), 0.12456433511371766, 1e-12);
    EXPECT_NEAR(gg.dryMapCoeff(), 42995.88722560032, 1e-8);
    EXPECT_NEAR(gg.wetMapCoeff(), 12707.458744721605, 1e-8);
    gg.initialize(phx::PosBLH(0.5, 0.5, 0.0));
    // At the zenith the mapping differs slightly from 1 (293 K against 293.15 K); the products are the
    // full Hopfield delays N h / 5.
    const double dry1 = gg.dryMappingFunction(1.0), wet1 = gg.wetMappingFunction(1.0);
    EXPECT_NE(dry1, 1.0);
    EXPECT_NEAR(dry1, 1.0, 1e-3);
    EXPECT_NEAR(wet1, 1.0, 1e-2);
    const double nd = 7.7624e-5 * 980 / 293.15;
    // The temperature mismatch cancels in the product: 2.230318 * 293.15 / 293 is about 2.23146 m.
    // Zenith delay and mapping therefore have to come from the same model.
    EXPECT_NEAR(gg.dryZenithDelay() * dry1, nd * gg.dryMapCoeff() / 5, 1e-9);
    const double e = gnx::waterVapourPressure(50, 293.15);
    const double nw = (371900.0 / 293.15 - 12.92) * 1e-6 * e / 293.15;
    EXPECT_NEAR(gg.wetZenithDelay() * wet1, nw * gg.wetMapCoeff() / 5, 1e-9);
    EXPECT_GT(gg.dryMappingFunction(0.1), 9.0);
    EXPECT_EQ(gg.dryMappingFunction(-0.1), 0.0);

    gnx::TroposphereModel_GoadGoodman built(10, 1010, 70), set;
    set.setWeather(10, 1010, 70);
    // Exact equality, since the constructor takes the same temperature, pressure and humidity as
    // setWeather and must lead to the same state.
    EXPECT_EQ(built.dryZenithDelay(), set.dryZenithDelay());
    EXPECT_EQ(built.wetZenithDelay(), set.wetZenithDelay());
    EXPECT_EQ(built.wetMapCoeff(), set.wetMapCoeff());
}

TEST(GnxTroposphere, HeightAwareGoadGoodmanVariants) {
    // With the sensor and the receiver at sea level the height-aware model gives the zenith delays of
    // the quartic profile and mapping 1 at the zenith.
    gnx::TroposphereModel_GoadGoodmanHeight ggh;
    ggh.initialize(phx::PosBLH(0.5, 0.5, 0.0));
    const double t = 293.15;
    // The refractivity factor 0.077624 / t cancels, leaving 0.2 * 11.385 * 0.98, about 2.23146 m.
    EXPECT_NEAR(ggh.dryZenithDelay(), 0.2 * 11.385 / (0.077624 / t) * 0.98 * 0.077624 / t, 1e-9);
    EXPECT_NEAR(ggh.dryMappingFunction(1.0), 1.0, 1e-6);
    EXPECT_NEAR(ggh.wetMappingFunction(1.0), 1.0, 1e-6);
    EXPECT_GT(ggh.dryMappingFunction(0.1), 9.0);
    // Below the horizon this model holds the sine at 0 and keeps the horizon value, whereas the
    // plain Goad-Goodman model answers 0.
    EXPECT_EQ(ggh.dryMappingFunction(-0.5), ggh.dryMappingFunction(0.0));
    // A receiver 1000 m up sees less atmosphere.
    gnx::TroposphereModel_GoadGoodmanHeight up;
    up.initialize(phx::PosBLH(0.5, 0.5, 1000.0));
    EXPECT_LT(up.dryZenithDelay(), ggh.dryZenithDelay());
    // Integrating a quartic profile from the receiver to the top gives a fifth power of the
    // remaining height: (41995.887 / 42995.887)^5 is about 0.889.
    EXPECT_NEAR(up.dryZenithDelay() / ggh.dryZenithDelay(), std::pow((42995.887 - 1000) / 42995.887, 5), 1e-4);

    gnx::TroposphereModel_ModGoadGoodman mgg;
    mgg.initialize(phx::PosBLH(0.5, 0.5, 0.0));
    EXPECT_NEAR(mgg.dryMappingFunction(1.0), 1.0, 1e-12);
    EXPECT_NEAR(mgg.wetMappingFunction(1.0), 1.0, 1e-12);
    // The two height-aware models use different formulas, so they are asked to agree to a
    // millimetre at the zenith and to 0.05 in the mapping at low elevation.
    EXPECT_NEAR(mgg.dryZenithDelay(), ggh.dryZenithDelay(), 1e-3);
    EXPECT_GT(mgg.dryMappingFunction(0.1), 9.0);
    EXPECT_NEAR(mgg.dryMappingFunction(0.1), ggh.dryMappingFunction(0.1), 0.05);
    mgg.initialize(phx::PosBLH(0.5, 0.5, -600001.0));
    // A height this far below the surface gives zero delays, which also replace the ones from the
    // earlier initialize on the same object.
    EXPECT_EQ(mgg.dryZenithDelay(), 0.0);
    EXPECT_EQ(mgg.wetZenithDelay(), 0.0);
}
