#include "ntripSubsystem/NtripServerSubsystem.h"

#include <algorithm>

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/NotificationCenter.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "ntripSubsystem/NtripDefaults.h"
#include "ntripSubsystem/NtripTolkController.h"
#include "sbfSubsystem/SbfNotification.h"
#include "util/NetUtils.h"

using ntrip::update;

NtripServerSubsystem::NtripServerSubsystem() : NtripServerSubsystem(Seams{}) {}

NtripServerSubsystem::NtripServerSubsystem(Seams seams)
    : _logger(DebugLogger::getInstance().getLogger("NtripServerSubsystem")), _seams(std::move(seams)) {
    if (!_seams.sendMsg)
        _seams.sendMsg = ntrip::moduleSender();
    if (!_seams.resolve)
        _seams.resolve = ntrip::hostResolver();
    if (!_seams.forwardOut)
        _seams.forwardOut = ntrip::outgoingForward();
    if (!_seams.unforwardOut)
        _seams.unforwardOut = ntrip::outgoingUnforward();
    const std::string fwd = ntrip::forwardAddress();
    // The three servers take the ports after the client's.
    const int fwdBase = ntrip::forwardPort();
    for (int j = 0; j < 3; ++j) {
        _profiles[j].fwdAddress = fwd;
        _profiles[j].fwdPort = fwdBase + 1 + j;
        _profiles[j].profile = "NTR" + std::to_string(j + 1);
    }
    _thread.start(*this);
}

NtripServerSubsystem::~NtripServerSubsystem() {
    {
        std::lock_guard<std::mutex> lock(_sleepMutex);
        _running = false;
    }
    _sleepCv.notify_all();
    _thread.join();
    if (_systemCentre && _reinitObserver)
        _systemCentre->removeObserver(*_reinitObserver);
    if (_sbfCentre && _statusObserver)
        _sbfCentre->removeObserver(*_statusObserver);
}

const char* NtripServerSubsystem::name() const {
    return "NtripServerSubsystem";
}

void NtripServerSubsystem::uninitialize() {}

std::string NtripServerSubsystem::key(int profile, const std::string& name) {
    if (profile == 0) {
        const bool own = name == "mode" || name == "data.port" || name == "state" || name == "error";
        return (own ? "par.ntrip." : "par.ntrip.server.") + name;
    }
    return "app.ntrip.server._" + std::to_string(profile) + "." + name;
}

int NtripServerSubsystem::connectionIndex(const std::string& profile) {
    if (profile.size() != 4 || profile.compare(0, 3, "NTR") != 0)
        return 0;
    return profile[3] >= '1' && profile[3] <= '4' ? profile[3] - '0' : 0;
}

void NtripServerSubsystem::initialize(Poco::Util::Application&) {
    _logger.debug("NtripServerSubsystem::initialize");
    for (int j = 1; j <= 2; ++j) {
        _terminals[j] =
            std::make_unique<NtripTolkController>(std::string("ntrip_") + static_cast<char>('a' + j));
        _terminals[j]->initialize(false);
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.getNotificationCenter(eMsgType::SYSTEM, _systemCentre) != 0 || !_systemCentre) {
        _logger.warning("Unable to subscribe on SYSTEM event");
    } else {
        _reinitObserver = std::make_unique<Poco::NObserver<NtripServerSubsystem, SysReinitNotification>>(
            *this, &NtripServerSubsystem::reinit);
        _systemCentre->addObserver(*_reinitObserver);
    }
    if (config.getNotificationCenter(eMsgType::SBF, _sbfCentre) != 0 || !_sbfCentre) {
        _logger.warning("Unable to subscribe on SBF Notification event");
    } else {
        _statusObserver =
            std::make_unique<KindObserver<NtripServerSubsystem, SbfNotificationNTRIPServerStatus>>(
                *this, &NtripServerSubsystem::onStatusBlock);
        _sbfCentre->addObserver(*_statusObserver);
    }
    MosaicForwarder::getInstance();
    reinit(nullptr);
}

