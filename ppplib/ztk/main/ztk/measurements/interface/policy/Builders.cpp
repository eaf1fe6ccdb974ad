/*
 * Forms residuals from the stored measurements for one, two or three bands and holds the policies
 * that reset, ban or mark those measurements. Each band count has one walker, oneBand, twoBand or
 * threeBand, which picks the usable slots and hands each to a small function returning value and
 * sigma. Builders with corrections first run a simpler builder and then apply terms from
 * SystemCorrections to the same set; a missing term normally empties it. Multi-band builders
 * receive the band records first and the combination's record last. The measurement policies at
 * the end set the flags that the walkers test.
 */
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"

#include <cmath>

#include "ztk/main/ztk/measurements/collections/SystemCorrections.h"
#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"

namespace mm {
namespace policy {
namespace {

using M = Measurement;
constexpr unsigned short kMeasured = Residuals::MEASURED;
constexpr unsigned short kCombined = Residuals::MEASURED | Residuals::COMBINED;
constexpr unsigned short kWideLane = Residuals::MEASURED | Residuals::WIDE_LANE_PHASE;

// Without a mapping function the zenith sigma is used unchanged at all elevations.
double weigh(WeightingFunction f, M const& m, Satellite const& s, double arg) {
    return f ? f(m, s, arg) : 1.0;
}
double rangeSigma(MeasurementParameters const& p, M const& m, Satellite const& s) {
    return p.sigmaRangeZenith * weigh(p.rangeMapping, m, s, p.mappingArgument);
}
double phaseSigma(MeasurementParameters const& p, M const& m, Satellite const& s) {
    return p.sigmaPhaseZenith * weigh(p.phaseMapping, m, s, p.mappingArgument);
}

// An empty or missing correction term empties the residual set.
void emptyUnlessPresent(Residuals& r, bool present) {
    if (!present) {
        // The status bytes are zeroed through the valid list, so this must happen before the list
        // is cleared. A set without a status array only loses its list.
        if (r.status) {
            for (int k = 0; k < r.valid.count; ++k) {
                r.status[r.valid.data[k]] = 0;
            }
        }
        r.valid.clear();
    }
}

// ---- one band ----

template <typename Value>
void oneBand(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p, bool phase, Value value) {
    // A set without storage only gets its flag set, and no measurement is touched.
    if (r.capacity() != 0) {
        r.clear();
        r.flags.assign(kMeasured);
    } else {
        r.flags.set(Residuals::MEASURED);
        return;
    }
    const FrequencyBandData& band = *sd.bands[a.band];
    const MeasurementsCollection& col = band.collection[a.kind];
    const uint32_t need = phase ? M::HAS_PHASE : M::HAS_CODE;
    // Only slots in the present list are visited, so the cost follows the tracked satellites and
    // not the capacity.
    for (int k = 0; k < col.present.count; ++k) {
        const int s = col.present.data[k];
        const M& m = col.measurements[s];
        if (!m.has(need) || m.has(M::ANOMALOUS)) {
            continue;
        }
        const Satellite& sat = sd.satellites.satellites[s];
        unsigned short status = kMeasured;
        // The value function receives both antenna corrections and may add bits to the status;
        // code builders use the first correction and phase builders the second.
        const double v = value(m, sat, band.codeCorrection[s], band.phaseCorrection[s], status);
        r.add(s, v, phase ? phaseSigma(p, m, sat) : rangeSigma(p, m, sat), status);
    }
}

}  // namespace

void makeCode(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    oneBand(r, sd, a, p, false, [](M const& m, Satellite const& s, double cP, double, unsigned short&) {
        // Clock, troposphere and ionosphere stay in the residual; only the geometric range and the
        // antenna correction are removed.
        return m.code - s.range - cP;
    });
}

void makeCodeWithBiase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    oneBand(r, sd, a, p, false, [](M const& m, Satellite const& s, double cP, double, unsigned short&) {
        return m.code + m.codeBias - s.range - cP;
    });
}

void makePhase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    oneBand(r, sd, a, p, true, [](M const& m, Satellite const& s, double, double cL, unsigned short&) {
        return m.phase - s.range - cL;
    });
}

void makePhaseWithBiase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    oneBand(r, sd, a, p, true, [](M const& m, Satellite const& s, double, double cL, unsigned short& st) {
        // BIAS_RESET passes the phase discontinuity on to whoever reads the set, since the bias
        // may have changed with it.
        if (m.has(M::DISCONTINUITY)) {
            st |= Residuals::BIAS_RESET;
        }
        return m.phase - s.range + m.phaseBias - cL;
    });
}

void makePhaseBrdClock(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    oneBand(r, sd, a, p, true, [](M const& m, Satellite const& s, double, double cL, unsigned short&) {
        // Differs from makePhase by the satellite's range correction and range offset, which enter
        // with opposite signs.
        return m.phase - s.range + s.rangeCorrection - s.rangeOffset - cL;
    });
}

void storePhase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    oneBand(r, sd, a, p, true, [](M const& m, Satellite const& s, double, double cL, unsigned short&) {
        // The exact negative of makePhase: with phase 105, range 100 and correction 1, makePhase
        // gives 4 and this gives -4. A set built this way can thus serve as a term that is added
        // to later phase residuals.
        return cL - (m.phase - s.range);
    });
}

void storePhaseBrdClock(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    oneBand(r, sd, a, p, true, [](M const& m, Satellite const& s, double, double cL, unsigned short&) {
        // Negative of the makePhaseBrdClock residual, with the same clock terms inside the
        // brackets.
        return cL - (m.phase - s.range + s.rangeCorrection - s.rangeOffset);
    });
}

void makeDiffCode(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    makeCode(r, sd, a, p);
    BasicCorrections* t = sd.corrections ? sd.corrections->codeCorrections[a.frequencyType()] : nullptr;
    // Without a code correction for this frequency the uncorrected residuals are dropped, so they
    // can't be mistaken for corrected ones.
    t ? t->applyTo(r) : emptyUnlessPresent(r, false);
}

