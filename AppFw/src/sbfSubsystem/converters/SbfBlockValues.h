#pragma once

#include <cmath>
#include <initializer_list>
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

// sqrt of the sum of the f4 variances at `offsets`; a do-not-use term counts as 0 and a negative
// sum gives NaN.
inline float rootSumOfVariances(const sbf::BlockView& b, std::initializer_list<std::size_t> offsets) {
    float sum = 0;
    for (const std::size_t off : offsets) {
        const float v = b.f4(off).value_or(0);
        if (!sbf::isDnu(v))
            sum += v;
    }
    return std::sqrt(sum);
}

}  // namespace sbfvalue
