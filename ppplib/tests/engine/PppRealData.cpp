/*
 * Turns recorded RINEX observations, precise orbits and clocks, broadcast records and biases into
 * the epoch records that the PPP library takes as input. The constructor loads the products once,
 * and the other methods work on them by epoch index or second of day. orbit() interpolates the
 * precise products and serves both singlePoint(), which solves for a starting position and
 * receiver clock by least squares, and fill(), which writes the satellites of one epoch. fill()
 * also takes the broadcast clock from broadcast() and the biases that readOsb() parsed. Ranges and
 * clocks are handled in metres, except that orbit() and singlePoint() return clocks in seconds.
 */
#include "PppRealData.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "mathlib/Matrix.h"

namespace pppdata {

namespace {

constexpr double kLightSpeed = 299792458.0;

struct Signal {
    const char* code;  // observation code without the type letter
    int slot;
};
// Observation codes per slot (band * 2 + kind) as the service layer's converter maps them.
const Signal kGps[] = {{"1C", 0}, {"1W", 1}, {"2L", 2}, {"2W", 3}, {"5Q", 4}};
// The 7Q signal sits in slot 1 and 8Q in slot 3, the second kind of the first two bands, so a
// slot's band does not tell the Galileo frequency.
const Signal kGal[] = {{"1C", 0}, {"7Q", 1}, {"8Q", 3}, {"5Q", 4}};
const Signal kQzs[] = {{"1C", 0}, {"2L", 2}, {"5Q", 4}};

// Biases at the band and signal the engine reads them from (not the input slot).
struct BiasPlace {
    const char* code;
    int index;
    bool phase;
};
const BiasPlace kGpsBias[] = {{"C1C", 0, false}, {"L1C", 0, true}, {"C2W", 3, false}, {"L2W", 3, true}};
const BiasPlace kGalBias[] = {{"C1C", 0, false}, {"L1C", 0, true}, {"C5Q", 2, false}, {"L5Q", 2, true}};
// Index and input slot can differ for one signal: 2L is read from slot 2 above but its bias goes
// to index 3, just as Galileo 5Q uses slot 4 and bias index 2.
const BiasPlace kQzsBias[] = {{"C1C", 0, false}, {"C2L", 3, false}};

// Evaluates the polynomial through all samples at x, of degree 9 for the ten points orbit()
// passes. The times must be distinct, because their differences are divisors.
double lagrange(std::vector<double> const& t, std::vector<double> const& v, double x) {
    double sum = 0.0;
    for (size_t i = 0; i < t.size(); ++i) {
        double w = 1.0;
        for (size_t j = 0; j < t.size(); ++j) {
            if (j != i) {
                w *= (x - t[j]) / (t[i] - t[j]);
            }
        }
        sum += w * v[i];
    }
    return sum;
}

}  // namespace

Biases readOsb(std::string const& path) {
    Biases out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(" OSB ", 0) != 0) {
            continue;
        }
        std::istringstream f(line);
        std::string type, svn, prn, obs, start, end, unit;
        double value = 0.0;
        // The station field is blank for satellite biases.
        f >> type >> svn >> prn >> obs >> start >> end >> unit >> value;
        // A filled station field would move the later words by one, so that "ns" would be read as
        // the value. The stream then fails and the line is dropped. Biases in other units, such as
        // cycles, are dropped too.
        if (f && unit == "ns") {
            out[prn][obs] = value;
        }
    }
    return out;
}

// The file names are appended directly, so `folder` must end with a path separator.
Harness::Harness(std::string const& folder)
    : obs(rinex::readObs(folder + "SEPT078M.21O", 1)),
      sp3(rinex::readSp3(folder + "COD0MGXFIN_20210780000_01D_05M_ORB.SP3")),
      biases(readOsb(folder + "COD0MGXFIN_20210780000_01D_01D_OSB.BIA")) {
    for (rinex::NavRecord const& r : rinex::readNav(folder + "SEPT078M.21P").records) {
        if (r.sys == 'E' && (static_cast<int>(r.v[20]) & 0x05) != 0) {
            nav->put(r.prn, rinex::toGal(r));  // I/NAV only
        } else if (r.sys == 'G' || r.sys == 'J') {
            // QZSS satellites are stored under their number plus 192, J01 as 193, which keeps them
            // apart from GPS. broadcast() must look them up with the same offset.
            nav->put(r.sys == 'J' ? r.prn + 192 : r.prn, rinex::toGps(r));
        }
    }
}

