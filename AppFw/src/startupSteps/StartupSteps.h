#pragma once

#include <ostream>
#include <string>
#include <vector>

class ConfigUtil;
class MosaicControllerIF;

// Steps of Brandel's start-up that bring the hardware in line with the stored settings.
namespace startup {

// Restores the MCU's charge current, power-on mode and (switching on only) the UHF radio's power
// from the configuration. Each step goes on whatever the others did; failures are logged on `log`.
void restoreMcuConfig(ConfigUtil& config, std::ostream& log);

// Settles the tracking-lock keys: a stored restore command is sent to the module (also when
// tracking was left suspended before the restart), then tracking counts as normal.
void initParLock(ConfigUtil& config, MosaicControllerIF* module, std::ostream& log);

// One command to the GNSS module with the reply lines appended; an exception is written to the
// error stream and gives 28. quiet keeps it out of the log and of the replayed commands.
int sendMosaicCommand(MosaicControllerIF* module, const std::string& command,
                      std::vector<std::string>& replies, bool quiet = false);

}  // namespace startup