void makeDeltaPhase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    makePhaseBrdClock(r, sd, a, p);
    // The base residual uses the broadcast clock terms, and the correction is looked up by the
    // frequency type of this access.
    BasicCorrections* t = sd.corrections ? sd.corrections->deltaPhaseCorrections[a.frequencyType()] : nullptr;
    t ? t->applyTo(r) : emptyUnlessPresent(r, false);
}

void makeFixedPhase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    makePhase(r, sd, a, p);
    Ambiguities* t = sd.corrections ? sd.corrections->integerAmbiguities[a.frequencyType()] : nullptr;
    t ? t->applyTo(r) : emptyUnlessPresent(r, false);
}

void makeFixedPhaseWOTropo(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p) {
    makeFixedPhase(r, sd, a, p);
    // If there are no corrections at all, makeFixedPhase has already emptied the set, so skipping
    // the troposphere leaves no uncorrected rows.
    if (sd.corrections) {
        sd.corrections->troposphere.applyTo(r);
    }
}

void makeFixedPhaseWOTropoWOChannelDelay(Residuals& r, SystemData const& sd, A1 const& a,
                                         MeasurementParameters const& p) {
    makeFixedPhaseWOTropo(r, sd, a, p);
    if (sd.corrections) {
        // The channel delay comes last, on a set that already has its ambiguities and troposphere
        // applied.
        sd.corrections->channelDelay[a.frequencyType()].applyTo(r);
    }
}

// ---- two bands ----
namespace {

// Says how old slot contents are treated. Block clears the whole set first, PerSlot zeroes the
// status of each slot as it is visited, and OnPass writes accepted slots only. After OnPass it is
// therefore the valid list, not a nonzero status, that tells which slots were taken in this walk.
enum class Clearing { Block, PerSlot, OnPass };

// Returns null if the band or this kind of measurement isn't allocated, so callers can pass the
// result directly to accepted().
M const* measurementOf(SystemData const& sd, int band, int kind, int slot) {
    const FrequencyBandData* b = sd.bands[band];
    if (!b || !b->collection[kind].measurements) {
        return nullptr;
    }
    return &b->collection[kind].measurements[slot];
}

// All needed bits must be set together. Banned and anomalous measurements are refused even if
// their data are complete.
bool accepted(M const* m, uint32_t need) {
    return m && (m->flags & need) == need && !m->has(M::ANOMALOUS) && !m->has(M::BANNED);
}

struct Pair {
    M const* A;
    M const* B;
    Satellite const* sat;
    double cPA, cLA, cPB, cLB;
    double lA, lB;  // slot wavelengths
    // Ratio of the second wavelength to the first, taken per slot because wavelengths can depend
    // on the satellite's channel. Its square is the ratio of the first-order ionospheric delays.
    double gamma;
};

// Walks every slot of the set; value(pair, status&, sigma&) returns the value of a taken slot.
template <typename Value>
bool twoBand(Residuals& r, SystemData const& sd, A2 const& a, unsigned short flags, uint32_t need, Clearing clearing,
             Value value) {
    if (clearing == Clearing::Block) {
        r.clear();
    }
    r.valid.clear();
    r.flags.assign(flags);
    const FrequencyBandData* bA = sd.bands[a.band[0]];
    const FrequencyBandData* bB = sd.bands[a.band[1]];
    bool any = false;
    for (int s = 0; s < r.capacity(); ++s) {
        if (clearing == Clearing::PerSlot) {
            r.status[s] = 0;
        }
        const Satellite& sat = sd.satellites.satellites[s];
        if (sat.status == 0) {
            // A zero status marks a slot whose satellite was reset or never filled, so its
            // measurements are not considered.
            continue;
        }
        M const* A = measurementOf(sd, a.band[0], a.kind[0], s);
        M const* B = measurementOf(sd, a.band[1], a.kind[1], s);
        if (!accepted(A, need) || !accepted(B, need)) {
            continue;
        }
        // The band pointers are dereferenced only here, after accepted() has shown that both bands
        // exist.
        Pair pr{A, B, &sat, bA->codeCorrection[s], bA->phaseCorrection[s], bB->codeCorrection[s],
                bB->phaseCorrection[s], bA->waveLength.at(s), bB->waveLength.at(s), 0.0};
        pr.gamma = pr.lB / pr.lA;
        unsigned short st = flags;
        double sigma = 0.0;
        const double v = value(pr, st, sigma);
        r.add(s, v, sigma, st);
        any = true;
    }
    // Empty flags tell later steps that no slot was formed; makeDeltaPhaseIonoFree tests for this.
    if (!any) {
        r.flags.clear();
    }
    return any;
}

// Uses the band's base wavelengths without a channel step, for zenith sigmas that hold for the
// whole set. Both bands must be allocated.
double nominalGamma(SystemData const& sd, A2 const& a) {
    return sd.bands[a.band[1]]->waveLength.value / sd.bands[a.band[0]]->waveLength.value;
}

void codeIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p, bool biases) {
    const double g0 = nominalGamma(sd, a);
    // The weights 1 - t0 and t0 sum to 1, so range and clock are kept, while the ionosphere
    // cancels because (1 - t0) + t0 * g0 * g0 is 0. For g0 = 77/60, the GPS L1/L2 ratio, they are
    // about 2.546 and -1.546.
    const double t0 = -1.0 / (g0 * g0 - 1.0);
    const double c0 = std::hypot((1 - t0) * p[0]->sigmaRangeZenith, t0 * p[1]->sigmaRangeZenith);
    // A zero means "not configured" and is replaced by the propagated sigma. Equal band sigmas of
    // 0.3 m give about 0.89 m. The value then stays in the record, so later calls take it as
    // configured.
    if (p[2]->sigmaRangeZenith == 0.0) {
        p[2]->sigmaRangeZenith = c0;
    }
    // Keeps the elevation dependence of the band sigmas but brings their level to the record's
    // value: a record of twice c0 doubles each slot sigma. c0 must not be zero.
    const double scale = p[2]->sigmaRangeZenith / c0;
    twoBand(r, sd, a, kCombined, M::HAS_CODE, Clearing::Block, [&](Pair const& x, unsigned short&, double& sigma) {
        // The weight is recomputed from the slot's own wavelengths, so the ionosphere also cancels
        // where the carrier differs between satellites.
        const double t = -1.0 / (x.gamma * x.gamma - 1.0);
        const double PA = x.A->code + (biases ? x.A->codeBias : 0.0);
        const double PB = x.B->code + (biases ? x.B->codeBias : 0.0);
        sigma = scale * std::hypot((1 - t) * rangeSigma(*p[0], *x.A, *x.sat), t * rangeSigma(*p[1], *x.B, *x.sat));
        return (1 - t) * (PA - x.sat->range - x.cPA) + t * (PB - x.sat->range - x.cPB);
    });
}

