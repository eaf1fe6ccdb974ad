#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "commandShell/ShellCommandHandlerIF.h"

class MainControllerIF;

namespace cmdshell {

// Lines longer than this are answered with an error and dropped, like on the TOLK ports.
inline constexpr std::size_t kMaxLineLength = 4096;

// Reads one line ending at LF (the LF is not stored). tooLong tells that the line held more than
// kMaxLineLength bytes: only the first kMaxLineLength are kept, the rest is consumed. False at the
// end of the input with nothing read.
bool readShellLine(std::istream& in, std::string& line, bool& tooLong);

// Serves one shell connection: prompt, one line, dispatch, prompt again.
class CommandDispatcher {
  public:
    explicit CommandDispatcher(MainControllerIF& controller);
    // Returns on "quit", at the end of the input, or by an exception other than CommandShellException.
    void runLoop(std::istream& in, std::ostream& out);

    static constexpr const char* _helpCommand = "help";
    static constexpr const char* _quitCommand = "quit";

  private:
    void handleHelpCommand();
    void onCommandError(const std::string& line, const std::string& error);
    void printPrompt();
    void handleQuitCommand();

    std::vector<std::unique_ptr<ShellCommandHandlerIF>> _handlers;
    MainControllerIF& _controller;
    std::ostream* _out = nullptr;
};

}  // namespace cmdshell
