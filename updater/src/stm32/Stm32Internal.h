#pragma once

// Shared by the flasher's units.
namespace quor::stm32 {

// printf-style line to the diagnostics sink.
void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quor::stm32
