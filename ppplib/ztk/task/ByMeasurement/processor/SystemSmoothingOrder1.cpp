/*
 * Tracks a value and its rate for each slot, predicts the next sample and rejects one that misses
 * the prediction by too much. process feeds present slots to smooth and restarts the state of
 * absent or rejected ones. Flags in anomaly_ accumulate across epochs, as neither process nor
 * reset clears them. reserve has to size the arrays first.
 */
#include "ztk/task/ByMeasurement/processor/SystemSmoothingOrder1.h"

#include <cmath>

namespace bymeas {

namespace {
using Memory = ztk::allocation::Memory;
}

SystemSmoothingOrder1::~SystemSmoothingOrder1() {
    Array::release_with(Memory{}, counts_);
    utx::ArrayR<double>::release_with(Memory{}, velocities_);
}

void SystemSmoothingOrder1::reserve(int n) {
    averaged_.reserve(n);
    Array::release_with(Memory{}, counts_);
    Array::reserve_with(Memory{}, counts_, n);
    counts_.fill(0);
    utx::ArrayR<double>::release_with(Memory{}, velocities_);
    utx::ArrayR<double>::reserve_with(Memory{}, velocities_, n);
    velocities_.fill(0.0);
}

void SystemSmoothingOrder1::reset() {
    if (averaged_.index.empty()) return;
    averaged_.index.clear();
    averaged_.status = gnx::ResidualsM::Status{};
    for (int i = 0; i < averaged_.size(); ++i) averaged_.data[i] = gnx::Residual{};
    counts_.fill(0);
    velocities_.fill(0.0);
}

bool SystemSmoothingOrder1::smooth(int& count, double& smValue, double& smVelocity, double value,
                                   const SmoothParameters& p) {
    if (count < p.maxCount) ++count;
    if (count == 1) {
        smValue = value;
        smVelocity = 0.0;
        return true;
    }
    // The prediction is stored before the test, so a rejected call leaves smValue advanced;
    // process wipes the slot afterwards.
    smValue += smVelocity * p.timeStep;
    const double dy = value - smValue;
    if (count > p.minTestCount && std::fabs(dy) > p.deviationThreshold) return false;
    const double n = count;
    // At n = 2 both gains are 1: samples 10 and 12 with timeStep 1 give value 12 and rate 2. Once
    // count stops at maxCount the gains stay constant and old samples fade out.
    const double alpha = 6.0 / (n + 1) - 2.0 / n, beta = 6.0 / (n * (n + 1));
    smValue += alpha * dy;
    smVelocity += beta * dy / p.timeStep;
    return true;
}

bool SystemSmoothingOrder1::process(const gnx::ResidualsM& res) {
    if (res.index.empty()) {
        reset();
        return false;
    }
    for (int i = 0; i < res.size(); ++i) {
        bool ok = false;
        if (res.index.contains(i)) {
            ok = smooth(counts_[i], averaged_.data[i].value, velocities_[i], res.data[i].value, smoothParam);
            if (!ok) anomaly_.add(i);
        }
        if (!ok) {
            counts_[i] = 0;
            averaged_.data[i] = gnx::Residual{0.0, -1.0};
            velocities_[i] = 0.0;
            averaged_.index.remove(i);
        }
    }
    averaged_.index = res.index - anomaly_;
    return true;
}

}  // namespace bymeas
