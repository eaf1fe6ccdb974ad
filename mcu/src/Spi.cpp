/*
 * Exchanges commands with the MCU over an SPI device and logs the traffic to a rotated file. read
 * and write take the bus mutex, then the device lock, and repeat the whole exchange when a step
 * throws. An exchange starts with sendCommand, which waits for the MCU's acknowledgement; read_cmd
 * or write_cmd then moves the bytes and checks a running XOR. Logging uses a mutex of its own,
 * because lines are written while the bus is held.
 */
#include "spi/Spi.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/AppendFile.h"
#include "platform/DeviceAccess.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "zek/LogUtil.h"

namespace spi {
namespace {

using namespace std::chrono_literals;

constexpr unsigned int kLogLimit = 5242880;
constexpr int kCommandSends = 20;
// With an MCU that never acknowledges, one exchange pauses 19 times for 10 ms and then for 100 ms,
// so four of them hold the bus through 1160 ms of pauses before the caller gets an exception.
constexpr int kAttempts = 4;

std::vector<std::string> logFiles() {
    return {platform::rooted("/home/root/log/spi_log.log"), platform::rooted("/home/root/log/spi_log_0.log"),
            platform::rooted("/home/root/log/spi_log_1.log"),
            platform::rooted("/home/root/log/spi_log_2.log")};
}

std::string byteDump(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (unsigned char b : bytes) {
        text += Spi::to_hex_str(b) + " ";
    }
    return text;
}

// Another process (tarrow beside Brandel) may use the same device: each exchange holds the
// device's advisory lock as well as our own bus lock.
class DeviceLock {
  public:
    explicit DeviceLock(int fd) : _fd(fd), _held(platform::dev::lockDevice(fd) == 0) {}
    ~DeviceLock() {
        if (_held) {
            platform::dev::unlockDevice(_fd);
        }
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

  private:
    int _fd;
    bool _held;
};

// The log folder is locked while a line is appended, so that a rotation in one process never
// meets an append in another.
class FolderLock {
  public:
    explicit FolderLock(const std::string& file) {
        _fd = platform::openFolder(platform::folderOf(file));
        if (_fd >= 0) {
            // A signal may interrupt the wait, which then starts over. Closing the descriptor in
            // the destructor gives the lock back.
            while (::flock(_fd, LOCK_EX) < 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int _fd = -1;
};

}  // namespace

// Each setting is written and read back, and the value read replaces the requested one, because
// the driver may settle on another. transfer then works with the speed and word size the driver
// reported.
Spi::Spi(const std::string& device, unsigned int speed) : _speed(speed) {
    std::lock_guard<std::mutex> bus(_busLock);
    _fd = platform::dev::openDevice(platform::rooted(device));
    if (_fd == -1) {
        spiLogger("Error opening SPI device");
        throw std::runtime_error("can not open the device");
    }
    // The destructor does not run for a constructor that throws.
    auto fail = [this](const char* line, const char* what) {
        spiLogger(line);
        ::close(_fd);
        _fd = -1;
        throw std::runtime_error(what);
    };
    using platform::dev::SpiSetting;
    std::uint32_t value = 0;
    if (platform::dev::spiWriteSetting(_fd, SpiSetting::Mode32, _mode) < 0) {
        fail("Error writing SPI mode", "can not write mode");
    }
    if (platform::dev::spiReadSetting(_fd, SpiSetting::Mode32, value) < 0) {
        fail("Error reading SPI mode", "can not read mode");
    }
    _mode = value;
    if (platform::dev::spiWriteSetting(_fd, SpiSetting::BitsPerWord, _bits) < 0) {
        fail("Error writing SPI bits", "can not write bits");
    }
    if (platform::dev::spiReadSetting(_fd, SpiSetting::BitsPerWord, value) < 0) {
        fail("Error reading SPI bits", "can not read bits");
    }
    _bits = static_cast<std::uint8_t>(value);
    if (platform::dev::spiWriteSetting(_fd, SpiSetting::MaxSpeedHz, _speed) < 0) {
        fail("Error writing SPI speed", "can not write speed");
    }
    if (platform::dev::spiReadSetting(_fd, SpiSetting::MaxSpeedHz, value) < 0) {
        fail("Error reading SPI speed", "can not read speed");
    }
    _speed = value;
}

Spi::~Spi() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

Spi& Spi::getInstanceForArm() {
    // Built on the first call. If the constructor throws, the next call tries again, as the
    // language does for a static local.
    static Spi instance("/dev/spidev1.0", 250000);
    return instance;
}

int Spi::getfd() {
    std::lock_guard<std::mutex> bus(_busLock);
    return _fd;
}

// Takes no lock; read and write already hold the bus when they get here. rx and tx must both span
// len bytes, as SPI receives one byte for each byte sent.
int Spi::transfer(unsigned char* rx, const unsigned char* tx, unsigned int len, timespec*) {
    platform::dev::SpiTransfer t;
    t.tx = tx;
    t.rx = rx;
    t.len = len;
    t.speedHz = _speed;
    t.delayUsecs = _delay;
    t.bitsPerWord = _bits;
    int rc = platform::dev::spiTransfer(_fd, t);
    if (rc < 0) {
        throw std::runtime_error("can not send spi message");
    }
    return rc;
}

std::vector<unsigned char> Spi::transfer(std::vector<unsigned char> tx) {
    std::vector<unsigned char> rx(tx.size(), 0);
    transfer(rx.data(), tx.data(), static_cast<unsigned int>(tx.size()), nullptr);
    return rx;
}

unsigned char Spi::transferByte(unsigned char tx) {
    unsigned char rx = 0;
    transfer(&rx, &tx, 1, nullptr);
    return rx;
}

void Spi::sendCommand(unsigned char cmd) {
    // The acknowledgement is the complement of the command: 0x12 is answered by 0xED. The command
    // is repeated until that byte comes in.
    const auto ack = static_cast<unsigned char>(~cmd);
    for (int send = 1; send <= kCommandSends; ++send) {
        if (send > 1) {
            platform::dev::pause(10ms);
        }
        if (transferByte(cmd) == ack) {
            return;
        }
    }
    spiLogger("Error sending command to MCU: " + to_hex_str(cmd));
    throw std::runtime_error("could not get response from MCU");
}

// Returns the payload without the length and checksum bytes. Each byte sent is the running check,
// and the MCU's last byte must bring it to 0. For length 2 and data 0x10, 0x20 it goes 0xFD, 0xED,
// 0xCD, so the checksum has to be 0xCD.
std::vector<unsigned char> Spi::read_cmd(unsigned char cmd) {
    sendCommand(cmd);
    unsigned char length = 0;
    try {
        length = transferByte(0xFF);
    } catch (const std::exception& e) {
        spiLogger(std::string("SPI READ FAILED @ DATA[0]=N Reason: ") + e.what());
        throw std::exception();
    }
    auto check = static_cast<unsigned char>(0xFF ^ length);
    std::vector<unsigned char> payload;
    payload.reserve(length);
    try {
        // One pass more than length: the last takes in the checksum, which is folded into check
        // but kept out of payload. A length of 0 still needs that pass.
        for (unsigned int i = 0; i <= length; ++i) {
            unsigned char in = transferByte(check);
            check ^= in;
            if (i < length) {
                payload.push_back(in);
            }
        }
    } catch (const std::exception& e) {
        spiLogger(std::string("SPI READ FAILED @ DATA Reason: ") + e.what());
        throw std::exception();
    }
    if (check != 0) {
        spiLogger("SPI READ: " + to_hex_str(cmd) + " FAILED, CRC not right: " + "0x0" +
                  " != " + to_hex_str(check) + " Data: " + byteDump(payload));
        throw std::runtime_error("crc not right");
    }
    spiLogger("SPI READ: " + to_hex_str(cmd) + " Data: " + byteDump(payload));
    return payload;
}

void Spi::write_cmd(unsigned char cmd, std::vector<unsigned char> data) {
    sendCommand(cmd);
    unsigned char check = 0xFF;
    for (unsigned char b : data) {
        check ^= b;
    }
    // The checksum goes out twice, and the byte received during the second is the one compared.
    // {0x01, 0x03} gives 0xFF ^ 0x01 ^ 0x03 = 0xFD, so 01 03 FD FD is sent and FD must come back
    // last.
    data.push_back(check);
    data.push_back(check);
    unsigned char echo = 0;
    for (unsigned char b : data) {
        try {
            echo = transferByte(b);
        } catch (const std::exception& e) {
            spiLogger("SPI WRITE FAILED @ DATA: " + to_hex_str(b) + " Reason: " + e.what());
            throw std::exception();
        }
    }
    if (echo != check) {
        spiLogger("SPI WRITE: " + to_hex_str(cmd) + " FAILED, CRC not right: " + to_hex_str(check) +
                  " != " + to_hex_str(echo) + " Data: " + byteDump(data));
        throw std::runtime_error("crc not right");
    }
    spiLogger("SPI WRITE: " + to_hex_str(cmd) + " Data: " + byteDump(data));
}

std::vector<unsigned char> Spi::read(unsigned char cmd) {
    std::lock_guard<std::mutex> bus(_busLock);
    // Taken after the mutex and released before it, for all attempts together, so no other process
    // that takes this lock can slip between a command and its data.
    DeviceLock device(_fd);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            spiLogger("SPI READ TRY: " + to_hex_str(cmd));
            auto payload = read_cmd(cmd);
            spiLogger("SPI READ END: " + to_hex_str(cmd));
            return payload;
        } catch (const std::exception& e) {
            spiLogger("SPI READ RETRY: " + to_hex_str(cmd) + " Reason: " + e.what());
            platform::dev::pause(100ms);
        }
    }
    spiLogger("SPI READ RETRY: " + to_hex_str(cmd) + " FAILED - Max retries reached");
    throw std::runtime_error("max retries reached");
}

void Spi::write(unsigned char cmd, const std::vector<unsigned char>& data) {
    std::lock_guard<std::mutex> bus(_busLock);
    DeviceLock device(_fd);
    // A retry starts again from the command byte, so the MCU may receive the same write more than
    // once.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            spiLogger("SPI WRITE TRY: " + to_hex_str(cmd));
            write_cmd(cmd, data);
            spiLogger("SPI WRITE END: " + to_hex_str(cmd));
            return;
        } catch (const std::exception& e) {
            spiLogger("SPI WRITE RETRY: " + to_hex_str(cmd) + " Reason: " + e.what());
            platform::dev::pause(100ms);
        }
    }
    spiLogger("SPI WRITE RETRY: " + to_hex_str(cmd) + " FAILED - Max retries reached");
    throw std::runtime_error("max retries reached");
}

std::string Spi::to_hex_str(int value) {
    static const char digits[] = "0123456789abcdef";
    auto v = static_cast<std::uint32_t>(value);
    std::string text;
    // Runs at least once, so 0 gives 0x0. There is no padding: 10 gives 0xa. Negative values go
    // through 32 bits, so -1 gives 0xffffffff.
    do {
        text.insert(text.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return "0x" + text;
}

// Called with the bus mutex held, so it must never take that one. The folder lock lasts to the
// end, over rotation and append.
void Spi::spiLogger(const std::string& text) {
    std::lock_guard<std::mutex> log(_logLock);
    const std::string stamp = zek::logUtil::getCurrentDateTime("now");
    const auto files = logFiles();
    FolderLock folder(files.front());
    // Rotation comes before the open; otherwise the descriptor would follow the renamed file and
    // the line would land in the old log.
    zek::logUtil::logrotate(files, kLogLimit);
    // Of the owner only, like the other logs: it records the board's traffic. Never waits on a FIFO
    // in its place nor writes through a link: what is no regular file goes aside, said in the
    // program's log and at the head of the fresh file.
    const platform::AppendFile file = platform::openAppendFile(files.front(), 0600);
    // _logSaid holds the last notice, so the same one is not printed to stderr again for each
    // line.
    if (!file.line.empty() && file.line != _logSaid) {
        _logSaid = file.line;
        std::fprintf(stderr, "%s\n", file.line.c_str());
    }
    if (file.fd < 0) {
        return;
    }
    // One left wider by an older program is narrowed: the very file opened, of this one name and
    // ours, never what a name leads to.
    struct stat st {};
    // 077 picks the group and other bits: 0644 leaves 044 and is narrowed, 0600 leaves 0 and stays
    // as it is.
    if (::fstat(file.fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        ::fchmod(file.fd, 0600);
    }
    std::string line = stamp + "\t" + text + "\n";
    if (!file.line.empty()) {
        line = stamp + "\t" + file.line + "\n" + line;
    }
    [[maybe_unused]] auto n = ::write(file.fd, line.data(), line.size());
    ::close(file.fd);
}

}  // namespace spi
