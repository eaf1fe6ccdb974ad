/*
 * Runs a serial port on two threads: the reader takes bytes from the device and hands them to
 * proc, and the writer of `output` puts queued messages on the device. open and close change
 * `connected` under modeMutex, and the reader sleeps on wakeCondition until open signals it. After
 * a failed read the reader itself closes the port and tries to open it again. Because the reader
 * calls virtual methods, start belongs after construction, and stopReader has to run before any
 * derived part is destroyed.
 */
#include "connections/SerialConnectionController.h"

#include <chrono>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "util/StringUtils.h"

// Capturing `this` starts nothing yet: the queue makes its writer at the first push.
SerialConnectionController::SerialConnectionController(const std::string& loggerName,
                                                       std::string terminalName)
    : ConnectionController(loggerName, std::move(terminalName)),
      output(term_tag() + "output", kDefaultOutputLimit, "the other end does not take it", logger(),
             "Writer_" + getTerm(), [this](const std::string& data) { writeToDevice(data); }) {}

SerialConnectionController::SerialConnectionController(std::string terminalName)
    : SerialConnectionController("SerialConnectionController", std::move(terminalName)) {}

SerialConnectionController::SerialConnectionController() : SerialConnectionController("ser_a") {}

SerialConnectionController::~SerialConnectionController() {
    detach();
    stopReader();
}

void SerialConnectionController::start() {
    // Assigning to a std::thread that is still joinable would end the program, so a second call
    // returns.
    if (readerThread.joinable()) {
        return;
    }
    readerThread = std::thread([this] { run(); });
}

void SerialConnectionController::stopReader() {
    running = false;
    {
        // The lock keeps the signal from falling between the reader's look at `running` and its
        // wait, where it would be lost.
        std::lock_guard<std::mutex> g(readerMutex);
        wakeCondition.notify_all();
    }
    // Comes before the join, as the reader may be inside a read.
    serialDevice.interrupt();
    if (readerThread.joinable()) {
        readerThread.join();
    }
    // A write that waits for a stalled line returns once the device is closed.
    if (connected) {
        // Named with its class so that no override runs, since destructors call this method. A
        // reader that ran has closed the port on its way out, so this serves a port opened without
        // one.
        SerialConnectionController::close();
    }
    output.stop();
}

bool SerialConnectionController::setPortName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(modeMutex());
    if (name == portName) {
        return false;
    }
    // Only stored: a port that is open stays on its old device until the next open.
    portName = name;
    return true;
}

void SerialConnectionController::open() {
    logger().trace("open");
    bool opened = false;
    {
        std::lock_guard<std::recursive_mutex> g(modeMutex());
        if (portName.empty()) {
            logger().information(fmt::format("Port name is empty, serial {} communications disabled.", getTerm()));
            return;
        }
        if (connected) {
            logger().notice(fmt::format("serial port {} already open", getTerm()));
            return;
        }
        ConfigUtil& config = ConfigUtil::getInstance();
        const std::string prefix = getCfxPrefix();
        std::string rate = "115200";
        unsigned bits = 8;
        bool rtscts = false;
        std::string parityText = "N";
        unsigned stops = 1;
        // A setting that cannot be read is logged, and the open goes on.
        if (config.getString(prefix + ".rate", rate) != 0) logger().error("Error getting baudrate from config file");
        if (config.getUInt(prefix + ".bits", bits) != 0) logger().error("Error getting data bits from config file");
        if (config.getBool(prefix + ".rtscts", rtscts) != 0) logger().error("Error getting rtscts from config file");
        if (config.getString(prefix + ".parity", parityText) != 0) {
            logger().error("Error getting parity from config file");
        }
        if (config.getUInt(prefix + ".stops", stops) != 0) logger().error("Error getting stop bits from config file");
        // "fodd" counts as odd and "feven" as even; any other text, the initial "N" included,
        // means no parity.
        const serial::parity p = parityText == "odd" || parityText == "fodd"     ? serial::odd
                                 : parityText == "even" || parityText == "feven" ? serial::even
                                                                                 : serial::none;
        readOutputLimit();
        // The status is written only where the configuration already has the key, so a port
        // without one gets none.
        const bool hasStatus = config.has(prefix + ".connected");
        if (!serialDevice.open(portName, rate, static_cast<unsigned char>(bits & 0xFF), p,
                               static_cast<unsigned char>(stops & 0xFF), rtscts)) {
            logger().critical(fmt::format("could not open serial port {}", getTerm()));
            if (hasStatus) config.setBool(prefix + ".connected", false, true);
            return;
        }
        connected = true;
        if (hasStatus) config.setBool(prefix + ".connected", true, true);
        opened = true;
    }
    if (opened) {
        // Taken after modeMutex is freed, so this method never holds both, and locked so that a
        // reader about to wait does not miss the signal.
        std::lock_guard<std::mutex> g(readerMutex);
        wakeCondition.notify_all();
    }
    logger().debug(fmt::format("serial port {} opened", getTerm()));
}

