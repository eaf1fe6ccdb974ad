/*
 * Prints the WLAN settings and the state of its interfaces under /par/wlan. Stored settings come
 * from the configuration, while the MAC and IPv4 addresses are queried from the network interface
 * whose name the configuration gives. Those queries go through wlanInterfaceQuery, which turns a
 * system error into an empty string, and the leaf functions replace an empty result with an
 * all-zero address. The leaves are bound to functions, so values are fetched at print time.
 */
#include <system_error>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "config/WirelessRegSettings.h"
#include "loggers/DebugLogger.h"
#include "tolkInterpreter/PrintParNodes.h"
#include "util/NetUtils.h"

namespace tolk::remote::print {

namespace {

std::string wlanSetting(const std::string& key) {
    std::string value;
    ConfigUtil::getInstance().getString(key, value);
    return value;
}

// An interface query whose socket cannot be set up gives the missing-value text: a thrown error
// would end every print of /par.
std::string wlanInterfaceQuery(std::string (*query)(const std::string&), const std::string& iface, const char* what) {
    // std::system_error alone is caught; other exceptions still reach the caller. The failure is
    // logged with the queried item and the interface name, because the printed placeholder does
    // not show why the value is absent.
    try {
        return query(iface);
    } catch (const std::system_error& e) {
        DebugLogger::getInstance().getLogger("TOLKCommand").error(fmt::format("{} of {}: {}", what, iface, e.what()));
        return "";
    }
}

}  // namespace

TPBParWlan::TPBParWlan() : TolkPathBase("/par/wlan", false) {
    _children[Key("mode")] = DirectPrint(_path + "/mode", &ParWlanMode);
    _children[Key("mac")] = DirectPrint(_path + "/mac", &ParWlanMac);
    _children[Key("client")] = &getSubnode<TPBParWlanClient>;
    _children[Key("ap")] = &getSubnode<TPBParWlanAp>;
    _children[Key("country")] = DirectPrint(_path + "/country", &ParWlanCountry);
}

TPBParWlanAp::TPBParWlanAp() : TolkPathBase("/par/wlan/ap", false) {
    _children[Key("name")] = ExtPrint(_path + "/name", &TolkPathBase::PrintPersistent, "par.wlan.ap.name");
    // Goes to PrintSecret and, unlike its neighbours, names no configuration key for
    // PrintPersistent to read.
    _children[Key("passwd")] = DirectPrint(_path + "/passwd", &PrintSecret);
    _children[Key("ip")] = ExtPrint(_path + "/ip", &TolkPathBase::PrintPersistent, "par.wlan.ap.ip");
    _children[Key("mask")] = ExtPrint(_path + "/mask", &TolkPathBase::PrintPersistent, "par.wlan.ap.mask");
    _children[Key("hidessid")] = ExtPrint(_path + "/hidessid", &TolkPathBase::PrintPersistent, "par.wlan.ap.hidessid");
}

TPBParWlanClient::TPBParWlanClient() : TolkPathBase("/par/wlan/client", false) {
    _children[Key("addr")] = DirectPrint(_path + "/addr", &ParWlanClientAddr);
}

int ParWlanMode(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const std::string mode = wlanSetting("par.wlan.mode");
    // The configuration stores the switched-off mode as "false"; other texts are printed
    // unchanged.
    out += mode == "false" ? "off" : mode;
    return 0;
}

// Chooses the interface by mode: "client" takes the client interface, and any other mode,
// including the switched-off one, takes the access point's.
std::string getyWlanIface() {
    return wlanSetting(wlanSetting("par.wlan.mode") == "client" ? "wlan_config.cli_if" : "wlan_config.ap_if");
}

int ParWlanMac(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const std::string mac = wlanInterfaceQuery(&zek::net::mac_address, getyWlanIface(), "MAC address");
    // An empty answer, whether from a failed query or from the query itself, prints as the zero
    // address with status 0.
    out += mac.empty() ? "00:00:00:00:00:00" : mac;
    return 0;
}

int ParWlanCountry(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out += fmt::format("\"{}\"", WirelessRegSettings::instance()->getWiFiCountryCode());
    return 0;
}

int ParWlanClientAddr(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // Asks the client interface whatever the current mode is, unlike the MAC leaf, which follows
    // the mode.
    const std::string addr = wlanInterfaceQuery(&zek::net::ipv4_address, wlanSetting("wlan_config.cli_if"), "IPv4 address");
    out += addr.empty() ? "\"0.0.0.0\"" : addr;
    return 0;
}

}  // namespace tolk::remote::print
