#include "simlane/SerialPort.h"

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>

#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "zek_util/Daemon.h"

namespace simlane {

void Messages::log(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    ::vsyslog(priority, format, args);
    std::vfprintf(_err, format, copy);
    std::fputc('\n', _err);
    va_end(copy);
    va_end(args);
}

void Messages::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(_err, format, args);
    va_end(args);
}

SerialPort::~SerialPort() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

bool SerialPort::Open(const std::string& path) {
    _path = path;
    if (_fd >= 0) {
        ::close(_fd);
    }
    _fd = platform::openDevice(platform::rooted(path), O_RDWR | O_NONBLOCK);
    if (_fd < 0) {
        _messages.print("Couldn't open port %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    termios tio{};
    if (::tcgetattr(_fd, &tio) != 0) {
        _messages.print("tcgetattr failed - %s\n", std::strerror(errno));
        return true;
    }
    tio.c_iflag = IGNBRK | IGNPAR;
    tio.c_oflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetspeed(&tio, B115200) != 0) {
        _messages.print("cfsetspeed failed - %s\n", std::strerror(errno));
    }
    if (::tcsetattr(_fd, TCSAFLUSH, &tio) != 0) {
        _messages.print("tcsetattr failed - %s\n", std::strerror(errno));
    }
    ::tcflush(_fd, TCIOFLUSH);
    return true;
}

void SerialPort::reopen() {
    if (!_path.empty()) {
        Open(_path);
    }
}

int SerialPort::SendReceive(const std::string& command, std::string& reply, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    reply.clear();
    if (_fd < 0) {
        _messages.print("Cannot execute command. Invalid port %d\n", _fd);
        reopen();
        return kNotOpen;
    }
    const std::string line = command + "\r";
    const ssize_t written = ::write(_fd, line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        _messages.log(LOG_WARNING, "Wrote '%s' to '%s' failed, %s", command.c_str(), _path.c_str(),
                      written < 0 ? std::strerror(errno) : "short write");
        reopen();
        return kWriteFailed;
    }
    const auto deadline = Clock::now() + zek_util::helperTimeout(std::chrono::milliseconds(timeoutMs));
    bool gotBytes = false;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        // The whole time-out for the first bytes, then short steps until the reply is complete.
        const auto step = gotBytes ? std::chrono::microseconds(200000)
                                   : std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        timeval tv{static_cast<time_t>(step.count() / 1000000),
                   static_cast<suseconds_t>(step.count() % 1000000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(_fd, &readable);
        const int ready = ::select(_fd + 1, &readable, nullptr, nullptr, &tv);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (gotBytes) {
                return kError;
            }
            break;
        }
        if (ready == 0) {
            continue;
        }
        char buffer[255];
        const ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n > 0) {
            gotBytes = true;
            reply.append(buffer, static_cast<std::size_t>(n));
            if (reply.find("OK") != std::string::npos) {
                return kOk;
            }
            if (reply.find("ERROR") != std::string::npos) {
                return kError;
            }
        }
    }
    if (gotBytes) {
        return kError;
    }
    _messages.log(LOG_ERR, "Modem does not respond to AT command");
    return kSilent;
}

}  // namespace simlane
