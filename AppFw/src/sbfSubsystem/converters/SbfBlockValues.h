#pragma once

#include <cmath>
#include <limits>
#include <optional>

#include "sbf/Sbf.h"

// Field values of the converters of this family: a do-not-use or missing value becomes a quiet
// NaN, and sigmas sum variances with an unknown term as 0.
namespace sbfvalue {

template <typename T>
T nanIfDnu(std::optional<T> v) {
    if (!v || sbf::isDnu(*v))
        return std::numeric_limits<T>::quiet_NaN();
    return *v;
}

// sqrt of three consecutive f4 variances from `first`; a negative sum gives NaN.
inline float sigmaOfThree(const sbf::BlockView& b, std::size_t first) {
    float sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const float v = b.f4(first + 4 * i).value_or(0);
        if (!sbf::isDnu(v))
            sum += v;
    }
    return std::sqrt(sum);
}

}  // namespace sbfvalue
