/*
 * Opens an I2C bus device and moves register bytes over it, with the chip address passed on each
 * call instead of being tied to the descriptor. A failed open or transfer is printed through
 * perror and returned as -1.
 */
#include "zek/I2c.h"

#include <unistd.h>

#include <cstdio>

#include "platform/DeviceAccess.h"
#include "platform/RootPath.h"

namespace zek::i2c {

int i2c_init(const std::string& device) {
    int fd = platform::dev::openDevice(platform::rooted(device));
    if (fd < 0) {
        char text[200];
        std::snprintf(text, sizeof text, "open('%s') in i2c_init", device.c_str());
        std::perror(text);
        return -1;
    }
    return fd;
}

int i2c_close(int fd) {
    return ::close(fd);
}

int i2c_write(int fd, unsigned char addr, unsigned char reg, unsigned char value) {
    if (fd < 0) {
        return -1;
    }
    unsigned char out[2] = {reg, value};
    platform::dev::I2cMessage msg{addr, 0, 2, out};
    if (platform::dev::i2cTransfer(fd, &msg, 1) < 0) {
        std::perror("ioctl(I2C_RDWR) in i2c_write");
        return -1;
    }
    return 0;
}

int i2c_read(int fd, unsigned char addr, unsigned char reg, unsigned char* buf, std::uint16_t len) {
    if (fd < 0) {
        return -1;
    }
    unsigned char pointer = reg;
    // Both messages travel in one transfer: the first writes the single byte that selects the
    // register, the second reads len bytes into buf, which must have room for them.
    platform::dev::I2cMessage msgs[2] = {
        {addr, 0, 1, &pointer},
        {addr, static_cast<std::uint16_t>(platform::dev::kI2cRead | platform::dev::kI2cNoStart), len, buf}};
    if (platform::dev::i2cTransfer(fd, msgs, 2) < 0) {
        std::perror("ioctl(I2C_RDWR) in i2c_read");
        return -1;
    }
    return 0;
}

}  // namespace zek::i2c
