#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "apps/Settings.h"
#include "data/Advanced.h"
#include "framework/Auth.h"
#include "framework/Http.h"
#include "framework/Log.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/LocalPeer.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"
#include "util/Validation.h"

namespace orvelle::apps {

namespace {

const char* const kAdvancedModule = "orvelle";
const char* const kNatLine = "/etc/nat_setup.sh";
// The system log is cut at some MB; of a larger one the newest part is sent.
constexpr std::size_t kMaxSyslogBytes = 16u << 20;
// The deployer's archive is its logs compressed.
constexpr std::size_t kMaxArchiveBytes = 64u << 20;

// One request in the store's own form (an array of bulk strings), which no byte of a value can
// break.
std::string storeRequest(std::initializer_list<std::string_view> words) {
    std::string request = "*" + std::to_string(words.size()) + "\r\n";
    for (const std::string_view word : words) {
        request += "$" + std::to_string(word.size()) + "\r\n";
        request.append(word);
        request += "\r\n";
    }
    return request;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits up to `wait` for fd to become ready for `events`.
bool ready(int fd, short events, int waitMs) {
    pollfd p{fd, events, 0};
    int rc = 0;
    do {
        rc = ::poll(&p, 1, waitMs);
    } while (rc < 0 && errno == EINTR);
    return rc == 1 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

// Tells the store's server at localhost:port to keep its dump in `folder` from now on, and quits.
// Only a server of this program's account is told: the port is anyone's to take while the server
// is down, and the words name a folder the server (root's) then writes to. False with why.
bool moveStoreDump(int port, const std::string& folder, std::string& why) {
    constexpr int kWaitMs = 2000;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (port < 1 || port > 65535 ||
        ::getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &found) != 0) {
        why = "no address for localhost:" + std::to_string(port);
        return false;
    }
    int fd = -1;
    why = "nothing listens at localhost:" + std::to_string(port);
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS && ready(fd, POLLOUT, kWaitMs)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            rc = error == 0 ? 0 : -1;
        }
        if (rc == 0) {
            const platform::PeerHolder holder = platform::whoHoldsPeer(fd);
            if (holder.maySend())
                break;
            why = "the store's port localhost:" + std::to_string(port) + " is refused, " + holder.text();
        }
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        return false;
    bool told = sendAll(fd, storeRequest({"CONFIG", "SET", "dir", folder}));
    // Its answer, a line: "+OK", or "-ERR ..." for a folder it cannot use.
    std::string answer;
    while (told && answer.find('\n') == std::string::npos && answer.size() < 512 &&
           ready(fd, POLLIN, kWaitMs)) {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (!told) {
        why = "the store's server took no request";
    } else if (answer.rfind("+OK", 0) != 0) {
        told = false;
        const auto end = answer.find_first_of("\r\n");
        why = answer.empty()
                  ? "no answer from the store's server"
                  : "the store's server answered " + answer.substr(0, std::min<std::size_t>(end, 200));
    }
    sendAll(fd, storeRequest({"QUIT"}));
    ::close(fd);
    return told;
}

// "Log Partition (1.0GB free, 75% used)", or empty when the folder is not on ext2/3/4.
std::string partitionSummary(const std::string& folder, const char* format) {
    struct statfs fs {};
    if (::statfs(platform::rooted(folder).c_str(), &fs) != 0 || fs.f_type != 0xEF53 || fs.f_blocks == 0)
        return {};
    const double freeGb =
        static_cast<double>(static_cast<unsigned long long>(fs.f_bfree) * (static_cast<unsigned long long>(fs.f_bsize) / 1024)) /
        1048576.0;
    const int used = static_cast<int>(100 * (fs.f_blocks - fs.f_bfree) / fs.f_blocks);
    char text[64];
    std::snprintf(text, sizeof text, format, freeGb, used);
    return text;
}

int shell(const std::string& line) {
    return platform::commandRunner().runShell(line);
}

// A board script by its path under the root folder, with a fixed argument.
int script(const std::string& boardPath, const std::string& argument) {
    return shell(platform::shellQuote(platform::rooted(boardPath)) + (argument.empty() ? "" : " " + argument));
}

void natAdvanced() {
    script(kNatLine, "web_advanced");
}

bool isYes(const std::string& key) {
    return util::Spc::GetString(key) == "yes";
}

void markInvalid(framework::Widget& w, const std::string& text) {
    w.errorMessage(text);
    w.valid(false);
    util::validation::AddClass(w, "cppcms_error_msg");
}

void attachment(framework::Response& response, const std::string& name) {
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.setHeader("Content-disposition", "attachment; filename=\"" + framework::attachmentName(name) + "\"");
}

}  // namespace

void Settings::Advanced() {
    data::Advanced record;
    Prepare(record);
    record.page_title = "Advanced Configuration Options";
    record.refresh_interval = 2000;
    record.status_url = StatusUrl();
    record.active_tab = 0;
    record.log_partition = partitionSummary("/home/root/log", "Log Partition (%.1fGB free, %i%% used)");
    if (record.log_partition.empty()) {
        record.log_partition = "unknown";
        record.message = data::Message::Error("Unknown log partition information", true);
    }
    record.data_partition = partitionSummary("/home/root/data", "Data Partition (%.1fGB free, %i%% used)");
    if (record.data_partition.empty()) {
        record.data_partition = "unknown";
        record.message = data::Message::Error("Unknown data partition information", true);
    }
    if (HttpPost()) {
        const std::string submit = HttpPost("submit");
        if (submit == "Save") {
            SaveSwitches(record);
        } else if (submit == "Erase") {
            EraseConfiguration(record);
        } else if (submit == "ErasePartition") {
            ErasePartition(record);
        } else if (submit == "Save Web Password" || submit == "Save Root Password") {
            const bool web = submit == "Save Web Password";
            record.active_tab = 1;
            if (!ValidateForm(web ? record.web_password : record.root_password))
                record.message = data::Message::ValidationError();
            else if (web)
                _WebPassword(record);
            else
                _RootPassword(record);
        } else if (submit == "Backup Configuration") {
            _BackupConfiguration();
            return;
        } else if (submit == "Download") {
            DownloadSyslog();
            return;
        } else if (submit == "Download log") {
            record.active_tab = 4;
            if (DownloadDeployerLog(record))
                return;
        } else {
            framework::log::error(kAdvancedModule, "Unknown submit received");
        }
    }
    forms::AdvancedAdministration& a = record.administration;
    a.remote_ssh.value(isYes("system/remote/ssh_enabled"));
    a.remote_web.value(isYes("system/remote/web_enabled"));
    a.remote_icmp.value(isYes("system/remote/icmp_enabled"));
    a.persistent_syslog.value(isYes("syslogd/persistent"));
    a.cellular_debug.value(util::Spc::GetInt("debug/seriald") > 0);
    render("Advanced", record);
}

void Settings::SaveSwitches(data::Advanced& record) {
    forms::AdvancedAdministration& a = record.administration;
    if (!ValidateForm(a)) {
        record.message = data::Message::ValidationError();
        return;
    }
    bool ok = true;
    bool changed = false;
    for (const auto& [key, box] : {std::pair<const char*, framework::Checkbox*>{"system/remote/ssh_enabled", &a.remote_ssh},
                                   {"system/remote/web_enabled", &a.remote_web},
                                   {"system/remote/icmp_enabled", &a.remote_icmp}}) {
        const bool stored = isYes(key);
        if (ok && stored != box->value()) {
            ok = util::Spc::Set(key, box->value() ? "yes" : "no");
            changed = true;
        }
    }
    if (ok && isYes("syslogd/persistent") != a.persistent_syslog.value()) {
        ok = util::Spc::Set("syslogd/persistent", a.persistent_syslog.value() ? "yes" : "no");
        util::MarkRebootRequired();
        record.reboot_required = util::IsRebootRequired();
    }
    if (ok && (util::Spc::GetInt("debug/seriald") > 0) != a.cellular_debug.value())
        ok = util::Spc::Set("debug/seriald", a.cellular_debug.value() ? 5 : 0);
    if (changed && ok)
        natAdvanced();
    record.message = ok ? data::Message::SaveOK() : data::Message::SaveError();
}

void Settings::EraseConfiguration(data::Advanced& record) {
    if (!ValidateForm(record.administration)) {
        record.message = data::Message::ValidationError();
        return;
    }
    if (record.administration.erase_type.selectedId() == "erase_sensors") {
        // The deployer stops around the deletion of its six subtrees, when its start script exists.
        const std::string deployer = "${APPLICATION_DIR}/etc/rcS.d/deployer";
        std::string line = "[ ! -f " + deployer + " ] || " + deployer + " stop ; sleep 2 ;";
        for (const char* tree : {"/deployment", "/components", "/component_types", "/connections", "/peers", "/can"})
            line += std::string("spc del ") + tree + " ;";
        line += "[ ! -f " + deployer + " ] || " + deployer + " start";
        record.message = shell(line) == 0 ? data::Message::SaveOK()
                                          : data::Message::Error("Error: Failure erasing persistent storage", false);
        return;
    }
    // The store's server on this machine, at the port of our settings, dumps into the board's own
    // folder from now on (in RAM, so the reboot takes it away): never into the configuration
    // partition erased here, nor into a folder another account can write.
    std::string line;
    const std::string folder = platform::ownFolder(line);
    if (!line.empty())
        framework::log::warning(kAdvancedModule, line);
    std::string why;
    if (folder.empty())
        framework::log::error(kAdvancedModule, "The store's dump is not moved: no folder of the board's own");
    else if (!moveStoreDump(settings().getInt("orvelle.redis_port", 6379), folder, why))
        framework::log::error(kAdvancedModule, "The store's dump is not moved: " + why);
    if (shell("rm -f " + platform::shellQuote(platform::rooted("/home/root/config")) + "/*rdb && sync") != 0)
        framework::log::error(kAdvancedModule, "Erasing config flash partition failed");
    util::MarkRebootRequired();
    record.reboot_required = util::IsRebootRequired();
    record.message = data::Message::SaveOK();
}

void Settings::ErasePartition(data::Advanced& record) {
    if (!ValidateForm(record.administration)) {
        record.message = data::Message::ValidationError();
        return;
    }
    const std::string which = record.administration.erase_which.selectedId();
    if (which != "erase_log" && which != "erase_data")
        return;
    const std::string name = which == "erase_log" ? "log" : "data";
    if (script("/etc/erase/erase-partition", name) == 0)
        record.message = data::Message::OK("Success: The " + name + " partition was erased. Reboot now.", false);
    else
        record.message = data::Message::Error("Error: Failure erasing " + name + " partition.", false);
    util::MarkRebootRequired();
    record.reboot_required = util::IsRebootRequired();
}

void Settings::DownloadSyslog() {
    attachment(response(), "stellanquor_syslog_" + util::Spc::GetString("net/hostname") + ".txt");
    const std::string path =
        platform::rooted(isYes("syslogd/persistent") ? "/home/root/log/messages" : "/var/log/messages");
    std::string& body = response().body;
    body.clear();
    if (!util::ReadBoardFile(path, body, kMaxSyslogBytes + 1, true)) {
        body.clear();
        return;
    }
    // Whole lines only: a log read from its middle starts after its first line feed.
    if (body.size() > kMaxSyslogBytes)
        body.erase(0, body.find('\n') == std::string::npos ? body.size() : body.find('\n') + 1);
    // Line by line: a last line gets its line feed.
    if (!body.empty() && body.back() != '\n')
        body += '\n';
}

bool Settings::DownloadDeployerLog(data::Advanced& record) {
    std::string output;
    util::ShellCommand(platform::shellQuote(platform::rooted("/usr/bin/logdeployer")), output);
    // The tool prints a board path.
    const std::string path = output.empty() || output.front() != '/' ? output : platform::rooted(output);
    // The tool makes it in /tmp: only a regular file of that one name and ours is sent, without
    // waiting on what stands there or following a link.
    std::string archive;
    if (output.empty() || !platform::readRegularFile(path, archive, 0, kMaxArchiveBytes)) {
        const int error = output.empty() ? ENOENT : errno;
        record.message = data::Message::Error(output, false);
        framework::log::error(kAdvancedModule, output);
        if (error != ENOENT && error != ENOTDIR)
            framework::log::error(
                kAdvancedModule,
                path + " " +
                    (error == EFBIG ? "is larger than " + std::to_string(kMaxArchiveBytes) + " bytes"
                                    : platform::openRefusal(error)) +
                    ": not sent");
        return false;
    }
    attachment(response(), output.substr(output.find_last_of('/') + 1));
    // Byte for byte: the archive is binary.
    response().body = std::move(archive);
    platform::removeFile(path);
    return true;
}

void Settings::_WebPassword(data::Advanced& record) {
    forms::AdvancedPassword& f = record.web_password;
    if (f.password.value() != f.password_confirm.value()) {
        markInvalid(f.password, "Passwords do not match");
        markInvalid(f.password_confirm, "Passwords do not match");
        record.message = data::Message::ValidationError();
        return;
    }
    const std::string digest = framework::DigestAuth::ha1("admin", f.password.value());
    if (digest.size() != 32) {
        record.message = data::Message::Error("Error: The web password could not be changed", false);
        return;
    }
    if (!util::Spc::Set("webman/digest/admin", digest)) {
        record.message = data::Message::SaveError();
        return;
    }
    shell(platform::shellQuote(platform::rooted("/usr/sbin/lighttpd_set_passwd.sh")) + " > /dev/null");
    natAdvanced();
    record.message = data::Message::SaveOK();
}

void Settings::_RootPassword(data::Advanced& record) {
    forms::AdvancedPassword& f = record.root_password;
    const std::string& password = f.password.value();
    const std::string& confirm = f.password_confirm.value();
    if (password.empty() && confirm.empty()) {
        record.message = data::Message::SaveOK();
        return;
    }
    if ((!password.empty() && password.size() < 5) || (password.empty() && !confirm.empty())) {
        markInvalid(f.password, "Invalid length; minimum 5");
        record.message = data::Message::SaveError();
        return;
    }
    if (password != confirm) {
        markInvalid(f.password, "Passwords do not match");
        markInvalid(f.password_confirm, "Passwords do not match");
        record.message = data::Message::SaveError();
        return;
    }
    // Both tools by their board paths under the root folder, never from PATH: the host's chpasswd
    // would change this machine's password.
    std::string hash = util::RunProgram({"/usr/bin/cryptpw"}, password, 4096);
    const auto first = hash.find_first_not_of(" \t\r\n");
    hash = first == std::string::npos ? std::string() : hash.substr(first, hash.find_last_not_of(" \t\r\n") - first + 1);
    if (hash.empty() || !util::Spc::Set("system/digest/root", hash)) {
        record.message = data::Message::SaveError();
        return;
    }
    int status = -1;
    util::RunProgram({"/usr/sbin/chpasswd", "--encrypted"}, "root:" + hash + "\n", 4096, &status);
    natAdvanced();
    if (status != 0) {
        framework::log::error(kAdvancedModule, "chpasswd failed with status " + std::to_string(status));
        record.message = data::Message::SaveError();
        return;
    }
    record.message = data::Message::SaveOK();
}

void Settings::_BackupConfiguration() {
    attachment(response(), "Config_" + util::SystemAssemblySN() + ".txt");
    std::string& body = response().body;
    body.clear();
    for (const std::string& key : util::Spc::GetList("")) {
        std::string value;
        SPC_PAR_T type = 0;
        if (!util::Spc::Get(key, value, type)) {
            framework::log::error(kAdvancedModule, "FAIL spclib::getPar \"" + key + "\"");
            return;
        }
        body += "\"" + key + "\",\"" + value + "\", " + (type == 0 ? "i" : type == 1 ? "f" : "s") + "\n";
    }
}

}  // namespace orvelle::apps
