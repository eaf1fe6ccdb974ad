#include "tolkInterpreter/StoredSettings.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Util/AbstractConfiguration.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/TolkParamValidator.h"

namespace tolk {

namespace {

// The validator asks a terminal only for a stream's name, which none of the checked rules reads.
class NoTerminal : public TermFeedbackIF {
  public:
    void initialize(bool) override {}
    void subscribe(const subscription_t&) override {}
    void unsubscribe(const subscription_t&) override {}
    void unsubscribeAll() override {}
    int syncWithMosaic() override { return 0; }
    const std::string& getTerm() const override { return _name; }
    void writeInto(const std::string&) override {}
    std::vector<subscription_t> getMessages() override { return {}; }
    void processInto(const std::string&) override {}

  private:
    std::string _name;
};

// The rules whose stored text is the value as a set types it.
bool checkedRule(const std::string& rule) {
    return rule == "bool" || rule == "int" || rule == "uint" || rule == "float" || rule == "enum" ||
           rule == "string";
}

void leavesOf(const Poco::Util::AbstractConfiguration& config, const std::string& key,
              std::vector<std::string>& out) {
    Poco::Util::AbstractConfiguration::Keys children;
    config.keys(key, children);
    if (children.empty()) {
        out.push_back(key);
        return;
    }
    for (const auto& child : children) {
        leavesOf(config, key + "." + child, out);
    }
}

// The value a set of the stored text would carry; a text that the rule's kind cannot hold stays a
// text, which the rule then refuses as a set would.
type storedValue(const std::string& rule, const std::string& text) {
    if (rule == "bool" && (text == "on" || text == "off")) {
        return type(text == "on");
    }
    // As a set stores them: no blank around the number, which strtoll and strtod would skip.
    const bool numberFirst = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                               text[0] == '-' || text[0] == '+' || text[0] == '.');
    if ((rule == "int" || rule == "uint" || rule == "float") && numberFirst) {
        errno = 0;
        char* end = nullptr;
        if (rule != "float") {
            const long long v = std::strtoll(text.c_str(), &end, 10);
            const long long high = rule == "uint" ? UINT32_MAX : INT32_MAX;
            if (!text.empty() && end == text.c_str() + text.size() && errno == 0 && v >= INT32_MIN &&
                v <= high) {
                // Held as the parser holds it; the text keeps the whole number.
                std::string typed = text;
                return type(typed, static_cast<int>(std::min<long long>(v, INT32_MAX)));
            }
        } else {
            const double v = std::strtod(text.c_str(), &end);
            if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(v)) {
                std::string typed = text;
                return type(typed, v);
            }
        }
    }
    return type(text);
}

// A stored text as a log line shows it: bounded, since a hostile set may have stored kilobytes.
std::string shown(const std::string& text) {
    constexpr std::size_t kShown = 40;
    return text.size() <= kShown ? "\"" + text + "\"" : "\"" + text.substr(0, kShown) + "\"...";
}

}  // namespace

int checkStoredSettings(const std::string& subtree, const Poco::Util::AbstractConfiguration& defaults,
                        Poco::Logger& logger) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!defaults.has(subtree)) {
        return 0;
    }
    std::vector<std::string> keys;
    leavesOf(defaults, subtree, keys);
    NoTerminal term;
    Poco::LogStream log(logger);
    int replaced = 0;
    for (const auto& key : keys) {
        const std::string rule = defaults.getRawString(key + "[@type]", "");
        // A leaf the file lacks keeps the answer of a missing setting.
        if (!checkedRule(rule) || !config.has(key)) {
            continue;
        }
        if (!config.has(key + "[@type]")) {
            // A file saved before the leaf had its definition: a set would store anything there.
            for (const char* attribute : {"type", "range", "set", "regex"}) {
                const std::string attributeKey = fmt::format("{}[@{}]", key, attribute);
                if (defaults.has(attributeKey)) {
                    config.addString(attributeKey, defaults.getRawString(attributeKey));
                }
            }
        }
        std::string storedRule;
        std::string stored;
        if (config.getString(key + "[@type]", storedRule) != 0 || config.getString(key, stored) != 0) {
            continue;
        }
        type value = storedValue(storedRule, stored);
        const int refused = TolkParamValidator(key, log, term).validate(value);
        if (refused == 0) {
            continue;
        }
        const std::string fallback = defaults.getRawString(key, "");
        type fallbackValue = storedValue(storedRule, fallback);
        const bool secret = config.isSecretKey(key);
        if (TolkParamValidator(key, log, term).validate(fallbackValue) != 0 ||
            config.setString(key, fallback, true) != 0) {
            if (logger.error()) {
                logger.error(
                    fmt::format("The stored {}{} is refused ({}) and its default{} cannot replace it", key,
                                secret ? "" : " " + shown(stored), get_ermsg_str(refused),
                                secret ? "" : " " + shown(fallback)));
            }
            continue;
        }
        ++replaced;
        if (logger.warning()) {
            logger.warning(fmt::format("The stored {}{} is refused ({}): the default{} is taken", key,
                                       secret ? "" : " " + shown(stored), get_ermsg_str(refused),
                                       secret ? "" : " " + shown(fallback)));
        }
    }
    return replaced;
}

}  // namespace tolk
