#include <fmt/format.h>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "config/ConfigUtil.h"
#include "config/WirelessRegSettings.h"
#include "tolkInterpreter/PrintParNodes.h"

namespace tolk::remote::print {

namespace {

constexpr int kBtNotAccessible = 27;

}  // namespace

void trimTrailing(std::string& text, const std::string& set) {
    const auto last = text.find_last_not_of(set);
    if (last != std::string::npos) {
        text.erase(last + 1);
    }
}

int PrintSecret(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string&) {
    return TolkPathBase::kHidden;
}

TPBParBt::TPBParBt() : TolkPathBase("/par/bt", false) {
    _children[Key("device")] = &getSubnode<TPBParBtDevice>;
    _children[Key("cur")] = &getSubnode<TPBParBtCur>;
    _children[Key("client")] = &getSubnode<TPBParBtClient>;
    _children[Key("svc")] = &getSubnode<TPBParBtSvc>;
}

TPBParBtDevice::TPBParBtDevice() : TolkPathBase("/par/bt/device", false) {
    _children[Key("addr")] = DirectPrint(_path + "/addr", &ParBtDeviceAddr);
    _children[Key("name")] = ExtPrint(_path + "/name", &PrintBtPersistent, "par.bt.device.name");
    _children[Key("mode")] = ExtPrint(_path + "/mode", &PrintBtPersistent, "par.bt.device.mode");
    _children[Key("pincode")] = DirectPrint(_path + "/pincode", &PrintSecret);
    _children[Key("txpower")] = DirectPrint(_path + "/txpower", &ParBtDeviceTxPower);
}

TPBParBtCur::TPBParBtCur() : TolkPathBase("/par/bt/cur", false) {
    _children[Key("state")] = DirectPrint(_path + "/state", &ParBtCurState);
}

TPBParBtClient::TPBParBtClient() : TolkPathBase("/par/bt/client", false) {
    _children[Key("enable")] = DirectPrint(_path + "/enable", &ParBtClientEnable);
}

TPBParBtSvc::TPBParBtSvc() : TolkPathBase("/par/bt/svc", false) {
    _children[Key("a/pos/geo")] = DirectPrint(_path + "/a/pos/geo", &PrintParBtSvcAPosGeo);
}

int ParBtDeviceAddr(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out += fmt::format("\"{}\"", zek::bluetooth::BTstackAdapter::instance().getDeviceAddress());
    return 0;
}

int ParBtDeviceTxPower(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const int power = WirelessRegSettings::instance()->getBluetoothBrEdrMaxTransmitPower();
    out += fmt::format("{{{},{}}}", power, power);
    return 0;
}

int ParBtCurState(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = zek::bluetooth::BTstackAdapter::instance().getState();
    return 0;
}

int ParBtClientEnable(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    bool enabled = false;
    ConfigUtil::getInstance().getBool("par.bt.client.enable", enabled);
    out += enabled ? "y" : "n";
    return 0;
}

int PrintParBtSvcAPosGeo(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    if (ConfigUtil::getInstance().getString("par.bt.svc.a.pos.geo", out) != 0) {
        return kBtNotAccessible;
    }
    trimTrailing(out, "\n\t");
    return 0;
}

int PrintBtPersistent(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                      const std::string& key) {
    return TolkPathBase::getCfgString(key, out);
}

}  // namespace tolk::remote::print