enum class PhaseReference { Range, RangeOffset, BroadcastClock };

void phaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p, PhaseReference ref) {
    twoBand(r, sd, a, kCombined, M::HAS_PHASE, Clearing::PerSlot, [&](Pair const& x, unsigned short&, double& sigma) {
        // k/(k - 1) and 1/(k - 1) are the same weights as in codeIonoFree, written without t. They
        // differ by exactly 1, so the geometry passes through unscaled.
        const double k = x.gamma * x.gamma;
        const double sA = phaseSigma(*p[0], *x.A, *x.sat), sB = phaseSigma(*p[1], *x.B, *x.sat);
        sigma = std::hypot(sB / (k - 1), sA * k / (k - 1));
        double v = k / (k - 1) * (x.A->phase - x.cLA) - 1 / (k - 1) * (x.B->phase - x.cLB);
        switch (ref) {
            case PhaseReference::Range:
                return v - x.sat->range;
            // Here only the range offset is subtracted, so the geometric range remains in the
            // value.
            case PhaseReference::RangeOffset:
                return v - x.sat->rangeOffset;
            default:
                return v - x.sat->range + x.sat->rangeCorrection - x.sat->rangeOffset;
        }
    });
    // Unlike codeIonoFree, this overwrites the combination's record on every call, so a sigma
    // configured there doesn't survive. The mappings are cleared too, which makes weigh() return 1
    // for this record.
    const double g0 = nominalGamma(sd, a);
    const double k0 = g0 * g0;
    *p[2] = MeasurementParameters{};
    p[2]->sigmaRangeZenith = 0.0;
    p[2]->sigmaPhaseZenith = std::hypot(p[1]->sigmaPhaseZenith / (k0 - 1), p[0]->sigmaPhaseZenith * k0 / (k0 - 1));
    p[2]->rangeMapping = p[2]->phaseMapping = nullptr;
}

void geometryFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p, bool biases) {
    // With biases requested, phases without an integer phase bias are refused on either band.
    const uint32_t need = M::HAS_PHASE | (biases ? M::INTEGER_PHASE_BIAS : 0u);
    twoBand(r, sd, a, kCombined, need, Clearing::OnPass, [&](Pair const& x, unsigned short&, double& sigma) {
        // The factor 1.41, about the square root of 2, treats the second band as being as noisy as
        // the first.
        sigma = phaseSigma(*p[0], *x.A, *x.sat) * 1.41;
        const double bA = biases ? x.A->phaseBias : 0.0, bB = biases ? x.B->phaseBias : 0.0;
        // Range, clocks and troposphere are equal on both bands and drop out; the ionosphere
        // difference and the ambiguities remain.
        return (x.A->phase + bA - x.cLA) - (x.B->phase + bB - x.cLB);
    });
}

}  // namespace

void makeCodeIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    codeIonoFree(r, sd, a, p, false);
}
void makeCodeIonoFreeWOClockBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    codeIonoFree(r, sd, a, p, false);
}
void makeCodeIonoFreeWithBiase(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    codeIonoFree(r, sd, a, p, true);
}
void makePhaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    phaseIonoFree(r, sd, a, p, PhaseReference::Range);
}
void makePhaseIonoFreeWOClockBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    phaseIonoFree(r, sd, a, p, PhaseReference::Range);
}
void makePhaseIonoFreeWithoutCor(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    phaseIonoFree(r, sd, a, p, PhaseReference::RangeOffset);
}
void makePhaseIonoFreeBrdClc(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    phaseIonoFree(r, sd, a, p, PhaseReference::BroadcastClock);
}

void makePhaseIonoFreeWithBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    const double g0 = nominalGamma(sd, a);
    const double t0 = -1.0 / (g0 * g0 - 1.0);
    const double c0 = std::hypot((1 - t0) * p[0]->sigmaPhaseZenith, t0 * p[1]->sigmaPhaseZenith);
    // Same rule as for code: zero takes the propagated sigma and a set value rescales all slots.
    // The record must not pass through phaseIonoFree in between, as that replaces its phase sigma.
    if (p[2]->sigmaPhaseZenith == 0.0) {
        p[2]->sigmaPhaseZenith = c0;
    }
    const double scale = p[2]->sigmaPhaseZenith / c0;
    twoBand(r, sd, a, kCombined, M::HAS_PHASE, Clearing::Block, [&](Pair const& x, unsigned short& st, double& sigma) {
        const double t = -1.0 / (x.gamma * x.gamma - 1.0);
        sigma = scale * std::hypot((1 - t) * phaseSigma(*p[0], *x.A, *x.sat), t * phaseSigma(*p[1], *x.B, *x.sat));
        // A discontinuity on one band is enough, because the combined bias depends on both.
        if (x.A->has(M::DISCONTINUITY) || x.B->has(M::DISCONTINUITY)) {
            st |= Residuals::BIAS_RESET;
        }
        const double rho = x.sat->range;
        // Range is subtracted from each phase before weighting; since the weights sum to 1, the
        // result is the same as subtracting it once afterwards.
        return (1 - t) * (x.A->phase - rho + x.A->phaseBias - x.cLA) + t * (x.B->phase - rho + x.B->phaseBias - x.cLB);
    });
}

void makeCodeMinusPhaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    twoBand(r, sd, a, kCombined, M::HAS_CODE | M::HAS_PHASE, Clearing::PerSlot,
            [&](Pair const& x, unsigned short&, double& sigma) {
                // The ionosphere enters code minus phase twice but still grows with the squared
                // wavelength, so the iono-free weights remove it. Range, clock and troposphere
                // already cancel within each band, which leaves mainly the ambiguities, biases and
                // noise.
                const double k = x.gamma * x.gamma;
                // Code and phase noise are taken as independent and add as squares.
                const double sA = std::hypot(phaseSigma(*p[0], *x.A, *x.sat), rangeSigma(*p[0], *x.A, *x.sat));
                const double sB = std::hypot(phaseSigma(*p[1], *x.B, *x.sat), rangeSigma(*p[1], *x.B, *x.sat));
                sigma = std::hypot(sB / (k - 1), sA * k / (k - 1));
                return k / (k - 1) * (x.A->code - x.A->phase) - 1 / (k - 1) * (x.B->code - x.B->phase);
            });
    const double g0 = nominalGamma(sd, a);
    const double k0 = g0 * g0;
    const double sigmaR = std::hypot(p[1]->sigmaRangeZenith / (k0 - 1), p[0]->sigmaRangeZenith * k0 / (k0 - 1));
    *p[2] = MeasurementParameters{};
    // The combination's record is rebuilt on each call from the code sigmas alone, while the slot
    // sigmas above also include the phase noise.
    p[2]->sigmaRangeZenith = sigmaR;
    p[2]->sigmaPhaseZenith = 0.0;
    p[2]->rangeMapping = p[2]->phaseMapping = nullptr;
}

void makeMelbourneWubbena(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    twoBand(r, sd, a, kCombined, M::HAS_CODE | M::HAS_PHASE, Clearing::PerSlot,
            [&](Pair const& x, unsigned short& st, double& sigma) {
                // P weights the narrow-lane code and Q the wide-lane phase. For g = 77/60, P is
                // about 0.438 and Q about 3.529, so the phases get 4.529 and -3.529 and the codes
                // -0.562 and -0.438.
                const double g = x.gamma, P = 1 / (g + 1), Q = 1 / (g - 1);
                const M &A = *x.A, &B = *x.B;
                const double sLA = phaseSigma(*p[0], A, *x.sat), sRA = rangeSigma(*p[0], A, *x.sat);
                const double sLB = phaseSigma(*p[1], B, *x.sat), sRB = rangeSigma(*p[1], B, *x.sat);
                // Sum of squares of four independent terms, each with the weight it has in the
                // value below.
                sigma = std::sqrt(g * g * (Q * sLA * Q * sLA + P * sRA * P * sRA) + P * sRB * P * sRB + Q * sLB * Q * sLB);
                if (A.has(M::DISCONTINUITY) || B.has(M::DISCONTINUITY)) {
                    st |= Residuals::BIAS_RESET;
                }
                // The phase weights sum to 1 and the code weights to -1, so range, clock and
                // troposphere cancel, and the ionosphere is equal in both parts. The wide-lane
                // ambiguity in metres is left. The antenna corrections are combined with the same
                // weights.
                return g * (Q * (A.phase + A.phaseBias) - P * (A.code + A.codeBias)) -
                       (P * (B.code + B.codeBias) + Q * (B.phase + B.phaseBias)) -
                       (g * (Q * x.cLA - P * x.cPA) - (P * x.cPB + Q * x.cLB));
            });
}

void makePhaseGeometryFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    geometryFree(r, sd, a, p, false);
}

void makePhaseGeometryFreeWithBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    geometryFree(r, sd, a, p, true);
}

// The sigma array receives variances: the three-band builder that extends this one adds to them.
void makeWideLaneWBiases(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    // This ratio is the inverse of Pair::gamma. For GPS L1/L2 it is 60/77, which gives the phase
    // weights 4.529 and -3.529; they sum to 1, so the range stays in the value.
    const double g0 = sd.bands[a.band[0]]->waveLength.value / sd.bands[a.band[1]]->waveLength.value;
    twoBand(r, sd, a, kWideLane, M::HAS_PHASE | M::INTEGER_PHASE_BIAS, Clearing::OnPass,
            [&](Pair const& x, unsigned short&, double& variance) {
                const double sA = phaseSigma(*p[0], *x.A, *x.sat) / (1 - g0);
                const double sB = phaseSigma(*p[1], *x.B, *x.sat) * g0 / (1 - g0);
                variance = sA * sA + sB * sB;
                return ((x.A->phase + x.A->phaseBias) - g0 * (x.B->phase + x.B->phaseBias)) / (1 - g0);
            });
}

