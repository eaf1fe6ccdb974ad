#pragma once

#include "mathadv/LambdaMinimization.h"
#include "zest/zest/utx/utx_BitSet.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/BootstrappingFilter.h"

namespace utx::bits {
// Index of the highest set bit; 63 for 0.
template <typename T>
int msb_position(T v);
template <>
inline int msb_position<unsigned long long>(unsigned long long v) {
    return v == 0 ? 63 : 63 - __builtin_clzll(v);
}
}  // namespace utx::bits

namespace pppTask {

using StateSet = utx::BitSet<256, unsigned long long, unsigned int>;

// dst := the states of src in `set`, in increasing order, with their covariance.
template <typename Set>
void copy(SequentialKalmanFilter& dst, SequentialKalmanFilter const& src, Set const& set);

// Fixes every single-difference first-band ambiguity of a Bootstrapping at once by LAMBDA, validated by
// ADOP and a ratio test; on failure the ambiguities the two best candidates disagree on are dropped and the
// search repeated, up to eight searches.
class Lambda {
  public:
    static constexpr int CAPACITY = 35;

    Lambda();
    Lambda(Lambda const&) = delete;
    Lambda& operator=(Lambda const&) = delete;

    void from(Bootstrapping const& b);
    void from(Bootstrapping const& b, StateSet const& excluded);
    int run();
    bool meetCriterions(bool relaxed) const;
    StateSet obtainMismatches(StateSet const& selected, Matrix3 const& cands) const;
    void updateTo(Bootstrapping& b, double variance) const;
    bool runIteration(Bootstrapping& b, bool relaxed, double variance);
    int count() const;

    PPP_Filter filter;
    LambdaMinimization search;
    ztk::MapSatelliteToVariable systemMap[4];
    ztk::MapSatelliteToVariable systemMapSpare[4];
    StateSet selected;
    double adop;
    bool strict = false;
    int memory = 0;
};

}  // namespace pppTask