bool Harness::broadcast(std::string const& sat, util::DateTime const& t, double& clock, double& drift,
                        int& iod) const {
    const int prn = std::stoi(sat.substr(1));
    const SatSys sys = sat[0] == 'E' ? SAT_GALILEO : sat[0] == 'J' ? SAT_QZSS : SAT_GPS;
    SvClockOut out;
    // The issue in use follows the time.
    nav->approximation(t, sys);
    // On failure the outputs are left untouched, so the defaults that fill() sets beforehand (0, 0
    // and -1) stay in force.
    if (nav->svClock(sys, sat[0] == 'J' ? prn + 192 : prn, t, out, -1) != kEphOk) {
        return false;
    }
    clock = kLightSpeed * (out.bias + out.relCor);
    drift = kLightSpeed * (out.drift + out.relCorRate);
    iod = out.iod;
    return true;
}

bool Harness::orbit(std::string const& sat, double t, Vect3d& position, Vect3d& velocity,
                    double& clock) const {
    // Ten points around t for the position, the two neighbours for the clock.
    size_t k = 0;
    // Finds the last epoch not later than t. The clock needs epoch k + 1 too, so a time at or
    // after the last epoch has no solution.
    while (k + 1 < sp3.size() && rinex::secondOfDay(sp3[k + 1].epoch) <= t) {
        ++k;
    }
    if (k + 1 >= sp3.size()) {
        return false;
    }
    // The window starts four epochs before k and is pushed back near the end of the data. With
    // epochs 300 s apart, t = 3000 gives k = 10 and epochs 6 to 15, which is 1800 s to 4500 s.
    // Both k and k + 1 lie inside it.
    const size_t first = k >= 4 ? std::min(k - 4, sp3.size() - 10) : 0;
    std::vector<double> times, xyz[3];
    for (size_t i = first; i < first + 10; ++i) {
        auto it = sp3[i].sats.find(sat);
        if (it == sp3[i].sats.end()) {
            return false;
        }
        times.push_back(rinex::secondOfDay(sp3[i].epoch));
        for (int a = 0; a < 3; ++a) {
            xyz[a].push_back(it->second[a]);
        }
    }
    auto at = [&](double x) {
        return Vect3d(lagrange(times, xyz[0], x), lagrange(times, xyz[1], x), lagrange(times, xyz[2], x));
    };
    position = at(t);
    // The two points are one second apart, so their difference is already in m/s.
    velocity = (at(t + 0.5) - at(t - 0.5)) * 1.0;
    auto a = sp3[k].sats.find(sat), b = sp3[k + 1].sats.find(sat);
    // Position and velocity are set by now, but a missing clock still makes the call fail. Callers
    // must go by the return value and not by the outputs.
    if (b == sp3[k + 1].sats.end() || std::isnan(a->second[3]) || std::isnan(b->second[3])) {
        return false;
    }
    const double t0 = rinex::secondOfDay(sp3[k].epoch), t1 = rinex::secondOfDay(sp3[k + 1].epoch);
    clock = a->second[3] + (b->second[3] - a->second[3]) * (t - t0) / (t1 - t0);
    return true;
}

