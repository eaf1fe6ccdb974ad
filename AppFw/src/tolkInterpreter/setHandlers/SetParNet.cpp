// Network, Wi-Fi and Bluetooth groups: values are stored and their subsystems asked to re-read.
#include <initializer_list>

#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "platform/BoardPorts.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/SetHandlers.h"
#include "tolkInterpreter/TolkParamValidator.h"
#include "tolkInterpreter/TolkPathBase.h"
#include "tolkInterpreter/TolkPaths.h"
#include "tolkInterpreter/setHandlers/SetCoordinates.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "util/OwnDoor.h"

namespace tolk::remote::set {

namespace {

using Row = std::function<std::string(const std::string& key, TermFeedbackIF& term, const tolk::type& value,
                                      int& error)>;
using RowTable = std::map<std::string, std::pair<std::string, Row>>;

// A missing key is refused and nothing is posted.
bool keyExists(const std::string& key, int& error) {
    if (!ConfigUtil::getInstance().has(key)) {
        error = kWrong1st;
        return false;
    }
    return true;
}

// Through the store, so that a command's notice waits until its port's lock is released.
void postReread(const std::string& prefix) {
    ConfigUtil::getInstance().requestReinitialize(prefix);
}

std::string textRow(const std::string& key, TermFeedbackIF&, const tolk::type& value, int& error) {
    if (!keyExists(key, error)) {
        return {};
    }
    if (hasControl(value.to_string())) {
        error = kWrong2nd;
        return {};
    }
    ConfigUtil::getInstance().setString(key, value.to_string(), true);
    ConfigUtil::getInstance().requestReinitialize(key);
    error = 0;
    return {};
}

// Addresses go into the Wi-Fi file and the system parameter store: only a strict dotted quad.
std::string addressRow(const std::string& key, TermFeedbackIF& term, const tolk::type& value, int& error) {
    tolk::type checked = value;
    Poco::LogStream log(setLog());
    TolkParamValidator validator("", log, term);
    if (const int bad = validator.validateIp4(checked)) {
        error = bad;
        return {};
    }
    return textRow(key, term, checked, error);
}

std::string numberRow(const std::string& key, TermFeedbackIF&, const tolk::type& value, int& error) {
    // A port, a count or seconds: a fraction is cut, but an infinite or huge real has no value.
    if ((value.kind != tolk::type::INT && value.kind != tolk::type::REAL) || isRealPastInt(value)) {
        error = kWrong2nd;
        return {};
    }
    if (value.real_val() < 0) {
        error = zek::tolk::ER_OUT_OF_RANGE;  // stored unsigned, it would wrap
        return {};
    }
    // As typed: the parser holds a number past 2^31 at its limit (no whole number past 32 bits
    // reaches here as one).
    const unsigned n = value.kind == tolk::type::INT ? static_cast<unsigned>(tolk::typedInteger(value))
                                                     : static_cast<unsigned>(value.int_val());
    if (!keyExists(key, error)) {
        return {};
    }
    ConfigUtil::getInstance().setUInt(key, n, true);
    ConfigUtil::getInstance().requestReinitialize(key);
    error = 0;
    return {};
}

// The TCP client port is never pointed at one of the board's own doors (its output would come
// back as input): the address and the port are judged together, each with the other's stored
// value.
bool tcpClientTargetRefused(const std::string& address, long long port) {
    const std::string why = zek::net::ownDoorRefusal(address, port, false);
    if (!why.empty())
        setLog().warning("set: TCP client target refused: " + why);
    return !why.empty();
}

std::string tcpClientAddrRow(const std::string& key, TermFeedbackIF& term, const tolk::type& value,
                             int& error) {
    unsigned port = 0;
    ConfigUtil::getInstance().getUInt("par.net.tcpc.port", port);
    if (tcpClientTargetRefused(value.to_string(), port)) {
        error = zek::tolk::ER_OUT_OF_RANGE;
        return {};
    }
    return textRow(key, term, value, error);
}

std::string tcpClientPortRow(const std::string& key, TermFeedbackIF& term, const tolk::type& value,
                             int& error) {
    std::string address;
    ConfigUtil::getInstance().getString("par.net.tcpc.addr", address);
    if ((value.kind == tolk::type::INT || value.kind == tolk::type::REAL) && !isRealPastInt(value) &&
        tcpClientTargetRefused(address, value.kind == tolk::type::INT
                                            ? tolk::typedInteger(value)
                                            : static_cast<long long>(value.real_val()))) {
        error = zek::tolk::ER_OUT_OF_RANGE;
        return {};
    }
    return numberRow(key, term, value, error);
}

std::string boolRow(const std::string& key, TermFeedbackIF&, const tolk::type& value, int& error) {
    const bool on = value.bool_val();
    if (!keyExists(key, error)) {
        return {};
    }
    ConfigUtil::getInstance().setBool(key, on, true);
    ConfigUtil::getInstance().requestReinitialize(key);
    error = 0;
    return {};
}

std::string readOnlyRow(const std::string& key, TermFeedbackIF&, const tolk::type& value, int& error) {
    const std::string wanted = value.str_val();
    std::string current;
    if (ConfigUtil::getInstance().getString(key, current) != 0) {
        current.clear();
    }
    error = current == wanted ? 0 : zek::tolk::ER_READ_ONLY;
    return {};
}

std::string refusedRow(const std::string&, TermFeedbackIF&, const tolk::type&, int& error) {
    error = kWrong2nd;
    return {};
}

// The web back end's receiver link gives an empty name at the TCP terminal's prompt: while it
// does (TCP_login.web_link, on unless set off), another name would shut it out at its next
// connection, and with it the web's only way back to this setting.
std::string loginRow(const std::string& key, TermFeedbackIF& term, const tolk::type& value, int& error) {
    ConfigUtil& config = ConfigUtil::getInstance();
    bool webLink = true;
    if (config.has("TCP_login.web_link"))
        config.getBool("TCP_login.web_link", webLink);
    if (webLink && !value.to_string().empty()) {
        setLog().warning(
            "SetParNet: par.net.tcp.login refused: the web back end's link logs in with an empty "
            "name (TCP_login.web_link)");
        error = kWrong2nd;
        return {};
    }
    return textRow(key, term, value, error);
}

// The TCP login password is stored only as its hash, as the generic writer stores it.
std::string hashedRow(const std::string& key, TermFeedbackIF&, const tolk::type& value, int& error) {
    return SetParToXml(key, value.kind == tolk::type::STRING ? value : tolk::type(value.to_string()), error);
}

Row forwardRow(bool web) {
    return [web](const std::string&, TermFeedbackIF&, const tolk::type& value, int& error) {
        // 0 switches the forward off; another port is one the board then listens on.
        if (value.kind == tolk::type::INT && (value.int_val() < 0 || value.int_val() > 65535)) {
            error = kWrong2nd;
            return std::string();
        }
        if (const int refused =
                listenPortError(web ? "the module's web port" : "the module's RxTools port", value, true)) {
            error = refused;
            return std::string();
        }
        const int port = value.int_val();
        ConfigUtil& config = ConfigUtil::getInstance();
        // One forward a port: the caster's setting holds its port whether the caster runs or not.
        const char* const setting = web ? "/par/net/mosaic/web" : "/par/net/mosaic/rxtools";
        int casterPort = 2101;
        config.getInt("app.ntrip.caster._1.port", casterPort);
        const std::string holder =
            port != 0 && port == casterPort ? kCasterPortSetting : platform::holdForward(setting, port);
        if (const int taken = forwardTakenError(setting, port, holder)) {
            error = taken;
            return std::string();
        }
        std::string address;
        int modulePort = 0;
        config.getString("mosaic_config.IP", address);
        config.getInt(web ? "mosaic_config.mosaic_web_port.number" : "mosaic_config.mosaic_ctrl_port.number",
                      modulePort);
        MosaicForwarder& forwarder = MosaicForwarder::getInstance();
        (web ? forwarder.webPort : forwarder.rxToolsPort) = port;
        for (const char* iface : {"br1", "client0", "ppp0"}) {
            if (forwarder.forwardIn(iface, port, address, modulePort)) {
                setLog().error(std::string("SetParNet: forwarding on ") + iface + " to the module failed");
            }
        }
        error = 0;
        return std::string();
    };
}

// Wi-Fi values end up one per line in a file that a script reads.
Row wifiRow(std::size_t maxBytes) {
    return [maxBytes](const std::string& key, TermFeedbackIF&, const tolk::type& value, int& error) {
        const std::string text = value.to_string();
        if (hasControl(text) || text.size() > maxBytes) {
            error = kWrong2nd;
            return std::string();
        }
        if (!keyExists(key, error)) {
            return std::string();
        }
        ConfigUtil::getInstance().setString(key, text, true);
        postReread("par.wlan.");
        error = 0;
        return std::string();
    };
}

// A value as the user typed it: a number keeps its digits (a PIN's leading zeros), a switch word
// ("off", Bluetooth off) is its text.
std::string typedText(const tolk::type& value) {
    if ((value.kind == tolk::type::INT || value.kind == tolk::type::REAL) && !value.orig.empty()) {
        return value.orig;
    }
    return value.kind == tolk::type::BOOL ? value.to_string() : value.str_val();
}

// Stores the value as typed and asks `reread` (the key, or its owner's prefix) to be read again.
std::string storeText(const std::string& key, const tolk::type& value, const std::string& reread,
                      int& error) {
    const std::string text = typedText(value);
    if (hasControl(text)) {
        error = kWrong2nd;
        return {};
    }
    if (!keyExists(key, error)) {
        return {};
    }
    ConfigUtil::getInstance().setString(key, text, true);
    postReread(reread);
    error = 0;
    return {};
}

std::string btRow(const std::string& key, TermFeedbackIF&, const tolk::type& value, int& error) {
    return storeText(key, value, "par.bt.", error);
}

// A text leaf whatever it holds: a PIN, an APN or a name made of digits is still text, so the next
// value (an empty one too) is not refused as the wrong kind of what the leaf held before.
std::string freeTextRow(const std::string& key, TermFeedbackIF&, const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING && value.kind != tolk::type::INT && value.kind != tolk::type::REAL &&
        value.kind != tolk::type::BOOL) {
        error = kWrong2nd;
        return {};
    }
    return storeText(key, value, key, error);
}

std::string lookup(const RowTable& table, const std::string& rest, TermFeedbackIF& term,
                   const tolk::type& value, int& error) {
    const auto row = table.find(rest);
    return row->second.second(row->second.first, term, value, error);
}

}  // namespace

