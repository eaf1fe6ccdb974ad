#include "ntripSubsystem/NtripClientSubsystem.h"

#include <algorithm>
#include <utility>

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

namespace {

const char* const kGgaTexts[] = {"auto", "off", "sec1", "sec5", "sec10", "sec60"};
// "Initialization error"
constexpr int kNoConnectionError = 1;

}  // namespace

NtripClientSubsystem::NtripClientSubsystem() : NtripClientSubsystem(Seams{}) {}

NtripClientSubsystem::NtripClientSubsystem(Seams seams)
    : _logger(DebugLogger::getInstance().getLogger("NtripClientSubsystem")), _seams(std::move(seams)) {
    if (!_seams.sendMsg)
        _seams.sendMsg = ntrip::moduleSender();
    if (!_seams.resolve)
        _seams.resolve = ntrip::hostResolver();
    if (!_seams.forwardOut)
        _seams.forwardOut = ntrip::outgoingForward();
    if (!_seams.unforwardOut)
        _seams.unforwardOut = ntrip::outgoingUnforward();
    if (!_seams.forwardFailed)
        _seams.forwardFailed = [](int port) { return MosaicForwarder::getInstance().outFailed(port); };
    _fwdAddress = ntrip::forwardAddress();
    _fwdPort = ntrip::forwardPort();
    _thread.start(*this);
}

NtripClientSubsystem::~NtripClientSubsystem() {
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

const char* NtripClientSubsystem::name() const {
    return "NtripClientSubsystem";
}

void NtripClientSubsystem::initialize(Poco::Util::Application&) {
    _logger.debug("initialize");
    _terminal = std::make_unique<NtripTolkController>("ntrip_a");
    _terminal->initialize(false);
    // Both, so that an error stored by an earlier run is not shown beside a live connection.
    writeKey("par.ntrip.state", "off");
    writeKey("par.ntrip.error", "none");
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.getNotificationCenter(eMsgType::SYSTEM, _systemCentre) != 0 || !_systemCentre) {
        _logger.warning("Unable to subscribe on SYSTEM event");
    } else {
        _reinitObserver = std::make_unique<Poco::NObserver<NtripClientSubsystem, SysReinitNotification>>(
            *this, &NtripClientSubsystem::reinit);
        _systemCentre->addObserver(*_reinitObserver);
    }
    if (config.getNotificationCenter(eMsgType::SBF, _sbfCentre) != 0 || !_sbfCentre) {
        _logger.warning("Unable to subscribe on SBF Notification event");
    } else {
        _statusObserver =
            std::make_unique<KindObserver<NtripClientSubsystem, SbfNotificationNTRIPClientStatus>>(
                *this, &NtripClientSubsystem::onStatusBlock);
        _sbfCentre->addObserver(*_statusObserver);
        requestStatusOutput();
    }
    MosaicForwarder::getInstance();
    reinit(nullptr);
}

void NtripClientSubsystem::uninitialize() {}

int NtripClientSubsystem::ggaMode(int seconds) {
    if (seconds < 0)
        return 1;
    if (seconds == 0)
        return 0;
    if (seconds < 5)
        return 2;
    if (seconds < 10)
        return 3;
    if (seconds < 60)
        return 4;
    return 5;
}

const char* NtripClientSubsystem::stateText(int status) {
    return ntrip::stateText(status);
}

const char* NtripClientSubsystem::errorText(int errorCode) {
    return ntrip::errorText(errorCode);
}

void NtripClientSubsystem::writeKey(const char* key, const std::string& value) {
    ConfigUtil::getInstance().setString(key, value, true);
}

