#include "sys/sys_services.h"

#include <sys/reboot.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "logger/log.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "sys/fs.h"

namespace zek {
namespace {

std::string unameText(bool version) {
    struct utsname u {};
    if (::uname(&u) != 0) {
        return {};
    }
    return version ? fmt::format("{} {}", u.sysname, u.release) : fmt::format("{}", u.machine);
}

bool sysInfo(struct sysinfo& info) {
    return ::sysinfo(&info) == 0;
}

std::uint64_t bytesOf(unsigned long count, unsigned int unit) {
    return static_cast<std::uint64_t>(count) * unit;
}

// Total and free RAM in bytes. The kernel's own counts in /proc/meminfo are 64-bit wherever the
// process runs; sysinfo's fields are as wide as a long, and a 32-bit process on a 64-bit kernel
// (the emulator among them) may get them cut to 32 bits.
struct Memory {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};

bool memInfo(Memory& memory) {
    // The kernel's file holds some fifty short lines; a bound keeps anything else out.
    std::string text;
    if (!platform::readRegularFileHead("/proc/meminfo", text, 65536)) {
        return false;
    }
    bool total = false, free = false;
    std::istringstream in(text);
    for (std::string line; (!total || !free) && std::getline(in, line);) {
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kib) == 1) {
            memory.total = static_cast<std::uint64_t>(kib) * 1024;
            total = true;
        } else if (std::sscanf(line.c_str(), "MemFree: %llu kB", &kib) == 1) {
            memory.free = static_cast<std::uint64_t>(kib) * 1024;
            free = true;
        }
    }
    return total && free;
}

Memory memory() {
    Memory out;
    if (memInfo(out)) {
        return out;
    }
    struct sysinfo info {};
    if (sysInfo(info)) {
        out.total = bytesOf(info.totalram, info.mem_unit);
        out.free = bytesOf(info.freeram, info.mem_unit);
    }
    return out;
}

}  // namespace

std::string sys_services::get_exec_path() {
    char resolved[PATH_MAX];
    if (::realpath("/proc/self/exe", resolved) == nullptr) {
        return {};
    }
    return resolved;
}

std::string sys_services::get_process_name() {
    const std::string path = get_exec_path();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string sys_services::get_pid_path() {
    // The board's own folder, not /tmp: no other program looks for it, and a name there that
    // another account can put anything at would be written through.
    std::string line;
    const std::string folder = platform::ownFolder(line);
    if (!line.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "{}", line);
    }
    return folder.empty() ? std::string() : folder + "/" + get_process_name() + ".pid";
}

bool sys_services::write_pid_file() {
    const std::string path = get_pid_path();
    if (path.empty()) {
        return false;
    }
    const platform::FileWrite written = platform::replaceFile(path, std::to_string(::getpid()) + "\n");
    for (const auto& line : written.setAside) {
        zek::log::warn(ZEK_LOG_LOC, "{}", line);
    }
    if (!written.done) {
        zek::log::error(ZEK_LOG_LOC, "Unable to write the pid file {}: {}", path, written.error);
    }
    return written.done;
}

// Filled in the one-time initialisation, so that concurrent first callers do not race.
const std::string& sys_services::get_linux_version() {
    static const std::string version = unameText(true);
    return version;
}

const std::string& sys_services::get_cpu_name() {
    static const std::string name = unameText(false);
    return name;
}

double sys_services::get_cpu_freq() {
    const std::string line =
        fs::readline(platform::rooted("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq"));
    double value = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (line.empty() || ec != std::errc()) {
        return 1000000.0;
    }
    (void)end;
    return value;
}

double sys_services::get_cpu_load() {
    struct sysinfo info {};
    return sysInfo(info) ? static_cast<double>(info.loads[0]) / 65536.0 : 0.0;
}

std::size_t sys_services::get_cpu_concurency() {
    return std::thread::hardware_concurrency();
}

std::uint64_t sys_services::get_total_mem() {
    return memory().total;
}

std::uint64_t sys_services::get_free_mem() {
    return memory().free;
}

std::uint64_t sys_services::get_used_mem() {
    // One reading, so that total and free are of the same moment.
    const Memory m = memory();
    return m.total - m.free;
}

unsigned int sys_services::get_uptime() {
    struct sysinfo info {};
    return sysInfo(info) ? static_cast<unsigned int>(info.uptime) : 0;
}

int sys_services::gps_week_at(std::chrono::system_clock::time_point t) {
    constexpr std::int64_t kNsPerDay = 86400000000000LL;
    auto floorDiv = [](std::int64_t a, std::int64_t b) {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
    };
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return static_cast<int>(floorDiv(floorDiv(ns, kNsPerDay) - 3657, 7));
}

int sys_services::get_current_gps_week() {
    return gps_week_at(std::chrono::system_clock::now());
}

bool sys_services::get_itb_section(const std::string& image, int section, const std::string& out) {
    // A path that starts with "-" would read as an option.
    auto safe = [](const std::string& p) { return (!p.empty() && p[0] == '-') ? "./" + p : p; };
    return platform::commandRunner().runProgram({"dumpimage", "-T", "flat_dt", "-p", std::to_string(section),
                                                 "-o", safe(out), safe(image)}) == 0;
}

namespace os {
namespace {

class system_power_actions : public power_actions {
  public:
    void sync() override { ::sync(); }
    void restart_now() override {
        // The same switch that keeps the command runner from starting anything.
        const char* dry = std::getenv("ZEK_COMMAND_DRY_RUN");
        if (dry != nullptr && *dry != '\0' && std::string(dry) != "0") {
            return;
        }
        ::reboot(RB_AUTOBOOT);
    }
    void run_shell(const std::string& line) override { platform::commandRunner().runShell(line); }
};

system_power_actions g_system;
std::atomic<power_actions*> g_actions{nullptr};

}  // namespace

power_actions& actions() {
    power_actions* a = g_actions.load();
    return a != nullptr ? *a : g_system;
}

void set_actions(power_actions* a) {
    g_actions.store(a);
}

exec_ret_t execute(const std::string& cmd) {
    errno = 0;
    platform::CommandResult result = platform::commandRunner().captureShell(cmd);
    if (result.status < 0) {
        return {errno != 0 ? errno : ECHILD, {}};
    }
    // The shell reports a child killed by signal N as exit code 128 + N, so the exit code
    // carries everything a wait status would.
    return {result.status * 256, std::move(result.output)};
}

void reboot(bool hardreset) {
    power_actions& a = actions();
    a.sync();
    if (hardreset) {
        a.restart_now();
    } else {
        a.run_shell("/bin/systemctl reboot");
    }
}

void shutdown() {
    power_actions& a = actions();
    a.sync();
    a.run_shell("/bin/systemctl poweroff");
}

}  // namespace os
}  // namespace zek
