#include <curl/curl.h>

#include <iostream>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "apps/Network.h"
#include "apps/Orvelle.h"
#include "apps/Regulatory.h"
#include "apps/Settings.h"
#include "data/General.h"
#include "framework/Json.h"
#include "framework/Log.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"
#include "views/Views.h"

namespace orvelle::apps {

namespace {
const char* const kPagesModule = "orvelle";

}  // namespace

Orvelle::Orvelle(framework::Service& service) {
    (void)SkinName();  // the views' registration comes with the program
    auto settings = std::make_unique<Settings>(service);
    Settings* general = settings.get();
    attach(std::move(settings), "settings", "/settings{1}", "/settings((?:/[^/]*){0,3}$)", 1);
    attach(std::make_unique<Network>(service), "network", "/network{1}", "/network(/[^/]*$)?", 1);
    attach(std::make_unique<Regulatory>(service, ""), "regulatory", "/regulatory{1}", "/regulatory(/(.*))?", 1);
    attach(std::make_unique<Service>(service, ""), "service", "/service{1}", "/service(/(.*))?", 1);
    dispatcher().map("/?", [general](const auto&) { general->General(); });
    mapper().root("/" + service.settings().getString("orvelle.root.sync"));
}

bool Orvelle::main(const std::string& url) {
    if (util::IsFirmareUpgradeInProgress())
        return framework::Application::main("/settings/firmware_upgrade_status");
    return framework::Application::main(url);
}

Settings::Settings(framework::Service& service) : Base(service, ""), licences_dir("/usr/share/common-licenses") {
    mapper().assign("/");
    // The names views build links with; each page's route comes with the page.
    for (const char* name : {"general", "firmware", "firmware_upgrade_status", "reboot", "advanced", "about"})
        mapper().assign(name, std::string("/") + name);
    mapper().assign("about2", "/about/{1}/{2}");
    dispatcher().map("/?", [this](const auto&) { General(); });
    dispatcher().map("/general", [this](const auto&) { General(); });
    dispatcher().map("/firmware", [this](const auto&) { Firmware(); });
    dispatcher().map("/firmware_upgrade_status", [this](const auto&) { FirmwareUpgradeStatus(); });
    dispatcher().map("/about", [this](const auto&) { About(); });
    dispatcher().map("/about/([A-Za-z0-9][A-Za-z0-9-\\+\\.]*)/([A-Za-z0-9][A-Za-z0-9-_\\+\\.]*)",
                     [this](const auto& groups) { About(groups.at(0), groups.at(1)); });
    dispatcher().map("/reboot", [this](const auto&) { Reboot(); });
    dispatcher().map("/advanced", [this](const auto&) { Advanced(); });
}

void Settings::General() {
    data::General record;
    Prepare(record);
    record.page_title = "General Device Configuration";
    record.serial_number = util::SystemAssemblySN();
    record.device_id = util::SystemDeviceID();
    record.refresh_interval = 1000;
    record.status_url = StatusUrl();
    record.active_tab = 0;
    if (!HttpPost()) {
        record.form.device_name.value(util::Spc::GetString("net/hostname"));
        // Nothing stored, or the empty id earlier versions stored: English, the one language.
        const std::string language = util::Spc::GetString("language");
        record.form.language.selectedId(language.empty() ? "en" : language);
    } else if (ValidateForm(record.form)) {
        const bool name = util::Spc::Set("net/hostname", record.form.device_name.value());
        const bool language = util::Spc::Set("language", record.form.language.selectedId());
        record.message = name && language ? data::Message::SaveOK() : data::Message::SaveError();
    } else {
        record.message = data::Message::ValidationError();
    }
    record.sections.emplace_back("Uname", util::ShellCommand("uname -a", 4096));
    record.sections.emplace_back("Version Info", util::ShellCommand("cat " + platform::shellQuote(platform::rooted("/etc/version")), 4096));
    render("General", record);
}

Network::Network(framework::Service& service) : Base(service, "") {
    mapper().assign("ethernet1", "/ethernet1");
    dispatcher().map("/ethernet1", [this](const auto&) { Ethernet1(); });
    mapper().assign("cellular", "/cellular");
    dispatcher().map("/cellular", [this](const auto&) { Cellular(); });
    mapper().assign("ntp", "/ntp");
    dispatcher().map("/ntp", [this](const auto&) { Ntpd(); });
    mapper().assign("dns_server", "/dns_server");
    dispatcher().map("/dns_server", [this](const auto&) { DNSServer(); });
    mapper().assign("access_point", "/access_point");
    dispatcher().map("/access_point", [this](const auto&) { AccessPoint(); });
    mapper().assign("openvpn", "/openvpn");
    dispatcher().map("/openvpn", [this](const auto&) { OpenVPN(); });
    mapper().assign("meshtra3d", "/meshtra3d");
    dispatcher().map("/meshtra3d", [this](const auto&) { Meshtra3D(); });
    mapper().assign("port_forwarding", "/port_forwarding");
    dispatcher().map("/port_forwarding", [this](const auto&) { PortForwarding(); });
    mapper().assign("wlan", "/wlan");
    dispatcher().map("/wlan", [this](const auto&) { Wlan(); });
}

bool Network::_PostQuery(void* handle, const std::string& server, const std::string& path, bool https,
                         const Json::Value& request, Json::Value* response, std::string& error,
                         const FetchLimits& limits) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string body = Json::writeString(writer, request);
    std::string address = std::string(https ? "https" : "http") + "://" + server;
    if (address.empty() || address.back() != '/')
        address += "/";
    address += path;
    std::cout << "Posting to " << address << std::endl;
    BoundedAnswer received;
    received.limit = limits.maxBytes;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    // No signals from the resolver's time-out in a threaded server.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    if (https) {
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, _OpenVPNWriteDataCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    error.clear();
    bool ok = false;
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (received.over || code == CURLE_FILESIZE_EXCEEDED) {
        framework::log::error(kPagesModule,
                              address + ": the answer passed " + std::to_string(limits.maxBytes) + " bytes");
        error = "The server's answer is larger than " + std::to_string(limits.maxBytes) + " bytes.";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        framework::log::error(kPagesModule, address + ": " + curl_easy_strerror(code));
        error = "The server did not answer in time.";
    } else if (code != CURLE_OK) {
        framework::log::error(kPagesModule, std::string("curl_easy_perform() failed: ") + curl_easy_strerror(code));
        error = "Failed to communicate with server.";
    } else if (const CURLcode info = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
               info != CURLE_OK) {
        framework::log::error(kPagesModule, std::string("curl_easy_getinfo() failed: ") + curl_easy_strerror(info));
        error = "Failed to communicate with server.";
    } else {
        std::cout << "Response code was: " << status << std::endl;
        if (status < 200 || status > 202) {
            error = "Unexpected remote server response: " + std::to_string(status) + ".";
        } else if (!response) {
            ok = true;
        } else {
            const Json::CharReaderBuilder reader = framework::boundedJsonReader();
            std::string problems;
            std::istringstream in(received.text);
            if (!framework::parseBoundedJson(reader, in, *response, problems)) {
                error = "Unexpected JSON response.";
                framework::log::error(kPagesModule, "Unexpected JSON response");
            } else {
                ok = true;
            }
        }
    }
    curl_slist_free_all(headers);
    return ok;
}

}  // namespace orvelle::apps
