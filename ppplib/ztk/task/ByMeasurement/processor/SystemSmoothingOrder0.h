#pragma once

#include "ztk/task/ByMeasurement/processor/AbstractSystemProcessor.h"

namespace bymeas {

// Running mean and dispersion per slot, becoming an exponential average after maxCount samples; a
// sample further than sqrt(errorCheckDispersionFactor) spreads from the mean is an outlier.
class SystemSmoothingOrder0 : public AbstractSystemProcessor {
public:
    struct SmoothParameters {
        double initialSigmaFactor = 1.0;
        double errorCheckDispersionFactor = 16.0;
        int maxCount = 100;
    };

    SystemSmoothingOrder0() = default;
    explicit SystemSmoothingOrder0(const SmoothParameters& p) : smoothParam(p) {}
    ~SystemSmoothingOrder0() override;

    void set_smoothParameters(const SmoothParameters& p) { smoothParam = p; }
    void reserve(int n);

    bool process(const gnx::ResidualsM& res) override;
    void reset() override;
    const gnx::ResidualsM* averaged() const override { return &averaged_; }

    static bool smooth(int& count, gnx::Residual& avg, const gnx::Residual& y, const SmoothParameters& p);

    SmoothParameters smoothParam;
    Residuals averaged_;
    Array counts_;
};

}  // namespace bymeas
