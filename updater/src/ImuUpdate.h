#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Progress.h"

namespace quor {

// Flashes the IMU board's STM32 through its ROM bootloader on `device` (a board path): the image
// size on success, -1 on failure, 0 for an empty image.
std::int64_t updateImu(const std::uint8_t* data, std::uint32_t size, const std::string& device,
                       std::shared_ptr<AbstractReporter> reporter);

}  // namespace quor