void NtripClientSubsystem::reinit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    _logger.debug("reinit");
    if (notification) {
        const std::string& key = notification->getKey();
        if (!key.empty() && key.find(".ntrip.") == std::string::npos)
            return;
        if (_logger.trace())
            _logger.trace("reinit: " + key);
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string mode, protocol = "ntrip1", address = "0.0.0.0", user, password, mountPoint,
                      dataPort = "dev/ntrip/a";
    int port = 0, nmea = 0;
    config.getString("par.ntrip.mode", mode);
    config.getString("par.ntrip.caster.protocol", protocol);
    config.getString("par.ntrip.caster.addr", address);
    config.getInt("par.ntrip.caster.port", port);
    config.getString("par.ntrip.caster.user", user);
    config.getString("par.ntrip.caster.passwd", password);
    config.getString("par.ntrip.caster.mountpt", mountPoint);
    config.getInt("par.ntrip.caster.nmea", nmea);
    config.getString("par.ntrip.data.port", dataPort);
    std::replace(dataPort.begin(), dataPort.end(), '/', '.');
    std::string profile = "NTR1";
    config.getString("par." + dataPort + ".profile", profile);
    bool changed = false, enabled = false, leftRole = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        leftRole = _enabled && mode != "on" && mode != "true";
        changed |= update(_enabled, mode == "on" || mode == "true");
        if (protocol == "ntrip1")
            changed |= update(_version, ntrip::EVersion::V1);
        if (protocol == "http")
            changed |= update(_version, ntrip::EVersion::V2);
        changed |= update(_casterAddress, address);
        changed |= update(_casterPort, port);
        changed |= update(_user, user);
        changed |= update(_password, password);
        changed |= update(_mountPoint, mountPoint);
        changed |= update(_ggaMode, ggaMode(nmea));
        changed |= update(_profile, profile);
        enabled = _enabled;
        if (changed)
            ++_generation;
    }
    if (!changed)
        return;
    // The name is looked up and the forward made by the worker: a name server that does not
    // answer never holds the set that changed a setting.
    {
        std::lock_guard<std::mutex> lock(_sleepMutex);
        _wake = true;
    }
    _sleepCv.notify_all();
    if (enabled) {
        // The state follows the module's status blocks from here on.
        _start();
    } else if (mode != "server" || leftRole) {
        // While the server role holds the shared connection only leaving the client role switches
        // it off (before the server's own command): a changed client setting leaves it alone.
        _stop();
        // No longer the active role: its state goes back to off once.
        std::lock_guard<std::mutex> lock(_mutex);
        _lastState = "off";
        _lastError = "none";
        writeKey("par.ntrip.state", "off");
        writeKey("par.ntrip.error", "none");
    }
}

void NtripClientSubsystem::reconfig() {
    _logger.debug("reconfig");
    std::lock_guard<std::mutex> forwarding(_forwardMutex);
    std::string address;
    int port = 0;
    bool enabled = false, wasFailed = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        address = _resolvedAddress;
        port = _casterPort;
        enabled = _enabled;
        wasFailed = _forwardFailed;
    }
    bool failed = false;
    if (!address.empty() && port > 0) {
        failed = _seams.forwardOut("gps0", _fwdPort, address, port);
        _forwardedAddress = address;
        _forwardedPort = port;
    } else if (enabled) {
        // No caster, or a name that does not resolve: nothing is dialled in its place, yet the
        // module dials the forward port while the client is on, so the port stays ours, passing
        // nothing.
        if (_forwardedAddress != MosaicForwarder::kHoldAddress || _forwardedPort != 0 || wasFailed)
            failed = _seams.forwardOut("gps0", _fwdPort, MosaicForwarder::kHoldAddress, 0);
        _forwardedAddress = MosaicForwarder::kHoldAddress;
        _forwardedPort = 0;
    } else if (!_forwardedAddress.empty()) {
        // Switched off with no caster to reach: the port is let go.
        failed = _seams.unforwardOut("gps0", _fwdPort, _forwardedAddress, _forwardedPort);
        if (!failed)
            _forwardedAddress.clear();
    }
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        was = std::exchange(_forwardFailed, failed);
    }
    if (failed && !was)
        _logger.warning("The forward of the module's client connection to the caster failed; trying again");
    else if (!failed && was)
        _logger.information("The forward of the module's client connection to the caster is made");
}

void NtripClientSubsystem::showWaiting() {
    std::string state, error;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_enabled || !_waitingForName)
            return;
        if (update(_lastState, std::string(stateText(ntrip::kWaitStatus))))
            state = _lastState;
        if (update(_lastError, std::string(errorText(ntrip::kResolvingFailed))))
            error = _lastError;
    }
    if (!state.empty())
        writeKey("par.ntrip.state", state);
    if (!error.empty())
        writeKey("par.ntrip.error", error);
}

void NtripClientSubsystem::requestStatusOutput() {
    // The module sends its client status blocks only when an output stream names them: the
    // stream of 1 s on the SBF port, added to what it already carries.
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string port;
    config.getString("mosaic_config.SBF_port.name", port);
    std::string stream;
    for (int i = 1; i <= 10 && stream.empty(); ++i) {
        const std::string name = "Stream" + std::to_string(i);
        int ms = 0;
        if (config.getInt("mosaic_stream_intervals_ms." + name, ms) == 0 && ms == 1000)
            stream = name;
    }
    if (port.empty() || stream.empty()) {
        _logger.warning("No SBF port or stream of 1 s: the client status is not requested");
        return;
    }
    std::vector<std::string> replies;
    if (_seams.sendMsg("setSBFOutput," + stream + "," + port + ",+NTRIPClientStatus,sec1", replies, false) !=
        0)
        _logger.error("NtripClientSubsystem: the module refused the client status output");
}

