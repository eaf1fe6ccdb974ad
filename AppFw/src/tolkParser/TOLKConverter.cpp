#include "tolkParser/TOLKConverter.h"

#include <algorithm>
#include <cctype>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "config/SettingsStamp.h"
#include "loggers/DebugLogger.h"
#include "tolkInterpreter/RemoteCommands.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkParser/LogMasking.h"
#include "tolkParser/ParseDriver.h"
#include "util/SharedLogStretch.h"

namespace tolk {

namespace {

std::unique_ptr<base_command> makeCommand(const result_t& r, const std::shared_ptr<session>& s) {
    using namespace remote;
    switch (std::get<0>(r).cmd) {
        case CMD_NONE: return std::make_unique<noop_command>(r, s);
        case CMD_SET: return std::make_unique<set_command>(r, s);
        case CMD_PRINT: return std::make_unique<print_command>(r, s);
        case CMD_LIST: return std::make_unique<list_command>(r, s);
        case CMD_EM: return std::make_unique<em_command>(r, s);
        case CMD_DM: return std::make_unique<dm_command>(r, s);
        case CMD_OUT: return std::make_unique<out_command>(r, s);
        case CMD_CREATE: return std::make_unique<create_command>(r, s);
        case CMD_REMOVE: return std::make_unique<remove_command>(r, s);
        case CMD_INIT: return std::make_unique<init_command>(r, s);
        case CMD_EVENT: return std::make_unique<event_command>(r, s);
        case CMD_GET: return std::make_unique<get_command>(r, s);
        case CMD_PUT: return std::make_unique<put_command>(r, s);
        case CMD_FLD: return std::make_unique<fld_command>(r, s);
        case CMD_COPY: return std::make_unique<copy_command>(r, s);
        case CMD_PUTOPT: return std::make_unique<putopt_command>(r, s);
        case CMD_DSCR: return std::make_unique<dscr_command>(r, s);
        case CMD_INSTALL: return std::make_unique<install_command>(r, s);
    }
    return std::make_unique<error_command>(r, s);
}

bool endsWithLineEnd(const std::string& s) { return s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0; }

// A command of the line is a put, whether or not it parsed: a failed one whose verb was read has
// the verb at the head of its text, behind blanks and its tag.
bool isPut(const result_t& r) {
    if (std::get<0>(r).cmd == CMD_PUT) {
        return true;
    }
    const auto& err = std::get<2>(r);
    if (!err || err->kind == 0) {
        return false;
    }
    const std::string& text = std::get<1>(r);
    std::size_t at = text.find_first_not_of(" \t");
    if (at != std::string::npos && text[at] == '%') {
        const std::size_t close = text.find('%', at + 1);
        at = close == std::string::npos ? close : text.find_first_not_of(" \t", close + 1);
    }
    if (at == std::string::npos || text.compare(at, 3, "put") != 0) {
        return false;
    }
    // "putopt" is another verb.
    return at + 3 >= text.size() || std::isalnum(static_cast<unsigned char>(text[at + 3])) == 0;
}

// The verbs that change settings, also where the store holds none of what they change (a module
// setting, a message output).
bool mayChangeSettings(int cmd) {
    return cmd == CMD_SET || cmd == CMD_INIT || cmd == CMD_CREATE || cmd == CMD_REMOVE || cmd == CMD_EM ||
           cmd == CMD_DM;
}

}  // namespace

interpreter::interpreter(const result_t& r, const std::shared_ptr<session>& s, TermFeedbackIF& term) {
    auto command = makeCommand(r, s);
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::uint64_t before = config.generation();
    _result = command->execute(term);
    // Before the reply, so that whoever saw it finds the stamp moved.
    if (mayChangeSettings(std::get<0>(r).cmd) || config.generation() != before) {
        SettingsStamp::instance().touch();
    }
    _reply = command->response();
}

TOLKConverter::TOLKConverter() : _logger(DebugLogger::getInstance().getLogger("TOLKConverter")) {}

namespace {

// The end of a stretch of failures; one alone was said in full when it came.
void sayEnd(Poco::Logger& logger, std::uint64_t failed, const char* what) {
    if (failed > 1 && logger.notice())
        logger.notice(fmt::format("{} {} on this terminal since the first was logged", failed, what));
}

}  // namespace

TOLKConverter::~TOLKConverter() {
    sayEnd(_logger, _parseErrors.finish(), "commands failed to parse");
    sayEnd(_logger, _commandExceptions.finish(), "commands ended in an exception");
}

bool TOLKConverter::convert(const std::string& line, std::string& reply, TermFeedbackIF& term) {
    if (_logger.trace()) {
        _logger.trace(fmt::format("TOLKConverter::convert() message: {}", maskSecrets(line)));
    }
    parsedriver driver;
    const int parsed = driver.parse(line);
    if (parsed != 0 && _logger.error()) {
        _logger.error(fmt::format("parse result={}, num parsed commands={}", parsed, driver.results.size()));
    }
    _announcedData = false;
    _announcedTransfer = false;
    _announcedTimeout.reset();
    for (const result_t& r : driver.results) {
        const ast& tree = std::get<0>(r);
        _announcedTransfer = _announcedTransfer || tree.cmd == CMD_GET || tree.cmd == CMD_PUT;
        if (!isPut(r)) {
            continue;
        }
        _announcedData = true;
        // A put that failed past its options (a wrong checksum) still named its time-out.
        if (tree.cmd == CMD_PUT) {
            if (const auto timeout = remote::transferTimeout(tree.options.location.second)) {
                _announcedTimeout = std::max(_announcedTimeout.value_or(0), *timeout);
            }
        }
    }
    bool handledBefore = false;
    bool previousSucceeded = false;
    while (!driver.results.empty()) {
        if (!reply.empty() && !endsWithLineEnd(reply)) {
            reply += "\r\n";
        }
        const result_t r = std::move(driver.results.front());
        driver.results.pop_front();
        const ast& tree = std::get<0>(r);
        if (handledBefore && ((previousSucceeded && tree.split == 2) || (!previousSucceeded && tree.split == 3))) {
            break;
        }
        if (const auto& err = std::get<2>(r)) {
            if (_parseErrors.occur() && _logger.error()) {
                _logger.error(
                    fmt::format("Error parsing command: {}. Error: {}", maskSecrets(std::get<1>(r)), err->message));
            }
            reply += zek::tolk::er_string(err->code, err->tag);
            previousSucceeded = false;
        } else {
            sayEnd(_logger, _parseErrors.end(), "commands failed to parse");
            try {
                auto s = std::make_shared<session>();
                interpreter run(r, s, term);
                s.reset();
                reply += run.cmd_response();
                previousSucceeded = run.getResult() == 0;
                sayEnd(_logger, _commandExceptions.end(), "commands ended in an exception");
            } catch (const std::exception& e) {
                if (_commandExceptions.occur() && _logger.error()) {
                    _logger.error(fmt::format("Exception executing command: {}", e.what()));
                }
                reply += zek::tolk::er_string(zek::tolk::ER_WRONG_COMMAND, tree.tag);
                previousSucceeded = false;
            }
        }
        handledBefore = true;
    }
    // Clients' failures said once a stretch anywhere: the counts of those that have ended.
    SharedLogStretch::quietAll();
    return true;
}

}  // namespace tolk
