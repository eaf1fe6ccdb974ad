#include "tolkInterpreter/PrintCommand.h"

#include <Poco/Logger.h>

#include "mcu/DeviceStatus.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TechdumpFiles.h"
#include "tolkInterpreter/TolkPaths.h"
#include "util/TextUtils.h"

namespace tolk::remote {

namespace {

const std::string kTechdumpStatusPath = "/support/techdump/status";
const std::string kTechdumpNotRunning = "Techdump is not running.";

}  // namespace

bool print_command::getBoolOption() const {
    if (_option.kind == type::BOOL) {
        return _option.bool_val();
    }
    if (_option.kind == type::LIST) {
        const auto items = _option.list_val();
        return !items.empty() && items.back().kind == type::BOOL && items.back().bool_val();
    }
    return false;
}

bool print_command::getAuxOption(print::TolkVerboseState& state) const {
    if (_option.kind == type::AUX) {
        state.aux = _option.str_val();
        return true;
    }
    if (_option.kind == type::LIST) {
        const auto items = _option.list_val();
        if (!items.empty() && items.front().kind == type::AUX) {
            state.aux = items.front().str_val();
            return true;
        }
    }
    return false;
}

void print_command::answerTechdumpStatus() {
    // The status lies where any account may put something at its name first: it is read only
    // as the dump's script leaves it, and what else stands there is set aside.
    const std::string file = platform::rooted(techdump::kStatusFile);
    Poco::Logger& logger = techdump::commandLogger();
    std::string text;
    if (!techdump::readOwnFile(file, text, logger)) {
        _body = kTechdumpNotRunning;
        return;
    }
    // An empty file leaves the body as it was.
    techdump::lastLine(text, _body);
    // A completion is reported once: a fresh file takes the name, nothing is written through it.
    if (_body == "Techdump completed.") {
        platform::ReplaceOptions options;
        options.mode = 0644;
        const platform::FileWrite wrote = platform::replaceFile(file, kTechdumpNotRunning + "\n", options);
        for (const std::string& line : wrote.setAside) {
            logger.warning("print: " + line);
        }
        if (!wrote.done) {
            logger.error("print: cannot reset " + file + ": " + wrote.error);
        }
    }
}

int print_command::execute(TermFeedbackIF& term) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_params.empty()) {
        _error = zek::tolk::ER_WRONG_COMMAND;
        return 1;
    }
    if (_location.empty()) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    if (_location.rfind(kTechdumpStatusPath) == 0) {
        answerTechdumpStatus();
        return 0;
    }
    const std::string path = _location[0] == '/' ? _location : "/par/" + _location;

    print::TolkVerboseState state;
    state.verbose = getBoolOption() ? 1 : 0;
    getAuxOption(state);
    state.path = path;

    auto& root = print::TPB_Top::getInstance();
    std::string rest = path.substr(1);
    tolk::subCurTerm(rest, "par/", term);
    std::string text;
    // A silent MCU costs one retry budget per print, not one per MCU value.
    const MCU::DeviceStatus::GiveUpAfterFirstFailure mcuWalk;
    const int result = root.Print(rest, term, state, text);

    // The path echoed in front of a verbose answer, with the auxiliary text.
    const std::string echo = state.aux.empty() ? path : path + "&" + state.aux;
    if (result == 0) {
        if (state.verbose != 0 && path == "/") {
            _body += text.empty() ? text : text.substr(1);
        } else if (state.verbose != 0) {
            _body = echo + text;
        } else {
            _body += text;
        }
        return 0;
    }
    if (result == print::TolkPathBase::kSeveralLines) {
        _replyLines = vccommon::tokenize_path(text, "\r\n");
        if (state.verbose != 0 && !_replyLines.empty() && !_replyLines.front().empty() &&
            _replyLines.front()[0] == '=') {
            _replyLines.front() = echo + _replyLines.front();
        }
        return 0;
    }
    _error = result;
    return result;
}

}  // namespace tolk::remote