// Gauss-Newton solution for position, receiver clock and a Galileo offset to that clock, all in
// metres while iterating. `k` must be in the range 0 to epochs() - 1.
bool Harness::singlePoint(int k, Vect3d& position, double& clock) const {
    rinex::ObsEpoch const& e = obs.epochs[static_cast<size_t>(k)];
    const double tod = rinex::secondOfDay(e.epoch);
    struct Row {
        Vect3d satellite;
        double code;  // ionosphere-free, satellite clock removed, m
        bool galileo;
    };
    std::vector<Row> rows;
    for (auto const& [name, values] : e.sats) {
        const bool galileo = name[0] == 'E';
        if (name[0] != 'G' && !galileo) {
            continue;
        }
        auto a = values.find("C1C"), b = values.find(galileo ? "C5Q" : "C2W");
        if (a == values.end() || b == values.end()) {
            continue;
        }
        const double f1 = 1575.42e6, f2 = galileo ? 1176.45e6 : 1227.60e6;
        // The weights sum to one, so the geometry is kept while the first-order ionospheric delay
        // cancels. For GPS they are about 2.546 and -1.546.
        const double ionoFree = (f1 * f1 * a->second - f2 * f2 * b->second) / (f1 * f1 - f2 * f2);
        Vect3d p, v, dp, dv;
        double dts = 0.0, c0 = 0.0;
        // Emission time is reception time minus the code's travel time. The first call supplies
        // the satellite clock that the second one subtracts, so their order matters.
        if (!orbit(name, tod - a->second / kLightSpeed, dp, dv, c0) ||
            !orbit(name, tod - a->second / kLightSpeed - c0, p, v, dts)) {
            continue;
        }
        // The satellite clock is added because it is contained in the code with a negative sign.
        // The term with p * v is the relativistic effect of the orbit's eccentricity.
        rows.push_back({p, ionoFree + kLightSpeed * dts - 2.0 * (p * v) / kLightSpeed, galileo});
    }
    if (rows.size() < 6) {
        return false;
    }
    // The iteration starts at the earth's centre, so no approximate position is needed.
    double x[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    Matrix3 N(5, 5, false), rhs(5, 1, false);
    for (int iteration = 0; iteration < 10; ++iteration) {
        // The factorisation and the substitutions work in place, so the matrix and the right side
        // must be rebuilt for each iteration.
        N.reset(5, 5);
        rhs.reset(5, 1);
        const Vect3d r(x[0], x[1], x[2]);
        Vect3d llh;
        // Height and elevation mean nothing until the estimate is near the earth's surface. Before
        // that, the troposphere and the elevation cut are left out.
        const bool near = r.norm2() > 6.0e6;
        if (near) {
            r.xyzllh(llh);
        }
        for (Row const& row : rows) {
            // The earth turns while the signal travels.
            const double theta = (row.satellite - r).norm2() * 7.2921151467e-5 / kLightSpeed;
            // Rotates the satellite into the earth-fixed frame at reception. For a range of 22000
            // km theta is about 5.35e-6 rad, which moves a satellite at 26600 km radius by up to
            // 142 m.
            const Vect3d s(row.satellite.x * std::cos(theta) + row.satellite.y * std::sin(theta),
                           row.satellite.y * std::cos(theta) - row.satellite.x * std::sin(theta),
                           row.satellite.z);
            const Vect3d d = s - r;
            const double range = d.norm2();
            double tropo = 0.0;
            if (near) {
                const Vect3d up(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y),
                                std::sin(llh.x));
                const double sinEl = (d * up) / range;
                // Drops satellites below about 5.7 degrees, where the simple 2.3 m /
                // sin(elevation) model grows past 23 m.
                if (sinEl < 0.1) {
                    continue;
                }
                tropo = 2.3 / sinEl;
            }
            // The last column is 1 for Galileo only. Rows from both systems are needed: with GPS
            // alone the column is zero, and with Galileo alone it equals the clock column, so N
            // would be singular.
            const double h[5] = {-d.x / range, -d.y / range, -d.z / range, 1.0, row.galileo ? 1.0 : 0.0};
            const double y = row.code - (range + x[3] + (row.galileo ? x[4] : 0.0) + tropo);
            for (int i = 0; i < 5; ++i) {
                rhs(i, 0) += h[i] * y;
                for (int j = 0; j < 5; ++j) {
                    N(i, j) += h[i] * h[j];
                }
            }
        }
        if (!N.cholLU() || !N.fwSubs(rhs) || !N.bwSubs(rhs)) {
            return false;
        }
        for (int i = 0; i < 5; ++i) {
            x[i] += rhs(i, 0);
        }
        // Only the position step decides on convergence, at 0.1 mm. The clock terms are not
        // tested.
        if (std::sqrt(rhs(0, 0) * rhs(0, 0) + rhs(1, 0) * rhs(1, 0) + rhs(2, 0) * rhs(2, 0)) < 1e-4) {
            break;
        }
    }
    position = Vect3d(x[0], x[1], x[2]);
    clock = x[3] / kLightSpeed;
    return std::isfinite(clock);
}

