#include "apps/JsonRpc.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "daemons/Seriald.h"
#include "framework/Json.h"
#include "framework/Log.h"
#include "framework/Regex.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Stats.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

// Where a VPN client configuration keeps one of its keys ("ca", "cert", "key"): inline between
// <name> and </name>, or in the file its "name FILE" line names; "Missing" when it has neither.
std::string keySource(const std::string& text, const std::string& name, const std::string& path) {
    if (text.find("<" + name + ">") != std::string::npos && text.find("</" + name + ">") != std::string::npos)
        return "Embedded in " + path;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, name.size(), name) != 0)
            continue;
        const auto value = line.find_first_not_of(" \t\r", start + name.size());
        if (value == start + name.size() || value == std::string::npos)
            continue;  // another directive that begins alike, or no file named
        const auto end = line.find_last_not_of(" \t\r");
        const std::string file = line.substr(value, end + 1 - value);
        if (file != "[inline]")
            return file;
    }
    return "Missing";
}

// The first match of a pattern anywhere in the text, "^" at every line start.
bool search(const std::string& pattern, const std::string& text, std::vector<std::string>* groups = nullptr) {
    std::vector<std::string> found;
    const bool hit = framework::Regex("(?ms).*?(?:" + pattern + ").*").fullMatch(text, found);
    if (hit && groups)
        groups->assign(found.begin() + 1, found.end());
    return hit;
}

// Polls that still show "complete" after an operator scan ended.
int cellularRefreshCountdown = 0;

std::string signalText(std::int32_t s) {
    if (s < 0)
        return std::to_string(s) + " dBm";
    if (s == 0)
        return "-113 dBm or less";
    if (s == 1)
        return "-111 dBm";
    if (s <= 30)
        return std::to_string(2 * s - 113) + " dBm";
    if (s == 31)
        return "-51 dBm or greater";
    return "Not known or not detectable";
}

const char* pick(const std::vector<const char*>& texts, std::uint32_t index) {
    return index < texts.size() ? texts[index] : "Unknown";
}

}  // namespace

JsonRpc::JsonRpc(framework::Service& service) : _service(service) {
    bind("fw_upgrade_status", [this] { return FirmwareUpgradeStatus(); });
    bind("general_dynamic_status", [this] { return GeneralStatus(); });
    bind("ethernet1_status", [this] { return Ethernet1Status(); });
    bind("port_forwarding_status", [this] { return PortForwardingStatus(); });
    bind("tail_syslog", [this] { return TailSyslog(); });
    bind("ntpd_status", [this] { return NtpServerStatus(); });
    bind("dns_server_status", [this] { return DnsServerStatus(); });
    bind("reload", [this] { return Reload(); });
    bind("wifi_ap_status", [this] { return wifiApStatus(); });
    bind("wifi_client_status", [this] { return wifiClientStatus(); });
    bind("wifi_get_channels", [this](const std::string& country) { return wifiGetChannels(country); });
    bind("prepare_fw_upgrade", [this] { return PrepareFWUpgrade(); });
    bind("cellular_status", [this] { return CellularStatus(); });
    bind("openvpn_status", [this] { return OpenvpnStatus(); });
    bind("meshtra3d_status", [this] { return Meshtra3dStatus(); });
}

JsonRpc::~JsonRpc() = default;

bool JsonRpc::asksAStatusDaemon(const framework::Request& request) {
    const Json::CharReaderBuilder builder = framework::boundedJsonReader();
    Json::Value call;
    std::string errors;
    std::istringstream in(request.body);
    if (!framework::parseBoundedJson(builder, in, call, errors) || !call.isObject() ||
        !call["method"].isString())
        return false;
    const std::string method = call["method"].asString();
    return method == "cellular_status" || method == "openvpn_status" || method == "meshtra3d_status";
}

Json::Value JsonRpc::FirmwareUpgradeStatus() {
    const bool inProgress = util::IsFirmareUpgradeInProgress();
    const std::string failed = "{ 'state' : 'failed' }";
    std::string line;
    if (!util::ReadFwToolStatusLine(line, 99, true)) {
        if (inProgress)
            return Json::Value("");
        framework::log::error("orvelle", "firmware upgrade failed");
        return Json::Value(failed);
    }
    if (!line.empty() && !inProgress && line.find("done") == std::string::npos) {
        framework::log::error("orvelle", "firmware upgrade failed");
        return Json::Value(failed);
    }
    return Json::Value(line);
}

