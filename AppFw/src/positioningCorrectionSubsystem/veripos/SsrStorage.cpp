/*
 * Keeps per-satellite orbit, clock, accuracy and bias corrections in ordered maps and turns them
 * into corrected satellite positions and clocks on request. Incoming batches enter through update,
 * which hands satellite entries to apply and stores grid and STEC records directly. Going out,
 * termsLocked extrapolates the stored corrections to the requested time, and preciseSat lays the
 * result over the broadcast state whose issue matches the orbit correction. Writers take the mutex
 * exclusively and readers take it shared, while apply and termsLocked take no lock and rely on
 * their caller holding it. A reference time of -1 marks a part that holds nothing.
 */
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"

#include <cmath>
#include <mutex>

namespace vps {

namespace {

constexpr double kLightSpeed = 299792458.0;
constexpr double kHalfDay = 43200.0;

// Exact comparison works because the sentinel is an assigned value, not a computed one, and -10000
// is exactly representable in floating point.
bool absent(double v) { return v == SsrStorage::kAbsent; }

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Normalises in place. The negated test also rejects a NaN length, and on false the vector is left
// unscaled.
bool unit(double v[3]) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(n > 0.0)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        v[i] /= n;
    }
    return true;
}

}  // namespace

// Wraps across midnight: with todS 10 and a reference of 86390000 ms the raw difference is -86380
// s, which becomes 20 s. One day is added or subtracted at most once, so both times must be
// seconds or milliseconds of day, not of week.
double SsrStorage::elapsed(double todS, int32_t referenceMs) {
    double dt = todS - referenceMs * 0.001;
    if (dt > kHalfDay) {
        dt -= 2 * kHalfDay;
    } else if (dt < -kHalfDay) {
        dt += 2 * kHalfDay;
    }
    return dt;
}

void SsrStorage::apply(Satellite& s, int32_t timeMs, uint16_t solutionId, unsigned kind, const UpdData& u) {
    // Orbit and clock can arrive alone (1, 2), together (3), or as flags from 256 up, where 512
    // carries orbit and 256 clock; 768 therefore updates both.
    const bool orbit = kind == 1 || kind == 3 || (kind >= 256 && (kind & 512) != 0);
    const bool clock = kind == 2 || kind == 3 || (kind >= 256 && (kind & 256) != 0);
    // An orbit lacking any of its three offsets is ignored whole and the previous one stays.
    // Missing rates, by contrast, become zero, so the offset is held constant over time.
    if (orbit && !absent(u.orbit[0]) && !absent(u.orbit[1]) && !absent(u.orbit[2])) {
        s.orbit.timeMs = timeMs;
        s.orbit.solutionId = solutionId;
        s.orbit.iode = u.iode;
        s.orbit.iodCrc = u.iodCrc;
        for (int i = 0; i < 6; ++i) {
            s.orbit.value[i] = absent(u.orbit[i]) ? 0.0 : u.orbit[i];
        }
        s.lastMs = timeMs;
    }
    if (clock && !absent(u.c0)) {
        s.clock.timeMs = timeMs;
        s.clock.solutionId = solutionId;
        s.clock.c0 = u.c0;
        s.clock.c1 = absent(u.c1) ? 0.0 : u.c1;
        s.clock.c2 = absent(u.c2) ? 0.0 : u.c2;
        s.lastMs = timeMs;
    }
    switch (kind) {
        case 4:
            if (!absent(u.highRateClock)) {
                s.highRate.timeMs = timeMs;
                s.highRate.value = u.highRateClock;
            }
            break;
        case 32:
            if (!absent(u.ura)) {
                s.ura.timeMs = timeMs;
                s.ura.value = u.ura;
            }
            break;
        case 8:
            // The whole set of eight slots is replaced, so a bias missing from the new message
            // does not survive from an older one. Slots holding the sentinel are marked invalid so
            // that codeBias refuses them. Phase biases follow the same scheme.
            for (int i = 0; i < 8; ++i) {
                s.codeBias[i] = u.codeBias[i];
                if (absent(u.codeBias[i].value)) {
                    s.codeBias[i].valid = 0;
                }
            }
            s.codeBiasMs = timeMs;
            break;
        case 16:
            for (int i = 0; i < 8; ++i) {
                s.phaseBias[i] = u.phaseBias[i];
                if (absent(u.phaseBias[i].value)) {
                    s.phaseBias[i].valid = 0;
                }
            }
            s.phaseBiasMs = timeMs;
            break;
        default:
            break;
    }
}

