/*
 * Runs the em, dm and out commands, which start and stop messages on terminals, data loggers and
 * the reference output. The shared execute() normalises the location, picks a handler by path
 * prefix and keeps the handler's code in _error, returning just 0 or 1. The em and dm handlers
 * decode message items before they change subscriptions or loggers, so an item that fails to
 * decode leaves both as they were. Changes to a terminal end with syncWithMosaic(). Logger targets
 * and em on the reference output depend on the process-wide registrations made through
 * setEmDmLoggers() and setReferenceOutputClient().
 */
#include "tolkInterpreter/EmDmCommands.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "tolkInterpreter/AimModeHandler.h"
#include "tolkInterpreter/TolkPaths.h"

namespace tolk::remote {

namespace {

using zek::tolk::tolk_er_codes;

// Not owned: the registered object must outlive the commands that use it. A function loads the
// pointer into a local once, so its null check and its call see the same object.
std::atomic<EmDmLoggersIF*> loggers{nullptr};
std::mutex referenceLock;
std::function<TermFeedbackIF*()> referenceOutput;

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Every port takes input-mode change callbacks; the internal shell and the loggers do not.
bool isPort(TermFeedbackIF* client) {
    return dynamic_cast<AIM_Mode_Handler::OnAimSpecChangeCallbackIF*>(client) != nullptr;
}

// The marker may stand anywhere in the name but must be followed by 1, 2, 3, a, b or c.
// "ntrip_d_ntrip_2" passes: d fails after the first hit, and the search goes on to the second.
bool isNtripTerminal(const std::string& name) {
    static const std::string kNtrip = "ntrip_";
    for (auto at = name.find(kNtrip); at != std::string::npos; at = name.find(kNtrip, at + 1)) {
        const auto next = at + kNtrip.size();
        if (next < name.size() && std::string("123abc").find(name[next]) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The logging period in ms of a message-set item; 19 for a negative or non-numeric interval.
int loggingPeriod(const tolk::type& interval, int& periodMs) {
    // An item without an interval is logged once a second.
    if (interval.kind == tolk::type::NONE) {
        periodMs = 1000;
        return zek::tolk::ER_OK;
    }
    if (interval.kind != tolk::type::INT && interval.kind != tolk::type::REAL) {
        return zek::tolk::ER_BAD_OPTION_VALUE;
    }
    // Fractions of a millisecond are cut off, not rounded: 0.0125 s gives 12.5 and then 12 ms.
    const double ms = std::trunc(interval.real_val() * 1000.0);
    // Written as a negated comparison so that NaN is refused too. The upper bound keeps the cast
    // to int defined.
    if (!(ms >= 0.0) || ms > static_cast<double>(INT_MAX)) {
        return zek::tolk::ER_BAD_OPTION_VALUE;
    }
    periodMs = static_cast<int>(ms);
    return zek::tolk::ER_OK;
}

// The one message-set item of a logger target, or 7.
int singleMessageSet(const std::vector<raw_message_t>& items, std::string& set) {
    if (items.size() != 1) {
        return zek::tolk::ER_WRONG_2ND_PARAM;
    }
    const auto name = tolk::utils::getMsgSetNameFromRawMsg(items.front());
    if (!name) {
        return zek::tolk::ER_WRONG_2ND_PARAM;
    }
    set = *name;
    return zek::tolk::ER_OK;
}

// The base handlers end here, so a derived command that lacks a handler fails with an error code
// instead of passing as done.
int notOverwritten(Poco::Logger& logger, const char* operation) {
    logger.error(fmt::format("{}() not overwritten. returning ERR_COMMAND", operation));
    return zek::tolk::ER_WRONG_COMMAND;
}

}  // namespace

void setEmDmLoggers(EmDmLoggersIF* l) {
    loggers = l;
}

void setReferenceOutputClient(std::function<TermFeedbackIF*()> client) {
    std::lock_guard<std::mutex> g(referenceLock);
    referenceOutput = std::move(client);
}

// The getLogger() functions are static and hide one another, so the base execute() logs under this
// name even when an em or dm command runs.
Poco::Logger& tolk_cmd_emdm_base::getLogger() {
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("tolk_cmd_emdm_base");
    return logger;
}

Poco::Logger& em_command::getLogger() {
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("em_command");
    return logger;
}

Poco::Logger& dm_command::getLogger() {
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("dm_command");
    return logger;
}

// The order of the tests matters: "/dev/ref/a" also begins with "/dev/" and would otherwise be
// looked up as a terminal named "ref_a". The caller learns only success or failure from the return
// value; the specific code is in _error.
int tolk_cmd_emdm_base::execute(TermFeedbackIF& term) {
    const std::string target = zek::tolk::emdmout_fix_path(_location);
    Poco::Logger& logger = getLogger();
    if (logger.trace()) {
        logger.trace(fmt::format("tolk_cmd_emdm_base execute(): {}", target));
    }
    int result = zek::tolk::ER_OK;
    // Succeeds without decoding _params, so a malformed message item goes unreported for this
    // target.
    if (startsWith(target, "/dev/null")) {
        if (logger.trace()) {
            logger.trace("execute(): /dev/null not implemented. returning NO_ERR.");
        }
    } else if (startsWith(target, "/cur/file/")) {
        result = processCurFile();
    } else if (startsWith(target, "/dev/ref/a")) {
        result = processDevRefA();
    } else if (!startsWith(target, "/cur/log")) {
        if (TermFeedbackIF* client = getActiveClient(term)) {
            result = processClient(client);
        } else {
            logger.information("getActiveClient(client) returned NULL; client does not exist");
            result = noClientResult(target);
        }
    } else {
        result = processCurLog();
    }
    _error = result;
    return result == 0 ? 0 : 1;
}

// Returns null for a path outside "/dev/" other than "/cur/term", which makes execute() fall back
// to noClientResult().
TermFeedbackIF* tolk_cmd_emdm_base::getActiveClient(TermFeedbackIF& term) {
    const std::string target = zek::tolk::emdmout_fix_path(_location);
    if (target == "/cur/term") {
        return &term;
    }
    if (!startsWith(target, "/dev/")) {
        return nullptr;
    }
    std::string name = target.substr(5);
    // Terminals are registered with underscores: "/dev/ser/a" is looked up as "ser_a".
    std::replace(name.begin(), name.end(), '/', '_');
    return ConfigUtil::getInstance().termNames.getClient(name);
}

// The variant holds either an error code or the items, so callers must test for the code before
// they take the vector. Being virtual, it lets out_command fill in its defaults for the handlers
// inherited from em.
tolk_cmd_emdm_base::raw_msgs_result_t tolk_cmd_emdm_base::getRawMsgs() {
    std::vector<raw_message_t> items;
    const int r = tolk::decode_emdm_paths(_params, items);
    if (r != 0) {
        return static_cast<tolk_er_codes>(r);
    }
    return items;
}

int tolk_cmd_emdm_base::processCurFile() {
    return notOverwritten(getLogger(), "processCurFile");
}
int tolk_cmd_emdm_base::processCurLog() {
    return notOverwritten(getLogger(), "processCurLog");
}
int tolk_cmd_emdm_base::processDevRefA() {
    return notOverwritten(getLogger(), "processDevRefA");
}
int tolk_cmd_emdm_base::processClient(TermFeedbackIF*) {
    return notOverwritten(getLogger(), "processClient");
}

int tolk_cmd_emdm_base::noClientResult(const std::string&) const {
    return zek::tolk::ER_WRONG_1ST_PARAM;
}

// A port of the receiver that has no client now has nothing to remove; a path that names no port
// at all is refused as em refuses it.
int dm_command::noClientResult(const std::string& target) const {
    // A length of 5 is the bare "/dev/", with no port name after it.
    if (!startsWith(target, "/dev/") || target.size() == 5) {
        return zek::tolk::ER_WRONG_1ST_PARAM;
    }
    // "/dev/ser/a" becomes "par.dev.ser.a", and a configured "par.dev.ser.a.imode" proves that the
    // port exists. For an ntrip path the node itself is enough.
    std::string key = "par" + target;
    std::replace(key.begin(), key.end(), '/', '.');
    ConfigUtil& config = ConfigUtil::getInstance();
    const bool port = config.has(key + ".imode") || (startsWith(target, "/dev/ntrip/") && config.has(key));
    return port ? zek::tolk::ER_OK : zek::tolk::ER_WRONG_1ST_PARAM;
}

// Both decoding steps finish before the first subscribe(), so one bad item among several leaves
// the client's subscriptions unchanged.
int em_command::processClient(TermFeedbackIF* client) {
    Poco::Logger& logger = getLogger();
    if (logger.trace()) {
        logger.trace("processClient()");
    }
    const auto raw = getRawMsgs();
    if (const auto* e = std::get_if<tolk_er_codes>(&raw)) {
        return *e;
    }
    const auto msgs = tolk::utils::getMsgsFromRawMsgs(std::get<std::vector<raw_message_t>>(raw));
    if (const auto* e = std::get_if<tolk_er_codes>(&msgs)) {
        return *e;
    }
    // Tested after the items, so a bad item is reported ahead of an unsuitable terminal.
    if (!isNtripTerminal(client->getTerm()) && !isPort(client)) {
        return zek::tolk::ER_WRONG_1ST_PARAM;
    }
    for (const auto& msg : std::get<std::vector<subscription_t>>(msgs)) {
        client->subscribe(msg);
    }
    // The subscriptions stay when the module refuses: the next synchronisation retries them.
    const int synced = client->syncWithMosaic();
    // Result 1 is answered as an error in the message items, 4 and 10 as an unreachable device.
    // Other non-zero values are logged and answered as not supported.
    switch (synced) {
        case 0:
            return zek::tolk::ER_OK;
        case 1:
            return zek::tolk::ER_WRONG_2ND_PARAM;
        case 4:
        case 10:
            return zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
        default:
            logger.error(
                fmt::format("processClient(): mu.syncWithMosaic() returned unexpected error: {}", synced));
            return zek::tolk::ER_NOT_SUPPORTED;
    }
}

int em_command::processDevRefA() {
    std::function<TermFeedbackIF*()> reach;
    {
        // The function is copied under the lock and called after its release, so a slow callback,
        // or one that registers a new client, cannot block on this mutex.
        std::lock_guard<std::mutex> g(referenceLock);
        reach = referenceOutput;
    }
    // Calling an empty std::function would throw, hence the test before the call.
    TermFeedbackIF* client = reach ? reach() : nullptr;
    if (client == nullptr) {
        getLogger().error("processDevRefA(): no reference output on this receiver");
        return zek::tolk::ER_NOT_SUPPORTED;
    }
    // The reference output passes the same terminal check as the others, so its client must be a
    // port or carry an ntrip name.
    return processClient(client);
}

int em_command::processCurFile() {
    return enableLogger(true);
}
int em_command::processCurLog() {
    return enableLogger(false);
}

int em_command::enableLogger(bool fileForm) {
    Poco::Logger& logger = getLogger();
    if (logger.trace()) {
        logger.trace(fmt::format("em_command::process{}()", fileForm ? "CurFile" : "CurLog"));
    }
    std::string id = fileForm ? zek::tolk::get_term_from_path(_location) : "a";
    if (id.empty()) {
        id = "a";
    }
    EmDmLoggersIF* l = loggers.load();
    // Without items the logger starts with the set its configuration holds, so neither a set name
    // nor a period is worked out.
    if (_params.empty()) {
        return l == nullptr ? zek::tolk::ER_FILE_READ : l->EnableMessages(id);
    }
    const auto raw = getRawMsgs();
    if (const auto* e = std::get_if<tolk_er_codes>(&raw)) {
        return *e;
    }
    const auto& items = std::get<std::vector<raw_message_t>>(raw);
    std::string set;
    if (const int r = singleMessageSet(items, set); r != 0) {
        return r;
    }
    int periodMs = 0;
    // Slot 0 holds the interval. Taking front() relies on singleMessageSet() having accepted
    // exactly one item.
    if (const int r = loggingPeriod(items.front().second[0], periodMs); r != 0) {
        return r;
    }
    if (logger.trace()) {
        logger.trace("enableLogger()");
    }
    // Checked after decoding, so a wrong item gets its own error even while no logging subsystem
    // is registered.
    if (l == nullptr) {
        return zek::tolk::ER_FILE_READ;
    }
    try {
        return l->EnableMessages(id, periodMs, set);
    } catch (const std::exception& e) {
        logger.error(fmt::format("enableLogger(): {}", e.what()));
        return zek::tolk::ER_FILE_READ;
    }
}

// No items means remove everything. Otherwise the whole list is decoded before the first
// unsubscribe(), as in em.
int dm_command::processClient(TermFeedbackIF* client) {
    if (_params.empty()) {
        client->unsubscribeAll();
    } else {
        const auto raw = getRawMsgs();
        if (const auto* e = std::get_if<tolk_er_codes>(&raw)) {
            return *e;
        }
        const auto msgs = tolk::utils::getMsgsFromRawMsgs(std::get<std::vector<raw_message_t>>(raw));
        if (const auto* e = std::get_if<tolk_er_codes>(&msgs)) {
            return *e;
        }
        for (const auto& msg : std::get<std::vector<subscription_t>>(msgs)) {
            client->unsubscribe(msg);
        }
    }
    // The subscriptions are already gone from the client when this fails. Unlike em, dm does not
    // tell the module's error codes apart.
    return client->syncWithMosaic() == 0 ? zek::tolk::ER_OK : zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
}

// Overridden to answer "not supported" where the base would answer "wrong command".
int dm_command::processDevRefA() {
    getLogger().error("dm_command::processDevRefA() not overwritten. returning ERR_COMMAND");
    return zek::tolk::ER_NOT_SUPPORTED;
}

int dm_command::processCurFile() {
    std::string id = zek::tolk::get_term_from_path(_location);
    // "/cur/file/" names logger a, with or without a message set.
    if (id.empty()) {
        id = "a";
    }
    if (_params.empty()) {
        return disableLogger(id) == 0 ? zek::tolk::ER_OK : zek::tolk::ER_FILE_READ;
    }
    const auto raw = getRawMsgs();
    if (const auto* e = std::get_if<tolk_er_codes>(&raw)) {
        return *e;
    }
    const auto& items = std::get<std::vector<raw_message_t>>(raw);
    std::string set;
    if (const int r = singleMessageSet(items, set); r != 0) {
        return r;
    }
    // The decoded messages are not used further; this step just refuses a set whose contents
    // cannot be decoded.
    const auto msgs = tolk::utils::getMsgsFromRawMsgs(items);
    if (const auto* e = std::get_if<tolk_er_codes>(&msgs)) {
        return *e;
    }
    EmDmLoggersIF* l = loggers.load();
    // A logger that is writing another set keeps running, and the command still succeeds: if a
    // writes set X, dm for set Y changes nothing. The same holds when no loggers are registered,
    // whereas dm without items then fails.
    if (l == nullptr || l->getCurrentMessageSet(id) != set) {
        return zek::tolk::ER_OK;
    }
    return disableLogger(id) == 0 ? zek::tolk::ER_OK : zek::tolk::ER_FILE_READ;
}

// This target always means logger a, and message items are ignored.
int dm_command::processCurLog() {
    if (getLogger().trace()) {
        getLogger().trace("dm_command::processCurLog()");
    }
    return disableLogger("a") == 0 ? zek::tolk::ER_OK : zek::tolk::ER_WRONG_1ST_PARAM;
}

// Returns non-zero for a missing registration and for an exception alike; the callers choose the
// error code that fits their target.
int dm_command::disableLogger(const std::string& id) {
    EmDmLoggersIF* l = loggers.load();
    if (l == nullptr) {
        return 1;
    }
    try {
        return l->DisableMessages(id);
    } catch (...) {
        getLogger().error("dm_command::disableLogger(): EXCEPTION");
        return 1;
    }
}

// Fills just the slots the user left empty, so a value of 5 given in slot 2 stays 5. The logging
// period comes from slot 0 and is not affected by these defaults.
tolk_cmd_emdm_base::raw_msgs_result_t out_command::getRawMsgs() {
    auto raw = em_command::getRawMsgs();
    if (auto* items = std::get_if<std::vector<raw_message_t>>(&raw)) {
        for (auto& [path, slots] : *items) {
            if (slots[2].kind == tolk::type::NONE) {
                slots[2] = tolk::type(1);
            }
            if (slots[3].kind == tolk::type::NONE) {
                slots[3] = tolk::type(4);
            }
        }
    }
    return raw;
}

}  // namespace tolk::remote
