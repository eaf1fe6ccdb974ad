#pragma once

#include <cmath>
#include <cstdint>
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

// A MeasEpoch type-2 sub-block whose code and carrier offsets are all zero, or both do-not-use,
// carries no signal (the module sends such sub-blocks for signals a satellite lacks, SBAS L2 among
// them); a real offset pair of exactly zero does not occur.
inline bool type2CarriesNoSignal(std::uint8_t offsetsMsb, std::uint16_t codeOffsetLsb, std::int8_t carrierMsb,
                                 std::uint16_t carrierLsb) {
    const unsigned codeMsb = offsetsMsb & 0x07u;
    const bool allZero = codeMsb == 0 && codeOffsetLsb == 0 && carrierMsb == 0 && carrierLsb == 0;
    const bool bothDnu = codeMsb == 0x04u && codeOffsetLsb == 0 && carrierMsb == -128 && carrierLsb == 0;
    return allZero || bothDnu;
}

}  // namespace sbfvalue
