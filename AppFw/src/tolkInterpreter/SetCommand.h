#pragma once

#include <string>

#include <Poco/LogStream.h>
#include <Poco/Mutex.h>

#include "tolkInterpreter/BaseCommand.h"

namespace tolk::remote {

// set: writes one value into the parameter tree, through the group handler of the path's first
// node or the generic writer.
class set_command : public base_command {
  public:
    set_command(const result_t& r, const std::shared_ptr<session>& s);
    int execute(TermFeedbackIF& term) override;

    // Splits the location into its first node (returned) and the rest.
    std::string findFirstPathNode(std::string& rest, TermFeedbackIF& term);

    // Serialises every set of every terminal, and guards the recorded terminal.
    static Poco::Mutex _mutex;

  private:
    int run(TermFeedbackIF& term);
    int logFailure(int step, int result);

    Poco::LogStream _log;
};

}  // namespace tolk::remote
