/*
 * Checks the troposphere models against reference values and against their formulas written out
 * again in the tests. A model first gets a day of year or weather where it needs one, then a
 * position through initialize, and only then are its zenith delays and mapping functions read.
 * Positions are latitude and longitude in radians and height in metres; mapping functions take the
 * sine of the elevation. The tests share no model, but within a test the calls build on each
 * other, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zest/zest/gnx/troposphere/mmtp_TroposphereModel.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

TEST(PppGptModel, PublishedStationCases) {
    struct Case {
        double latDeg, lonDeg, height;
        int day;
        double N, pressure, temperature;
    };
    // The last case sets the height equal to the undulation, so the station lies at height zero
    // above the geoid. The first stands 200 - 42.900262 = 157.1 m above it, which lowers the
    // pressure from 1018.69 to 999.94.
    const Case cases[] = {
        {45.0, 10.0, 200.0, 100, 42.900262, 999.937001, 10.51716},
        {-30.0, 150.0, 0.0, 28, 28.5917, 1018.395516, 27.263492},
        // Sea-level weather of the published check (day 72 counted from 0 is day 100 counted from 28).
        {45.0, 10.0, 42.900262, 100, 42.900262, 1018.693712226, 11.53830867},
    };
    for (const Case& c : cases) {
        mmtp::GPTModel m;
        // The day has to be set before initialize, which computes the weather from it.
        m.setDayOfYear(c.day);
        m.initialize(Vect3d(c.latDeg * kDeg, c.lonDeg * kDeg, c.height));
        ASSERT_TRUE(m.valid());
        // The second undulation is given to four decimals only, so the tolerance is half a unit of
        // the fourth.
        EXPECT_NEAR(m.undulation(), c.N, 5e-5) << c.latDeg;
        EXPECT_NEAR(m.weather().pressure, c.pressure, 5e-6) << c.latDeg;
        EXPECT_NEAR(m.weather().temperature, c.temperature, 5e-6) << c.latDeg;
        // Both mapping functions are scaled to exactly 1 at the zenith, where the sine of the
        // elevation is 1.
        EXPECT_NEAR(m.dryMappingFunction(1.0), 1.0, 1e-15);
        EXPECT_NEAR(m.wetMappingFunction(1.0), 1.0, 1e-15);
    }
    mmtp::GPTModel m;
    m.setDayOfYear(100);
    m.initialize(Vect3d(45.0 * kDeg, 10.0 * kDeg, 200.0));
    EXPECT_NEAR(m.ch(), 0.063264, 5e-7);
}

TEST(PppGptModel, GmfMatchesTheIersTestCase) {
    mmtp::GPTModel m;
    // 1 January 2009 is MJD 54832, so the day of year is 55055 - 54832 + 1 = 224.
    m.setDayOfYear(224);  // MJD 55055
    m.initialize(Vect3d(0.6708665767, -1.393397187, 844.715));
    // The angle is a zenith distance, so its cosine is the sine of the elevation, about 0.288.
    const double x = std::cos(1.278564131);
    EXPECT_NEAR(m.dryMappingFunction(x), 3.425245519339139, 1e-5);
    EXPECT_NEAR(m.wetMappingFunction(x), 3.449589116182419, 1e-5);
    // The cut-off lies between 9.1e-4 and 9.138e-4. Below it the answer is 0, so a satellite at
    // the horizon gets no delay instead of a huge one.
    EXPECT_EQ(m.dryMappingFunction(9.1e-4), 0.0);
    EXPECT_EQ(m.wetMappingFunction(9.1e-4), 0.0);
    EXPECT_GT(m.wetMappingFunction(9.138e-4), 0.0);
}

TEST(PppGptModel, ValidityDelaysAndRecomputation) {
    mmtp::GPTModel m;
    const Vect3d station(45.0 * kDeg, 10.0 * kDeg, 200.0);
    m.initialize(station);
    EXPECT_FALSE(m.valid());
    EXPECT_EQ(m(0.5), 0.0);  // no day of year yet
    EXPECT_FALSE(m.setDayOfYear(0));
    EXPECT_TRUE(m.setDayOfYear(100));
    m.initialize(station);
    ASSERT_TRUE(m.valid());
    // Saastamoinen hydrostatic delay and the humidity's wet delay, by hand.
    const double dry = 0.0022768 * m.weather().pressure / (1 - 0.00266 * std::cos(90.0 * kDeg) - 2.8e-7 * 200.0);
    EXPECT_NEAR(m.dryZenithDelay(), dry, 1e-12);
    // At 45 degrees the cosine of twice the latitude is zero, which leaves only the height term
    // 2.8e-7 * 200 = 5.6e-5. The delay is about 2.2768 m.
    EXPECT_NEAR(m.dryZenithDelay(), 2.2768 * 0.999937001 / (1 - 5.6e-5), 1e-8);
    // This model reports Celsius, while the vapour pressure formula needs kelvin. With 50 percent
    // humidity, 283.667 K gives e of about 6.4 and a wet delay of about 0.0725 m.
    const double tk = m.weather().temperature + 273.15;
    const double e = 0.5 * std::exp(-37.2465 + 0.213166 * tk - 2.56908e-4 * tk * tk);
    EXPECT_NEAR(m.wetZenithDelay(), 0.0122 + 0.00943 * e, 1e-12);
    EXPECT_NEAR(m(1.0), m.dryZenithDelay() + m.wetZenithDelay(), 1e-12);

    double before[55];
    // The values are copied, because a kept pointer would show a recomputation on both sides of
    // the comparison.
    std::copy(m.aP(), m.aP() + 55, before);
    const double lat0 = m.lastPosition()[0];
    m.initialize(Vect3d(45.0 * kDeg + 6e-6, 10.0 * kDeg + 6e-6, 300.0));  // 8.5e-6 rad away
    // The old position stays although the height changed by 100 m too, so a change of height alone
    // does not trigger the recomputation.
    EXPECT_EQ(m.lastPosition()[0], lat0);
    EXPECT_TRUE(std::equal(before, before + 55, m.aP()));
    // This move is 1.41e-5 rad, so the recomputation threshold lies between 8.5e-6 and 1.41e-5
    // rad.
    m.initialize(Vect3d(45.0 * kDeg + 1e-5, 10.0 * kDeg + 1e-5, 300.0));
    EXPECT_NE(m.lastPosition()[0], lat0);
}

TEST(PppNbuModel, StandardAtmosphereTable) {
    // On day 28 the seasonal part has its full size, and it changes sign in the south: 1015.81 +
    // 2.31 = 1018.12 here and 1015.81 - 2.31 = 1013.50 below.
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 0, 44.4), 1018.12, 1e-9);
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 0, -44.4), 1013.50, 1e-9);
    EXPECT_NEAR(mmtp::nbuInterpolate(100, 2, 15.0), 299.65, 1e-12);  // 15 degree row, no season
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 2, 75.0), 263.65 - 14.5, 1e-12);
    // Poleward of 75 degrees the last row is held, not extrapolated.
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 2, 89.0), 263.65 - 14.5, 1e-12);
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 4, 45.0), 0.00558 - 0.00032, 1e-15);
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 5, 45.0), 2.57 - 0.46, 1e-12);
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 11, 80.0), 0.054736038, 1e-15);
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 6, 80.0), 0.0012045996 - 4.1202191e-5, 1e-15);
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 1, 10.0), 1013.25, 1e-12);
    EXPECT_NEAR(mmtp::nbuInterpolate(28, 12, 10.0), 1013.25, 1e-12);
}

TEST(PppNbuModel, WeatherDelaysAndMapping) {
    mmtp::NBUTroposphereModel m;
    // Before any weather is set the model holds the values of the 15 degree row. Its temperature
    // is in kelvin, unlike the GPT model's.
    EXPECT_NEAR(m.weather().temperature, 299.65, 1e-12);
    EXPECT_NEAR(m.weather().humidity, 26.31, 1e-12);
    EXPECT_FALSE(m.setDayOfYear(367));
    EXPECT_TRUE(m.setDayOfYear(366));
    EXPECT_TRUE(m.setDayOfYear(28));
    // A rejected day must leave the old one in place, because the expected values below use the
    // amplitudes of day 28.
    EXPECT_FALSE(m.setDayOfYear(0));  // the day stays 28

    m.setWeather(15.0, 1000.0, 60.0);
    EXPECT_NEAR(m.weather().temperature, 288.15, 1e-12);
    // The input is 60 percent relative humidity, but the model stores the vapour pressure it
    // stands for.
    EXPECT_NEAR(m.weather().humidity, 9.8450675, 5e-8);

    // Measured weather at the station: no height reduction.
    const double lat = 45.0 * kDeg, h = 100.0;
    m.initialize(Vect3d(lat, 0.0, h));
    ASSERT_TRUE(m.valid());
    // The latitude term vanishes at 45 degrees, so gm is 9.784 * (1 - 2.8e-5) = 9.78373 and the
    // dry delay about 2.277 m.
    const double gm = 9.784 * (1 - 0.00266 * std::cos(2 * lat) - 2.8e-7 * h);
    EXPECT_NEAR(m.dryZenithDelay(), 0.022276538615999996 / gm * 1000.0, 1e-12);
    const double beta = 0.00558 - 0.00032, lambda = 2.57 - 0.46;
    EXPECT_NEAR(m.wetZenithDelay(), 109.65462799999999 / (gm * (lambda + 1) - beta * 287.054) * 9.8450675 / 288.15,
                1e-8);

    // Table weather at sea level, reduced to the station.
    m.setWeather();
    // setWeather without arguments goes back to the table, and initialize must run again to look
    // it up for this latitude and reduce it to the height.
    m.initialize(Vect3d(lat, 0.0, h));
    // Each value is the average minus the amplitude; the pressure amplitude is negative, hence the
    // plus sign.
    const double T = 283.15 - 11.0, P = 1015.75 + 2.25, e = 11.66 - 7.24;
    // l is about -0.001935. Times the exponent 6.495 this lowers the pressure from 1018 to about
    // 1005.3 at 100 m.
    const double l = std::log(1 - beta * h / T);
    EXPECT_NEAR(m.dryZenithDelay(), 0.022276538615999996 / gm * std::exp(l * 9.80665 / (beta * 287.054)) * P, 1e-12);
    EXPECT_NEAR(m.wetZenithDelay(),
                109.65462799999999 / (gm * (lambda + 1) - beta * 287.054) *
                    std::exp(((lambda + 1) * 9.80665 / (beta * 287.054) - 1) * l) * e / T,
                1e-12);
    EXPECT_NEAR(m.wetMappingFunction(1.0), 1.0, 1e-15);
    EXPECT_NEAR(m.dryMappingFunction(1.0), 1.0, 1e-15);
    EXPECT_EQ(m.dryMappingFunction(-0.1), 0.0);
    EXPECT_EQ(m.wetMappingFunction(-0.1), 0.0);
    // Below x = 0.001 the height term is held at x = 0.001.
    mmtp::NBUTroposphereModel seaLevel;  // same fractions, no height term
    // The day must match that of m, or the fractions would not cancel in the difference below.
    seaLevel.setDayOfYear(28);
    seaLevel.initialize(Vect3d(lat, 0.0, 0.0));
    const double heightTerm =
        (1000.0 - 1.0000251620178218 / mmtp::continuedFraction(0.001, 2.53e-5, 0.00549, 0.00114)) * h / 1000.0;
    // At x = 0 the term's 1/x would be infinite. Held at 0.001 it is (1000 - 990.26) * 0.1, about
    // 0.97.
    for (double x : {0.0, 0.0005, 0.001}) {
        EXPECT_NEAR(m.dryMappingFunction(x) - seaLevel.dryMappingFunction(x), heightTerm, 1e-9) << x;
    }
    EXPECT_NEAR(m(1.0), m.dryZenithDelay() + m.wetZenithDelay(), 1e-12);

    mmtp::NBUTroposphereModel fresh;
    fresh.setWeather();  // neither day nor position: not valid
    fresh.initialize(Vect3d(lat, 0.0, h));
    // The GPT model stays invalid without a day of year; this one does not need one to become
    // valid.
    EXPECT_TRUE(fresh.valid());  // initialize takes the weather's flag
}

}  // namespace

namespace {

TEST(PppGoadGoodman, DefaultWeatherAndMapping) {
    mmtp::GoadGoodmanTroposphereModel m;
    EXPECT_NEAR(m.dryZenithDelay(), 2.230318198874298, 1e-12);
    EXPECT_NEAR(m.wetZenithDelay(), 0.12456433511371766, 1e-12);
    // The coefficient is the top of the dry layer in metres; the modified form below uses the same
    // 42.996 in kilometres as top0.
    EXPECT_NEAR(m.dryMapCoeff(), 42995.88722560032, 1e-7);
    EXPECT_NEAR(m.wetMapCoeff(), 12707.458744721605, 1e-7);
    // The zenith delays can be read right after construction, but the mapping functions give 0
    // until initialize has run.
    EXPECT_EQ(m.dryMappingFunction(0.5), 0.0);  // not initialised
    m.initialize(Vect3d(0.5, 0.1, 0.0));
    ASSERT_TRUE(m.valid());
    EXPECT_NEAR(m.dryMappingFunction(1.0), 1.000512, 5e-7);
    EXPECT_NEAR(m.wetMappingFunction(1.0), 1.000571, 5e-7);
    EXPECT_NEAR(m.dryMappingFunction(0.1), 9.12154, 5e-6);
    EXPECT_NEAR(m.wetMappingFunction(0.1), 9.70161, 5e-6);
    EXPECT_EQ(m.wetMappingFunction(-0.1), 0.0);
    // The series' plain form at the zenith: h/5 for a layer of height h.
    EXPECT_NEAR(mmtp::GoadGoodmanTroposphereModel::mappingFunction(-1.0 / 1000.0, 0.0, 1000.0), 200.0, 1e-9);
    // These mapping functions are not scaled to 1 at the zenith, so the factors must stay in the
    // sum.
    EXPECT_NEAR(m(1.0), m.dryZenithDelay() * m.dryMappingFunction(1.0) + m.wetZenithDelay() * m.wetMappingFunction(1.0),
                1e-15);
}

TEST(PppGoadGoodman, HeightAndModifiedForms) {
    mmtp::GoadGoodmanHeightTroposphereModel h;
    h.setWeather(290.0 - 273.15, 1000.0, 50.0);
    EXPECT_TRUE(h.setWeatherHeight(0.0));
    h.initialize(Vect3d(0.5, 0.1, 100.0));
    EXPECT_NEAR(h.dryMappingFunction(1.0), 1.0, 1e-15);
    EXPECT_NEAR(h.wetMappingFunction(1.0), 1.0, 1e-15);
    // A negative sine is treated as 0 and gives the horizon's factor, where the plain form returns
    // 0.
    EXPECT_EQ(h.dryMappingFunction(-0.3), h.dryMappingFunction(0.0));
    EXPECT_GT(h.dryMappingFunction(0.1), 9.0);
    // Zenith delays by hand: 0.2 (top - h) P q^5.246 / 1000 g ((top - h) / top)^4 with q = 1.
    const double T0 = 290.0 + 0.65, g = 0.077624 / T0, top = 11.385 / g;
    // The top is about 42629 m, which gives a delay of about 2.25 m, inside the bounds below.
    EXPECT_NEAR(h.dryZenithDelay(), 0.2 * (top - 100) * 1000.0 / 1000.0 * g * std::pow((top - 100) / top, 4), 1e-12);
    EXPECT_GT(h.dryZenithDelay(), 2.2);
    EXPECT_LT(h.dryZenithDelay(), 2.4);

    mmtp::ModGoadGoodmanTroposphereModel mod;
    mod.setWeather();
    EXPECT_TRUE(mod.setWeatherHeight(0.0));
    mod.initialize(Vect3d(0.5, 0.1, 200.0));
    const double top0 = 0.14666855611666496 * 293.15;
    // The mapping function carries the layer's thickness, (42.996 - 0.2) / 5 = 8.559 at the
    // zenith. The zenith delay of about 0.2547 leaves it out, so only their product, about 2.18 m,
    // is a full delay.
    EXPECT_NEAR(mod.dryMappingFunction(1.0), (top0 - 0.2) / 5.0, 1e-12);
    EXPECT_NEAR(mod.dryZenithDelay(), 7.7624e-5 / 293.15 * 980.0 * std::pow((top0 - 0.2) / top0, 4) * 1000.0, 1e-12);
    EXPECT_GT(mod.dryMappingFunction(0.1) / mod.dryMappingFunction(1.0), 9.0);
}

TEST(PppNeillModel, CoefficientsAndDelays) {
    // Published 15 degree rows, by hand: F(x) = x + a / (x + b / (x + c)).
    auto frac = [](double x, double a, double b, double c) { return x + a / (x + b / (x + c)); };
    const double x = std::sin(10.0 * kDeg);
    const double ha = 0.0012769934, hb = 0.0029153695, hc = 0.062610505;
    const double wa = 0.00058021897, wb = 0.0014275268, wc = 0.043472961;
    // The 15 degree row has no seasonal part, so both days must give the same factors.
    for (int day : {28, 200}) {
        mmtp::NeillTroposphereModel m;
        m.setDayOfYear(day);
        m.initialize(Vect3d(10.0 * kDeg, 0.3, 0.0));
        EXPECT_NEAR(m.dryZenithDelay(), 2.29951, 1e-15);
        EXPECT_NEAR(m.wetZenithDelay(), 0.1, 1e-15);
        EXPECT_NEAR(m.dryMappingFunction(x), frac(1, ha, hb, hc) / frac(x, ha, hb, hc), 1e-12) << day;
        EXPECT_NEAR(m.wetMappingFunction(x), frac(1, wa, wb, wc) / frac(x, wa, wb, wc), 1e-12) << day;
        EXPECT_GT(m.wetMappingFunction(9e-4), 0.0);
        EXPECT_EQ(m.wetMappingFunction(8.9e-4), 0.0);
        EXPECT_EQ(m.dryMappingFunction(8.9e-4), 0.0);
    }
    // 75 degrees and beyond: averages minus amplitudes in the season; the south half a year later.
    mmtp::NeillTroposphereModel north, south, later;
    north.setDayOfYear(28);
    south.setDayOfYear(28);
    // The day 183 days later stands for the opposite season.
    later.setDayOfYear(28 + 183);
    north.initialize(Vect3d(80.0 * kDeg, 0.0, 1000.0));
    south.initialize(Vect3d(-80.0 * kDeg, 0.0, 1000.0));
    later.initialize(Vect3d(80.0 * kDeg, 0.0, 1000.0));
    const double a = 0.0012045996 - 4.1202191e-5, b = 0.0029024912 - 1.1723375e-4, c = 0.064258455 - 0.0017037206;
    // The height is 1 km, hence the factor 1.0; the term adds about 0.0039 at 10 degrees
    // elevation.
    const double height = (1 / x - 1.0000251620178218 / frac(x, 2.53e-5, 0.00549, 0.00114)) * 1.0;
    EXPECT_NEAR(north.dryMappingFunction(x), frac(1, a, b, c) / frac(x, a, b, c) + height, 1e-12);
    // The tolerance is wide because 183 days are not exactly half a year.
    EXPECT_NEAR(south.dryMappingFunction(x), later.dryMappingFunction(x), 2e-4);
    // The dry delay falls by exp(-0.116) per kilometre of height, here to about 2.05 m.
    EXPECT_NEAR(north.dryZenithDelay(), 2.29951 * std::exp(-0.116), 1e-15);
}

}  // namespace
