#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "framework/BrandelSubsystem.h"
#include "mosaicCorrectionsSubsystem/MosaicCorrectionsIF.h"
#include "util/StretchedLine.h"

class ConfigUtil;
class MosaicControllerIF;
namespace util {
class HeldPort;
}
namespace Poco {
class Logger;
}

// The module's corrections input: the module dials in to a listener of ours, and every correction
// message of every port is written into that one connection. Only the module's own address on the
// internal link is accepted, and the listener binds only to our address on that link.
class MosaicCorrectionsSubsystem : public BrandelSubsystem,
                                   public Poco::Runnable,
                                   public MosaicCorrectionsIF {
  public:
    // Looks up the module command link, which must be registered already.
    MosaicCorrectionsSubsystem();
    explicit MosaicCorrectionsSubsystem(MosaicControllerIF& mosaicController);
    ~MosaicCorrectionsSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;
    void stop() override;
    void run() override;

    void processCorrectionMessage(std::string_view message) override;
    void setMosaicDecoder(eMsgType type) override;
    void clearErrorCount() override { _errorCount = 0; }
    void incrementErrorCount() override { ++_errorCount; }
    std::int32_t getErrorCount() override { return _errorCount.load(); }
    void sendCorrection(eMsgType type, std::string_view message) override;

    // Closes the connection; the listener waits for the module's next dial-in.
    void onIoError();

    // Reads the settings without the ports' agents being redirected here (tests, tools).
    void readSettings();
    bool isConnected() const { return _connected; }
    // The port actually listened on (the setting, or the one the system chose for port 0).
    int listeningPort() const { return _boundPort.load(); }

  private:
    void writeLocked(std::string_view message);
    void selectDecoderLocked(eMsgType type);
    bool peerAllowed(const Poco::Net::SocketAddress& peer) const;
    void waitForModule();
    // Accepts one dial-in on the listener; an allowed one replaces the connection there is.
    void acceptModule();
    // While connected: reads and drops what the peer sends, sees it close, and takes a new
    // dial-in; returns after a second at most, or at a wake-up.
    void watchConnection();
    void wake();
    bool pause(int ms, bool untilDisconnected);

    ConfigUtil& _config;
    Poco::Logger& _logger;
    MosaicControllerIF& _mci;
    int _inPortNumber = 0;
    std::string _inPortName;
    std::string _listenAddress;
    std::string _moduleAddress;
    int _sendTimeoutMs = 5000;
    // Guarded by _sendMutex: the decoder accepted last, 7 while none was commanded.
    eMsgType _currentDecoder = eMsgType::NONE;
    // Guarded by _sendMutex. Every message of every port meets them while the module is away or
    // refuses the decoder: said once a stretch.
    StretchedLine _notConnected{"processCorrectionMessage(): client is not connected, message dropped",
                                Poco::Message::PRIO_WARNING};
    StretchedLine _decoderRefused{"setMosaicDecoder(): _mci.sendMsg() failed", Poco::Message::PRIO_ERROR};
    // The listening port, made by the accept loop.
    std::shared_ptr<util::HeldPort> _port;
    // Both guarded by _socketMutex.
    Poco::Net::ServerSocket _listener;
    bool _listening = false;
    Poco::Net::StreamSocket _connection;
    Poco::Thread _thread{"MosaicControllerSubsystem"};
    std::atomic<bool> _running{false};
    std::atomic<bool> _connected{false};
    std::atomic<int> _boundPort{0};
    // _sendMutex covers decoder check, switch and write of one message; _socketMutex covers the
    // socket itself (write, close). Order: _sendMutex, then _socketMutex.
    std::mutex _sendMutex;
    std::mutex _socketMutex;
    std::mutex _pauseMutex;
    std::condition_variable _pauseCv;
    bool _mosaicPresent = false;
    std::atomic<std::int32_t> _errorCount{0};
    // Ends the listener's wait (stop, a lost connection); -1 when it could not be made.
    int _wakeFd = -1;
};
