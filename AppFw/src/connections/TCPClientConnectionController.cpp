#include "connections/TCPClientConnectionController.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "util/OwnDoor.h"
#include "util/StringUtils.h"

namespace {
const char* const kErrorKey = "par.net.tcpc.error";
// A connection that ends sooner than this counts as a failed one for the back-off.
constexpr std::chrono::seconds kShortConnection{1};
}

std::chrono::milliseconds& TCPClientConnectionController::connectTimeout() {
    static std::chrono::milliseconds value{5000};
    return value;
}

std::chrono::milliseconds& TCPClientConnectionController::maxBackoff() {
    static std::chrono::milliseconds value{30000};
    return value;
}

TCPClientConnectionController::TCPClientConnectionController(std::string terminalName)
    : ConnectionController("TCPClientConnectionController", std::move(terminalName)),
      output(term_tag() + "output", kOutputBound, "the server does not read", logger(), "Writer_" + getTerm(),
             [this](const std::string& data) { send(data); }) {
    readerThread = std::thread([this] { run(); });
}

TCPClientConnectionController::~TCPClientConnectionController() {
    detach();
    {
        std::lock_guard<std::mutex> g(stateMutex);
        running = false;
        if (socket) {
            try {
                socket->shutdown();
            } catch (const Poco::Exception&) {
            }
        }
        wakeCondition.notify_all();
    }
    if (readerThread.joinable()) {
        readerThread.join();
    }
    // The connection is shut down: a send that waits returns.
    output.stop();
}

