#include "ProcessHousekeeping.h"

#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/ConsoleOutput.h"
#include "loggers/DebugLogger.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "util/LogStretch.h"

namespace {

sem_t g_sigpipeReports;
volatile sig_atomic_t g_lastSignal = 0;
std::mutex g_reportMutex;
bool g_reportClosed = false;

housekeeping::ProcessKiller& killer() {
    static housekeeping::ProcessKiller k = [](int pid) { Poco::Process::kill(pid); };
    return k;
}

// Says the signals that on_signal counts: a stretch of them (a client's socket reset under a
// stream, a standard error whose reader has gone) is said when it begins and counted until it
// ends, so that what is reported can never cause as many reports.
void reportSignals() {
    // Nothing this thread writes raises the signal it reports.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    // The logger the controller sets up later: its level and channel are the ones in force.
    LogStretch stretch;
    const auto sayCount = [](std::uint64_t n, const char* more) {
        if (n > 1)
            Poco::Logger::get("MainController")
                .warning(fmt::format("{} SIGPIPE signals ignored since the first was logged{}", n, more));
    };
    for (;;) {
        int waited = 0;
        if (stretch.open()) {
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += 1;
            waited = sem_timedwait(&g_sigpipeReports, &until);
        } else {
            waited = sem_wait(&g_sigpipeReports);
        }
        if (waited != 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard<std::mutex> lock(g_reportMutex);
        if (g_reportClosed) {
            return;
        }
        if (waited != 0) {
            sayCount(stretch.quiet(), "");
            continue;
        }
        std::uint64_t before = 0;
        if (stretch.occurEvent(before)) {
            sayCount(before, "");
            const std::string text = fmt::format("Signal {} received\n", static_cast<int>(g_lastSignal));
            writeWithoutSigpipe(STDERR_FILENO, text.data(), text.size());
            Poco::Logger::get("MainController")
                .fatal("brandelSignalHandler RECEIVED SIGPIPE SIGNAL... ignoring");
        } else if (stretch.remind(std::chrono::minutes(1))) {
            sayCount(stretch.count(), ", still going on");
        }
    }
}

std::string basenameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> readLink(const std::string& path) {
    char buffer[1024];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<size_t>(n));
}

// A process's stat line is a few hundred bytes; its command line is cut where a name could not be
// anyone's.
constexpr std::size_t kStatBytes = 4096;
constexpr std::size_t kCmdlineBytes = 65536;

// A file of /proc/<pid>, read through the folder's descriptor: the folder of another account's
// process belongs to that account, and a reader by path takes nothing of a stranger's folder.
bool readProcFile(int pid, const char* name, std::string& out, std::size_t limit) {
    const int folder = platform::openFolder("/proc/" + std::to_string(pid));
    if (folder < 0) {
        return false;
    }
    const int fd = platform::openRegularFileAt(folder, name);
    ::close(folder);
    if (fd < 0) {
        return false;
    }
    const bool ok = platform::readHead(fd, out, limit);
    ::close(fd);
    return ok;
}

std::optional<int> parentPid(int pid) {
    std::string text;
    if (!readProcFile(pid, "stat", text, kStatBytes) || text.empty()) {
        return std::nullopt;
    }
    text.resize(std::min(text.find('\n'), text.size()));
    // The command name in parentheses may hold blanks and parentheses: read after the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    int ppid = 0;
    if (!(rest >> state >> ppid)) {
        return std::nullopt;
    }
    return ppid;
}

}  // namespace

int enable_unlimited_core_dumps() {
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &limit) != 0) {
        std::cout << "Failed to set core limit" << std::endl;
        return -1;
    }
    return 0;
}

void on_signal(int sig) {
    // Signal context, and the signal may have come from standard error itself: a write here would
    // raise the next one as soon as this returns, for ever. Only the reporter thread says it.
    const int saved = errno;
    g_lastSignal = sig;
    sem_post(&g_sigpipeReports);
    errno = saved;
}

