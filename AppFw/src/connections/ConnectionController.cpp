#include "connections/ConnectionController.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "framework/MainControllerIF.h"
#include "loggers/DebugLogger.h"
#include "notification/NotificationCenter.h"
#include "osActions/OsActions.h"
#include "platform/Clock.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkParser/LogMasking.h"
#include "tolkParser/TOLKConverter.h"
#include "util/ClientThread.h"
#include "util/NetUtils.h"
#include "util/SharedLogStretch.h"
#include "util/StringUtils.h"
#include "util/TolkReply.h"

using connections::CorrectionsAgentIF;
using connections::EscapeMatch;
using connections::INPUTMODES;

namespace {

const std::string kLineEnd = "\r\n";
// What the client of a transfer ended by endTransfer reads.
const char* const kTransferEnded = "ERROR: the transfer was ended on the receiver\r\n";
// What the client of a transfer reads when no thread could be started to relay it.
const char* const kNoRelay = "ERROR: the receiver cannot start a transfer now; try again\r\n";
// What the data-transfer server's rounding of a put's time-out may take off it.
constexpr std::chrono::milliseconds kPutTimeoutSlack{250};

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a transfer line ("<kind>:<name>:<block>:<time-out>:<offset>:<real>:<real>", the name may
// hold ':') is a put, and its time-out in seconds (0 when it holds none the server would read).
bool putTimeout(std::string_view line, std::uint64_t& seconds) {
    seconds = 0;
    if (line.substr(0, 2) != "1:") {
        return false;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    std::size_t end = line.size();
    for (int field = 0; field < 3; ++field) {
        end = line.rfind(':', end - 1);
        if (end == std::string_view::npos || end < 2) {
            return true;
        }
    }
    const std::size_t start = line.rfind(':', end - 1);
    if (start == std::string_view::npos) {
        return true;
    }
    const std::string_view text = line.substr(start + 1, end - start - 1);
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr == text.data() + text.size()) {
        seconds = std::min<std::uint64_t>(value, 0xFFFFFFFFu);
    }
    return true;
}

// The ports whose proc runs on this thread, innermost last: a mode reload that proc causes leaves
// the lines to that proc's loop.
thread_local std::vector<const ConnectionController*> t_procs;
// The port whose own commands' notices this thread is delivering.
thread_local const ConnectionController* t_postingFor = nullptr;

bool procRunsHere(const ConnectionController* port) {
    return std::find(t_procs.begin(), t_procs.end(), port) != t_procs.end();
}

struct ProcOnThread {
    explicit ProcOnThread(const ConnectionController* port) { t_procs.push_back(port); }
    ~ProcOnThread() { t_procs.pop_back(); }
    ProcOnThread(const ProcOnThread&) = delete;
    ProcOnThread& operator=(const ProcOnThread&) = delete;
};

struct PostingFor {
    explicit PostingFor(const ConnectionController* port) : outer(t_postingFor) { t_postingFor = port; }
    ~PostingFor() { t_postingFor = outer; }
    PostingFor(const PostingFor&) = delete;
    PostingFor& operator=(const PostingFor&) = delete;
    const ConnectionController* outer;
};

bool switchesEchoOff(const std::string& sequence) {
    return sequence == "#OFF#" || sequence == "#EOFF#" || sequence == "#MOFF#";
}

struct CurrentPort {
    std::mutex mutex;
    ConnectionPORTS port = PORT_NONE;
};
CurrentPort g_rtcm3Port, g_rtcmPort, g_cmrPort, g_autoPort;

ConnectionPORTS readCurrent(CurrentPort& current) {
    std::lock_guard<std::mutex> guard(current.mutex);
    return current.port;
}

// The imode key of every port that can take corrections, in port order.
const std::vector<std::pair<std::string, ConnectionPORTS>>& candidateTerminals() {
    static const std::vector<std::pair<std::string, ConnectionPORTS>> list = [] {
        std::vector<std::pair<std::string, ConnectionPORTS>> l;
        for (int n = PORT_BLE_A; n <= PORT_BLESVC_A; ++n) {
            const auto port = static_cast<ConnectionPORTS>(n);
            std::string name = connections::getPortName(port);
            if (name.empty()) {
                continue;
            }
            std::string prefix = getCfgKey(name);
            // NTRIP profiles with a digit keep their digit under an underscore.
            if (port >= PORT_NTRIP_1 && port <= PORT_NTRIP_3) {
                prefix = "par.dev.ntrip._" + name.substr(6);
            }
            l.emplace_back(prefix + ".imode", port);
        }
        return l;
    }();
    return list;
}

const char* roverKey(INPUTMODES mode) {
    switch (mode) {
        case connections::MODE_RTCM: return "par.rover.mode.rtcm";
        case connections::MODE_RTCM3: return "par.rover.mode.rtcm3";
        case connections::MODE_CMR: return "par.rover.mode.cmr";
        case connections::MODE_RVS: return "par.rover.mode.rvs";
        default: return nullptr;
    }
}

bool usesDataEscape(INPUTMODES mode) {
    switch (mode) {
        case connections::MODE_ECHO:
        case connections::MODE_RTCM:
        case connections::MODE_RTCM3:
        case connections::MODE_CRYP:
        case connections::MODE_CMR:
        case connections::MODE_RVS:
        case connections::MODE_AUTO: return true;
        default: return false;
    }
}

// The rejection text of an escape setting this receiver cannot honour; empty when all is well.
std::string escapeSettingsError() {
    ConfigUtil& config = ConfigUtil::getInstance();
    static const std::string modeKey = "par.dev.cfg.ubs.mode";
    static const std::string charKey = "par.dev.cfg.ubs.char";
    static const std::string lenKey = "par.dev.cfg.ubs.len";
    if (!config.has(modeKey)) {
        return {};
    }
    bool on = false;
    config.getBool(modeKey, on);
    if (!on) {
        return "Disabling UBS mode is not supported at this time";
    }
    if (config.has(charKey)) {
        unsigned c = 1;
        config.getUInt(charKey, c);
        if (c != 1) {
            return "Changing UBS character is not supported at this time";
        }
    }
    if (!config.has(lenKey)) {
        return {};
    }
    unsigned len = 128;
    config.getUInt(lenKey, len);
    if (len != 128) {
        return "Changing UBS length is in Rvs mode is not supported";
    }
    return {};
}

}  // namespace

ConnectionController::ConnectionController(const std::string& loggerName, std::string term)
    : _logger(&DebugLogger::getInstance().getLogger(loggerName)), _term(std::move(term)) {
    auto& services = connections::PortServices::instance();
    _agents = services.makeAgents(_term);
    _cfgKey = getCfgKey(_term);
    _portType = connections::getPortEnum(_term);
    _agents.rvsAgent->setPort(_portType);
    _agents.rvsAgent->turnOff();
    _converter = std::make_unique<tolk::TOLKConverter>();
    _notifier = services.makeOutput(_term, [this](const Poco::AutoPtr<MsgNotification>& m) { writeSubscribed(m); });

    _modeHandlers[connections::MODE_CMD] = [this](const std::string& t) { return bufferTOLK(t); };
    _modeHandlers[connections::MODE_ECHO] = [this](const std::string& t) { return processEcho(t); };
    _modeHandlers[connections::MODE_RTCM] = [this](const std::string& t) { return processRTCMMessage(t); };
    _modeHandlers[connections::MODE_RTCM3] = [this](const std::string& t) {
        return processCorrections(t, "RTCM3", _agents.rtcm3Agent.get());
    };
    // Encrypted corrections travel in RTCM 3 frames; the RTCM 3 agent unwraps them.
    _modeHandlers[connections::MODE_CRYP] = [this](const std::string& t) {
        return processCorrections(t, "CRYP", _agents.rtcm3Agent.get());
    };
    _modeHandlers[connections::MODE_CMR] = [this](const std::string& t) {
        return processCorrections(t, "CMR", _agents.cmrAgent.get());
    };
    _modeHandlers[connections::MODE_RVS] = [this](const std::string& t) { return processRvsMessage(t); };
    _modeHandlers[connections::MODE_DTP] = [this](const std::string& t) { return processDTP(t); };
    _modeHandlers[connections::MODE_AUTO] = [this](const std::string& t) {
        return processCorrections(t, "AUTO", _agents.autoAgent.get());
    };
    _modeHandlers[connections::MODE_NONE] = [](const std::string&) { return std::string(); };

    if (!_term.empty()) {
        ConfigUtil::getInstance().termNames.addSpecialClient(_term, this);
    }
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, _systemCentre) == 0) {
        _reinitObserver = std::make_unique<Poco::NObserver<ConnectionController, SysReinitNotification>>(
            *this, &ConnectionController::onReinit);
        _systemCentre->addObserver(*_reinitObserver);
    }
    loadMode();
    initCMDModeEscape();

    bool foreignApplication = false;
    try {
        foreignApplication = dynamic_cast<MainControllerIF*>(&Poco::Util::Application::instance()) == nullptr;
    } catch (const Poco::Exception&) {
        // No application object: a tool or a test drives the port.
    }
    if (foreignApplication) {
        _logger->fatal("FATAL ERROR!!!!!!!!!!!! Could not obtain pointer to MainControllerIF!!!!!!!!!!!!!!");
        zek::os::performAppShutdown();
    }
}

