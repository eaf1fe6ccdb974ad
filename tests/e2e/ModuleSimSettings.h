// The in-process module simulator as the process tests run it beside Brandel.
#pragma once

#include "gnsssim/Simulator.h"

namespace e2e {

// Command, SBF and NMEA ports chosen by the system, and the passwords the made root's
// configuration logs in with.
inline gnsssim::SimSettings moduleSimSettings() {
    gnsssim::SimSettings s;
    s.commandPort = 0;
    s.sbfPort = 0;
    s.nmeaPort = 0;
    s.login.password1 = "tivek";
    s.login.password2 = "P4nd0rw1ck";
    return s;
}

}  // namespace e2e
