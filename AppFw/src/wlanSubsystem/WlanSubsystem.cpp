/*
 * Turns the par.wlan and power settings into module power, loaded drivers and a shell-readable
 * configuration file, then runs the Wi-Fi script. Start-up and each matching notification lead to
 * handleTolkConfigUpdate, which compares the settings with the copies kept in the fields and acts
 * only on differences. That work, the notifications it sets off and the destructor's wait share
 * the recursive networkAddressLock. initialize must load the script and file names before the
 * first update uses them.
 */
#include "wlanSubsystem/WlanSubsystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "config/WirelessRegSettings.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgType.h"
#include "osActions/OsActions.h"
#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "util/ReceiverInfo.h"
#include "util/StringUtils.h"
#include "util/TextUtils.h"

namespace {

constexpr const char* kModuleGpio = "/sys/class/gpio/gpio134/value";

// The status is dropped, so a key that getString does not fill reads as empty, just like one set
// to nothing.
std::string readKey(const std::string& key) {
    std::string value;
    ConfigUtil::getInstance().getString(key, value);
    return value;
}

}  // namespace

WlanSubsystem::WlanSubsystem() : _logger(DebugLogger::getInstance().getLogger("WlanSubsystem")) {
    // Without a system notification centre no observer is made, and the destructor then has
    // nothing to remove.
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, _centre) == 0 && _centre) {
        _observer = std::make_unique<SharedLockObserver<WlanSubsystem, SysReinitNotification>>(
            *this, &WlanSubsystem::reInit, networkAddressLock());
        _centre->addObserver(*_observer);
    }
}

WlanSubsystem::~WlanSubsystem() {
    if (_centre && _observer) {
        // Removal comes before the wait for the lock: the other way round, a new delivery could
        // start after the wait and run on a destroyed object.
        _centre->removeObserver(*_observer);
        // A delivery already past the check ends before the object goes.
        std::lock_guard<std::recursive_mutex> drained(networkAddressLock());
    }
}

const char* WlanSubsystem::name() const {
    return "Wlan_subsystem";
}

void WlanSubsystem::initialize(Poco::Util::Application&) {
    _logger.debug("WlanSubsystem::initialize");
    std::lock_guard<std::recursive_mutex> guard(networkAddressLock());
    _wifiScript = readKey("wlan_config.wifi_script");
    _confFile = readKey("wlan_config.wlan_conf_file");
    _apIf = readKey("wlan_config.ap_if");
    _cliIf = readKey("wlan_config.cli_if");
    _brIf = readKey("wlan_config.br_if");
    _driverScript = readKey("wlan_config.wifi_bt_fw_reload_script");
    // Read once: a country set later takes effect at the next start.
    _country = WirelessRegSettings::instance()->getWiFiCountryCode();
    // Comes before the forced update, so that the update already reads the generated name and
    // writes it to the file.
    generateApName();
    handleTolkConfigUpdate(true);
}

// Only logs: the observer stays subscribed until the destructor.
void WlanSubsystem::uninitialize() {
    _logger.debug("WlanSubsystem::uninitialize");
}

// Fills in only settings that are empty, so values a user chose survive a restart. Spaces in the
// model become dashes: model "X 1" with serial 123 gives X-1-AP-123.
void WlanSubsystem::generateApName() {
    std::string model = readKey("par.rcv.model");
    vccommon::replace_all(model, " ", "-");
    std::string serial = zek::ReceiverInfo::instance().sn();
    // A receiver without a serial number falls back to id(5), for the name as well.
    if (serial.empty()) {
        serial = zek::ReceiverInfo::instance().id(5);
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    if (readKey("par.wlan.ap.name").empty()) {
        config.setString("par.wlan.ap.name", fmt::format("{}-AP-{}", model, serial), true);
    }
    if (readKey("par.wlan.ap.passwd").empty()) {
        config.setString("par.wlan.ap.passwd", serial, true);
    }
}

// A missing notification or an empty key counts as a change of everything. Other keys must begin
// with one of the three prefixes; rfind with position 0 compares only at the start of the key.
void WlanSubsystem::reInit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    const std::string key = notification ? notification->getKey() : std::string();
    const auto startsWith = [&key](const char* prefix) { return key.rfind(prefix, 0) == 0; };
    if (!key.empty() && !startsWith("par.wlan.") && !startsWith("par.net.ip.") && !startsWith("par.pwr.wifi_bt.")) {
        return;
    }
    _logger.debug(fmt::format("WlanSubsystem::{}: key: {}", "reInit", key));
    handleTolkConfigUpdate(false);
}