ConnectionController::~ConnectionController() {
    detach();
}

void ConnectionController::detach() {
    if (_detached.exchange(true)) {
        return;
    }
    {
        // A port writing into this one finishes first; later ones write nothing.
        std::lock_guard<std::mutex> g(_life->mutex);
        _life->gone = true;
    }
    if (_systemCentre && _reinitObserver) {
        _systemCentre->removeObserver(*_reinitObserver);
    }
    if (!_term.empty()) {
        AIM_Mode_Handler::getInstance()->unRegisterAIMMode(_term);
        // The name may already serve another connection: withdraw only our own entry.
        ConfigUtil::getInstance().termNames.removeClient(_term, this);
    }
    std::shared_ptr<Poco::Net::StreamSocket> dtp;
    {
        std::lock_guard<std::recursive_mutex> mode(_modeMutex);
        dtp = _dtpSocket;
    }
    if (dtp) {
        try {
            dtp->shutdown();
        } catch (const Poco::Exception&) {
        }
    }
    signalDtpStart();
    stopRelayWait();
    if (_dtpThread.joinable()) {
        _dtpThread.join();
    }
    for (auto& t : _retiredDtpThreads) {
        t.join();
    }
    std::lock_guard<std::recursive_mutex> mode(_modeMutex);
    dropRoverCount(_imode.load());
    if (_imode.load() == connections::MODE_RVS) {
        _agents.rvsAgent->turnOff();
    }
    _notifier.reset();
}

// --- TermFeedbackIF -------------------------------------------------------------------------

void ConnectionController::initialize(bool restore) {
    _notifier->initialize(restore);
}
void ConnectionController::subscribe(const subscription_t& msg) {
    _notifier->subscribe(msg);
}
void ConnectionController::unsubscribe(const subscription_t& msg) {
    _notifier->unsubscribe(msg);
}
void ConnectionController::unsubscribeAll() {
    _notifier->unsubscribeAll();
}
int ConnectionController::syncWithMosaic() {
    return _notifier->syncWithMosaic();
}
std::vector<TermFeedbackIF::subscription_t> ConnectionController::getMessages() {
    return _notifier->getMessages();
}

void ConnectionController::processInto(const std::string& text) {
    if (_logger->debug()) {
        _logger->debug(term_tag() + "procInto: " + util::sanitize(text));
    }
    proc(text);
}

// --- names ----------------------------------------------------------------------------------

std::string ConnectionController::convertHandleFromTOLK(const std::string& handle) {
    if (handle.empty()) {
        return {};
    }
    std::string name = handle[0] == '/' ? handle.substr(1) : handle;
    const auto slash = name.find('/');
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

std::string ConnectionController::convertHandleToTOLK() const {
    std::string name = _term;
    for (char& c : name) {
        if (c == '_') {
            c = '/';
        }
    }
    return "/dev/" + name;
}

std::string ConnectionController::getCfxPrefix() const {
    return getCfgKey(_term);
}

void ConnectionController::inputFailed(const char* what) {
    if (_failedInput.occur()) {
        _logger->error(term_tag() + "input handling failed: " + what);
    } else if (_failedInput.remind(std::chrono::minutes(1))) {
        sayFailedInput(_failedInput.count(), ", still going on");
    }
}

void ConnectionController::sayFailedInput(std::uint64_t n, const char* more) {
    if (_logger->notice())
        _logger->notice(fmt::format("{}{} chunks whose handling failed since the first was logged{}",
                                    term_tag(), n, more));
}

std::string ConnectionController::term_tag() const {
    return _term.empty() ? std::string() : "(" + _term + ") ";
}

void ConnectionController::setPortType(ConnectionPORTS port) {
    _portType = port;
    _agents.rvsAgent->setPort(port);
}

void ConnectionController::setTerm(std::string name) {
    std::string old;
    {
        std::lock_guard<std::recursive_mutex> mode(_modeMutex);
        old = _term;
        _term = std::move(name);
        _cfgKey = getCfgKey(_term);
        _notifier->setClientName(_term);
    }
    onTermSet();
    if (old.empty()) {
        loadMode();
    }
}

ConnectionPORTS ConnectionController::currentRtcm3Port() {
    return readCurrent(g_rtcm3Port);
}
ConnectionPORTS ConnectionController::currentRtcmPort() {
    return readCurrent(g_rtcmPort);
}
ConnectionPORTS ConnectionController::currentCmrPort() {
    return readCurrent(g_cmrPort);
}
ConnectionPORTS ConnectionController::currentAutoPort() {
    return readCurrent(g_autoPort);
}

// --- input-mode configuration ---------------------------------------------------------------

void ConnectionController::loadMode() {
    if (_term.empty()) {
        return;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    std::lock_guard<std::recursive_mutex> proc(_procMutex);
    std::lock_guard<std::recursive_mutex> mode(_modeMutex);
    const std::string modeKey = _cfgKey + ".imode";
    std::string echo, imode, dtp, dup;
    config.getString(_cfgKey + ".echo", echo);
    config.getString(modeKey, imode);
    config.getString(_cfgKey + ".dtp", dtp);
    config.getString(_cfgKey + ".dup", dup);

    {
        Peer target = dup.empty() || dup == "/dev/null" ? Peer{} : peerNamed(dup);
        std::lock_guard<std::mutex> g(_dupMutex);
        _dupTarget = std::move(target);
        _hasDup = _dupTarget.client != nullptr;
    }
    if (_logger->debug()) {
        _logger->debug(fmt::format("({}) echo = {}:{}; dup = {}:{}", _term, echo,
                                   static_cast<void*>(_echoTarget.client), dup, _hasDup.load()));
        _logger->debug(term_tag() + "dtp = " + util::sanitize(dtp));
    }

    if (!dtp.empty() && _imode.load() == connections::MODE_DTP && imode != "dtp") {
        // Another mode was set while the transfer runs: the transfer ends, and its end loads the
        // mode that was set.
        endTransfer();
        return;
    }
    if (dtp.empty() && imode == "dtp") {
        // The transfer mode has nothing to relay without a transfer's line.
        imode = "cmd";
        config.setString(modeKey, imode, true);
    }
    const bool realEcho = !echo.empty() && echo != "/dev/null";
    if (!dtp.empty()) {
        // A transfer this port's client asked for comes first, in whatever mode it asked (echo
        // mode waiting for a target, or without one, answers commands): what the client sends
        // behind its command line is the transfer's. Not saved: a start never resumes a transfer
        // (clearStoredTransfers).
        if (_imode.load() != connections::MODE_DTP) {
            _dtpFromEcho = imode == "echo";
        }
        imode = "dtp";
        config.setString(modeKey, imode, false);
    } else if (realEcho && imode == "cmd" && _echoDeferred) {
        _logger->information(term_tag() + "Entering echo mode: " + echo);
        imode = "echo";
        config.setString(modeKey, imode, true);
        _echoDeferred = false;
    } else if (imode == "echo") {
        if (echo == "/dev/null") {
            _echoDeferred = true;
            _echoTarget = {};
            imode = "cmd";
            _logger->information(term_tag() +
                                 "skipping echo mode due to null target; waiting for target to be set.");
        }
    } else if (!echo.empty()) {
        _echoTarget = echo == "/dev/null" ? Peer{} : peerNamed(echo);
    } else {
        _echoTarget = {};
    }

    const bool setElsewhere = std::exchange(_modeSetElsewhere, false);
    const auto next = connections::getModeEnum(imode);
    if (!next) {
        _logger->warning(fmt::format("{}unknown input mode \"{}\" in {}; keeping {}", term_tag(),
                                     util::sanitize(imode), modeKey, connections::getModeName(_imode.load())));
        return;
    }
    const INPUTMODES old = _imode.load();
    if (*next == old) {
        return;
    }
    if (usesDataEscape(*next)) {
        // Refuse the change before leaving the old mode, so the port is never half switched.
        const std::string error = escapeSettingsError();
        if (!error.empty()) {
            _logger->error(fmt::format("{}{}; keeping {} mode", term_tag(), error, connections::getModeName(old)));
            return;
        }
    }
    dropRoverCount(old);
    if (old == connections::MODE_RVS) {
        AIM_Mode_Handler::getInstance()->unRegisterAIMMode(_term);
        _agents.rvsAgent->turnOff();
    }
    _escapeCarry.clear();
    _imode = *next;
    _logger->information(fmt::format("Setting mode to: {} for term: {}\n", imode, _term));
    if (setElsewhere && *next == connections::MODE_CMD && old != connections::MODE_DTP) {
        // Its client would otherwise send on in a data mode it no longer has: its escapes and
        // transfers would be read as command lines. (A transfer's end says so itself.)
        try {
            ConnectionController::write(
                zek::tolk::re_string("",
                                     fmt::format("input mode {} (was {}): set by another terminal", imode,
                                                 connections::getModeName(old)),
                                     true));
        } catch (const Poco::Exception& e) {
            _logger->error(term_tag() + "Write failed telling the mode change: " + e.displayText());
        }
    }
    setMode();
}

void ConnectionController::dropRoverCount(INPUTMODES mode) {
    if (const char* key = roverKey(mode)) {
        ConfigUtil::getInstance().decSemaphore(key, true);
    }
}

void ConnectionController::setMode() {
    const INPUTMODES mode = _imode.load();
    if (const char* key = roverKey(mode)) {
        ConfigUtil::getInstance().incSemaphore(key, true);
    }
    switch (mode) {
        case connections::MODE_CMD: initCMD(); break;
        case connections::MODE_ECHO: initEcho(); break;
        case connections::MODE_RVS: initRvs(); break;
        case connections::MODE_DTP: initDTP(); break;
        case connections::MODE_RTCM:
        case connections::MODE_RTCM3:
        case connections::MODE_CRYP:
        case connections::MODE_CMR:
        case connections::MODE_AUTO: initEscape(); break;
        default: break;
    }
}

void ConnectionController::reInit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    if (notification.isNull()) {
        throw Poco::NullPointerException();
    }
    const std::string& key = notification->getKey();
    static const std::string imodeSuffix = ".imode";
    const bool passes =
        key.empty() || (key.size() > 16 && (key.rfind(_cfgKey, 0) == 0 ||
                                            (key.size() >= imodeSuffix.size() &&
                                             key.compare(key.size() - imodeSuffix.size(), imodeSuffix.size(),
                                                         imodeSuffix) == 0)));
    if (!passes) {
        if (_logger->trace()) {
            _logger->trace(fmt::format("ConnectionController::reInit({}) {} skipped re-init", key, _term));
        }
        return;
    }
    if (_logger->debug()) {
        _logger->debug(fmt::format("ConnectionController::reInit({}) from {} change", key, _term));
    }
    {
        // A command of another port (not a start or a subsystem of the receiver's own) may set
        // this port's mode.
        std::lock_guard<std::recursive_mutex> proc(_procMutex);
        _modeSetElsewhere = t_postingFor != nullptr && t_postingFor != this;
    }
    if (t_postingFor != this && key == _cfgKey + imodeSuffix) {
        // Another terminal set the port's mode: a host that cannot close its link gets its terminal
        // back from a refused put with a long time-out so.
        std::lock_guard<std::recursive_mutex> proc(_procMutex);
        if (_refusedPut) {
            _refusedPut = false;
            _logger->information(term_tag() +
                                 "the rest of a refused put is no longer dropped: the port's mode was set");
        }
    }
    identifyCorrectionsTerminals();
    loadMode();
    auto& services = connections::PortServices::instance();
    services.updateRtcmDecoderPort(currentRtcmPort());
    services.updateRtcm3DecoderPort(currentRtcm3Port());
}

void ConnectionController::onReinit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    // The centre delivers under its observer's lock. A handler of this port running on another
    // thread holds _procMutex and may itself be posting a notice that waits for this delivery:
    // waiting here for _procMutex would deadlock both, so the reload is left to that handler,
    // which runs it once it returns (runDeferredReinit).
    _reinitPending.store(notification);
    std::unique_lock<std::recursive_mutex> proc(_procMutex, std::try_to_lock);
    if (proc.owns_lock()) {
        runDeferredReinit();
    }
}

