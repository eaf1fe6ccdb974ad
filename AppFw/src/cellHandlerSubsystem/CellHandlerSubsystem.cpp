/*
 * Keeps the modem settings in step between the configuration, the parameter store and the engine,
 * and controls the engine's worker thread. Settings enter through initialize() and later through
 * reInit(), which is reached from notifications and from the store watch and which gives the
 * engine new parameters and a mode. The loop in run() polls that mode about once a second and
 * starts, restarts or stops the worker to match. _handlerMutex is recursive because the reInit()
 * paths lock it again while holding it, and _spcMutex covers single store accesses. The _stop flag
 * ends the loop, while the engine's terminate flag ends the worker.
 */
#include "cellHandlerSubsystem/CellHandlerSubsystem.h"

#include <chrono>
#include <iostream>
#include <regex>
#include <system_error>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgType.h"
#include "osActions/OsActions.h"
#include "platform/Clock.h"
#include "util/StringUtils.h"

using namespace cell_handler;

namespace {

constexpr const char* kPowerGpio = "/sys/class/gpio/gpio187/value";
constexpr const char* kSwitchOnGpio = "/sys/class/gpio/gpio188/value";
constexpr const char* kState = "par.com.c.cur.state";
constexpr const char* kCellReport = "par.com.c.cur.report";
constexpr const char* kVname = "par.com.c.vname";
constexpr const char* kVvalue = "par.com.c.vvalue";
constexpr const char* kCcid = "par.rcv.ver.cell.SIM_CCID";

// The text settings the store holds, with their keys.
struct StoredText {
    const char* name;
    const char* key;
    // A pointer to member lets one loop compare the same field in several parameter sets.
    std::string cell_control_param_t::*member;
};
// readSettings() and takeStoredSettings() spell out the same keys by hand, and the filter in
// reInit() lists their numbers, so an added setting touches all of them.
constexpr StoredText kStoredTexts[] = {
    {"cellular/sim_pin", "par.com.c.var._0.value", &cell_control_param_t::simpin},
    {"gprs/apn", "par.com.c.var._1.value", &cell_control_param_t::apn},
    {"gprs/username", "par.com.c.var._2.value", &cell_control_param_t::username},
    {"gprs/password", "par.com.c.var._3.value", &cell_control_param_t::password},
    {"gprs/pdp", "par.com.c.var._8.value", &cell_control_param_t::pdp_type}};

void pauseFor(int ms) {
    platform::clock().sleepFor(std::chrono::milliseconds(ms));
}

// Their values are never shown: the selection of these names shows an empty value.
bool hiddenVariable(const std::string& name) {
    return name == "cell.pin" || name == "ppp.password";
}

}  // namespace

CellHandlerSubsystem::CellHandlerSubsystem()
    : _config(ConfigUtil::getInstance()),
      _logger(DebugLogger::getInstance().getLogger("CellHandlerSubsystem")),
      _engine(_config),
      _variables{{"cell.pin", "par.com.c.var._0.value"},         {"cell.gprs.apn", "par.com.c.var._1.value"},
                 {"ppp.name", "par.com.c.var._2.value"},         {"ppp.password", "par.com.c.var._3.value"},
                 {"ppp.addr", "par.com.c.var._4.value"},         {"cell.roam.mode", "par.com.c.var._5.value"},
                 {"cell.roam.status", "par.com.c.var._6.value"}, {"cell.op.name", "par.com.c.var._7.value"},
                 {"cell.pdp_type", "par.com.c.var._8.value"},    {"cell.sq", "par.com.c.var._9.value"}} {}

// The subscription goes first because its callback uses this object. Both flags are set before the
// joins, so that run() and the worker can return. run() joins the worker on its way out; the last
// check covers one still joinable, since destroying a joinable std::thread ends the program.
CellHandlerSubsystem::~CellHandlerSubsystem() {
    stopWatch();
    _stop.store(true);
    _engine.set_terminate(true);
    if (_control.isRunning()) {
        _control.join();
    }
    if (_worker.joinable()) {
        _worker.join();
    }
}