Json::Value JsonRpc::GeneralStatus() {
    Json::Value v(Json::objectValue);
    v["date"] = util::ShellCommand("date", 4096);
    v["uptime"] = util::ShellCommand("uptime", 4096);
    const std::string& root = platform::rootDir();
    if (root.empty() || root == "/") {
        v["top"] = util::ShellCommand("top -b -n1", 4096);
        v["processStatus"] = util::ShellCommand("ps -ef", 10000);
    } else {
        // A demonstration on a development machine: the board's view would be every process of
        // that machine, with their command lines. Only this run's own are shown (top watches at
        // most 20).
        const auto pids = [](std::size_t limit) {
            std::string list;
            for (const int pid : util::RunProcessIds(limit))
                list += (list.empty() ? "" : ",") + std::to_string(pid);
            return list;
        };
        v["top"] = util::ShellCommand("top -b -n1 -p " + pids(20), 4096);
        v["processStatus"] = util::ShellCommand("ps -f -p " + pids(1000), 10000);
    }
    v["boardTemp"] = "unknown";
    return v;
}

Json::Value JsonRpc::Ethernet1Status() {
    Json::Value v(Json::objectValue);
    v["br1"] = util::ShellCommand("ifconfig br1", 4096);
    v["brctl"] = util::ShellCommand("brctl show", 4096);
    return v;
}

Json::Value JsonRpc::PortForwardingStatus() {
    Json::Value v(Json::objectValue);
    v["filtering"] = util::ShellCommand("iptables -n -L -v", 4096);
    v["nat"] = util::ShellCommand("iptables -t nat -n -L -v", 4096);
    return v;
}

Json::Value JsonRpc::TailSyslog() {
    Json::Value v(Json::objectValue);
    const bool persistent = util::Spc::GetString("syslogd/persistent") == "yes";
    const std::string file = platform::rooted(persistent ? "/home/root/log/messages" : "/var/log/messages");
    v["tail"] = util::ShellCommand("tail -n 30 " + platform::shellQuote(file), 8096);
    return v;
}

Json::Value JsonRpc::NtpServerStatus() {
    return util::FileExists(platform::rooted("/usr/bin/chronyc")) ? ChronydStatus() : NtpdStatus();
}

Json::Value JsonRpc::ChronydStatus() {
    Json::Value v(Json::objectValue);
    v["isChronyd"] = true;
    const std::string tracking = util::ShellCommand("chronyc -n tracking", 4096);
    if (tracking.find("Reference ID") != std::string::npos) {
        v["tracking"] = tracking;
        v["rawOutput"] = util::ShellCommand("chronyc -n sources -v", 4096);
        v["clients"] = util::ShellCommand("chronyc -n clients", 4096);
        v["running"] = true;
    } else {
        v["running"] = false;
    }
    return v;
}

Json::Value JsonRpc::NtpdStatus() {
    const std::string peers = util::ShellCommand("ntpq -pn 2>&1", 4096);
    bool running = false, hasGps = false, gpsSync = false, ppsSync = false;
    std::string syncTo;
    if (peers.find("Connection refused") == std::string::npos) {
        running = true;
        bool decided = false;
        if (peers.find(".GPS") != std::string::npos) {
            hasGps = true;
            gpsSync = search(R"(^\*[\w\.]+[\s]+\.GPS)", peers);
            std::vector<std::string> groups;
            ppsSync = search(R"(^(.)[\w\.]+[\s]+\.PPS)", peers, &groups) && !groups.empty() &&
                      (groups[0] == "*" || groups[0] == "o");
            if (gpsSync && ppsSync)
                syncTo = "GPS with PPS";
            else if (gpsSync)
                syncTo = "GPS";
            else if (ppsSync)
                syncTo = "PPS";
            decided = gpsSync || ppsSync;
        }
        std::vector<std::string> groups;
        if (!decided && search(R"(^\*([\w\.]+)\s+)", peers, &groups) && !groups.empty())
            syncTo = groups[0];
    }
    Json::Value v(Json::objectValue);
    v["running"] = running;
    v["hasGps"] = hasGps;
    v["gpsSync"] = gpsSync;
    v["ppsSync"] = ppsSync;
    v["syncTo"] = syncTo;
    v["rawOutput"] = peers;
    return v;
}