void install_sigpipe_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The loggers must outlive the reporter: build them before the exit hook is registered,
        // so the hook runs before they are destroyed and stops the reporter from using them.
        ConfigUtil::getInstance();
        DebugLogger::getInstance();
        sem_init(&g_sigpipeReports, 0, 0);
        std::atexit([] {
            std::lock_guard<std::mutex> lock(g_reportMutex);
            g_reportClosed = true;
        });
        std::thread(reportSignals).detach();
    });
    signal(SIGPIPE, on_signal);
    // The framework blocks SIGPIPE in the main thread while it starts; threads made from here on
    // take this thread's mask, so the report reaches them too.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

std::string get_program_basename() {
    auto link = readLink("/proc/self/exe");
    if (!link) {
        std::cerr << "Error: Unable to read /proc/self/exe" << std::endl;
        return {};
    }
    std::string name = basenameOf(*link);
    std::cout << "Program basename: " << name << std::endl;
    return name;
}

std::optional<std::string> get_cmdline(int pid) {
    try {
        if (pid < 1) {
            throw std::runtime_error("Invalid PID");
        }
        const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
        if (access(path.c_str(), R_OK) != 0) {
            throw std::runtime_error("Cannot access cmdline file");
        }
        std::string bytes;
        if (!readProcFile(pid, "cmdline", bytes, kCmdlineBytes)) {
            throw std::runtime_error("Failed to open cmdline file");
        }
        std::string text;
        bool previousZero = true;
        bool first = true;
        for (const char c : bytes) {
            if (c != '\0') {
                text += c;
                previousZero = false;
            } else {
                if (!previousZero || first) {
                    text += ' ';
                } else {
                    break;
                }
                previousZero = true;
            }
            first = false;
        }
        return text;
    } catch (const std::exception& e) {
        std::cerr << "Error reading cmdline for PID " << pid << ": " << e.what() << std::endl;
        return std::nullopt;
    }
}

namespace housekeeping {

std::optional<std::vector<std::string>> cmdline_args(int pid) {
    std::string bytes;
    if (!readProcFile(pid, "cmdline", bytes, kCmdlineBytes)) {
        return std::nullopt;
    }
    std::vector<std::string> args;
    std::string current;
    bool any = false;
    for (const char c : bytes) {
        any = true;
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        args.push_back(current);
    }
    if (!any) {
        return std::nullopt;  // kernel threads and zombies have no command line
    }
    return args;
}

std::optional<ProcessIdentity> process_identity(int pid) {
    auto args = cmdline_args(pid);
    if (!args || args->empty()) {
        return std::nullopt;
    }
    ProcessIdentity id;
    if (auto exe = readLink("/proc/" + std::to_string(pid) + "/exe")) {
        std::string target = *exe;
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
            target.erase(target.size() - deleted.size());
        }
        id.basename = basenameOf(target);
    } else {
        id.basename = basenameOf((*args)[0]);
    }
    id.args.assign(args->begin() + 1, args->end());
    return id;
}

std::vector<int> self_and_ancestors() {
    std::vector<int> pids;
    int pid = static_cast<int>(getpid());
    while (pid > 0 && pids.size() < 4096) {
        pids.push_back(pid);
        auto parent = parentPid(pid);
        if (!parent || *parent == pid) {
            break;
        }
        pid = *parent;
    }
    return pids;
}

bool is_own_program(const std::string& basename) {
    static const char* const kOwn[] = {"Brandel", "calder",  "quor_update", "orvelle", "kestrind",
                                       "kestrin", "tarrow",  "simlane",     "brevik",  "ronnel",
                                       "tamsel",  "pellard", "zek_mcu_sim"};
    return std::any_of(std::begin(kOwn), std::end(kOwn), [&](const char* own) { return basename == own; });
}

bool is_same_instance(const ProcessIdentity& self, const ProcessIdentity& candidate) {
    if (self.basename.empty() || candidate.basename != self.basename ||
        candidate.args.size() < self.args.size()) {
        return false;
    }
    return std::equal(self.args.begin(), self.args.end(), candidate.args.begin());
}

