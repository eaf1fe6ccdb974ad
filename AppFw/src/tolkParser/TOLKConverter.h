#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "tolkInterpreter/TOLKInterpreterIF.h"
#include "tolkInterpreter/TolkAst.h"
#include "tolkInterpreter/TolkSession.h"
#include "util/LogStretch.h"

namespace Poco {
class Logger;
}

namespace tolk {

// Parses a line and runs its commands one by one, steering by ";", "&&" and "||".
class TOLKConverter : public TOLKInterpreterIF {
public:
    TOLKConverter();
    ~TOLKConverter() override;
    bool convert(const std::string& line, std::string& reply, TermFeedbackIF& term) override;
    // Whether the last line converted held a put, run or not (refused, cut short by "&&" or "||",
    // or failed to parse past its verb): the client sends the file's bytes behind such a line.
    bool announcedData() const { return _announcedData; }
    // Whether the last line held a get or a put that parsed: a transfer may have been stored for it.
    bool announcedTransfer() const { return _announcedTransfer; }
    // The longest time-out that a put of the last line asked for, where one can be read: its client
    // takes the put as over only once it has been quiet that long.
    std::optional<std::uint32_t> announcedTimeout() const { return _announcedTimeout; }

  private:
    Poco::Logger& _logger;
    bool _announcedData = false;
    bool _announcedTransfer = false;
    std::optional<std::uint32_t> _announcedTimeout;
    // A client may send bad commands as fast as it likes: each kind of failure is said once a
    // stretch of this terminal's commands, and its end with the count.
    LogStretch _parseErrors;
    LogStretch _commandExceptions;
};

// Builds the command object for one parsed command, runs it and keeps its reply and result.
class interpreter {
public:
    interpreter(const result_t& r, const std::shared_ptr<session>& s, TermFeedbackIF& term);
    std::string cmd_response() const { return _reply; }
    int getResult() const { return _result; }

private:
    std::string _reply;
    int _result = 0;
};

}  // namespace tolk
