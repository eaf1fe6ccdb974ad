#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "PackageCheck.h"
#include "apps/Settings.h"
#include "data/Firmware.h"
#include "framework/Log.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

const char* const kSettingsModule = "orvelle";
const char* const kBaseVersion = "1.05";

// A refusal that the administrator can repeat at will is logged once a minute, with the number held
// back since the last line, so that no posting loop rotates the log away.
class StretchedRefusal {
  public:
    void log(const std::string& text) {
        std::size_t held = 0;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            const auto now = std::chrono::steady_clock::now();
            if (_said && now - _last < std::chrono::minutes(1)) {
                ++_held;
                return;
            }
            _said = true;
            _last = now;
            held = _held;
            _held = 0;
        }
        framework::log::warning(
            kSettingsModule, held == 0 ? text : text + " (" + std::to_string(held) + " more since the last)");
    }

  private:
    std::mutex _mutex;
    bool _said = false;
    std::chrono::steady_clock::time_point _last;
    std::size_t _held = 0;
};

}  // namespace

void Settings::Firmware() {
    data::Firmware record;
    Prepare(record);
    record.page_title = "Firmware";
    record.base_version = kBaseVersion;
    record.using_internal_server = UsingInternalServer();
    record.versions = util::ShellCommand(platform::shellQuote(util::ProgramPath("/usr/bin/ubi_get_volume_versions.sh")), 4096);
    if (record.versions.empty()) {
        record.versions = "n/a";
        record.message = data::Message::Error("Unknown firmware version(s)", true);
    }
    record.fwtool_status = util::ShellCommand(platform::shellQuote(util::ProgramPath("/usr/bin/fwtool")) + " -s", 4096);
    record.status_url = StatusUrl();
    if (util::IsFirmareUpgradeInProgress()) {
        render("FirmwareUpgradeProgress", record);
        return;
    }
    if (HttpGet("type") == "failedUpgrade") {
        record.message = data::Message::Error("Firmware upgrade failed", true);
        render("Firmware", record);
        return;
    }
    record.platform = "dovra4";
    if (HttpPost()) {
        if (!ValidateForm(record.form)) {
            record.message = data::Message::ValidationError();
        } else if (record.form.file.mimeType() != "application/octet-stream") {
            framework::log::error(kSettingsModule, "Unrecognized firmware MIME type " + record.form.file.mimeType());
            record.message = data::Message::SaveError();
        } else {
            // Uploads not moved out of the spool are removed with the request.
            const std::string path = util::ReserveSpoolFile(service().spoolFolder(), "firmware-");
            if (path.empty() || !record.form.file.saveTo(path)) {
                if (!path.empty())
                    ::unlink(path.c_str());
                framework::log::error(kSettingsModule, "cannot save the firmware package");
                record.message = data::Message::SaveError();
                render("Firmware", record);
                return;
            }
            // One firmware update at a time, whoever starts it (this page, the web back end, the
            // receiver's fld, a shell): the updater's own lock, held from here through the tool's
            // whole run.
            platform::UpdateLock update = platform::UpdateLock::take();
            if (!update.note().empty())
                framework::log::warning(kSettingsModule, "The firmware update lock: " + update.note());
            if (!update.held()) {
                ::unlink(path.c_str());
                static StretchedRefusal refusals;
                if (update.state() == platform::UpdateLock::State::busy) {
                    refusals.log("Firmware package refused: another firmware update is running");
                    record.message = data::Message::Error(
                        "Another firmware update is running; try again when it has ended", false);
                } else {
                    refusals.log("Firmware package refused: " + update.why());
                    record.message = data::Message::Error(
                        "Firmware upgrade not started: the update lock cannot be taken", false);
                }
                render("Firmware", record);
                return;
            }
            const std::string key = platform::rooted(settings().getString("orvelle.firmware.public_key", ""));
            const quor::PackageVerdict verdict = quor::verifyPackageAndUnmap(path, key);
            if (!verdict.accepted) {
                ::unlink(path.c_str());
                framework::log::error(kSettingsModule, "Firmware package refused: " + verdict.reason);
                record.message = data::Message::Error("Firmware package refused: " + verdict.reason, false);
                render("Firmware", record);
                return;
            }
            // No earlier 'done' may mark this upgrade finished. Only the names go (a link, never
            // what it leads to); a folder there stays, and counts as no status.
            platform::removeFile(platform::rooted(util::kFwToolStatusFile));
            platform::removeFile(platform::rooted("/var/volatile/tmp/fwtool_status.txt"));
            // FWBOOT=1 for the internal server is added in the upgrade child, not here: other
            // workers read this process's environment.
            util::FirmwareUpgradeFile() = path;
            util::FirmwareUpgradeLock() = std::move(update);
            render("FirmwareUpgradeProgress", record);
            util::MarkFirmwareUpgrade(true);
            util::MarkForceReload(true);
            service().shutdown();
            return;
        }
    }
    render("Firmware", record);
}

