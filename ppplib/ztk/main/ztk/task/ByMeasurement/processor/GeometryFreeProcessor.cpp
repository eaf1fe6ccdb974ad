/*
 * Uses the geometry-free phase combination in two ways. The first processor tracks value and rate
 * per satellite and reports a jump as an anomaly. The second has `estimate` remove the ambiguity,
 * taken from float ambiguities and fixed wide lanes, to get ionosphere estimates, and has
 * `restore` run the same relation backwards to regain ionosphere-free ambiguities. The estimates
 * stay in the filter between the two calls, where `restore` may replace them by the service's set
 * or drop them for age. The wide-lane sets are borrowed from the Melbourne-Wübbena processor,
 * which must outlive the filters.
 */
#include "ztk/main/ztk/task/ByMeasurement/processor/GeometryFreeProcessor.h"

#include <algorithm>
#include <cmath>

#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/ProcessorInterface.h"
#include "ztk/main/ztk/task/TaskTime.h"

namespace {

constexpr double kMaxJump = 0.06;       // m
constexpr long kMaxIonoAge = 180000;    // ms
constexpr double kMaxFloatSigma = 0.2;  // m

// The geometry-free builders leave the status of a slot that failed this epoch as it was; a slot is
// only used when it was formed this epoch, so the statuses are cleared before building.
void build(mm::InterfaceCombinations2& i) {
    i.residuals.clear();
    i.makeResiduals();
}

mm::InterfaceCombinations2* createGeometryFree(mm::MeasurementManager& m, int s,
                                               mm::ResidualPolicy<2> builder) {
    return mm::policy::createWholeSatelliteInterface(m, s, types::Combination::GEOMETRY_FREE, 0, 1, 0, 1,
                                                     builder);
}

// The sigma gets the not-formed mark because 0 would read as a perfect value.
void blank(mm::Residuals& r, int i) {
    r.value[i] = 0.0;
    r.status[i] = 0;
    r.sigma[i] = mm::Residuals::NOT_FORMED_SIGMA;
}

int setBytes(mm::Residuals const& r) {
    return r.allocated + r.valid.capacity * static_cast<int>(sizeof(int));
}

}  // namespace

// ---- phase discontinuities ----

GeometryFreeProcessor::SystemProcessorFiltering::SystemProcessorFiltering(int capacity) : smoothed(capacity) {
    counts = new int[static_cast<std::size_t>(capacity)]();
    rates = new double[static_cast<std::size_t>(capacity)]();
    memory = setBytes(smoothed) + capacity * static_cast<int>(sizeof(int) + sizeof(double));
}

GeometryFreeProcessor::SystemProcessorFiltering::~SystemProcessorFiltering() {
    delete[] counts;
    delete[] rates;
}

void GeometryFreeProcessor::SystemProcessorFiltering::clear() {
    smoothed.clear();
    std::fill(counts, counts + smoothed.capacity(), 0);
    std::fill(rates, rates + smoothed.capacity(), 0.0);
}