void NtripServerSubsystem::reinit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    _logger.debug("NtripServerSubsystem::reinit");
    if (notification) {
        const std::string& k = notification->getKey();
        if (!k.empty() && k.find(".ntrip.") == std::string::npos)
            return;
        if (_logger.trace())
            _logger.trace("reinit: " + k);
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    for (int j = 0; j < 3; ++j) {
        std::string mode, protocol = "ntrip1", address = "0.0.0.0", user, password, mountPoint,
                          dataPort = "dev/ntrip/a", profile = "NTR1";
        int port = 0;
        config.getString(key(j, "mode"), mode);
        config.getString(key(j, "protocol"), protocol);
        config.getString(key(j, "addr"), address);
        config.getInt(key(j, "port"), port);
        config.getString(key(j, "user"), user);
        config.getString(key(j, "passwd"), password);
        config.getString(key(j, "mountpt.name"), mountPoint);
        config.getString(key(j, "data.port"), dataPort);
        std::replace(dataPort.begin(), dataPort.end(), '/', '.');
        config.getString("par." + dataPort + ".profile", profile);
        const bool enabled = j == 0 ? mode == "server" : mode == "on" || mode == "true";
        // Profile 0 shares its mode and module connection with the client, whose "on" and "true"
        // mean client: that role's own command takes the connection.
        const bool clientRole = j == 0 && (mode == "on" || mode == "true");

        bool changed = false, leftRole = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            server_cfg& p = _profiles[j];
            leftRole = j == 0 && p.enabled && !enabled;
            changed |= update(p.enabled, enabled);
            if (protocol == "ntrip1")
                changed |= update(p.version, ntrip::EVersion::V1);
            if (protocol == "http")
                changed |= update(p.version, ntrip::EVersion::V2);
            changed |= update(p.casterAddress, address);
            changed |= update(p.casterPort, port);
            changed |= update(p.user, user);
            changed |= update(p.password, password);
            changed |= update(p.mountPoint, mountPoint);
            changed |= update(p.profile, profile);
            if (changed)
                ++p.generation;
        }
        if (!changed)
            continue;
        // The name is looked up and the forward made by the worker: a name server that does not
        // answer never holds the set that changed a setting.
        {
            std::lock_guard<std::mutex> lock(_sleepMutex);
            _wake = true;
        }
        _sleepCv.notify_all();
        if (enabled) {
            start(j);
        } else if (j != 0 || (leftRole && !clientRole)) {
            // Profile 0 switches the shared connection off only as it leaves the server role, and
            // never under the client that has just taken it: at every start its first read finds
            // its settings changed while the connection is the client's.
            stop(j);
        }
        if (leftRole && !clientRole) {
            // The shared keys go back to off once as profile 0 stops being the active role.
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _profiles[0].lastState = "off";
                _profiles[0].lastError = "none";
            }
            config.setString(key(0, "state"), "off", true);
            config.setString(key(0, "error"), "none", true);
        }
    }
}

void NtripServerSubsystem::reconfig(int profile) {
    _logger.debug("NtripServerSubsystem::reconfig");
    std::lock_guard<std::mutex> forwarding(_forwardMutex);
    std::string address, forwarded;
    int fwdPort = 0, port = 0, forwardedPort = 0;
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        server_cfg& p = _profiles[profile];
        address = p.resolvedAddress;
        fwdPort = p.fwdPort;
        port = p.casterPort;
        forwarded = p.forwardedAddress;
        forwardedPort = p.forwardedPort;
        // No caster, or a name that does not resolve: nothing is dialled in its place, yet the
        // module dials the forward port while the profile is on, so the port stays ours, passing
        // nothing. Switched off, it is let go.
        hold = (address.empty() || port <= 0) && p.enabled;
        if (hold) {
            address = MosaicForwarder::kHoldAddress;
            port = 0;
        }
        p.forwardedAddress = address.empty() || (port <= 0 && !hold) ? std::string() : address;
        p.forwardedPort = port;
    }
    if (!hold && (address.empty() || port <= 0)) {
        if (!forwarded.empty())
            _seams.unforwardOut("gps0", fwdPort, forwarded, forwardedPort);
        return;
    }
    _seams.forwardOut("gps0", fwdPort, address, port);
}

void NtripServerSubsystem::showWaiting(int profile) {
    std::string state, error;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        server_cfg& p = _profiles[profile];
        if (!p.enabled || !p.waitingForName)
            return;
        if (update(p.lastState, std::string(ntrip::stateText(ntrip::kWaitStatus))))
            state = p.lastState;
        if (update(p.lastError, std::string(ntrip::errorText(ntrip::kResolvingFailed))))
            error = p.lastError;
    }
    if (!state.empty())
        ConfigUtil::getInstance().setString(key(profile, "state"), state, true);
    if (!error.empty())
        ConfigUtil::getInstance().setString(key(profile, "error"), error, true);
}

