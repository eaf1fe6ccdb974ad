#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "framework/BrandelSubsystem.h"
#include "notification/KindObserver.h"
#include "notification/SysNotification.h"
#include "ntripSubsystem/NtripFields.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
}  // namespace Poco
class NtripTolkController;
class SbfNotificationNTRIPClientStatus;

// Configures the NTRIP client that runs in the module: module commands from the settings, the
// forwarding of the module's connection to the caster, and the state keys from the module's
// NTRIPClientStatus blocks.
class NtripClientSubsystem : public BrandelSubsystem, public Poco::Runnable {
  public:
    // What the client calls out to; tests replace them.
    struct Seams {
        // Default: the application's MosaicControllerIF.
        std::function<int(const std::string&, std::vector<std::string>&, bool)> sendMsg;
        // Default: zek::net::getIpAddrByName.
        std::function<std::string(const std::string&)> resolve;
        // Default: MosaicForwarder::forwardOut; true when a step failed.
        std::function<bool(const std::string& iface, int port, const std::string& address, int targetPort)>
            forwardOut;
        // Default: MosaicForwarder::unforwardOut; true when it failed.
        std::function<bool(const std::string& iface, int port, const std::string& address, int targetPort)>
            unforwardOut;
        // Default: MosaicForwarder::outFailed: another replacement of the client's rule failed.
        std::function<bool(int port)> forwardFailed;
        // How often a caster name that did not resolve, and a forward that failed, are tried again.
        // The worker looks the name up and forwards, never the thread of the set that changed it.
        std::chrono::milliseconds resolveInterval{2000};
    };

    NtripClientSubsystem();
    explicit NtripClientSubsystem(Seams seams);
    ~NtripClientSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void run() override;

    void reinit(const Poco::AutoPtr<SysReinitNotification>& notification);
    // The Status and ErrorCode of the first client connection of an NTRIPClientStatus block.
    void updateStatus(int status, int errorCode);
    // An NTRIPClientStatus block as the SBF centre hands it on.
    void onStatusBlock(const Poco::AutoPtr<SbfNotificationNTRIPClientStatus>& notification);
    void reconfig();

    static const char* stateText(int status);
    static const char* errorText(int errorCode);
    static int ggaMode(int seconds);

  private:
    // Asks the module for its client status blocks on the SBF port.
    void requestStatusOutput();
    int _start();
    int _stop();
    void writeKey(const char* key, const std::string& value);
    // Writes the state of a client that waits for its caster's name, where it differs.
    void showWaiting();

    Poco::Logger& _logger;
    Seams _seams;
    Poco::Thread _thread{"NtripClientSubsystem"};
    std::atomic<bool> _running{true};
    std::mutex _sleepMutex;
    std::condition_variable _sleepCv;
    // A setting changed: the worker looks the name up again at once.
    bool _wake = false;

    // Guards the settings below; never held across a module command, a lookup or the forwarder.
    std::mutex _mutex;
    ntrip::EVersion _version = ntrip::EVersion::V1;
    std::string _casterAddress = "0.0.0.0";
    // Empty while the caster's name does not resolve: then nothing is forwarded.
    std::string _resolvedAddress;
    // Counts the changed settings; the worker has looked up and forwarded those up to _lookedUp.
    std::uint64_t _generation = 0;
    std::uint64_t _lookedUp = 0;
    bool _waitingForName = false;
    bool _enabled = false;
    int _casterPort = 0;
    std::string _user;
    std::string _password;
    std::string _mountPoint;
    int _ggaMode = 0;
    std::string _profile = "NTR1";
    std::string _fwdAddress = ntrip::kNtripFwdAddr;
    int _fwdPort = ntrip::kNtripFwdPort;
    std::string _lastState = "off";
    std::string _lastError = "none";
    // The last forward failed (a script run that timed out, a relay that could not start): while
    // the client is on it is tried again, or the module's connection would reach no caster.
    bool _forwardFailed = false;
    // Held over reading the target and forwarding, so that a retry never installs an older target
    // after a newer one.
    std::mutex _forwardMutex;
    // The target of the rule made last (under _forwardMutex); empty when none stands.
    std::string _forwardedAddress;
    int _forwardedPort = 0;

    std::unique_ptr<NtripTolkController> _terminal;
    std::shared_ptr<zek::NotificationCenter> _systemCentre;
    std::shared_ptr<zek::NotificationCenter> _sbfCentre;
    std::unique_ptr<Poco::NObserver<NtripClientSubsystem, SysReinitNotification>> _reinitObserver;
    std::unique_ptr<KindObserver<NtripClientSubsystem, SbfNotificationNTRIPClientStatus>> _statusObserver;
};
