#pragma once

#include "gnx/types/gnx_types.h"

namespace gnx {

// Wavelength of one carrier; for GLONASS the channel of each satellite index comes from liter_
// (caller-owned), and channel k transmits at frequency * (1 + k * eps0_).
struct WaveLength {
    double lambda0_ = 0.0;
    double eps0_ = 0.0;
    const int* liter_ = nullptr;

    double lambda0() const { return lambda0_; }
    double eps0() const { return eps0_; }
    bool empty() const { return lambda0_ == 0.0; }
    // Wavelength of frequency channel k.
    double operator()(int k) const { return lambda0_ / (1.0 + k * eps0_); }
    // Wavelength for satellite index i (channel 0 without a channel table).
    double operator[](int i) const { return liter_ ? (*this)(liter_[i]) : lambda0_; }
};

}  // namespace gnx

namespace ztk {
gnx::WaveLength make_WaveLength(gnx::types::System s, gnx::types::Frequency f, const int* liter);
}
