#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

#include <json/value.h>

#include "apps/Network.h"
#include "data/OpenVPN.h"
#include "framework/Log.h"
#include "platform/AppendFile.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

const char* const kVpnModule = "orvelle";
const char* const kVpnFolder = "/etc/openvpn";

// A member of the reply as text; missing or not text reads as empty.
std::string member(const Json::Value& reply, const char* name) {
    if (!reply.isObject() || !reply.isMember(name) || !reply[name].isString())
        return {};
    return reply[name].asString();
}

void disable(framework::Widget& w) {
    w.attributes(w.attributes().empty() ? "disabled=\"disabled\""
                                        : w.attributes() + " disabled=\"disabled\"");
}

}  // namespace

std::size_t Network::_OpenVPNWriteDataCallback(void* data, std::size_t size, std::size_t count,
                                               void* stream) {
    auto* answer = static_cast<BoundedAnswer*>(stream);
    const std::size_t n = size * count;
    if (n > answer->limit - std::min(answer->limit, answer->text.size())) {
        // Any other count than n ends the transfer.
        answer->over = true;
        return 0;
    }
    answer->text.append(static_cast<const char*>(data), n);
    return n;
}

std::string Network::_GenerateCertFileName(const Json::Value& reply) {
    static const std::string unsafe = "\\/:?\"<>|'";
    const std::string full = util::StripChars(member(reply, "client_full_name"), unsafe);
    const std::string organisation = util::StripChars(member(reply, "organisation_name"), unsafe);
    if (!full.empty()) {
        const std::string name = organisation.empty() ? full : full + "(" + organisation + ")";
        // Installed under this name: a name the folder cannot hold falls back as an empty one does.
        if (name.size() <= 127 && !forms::InstallableName(name).empty())
            return name;
    }
    framework::log::error(kVpnModule,
                          "Failed to generate a valid filename from remote response, using client.ovpn");
    return "client.ovpn";
}

std::string Network::_StageConfiguration(const std::string& spool, const std::string& text) {
    // Written through the descriptor that made the file: nothing is opened by its name.
    std::string staged;
    const int fd = util::OpenSpoolFile(spool, "openvpn-", staged);
    if (fd < 0) {
        framework::log::error(kVpnModule,
                              "cannot stage the configuration in " + spool + ": " + std::strerror(errno));
        return {};
    }
    const bool written = platform::writeAll(fd, text);
    // A spool too full for the whole text must not install its start.
    if (::close(fd) != 0 || !written) {
        framework::log::error(kVpnModule,
                              "cannot stage the configuration in " + spool + ": " + std::strerror(errno));
        platform::removeFile(staged);
        return {};
    }
    return staged;
}

bool Network::_OpenVPNUpdate(const std::string& path, const std::string& name, std::string& error) {
    error.clear();
    const off_t size = util::FileSize(path);
    if (size < 1024) {
        error = "File is too small to be a configuration file";
        framework::log::error(kVpnModule, "File size of " + std::to_string(size) +
                                              " bytes is too small to be a configuration file");
        return false;
    }
    const std::string board = std::string(kVpnFolder) + "/" + name;
    const std::string destination = platform::rooted(board);
    std::cout << "Renaming \"" << path << "\" to \"" << destination << "\"" << std::endl;
    if (!util::MoveFile(path, destination)) {
        const int e = errno;
        framework::log::error(kVpnModule, std::string("Failed to replace config file: ") + std::strerror(e) +
                                              "[" + std::to_string(e) + "]");
        if (e == ENOSPC || e == EDQUOT)
            error = "Not enough space: the installed configuration file is unchanged";
        return false;
    }
    if (!util::Spc::AddFile("net/openvpn/client_ovpn", board, 0666)) {
        framework::log::error(kVpnModule, "Failed to update SPC");
        return false;
    }
    util::Spc::Set("net/openvpn/client_ovpn", board);
    return true;
}

