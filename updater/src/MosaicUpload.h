#pragma once

#include <cstdint>
#include <string>

#include "Progress.h"

// Firmware and antenna-database upload into the GNSS module over its command port: log in, ask
// the version (firmware only), switch the module into upload mode and stream the image.
namespace quor {

struct ModuleReply {
    bool answered = false;
    std::string text;
};

// Where the module is and how to log in; the passwords come from the private configuration only.
struct ModuleLink {
    std::string address;
    std::uint16_t port = 28784;
    std::string password1;  // of "admin"
    std::string password2;  // of "RxAdmin"

    bool hasCredentials() const { return !password1.empty() && !password2.empty(); }
    // "login, admin, <password1>, RxAdmin, <password2>" and a carriage return; never logged.
    std::string loginLine() const;
};

// Sends the login line in one call and collects the reply within `budget` (the time left carries
// over between waits); not answered when the line went out short or nothing came.
ModuleReply loginAndRead(int socket, const ModuleLink& link, std::chrono::milliseconds budget);

bool checkMosaicVersion(const ModuleLink& link, const std::string& expected, AbstractReporter& reporter);
bool sendCmdToStartUpdate(const ModuleLink& link, AbstractReporter& reporter);
bool sendDataToAddr(const ModuleLink& link, const std::uint8_t* data, std::uint32_t size,
                    AbstractReporter& reporter);

// The image size on success (also when the module already runs the expected version), -1 on
// failure. An empty expected version skips the version check.
std::int64_t updateMosaic(const std::uint8_t* data, std::uint32_t size, const ModuleLink& link,
                          const std::string& expected, AbstractReporter& reporter);

}  // namespace quor