int NtripServerSubsystem::start(int profile) {
    std::string command;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const server_cfg& p = _profiles[profile];
        if (p.password.empty() || p.mountPoint.empty() || p.fwdAddress.empty() || p.fwdPort == 0) {
            _logger.warning("server profile " + std::to_string(profile) + " not configured");
            return 0;
        }
        for (const auto* field : {&p.profile, &p.fwdAddress, &p.user, &p.password, &p.mountPoint}) {
            if (!ntrip::isValidField(*field)) {
                // Never the text itself: it may be the password.
                _logger.error("server profile " + std::to_string(profile) +
                              ": a setting holds a blank, comma, quote or control character; not sent");
                return 1;
            }
        }
        command = "setNTRIPSettings," + p.profile + ",Server," + p.fwdAddress + "," +
                  std::to_string(p.fwdPort) + "," + p.user + "," + p.password + "," + p.mountPoint + "," +
                  (p.version == ntrip::EVersion::V1 ? "v1" : "v2");
    }
    std::vector<std::string> replies;
    const int rc = _seams.sendMsg(command, replies, true);
    _logger.debug("resp=" + (replies.empty() ? std::string() : replies.front()));
    if (rc != 0)
        _logger.error("server profile " + std::to_string(profile) + ": the module refused the settings");
    return rc;
}

int NtripServerSubsystem::stop(int profile) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        name = _profiles[profile].profile;
    }
    if (!ntrip::isValidField(name)) {
        _logger.error("server profile " + std::to_string(profile) + ": invalid profile; not sent");
        return 1;
    }
    std::vector<std::string> replies;
    const int rc = _seams.sendMsg("setNTRIPSettings," + name + ",off", replies, false);
    _logger.debug("resp=" + (replies.empty() ? std::string() : replies.front()));
    return rc;
}

void NtripServerSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    while (_running) {
        bool again = false;
        for (int j = 0; j < 3 && _running; ++j) {
            std::string address;
            int port = 0;
            std::uint64_t generation = 0;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                const server_cfg& p = _profiles[j];
                address = p.casterAddress;
                port = p.casterPort;
                generation = p.generation;
                // A changed setting, or a caster name that did not resolve yet.
                if (generation == p.lookedUp &&
                    !(p.resolvedAddress.empty() && ntrip::namesCaster(address, port)))
                    continue;
            }
            const bool named = ntrip::namesCaster(address, port);
            const std::string resolved = named ? _seams.resolve(address) : std::string();
            {
                std::lock_guard<std::mutex> lock(_mutex);
                server_cfg& p = _profiles[j];
                if (p.generation != generation) {
                    // Changed meanwhile: looked up again at once.
                    again = true;
                    continue;
                }
                p.lookedUp = generation;
                p.resolvedAddress = resolved;
                p.waitingForName = named && resolved.empty();
            }
            reconfig(j);
            showWaiting(j);
        }
        if (again)
            continue;
        std::unique_lock<std::mutex> lock(_sleepMutex);
        _sleepCv.wait_for(lock, _seams.resolveInterval, [this] { return !_running || _wake; });
        _wake = false;
    }
}

void NtripServerSubsystem::onStatusBlock(
    const Poco::AutoPtr<SbfNotificationNTRIPServerStatus>& notification) {
    const auto& b = notification->block;
    if (!b || b->size() < 15)
        return;
    std::vector<Connection> connections;
    const std::size_t n = (*b)[14];
    // Only sub-blocks that lie inside the block are read.
    for (std::size_t k = 0; k < n && 16 + 4 * k + 2 < b->size(); ++k) {
        connections.push_back({(*b)[16 + 4 * k], (*b)[17 + 4 * k], (*b)[18 + 4 * k]});
    }
    updateStatus(connections);
}

void NtripServerSubsystem::updateStatus(const std::vector<Connection>& connections) {
    for (int j = 0; j < 3; ++j) {
        std::string state, error;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            server_cfg& p = _profiles[j];
            // Profile 0 shares its keys with the client: only the active role writes them.
            if (j == 0 && !p.enabled)
                continue;
            int status = 0, code = 0;
            const int index = connectionIndex(p.profile);
            for (const auto& c : connections) {
                if (c.cdIndex == index) {
                    status = c.status;
                    code = c.errorCode;
                    break;
                }
            }
            const bool reports = p.enabled || (!p.resolvedAddress.empty() && p.casterPort != 0);
            // The module's own status says only that nothing answers at the forward.
            if (p.enabled && p.waitingForName) {
                status = ntrip::kWaitStatus;
                code = ntrip::kResolvingFailed;
            }
            state = reports ? ntrip::stateText(status) : "off";
            error = reports ? ntrip::errorText(code) : "none";
            if (!update(p.lastState, state))
                state.clear();
            if (!update(p.lastError, error))
                error.clear();
        }
        if (!state.empty())
            ConfigUtil::getInstance().setString(key(j, "state"), state, true);
        if (!error.empty())
            ConfigUtil::getInstance().setString(key(j, "error"), error, true);
    }
}