const char* CellHandlerSubsystem::name() const {
    return "CellHandlerSubsystem";
}

// Drops the status of getString(), so a caller that must notice a failed read calls getString()
// itself, as initialize() does for par.com.c.id.
std::string CellHandlerSubsystem::readString(const std::string& key, const std::string& fallback) {
    std::string value = fallback;
    _config.getString(key, value);
    return value;
}

// Callers take 0 as found and anything else as missing from the store. The lock covers this one
// access, not a read followed by a write.
int CellHandlerSubsystem::spcGet(const std::string& name, std::string& value) {
    std::lock_guard<std::mutex> lock(_spcMutex);
    return _spc.getPar(name, value);
}

std::string CellHandlerSubsystem::readSpc(const std::string& name) {
    std::string value;
    spcGet(name, value);
    return value;
}

bool CellHandlerSubsystem::takeable(const std::string& name, const std::string& stored) {
    const std::string fault = util::settingTextFault(stored);
    if (fault.empty()) {
        return true;
    }
    // Taken, it would stop every later save of the settings: the configured value stays.
    _logger.warning(
        fmt::format("CellHandlerSubsystem: the parameter store's {} holds {}, which a setting cannot "
                    "hold: not taken",
                    name, fault));
    return false;
}

void CellHandlerSubsystem::spcSet(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(_spcMutex);
    _spc.setPar(name, value);
}

void CellHandlerSubsystem::writeState(const std::string& state) {
    _config.setString(kState, state, true);
}

void CellHandlerSubsystem::writeReport(const std::string& report) {
    _config.setString(kCellReport, report, true);
}

// An empty result means the name is not in the table; callers test for that before using it as a
// key.
std::string CellHandlerSubsystem::tableKey(const std::string& name) const {
    for (const auto& [variable, key] : _variables) {
        if (variable == name) {
            return key;
        }
    }
    return {};
}

// Does not touch at_tty, so reInit(), which starts from the engine's current set, keeps the one
// initialize() read.
void CellHandlerSubsystem::readSettings(cell_control_param_t& params) {
    _config.getBool("par.com.c.mode", params.cell_enabled);
    _config.getString("par.com.c.var._0.value", params.simpin);
    _config.getString("par.com.c.var._1.value", params.apn);
    _config.getString("par.com.c.var._2.value", params.username);
    _config.getString("par.com.c.var._3.value", params.password);
    _config.getBool("par.com.c.var._5.value", params.allow_roaming);
    _config.getString("par.com.c.var._8.value", params.pdp_type);
}

void CellHandlerSubsystem::initialize(Poco::Util::Application&) {
    // Without a SYSTEM centre no observers are made, and later changes arrive only through the
    // store watch.
    if (_config.getNotificationCenter(eMsgType::SYSTEM, _centre) == 0 && _centre) {
        // reInit is overloaded, so the cast is needed to pick the version that takes a
        // notification.
        _reinitObserver = std::make_unique<Poco::NObserver<CellHandlerSubsystem, SysReinitNotification>>(
            *this, static_cast<void (CellHandlerSubsystem::*)(const Poco::AutoPtr<SysReinitNotification>&)>(
                       &CellHandlerSubsystem::reInit));
        _checkObserver = std::make_unique<Poco::NObserver<CellHandlerSubsystem, CellCheckNotification>>(
            *this, &CellHandlerSubsystem::checkIntermodulationCallback);
        _centre->addObserver(*_reinitObserver);
        _centre->addObserver(*_checkObserver);
    }
    // The card number is read anew after each start.
    _config.setString(kCcid, "", true);

    cell_control_param_t fromConfig;
    _config.getString("cell_config.at_tty", fromConfig.at_tty);
    readSettings(fromConfig);
    // Runs after the configuration is read and before the engine gets the set, so that values from
    // the store win and the engine starts with the merged result.
    takeStoredSettings(fromConfig);

    // Empties the report and the three run-time values that ClearExceptReport() also clears, so
    // that leftovers do not show before the worker runs.
    for (const char* key :
         {kCellReport, "par.com.c.var._4.value", "par.com.c.var._7.value", "par.com.c.var._9.value"}) {
        _config.setString(key, "", true);
    }
    _engine.set_cell_ctrl_param(fromConfig);
    const std::string vname = readString(kVname);
    _engine.set_vname_vvalue(vname, hiddenVariable(vname) ? std::string() : readString(kVvalue));
    // A zero _watch means not subscribed, so a repeated initialize() does not subscribe twice. The
    // callback names no key, so reInit() treats no setting as the one just changed.
    if (_watch == 0) {
        _watch = cSpcStoreWatch::instance().subscribe([this] { reInit(); });
    }

    std::string id = "N/A";
    if (_config.getString("par.com.c.id", id) != 0) {
        _logger.debug("CellHandlerSubsystem initialize: par.com.c.id is missing from the configuration");
    } else {
        // checkIntermodulation() reads _tr9 under the same mutex.
        std::lock_guard<std::recursive_mutex> lock(_handlerMutex);
        if (util::lower(id).find("tr9") != std::string::npos) {
            _tr9 = true;
            _logger.trace("CellHandlerSubsystem initialize: Device equipped with radio modem type TR9.");
        } else {
            _logger.trace("CellHandlerSubsystem initialize: Device equipped with radio modem type non-TR9.");
        }
    }
}

