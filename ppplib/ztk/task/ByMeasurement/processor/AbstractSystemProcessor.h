#pragma once

#include "gnx/gnx_Residuals.h"
#include "utx/Array.h"
#include "ztk/ztk_allocation.h"

namespace bymeas {

// A per-slot processor of one residual stream that also flags outliers.
class AbstractSystemProcessor {
public:
    using Residuals = gnx::ResidualsA<ztk::allocation::Memory>;
    using Array = utx::ArrayR<int>;

    virtual ~AbstractSystemProcessor() = default;
    virtual bool process(const gnx::ResidualsM& res) = 0;
    virtual void reset() = 0;
    virtual const gnx::ResidualsM* averaged() const = 0;

    bool operator()(const gnx::ResidualsM& res) { return process(res); }

    gnx::IndexDense anomaly_;
};

}  // namespace bymeas
