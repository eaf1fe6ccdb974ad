#pragma once

#include <array>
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
class SbfNotificationNTRIPServerStatus;

// Configures the three NTRIP servers that run in the module: profile 0 from par.ntrip (mode
// "server"), profiles 1 and 2 from app.ntrip.server._1/_2; forwards each one's connection to its
// caster and reports the module's status per profile.
class NtripServerSubsystem : public BrandelSubsystem, public Poco::Runnable {
  public:
    struct server_cfg {
        bool enabled = false;
        ntrip::EVersion version = ntrip::EVersion::V1;
        std::string casterAddress = "0.0.0.0";
        // Empty while the caster's name does not resolve: then nothing is forwarded.
        std::string resolvedAddress;
        // Counts the changed settings; the worker has looked up and forwarded those up to lookedUp.
        std::uint64_t generation = 0;
        std::uint64_t lookedUp = 0;
        bool waitingForName = false;
        // The target of the rule made last; empty when none stands.
        std::string forwardedAddress;
        int forwardedPort = 0;
        int casterPort = 0;
        std::string fwdAddress = ntrip::kNtripFwdAddr;
        int fwdPort = 0;
        std::string user;
        std::string password;
        std::string mountPoint;
        std::string profile;
        std::string lastState = "off";
        std::string lastError = "none";
    };
    // One connection sub-block of an NTRIPServerStatus block.
    struct Connection {
        int cdIndex = 0;
        int status = 0;
        int errorCode = 0;
    };
    // What the servers call out to; tests replace them.
    struct Seams {
        std::function<int(const std::string&, std::vector<std::string>&, bool)> sendMsg;
        std::function<std::string(const std::string&)> resolve;
        std::function<void(const std::string&, int, const std::string&, int)> forwardOut;
        // Removes the rule made for a target.
        std::function<void(const std::string&, int, const std::string&, int)> unforwardOut;
        // The worker looks the names up and forwards, never the thread of the set that changed them.
        std::chrono::milliseconds resolveInterval{2000};
    };

    NtripServerSubsystem();
    explicit NtripServerSubsystem(Seams seams);
    ~NtripServerSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void run() override;

    void reinit(const Poco::AutoPtr<SysReinitNotification>& notification);
    void updateStatus(const std::vector<Connection>& connections);
    void reconfig(int profile);
    // The subsystem's own start and stop stay reachable beside the per-profile ones.
    using BrandelSubsystem::start;
    using BrandelSubsystem::stop;
    int start(int profile);
    int stop(int profile);
    // The connection index the module reports for a profile text ("NTR1" to "NTR4"), else 0.
    static int connectionIndex(const std::string& profile);

  private:
    void onStatusBlock(const Poco::AutoPtr<SbfNotificationNTRIPServerStatus>& notification);
    static std::string key(int profile, const std::string& name);
    // Writes the state of a profile that waits for its caster's name, where it differs.
    void showWaiting(int profile);

    Poco::Logger& _logger;
    Seams _seams;
    // Guards the profiles; never held across a module command, a lookup or the forwarder.
    std::mutex _mutex;
    std::array<server_cfg, 3> _profiles;
    std::array<std::unique_ptr<NtripTolkController>, 3> _terminals;
    Poco::Thread _thread{"NtripServerSubsystem"};
    std::atomic<bool> _running{true};
    std::mutex _sleepMutex;
    std::condition_variable _sleepCv;
    // A setting changed: the worker looks the names up again at once.
    bool _wake = false;
    // Held over reading a profile's target and forwarding it.
    std::mutex _forwardMutex;
    std::shared_ptr<zek::NotificationCenter> _systemCentre;
    std::shared_ptr<zek::NotificationCenter> _sbfCentre;
    std::unique_ptr<Poco::NObserver<NtripServerSubsystem, SysReinitNotification>> _reinitObserver;
    std::unique_ptr<KindObserver<NtripServerSubsystem, SbfNotificationNTRIPServerStatus>> _statusObserver;
};