void ConnectionController::runDeferredReinit() {
    while (Poco::AutoPtr<SysReinitNotification> pending = _reinitPending.take()) {
        try {
            reInit(pending);
        } catch (const std::exception& e) {
            _logger->error(term_tag() + "re-initialisation failed: " + e.what());
        }
    }
}

void ConnectionController::onAimSpecChange() {
    _aimSpecChanged.store(true);
    _logger->information(term_tag() +
                         fmt::format("::onAimSpecChange() - AIM spec changed for terminal({})", _term));
}

void ConnectionController::identifyCorrectionsTerminals() {
    struct Kind {
        CurrentPort& current;
        const char* a;
        const char* b;
        const char* name;
    };
    const Kind kinds[] = {{g_rtcm3Port, "rtcm3", "cryp", "RTCM3"},
                          {g_rtcmPort, "rtcm", nullptr, "RTCM"},
                          {g_cmrPort, "cmr", nullptr, "CMR"},
                          {g_autoPort, "auto", nullptr, "AUTO"}};
    ConfigUtil& config = ConfigUtil::getInstance();
    for (const Kind& kind : kinds) {
        std::lock_guard<std::mutex> guard(kind.current.mutex);
        kind.current.port = PORT_NONE;
        for (const auto& [key, port] : candidateTerminals()) {
            // A port the product does not have has no key; skip it without a failed-read log.
            std::string value;
            if (!config.has(key) || config.getString(key, value) != 0) {
                continue;
            }
            if (value == kind.a || (kind.b != nullptr && value == kind.b)) {
                if (kind.current.port != PORT_NONE) {
                    _logger->critical(term_tag() + fmt::format("Multiple terminals configured for {} corrections.  "
                                                               "This is not supported.",
                                                               kind.name));
                }
                kind.current.port = port;
            }
        }
    }
}

// --- escape sequences -----------------------------------------------------------------------

void ConnectionController::initEscape() {
    const std::string error = escapeSettingsError();
    if (!error.empty()) {
        throw Poco::NotImplementedException(error);
    }
}

void ConnectionController::initCMDModeEscape() {
    // Both patterns are fixed; only the settings that describe them are checked.
    try {
        initEscape();
    } catch (const Poco::Exception& e) {
        _logger->error(term_tag() + e.displayText());
    }
}

bool ConnectionController::findDataEscape(const std::string& text, EscapeMatch& match) {
    const std::string joined = _escapeCarry + text;
    std::size_t pos = 0, len = 0;
    if (!connections::findDataEscape(joined, pos, len)) {
        const std::size_t keep = std::min(joined.size(), connections::kMaxDataEscapeLength - 1);
        _escapeCarry = joined.substr(joined.size() - keep);
        return false;
    }
    const std::size_t carried = _escapeCarry.size();
    _escapeCarry.clear();
    match.sequence = joined.substr(pos, len);
    // Carried bytes have been handed on already.
    match.before = pos > carried ? joined.substr(carried, pos - carried) : std::string();
    match.after = joined.substr(pos + len);
    if (_logger->debug()) {
        _logger->debug(term_tag() + "escapeSequenceFound: " + util::sanitize(match.sequence));
    }
    return true;
}

void ConnectionController::initEcho() {
    std::string echo;
    ConfigUtil::getInstance().getString(_cfgKey + ".echo", echo);
    _logger->debug(term_tag() + "echo target:" + echo);
    _echoTarget = peerNamed(echo);
    _logger->debug(term_tag() + fmt::format("echo target(ptr):{}", static_cast<void*>(_echoTarget.client)));
    initEscape();
}

void ConnectionController::initRvs() {
    _rvsBuffer.clear();
    _logger->debug(fmt::format("ConnectionController::initRvs() - Rvs Mode Init: {}", _term));
    AIM_Mode_Handler::RegisterAIMMode(_term, this);
    _agents.rvsAgent->turnOn();
    initEscape();
}

namespace {

// Whether the transfer server's port is held by our own account; a refusal is said once a stretch
// (every terminal's transfers may meet it).
bool transferServerHeld(const Poco::Net::StreamSocket& socket, Poco::Logger& logger, const std::string& tag,
                        const std::string& host, unsigned port) {
    std::string why;
    if (zek::net::maySendTo(socket, why))
        return true;
    static SharedLogStretch& refusals =
        *new SharedLogStretch("transfers refused at a port another account holds");
    if (refusals.occurs(logger))
        logger.error(tag +
                     fmt::format("the transfer server's port {}:{} is refused, {}: the transfer is not sent",
                                 host, port, why));
    return false;
}

}  // namespace

