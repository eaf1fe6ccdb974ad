#include "connections/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "util/StringUtils.h"

namespace serial {
namespace {

std::string errorText(int e) {
    return std::strerror(e);
}

unsigned rateOf(std::uint32_t code) {
    static const std::map<std::uint32_t, unsigned> rates{
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    auto it = rates.find(code);
    return it == rates.end() ? 0 : it->second;
}

// A character device that the kernel's tty layer drives (a UART, a USB serial device, a pty).
bool isTerminalDevice(const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned maj = major(st.st_rdev);
    if (maj >= 136 && maj <= 143) {  // pseudo-terminal slaves
        return true;
    }
    std::error_code ec;
    const auto subsystem = std::filesystem::read_symlink(
        fmt::format("/sys/dev/char/{}:{}/subsystem", maj, minor(st.st_rdev)), ec);
    return !ec && subsystem.filename() == "tty";
}

}  // namespace

bool isUsbSerialPort(const std::string& name) {
    return name.find("ttyUSB") != std::string::npos || name.find("ttyACM") != std::string::npos ||
           name.find("ttyGS") != std::string::npos;
}

PortType SerialPort::determinePortType(const std::string& name) {
    return isUsbSerialPort(name) ? usbCdcAcm : traditionalUart;
}

std::string checkedDevicePath(const std::string& configured, std::string& why) {
    if (configured.empty() || configured[0] != '/') {
        why = "not an absolute path";
        return {};
    }
    const std::filesystem::path given(configured);
    for (const auto& part : given) {
        if (part == "..") {
            why = "holds \"..\"";
            return {};
        }
    }
    if (given.lexically_normal().string() != configured || configured.rfind("/dev/", 0) != 0) {
        why = "not a device path under /dev";
        return {};
    }
    const std::string path = platform::rooted(configured);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "does not exist";
        return {};
    }
    if (!isTerminalDevice(st)) {
        why = "not a terminal device";
        return {};
    }
    return path;
}

SerialPort::SerialPort()
    : logger(DebugLogger::getInstance().getLogger("SerialPort")),
      baudRates{{"1200", B1200},     {"2400", B2400},     {"4800", B4800},    {"9600", B9600},
                {"19200", B19200},   {"38400", B38400},   {"57600", B57600},  {"115200", B115200},
                {"230400", B230400}, {"460800", B460800}, {"921600", B921600}},
      baudRate(B9600),
      wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    outputQueue.pending = [](int fd) {
        int queued = 0;
        return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
    };
}

SerialPort::~SerialPort() {
    close();
    if (wake >= 0) {
        ::close(wake);
    }
}

bool SerialPort::open(const std::string& name, const std::string& rate, unsigned char bits, parity p,
                      unsigned char stops, bool flow) {
    logger.trace("open");
    if (descriptor >= 0) {
        return false;
    }
    auto it = baudRates.find(rate);
    if (it == baudRates.end()) {
        logger.debug(fmt::format("baud rate {} not found for port({})", rate, name));
        return false;
    }
    return open(name, it->second, bits, p, stops, flow);
}

bool SerialPort::open(const std::string& name, std::uint32_t rate, unsigned char bits, parity p,
                      unsigned char stops, bool flow) {
    logger.trace("open");
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (descriptor >= 0) {
        logger.debug(fmt::format("port({}) already open", name));
        return true;
    }
    portType = determinePortType(name);
    logger.debug(fmt::format("Port {} detected as {}", name,
                             portType == usbCdcAcm ? "USB CDC-ACM" : "Traditional UART"));
    std::string why;
    const std::string path = checkedDevicePath(name, why);
    if (path.empty()) {
        logger.critical(fmt::format("could not open COM port({}): {}", name, why));
        return false;
    }
    // Reads poll: the descriptor stays non-blocking. What was put at the name after the look above
    // is looked at again on what was opened.
    descriptor = platform::openDevice(path, O_RDWR | O_NONBLOCK | O_SYNC);
    if (descriptor < 0) {
        const int error = errno;
        logger.critical(fmt::format("could not open COM port({}): {}", name,
                                    error == EINVAL ? "not a terminal device" : errorText(error)));
        return false;
    }
    if (!::isatty(descriptor)) {
        ::close(descriptor);
        descriptor = -1;
        logger.critical(fmt::format("could not open COM port({}): not a terminal", name));
        return false;
    }
    struct termios tty;
    std::memset(&tty, 0, sizeof tty);
    if (::tcgetattr(descriptor, &tty) != 0) {
        logger.critical(fmt::format("could not read termios struct for COM port({})", name));
        ::close(descriptor);
        descriptor = -1;
        return false;
    }
    tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    tty.c_cflag |= bits == 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8;
    if (p == none) {
        tty.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    } else if (p == odd) {
        tty.c_cflag |= PARENB | PARODD;
    } else if (p == even) {
        tty.c_cflag |= PARENB;
        tty.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    }
    if (stops == 2) {
        tty.c_cflag |= CSTOPB;
    } else {
        tty.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }
    if (flow) {
        tty.c_cflag |= CRTSCTS;
    } else {
        tty.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    tty.c_cflag |= CLOCAL | CREAD;
    tty.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXANY | IXOFF);
    tty.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    tty.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHONL);
    tty.c_cc[VTIME] = 0;
    tty.c_cc[VMIN] = 0;
    ::cfsetispeed(&tty, rate);
    ::cfsetospeed(&tty, rate);
    if (::tcsetattr(descriptor, TCSANOW, &tty) != 0) {
        ::close(descriptor);
        descriptor = -1;
        logger.critical(fmt::format("could not configure COM port({})", name));
        return false;
    }
    logger.information(
        fmt::format("opened serial port({}) at {} baud, {} bits, {} parity, {} stop bits, rtscts {}", name,
                    rateOf(rate), static_cast<unsigned>(bits),
                    p == none  ? "None"
                    : p == odd ? "Odd"
                               : "Even",
                    static_cast<unsigned>(stops), flow ? "enabled" : "disabled"));
    portName = name;
    baudRate = rate;
    dataBits = bits;
    parityMode = p;
    stopBits = stops;
    rtscts = flow;
    if (readFailure != 0) {
        logger.information(fmt::format("serial port was reopened after failure({})", readFailure));
        readFailure = 0;
    }
    return true;
}

