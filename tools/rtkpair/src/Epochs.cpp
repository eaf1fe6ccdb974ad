/*
 * Gathers the values of a RINEX observation file into epochs, satellites and signals, and reads
 * position files. readEpochs walks the file once in time order, carrying the start of each phase
 * lock from epoch to epoch, and then lets deriveDopplers fill in missing Dopplers from
 * neighbouring phases. That second pass needs all epochs in place, since it looks both back and
 * ahead, and it relies on the lock times set by the first.
 */
#include "Epochs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <stdexcept>

#include "sbf/Sbf.h"
#include "util/GnssTime.h"

namespace rtkpair {

const SignalKind* signalKind(char sys, const std::string& code) {
    // The table is static, so the returned pointers stay valid for the whole run and one signal
    // has one address. findSignal depends on this when it compares kinds by pointer.
    static const SignalKind kinds[] = {
        {'G', "1C", 0, 2},   {'G', "2W", 2, 10},  {'G', "2L", 3, 16},  {'G', "5Q", 4, 23},
        {'R', "1C", 8, 2},   {'R', "2C", 11, 8},  {'E', "1C", 17, 2},  {'E', "5Q", 20, 23},
        {'E', "7Q", 21, 15}, {'C', "2I", 28, 2},  {'C', "7I", 29, 14}, {'C', "6I", 30, 8},
        {'J', "1C", 6, 2},   {'J', "2L", 7, 16},  {'J', "5Q", 26, 23},
    };
    for (const SignalKind& k : kinds) {
        if (k.sys == sys && code == k.code) return &k;
    }
    return nullptr;
}

namespace {

int systemRank(char sys) {
    switch (sys) {
        case 'G': return 0;
        case 'R': return 1;
        case 'E': return 2;
        case 'C': return 3;
        case 'J': return 4;
        // Any rank above 4 makes readEpochs skip the satellite.
        default: return 9;
    }
}

SignalObs* findSignal(Epoch& e, char sys, int prn, const SignalKind* kind) {
    for (SatObs& s : e.sats) {
        if (s.sys != sys || s.prn != prn)
            continue;
        for (SignalObs& o : s.signals)
            if (o.kind == kind)
                return &o;
        return nullptr;
    }
    return nullptr;
}

// The later phase continues the earlier one: the lock held across the gap.
bool continues(const SignalObs& earlierObs, const SignalObs& laterObs, std::int64_t gapMs) {
    // The lock must be at least as old as the gap: at epochs 1000 ms apart a later lock of 1000 ms
    // continues the phase, while one of 400 ms began in between and may hold a new ambiguity.
    return earlierObs.hasPh && laterObs.hasPh && gapMs > 0 &&
           laterObs.lockMs >= static_cast<std::uint64_t>(gapMs);
}

// The module always measures a Doppler; a file without one gets the phase's rate instead: the
// first difference of the phases around the epoch while the lock holds (one side at a lock's ends).
void deriveDopplers(std::vector<Epoch>& epochs) {
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        for (SatObs& s : epochs[k].sats) {
            for (SignalObs& o : s.signals) {
                if (o.hasDp || !o.hasPh)
                    continue;
                const SignalObs* before = nullptr;
                const SignalObs* after = nullptr;
                // Both ends of the span start at this epoch, and an end moves only when its
                // neighbour is accepted, so the time span matches the phases used below.
                std::int64_t t0 = epochs[k].gpsMs(), t1 = t0;
                if (k > 0) {
                    const SignalObs* p = findSignal(epochs[k - 1], s.sys, s.prn, o.kind);
                    if (p != nullptr && continues(*p, o, t0 - epochs[k - 1].gpsMs())) {
                        before = p;
                        t0 = epochs[k - 1].gpsMs();
                    }
                }
                if (k + 1 < epochs.size()) {
                    const SignalObs* n = findSignal(epochs[k + 1], s.sys, s.prn, o.kind);
                    // The gap ahead is measured from t1, which is still this epoch's own time; t0
                    // may already have moved back.
                    if (n != nullptr && continues(o, *n, epochs[k + 1].gpsMs() - t1)) {
                        after = n;
                        t1 = epochs[k + 1].gpsMs();
                    }
                }
                if (before == nullptr && after == nullptr)
                    continue;
                // With 1 s epochs, 1000 cycles before and 1010 after give -(10) / 2 = -5 Hz. At an
                // end of a lock this epoch's own phase takes the place of the absent neighbour.
                const double from = before != nullptr ? before->ph : o.ph;
                const double to = after != nullptr ? after->ph : o.ph;
                // Phase grows with the range; the Doppler is positive for a satellite coming closer.
                o.dp = -(to - from) / ((t1 - t0) / 1000.0);
                o.hasDp = true;
            }
        }
    }
}

}  // namespace