int NtripClientSubsystem::_start() {
    std::string command;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto* field : {&_profile, &_user, &_password, &_mountPoint}) {
            if (!ntrip::isValidField(*field)) {
                // Which field, never its text: it may be the password.
                _logger.error(
                    "NtripClientSubsystem::_start - a client setting holds a blank, comma, quote or "
                    "control character; client on not sent");
                return 1;
            }
        }
        command = "setNTRIPSettings," + _profile + ",Client," + _fwdAddress + "," + std::to_string(_fwdPort) +
                  "," + _user + "," + _password + "," + _mountPoint + "," +
                  (_version == ntrip::EVersion::V1 ? "v1" : "v2") + "," + kGgaTexts[_ggaMode];
    }
    std::vector<std::string> replies;
    // Quiet: the command carries the password.
    const int rc = _seams.sendMsg(command, replies, true);
    if (rc != 0) {
        _logger.error("NtripClientSubsystem::_start - the module refused the client settings (" +
                      std::to_string(rc) + ")");
    }
    return rc;
}

int NtripClientSubsystem::_stop() {
    std::string profile;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        profile = _profile;
    }
    if (!ntrip::isValidField(profile)) {
        _logger.error("NtripClientSubsystem::_stop - invalid profile; client off not sent");
        return 1;
    }
    std::vector<std::string> replies;
    const int rc = _seams.sendMsg("setNTRIPSettings," + profile + ",off", replies, false);
    _logger.debug("NtripClientSubsystem::_stop resp = " +
                  (replies.empty() ? std::string() : replies.front()));
    return rc;
}

void NtripClientSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    while (_running) {
        std::string address;
        int port = 0;
        std::uint64_t generation = 0;
        bool lookup = false, enabled = false, failed = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            address = _casterAddress;
            port = _casterPort;
            generation = _generation;
            lookup =
                generation != _lookedUp || (_resolvedAddress.empty() && ntrip::namesCaster(address, port));
            enabled = _enabled;
            failed = _forwardFailed;
        }
        if (lookup) {
            std::string resolved;
            if (ntrip::namesCaster(address, port)) {
                if (_logger.trace())
                    _logger.trace("try to resolve ntrip caster ip by name");
                resolved = _seams.resolve(address);
            }
            bool current = false;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                current = _generation == generation;
                if (current) {
                    _lookedUp = generation;
                    _resolvedAddress = resolved;
                    _waitingForName = resolved.empty() && ntrip::namesCaster(address, port);
                }
            }
            // A setting that changed meanwhile is looked up at once.
            if (!current)
                continue;
            ntrip::noteCasterAddress(address, resolved);
            reconfig();
            showWaiting();
        } else if (enabled && (failed || _seams.forwardFailed(_fwdPort))) {
            reconfig();
        }
        std::unique_lock<std::mutex> lock(_sleepMutex);
        _sleepCv.wait_for(lock, _seams.resolveInterval, [this] { return !_running || _wake; });
        _wake = false;
    }
}

void NtripClientSubsystem::onStatusBlock(
    const Poco::AutoPtr<SbfNotificationNTRIPClientStatus>& notification) {
    const auto& b = notification->block;
    if (!b || b->size() < 15)
        return;
    const int n = (*b)[14];
    // No connection at all while the client is on: the module did not take it (or lost it), which
    // is an error, not a quiet off.
    int status = 0, error = kNoConnectionError;
    if (n > 0 && b->size() >= 19) {
        status = (*b)[17];
        error = (*b)[18];
    }
    updateStatus(status, error);
}

void NtripClientSubsystem::updateStatus(int status, int errorCode) {
    std::string state, error;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Only the active role writes the shared state keys (the server's profile writes them too).
        if (!_enabled)
            return;
        // The module's own status says only that nothing answers at the forward.
        state = stateText(_waitingForName ? ntrip::kWaitStatus : status);
        error = errorText(_waitingForName ? ntrip::kResolvingFailed : errorCode);
        if (state == _lastState)
            state.clear();
        else
            _lastState = state;
        if (error == _lastError)
            error.clear();
        else
            _lastError = error;
    }
    if (!state.empty())
        writeKey("par.ntrip.state", state);
    if (!error.empty())
        writeKey("par.ntrip.error", error);
}
