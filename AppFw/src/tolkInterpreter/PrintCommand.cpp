#include "tolkInterpreter/PrintCommand.h"

#include <cstdio>
#include <fstream>

#include "mcu/DeviceStatus.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TolkPaths.h"
#include "util/TextUtils.h"

namespace tolk::remote {

namespace {

const char* const kTechdumpStatusFile = "/tmp/techdumpStatus.txt";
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
    const std::string file = platform::rooted(kTechdumpStatusFile);
    std::ifstream in(file);
    if (!in) {
        _body = kTechdumpNotRunning;
        return;
    }
    for (std::string line; std::getline(in, line);) {
        _body = line;
    }
    in.close();
    // A completion is reported once.
    if (_body == "Techdump completed.") {
        std::remove(file.c_str());
        std::ofstream(file) << kTechdumpNotRunning << "\n";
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
