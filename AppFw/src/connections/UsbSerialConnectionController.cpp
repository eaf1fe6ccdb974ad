#include "connections/UsbSerialConnectionController.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include <Poco/Logger.h>
#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/OpenFile.h"
#include "util/StringUtils.h"

namespace {

constexpr std::size_t kReadBufferSize = 2048;
constexpr std::size_t kWritePiece = 65536;

// The leading decimal digits of a rate text; false when there are none or they pass 32 bits.
bool leadingRate(const std::string& text, std::uint32_t& rate) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    if (i == 0)
        return false;
    rate = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

UsbSerialConnectionController::UsbSerialConnectionController(std::string terminalName)
    : SerialConnectionController("UsbSerialConnectionController", std::move(terminalName)),
      serialPort(ioContext),
      readBuffer(kReadBufferSize, 0) {
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, systemCentre) == 0 &&
        systemCentre) {
        plugObserver =
            std::make_unique<Poco::NObserver<UsbSerialConnectionController, SysUpdateUSBCableNotification>>(
                *this, &UsbSerialConnectionController::Plug);
        systemCentre->addObserver(*plugObserver);
    }
}

UsbSerialConnectionController::~UsbSerialConnectionController() {
    // No cable notification and no writer may reach the port once it starts going away.
    if (systemCentre && plugObserver) {
        systemCentre->removeObserver(*plugObserver);
    }
    detach();
    running = false;
    {
        std::lock_guard<std::mutex> g(ioMutex);
        ioCondition.notify_all();
    }
    ioContext.stop();
    if (readerThread.joinable()) {
        readerThread.join();
    } else {
        close();
    }
}

void UsbSerialConnectionController::Plug(const Poco::AutoPtr<SysUpdateUSBCableNotification>& notification) {
    logger().trace("*UsbSerialConnectionController::Plug()*");
    if (notification->isConnected()) {
        logger().information("Plug(USB Plugged in)");
        if (connected) {
            close();
        }
        open();
    } else {
        logger().information("Plug(USB Unplugged)");
        // The host that asked for a transfer is gone; the next one gets a port in command mode, on
        // an empty line.
        clientGone();
        close();
    }
}

