#pragma once

#include <string>
#include <vector>

namespace tarrow {

// Exit statuses beyond those of the option table: the MCU did not take or answer the command
// (each with the line "Error: the MCU did not take or answer the command" on standard error).
enum ExtraStatus : int {
    LinkSetupFailed = 20,    // the SPI device could not be opened or configured
    VersionUnreadable = 21,  // --mcu_ver got no version ("0.0")
    ChargeNotSent = 22,      // --chr: the MCU did not take the charge current
    BatteryUnreadable = 23,  // --mcu_bat: the battery record could not be read
    ChargeUnreadable = 24,   // --chr_get: the charge current could not be read
    PowerOnUnreadable = 25,  // --gpwron: the power-on mode could not be read
    McuNoAnswer = 26,        // any other option: a query unanswered or a setting not taken
};

// One run of the tool: args[0] is the program name as invoked. Writes to std::cout and std::cerr
// and returns the exit status.
int run(const std::vector<std::string>& args);

}  // namespace tarrow