Json::Value JsonRpc::DnsServerStatus() {
    Json::Value v(Json::objectValue);
    v["currentConf"] = util::ShellCommand(
        "cat " + platform::shellQuote(platform::rooted("/etc/resolv.conf")) + " 2>&1", 4096);
    return v;
}

Json::Value JsonRpc::Reload() {
    util::MarkForceReload(true);
    _service.shutdown();
    return Json::Value();
}

Json::Value JsonRpc::wifiApStatus() {
    Json::Value v(Json::objectValue);
    const bool enabled = util::Spc::GetString("net/wifi/ap/enabled") == "yes";
    v["ap0_enabled"] = enabled;
    if (enabled) {
        v["ap0_status"] = util::ShellCommand("iw dev ap0 info", 4096);
        v["connected_clients"] = util::ShellCommand("iw dev ap0 station dump", 4096);
        v["clients_dhcp_lease"] = util::BoardFileText(platform::rooted("/tmp/dhcp.leases"), 4096);
        v["status_from_syslog"] = util::ShellCommand(
            "grep ' WIFI ' " + platform::shellQuote(platform::rooted("/var/log/messages")) + " | tail -8",
            1200);
    }
    return v;
}

Json::Value JsonRpc::wifiClientStatus() {
    Json::Value v(Json::objectValue);
    const bool enabled = util::Spc::GetString("net/wifi/client/enabled") == "yes";
    v["client0_enabled"] = enabled;
    if (enabled) {
        const std::string syslog = util::ShellCommand(
            "grep ' WIFI ' " + platform::shellQuote(platform::rooted("/var/log/messages")) + " | tail -8",
            1200);
        v["client0_status"] = util::ShellCommand(
            "iw dev client0 info; iw dev client0 link | grep -e 'signal:' -e 'tx bitrate:'", 4096);
        v["client0_ifconfig_status"] = util::ShellCommand("ifconfig client0", 4096);
        v["Routing"] = util::ShellCommand("route -n", 4096);
        v["status_from_syslog"] = syslog;
    }
    return v;
}

Json::Value JsonRpc::wifiGetChannels(const std::string& country) {
    util::CountryChannels table = util::getCountryChannels();
    const std::string channels = table[country];
    Json::Value v(Json::objectValue);
    v["countryCode"] = country;
    for (const char c : channels) {
        const unsigned n = static_cast<unsigned char>(c);
        const unsigned mhz = n > 29 ? 5000 + 5 * n : n == 14 ? 2484 : 2407 + 5 * n;
        v["channels"].append(std::to_string(n) + ":" + std::to_string(mhz));
    }
    return v;
}

Json::Value JsonRpc::PrepareFWUpgrade() {
    const int status = platform::commandRunner().runShell("kestrin --suspend deployer");
    // The caller gets the wait status as system(3) gives it.
    const int raw = status < 0 ? -1 : status >= 128 ? status - 128 : status << 8;
    return Json::Value(raw);
}

}  // namespace orvelle::apps

