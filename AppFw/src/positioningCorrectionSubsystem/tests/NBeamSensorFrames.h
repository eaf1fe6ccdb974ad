#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "zekMessages/ZekFrame.h"

namespace nbeam_test {

// One NB message of the laser sensor: a beam angle in degrees from a transmitter number.
inline std::string nbFrame(double angleDeg, std::uint8_t number, std::uint8_t trBat = 0, std::uint8_t rcvBat = 0) {
    std::string out = "NB013";
    TOLK::putU8(out, 0);
    TOLK::putI32(out, static_cast<std::int32_t>(std::lround(angleDeg * 36000.0)));
    TOLK::putU8(out, number);
    TOLK::putU8(out, 0);
    for (int i = 0; i < 4; ++i)
        TOLK::putU16(out, 0);
    TOLK::putU8(out, trBat);
    TOLK::putU8(out, rcvBat);
    TOLK::putU8(out, 0);
    out.push_back(static_cast<char>(TOLK::tolkChecksum(out)));
    return out;
}

}  // namespace nbeam_test
