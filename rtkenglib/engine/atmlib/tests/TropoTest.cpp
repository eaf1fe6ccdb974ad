/*
 * Checks the troposphere models against fixed numbers, mostly for one station at 45 N, 10 E on day
 * 72. station() copies settings into a Tropo and runs init(), after which the tests read both the
 * intermediate fields and the delays, so a failure shows at which stage a value went wrong.
 * Further tests call the GPT and Legendre functions directly, and the last one covers the copy
 * from the engine's settings.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "atmlib/Atm.h"

namespace {

constexpr double kRadPerDeg = M_PI / 180.0;

// The type argument replaces the tropoType in s, so the same settings can be run through both
// models. h is in metres.
ATM::Tropo station(TYPES::TropoType type, double h, const ATM::TropoSettings& s = ATM::TropoSettings()) {
    ATM::Tropo t;
    t.set = s;
    t.set.tropoType = type;
    t.init(Vect3d(45 * kRadPerDeg, 10 * kRadPerDeg, h), 72);
    return t;
}

// init() is not called here: these are the member initialisers, and dry is far from the 0.265 that
// init() computes for the default weather.
TEST(Tropo, ConstructionValues) {
    const ATM::Tropo t;
    EXPECT_EQ(t.P, 1010.0);
    EXPECT_EQ(t.Hd, 42.9958);
    EXPECT_EQ(t.dry, 2.62171e-10);
    EXPECT_EQ(t.rad, 6378.137);
    EXPECT_EQ(t.type, TYPES::Rapoport);
    EXPECT_EQ(t.set.humidity, 50.0);
}

TEST(Tropo, RapoportDefaultWeather) {
    const ATM::Tropo t = station(TYPES::Rapoport, 100);
    EXPECT_NEAR(t.Hd, 42.995887226, 1e-9);
    EXPECT_NEAR(t.Hw, 11.511421295, 1e-9);
    EXPECT_NEAR(t.dry, 0.264961304, 1e-9);
    EXPECT_NEAR(t.wet, 0.048376252, 1e-9);
    // Sum of both parts: 0.048376 * 2.282284 wet plus 0.264961 * 8.579177 dry, where 8.579177 is
    // (Hd - H0) / 5.
    EXPECT_NEAR(t.eval(1), 2.383558403, 1e-9);
    EXPECT_NEAR(t.evalDry(1), 2.273150044, 1e-9);
    EXPECT_NEAR(t.map(1), 2.282284259, 1e-9);
    EXPECT_NEAR(t.map(1), (t.Hw - t.H0) / 5, 1e-12);
    EXPECT_NEAR(t.eval(0.1), 21.801522832, 1e-8);
}

TEST(Tropo, UnbAbcDefaultWeather) {
    const ATM::Tropo t = station(TYPES::UNBabc, 100);
    EXPECT_NEAR(t.P_h, 998.130217335, 1e-9);
    EXPECT_NEAR(t.T_h, 19.3352, 1e-9);
    EXPECT_NEAR(t.rho_h, 46.902126024, 1e-9);
    EXPECT_NEAR(t.fg, 0.999972, 1e-12);
    EXPECT_NEAR(t.dry, 2.272479248, 1e-9);
    EXPECT_NEAR(t.wet, 0.104432825, 1e-9);
    // Both mapping values are 1 at the zenith, so the delay is simply dry + wet.
    EXPECT_NEAR(t.eval(1), 2.376912073, 1e-9);
    EXPECT_NEAR(t.map(1), 1.0, 1e-12);
    EXPECT_NEAR(t.map(0.5), 1.996456391, 1e-9);
    EXPECT_NEAR(t.map(0.1), 9.497171411, 1e-9);
    EXPECT_NEAR(t.eval(0.1), 21.572367013, 1e-8);
}

// The two models move the weather in opposite directions from the 50 m reference. With a lapse
// rate of 0.0064685 per metre, Rapoport goes down to sea level, 15 + 0.323425, and UNBabc up to
// the station at 100 m, 15 - 0.323425.
TEST(Tropo, WeatherGivenAtAReferenceHeight) {
    ATM::TropoSettings s;
    s.temperature = 15;
    s.pressure = 1000;
    s.humidity = 60;
    s.refHeight = 50;
    const ATM::Tropo r = station(TYPES::Rapoport, 100, s);
    EXPECT_NEAR(r.P, 1005.918361314, 1e-9);
    EXPECT_NEAR(r.T, 15.323425, 1e-9);
    EXPECT_NEAR(r.rho, 61.94981131, 1e-8);
    EXPECT_NEAR(r.eval(1), 2.366957874, 1e-9);
    const ATM::Tropo u = station(TYPES::UNBabc, 100, s);
    EXPECT_NEAR(u.P_h, 994.109827073, 1e-9);
    EXPECT_NEAR(u.T_h, 14.676575, 1e-9);
    EXPECT_NEAR(u.rho_h, 58.111557144, 1e-9);
    EXPECT_NEAR(u.eval(1), 2.361108516, 1e-9);
}

TEST(Tropo, GeoidHeight) {
    ATM::TropoSettings s;
    s.geoidModel = true;
    const ATM::Tropo t = station(TYPES::UNBabc, 200, s);
    EXPECT_NEAR(t.H0, 0.157099738, 1e-9);  // undulation 42.900262 m
    ATM::Legendre55 l;
    const Vect3d llh(-30 * kRadPerDeg, 150 * kRadPerDeg, 0.0);
    l.init(llh);
    Vect3d pos;
    ATM::boehmGeoidHeight(llh, pos, l);
    // The input height is 0, so the result is the negated undulation at this place.
    EXPECT_NEAR(pos.hgt, -28.5917, 1e-4);
    EXPECT_EQ(pos.lat, llh.lat);
}

TEST(Tropo, GptSeaLevelWeather) {
    ATM::Legendre55 l;
    l.init(Vect3d(45 * kRadPerDeg, 10 * kRadPerDeg, 0));
    double p0 = 0, t0 = 0;
    ATM::boehm(72, p0, t0, l);
    EXPECT_NEAR(p0, 1018.693712226, 1e-9);
    EXPECT_NEAR(t0, 11.53830867, 1e-8);

    // The configured weather is ignored, the humidity is brought to sea level.
    ATM::TropoSettings s;
    s.meteoModel = true;
    s.geoidModel = true;
    s.pressure = 900;
    s.temperature = -5;
    const ATM::Tropo t = station(TYPES::UNBabc, 200, s);
    EXPECT_NEAR(t.P, 1018.693712226, 1e-9);
    EXPECT_NEAR(t.T, 11.53830867, 1e-8);
    EXPECT_EQ(t.refH, 0.0);
    EXPECT_NEAR(t.H0, 0.157099738, 1e-9);
    EXPECT_NEAR(t.P_h, 999.937001006, 1e-9);
    // T is a sea-level value and refH is 0, so the whole orthometric height of 157.1 m counts, not
    // the 200 m given: 11.5383 - 157.1 * 0.006344.
    EXPECT_NEAR(t.T_h, 10.541632538, 1e-9);
    EXPECT_NEAR(t.eval(1), 2.335353710, 1e-9);
    s.refHeight = 100;
    // 6.396e-2 is 6.396e-4 * 100 m; the 50 % becomes about 53.3 %.
    EXPECT_NEAR(station(TYPES::UNBabc, 200, s).rho, 50 * std::exp(6.396e-2), 1e-12);
}

// Compares terms with their closed forms at the places n(n+1)/2 + m, so both the values and the
// storage order are pinned. P11 is positive, which fixes the sign convention the coefficient
// tables are used with.
TEST(Tropo, LegendreTerms) {
    ATM::Legendre55 l;
    const double lat = 0.7, lon = 0.3, t = std::sin(lat), c = std::cos(lat);
    l.init(Vect3d(lat, lon, 0));
    EXPECT_NEAR(l.aP(0), 1.0, 1e-15);
    EXPECT_NEAR(l.aP(1), t, 1e-15);                  // P10
    EXPECT_NEAR(l.aP(2), c * std::cos(lon), 1e-15);  // P11
    EXPECT_NEAR(l.bP(2), c * std::sin(lon), 1e-15);
    EXPECT_NEAR(l.aP(3), 0.5 * (3 * t * t - 1), 1e-15);                                // P20
    EXPECT_NEAR(l.aP(5), 3 * c * c * std::cos(2 * lon), 1e-14);                        // P22
    // The last of the 55 entries; its large factor is the reason for the wider tolerance.
    EXPECT_NEAR(l.aP(45 + 9), 34459425.0 * std::pow(c, 9) * std::cos(9 * lon), 1e-6);  // P99 = 17!! c^9
    EXPECT_EQ(l.bP(0), 0.0);
    // 19! is the last table entry and is exactly representable as a double, so equality holds.
    EXPECT_EQ(ATM::Legendre55::dfac[19], 121645100408832000.0);
}

TEST(Tropo, GuardsAndRepeatedInit) {
    for (auto type : {TYPES::Rapoport, TYPES::UNBabc}) {
        ATM::Tropo t = station(type, 100);
        EXPECT_EQ(t.eval(0.0), 0.0);
        EXPECT_EQ(t.eval(-0.2), 0.0);
        EXPECT_EQ(t.evalDry(0.0), 0.0);
        EXPECT_GT(t.map(-0.2), -1e300);  // no guard on the mapping value
        const double before = t.eval(0.3);
        t.init(Vect3d(45 * kRadPerDeg, 10 * kRadPerDeg, 100), 72);
        EXPECT_EQ(t.eval(0.3), before);
        // 19.5 km on either side of zero exceeds the limit of 19 km on the size of H0.
        for (double h : {19500.0, -19500.0}) {
            ATM::Tropo far = station(type, h);
            EXPECT_EQ(far.eval(0.5), 0.0);
            EXPECT_EQ(far.evalDry(0.5), 0.0);
        }
    }
    // The enum has int as its fixed underlying type, so 7 is a valid value without a name; it
    // reaches the default branches.
    ATM::Tropo other = station(static_cast<TYPES::TropoType>(7), 100);
    EXPECT_EQ(other.eval(0.5), 0.0);
    EXPECT_EQ(other.evalDry(0.5), 0.0);
    EXPECT_EQ(other.map(0.5), 0.0);
    // The kind-specific evaluations ignore the kind in use.
    const ATM::Tropo r = station(TYPES::Rapoport, 100);
    EXPECT_EQ(r.evalRapoport(0.4), r.eval(0.4));
    EXPECT_EQ(r.evalDryRapoport(0.4), r.evalDry(0.4));
}

// The weather numbers all differ, so a field copied from the wrong station or the wrong member
// shows up. geoidModel and tropoType have to arrive in the base settings from the shared fields.
TEST(Tropo, SettingsFromTheEngine) {
    AtmSettings a;
    a.meteoModel = true;
    a.temperature = 1;
    a.pressure = 2;
    a.humidity = 3;
    a.refHeight = 4;
    a.meteoModelBase = false;
    a.temperatureBase = 5;
    a.pressureBase = 6;
    a.humidityBase = 7;
    a.refHeightBase = 8;
    a.geoidModel = true;
    a.tropoType = TYPES::UNBabc;
    ATM::TropoSettings rover, base;
    rover.fromRTKSettings(a);
    base.fromRTKSettingsBase(a);
    EXPECT_TRUE(rover.meteoModel);
    EXPECT_EQ(rover.pressure, 2);
    EXPECT_EQ(rover.refHeight, 4);
    EXPECT_FALSE(base.meteoModel);
    EXPECT_EQ(base.temperature, 5);
    EXPECT_EQ(base.humidity, 7);
    EXPECT_TRUE(base.geoidModel);
    EXPECT_EQ(base.tropoType, TYPES::UNBabc);
}

}  // namespace
