#include "mosaicCorrectionsSubsystem/MosaicCorrectionsSubsystem.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <stdexcept>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "connections/PortServices.h"
#include "loggers/DebugLogger.h"
#include "mosaicCorrectionsSubsystem/CorrectionAgents.h"
#include "mosaicCorrectionsSubsystem/Rtcm4091wClient.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/LocalPeer.h"
#include "util/HeldPort.h"
#include "util/NetUtils.h"
#include "util/SharedLogStretch.h"
#include "util/StringUtils.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"

MosaicCorrectionsSubsystem::MosaicCorrectionsSubsystem()
    : MosaicCorrectionsSubsystem(Poco::Util::Application::instance().getSubsystem<MosaicControllerIF>()) {}

MosaicCorrectionsSubsystem::MosaicCorrectionsSubsystem(MosaicControllerIF& mosaicController)
    : _config(ConfigUtil::getInstance()),
      _logger(DebugLogger::getInstance().getLogger("MosaicCorrectionsSubsystem")),
      _mci(mosaicController),
      _wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MosaicCorrectionsSubsystem::~MosaicCorrectionsSubsystem() {
    _running = false;
    _pauseCv.notify_all();
    wake();
    if (_thread.isRunning())
        _thread.join();
    if (_wakeFd >= 0)
        ::close(_wakeFd);
}

void MosaicCorrectionsSubsystem::wake() {
    if (_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter already wakes the waiter: nothing to retry.
    [[maybe_unused]] const ssize_t n = ::write(_wakeFd, &one, sizeof one);
}

const char* MosaicCorrectionsSubsystem::name() const {
    return "MosaicCorrectionsSubsystem";
}

void MosaicCorrectionsSubsystem::readSettings() {
    _mosaicPresent = false;
    if (int rc = _config.getBool("mosaic_config.mosaic_present", _mosaicPresent); rc != 0) {
        _logger.fatal("initialize(): get Mosaic present failed with " + std::to_string(rc));
    }
    if (!_mosaicPresent)
        return;
    if (int rc = _config.getString("mosaic_config.RTCM_inPort.name", _inPortName); rc != 0) {
        _logger.fatal("initialize(): get port name failed with " + std::to_string(rc));
    }
    if (int rc = _config.getInt("mosaic_config.RTCM_inPort.number", _inPortNumber); rc != 0) {
        _logger.fatal("initialize(): get port number failed with " + std::to_string(rc));
    }
    // Our address on the module's link, never every interface: the corrections would otherwise be
    // open to any peer on the LAN, Wi-Fi or cellular link.
    if (int rc = _config.getString("mosaic_config.RTCM_inPort.address", _listenAddress); rc != 0) {
        _logger.fatal("initialize(): get listening address failed with " + std::to_string(rc));
    }
    if (int rc = _config.getString("mosaic_config.IP", _moduleAddress); rc != 0) {
        _logger.fatal("initialize(): get module address failed with " + std::to_string(rc));
    }
    _config.getInt("mosaic_config.RTCM_inPort.send_timeout_ms", _sendTimeoutMs);
    if (_sendTimeoutMs <= 0)
        _sendTimeoutMs = 5000;
}

void MosaicCorrectionsSubsystem::initialize(Poco::Util::Application&) {
    readSettings();
    // The terminal exists from start-up, so messages can be enabled on it at once.
    if (_mosaicPresent)
        Rtcm4091wClient::getInstance();
    // Every port made from now on feeds its correction input here.
    connections::PortServices::instance().makeAgents = [this](const std::string&) {
        return makeCorrectionAgents(*this, correctionsPositioning());
    };
}

void MosaicCorrectionsSubsystem::uninitialize() {}

void MosaicCorrectionsSubsystem::start() {
    if (!_mosaicPresent) {
        _logger.information("start(): No Mosaic present - start skipped");
        return;
    }
    try {
        _running = true;
        _thread.start(*this);
    } catch (const std::exception& e) {
        _running = false;
        _logger.error(std::string("start(): ") + e.what());
    }
}

void MosaicCorrectionsSubsystem::stop() {
    if (!_mosaicPresent) {
        _logger.information("stop(): No Mosaic present - stop skipped");
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(_socketMutex);
        _connection.close();
        _connected = false;
    } catch (const std::exception& e) {
        _logger.error(std::string("stop(): exception caught: ") + e.what());
    }
    if (_running.exchange(false)) {
        _pauseCv.notify_all();
        wake();
        _thread.join();
    }
}

bool MosaicCorrectionsSubsystem::pause(int ms, bool untilDisconnected) {
    std::unique_lock<std::mutex> lock(_pauseMutex);
    // A lost connection ends the pause: the module may dial in again at once.
    _pauseCv.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return !_running || (untilDisconnected && !_connected); });
    return _running;
}

bool MosaicCorrectionsSubsystem::peerAllowed(const Poco::Net::SocketAddress& peer) const {
    Poco::Net::IPAddress module;
    if (!Poco::Net::IPAddress::tryParse(_moduleAddress, module))
        return false;
    return peer.host() == module;
}