std::string SetParNet(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error) {
    static const RowTable table = [] {
        RowTable t;
        const auto add = [&t](const std::string& path, Row row) {
            t[path] = {"par.net." + keyOf(path), std::move(row)};
        };
        add("passwd", textRow);
        add("mac/addr", readOnlyRow);
        add("ip/addr", addressRow);
        add("ip/mask", addressRow);
        add("ip/hostname", readOnlyRow);
        add("ip/gw", addressRow);
        add("ip/dns", addressRow);
        t["mosaic/web"] = {"", forwardRow(true)};
        t["mosaic/rxtools"] = {"", forwardRow(false)};
        add("tcp/port", readOnlyRow);
        add("tcp/noauth", boolRow);
        add("tcp/login", loginRow);
        add("tcp/pass", hashedRow);
        add("tcp/idle", numberRow);
        add("tcp/nodelay", boolRow);
        add("tcpc/addr", tcpClientAddrRow);
        add("tcpc/port", tcpClientPortRow);
        add("tcpc/timeout", numberRow);
        add("tcpc/enable", boolRow);
        add("http/port", numberRow);
        add("http/userpasswd", textRow);
        add("http/adminpasswd", textRow);
        add("http/sport", numberRow);
        add("http/connections", numberRow);
        add("ftp/port", numberRow);
        add("ftp/login", textRow);
        add("ftp/passwd", textRow);
        add("ftp/timeout", numberRow);
        return t;
    }();
    if (table.find(rest) == table.end()) {
        error = kWrong1st;
        return {};
    }
    return lookup(table, rest, term, value, error);
}

