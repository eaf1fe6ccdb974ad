#include "ntripSubsystem/NtripCasterSubsystem.h"

#include <algorithm>

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/NotificationCenter.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "ntripSubsystem/NtripDefaults.h"
#include "ntripSubsystem/NtripFields.h"
#include "ntripSubsystem/NtripTolkController.h"
#include "platform/BoardPorts.h"
#include "tolkInterpreter/SetHandlers.h"
#include "util/TextUtils.h"

namespace {

constexpr std::size_t kFirstMessageMax = 30;
constexpr std::size_t kMessageListMax = 100;
const char* const kSeparator = "%%CM";

}  // namespace

NtripCasterSubsystem::NtripCasterSubsystem() : NtripCasterSubsystem(Seams{}) {}

NtripCasterSubsystem::NtripCasterSubsystem(Seams seams)
    : _logger(DebugLogger::getInstance().getLogger("NtripCasterSubsystem")), _seams(std::move(seams)) {
    if (!_seams.sendMsg)
        _seams.sendMsg = ntrip::moduleSender();
    if (!_seams.forwardIn)
        _seams.forwardIn = ntrip::incomingForward();
}

NtripCasterSubsystem::~NtripCasterSubsystem() {
    if (_systemCentre && _reinitObserver)
        _systemCentre->removeObserver(*_reinitObserver);
}

const char* NtripCasterSubsystem::name() const {
    return "NtripCasterSubsystem";
}

void NtripCasterSubsystem::uninitialize() {}

void NtripCasterSubsystem::initialize(Poco::Util::Application&) {
    setUp();
}

void NtripCasterSubsystem::setUp() {
    _logger.debug("NtripCasterSubsystem::initialize");
    // The module's own servers log in with these; drawn from the system's random source each run.
    _sourceUser = vccommon::randomString(8);
    _sourcePassword = vccommon::randomString(8);
    for (int n = 1; n <= 3; ++n) {
        _terminals[n - 1] = std::make_unique<NtripTolkController>("ntrip_" + std::to_string(n));
        _terminals[n - 1]->initialize(false);
    }
    _casterPort = 2101;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, _systemCentre) == 0 &&
        _systemCentre) {
        _reinitObserver = std::make_unique<Poco::NObserver<NtripCasterSubsystem, SysReinitNotification>>(
            *this, &NtripCasterSubsystem::reinit);
        _systemCentre->addObserver(*_reinitObserver);
    }
}

void NtripCasterSubsystem::start() {
    _logger.debug("NtripCasterSubsystem::start");
    reinit(nullptr);
}

std::string NtripCasterSubsystem::profileKey(const std::string& dataPort) {
    std::string path = dataPort;
    std::replace(path.begin(), path.end(), '/', '.');
    // A "." before digits becomes "._": dev.ntrip.1 names the element _1.
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        out += path[i];
        if (path[i] == '.' && i + 1 < path.size() && path[i + 1] >= '0' && path[i + 1] <= '9')
            out += '_';
    }
    return "par." + out + ".profile";
}

std::string NtripCasterSubsystem::firstMessage(const std::string& msgset) {
    const auto parts = vccommon::tokenize_path(msgset, ";");
    return parts.empty() ? "RAW" : parts.front().substr(0, kFirstMessageMax);
}

std::string NtripCasterSubsystem::messageList(const std::string& msgset) {
    std::string list = msgset;
    vccommon::replace_all(list, ";", kSeparator);
    if (list.empty())
        return std::string("RAW") + kSeparator + "RAW";
    if (list.size() <= kMessageListMax)
        return list;
    // Cut where a name ends, never inside a name or a separator.
    const std::size_t boundary = list.rfind(kSeparator, kMessageListMax);
    return list.substr(0, boundary == std::string::npos ? kMessageListMax : boundary);
}