std::vector<Epoch> readEpochs(const rinex::ObsFile& file) {
    std::vector<Epoch> out;
    std::map<std::string, double> lockStart;  // satellite and code -> GPS seconds
    std::set<std::string> lastSeen;
    bool first = true;
    for (const rinex::ObsEpoch& e : file.epochs) {
        Epoch ep;
        const util::GpsWeekSecond gw = util::GpsWeekSecond::fromDateTime(e.epoch);
        ep.week = gw.week();
        ep.towMs = static_cast<std::uint32_t>(std::llround(gw.second() * 1000.0));
        // Counting seconds across weeks keeps lock times right when the time of week starts again
        // at zero.
        const double now = ep.week * 604800.0 + ep.towMs / 1000.0;
        std::set<std::string> seen;
        for (const auto& [sat, values] : e.sats) {
            if (systemRank(sat[0]) > 4) continue;
            SatObs s;
            s.sys = sat[0];
            s.prn = std::stoi(sat.substr(1));
            if (s.sys == 'R') {
                const auto ch = file.gloChannel.find(sat);
                if (ch == file.gloChannel.end()) continue;
                s.gloK = ch->second;
            }
            const auto x1 = values.find("X1");
            if (x1 != values.end()) s.channel = static_cast<int>(std::lround(x1->second));
            const auto& llis = e.lli.at(sat);
            std::map<int, SignalObs> bySignal;
            for (const auto& [type, value] : values) {
                // A zero counts as a missing observation, and the length test passes over
                // two-character types such as X1.
                if (type.size() != 3 || value == 0.0) continue;
                const SignalKind* kind = signalKind(s.sys, type.substr(1));
                if (kind == nullptr) continue;
                // The code, phase, Doppler and strength of one signal meet in one entry, since
                // their types differ only in the first letter. The map's order also puts the
                // signals in order of SBF number.
                SignalObs& o = bySignal[kind->sbf];
                o.kind = kind;
                o.frequency = sbf::carrierFrequency_Hz(kind->sbf, s.gloK);
                switch (type[0]) {
                    case 'C':
                        o.pr = value, o.hasPr = true;
                        break;
                    case 'L': {
                        o.ph = value, o.hasPh = true;
                        const auto lli = llis.find(type);
                        const int flags = lli == llis.end() ? 0 : lli->second;
                        o.halfCycle = (flags & 2) != 0;
                        const std::string key = sat + type;
                        seen.insert(key);
                        const bool lost = (flags & 1) != 0;
                        // A signal tracked at the first epoch reports 60000 ms. After a loss of
                        // lock, or an absence of even one epoch, the count restarts: 0 ms at that
                        // epoch and 5000 ms at the next if it comes 5 s later.
                        if (first && !lost)
                            lockStart[key] = now - 60.0;
                        else if (lost || lastSeen.count(key) == 0)
                            lockStart[key] = now;
                        o.lockMs = static_cast<std::uint64_t>(std::llround(std::max(0.0, now - lockStart[key]) * 1000.0));
                        break;
                    }
                    case 'D':
                        o.dp = value, o.hasDp = true;
                        break;
                    case 'S':
                        o.sn = value, o.hasSn = true;
                        break;
                }
            }
            for (auto& [n, o] : bySignal) s.signals.push_back(o);
            if (!s.signals.empty()) ep.sats.push_back(std::move(s));
        }
        // A stable sort groups the systems by rank without disturbing the order of satellites
        // within each.
        std::stable_sort(ep.sats.begin(), ep.sats.end(),
                         [](const SatObs& a, const SatObs& b) { return systemRank(a.sys) < systemRank(b.sys); });
        // Replacing the set, rather than adding to it, is what makes a signal that was absent for
        // one epoch count as new.
        lastSeen = std::move(seen);
        first = false;
        out.push_back(std::move(ep));
    }
    deriveDopplers(out);
    return out;
}

void readLlh(const std::string& path, double& lat, double& lon, double& h) {
    std::ifstream in(path);
    // A file that does not open and one that lacks three leading numbers both fail this
    // extraction.
    if (!(in >> lat >> lon >> h)) throw std::runtime_error("cannot read a position from " + path);
}

}  // namespace rtkpair
