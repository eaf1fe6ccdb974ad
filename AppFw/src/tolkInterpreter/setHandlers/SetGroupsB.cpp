#include "tolkInterpreter/setHandlers/SetGroupsB.h"

#include "tolkInterpreter/SetHandlers.h"

namespace tolk::remote::set {

void registerSetHandlersB() {
    static const struct {
        const char* key;
        SetGroupHandler handler;
    } kGroupsB[] = {
        {"rover", SetParRover},
        {"waas", SetParWaas},
        {"rtcm", SetParRtcm},
        {"rtcm3", SetParRtcm3},
        {"rtk", SetParRtk},
        {"spc", SetParSpc},
        {"lband", SetParLband},
        {"vps", SetParVeripos},
        {"vpsdec", SetParVeripos},
        {"sleep", SetParSleep},
    };
    for (const auto& group : kGroupsB) {
        registerSetGroupHandler(group.key, group.handler);
    }
}

}  // namespace tolk::remote::set