void makePhaseGeometryFreeWOAmbiguity(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    const Ambiguities* NA = sd.corrections ? sd.corrections->ambiguities[a.frequencyType(0)] : nullptr;
    const Ambiguities* NB = sd.corrections ? sd.corrections->ambiguities[a.frequencyType(1)] : nullptr;
    const bool any = twoBand(
        r, sd, a, 0, M::HAS_PHASE | M::INTEGER_PHASE_BIAS, Clearing::Block,
        [&](Pair const& x, unsigned short& st, double& sigma) {
            // The slot index is not handed to the value function, so it is recovered from the
            // satellite's position in the array.
            const int s = static_cast<int>(x.sat - sd.satellites.satellites);
            const double w = (x.A->phase + x.A->phaseBias) - (x.B->phase + x.B->phaseBias);
            const double K = x.gamma * x.gamma;
            st = 0;
            sigma = Residuals::NOT_FORMED_SIGMA;
            // Both ambiguities must carry the wide-lane status, and the second needs a sigma below
            // 0.5; the negated comparison also refuses NaN. A refused slot is passed on with
            // status 0 and NOT_FORMED_SIGMA instead of being skipped.
            if (!NA || !NB || !(NB->residuals.status[s] & Residuals::WIDE_LANE_PHASE) ||
                !(NB->residuals.sigma[s] < 0.5) || !(NA->residuals.status[s] & Residuals::WIDE_LANE_PHASE)) {
                return 0.0;
            }
            const double nA = NA->residuals.value[s], sNA = NA->residuals.sigma[s];
            const double nB = NB->residuals.value[s], sNB = NB->residuals.sigma[s];
            // Solves the iono-free ambiguity nA, in metres, for the first band's integer, with nB
            // as the difference of the two integers. With wavelengths 1 and 2, integers 5 and 2
            // give nA = 16/3 and nB = 3, so Mv = (16/3 - 2) / (2/3) = 5.
            const double Mv = (nA - x.lB / (K - 1) * nB) / (x.lB / (x.gamma + 1));
            st = Residuals::AMBIGUITY_FREE;
            sigma = std::fabs((phaseSigma(*p[0], *x.A, *x.sat) * 1.41 +
                               std::hypot(sNB * (x.lA + x.lB), sNA * (K - 1) / x.gamma)) /
                              (1 - K * K));
            // Removes both ambiguities from the phase difference and divides by K - 1, which
            // leaves the ionospheric delay of the first band. In the same example, w = 5.5 minus 1
            // is 4.5, and 4.5 / 3 gives 1.5 m.
            return -(w - (Mv * x.lA - (Mv - nB) * x.lB)) / (1 - K);
        });
    // The walk ran with flags 0, so the set's final flags are decided here.
    r.flags.assign(any ? Residuals::AMBIGUITY_FREE : 0);
}

void makeMelbourneWubbenaWOClockBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    makeMelbourneWubbena(r, sd, a, p);
    BasicCorrections* t = sd.corrections ? sd.corrections->satelliteResiduals : nullptr;
    // The term is applied on top of the finished combination; without it the set is emptied.
    t ? t->applyTo(r) : emptyUnlessPresent(r, false);
}

void makeMelbourneWubbenaSD(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    makeMelbourneWubbena(r, sd, a, p);
    const double g0 = nominalGamma(sd, a), P0 = 1 / (g0 + 1), Q0 = 1 / (g0 - 1);
    SystemCorrections* c = sd.corrections;
    // The order of the terms must match the factors below: phase and code of the first band, then
    // phase and code of the second.
    BasicCorrections* terms[4] = {c ? c->phaseCorrections[a.frequencyType(0)] : nullptr,
                                  c ? c->codeCorrections[a.frequencyType(0)] : nullptr,
                                  c ? c->phaseCorrections[a.frequencyType(1)] : nullptr,
                                  c ? c->codeCorrections[a.frequencyType(1)] : nullptr};
    // These are the weights each measurement has in makeMelbourneWubbena, so a correction enters
    // exactly as its measurement did. They come from the bands' base wavelengths, since one factor
    // applies to the whole set.
    const double factors[4] = {g0 * Q0, -g0 * P0, -Q0, -P0};
    for (int i = 0; i < 4; ++i) {
        // One missing term of the four is enough to empty the set, because a partly corrected
        // combination would be inconsistent.
        terms[i] ? terms[i]->applyTo(r, factors[i]) : emptyUnlessPresent(r, false);
    }
}

void makeFixedPhaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    // This also resets the combination's parameter record, as phaseIonoFree does on every call.
    makePhaseIonoFree(r, sd, a, p);
    Ambiguities* t =
        sd.corrections ? sd.corrections->combinationIntegerAmbiguities[types::Combination::IONO_FREE] : nullptr;
    t ? t->applyTo(r) : emptyUnlessPresent(r, false);
}

void makeFixedPhaseIonoFreeWOTropo(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    makeFixedPhaseIonoFree(r, sd, a, p);
    if (sd.corrections) {
        sd.corrections->troposphere.applyTo(r);
    }
}

void makeFixedPhaseIonoFreeWOTropoWOClockBias(Residuals& r, SystemData const& sd, A2 const& a,
                                              MeasurementParameters** p) {
    makeFixedPhaseIonoFreeWOTropo(r, sd, a, p);
}

void makeFixedPhaseIonoFreeWOTropoWOChannelDelay(Residuals& r, SystemData const& sd, A2 const& a,
                                                 MeasurementParameters** p) {
    makeFixedPhaseIonoFreeWOTropo(r, sd, a, p);
    // The combination type is used as an array index, so it is checked first; a type outside the
    // range leaves the set without a channel delay.
    if (sd.corrections && a.combination >= 0 && a.combination < types::Combination::COUNT) {
        sd.corrections->combinationDelay[a.combination].applyTo(r);
    }
}

void makeDeltaPhaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p) {
    makePhaseIonoFreeBrdClc(r, sd, a, p);
    const SystemCorrections* c = sd.corrections;
    const BasicCorrections* tA = c ? c->deltaPhaseCorrections[a.frequencyType(0)] : nullptr;
    const BasicCorrections* tB = c ? c->deltaPhaseCorrections[a.frequencyType(1)] : nullptr;
    // Both corrections must have been formed. Otherwise the list is emptied first and the flags
    // afterwards, so the set reads as not formed.
    if (!r.flags.any() || !tA || !tB || !tA->residuals.flags.any() || !tB->residuals.flags.any()) {
        emptyUnlessPresent(r, false);
        r.flags.clear();
        return;
    }
    r.flags |= tA->residuals.flags;
    // The list is built again below, because slots without both corrections have to leave it.
    r.valid.clear();
    const Residuals &A = tA->residuals, &B = tB->residuals;
    const WaveLength& wA = sd.bands[a.band[0]]->waveLength;
    const WaveLength& wB = sd.bands[a.band[1]]->waveLength;
    for (int s = 0; s < r.capacity(); ++s) {
        // This test relies on phaseIonoFree walking with per-slot clearing, which leaves status 0
        // on slots it refused.
        if (r.status[s] == 0) {
            continue;
        }
        if (A.status[s] == 0 || B.status[s] == 0) {
            r.status[s] = 0;
            continue;
        }
        const double g = wB.at(s) / wA.at(s), k = g * g;
        // The corrections are combined with the weights used for the phases themselves: the first
        // is added and the second subtracted.
        r.value[s] += k / (k - 1) * A.value[s];
        r.sigma[s] = std::hypot(k / (k - 1) * A.sigma[s], r.sigma[s]);
        r.value[s] -= 1 / (k - 1) * B.value[s];
        // The noise of both corrections is added as squares to the sigma already there, in two
        // steps that give the same result as one sum.
        r.sigma[s] = std::hypot(1 / (k - 1) * B.sigma[s], r.sigma[s]);
        r.status[s] = r.flags.word();
        r.valid.push(s);
    }
}

