#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tamsel {

// Board paths; the root folder is put in front.
inline const char* const kModemDevice = "/dev/serial/by-id/usb-cellular-modem-test";
inline const char* const kModemPowerGpio = "/sys/class/gpio/gpio131/value";
inline const char* const kModemResetGpio = "/sys/class/gpio/gpio188/value";

// `tamsel [--nowait]` without the program name; messages go to `err`. Returns the exit status.
int run(const std::vector<std::string>& args, std::FILE* err);

}  // namespace tamsel
