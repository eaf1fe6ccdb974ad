#pragma once

// The identity and a scaled identity as assignment sources of matrices.

#include "mtx/Matrix/containers/Kernel.h"

namespace mtx {

struct Identity : kernel::terminal<Identity, kernel::term_big> {};

struct Scalar : kernel::terminal<Scalar, kernel::term_big> {
    Scalar() = default;
    constexpr explicit Scalar(double v) : value(v) {}
    double value = 0.0;
};

}  // namespace mtx
