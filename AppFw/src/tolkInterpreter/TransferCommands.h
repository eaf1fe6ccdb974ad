#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tolkInterpreter/BaseCommand.h"

namespace tolk::remote {

// The time-out in seconds that a get or put with this option asks for, as the command reads it;
// none when it cannot be read (no list, no number, beyond 32 bits).
std::optional<std::uint32_t> transferTimeout(const type& option);

// get and put hand a file transfer to the terminal: they store the data-transfer line under the
// terminal's ".dtp" key, and the terminal relays the transfer with the local server.
class get_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;
};

class put_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;
};

// fld: starts the firmware-update tool on a file of the log folder, for this receiver only.
class fld_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;
    int doFirmwareUpgrade(const std::string& fileName);
};

}  // namespace tolk::remote