// ---- three bands ----
namespace {

struct Triple {
    M const* m[3];
    Satellite const* sat;
    double cL[3];
    double lambda[3];
};

template <typename Value>
bool threeBand(Residuals& r, SystemData const& sd, A3 const& a, unsigned short flags, uint32_t need, uint32_t satBits,
               Value value) {
    r.clear();
    r.flags.assign(flags);
    bool any = false;
    for (int s = 0; s < r.capacity(); ++s) {
        const Satellite& sat = sd.satellites.satellites[s];
        // With no bits requested, a nonzero satellite status is enough; the builders below ask for
        // IN_VIEW.
        if (satBits ? !(sat.status & satBits) : sat.status == 0) {
            continue;
        }
        Triple t;
        t.sat = &sat;
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            t.m[i] = measurementOf(sd, a.band[i], a.kind[i], s);
            ok = t.m[i] != nullptr;
        }
        // The null check on all three bands comes first. The second and third bands must then
        // carry the same needed bits as the first.
        if (!ok || !accepted(t.m[0], need)) {
            continue;
        }
        const uint32_t carried = t.m[0]->flags & need;
        if (!accepted(t.m[1], carried) || !accepted(t.m[2], carried)) {
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            const FrequencyBandData& b = *sd.bands[a.band[i]];
            t.cL[i] = b.phaseCorrection[s];
            t.lambda[i] = b.waveLength.at(s);
        }
        unsigned short st = flags;
        double sigma = 0.0;
        const double v = value(t, st, sigma);
        if (t.m[0]->has(M::DISCONTINUITY) || t.m[1]->has(M::DISCONTINUITY) || t.m[2]->has(M::DISCONTINUITY)) {
            // A walk started with flags 0 gets no BIAS_RESET, as its builder sets status bits
            // itself.
            if (flags != 0) {
                st |= Residuals::BIAS_RESET;
            }
        }
        r.add(s, v, sigma, st);
        any = true;
    }
    // Unlike twoBand, the flags stay set when no slot was taken; each caller clears or assigns
    // them from this result.
    return any;
}

// Minimum-noise coefficients that sum to 1 and cancel the first-order ionosphere.
void optimalCoefficients(double l1, double l2, double l3, double* alpha) {
    const double k1 = 1.0, k2 = (l2 / l1) * (l2 / l1), k3 = (l3 / l1) * (l3 / l1);
    // The third weight follows from the sum of 1. For squared wavelength ratios 1, 2 and 3, D is
    // 14, A is 6 and e is 1/6, which gives 1.333, 0.333 and -0.667; weighted with the ratios they
    // sum to 0. Three equal wavelengths would divide by zero.
    const double D = k1 * k1 + k2 * k2 + k3 * k3, A = k1 + k2 + k3, e = 1.0 / (3 * D - A * A);
    alpha[0] = e * (D - A);
    alpha[1] = e * (D - k2 * A);
    alpha[2] = 1.0 - alpha[0] - alpha[1];
}

// Mixes the wide lanes of bands 1-2 and 2-3 with the weights 1 - S and S so that the ionosphere
// cancels. For wavelengths 1, 2 and 4, S is -1/3 and the weights are 8/3, -2 and 1/3, which sum to
// 1. The wavelengths must all differ.
void wideLaneIonoFreeCoefficients(double l1, double l2, double l3, double* beta) {
    const double G = l2 / l1, J = l3 / l2, S = -1.0 / (G * J - 1.0);
    beta[0] = (1.0 + 1.0 / (G - 1.0)) * (1.0 - S);
    beta[2] = -S / (J - 1.0);
    beta[1] = 1.0 - beta[0] - beta[2];
}

double nominal(SystemData const& sd, A3 const& a, int i) {
    return sd.bands[a.band[i]]->waveLength.value;
}

void geometryFreeDifference(Residuals& r, SystemData const& sd, A3 const& a, MeasurementParameters** p, bool ionoFree) {
    const bool any = threeBand(r, sd, a, 0, M::HAS_PHASE | M::INTEGER_PHASE_BIAS, Satellite::IN_VIEW,
                               [&](Triple const& t, unsigned short& st, double& sigma) {
                                   // G and J are the ratios of neighbouring wavelengths. Both
                                   // branches subtract the combination of bands 2-3 from that of
                                   // bands 1-2, so the weights sum to 0 and the geometry drops
                                   // out.
                                   const double G = t.lambda[1] / t.lambda[0], J = t.lambda[2] / t.lambda[1];
                                   double c[3];
                                   if (ionoFree) {
                                       // Difference of two iono-free phases. For G = J = 2 the
                                       // weights are 4/3, -5/3 and 1/3, which also cancel the
                                       // ionosphere.
                                       const double P = -1 / (G * G - 1), Q = -1 / (J * J - 1);
                                       c[0] = -G * G * P;
                                       c[1] = P + J * J * Q;
                                       c[2] = -Q;
                                   } else {
                                       // Difference of two wide lanes. For G = J = 2 the weights
                                       // are 2, -3 and 1; the ionosphere does not cancel here.
                                       const double P = -1 / (G - 1), Q = -1 / (J - 1);
                                       c[0] = -P * G;
                                       c[1] = P + Q * J;
                                       c[2] = -Q;
                                   }
                                   double v = 0.0, var = 0.0;
                                   for (int i = 0; i < 3; ++i) {
                                       v += c[i] * (t.m[i]->phase + t.m[i]->phaseBias - t.cL[i]);
                                       const double s = c[i] * phaseSigma(*p[i], *t.m[i], *t.sat);
                                       var += s * s;
                                   }
                                   sigma = 0.01 * std::sqrt(var);
                                   // The walk starts with flags 0, so the measured bit has to be
                                   // added per slot.
                                   st |= Residuals::MEASURED;
                                   return v;
                               });
    r.flags.assign(any ? Residuals::MEASURED : 0);
}

}  // namespace

