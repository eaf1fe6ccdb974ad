#pragma once

#include <string>

namespace ronnel {

// What the dialer is told, from its MX_* variables and then its options.
struct Settings {
    std::string dialCommand;
    std::string radioTechnology;
    bool debug = false;
    std::string apn;
    std::string pdp;
    std::string modemType;
};

Settings settingsFrom(int argc, char** argv);

// Brings the modem on `in`/`out` to a known state, waits for the SIM and the network and dials.
// Returns the exit status: 0 once the modem reported "CONNECT".
int dial(const Settings& settings, int in, int out);

}  // namespace ronnel
