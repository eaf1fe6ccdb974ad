/*
 * Turns parsed RINEX data into input for the ephemeris tests and computes a rough receiver
 * position to check against. NavFeeder sorts the navigation records by reception time and hands
 * them to a store as the clock advances, while RecStateMaker converts one observation epoch at a
 * time into a RecState. Both carry state between calls, so times and epochs have to be passed in
 * ascending order. singlePoint then works on a RecState whose satellite positions and clocks have
 * been filled in between, since make does not set them.
 */
#include "RinexEpochs.h"

#include <algorithm>
#include <cmath>

#include "ephemeris/RtkConversions.h"

namespace rinex {

namespace {

constexpr double kLightSpeed = 299792458.0;
constexpr double kEarthRate = 7.2921151467e-5;

// Puts week and second on one continuous scale, so times on both sides of a week change compare
// correctly. Week 2150, second 7200 gives 2150 * 604800 + 7200 = 1300327200. A negative second
// works too: it simply lands in the week before.
double gpsSeconds(int week, double sow) {
    return week * 604800.0 + sow;
}
double gpsSeconds(const util::DateTime& t) {
    const util::GpsWeekSecond g = util::GpsWeekSecond::fromDateTime(t);
    return gpsSeconds(g.week(), g.second());
}

// Module signal number of a RINEX observation code ("1C" of system 'G', or RINEX 2 "C1", "P2");
// -1 for a code without a slot. RINEX 2 C1 and L1 are L1 C/A, P2 and L2 are L2 P.
int signalOf(char sys, const std::string& code) {
    // A RINEX 2 code starts with its letter and has two characters, while RINEX 3 codes such as
    // "C1C" have three and go to the table below. D1 and S1 fall in with C1 as signal 0, and only
    // P1 gives 1.
    if (code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z') {  // RINEX 2
        if (code[1] == '1')
            return code == "P1" ? 1 : 0;
        if (code[1] == '2')
            return code == "C2" ? 3 : 2;
        if (code[1] == '5')
            return 4;
        return -1;
    }
    static const std::map<std::string, int> table = {
        {"G1C", 0},  {"G1W", 1},  {"G1P", 1},  {"G2W", 2},  {"G2P", 2},  {"G2L", 3},  {"G2S", 3},  {"G2X", 3},
        {"G5Q", 4},  {"G5I", 4},  {"G5X", 4},  {"J1C", 6},  {"J2L", 7},  {"J2S", 7},  {"J2X", 7},  {"J5Q", 26},
        {"J5I", 26}, {"J5X", 26}, {"R1C", 8},  {"R1P", 9},  {"R2P", 10}, {"R2C", 11}, {"R3Q", 12}, {"R3X", 12},
        {"C1P", 13}, {"C1X", 13}, {"C5P", 14}, {"C5X", 14}, {"I5A", 15}, {"E1C", 17}, {"E1X", 17}, {"E6C", 19},
        {"E5Q", 20}, {"E5X", 20}, {"E7Q", 21}, {"E7X", 21}, {"E8Q", 22}, {"E8X", 22}, {"S1C", 24}, {"S5I", 25},
        {"C2I", 28}, {"C7I", 29}, {"C6I", 30}, {"C7D", 34}};
    // The first letter of the code (C, L, D or S) is dropped, so all four measurements of one
    // signal get the same number: C1C and L1C of GPS both look up "G1C" and give 0.
    const auto it = table.find(std::string(1, sys) + code.substr(1, 2));
    return it == table.end() ? -1 : it->second;
}

// The record's system code and channel number of a RINEX satellite; false for other systems.
bool satelliteOf(const std::string& sat, uint8_t& code, int& sv) {
    const int n = std::stoi(sat.substr(1));
    switch (sat[0]) {
        case 'G':
            code = 5, sv = n;
            return true;
        case 'R':
            code = 6, sv = n;
            return true;
        case 'E':
            code = 8, sv = n;
            return true;
        case 'C':
            code = 7, sv = n;
            return true;
        case 'J':
            // J and S satellites are shifted into the numbering of the receiver record: J01
            // becomes 192 + 1 - 107 = 86, and S20 becomes 100 + 20 - 87 = 33.
            code = 4, sv = 192 + n - 107;
            return true;
        case 'I':
            code = 10, sv = n + 71;
            return true;
        case 'S':
            code = 0, sv = 100 + n - 87;
            return true;
    }
    return false;
}

// Values of one signal, collected from up to four observation codes. The has flags tell a measured
// value from the zero default, and lock is in whole seconds.
struct SignalValues {
    double pr = 0, ph = 0, dp = 0, sn = 0;
    bool hasPr = false, hasPh = false, hasDp = false, hasSn = false;
    uint32_t lock = 0;
};

// Solves the normal equations a x = b of size n in place (Gaussian elimination with pivoting).
bool solve(std::vector<double>& a, std::vector<double>& b, int n) {
    // Column c is cleared in the rows above and below the pivot, not only below. The matrix ends
    // up diagonal and no back substitution is needed.
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c]))
                p = r;
        // With no usable pivot the system has no unique solution. The caller gets false, and a and
        // b are left partly reduced.
        if (std::fabs(a[p * n + c]) < 1e-12)
            return false;
        for (int k = 0; k < n; ++k)
            std::swap(a[c * n + k], a[p * n + k]);
        std::swap(b[c], b[p]);
        for (int r = 0; r < n; ++r) {
            if (r == c)
                continue;
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = 0; k < n; ++k)
                a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    // Only the diagonal is left, so one division per row turns b into the solution.
    for (int c = 0; c < n; ++c)
        b[c] /= a[c * n + c];
    return true;
}

}  // namespace

