#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Stm32.h"
#include "Stm32Internal.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace quor::stm32 {
namespace {

struct BaudRow {
    unsigned rate;
    speed_t speed;  // 0: not supported here
};

const BaudRow kBauds[] = {
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},   {128000, 0},
    {230400, B230400},   {256000, 0},         {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
};
constexpr int kBaudCodes = static_cast<int>(sizeof kBauds / sizeof kBauds[0]);

// ZEK_STM32_EXTRA_TIMEOUTS: how many more of the line's half-second silences a read sits out
// before it gives up (default none). A simulated bootloader on a loaded test machine can answer
// later than a chip does.
int extraSilences() {
    static const int extra = [] {
        const char* text = std::getenv("ZEK_STM32_EXTRA_TIMEOUTS");
        if (text == nullptr) {
            return 0;
        }
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        return end != text && *end == '\0' && n > 0 && n <= 100 ? static_cast<int>(n) : 0;
    }();
    return extra;
}

// Unix 98 pty slaves: their driver keeps no parity setting.
bool isPtySlave(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

class SerialPort : public BootloaderPort {
public:
    ~SerialPort() override { close(); }
    const char* name() const override { return "serial_posix"; }
    unsigned flags() const override { return kByteOriented | kGetVersionThree | kNeedsSync | kAckRetry; }

    int open(const PortOptions& options) override {
        if (options.baud < 0 || options.baud >= kBaudCodes || options.mode.size() != 3 || options.mode[0] < '5' ||
            options.mode[0] > '8' || (options.mode[1] != 'n' && options.mode[1] != 'e' && options.mode[1] != 'o') ||
            (options.mode[2] != '1' && options.mode[2] != '2')) {
            return kPortError;
        }
        const BaudRow& baud = kBauds[options.baud];
        if (baud.speed == 0) {
            return kPortError;
        }
        const std::string path = platform::rooted(options.device);
        _fd = platform::openDevice(path, O_RDWR | O_NONBLOCK);
        if (_fd < 0) {
            return kPortError;
        }
        if (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
            diag("Error: %s is already open\n", options.device.c_str());
            closeFd();
            return kPortError;
        }
        _locked = true;
        const int fl = ::fcntl(_fd, F_GETFL);
        ::fcntl(_fd, F_SETFL, fl & ~O_NONBLOCK);
        if (::tcgetattr(_fd, &_saved) != 0) {
            diag("Warning: Not a tty: %s\n", options.device.c_str());
        } else {
            _haveSaved = true;
        }
        termios t = _saved;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | INPCK);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB);
        const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= sizes[options.mode[0] - '5'] | CLOCAL | CREAD;
        if (options.mode[1] != 'n') {
            t.c_cflag |= PARENB;
            t.c_iflag |= INPCK;
        }
        if (options.mode[1] == 'o') {
            t.c_cflag |= PARODD;
        }
        if (options.mode[2] == '2') {
            t.c_cflag |= CSTOPB;
        }
        ::cfsetispeed(&t, baud.speed);
        ::cfsetospeed(&t, baud.speed);
        t.c_cc[VTIME] = 5;
        t.c_cc[VMIN] = 0;
        ::tcflush(_fd, TCIFLUSH);
        termios back{};
        if (::tcsetattr(_fd, TCSANOW, &t) != 0 || ::tcgetattr(_fd, &back) != 0) {
            close();
            return kPortError;
        }
        tcflag_t cflagMask = ~tcflag_t{0};
        if (isPtySlave(_fd)) {
            cflagMask &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        }
        if (back.c_iflag != t.c_iflag || back.c_oflag != t.c_oflag || back.c_lflag != t.c_lflag ||
            (back.c_cflag & cflagMask) != (t.c_cflag & cflagMask) || ::cfgetispeed(&back) != baud.speed ||
            ::cfgetospeed(&back) != baud.speed || back.c_cc[VTIME] != 5 || back.c_cc[VMIN] != 0) {
            close();
            return kPortError;
        }
        _options = options;
        return kPortOk;
    }

    int close() override {
        if (_fd < 0) {
            return kPortOk;
        }
        ::tcflush(_fd, TCIFLUSH);
        if (_haveSaved) {
            ::tcsetattr(_fd, TCSANOW, &_saved);
        }
        closeFd();
        return kPortOk;
    }

    int flush() override { return ::tcflush(_fd, TCIFLUSH) == 0 ? kPortOk : kPortError; }