void ConnectionController::initDTP() {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string command;
    config.getString(_cfgKey + ".dtp", command);
    const auto end = command.find("\r\n");
    if (end != std::string::npos) {
        command.resize(end + 2);
    }
    std::uint64_t timeout = 0;
    _dtpPut = putTimeout(command, timeout);
    _dtpQuiet = std::chrono::seconds(
        timeout == 0 ? connections::PortServices::instance().dtpFastTimeoutSeconds : timeout);
    _dtpDraining = false;
    _dtpSendFailed = false;
    _dtpEnded = false;
    _dtpLinkGone = false;
    _dtpDrainEnded = false;
    // A finished relay is joined; one still ending waits for the locks held here, so it is kept
    // and joined when the port ends.
    if (_dtpThread.joinable()) {
        if (_dtpDone && _dtpDone->load()) {
            _dtpThread.join();
        } else {
            _retiredDtpThreads.push_back(std::move(_dtpThread));
        }
    }
    {
        std::lock_guard<std::mutex> g(_dtpStartMutex);
        _dtpStart = false;
    }
    auto& services = connections::PortServices::instance();
    _dtpLastSent = steadyNow();
    _dtpQuietSince = 0;
    _dtpSocket.reset();
    try {
        // While our server does not hold its port (its log says so), whoever does would get the
        // transfer line and the file: no byte goes there.
        if (services.dtpServerHolds && !services.dtpServerHolds()) {
            throw Poco::Net::NetException("the data-transfer server does not hold its port");
        }
        auto socket = std::make_shared<Poco::Net::StreamSocket>();
        socket->connect(Poco::Net::SocketAddress(services.dtpHost, services.dtpPort), Poco::Timespan(5, 0));
        // The command line names the file, and a put's bytes follow it: none of it goes to a port
        // that another account took while the server could not bind it.
        if (transferServerHeld(*socket, *_logger, term_tag(), services.dtpHost, services.dtpPort)) {
            socket->sendBytes(command.data(), static_cast<int>(command.size()));
            _dtpSocket = socket;
        }
    } catch (const Poco::Exception&) {
        _logger->error(term_tag() + "could not connect to DTP Server");
    }
    if (!_dtpSocket) {
        // The port stays in the transfer until the relay has told the client, and for a put until
        // the file's bytes are over: run as command lines they would change settings.
        _dtpDraining = true;
    }
    _dtpDone = std::make_shared<std::atomic<bool>>(false);
    _dtpNoRelay = !util::startClientThread(
        _dtpThread,
        [this, socket = _dtpSocket, done = _dtpDone] {
            dtpRelay(socket);
            done->store(true);
        },
        *_logger, term_tag() + "a transfer");
    if (_dtpNoRelay) {
        // A reset, so that the server never stores a put as the client's whole.
        resetTransferLink(_dtpSocket);
        _dtpDraining = _dtpPut;
        _dtpLastInput = steadyNow();
    }
}

void ConnectionController::signalDtpStart() {
    std::lock_guard<std::mutex> g(_dtpStartMutex);
    _dtpStart = true;
    _dtpStartCv.notify_all();
}

void ConnectionController::dtpRelay(std::shared_ptr<Poco::Net::StreamSocket> socket) {
    {
        std::unique_lock<std::mutex> lock(_dtpStartMutex);
        _dtpStartCv.wait(lock, [this] { return _dtpStart || _dtpEnded.load(); });
    }
    // A put's time-out runs from the reply to its command.
    _dtpLastInput = steadyNow();
    // A put's server says nothing unless it refuses or fails the put.
    bool answered = false;
    bool broken = false;
    std::vector<char> buffer(1460);
    while (socket && !_detached.load()) {
        int n = 0;
        try {
            n = socket->receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
        } catch (const Poco::Exception& e) {
            _logger->error(term_tag() + "(peer reset expected) dtp threw : " + e.displayText());
            broken = true;
            break;
        }
        if (n <= 0 || _dtpEnded.load()) {
            break;
        }
        answered = true;
        // The server reads the file only as fast as this loop takes it: the client sets the pace.
        std::string why;
        if (!waitForRelayRoom(static_cast<std::size_t>(n), why)) {
            if (!why.empty()) {
                _logger->warning(term_tag() + util::sanitize(why));
                try {
                    write(why);
                } catch (const Poco::Exception&) {
                }
            }
            break;
        }
        try {
            write(std::string(buffer.data(), static_cast<std::size_t>(n)));
        } catch (const Poco::Exception& e) {
            _logger->error(term_tag() + "(peer reset expected) dtp threw: " + e.displayText());
            break;
        }
    }
    if (!_detached.load()) {
        std::string line;
        if (_dtpEnded.load()) {
            resetTransferLink(socket);
            if (!_dtpLinkGone.load()) {
                line = kTransferEnded;
            }
        } else if (!answered) {
            line = unheardEnd(socket != nullptr, broken);
        }
        if (!line.empty()) {
            _logger->warning(term_tag() + util::sanitize(line.substr(0, line.size() - kLineEnd.size())));
            try {
                write(line);
            } catch (const Poco::Exception& e) {
                _logger->error(term_tag() + "dtp end line: " + e.displayText());
            }
        }
        // Bytes that came after a stored put's time-out were the client's, not the file's; yet
        // they may be the rest of a file that paused, so what follows them never runs either.
        if (_dtpPut && (answered || !line.empty() || _dtpQuietSince.load() != 0)) {
            drainRefusedPut();
        }
    }
    if (!_detached.load()) {
        endDtp();
    }
#ifdef __GLIBC__
    // The transfer's buffers came from this thread's and the writer's heaps: give the pages back.
    ::malloc_trim(0);
#endif
}

std::string ConnectionController::unheardEnd(bool connected, bool linkBroken) {
    if (!connected) {
        return "ERROR: the transfer server cannot be reached\r\n";
    }
    bool sendFailed = false;
    std::chrono::seconds quiet{0};
    {
        std::lock_guard<std::recursive_mutex> mode(_modeMutex);
        sendFailed = _dtpSendFailed;
        quiet = _dtpQuiet;
    }
    if (!_dtpPut) {
        return {};
    }
    // The client was quiet for the time-out and then sent again: the server may have stored the
    // put before those bytes came, and its close then is no early end.
    if (_dtpQuietSince.load() != 0) {
        return {};
    }
    // A stored put closes only once the client has been quiet for the time-out; the slack covers
    // the server's rounding of its wait.
    const std::int64_t storedAfter =
        _dtpLastSent.load() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(quiet - kPutTimeoutSlack).count();
    if (linkBroken || sendFailed || steadyNow() < storedAfter) {
        return "ERROR: the transfer server ended the transfer early\r\n";
    }
    return {};
}

void ConnectionController::drainRefusedPut() {
    std::chrono::seconds quiet{0};
    {
        std::lock_guard<std::recursive_mutex> mode(_modeMutex);
        _dtpDraining = true;
        quiet = drainQuiet();
        if (_dtpSocket) {
            try {
                _dtpSocket->shutdown();
            } catch (const Poco::Exception&) {
            }
        }
        _dtpSocket.reset();
    }
    // Without this the rest of a refused file would run as command lines.
    _logger->debug(term_tag() + fmt::format("put ended: what the client still sends for it is "
                                            "dropped until it has sent nothing for {} s",
                                            quiet.count()));
    const auto quietNs = std::chrono::duration_cast<std::chrono::nanoseconds>(quiet).count();
    std::unique_lock<std::mutex> lock(_dtpStartMutex);
    while (!_detached.load() && !_dtpDrainEnded.load()) {
        const std::int64_t left = _dtpLastInput.load() + quietNs - steadyNow();
        if (left <= 0) {
            break;
        }
        _dtpStartCv.wait_for(lock, std::chrono::nanoseconds(left));
    }
}

std::chrono::seconds ConnectionController::drainQuiet() const {
    const auto fast =
        std::chrono::seconds(std::max(1u, connections::PortServices::instance().dtpFastTimeoutSeconds));
    if (_dtpEnded.load()) {
        // Ended on the receiver, by a set that wants the terminal back: the fast time-out (or
        // the put's own, when shorter).
        return _dtpQuiet.count() > 0 ? std::min(_dtpQuiet, fast) : fast;
    }
    // The client may not have read why the put ended: until it has been quiet for the time-out
    // it asked for, what it sends is the file's. Another terminal's set of the mode ends it sooner.
    return _dtpQuiet.count() > 0 ? _dtpQuiet : fast;
}

bool ConnectionController::waitForRelayRoom(std::size_t, std::string&) {
    return true;
}

void ConnectionController::endTransfer(bool linkGone) {
    {
        std::lock_guard<std::recursive_mutex> mode(_modeMutex);
        if (_imode.load() != connections::MODE_DTP) {
            return;
        }
        if (linkGone) {
            _dtpLinkGone = true;
            _dtpDrainEnded = true;
        }
        if (_dtpDraining) {
            // Ended again while the rest of a put is dropped: what the client sends now is its own.
            _dtpDrainEnded = true;
        } else if (!_dtpEnded.exchange(true)) {
            _logger->information(term_tag() + "transfer ended on the receiver");
            // Wakes the relay, which resets the link (under this lock): a closed one would store
            // a put as the client's whole.
            if (_dtpSocket) {
                try {
                    _dtpSocket->shutdownReceive();
                } catch (const Poco::Exception&) {
                }
            }
        }
    }
    {
        std::lock_guard<std::mutex> g(_dtpStartMutex);
        _dtpStartCv.notify_all();
    }
    // A relay may wait for a client that has stopped reading: it must not wait out the stall.
    wakeRelayWait();
}