void MosaicCorrectionsSubsystem::waitForModule() {
    bool listening = false;
    {
        std::lock_guard<std::mutex> lock(_socketMutex);
        listening = _listening;
    }
    if (!listening) {
        // The module cannot ask who holds the port it dials: the supervisor holds it across our
        // restarts and hands it down ("corrections"); without one it is bound here, and a port
        // another program holds is said once and tried again, the module's corrections waiting.
        if (!_port) {
            util::HeldPort::Spec spec;
            spec.door = fmt::format("the corrections port {}:{}", _listenAddress, _inPortNumber);
            spec.host = _listenAddress;
            spec.port = static_cast<std::uint16_t>(_inPortNumber);
            spec.name = "corrections";
            _port = std::make_shared<util::HeldPort>(spec, _logger);
        }
        if (!_port->hold()) {
            pause(static_cast<int>(_port->retryInterval().count()), false);
            return;
        }
        Poco::Net::ServerSocket listener = _port->socket();
        {
            std::lock_guard<std::mutex> lock(_socketMutex);
            _listener = listener;
            _listening = true;
        }
        _boundPort = listener.address().port();
    }
    // Waits for the module's dial-in or a wake-up: stop() and onIoError(), which may close the
    // listener on another thread while it is waited on, both wake this wait; the listener is
    // looked at again under the lock before it is used.
    for (;;) {
        if (!_running)
            return;
        int listenFd = -1;
        {
            std::lock_guard<std::mutex> lock(_socketMutex);
            if (!_listening)
                return;
            listenFd = _listener.impl()->sockfd();
        }
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        // Without a wake descriptor the wait falls back to polling the running flag.
        const int n = ::poll(fds, _wakeFd >= 0 ? 2 : 1, _wakeFd >= 0 ? -1 : 200);
        if (n < 0 && errno != EINTR)
            throw Poco::IOException("poll on the corrections listener failed");
        if (_wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = ::read(_wakeFd, &count, sizeof count);
        }
        // An error on the listener goes to the accept too, which reports it.
        if (n > 0 && fds[0].revents != 0)
            break;
    }
    if (!_running)
        return;
    acceptModule();
}

void MosaicCorrectionsSubsystem::acceptModule() {
    Poco::Net::ServerSocket listener;
    {
        std::lock_guard<std::mutex> lock(_socketMutex);
        if (!_listening)
            return;
        listener = _listener;
    }
    Poco::Net::SocketAddress peer;
    Poco::Net::StreamSocket connection = listener.acceptConnection(peer);
    zek::net::closeOnExec(connection);
    // The module's address is no proof where it is one of this machine's (the simulation's
    // 127.0.0.1): every account here dials from it. Such a dial is taken only from our own account,
    // and a refused one never replaces the module's link.
    std::string refusal;
    if (!peerAllowed(peer)) {
        refusal = "not the module at " + _moduleAddress;
    } else if (const platform::PeerHolder holder = platform::whoHoldsPeer(connection.impl()->sockfd());
               !holder.maySend()) {
        refusal = "its dialler " + holder.text();
    }
    if (!refusal.empty()) {
        static SharedLogStretch refusals("refused corrections connections");
        if (refusals.occurs(_logger))
            _logger.warning("run(): refused corrections connection from " + peer.toString() + ", " + refusal);
        connection.close();
        return;
    }
    connection.setKeepAlive(true);
    connection.setNoDelay(true);
    connection.setSendTimeout(Poco::Timespan(static_cast<long>(_sendTimeoutMs) * 1000));
    bool replaced = false;
    {
        std::lock_guard<std::mutex> lock(_socketMutex);
        // A module that dials again has lost the old link (a restart, a reset): the new one
        // takes over, or the old one would hold the port for ever.
        if (_connected) {
            replaced = true;
            try {
                _connection.close();
            } catch (const std::exception&) {
            }
        }
        _connection = connection;
        _connected = true;
    }
    _logger.information(replaced ? "run(): Mosaic connected again, the old connection closed"
                                 : "run(): Mosaic connected");
}

