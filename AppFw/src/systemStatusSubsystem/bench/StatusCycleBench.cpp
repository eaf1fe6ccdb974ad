/*
 * Times the monitor's whole cycle on a throwaway process tree written before the loop, so the
 * number of processes read does not vary with the machine.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "systemStatusSubsystem/SystemStatusSubsystem.h"

namespace {

// One status cycle over a /proc tree of 500 processes (the message is not posted: no centre).
void StatusCycle500Processes(benchmark::State& state) {
    // The process id in the name keeps runs at the same time out of each other's tree.
    const std::filesystem::path proc = std::filesystem::temp_directory_path() / fmt::format("statusbench-{}", getpid());
    auto put = [&](const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((proc / rel).parent_path());
        std::ofstream(proc / rel) << text;
    };
    put("stat", "cpu  1000 0 500 8000 50 10 0 0 0 0\n");
    put("self/stat", "7 (Brandel) S 1 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 1 1 1\n");
    // User time equals the id and system time is 3, so totals run from 103 to 602 ticks and no two
    // processes tie.
    for (int pid = 100; pid < 600; ++pid)
        put(std::to_string(pid) + "/stat",
            fmt::format("{} (proc {}) S 1 1 1 0 -1 0 0 0 0 0 {} 3 0 0 20 0 1 0 1 1 1\n", pid, pid, pid));
    SystemStatusSubsystem::Seams seams;
    seams.procDir = proc.string();
    seams.moduleLoad = [] { return 10; };
    seams.restart = [] {};
    SystemStatusSubsystem status(seams);
    // The files stay as written, so from the second cycle on the time deltas are zero.
    for (auto _ : state)
        benchmark::DoNotOptimize(status.cycle());
    std::filesystem::remove_all(proc);
}
BENCHMARK(StatusCycle500Processes)->Unit(benchmark::kMicrosecond);

}  // namespace
