#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

// A bad sub-command or argument of a shell command; the dispatcher prints the message and the
// connection goes on.
class CommandShellException : public std::runtime_error {
  public:
    template <class... Parts>
    explicit CommandShellException(const Parts&... parts) : std::runtime_error(concat(parts...)) {}

  private:
    template <class... Parts>
    static std::string concat(const Parts&... parts) {
        std::ostringstream text;
        (text << ... << parts);
        return text.str();
    }
};
