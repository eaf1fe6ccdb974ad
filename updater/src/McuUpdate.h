#pragma once

#include <cstdint>
#include <string>

#include "Progress.h"

namespace quor {

// Flashes the power microcontroller (avrdude part `partName`) with the Intel HEX image over SPI:
// the image size when avrdude succeeded, -1 otherwise.
std::int64_t updateMCU(const std::uint8_t* data, std::uint32_t size, const std::string& partName,
                       AbstractReporter& reporter);

}  // namespace quor
