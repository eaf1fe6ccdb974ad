#include "commandShell/CpuLoadHandler.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "platform/DurableFile.h"

namespace cmdshell {
namespace {

std::string taskDir() {
    return "/proc/" + std::to_string(getpid()) + "/task";
}

}  // namespace

bool parseThreadStat(const std::string& text, ThreadStat& stat) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    stat.name = text.substr(open + 1, close - open - 1);
    // After the name: state (field 3), then fields 4 to 13, then utime (14) and stime (15).
    std::istringstream rest(text.substr(close + 1));
    std::string skipped;
    for (int field = 3; field <= 13; ++field) {
        if (!(rest >> skipped)) {
            return false;
        }
    }
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (!(rest >> utime >> stime)) {
        return false;
    }
    stat.utime = static_cast<std::uint32_t>(utime);
    stat.stime = static_cast<std::uint32_t>(stime);
    return true;
}

void computeLoads(const std::vector<ThreadStat>& first, std::vector<ThreadStat>& second,
                  std::uint32_t ticksPerSecond) {
    for (auto& now : second) {
        const auto before =
            std::find_if(first.begin(), first.end(), [&](const ThreadStat& s) { return s.tid == now.tid; });
        if (before != first.end()) {
            const std::uint32_t used = now.utime + now.stime - before->utime - before->stime;
            now.cpuLoad = used * 100u / ticksPerSecond;
        }
    }
}

cpuLoadHandler::cpuLoadHandler(std::ostream& out) : _out(out) {}

void cpuLoadHandler::addHelp(std::ostringstream& help) {
    help << fmt::format("  {} <num top threads>   - Return CPU load of <num> busiest threads.\n",
                        _rootCommand);
}

bool cpuLoadHandler::handleCommand(const std::string& command, std::istringstream& arguments) {
    if (command != _rootCommand) {
        return false;
    }
    int count = 0;
    try {
        arguments >> std::ws;
        if (std::isdigit(arguments.peek()) != 0) {
            arguments >> count;
        }
    } catch (const std::exception& e) {
        _out << "Caught std exception in command processing: " << e.what() << '\n';
        count = 0;
    } catch (...) {
        _out << "Caught unknown exception in command processing\n";
        count = 0;
    }
    handleCpuLoad(count);
    return true;
}

bool cpuLoadHandler::getThreadStats(std::vector<ThreadStat>& sample) const {
    namespace fs = std::filesystem;
    const std::string dir = taskDir();
    const std::string pid = std::to_string(getpid());
    try {
        if (!fs::exists(dir)) {
            _out << "ERROR: /proc/" << pid << "/task path does not exist\n";
            return false;
        }
        if (!fs::is_directory(dir)) {
            _out << "ERROR: /proc/" << pid << "/task is not a directory\n";
            return false;
        }
        sample.clear();
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_directory()) {
                _out << "WARNING: Unexpected non-directory entry found in /proc/" << pid << "/task/: " << name
                     << '\n';
                continue;
            }
            if (!name.empty() && name.front() == '.') {
                continue;
            }
            // A thread's stat line is a few hundred bytes.
            std::string text;
            if (!platform::readRegularFileHead((entry.path() / "stat").string(), text, 4096)) {
                _out << "WARNING: Failed to open stat file for thread " << name << '\n';
                continue;
            }
            ThreadStat stat;
            stat.tid = std::stoi(name);
            if (!parseThreadStat(text, stat)) {
                // The thread ended while we read it.
                _out << "WARNING: Failed to open stat file for thread " << name << '\n';
                continue;
            }
            sample.push_back(stat);
        }
        if (sample.empty()) {
            _out << "ERROR: No valid thread stats found in /proc/" << pid << "/task\n";
            return false;
        }
        return true;
    } catch (const fs::filesystem_error& e) {
        _out << "ERROR: failed to traverse /proc directory: " << e.what() << '\n';
    } catch (const std::exception& e) {
        _out << "ERROR: failed to process /proc data: " << e.what() << '\n';
    } catch (...) {
        _out << "ERROR: unknown error when accessing /proc directory\n";
    }
    return false;
}

void cpuLoadHandler::handleCpuLoad(int count) const {
    std::vector<ThreadStat> first;
    if (!getThreadStats(first)) {
        _out << "Failed to read initial thread statistics\n";
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<ThreadStat> second;
    if (!getThreadStats(second)) {
        _out << "Failed to read final thread statistics\n";
        return;
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) {
        _out << "Failed to call sysconf(_SC_CLK_TCK)\n";
        return;
    }
    computeLoads(first, second, static_cast<std::uint32_t>(ticks));
    std::sort(second.begin(), second.end(),
              [](const ThreadStat& a, const ThreadStat& b) { return a.cpuLoad > b.cpuLoad; });

    std::ostringstream text;
    text << "PID: " << getpid() << '\n';
    text << std::left << std::setw(8) << "TID" << std::right << std::setw(8) << "CPU%"
         << "  NAME\n";
    const std::size_t rows =
        count <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), second.size());
    for (std::size_t i = 0; i < rows; ++i) {
        text << std::left << std::setw(8) << second[i].tid << std::right << std::setw(8) << second[i].cpuLoad
             << "  " << second[i].name << '\n';
    }
    _out << text.str();
    _out.flush();
}

}  // namespace cmdshell