// Cuts off the sources of reInit() but leaves the threads running; stop() or the destructor ends
// those.
void CellHandlerSubsystem::uninitialize() {
    stopWatch();
    if (_centre) {
        if (_reinitObserver) {
            _centre->removeObserver(*_reinitObserver);
        }
        if (_checkObserver) {
            _centre->removeObserver(*_checkObserver);
        }
    }
    _logger.debug("CellHandlerSubsystem uninitialize");
}

void CellHandlerSubsystem::start() {
    if (_control.isRunning()) {
        return;
    }
    _control.setName("CellHandlerSubsystem");
    _control.start(*this);
}

void CellHandlerSubsystem::stop() {
    _logger.information("CellHandlerSubsystem stop");
    _stop.store(true);
    // A worker still looking for a missing modem would hold the control thread for ever.
    _engine.set_terminate(true);
    if (_control.isRunning()) {
        // run() looks at _stop once per pass, so this can wait for its pause of a second as well
        // as for the worker to return.
        _control.join();
    }
}

void CellHandlerSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    _logger.information("CellHandlerSubsystem run");
    writeState("off");
    const bool enabled = _engine.get_cell_ctrl_params().cell_enabled;
    if (enabled) {
        // With the cell off, the modem may still be started once, just to identify it, if the
        // engine reports those details as empty.
        _engine.set_mode(CELL_MODE_ON);
    } else if (_firstRun.load() && _engine.checkModelFwIMEICCIDEmpty()) {
        GetOnlyModelVerIMEI();
    }
    // Until this point an enabling reInit() asks for ON; afterwards it may ask for RESTART.
    _firstRun.store(false);

    // Means that a start was tried, not that the worker is alive. It is set even when the start
    // fails, so the failure is reported once and not retried on each pass.
    bool running = false;
    // The first pass goes by the setting read above; later passes follow the engine's mode, which
    // reInit() may have changed meanwhile.
    int mode = enabled ? CELL_MODE_ON : CELL_MODE_OFF;
    while (!_stop.load()) {
        if (mode == CELL_MODE_ON && !running) {
            _logger.debug("CellHandlerSubsystem run: state becomes running");
            writeState("running");
            // An earlier OFF pass leaves the terminate flag set, which would tell the new worker
            // to quit.
            _engine.set_terminate(false);
            const int rc = cell_work_start(false);
            if (rc != 0) {
                _logger.debug(fmt::format("Can't create cell_work_start {}", CellHandlerT::error_string(rc)));
                writeReport("Internal error");
                _logger.debug("set cell_report_node state vccell internal error");
            } else {
                _logger.debug("thread cell_work: started");
            }
            running = true;
        } else if (mode == CELL_MODE_RESTART) {
            // Set back to ON before the slow part, so that an OFF or another RESTART requested
            // during the join or the pause survives and is seen at the end of this pass.
            _engine.set_mode(CELL_MODE_ON);
            _logger.debug("case CELL_MODE_RESTART");
            writeState("stopping");
            // If termination was already requested the join is skipped here, and cell_work_start()
            // joins what is left.
            if (!_engine.get_terminate()) {
                _engine.set_terminate(true);
                joinCellWorkThread();
                ClearExceptReport();
            }
            _engine.set_terminate(false);
            pauseFor(1000);
            writeState("running");
            const int rc = cell_work_start(false);
            if (rc != 0) {
                _logger.debug(
                    fmt::format("Can't create thread cell_work_start {}", CellHandlerT::error_string(rc)));
                writeReport("Internal error");
            }
            running = true;
        } else if (mode == CELL_MODE_OFF && running) {
            _logger.debug(
                fmt::format("case CELL_MODE_OFF, terminate_cell_work_={}", _engine.get_terminate() ? 1 : 0));
            writeState("stopping");
            _engine.set_terminate(true);
            joinCellWorkThread();
            // Done after the join, when no worker is left to fill the values again.
            ClearRuntimeNodes();
            writeState("off");
            running = false;
        }
        pauseFor(1000);
        mode = _engine.get_mode();
    }
    // Set again because a start or restart pass may have cleared the flag after stop() set it;
    // without it the join could wait on a working modem session.
    _engine.set_terminate(true);
    joinCellWorkThread();
}

