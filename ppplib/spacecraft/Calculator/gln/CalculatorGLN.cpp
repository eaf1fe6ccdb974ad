/*
 * Integrates a broadcast GLONASS state to five sample times and derives the clock offset and rate
 * from the same record. Each satellite slot holds two states, and a successful evaluation leaves
 * the one it used at its first sample, so closely spaced requests need only short integrations.
 * Evaluation changes both this cache and the integration buffer, so calls on one calculator must
 * not overlap.
 */
#include "spacecraft/Calculator/gln/CalculatorGLN.h"

#include <cmath>

namespace spacecraft {

std::atomic<std::int64_t> leapSecond{0};

namespace {
constexpr double kGlnLight = 299792458.0;
constexpr double kMoscowOffset = 10800.0;
constexpr double kMaxInterval = 2400.0;
}  // namespace

double glonassToGps(double tGlonass) {
    // With leapSecond at 18, a GLONASS time of 900 gives 900 - 10800 + 18 = -9882, which wraps to
    // 76518.
    return Time::reduce(tGlonass - kMoscowOffset + static_cast<double>(leapSecond.load()));
}

void CalculatorGLN::Reference::from(const zek::GlnEphemeris& eph) {
    if (eph.tb < 0 || !eph.isHealthy) {
        time = -1.0;
        return;
    }
    time = glonassToGps(eph.tb);
    position = phx::PosXYZ(eph.r[0] * 1000, eph.r[1] * 1000, eph.r[2] * 1000);
    velocity = phx::VecXYZ(eph.v[0] * 1000.0, eph.v[1] * 1000.0, eph.v[2] * 1000.0);
    // Numbers the quarter hour of the day: tb = 4500 gives 5.
    eid = eph.tb / 900;
}

CalculatorGLN::Reference* CalculatorGLN::CachedSlot::findMatch(gnx::types::EphemerisId eid) {
    // An unfilled reference also carries -1 and would otherwise match.
    if (eid < 0) return nullptr;
    if (data[index].eid == eid) return &data[index];
    const int other = 1 - index;
    if (data[other].eid == eid) return &data[other];
    return nullptr;
}

CalculatorGLN::Reference& CalculatorGLN::CachedSlot::push(const zek::GlnEphemeris& eph) {
    // Flipping the index overwrites the older entry and keeps the one pushed last.
    index = 1 - index;
    data[index].from(eph);
    return data[index];
}

CalculatorGLN::Reference& CalculatorGLN::CachedSlot::update(const zek::GlnEphemeris& eph) {
    // A hit returns the state where the last call left it, so its time need not be tb.
    if (Reference* r = findMatch(eph.tb / 900)) return *r;
    return push(eph);
}

CalculatorGLN::CalculatorGLN() : cached_(cacheSlots) {}

bool CalculatorGLN::evaluate(const zek::GlnEphemeris& eph, Time t, duration h, ApproximantData& data) {
    data.invalidate();
    if (eph.tb < 0 || !eph.isHealthy) return false;
    // The cache has a slot per satellite index a record can carry; anything else is refused.
    if (eph.svIndex >= cached_.size()) return false;
    const double tb = glonassToGps(eph.tb);
    const double d = std::fabs(dayDifference(t.value(), tb));
    // The whole sample span must stay within the limit: with h = 5, d must be below 2390. Written
    // as a negation, the test also refuses NaN.
    if (!(d + 2 * h < kMaxInterval)) return false;

    Reference& ref = cached_[eph.svIndex].update(eph);
    const double first = Time::reduce(t.value() - 2 * h);
    double* x = integration.x;
    x[0] = ref.position.x;
    x[1] = ref.position.y;
    x[2] = ref.position.z;
    x[3] = ref.velocity.x;
    x[4] = ref.velocity.y;
    x[5] = ref.velocity.z;
    const GlnRhs rhs(eph.w[0] * 1000.0, eph.w[1] * 1000.0, eph.w[2] * 1000.0);
    // The span may be negative, which integrates backwards; a new reference starts from tb.
    integration.integrator.integrate(rhs, x, dayDifference(first, ref.time));
    // Stored before x moves on to the later samples, so a next call 5 s later integrates just 5 s
    // to reach its first sample.
    ref.time = first;
    ref.position = phx::PosXYZ(x[0], x[1], x[2]);
    ref.velocity = phx::VecXYZ(x[3], x[4], x[5]);

    data.positions[0] = ref.position;
    for (int k = 1; k < positionSize; ++k) {
        // x continues from the previous sample rather than from the reference.
        integration.integrator.integrate(rhs, x, h);
        data.positions[k] = phx::PosXYZ(x[0], x[1], x[2]);
    }
    for (double& b : data.relativisticBiases) b = 0.0;
    const double dtc = dayDifference(t.value(), tb);
    // tau enters with a minus sign, and dtc is signed, unlike d above.
    data.clockCoeffs[0] = (-eph.tau + static_cast<double>(eph.gamma) * dtc) * kGlnLight;
    data.clockCoeffs[1] = static_cast<double>(eph.gamma) * kGlnLight;
    data.clockCoeffs[2] = 0.0;
    data.referenceTime = t;
    data.eid = ref.eid;
    data.timeOfEphemeris = static_cast<SecondsOfDay>(std::lround(tb));
    data.timeOfFrame = static_cast<SecondsOfDay>(std::lround(glonassToGps(eph.tk)));
    data.frequencyNumber = eph.fcn;
    data.origin = &eph;
    return true;
}

}  // namespace spacecraft
