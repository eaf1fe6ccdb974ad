#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>

#include "framework/BrandelSubsystem.h"
#include "notification/SysNotification.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
}  // namespace Poco
class NtripTolkController;

// Configures the NTRIP caster that runs in the module: its users, up to three mount points each
// fed by one of the module's NTRIP connections as a server, and the forwarding of the external
// caster port on the outer interfaces to the module.
class NtripCasterSubsystem : public BrandelSubsystem {
  public:
    struct MountPoint {
        std::string name;  // empty: off
        std::string msgset;
        std::string profile;
        bool operator==(const MountPoint&) const = default;
    };
    struct User {
        std::string name;
        std::string password;
        bool operator==(const User&) const = default;
    };
    struct Settings {
        bool enabled = false;
        std::string casterName;
        std::string auth;
        std::int32_t externalPort = 0;
        std::array<MountPoint, 3> mountPoints;
        std::array<User, 5> users;
        bool operator==(const Settings&) const = default;
    };
    // What the caster calls out to; tests replace them.
    struct Seams {
        // Default: the application's MosaicControllerIF.
        std::function<int(const std::string&, std::vector<std::string>&, bool)> sendMsg;
        // Default: MosaicForwarder::forwardIn; true when a step failed.
        std::function<bool(const std::string&, int, const std::string&, int)> forwardIn;
    };

    NtripCasterSubsystem();
    explicit NtripCasterSubsystem(Seams seams);
    ~NtripCasterSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    // The one-time set-up of initialize: source credentials, terminals, the re-read observer.
    void setUp();
    void uninitialize() override;
    void start() override;

    void reinit(const Poco::AutoPtr<SysReinitNotification>& notification);

    // First message and message list of a mount point's message set.
    static std::string firstMessage(const std::string& msgset);
    static std::string messageList(const std::string& msgset);
    static std::string profileKey(const std::string& dataPort);

    const std::string& sourceUser() const { return _sourceUser; }

  private:
    Settings read() const;
    int _start(const Settings& s);
    int _stop(const Settings& s);
    int _forward(int casterPort, int externalPort);
    int send(const std::string& command, bool quiet, std::vector<std::string>* replies = nullptr);
    bool fieldsValid(const Settings& s);

    Poco::Logger& _logger;
    Seams _seams;
    // Held over a whole re-read, commands included, so re-reads never overlap.
    std::mutex _mutex;
    Settings _stored;
    std::int32_t _casterPort = 0;
    std::string _sourceUser;
    std::string _sourcePassword;
    std::array<std::unique_ptr<NtripTolkController>, 3> _terminals;
    std::shared_ptr<zek::NotificationCenter> _systemCentre;
    std::unique_ptr<Poco::NObserver<NtripCasterSubsystem, SysReinitNotification>> _reinitObserver;
};