int CellHandlerSubsystem::cell_work_start(bool onlyIdentify) {
    // One worker at a time: a worker that ended on its own may still wait to be joined, and one
    // left by a restart may still run.
    if (_worker.joinable()) {
        // Assigning to a std::thread that is still joinable ends the program, so the old one is
        // joined first. The flag is then cleared, or the new worker would inherit the request to
        // quit.
        _engine.set_terminate(true);
        _worker.join();
        _engine.set_terminate(false);
    }
    try {
        _worker = std::thread([this, onlyIdentify] { _engine.cell_work(onlyIdentify); });
    } catch (const std::system_error& e) {
        _logger.information(fmt::format("cell_work_start: {} {}", e.code().value(), e.what()));
        // Callers read 0 as success, so an exception carrying code 0 is turned into EAGAIN.
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

// Does not ask the worker to end: callers set the terminate flag first, except
// GetOnlyModelVerIMEI(), which lets the identification finish by itself.
void CellHandlerSubsystem::joinCellWorkThread() {
    if (!_worker.joinable()) {
        return;
    }
    _logger.debug("joinCellWorkThread:: waiting for thread joined");
    _worker.join();
    _logger.debug("joinCellWorkThread:: joined");
}

void CellHandlerSubsystem::GetOnlyModelVerIMEI() {
    unsigned value = 0;
    if (!zek::gpio::read_gpio(kPowerGpio, value)) {
        _logger.debug(fmt::format("GetOnlyModelVerIMEI: read GPIO {} error", kPowerGpio));
        return;
    }
    // The value is compared with the character '0', which is 48 in ASCII, not with the number 0.
    const bool unpowered = value == '0';
    if (unpowered) {
        CellPwrOn();
    }
    _engine.set_terminate(false);
    const int rc = cell_work_start(true);
    if (rc != 0) {
        _logger.debug(fmt::format("GetOnlyModelVerIMEI: Can't create cell_work_start {}",
                                  CellHandlerT::error_string(rc)));
        writeReport("Internal error");
        _logger.debug("GetOnlyModelVerIMEI: set cell_report_node state vccell internal error");
        return;
    }
    joinCellWorkThread();
    // Power is cut only if it was off before and the mode is still OFF, since a reInit() during
    // the identification may have switched the cell on.
    if (unpowered && _engine.get_mode() == CELL_MODE_OFF) {
        CellPwrOff();
    }
    // Locked only after the join, so reInit() is not held up by the identification. The lock then
    // keeps the read and write of the parameters together.
    std::lock_guard<std::recursive_mutex> lock(_handlerMutex);
    const cell_control_param_t current = _engine.get_cell_ctrl_params();
    // The result depends on the CCID, which initialize() emptied and which may be known by now.
    const cell_control_param_t prepared = setPreparedSIMparams(current);
    if (prepared != current) {
        _engine.set_cell_ctrl_param(prepared);
    }
}

// Maps "on" to 1, "off" to 0 and any other text to 2, and remembers the result. Asking uses up the
// change: a second call with the same text returns false.
bool CellHandlerSubsystem::PwrCellParamChanged() {
    const std::string text = readString("par.pwr.pb.cell.mode");
    const int state = text == "on" ? 1 : text == "off" ? 0 : 2;
    if (state == _powerState) {
        return false;
    }
    _powerState = state;
    return true;
}

// Raises the power line first, then holds the switch line low for 500 ms. The caller waits that
// long, in reInit() with _handlerMutex held.
void CellHandlerSubsystem::CellPwrOn() {
    zek::gpio::write_gpio(kPowerGpio, "1");
    zek::gpio::write_gpio(kSwitchOnGpio, "0");
    pauseFor(500);
    zek::gpio::write_gpio(kSwitchOnGpio, "1");
}

void CellHandlerSubsystem::CellPwrOff() {
    zek::gpio::write_gpio(kPowerGpio, "0");
}

// State 2 changes nothing here; reInit() then lets the power follow the enabled setting.
void CellHandlerSubsystem::CellPwrChange() {
    if (_powerState == 0) {
        CellPwrOff();
    } else if (_powerState == 1) {
        CellPwrOn();
    }
}

void CellHandlerSubsystem::reInit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    // Anchored at the start only, so par.base.mode.rtcm3 passes by its prefix. Variables 4, 6, 7
    // and 9 are left out, so a change of a run-time value does not cause a reinitialisation.
    static const std::regex filter(
        "^par.(base.mode.|uhf.enable|com.c.(mode|var._([0-3]|5|8).value)|pwr.pb.cell.mode)",
        std::regex::ECMAScript);
    const std::string key = notification ? notification->getKey() : std::string();
    // A null notification or an empty key passes as a general request.
    if (!key.empty() && !std::regex_search(key, filter)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(_handlerMutex);
    _logger.debug("reInit():" + key);
    // Must come before reInit(key): it may switch par.com.c.mode off, and the settings read there
    // have to include that.
    checkIntermodulation();
    reInit(key);
}

void CellHandlerSubsystem::checkIntermodulationCallback(const Poco::AutoPtr<CellCheckNotification>&) {
    std::lock_guard<std::recursive_mutex> lock(_handlerMutex);
    if (checkIntermodulation()) {
        reInit();
    }
}

void CellHandlerSubsystem::reInit(const std::string& changedKey) {
    std::lock_guard<std::recursive_mutex> lock(_handlerMutex);
    // Handled before the comparison of settings, so a power change takes effect even when nothing
    // else differs and the function returns early.
    if (PwrCellParamChanged()) {
        CellPwrChange();
    }
    const std::string vname = readString(kVname);
    const std::string vvalue = readString(kVvalue);
    // Comes before readSettings(), so that a value edited through the selection is in its own key
    // when the settings are read.
    VnameVvalueChange(vname, vvalue);

    const cell_control_param_t current = _engine.get_cell_ctrl_params();
    cell_control_param_t settings = current;
    readSettings(settings);
    takeStoreChanges(current, settings, changedKey);
    cell_control_param_t result = setPreparedSIMparams(settings);
    if (result.pdp_type.empty()) {
        result.pdp_type = settings.pdp_type;
    }
    // Runs even if nothing differs from the engine's set, because the key named may have been set
    // to the same value while the store holds another.
    SetCtrlToSpcDatabase(result, current, changedKey);
    if (result == current) {
        _logger.debug("CellHandlerSubsystem reinitialize: no changes for cellHandler_subsystem\n");
        return;
    }
    _engine.set_cell_ctrl_param(result);

    const std::string key = tableKey(vname);
    // Keeps the shown value in step with the selected variable. Engine and configuration are
    // updated together, or the next VnameVvalueChange() would take the difference for an edit.
    if (!vname.empty() && !key.empty() && !hiddenVariable(vname)) {
        const std::string value = readString(key);
        if (value != vvalue) {
            _engine.set_vname_vvalue(vname, value);
            _config.setString(kVvalue, value, true);
        }
    }

    const bool first = _firstRun.load();
    const bool enabled = result.cell_enabled;
    // A mode other than OFF needs a restart for the worker to take the new parameters; from OFF a
    // plain start is enough.
    const auto modeAfterOn = [this] {
        _engine.set_mode(_engine.get_mode() != CELL_MODE_OFF ? CELL_MODE_RESTART : CELL_MODE_ON);
    };
    if (first && enabled) {
        std::cerr << "CellHandlerSubsystem::reInit: !!!set CELL_MODE_ON\n";
        _engine.set_mode(CELL_MODE_ON);
    } else if (!enabled && _powerState == 0) {
        _logger.debug("cell pwr is off");
        _engine.set_mode(CELL_MODE_OFF);
        // Set here too, so the worker need not wait for the next pass of run() to be told.
        _engine.set_terminate(true);
    } else if (!enabled) {
        // With the power setting neither on nor off, power follows the cell. With it on, the modem
        // stays powered while the cell is disabled.
        if (_powerState == 2) {
            CellPwrOff();
        }
        _engine.set_mode(CELL_MODE_OFF);
    } else if (_powerState == 0) {
        // The engine has the new parameters, but the mode stays as it was while the power setting
        // is off.
        _logger.debug("cell pwr is off");
    } else {
        if (_powerState == 2) {
            CellPwrOn();
        }
        modeAfterOn();
    }
}

// A newly selected name loads its stored value and ignores the one passed in. The same name with
// another value is an edit and is written to the variable's key. An empty name clears what was
// shown.
void CellHandlerSubsystem::VnameVvalueChange(const std::string& name, const std::string& value) {
    const auto [currentName, currentValue] = _engine.get_vname_vvalue();
    const std::string key = tableKey(name);
    if (!name.empty() && name != currentName) {
        const std::string shown = key.empty() || hiddenVariable(name) ? std::string() : readString(key);
        _engine.set_vname_vvalue(name, shown);
        _config.setString(kVvalue, shown, true);
    } else if (name == currentName && value != currentValue) {
        // For a hidden name the engine remembers an empty value and vvalue is emptied below, so
        // the next pass sees them equal and does not overwrite the stored PIN or password with an
        // empty text.
        _engine.set_vname_vvalue(name, hiddenVariable(name) ? std::string() : value);
        if (!key.empty()) {
            _config.setString(key, value, true);
        }
        // Left in vvalue, a PIN or password would be shown once the selection is cleared.
        if (hiddenVariable(name)) {
            _config.setString(kVvalue, "", true);
        }
    } else if (name.empty() && !currentValue.empty()) {
        _engine.set_vname_vvalue("", "");
        _config.setString(kVvalue, "", true);
    }
}

// The configuration pages change these settings in the store only, and every change of ours is
// written there too: a value the store holds is never older than ours, and overwriting it would
// lose what was saved on a page. Only what the store lacks (a new store) is filled from ours.
void CellHandlerSubsystem::takeStoredSettings(cell_control_param_t& settings) {
    const auto text = [&](const char* name, const char* key, std::string& value) {
        std::string stored;
        if (spcGet(name, stored) != 0) {
            spcSet(name, value);
        } else if (stored != value && takeable(name, stored)) {
            // The configuration gets the value too, so a later readSettings() agrees with the
            // engine and sees no change.
            value = stored;
            _config.setString(key, stored, true);
        }
    };
    text("cellular/sim_pin", "par.com.c.var._0.value", settings.simpin);
    text("gprs/apn", "par.com.c.var._1.value", settings.apn);
    text("gprs/username", "par.com.c.var._2.value", settings.username);
    text("gprs/password", "par.com.c.var._3.value", settings.password);
    text("gprs/pdp", "par.com.c.var._8.value", settings.pdp_type);

    const auto onOff = [&](const char* name, const char* onText, const char* offText, const char* key,
                           bool& value) {
        std::string stored;
        if (spcGet(name, stored) != 0) {
            spcSet(name, value ? onText : offText);
            return false;
        }
        // Anything but the exact on text counts as off, and the store's own wording is left as it
        // is.
        const bool on = stored == onText;
        if (on != value) {
            value = on;
            _config.setBool(key, on, true);
        }
        return true;
    };
    // serial/port/gprs/function decides, and cellular/enabled is made to follow it. If the first
    // was missing, the second is rewritten without being read.
    if (!onOff("serial/port/gprs/function", "gprs_dialup", "none", "par.com.c.mode", settings.cell_enabled) ||
        readSpc("cellular/enabled") != (settings.cell_enabled ? "yes" : "no")) {
        spcSet("cellular/enabled", settings.cell_enabled ? "yes" : "no");
    }
    onOff("cellular/allow_roaming", "yes", "no", "par.com.c.var._5.value", settings.allow_roaming);
}

void CellHandlerSubsystem::takeStoreChanges(const cell_control_param_t& previous,
                                            cell_control_param_t& settings, const std::string& changedKey) {
    for (const auto& item : kStoredTexts) {
        std::string& value = settings.*item.member;
        // With "a" in engine and configuration and "b" in the store, "b" is taken; with "c" in the
        // configuration, "c" stays and goes to the store. The key test covers a setting written
        // again with the same value.
        if (value != previous.*item.member || changedKey == item.key) {
            continue;  // the setting changed: it goes to the store
        }
        std::string stored;
        if (spcGet(item.name, stored) != 0) {
            spcSet(item.name, value);  // the store lost it: ours goes back
        } else if (stored != value && !takeable(item.name, stored)) {
            spcSet(item.name, value);  // what a setting cannot hold: ours goes back, said once
        } else if (stored != value) {
            _logger.trace(fmt::format("CellHandlerSubsystem: {} taken from the parameter store", item.key));
            value = stored;
            _config.setString(item.key, stored, true);
        }
    }
}

// A value goes to the store only when its own setting changed: the store holds it, and the
// configuration pages may have saved a newer one since.
void CellHandlerSubsystem::SetCtrlToSpcDatabase(const cell_control_param_t& params,
                                                const cell_control_param_t& previous,
                                                const std::string& changedKey) {
    const auto write = [this](const char* name, const std::string& value) {
        // Reads first, so an equal value causes no store write, while a missing one is written
        // even if empty.
        std::string stored;
        if (spcGet(name, stored) != 0 || stored != value) {
            spcSet(name, value);
        }
    };
    for (const auto& item : kStoredTexts) {
        if (params.*item.member != previous.*item.member || changedKey == item.key) {
            write(item.name, params.*item.member);
        }
    }
    // One setting feeds two store names, which have to agree because takeStoredSettings() compares
    // them.
    if (params.cell_enabled != previous.cell_enabled || changedKey == "par.com.c.mode") {
        write("cellular/enabled", params.cell_enabled ? "yes" : "no");
        write("serial/port/gprs/function", params.cell_enabled ? "gprs_dialup" : "none");
    }
    if (params.allow_roaming != previous.allow_roaming || changedKey == "par.com.c.var._5.value") {
        write("cellular/allow_roaming", params.allow_roaming ? "yes" : "no");
    }
}

void CellHandlerSubsystem::stopWatch() {
    // Zeroing _watch makes a second call harmless, as when the destructor follows uninitialize().
    if (_watch != 0) {
        cSpcStoreWatch::instance().unsubscribe(_watch);
        _watch = 0;
    }
}

// Picks a preset group by the start of the CCID and writes that group's texts to the
// configuration. The returned copy differs from params only in allow_roaming; the texts reach the
// engine when readSettings() next reads them.
cell_control_param_t CellHandlerSubsystem::setPreparedSIMparams(const cell_control_param_t& params) {
    const std::string ccid = readString(kCcid);
    if (ccid.empty()) {
        _logger.debug("SIM CCID is not obtained");
        return params;
    }
    std::string group;
    // rfind() with position 0 matches only at the very start, so the same digits further on do not
    // count.
    if (ccid.rfind("890117", 0) == 0) {
        group = "att";
    } else if (ccid.rfind("893108", 0) == 0) {
        group = "sif";
    } else {
        return params;
    }
    std::string apn;
    std::string username;
    std::string password;
    for (auto [name, value] : {std::pair{"/apn", &apn}, {"/username", &username}, {"/password", &password}}) {
        if (spcGet("gprs/" + group + name, *value) == 0 && !takeable("gprs/" + group + name, *value)) {
            // A preset that a setting cannot hold is written as empty instead of blocking later
            // saves.
            value->clear();
        }
    }
    _config.setString("par.com.c.var._1.value", apn, true);
    _config.setString("par.com.c.var._2.value", username, true);
    _config.setString("par.com.c.var._3.value", password, true);
    _config.setString("par.com.c.var._5.value", "on", true);
    _config.setString("par.com.c.var._8.value", "IP", true);
    std::string roaming;
    spcGet("cellular/allow_roaming", roaming);
    if (roaming != "yes") {
        spcSet("cellular/allow_roaming", "yes");
    }
    cell_control_param_t copy = params;
    copy.allow_roaming = true;
    return copy;
}

bool CellHandlerSubsystem::checkIntermodulation() {
    std::lock_guard<std::recursive_mutex> lock(_handlerMutex);
    bool base = false;
    bool uhf = false;
    // On other modems the flags are not read and stay false, so the result is false.
    if (_tr9) {
        for (const char* key :
             {"par.base.mode.rtcm3", "par.base.mode.rtcm", "par.base.mode.cmr", "par.base.mode.rvs"}) {
            bool value = false;
            if (_config.getBool(key, value) != 0) {
                _logger.error(std::string("CellHandlerSubsystem::checkIntermodulation() getBool() FAILED. "
                                          "Tag does not exist: ") +
                              key);
                // A missing key is logged and counts as off; the remaining keys are still tried.
                value = false;
            }
            if (value) {
                base = true;
                break;
            }
        }
        if (_config.getBool("par.uhf.enable", uhf) != 0) {
            _logger.error(
                "CellHandlerSubsystem::checkIntermodulation() getBool() FAILED. Tag does not exist: "
                "par.uhf.enable");
            uhf = false;
        }
    }
    _logger.trace(fmt::format("CellHandlerSubsystem checkIntermodulation(): BASE: {}; TR9: {}; UHF: {}.",
                              base ? 1 : 0, _tr9 ? 1 : 0, uhf ? 1 : 0));
    if (_tr9 && uhf && base) {
        writeReport("E200#FCC transmission limit reached");
        writeState("off");
        // Only the configuration is changed here. The callers follow with reInit(), which reads
        // the setting and puts the engine's mode to OFF.
        _config.setBool("par.com.c.mode", false, true);
        _logger.warning(
            "CellHandlerSubsystem checkIntermodulation(): BASE & TR9 & UHF - CELL is disabled to avoid FCC "
            "transmission limit issue.");
        return true;
    }
    return false;
}

void CellHandlerSubsystem::ClearRuntimeNodes() {
    // Only switching off clears the report; a restart calls ClearExceptReport() and keeps it.
    writeReport("");
    ClearExceptReport();
}

void CellHandlerSubsystem::ClearExceptReport() {
    for (const char* key : {"par.com.c.var._4.value", "par.com.c.var._7.value", "par.com.c.var._9.value"}) {
        _config.setString(key, "", true);
    }
    ClearVvalueRuntime();
}

void CellHandlerSubsystem::ClearVvalueRuntime() {
    const std::string name = _engine.get_vname_vvalue().first;
    // Clears the shown value only if a run-time variable is selected, so a selected setting such
    // as cell.gprs.apn stays visible. Engine and configuration change together, so this is not
    // taken for an edit.
    if (name == "ppp.addr" || name == "cell.op.name" || name == "cell.sq") {
        _engine.set_vname_vvalue(name, "");
        _config.setString(kVvalue, "", true);
    }
}