void makeCodeIonoFree3_optimalWithBiase(Residuals& r, SystemData const& sd, A3 const& a, MeasurementParameters** p) {
    double alpha0[3];
    optimalCoefficients(nominal(sd, a, 0), nominal(sd, a, 1), nominal(sd, a, 2), alpha0);
    // Propagates the first band's code sigma to all three weights; the second and third band
    // records are not used in this builder.
    const double g = p[0]->sigmaRangeZenith * std::sqrt(alpha0[0] * alpha0[0] + alpha0[1] * alpha0[1] + alpha0[2] * alpha0[2]);
    if (p[3]->sigmaRangeZenith == 0.0) {
        p[3]->sigmaRangeZenith = g;
    }
    // The ratio h / g brings the slot sigmas to the configured level, and it is 1 when the default
    // was just taken.
    const double h = p[3]->sigmaRangeZenith;
    const bool any = threeBand(r, sd, a, kCombined, M::HAS_CODE | M::INTEGER_PHASE_BIAS, Satellite::IN_VIEW,
                               [&](Triple const& t, unsigned short&, double& sigma) {
                                   double al[3];
                                   optimalCoefficients(t.lambda[0], t.lambda[1], t.lambda[2], al);
                                   double X[3];
                                   for (int i = 0; i < 3; ++i) {
                                       X[i] = t.m[i]->code + t.m[i]->codeBias - t.cL[i] - t.sat->range;
                                   }
                                   const double u = rangeSigma(*p[0], *t.m[0], *t.sat);
                                   sigma = (h / g) * std::sqrt(u * al[0] * u * al[0] + u * al[1] * u * al[1] +
                                                               u * al[2] * u * al[2]);
                                   // Equals the weighted sum of all three values because the
                                   // weights sum to 1; working with differences to the first band
                                   // avoids multiplying it by its own weight.
                                   return X[0] + al[1] * (X[1] - X[0]) + al[2] * (X[2] - X[0]);
                               });
    if (!any) {
        r.flags.clear();
    }
}

void makePhaseWideLaneIonoFreeWBiases_NoAmb(Residuals& r, SystemData const& sd, A3 const& a,
                                            MeasurementParameters** p) {
    double beta0[3];
    wideLaneIonoFreeCoefficients(nominal(sd, a, 0), nominal(sd, a, 1), nominal(sd, a, 2), beta0);
    double e = 0.0;
    for (int i = 0; i < 3; ++i) {
        e += (beta0[i] * p[i]->sigmaPhaseZenith) * (beta0[i] * p[i]->sigmaPhaseZenith);
    }
    e = std::sqrt(e);
    // Zero selects the propagated sigma, which is then kept in the record for later calls.
    if (p[3]->sigmaPhaseZenith == 0.0) {
        p[3]->sigmaPhaseZenith = e;
    }
    const double f = p[3]->sigmaPhaseZenith;
    const bool any = threeBand(r, sd, a, kMeasured, M::HAS_PHASE | M::INTEGER_PHASE_BIAS, Satellite::IN_VIEW,
                               [&](Triple const& t, unsigned short&, double& sigma) {
                                   double be[3], X[3], var = 0.0;
                                   wideLaneIonoFreeCoefficients(t.lambda[0], t.lambda[1], t.lambda[2], be);
                                   for (int i = 0; i < 3; ++i) {
                                       X[i] = t.m[i]->phase + t.m[i]->phaseBias - t.cL[i] - t.sat->range;
                                       // The mapping is fixed here and ignores the mapping
                                       // function in the record; only the record's argument and
                                       // zenith sigma are used.
                                       const double w = wlifDefaultMapping(*t.m[i], *t.sat, p[i]->mappingArgument);
                                       const double s = p[i]->sigmaPhaseZenith * w * be[i];
                                       var += s * s;
                                   }
                                   sigma = (f / e) * std::sqrt(var);
                                   return X[0] + be[1] * (X[1] - X[0]) + be[2] * (X[2] - X[0]);
                               });
    if (!any) {
        r.flags.clear();
    }
}

void makePhaseWideLaneGeometryFreeWBiases_NoAmb(Residuals& r, SystemData const& sd, A3 const& a,
                                                MeasurementParameters** p) {
    geometryFreeDifference(r, sd, a, p, false);
}

void makePhasIonoFreeGeometryFreeWBiases_NoAmb(Residuals& r, SystemData const& sd, A3 const& a,
                                               MeasurementParameters** p) {
    geometryFreeDifference(r, sd, a, p, true);
}

