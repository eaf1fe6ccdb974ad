/*
 * Moves network settings between the configuration and the "net/" entries of the parameter store,
 * with a member string per setting that remembers the value last exchanged. Comparing both sides
 * with that member tells which one moved. Control enters through the start-up pass, notifications
 * and the store's watch, and all three work under networkAddressLock(). Address and mask take a
 * simpler path: a new value is copied to the access point's keys and announced with one
 * "par.net.ip." post.
 */
#include "ipSubsystem/IpSubsystem.h"

#include <fmt/format.h>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgType.h"
#include "util/ReceiverInfo.h"
#include "util/StringUtils.h"
#include "util/TextUtils.h"

namespace {

std::string configKey(const char* base, const char* name) {
    return fmt::format("{}.{}", base, name);
}

std::string storeName(const char* name) {
    return fmt::format("{}/{}", "net", name);
}

}  // namespace

// The names differ between the two sides: the row "gw" joins the setting par.net.ip.gw, the member
// _gateway and the store's net/lan_gateway.
const IpSubsystem::Shared IpSubsystem::kShared[3] = {{"hostname", &IpSubsystem::_hostname, "hostname"},
                                                     {"gw", &IpSubsystem::_gateway, "lan_gateway"},
                                                     {"dns", &IpSubsystem::_dns, "lan_dns1"}};

IpSubsystem::IpSubsystem()
    : _logger(DebugLogger::getInstance().getLogger("IpSubsystem")), _spc(std::make_unique<cSpcLib>(2)) {}

IpSubsystem::~IpSubsystem() {
    // The watch's callback captures this, so it is unsubscribed before any member is destroyed.
    stopWatch();
    if (_centre && _observer) {
        _centre->removeObserver(*_observer);
        // A delivery already past the check ends before the object goes.
        std::lock_guard<std::recursive_mutex> drained(networkAddressLock());
    }
}

const char* IpSubsystem::name() const {
    return "IpSubsystem";
}

void IpSubsystem::initialize(Poco::Util::Application&) {
    _logger.debug("IpSubsystem::initialize");
    // Without a notification centre the start-up pass and the watch still run; only the deliveries
    // to reinit are absent.
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, _centre) == 0 && _centre) {
        _observer = std::make_unique<SharedLockObserver<IpSubsystem, SysReinitNotification>>(
            *this, &IpSubsystem::reinit, networkAddressLock());
        _centre->addObserver(*_observer);
    }
    // The observer is already registered, so a change posted while this pass runs still has a
    // receiver. The empty pointer selects the start-up branch.
    reinit(Poco::AutoPtr<SysReinitNotification>());
    // Subscribed after the start-up pass, so the callback compares against members which that pass
    // has filled. The zero test keeps a second call from subscribing again.
    if (_watch == 0) {
        _watch = cSpcStoreWatch::instance().subscribe([this] { takeStoreChanges(); });
    }
}

void IpSubsystem::uninitialize() {}

void IpSubsystem::stopWatch() {
    if (_watch != 0) {
        cSpcStoreWatch::instance().unsubscribe(_watch);
        _watch = 0;
    }
}

void IpSubsystem::takeStoreChanges() {
    std::lock_guard<std::recursive_mutex> guard(networkAddressLock());
    ConfigUtil& config = ConfigUtil::getInstance();
    for (const auto& item : kShared) {
        const std::string key = configKey("par.net.ip", item.key);
        std::string& member = this->*item.member;
        std::string configured;
        config.getString(key, configured);
        if (configured != member) {
            continue;  // a change of the setting is on its way; its pass decides
        }
        std::string stored;
        // With "quor" in both the member and the configuration and "pages" in the store, only the
        // store has moved, so "pages" goes to both. A value that cannot be taken leaves them as
        // they are.
        if (readTakeable(item.parameter, key, stored) == 0 && stored != member) {
            _logger.trace(fmt::format("IpSubsystem: {} taken from the parameter store", key));
            member = stored;
            config.setString(key, stored, true);
        }
    }
}

// Returns true only when the configured value differs from the one last copied. That ends the
// exchange: the pass started by our own post finds them equal and posts nothing more.
bool IpSubsystem::copyToAccessPoint(const std::string& key, std::string& member, const std::string& target) {
    std::string value;
    ConfigUtil::getInstance().getString(key, value);
    if (value == member) {
        return false;
    }
    member = value;
    ConfigUtil::getInstance().setString(target, value, true);
    return true;
}