void SsrStorage::update(int32_t timeMs, uint16_t solutionId, tSvType sys, unsigned kind, int count,
                        const UpdData* entries, uint8_t) {
    if (entries == nullptr || count <= 0) {
        return;
    }
    // The lock spans the whole batch, so readers never see only part of its satellites updated.
    std::unique_lock lock(_mutex);
    if (kind == 128) {
        // Only the first entry is looked at for network records. The record is copied into storage
        // owned here, replacing the previous one for that network, so later reads do not depend on
        // the caller's entry.
        if (const RTCM3_Decoder::CSSR_GRID* g = entries[0].grid) {
            auto& slot = _grids[g->networkId];
            if (!slot) {
                slot = std::make_unique<RTCM3_Decoder::CSSR_GRID>();
            }
            *slot = *g;
        }
        return;
    }
    if (kind == 1024) {
        if (const RTCM3_Decoder::CSSR_STEC* r = entries[0].stec) {
            auto& slot = _stecs[r->networkId];
            if (!slot) {
                slot = std::make_unique<RTCM3_Decoder::CSSR_STEC>();
            }
            *slot = *r;
        }
        return;
    }
    // At most ten entries are taken whatever count says, and satellite number 0 marks an entry to
    // skip.
    for (int i = 0; i < count && i < 10; ++i) {
        const UpdData& u = entries[i];
        if (u.sat == 0) {
            continue;
        }
        apply(_sats[{static_cast<int>(sys), static_cast<int>(u.sat)}], timeMs, solutionId, kind, u);
    }
}

void SsrStorage::clearCorrection(int32_t timeS, tSvType sys, const uint8_t* present, int count) {
    if (present == nullptr) {
        return;
    }
    std::unique_lock lock(_mutex);
    const int first = sys == SV_QZSS ? 193 : 1;
    for (auto it = _sats.lower_bound({static_cast<int>(sys), 0}); it != _sats.end() && it->first.first == sys;) {
        // The present array is indexed from 1 within each system. QZSS numbers start at 193, so
        // satellite 195 reads present[3].
        const int n = it->first.second - (first - 1);
        const bool marked = n >= 1 && n <= count && n < 64 && present[n] != 0;
        Satellite& s = it->second;
        // The age is wrapped at midnight too: a last update at 86350000 ms checked at second 60 is
        // 110 s old and is dropped if unmarked. Records with lastMs below zero have no orbit or
        // clock to age.
        if (marked || s.lastMs < 0 || elapsed(timeS, s.lastMs) < kClearAge) {
            ++it;
            continue;
        }
        // Biases never age: streams resend old bias epochs, so they stay while the rest goes.
        if (s.codeBiasMs < 0 && s.phaseBiasMs < 0) {
            // Erasing invalidates the iterator, so the loop carries on from the one erase returns.
            it = _sats.erase(it);
            continue;
        }
        // The default values put the reference times back to -1, which makes termsLocked refuse
        // this satellite until both orbit and clock arrive again.
        s.orbit = Orbit();
        s.clock = Clock();
        s.highRate = Value();
        s.ura = Value();
        s.lastMs = -1;
        ++it;
    }
}

void SsrStorage::updatePcv(tSvType sys, uint8_t sat, tPCVFrequencyId frequency, const VeriposPCV& pcv) {
    std::unique_lock lock(_mutex);
    _pcv[{{static_cast<int>(sys), static_cast<int>(sat)}, static_cast<int>(frequency)}].table = pcv;
}

