#include "tolkInterpreter/SetCommand.h"

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/SetHandlers.h"
#include "tolkInterpreter/SetTolkToXmlPath.h"
#include "tolkInterpreter/TolkParamValidator.h"
#include "tolkInterpreter/TolkPaths.h"
#include "util/SharedLogStretch.h"
#include "util/StringUtils.h"

namespace tolk::remote {

Poco::Mutex set_command::_mutex;

namespace {

bool isInputModeKey(const std::string& key) {
    static const std::string prefix = "par.dev.", suffix = ".imode";
    return key.size() > prefix.size() + suffix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
           key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Clears the recorded terminal when the command ends, however it ends.
struct RunningTerm {
    explicit RunningTerm(TermFeedbackIF& term) { set::SetTermFeedback(&term); }
    ~RunningTerm() { set::SetTermFeedback(nullptr); }
    RunningTerm(const RunningTerm&) = delete;
    RunningTerm& operator=(const RunningTerm&) = delete;
};

// C0 controls other than tab, DEL, and what XML cannot carry (bytes that are not UTF-8, U+FFFE): a
// NUL makes the stored configuration unreadable, and escape sequences would reach every terminal
// that prints the value.
bool holdsRefusedText(const std::string& text) {
    return !util::settingTextFault(text).empty();
}

bool holdsRefusedText(const tolk::type& value) {
    switch (value.kind) {
        case tolk::type::STRING:
        case tolk::type::AUX:
            if (const auto* text = std::any_cast<std::string>(&value.value)) {
                return holdsRefusedText(*text);
            }
            return holdsRefusedText(value.orig);
        case tolk::type::LIST:
            if (const auto* items = std::any_cast<std::vector<tolk::type>>(&value.value)) {
                for (const auto& item : *items) {
                    if (holdsRefusedText(item)) {
                        return true;
                    }
                }
            }
            return false;
        case tolk::type::OPTION:
            if (const auto* option = std::any_cast<tolk::type::option_t>(&value.value)) {
                return holdsRefusedText(std::get<0>(*option)) || holdsRefusedText(std::get<1>(*option)) ||
                       holdsRefusedText(std::get<2>(*option));
            }
            return false;
        default:
            return false;
    }
}

// A client may send failing sets as fast as it likes: said once a stretch.
SharedLogStretch& failedSets() {
    static SharedLogStretch& line = *new SharedLogStretch("set commands failed");
    return line;
}

}  // namespace

set_command::set_command(const result_t& r, const std::shared_ptr<session>& s)
    : base_command(r, s),
      _log(DebugLogger::getInstance().getLogger("tolkRemoteSetCmd"), Poco::Message::PRIO_INFORMATION) {}

int set_command::execute(TermFeedbackIF& term) {
    std::uint64_t before = 0;
    int result = 0;
    {
        Poco::ScopedLock<Poco::Mutex> lock(_mutex);
        before = ConfigUtil::getInstance().generation();
        result = run(term);
    }
    // A save it waits for runs after the lock, so that other terminals' sets go on meanwhile.
    return confirmSettingsSaved(before, result);
}

std::string set_command::findFirstPathNode(std::string& rest, TermFeedbackIF& term) {
    std::string path = _location;
    const std::string head = path.substr(0, 5);
    if (head == "/par/") {
        path.erase(0, 5);
    } else if (head == "/app/" || head == "/cur/") {
        path.erase(0, 1);
    }
    tolk::subCurTerm(path, "", term);
    const auto slash = path.find('/');
    if (slash == std::string::npos) {
        rest.clear();
        return path;
    }
    rest = path.substr(slash + 1);
    return path.substr(0, slash);
}

int set_command::logFailure(int step, int result) {
    if (failedSets().occurs(_log.rdbuf()->logger()))
        _log.error() << "set_command::execute (" << step << "): " << _location << ": error " << _error
                     << std::endl;
    return result;
}

int set_command::run(TermFeedbackIF& term) {
    if (_params.empty()) {
        _error = zek::tolk::ER_2ND_PARAM_MISSED;
        if (failedSets().occurs(_log.rdbuf()->logger()))
            _log.error() << "set_command::execute (1): " << _location << ": empty params" << std::endl;
        return 1;
    }
    if (_params.size() > 1) {
        _error = zek::tolk::ER_WRONG_COMMAND;
        return logFailure(2, 1);
    }
    tolk::type value = _params.front();
    if (holdsRefusedText(value)) {
        _error = zek::tolk::ER_WRONG_2ND_PARAM;
        return logFailure(2, 1);
    }
    std::string path = _location;
    if (!path.empty() && path.front() == '/') {
        const std::string top = path.substr(1, 3);
        if (top != "par" && top != "app" && top != "cur") {
            _error = zek::tolk::ER_WRONG_1ST_PARAM;
            return logFailure(3, 1);
        }
    }
    const RunningTerm running(term);
    set::SubCurTerm(path);
    // Empty for a path that cannot name a key: such a path reaches only the group handlers.
    const std::string key = tolk::pathToConfigKey(path);
    if (set::isDataTransferKey(key)) {
        _error = zek::tolk::ER_READ_ONLY;
        return logFailure(4, 1);
    }
    // A port's input mode is checked against the modes where the port is switched; the generic
    // check has no type for it and would only warn at every switch.
    if (!key.empty() && !isInputModeKey(key)) {
        TolkParamValidator validator(key, _log, term);
        _error = validator.validate(value);
        if (_error != 0) {
            return logFailure(4, 1);
        }
    }

    std::string rest;
    const std::string first = findFirstPathNode(rest, term);
    int status = 0;
    zek::tolk::tolk_er_codes code = zek::tolk::ER_OK;
    if (set::ProcessIfAIMRelated(first, rest, term, value, status, code, _log)) {
        _error = code;
        if (_error != 0) {
            logFailure(5, status);
        }
        return status;
    }

    const std::string joined = fmt::format("{}/{}", first, rest);
    if (!set::isSetSpecialPath(joined)) {
        if (const auto handler = set::findSetGroupHandler(first)) {
            _body = handler(rest, term, value, status);
            _error = status;
            return status != 0 ? logFailure(6, status) : 0;
        }
        // The longest group key that covers the path, such as cur/file for cur/file/a.
        std::string full = first + "/" + rest;
        std::string tail;
        while (true) {
            if (const auto handler = set::findSetGroupHandler(full)) {
                status = 0;
                _body = handler(tail, term, value, status);
                _error = status;
                return status != 0 ? logFailure(7, status) : 0;
            }
            const auto slash = full.rfind('/');
            if (slash == std::string::npos) {
                break;
            }
            const std::string node = full.substr(slash + 1);
            tail = tail.empty() ? node : node + "/" + tail;
            full.erase(slash);
        }
    }
    _body = set::SetParToXml(key, value, status);
    _error = status;
    return status;
}

}  // namespace tolk::remote
