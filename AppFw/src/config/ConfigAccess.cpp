// Key routing, typed getters and setters, semaphores and the exception guard of the store.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string_view>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NumberFormatter.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "platform/TextCheck.h"
#include "util/StringUtils.h"

namespace {

// The last element of a key, or the attribute name when the key addresses one.
std::string_view lastElement(std::string_view name) {
    // The attribute form is looked for first, as the name is then inside the brackets: 'a.b[@pwd]'
    // gives 'pwd', and 'net.psk' gives 'psk'. The result is a view into the caller's text and must
    // not outlive it.
    const auto attr = name.rfind("[@");
    if (attr != std::string_view::npos) {
        name.remove_prefix(attr + 2);
        if (!name.empty() && name.back() == ']') {
            name.remove_suffix(1);
        }
        return name;
    }
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    const auto same = [](char a, char b) {
        // The cast is needed because std::tolower is undefined for negative values, which a plain
        // char can have for bytes above 127.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

bool equalsIgnoringCase(std::string_view text, std::string_view other) {
    // With equal lengths the search can match at the start alone, so containing the other text
    // means being equal to it.
    return text.size() == other.size() && containsIgnoringCase(text, other);
}

// Checked on every read, so it builds no text.
bool secretName(const std::string& key) {
    const std::string_view name = lastElement(key);
    // These parts count anywhere in the last element, so 'wifiPassword' and 'tokenTtl' are both
    // secret. The short words below would hit too many harmless names that way: 'pin' must be the
    // whole name, and 'key' must end it, as in 'apiKey'.
    for (const char* part : {"passw", "pwd", "secret", "psk", "token", "pincode"}) {
        if (containsIgnoringCase(name, part)) {
            return true;
        }
    }
    return equalsIgnoringCase(name, "pass") || equalsIgnoringCase(name, "pin") ||
           (name.size() >= 3 && equalsIgnoringCase(name.substr(name.size() - 3), "key"));
}

const char* const kBanner1 = "###### DON'T CALL ConfigUtil FROM STATIC CONSTRUCTOR!!!!! ######";
const char* const kBanner2 = "##################### FIX YOUR CODE!!!!! #######################";

}  // namespace

bool ConfigUtil::isSecretKey(const std::string& key) {
    // The last element of these keys is just 'value', which the name test lets through, so they
    // are listed in full.
    if (secretName(key) || key == "par.com.c.var._0.value" || key == "par.com.c.var._3.value") {
        return true;
    }
    // Whether this value is secret depends on the name stored beside it, so the answer can change
    // while the key stays the same.
    if (key != "par.com.c.vvalue") {
        return false;
    }
    // Callers such as typedGet already hold this mutex, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (tolkFile.xmlConfig.isNull() || !tolkFile.xmlConfig->has("par.com.c.vname")) {
        return false;
    }
    const std::string name = tolkFile.xmlConfig->getRawString("par.com.c.vname", "");
    return name == "cell.pin" || name == "ppp.password";
}

// Picks the file by the start of the key, and reads and writes both rely on it, so a key is found
// where it was put. Three letters are compared, not a whole element: 'parity.x' goes to the same
// file as 'par.x'. A key shorter than three characters is compared as it is and lands in appFile.
ConfigUtil::ConfigBasics& ConfigUtil::route(const std::string& key) {
    if (key.rfind("extra", 0) == 0) {
        return tolkFile;
    }
    const std::string head = key.substr(0, 3);
    if (head == "par" || head == "app" || head == "msg" || head == "dev") {
        return tolkFile;
    }
    return appFile;
}

// currentConfig is shared by all operations and is valid for the key just routed, so callers set
// it and use it under one hold of the mutex. It becomes null when the file behind the key is not
// loaded.
void ConfigUtil::SetCurrentConfig(const std::string& key) {
    currentConfig = route(key).xmlConfig.get();
}

void ConfigUtil::traceAccess(const char* operation, const std::string& key) {
    // Until a logger is attached there is no level to ask, so every access is written to the
    // start-up log.
    if (logger.load() == nullptr) {
        writeInitLog(fmt::format("{}: {}", operation, key));
    } else if (loggerAt(Poco::Message::PRIO_TRACE)) {
        logger.load()->trace(fmt::format("{}: {}", operation, key));
    }
}

void ConfigUtil::debugValue(const char* operation, const std::string& key, const std::string& value) {
    const bool attached = logger.load() != nullptr;
    // The level is checked before the text is built, which also spares the secrecy test and its
    // lock when nothing would be shown.
    if (attached && !loggerAt(Poco::Message::PRIO_DEBUG)) {
        return;
    }
    // A secret key is still logged, but without its value, in the start-up log as well.
    const std::string text = isSecretKey(key) ? fmt::format("{}: {}", operation, key)
                                              : fmt::format("{}: {} : {}", operation, key, value);
    if (attached) {
        logger.load()->debug(text);
    } else {
        writeInitLog(text);
    }
}

int ConfigUtil::tryOperation(const std::function<void()>& operation, const std::string& name) {
    return guardedOperation(operation, name, false);
}

int ConfigUtil::guardedOperation(const std::function<void()>& operation, const std::string& name,
                                 bool secret) {
    return guarded(operation, [&] { return name; }, secret);
}

// A secret key's exception text can quote its value: then only the key's operation is named. The
// name is built only for a failure, so that a read on the epoch road allocates nothing.
template <typename Op, typename Name>
int ConfigUtil::guarded(const Op& operation, const Name& name, bool secret) {
    // Poco's syntax errors usually quote the text they could not parse, which for a secret key
    // would be the secret itself.
    const auto detail = [secret](const Poco::Exception& e) {
        return secret ? std::string() : e.displayText();
    };
    // Tested before the operation runs, so the callers' lambdas may dereference their
    // configuration pointer without a check. Code 3 stands for a file that is not loaded, and 1
    // for an operation that threw.
    if (currentConfig == nullptr) {
        logError("ConfigUtil::tryOperation() file not initialized");
        logError(kBanner1);
        logError(kBanner2);
        return 3;
    }
    try {
        operation();
        // The handlers go from special to general: the first two exception types derive from
        // Poco::Exception and would be swallowed by its handler if that came first.
        return 0;
    } catch (const Poco::NotFoundException& e) {
        logError("ConfigUtil::" + name() + " NotFound EXCEPTION: " + detail(e));
    } catch (const Poco::SyntaxException& e) {
        logError("ConfigUtil::" + name() + " Syntax EXCEPTION: " + detail(e));
    } catch (const Poco::Exception& e) {
        logError("ConfigUtil::" + name() + " generic Poco EXCEPTION: " + detail(e));
    } catch (...) {
        logError("ConfigUtil::" + name() + " generic EXCEPTION");
        logError("ConfigUtil::catch(...)");
    }
    return 1;
}

bool ConfigUtil::has(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    SetCurrentConfig(key);
    if (currentConfig == nullptr) {
        logError("ConfigUtil::has() file not initialized");
        logError(kBanner1);
        logError(kBanner2);
        return false;
    }
    return currentConfig->has(key);
}

template <typename T, typename Read, typename Missing>
int ConfigUtil::typedGet(const char* operation, const std::string& key, T& out, Read read,
                         const Missing& missingText) {
    // Shared path of the typed getters: route and read under the lock, then log outside it.
    // Returns 0, 1 for a failed read, 3 for no file and 6 for a missing key. The caller's variable
    // is written on success and otherwise keeps its content, so a default placed there beforehand
    // survives.
    traceAccess(operation, key);
    T value{};
    int rc = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        SetCurrentConfig(key);
        // A missing key gets its own code and message here instead of ending up as a NotFound
        // exception with code 1. With no file loaded the test is skipped, and guarded reports that
        // case.
        if (currentConfig != nullptr && !currentConfig->has(key)) {
            logError(missingText());
            return 6;
        }
        Poco::Util::AbstractConfiguration* config = currentConfig;
        const auto name = [&] {
            // getString leaves the key out of this name, since it logs a second line with the key
            // when the read fails.
            return std::string(operation) == "getString" ? std::string(operation) : std::string(operation) + " " + key;
        };
        rc = guarded([&] { value = read(*config); }, name, isSecretKey(key));
    }
    if (rc != 0) {
        return rc;
    }
    out = value;
    // Leaves before the value is turned into text. Without a logger it goes on, because the
    // start-up log wants the value.
    if (logger.load() != nullptr && !loggerAt(Poco::Message::PRIO_DEBUG)) {
        return 0;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        debugValue(operation, key, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        debugValue(operation, key, value ? "true" : "false");
    } else {
        debugValue(operation, key, fmt::format("{}", value));
    }
    return 0;
}

int ConfigUtil::getString(const std::string& key, std::string& value) {
    // The raw read returns the text as stored, without expanding ${...} references as Poco's
    // getString does.
    const int rc = typedGet(
        "getString", key, value, [&](Poco::Util::AbstractConfiguration& c) { return c.getRawString(key); },
        [&] { return fmt::format("ConfigUtil::getString() FAILED. Tag({}) does not exist", key); });
    // Code 1 means the key is there but could not be read; codes 3 and 6 have had their own
    // message.
    if (rc == 1) {
        logError("ConfigUtil::getString() failed to read key value for " + key);
    }
    return rc;
}

int ConfigUtil::getInt(const std::string& key, int& value) {
    return typedGet(
        "getInt", key, value, [&](Poco::Util::AbstractConfiguration& c) { return c.getInt(key); },
        [&] { return "ConfigUtil::getInt() FAILED. Tag does not exist: " + key; });
}

int ConfigUtil::getUInt(const std::string& key, unsigned int& value) {
    const int rc = typedGet(
        "getUInt", key, value, [&](Poco::Util::AbstractConfiguration& c) { return c.getUInt(key); },
        [&] { return "ConfigUtil::getUint() FAILED. Tag does not exist: " + key; });
    if (rc == 1) {
        logError("ConfigUtil::getUint() failed to read key value for " + key);
    }
    return rc;
}

int ConfigUtil::getUInt64(const std::string& key, std::uint64_t& value) {
    return typedGet(
        "getUInt64", key, value,
        [&](Poco::Util::AbstractConfiguration& c) { return static_cast<std::uint64_t>(c.getUInt64(key)); },
        [&] { return "ConfigUtil::getUInt64() FAILED. Tag does not exist: " + key; });
}

int ConfigUtil::getDouble(const std::string& key, double& value) {
    return typedGet(
        "getDouble", key, value, [&](Poco::Util::AbstractConfiguration& c) { return c.getDouble(key); },
        [&] { return "ConfigUtil::getDouble() FAILED. Tag does not exist: " + key; });
}

int ConfigUtil::getBool(const std::string& key, bool& value) {
    return typedGet(
        "getBool", key, value,
        [&](Poco::Util::AbstractConfiguration& c) {
            // Read as text and converted by util::TOLKBool, not by Poco's own getBool, so that
            // function decides which spellings count as true.
            std::string text = c.getString(key);
            return util::TOLKBool(text);
        },
        [&] { return "ConfigUtil::getBool() FAILED. Tag does not exist: " + key; });
}

template <typename Write>
int ConfigUtil::typedSet(const char* operation, const std::string& key, const std::string& text, Write write,
                         bool save, const std::string& missingText) {
    // Logged before anything is checked, so this line shows that a write was asked for, not that
    // it succeeded.
    debugValue(operation, key, text);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    SetCurrentConfig(key);
    ConfigBasics& record = route(key);
    // Setting changes existing keys and does not create them: an unknown key gives 1 here, while
    // addInt and addString make no such test.
    if (currentConfig != nullptr && !currentConfig->has(key)) {
        logError(missingText);
        return 1;
    }
    Poco::Util::AbstractConfiguration* config = currentConfig;
    const bool secret = isSecretKey(key);
    const int rc = guardedOperation([&] { write(*config); }, operation, secret);
    if (rc != 0) {
        return rc;
    }
    // A persistent key is written a second time, to the persistent store, and that file is saved
    // at once. The save flag has no effect on this branch.
    if (persistentKeys.count(key) != 0 && !tolkPersistFile.xmlConfig.isNull()) {
        Poco::Util::AbstractConfiguration& persist = *tolkPersistFile.xmlConfig;
        // guarded looks at currentConfig, so it points to the store being written and is put back
        // afterwards.
        currentConfig = &persist;
        const int mirrored = guardedOperation([&] { write(persist); }, operation, secret);
        currentConfig = config;
        // The persistent file is written only after its copy has taken the value.
        if (mirrored == 0) {
            WriteToConfigFile(tolkPersistFile);
        }
    } else if (save) {
        configChanged(record);
    }
    return 0;
}

namespace {

std::string missingWithValue(const char* operation, const std::string& key, const std::string& value,
                             bool secret) {
    // The value is left out for a secret key, as this text goes to the error log.
    if (secret) {
        return fmt::format("ConfigUtil::{}(key={}) FAILED. Tag does not exist", operation, key);
    }
    return fmt::format("ConfigUtil::{}(key={}, value={}) FAILED. Tag does not exist", operation, key, value);
}

}  // namespace

// A value the file cannot carry would stop every later save of it: refused here, whoever gives it
// (a terminal's set, a value another store held at the start), and said once for each key.
bool ConfigUtil::refusedText(const char* operation, const std::string& key, const std::string& value) {
    // An empty result means the text can be stored. The length is examined only then, and a value
    // of exactly kMaxTextBytes still passes.
    std::string fault = platform::xmlTextFault(value);
    if (fault.empty() && value.size() > kMaxTextBytes) {
        // Far beyond any setting, and a few such would pass what a start reads of the file.
        fault = fmt::format("{} bytes, more than the {} of a setting", value.size(), kMaxTextBytes);
    }
    if (fault.empty()) {
        return false;
    }
    // A client may repeat it at will: said once a minute at most, with the count held back.
    const auto now = std::chrono::steady_clock::now();
    std::uint64_t before = 0;
    {
        // The time of the last message and the count belong to this separate mutex, and it is
        // released before the logging below.
        std::lock_guard<std::mutex> guard(saveStateMutex);
        // A clock value of zero means that nothing has been said yet. The minute is shared by all
        // keys. With refusals at 0, 10, 20 and 70 seconds, the first is logged, two are counted,
        // and the last one reports '2 more since the last'. The value is refused in every case,
        // logged or not.
        if (refusalSaid.time_since_epoch().count() != 0 && now - refusalSaid < std::chrono::minutes(1)) {
            ++refusalsHeld;
            return true;
        }
        refusalSaid = now;
        before = std::exchange(refusalsHeld, 0);
    }
    logError(
        fmt::format("ConfigUtil::{}({}): the value holds {}, which the settings file cannot keep; "
                    "the value before it stays{}",
                    operation, key, fault,
                    before == 0 ? std::string() : fmt::format(" ({} more since the last)", before)));
    return true;
}

int ConfigUtil::setString(const std::string& key, const std::string& value, bool save) {
    // Refused before any lookup, so the stored value stays as it was and the caller can tell this
    // result by its own code.
    if (refusedText("setString", key, value)) {
        return kTextRefused;
    }
    return typedSet(
        "setString", key, value, [&](Poco::Util::AbstractConfiguration& c) { c.setString(key, value); }, save,
        missingWithValue("setString", key, value, isSecretKey(key)));
}

int ConfigUtil::setInt(const std::string& key, const int& value, bool save) {
    return typedSet(
        "setInt", key, std::to_string(value),
        [&](Poco::Util::AbstractConfiguration& c) { c.setInt(key, value); }, save,
        "ConfigUtil::setInt() FAILED. Tag does not exist: " + key);
}

int ConfigUtil::setUInt(const std::string& key, const unsigned int& value, bool save) {
    // Built once because it is used twice, for the debug line and for the message about a missing
    // key.
    const std::string text = std::to_string(value);
    return typedSet(
        "setUInt", key, text, [&](Poco::Util::AbstractConfiguration& c) { c.setUInt(key, value); }, save,
        missingWithValue("setUInt", key, text, isSecretKey(key)));
}

int ConfigUtil::setUInt64(const std::string& key, const std::uint64_t& value, bool save) {
    return typedSet(
        "setUInt64", key, std::to_string(value),
        [&](Poco::Util::AbstractConfiguration& c) { c.setUInt64(key, static_cast<Poco::UInt64>(value)); },
        save, "ConfigUtil::setUInt64() FAILED. Tag does not exist: " + key);
}

int ConfigUtil::setDouble(const std::string& key, const double& value, bool save) {
    return typedSet(
        "setDouble", key, Poco::NumberFormatter::format(value),
        [&](Poco::Util::AbstractConfiguration& c) { c.setDouble(key, value); }, save,
        "ConfigUtil::setDouble() FAILED. Tag does not exist: " + key);
}

int ConfigUtil::setBool(const std::string& key, const bool& value, bool save) {
    // Stored as the words 'on' and 'off', the same two that the semaphores write.
    const std::string text = value ? "on" : "off";
    return typedSet(
        "setBool", key, text, [&](Poco::Util::AbstractConfiguration& c) { c.setString(key, text); }, save,
        "ConfigUtil::setBool() FAILED. Tag does not exist: " + key);
}

int ConfigUtil::addInt(const std::string& key, int value) {
    debugValue("addInt", key, std::to_string(value));
    std::lock_guard<std::recursive_mutex> lock(mutex);
    SetCurrentConfig(key);
    Poco::Util::AbstractConfiguration* config = currentConfig;
    // config may be null here, but guarded returns 3 before the lambda runs, so it is not
    // dereferenced.
    const int rc = tryOperation([&] { config->setInt(key, value); }, "addInt");
    if (rc == 3) {
        return 3;
    }
    configChanged(route(key));
    return 0;
}

int ConfigUtil::addString(const std::string& key, const std::string& value) {
    // Needs the same test as setString, since this is another way for text to reach the file.
    if (refusedText("addString", key, value)) {
        return kTextRefused;
    }
    debugValue("addString", key, value);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    SetCurrentConfig(key);
    Poco::Util::AbstractConfiguration* config = currentConfig;
    const int rc = tryOperation([&] { config->setString(key, value); }, "addString");
    if (rc == 3) {
        return 3;
    }
    configChanged(route(key));
    return 0;
}

int ConfigUtil::remove(const std::string& key) {
    debugValue("remove", key, "");
    std::lock_guard<std::recursive_mutex> lock(mutex);
    SetCurrentConfig(key);
    Poco::Util::AbstractConfiguration* config = currentConfig;
    ConfigBasics& record = route(key);
    return tryOperation(
        [&] {
            config->remove(key);
            // Inside the guarded operation, so a removal that throws does not mark the file as
            // changed.
            configChanged(record);
        },
        "remove");
}

int ConfigUtil::enumerate(const std::string& key, std::vector<std::string>& names) {
    debugValue("enumerate", key, "");
    std::lock_guard<std::recursive_mutex> lock(mutex);
    SetCurrentConfig(key);
    if (currentConfig == nullptr) {
        logError("ConfigUtil::enumerate() file not initialized");
        logError(kBanner1);
        logError(kBanner2);
        return 3;
    }
    Poco::Util::AbstractConfiguration::Keys keys;
    // Poco returns the names of the direct children, not full keys, so a caller has to put the
    // parent key in front to read one.
    currentConfig->keys(key, keys);
    // Replaces what the caller's list held; with no file loaded the list is left untouched.
    names.assign(keys.begin(), keys.end());
    return 0;
}

// Keeps a count for each key in memory and stores just whether it is above zero. Two increments
// and one decrement leave 1 and 'on'; the next decrement gives 0 and 'off'. Of step only the sign
// matters.
int ConfigUtil::semaphore(const char* operation, const std::string& key, bool save, int step) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    SetCurrentConfig(key);
    if (currentConfig != nullptr && !currentConfig->has(key)) {
        logError(std::string("ConfigUtil::") + operation + "() FAILED. Key (" + key + ")does not exist");
        return 1;
    }
    Poco::Util::AbstractConfiguration* config = currentConfig;
    ConfigBasics& record = route(key);
    return tryOperation(
        [&] {
            // A key used for the first time starts at 0, whatever its stored text says, so a first
            // decrement writes 'off' even over an 'on'.
            int& count = semaphores[key];
            if (step > 0) {
                // A surplus decrement stops at 0, so it cannot cancel a later increment.
                ++count;
            } else if (count > 0) {
                --count;
            }
            config->setString(key, count > 0 ? "on" : "off");
            if (save) {
                configChanged(record);
            }
        },
        operation);
}

