#include "connections/ConnectionTypes.h"

#include <map>
#include <unordered_map>

#include "config/InputModeNames.h"

namespace connections {
namespace {

const std::map<ConnectionPORTS, std::string>& portNameMap() {
    static const std::map<ConnectionPORTS, std::string> names = [] {
        std::map<ConnectionPORTS, std::string> m{
            {PORT_NONE, ""},         {PORT_BLE_A, "ble_a"},     {PORT_BTC_A, "btc_a"},
            {PORT_BTSP_A, "btsp_a"}, {PORT_BTSVC_A, "btsvc_a"}, {PORT_MODEM_A, "modem_a"},
            {PORT_NTRIP_1, "ntrip_1"}, {PORT_NTRIP_2, "ntrip_2"}, {PORT_NTRIP_3, "ntrip_3"},
            {PORT_NTRIP_A, "ntrip_a"}, {PORT_NTRIP_B, "ntrip_b"}, {PORT_NTRIP_C, "ntrip_c"},
            {PORT_SER_A, "ser_a"},   {PORT_SER_B, "ser_b"},     {PORT_SER_C, "ser_c"},
            {PORT_SER_D, "ser_d"},   {PORT_TCPC_A, "tcpc_a"},   {PORT_USB_A, "usb_a"},
            {PORT_USBH_A, "usbh_a"}, {PORT_BLEC_A, "blec_a"},   {PORT_BLESVC_A, "blesvc_a"},
        };
        for (int i = 0; i < 10; ++i) {
            m[static_cast<ConnectionPORTS>(PORT_TCP_A + i)] = std::string("tcp_") + static_cast<char>('a' + i);
        }
        return m;
    }();
    return names;
}

const std::map<std::string, ConnectionPORTS>& portEnumMap() {
    static const std::map<std::string, ConnectionPORTS> numbers = [] {
        std::map<std::string, ConnectionPORTS> m;
        for (const auto& [number, name] : portNameMap()) {
            m.emplace(name, number);
        }
        return m;
    }();
    return numbers;
}


}  // namespace

std::optional<INPUTMODES> getModeEnum(const std::string& name) {
    static const std::unordered_map<std::string, INPUTMODES> modeMap = [] {
        std::unordered_map<std::string, INPUTMODES> m;
        for (int i = MODE_CMD; i <= MODE_NONE; ++i) {
            m.emplace(inputmodes::kNames[static_cast<std::size_t>(i)], static_cast<INPUTMODES>(i));
        }
        return m;
    }();
    auto it = modeMap.find(name);
    if (it == modeMap.end()) {
        return std::nullopt;
    }
    return it->second;
}

const char* getModeName(INPUTMODES mode) {
    return mode >= MODE_CMD && mode <= MODE_NONE ? inputmodes::kNames[static_cast<std::size_t>(mode)].data() : "";
}

ConnectionPORTS getPortEnum(const std::string& name) {
    auto it = portEnumMap().find(name);
    return it == portEnumMap().end() ? PORT_NONE : it->second;
}

std::string getPortName(ConnectionPORTS port) {
    auto it = portNameMap().find(port);
    return it == portNameMap().end() ? std::string() : it->second;
}

}  // namespace connections
