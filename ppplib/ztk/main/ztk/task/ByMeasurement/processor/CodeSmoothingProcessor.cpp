/*
 * Replaces the codes of two bands by smoothed ones: the last smoothed code is carried forward by
 * the phase change, then pulled towards the new code. For each system the phase residuals are
 * built once and read by two filters, one per band, each with its own history. Since the result
 * overwrites the measured code, a second run in the same epoch would smooth codes already
 * smoothed.
 */
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeSmoothingProcessor.h"

#include <algorithm>

#include "ztk/main/ztk/task/ByMeasurement/processor/ProcessorInterface.h"

using SmoothingFiltering = CodeSmoothingProcessor::CodeProcessorFiltering;

namespace {
// Smoothed-range weighting reads the count as a factor; beyond this the weight no longer improves.
constexpr int kMaxReportedCount = 10;
}  // namespace

SmoothingFiltering::CodeProcessorFiltering(int capacity) : smoothed(capacity) {
    const auto n = static_cast<std::size_t>(capacity > 0 ? capacity : 0);
    epochs = new int[n]();
    previousPhase = new double[n]();
    memory = mm::policy::clearAll(smoothed) + static_cast<int>(n * (sizeof(int) + sizeof(double)));
}

SmoothingFiltering::~CodeProcessorFiltering() {
    delete[] epochs;
    delete[] previousPhase;
}

bool SmoothingFiltering::process(mm::InterfaceCombinations2& i, types::Band band) {
    mm::Residuals const& r = i.residuals;
    if (!r.flags.any()) {
        return false;
    }
    const unsigned short flags = r.flags.word();
    // Longest averaging length in epochs, rounded down: 200 s at an interval of 1 s gives 200, at
    // 30 s it gives 6.
    const int window = static_cast<int>(smoothingTime / interval);
    mm::Measurement* M = i.system->bands[i.access.band[band]]->collection[i.access.kind[band]].measurements;
    smoothed.valid.clear();
    const int n = std::min(smoothed.capacity(), r.capacity());
    for (int s = 0; s < n; ++s) {
        // Without code or phase the phase change to the next epoch is unknown, so the history is
        // dropped and smoothing starts over.
        if (!M[s].has(mm::Measurement::HAS_CODE) || r.status[s] == 0) {
            epochs[s] = 0;
            previousPhase[s] = 0.0;
            smoothed.status[s] = 0;
            continue;
        }
        // Capping the count keeps the gain 1 / count from shrinking further, so new codes go on
        // having an influence.
        const int count = epochs[s] = std::min(epochs[s] + 1, window);
        const double phi = r.value[s];
        const double rho = M[s].code;
        double v = rho;
        // A fresh start passes the code through unchanged. A window of 0 or 1 also stays on this
        // path, which keeps the division below away from a count of 0.
        if (count <= 1) {
            M[s].smoothingCount = 1;
        } else {
            // Only the phase change enters, so a constant ambiguity cancels. Smoothed 100, phase
            // 50 to 51, code 102 and count 4 give a prediction of 101 and a result of 101.25.
            const double predicted = smoothed.value[s] + (phi - previousPhase[s]);
            v = predicted + (rho - predicted) / count;
            M[s].code = v;
            M[s].smoothingCount = std::min(count, kMaxReportedCount);
        }
        previousPhase[s] = phi;
        smoothed.value[s] = v;
        smoothed.status[s] = flags;
        smoothed.valid.push(s);
    }
    return true;
}

CodeSmoothingProcessor::CodeSmoothingProcessor(mm::MeasurementManager& manager) {
    for (int s = 0; s < 4; ++s) {
        interfaces[s] = mm::policy::createWholeSatelliteInterface(
            manager, s, types::Combination::IONO_FREE, 0, 1, 0, 1, &mm::policy::makePhaseIonoFreeWithoutCor);
        if (interfaces[s]) {
            for (int b = 0; b < 2; ++b) {
                filtering[2 * s + b] = new SmoothingFiltering(interfaces[s]->residuals.capacity());
                memory += filtering[2 * s + b]->memory;
            }
        }
    }
}

CodeSmoothingProcessor::~CodeSmoothingProcessor() {
    for (int s = 0; s < 4; ++s) {
        delete filtering[2 * s];
        delete filtering[2 * s + 1];
        delete interfaces[s];
    }
}

bool CodeSmoothingProcessor::process() {
    bool any = false;
    for (int s = 0; s < 4; ++s) {
        if (!interfaces[s]) {
            continue;
        }
        // Must precede both filters, which read these residuals but do not build them.
        interfaces[s]->makeResiduals();
        any = filtering[2 * s]->process(*interfaces[s], types::L1) || any;
        any = filtering[2 * s + 1]->process(*interfaces[s], types::L2) || any;
    }
    return any;
}