namespace orvelle::apps {

void JsonRpc::ModemStatus(const cMXIPCMsgGPRSStats& g, Json::Value& v) {
    v["modem_type"] = g.modemType;
    v["modem_firmware_version"] = g.modemFirmwareVersion;
    v["modem_serial_number"] = g.modemSerialNumber;
    const auto caret = g.mobileNumber.find('^');
    if (caret != std::string::npos)
        v["assembly_number"] = g.mobileNumber.substr(caret + 1);
    v["mobile_number"] = g.mobileNumber.substr(0, caret);
    switch (g.simStatus) {
    case -1:
        v["sim_status"] = "SIM error";
        break;
    case 0:
        v["sim_status"] = "Waiting for status query";
        break;
    case 1:
        v["sim_status"] = "Ready";
        break;
    case 10:
        v["sim_status"] = "Not inserted";
        break;
    default:
        v["sim_status"] = "Unknown";
    }
    v["sim_ccid"] = g.simStatus == 10 || g.simCcid.empty() ? std::string("Unknown") : g.simCcid;
    v["signal_strength"] = signalText(g.signalStrength);
    std::string type;
    if (g.networkFamily == 2) {
        v["bit_error_rate"] = pick({"< 0.2%", "0.4%", "0.8%", "1.6%", "3.2%", "6.4%", "12.8%", "> 12.8%"}, g.bitErrorRate);
        type = pick({"GPRS", "Unknown", "3G", "GPRS w/EDGE", "3G w/HSDPA", "3G w/HSUPA", "3G w/HSDPA+HSUPA", "4G E-UTRAN"},
                    g.accessTechnology);
    } else if (g.networkFamily == 3) {
        v["bit_error_rate"] = pick({"< 0.01%", "0.1%", "0.5%", "1.0%", "2.0%", "4.0%", "8.0%", "> 8.0%"}, g.bitErrorRate);
        type = std::string("CDMA - ") + (g.accessTechnology == 1                                 ? "1xRTT"
                                         : g.accessTechnology == 2 || g.accessTechnology == 3 ? "EVDO"
                                                                                              : "Unknown");
    } else {
        v["bit_error_rate"] = "Unknown";
        type = "Unknown";
    }
    if (g.bandFrequency > 0)
        type += " (\u2248" + std::to_string(g.bandFrequency) + "MHz)";
    v["connection_type"] = type;
    v["network"] = g.networkName;
    v["forced_automatic"] = g.forcedAutomatic != 0;
    v["apn_in_use"] = g.apnInUse;
    v["connection_duration"] = util::DurationText(g.connectionDuration);
    v["ppp_tx_packets_current"] = g.pppPacketsSent;
    v["ppp_rx_packets_current"] = g.pppPacketsReceived;
    v["ppp_tx_bytes_current"] = g.pppBytesSent;
    v["ppp_rx_bytes_current"] = g.pppBytesReceived;
    v["ppp_tx_bytes_total"] = g.pppBytesSentTotal;
    v["ppp_rx_bytes_total"] = g.pppBytesReceivedTotal;
    // The one markup of the status: built here from a number and a fixed entity.
    v["module_temp_degrees"] = g.moduleTemperature == INT32_MIN ? std::string("Unknown")
                                                                 : std::to_string(g.moduleTemperature) + "&#176;C";
    static const std::vector<const char*> indications = {
        "Below lowest temp limit (shutdown)", "Below low temp alert limit", "Normal operating temperature",
        "Above upper temp alert limit", "Above uppermost temp limit (shutdown)"};
    v["module_temp_indication"] =
        g.temperatureIndication >= -2 && g.temperatureIndication <= 2
            ? indications[static_cast<std::size_t>(g.temperatureIndication + 2)]
            : "Unknown";
    std::string ip = util::ShellCommand(
        "/sbin/ifconfig ppp0 | head -n 2 | tail -n 1 | awk '{print $2}' | awk -F ':' '{print $2}'", 4096);
    const auto first = ip.find_first_not_of(" \t\r\n");
    const auto last = ip.find_last_not_of(" \t\r\n");
    v["ppp_ip_address"] = first == std::string::npos ? std::string() : ip.substr(first, last - first + 1);
}

Json::Value JsonRpc::CellularStatus() {
    Json::Value v(Json::objectValue);
    const bool scanning = util::Spc::GetString("gprs/network/refresh") == "yes";
    if (scanning) {
        v["gprs_network_refresh"] = "progress";
        cellularRefreshCountdown = 6;
    } else if (cellularRefreshCountdown > 0) {
        --cellularRefreshCountdown;
        v["gprs_network_refresh"] = "complete";
    } else {
        v["gprs_network_refresh"] = "none";
    }
    v["gprs_dialup_enabled"] = util::Spc::GetString("serial/port/gprs/function") == "gprs_dialup";
    v["have_gprs_stats"] = false;
    v["have_serial_stats"] = false;
    if (!scanning) {
        // The modem is not asked while it scans.
        util::StatsQuery query("orvelle");
        cMXIPCMsgRequestGPRSStats request;
        if (!query.run("seriald", request, "cMXIPCMsgRequestGPRSStats"))
            throw framework::HttpStatusError(404);
        if (const cMXIPCMsgGPRSStats* g = query.replies().gprsStats) {
            v["have_gprs_stats"] = true;
            ModemStatus(*g, v);
        }
    }
    cSerialdClient serial(SerialdMsg::SerialdStatusClientID,
                          _service.settings().getString("orvelle.seriald.socket", cSerialdClient::kServerName));
    std::vector<char> reply(SerialdMsg::kStatsReplySize);
    std::vector<SerialdMsg::PortStats> ports;
    if (serial.RequestStats() &&
        serial.WaitRead(reply.data(), static_cast<unsigned>(reply.size())) ==
            static_cast<int>(SerialdMsg::kStatsReplySize) &&
        SerialdMsg::parseStatsReply(reinterpret_cast<const unsigned char*>(reply.data()), reply.size(), ports)) {
        for (const SerialdMsg::PortStats& p : ports) {
            if (p.function == SerialdMsg::FunctionGprsDialup) {
                v["have_serial_stats"] = true;
                v["port_tx_packets_total"] = p.txPackets;
                v["port_rx_packets_total"] = p.rxPackets;
                v["serial_message"] = p.message;
                break;
            }
        }
    }
    return v;
}

Json::Value JsonRpc::OpenvpnStatus() {
    Json::Value v(Json::objectValue);
    util::StatsQuery query("webman");
    cMXIPCMsgRequestOpenVPNStats request;
    const cMXIPCMsgOpenVPNStats* o =
        query.run("openvpnd", request, "cMXIPCMsgRequestOpenVPNStats") ? query.replies().openVpnStats : nullptr;
    if (o) {
        v["connectionStatus"] = o->connectionStatus;
        v["isConnected"] = o->connected != 0;
        v["currentStateTimeString"] = util::DurationText(o->timeInState);
    } else {
        for (const char* key : {"connectionStatus", "isConnected", "currentStateTimeString"})
            v[key] = "Unknown";
    }
    const std::string configuration = util::Spc::GetString("net/openvpn/client_ovpn");
    std::string certificate;
    if (!configuration.empty() && util::FileExists(platform::rooted(configuration))) {
        v["configurationFile"] = configuration;
        // Installed configurations are at most 100 KB.
        std::string text;
        platform::readRegularFileHead(platform::rooted(configuration), text, 1024 * 1024);
        v["caCertificate"] = keySource(text, "ca", configuration);
        v["clientCertificate"] = keySource(text, "cert", configuration);
        v["clientKey"] = keySource(text, "key", configuration);
        certificate = configuration;
    } else {
        v["configurationFile"] =
            util::FileExists(platform::rooted("/etc/openvpn/client.conf")) ? "/etc/openvpn/client.conf" : "Missing";
        for (const auto& [key, parameter] : {std::pair<const char*, const char*>{"caCertificate", "net/openvpn/ca_crt"},
                                            {"clientCertificate", "net/openvpn/client_crt"},
                                            {"clientKey", "net/openvpn/client_key"}}) {
            const std::string value = util::Spc::GetString(parameter);
            v[key] = value.empty() ? std::string("Missing") : value;
        }
        certificate = util::Spc::GetString("net/openvpn/client_crt");
    }
    std::string issuer, subject;
    if (!certificate.empty())
        util::GetCertificateDetails(platform::rooted(certificate), issuer, subject);
    v["server"] = util::ValueAfterKey(issuer, "CN=", "-,/");
    v["organization"] = util::ValueAfterKey(issuer, "O=", ",/");
    v["organizationalUnit"] = util::ValueAfterKey(issuer, "OU=", ",/");
    v["client"] = util::ValueAfterKey(subject, "CN=", ",/");
    v["logOutput"] = util::BoardFileTail(platform::rooted("/tmp/openvpn.log"), 20, 4096);
    return v;
}

Json::Value JsonRpc::Meshtra3dStatus() {
    Json::Value v(Json::objectValue);
    util::StatsQuery query("webman");
    cMXIPCMsgRequestServerStats request;
    const cMXIPCMsgServerStats* s =
        query.run("statusd", request, "cMXIPCMsgRequestServerStats") ? query.replies().serverStats : nullptr;
    if (s) {
        v["isConnected"] = s->connected != 0;
        const std::uint32_t a = s->serverAddress;
        v["serverAddress"] = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                             std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
    } else {
        v["isConnected"] = "Unknown";
        v["serverAddress"] = "Unknown";
    }
    return v;
}

}  // namespace orvelle::apps
