// Where calder's HTTP and WebSocket servers listen: the front web server's Unix socket (the key
// given), and the TCP port unless service.tcp is off.
#pragma once

#include <chrono>
#include <string>

#include "Configurator.h"
#include "constants.h"

struct ServiceDoors {
    bool tcp = true;
    std::string socketPath;
    std::string socketGroup;
    std::chrono::milliseconds retry{3000};
};

inline ServiceDoors serviceDoors(const char* socketKey) {
    namespace cst = zek::calder::constants;
    Configurator& settings = Configurator::instance();
    ServiceDoors doors;
    std::string text;
    settings.get_string(cst::TCP_DOORS_CONF_KEY, text, "on");
    doors.tcp = text != "off";
    settings.get_string(socketKey, doors.socketPath, "");
    settings.get_string(cst::SOCKET_GROUP_CONF_KEY, doors.socketGroup, "");
    const int retry = settings.get_int(cst::PORT_RETRY_CONF_KEY, 3000);
    if (retry > 0)
        doors.retry = std::chrono::milliseconds(retry);
    return doors;
}
