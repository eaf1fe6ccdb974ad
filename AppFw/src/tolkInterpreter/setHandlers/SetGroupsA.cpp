#include "tolkInterpreter/setHandlers/SetGroupsA.h"

#include "tolkInterpreter/SetHandlers.h"

namespace tolk::remote::set {

void registerSetHandlersA() {
    // Group key as set splits the path (the first node, or the longest leading part that has a
    // handler), and its handler.
    static const struct {
        const char* key;
        SetGroupHandler handler;
    } kGroups[] = {
        {"ajm", SetParAjm},
        {"app/ble", SetAppBle},
        {"ant/rcv/inp", SetParAntRcvInp},
        {"base", SetParBase},
        {"bt", SetParBt},
        {"button/auto", SetParButton},
        {"cmd", SetParCmd},
        {"cmr", SetParCmr},
        {"com/c", SetParComC},
        {"cur/file", SetCurFile},
        {"dev/CLK_set", SetDate},
        {"dev/event/a/in", SetParDevEventAIn},
        {"dev/event/b/in", SetParDevEventBIn},
        {"imu", SetParImu},
        {"lock", SetParLock},
        {"log", SetParLog},
        {"lpm", SetParLpm},
        {"net", SetParNet},
        {"nmea", SetParNmea},
        {"pos", SetParPos},
        {"power", SetParPower},
        {"pwr", SetParPwr},
        {"raw", SetParRaw},
        {"rcv", SetParRcv},
        {"ref", SetParRef},
        {"reset", SetParReset},
        {"wlan", SetParWlan},
    };
    for (const auto& group : kGroups) {
        registerSetGroupHandler(group.key, group.handler);
    }
}

}  // namespace tolk::remote::set
