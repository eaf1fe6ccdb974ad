// /app/ble and /app/ntrip: the local Bluetooth state and the NTRIP switches.
#include <fmt/format.h>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "config/ConfigUtil.h"
#include "config/WirelessRegSettings.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/RegisteredSubsystem.h"

namespace tolk::remote::print {

TPBAppBle::TPBAppBle() : TolkPathBase("/app/ble", false) {
    _children = UserOrderedMap{
        {Key("device/addr"), DirectPrint("/app/ble/device/addr", &AppBleDeviceAddr)},
        {Key("device/txpower"), DirectPrint("/app/ble/device/txpower", &AppBleDeviceTxPower)},
        {Key("client/state"), DirectPrint("/app/ble/client/state", &AppBleClientState)},
    };
}

TPBAppNtrip::TPBAppNtrip() : TolkPathBase("/app/ntrip", false) {
    _children = UserOrderedMap{
        {Key("server/1/mode"),
         ExtPrint("/app/ntrip/server/1/mode", &printAppNtripInstanceMode, "app.ntrip", "server._1.mode")},
        {Key("server/2/mode"),
         ExtPrint("/app/ntrip/server/2/mode", &printAppNtripInstanceMode, "app.ntrip", "server._2.mode")},
        {Key("caster/mode"), ExtPrint("/app/ntrip/caster/mode", &printAppNtripInstanceMode, "app.ntrip", "caster.mode")},
    };
}

int AppBleDeviceAddr(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out += fmt::format("\"{}\"", zek::bluetooth::BTstackAdapter::instance().getDeviceAddress());
    return 0;
}

int AppBleDeviceTxPower(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out += fmt::format("{}", WirelessRegSettings::instance()->getBluetoothLEMaxTransmitPower());
    return 0;
}

int AppBleClientState(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    if (const BluetoothSubsystem* bluetooth = tolk::registeredSubsystem<BluetoothSubsystem>()) {
        out += bluetooth->getPaState();
    }
    return 0;
}

int printAppNtripInstanceMode(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                              const std::string& section, const std::string& key) {
    std::string value;
    ConfigUtil::getInstance().getString(fmt::format("{}.{}", section, key), value);
    if (value == "true") {
        value = "on";
    } else if (value == "false") {
        value = "off";
    }
    out += value;
    return 0;
}

}  // namespace tolk::remote::print