void MosaicCorrectionsSubsystem::watchConnection() {
    int connectionFd = -1;
    int listenFd = -1;
    {
        std::lock_guard<std::mutex> lock(_socketMutex);
        if (!_connected)
            return;
        connectionFd = _connection.impl()->sockfd();
        if (_listening)
            listenFd = _listener.impl()->sockfd();
    }
    // poll skips the entries whose descriptor is negative.
    pollfd fds[3] = {{connectionFd, POLLIN, 0}, {listenFd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, 3, _wakeFd >= 0 ? 1000 : 200);
    if (n <= 0)
        return;
    if (_wakeFd >= 0 && (fds[2].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(_wakeFd, &count, sizeof count);
    }
    if (!_running)
        return;
    if (fds[0].revents != 0) {
        // The module sends nothing on this link: what comes is read and dropped, so that a peer
        // that closes is seen at once (rather than left half-closed until a write fails).
        char buffer[4096];
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(_socketMutex);
            if (!_connected || _connection.impl()->sockfd() != connectionFd)
                return;
            const ssize_t got = ::recv(connectionFd, buffer, sizeof buffer, MSG_DONTWAIT);
            ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            if (ended) {
                try {
                    _connection.close();
                } catch (const std::exception&) {
                }
                _connected = false;
            }
        }
        if (ended) {
            _logger.information("run(): the corrections connection was closed by its peer");
            _pauseCv.notify_all();
        }
    }
    if (fds[1].revents != 0)
        acceptModule();
}

void MosaicCorrectionsSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    while (_running) {
        if (!_connected) {
            try {
                waitForModule();
            } catch (const std::exception& e) {
                _logger.error(std::string("run(): exception caught: ") + e.what());
                pause(1000, false);
            } catch (...) {
                _logger.fatal("run(): unknown exception caught");
                pause(1000, false);
            }
            continue;
        }
        try {
            watchConnection();
        } catch (const std::exception& e) {
            _logger.error(std::string("run(): exception caught: ") + e.what());
            pause(1000, false);
        }
    }
    std::lock_guard<std::mutex> lock(_socketMutex);
    if (_listening)
        _listener.close();
    _listening = false;
}

void MosaicCorrectionsSubsystem::onIoError() {
    std::lock_guard<std::mutex> lock(_socketMutex);
    try {
        _connection.close();
    } catch (const std::exception&) {
    }
    // The listener stays: closed, the port would be free for another program until it is bound
    // again, and the module would dial that one. The accept loop takes the module's next dial-in.
    _connected = false;
    _pauseCv.notify_all();
    wake();
}

void MosaicCorrectionsSubsystem::processCorrectionMessage(std::string_view message) {
    std::lock_guard<std::mutex> lock(_sendMutex);
    writeLocked(message);
}

void MosaicCorrectionsSubsystem::setMosaicDecoder(eMsgType type) {
    std::lock_guard<std::mutex> lock(_sendMutex);
    selectDecoderLocked(type);
}

void MosaicCorrectionsSubsystem::sendCorrection(eMsgType type, std::string_view message) {
    std::lock_guard<std::mutex> lock(_sendMutex);
    selectDecoderLocked(type);
    writeLocked(message);
}

void MosaicCorrectionsSubsystem::writeLocked(std::string_view message) {
    if (_logger.trace())
        _logger.trace("processCorrectionMessage(): incoming message - " + util::sanitize(message));
    if (!_connected) {
        _notConnected.occurs(_logger);
        incrementErrorCount();
        return;
    }
    _notConnected.absent(_logger);
    std::size_t written = 0;
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(_socketMutex);
        try {
            // Until complete: a short write would leave the module with half a frame.
            while (written < message.size()) {
                const int n = _connection.sendBytes(message.data() + written,
                                                    static_cast<int>(message.size() - written), MSG_NOSIGNAL);
                if (n <= 0)
                    throw Poco::IOException("connection closed");
                written += static_cast<std::size_t>(n);
            }
        } catch (const Poco::TimeoutException& e) {
            failure = "send timed out after " + std::to_string(_sendTimeoutMs) + " ms";
        } catch (const Poco::Exception& e) {
            failure = e.displayText();
        }
        if (written > 0) {
            zeklog::CorrectionsLoggerIF* dataLogger = zeklog::CorrectionsLogger::_correctionsLoggerIF.load();
            if (dataLogger != nullptr && dataLogger->isEnabled())
                dataLogger->logCorrection(message.substr(0, written));
        }
    }
    if (!failure.empty()) {
        _logger.error("processCorrectionMessage(): io error: " + failure + " (written " +
                      std::to_string(written) + " out of " + std::to_string(message.size()) + " bytes)");
        // A module that stopped reading is dropped like a lost one; it dials in again.
        onIoError();
    }
}

void MosaicCorrectionsSubsystem::selectDecoderLocked(eMsgType type) {
    if (type == _currentDecoder) {
        _decoderRefused.absent(_logger);
        return;
    }
    const char* decoder = nullptr;
    switch (type) {
        case eMsgType::RTCMv2:
            decoder = "RTCMv2";
            break;
        case eMsgType::RTCMv3:
            decoder = "RTCMv3";
            break;
        case eMsgType::CMR:
            decoder = "CMRv2";
            break;
        default:
            return;
    }
    const std::string command = "setDataInOut," + _inPortName + "," + decoder + ",none";
    std::vector<std::string> replies;
    const int rc = _mci.sendMsg(command, replies, false);
    if (rc != 0) {
        _decoderRefused.occurs(_logger, [rc] {
            return "setMosaicDecoder(): _mci.sendMsg() failed with " + std::to_string(rc) + " error code";
        });
        throw std::runtime_error("Mosaic sendMsg failed with " + std::to_string(rc) + " error code");
    }
    _decoderRefused.absent(_logger);
    _currentDecoder = type;
}
