#pragma once

#include <sstream>
#include <string>

namespace cmdshell {

// One command word of the debug shell. A handler writes its answers to the connection's output
// stream given to its constructor and reports bad input by throwing CommandShellException.
class ShellCommandHandlerIF {
  public:
    virtual ~ShellCommandHandlerIF() = default;
    virtual void addHelp(std::ostringstream& help) = 0;
    // False when `command` is not this handler's word; `arguments` holds the rest of the line.
    virtual bool handleCommand(const std::string& command, std::istringstream& arguments) = 0;
};

}  // namespace cmdshell