void Settings::FirmwareUpgradeStatus() {
    if (!util::IsFirmareUpgradeInProgress()) {
        response().redirect("/settings/firmware");
        return;
    }
    data::Firmware record;
    Prepare(record);
    record.page_title = "Firmware";
    record.base_version = kBaseVersion;
    record.using_internal_server = UsingInternalServer();
    record.status_url = StatusUrl();
    render("FirmwareUpgradeProgress", record);
}

bool Settings::GetOSSFiles(const std::string& folder, std::map<std::string, std::set<data::OSSFile>>& packages) {
    packages.clear();
    DIR* top = ::opendir(folder.c_str());
    if (!top)
        return false;
    while (const dirent* entry = ::readdir(top)) {
        const std::string name = entry->d_name;
        if (entry->d_type != DT_DIR || name == "." || name == "..")
            continue;
        DIR* package = ::opendir((folder + "/" + name).c_str());
        if (!package)
            continue;
        std::set<data::OSSFile> files;
        while (const dirent* file = ::readdir(package)) {
            if ((file->d_type == DT_REG || file->d_type == DT_LNK) && file->d_name[0] != '.')
                files.insert(data::OSSFile{file->d_name, {}});
        }
        ::closedir(package);
        if (!files.empty())
            packages.emplace(name, std::move(files));
    }
    ::closedir(top);
    return !packages.empty();
}

void Settings::About() {
    About({}, {});
}

void Settings::About(std::string package, std::string file) {
    data::About record;
    Prepare(record);
    record.page_title = "Open Source Software  Notices";
    const std::string folder = platform::rooted(licences_dir);
    GetOSSFiles(folder, record.packages);
    const auto found = record.packages.find(package);
    if (!package.empty() && found != record.packages.end()) {
        const auto entry = found->second.find(data::OSSFile{file, {}});
        if (entry != found->second.end()) {
            found->second.erase(entry);
            // Only names the listing found are read: the URL cannot lead out of the folder.
            const std::string path = folder + "/" + package + "/" + file;
            // The largest notices are a few hundred KB.
            std::string text;
            if (!platform::readRegularFile(path, text, 0, 4 << 20))
                text = "Failed to access \"" + path + "\"";
            found->second.insert(data::OSSFile{file, text});
        }
    }
    render("About", record);
}

void Settings::Reboot() {
    data::Reboot record;
    Prepare(record);
    record.page_title = "Reboot";
    if (HttpGet("type") == "finishedUpgrade")
        record.message = data::Message::OK("Firmware upgraded successfully, reboot to run new firmware", true);
    if (!HttpPost()) {
        render("Reboot", record);
        return;
    }
    if (!ValidateForm(record.form)) {
        record.message = data::Message::ValidationError();
        render("Reboot", record);
        return;
    }
    record.message = data::Message::Custom("Please wait..rebooting", "", false);
    record.configured_ip = util::Spc::GetString("net/lan_ipaddr");
    record.current_ip = util::GetCurrentIPAddress();
    record.reboot_required = false;
    render("WaitReboot", record);
    util::ForkReboot();
}

}  // namespace orvelle::apps
