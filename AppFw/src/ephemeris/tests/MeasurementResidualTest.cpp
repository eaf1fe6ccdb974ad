/*
 * Checks satellite positions and clocks against pseudoranges recorded at a known antenna position.
 * For each epoch the navigation records received so far are fed to a fresh SvEphManager,
 * approximation selects the issues, and svClock and svPos are evaluated at the time of
 * transmission. What remains of each pseudorange after range, clock, troposphere and ionosphere is
 * the receiver clock plus errors. The median per system and epoch stands for that clock and is
 * removed before the limit is applied. The whole run is done twice, with two frequencies and with
 * one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "RinexEpochs.h"
#include "TestSupport.h"
#include "ephemeris/RtkConversions.h"
#include "ephemeris/SvEphManager.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kPi = 3.141592653589793;

// Klobuchar delay on GPS L1 in metres; angles in radians, t in GPS seconds of day.
double klobuchar(const double a[4], const double b[4], double lat, double lon, double az, double el,
                 double t) {
    // The model works in semicircles, so angles are divided by pi here and multiplied by it again
    // wherever a sine or cosine is taken.
    const double E = el / kPi, phiU = lat / kPi, lamU = lon / kPi;
    const double psi = 0.0137 / (E + 0.11) - 0.022;
    // The limit of 0.416 semicircles, about 75 degrees, also keeps the cosine in the next division
    // away from zero.
    double phiI = std::clamp(phiU + psi * std::cos(az), -0.416, 0.416);
    const double lamI = lamU + psi * std::sin(az) / std::cos(phiI * kPi);
    const double phiM = phiI + 0.064 * std::cos((lamI - 1.617) * kPi);
    // Local time at the point where the signal crosses the ionosphere: 43200 s per semicircle, so
    // a longitude of 137 degrees adds about 32880 s. fmod keeps the sign of its argument, hence
    // the extra day for negative results.
    double tl = std::fmod(43200.0 * lamI + t, 86400.0);
    if (tl < 0) {
        tl += 86400.0;
    }
    // Slant factor: 1.0004 at the zenith (E = 0.5) and about 2.7 at 10 degrees elevation.
    const double F = 1.0 + 16.0 * std::pow(0.53 - E, 3);
    // The cubic can turn negative for some latitudes, so the amplitude is held at zero or above
    // and the period at 72000 s or more.
    const double amp = std::max(0.0, a[0] + phiM * (a[1] + phiM * (a[2] + phiM * a[3])));
    const double per = std::max(72000.0, b[0] + phiM * (b[1] + phiM * (b[2] + phiM * b[3])));
    const double x = 2.0 * kPi * (tl - 50400.0) / per;
    // The cosine is a series that is only good near its peak at 50400 s, 14:00 local time. Past a
    // quarter period the constant 5 ns remains, about 1.5 m before the slant factor.
    const double d = std::fabs(x) < 1.57 ? 5e-9 + amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0) : 5e-9;
    return kC * F * d;
}

// Saastamoinen zenith delays with a standard atmosphere, mapped with 1 / sin(elevation).
double troposphere(double lat, double h, double el) {
    const double p = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
    const double T = 15.0 - 6.5e-3 * h + 273.16;
    const double e = 6.108 * 0.7 * std::exp((17.15 * T - 4684.0) / (T - 38.45));
    // 1 / cos(z) grows without bound towards the horizon. The caller's 10 degree mask keeps the
    // factor below 5.8.
    const double z = kPi / 2.0 - el;
    const double dry =
        0.0022768 * p / (1.0 - 0.00266 * std::cos(2.0 * lat) - 0.00028 * h / 1e3) / std::cos(z);
    const double wet = 0.002277 * (1255.0 / T + 0.05) * e / std::cos(z);
    return dry + wet;
}

struct SysSignals {
    SatSys sys;
    const char* code1;
    const char* code2;
    double f1;  // MHz
    double f2;
    TimeScale scale;
};

// Returns false for any other system letter and leaves s unset, so the caller must skip that
// satellite.
bool signalsOf(char c, SysSignals& s) {
    switch (c) {
        case 'G':
            s = {SAT_GPS, "C1C", "C2W", 1575.42, 1227.6, TS_GPS};
            return true;
        case 'J':
            s = {SAT_QZSS, "C1C", "C2L", 1575.42, 1227.6, TS_GPS};
            return true;
        case 'E':  // E1 with E5b: the I/NAV clock's own pair
            s = {SAT_GALILEO, "C1C", "C7Q", 1575.42, 1207.14, TS_GALILEO};
            return true;
        case 'C':  // B1I with B3I, the reference signal of the D1/D2 clock
            s = {SAT_BEIDOU, "C2I", "C6I", 1561.098, 1268.52, TS_BEIDOU};
            return true;
        case 'R':
            s = {SAT_GLONASS, "C1C", "C2C", 1602.0, 1246.0, TS_GLONASS};
            return true;
    }
    return false;
}

// Ionosphere-free pseudoranges (Klobuchar-corrected single frequency where a satellite has only one),
// a standard troposphere, our satellite positions and clocks and the known antenna position leave
// residuals within 15 m after one receiver clock per system and epoch.
TEST(MeasurementResiduals, EverySystemAgreesWithRealPseudoranges) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string dir = data + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m/";
    const rinex::NavFile nav = rinex::readNav(dir + "base_mosaic-x5_2024-06-24.nav");
    const rinex::ObsFile obs = rinex::readObs(dir + "base_mosaic-x5_2024-06-24_1Hz.obs", 10);
    // Without this a nearly empty observation file would leave little to compare.
    ASSERT_GE(obs.epochs.size(), 30u);

    const double llh[3] = {35.134707705, 136.977577939, 104.853};
    double rx[3];
    rtkppp::geo2xyz(llh, rx);
    const double lat = llh[0] * kPi / 180, lon = llh[1] * kPi / 180;
    const rtkppp::CoordConverter wgs(rtkppp::ELL_PARAMS{6378137.0, 298.257223563});

    // Dual-frequency ionosphere-free ranges first, then the first frequency alone with Klobuchar.
    for (const bool single : {false, true}) {
        // Manager and feeder start anew in each pass, so that the second one also sees the issues
        // arrive in time order and not the final state of the first.
        SvEphManager m(2);
        rinex::NavFeeder feeder(nav);
        struct Sample {
            char sys;
            std::string sat;
            double residual;
        };
        std::vector<Sample> all;
        std::map<std::string, int> unused;
        for (const rinex::ObsEpoch& ep : obs.epochs) {
            // Feeding comes before approximation, which can only choose among records already
            // stored. Each system is then approximated in its own time scale.
            feeder.feedUntil(ep.epoch, m);
            for (SatSys s = 0; s < SAT_SYSTEMS; ++s) {
                m.approximation(rtkppp::getSysTime(ep.epoch, nav.leapSeconds, m.timeScale(s)), s);
            }

            std::map<char, std::vector<Sample>> perSys;
            for (const auto& [sat, values] : ep.sats) {
                SysSignals sig;
                if (!signalsOf(sat[0], sig)) {
                    continue;
                }
                int sv = std::stoi(sat.substr(1));
                if (sat[0] == 'J') {
                    // RINEX numbers QZSS satellites from 1 while the manager expects the full
                    // number: J02 becomes 194.
                    sv += 192;
                }
                double f1 = sig.f1, f2 = sig.f2;
                if (sat[0] == 'R') {
                    const auto ch = obs.gloChannel.find(sat);
                    if (ch == obs.gloChannel.end()) {
                        continue;
                    }
                    // GLONASS satellites differ in frequency by channel: channel -7 gives
                    // 1598.0625 and 1242.9375 MHz. Without a known channel the satellite was
                    // skipped above.
                    f1 += ch->second * 0.5625;
                    f2 += ch->second * 0.4375;
                }
                const auto p1 = values.find(sig.code1), p2 = values.find(sig.code2);
                // A pseudorange of 0.0 counts as missing, just like an absent code.
                if (p1 == values.end() || p1->second == 0.0) {
                    continue;
                }
                const bool dual = !single && p2 != values.end() && p2->second != 0.0;
                const double g1 = f1 * f1, g2 = f2 * f2;
                // The ionospheric delay goes with 1 / f², so this combination cancels it. For GPS
                // the weights are about 2.546 and -1.546.
                const double P = dual ? (g1 * p1->second - g2 * p2->second) / (g1 - g2) : p1->second;

                const util::DateTime tSys = rtkppp::getSysTime(ep.epoch, nav.leapSeconds, sig.scale);
                SvClockOut clk;
                SvPosOut pos;
                double dts = 0;
                util::DateTime tx = tSys.addSeconds(-P / kC);
                bool ok = true;
                // The pseudorange contains the satellite clock error, so the first transmission
                // time is off by that much. Each round starts again from tSys, so the corrections
                // do not add up, and after the loop tx is the corrected time used for the
                // position.
                for (int it = 0; it < 2 && ok; ++it) {
                    ok = m.svClock(sig.sys, sv, tx, clk, -1) == kEphOk;
                    dts = clk.bias + clk.relCor;
                    tx = tSys.addSeconds(-P / kC - dts);
                }
                if (!ok || m.svPos(sig.sys, sv, tx, pos, -1) != kEphOk) {
                    ++unused[sat];
                    continue;
                }
                // TGD is in nanoseconds here but in seconds for GPS and QZSS. It affects B1I only,
                // so in the combination it enters with the weight of the first frequency, about
                // 2.94.
                if (sig.sys == SAT_BEIDOU) {
                    // The D1/D2 clock refers to B3I; TGD1 is the B1I delay (ns).
                    dts -= (dual ? g1 / (g1 - g2) : 1.0) * clk.tgd * 1e-9;
                } else if (sig.sys == SAT_GPS || sig.sys == SAT_QZSS) {
                    // The broadcast clock already refers to the two-frequency combination, so only
                    // a single-frequency range needs TGD.
                    dts -= dual ? 0.0 : clk.tgd;
                }
                // Earth rotation during the signal's flight.
                const double dx0 = pos.pos[0] - rx[0], dy0 = pos.pos[1] - rx[1], dz0 = pos.pos[2] - rx[2];
                // In a flight of 0.07 s the Earth turns by 5.1e-6 rad, which moves a GPS satellite
                // by up to some 130 m in the rotating frame, far more than the 15 m limit.
                const double a = kOmegaE * std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0) / kC;
                const double sx = pos.pos[0] * std::cos(a) + pos.pos[1] * std::sin(a);
                const double sy = -pos.pos[0] * std::sin(a) + pos.pos[1] * std::cos(a);
                const double d[3] = {sx - rx[0], sy - rx[1], pos.pos[2] - rx[2]};
                const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                double n, e, u;
                wgs.XYZ_NEU(lat, lon, d[0], d[1], d[2], n, e, u, false);
                const double el = std::asin(u / rho), az = std::atan2(e, n);
                if (el < 10.0 * kPi / 180.0) {
                    continue;
                }
                // A pseudorange is range plus receiver clock minus satellite clock plus delays, so
                // the satellite clock is added back and the delays are subtracted.
                double r = P - rho + kC * dts - troposphere(lat, llh[2], el);
                // The Klobuchar delay holds for L1 and is scaled by the squared frequency ratio:
                // about 1.018 for B1I.
                if (!dual) {
                    r -= klobuchar(nav.gpsA, nav.gpsB, lat, lon, az, el, rinex::secondOfDay(ep.epoch)) *
                         (1575.42 * 1575.42) / g1;
                }
                perSys[sat[0]].push_back({sat[0], sat, r});
            }
            for (auto& [sys, list] : perSys) {
                // A lone satellite would be its own median and pass with a residual of zero.
                if (list.size() < 2) {
                    continue;
                }
                std::vector<double> v;
                for (const Sample& s : list) {
                    v.push_back(s.residual);
                }
                // nth_element reorders, so it works on a copy of the values. For an even count the
                // upper of the two middle values is taken.
                std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
                const double clock = v[v.size() / 2];
                for (Sample s : list) {
                    s.residual -= clock;
                    all.push_back(s);
                }
            }
        }

        std::map<char, std::pair<double, int>> rms;
        int geo = 0;
        for (const Sample& s : all) {
            EXPECT_LT(std::fabs(s.residual), 15.0) << s.sat << (single ? " single frequency" : "");
            rms[s.sys].first += s.residual * s.residual;
            ++rms[s.sys].second;
            // Counts C01 to C05, the geostationary BeiDou satellites, so that the run cannot pass
            // without having tested them.
            if (s.sat[0] == 'C' && std::stoi(s.sat.substr(1)) <= 5) {
                ++geo;
            }
        }
        EXPECT_GT(geo, 30);
        for (char sys : {'G', 'R', 'E', 'C', 'J'}) {
            // Indexing creates an empty entry for a system without data, so that a missing system
            // fails here and does not go unnoticed.
            ASSERT_GT(rms[sys].second, 40) << sys;
            std::printf("%s %c: %d residuals, RMS %.2f m\n", single ? "single" : "dual", sys, rms[sys].second,
                        std::sqrt(rms[sys].first / rms[sys].second));
        }
        for (const auto& [sat, n] : unused) {
            std::printf("%s: no usable ephemeris at %d epochs\n", sat.c_str(), n);
        }
    }
}

}  // namespace
