/*
 * Folds each satellite's code-minus-phase residual into a running mean and variance in
 * `statistics`, with the number of values since the last restart in `epochs`. A satellite that
 * drops out or jumps has its count zeroed, so its next formed value seeds both figures afresh.
 * Each call of `process` counts as one epoch.
 */
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeMinusPhaseProcessor.h"

#include "ztk/main/ztk/task/ByMeasurement/processor/ProcessorInterface.h"

using CmpFiltering = CodeMinusPhaseProcessor::SystemProcessorFiltering;

CmpFiltering::SystemProcessorFiltering(int capacity) : statistics(capacity) {
    const auto n = static_cast<std::size_t>(capacity > 0 ? capacity : 0);
    epochs = new int[n]();
    memory = mm::policy::clearAll(statistics) + static_cast<int>(n * sizeof(int));
}

CmpFiltering::~SystemProcessorFiltering() {
    delete[] epochs;
}

bool CmpFiltering::process(mm::InterfaceCombinations2& i) {
    i.makeResiduals();
    mm::Residuals const& r = i.residuals;
    if (!r.flags.any()) {
        return false;
    }
    const unsigned short flags = r.flags.word();
    statistics.valid.clear();
    const int n = statistics.capacity() < r.capacity() ? statistics.capacity() : r.capacity();
    for (int s = 0; s < n; ++s) {
        if (r.status[s] == 0) {
            epochs[s] = 0;
            statistics.status[s] = 0;
            continue;
        }
        const int before = epochs[s];
        const int count = epochs[s] = before + 1;
        const double d = r.value[s];
        // One value has no spread yet, so the variance is seeded from the residual's own sigma;
        // the jump test of the next epoch depends on it.
        if (before == 0) {
            statistics.value[s] = d;
            statistics.sigma[s] = r.sigma[s] * r.sigma[s];
            statistics.status[s] = flags;
            statistics.valid.push(s);
            continue;
        }
        const double delta = d - statistics.value[s];
        // Squares on both sides avoid a root: with variance 0.04 a deviation of 0.9 gives 0.81 >
        // 0.64. Testing before the update keeps the jump out of the mean.
        if (delta * delta > 16.0 * statistics.sigma[s]) {
            i.anomaly(s, mm::Satellite::ExtStatusEnum(0x8));
            epochs[s] = 0;
            statistics.status[s] = 0;
            continue;
        }
        statistics.valid.push(s);
        statistics.status[s] = flags;
        // Both updates use the deviation from the old mean: mean 2.0, variance 0.09, value 2.6 and
        // count 3 give 2.2 and 0.18.
        statistics.value[s] += delta / count;
        statistics.sigma[s] += (delta * delta - statistics.sigma[s]) / count;
    }
    return true;
}

CodeMinusPhaseProcessor::CodeMinusPhaseProcessor(mm::MeasurementManager& manager) {
    for (int s = 0; s < 4; ++s) {
        interfaces[s] = mm::policy::createWholeSatelliteInterface(
            manager, s, types::Combination::IONO_FREE, 0, 1, 0, 1, &mm::policy::makeCodeMinusPhaseIonoFree);
        if (interfaces[s]) {
            filtering[s] = new CmpFiltering(interfaces[s]->residuals.capacity());
            memory += filtering[s]->memory;
        }
    }
}

CodeMinusPhaseProcessor::~CodeMinusPhaseProcessor() {
    for (int s = 0; s < 4; ++s) {
        delete filtering[s];
        delete interfaces[s];
    }
}

bool CodeMinusPhaseProcessor::process() {
    bool any = false;
    for (int s = 0; s < 4; ++s) {
        if (filtering[s]) {
            // The call stands before `any`, so short-circuiting cannot skip a system.
            any = filtering[s]->process(*interfaces[s]) || any;
        }
    }
    return any;
}
