#pragma once

#include <string>
#include <vector>

#include "kestrind/Messages.h"
#include "mxipc/MXIPC.h"

// The control command kestrin and the choice of role by program name.
namespace kestrin {

enum class Command { None, Add, Remove, Suspend, Resume, RemoveAll, Print };

struct ControlOptions {
    Command command = Command::None;
    int commandCount = 0;  // how many of the six command options were given
    std::string name;
    KestrinEntry entry;  // the add's fields; name and command are taken from name and cmd
    std::string cmd;
    bool schedulerGiven = false;
    bool priorityGiven = false;
    bool help = false;
    bool unknown = false;       // an option we do not know, or one without its argument or number
    bool daemonOption = false;  // --init, --debug or -d
};

ControlOptions parseControlOptions(const std::vector<std::string>& args);

// The outcome of the option checks: whether the request may go, what goes on standard error
// before the usage, and whether the usage is printed.
struct CheckResult {
    bool ok = true;
    std::string error;
    bool usage = false;
};
// Trims the name and the command text and fills the add's entry.
CheckResult checkControlOptions(ControlOptions& options);

extern const char* const kControlUsage;
extern const char* const kDaemonUsage;

// The reply handler of the command: acknowledgements and listing pages from "kestrind" only.
class cKestrinCtl_MXIPC_Handler : public cMXIPC_Handler {
  public:
    int HandleMessage(cMXIPCMsg* message, char const* sender, cMXIPC& endpoint) override;
    bool done = false;
    int result = 0;
};

// The command role; the exit status.
int runControl(const std::vector<std::string>& args, bool withChecks);

enum class Role { Daemon, Control, ControlUnchecked, WrongName };
Role selectRole(const std::string& programPath, const std::vector<std::string>& args);

// Both roles from one main.
int runKestrin(int argc, char** argv);

}  // namespace kestrin
