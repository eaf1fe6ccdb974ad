#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Preparing the process before Brandel builds anything: core files, SIGPIPE, and the check that
// no other instance of the program runs.

int enable_unlimited_core_dumps();

// SIGPIPE handler: reports the signal and lets the program go on.
void on_signal(int sig);
// Installs on_signal for SIGPIPE together with the thread that logs its deferred report.
void install_sigpipe_handler();

void perform_double_brandel_check();
std::string get_program_basename();
std::optional<std::string> get_cmdline(int pid);
std::vector<int> find_similar_processes(const std::string& pattern, unsigned maxCount);

namespace housekeeping {

// What identifies an instance: the base name of its program and its arguments after argv[0].
struct ProcessIdentity {
    std::string basename;
    std::vector<std::string> args;
};

std::optional<ProcessIdentity> process_identity(int pid);
std::optional<std::vector<std::string>> cmdline_args(int pid);
// Process ids of the own process and all its ancestors.
std::vector<int> self_and_ancestors();

// A candidate is another instance when its program has our base name and our arguments are a
// prefix of its arguments.
bool is_same_instance(const ProcessIdentity& self, const ProcessIdentity& candidate);
// One of the programs this system ships (the only ones whose names the instance check records).
bool is_own_program(const std::string& basename);

// The kill of another instance; tests replace it to watch what would be killed.
using ProcessKiller = std::function<void(int pid)>;
void set_process_killer(ProcessKiller killer);

}  // namespace housekeeping
