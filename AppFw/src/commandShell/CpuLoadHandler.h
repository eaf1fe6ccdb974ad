#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "commandShell/ShellCommandHandlerIF.h"

namespace cmdshell {

// One sample of one thread's processor time.
struct ThreadStat {
    std::int32_t tid = 0;
    std::uint32_t utime = 0;    // clock ticks in user mode
    std::uint32_t stime = 0;    // clock ticks in kernel mode
    std::uint32_t cpuLoad = 0;  // percent of one CPU over the sampling second
    std::string name;
};

// Reads the name, utime and stime from the text of /proc/<pid>/task/<tid>/stat. The name is the
// text between the first '(' and the last ')', so names with blanks or parentheses read right.
bool parseThreadStat(const std::string& text, ThreadStat& stat);

// Percent of one CPU over one second: (ticks used in the interval × 100) ÷ ticks per second.
void computeLoads(const std::vector<ThreadStat>& first, std::vector<ThreadStat>& second,
                  std::uint32_t ticksPerSecond);

// "cpu N": the N busiest threads of this process over one second.
class cpuLoadHandler : public ShellCommandHandlerIF {
  public:
    explicit cpuLoadHandler(std::ostream& out);
    void addHelp(std::ostringstream& help) override;
    bool handleCommand(const std::string& command, std::istringstream& arguments) override;
    void handleCpuLoad(int count) const;
    bool getThreadStats(std::vector<ThreadStat>& sample) const;

    static constexpr const char* _rootCommand = "cpu";

  private:
    std::ostream& _out;
};

}  // namespace cmdshell