// Follows each satellite with a straight line: predict one step, test the deviation, then correct
// value and rate with gains that fall as the count grows.
bool GeometryFreeProcessor::SystemProcessorFiltering::process(mm::InterfaceCombinations2& I) {
    build(I);
    mm::Residuals const& in = I.residuals;
    const unsigned short flags = in.flags.word();
    if (flags == 0) {
        return false;
    }
    smoothed.valid.clear();
    const int n = std::min(smoothed.capacity(), in.capacity());
    for (int i = 0; i < n; ++i) {
        if (in.status[i] == 0) {
            counts[i] = 0;
            rates[i] = 0.0;
            smoothed.status[i] = 0;
            continue;
        }
        const double y = in.value[i];
        // Counts values since the last gap or jump; the first one only sets the starting point,
        // with rate 0.
        int k = ++counts[i];
        if (k == 1) {
            smoothed.value[i] = y;
            smoothed.status[i] = flags;
            rates[i] = 0.0;
            smoothed.valid.push(i);
            continue;
        }
        // The rate is added once per call, so it is a change per epoch and takes epochs to be
        // evenly spaced.
        const double p = smoothed.value[i] + rates[i];
        smoothed.value[i] = p;
        const double delta = y - p;
        // The rate is first learned from the second value and checked by the third, so the jump
        // test waits until the fourth.
        if (k > 3 && std::fabs(delta) > kMaxJump) {
            I.anomaly(i, static_cast<mm::Satellite::ExtStatusEnum>(16));
            smoothed.status[i] = 0;
            // With the count at 0 the next value overwrites both the smoothed value and the rate,
            // so neither is reset here.
            counts[i] = 0;
            continue;
        }
        // The cap holds the gains at a floor, so the track keeps following slow ionospheric change
        // instead of freezing.
        k = counts[i] = std::min(k, maxCount);
        smoothed.status[i] = flags;
        smoothed.valid.push(i);
        // Gains of a growing straight-line fit. At k = 2 both are 1, so with `rateScale` 1 the
        // line passes through the two points; at k = 3 they are 0.833 and 0.5.
        smoothed.value[i] = p + (6.0 / (k + 1) - 2.0 / k) * delta;
        rates[i] += 6.0 / (k * (k + 1.0)) * delta / rateScale;
    }
    return true;
}

GeometryFreeProcessor::GeometryFreeProcessor(mm::MeasurementManager& m) {
    for (int s = 0; s < 4; ++s) {
        interfaces[s] = createGeometryFree(m, s, &mm::policy::makePhaseGeometryFree);
        if (interfaces[s]) {
            filters[s] = new SystemProcessorFiltering(interfaces[s]->residuals.capacity());
            memory += filters[s]->memory;
        }
    }
}

GeometryFreeProcessor::~GeometryFreeProcessor() {
    for (int s = 0; s < 4; ++s) {
        delete filters[s];
        delete interfaces[s];
    }
}

bool GeometryFreeProcessor::process() {
    bool any = false;
    for (int s = 0; s < 4; ++s) {
        if (filters[s]) {
            any = filters[s]->process(*interfaces[s]) || any;
        }
    }
    return any;
}

// ---- ionosphere estimates and restored ionosphere-free ambiguities ----

using IfFilter = GeometryFreeProcessor_IF::SystemProcessorFiltering;

IfFilter::SystemProcessorFiltering(mm::MeasurementManager& m, int s, int capacity, mm::Residuals* wl)
    : ifAmbiguities(capacity),
      ionoEstimates(capacity),
      manager(&m),
      wideLaneFixed(wl),
      hasWideLane(wl != nullptr) {
    weights = new double[static_cast<std::size_t>(capacity)]();
    mm::SystemData const& sd = *m.system[s];
    // All coefficients follow from this wavelength ratio, and the weight pairs u + f, aPrime + d
    // and g + e each sum to 1. For a = 1.25 they are 0.444 + 0.556, 5 - 4 and 2.778 - 1.778.
    a = sd.bands[1]->waveLength.value / sd.bands[0]->waveLength.value;
    invA = 1.0 / a;
    a2 = a * a;
    u = 1.0 / (a + 1.0);
    f = a / (a + 1.0);
    d = -1.0 / (a - 1.0);
    aPrime = a / (a - 1.0);
    e = -1.0 / (a2 - 1.0);
    g = a2 / (a2 - 1.0);
    // Correlation of the two combinations for code variance 0.25 m^2 and phase variance 1e-4 m^2.
    const double b = a2;
    rho = ((u * e + f * g) * 0.5 + (aPrime * g + d * e * b) * 1e-4) /
          std::sqrt((u * u + f * f + (aPrime * aPrime + d * d * b) * 1e-4) *
                    ((g * g + b * e * e) * 1e-4 + (g * g + e * e) * 0.25));
    narrowLane = m.waveLength(static_cast<types::System>(s), types::Combination::NARROW_LANE).value;
    memory = setBytes(ifAmbiguities) + setBytes(ionoEstimates.residuals) +
             capacity * static_cast<int>(sizeof(double));
}

IfFilter::~SystemProcessorFiltering() {
    delete[] weights;
}