int ConfigUtil::incSemaphore(std::string key, bool save) {
    return semaphore("incSemaphore", key, save, 1);
}

int ConfigUtil::decSemaphore(std::string key, bool save) {
    return semaphore("decSemaphore", key, save, -1);
}

// A cached access would drop the lines that a debug or trace level shows for every access, and
// before the logger is attached every access goes to the start-up log.
bool ConfigUtil::accessesQuiet() const {
    Poco::Logger* l = logger.load();
    // Poco's levels grow with verbosity: 6 (information) counts as quiet, while 7 (debug) and 8
    // (trace) do not.
    return l != nullptr && l->getLevel() < Poco::Message::PRIO_DEBUG;
}

// Only a good read is kept: a missing or bad value is read (and logged) again at every call.
template <typename T, typename Read>
int ConfigUtil::cachedRead(Cached<T>& cache, T& value, const Read& read) {
    // Taken before the read on purpose. If a write moves the generation from 7 to 8 meanwhile, the
    // value is filed under 7 and the next call reads again, where a number taken afterwards would
    // keep an old value as current.
    const std::uint64_t now = generation();
    // The key is not compared, so one Cached object must serve one key.
    if (cache.generation == now && accessesQuiet()) {
        value = cache.value;
        return 0;
    }
    T fresh{};
    const int rc = read(fresh);
    if (rc != 0) {
        // Generation 0 marks the cache as empty. The caller's value is left alone on failure.
        cache.generation = 0;
        return rc;
    }
    cache.value = fresh;
    cache.generation = now;
    value = std::move(fresh);
    return 0;
}

