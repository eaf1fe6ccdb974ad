#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace zek {

// Queries of the running system. None throws: a failing query gives its neutral value.
class sys_services {
public:
    // The real path of our own executable, links followed; empty when it cannot be resolved.
    static std::string get_exec_path();
    static std::string get_process_name();
    // <process name>.pid in the board's own folder (platform::ownFolder, made when missing);
    // empty when that folder cannot be had (a warning says why).
    static std::string get_pid_path();
    // Our pid and a line end, written whole afresh at get_pid_path (mode 0600): what stood at the
    // name is replaced, never written through. False when it was not written (logged).
    static bool write_pid_file();
    static const std::string& get_linux_version();
    static const std::string& get_cpu_name();
    // kHz; 1000000.0 when the kernel does not tell.
    static double get_cpu_freq();
    static double get_cpu_load();
    static std::size_t get_cpu_concurency();
    // In 64 bits: a machine may hold more memory than a 32-bit size_t counts.
    static std::uint64_t get_total_mem();
    static std::uint64_t get_free_mem();
    static std::uint64_t get_used_mem();
    static unsigned int get_uptime();
    static int get_current_gps_week();
    // The GPS week of a given time (no leap seconds).
    static int gps_week_at(std::chrono::system_clock::time_point t);
    // Writes section `section` of the FIT image to `out` with dumpimage; true on exit status 0.
    // The paths travel as separate arguments, never through a shell.
    static bool get_itb_section(const std::string& image, int section, const std::string& out);
};

namespace os {

using exec_ret_t = std::pair<int, std::string>;

// Runs a shell command line and collects its standard output; the status is the shell's wait
// status (exit code * 256), or an error number when the command could not be run.
exec_ret_t execute(const std::string& cmd);
// Flushes the file systems, then restarts at once (hardreset) or asks systemd to reboot.
void reboot(bool hardreset);
// Flushes the file systems, then asks systemd to power off.
void shutdown();

// What reboot and shutdown do to the machine; tests install their own so nothing restarts.
class power_actions {
public:
    virtual ~power_actions() = default;
    virtual void sync() = 0;
    // The kernel's restart call with automatic boot.
    virtual void restart_now() = 0;
    virtual void run_shell(const std::string& line) = 0;
};

// The process-wide actions; the real ones unless a test installed others (not owned).
power_actions& actions();
void set_actions(power_actions* actions);

}  // namespace os
}  // namespace zek
