#pragma once

#include <string>

#include "tolkInterpreter/BaseCommand.h"

namespace tolk::remote {

// remove: messages of the message sets, log files, or the technical-dump archives.
class remove_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;

  private:
    int removeMsg(const std::string& path);
    int removeAllMessagesIn(const std::string& key);
    int removeAllLogFiles();
    int removeLogFile(const std::string& name);
    int removeTechdumps();
};

}  // namespace tolk::remote