NtripCasterSubsystem::Settings NtripCasterSubsystem::read() const {
    ConfigUtil& config = ConfigUtil::getInstance();
    Settings s;
    std::string mode;
    config.getString("app.ntrip.caster.mode", mode);
    s.enabled = mode == "on" || mode == "true";
    s.casterName = "default";
    config.getString("app.ntrip.caster.name", s.casterName);
    s.auth = "B";
    config.getString("app.ntrip.caster.auth", s.auth);
    s.externalPort = 2101;
    config.getInt("app.ntrip.caster._1.port", s.externalPort);
    for (int n = 1; n <= 3; ++n) {
        MountPoint& m = s.mountPoints[n - 1];
        const std::string base = "app.ntrip.caster._1._" + std::to_string(n);
        config.getString(base + ".name", m.name);
        config.getString(base + ".msgset", m.msgset);
        std::string dataPort = "dev/ntrip/1";
        config.getString(base + ".data.port", dataPort);
        m.profile = "NTR4";
        config.getString(profileKey(dataPort), m.profile);
    }
    for (int n = 1; n <= 5; ++n) {
        const std::string base = "app.ntrip.caster.usr._" + std::to_string(n);
        config.getString(base + ".name", s.users[n - 1].name);
        config.getString(base + ".passwd", s.users[n - 1].password);
    }
    return s;
}

void NtripCasterSubsystem::reinit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    std::lock_guard<std::mutex> lock(_mutex);
    _logger.debug("NtripCasterSubsystem::reinit");
    if (notification) {
        const std::string& key = notification->getKey();
        if (!key.empty() && key.find(".ntrip.") == std::string::npos)
            return;
        if (_logger.trace())
            _logger.trace("reinit: " + key);
    }
    const Settings next = read();
    if (next == _stored)
        return;
    const int rc = next.enabled ? _start(next) : _stop(next);
    if (rc != 0) {
        // Not stored: the next re-read tries again.
        _logger.error(std::string("NtripCasterSubsystem - switching the caster ") +
                      (next.enabled ? "on" : "off") + " failed (" + std::to_string(rc) +
                      "); tried again at the next settings change");
        return;
    }
    _stored = next;
}

int NtripCasterSubsystem::send(const std::string& command, bool quiet, std::vector<std::string>* replies) {
    std::vector<std::string> local;
    return _seams.sendMsg(command, replies != nullptr ? *replies : local, quiet);
}

bool NtripCasterSubsystem::fieldsValid(const Settings& s) {
    bool ok = ntrip::isValidField(s.casterName);
    for (const auto& m : s.mountPoints) {
        ok = ok && ntrip::isValidField(m.name) && ntrip::isValidField(m.profile);
        for (const auto& part : vccommon::tokenize_path(m.msgset, ";"))
            ok = ok && ntrip::isValidField(part);
    }
    for (const auto& u : s.users)
        ok = ok && ntrip::isValidField(u.name) && ntrip::isValidField(u.password);
    if (!ok) {
        // Never the texts: some are passwords.
        _logger.error(
            "NtripCasterSubsystem - a caster setting holds a blank, comma, quote or control character; "
            "nothing sent");
    }
    return ok;
}

