#include "tolkInterpreter/RemoveCommand.h"

// std::regex trips a false warning of this compiler inside its own headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <filesystem>
#include <regex>
#include <system_error>
#include <vector>

#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TolkPaths.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote {

namespace {

const std::string kTechdumpLocation = "/support/techdump";
// The system log folder (not TOLK's /log) holds the technical-dump archives.
const char* const kSystemLogDir = "/home/root/log";

const std::regex& jobPattern() {
    static const std::regex re(R"((/msg)|(/log/?$)|(((/log/)|(^(?!/)))([a-zA-Z0-9_/\-.+#;^~=[\]$*!?]+)))",
                               std::regex::ECMAScript);
    return re;
}

const std::regex& setNamePattern() {
    static const std::regex re(R"(\/(def[1-9]?))", std::regex::ECMAScript);
    return re;
}

const std::regex& wholeSetPattern() {
    static const std::regex re(R"(/msg/def[1-9]?)", std::regex::ECMAScript);
    return re;
}

const std::regex& familyPattern() {
    static const std::regex re(R"((rvs|nmea|rtcm)$)", std::regex::ECMAScript);
    return re;
}

bool startsWithOnly(const std::string& text, const std::string& prefix) {
    const auto last = text.rfind(prefix);
    return last == 0;
}

}  // namespace

int remove_command::execute(TermFeedbackIF&) {
    const std::string location = _location;
    if (startsWithOnly(location, kTechdumpLocation)) {
        return removeTechdumps();
    }
    std::smatch m;
    if (!std::regex_search(location, m, jobPattern())) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    if (m[1].matched) {
        const std::uint64_t before = ConfigUtil::getInstance().generation();
        return confirmSettingsSaved(before, removeMsg(location));
    }
    if (m[2].matched) {
        // "/data/log" must not wipe the log folder.
        if (location != "/log" && location != "/log/") {
            _error = zek::tolk::ER_WRONG_1ST_PARAM;
            return 1;
        }
        return removeAllLogFiles();
    }
    return removeLogFile(m[7].str());
}

int remove_command::removeTechdumps() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = platform::rooted(kSystemLogDir);
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("techdump", 0) == 0) {
            doomed.push_back(it->path());
        }
    }
    for (const auto& path : doomed) {
        // remove_all unlinks a link and never descends through one.
        fs::remove_all(path, ec);
        if (ec) {
            _error = zek::tolk::ER_WRONG_1ST_PARAM;
            return 1;
        }
    }
    return 0;
}

int remove_command::removeMsg(const std::string& location) {
    // Only a location that names the message branch itself; "/par/x/msg/..." is no message.
    if (location.rfind("/msg/", 0) != 0) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    std::string path = location;
    if (path.back() == '/') {
        path.pop_back();
    }
    std::smatch m;
    if (!std::regex_search(path, m, setNamePattern())) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    const std::string setName = m[1].str();
    // Element names only: "[@readonly]" or an empty element must never reach the store.
    const std::string key = tolk::pathToConfigKey(path);
    if (key.empty()) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    if (std::regex_match(path, wholeSetPattern())) {
        for (const char* family : {".rvs", ".nmea", ".rtcm"}) {
            if (removeAllMessagesIn(key + family) != 0) {
                _error = zek::tolk::ER_WRONG_1ST_PARAM;
                return 1;
            }
        }
        return 0;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(key)) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    const int status = std::regex_search(key, familyPattern()) ? removeAllMessagesIn(key) : config.remove(key);
    if (status != 0) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    if (zeklog::LoggingSubsystem::updateLoggersUsingMessageSet(setName) != 0) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    return 0;
}

int remove_command::removeAllMessagesIn(const std::string& key) {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> children;
    if (config.enumerate(key, children) != 0) {
        return 1;
    }
    for (const auto& child : children) {
        if (config.remove(key + "." + child) != 0) {
            _error = zek::tolk::ER_WRONG_1ST_PARAM;
        }
    }
    return 0;
}

int remove_command::removeAllLogFiles() {
    _body.clear();
    try {
        zeklog::LoggingSubsystem::clearUserLogFiles();
    } catch (const std::exception&) {
        // A file that could not be removed.
        _error = zek::tolk::ER_CANT_REMOVE_FILE;
        return 1;
    }
    return 0;
}

int remove_command::removeLogFile(const std::string& name) {
    _error = zeklog::LoggingSubsystem::removeLogFile(name);
    return _error != 0 ? 1 : 0;
}

}  // namespace tolk::remote