// The caller must hold the mutex. Callers must go by the return value, since out is already filled
// when the final finiteness check fails.
bool SsrStorage::termsLocked(const Satellite& s, double todS, Terms& out) const {
    // Orbit and clock must come from the same solution, because mixing two solutions would combine
    // corrections that were not estimated together.
    if (s.orbit.timeMs < 0 || s.clock.timeMs < 0 || s.orbit.solutionId != s.clock.solutionId) {
        return false;
    }
    const double dto = elapsed(todS, s.orbit.timeMs);
    const double dtc = elapsed(todS, s.clock.timeMs);
    if (std::fabs(dto) > kMaxOrbitClockAge || std::fabs(dtc) > kMaxOrbitClockAge) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // Each offset moves linearly with its rate: 0.20 m with 0.001 m/s after 20 s gives 0.22 m.
        out.orbit[i] = s.orbit.value[i] + s.orbit.value[i + 3] * dto;
    }
    out.clock = s.clock.c0 + s.clock.c1 * dtc + s.clock.c2 * dtc * dtc;
    // A missing or old high-rate clock is just left out; the ordinary clock polynomial still gives
    // a valid result.
    if (s.highRate.timeMs >= 0 && std::fabs(elapsed(todS, s.highRate.timeMs)) <= kMaxHighRateAge) {
        out.clock += s.highRate.value;
    }
    out.iode = s.orbit.iode;
    out.iodCrc = s.orbit.iodCrc;
    return std::isfinite(out.clock) && std::isfinite(out.orbit[0]) && std::isfinite(out.orbit[1]) &&
           std::isfinite(out.orbit[2]);
}

bool SsrStorage::terms(tSvType sys, int sat, double todS, Terms& out) const {
    std::shared_lock lock(_mutex);
    const auto it = _sats.find({static_cast<int>(sys), sat});
    return it != _sats.end() && termsLocked(it->second, todS, out);
}

bool SsrStorage::preciseSat(SvManager& manager, tSvType sys, int sat, double ephSeconds, double todS,
                            PreciseSat& out) const {
    Terms t;
    double ura = 0.0;
    {
        // The terms and accuracy are copied out within this block, so the lock is not held during
        // the ephemeris calculations below.
        std::shared_lock lock(_mutex);
        const auto it = _sats.find({static_cast<int>(sys), sat});
        if (it == _sats.end() || !termsLocked(it->second, todS, t)) {
            return false;
        }
        if (it->second.ura.timeMs >= 0) {
            ura = it->second.ura.value;
        }
    }
    const SvManager::MainIdx key = manager.getEphIdx(sys, sat);
    if (key == SvManager::ILLEGAL_IDX) {
        return false;
    }
    const SV_APXDATA& issues = manager.getEphSvData(key);
    for (tEphAge age : {EPH_CURRENT, EPH_PREVIOUS}) {
        if (issues.issue[age] == 65535) {
            continue;
        }
        // The correction is only valid against the broadcast set it was computed for. BeiDou is
        // matched by CRC when the stream supplied a nonzero one; otherwise the issue number
        // decides.
        const bool match = sys == SV_BEIDOU && t.iodCrc != 0 ? manager.getBeidouCrc(key, age) == t.iodCrc
                                                             : issues.issue[age] == t.iode;
        if (!match) {
            continue;
        }
        POS_CRT p;
        if (manager.computeEphPosition(key, ephSeconds, p, true, age) != POS_OK) {
            return false;
        }
        double r[3] = {p.x, p.y, p.z};
        // GLONASS positions are scaled by 1000 before the orbit correction in metres is subtracted
        // from them.
        if (sys == SV_GLONASS) {
            for (double& c : r) {
                c *= 1000.0;
            }
        }
        const double v[3] = {p.vx, p.vy, p.vz};
        // Builds the orbital frame: along-track follows the velocity, cross-track is r × v, and
        // radial is along × cross. For r on x and v on y this gives cross on z and radial on +x.
        // Radial is thus perpendicular to the velocity and needs no normalising of its own.
        double ea[3] = {v[0], v[1], v[2]};
        double ec[3];
        cross(r, v, ec);
        if (!unit(ea) || !unit(ec)) {
            return false;
        }
        double er[3];
        cross(ea, ec, er);
        for (int i = 0; i < 3; ++i) {
            // The orbit correction is subtracted from the broadcast position, whereas the clock
            // correction below is added. The velocity stays the broadcast one.
            out.position[i] = r[i] - (er[i] * t.orbit[0] + ea[i] * t.orbit[1] + ec[i] * t.orbit[2]);
            out.velocity[i] = v[i];
        }
        const double bias = manager.computeEphTimeCor(key, ephSeconds, IONO_NONE, age);
        out.broadcastClock = bias + manager.getGpsRelCor(key, ephSeconds, age);
        out.clockDrift = manager.computeEphTimeCorDt(key, age);
        // The clock term is in metres and is divided by the speed of light; 0.3 m is about 1 ns.
        out.clock = out.broadcastClock + t.clock / kLightSpeed;
        out.iod = issues.issue[age];
        out.ura = ura;
        return true;
    }
    return false;
}