double gpsSecondOfWeek(const util::DateTime& t) {
    return util::GpsWeekSecond::fromDateTime(t).second();
}

// The pending entries point into nav.records, so the NavFile must outlive the feeder and its
// record list must not change meanwhile.
NavFeeder::NavFeeder(const NavFile& nav) : nav(nav) {
    for (const NavRecord& r : nav.records) {
        double t = 0;
        switch (r.sys) {
            case 'G':
            case 'J':
            case 'E':
                t = gpsSeconds(static_cast<int>(r.v[21]), r.v[27]);
                break;
            case 'C':
                // BeiDou week 0 is GPS week 1356 and BeiDou time runs 14 s behind GPS time. BeiDou
                // week 850, second 7000 therefore becomes GPS week 2206, second 7014.
                t = gpsSeconds(static_cast<int>(r.v[21]) + 1356, r.v[27] + 14.0);
                break;
            case 'R':  // message frame time, UTC seconds of week
                t = gpsSeconds(util::GpsWeekSecond::fromDateTime(r.epoch).week(), r.v[2] + nav.leapSeconds);
                break;
            default:
                // Leaves the switch and skips the push_back, so records of other systems do not
                // enter the list and feedUntil needs no case for them.
                continue;
        }
        pending.push_back({t, &r});
    }
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.rxTime < b.rxTime; });
}

// The position in the list is kept between calls, so a record is put once and an earlier t on a
// later call adds nothing. A record received exactly at t is included.
void NavFeeder::feedUntil(const util::DateTime& t, SvEphManager& store) {
    const double now = gpsSeconds(t);
    for (; next < pending.size() && pending[next].rxTime <= now; ++next) {
        const NavRecord& r = *pending[next].rec;
        switch (r.sys) {
            case 'G':
                store.put(r.prn, toGps(r));
                break;
            case 'J':
                // QZSS records use the GPS layout and are told apart by number alone: J01 is
                // stored as 193.
                store.put(r.prn + 192, toGps(r));
                break;
            case 'E':
                store.put(r.prn, toGal(r));
                break;
            case 'C':
                store.put(r.prn, toBds(r));
                break;
            case 'R':
                store.put(r.prn, toGln(r, nav.leapSeconds));
                break;
        }
    }
}

// Keeps a reference to file, which must outlive this object. make reads the GLONASS channel
// numbers from it.
RecStateMaker::RecStateMaker(const ObsFile& file, int leapSeconds, const std::string& systems)
    : file(file), leapSeconds(leapSeconds), systems(systems) {}