void Network::OpenVPN() {
    const std::string host = settings().getString("orvelle.bootstrap.server", "bootstrap.meshtra.net");
    data::OpenVPN record(host, util::DeviceName());
    Prepare(record);
    record.page_title = "OpenVPN Configuration";
    record.refresh_interval = 1000;
    record.status_url = StatusUrl();
    record.active_tab = 0;
    if (HttpPost()) {
        const std::string submit = HttpPost("submit");
        if (submit == "Save") {
            record.active_tab = 0;
            if (!ValidateForm(record.form))
                record.message = data::Message::ValidationError();
            else
                record.message =
                    util::Spc::Set("net/openvpn/enabled", record.form.enabled.value() ? "yes" : "no")
                        ? data::Message::SaveOK()
                        : data::Message::SaveError();
        } else if (submit == "Upload") {
            record.active_tab = 1;
            framework::File& file = record.file_form.file;
            if (!ValidateForm(record.file_form)) {
                record.message = data::Message::ValidationError();
            } else if (file.mimeType() != "application/octet-stream" && file.mimeType() != "text/plain") {
                framework::log::error(kVpnModule, "Unrecognized openvpn file MIME type " + file.mimeType());
                record.message = data::Message::Error("Unrecognized file type", false);
            } else {
                // The upload waits in the spool under a fresh name; it is installed under the
                // browser's name (checked by the form).
                std::string error;
                if (_OpenVPNUpdate(file.path(), forms::InstallableName(file.uploadedName()), error))
                    record.message = data::Message::SaveOK();
                else
                    record.message =
                        error.empty() ? data::Message::SaveError() : data::Message::Error(error, false);
            }
        } else if (submit == "Submit") {
            record.active_tab = 2;
            if (!ValidateForm(record.remote_form))
                record.message = data::Message::ValidationError();
            else
                _OpenVPNBootstrap(record);
        } else {
            framework::log::error(kVpnModule, "Unknown submit received");
        }
    }
    const bool enabled = util::Spc::GetString("net/openvpn/enabled") == "yes";
    record.form.enabled.value(enabled);
    if (!enabled) {
        for (framework::Widget* w : std::initializer_list<framework::Widget*>{
                 &record.file_form.file, &record.file_form.upload, &record.remote_form.server,
                 &record.remote_form.one_time_code, &record.remote_form.device_id,
                 &record.remote_form.submit})
            disable(*w);
    }
    const std::string installed = util::Spc::GetString("net/openvpn/client_ovpn");
    if (!installed.empty() && util::FileExists(platform::rooted(installed)))
        record.current_configuration = installed.substr(installed.find_last_of('/') + 1);
    else if (util::FileExists(platform::rooted("/etc/openvpn/client.conf")))
        record.current_configuration = "client.conf";
    else
        record.current_configuration = "None";
    render("OpenVPN", record);
}

void Network::_OpenVPNBootstrap(data::OpenVPN& record) {
    // One bootstrap at a time: however slow its server, it holds one of the pages' workers only.
    static std::mutex oneBootstrap;
    std::unique_lock<std::mutex> alone(oneBootstrap, std::try_to_lock);
    if (!alone.owns_lock()) {
        record.message =
            data::Message::Error("Another bootstrap is in progress; try again when it ends.", false);
        return;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        record.message = data::Message::Error("Failed to communicate with server.", false);
        framework::log::error(kVpnModule, "Unable to create CURL handle");
        return;
    }
    forms::OpenVPNRemoteConfiguration& form = record.remote_form;
    // The configuration fetched is one the VPN client runs: only over HTTPS with the server's
    // certificate and name checked, against the configured CA bundle or the system's.
    const std::string caFile = settings().getString("orvelle.bootstrap.ca_file", "");
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // The shipped bounds are FetchLimits' own; the settings shorten them for a test's server.
    FetchLimits limits;
    limits.connectSeconds = std::max(
        0, settings().getInt("orvelle.bootstrap.connect_limit_s", static_cast<int>(limits.connectSeconds)));
    limits.totalSeconds = std::max(
        0, settings().getInt("orvelle.bootstrap.request_limit_s", static_cast<int>(limits.totalSeconds)));
    limits.lowSpeedSeconds = std::max(0, settings().getInt("orvelle.bootstrap.low_speed_limit_s",
                                                           static_cast<int>(limits.lowSpeedSeconds)));
    Json::Value request(Json::objectValue);
    request["token"] = form.one_time_code.value();
    request["device_id"] = form.device_id.value();
    const std::string server = form.server.value();
    Json::Value reply;
    std::string error;
    if (!_PostQuery(curl, server, "register_client", true, request, &reply, error, limits)) {
        record.message = data::Message::Error(error, false);
    } else if (!reply.isObject() || !reply.isMember("vpn_config") || !reply["vpn_config"].isString()) {
        record.message = data::Message::Error("Unexpected JSON response.", false);
        framework::log::error(kVpnModule, "Unexpected JSON response - vpn_config missing");
    } else {
        const std::string staged =
            _StageConfiguration(service().spoolFolder(), reply["vpn_config"].asString());
        Json::Value acknowledge(Json::objectValue);
        acknowledge["token"] = form.one_time_code.value();
        _PostQuery(curl, server, "acknowledge_bootstrap", true, acknowledge, nullptr, error, limits);
        form.one_time_code.value("");
        if (_OpenVPNUpdate(staged, _GenerateCertFileName(reply), error))
            record.message = data::Message::SaveOK();
        else
            record.message = error.empty() ? data::Message::SaveError() : data::Message::Error(error, false);
        if (!staged.empty())
            platform::removeFile(staged);
    }
    curl_easy_cleanup(curl);
}

}  // namespace orvelle::apps
