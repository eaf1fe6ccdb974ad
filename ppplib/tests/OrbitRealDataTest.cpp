/*
 * Fills the calculators' ephemeris structures from real broadcast navigation records and checks
 * the resulting positions and clocks against independent data. The first test compares GPS,
 * Galileo and QZSS with precise orbits; the second lets BeiDou and GLONASS explain measured
 * pseudoranges at a known position. Both also feed the same records to an ephemeris library and
 * compare positions. Absolute clock values cannot be compared directly, so both tests remove an
 * offset common to a system at one epoch before judging what remains. Without the shared data set
 * the tests are skipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RinexTestData.h"
#include "TestSupport.h"
#include "ephemeris/RtkConversions.h"
#include "ephemeris/SvEphManager.h"
#include "phx/3d/Convertions.h"
#include "spacecraft/ApproximantData.h"
#include "spacecraft/Calculator/bds/CalculatorBDS.h"
#include "spacecraft/Calculator/gal/CalculatorGAL.h"
#include "spacecraft/Calculator/gln/CalculatorGLN.h"
#include "spacecraft/Calculator/gps/CalculatorGPS.h"

namespace orbitdata {

constexpr double kC = 299792458.0;
constexpr double kPi = 3.14159265358979323846;

// The Keplerian part of a RINEX 3 navigation record.
template <class E>
void fillOrbit(E& e, const rinex::NavRecord& r) {
    // Fields are taken by position, so v needs at least 25 values here, and up to 29 for the
    // callers. Entry 3 and the entries from 25 on differ between systems and are left to the
    // callers.
    const std::vector<double>& v = r.v;
    e.af0 = v[0];
    e.af1 = v[1];
    e.af2 = v[2];
    e.crs = static_cast<float>(v[4]);
    e.dn = v[5];
    e.m0 = v[6];
    e.cuc = static_cast<float>(v[7]);
    e.ecc = v[8];
    e.cus = static_cast<float>(v[9]);
    e.rootA = v[10];
    e.toe = std::llround(v[11]);
    e.cic = static_cast<float>(v[12]);
    e.omega0 = v[13];
    e.cis = static_cast<float>(v[14]);
    e.inc0 = v[15];
    e.crc = static_cast<float>(v[16]);
    e.argPer = v[17];
    e.omegaDot = v[18];
    e.incDot = v[19];
    // Any non-zero health value, even one that concerns a single signal, marks the whole record
    // unhealthy.
    e.isHealthy = v[24] == 0.0;
    // The clock reference is the record's epoch in the system's own time; only its time of day matters.
    e.toc = std::llround(rinex::secondOfDay(r.epoch));
}

// Also used for QZSS records, which have the same layout. finalizeKepler comes after all fields
// are set, in this function and its Galileo and BeiDou counterparts; keep new fields above it.
spacecraft::zek::GpsEphemeris gpsOf(const rinex::NavRecord& r) {
    spacecraft::zek::GpsEphemeris e;
    fillOrbit(e, r);
    e.iode = static_cast<std::int16_t>(r.v[3]);
    e.iodc = static_cast<std::int16_t>(r.v[26]);
    e.tgd = static_cast<float>(r.v[25]);
    e.tow = static_cast<std::uint32_t>(r.v[27]);
    // Hours to seconds, but never below four hours: 0 or 2 gives 14400, 6 gives 21600. A shorter
    // QZSS interval therefore has no effect here, and the test has to limit those records itself.
    e.fitInterval = static_cast<float>(std::max(r.v[28] * 3600.0, 14400.0));
    e.svIndex = static_cast<std::uint8_t>(r.prn - 1);
    e.finalizeKepler(spacecraft::orbit::gpsOrbitConst);
    return e;
}

spacecraft::zek::GalEphemeris galOf(const rinex::NavRecord& r) {
    spacecraft::zek::GalEphemeris e;
    fillOrbit(e, r);
    e.iod = static_cast<std::int16_t>(r.v[3]);
    e.tow = static_cast<std::int32_t>(r.v[27]);
    e.svIndex = static_cast<std::uint8_t>(r.prn - 1);
    e.finalizeKepler(spacecraft::orbit::galOrbitConst);
    return e;
}

spacecraft::zek::BdsEphemeris bdsOf(const rinex::NavRecord& r) {
    spacecraft::zek::BdsEphemeris e;
    fillOrbit(e, r);
    e.iode = static_cast<std::int16_t>(r.v[3]);
    // Unlike GPS, entry 26 holds a second group delay here, and the clock issue number comes from
    // entry 28.
    e.iodc = static_cast<std::int16_t>(r.v[28]);
    e.tgd1 = static_cast<float>(r.v[25]);
    e.tgd2 = static_cast<float>(r.v[26]);
    e.tow = static_cast<std::int32_t>(r.v[27]);
    e.svIndex = static_cast<std::uint8_t>(r.prn - 1);
    // The geostationary satellites, whose broadcast elements need a further rotation to reach the
    // Earth-fixed frame. The pseudorange test counts them with the same PRN condition.
    e.isGeo = r.prn <= 5 || r.prn >= 59;
    e.finalizeKepler(spacecraft::orbit::bdsOrbitConst);
    return e;
}

spacecraft::zek::GlnEphemeris glnOf(const rinex::NavRecord& r) {
    const std::vector<double>& v = r.v;
    spacecraft::zek::GlnEphemeris e;
    e.svIndex = static_cast<std::uint8_t>(r.prn - 1);
    // RINEX stores the clock bias with its sign already reversed, so the minus brings back the
    // broadcast value.
    e.tau = static_cast<float>(-v[0]);
    e.gamma = static_cast<float>(v[1]);
    // The record's epoch is UTC; GLONASS days run in Moscow time.
    e.tb = static_cast<std::int32_t>(std::lround(std::fmod(rinex::secondOfDay(r.epoch) + 10800.0, 86400.0)));
    // The inner fmod drops whole days, as the value may count from the start of the week. The
    // outer one wraps after the three-hour shift: 79200 (22:00 UTC) becomes 90000 and then 3600.
    e.tk = static_cast<std::int32_t>(std::lround(std::fmod(std::fmod(v[2], 86400.0) + 10800.0, 86400.0)));
    // Each axis takes a group of four values: position, velocity, acceleration and one unrelated
    // value. The y axis reads entries 7, 8 and 9; the skipped entries 6 and 10 are the health and
    // the frequency channel read below.
    for (int i = 0; i < 3; ++i) {
        e.r[i] = v[3 + 4 * i];
        e.v[i] = static_cast<float>(v[4 + 4 * i]);
        e.w[i] = static_cast<float>(v[5 + 4 * i]);
    }
    // Only the lowest bit decides: 1 or 3 is unhealthy, 0 or 2 is healthy.
    e.isHealthy = (static_cast<int>(v[6]) & 1) == 0;
    e.fcn = static_cast<std::int8_t>(v[10]);
    return e;
}

// b must point to at least three coordinates. The precise-orbit entries carry a clock as fourth
// value, which is not read here.
double distance(const phx::XYZ& a, const double* b) { return std::hypot(a.x - b[0], a.y - b[1], a.z - b[2]); }
double distance(const phx::XYZ& a, const phx::XYZ& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// Saastamoinen with a standard atmosphere, mapped with 1 / sin(elevation).
double troposphere(double lat, double h, double el) {
    // Pressure and vapour pressure are in hPa, T in kelvin, the result in metres. At sea level and
    // 45 degrees latitude it gives about 2.43 m at the zenith and 14 m at 10 degrees elevation. It
    // grows without bound towards the horizon, so callers must keep low satellites out.
    const double p = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
    const double T = 15.0 - 6.5e-3 * h + 273.16;
    const double e = 6.108 * 0.7 * std::exp((17.15 * T - 4684.0) / (T - 38.45));
    const double z = kPi / 2.0 - el;
    return (0.0022768 * p / (1.0 - 0.00266 * std::cos(2.0 * lat) - 0.00028 * h / 1e3) +
            0.002277 * (1255.0 / T + 0.05) * e) /
           std::cos(z);
}

}  // namespace orbitdata

// Every GPS, Galileo (I/NAV) and QZSS record against the precise orbits at every precise epoch within
// toe +- 2 h (Galileo from its reception on, QZSS within its fit interval), against the ephemeris library, and its approximant against
// direct evaluation.
TEST(OrbitRealData, KeplerCalculatorsAgreeWithPreciseOrbitsAndTheEphemerisLibrary) {
    using namespace orbitdata;
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string dir = data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/";
    const rinex::NavFile nav = rinex::readNav(dir + "SEPT078M.21P");
    const std::vector<rinex::Sp3Epoch> sp3 = rinex::readSp3(dir + "COD0MGXFIN_20210780000_01D_05M_ORB.SP3");
    // One day at five-minute steps has 288 epochs.
    ASSERT_GT(sp3.size(), 280u);

    spacecraft::CalculatorGPS gps;
    spacecraft::CalculatorGAL gal;
    // Samples are collected first and judged later, because the mean clock of an epoch is known
    // only after all records have been processed.
    struct Sample {
        std::size_t epoch;
        char sys;
        double dpos;
        double dclk;  // m, NaN without a precise clock
        int prn;
        double dt;  // s after toe
    };
    std::vector<Sample> samples;
    std::map<char, int> library, failures;
    double worstLibrary = 0, worstApproximant = 0, worstBeforeReception = 0, worstBeyondFit = 0;
    int approximants = 0;
    for (const rinex::NavRecord& r : nav.records) {
        if (r.sys != 'G' && r.sys != 'J' && r.sys != 'E') continue;
        // A source word of 517 has bits 0 and 2 set and is kept; 258 has neither and is skipped.
        if (r.sys == 'E' && (static_cast<int>(r.v[20]) & 0x05) == 0) continue;  // F/NAV
        spacecraft::zek::GpsEphemeris g;
        spacecraft::zek::GalEphemeris e;
        spacecraft::Calculator* calc;
        const void* eph;
        // A fresh manager for each record, so the library cannot answer from a different record
        // than the one under test.
        SvEphManager lib(2);
        int sv = r.prn;
        SatSys sys;
        if (r.sys == 'E') {
            e = galOf(r);
            calc = &gal;
            eph = &e;
            lib.put(sv, rinex::toGal(r));
            sys = SAT_GALILEO;
        } else {
            g = gpsOf(r);
            calc = &gps;
            eph = &g;
            // The library numbers QZSS satellites from 193 on, so J02 is put in and asked for as
            // 194. The calculator's own index stays PRN - 1.
            if (r.sys == 'J') sv += 192;
            lib.put(sv, rinex::toGps(r));
            sys = r.sys == 'J' ? SAT_QZSS : SAT_GPS;
        }
        if (!(r.sys == 'E' ? e.isHealthy : g.isHealthy)) continue;
        lib.approximation(util::DateTime(), sys);
        const double toe = r.v[11];
        char name[4];
        // The key used by the precise orbits, such as E07: one letter, two digits and the
        // terminator fill the four bytes exactly.
        std::snprintf(name, sizeof name, "%c%02d", r.sys, r.prn);
        for (std::size_t k = 0; k < sp3.size(); ++k) {
            const double t = rinex::secondOfDay(sp3[k].epoch);
            // t counts from the start of the day but toe from the start of the week, so a plain
            // subtraction would be off by whole days.
            if (std::fabs(spacecraft::dayDifference(t, toe)) > 7200.0) continue;
            // Galileo fits its orbit forward from toe: before the record was sent it is extrapolated
            // backwards (up to 13 m at toe - 2 h here), which no receiver does.
            const bool beforeReception = r.sys == 'E' && spacecraft::dayDifference(t, r.v[27]) < 0.0;
            // QZSS broadcasts a two-hour fit interval: beyond toe +- 1 h it reaches 6 m here.
            const bool beyondFit = r.sys == 'J' && std::fabs(spacecraft::dayDifference(t, toe)) > 3600.0;
            const auto it = sp3[k].sats.find(name);
            if (it == sp3[k].sats.end()) continue;
            spacecraft::ApproximantData d;
            spacecraft::ApproximantSlot slot;
            // One call fills both results: slot is the approximant around t, d holds the directly
            // computed positions and the clock. A refusal is counted and does not fail by itself;
            // the minimum counts below catch too many of them.
            if (!calc->evaluate(eph, t, spacecraft::timeStep, slot, &d)) {
                ++failures[r.sys];
                continue;
            }
            const auto& q = it->second;
            // These samples only feed the printed worst values. They skip the 5 m limit, the clock
            // statistics and the library comparison.
            if (beforeReception || beyondFit) {
                double& worst = beforeReception ? worstBeforeReception : worstBeyondFit;
                worst = std::max(worst, distance(slot.positionAt(0), q.data()));
                continue;
            }
            samples.push_back({k, r.sys, distance(slot.positionAt(0), q.data()),
                               std::isnan(q[3]) ? NAN : d.clockCoeffs[0] - q[3] * kC, r.prn,
                               spacecraft::dayDifference(t, toe)});
            SvPosOut p;
            if (lib.svPos(sys, sv, sp3[k].epoch, p, -1) == kEphOk) {
                // Entry 2 of positions is the one at the requested time itself, hence the one to
                // set against the library and, below, the approximant.
                worstLibrary = std::max(worstLibrary, distance(d.positions[2], p.pos));
                ++library[r.sys];
            }
            // The approximant built once at t is read tau seconds away and compared with a full
            // evaluation at t + tau.
            for (double tau : {-7.5, -2.5, 2.5, 7.5}) {
                spacecraft::ApproximantData direct;
                ASSERT_TRUE(calc->evaluate(eph, t + tau, spacecraft::timeStep, direct));
                worstApproximant = std::max(worstApproximant, distance(slot.positionAt(tau), direct.positions[2]));
                ++approximants;
            }
        }
    }

    // Clock offsets common to a system at one epoch (time scale, reference signals) go away.
    std::map<std::pair<std::size_t, char>, std::pair<double, int>> mean;
    for (const Sample& s : samples) {
        if (std::isnan(s.dclk)) continue;
        // Holds the sum and the count; the division happens where the mean is used.
        auto& m = mean[{s.epoch, s.sys}];
        m.first += s.dclk;
        ++m.second;
    }
    std::map<char, std::array<double, 4>> stats;  // sum d^2, count, sum clk^2, clock count
    for (const Sample& s : samples) {
        auto& st = stats[s.sys];
        EXPECT_LT(s.dpos, 5.0) << s.sys << s.prn << " epoch " << s.epoch << " " << s.dt << " s after toe";
        st[0] += s.dpos * s.dpos;
        st[1] += 1;
        const auto& m = mean[{s.epoch, s.sys}];
        // A lone clock equals its own mean and would add a meaningless zero residual. With clocks
        // of 10, 12 and 14 m the mean is 12 and the residuals are -2, 0 and 2.
        if (!std::isnan(s.dclk) && m.second >= 2) {
            const double res = s.dclk - m.first / m.second;
            EXPECT_LT(std::fabs(res), 3.0) << s.sys << " epoch " << s.epoch;
            st[2] += res * res;
            st[3] += 1;
        }
    }
    // Lower bounds on the counts, so the test cannot pass because hardly anything was compared.
    EXPECT_GE(stats['G'][1], 500);
    EXPECT_GE(stats['E'][1], 1000);
    EXPECT_GE(stats['J'][1], 20);
    for (char sys : {'G', 'E', 'J'}) {
        const auto& st = stats[sys];
        std::printf("%c: %d positions, RMS %.2f m; %d clocks, RMS %.2f m; %d compared with the ephemeris library; "
                    "%d refused\n",
                    sys, static_cast<int>(st[1]), std::sqrt(st[0] / st[1]), static_cast<int>(st[3]),
                    std::sqrt(st[2] / st[3]), library[sys], failures[sys]);
        EXPECT_GT(library[sys], 0.9 * st[1]) << sys;
    }
    // Far tighter than the 5 m above: both sides start from the same record, so broadcast orbit
    // errors cancel and only differences in computation remain.
    EXPECT_LT(worstLibrary, 0.01);
    EXPECT_LT(worstApproximant, 0.001);
    EXPECT_GT(approximants, 6000);
    std::printf("worst against the ephemeris library %.2e m; worst approximant %.2e m over %d; Galileo before "
                "reception up to %.1f m; QZSS beyond its fit interval up to %.1f m\n",
                worstLibrary, worstApproximant, approximants, worstBeforeReception, worstBeyondFit);
}

// BeiDou (GEO included) and GLONASS against real ionosphere-free pseudoranges at the known base
// position, and against the ephemeris library's positions of the same records.
TEST(OrbitRealData, BeiDouAndGlonassExplainRealPseudoranges) {
    using namespace orbitdata;
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string dir = data + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m/";
    const rinex::NavFile nav = rinex::readNav(dir + "base_mosaic-x5_2024-06-24.nav");
    const rinex::ObsFile obs = rinex::readObs(dir + "base_mosaic-x5_2024-06-24_1Hz.obs", 10);
    ASSERT_GE(obs.epochs.size(), 30u);
    // This value lives outside the test, so it is set before any time conversion and put to 0 at
    // the end.
    spacecraft::leapSecond = nav.leapSeconds;

    phx::PosXYZ rx;
    const phx::PosBLH blh(35.134707705 * kPi / 180, 136.977577939 * kPi / 180, 104.853);
    phx::convert(rx, blh);
    const phx::Axes3d<phx::XYZ, phx::ENU> axes = phx::axesENU(blh);

    // rec points into nav.records, so nav must outlive the sources and stay unchanged. Of bds and
    // gln only the one for the record's system is filled. The unique_ptr makes a Source movable
    // but not copyable.
    struct Source {
        const rinex::NavRecord* rec;
        spacecraft::zek::BdsEphemeris bds;
        spacecraft::zek::GlnEphemeris gln;
        std::unique_ptr<SvEphManager> lib;
    };
    std::vector<Source> sources;
    for (const rinex::NavRecord& r : nav.records) {
        if (r.sys != 'C' && r.sys != 'R') continue;
        Source s{&r, {}, {}, std::make_unique<SvEphManager>(2)};
        if (r.sys == 'C') {
            s.bds = bdsOf(r);
            s.lib->put(r.prn, rinex::toBds(r));
            s.lib->approximation(util::DateTime(), SAT_BEIDOU);
        } else {
            s.gln = glnOf(r);
            s.lib->put(r.prn, rinex::toGln(r, nav.leapSeconds));
            s.lib->approximation(util::DateTime(), SAT_GLONASS);
        }
        sources.push_back(std::move(s));
    }

    spacecraft::CalculatorBDS bds;
    spacecraft::CalculatorGLN gln;
    std::map<char, std::pair<double, int>> rms;
    std::map<char, double> worstLibrary;
    std::map<char, int> library;
    int geo = 0, residuals = 0;
    for (const rinex::ObsEpoch& ep : obs.epochs) {
        const double t = rinex::secondOfDay(ep.epoch);  // GPS time of day
        // Kept apart by system, because the offset removed below differs between the systems' time
        // scales.
        std::map<char, std::vector<std::pair<std::string, double>>> perSys;
        for (const auto& [sat, values] : ep.sats) {
            const char sys = sat[0];
            if (sys != 'C' && sys != 'R') continue;
            const int prn = std::stoi(sat.substr(1));
            // In MHz, as only ratios of squares enter the combination. GLONASS starts from the
            // centre of each band and adds its channel steps: channel -7 gives 1598.0625 and
            // 1242.9375.
            double f1 = sys == 'C' ? 1561.098 : 1602.0, f2 = sys == 'C' ? 1268.52 : 1246.0;
            if (sys == 'R') {
                const auto ch = obs.gloChannel.find(sat);
                // Without a channel number the satellite's frequencies are unknown, and no
                // combination can be formed.
                if (ch == obs.gloChannel.end()) continue;
                f1 += ch->second * 0.5625;
                f2 += ch->second * 0.4375;
            }
            const auto p1 = values.find(sys == 'C' ? "C2I" : "C1C"), p2 = values.find(sys == 'C' ? "C6I" : "C2C");
            if (p1 == values.end() || p2 == values.end() || p1->second == 0.0 || p2->second == 0.0) continue;
            const double g1 = f1 * f1, g2 = f2 * f2;
            // Ionospheric delay goes with 1 / f^2, so this difference cancels it. For BeiDou the
            // factors are about 2.944 and -1.944, which also amplifies the noise of the two
            // ranges.
            const double P = (g1 * p1->second - g2 * p2->second) / (g1 - g2);

            // The record nearest in reference time.
            Source* best = nullptr;
            double bestAge = 1e9;
            for (Source& s : sources) {
                if (s.rec->sys != sys || s.rec->prn != prn) continue;
                // Both reference times are brought to GPS time before comparing; BeiDou time runs
                // 14 s behind it.
                const double ref = sys == 'C' ? static_cast<double>(s.bds.toe) + 14.0 : spacecraft::glonassToGps(s.gln.tb);
                const double age = std::fabs(spacecraft::dayDifference(t, ref));
                if (age < bestAge) {
                    bestAge = age;
                    best = &s;
                }
            }
            if (best == nullptr) continue;
            spacecraft::Calculator& calc = sys == 'C' ? static_cast<spacecraft::Calculator&>(bds) : gln;
            // The ephemeris is passed as an untyped pointer, so the compiler cannot notice a
            // mismatch. This choice and the calculator's above must follow the same condition.
            const void* eph = sys == 'C' ? static_cast<const void*>(&best->bds) : &best->gln;
            spacecraft::ApproximantData d;
            spacecraft::ApproximantSlot slot;
            if (!calc.evaluate(eph, t, spacecraft::timeStep, slot, &d)) continue;

            // Same record through the ephemeris library, at the same instant in the system's time.
            SvPosOut lp;
            const util::DateTime tSys =
                rtkppp::getSysTime(ep.epoch, nav.leapSeconds, sys == 'C' ? TS_BEIDOU : TS_GLONASS);
            if (best->lib->svPos(sys == 'C' ? SAT_BEIDOU : SAT_GLONASS, prn, tSys, lp, -1) == kEphOk) {
                worstLibrary[sys] = std::max(worstLibrary[sys], distance(d.positions[2], lp.pos));
                ++library[sys];
            }

            // Transmission time from the approximant, then the Earth's rotation during the flight.
            double tau = -P / kC, dts = 0;
            // tau is counted from reception: a range of 24 000 km gives about -0.080 s. The
            // satellite clock needed to correct it depends on tau itself, hence the repetition;
            // clockAt is in metres and is divided by the speed of light.
            for (int it = 0; it < 3; ++it) {
                dts = slot.clockAt(tau) / kC;
                tau = -P / kC - dts;
            }
            // Applied after the loop, so it corrects the range but not the transmission time. The
            // delay affects the first frequency and is scaled by its factor: 10 ns become about 29
            // ns, or 8.8 m.
            if (sys == 'C') dts -= g1 / (g1 - g2) * best->bds.tgd1;  // the D1/D2 clock refers to B3I
            const phx::PosXYZ s0 = slot.positionAt(tau);
            // A flight of 0.08 s turns the Earth by about 5.8e-6 rad, which moves a satellite at
            // 25 500 km radius by up to roughly 150 m, far more than the 15 m limit.
            const double a = 7.2921151467e-5 * distance(s0, rx) / kC;
            const phx::PosXYZ s(s0.x * std::cos(a) + s0.y * std::sin(a), -s0.x * std::sin(a) + s0.y * std::cos(a), s0.z);
            const double rho = distance(s, rx);
            // Upward part of the unit vector to the satellite, which is the sine of the elevation.
            const double u = ((s.x - rx.x) * axes.up.x + (s.y - rx.y) * axes.up.y + (s.z - rx.z) * axes.up.z) / rho;
            const double el = std::asin(u);
            if (el < 10.0 * kPi / 180.0) continue;
            // What is left is mainly the receiver clock, common to all satellites of the system,
            // plus orbit errors and range noise.
            perSys[sys].emplace_back(sat, P - rho + kC * dts - troposphere(blh.lat, blh.height, el));
            if (sys == 'C' && (prn <= 5 || prn >= 59)) ++geo;
        }
        for (auto& [sys, list] : perSys) {
            if (list.size() < 2) continue;
            std::vector<double> v;
            for (const auto& s : list) v.push_back(s.second);
            // The median stands for the receiver clock, so one bad satellite does not shift the
            // residuals of the others as it would with a mean. For an even count the upper middle
            // value is taken: 3, 4, 5, 9 gives 5.
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
            const double clock = v[v.size() / 2];
            for (const auto& [sat, r] : list) {
                EXPECT_LT(std::fabs(r - clock), 15.0) << sat << " at " << t;
                rms[sys].first += (r - clock) * (r - clock);
                ++rms[sys].second;
                ++residuals;
            }
        }
    }
    EXPECT_GT(geo, 30);
    for (char sys : {'C', 'R'}) {
        // Stops the test here, since the count is a divisor in the line printed below.
        ASSERT_GT(rms[sys].second, 40) << sys;
        ASSERT_GT(library[sys], 40) << sys;
        std::printf("%c: %d residuals, RMS %.2f m; %d positions against the ephemeris library, worst %.3e m\n", sys,
                    rms[sys].second, std::sqrt(rms[sys].first / rms[sys].second), library[sys], worstLibrary[sys]);
    }
    EXPECT_LT(worstLibrary['C'], 0.01);
    EXPECT_LT(worstLibrary['R'], 1.0);
    spacecraft::leapSecond = 0;
}
