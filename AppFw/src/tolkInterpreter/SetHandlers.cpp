#include "tolkInterpreter/SetHandlers.h"

#include <map>
#include <mutex>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/SetCommand.h"
#include "tolkInterpreter/TolkPaths.h"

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

std::string SetParToXml(const std::string& key, tolk::type value, int& error) {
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
