#pragma once

#include <cstdint>

// The system clock in 64-bit seconds since 1970, past 2038 on a board whose time_t has 32 bits.
namespace zek::civil {

bool setSystemClock(std::int64_t seconds) noexcept;
std::int64_t systemClockNow() noexcept;

}  // namespace zek::civil