void ConnectionController::resetTransferLink(const std::shared_ptr<Poco::Net::StreamSocket>& socket) {
    std::lock_guard<std::recursive_mutex> mode(_modeMutex);
    if (socket) {
        try {
            socket->setLinger(true, 0);
            socket->close();
        } catch (const Poco::Exception& e) {
            _logger->debug(term_tag() + "dtp reset: " + e.displayText());
        }
    }
    _dtpSocket.reset();
}

void ConnectionController::clearStoredTransfers(Poco::Logger& logger) {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> kinds;
    config.enumerate("par.dev", kinds);
    for (const std::string& kind : kinds) {
        std::vector<std::string> ports;
        config.enumerate("par.dev." + kind, ports);
        for (const std::string& port : ports) {
            const std::string prefix = "par.dev." + kind + "." + port;
            std::string line, imode;
            if (config.has(prefix + ".dtp") && config.getString(prefix + ".dtp", line) == 0 &&
                !line.empty()) {
                config.setString(prefix + ".dtp", "", true);
                logger.warning(
                    fmt::format("{}: the transfer that ran when the receiver stopped is not resumed ({})",
                                prefix, util::sanitize(line.substr(0, line.find_first_of("\r\n")))));
            }
            if (config.has(prefix + ".imode") && config.getString(prefix + ".imode", imode) == 0 &&
                imode == "dtp") {
                config.setString(prefix + ".imode", "cmd", true);
            }
        }
    }
}

bool ConnectionController::namesConnectionTerminal(const std::string& handle) {
    if (handle.rfind("/dev/", 0) != 0) {
        return false;
    }
    const ConnectionPORTS port = getPortEnum(convertHandleFromTOLK(handle));
    return port >= PORT_TCP_A && port <= PORT_TCP_J;
}

void ConnectionController::clearStoredConnectionModes(Poco::Logger& logger) {
    clearModesTowards(logger, namesConnectionTerminal,
                      ", set for a connection that ended with the last run, is not resumed", nullptr);
}

void ConnectionController::dropModesTowards(const std::string& term, Poco::Logger& logger) {
    std::vector<std::string> changed;
    clearModesTowards(
        logger,
        [&term](const std::string& handle) {
            return namesConnectionTerminal(handle) && convertHandleFromTOLK(handle) == term;
        },
        " ends with that terminal's connection", &changed);
    for (const std::string& key : changed) {
        ConfigUtil::getInstance().requestReinitialize(key);
    }
}

void ConnectionController::clearModesTowards(Poco::Logger& logger,
                                             const std::function<bool(const std::string&)>& lasts,
                                             const char* why, std::vector<std::string>* changed) {
    ConfigUtil& config = ConfigUtil::getInstance();
    const auto stored = [&](const std::string& key) {
        std::string value;
        if (config.has(key)) {
            config.getString(key, value);
        }
        return value;
    };
    std::vector<std::string> kinds;
    config.enumerate("par.dev", kinds);
    for (const std::string& kind : kinds) {
        // A TCP terminal's own settings are reset as each connection begins.
        if (kind == "tcp") {
            continue;
        }
        std::vector<std::string> ports;
        config.enumerate("par.dev." + kind, ports);
        for (const std::string& port : ports) {
            const std::string prefix = "par.dev." + kind + "." + port;
            std::vector<std::string> dropped;
            const std::string echo = stored(prefix + ".echo");
            if (lasts(echo)) {
                config.setString(prefix + ".echo", "/dev/null", true);
                std::string what = "the echo towards " + util::sanitize(echo);
                if (stored(prefix + ".imode") == "echo") {
                    config.setString(prefix + ".imode", "cmd", true);
                    what += " (the port is in command mode)";
                }
                dropped.push_back(what);
                if (changed) {
                    changed->push_back(prefix + ".echo");
                }
            }
            const std::string dup = stored(prefix + ".dup");
            if (lasts(dup)) {
                config.setString(prefix + ".dup", "/dev/null", true);
                dropped.push_back("the copy of its output to " + util::sanitize(dup));
                if (changed) {
                    changed->push_back(prefix + ".dup");
                }
            }
            if (!dropped.empty()) {
                std::string list = dropped.front();
                for (std::size_t i = 1; i < dropped.size(); ++i) {
                    list += " and " + dropped[i];
                }
                logger.warning(fmt::format("{}: {}{}", prefix, list, why));
            }
        }
    }
}

void ConnectionController::endDtp() {
    _logger->information("End of dtp mode, key=" + _cfgKey);
    {
        std::lock_guard<std::recursive_mutex> proc(_procMutex);
        std::lock_guard<std::recursive_mutex> mode(_modeMutex);
        ConfigUtil& config = ConfigUtil::getInstance();
        config.setString(_cfgKey + ".dtp", "", true);
        // A mode set while the transfer ran is taken now.
        std::string imode;
        config.getString(_cfgKey + ".imode", imode);
        if (imode == "dtp") {
            // A transfer asked for in echo mode (one that answered commands) leaves it as it was.
            config.setString(_cfgKey + ".imode", _dtpFromEcho ? "echo" : "cmd", true);
        }
        _dtpFromEcho = false;
        _dtpDraining = false;
        if (_dtpSocket) {
            // The server may have closed first: shutting down a gone link throws, and on the
            // relay's thread that would end the program.
            try {
                _dtpSocket->shutdown();
            } catch (const Poco::Exception& e) {
                _logger->debug(term_tag() + "dtp shutdown: " + e.displayText());
            }
        }
        _dtpSocket.reset();
    }
    loadMode();
}

void ConnectionController::initCMD() {
    // A proc of this port on this thread goes on with the waiting lines itself, after the notices
    // of the lines before them: one run here would take them first.
    if (!procRunsHere(this)) {
        proc(std::string());
    }
    initCMDModeEscape();
}

// --- routing --------------------------------------------------------------------------------

ConnectionController::Handler ConnectionController::handlerFor(INPUTMODES mode) {
    std::lock_guard<std::recursive_mutex> guard(_modeMutex);
    auto it = _modeHandlers.find(mode);
    return it == _modeHandlers.end() ? Handler() : it->second;
}

void ConnectionController::proc(const std::string& text, LinkId link) {
    if (!text.empty() && !_detached.load()) {
        std::lock_guard<std::recursive_mutex> guard(_procMutex);
        if (link != _inputLink) {
            // Two clients' bytes never make one command.
            dropUnfinishedInput();
            _inputLink = link;
            _inputLinkSeen = link;
        }
    }
    proc(text);
}

void ConnectionController::linkClosed(LinkId link) {
    if (link == _inputLinkSeen.load()) {
        _dropInput = true;
    }
}

void ConnectionController::newClient() {
    _dropInput = true;
}

void ConnectionController::clientGone() {
    newClient();
    endTransfer(true);
}

void ConnectionController::dropUnfinishedInput() {
    _cmdBuffer.clear();
    _discardingLine = false;
    _refusedPut = false;
    _transferPending = false;
    _stoppedInRvs = false;
    _escapeCarry.clear();
    _rvsBuffer.clear();
}

void ConnectionController::proc(const std::string& text) {
    if (_detached.load()) {
        return;
    }
    const ProcOnThread onThread(this);
    for (bool first = true;; first = false) {
        std::string reply;
        bool held = false;
        bool more = false;
        std::vector<Routed> routed;
        {
            // Opened before the lock: the notices its commands ask for are posted once it is
            // released, so that no observer runs under this port's lock (one lock order).
            ConfigUtil::DeferredReinit notices;
            {
                std::lock_guard<std::recursive_mutex> guard(_procMutex);
                // What a client that has gone left unfinished is not the next one's.
                if (first && _dropInput.exchange(false)) {
                    dropUnfinishedInput();
                }
                bool failed = false;
                try {
                    if (first) {
                        runHandlers(text);
                    } else {
                        continueInput();
                    }
                } catch (const std::exception& e) {
                    // One bad chunk must not end the reader that delivered it.
                    failed = true;
                    inputFailed(e.what());
                }
                if (!failed && _failedInput.open()) {
                    if (const std::uint64_t n = _failedInput.end(); n > 1)
                        sayFailedInput(n, "");
                }
                reply.swap(_heldReply);
                held = _replyHeld;
                _replyHeld = false;
                more = _stoppedForNotices;
                _stoppedForNotices = false;
                routed.swap(_routedInput);
            }
            try {
                const PostingFor posting(this);
                notices.post();
            } catch (const std::exception& e) {
                _logger->error(term_tag() + "re-initialisation notice failed: " + e.what());
            }
        }
        writeHeldReply(held, reply);
        for (const Routed& r : routed) {
            // Looked up again: the terminal may have gone since its frame was read.
            if (TermFeedbackIF* target = ConfigUtil::getInstance().termNames.getClient(r.term)) {
                try {
                    target->processInto(r.text);
                } catch (const std::exception& e) {
                    _logger->error(
                        fmt::format("{}RVS input for {} failed: {}", term_tag(), r.term, e.what()));
                }
            }
        }
        if (!more) {
            break;
        }
    }
    // A reload that arrived while the handler ran; taken again, so that it cannot pass
    // unseen between the handler's end and a notice's failed try.
    if (_reinitPending.waiting()) {
        std::unique_lock<std::recursive_mutex> guard(_procMutex, std::try_to_lock);
        if (guard.owns_lock()) {
            runDeferredReinit();
        }
    }
}