void SerialPort::close() {
    logger.trace("close");
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (descriptor < 0) {
        logger.debug("port already closed");
        return;
    }
    if (::close(descriptor) != 0) {
        logger.error(fmt::format("Failed to close port({}): {}", portName, errorText(errno)));
    } else {
        logger.information("Successfully closed port " + portName);
    }
    descriptor = -1;
    portType = undetermined;
    // A reader waiting on the old descriptor would not notice it closing; wake it.
    interrupt();
}

void SerialPort::interrupt() {
    if (wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wake, &one, sizeof one);
    }
}

bool SerialPort::reopen() {
    close();
    const std::string name = portName;
    return open(name, baudRate, dataBits, parityMode, stopBits, rtscts);
}

bool SerialPort::isOpen() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return descriptor >= 0;
}

void SerialPort::readString(std::string& out, bool clear) {
    logger.trace("readString");
    if (clear) {
        out.clear();
    }
    int fd;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        fd = descriptor;
    }
    if (fd < 0) {
        logger.error(fmt::format("Attempted to read from closed serial port({})", portName));
        return;
    }
    try {
        pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(watched, wake >= 0 ? 2 : 1, static_cast<int>(readTimeout.count()));
        if (ready < 0) {
            const int e = errno;
            if (e == EINTR) {
                logger.warning(fmt::format("readString(): Select interrupted for port({})", portName));
            } else {
                logger.error(
                    fmt::format("readString(): Select failed for port({}): {}", portName, errorText(e)));
            }
            readFailure = 1;
            return;
        }
        if (ready == 0) {
            logger.trace(fmt::format("Select timeout on port({})", portName));
            return;
        }
        if (watched[1].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t r = ::read(wake, &count, sizeof count);
            return;  // closed or reopened meanwhile: the caller looks at the port again
        }
        if (watched[0].revents & POLLNVAL) {
            logger.error(fmt::format("readString(): Select port({}) is closed or invalid", portName));
            readFailure = 1;
            return;
        }
        std::lock_guard<std::recursive_mutex> guard(mutex);
        if (fd != descriptor) {
            return;  // closed meanwhile; the number may already be another file's
        }
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            logger.debug(fmt::format("Read {} bytes from port {}", n, portName));
            if (logger.trace()) {
                logger.trace("Data: " +
                             util::sanitize(std::string_view(buffer, static_cast<std::size_t>(n))));
            }
        } else if (n == 0) {
            logger.debug(fmt::format("Zero bytes read from port {} - possible disconnection", portName));
            readFailure = 1;
        } else {
            const int e = errno;
            if (e == EAGAIN) {
                logger.trace("Would block on port " + portName);
            } else if (e == EIO || e == ENXIO || e == ENODEV) {
                // The device went away (a closed pty master, an unplugged adapter).
                logger.warning(fmt::format("Error reading from port {}: {}", portName, errorText(e)));
                readFailure = 1;
            } else {
                logger.warning(fmt::format("Error reading from port {}: {}", portName, errorText(e)));
            }
        }
    } catch (const std::exception& e) {
        logger.warning(fmt::format("readString() Exception caught on port({}): {}", portName, e.what()));
        readFailure = 1;
    }
}

int SerialPort::peekData() {
    logger.trace("peekData");
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (descriptor < 0) {
        logger.warning("Serial port is closed or invalid");
        return -1;
    }
    int available = 0;
    if (::ioctl(descriptor, FIONREAD, &available) != 0) {
        logger.error(fmt::format("peekData: ioctl failed: {}", errorText(errno)));
        return -1;
    }
    logger.debug(fmt::format("peekData: {} bytes available", available));
    return available;
}

