#include "osActions/OsActions.h"
#include "osActions/SpawnAttributes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

extern char** environ;

namespace zek::os {
namespace {

std::atomic<SystemActions*> g_actions{nullptr};
std::mutex g_recordMutex;

bool copyFile(int in, int out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += w;
        }
    }
}

void announce(std::int32_t reason) {
    std::shared_ptr<zek::NotificationCenter> center;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, center) == 0 && center) {
        center->postNotification(new SysShutdownReasonNotification(reason));
    }
    systemActions().setShutdownLed();
}

}  // namespace

pid_t launchDetachedCopy(const std::string& source, std::string& copy) {
    copy.clear();
    // A folder of its own in the board's own folder: nobody else can swap the copy between
    // writing and starting it, nor put anything at its name.
    std::string line;
    const std::string own = platform::ownFolder(line);
    if (!line.empty()) {
        Poco::Logger::get("OsActions").warning(line);
    }
    if (own.empty()) {
        return -1;
    }
    std::string folder = own + "/os-XXXXXX";
    if (!platform::makeTempFolder(folder)) {
        return -1;
    }
    const auto slash = source.find_last_of('/');
    const std::string target =
        folder + "/" + (slash == std::string::npos ? source : source.substr(slash + 1));

    const int in = platform::openRegularFile(source);
    if (in < 0) {
        rmdir(folder.c_str());
        return -1;
    }
    const int out = platform::openFreshFile(target, 0700);
    if (out < 0) {
        close(in);
        rmdir(folder.c_str());
        return -1;
    }
    const bool copied = copyFile(in, out);
    close(in);
    if (close(out) != 0 || !copied) {
        unlink(target.c_str());
        rmdir(folder.c_str());
        return -1;
    }

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                         0);
    }
    // Nothing of ours past the standard three: the script must not hold our listening ports.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    // Its own session: the script outlives us and our terminal.
    const detail::SpawnAttributes attr{POSIX_SPAWN_SETSID};
    char* argv[] = {const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, target.c_str(), &files, attr.get(), argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        return -1;
    }
    copy = target;
    return pid;
}

void MachineActions::syncFilesystems() {
    ::sync();
}

bool MachineActions::setShutdownLed() {
    try {
        return leds::LedCollection::getLedCollection().power.setPredefined(
            leds::LedCollection::ManagerPower::ShuttingDown);
    } catch (const std::exception&) {
        // No MCU link: the action itself must still happen.
        return false;
    }
}

int MachineActions::startScript(const std::string& boardPath) {
    std::string copy;
    // Not waited for: the script takes the machine down while we are still running.
    return launchDetachedCopy(platform::rooted(boardPath), copy) < 0 ? -1 : 0;
}

int MachineActions::suspendProgram() {
    // The board's path, moved under the root folder like every other board file.
    return platform::commandRunner().runShell("nohup " +
                                              platform::shellQuote(platform::rooted("/usr/bin/kestrin")) +
                                              " --suspend brandel > /dev/null 2>&1 &");
}

int MachineActions::terminateSelf() {
    return kill(getpid(), SIGTERM);
}

void RecordingSystemActions::syncFilesystems() {
    note("sync");
}

bool RecordingSystemActions::setShutdownLed() {
    note("led");
    return ledResult;
}

int RecordingSystemActions::startScript(const std::string& boardPath) {
    note("script " + boardPath);
    return result;
}

int RecordingSystemActions::suspendProgram() {
    note("suspend");
    return result;
}

int RecordingSystemActions::terminateSelf() {
    note("sigterm");
    return result;
}

void RecordingSystemActions::note(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    _actions.push_back(line);
}

std::vector<std::string> RecordingSystemActions::actions() const {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    return _actions;
}

SystemActions& systemActions() {
    static MachineActions machine;
    SystemActions* actions = g_actions.load();
    return actions ? *actions : machine;
}

void setSystemActions(SystemActions* actions) {
    g_actions.store(actions);
}

std::pair<int, std::string> execute(const std::string& command) {
    errno = 0;
    platform::CommandResult result = platform::commandRunner().captureShell(command);
    if (result.status < 0) {
        return {errno != 0 ? errno : ECHILD, std::move(result.output)};
    }
    // As a wait status: the exit code in the second byte.
    return {(result.status & 0xff) << 8, std::move(result.output)};
}

bool isTimeValid() {
    const auto [status, output] = execute("chronyc -c tracking");
    const std::string tail = "Normal\n";
    return status == 0 && output.size() >= tail.size() &&
           output.compare(output.size() - tail.size(), tail.size(), tail) == 0;
}

int performSystemReboot(bool) {
    announce(SysShutdownReasonNotification::ReasonReboot);
    systemActions().syncFilesystems();
    return systemActions().startScript(kRebootScript);
}

int performBrandelRestart() {
    announce(SysShutdownReasonNotification::ReasonRestart);
    return systemActions().terminateSelf();
}

int performSystemShutdown() {
    announce(SysShutdownReasonNotification::ReasonShutdown);
    systemActions().syncFilesystems();
    return systemActions().startScript(kPowerDownScript);
}

int performSystemShutdownDischarged() {
    announce(SysShutdownReasonNotification::ReasonPowerLoss);
    systemActions().syncFilesystems();
    return systemActions().startScript(kDischargedScript);
}

int performAppShutdown() {
    systemActions().syncFilesystems();
    announce(SysShutdownReasonNotification::ReasonShutdown);
    return systemActions().suspendProgram();
}

int performShippingModeActivation() {
    announce(SysShutdownReasonNotification::ReasonShippingMode);
    systemActions().syncFilesystems();
    return systemActions().startScript(kShippingModeScript);
}

}  // namespace zek::os
