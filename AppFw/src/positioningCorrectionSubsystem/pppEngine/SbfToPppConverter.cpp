/*
 * Builds one PPP epoch from a pending pair of measurement and position blocks and hands it to the
 * sink. releaseEpoch first fills the RTK-style record through the inherited fill methods, and fill
 * then converts it, calling satellite for each usable entry. satellite copies the observations,
 * works out when the signal was sent and computes the satellite's position and clock for that
 * moment, from the SSR store if possible and otherwise from the broadcast ephemeris. Both epoch
 * records are members reused for each epoch, so a sink must copy what it wants to keep.
 */
#include "positioningCorrectionSubsystem/pppEngine/SbfToPppConverter.h"

#include <cmath>
#include <cstring>

#include "ephemeris/SvManager.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"

namespace ppp {

namespace {

constexpr double kLight = 299792458.0;
constexpr double kSbfDnuF = -2e10;

// Copied with memcpy because a value inside a block need not be aligned for a double.
double readF8(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
float readF4(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The store's bias slots (the client's tables) at the engine's places: slot = band * 2 + kind of the
// engine's frequency kinds. -1: not used by the engine.
struct BiasMap {
    // Indexed by store slot, giving the engine's place. GPS code slot 2 gives 3, which is band 1,
    // kind 1.
    int code[8];
    int phase[8];
};
// GPS: code L1C, L1W, L2W, L2C, L5Q; phase L1C, L2W, L5I.
constexpr BiasMap kGpsBias = {{0, 1, 3, 2, 4, -1, -1, -1}, {0, 3, 4, -1, -1, -1, -1, -1}};
// Galileo: code E1 B+C, E1 C (both E1), E5a; phase E1, E5a.
constexpr BiasMap kGalBias = {{0, 0, 2, -1, -1, -1, -1, -1}, {0, 2, -1, -1, -1, -1, -1, -1}};
// GLONASS: code G1 C/A, G1 P, G2 C/A, G2 P; phase G1 C/A, G2 P.
constexpr BiasMap kGloBias = {{0, 1, 2, 3, -1, -1, -1, -1}, {0, 3, -1, -1, -1, -1, -1, -1}};
// BeiDou: code B1I, B1C (slot 2, with B1 I+Q), B2I, B2a (slot 5, with B2 I+Q), B3I; phase B1I, B2I,
// B3I, B1C, B2a; each at its observations' slot (the engine moves B1C and B2a onto B1I and B2I and
// reads their biases one place on).
constexpr BiasMap kBdsBias = {{0, -1, 1, 2, -1, 3, 4, -1}, {0, 2, 4, 1, 3, -1, -1, -1}};

const BiasMap* biasMap(tSvType sys) {
    switch (sys) {
        case SV_GPS:
            return &kGpsBias;
        case SV_GALILEO:
            return &kGalBias;
        case SV_GLONASS:
            return &kGloBias;
        case SV_BEIDOU:
            return &kBdsBias;
        default:
            return nullptr;
    }
}

// These codes are the ones in the observation record and differ from the 0 to 5 that
// PppSolutionSource::receiverIndex takes. sys is left unset when the result is false.
bool storeSystem(uint8_t code, tSvType& sys) {
    switch (code) {
        case 5:
            sys = SV_GPS;
            return true;
        case 6:
            sys = SV_GLONASS;
            return true;
        case 7:
            sys = SV_BEIDOU;
            return true;
        case 8:
            sys = SV_GALILEO;
            return true;
        default:
            return false;  // QZSS, SBAS and NavIC have no path to the engine
    }
}

// fmod keeps the sign of x, so a negative remainder is lifted by one period: -9 s in a week of
// 604800 s becomes 604791 s.
double wrap(double x, double period) {
    x = std::fmod(x, period);
    return x < 0.0 ? x + period : x;
}

}  // namespace

SbfToPppConverter::SbfToPppConverter(Poco::Logger& logger, SvManager& manager, const vps::SsrStorage* ssr)
    : SbfToRecStateConverter(logger, 1000),
      _manager(manager),
      _ssr(ssr),
      _rtk(std::make_unique<::RecState>()),
      _epoch(std::make_unique<RecState>(true, false)) {
    _epoch->reset(false);
}

SbfToPppConverter::~SbfToPppConverter() = default;

void SbfToPppConverter::releaseEpoch() {
    if (!(hasPendingMeas() && hasPendingPvt())) {
        dropPending();
        return;
    }
    // Points into the pending block, so everything needed from it is read before dropPending.
    const uint8_t* pvt = pendingPvt();
    const uint32_t tow = static_cast<uint32_t>(pvt[8] | (pvt[9] << 8) | (pvt[10] << 16) | (uint32_t{pvt[11]} << 24));
    const int16_t wn = static_cast<int16_t>(pvt[12] | (pvt[13] << 8));
    const double bias = readF8(pvt + 60);
    // The block gives the clock bias in ms and the sink takes seconds. A do-not-use or non-finite
    // bias becomes 0.
    const double clock = bias == kSbfDnuF || !std::isfinite(bias) ? 0.0 : bias * 0.001;
    Vect3d velocity(readF4(pvt + 44), readF4(pvt + 48), readF4(pvt + 52));
    // -2e10 is exactly representable as a float, so the equality test still holds after the float
    // is widened to double. One bad component clears the whole vector, because a partly valid
    // velocity would point in a wrong direction.
    if (velocity.x == kSbfDnuF || velocity.y == kSbfDnuF || velocity.z == kSbfDnuF || !std::isfinite(velocity.x) ||
        !std::isfinite(velocity.y) || !std::isfinite(velocity.z))
        velocity = Vect3d(0.0, 0.0, 0.0);
    ::RecState& r = *_rtk;
    r.reset(false);
    fillPos(r);
    fillMeasTime(r);
    fillUtc(r);
    fillIono(r);
    fillMeas(r);
    // The fill methods above read the pending blocks, so these are dropped only now. From here on
    // the work uses the record alone.
    dropPending();
    fill(r, *_epoch);
    if (_sink)
        _sink(*_epoch, clock, velocity, wn, static_cast<int32_t>(tow));
}

int SbfToPppConverter::biasPlace(tSvType sys, int storeSlot, bool phase) {
    const BiasMap* map = biasMap(sys);
    if (map == nullptr || storeSlot < 0 || storeSlot >= 8)
        return -1;
    return phase ? map->phase[storeSlot] : map->code[storeSlot];
}

void SbfToPppConverter::fill(const ::RecState& in, RecState& out) {
    out.reset(false);
    out.year = in.year;
    out.month = in.month;
    out.day = in.day;
    out.timeOfDay = in.msOfDay;
    out.timeOfWeek = in.towMs;
    out.leapSeconds = static_cast<uint8_t>(in.leapSeconds);
    out.position.time = in.pos.solTime;
    out.position.position = in.pos.xyz;
    out.position.accuracy = in.pos.accuracy;
    out.position.solutionType = in.pos.posType;
    out.position.valid = in.pos.posValid ? 1 : 0;
    if (in.iono.valid) {
        // The record holds this time in seconds and the PPP record in milliseconds.
        out.iono.timeOfWeek = static_cast<int32_t>(in.iono.tot * 1000);
        out.iono.week = static_cast<uint16_t>(in.iono.wn);
        for (int i = 0; i < 4; ++i) {
            out.iono.alpha[i] = in.iono.alpha[i];
            out.iono.beta[i] = in.iono.beta[i];
        }
        out.iono.valid = 1;
    }
    for (int i = 0; i < 30 && i < rtkstate::kGlnSlots; ++i)
        out.glonassChannel[i] = in.glnFreqNum[i];
    int n = 0;
    for (int g = 0; g < rtkstate::kGroups; ++g) {
        // first[g] is where group g starts in the packed output. Skipped satellites leave no gap,
        // so these starts can be lower than the ones in sysStart.
        out.first[g] = n;
        const int last = g + 1 < rtkstate::kGroups ? in.sysStart[g + 1] : in.numSat;
        for (int i = in.sysStart[g]; i < last && i < rtkstate::kMaxSat && n < MAX_SAT; ++i) {
            const ::SatObsState& s = in.sat[i];
            tSvType sys;
            if (!s.valid || !storeSystem(s.system, sys))
                continue;
            SatObsState& o = out.sat[n];
            ExtSatObs& x = out.ext[n];
            // The entry at n may hold leftovers from a satellite that was turned down, so both
            // parts are reset before each attempt. n moves on only when satellite accepts the
            // entry.
            o.reset();
            x.reset();
            if (satellite(s, o, x, in))
                ++n;
        }
    }
    // Closes the last group, so that its size can be taken as a difference like the others.
    out.first[4] = n;
    out.fillInd();
}

// Returns false only for a system the engine does not take. Every later early exit returns true:
// the observations stay in the epoch, but svValid, hasPosition and ephemerisValid are not set, so
// the entry carries no satellite state.
bool SbfToPppConverter::satellite(const ::SatObsState& s, SatObsState& o, ExtSatObs& x, const ::RecState& epoch) {
    tSvType sys{};
    if (!storeSystem(s.system, sys))
        return false;
    o.number = s.sv;
    o.system = s.system;
    bool any = false;
    for (int k = 0; k < SLOTS; ++k) {
        // kPresent on range, phase and SNR together marks the slot as there but not to be used.
        // This differs from ABSENT, which a slot gets for each value that is not kValid.
        const bool masked = s.prState[k] == rtkstate::kPresent && s.phState[k] == rtkstate::kPresent &&
                            s.snState[k] == rtkstate::kPresent;
        if (masked) {
            o.lockTimeFlag[k] = o.snrFlag[k] = o.snr2Flag[k] = o.dopplerFlag[k] = o.rangeFlag[k] = o.phaseFlag[k] =
                o.halfCycleFlag[k] = NOT_USABLE;
            continue;
        }
        auto flag = [](uint8_t state) { return state == rtkstate::kValid ? VALID : ABSENT; };
        o.lockTimeFlag[k] = flag(s.ttState[k]);
        o.lockTime[k] = o.lockTimeFlag[k] ? static_cast<int32_t>(s.tt[k]) : 0;
        o.snrFlag[k] = flag(s.snState[k]);
        o.snr[k] = o.snrFlag[k] ? s.sn[k] : 0;
        o.dopplerFlag[k] = flag(s.dpState[k]);
        o.doppler[k] = o.dopplerFlag[k] ? s.dp[k] : 0.0;
        o.rangeFlag[k] = flag(s.prState[k]);
        o.range[k] = o.rangeFlag[k] ? s.pr[k] : 0.0;
        o.phaseFlag[k] = flag(s.phState[k]);
        o.phase[k] = o.phaseFlag[k] ? s.ph[k] : 0.0;
        o.snr2Flag[k] = o.halfCycleFlag[k] = NOT_USABLE;
        any = any || o.rangeFlag[k] == VALID;
    }
    // Without a range there is no travel time, and so no transmit time to compute a state for.
    if (!any)
        return true;

    // Receive time in the system's own scale: second of week, of day (Moscow) for GLONASS.
    const double gpsTow = epoch.towMs * 0.001;
    // BeiDou time runs 14 s behind GPS time, and GLONASS time is UTC plus three hours. With 80000
    // s of the GPS day and 18 leap seconds, GLONASS gets 80000 - 18 + 10800 = 90782, which wraps
    // to 4382 s.
    double receive = gpsTow;
    if (sys == SV_BEIDOU)
        receive = wrap(gpsTow - 14.0, 604800.0);
    else if (sys == SV_GLONASS)
        receive = wrap(epoch.msOfDay * 0.001 - epoch.leapSeconds + 10800.0, 86400.0);
    // The first valid range is enough, since ranges on different signals differ far too little to
    // matter for the travel time.
    double range = 0.0;
    for (int k = 0; k < SLOTS; ++k) {
        if (o.rangeFlag[k] == VALID) {
            range = o.range[k];
            break;
        }
    }
    const SvManager::MainIdx key = _manager.getEphIdx(sys, s.sv);
    if (key == SvManager::ILLEGAL_IDX || !_manager.isEphPosAvailable(key, EPH_CURRENT))
        return true;
    // A range of 21000 km takes about 0.07 s off the receive time. t0 still contains the
    // satellite's own clock error, which both branches below remove.
    const double t0 = receive - range / kLight;
    // The correction's reference time in the stream's scale (second of day).
    auto dayOf = [sys](double t) { return sys == SV_GLONASS ? t : wrap(t, 86400.0); };
    vps::SsrStorage::PreciseSat p;
    bool precise = false;
    // Asked twice: the first answer supplies the clock error at t0, the second gives the state at
    // the corrected time. If either call fails, the broadcast branch runs and overwrites the
    // fields of p that are used below.
    if (_precise && _ssr != nullptr && _ssr->preciseSat(_manager, sys, s.sv, t0, dayOf(t0), p)) {
        const double t = t0 - p.clock;
        precise = _ssr->preciseSat(_manager, sys, s.sv, t, dayOf(t), p);
    }
    if (!precise) {
        // The clock polynomial plus the relativistic term, first at t0 to correct the time and
        // again at t for the value that is stored.
        const double dts = _manager.computeEphTimeCor(key, t0, IONO_NONE, EPH_CURRENT) +
                           _manager.getGpsRelCor(key, t0, EPH_CURRENT);
        const double t = t0 - dts;
        POS_CRT pos;
        if (_manager.computeEphPosition(key, t, pos, true, EPH_CURRENT) != POS_OK)
            return true;
        // GLONASS broadcast states are in km and km/s, while the record takes metres.
        const double scale = sys == SV_GLONASS ? 1000.0 : 1.0;
        p.position[0] = pos.x * scale;
        p.position[1] = pos.y * scale;
        p.position[2] = pos.z * scale;
        p.velocity[0] = pos.vx * scale;
        p.velocity[1] = pos.vy * scale;
        p.velocity[2] = pos.vz * scale;
        p.broadcastClock = p.clock = _manager.computeEphTimeCor(key, t, IONO_NONE, EPH_CURRENT) +
                                     _manager.getGpsRelCor(key, t, EPH_CURRENT);
        p.clockDrift = _manager.computeEphTimeCorDt(key, EPH_CURRENT);
        p.iod = _manager.getIssueEx(key, EPH_CURRENT);
    } else if (sys == SV_GLONASS) {
        for (double& v : p.velocity)
            v *= 1000.0;
    }
    // A damaged navigation record gives no state rather than one the engine cannot use.
    bool finite = std::isfinite(p.clock) && std::isfinite(p.broadcastClock) && std::isfinite(p.clockDrift);
    for (int i = 0; i < 3; ++i)
        finite = finite && std::isfinite(p.position[i]) && std::isfinite(p.velocity[i]);
    if (!finite)
        return true;
    o.satPosition = Vect3d(p.position[0], p.position[1], p.position[2]);
    o.satVelocity = Vect3d(p.velocity[0], p.velocity[1], p.velocity[2]);
    // Clock terms are stored as distances, seconds times the speed of light: 1 microsecond becomes
    // about 299.8 m.
    o.satClock = kLight * p.clock;
    o.broadcastClock = kLight * p.broadcastClock;
    o.satClockDrift = kLight * p.clockDrift;
    o.iod = p.iod;
    o.precise = precise ? 1 : 0;
    o.svValid = o.hasPosition = 1;
    o.ephemerisValid = 1;
    const BiasMap* places = biasMap(sys);
    // precise is true only when _ssr is not null, so the bias reads below use the pointer without
    // testing it again.
    if (!precise || places == nullptr)
        return true;
    // The stored biases, as the stream gives them (the engine adds them).
    const BiasMap& map = *places;
    for (int slot = 0; slot < 8; ++slot) {
        float value = 0.0f;
        const int c = map.code[slot];
        // Two store slots can share one place, as Galileo code slots 0 and 1 do. The first one
        // that has a value wins, so the lower slot takes precedence.
        if (c >= 0 && !x.codeBias[c].valid && _ssr->codeBias(sys, s.sv, slot, value))
            x.codeBias[c] = {value, 1};
        vps::ISsrStorage::PhaseBiasSlot b;
        const int ph = map.phase[slot];
        if (ph >= 0 && !x.phaseBias[ph].valid && _ssr->phaseBias(sys, s.sv, slot, b) && b.valid)
            x.phaseBias[ph] = {b.value, static_cast<uint8_t>(b.integer ? 1 : 0), b.discontinuity, 1};
    }
    return true;
}

}  // namespace ppp