void set_process_killer(ProcessKiller k) {
    killer() = k ? std::move(k) : ProcessKiller([](int pid) { Poco::Process::kill(pid); });
}

}  // namespace housekeeping

namespace {

std::vector<int> find_instances(const housekeeping::ProcessIdentity& self, unsigned maxCount) {
    std::vector<int> found;
    found.reserve(10);
    const std::vector<int> excluded = housekeeping::self_and_ancestors();
    std::cout << "checking for similar processes with cmdline: " << self.basename << std::endl;
    try {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(std::string("/proc")); it != end; ++it) {
            if (maxCount != 0 && found.size() >= maxCount) {
                break;
            }
            try {
                int pid = 0;
                if (!Poco::NumberParser::tryParse(it.name(), pid) || !it->isDirectory()) {
                    continue;
                }
                if (std::find(excluded.begin(), excluded.end(), pid) != excluded.end()) {
                    continue;
                }
                auto cmdline = get_cmdline(pid);
                if (!cmdline) {
                    continue;
                }
                auto identity = housekeeping::process_identity(pid);
                // Other processes' arguments may hold their secrets: only our own programs are
                // named, and by their program name alone.
                if (identity && housekeeping::is_own_program(identity->basename)) {
                    std::cout << "PID: " << pid << " CMD: " << identity->basename << std::endl;
                }
                if (!identity || !housekeeping::is_same_instance(self, *identity)) {
                    continue;
                }
                std::cout << "Found similar process: " << identity->basename << " (PID " << pid << ")"
                          << std::endl;
                if (cmdline->find("gdb") != std::string::npos) {
                    std::cout << "Running under gdb, skipping double Brandel check" << std::endl;
                    continue;
                }
                found.push_back(pid);
            } catch (const Poco::FileNotFoundException& e) {
                std::cerr << "Error: /proc directory not found: " << e.displayText() << std::endl;
            } catch (const Poco::Exception& e) {
                std::cerr << "Error finding similar processes: " << e.displayText() << std::endl;
            }
        }
    } catch (const Poco::FileNotFoundException& e) {
        std::cerr << "Error: /proc directory not found: " << e.displayText() << std::endl;
        throw;
    } catch (const Poco::Exception& e) {
        std::cerr << "Error finding similar processes: " << e.displayText() << std::endl;
        throw;
    }
    return found;
}

housekeeping::ProcessIdentity ownIdentity() {
    if (auto id = housekeeping::process_identity(static_cast<int>(getpid()))) {
        return *id;
    }
    return {};
}

}  // namespace

// Instances are matched by program and arguments (housekeeping::is_same_instance), not by the text.
std::vector<int> find_similar_processes(const std::string& /*pattern*/, unsigned maxCount) {
    return find_instances(ownIdentity(), maxCount);
}

void perform_double_brandel_check() {
    auto own = get_cmdline(static_cast<int>(getpid()));
    if (!own) {
        std::cerr << "Error: Unable to get current process command line" << std::endl;
        std::exit(1);
    }
    if (own->find("gdb") != std::string::npos) {
        std::cout << "Running under gdb, skipping double Brandel check" << std::endl;
        return;
    }
    const std::string base = get_program_basename();
    if (base.empty()) {
        std::cerr << "Error: Unable to get program basename" << std::endl;
        std::exit(1);
    }
    housekeeping::ProcessIdentity self = ownIdentity();
    self.basename = base;
    const std::vector<int> ids = find_instances(self, 0);
    if (ids.empty()) {
        std::cout << "No similar processes found" << std::endl;
        return;
    }
    std::cout << "Found " << ids.size() << " similar process(es)" << std::endl;
    for (int pid : ids) {
        std::cout << "Killing PID: " << pid << std::endl;
        try {
            killer()(pid);
            std::cout << "Killed PID: " << pid << std::endl;
        } catch (const Poco::Exception& e) {
            std::cerr << "Error killing PID " << pid << ": " << e.displayText() << std::endl;
        }
    }
    std::cout << "Exiting Brandel" << std::endl;
    std::exit(0);
}
