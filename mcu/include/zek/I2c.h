#pragma once

#include <cstdint>
#include <string>

// Registers of devices on the board's I2C bus, one combined transaction per call.
namespace zek::i2c {

// The bus the receiver uses. Device paths are board paths, put under the root folder here.
inline constexpr const char* kBoardBus = "/dev/i2c-1";

int i2c_init(const std::string& device);
int i2c_close(int fd);
int i2c_write(int fd, unsigned char addr, unsigned char reg, unsigned char value);
int i2c_read(int fd, unsigned char addr, unsigned char reg, unsigned char* buf, std::uint16_t len);

}  // namespace zek::i2c