void makePhaseWideLaneIonoFreeWBiases(Residuals& r, SystemData const& sd, A3 const& a, MeasurementParameters** p) {
    A2 a12;
    a12.combination = types::Combination::WIDE_LANE;
    a12.band[0] = a.band[0];
    a12.band[1] = a.band[1];
    a12.kind[0] = a.kind[0];
    a12.kind[1] = a.kind[1];
    // The helper expects the band records first and the combination's record last, so the fourth
    // record takes the third place.
    MeasurementParameters* p12[3] = {p[0], p[1], p[3]};
    // Leaves the first wide lane in value and its variance in sigma; both are the starting point
    // of the loop below.
    makeWideLaneWBiases(r, sd, a12, p12);
    const unsigned short wl = kWideLane;
    r.flags.assign(wl);
    r.valid.clear();
    const SystemCorrections* c = sd.corrections;
    const Ambiguities* fixed = c ? c->combinationIntegerAmbiguities[types::Combination::MELBOURNE_WUEBBENA] : nullptr;
    const Ambiguities* flt = c ? c->combinationAmbiguities[types::Combination::MELBOURNE_WUEBBENA] : nullptr;
    const double k = sd.bands[a.band[0]]->waveLength.value / sd.bands[2]->waveLength.value;
    bool any = false;
    for (int s = 0; s < r.capacity(); ++s) {
        // An integer ambiguity is preferred, and a float one is accepted only as a substitute. A
        // slot with neither is dropped.
        const bool isFixed = fixed && (fixed->residuals.status[s] & Residuals::FIXED);
        const bool isFloat = flt && (flt->residuals.status[s] & Residuals::WIDE_LANE_PHASE);
        M const* m2 = measurementOf(sd, a.band[1], a.kind[1], s);
        M const* m3 = measurementOf(sd, a.band[2], a.kind[2], s);
        const Satellite& sat = sd.satellites.satellites[s];
        if ((r.status[s] & wl) != wl || (!isFixed && !isFloat) || !accepted(m2, M::HAS_PHASE | M::INTEGER_PHASE_BIAS) ||
            !accepted(m3, M::HAS_PHASE | M::INTEGER_PHASE_BIAS) || sat.status == 0) {
            r.status[s] = 0;
            continue;
        }
        const double l2 = sd.bands[a.band[1]]->waveLength.at(s), l3 = sd.bands[a.band[2]]->waveLength.at(s);
        const double t = l2 / l3;
        // Wide lane of the second and third bands, including their phase biases. With t = 0.5 the
        // weights are 2 and -1, which sum to 1.
        const double w23 = ((m2->phase + m2->phaseBias) - t * (m3->phase + m3->phaseBias)) / (1 - t);
        const double q1 = weigh(p[0]->phaseMapping, *m2, sat, p[0]->mappingArgument);
        const double q2 = weigh(p[1]->phaseMapping, *m3, sat, p[1]->mappingArgument);
        double Mv = std::pow(p[0]->sigmaPhaseZenith * q1 / (1 - t), 2) + std::pow(p[1]->sigmaPhaseZenith * q2 * t / (1 - t), 2);
        double N;
        if (isFixed) {
            N = fixed->residuals.value[s];
        } else {
            N = flt->residuals.value[s];
            // A float ambiguity is less certain than a fixed one, so the variance of this part is
            // raised fivefold.
            Mv *= 5.0;
        }
        // The second wide lane is freed of its ambiguity N in metres before mixing. With k = 0.25
        // the two parts get the weights 1.333 and -0.333, so the range appears once and is
        // subtracted once.
        r.value[s] = r.value[s] / (1 - k) - k / (1 - k) * (w23 - N) - sat.range;
        // Both quantities are variances, so they add without squaring.
        r.sigma[s] += Mv;
        r.status[s] |= wl;
        r.valid.push(s);
        any = true;
    }
    if (!any) {
        r.flags.clear();
    }
}

// ---- measurement policies ----

namespace {
// Visits both bands and kinds as far as they are allocated, so whole-satellite policies work with
// whatever frequencies the system has.
template <typename F>
void everyMeasurement(SystemData& sd, int slot, F f) {
    for (FrequencyBandData* b : sd.bands) {
        if (!b) {
            continue;
        }
        for (MeasurementsCollection& col : b->collection) {
            if (col.measurements) {
                f(col.measurements[slot]);
            }
        }
    }
}
// Unlike measurementOf, this makes no null check: the band and kind named by the access must be
// allocated.
M& measurementAt(SystemData& sd, int band, int kind, int slot) {
    return sd.bands[band]->collection[kind].measurements[slot];
}
}  // namespace

void resetMeasurement(SystemData& sd, A1 const& a, int slot) {
    M& m = measurementAt(sd, a.band, a.kind, slot);
    // Clearing all flags also lifts a ban or an anomaly mark, and the measurement counts as absent
    // until it is filled again.
    m.flags = 0;
    m.epochCount = 0;
}

void resetProtectedAndCivil(SystemData& sd, A1 const& a, int slot) {
    // The loop covers both kinds of the band and ignores the kind in the access.
    for (int kind = 0; kind < 2; ++kind) {
        M& m = measurementAt(sd, a.band, kind, slot);
        m.flags = 0;
        m.epochCount = 0;
    }
}

void resetWholeSatellite_(SystemData& sd, int slot) {
    Satellite& s = sd.satellites.satellites[slot];
    s.epochs = 0;
    // A zero status makes the walkers skip the satellite. It also removes POSITION_SET, so
    // initializeEpoch releases the slot unless a position is set before then.
    s.status = 0;
    everyMeasurement(sd, slot, [](M& m) {
        m.flags = 0;
        m.epochCount = 0;
    });
}

void banMeasurement(SystemData& sd, A1 const& a, int slot, int epochs) {
    M& m = measurementAt(sd, a.band, a.kind, slot);
    m.flags |= M::BANNED;
    // The ban length is stored as a negative count: a ban of 10 epochs sets -10 and replaces the
    // count of good epochs.
    m.epochCount = -epochs;
}

void markAnomalousMeasurement(SystemData& sd, A1 const& a, int slot) {
    // The mark stays in the flags, so the next residual walk leaves this measurement out.
    measurementAt(sd, a.band, a.kind, slot).flags |= M::ANOMALOUS;
    ++sd.anomalies;
}

void markAnomalousCombination(SystemData& sd, A2 const& a, int slot) {
    measurementAt(sd, a.band[0], a.kind[0], slot).flags |= M::ANOMALOUS;
    measurementAt(sd, a.band[1], a.kind[1], slot).flags |= M::ANOMALOUS;
    // Two measurements are marked, but the event counts as one anomaly.
    ++sd.anomalies;
}

void markAnomalousWholeSatellite_(SystemData& sd, int slot) {
    // Marks the measurements on all allocated bands and kinds, so no combination can use the
    // satellite, and again adds only one to the count.
    everyMeasurement(sd, slot, [](M& m) { m.flags |= M::ANOMALOUS; });
    ++sd.anomalies;
}

}  // namespace policy
}  // namespace mm
