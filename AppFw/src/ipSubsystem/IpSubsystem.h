#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>

#include "framework/BrandelSubsystem.h"
#include "notification/NotificationCenter.h"
#include "notification/SharedLockObserver.h"
#include "notification/SysNotification.h"
#include "spc/SpcLib.h"
#include "spc/StoreWatch.h"

namespace Poco {
class Logger;
}

// Keeps the network settings of the configuration and of the system's parameter store in step,
// and the access point's address and mask equal to the network address and mask. Host name,
// gateway and DNS server are held by the parameter store (the configuration pages write there);
// the configuration keeps copies: a change of a copy's own key goes to the store, and a change in
// the store (seen by a watch on its file) comes back to the copy.
class IpSubsystem : public BrandelSubsystem {
  public:
    IpSubsystem();
    ~IpSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // An empty pointer is the start-up pass.
    void reinit(const Poco::AutoPtr<SysReinitNotification>& notification);

    // Takes what the parameter store holds now for host name, gateway and DNS server, where it
    // differs from what was last exchanged. The watch on the store's file runs it.
    void takeStoreChanges();

  private:
    struct Shared {
        const char* key;
        std::string IpSubsystem::*member;
        const char* parameter;
    };
    static const Shared kShared[3];

    void stopWatch();
    void startupHostname();
    void startupFromStore(const std::string& parameter, std::string& member, const std::string& key);
    bool copyToAccessPoint(const std::string& key, std::string& member, const std::string& target);
    // Reads a parameter the configuration takes at the start: 0 when it was read and can be
    // taken, 1 when the store lacks it, 2 when it holds what a setting cannot (left out, and said
    // unless quiet).
    int readTakeable(const std::string& parameter, const std::string& key, std::string& value,
                     bool quiet = false);

    Poco::Logger& _logger;
    std::string _hostname = "ZEK STELLAN_QUOR";
    std::string _address = "192.168.4.1";
    std::string _mask = "255.255.255.0";
    std::string _gateway = "0.0.0.0";
    std::string _dns = "0.0.0.0";
    std::unique_ptr<cSpcLib> _spc;
    std::shared_ptr<zek::NotificationCenter> _centre;
    std::unique_ptr<SharedLockObserver<IpSubsystem, SysReinitNotification>> _observer;
    // The subscription to the store's watch (0: none).
    cSpcStoreWatch::Id _watch = 0;
};
