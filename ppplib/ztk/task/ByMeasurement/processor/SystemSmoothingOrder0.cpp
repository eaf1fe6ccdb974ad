/*
 * Smooths a residual stream slot by slot and drops samples that stray too far from their running
 * mean. process passes each present slot to smooth, which updates count and average in place, then
 * publishes the surviving slots in averaged_.index. reserve must size the arrays first, since
 * process indexes them without growing them.
 */
#include "ztk/task/ByMeasurement/processor/SystemSmoothingOrder0.h"

namespace bymeas {

namespace {
using Memory = ztk::allocation::Memory;
}

SystemSmoothingOrder0::~SystemSmoothingOrder0() { Array::release_with(Memory{}, counts_); }

void SystemSmoothingOrder0::reserve(int n) {
    averaged_.reserve(n);
    Array::release_with(Memory{}, counts_);
    Array::reserve_with(Memory{}, counts_, n);
    counts_.fill(0);
}

void SystemSmoothingOrder0::reset() {
    if (averaged_.index.empty()) return;
    averaged_.index.clear();
    averaged_.status = gnx::ResidualsM::Status{};
    for (int i = 0; i < averaged_.size(); ++i) averaged_.data[i] = gnx::Residual{};
    counts_.fill(0);
}

bool SystemSmoothingOrder0::smooth(int& count, gnx::Residual& avg, const gnx::Residual& y, const SmoothParameters& p) {
    if (count < p.maxCount) ++count;
    if (count == 1) {
        avg.value = y.value;
        const double s = p.initialSigmaFactor * y.sigma;
        avg.sigma = s * s;
        return true;
    }
    const double d = y.value - avg.value;
    if (d * d > avg.sigma * p.errorCheckDispersionFactor) return false;
    avg.value += d / count;
    avg.sigma += (d * d - avg.sigma) / count;
    return true;
}

bool SystemSmoothingOrder0::process(const gnx::ResidualsM& res) {
    if (res.index.empty()) return false;
    anomaly_.clear();
    if (res.size() <= 0) {
        averaged_.index = res.index;
        return true;
    }
    for (int i = 0; i < res.size(); ++i) {
        if (!res.index.contains(i)) {
            counts_[i] = 0;
            averaged_.index.remove(i);
            continue;
        }
        if (!smooth(counts_[i], averaged_.data[i], res.data[i], smoothParam)) {
            anomaly_.add(i);
            // A zero count makes the next sample start a new average; the rejected one is not
            // used.
            counts_[i] = 0;
            averaged_.index.remove(i);
        }
    }
    averaged_.index = res.index - anomaly_;
    return true;
}

}  // namespace bymeas
