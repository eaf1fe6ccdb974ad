#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "tolkInterpreter/BaseCommand.h"

namespace tolk::remote {

// create: adds a message to a message set, writes the module's configuration to a file, starts a
// technical dump, or opens a new log file.
class create_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;
    // How long a technical dump's script that runs may take to name its dump (60 s; tests shorten it).
    static std::chrono::milliseconds& techdumpNameWait();

  private:
    int addMessage(const std::string& set, const std::string& family, const std::string& name, bool numeric);
    int writeModuleConfig();
    int makeTechdump();
    // The dump's script did not start: said once a stretch, and the command's error.
    int techdumpNotStarted(const std::string& script, const std::string& why);
    // The script runs but wrote no name of its dump: said once a stretch, and the command's error.
    int techdumpUnnamed(const std::string& why);
    int createLogFile(const std::string& path);

    // Class-wide: two terminals must not write the module file at once.
    static std::mutex _mutex;
};

}  // namespace tolk::remote