std::string SetParWlan(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error) {
    static const RowTable table = [] {
        RowTable t;
        const auto add = [&t](const std::string& path, Row row) {
            t[path] = {"par.wlan." + keyOf(path), std::move(row)};
        };
        const std::size_t anyLength = std::string::npos;
        add("mode", wifiRow(anyLength));
        add("mac", refusedRow);
        add("ap/name", wifiRow(32));
        add("ap/passwd", wifiRow(anyLength));
        add("ap/id", wifiRow(anyLength));
        add("ap/mask", [](const std::string& key, TermFeedbackIF& term, const tolk::type& value, int& error) {
            tolk::type checked = value;
            Poco::LogStream log(setLog());
            TolkParamValidator validator("", log, term);
            if (const int bad = validator.validateIp4(checked)) {
                error = bad;
                return std::string();
            }
            return wifiRow(std::string::npos)(key, term, checked, error);
        });
        add("ap/hidessid", boolRow);
        add("client/network", wifiRow(32));
        add("client/username", wifiRow(anyLength));
        add("client/passwd", wifiRow(anyLength));
        add("client/addr", refusedRow);
        return t;
    }();
    if (table.find(rest) != table.end()) {
        return lookup(table, rest, term, value, error);
    }
    return SetParToXml(tolk::pathToConfigKey("/par/wlan/" + rest), value, error);
}