void IfFilter::reset() {
    ifAmbiguities.clear();
    ionoEstimates.residuals.clear();
    std::fill(weights, weights + ifAmbiguities.capacity(), 0.0);
}

// Subtracts from each phase combination its ambiguity, rebuilt from the float ionosphere-free
// ambiguity and the fixed wide lane. `wideLaneFixed` is dereferenced here, so the caller enters
// only when `hasWideLane` is set.
bool IfFilter::estimate(mm::InterfaceCombinations2& I, long time, double c, bool skipReferenceTerm) {
    mm::SystemData& sd = *I.system;
    const int ft = I.frequencyType(0);
    floatTerm = sd.corrections && sd.corrections->ambiguities[ft]
                    ? &sd.corrections->ambiguities[ft]->residuals
                    : nullptr;
    integerTerm = sd.corrections && sd.corrections->integerAmbiguities[ft]
                      ? &sd.corrections->integerAmbiguities[ft]->residuals
                      : nullptr;
    build(I);
    mm::Residuals const& in = I.residuals;
    // Leaving before `out` is cleared keeps the estimates of an earlier epoch for `restore`.
    if (in.flags.word() == 0) {
        return false;
    }
    mm::Residuals& out = ionoEstimates.residuals;
    out.clear();
    ionoEstimates.time = static_cast<int>(time);
    mm::WaveLength const& band1 = sd.bands[I.access.band[1]]->waveLength;
    // Factor from an ionosphere-free ambiguity to a geometry-free one: a = 1.25 gives -0.45.
    // `restore` uses its reciprocal.
    const double K = (1.0 - a2) / a;
    const int n = std::min({out.capacity(), in.capacity(), wideLaneFixed->capacity()});
    if (!skipReferenceTerm) {
        for (int r = 0; r < n; ++r) {
            if (wideLaneFixed->status[r] & mm::Residuals::REFERENCE) {
                // The wide-lane part of the ambiguity for the reference satellite alone, equal to
                // -K * h * N in the terms used below. Without a slot marked as reference the
                // previous term stays.
                sd.referenceTerm = K * band1.at(r) * d * wideLaneFixed->value[r];
                break;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        // A slot needs this epoch's phase, a fixed wide lane and a float ambiguity that is both
        // marked and precise enough. A missing float set makes every slot unusable.
        const bool usable = in.status[i] != 0 && (wideLaneFixed->status[i] & mm::Residuals::FIXED) &&
                            floatTerm && (floatTerm->status[i] & mm::Residuals::WIDE_LANE_PHASE) &&
                            floatTerm->sigma[i] <= kMaxFloatSigma;
        if (!usable) {
            blank(out, i);
            weights[i] = 0.0;
            continue;
        }
        const double h = band1.at(i) / (a - 1.0);
        const double B = floatTerm->value[i];
        const double sIF = floatTerm->sigma[i];
        const double N = wideLaneFixed->value[i];
        const double sN = wideLaneFixed->sigma[i];
        // Variance of B - h * N, whose parts are correlated: with 0.04 for c * sIF, 0.03 for h *
        // sN and rho 0.5 it is 0.0016 + 0.0009 - 0.0012 = 0.0013.
        const double v = (h * sN) * (h * sN) + (c * sIF) * (c * sIF) - rho * 2.0 * (c * sIF) * (h * sN);
        out.value[i] = in.value[i] - K * (B - h * N);
        out.sigma[i] = std::hypot(in.sigma[i], K * std::sqrt(v));
        out.status[i] |= mm::Residuals::AMBIGUITY_FREE;
        out.valid.push(i);
    }
    // The set is flagged only if a satellite was estimated; `restore` goes by this flag, while the
    // return value merely says that phases were formed.
    out.flags.assign(out.valid.count > 0 ? mm::Residuals::AMBIGUITY_FREE : 0);
    return true;
}

// `count` is only added to and `quality` only lowered, so the caller sets their starting values
// and one pair collects the result of several systems. The interface's residuals must already be
// built.
bool IfFilter::restore(mm::InterfaceCombinations2& I, long time, int& count, double& quality) {
    mm::SystemData& sd = *I.system;
    ifAmbiguities.clear();
    mm::Residuals& iono = ionoEstimates.residuals;
    mm::BasicCorrections const* service = sd.corrections ? sd.corrections->serviceIonosphere : nullptr;
    const bool own = iono.flags.test(mm::Residuals::AMBIGUITY_FREE);
    const bool serviceUsable = service && service->residuals.flags.test(mm::Residuals::AMBIGUITY_FREE);
    // The service set wins only if the own one is absent or covers fewer satellites; at 6 against
    // 6 the own one stays. The copy replaces the own estimates, so later calls find it as theirs,
    // along with its time.
    if (serviceUsable && (!own || service->residuals.valid.count > iono.valid.count)) {
        ionoEstimates.time = service->time;
        iono = service->residuals;
    }
    if (iono.flags.test(mm::Residuals::AMBIGUITY_FREE)) {
        // Times of day on both sides: the epoch word may be a time of week, which wraps at a week.
        long age = pppTask::timeOfDay(time) - pppTask::timeOfDay(ionoEstimates.time);
        // Midnight lies between the two times: an estimate at 86,390,000 ms and an epoch at 20,000
        // ms give -86,370,000, which becomes 30,000 ms after adding a day.
        if (age < 0) {
            age += pppTask::DAY_MS;
        }
        if (age > kMaxIonoAge) {
            // Clearing also removes the slot marks, so the loop below finds nothing usable and the
            // method returns false.
            iono.clear();
        }
    }
    referenceSlot = -1;
    mm::Residuals const& in = I.residuals;
    mm::WaveLength const& band1 = sd.bands[I.access.band[1]]->waveLength;
    const double toIF = a * e;  // 1/K
    const int n =
        std::min({ifAmbiguities.capacity(), in.capacity(), iono.capacity(), wideLaneFixed->capacity()});
    double W = 0.0;
    for (int i = 0; i < n; ++i) {
        const bool usable = in.status[i] != 0 && (iono.status[i] & mm::Residuals::AMBIGUITY_FREE) &&
                            (wideLaneFixed->status[i] & mm::Residuals::FIXED);
        if (!usable) {
            blank(ifAmbiguities, i);
            weights[i] = 0.0;
            continue;
        }
        const double h = band1.at(i) / (a - 1.0);
        // Solves the relation in `estimate` for B. With a = 1.25, B = 2 and h * N = 1 the stored
        // estimate is the phase plus 0.45; here -2.222 * -0.45 + 1 gives 2 again.
        ifAmbiguities.value[i] = toIF * (in.value[i] - iono.value[i]) + h * wideLaneFixed->value[i];
        const double sigma =
            std::hypot(toIF * std::hypot(in.sigma[i], iono.sigma[i]), h * wideLaneFixed->sigma[i]);
        ifAmbiguities.sigma[i] = sigma;
        // Inverse variance in narrow-lane cycles: a wavelength of 0.1 m and a sigma of 0.05 m give
        // 4.
        weights[i] = (narrowLane / sigma) * (narrowLane / sigma);
        W += weights[i];
        ifAmbiguities.status[i] = static_cast<unsigned short>(ifAmbiguities.flags.word() | 1);
        ifAmbiguities.flags.assign(static_cast<unsigned short>(ifAmbiguities.flags.word() | 1));
        ifAmbiguities.valid.push(i);
    }
    if (ifAmbiguities.valid.count == 0) {
        ifAmbiguities.clear();
        return false;
    }
    // The most precise satellite becomes the reference; on equal sigmas the lower slot stays, as
    // the list was filled in slot order.
    int r = ifAmbiguities.valid[0];
    for (int k = 1; k < ifAmbiguities.valid.count; ++k) {
        const int i = ifAmbiguities.valid[k];
        if (ifAmbiguities.sigma[i] < ifAmbiguities.sigma[r]) {
            r = i;
        }
    }
    referenceSlot = r;
    ifAmbiguities.status[r] |= mm::Residuals::REFERENCE;
    // The list is rebuilt with the reference in first place, followed by the satellites
    // differenced against it.
    ifAmbiguities.valid.clear();
    ifAmbiguities.valid.push(r);
    for (int i = 0; i < n; ++i) {
        if (i == r || ifAmbiguities.status[i] == 0 || !(wideLaneFixed->status[i] & mm::Residuals::FIXED)) {
            continue;
        }
        // Weight left to a satellite once the common reference level is estimated too: weights 4,
        // 4 and 8 give 4 * (1 - 4 / 16) = 3. `quality` keeps the smallest.
        const double q = weights[i] * (1.0 - weights[i] / W);
        if (q < quality) {
            quality = q;
        }
        ifAmbiguities.flags.assign(
            static_cast<unsigned short>(ifAmbiguities.flags.word() | mm::Residuals::FIXED));
        ifAmbiguities.status[i] = ifAmbiguities.flags.word();
        // The reference is skipped in this loop, so its value stays undifferenced and is the same
        // for each satellite.
        ifAmbiguities.value[i] -= ifAmbiguities.value[r];
        ifAmbiguities.valid.push(i);
        ++count;
    }
    return true;
}

GeometryFreeProcessor_IF::GeometryFreeProcessor_IF(mm::MeasurementManager& m,
                                                   MelbourneWoubbenaProcessor const* mw)
    : manager(&m) {
    for (int s = 0; s < 4; ++s) {
        interfaces[s] = createGeometryFree(m, s, &mm::policy::makePhaseGeometryFreeWithBias);
        if (!interfaces[s]) {
            continue;
        }
        MelbourneWoubbenaProcessor::SystemProcessorAveraging* avg = mw ? mw->averaging(s) : nullptr;
        // Passes the address of the averaging's own set, so fixes made there later are seen here.
        // Without one the filter still exists, but `estimate` and `restore` pass it over.
        filters[s] = new SystemProcessorFiltering(m, s, interfaces[s]->residuals.capacity(),
                                                  avg ? &avg->fixedWL : nullptr);
        memory += filters[s]->memory;
    }
}

GeometryFreeProcessor_IF::~GeometryFreeProcessor_IF() {
    for (int s = 0; s < 4; ++s) {
        delete filters[s];
        delete interfaces[s];
    }
}

void GeometryFreeProcessor_IF::reset() {
    for (auto* f : filters) {
        if (f) {
            f->reset();
        }
    }
}

bool GeometryFreeProcessor_IF::estimate(long time, double positionVariance, bool skipReferenceTerm) {
    // Widens the float sigmas when the position is uncertain and never narrows them: a variance of
    // 0.004 gives 2, anything up to 0.001 gives 1.
    const double c = positionVariance <= 0.001 ? 1.0 : std::sqrt(positionVariance / 0.001);
    bool any = false;
    for (int s = 0; s < 4; ++s) {
        if (filters[s] && filters[s]->hasWideLane) {
            any = filters[s]->estimate(*interfaces[s], time, c, skipReferenceTerm) || any;
        }
    }
    return any;
}

bool GeometryFreeProcessor_IF::restore(long time, int& count, double& quality) {
    bool any = false;
    for (int s = 0; s < 4; ++s) {
        if (!filters[s]) {
            continue;
        }
        // The filter's `restore` reads these residuals without forming them, unlike its
        // `estimate`, so they are built here first.
        build(*interfaces[s]);
        // Without a wide-lane set nothing can be restored.
        if (interfaces[s]->residuals.flags.any() && filters[s]->hasWideLane) {
            any = filters[s]->restore(*interfaces[s], time, count, quality) || any;
        }
    }
    return any;
}

mm::Residuals const& GeometryFreeProcessor_IF::IFAmbiguities(types::System s) const {
    // A system without a filter yields the shared empty set, so callers always get a valid
    // reference.
    return filters[s] ? filters[s]->ifAmbiguities : empty;
}

mm::BasicCorrections const& GeometryFreeProcessor_IF::getIonoEstimates(types::System s) const {
    return filters[s] ? filters[s]->ionoEstimates : emptyEstimates;
}