void ConnectionController::runHandlers(const std::string& text) {
    if (dropRefusedPutInput(text)) {
        return;
    }
    if (_transferPending) {
        if (_imode.load() != connections::MODE_DTP) {
            // Behind a transfer's command line, until the transfer starts: the transfer's.
            _cmdBuffer += text;
            return;
        }
        takeHeldTransferBytes();
    }
    _transferTail = 0;
    const INPUTMODES first = _imode.load();
    Handler handler = handlerFor(first);
    if (!handler) {
        return;
    }
    std::string rest = handler(text);
    // Echo mode's handler took the chunk whole; the other modes echo it once as it came.
    if (first != connections::MODE_ECHO && _imode.load() != connections::MODE_ECHO &&
        _echoTarget.client != nullptr) {
        try {
            echoStep(text, first);
        } catch (const Poco::Exception& e) {
            _logger->error(term_tag() + "Write failed processing echo threw:" + e.what());
            return;
        } catch (...) {
            _logger->warning(term_tag() + "unknown error");
        }
    }
    handOn(first, std::move(rest));
}

void ConnectionController::handOn(INPUTMODES before, std::string rest) {
    // The rest of a handler that switched the mode (an escape, a command) is the new mode's; a
    // command reader that stopped keeps its own.
    for (INPUTMODES now = _imode.load(); now != before && !commandReaderStopped(); now = _imode.load()) {
        before = now;
        const Handler handler = handlerFor(now);
        if (!handler) {
            return;
        }
        rest = handler(rest);
    }
}

void ConnectionController::continueInput() {
    const INPUTMODES mode = _imode.load();
    if (_transferPending) {
        if (mode == connections::MODE_DTP) {
            takeHeldTransferBytes();
        } else if (!transferStored()) {
            // The transfer's line is gone before the transfer started: what was held for it goes
            // as a refused put's rest, or back to the reader behind a get.
            _transferPending = false;
            if (_converter->announcedData()) {
                _cmdBuffer.clear();
                refusePutRest();
            } else {
                bufferTOLK(std::string());
            }
        }
        return;
    }
    if (_stoppedInRvs) {
        if (mode == connections::MODE_RVS) {
            processRvsMessage(std::string());
            return;
        }
        // The frames that followed go to the mode a frame's command set, behind its lines.
        _stoppedInRvs = false;
        _cmdBuffer += _rvsBuffer;
        _rvsBuffer.clear();
    }
    if (mode == connections::MODE_CMD) {
        bufferTOLK(std::string());
        return;
    }
    // A command switched the mode: what followed its line is the new mode's (not echoed again).
    std::string rest;
    rest.swap(_cmdBuffer);
    const Handler handler = handlerFor(mode);
    if (!handler) {
        return;
    }
    handOn(mode, handler(rest));
}

void ConnectionController::echoStep(const std::string& text, INPUTMODES first) {
    // The bytes of a transfer, or of a refused put, hold no escapes: they are the file's.
    const std::size_t searched =
        first == connections::MODE_DTP ? 0 : text.size() - std::min(text.size(), _transferTail);
    std::size_t pos = 0, len = 0;
    if (connections::findDataEscape(std::string_view(text).substr(0, searched), pos, len)) {
        // The mode's own handler has had the bytes on either side of it.
        leaveEcho(text.substr(pos, len));
        return;
    }
    if (_logger->debug()) {
        _logger->debug(term_tag() + "Echoing");
    }
    writeIntoPeer(_echoTarget, text);
}

void ConnectionController::leaveEcho(const std::string& sequence) {
    if (_logger->debug()) {
        _logger->debug(fmt::format("{}: switch to CMD mode with {}", _term, util::sanitize(sequence)));
    }
    std::lock_guard<std::recursive_mutex> mode(_modeMutex);
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!switchesEchoOff(sequence)) {
        config.setString(_cfgKey + ".imode", "cmd", true);
        _echoDeferred = false;
    } else {
        config.setString(_cfgKey + ".echo", "/dev/null", true);
        _echoTarget = {};
        _echoDeferred = true;
    }
    _logger->information(fmt::format("{}escape {} from echo mode", term_tag(), util::sanitize(sequence)));
    loadMode();
}

std::string ConnectionController::processEcho(const std::string& text) {
    if (_echoTarget.client == nullptr) {
        {
            std::lock_guard<std::recursive_mutex> mode(_modeMutex);
            loadMode();
        }
        if (_imode.load() != connections::MODE_ECHO) {
            // The reload left echo mode (its target set to none): the chunk is the new mode's,
            // handed on whole (runHandlers), escapes included, as any command input.
            return text;
        }
    }
    EscapeMatch match;
    if (findDataEscape(text, match)) {
        leaveEcho(match.sequence);
        // The command reader's, through command mode's handler (runHandlers).
        return match.after;
    }
    // Without a target (its terminal gone) echo mode takes nothing: a radio's data would be
    // answered with errors as commands.
    const Peer target = _echoTarget;
    if (target.client == nullptr) {
        return {};
    }
    if (_logger->debug()) {
        _logger->debug(term_tag() + "Echoing");
    }
    // A terminal whose connection ended takes nothing: its end drops this echo.
    writeIntoPeer(target, text);
    return {};
}

void ConnectionController::escapeToCommandMode(const char* what, const EscapeMatch& match) {
    // Peers rely on escapes inside data streams; each one is logged with its port.
    _logger->information(fmt::format("{}: escaping {} mode with {}", _term, what, util::sanitize(match.sequence)));
    std::lock_guard<std::recursive_mutex> mode(_modeMutex);
    ConfigUtil::getInstance().setString(_cfgKey + ".imode", "cmd", true);
    loadMode();
}

std::string ConnectionController::processCorrections(const std::string& text, const char* what,
                                                     CorrectionsAgentIF* agent) {
    EscapeMatch match;
    if (findDataEscape(text, match)) {
        escapeToCommandMode(what, match);
        // What followed the escape is the command reader's, through command mode's handler.
        return match.after;
    }
    std::lock_guard<std::recursive_mutex> write(_writeMutex);
    agent->processMsg(text);
    return {};
}

std::string ConnectionController::processRTCMMessage(const std::string& text) {
    const auto& services = connections::PortServices::instance();
    if (services.lbandStream && services.lbandStream()) {
        // An L-band stream is decoded by the positioning subsystem and holds no escapes.
        std::lock_guard<std::recursive_mutex> write(_writeMutex);
        services.decodeRtcm2(text);
        return {};
    }
    return processCorrections(text, "RTCM", _agents.rtcm2Agent.get());
}