bool SerialPort::waitForQueue(int limit, std::chrono::steady_clock::time_point& moved) {
    // Without the port lock, so a stalled line does not hold up its reader. Only its owner's
    // writer waits here, for as long as the line does, until the port closes.
    int last = -1;
    for (;;) {
        int fd;
        {
            std::lock_guard<std::recursive_mutex> guard(mutex);
            fd = descriptor;
        }
        if (fd < 0) {
            return false;
        }
        const int queued = outputQueue.pending(fd);
        if (queued < 0) {
            return false;
        }
        if (queued <= limit) {
            return true;
        }
        if (queued != last) {
            if (last >= 0) {
                progressed(moved);
            }
            last = queued;
        } else {
            stalling(moved);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SerialPort::progressed(std::chrono::steady_clock::time_point& moved) {
    moved = std::chrono::steady_clock::now();
    if (stalled) {
        stalled = false;
        longestStall = std::max(longestStall, moved - stallBegan);
    }
    if (const std::uint64_t n = stalls.end()) {
        logger.warning(fmt::format("Output on port {} moves again ({} stall{} of the line, the longest {} s)",
                                   portName, n, n == 1 ? "" : "s",
                                   std::chrono::duration_cast<std::chrono::seconds>(longestStall).count()));
        longestStall = {};
    }
}

void SerialPort::stalling(std::chrono::steady_clock::time_point moved) {
    if (stalled || std::chrono::steady_clock::now() - moved < kStallLine) {
        return;
    }
    stalled = true;
    stallBegan = moved;
    if (stalls.occur()) {
        logger.warning(
            fmt::format("Output on port {} has not moved for {} s (the other end does not read, or flow "
                        "control holds the line); the port's writer waits for it",
                        portName, std::chrono::duration_cast<std::chrono::seconds>(kStallLine).count()));
    }
}

void SerialPort::writeStringView(std::string_view data) {
    logger.trace("writeStringView");
    if (!isOpen()) {
        logger.error(fmt::format("Attempted to write to closed or invalid serial port({})", portName));
        return;
    }
    const bool usb = portType == usbCdcAcm;
    const int queueLimit = usb ? 256 : 1024;
    const auto pause = std::chrono::milliseconds(usb ? 2 : 5);
    const std::size_t total = data.size();
    std::size_t written = 0;
    std::string failure = "the port closed";
    // The writer waits for a line that does not move as long as the port stays open: its queue,
    // not this wait, bounds what waits, and a message is never cut by a time-out.
    auto moved = std::chrono::steady_clock::now();
    try {
        while (written < total) {
            int queued = 0;
            {
                std::lock_guard<std::recursive_mutex> guard(mutex);
                if (descriptor < 0) {
                    break;
                }
                queued = outputQueue.pending(descriptor);
            }
            if (queued < 0) {
                failure = fmt::format("its output queue size cannot be read: {}", errorText(errno));
                break;
            }
            if (queued > queueLimit) {
                logger.debug(
                    fmt::format("Output queue size {} exceeds threshold, waiting for drain on port {}",
                                queued, portName));
                if (!waitForQueue(queueLimit, moved)) {
                    failure = "the port closed, or its output queue size cannot be read";
                    break;
                }
                continue;
            }
            const std::size_t n = std::min(static_cast<std::size_t>(queueLimit - queued), total - written);
            ssize_t done;
            int error = 0;
            {
                std::lock_guard<std::recursive_mutex> guard(mutex);
                if (logger.trace()) {
                    logger.trace(fmt::format("Writing to port({}): {}", portName,
                                             util::sanitize(data.substr(written, n))));
                }
                done = ::write(descriptor, data.data() + written, n);
                error = errno;
            }
            if (done > 0) {
                written += static_cast<std::size_t>(done);
                progressed(moved);
                logger.debug(
                    fmt::format("wrote bytes: {} Total: {}/{} Port: {}", done, written, total, portName));
                if (written < total) {
                    std::this_thread::sleep_for(pause);
                }
            } else if (done == 0 || error == EAGAIN) {
                stalling(moved);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                failure = fmt::format("write error: {}", errorText(error));
                break;
            }
        }
        if (written == total) {
            waitForQueue(0, moved);
        }
    } catch (const std::exception& e) {
        failure = fmt::format("exception: {}", e.what());
    }
    if (written < total) {
        // A port that fails every write (a device gone, a line closed under a stream) says so once
        // a stretch, with the count when the stretch is over.
        std::uint64_t before = 0;
        if (writeFailures.occurEvent(before)) {
            sayFailures(before);
            logger.error(fmt::format("Failed to write complete message: {} out of {} bytes on port {} ({})",
                                     written, total, portName, failure));
        }
    } else if (const std::uint64_t n = writeFailures.quiet()) {
        sayFailures(n);
    }
}

void SerialPort::sayFailures(std::uint64_t n) {
    if (n > 1) {
        logger.error(fmt::format("{} messages were not written whole on port {}", n, portName));
    }
}

}  // namespace serial
