#pragma once

#include <string>
#include <vector>

namespace tarrow {

// Exit statuses beyond those of the option table: the library reported a failure.
enum ExtraStatus : int {
    LinkSetupFailed = 20,    // the SPI device could not be opened or configured
    VersionUnreadable = 21,  // --mcu_ver got no version ("0.0")
    ChargeNotSent = 22,      // --chr: the MCU did not take the charge current
    BatteryUnreadable = 23,  // --mcu_bat: the battery record could not be read
    ChargeUnreadable = 24,   // --chr_get: the charge current could not be read
    PowerOnUnreadable = 25,  // --gpwron: the power-on mode could not be read
};

// One run of the tool: args[0] is the program name as invoked. Writes to std::cout and std::cerr
// and returns the exit status.
int run(const std::vector<std::string>& args);

}  // namespace tarrow
