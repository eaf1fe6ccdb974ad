#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Port numbers; each port's terminal name is fixed by its number.
enum ConnectionPORTS : std::int32_t {
    PORT_NONE = 0,
    PORT_BLE_A = 1,
    PORT_BTC_A = 2,
    PORT_BTSP_A = 3,
    PORT_BTSVC_A = 4,
    PORT_MODEM_A = 5,
    PORT_NTRIP_1 = 6,
    PORT_NTRIP_2 = 7,
    PORT_NTRIP_3 = 8,
    PORT_NTRIP_A = 9,
    PORT_NTRIP_B = 10,
    PORT_NTRIP_C = 11,
    PORT_SER_A = 12,
    PORT_SER_B = 13,
    PORT_SER_C = 14,
    PORT_SER_D = 15,
    PORT_TCP_A = 16,
    PORT_TCP_J = 25,
    PORT_TCPC_A = 26,
    PORT_USB_A = 27,
    PORT_USBH_A = 28,
    PORT_UNNAMED = 29,
    PORT_BLEC_A = 30,
    PORT_BLESVC_A = 31,
};

namespace connections {

enum INPUTMODES : std::int32_t {
    MODE_CMD = 0,
    MODE_ECHO = 1,
    MODE_RTCM = 2,
    MODE_RTCM3 = 3,
    MODE_CRYP = 4,
    MODE_CMR = 5,
    MODE_RVS = 6,
    MODE_DTP = 7,
    MODE_AUTO = 8,
    MODE_NONE = 9,
};

// The mode of a configured name; empty for anything but the ten names (case-sensitive).
std::optional<INPUTMODES> getModeEnum(const std::string& name);
const char* getModeName(INPUTMODES mode);

// Port number of a terminal name, 0 when the name is no port.
ConnectionPORTS getPortEnum(const std::string& name);
// Terminal name of a port number, empty when the number has none.
std::string getPortName(ConnectionPORTS port);

}  // namespace connections