void IpSubsystem::reinit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    // The start-up pass runs beside the Wi-Fi subsystem's deliveries under the same lock.
    std::lock_guard<std::recursive_mutex> guard(networkAddressLock());
    _logger.debug("IpSubsystem::reinit");
    if (notification) {
        const std::string& key = notification->getKey();
        // rfind with position 0 matches only at the start of the key, so it is a prefix test. An
        // empty key passes and stands for a change of everything.
        if (!key.empty() && key.rfind("par.net.", 0) != 0 && key.rfind("par.wlan.", 0) != 0) {
            return;
        }
        _logger.trace("reinit: " + key);
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    bool changed =
        copyToAccessPoint(configKey("par.net.ip", "addr"), _address, configKey("par.wlan.ap", "ip"));
    // The call stands to the left of ||; on the right it would be skipped whenever the address had
    // changed, and the mask would not be copied.
    changed = copyToAccessPoint(configKey("par.net.ip", "mask"), _mask, configKey("par.wlan.ap", "mask")) ||
              changed;
    if (notification) {
        // A value goes to the store only when its own setting changed: the store holds it, and
        // the configuration pages may have saved a newer one since.
        const std::string& changedKey = notification->getKey();
        for (const auto& item : kShared) {
            const std::string key = configKey("par.net.ip", item.key);
            std::string& member = this->*item.member;
            std::string configured;
            config.getString(key, configured);
            std::string stored;
            // The store's value replaced below needs no word: the start or the watch said it.
            const int read = readTakeable(item.parameter, key, stored, true);
            if (configured != member || changedKey == key) {
                member = configured;
                if (read != 0 || stored != configured) {
                    _spc->setPar(storeName(item.parameter), configured);
                }
            } else if (read == 0 && stored != member) {
                member = stored;
                config.setString(key, stored, true);
            } else if (read != 0) {
                // Missing, or what a setting cannot hold: the configured value goes back.
                _spc->setPar(storeName(item.parameter), member);
            }
        }
    } else {
        startupHostname();
        startupFromStore("lan_gateway", _gateway, configKey("par.net.ip", "gw"));
        startupFromStore("lan_dns1", _dns, configKey("par.net.ip", "dns"));
    }
    // Posted last, when the members already hold the new values. The delivery can re-enter reinit
    // on this thread, which the recursive lock allows.
    if (changed) {
        std::shared_ptr<zek::NotificationCenter> centre;
        if (config.getNotificationCenter(eMsgType::SYSTEM, centre) == 0 && centre) {
            centre->postNotification(new SysReinitNotification("par.net.ip."));
        }
    }
}

int IpSubsystem::readTakeable(const std::string& parameter, const std::string& key, std::string& value,
                              bool quiet) {
    std::string stored;
    if (_spc->getPar(storeName(parameter.c_str()), stored) != 0) {
        return 1;
    }
    // Taken, it would stop every later save of the settings, and it is no host name or address
    // anyway: the configured value stays, and the next change pass writes it back to the store.
    if (const std::string fault = util::settingTextFault(stored); !fault.empty()) {
        if (quiet) {
            return 2;
        }
        _logger.warning(
            fmt::format("IpSubsystem: the parameter store's {} holds {}, which a setting cannot "
                        "hold: not taken, {} keeps its value",
                        storeName(parameter.c_str()), fault, key));
        return 2;
    }
    // The output is assigned only here, so on results 1 and 2 the caller's string keeps what it
    // held.
    value = std::move(stored);
    return 0;
}

// A stored name replaces a non-empty configured one. An empty configured name is generated without
// looking at the store: model "Rover A2" and serial "123" give "rover-a2-123", which then goes to
// both sides.
void IpSubsystem::startupHostname() {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::string key = configKey("par.net.ip", "hostname");
    config.getString(key, _hostname);
    if (!_hostname.empty()) {
        std::string stored;
        const int read = readTakeable("hostname", key, stored);
        if (read == 0) {
            _hostname = stored;
        } else if (read == 1) {
            // Only a missing entry is filled here; on result 2 the store is left alone until the
            // next change pass.
            _spc->setPar(storeName("hostname"), _hostname);
        }
    } else {
        std::string model;
        config.getString("par.rcv.model", model);
        vccommon::replace_all(model, " ", "-");
        std::string serial = zek::ReceiverInfo::instance().sn();
        if (serial.empty()) {
            serial = zek::ReceiverInfo::instance().id(5);
        }
        _hostname = fmt::format("{}-{}", util::lower(model), serial);
        _spc->setPar(storeName("hostname"), _hostname);
    }
    config.setString(key, _hostname, true);
}

void IpSubsystem::startupFromStore(const std::string& parameter, std::string& member,
                                   const std::string& key) {
    std::string stored;
    const int read = readTakeable(parameter, key, stored);
    if (read == 2) {
        ConfigUtil::getInstance().getString(key, member);
        return;
    }
    if (read == 0) {
        member = stored;
    } else {
        _spc->setPar(storeName(parameter.c_str()), member);
    }
    ConfigUtil::getInstance().setString(key, member, true);
}
