#include "commandShell/CommandDispatcher.h"

#include <sstream>

#include <fmt/format.h>

#include "commandShell/CommandShellException.h"
#include "commandShell/CpuLoadHandler.h"
#include "commandShell/LoggerCommandHandlers.h"
#include "util/StringUtils.h"

namespace cmdshell {
namespace {

std::string trim(const std::string& line) {
    const char* blanks = " \t\n\v\f\r";
    const auto first = line.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool readShellLine(std::istream& in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    for (;;) {
        const auto c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any;
        }
        any = true;
        if (c == '\n') {
            return true;
        }
        // The rest of an over-long line is read and dropped, never stored.
        if (line.size() < kMaxLineLength) {
            line.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
}

CommandDispatcher::CommandDispatcher(MainControllerIF& controller) : _controller(controller) {}

void CommandDispatcher::runLoop(std::istream& in, std::ostream& out) {
    _out = &out;
    if (_handlers.empty()) {
        _handlers.push_back(std::make_unique<MainControllerCommandHandler>(_controller, out));
        _handlers.push_back(std::make_unique<ZekLoggersCommandHandler>(out));
        _handlers.push_back(std::make_unique<DebugLoggersCommandHandler>(out));
        _handlers.push_back(std::make_unique<cpuLoadHandler>(out));
    }
    printPrompt();
    std::string raw;
    bool tooLong = false;
    while (readShellLine(in, raw, tooLong)) {
        if (tooLong) {
            onCommandError("", fmt::format("Line too long (more than {} bytes); ignored", kMaxLineLength));
            printPrompt();
            continue;
        }
        const std::string line = trim(raw);
        if (line.empty()) {
            continue;
        }
        std::istringstream arguments(line);
        std::string command;
        arguments >> command;
        if (command == _helpCommand) {
            handleHelpCommand();
        } else if (command == _quitCommand) {
            handleQuitCommand();
            return;
        } else {
            std::string error;
            bool taken = false;
            for (auto& handler : _handlers) {
                try {
                    if (handler->handleCommand(command, arguments)) {
                        taken = true;
                        break;
                    }
                } catch (const CommandShellException& e) {
                    taken = true;
                    error = e.what();
                    break;
                }
            }
            if (!taken) {
                onCommandError(line, "");
            } else if (!error.empty()) {
                onCommandError(line, error);
            }
        }
        printPrompt();
    }
}

void CommandDispatcher::handleHelpCommand() {
    std::ostringstream help;
    help << "Available commands:\n";
    help << fmt::format("  {}   - Display this help message.\n", _helpCommand);
    help << fmt::format("  {}   - Exit the command shell.\n", _quitCommand);
    for (auto& handler : _handlers) {
        handler->addHelp(help);
    }
    *_out << help.str();
    _out->flush();
}

void CommandDispatcher::onCommandError(const std::string& line, const std::string& error) {
    // Both may carry the client's own bytes: control characters would drive its terminal.
    std::ostringstream text;
    if (!error.empty()) {
        text << util::sanitize(error);
    } else {
        text << "Unknown command: " << util::sanitize(line);
    }
    text << ".\n"
         << "Type '" << _helpCommand << "' for a list of available commands.\n";
    *_out << text.str();
    _out->flush();
}

void CommandDispatcher::printPrompt() {
    *_out << "Brandel > ";
    _out->flush();
}

void CommandDispatcher::handleQuitCommand() {
    *_out << "Goodbye!!!!\n";
    _out->flush();
}

}  // namespace cmdshell
