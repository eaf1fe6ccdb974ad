#include "tolkInterpreter/SetHandlers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/BoardPorts.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/SetCommand.h"
#include "tolkInterpreter/TolkParamValidator.h"
#include "tolkInterpreter/TolkPaths.h"
#include "util/SharedLogStretch.h"

namespace tolk::remote::set {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, SetGroupHandler> groups;
    SecretHasher hasher;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Guarded by set_command::_mutex.
TermFeedbackIF* runningTerm = nullptr;

Poco::Logger& logger() {
    static Poco::Logger& l = DebugLogger::getInstance().getLogger("tolkRemoteSetCmd");
    return l;
}

// Hashes a clear secret for storage; an empty text stays empty (no password configured).
bool hashSecret(const std::string& key, std::string& text) {
    if (text.empty()) {
        return true;
    }
    SecretHasher hasher;
    {
        std::lock_guard<std::mutex> g(registry().lock);
        hasher = registry().hasher;
    }
    const std::string hashed = hasher ? hasher(text) : std::string();
    if (hashed.empty()) {
        logger().error("SetParToXml: " + key + " refused: the secret cannot be hashed for storage");
        return false;
    }
    text = hashed;
    return true;
}

// The text a word list is matched against.
std::string wordOf(const tolk::type& value) {
    switch (value.kind) {
        case tolk::type::BOOL:
            return value.bool_val() ? "on" : "off";
        case tolk::type::INT:
        case tolk::type::REAL:
            return value.orig;
        case tolk::type::STRING:
            return value.str_val();
        default:
            return {};
    }
}

bool isIntegerText(const std::string& text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i >= text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

bool isRealText(const std::string& text) {
    if (text.empty() || text.find_first_of(".eE") == std::string::npos) {
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(v);
}

// A leaf whose definition names no kind keeps the kind of what it holds: a switch stays a switch
// and a number a finite number (an integer one within what a double holds exactly). Text leaves
// take any text. 0, or the error of the refused value.
int kindError(const std::string& key, const tolk::type& value) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (isListenPortKey(key)) {
        if (const int e = listenPortError(key, value)) {
            return e;
        }
        return forwardTakenError(kCasterPortSetting, value.int_val(),
                                 platform::forwardHolder(value.int_val(), kCasterPortSetting));
    }
    if (value.kind == tolk::type::LIST) {
        std::vector<std::string> children;
        config.enumerate(key, children);
        const std::vector<tolk::type> items = value.list_val();
        for (std::size_t i = 0; i < items.size() && i < children.size(); ++i) {
            if (const int e = kindError(key + "." + children[i], items[i]); e != 0) {
                return e;
            }
        }
        return 0;
    }
    // Asked first: a read of a missing attribute is logged as an error of the store.
    std::string attribute;
    if (config.has(key + "[@type]") && config.getString(key + "[@type]", attribute) == 0 &&
        !attribute.empty()) {
        return 0;  // checked by its definition before any handler ran
    }
    if (config.has(key + "[@set]") && config.getString(key + "[@set]", attribute) == 0 &&
        !attribute.empty()) {
        return TolkParamValidator::inWordList(attribute, wordOf(value)) ? 0 : zek::tolk::ER_WRONG_2ND_PARAM;
    }
    std::string held;
    if (config.getString(key, held) != 0) {
        return 0;
    }
    const bool number = value.kind == tolk::type::INT || value.kind == tolk::type::REAL;
    if (held == "on" || held == "off") {
        return value.kind == tolk::type::BOOL ? 0 : zek::tolk::ER_WRONG_2ND_PARAM;
    }
    if (isIntegerText(held)) {
        constexpr double kExact = 9007199254740992.0;  // 2^53
        const bool fits = value.kind == tolk::type::INT || (number && std::isfinite(value.real_val()) &&
                                                            std::fabs(value.real_val()) <= kExact);
        return fits ? 0 : zek::tolk::ER_WRONG_2ND_PARAM;
    }
    if (isRealText(held)) {
        return number && std::isfinite(value.real_val()) ? 0 : zek::tolk::ER_WRONG_2ND_PARAM;
    }
    return 0;
}

}  // namespace

void registerSetGroupHandler(const std::string& key, SetGroupHandler handler) {
    std::lock_guard<std::mutex> g(registry().lock);
    registry().groups[key] = std::move(handler);
}

SetGroupHandler findSetGroupHandler(const std::string& key) {
    std::lock_guard<std::mutex> g(registry().lock);
    const auto found = registry().groups.find(key);
    return found == registry().groups.end() ? SetGroupHandler() : found->second;
}

bool isSetSpecialPath(const std::string& path) {
    return path == "pwr/wifi_bt/power" || path == "pwr/pb/cell/mode";
}

void registerSecretHasher(SecretHasher hasher) {
    std::lock_guard<std::mutex> g(registry().lock);
    registry().hasher = std::move(hasher);
}

bool isHashedKey(const std::string& key) {
    return key == "par.net.tcp.pass";
}

bool isListenPortKey(const std::string& key) {
    return key == "app.ntrip.caster._1.port";
}

int listenPortError(const std::string& what, const tolk::type& value, bool offAllowed) {
    if (value.kind != tolk::type::INT) {
        return zek::tolk::ER_WRONG_2ND_PARAM;
    }
    const long long port = value.int_val();
    if (port == 0 && offAllowed) {
        return 0;
    }
    const std::string why = platform::listenPortRefusal(port);
    if (why.empty()) {
        return 0;
    }
    // A client may send such sets as fast as it likes.
    static SharedLogStretch& refused = *new SharedLogStretch("port settings refused");
    if (refused.occurs(logger())) {
        logger().warning("set: " + what + " refused: " + why);
    }
    return zek::tolk::ER_OUT_OF_RANGE;
}

const char* const kCasterPortSetting = "/app/ntrip/caster/1/port";

int forwardTakenError(const std::string& setting, long long port, const std::string& holder) {
    if (holder.empty()) {
        return 0;
    }
    static SharedLogStretch& refused = *new SharedLogStretch("forward ports refused");
    if (refused.occurs(logger())) {
        logger().warning("set: " + setting + " refused: port " + std::to_string(port) + " is forwarded by " +
                         holder);
    }
    return zek::tolk::ER_OUT_OF_RANGE;
}

bool isDataTransferKey(const std::string& key) {
    static const std::string kPrefix = "par.dev.";
    static const std::string kLeaf = ".dtp";
    return key.size() > kPrefix.size() + kLeaf.size() && key.compare(0, kPrefix.size(), kPrefix) == 0 &&
           key.compare(key.size() - kLeaf.size(), kLeaf.size(), kLeaf) == 0;
}

int storeScalar(const std::string& key, const tolk::type& value) {
    ConfigUtil& config = ConfigUtil::getInstance();
    switch (value.kind) {
        case tolk::type::INT:
            // The number as typed, not the parser's 32-bit signed reading of it.
            if (const long long typed = tolk::typedInteger(value); typed != value.int_val())
                return config.setString(key, fmt::format("{}", typed), true);
            return config.setInt(key, value.int_val(), true);
        case tolk::type::REAL:
            return config.setDouble(key, value.real_val(), true);
        case tolk::type::BOOL:
            return config.setBool(key, value.bool_val(), true);
        case tolk::type::STRING:
            return config.setString(key, value.str_val(), true);
        default:
            return -1;
    }
}

std::string SetParToXml(const std::string& key, tolk::type value, int& error, bool kindChecked) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (key.empty() || !config.has(key)) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    std::string readOnly;
    if ((config.has(key + "[@readonly]") && config.getString(key + "[@readonly]", readOnly) == 0) ||
        isDataTransferKey(key)) {
        error = zek::tolk::ER_READ_ONLY;
        return {};
    }
    // Checked whole before anything is stored, so that a list with one bad item changes nothing.
    if (const int refused = kindChecked ? 0 : kindError(key, value); refused != 0) {
        error = refused;
        return {};
    }
    int rc = 0;
    if (value.kind == tolk::type::LIST) {
        const std::vector<tolk::type> items = value.list_val();
        std::vector<std::string> children;
        config.enumerate(key, children);
        if (children.empty() || children.size() < items.size()) {
            error = zek::tolk::ER_WRONG_1ST_PARAM;
            return {};
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            SetParToXml(key + "." + children[i], items[i], error);
            if (error != 0) {
                return {};
            }
        }
    } else if (value.kind == tolk::type::STRING) {
        std::string text = value.str_val();
        SubCurTerm(text);
        if (isHashedKey(key) && !hashSecret(key, text)) {
            error = zek::tolk::ER_NOT_SUPPORTED;
            return {};
        }
        rc = storeScalar(key, tolk::type(text));
    } else {
        rc = storeScalar(key, value);
        if (rc < 0) {
            error = zek::tolk::ER_NOT_SUPPORTED;
            return {};
        }
    }
    if (rc != 0) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    error = 0;
    config.requestReinitialize(key);
    return {};
}

void SetTermFeedback(TermFeedbackIF* term) {
    Poco::ScopedLock<Poco::Mutex> g(set_command::_mutex);
    runningTerm = term;
}

TermFeedbackIF* GetTermFeedback() {
    Poco::ScopedLock<Poco::Mutex> g(set_command::_mutex);
    return runningTerm;
}

void SubCurTerm(std::string& path) {
    Poco::ScopedLock<Poco::Mutex> g(set_command::_mutex);
    if (runningTerm != nullptr) {
        tolk::subCurTerm(path, "", *runningTerm);
    }
}

}  // namespace tolk::remote::set