std::string SetParBt(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error) {
    static const RowTable table = [] {
        RowTable t;
        const auto add = [&t](const std::string& path, Row row) {
            t[path] = {"par.bt." + keyOf(path), std::move(row)};
        };
        add("device/addr", refusedRow);
        add("device/port", refusedRow);
        add("device/mode", btRow);
        add("device/name", btRow);
        add("device/pincode", btRow);
        add("client/addr", btRow);
        add("client/pincode", btRow);
        add("client/mode", btRow);
        add("client/svc/type", btRow);
        add("svc/a/pos/geo", [](const std::string& key, TermFeedbackIF&, const tolk::type& value,
                                int& error) { return SetParBtSvcPosGeo(key, value, error); });
        return t;
    }();
    if (table.find(rest) != table.end()) {
        return lookup(table, rest, term, value, error);
    }
    return SetParToXml(tolk::pathToConfigKey("/par/bt/" + rest), value, error);
}

namespace {

// Rows of free text under one key prefix.
RowTable freeTextRows(const std::string& keyPrefix, std::initializer_list<const char*> paths) {
    RowTable t;
    for (const char* path : paths) {
        t[path] = {keyPrefix + keyOf(path), freeTextRow};
    }
    return t;
}

// A listed leaf through its row, any other through the generic writer.
std::string rowOrGeneric(const RowTable& table, const std::string& pathPrefix, const std::string& rest,
                         TermFeedbackIF& term, const tolk::type& value, int& error) {
    if (table.find(rest) != table.end()) {
        return lookup(table, rest, term, value, error);
    }
    return SetParToXml(tolk::pathToConfigKey(pathPrefix + rest), value, error);
}

}  // namespace

// The cellular settings a user types as text; the others (mode, id) keep the kind they hold.
std::string SetParComC(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error) {
    static const RowTable table = freeTextRows(
        "par.com.c.",
        {"var/_0/value", "var/_1/value", "var/_2/value", "var/_3/value", "var/_8/value", "vname", "vvalue"});
    return rowOrGeneric(table, "/par/com/c/", rest, term, value, error);
}

std::string SetAppBle(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error) {
    static const RowTable table = freeTextRows("app.ble.", {"device/name", "device/pincode", "client/addr"});
    return rowOrGeneric(table, "/app/ble/", rest, term, value, error);
}

}  // namespace tolk::remote::set
