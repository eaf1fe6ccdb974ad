#pragma once

#include "ztk/task/ByMeasurement/processor/AbstractSystemProcessor.h"

namespace bymeas {

// Value and rate per slot with the gains of a least-squares line over the last samples; a sample
// further than deviationThreshold from the prediction is an outlier once minTestCount have passed.
// A slot flagged once stays out of the averaged set.
class SystemSmoothingOrder1 : public AbstractSystemProcessor {
public:
    struct SmoothParameters {
        double deviationThreshold = 10.0;
        double timeStep = 1.0;
        int minTestCount = 5;
        int maxCount = 100;
    };

    SystemSmoothingOrder1() = default;
    explicit SystemSmoothingOrder1(const SmoothParameters& p) : smoothParam(p) {}
    ~SystemSmoothingOrder1() override;

    void set_smoothParameters(const SmoothParameters& p) { smoothParam = p; }
    void reserve(int n);

    bool process(const gnx::ResidualsM& res) override;
    void reset() override;
    const gnx::ResidualsM* averaged() const override { return &averaged_; }

    static bool smooth(int& count, double& smValue, double& smVelocity, double value, const SmoothParameters& p);

    SmoothParameters smoothParam;
    Residuals averaged_;
    Array counts_;
    utx::ArrayR<double> velocities_;
};

}  // namespace bymeas