namespace {

// The port set up as boost's serial_port sets it up at its open (raw, modem lines ignored, not
// blocking), but opened by the one device opener: the open never waits, and what was put at the
// name after the path was looked at is looked at again on what was opened.
int openRawPort(const std::string& path, std::string& why) {
    const int fd = platform::openDevice(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        why = errno == EINVAL ? "is not a terminal device"
                              : std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    termios ios{};
    if (::tcgetattr(fd, &ios) != 0) {
        ::close(fd);
        why = "is not a terminal";
        return -1;
    }
    ::cfmakeraw(&ios);
    ios.c_iflag |= IGNPAR;
    ios.c_cflag |= CREAD | CLOCAL;
    if (::tcsetattr(fd, TCSANOW, &ios) != 0) {
        why = std::string("cannot be set up: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void UsbSerialConnectionController::open() {
    std::lock_guard<std::recursive_mutex> mode(modeMutex());
    logger().debug(fmt::format("Opening port {}", portName));
    if (portName.empty()) {
        logger().information(
            fmt::format("Port name is empty, serial {} communications disabled.", getTerm()));
        return;
    }
    if (connected) {
        logger().notice(fmt::format("serial port {} already open\n", getTerm()));
        return;
    }
    const std::string prefix = getCfxPrefix();
    std::string rateText = "115200";
    ConfigUtil::getInstance().getString(prefix + ".rate", rateText);
    std::uint32_t rate = 0;
    if (!leadingRate(rateText, rate)) {
        logger().error("Error getting baudrate from config file");
        return;
    }
    bool opened = false;
    {
        std::lock_guard<std::mutex> port(portMutex);
        std::string why;
        const std::string path = serial::checkedDevicePath(portName, why);
        if (path.empty()) {
            logger().error(fmt::format("Exception: device path {} refused: {}", portName, why));
        } else {
            const int fd = openRawPort(path, why);
            if (fd < 0) {
                logger().error(fmt::format("Exception: {} {}", portName, why));
            } else {
                try {
                    serialPort.assign(fd);
                    openedPath = portName;
                } catch (const std::exception& e) {
                    ::close(fd);
                    logger().error(fmt::format("Exception: {}", e.what()));
                }
            }
        }
        if (serialPort.is_open()) {
            try {
                serialPort.set_option(boost::asio::serial_port_base::baud_rate(rate));
                opened = true;
            } catch (const std::exception& e) {
                // A rate the driver does not know: leave the port closed rather than half set up.
                logger().error(fmt::format("Rate {} cannot be set on port {} ({}); the port stays closed",
                                           rate, portName, e.what()));
                boost::system::error_code ignored;
                serialPort.close(ignored);
            }
        }
    }
    if (!opened) {
        logger().error(fmt::format("Failed to open port {}", portName));
        saveConnectedState();
        return;
    }
    {
        std::lock_guard<std::mutex> g(ioMutex);
        connected = true;
        ioCondition.notify_all();
    }
    saveConnectedState();
}

void UsbSerialConnectionController::close() {
    std::lock_guard<std::recursive_mutex> mode(modeMutex());
    logger().trace(fmt::format("Closing port {}", portName));
    connected = false;
    saveConnectedState();
    std::lock_guard<std::mutex> port(portMutex);
    if (!serialPort.is_open()) {
        return;
    }
    // Pending operations end with the cancellation error on the I/O thread.
    boost::system::error_code error;
    serialPort.cancel(error);
    if (error) {
        logger().error(fmt::format("Cancel on port {} failed: {}", portName, error.message()));
    }
    serialPort.close(error);
    if (error) {
        logger().error(fmt::format("Close of port {} failed: {}", portName, error.message()));
    }
}

void UsbSerialConnectionController::saveConnectedState() {
    std::lock_guard<std::recursive_mutex> mode(modeMutex());
    const std::string key = getCfxPrefix() + ".connected";
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has(key)) {
        config.setBool(key, connected.load(), true);
    }
}

void UsbSerialConnectionController::run() {
    onThreadStart();
    connections::OutputBound::markInputThread(this);
    while (running) {
        std::unique_lock<std::mutex> lock(ioMutex);
        ioCondition.wait(lock, [this] { return connected.load() || !running.load(); });
        if (!connected || !running) {
            continue;
        }
        lock.unlock();
        try {
            logger().information("Starting I/O operations.");
            readAsync();
            ioContext.run();
            ioContext.restart();
        } catch (const std::exception&) {
            logger().error("Exception while handling the I/O");
            ioContext.restart();
        }
    }
    close();
}

std::string UsbSerialConnectionController::devicePath() {
    std::lock_guard<std::mutex> port(portMutex);
    return openedPath;
}

void UsbSerialConnectionController::readAsync() {
    std::lock_guard<std::mutex> port(portMutex);
    if (!serialPort.is_open()) {
        return;
    }
    serialPort.async_read_some(
        boost::asio::buffer(readBuffer), [this](const boost::system::error_code& error, std::size_t length) {
            if (!error) {
                onDataRead(readBuffer.data(), static_cast<unsigned>(length));
                readAsync();
                return;
            }
            if (logger().error()) {
                logger().error(fmt::format("Read from port '{}' error: {}, message: {}", devicePath(),
                                           error.value(), error.message()));
            }
            onError(error);
        });
}

void UsbSerialConnectionController::onDataRead(const unsigned char* data, unsigned length) {
    if (length == 0) {
        return;
    }
    std::string text(reinterpret_cast<const char*>(data), length);
    if (logger().trace() && getMode() != connections::MODE_CMD) {
        logger().trace("Data: " + util::sanitize(text));
    }
    proc(text);
}

void UsbSerialConnectionController::onError(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        return;  // the port was closed
    }
    // End of file and persistent failures alike: close, back off, open again, so a failing device
    // is not read again at once in a busy loop.
    close();
    {
        std::unique_lock<std::mutex> lock(ioMutex);
        ioCondition.wait_for(lock, kReadErrorBackOff, [this] { return !running.load(); });
    }
    if (running) {
        open();
    }
}

void UsbSerialConnectionController::writeImpl(const std::string& data) {
    if (!connected) {
        return;
    }
    if (!outputBound.admit(data.size(), connections::OutputBound::kindOf(this), &logger())) {
        return;
    }
    std::lock_guard<std::mutex> queue(writeQueueMutex);
    writeQueue.push_back(data);
    if (writeQueue.size() == 1) {
        boost::asio::post(ioContext, [this] {
            std::lock_guard<std::mutex> g(writeQueueMutex);
            writeAsync();
        });
    }
}

bool UsbSerialConnectionController::waitForRelayRoom(std::size_t bytes, std::string& why) {
    return outputBound.waitForRoom(this, bytes, why, [this] { return !connected.load() || transferEnded(); });
}

void UsbSerialConnectionController::stopRelayWait() {
    outputBound.stopWaits();
}

void UsbSerialConnectionController::wakeRelayWait() {
    outputBound.wake();
}

void UsbSerialConnectionController::writeAsync() {
    if (writeQueue.empty()) {
        return;
    }
    writtenOfFirst = 0;
    writeNextPiece();
}

// One write of the first message in pieces, each started under portMutex; the caller holds
// writeQueueMutex.
void UsbSerialConnectionController::writeNextPiece() {
    const std::string& message = writeQueue.front();
    const std::size_t piece = std::min(kWritePiece, message.size() - writtenOfFirst);
    auto done = [this](const boost::system::error_code& error, std::size_t length) {
        std::lock_guard<std::mutex> g(writeQueueMutex);
        if (writeQueue.empty()) {
            return;
        }
        writtenOfFirst += length;
        if (!error && writtenOfFirst < writeQueue.front().size()) {
            writeNextPiece();
            return;
        }
        if (error) {
            logger().error(fmt::format("Write {} bytes to port '{}' error: {}, message: {}", writtenOfFirst,
                                       devicePath(), error.value(), error.message()));
        }
        const std::size_t size = writeQueue.front().size();
        writeQueue.pop_front();
        outputBound.release(size, &logger());
        writeAsync();
    };
    std::lock_guard<std::mutex> port(portMutex);
    if (!serialPort.is_open()) {
        // The closed device refuses the message; complete it on the I/O thread like a failed write.
        boost::asio::post(ioContext, [done] { done(boost::asio::error::bad_descriptor, 0); });
        return;
    }
    serialPort.async_write_some(boost::asio::buffer(message.data() + writtenOfFirst, piece), done);
}
