#include "mosaicSubsystem/MosaicControllerSubsystem.h"

#include <chrono>

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/Clock.h"

namespace {

constexpr int kDefaultCommandPort = 28784;

struct MosaicLoginReply {
    std::string line;
    bool olderFirmware = false;
};

void sendMessage(Poco::Net::StreamSocket& socket, const std::string& text) {
    const std::string bytes = text + "\r\n";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0) {
            throw Poco::Net::NetException("send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
}

// One line up to CR, LF or CR LF; what arrived before the end of the stream otherwise.
std::string receiveMessage(Poco::Net::StreamSocket& socket) {
    std::string line;
    char c = 0;
    while (socket.receiveBytes(&c, 1) == 1) {
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            if (socket.poll(Poco::Timespan(0, 0), Poco::Net::Socket::SELECT_READ)) {
                char next = 0;
                if (socket.receiveBytes(&next, 1, MSG_PEEK) == 1 && next == '\n') {
                    socket.receiveBytes(&next, 1);
                }
            }
            break;
        }
        line += c;
    }
    return line;
}

std::string readString(const std::string& key, const std::string& fallback) {
    std::string value = fallback;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has(key)) {
        config.getString(key, value);
    }
    return value;
}

int readInt(const std::string& key, int fallback) {
    int value = fallback;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has(key) && config.getInt(key, value) != 0) {
        value = fallback;
    }
    return value;
}

MosaicLoginReply loginToMosaic(Poco::Net::StreamSocket& socket, Poco::Logger& logger) {
    // The passwords are settings; the line that carries them is never logged.
    const std::string first = readString("mosaic_config.login.first_password", "");
    const std::string second = readString("mosaic_config.login.second_password", "");
    sendMessage(socket, "login, admin, " + first + ", RxAdmin, " + second + "\r");
    MosaicLoginReply reply;
    reply.line = receiveMessage(socket);
    logger.debug(fmt::format("received initial message from mosaic: {}", reply.line));
    if (reply.line.find("Too many arguments") != std::string::npos) {
        logger.debug("old mosaic detected");
        reply.olderFirmware = true;
    }
    return reply;
}

}  // namespace

MosaicControllerSubsystem::MosaicControllerSubsystem(MainControllerIF* mainController)
    : _mainController(mainController) {}

const char* MosaicControllerSubsystem::name() const { return "MosaicController_subsystem"; }

void MosaicControllerSubsystem::initialize(Poco::Util::Application&) {
    bool present = true;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has("mosaic_config.mosaic_present")) {
        config.getBool("mosaic_config.mosaic_present", present);
    }
    _mosaicPresent = present;
}

void MosaicControllerSubsystem::uninitialize() {}

int MosaicControllerSubsystem::sendMsg(const std::string& command, std::vector<std::string>& replies, bool) {
    replies.clear();
    if (!_mosaicPresent || command.empty()) {
        return 0;
    }
    // The command connection is not established yet.
    return 4;
}

int MosaicControllerSubsystem::WaitForMosaic() {
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("MosaicController_subsystem");
    logger.information("Waiting for GPS...");
    bool present = true;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has("mosaic_config.mosaic_present")) {
        config.getBool("mosaic_config.mosaic_present", present);
    }
    if (!present) {
        return 0;
    }

    const std::string host = readString("mosaic_config.IP", "");
    int port = readInt("mosaic_config.mosaic_ctrl_port.number", kDefaultCommandPort);
    if (port <= 0 || port > 65535) {
        port = kDefaultCommandPort;
    }
    const auto retryWait = std::chrono::milliseconds(readInt("mosaic_config.probe_retry_wait_ms", 500));
    const auto resetWait = std::chrono::milliseconds(readInt("mosaic_config.probe_reset_wait_ms", 5000));

    int counter = 9;
    bool succeeded = false;
    for (;;) {
        succeeded = false;
        Poco::Net::StreamSocket socket;
        try {
            socket.connect(Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port)));
            MosaicLoginReply reply = loginToMosaic(socket, logger);
            if (reply.line.find("Ready for SUF download") != std::string::npos) {
                logger.warning("Mosaic is in update mode, sending soft reset command");
                sendMessage(socket, "erst, soft, none\r");
                platform::clock().sleepFor(resetWait);
                counter = 10;
            } else {
                succeeded = true;
            }
        } catch (const Poco::Exception&) {
            // Connection refused, reset, unknown host: the module is not up yet.
            logger.warning("Failed to connect to Mosaic. Retrying after 0.5 sec...");
            platform::clock().sleepFor(retryWait);
        }
        try {
            socket.close();
        } catch (const Poco::Exception&) {
        }
        if (counter == 0) {
            counter = -1;
            break;
        }
        --counter;
        if (succeeded) {
            break;
        }
    }
    logger.information(fmt::format("counter = {}", counter));
    if (succeeded) {
        logger.information("GPS is active");
        return 0;
    }
    logger.critical("GPS is not active");
    return 4;
}