// Works in two passes: the first gathers the signals of each satellite and sorts the satellites
// into groups, the second writes them to out group by group. Lock times depend on the previous
// call, so use one object per file and pass its epochs in time order.
void RecStateMaker::make(const ObsEpoch& e, RecState& out) {
    out.reset(false);
    const double now = gpsSeconds(e.epoch);
    const util::GpsWeekSecond gw = util::GpsWeekSecond::fromDateTime(e.epoch);
    out.year = e.epoch.date().year();
    out.month = e.epoch.date().month();
    out.day = e.epoch.date().day();
    // Rounded, because a decimal fraction of a second may sit just below its true value in binary
    // and a plain cast would lose a millisecond.
    out.msOfDay = static_cast<int32_t>(std::lround(e.epoch.time().toSecondOfDay() * 1000.0));
    out.towMs = static_cast<int32_t>(std::lround(gw.second() * 1000.0));
    out.leapSeconds = static_cast<int8_t>(leapSeconds);

    struct Sat {
        uint8_t code;
        int sv;
        std::map<int, SignalValues> signals;
    };
    std::map<int, std::vector<Sat>> groups;  // in group order, satellites in file order (ascending)
    std::set<std::string> seen;
    for (const auto& [sat, values] : e.sats) {
        if (systems.find(sat[0]) == std::string::npos)
            continue;
        Sat s{};
        if (!satelliteOf(sat, s.code, s.sv))
            continue;
        // at() throws for a missing satellite. The RINEX readers write a value and its indicator
        // together, so an entry in sats has one in lli.
        const auto& llis = e.lli.at(sat);
        for (const auto& [code, value] : values) {
            const int signal = signalOf(sat[0], code);
            // A zero value counts as no measurement, as RINEX allows for missing observations.
            if (signal < 0 || value == 0.0)
                continue;
            // Codes with the same number, such as C2L and C2X of GPS, share this entry, and the
            // one visited later overwrites the earlier.
            SignalValues& v = s.signals[signal];
            switch (code[0]) {
                case 'C':
                case 'P':
                    v.pr = value, v.hasPr = true;
                    break;
                case 'L': {
                    v.ph = value, v.hasPh = true;
                    const std::string key = sat + code;
                    seen.insert(key);
                    const auto lli = llis.find(code);
                    const bool lost = lli != llis.end() && (lli->second & 1) != 0;
                    // A signal in the first epoch at second 1000 gets start 940, so it shows 60 s
                    // then and 90 s at second 1030. Later on, the start moves to now when the
                    // indicator reports a loss or the phase was absent from the previous epoch,
                    // even if it had been tracked before that.
                    if (first)
                        lockStart[key] = now - 60.0;
                    else if (lost || lastSeen.count(key) == 0)
                        lockStart[key] = now;
                    // The lower bound of 0 keeps a negative difference from being converted to an
                    // unsigned value.
                    v.lock = static_cast<uint32_t>(std::max(0.0, now - lockStart[key]));
                    break;
                }
                case 'D':
                    // RINEX counts Doppler as positive for an approaching satellite; the receiver
                    // state gets the opposite sign.
                    v.dp = -value, v.hasDp = true;
                    break;
                case 'S':
                    v.sn = value, v.hasSn = true;
                    break;
            }
        }
        groups[SatObsState::groupOf(s.code)].push_back(std::move(s));
    }
    // Replaced only after the satellite loop, because the loop compares against the previous
    // epoch. first is cleared here for the same reason: it has to hold for the whole first epoch.
    lastSeen = std::move(seen);
    first = false;

    int index = 0;
    for (int g = 0; g < rtkstate::kGroups; ++g) {
        // Index of the group's first satellite. An empty group gets the same start as the group
        // after it, and satellites beyond kMaxSat are dropped.
        out.sysStart[g] = index;
        for (const Sat& s : groups[g]) {
            if (index >= rtkstate::kMaxSat)
                break;
            SatObsState& r = out.sat[index++];
            r.sv = s.sv;
            r.system = s.code;
            rtkppp::markSlots(r);
            for (const auto& [signal, v] : s.signals) {
                const rtkppp::RtkSlot slot = rtkppp::getRtkSlot(signal);
                // Two neighbouring slots per band, one for each kind: band 1, kind 1 is slot 3.
                const int x = slot.band * 2 + slot.kind;
                auto state = [](bool on) { return on ? rtkstate::kValid : uint8_t{0}; };
                r.prState[x] = state(v.hasPr);
                r.phState[x] = state(v.hasPh);
                // Lock time is derived from the phase, so it is valid exactly when the phase is.
                r.ttState[x] = state(v.hasPh);
                r.dpState[x] = state(v.hasDp);
                r.snState[x] = state(v.hasSn);
                r.pr[x] = v.pr;
                r.ph[x] = v.ph;
                r.tt[x] = v.lock;
                r.dp[x] = v.dp;
                // Clamped first, because converting a value outside 0 to 255 to uint8_t is
                // undefined. The fraction is cut off: 47.8 becomes 47.
                r.sn[x] = static_cast<uint8_t>(std::clamp(v.sn, 0.0, 255.0));
            }
            if (s.code == 6 && s.sv >= 1 && s.sv <= rtkstate::kGlnSlots) {
                // Rebuilds the two-digit RINEX name used as the map key: slot 5 gives "R05".
                // Without an entry the frequency number stays as reset left it.
                const auto ch = file.gloChannel.find("R" + std::string(s.sv < 10 ? "0" : "") + std::to_string(s.sv));
                if (ch != file.gloChannel.end())
                    out.glnFreqNum[s.sv - 1] = ch->second;
            }
            r.valid = true;
        }
    }
    out.numSat = index;
    out.fillInd();
    out.hasData = true;
    out.fillBdsPhase3(0x7fffffffffff0000ULL);
}