bool TCPClientConnectionController::Connect(const std::string& changedKey) {
    std::lock_guard<std::mutex> g(stateMutex);
    if (!changedKey.empty() && changedKey.rfind("par.net.tcpc.", 0) != 0 && socket) {
        return true;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    bool enable = false;
    config.getBool("par.net.tcpc.enable", enable);
    unsigned port = 0, timeout = 0;
    std::string address;
    if (enable) {
        config.getUInt("par.net.tcpc.port", port);
        config.getUInt("par.net.tcpc.timeout", timeout);
        config.getString("par.net.tcpc.addr", address);
    }
    const bool changed = enable != enabled || address != serverAddress || static_cast<unsigned short>(port) != serverPort;
    enabled = enable;
    sendTimeoutMs = timeout;
    if (!enable) {
        logger().debug("TCP Client is shutting down");
        config.setInt(kErrorKey, 0, true);
    }
    if (changed || !socket) {
        serverAddress = address;
        serverPort = static_cast<unsigned short>(port);
        ++generation;
        if (socket) {
            try {
                socket->shutdown();  // the thread sees it and reconnects or stops
            } catch (const Poco::Exception&) {
            }
        }
    } else if (socket) {
        socket->setSendTimeout(Poco::Timespan(static_cast<long>(timeout) * 1000));
    }
    wakeCondition.notify_all();
    return enable;
}

bool TCPClientConnectionController::connectOnce(const std::string& address, unsigned short port,
                                                unsigned timeoutMs) {
    ConfigUtil& config = ConfigUtil::getInstance();
    try {
        auto s = std::make_shared<Poco::Net::StreamSocket>();
        s->connect(Poco::Net::SocketAddress(address, port),
                   Poco::Timespan(static_cast<long>(connectTimeout().count()) * 1000));
        s->setSendTimeout(Poco::Timespan(static_cast<long>(timeoutMs) * 1000));
        // No short receive time-out: a quiet server is normal. Dead peers are found by keep-alive
        // and the user time-out instead.
        s->setKeepAlive(true);
        const int userTimeout = 30000;
        ::setsockopt(s->impl()->sockfd(), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
        {
            std::lock_guard<std::mutex> g(stateMutex);
            socket = s;
        }
        write("\r\n");
        write("\r\n");
        connected = true;
        config.setInt(kErrorKey, 0, true);
        logger().debug("TCP Client has connected to the server.");
        return true;
    } catch (const Poco::TimeoutException&) {
        logger().error("TCP Client timed out while attempting to connect to server:" + address);
        config.setInt(kErrorKey, -6, true);
    } catch (const Poco::Exception& e) {
        logger().error("TCP Client could not connect to server:" + address + " (" + e.displayText() + ")");
        config.setInt(kErrorKey, -3, true);
    }
    return false;
}

void TCPClientConnectionController::dropSocket() {
    // The server that asked for a transfer is gone: a put of its stores nothing, and the next
    // connection finds command mode and an empty line.
    clientGone();
    {
        std::lock_guard<std::mutex> g(stateMutex);
        connected = false;
        socket.reset();
    }
    // What waited for that connection is not for the next one.
    output.clear();
}

void TCPClientConnectionController::run() {
    DebugLogger::getInstance().setAndLogThreadName("TCPClientController", __FILE__, __LINE__);
    connections::OutputBound::markInputThread(this);
    std::chrono::milliseconds backoff{1000};
    std::vector<char> buffer(1024);
    while (running) {
        std::string address;
        unsigned short port = 0;
        unsigned timeout = 0;
        unsigned gen = 0;
        {
            std::unique_lock<std::mutex> lock(stateMutex);
            wakeCondition.wait(lock, [this] { return !running || (enabled && !socket); });
            if (!running) {
                break;
            }
            address = serverAddress;
            port = serverPort;
            timeout = sendTimeoutMs;
            gen = generation;
        }
        // Pointed back at one of the board's own doors, its output would return as input: a
        // stream on it loops. Not dialled until the settings change.
        if (const std::string why = zek::net::ownDoorRefusal(address, port, true); !why.empty()) {
            logger().error("TCP Client does not dial " + why);
            ConfigUtil::getInstance().setInt(kErrorKey, -3, true);
            std::unique_lock<std::mutex> lock(stateMutex);
            wakeCondition.wait(lock, [&] { return !running || generation != gen; });
            continue;
        }
        if (!connectOnce(address, port, timeout)) {
            std::unique_lock<std::mutex> lock(stateMutex);
            // Retry while enabled, sooner when the settings change.
            wakeCondition.wait_for(lock, backoff, [&] { return !running || generation != gen; });
            backoff = std::min(backoff * 2, maxBackoff());
            continue;
        }
        const auto connectedAt = std::chrono::steady_clock::now();
        std::shared_ptr<Poco::Net::StreamSocket> s;
        {
            std::lock_guard<std::mutex> g(stateMutex);
            s = socket;
        }
        while (running && s) {
            int n = 0;
            try {
                n = s->receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            } catch (const Poco::Exception& e) {
                logger().information("(peer reset expected) read threw : " + e.displayText());
                n = 0;
            }
            if (n <= 0) {
                break;
            }
            const std::string chunk(buffer.data(), static_cast<std::size_t>(n));
            if (logger().trace() && getMode() != connections::MODE_CMD) {
                logger().trace("Data :" + util::sanitize(chunk));
            }
            proc(chunk);
        }
        dropSocket();
        // A server that accepts and closes at once is no better than one that refuses: its next
        // connection waits out the back-off too, so it is not dialled again without a pause.
        if (std::chrono::steady_clock::now() - connectedAt >= kShortConnection) {
            backoff = std::chrono::milliseconds(1000);
            continue;
        }
        std::unique_lock<std::mutex> lock(stateMutex);
        wakeCondition.wait_for(lock, backoff, [&] { return !running || generation != gen; });
        backoff = std::min(backoff * 2, maxBackoff());
    }
}

void TCPClientConnectionController::writeImpl(const std::string& data) {
    {
        std::lock_guard<std::mutex> g(stateMutex);
        if (!socket) {
            return;
        }
    }
    output.push(data, connections::OutputBound::kindOf(this));
}

void TCPClientConnectionController::send(const std::string& data) {
    std::shared_ptr<Poco::Net::StreamSocket> s;
    {
        std::lock_guard<std::mutex> g(stateMutex);
        s = socket;
    }
    if (!s) {
        return;
    }
    // The send time-out only wakes the writer: a message is never cut while its connection lasts.
    std::size_t sent = 0;
    while (sent < data.size() && running) {
        try {
            const int n = s->sendBytes(data.data() + sent, static_cast<int>(data.size() - sent));
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        } catch (const Poco::TimeoutException&) {
            std::lock_guard<std::mutex> g(stateMutex);
            if (socket != s) {
                break;
            }
        } catch (const Poco::Exception& e) {
            // The reader finds the connection gone and drops it.
            logger().information(term_tag() + e.displayText());
            break;
        }
    }
}

bool TCPClientConnectionController::waitForRelayRoom(std::size_t bytes, std::string& why) {
    return output.bound().waitForRoom(this, bytes, why,
                                      [this] { return !connected.load() || transferEnded(); });
}

void TCPClientConnectionController::stopRelayWait() {
    output.bound().stopWaits();
}

void TCPClientConnectionController::wakeRelayWait() {
    output.bound().wake();
}