int NtripCasterSubsystem::_start(const Settings& s) {
    if (!fieldsValid(s))
        return 1;
    for (int n = 1; n <= 5; ++n) {
        const User& u = s.users[n - 1];
        // A cleared slot is sent too: that is how a deleted user leaves the module.
        if (u.name.empty() != u.password.empty()) {
            _logger.warning("NtripCasterSubsystem - user " + std::to_string(n) +
                            " has a name or a password but not both; skipped");
            continue;
        }
        if (int rc = send(
                "setNtripCasterUsers,User" + std::to_string(n) + "," + u.name + "," + u.password + ",all,10",
                true);
            rc != 0) {
            return rc;
        }
    }
    const std::string auth = s.auth == "B" ? "basic" : "none";
    for (int n = 1; n <= 3; ++n) {
        const MountPoint& m = s.mountPoints[n - 1];
        const std::string mp = "MP" + std::to_string(n);
        if (!m.name.empty()) {
            if (int rc = send("setNtripCasterMountPoints," + mp + ",on," + m.name + ",No," + _sourceUser +
                                  "," + _sourcePassword + "," + auth,
                              true);
                rc != 0) {
                return rc;
            }
            if (int rc = send("setNtripCasterMPFormat," + mp + ",manual," + firstMessage(m.msgset) + "," +
                                  messageList(m.msgset),
                              false);
                rc != 0) {
                return rc;
            }
            if (int rc = send("setNTRIPSettings," + m.profile + ",Server,localhost," +
                                  std::to_string(_casterPort) + "," + _sourceUser + "," + _sourcePassword +
                                  "," + m.name,
                              true);
                rc != 0) {
                return rc;
            }
        } else {
            if (int rc = send("setNTRIPSettings," + m.profile + ",off", false); rc != 0)
                return rc;
            if (int rc = send("setNtripCasterMountPoints," + mp + ",off,\"\",No,\"\",\"\",basic", false);
                rc != 0) {
                return rc;
            }
        }
    }
    std::vector<std::string> replies;
    const std::string port = std::to_string(_casterPort);
    if (int rc = send("setNtripCasterSettings,on," + port + "," + s.casterName + "," + port, false, &replies);
        rc != 0) {
        return rc;
    }
    // A port the board's own programs listen on is never forwarded to the module: web clients
    // would reach the caster, or its owner could not start. Nor one that is no port.
    if (const std::string why = platform::listenPortRefusal(s.externalPort); !why.empty()) {
        _logger.error("NtripCasterSubsystem - the caster's port is not forwarded: " + why);
    } else if (const std::string holder =
                   platform::forwardHolder(s.externalPort, tolk::remote::set::kCasterPortSetting);
               !holder.empty()) {
        // A second forward of the port would replace the first one's.
        _logger.error("NtripCasterSubsystem - the caster's port is not forwarded: port " +
                      std::to_string(s.externalPort) + " is forwarded by " + holder);
    } else {
        _forward(_casterPort, s.externalPort);
    }
    if (!replies.empty())
        _logger.debug("NtripCasterSubsystem::_start resp = " + replies.front());
    return 0;
}

int NtripCasterSubsystem::_stop(const Settings& s) {
    for (int n = 1; n <= 3; ++n) {
        const MountPoint& m = s.mountPoints[n - 1];
        if (m.name.empty())
            continue;
        if (!ntrip::isValidField(m.profile))
            return 1;
        if (int rc = send("setNTRIPSettings," + m.profile + ",off", false); rc != 0)
            return rc;
        if (int rc = send("setNtripCasterMountPoints,MP" + std::to_string(n) + ",off,\"\",No,\"\",\"\",basic",
                          false);
            rc != 0) {
            return rc;
        }
    }
    std::vector<std::string> replies;
    if (int rc = send("setNtripCasterSettings,off", false, &replies); rc != 0)
        return rc;
    _forward(_casterPort, 0);
    if (!replies.empty())
        _logger.debug("NtripCasterSubsystem::_stop resp = " + replies.front());
    return 0;
}

int NtripCasterSubsystem::_forward(int casterPort, int externalPort) {
    std::string module;
    ConfigUtil::getInstance().getString("mosaic_config.IP", module);
    std::string failed;
    for (const char* iface : {"br1", "client0", "ppp0"}) {
        if (_seams.forwardIn(iface, externalPort, module, casterPort))
            failed += (failed.empty() ? "" : ", ") + std::string(iface);
    }
    if (!failed.empty()) {
        _logger.error("NtripCasterSubsystem - the caster's port " + std::to_string(externalPort) +
                      " could not be forwarded on " + failed + " (taken, or the forwarding script failed)");
    }
    return 0;
}