void SerialConnectionController::close() {
    logger().trace("close");
    std::lock_guard<std::recursive_mutex> g(modeMutex());
    if (connected) {
        // Cleared before the device closes, so that writeImpl and writeToDevice drop their data
        // from here on.
        connected = false;
        const std::string key = getCfxPrefix() + ".connected";
        if (ConfigUtil::getInstance().has(key)) ConfigUtil::getInstance().setBool(key, false, true);
        serialDevice.close();
        // What waited for the line is not for a line opened later.
        output.clear();
        logger().debug(fmt::format("serial port {} closed", getTerm()));
    } else {
        logger().notice(fmt::format("serial port {} already closed", getTerm()));
    }
}

void SerialConnectionController::pause(std::chrono::milliseconds length) {
    // Woken early when the port ends, so a destructor never waits out a back-off.
    std::unique_lock<std::mutex> lock(readerMutex);
    // The signal from open does not cut the pause short, because the condition looks at `running`
    // alone.
    wakeCondition.wait_for(lock, length, [this] { return !running.load(); });
}

void SerialConnectionController::onThreadStart() {
    DebugLogger::getInstance().setAndLogThreadName("SerialConnectionController_" + getTerm(), __FILE__, __LINE__);
}

void SerialConnectionController::readOutputLimit() {
    ConfigUtil& config = ConfigUtil::getInstance();
    // Without the key the present limit stays and no error is logged.
    if (!config.has(kOutputLimitKey)) {
        return;
    }
    unsigned kb = 0;
    if (config.getUInt(kOutputLimitKey, kb) == 0 && kb > 0) {
        // A setting of 256 gives 262144 bytes. The value is widened first, as 4194304 KiB would
        // wrap to 0 in 32 bits.
        output.bound().setLimit(static_cast<std::uint64_t>(kb) * 1024u);
    } else {
        logger().error(fmt::format("{}{} is not a positive number of KiB; {} bytes kept", term_tag(),
                                   kOutputLimitKey, output.bound().limit()));
    }
}

void SerialConnectionController::run() {
    onThreadStart();
    // The mark belongs to the thread, so it is set here and not in start; what proc writes from
    // this thread then counts as Reply. An override of run has to set it too.
    connections::OutputBound::markInputThread(this);
    std::string buffer;
    while (running) {
        {
            std::unique_lock<std::mutex> lock(readerMutex);
            wakeCondition.wait(lock, [this] { return connected.load() || !running.load(); });
        }
        buffer.clear();
        // Looked at again because the port may have closed since the lock was let go.
        if (connected && running) {
            serialDevice.readString(buffer, true);
        } else {
            continue;
        }
        if (serialDevice.readFailure != 0) {
            // The other end went (a host's adapter, a pseudo-terminal's side): whoever opens it
            // next starts on an empty line.
            if (!buffer.empty()) {
                // Bytes that came before the failure are still routed, ahead of newClient.
                proc(buffer);
                buffer.clear();
            }
            newClient();
            close();
            pause(readFailurePause());
            // The pause may have ended because the port is stopping, and then it must not be
            // opened again.
            if (!running) {
                break;
            }
            open();
            if (!connected) {
                // The device is gone for now; try again after a pause instead of spinning.
                pause(std::chrono::seconds(1));
                if (running) open();
            }
        }
        if (!buffer.empty()) {
            onReadEvent();
            if (logger().trace() && getMode() != connections::MODE_CMD) {
                logger().trace("Data: " + util::sanitize(buffer));
            }
            proc(buffer);
        } else {
            logger().trace("No data read, continuing to next iteration");
            // Keeps a read that returns at once with nothing from taking a whole processor.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    close();
}

void SerialConnectionController::writeImpl(const std::string& data) {
    if (!connected) {
        return;
    }
    // The kind is found here, on the calling thread; on the writer thread the marks of the caller
    // would not be seen.
    output.push(data, connections::OutputBound::kindOf(this));
}

void SerialConnectionController::writeToDevice(const std::string& data) {
    if (!connected) {
        return;  // closed while it waited: dropped, as output to a closed port is
    }
    try {
        // A message whose write throws is not sent again. An exception from the reopening goes on
        // to the queue's writer, which logs it.
        serialDevice.writeStringView(data);
    } catch (...) {
        logger().error("writing to serial port (" + getTerm() + ")threw; attempting restart");
        serialDevice.close();
        serialDevice.reopen();
        logger().debug("after reopening of serial port hw " + portName);
    }
}

bool SerialConnectionController::waitForRelayRoom(std::size_t bytes, std::string& why) {
    // The condition is asked again at each look, so a closed port ends the wait within about 100
    // ms even without a signal.
    return output.bound().waitForRoom(this, bytes, why,
                                      [this] { return !connected.load() || transferEnded(); });
}

void SerialConnectionController::stopRelayWait() {
    // Holds for good: the relay gets no more room from this port, even if it is opened again.
    output.bound().stopWaits();
}

void SerialConnectionController::wakeRelayWait() {
    // Only prompts a look; the wait goes on if there is still no room and the transfer has not
    // ended.
    output.bound().wake();
}