bool SsrStorage::codeBias(tSvType sys, int sat, int slot, float& value) const {
    if (slot < 0 || slot >= 8) {
        return false;
    }
    std::shared_lock lock(_mutex);
    const auto it = _sats.find({static_cast<int>(sys), sat});
    if (it == _sats.end() || it->second.codeBiasMs < 0 || it->second.codeBias[slot].valid == 0) {
        return false;
    }
    value = it->second.codeBias[slot].value;
    return true;
}

bool SsrStorage::phaseBias(tSvType sys, int sat, int slot, PhaseBiasSlot& out) const {
    if (slot < 0 || slot >= 8) {
        return false;
    }
    std::shared_lock lock(_mutex);
    const auto it = _sats.find({static_cast<int>(sys), sat});
    if (it == _sats.end() || it->second.phaseBiasMs < 0 || it->second.phaseBias[slot].valid == 0) {
        return false;
    }
    out = it->second.phaseBias[slot];
    return true;
}

bool SsrStorage::satPcv(tSvType sys, int sat, tPCVFrequencyId frequency, double nadir, double& mm) const {
    std::shared_lock lock(_mutex);
    const auto it = _pcv.find({{static_cast<int>(sys), sat}, static_cast<int>(frequency)});
    // The finite check matters because a NaN angle would pass the end-of-table test and reach the
    // integer conversion.
    if (it == _pcv.end() || it->second.table.count() == 0 || it->second.table.step() == 0 || !std::isfinite(nadir)) {
        return false;
    }
    const VeriposPCV& t = it->second.table;
    // Converts the angle to degrees and then to table steps: 0.1 rad with a step of 1 is about
    // 5.73, so the result lies 73% of the way from point 5 to point 6.
    const double x = std::fabs(nadir) * 180.0 / M_PI / t.step();
    const int last = t.count() - 1;
    // Angles at or beyond the last point take its value. This also keeps i + 1 inside the table
    // below and covers a table with a single point.
    if (x >= last) {
        mm = t.at(last);
        return true;
    }
    const int i = static_cast<int>(x);
    const double f = x - i;
    mm = t.at(i) + (t.at(i + 1) - t.at(i)) * f;
    return true;
}

int SsrStorage::satellites(tSvType sys) const {
    std::shared_lock lock(_mutex);
    int n = 0;
    for (auto it = _sats.lower_bound({static_cast<int>(sys), 0}); it != _sats.end() && it->first.first == sys; ++it) {
        // Records holding only biases are not counted. Age is not tested, so a stale correction
        // counts until clearCorrection removes it.
        n += it->second.lastMs >= 0 ? 1 : 0;
    }
    return n;
}

bool SsrStorage::holds(tSvType sys, int sat) const {
    std::shared_lock lock(_mutex);
    const auto it = _sats.find({static_cast<int>(sys), sat});
    return it != _sats.end() && it->second.lastMs >= 0;
}

std::unique_ptr<SsrStorage::Satellite> SsrStorage::copy(tSvType sys, int sat) const {
    std::shared_lock lock(_mutex);
    const auto it = _sats.find({static_cast<int>(sys), sat});
    // Returns a snapshot owned by the caller, even for a satellite with biases alone, for which
    // holds returns false.
    return it == _sats.end() ? nullptr : std::make_unique<Satellite>(it->second);
}

std::unique_ptr<RTCM3_Decoder::CSSR_GRID> SsrStorage::grid(int networkId) const {
    std::shared_lock lock(_mutex);
    const auto it = _grids.find(networkId);
    return it == _grids.end() ? nullptr : std::make_unique<RTCM3_Decoder::CSSR_GRID>(*it->second);
}

std::unique_ptr<RTCM3_Decoder::CSSR_STEC> SsrStorage::stec(int networkId) const {
    std::shared_lock lock(_mutex);
    const auto it = _stecs.find(networkId);
    return it == _stecs.end() ? nullptr : std::make_unique<RTCM3_Decoder::CSSR_STEC>(*it->second);
}

void SsrStorage::clear() {
    std::unique_lock lock(_mutex);
    _sats.clear();
    _pcv.clear();
    _grids.clear();
    _stecs.clear();
}

}  // namespace vps
