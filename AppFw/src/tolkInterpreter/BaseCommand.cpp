/*
 * Turns the outcome of a command into the framed text for its terminal. The base constructor
 * unpacks the parse result, a derived execute fills the body, the reply lines or the error, and
 * response frames them: an error goes first, then the reply lines, then the body cut to width.
 * Framing clears the reply lines, so a second call of response no longer finds them. A command
 * that cannot run has its reply framed in its constructor instead.
 */
#include "tolkInterpreter/BaseCommand.h"

#include <algorithm>
#include <climits>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/ReplyFraming.h"

namespace tolk {

namespace {

// Tags this long leave no room for a body on a line; their replies are never cut.
constexpr std::size_t kLineWidth = 74;

}  // namespace

base_command::base_command(const result_t& r, const std::shared_ptr<session>& s)
    : _session(s),
      _parseError(std::get<2>(r)),
      _text(std::get<1>(r)),
      _tag(std::get<0>(r).tag),
      _cmdId(std::get<0>(r).cmd),
      _location(std::get<0>(r).options.location.first),
      _option(std::get<0>(r).options.location.second),
      _params(std::get<0>(r).options.params) {}

int base_command::confirmSettingsSaved(std::uint64_t before, int result) {
    ConfigUtil& config = ConfigUtil::getInstance();
    // A failed command keeps its own error, and the state of the disk is asked for only when the
    // generation has moved.
    if (result != 0 || config.generation() == before || !config.settingsAtRisk()) {
        return result;
    }
    if (config.saveSettingsNow() == 0) {
        return 0;
    }
    _error = zek::tolk::ER_FILE_WRITE;
    return 1;
}

std::string base_command::response() {
    if (_error != 0) {
        if (!_errorText.empty())
            return zek::tolk::er_string(_error, _tag, _errorText);
        return zek::tolk::er_string(_error, _tag);
    }
    // The subtraction is unsigned and would wrap for a tag longer than 74; a tag of 4 characters
    // leaves 70 for the body.
    const unsigned width =
        _tag.size() >= kLineWidth ? UINT_MAX : static_cast<unsigned>(kLineWidth - _tag.size());
    // The framing eats the text it is given, so it gets a copy and _body stays whole.
    std::string copy = _body;
    std::string out;
    std::string indent;
    checkForMultilineResponse(_tag, width, ",{", copy, out, indent);
    if (out.empty()) {
        out = zek::tolk::re_string(_tag, "", _forceReply);
    }
    // Takes off the two-character line end of the last frame; the size check keeps the subtraction
    // from wrapping.
    if (out.size() > 1) {
        out.resize(out.size() - 2);
    }
    return out;
}

void base_command::checkForMultilineResponse(const std::string& tag, unsigned width,
                                             const std::string& separators, std::string& rest,
                                             std::string& out, std::string& indent) {
    // Prepared lines go out uncut, one frame each, and the body is then not looked at.
    if (!_replyLines.empty()) {
        for (const auto& line : _replyLines) {
            out += zek::tolk::re_string(tag, line, false);
        }
        _replyLines.clear();
        return;
    }
    bool first = true;
    while (!rest.empty()) {
        std::string line;
        long depthChange = 0;
        if (rest.size() + indent.size() <= width) {
            line = rest;
            // Only a body that fits on the first line gets this blank: "5" becomes " 5", while
            // "a=5" and "{1,2}" stay as they are.
            if (first && line.find('=') == std::string::npos && line.front() != '{') {
                line.insert(line.begin(), ' ');
            }
            rest.clear();
            depthChange =
                std::count(line.begin(), line.end(), '{') - std::count(line.begin(), line.end(), '}');
        } else {
            const long limit = static_cast<long>(width) - static_cast<long>(indent.size());
            long depth = 0;
            long bestDepth = 0;
            long bestPos = -1;
            // The scan ends at the first separator at or past limit, which is still a candidate; a
            // long value is therefore never cut in its middle.
            for (std::size_t i = 0; i < rest.size(); ++i) {
                const char c = rest[i];
                if (c == '{') {
                    ++depth;
                } else if (c == '}') {
                    --depth;
                }
                if (separators.find(c) == std::string::npos) {
                    continue;
                }
                // The least depth wins, and at equal depth the later separator. With a limit of 8,
                // "{a,b},{c,d}" is cut after position 5, the comma at depth 0, not at one inside
                // the braces.
                if (bestPos < 0 || depth <= bestDepth) {
                    bestDepth = depth;
                    bestPos = static_cast<long>(i);
                }
                if (static_cast<long>(i) >= limit) {
                    break;
                }
            }
            if (bestPos < 0) {
                line = rest;
                rest.clear();
                depthChange = depth;
            } else {
                // The separator stays at the end of its line, and the depth there indents the
                // next: after a cut behind "l1={" it starts one blank further in.
                line = rest.substr(0, static_cast<std::size_t>(bestPos) + 1);
                rest.erase(0, static_cast<std::size_t>(bestPos) + 1);
                depthChange = bestDepth;
            }
        }
        out += zek::tolk::re_string(tag, indent + line, false);
        // A body with more closing than opening braces stops at no indentation.
        const long width2 = std::max(0L, static_cast<long>(indent.size()) + depthChange);
        indent.assign(static_cast<std::size_t>(width2), ' ');
        first = false;
    }
}

noop_command::noop_command(const result_t& r, const std::shared_ptr<session>& s) : base_command(r, s) {}

int noop_command::execute(TermFeedbackIF&) {
    return 0;
}

error_command::error_command(const result_t& r, const std::shared_ptr<session>& s) : base_command(r, s) {
    std::string t = _tag;
    if (_parseError) {
        if (t.empty()) {
            // Without a parsed tag the raw text is searched, so "x%7%print" is answered under
            // "%7%". If the second percent sign is absent, the tag stays empty.
            const auto open = _text.find('%');
            if (open != std::string::npos && open + 1 < _text.size()) {
                const auto close = _text.find('%', open + 1);
                if (close != std::string::npos) {
                    t = _text.substr(open, close - open + 1);
                }
            }
        }
        reply = zek::tolk::er_string(_parseError->code, t);
    } else {
        reply = zek::tolk::re_string(t, "", false);
    }
}

int error_command::execute(TermFeedbackIF&) {
    return -1;
}

}  // namespace tolk