// Iterated least squares. xyz is both the starting point and the result, and it stays unchanged
// when false is returned.
bool singlePoint(const RecState& r, double xyz[3]) {
    // Three coordinates, then one receiver clock per group, all in metres.
    double x[3 + rtkstate::kGroups] = {};
    std::copy(xyz, xyz + 3, x);
    for (int iteration = 0; iteration < 10; ++iteration) {
        struct Row {
            double h[3];
            int group;
            double residual;
        };
        std::vector<Row> rows;
        bool used[rtkstate::kGroups] = {};
        for (int i = 0; i < r.numSat; ++i) {
            const SatObsState& s = r.sat[i];
            if (!s.svPosValid)
                continue;
            int k = 0;
            while (k < rtkstate::kSlots && s.prState[k] != rtkstate::kValid)
                ++k;
            if (k == rtkstate::kSlots)
                continue;
            // Satellite position rotated by the earth's turn during the signal's travel.
            const double tau = s.pr[k] / kLightSpeed;
            // At a travel time of 0.07 s the angle is about 5.1e-6 rad, which moves a satellite at
            // 26560 km from the axis by some 136 m.
            const double a = kEarthRate * tau;
            const double sp[3] = {s.svPos[0] * std::cos(a) + s.svPos[1] * std::sin(a),
                                  -s.svPos[0] * std::sin(a) + s.svPos[1] * std::cos(a), s.svPos[2]};
            const double d[3] = {sp[0] - x[0], sp[1] - x[1], sp[2] - x[2]};
            const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            double tropo = 0.0;
            const double radius = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            // Elevation means nothing until the estimate is near the earth's surface. A start at
            // the origin thus uses every positioned satellite without a troposphere term, and it
            // avoids a division by zero.
            if (radius > 6e6) {
                const double sinEl = (d[0] * x[0] + d[1] * x[1] + d[2] * x[2]) / (range * radius);
                // Drops satellites below about 5.7 degrees. This comes before used[g] is set, so a
                // group with only low satellites adds no clock unknown.
                if (sinEl < 0.1)
                    continue;
                // 2.4 m at the zenith, growing as the satellite sinks: 4.8 m at a sine of 0.5.
                tropo = 2.4 / sinEl;
            }
            const int g = s.sys();
            used[g] = true;
            // The row holds the derivative of the range by receiver position, and the measured
            // minus the predicted pseudorange. dtsv enters in metres.
            rows.push_back({{-d[0] / range, -d[1] / range, -d[2] / range}, g, s.pr[k] - (range + x[3 + g] - s.dtsv + tropo)});
        }
        // Maps matrix columns to entries of x. A clock without satellites would give a zero column
        // and a singular matrix, so only used groups are added: groups 0 and 2 give {0, 1, 2, 3,
        // 5} and need at least five satellites.
        std::vector<int> unknowns = {0, 1, 2};
        for (int g = 0; g < rtkstate::kGroups; ++g)
            if (used[g])
                unknowns.push_back(3 + g);
        const int n = static_cast<int>(unknowns.size());
        if (static_cast<int>(rows.size()) < n)
            return false;
        std::vector<double> a(n * n, 0.0), b(n, 0.0);
        for (const Row& row : rows) {
            std::vector<double> h(n, 0.0);
            for (int j = 0; j < n; ++j)
                h[j] = unknowns[j] < 3 ? row.h[unknowns[j]] : (unknowns[j] == 3 + row.group ? 1.0 : 0.0);
            for (int j = 0; j < n; ++j) {
                for (int k = 0; k < n; ++k)
                    a[j * n + k] += h[j] * h[k];
                b[j] += h[j] * row.residual;
            }
        }
        if (!solve(a, b, n))
            return false;
        double step = 0.0;
        for (int j = 0; j < n; ++j) {
            x[unknowns[j]] += b[j];
            if (unknowns[j] < 3)
                step += b[j] * b[j];
        }
        // step is a squared length, so iteration stops once the position moves less than 1 cm.
        // Clock changes do not count.
        if (step < 1e-4)
            break;
    }
    std::copy(x, x + 3, xyz);
    return true;
}

}  // namespace rinex