    int read(std::uint8_t* data, std::size_t size) override {
        int silencesLeft = extraSilences();
        while (size > 0) {
            const ssize_t n = ::read(_fd, data, size);
            if (n == 0) {
                if (silencesLeft-- > 0) {
                    continue;
                }
                return kPortTimeout;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return kPortError;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return kPortOk;
    }

    int write(const std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t n = ::write(_fd, data, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return kPortError;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return kPortOk;
    }

    int setLine(SerialLine line, bool level) override {
        if (line == SerialLine::Brk) {
            return !level || ::tcsendbreak(_fd, 1) == 0 ? kPortOk : kPortError;
        }
        int bits = line == SerialLine::Rts ? TIOCM_RTS : TIOCM_DTR;
        return ::ioctl(_fd, level ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? kPortOk : kPortError;
    }

    std::string describe() const override {
        char text[64];
        std::snprintf(text, sizeof text, "%u %d%c%d", baudRate(_options.baud), _options.mode[0] - '0',
                      _options.mode[1], _options.mode[2] - '0');
        return text;
    }

private:
    void closeFd() {
        if (_locked) {
            ::flock(_fd, LOCK_UN);
            _locked = false;
        }
        ::close(_fd);
        _fd = -1;
        _haveSaved = false;
    }

    int _fd = -1;
    bool _locked = false;
    bool _haveSaved = false;
    termios _saved{};
    PortOptions _options;
};

class I2cPort : public BootloaderPort {
public:
    ~I2cPort() override { close(); }
    const char* name() const override { return "i2c"; }
    unsigned flags() const override { return kStretching; }

    int open(const PortOptions& options) override {
        if (options.device.rfind("/dev/i2c-", 0) != 0) {
            return kPortNotThisKind;
        }
        if (options.busAddress < 0x03 || options.busAddress > 0x77) {
            diag("I2C address out of range [0x03-0x77]\n");
            return kPortError;
        }
        _fd = platform::openDevice(platform::rooted(options.device), O_RDWR);
        if (_fd < 0) {
            return kPortError;
        }
        unsigned long functions = 0;
        if (::ioctl(_fd, I2C_FUNCS, &functions) < 0 || (functions & I2C_FUNC_I2C) == 0) {
            diag("Error: controller is not I2C, only SMBUS.\n");
            close();
            return kPortError;
        }
        if (::ioctl(_fd, I2C_SLAVE, static_cast<unsigned long>(options.busAddress)) < 0) {
            close();
            return kPortError;
        }
        _address = options.busAddress;
        return kPortOk;
    }

    int close() override {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
        return kPortOk;
    }
    int flush() override { return kPortOk; }
    int read(std::uint8_t* data, std::size_t size) override {
        return ::read(_fd, data, size) == static_cast<ssize_t>(size) ? kPortOk : kPortError;
    }
    int write(const std::uint8_t* data, std::size_t size) override {
        return ::write(_fd, data, size) == static_cast<ssize_t>(size) ? kPortOk : kPortError;
    }
    int setLine(SerialLine, bool) override { return kPortOk; }
    std::string describe() const override {
        char text[32];
        std::snprintf(text, sizeof text, "addr 0x%2x", _address);
        return text;
    }
    unsigned getReplyLength(std::uint8_t version) const override {
        switch (version) {
            case 0x10:
                return 11;
            case 0x11:
                return 17;
            case 0x12:
                return 18;
            default:
                return 0;
        }
    }

private:
    int _fd = -1;
    unsigned _address = 0;
};

}  // namespace

unsigned baudRate(int code) { return code >= 0 && code < kBaudCodes ? kBauds[code].rate : 0; }

std::unique_ptr<BootloaderPort> makeSerialPort() { return std::make_unique<SerialPort>(); }
std::unique_ptr<BootloaderPort> makeI2cPort() { return std::make_unique<I2cPort>(); }

std::unique_ptr<BootloaderPort> openPort(const PortOptions& options) {
    std::unique_ptr<BootloaderPort> ports[] = {makeSerialPort(), makeI2cPort()};
    for (auto& port : ports) {
        const int result = port->open(options);
        if (result == kPortOk) {
            return std::move(port);
        }
        if (result != kPortNotThisKind) {
            diag("Error probing interface \"%s\"\n", port->name());
        }
    }
    diag("Cannot handle device \"%s\"\n", options.device.c_str());
    return nullptr;
}

}  // namespace quor::stm32