// Overwrites `epoch` with epoch k. The position written here is the known one in `truth`, which
// feedEpoch() then replaces with the single-point result.
void Harness::fill(int k, ppp::RecState& epoch) const {
    rinex::ObsEpoch const& e = obs.epochs[static_cast<size_t>(k)];
    epoch.reset(false);
    epoch.year = e.epoch.date().year();
    epoch.month = e.epoch.date().month();
    epoch.day = e.epoch.date().day();
    const double tod = rinex::secondOfDay(e.epoch);
    epoch.timeOfDay = static_cast<int32_t>(std::lround(tod * 1000.0));
    epoch.timeOfWeek = static_cast<int32_t>(std::lround(e.epoch.secondOfWeek() * 1000.0));
    epoch.position.position = truth;
    epoch.position.valid = 1;
    int n = 0;
    // GPS and QZSS (GPS-like), then Galileo; the systems of the engine's order.
    for (int system = 0; system < 4; ++system) {
        // first[s] to first[s + 1] delimits the satellites of system s. Systems 1 and 2 stay
        // empty: nine GPS and QZSS satellites and six Galileo ones give 0, 9, 9, 9, 15.
        epoch.first[system] = n;
        for (auto const& [name, values] : e.sats) {
            const char letter = name[0];
            const int prn = std::stoi(name.substr(1));
            const bool gpsLike = letter == 'G' || letter == 'J';
            if (!((system == 0 && gpsLike) || (system == 3 && letter == 'E')) || n >= ppp::MAX_SAT) {
                continue;
            }
            ppp::SatObsState& r = epoch.sat[n];
            ppp::ExtSatObs& x = epoch.ext[n];
            r.reset();
            x.reset();
            r.system = static_cast<uint8_t>(letter == 'E' ? 8 : letter == 'J' ? 4 : 0);
            // A QZSS satellite gets its 193-based number less 121, so J01 becomes 72.
            r.number = letter == 'J' ? prn + 192 - 121 : prn;
            std::vector<Signal> signals;
            if (letter == 'G') {
                signals.assign(std::begin(kGps), std::end(kGps));
            } else if (letter == 'E') {
                signals.assign(std::begin(kGal), std::end(kGal));
            } else {
                signals.assign(std::begin(kQzs), std::end(kQzs));
            }
            for (auto const& s : signals) {
                auto code = values.find(std::string("C") + s.code);
                auto phase = values.find(std::string("L") + s.code);
                auto snr = values.find(std::string("S") + s.code);
                if (code != values.end()) {
                    r.range[s.slot] = code->second;
                    r.rangeFlag[s.slot] = ppp::VALID;
                }
                if (phase != values.end()) {
                    r.phase[s.slot] = phase->second;
                    r.phaseFlag[s.slot] = ppp::VALID;
                }
                if (snr != values.end()) {
                    r.snr[s.slot] = static_cast<uint8_t>(snr->second);
                    r.snrFlag[s.slot] = ppp::VALID;
                }
                r.snr2Flag[s.slot] = r.halfCycleFlag[s.slot] = ppp::NOT_USABLE;
            }
            // Emission time from the first-band pseudorange and the satellite clock.
            Vect3d p, v;
            double clock = 0.0;
            // Without a first-band code a nominal 22000 km is used, a travel time of about 0.073
            // s, so the satellite still gets a position.
            const double P = r.rangeFlag[0] == ppp::VALID ? r.range[0] : 2.2e7;
            double dummyClock = 0.0;
            Vect3d dp, dv;
            const bool precise = orbit(name, tod - P / kLightSpeed, dp, dv, dummyClock) &&
                                 orbit(name, tod - P / kLightSpeed - dummyClock, p, v, clock);
            r.satPosition = p;
            r.satVelocity = v;
            // The clock is in metres and includes the relativistic term, as the broadcast clock
            // does, so either can stand in the record.
            r.satClock = precise ? kLightSpeed * clock - 2.0 * (p * v) / kLightSpeed : 0.0;
            double brdc = 0.0, drift = 0.0;
            int iod = -1;
            const bool hasBroadcast = broadcast(name, e.epoch.addSeconds(-P / kLightSpeed), brdc, drift, iod);
            // Without a broadcast record the precise clock takes its place, and the issue stays
            // -1.
            r.broadcastClock = hasBroadcast ? brdc : r.satClock;
            r.satClockDrift = drift;
            r.iod = iod;
            r.precise = precise ? 1 : 0;
            r.hasPosition = r.svValid = precise ? 1 : 0;
            r.ephemerisValid = precise || hasBroadcast ? 1 : 0;
            auto b = biases.find(name);
            std::vector<BiasPlace> places;
            if (letter == 'G') {
                places.assign(std::begin(kGpsBias), std::end(kGpsBias));
            } else if (letter == 'E') {
                places.assign(std::begin(kGalBias), std::end(kGalBias));
            } else {
                places.assign(std::begin(kQzsBias), std::end(kQzsBias));
            }
            for (auto const& place : places) {
                const double* value = nullptr;
                if (b != biases.end()) {
                    auto it = b->second.find(place.code);
                    value = it == b->second.end() ? nullptr : &it->second;
                }
                // The builders add the biases; SINEX-BIAS biases are subtracted.
                const double metres = value ? -*value * kLightSpeed * 1e-9 : 0.0;
                if (place.phase) {
                    x.phaseBias[place.index] = {metres, 1, 0, static_cast<uint8_t>(value ? 1 : 0)};
                } else {
                    x.codeBias[place.index] = {metres, static_cast<uint8_t>(value ? 1 : 0)};
                }
            }
            // The satellite is counted even if no signal or orbit was found. Its flags carry that
            // information.
            ++n;
        }
    }
    // Closes the Galileo range, so it has to follow the loop over the systems.
    epoch.first[4] = n;
    epoch.emulateQzssL2P(0.0);
    epoch.fillInd();
}

}  // namespace pppdata
