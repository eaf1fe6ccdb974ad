/*
 * Carries SPI, I2C and lock calls either to a kernel device node or to a simulator behind a Unix
 * socket. The functions taking a descriptor ask isSocket() about it on each call, so no record of
 * what was opened is kept. A socket is served by request(), one framed exchange per call, and
 * anything else by ioctl or flock. Both ways report failure as -1 with errno set. The only state
 * held between calls is the wait scale, which pause() takes from the environment on first use.
 */
#include "platform/DeviceAccess.h"
#include "platform/OpenFile.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/SimulatorWire.h"

namespace platform::dev {
namespace {

// One request to the simulator; false when the connection broke, the simulator refused or did
// not answer in time. A late reply would be taken for the next request's, so a connection that
// missed one is shut and every later request on it fails at once, as on a device that went away.
bool request(int fd, wire::Op op, const std::vector<std::uint8_t>& payload,
             std::vector<std::uint8_t>& reply) {
    std::uint8_t status = wire::kRefused;
    if (!wire::sendFrame(fd, op, payload) || !wire::receiveReply(fd, status, reply, wire::replyTimeout())) {
        ::shutdown(fd, SHUT_RDWR);
        errno = EIO;
        return false;
    }
    // A refusal still came as a whole reply, so requests and replies remain in step and the
    // connection stays open for the next request.
    if (status != wire::kOk) {
        errno = EIO;
        return false;
    }
    return true;
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Least significant byte first: 10000000 (0x00989680) goes out as 80 96 98 00.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
    }
}

// A signal can interrupt the call, and the same argument block is then handed over again. Any
// other error returns at once with errno as the driver set it.
int ioctlRetry(int fd, unsigned long req, void* arg) {
    int rc;
    do {
        rc = ::ioctl(fd, req, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Only a finite number of zero or more is taken. Unset, empty, non-numeric, negative, infinite or
// NaN text gives 1.0, the real duration.
double waitScale() {
    static const double scale = [] {
        const char* text = std::getenv("ZEK_MCU_WAIT_SCALE");
        if (text == nullptr || *text == '\0') {
            return 1.0;
        }
        char* end = nullptr;
        double v = std::strtod(text, &end);
        return (end == text || !std::isfinite(v) || v < 0) ? 1.0 : v;
    }();
    return scale;
}

}  // namespace

int openDevice(const std::string& path) {
    struct stat st {};
    // The socket case has to be found before opening, since open() on a Unix socket path fails.
    // stat follows symbolic links, so a link to a socket connects too.
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        return wire::connectUnix(path);
    }
    // A device only: a file or a FIFO a stranger put at the name is never written to or waited on.
    int fd;
    do {
        // The platform:: prefix is needed: unqualified, the name would find the one-argument
        // function being defined here and not compile.
        fd = platform::openDevice(path, O_RDWR);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A negative or closed descriptor gives false, so the setting and lock calls then take the device
// path and fail there.
bool isSocket(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int spiTransfer(int fd, const SpiTransfer& t) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (isSocket(fd)) {
        // Starts as zeros, so a null tx still sends len bytes. Only the bytes travel to the
        // simulator, not the speed or word size.
        std::vector<std::uint8_t> sent(t.len, 0);
        if (t.tx != nullptr && t.len > 0) {
            std::memcpy(sent.data(), t.tx, t.len);
        }
        std::vector<std::uint8_t> received;
        // Full duplex gives back as many bytes as went out. A reply of another length fails the
        // transfer before rx is touched.
        if (!request(fd, wire::Transfer, sent, received) || received.size() != t.len) {
            errno = EIO;
            return -1;
        }
        if (t.rx != nullptr && t.len > 0) {
            std::memcpy(t.rx, received.data(), t.len);
        }
        // The driver holds chip select for the delay after every transfer.
        if (t.delayUsecs > 0) {
            pause(std::chrono::microseconds(t.delayUsecs));
        }
        return static_cast<int>(t.len);
    }
    spi_ioc_transfer msg{};
    // The driver takes buffer addresses as integers, hence the casts; a null pointer becomes 0,
    // which it reads as no buffer.
    msg.tx_buf = reinterpret_cast<std::uintptr_t>(t.tx);
    msg.rx_buf = reinterpret_cast<std::uintptr_t>(t.rx);
    msg.len = t.len;
    msg.speed_hz = t.speedHz;
    msg.delay_usecs = t.delayUsecs;
    msg.bits_per_word = t.bitsPerWord;
    msg.cs_change = 0;
    msg.tx_nbits = 0;
    msg.rx_nbits = 0;
    msg.word_delay_usecs = 0;
    return ioctlRetry(fd, SPI_IOC_MESSAGE(1), &msg);
}

int spiWriteSetting(int fd, SpiSetting setting, std::uint32_t value) {
    if (isSocket(fd)) {
        // Setting code first, then the value: BitsPerWord with 8 is sent as 02 08 00 00 00.
        std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(setting)};
        putU32(payload, value);
        std::vector<std::uint8_t> reply;
        return request(fd, wire::SetSetting, payload, reply) ? 0 : -1;
    }
    switch (setting) {
        case SpiSetting::Mode32: {
            std::uint32_t mode = value;
            return ioctlRetry(fd, SPI_IOC_WR_MODE32, &mode) < 0 ? -1 : 0;
        }
        case SpiSetting::BitsPerWord: {
            // The driver reads one byte for this request but four for mode and speed, so each case
            // passes a variable of the matching width.
            std::uint8_t bits = static_cast<std::uint8_t>(value);
            return ioctlRetry(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ? -1 : 0;
        }
        case SpiSetting::MaxSpeedHz: {
            std::uint32_t speed = value;
            return ioctlRetry(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0 ? -1 : 0;
        }
    }
    errno = EINVAL;
    return -1;
}

// The caller's value is written only once the read has succeeded, so a default put there survives
// a failure.
int spiReadSetting(int fd, SpiSetting setting, std::uint32_t& value) {
    if (isSocket(fd)) {
        std::vector<std::uint8_t> reply;
        if (!request(fd, wire::GetSetting, {static_cast<std::uint8_t>(setting)}, reply) ||
            reply.size() != 4) {
            errno = EIO;
            return -1;
        }
        value = static_cast<std::uint32_t>(reply[0]) | (static_cast<std::uint32_t>(reply[1]) << 8) |
                (static_cast<std::uint32_t>(reply[2]) << 16) | (static_cast<std::uint32_t>(reply[3]) << 24);
        return 0;
    }
    switch (setting) {
        case SpiSetting::Mode32: {
            std::uint32_t mode = 0;
            if (ioctlRetry(fd, SPI_IOC_RD_MODE32, &mode) < 0) {
                return -1;
            }
            value = mode;
            return 0;
        }
        case SpiSetting::BitsPerWord: {
            std::uint8_t bits = 0;
            if (ioctlRetry(fd, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0) {
                return -1;
            }
            value = bits;
            return 0;
        }
        case SpiSetting::MaxSpeedHz: {
            std::uint32_t speed = 0;
            if (ioctlRetry(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) < 0) {
                return -1;
            }
            value = speed;
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

int i2cTransfer(int fd, I2cMessage* messages, std::uint32_t count) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (isSocket(fd)) {
        // The wire format holds the message count in one byte.
        if (count > 0xFF) {
            errno = EINVAL;
            return -1;
        }
        std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(count)};
        std::size_t expected = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const I2cMessage& m = messages[i];
            putU16(payload, m.addr);
            putU16(payload, m.flags);
            putU16(payload, m.len);
            // A read sends only its six header bytes and adds to the expected reply. Writing
            // register 5 at 0x66 and then reading two bytes gives 02, 66 00 00 00 01 00 05, 66 00
            // 01 00 02 00, with two bytes expected back.
            if (m.flags & kI2cRead) {
                expected += m.len;
            } else {
                payload.insert(payload.end(), m.buf, m.buf + m.len);
            }
        }
        std::vector<std::uint8_t> reply;
        if (!request(fd, wire::I2c, payload, reply) || reply.size() != expected) {
            errno = EIO;
            return -1;
        }
        // The reply holds the read data back to back, so the offset moves on only for read
        // messages.
        std::size_t at = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (messages[i].flags & kI2cRead) {
                std::memcpy(messages[i].buf, reply.data() + at, messages[i].len);
                at += messages[i].len;
            }
        }
        return static_cast<int>(count);
    }
    std::vector<i2c_msg> msgs(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        msgs[i].addr = messages[i].addr;
        msgs[i].flags = messages[i].flags;
        msgs[i].len = messages[i].len;
        msgs[i].buf = messages[i].buf;
    }
    i2c_rdwr_ioctl_data data{};
    data.msgs = msgs.data();
    data.nmsgs = count;
    return ioctlRetry(fd, I2C_RDWR, &data);
}

int lockDevice(int fd) {
    if (isSocket(fd)) {
        std::vector<std::uint8_t> reply;
        return request(fd, wire::Lock, {}, reply) ? 0 : -1;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int unlockDevice(int fd) {
    if (isSocket(fd)) {
        std::vector<std::uint8_t> reply;
        return request(fd, wire::Unlock, {}, reply) ? 0 : -1;
    }
    return ::flock(fd, LOCK_UN);
}

void pause(std::chrono::microseconds duration) {
    const double scale = waitScale();
    if (scale <= 0 || duration.count() <= 0) {
        return;
    }
    // Adding 999 before the cast to whole milliseconds rounds up, so a short pause never becomes
    // zero: 150 us gives 1149 and sleeps 1 ms, 1001 us gives 2000 and sleeps 2 ms.
    auto scaled = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double, std::micro>(static_cast<double>(duration.count()) * scale) +
        std::chrono::duration<double, std::micro>(999.0));
    platform::clock().sleepFor(scaled);
}

}  // namespace platform::dev