void WlanSubsystem::handleTolkConfigUpdate(bool force) {
    std::lock_guard<std::recursive_mutex> guard(networkAddressLock());
    _logger.debug("WlanSubsystem::handleTolkConfigUpdate");
    // Built on the first call and kept. The table holds the addresses of this object's own
    // members, so a copied or moved object would still write to the old one.
    if (_keys.empty()) {
        _keys = {{"mode", &_mode},
                 {"ap.name", &_apName},
                 {"ap.passwd", &_apPasswd},
                 {"ap.ip", &_apIp},
                 {"ap.mask", &_apMask},
                 {"ap.hidessid", &_apHideSsid},
                 {"client.network", &_clientNetwork},
                 {"client.username", &_clientUsername},
                 {"client.passwd", &_clientPasswd}};
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    bool changed = false;
    // Ends up in the file as net_update: yes for a forced pass, a changed mode or a changed power
    // state, no when, for instance, only ap.name differs.
    bool netUpdate = force;
    for (const auto& [suffix, field] : _keys) {
        std::string value;
        config.getString(fmt::format("{}.{}", "par.wlan", suffix), value);
        // The fields hold what the last pass saw. A setting that getString does not fill counts as
        // empty and so clears its field.
        if (value == *field) {
            continue;
        }
        *field = value;
        changed = true;
        // The access point's address and mask are also the network's own, so a change is copied to
        // par.net.ip.
        if (suffix == "ap.ip") {
            config.setString("par.net.ip.addr", value, true);
        } else if (suffix == "ap.mask") {
            config.setString("par.net.ip.mask", value, true);
        } else if (suffix == "mode") {
            netUpdate = true;
        }
    }
    std::string power;
    // A power key that cannot be read counts as on. As _moduleOn starts out true, a first pass
    // that finds the module on neither switches power nor loads drivers.
    const bool moduleOn = config.getString("par.pwr.wifi_bt.power", power) != 0 || util::TOLKBool(power);
    if (moduleOn != _moduleOn) {
        _moduleOn = moduleOn;
        netUpdate = true;
        onPowerModeChanged();
    }
    // This ends the chain of notifications: the one posted below has a key that reInit accepts,
    // but by then the fields equal the settings, so that pass stops here.
    if (!changed) {
        return;
    }
    _logger.debug("WLAN reconfigure...");
    // The file is written before the script runs, because the script applies what it holds.
    createWlanConfFile(netUpdate);
    platform::commandRunner().runShell(configuredPath(_wifiScript));
    std::shared_ptr<zek::NotificationCenter> centre;
    if (config.getNotificationCenter(eMsgType::SYSTEM, centre) == 0 && centre) {
        centre->postNotification(new SysReinitNotification("par.net.ip."));
    }
}

// Called with networkAddressLock held by handleTolkConfigUpdate, so whoever else needs that lock
// waits through the pause and the driver script.
void WlanSubsystem::onPowerModeChanged() {
    const std::string script = configuredPath(_driverScript);
    if (_moduleOn) {
        _logger.notice("Power ON WLAN/BT module and load drivers...");
        zek::gpio::write_gpio(kModuleGpio, "1");
        // The module gets 200 ms under power before its drivers are loaded.
        platform::clock().sleepFor(std::chrono::milliseconds(200));
        platform::commandRunner().runShell(fmt::format("{} load", script));
    } else {
        _logger.notice("Power OFF WLAN/BT module and unload drivers");
        // The reverse of switching on: the drivers are unloaded while the module still has power,
        // which is cut last.
        platform::commandRunner().runShell(fmt::format("{} unload", script));
        zek::gpio::write_gpio(kModuleGpio, "0");
    }
}

std::string WlanSubsystem::confLine(const std::string& name, const std::string& value) {
    std::string line = name + "=\"";
    for (char c : value) {
        // These four stay special to a shell inside double quotes, so a$b is written as a\$b. The
        // backslash must be among them: a value ending in one would otherwise escape the closing
        // quote.
        if (c == '"' || c == '\\' || c == '$' || c == '`') {
            line += '\\';
        }
        line += c;
    }
    return line + "\"\n";
}

void WlanSubsystem::createWlanConfFile(bool netUpdate) {
    // All fourteen lines are written each time; an empty field gives name="" and not a missing
    // line.
    const std::string content = confLine("wlan_mode", _mode) + confLine("ap_iface", _apIf) +
                                confLine("cli_iface", _cliIf) + confLine("br_iface", _brIf) +
                                confLine("ap_ip", _apIp) + confLine("ap_mask", _apMask) +
                                confLine("ap_name", _apName) + confLine("ap_hidessid", _apHideSsid) +
                                confLine("ap_pass", _apPasswd) + confLine("cli_network", _clientNetwork) +
                                confLine("cli_pass", _clientPasswd) + confLine("cli_user", _clientUsername) +
                                confLine("net_update", netUpdate ? "yes" : "no") + confLine("country", _country);
    // An empty file name is kept away from configuredPath, so it ends in the error below and
    // nothing is written.
    const std::string path = _confFile.empty() ? std::string() : configuredPath(_confFile);
    if (path.empty()) {
        _logger.error(fmt::format("Unable to create WiFi configuration file {}\n", _confFile));
        return;
    }
    // The whole text reaches the file or nothing does; the file is never wider than its owner.
    platform::ReplaceOptions options;
    options.side = path + ".tmp";
    const platform::FileWrite wrote = platform::replaceFile(path, content, options);
    // These lines are logged whether or not the replacement succeeded.
    for (const std::string& line : wrote.setAside) {
        _logger.error(line);
    }
    if (!wrote.done) {
        _logger.error(
            fmt::format("Unable to create WiFi configuration file {}: {}\n", _confFile, wrote.error));
    }
}