std::string ConnectionController::processRvsMessage(const std::string& text) {
    static const char* const kNotRvs =
        "=========================== processRvsMessage - _imode no longer IMODE:RVS! ===========================";
    if (_imode.load() != connections::MODE_RVS) {
        _logger->error(term_tag() + kNotRvs);
    }
    if (!text.empty()) {
        EscapeMatch match;
        if (findDataEscape(text, match)) {
            escapeToCommandMode("RVS", match);
            // What followed the escape is the command reader's, through command mode's handler.
            return match.after;
        }
        _rvsBuffer += text;
        _agents.rvsAgent->processMsg(text);
    }
    if (_stoppedInRvs) {
        // The lines a frame left when the reader stopped for their notices, then the frames after.
        _stoppedInRvs = false;
        bufferTOLK(std::string());
        if (stoppedInFrame()) {
            return {};
        }
    }
    auto specs = AIM_Mode_Handler::GetAIMModeSpecs(_term);
    while (!_rvsBuffer.empty()) {
        const INPUTMODES mode = _imode.load();
        if (mode != connections::MODE_RVS) {
            _logger->error(term_tag() + kNotRvs);
            if (mode != connections::MODE_CMD) {
                return _rvsBuffer;
            }
            _cmdBuffer += _rvsBuffer;
            _rvsBuffer.clear();
            return {};
        }
        if (_aimSpecChanged.exchange(false)) {
            specs = AIM_Mode_Handler::GetAIMModeSpecs(_term);
        }
        int code = 0;
        unsigned pos = 0, len = 0, consumed = 0;
        const AIM_Mode_Spec* matched = nullptr;
        if (specs) {
            for (const auto& spec : *specs) {
                pos = 0;
                consumed = 0;
                len = static_cast<unsigned>(_rvsBuffer.size());
                code = AIM_Mode_Handler::ProcessMessageWithAIMModeSpec(_rvsBuffer, _term, spec, !_cmdBuffer.empty(),
                                                                       pos, len, consumed);
                if (code != 0) {
                    matched = &spec;
                    break;
                }
            }
        }
        if (code == 0) {
            _rvsBuffer.erase(0, 1);  // a byte no specification claims
            continue;
        }
        if (code == 1) {
            return {};
        }
        const std::string message = _rvsBuffer.substr(pos, len);
        const auto consume = [&] { _rvsBuffer.erase(0, std::max<std::size_t>(consumed, 1)); };
        switch (code) {
            case 2:
            case 9: {
                // A specification without a port means this port.
                if (matched->term.empty() || matched->term == _term) {
                    if (code == 2 && _logger->debug()) {
                        _logger->debug(fmt::format("RVS Process TOLK {}: {}", _term, util::sanitize(message)));
                    }
                    consume();
                    // The frame's bytes go to the command reader as any command input does: what
                    // follows a put's line in it, and in the stream behind it, is the file's.
                    bufferTOLK(message);
                    if (stoppedInFrame()) {
                        return {};
                    }
                    break;
                }
                TermFeedbackIF* target = ConfigUtil::getInstance().termNames.getClient(matched->term);
                consume();
                if (target == nullptr) {
                    _logger->error(fmt::format(fmt::runtime(code == 2 ? "({})RVS port {} not found. dropping: {}"
                                                                      : "({}) RVS echo port {} not found. dropping: {}"),
                                               _term, matched->port, util::sanitize(message)));
                } else if (code == 2) {
                    // Routing commands into another terminal is a feature peers use: each one is logged.
                    _logger->information(fmt::format("RVS Sending data to port {}: {} (from {})", matched->term,
                                                     util::sanitize(tolk::maskSecrets(message)), _term));
                    // Taken once this port's notices and replies are out, by that port's own loop,
                    // which delivers the notices of each of its lines before the next.
                    _routedInput.push_back({matched->term, message});
                } else {
                    _logger->debug(fmt::format("({}) RVS Sending data to echo port {}: {}", _term, matched->term,
                                               util::sanitize(message)));
                    target->writeInto(message);
                }
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6:
            case 7: {
                static const char* const kinds[] = {"RTCM", "RTCM3", "RTCM3", "CMR", "Auto"};
                if (_logger->debug()) {
                    _logger->debug(fmt::format("RVS Sending {} Corrections {}: {}", kinds[code - 3], _term,
                                               util::sanitize(message)));
                }
                // Encrypted frames (5) travel in RTCM 3 framing; the RTCM 3 agent unwraps them.
                CorrectionsAgentIF* agent = code == 3   ? _agents.rtcm2Agent.get()
                                            : code == 6 ? _agents.cmrAgent.get()
                                            : code == 7 ? _agents.autoAgent.get()
                                                        : _agents.rtcm3Agent.get();
                consume();
                std::lock_guard<std::recursive_mutex> write(_writeMutex);
                agent->processMsg(message);
                break;
            }
            default: {
                // nct and unknown routes: consume the message (re-throwing on every later chunk would
                // block the stream) and say so once per port.
                consume();
                if (!_rvsUnsupportedLogged) {
                    _rvsUnsupportedLogged = true;
                    _logger->critical(term_tag() + (code == 8 ? "iMode NCT not implemented"
                                                              : "Unimplemented iMode detected"));
                }
                break;
            }
        }
    }
    return {};
}

bool ConnectionController::stoppedInFrame() {
    if (_transferPending) {
        // Every byte behind the put's line is the file's: the stream's rest goes as it came.
        _transferTail = _cmdBuffer.size() + _rvsBuffer.size();
        _cmdBuffer += _rvsBuffer;
        _rvsBuffer.clear();
        return true;
    }
    if (_refusedPut) {
        return true;
    }
    if (_stoppedForNotices) {
        _stoppedInRvs = true;
        return true;
    }
    return false;
}

std::string ConnectionController::processDTP(const std::string& text) {
    std::lock_guard<std::recursive_mutex> mode(_modeMutex);
    const std::int64_t lastInput = _dtpLastInput.load();
    if (!text.empty()) {
        _dtpLastInput = steadyNow();
    }
    if (_dtpNoRelay) {
        // Without a relay nothing times the drain: the first bytes after the quiet (or after the
        // transfer was ended) are the client's own again.
        const auto quietNs = std::chrono::duration_cast<std::chrono::nanoseconds>(drainQuiet()).count();
        if (text.empty() || (!_dtpDrainEnded.load() && _dtpLastInput.load() - lastInput < quietNs)) {
            return {};
        }
        _dtpNoRelay = false;
        endDtp();
        return text;
    }
    // Bytes of a put that has ended early, or that its broken link can no longer take.
    if (_dtpDraining || (_dtpSocket && _dtpSendFailed)) {
        return {};
    }
    if (!_dtpSocket) {
        return text;
    }
    if (!text.empty()) {
        const std::int64_t now = steadyNow();
        const auto quietNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(_dtpQuiet - kPutTimeoutSlack).count();
        if (_dtpPut && _dtpQuietSince.load() == 0 && now - _dtpLastSent.load() >= quietNs) {
            _dtpQuietSince = _dtpLastSent.load();
        }
        _dtpLastSent = now;
    }
    try {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const int n = _dtpSocket->sendBytes(text.data() + sent, static_cast<int>(text.size() - sent));
            if (n <= 0) {
                throw Poco::IOException("connection closed");
            }
            sent += static_cast<std::size_t>(n);
        }
    } catch (const Poco::Exception& e) {
        _logger->error(term_tag() + "While processing DTP: Poco exception thrown: " + e.displayText());
        _dtpSendFailed = true;
        // The relay sees the shut-down socket, ends and returns the port to command mode.
        try {
            _dtpSocket->shutdown();
        } catch (const Poco::Exception&) {
        }
    }
    return {};
}

// --- command mode ---------------------------------------------------------------------------

std::string ConnectionController::bufferTOLK(const std::string& text) {
    if (_transferPending) {
        // Behind a transfer's command line: the transfer's, held until it starts.
        _cmdBuffer += text;
        return {};
    }
    if (_refusedPut) {
        // The rest of a refused put's file (runHandlers drops it until the client is quiet).
        return {};
    }
    // A chunk of NULs only is a line's padding. Trailing NULs are dropped from the command line
    // alone (below): behind a put's line they may be the file's.
    if (!text.empty() && text.find_last_not_of('\0') == std::string::npos) {
        return {};
    }
    std::string incoming = text;
    if (_discardingLine) {
        const auto lf = incoming.find('\n');
        if (lf == std::string::npos) {
            return {};
        }
        incoming.erase(0, lf + 1);
        _discardingLine = false;
    }
    _cmdBuffer += incoming;
    for (;;) {
        const INPUTMODES mode = _imode.load();
        if (mode != connections::MODE_CMD && mode != connections::MODE_RVS) {
            std::string rest;
            rest.swap(_cmdBuffer);
            return rest;
        }
        // Only the line taken now is cleaned: the bytes behind it may be a transfer's, which a
        // command of this line starts, and they go on exactly as the client sent them.
        const auto lf = _cmdBuffer.find('\n');
        std::string line;
        if (lf == std::string::npos) {
            line.swap(_cmdBuffer);
            line.erase(std::min(line.size(), line.find_last_not_of('\0') + 1));
        } else {
            line = _cmdBuffer.substr(0, lf);
            _cmdBuffer.erase(0, lf + 1);
        }
        cleanCommandLine(line);
        if (line.size() > kMaxCommandLine) {
            std::uint64_t before = 0;
            if (_longLines.occurEvent(before))
                _logger->warning(fmt::format(
                    "{}command line longer than {} bytes dropped{}", term_tag(), kMaxCommandLine,
                    before > 1 ? fmt::format(" ({} in the stretch before this one)", before) : ""));
            // The refusal carries the line's tag, as any other reply to it would.
            std::string tag;
            if (line.front() == '%') {
                const auto close = line.find('%', 1);
                if (close != std::string::npos && close <= kMaxCommandLine) {
                    tag = line.substr(0, close + 1);
                }
            }
            _discardingLine = lf == std::string::npos;
            std::lock_guard<std::recursive_mutex> write(_writeMutex);
            try {
                ConnectionController::write(zek::tolk::er_string(zek::tolk::ER_INPUT_TOO_LONG, tag) + kLineEnd);
            } catch (const Poco::Exception& e) {
                _logger->error(term_tag() + "Write failed processing TOLK threw:" + e.what());
            }
            if (_discardingLine) {
                return {};
            }
            continue;
        }
        if (lf == std::string::npos) {
            // The start of the next command line waits for its end, already cleaned.
            _cmdBuffer.swap(line);
            return {};
        }
        if (!line.empty()) {
            processTOLKMessage(line);
            if (_converter->announcedTransfer() || _converter->announcedData()) {
                // Whatever path the line came by, every byte behind it is the transfer's when
                // its command stored one, and a refused put's file when not: run as command
                // lines they would change settings.
                _transferTail = _cmdBuffer.size();
                if (transferStored()) {
                    _transferPending = true;
                    _stoppedForNotices = ConfigUtil::DeferredReinit::pending();
                    return {};
                }
                if (_converter->announcedData()) {
                    _cmdBuffer.clear();
                    refusePutRest();
                    return {};
                }
                _transferTail = 0;
            }
        }
        // The lines behind one whose commands asked for notices run once they are delivered
        // (proc), under what they changed: a mode, an echo, a transfer.
        if (ConfigUtil::DeferredReinit::pending()) {
            _stoppedForNotices = true;
            return {};
        }
    }
}

