#include "apps/JsonRpc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "framework/Log.h"
#include "framework/Regex.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

// The first match of a pattern anywhere in the text, "^" at every line start.
bool search(const std::string& pattern, const std::string& text, std::vector<std::string>* groups = nullptr) {
    std::vector<std::string> found;
    const bool hit = framework::Regex("(?ms).*?(?:" + pattern + ").*").fullMatch(text, found);
    if (hit && groups)
        groups->assign(found.begin() + 1, found.end());
    return hit;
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
}

JsonRpc::~JsonRpc() = default;

Json::Value JsonRpc::FirmwareUpgradeStatus() {
    const bool inProgress = util::IsFirmareUpgradeInProgress();
    const std::string path = platform::rooted(util::kFwToolStatusFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string failed = "{ 'state' : 'failed' }";
    if (fd < 0) {
        if (inProgress)
            return Json::Value("");
        framework::log::error("orvelle", "firmware upgrade failed");
        return Json::Value(failed);
    }
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    (void)::fcntl(fd, F_SETLKW, &shared);
    std::string line;
    if (std::FILE* file = ::fdopen(fd, "r")) {
        char buffer[100];
        if (std::fgets(buffer, sizeof buffer, file))
            line = buffer;
        std::fclose(file);
    } else {
        ::close(fd);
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
    v["top"] = util::ShellCommand("top -b -n1", 4096);
    v["processStatus"] = util::ShellCommand("ps -ef", 10000);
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
        v["clients_dhcp_lease"] =
            util::ShellCommand("cat " + platform::shellQuote(platform::rooted("/tmp/dhcp.leases")), 4096);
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
