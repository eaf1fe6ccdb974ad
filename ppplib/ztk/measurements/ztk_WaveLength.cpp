/*
 * Builds a carrier's wavelength record from the constant tables; the channel table is kept by
 * pointer and must outlive it.
 */
#include "ztk/measurements/ztk_WaveLength.h"

#include "gnx/gnx_gnss_const.h"

namespace ztk {

gnx::WaveLength make_WaveLength(gnx::types::System s, gnx::types::Frequency f, const int* liter) {
    gnx::WaveLength w;
    w.lambda0_ = gnx::gnss_const::lambda[s.value][f.value];
    w.eps0_ = gnx::gnss_const::eps[s.value][f.value];
    w.liter_ = liter;
    return w;
}

}  // namespace ztk
