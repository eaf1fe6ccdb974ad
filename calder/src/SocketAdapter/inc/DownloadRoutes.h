// The log archive routes ("/download/calderlog", "/download/systemlog") and the receiver
// information file of the system log.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CHTTPManager;
class HttpSession;

struct LogDownloadRoute {
    CHTTPManager* manager = nullptr;
    std::filesystem::path folder;
    // ECMAScript; matched against whole file names.
    std::string pattern;
    std::function<std::string()> archiveName;
    // Runs on the manager's worker before the folder is searched; none: nothing to prepare.
    std::function<void(const std::string&)> prepare;
    // Empty: no encryption; nullopt: the pass phrase the archive needs is not configured.
    std::function<std::optional<std::string>()> passphrase;
    bool recursive = false;

    void operator()(const std::shared_ptr<HttpSession>& session) const;

  private:
    void send(const std::shared_ptr<HttpSession>& session, const std::string& passphrase) const;
};

// Writes "ReceiverInfo.log" into the folder: the receiver's "print,/:on" over a short session on
// its terminal (tolk.host, tolk.port, tolk.passwd), then the file systems' usage ("df -h").
void buildSystemInfoLog(const std::string& folder);