bool ConnectionController::transferStored() const {
    std::string line;
    ConfigUtil& config = ConfigUtil::getInstance();
    return config.has(_cfgKey + ".dtp") && config.getString(_cfgKey + ".dtp", line) == 0 && !line.empty();
}

void ConnectionController::refusePutRest() {
    // The time-out the put asked for is the bound its client was given: a client that paces its
    // file, or starts it once it has the reply, sends it within that. One the command cannot read
    // (the refusal's reason, or no number) gives the fast time-out.
    const std::optional<std::uint32_t> asked = _converter->announcedTimeout();
    const unsigned fast = std::max(1u, connections::PortServices::instance().dtpFastTimeoutSeconds);
    _refusedPutQuiet = std::chrono::seconds(asked && *asked > 0 ? *asked : fast);
    _refusedPut = true;
    _refusedPutInput = platform::clock().now();
    // In a receiver-format stream the frames behind the put's are its file's too.
    _rvsBuffer.clear();
    _stoppedInRvs = false;
    _logger->debug(term_tag() +
                   fmt::format("put refused: what the client sends for it is dropped until it has "
                               "sent nothing for {} s",
                               _refusedPutQuiet.count()));
}

bool ConnectionController::dropRefusedPutInput(const std::string& text) {
    if (!_refusedPut) {
        return false;
    }
    const auto now = platform::clock().now();
    if (now - _refusedPutInput < _refusedPutQuiet) {
        if (!text.empty()) {
            _refusedPutInput = now;
        }
        return true;
    }
    _refusedPut = false;
    return false;
}

void ConnectionController::takeHeldTransferBytes() {
    _transferPending = false;
    std::string held;
    held.swap(_cmdBuffer);
    // A transfer whose link failed drops them, as its client's later bytes.
    if (!held.empty()) {
        processDTP(held);
    }
}

void ConnectionController::cleanCommandLine(std::string& line) {
    std::size_t pos = 0, len = 0;
    while (connections::findCmdEscape(line, pos, len)) {
        _logger->information(fmt::format("({}): bufferTOLK escaping CMD mode with {} bytes", _term, len));
        line.erase(pos, len);
    }
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    // A data mode's escape at the start of a line is a client that thinks the port is in a data
    // mode: what follows it is a command line (a put among it takes the bytes behind as its file).
    while (connections::findDataEscape(line, pos, len) && pos == 0) {
        _logger->information(
            fmt::format("({}): a data mode's escape {} in command mode taken out of the line", _term,
                        util::sanitize(line.substr(0, len))));
        line.erase(0, len);
    }
}

void ConnectionController::processTOLKMessage(const std::string& line) {
    if (line.empty()) {
        return;
    }
    if (_logger->information()) {
        _logger->information(fmt::format("TOLK({}) cmd=\"{}\"", _term, util::sanitize(tolk::maskSecrets(line))));
    }
    std::string reply;
    bool converted = false;
    for (int attempt = 1; attempt <= 4 && !converted; ++attempt) {
        reply.clear();
        converted = _converter->convert(line, reply, *this);
        if (!converted && attempt < 4) {
            _logger->warning(fmt::format("({}) TOLK command failed, resp=\"{}\", try {} of {}", _term,
                                         util::sanitize(reply), attempt, 3));
        }
    }
    if (!converted && reply.empty()) {
        return;
    }
    if (_logger->information()) {
        _logger->information(fmt::format("TOLK({}) ret=\"{}\"", _term, util::sanitize(reply)));
    }
    if (!reply.empty() && (reply.size() < 2 || reply.compare(reply.size() - 2, 2, kLineEnd) != 0)) {
        reply += kLineEnd;
    }
    if (ConfigUtil::DeferredReinit::pending()) {
        // Written once the notices have been delivered (proc).
        _heldReply += reply;
        _replyHeld = true;
        return;
    }
    writeHeldReply(true, reply);
}

void ConnectionController::writeHeldReply(bool held, const std::string& reply) {
    if (!held) {
        return;
    }
    if (!reply.empty()) {
        std::lock_guard<std::recursive_mutex> guard(_writeMutex);
        try {
            write(reply);
        } catch (const Poco::Exception& e) {
            _logger->error(term_tag() + "Write failed processing TOLK threw:" + e.what());
            return;
        }
    }
    if (_imode.load() != connections::MODE_DTP) {
        return;
    }
    bool noRelay = false;
    {
        std::lock_guard<std::recursive_mutex> mode(_modeMutex);
        noRelay = _dtpNoRelay;
        if (noRelay && !_dtpPut) {
            _dtpNoRelay = false;
        }
    }
    if (!noRelay) {
        signalDtpStart();
        return;
    }
    try {
        write(kNoRelay);
    } catch (const Poco::Exception& e) {
        _logger->error(term_tag() + "dtp refusal: " + e.displayText());
    }
    // A get is over; a put's bytes that follow are dropped first (processDTP).
    if (!_dtpPut) {
        endDtp();
    }
}

// --- output ---------------------------------------------------------------------------------

void ConnectionController::write(const std::string& text) {
    if (text.empty()) {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(_writeMutex);
        writeImpl(text);
    }
    // Copied outside this port's lock: two ports duplicating to each other must not deadlock.
    if (_hasDup.load()) {
        Peer dup;
        {
            std::lock_guard<std::mutex> g(_dupMutex);
            dup = _dupTarget;
        }
        writeIntoPeer(dup, text);
    }
}

ConnectionController::Peer ConnectionController::peerNamed(const std::string& handle) {
    // Under the registry's lock: the port cannot go before its life is taken.
    return ConfigUtil::getInstance().termNames.withClient(
        convertHandleFromTOLK(handle), [](TermFeedbackIF* client) {
            Peer peer{client, nullptr};
            if (auto* port = dynamic_cast<ConnectionController*>(client)) {
                peer.life = port->_life;
            }
            return peer;
        });
}

bool ConnectionController::writeIntoPeer(const Peer& peer, const std::string& text) {
    if (peer.client == nullptr) {
        return false;
    }
    if (!peer.life) {
        peer.client->writeInto(text);
        return true;
    }
    std::lock_guard<std::mutex> g(peer.life->mutex);
    if (peer.life->gone) {
        return false;
    }
    peer.client->writeInto(text);
    return true;
}

void ConnectionController::writeInto(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(_writeMutex);
    if (_logger->debug()) {
        _logger->debug(term_tag() + "into :" + util::sanitize(text));
    }
    writeImpl(text);
}

void ConnectionController::writeSubscribed(const Poco::AutoPtr<MsgNotification>& message) {
    if (message.isNull()) {
        throw Poco::NullPointerException();
    }
    if (_imode.load() == connections::MODE_DTP) {
        if (_logger->trace()) {
            _logger->trace(fmt::format("({}) in dtp mode skipping notification", _term));
        }
        return;
    }
    if (_logger->trace()) {
        const auto [prefix, name] = util::notification::TypeUtils::toPrefixName(message->getType());
        _logger->trace(fmt::format("ConnectionController({})::write(): {}_{}", _term, prefix, name));
    }
    try {
        write(message->getMessage());
    } catch (const std::exception& e) {
        _logger->warning(fmt::format("({}) Write failed threw: {}", _term, e.what()));
    } catch (...) {
        _logger->warning(term_tag() + "unknown error");
    }
}