int ConfigUtil::getInt(const std::string& key, int& value, Cached<int>& cache) {
    return cachedRead(cache, value, [&](int& out) { return getInt(key, out); });
}

int ConfigUtil::getString(const std::string& key, std::string& value, Cached<std::string>& cache) {
    return cachedRead(cache, value, [&](std::string& out) { return getString(key, out); });
}

bool ConfigUtil::has(const std::string& key, Cached<bool>& cache) {
    bool present = false;
    // Absence is a good answer and is cached as false. Code 3 keeps a file that is not loaded from
    // being remembered that way, and present then stays false.
    cachedRead(cache, present, [&](bool& out) {
        // Held over both calls so that the answer and the test for a loaded file describe the same
        // state.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        out = has(key);
        return route(key).xmlConfig.isNull() ? 3 : 0;
    });
    return present;
}

int ConfigUtil::setInt(const std::string& key, const int& value, bool save, Cached<int>& cache) {
    // Nothing has been written since the cache was filled and the value is the same, so the write,
    // its log line and its save are skipped.
    if (cache.generation == generation() && cache.value == value && accessesQuiet()) {
        return 0;
    }
    // Under the lock no other write comes between this one and the generation it leaves.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int rc = setInt(key, value, save);
    cache.value = value;
    // After a failed write the cached value does not match the store, and generation 0 makes the
    // next call go the full way.
    cache.generation = rc == 0 ? generation() : 0;
    return rc;
}
