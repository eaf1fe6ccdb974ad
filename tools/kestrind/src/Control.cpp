/*
 * Turns the command line into one request to the daemon, waits for the answer and makes an exit
 * status of it; it also picks the daemon or command role for the shared main. runKestrin asks
 * selectRole first, and for the command role runControl parses the options, checks them, then
 * sends and waits in a loop. The reply handler runs inside that loop, from ipc.Process(), and
 * reports back through its done and result fields. Parsing only records what it saw; refusing is
 * left to the checks, which also fill the add's entry and so must run before a request is built.
 */
#include "kestrind/Control.h"

#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestrind/Monitor.h"
#include "platform/RootPath.h"

namespace kestrin {

// Control.h declares this extern, which gives it external linkage; a const at namespace scope
// would otherwise be local to this file.
const char* const kControlUsage =
    "USAGE: kestrin [options]\n"
    "Add app to monitor: kestrin --add <appname> \n"
    "                             --cmd \"<command>\"\n"
    "                             [--pidfile \"<pid file in full path>\"]\n"
    "                             [--scheduler \"<other|fifo|rr>\"]\n"
    "                             [--priority n]\n"
    "                             [--restart-only] [--delay n]\n"
    "                             [--env \"<key=value>\"]+\n"
    "Stop monitoring app: kestrin --remove <appname>\n"
    "Print list of apps being monitored: kestrin --print\n"
    "OPTIONS\n"
    "  --init           Don't fork into background\n"
    "  --debug          Print debug messages (also appear in syslog)\n"
    "  --add <appname>  Start monitoring <appname> application.\n"
    "  --cmd <command>  The command to be executed to start this application.\n"
    "  --pidfile <...>  This option is only required if <command> runs into daemon.\n"
    "                   By specifying daemon's pid file, kestrind knows where to get its pid for "
    "monitoring.\n"
    "                   Note that if daemon doesn't create a pid file, it should NOT be added into "
    "kestrind.\n"
    "                   Also note that this option must NOT be used for command runs in foreground where\n"
    "                   kestrin will automatically create a pid file named /var/run/<appname>.pid.\n"
    "  --env <...>      Space separated environment KEY=VALUE pairs to pass to the application.\n"
    "  --scheduler      Application scheduler: other, fifo, rr.\n"
    "  --priority       Application priority: 0 - 99.\n"
    "                   if scheduler is other, priority is 0.\n"
    "                   if scheduler is fifo or rr, priority range [1 - 99].\n"
    "  --remove <appname>   Stop monitoring this <appname> application.\n"
    "  --removeall          Stop monitoring all applications and kill them.\n"
    "  --suspend <appname>  Stop this <appname> application if it is being monitored.\n"
    "  --resume <appname>   Resume this <appname> application if it is being monitored.\n"
    "  --print          Show a list of current apps being monitored\n"
    "\n";

// Printed by runDaemon when it meets an argument it does not know.
const char* const kDaemonUsage =
    "USAGE: kestrind [options]\n"
    "Run as Daemon: kestrind [--init] [--debug]\n";

namespace {

// Accepts a decimal number only if it takes up the whole text: "12" gives 12, while "12x" stops at
// the x and is refused. On failure value is left as it was.
bool parseNumber(const std::string& text, int& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would make a
    // good number look bad.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < -2147483647L || v > 2147483647L) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// The last command given wins, but the count keeps the fact that there were several, which
// checkControlOptions refuses.
void setCommand(ControlOptions& o, Command c) {
    o.command = c;
    ++o.commandCount;
}

}  // namespace

// Reads the arguments from left to right and never stops early: a bad option sets unknown and the
// rest is still read. An option takes its value either after "=" or from the next argument.
ControlOptions parseControlOptions(const std::vector<std::string>& args) {
    ControlOptions o;
    o.entry.delay = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::string value;
        bool inlineValue = false;
        if (option.rfind("--", 0) == 0) {
            // Only the first "=" separates, so --env=A=1 becomes the option --env with the value
            // A=1.
            if (const auto eq = option.find('='); eq != std::string::npos) {
                value = option.substr(eq + 1);
                option = option.substr(0, eq);
                // Kept apart from the value itself, since "--cmd=" gives an empty value and must
                // not take the next argument instead.
                inlineValue = true;
            }
        } else if (option != "-d") {
            if (!option.empty() && option[0] == '-') {
                o.unknown = true;
            }
            continue;  // words that are no option are ignored
        }
        // Call it at most once for an option: it moves i past the argument it takes, so the loop
        // does not read that word as an option. The word may begin with a dash, which lets
        // "--priority -5" arrive as the number -5.
        auto takeValue = [&]() -> bool {
            if (inlineValue) {
                return true;
            }
            if (i + 1 >= args.size()) {
                o.unknown = true;
                return false;
            }
            value = args[++i];
            return true;
        };
        if (option == "--add" || option == "--remove" || option == "--suspend" || option == "--resume") {
            if (!takeValue()) {
                continue;
            }
            o.name = value;
            setCommand(o, option == "--add"       ? Command::Add
                          : option == "--remove"  ? Command::Remove
                          : option == "--suspend" ? Command::Suspend
                                                  : Command::Resume);
        } else if (option == "--removeall" && !inlineValue) {
            // Options without a value insist on !inlineValue, so "--removeall=x" falls through to
            // the last branch and counts as unknown.
            setCommand(o, Command::RemoveAll);
        } else if (option == "--print" && !inlineValue) {
            setCommand(o, Command::Print);
        } else if (option == "--cmd") {
            if (takeValue()) {
                o.cmd = value;
            }
        } else if (option == "--pidfile") {
            if (takeValue()) {
                o.entry.pidFile = value;
            }
        } else if (option == "--env") {
            if (takeValue()) {
                o.entry.environment = value;
            }
        } else if (option == "--scheduler") {
            if (takeValue()) {
                o.entry.scheduler = value;
                o.schedulerGiven = true;
            }
        } else if (option == "--priority" || option == "--delay") {
            int number = 0;
            // A missing value and one that is no number end in the same else branch; the field
            // then keeps its earlier value.
            if (takeValue() && parseNumber(value, number)) {
                (option == "--delay" ? o.entry.delay : o.entry.priority) = number;
                o.priorityGiven = o.priorityGiven || option == "--priority";
            } else {
                o.unknown = true;
            }
        } else if (option == "--restart-only" && !inlineValue) {
            o.entry.restartOnly = true;
        } else if ((option == "--init" || option == "--debug" || option == "-d") && !inlineValue) {
            o.daemonOption = true;
        } else if (option == "--help" && !inlineValue) {
            o.help = true;
        } else {
            o.unknown = true;
        }
    }
    return o;
}

// The trimming and the filling of the entry come before the first refusal, because runControl uses
// the options even when it ignores the verdict. After that the first problem found decides the
// message.
CheckResult checkControlOptions(ControlOptions& o) {
    CheckResult r;
    o.name = trimBlanks(o.name);
    o.cmd = trimBlanks(o.cmd);
    o.entry.name = o.name;
    o.entry.command = o.cmd;
    if (!o.schedulerGiven && !o.priorityGiven) {
        o.entry.scheduler.clear();
        o.entry.priority = 0;
    }
    // An empty error means that the usage alone is the answer.
    auto refuse = [&](std::string error) {
        r.ok = false;
        r.error = std::move(error);
        r.usage = true;
        return r;
    };
    // Comes before the count, so --help with two commands shows the usage and no complaint about
    // too many options.
    if (o.help || o.unknown) {
        return refuse("");
    }
    if (o.commandCount > 1) {
        return refuse("Invalid parameter: too many options\n");
    }
    if (o.commandCount == 0) {
        return refuse("");
    }
    switch (o.command) {
        case Command::Add: {
            if (o.name.empty() || o.cmd.empty()) {
                return refuse("");
            }
            // The text before the first blank, so "/usr/bin/foo -v" is checked as "/usr/bin/foo".
            // The command was trimmed above, so it cannot start with a blank; without any blank,
            // substr takes it all.
            const std::string program = o.cmd.substr(0, o.cmd.find_first_of(" \t"));
            struct stat st {};
            // The path is looked up under the root folder. A missing file, a folder and an empty
            // file are all refused.
            if (::stat(platform::rooted(program).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                st.st_size <= 0) {
                return refuse("Invalid command \"" + program + "\" to add\n");
            }
            // Unequal flags mean that exactly one of the two was given; both or neither is fine.
            if (o.schedulerGiven != o.priorityGiven) {
                return refuse("Invalid parameter: missing '--scheduler' or '--priority'\n");
            }
            if (o.schedulerGiven) {
                const std::string& s = o.entry.scheduler;
                if (s == "fifo" || s == "rr") {
                    if (o.entry.priority < 1 || o.entry.priority > 99) {
                        return refuse(
                            "Invalid parameter: for scheduler fifo or rr, priority must be in range [1 - "
                            "99].\n");
                    }
                } else if (s == "other") {
                    if (o.entry.priority != 0) {
                        return refuse("Invalid parameter: for scheduler other, priority must be 0.\n");
                    }
                } else {
                    return refuse("Invalid parameter: unknown scheduler '" + s + "'.\n");
                }
            }
            break;
        }
        case Command::Remove:
        case Command::Suspend:
        case Command::Resume:
            if (o.name.empty()) {
                return refuse("Invalid parameter: empty appname\n");
            }
            break;
        // RemoveAll and Print need no name.
        default:
            break;
    }
    return r;
}

// Reached through ipc.Process() in runControl. The return value is 0 on every path; the outcome is
// left in done and result, and a message that is not for this command changes neither.
int cKestrinCtl_MXIPC_Handler::HandleMessage(cMXIPCMsg* message, char const* sender, cMXIPC& endpoint) {
    // Only the daemon answers us.
    if (std::strcmp(sender, "kestrind") != 0) {
        return 0;
    }
    if (message->Type() == MXIPC_KESTRIN_ACK) {
        // The type number alone does not prove the object's class, so the cast is checked before
        // any field is read.
        auto* ack = dynamic_cast<cMXIPCMsgAck*>(message);
        if (ack == nullptr ||
            (ack->requestType != MXIPC_KESTRIN_ADD && ack->requestType != MXIPC_KESTRIN_PROCESS)) {
            return 0;
        }
        // A slow daemon answers the first send and then the resend of the same request ("already
        // exist" after an add it carried out): the first answer is the command's.
        if (done) {
            return 0;
        }
        // Zero and positive results both count as success, and result then stays 0.
        if (ack->result >= 0) {
            std::fputs("OK\n", stdout);
        } else {
            result = ack->result;
            std::fputs(result == -17  ? "Failed, already exist.\n"
                       : result == -3 ? "Failed, not found.\n"
                                      : "Failed\n",
                       stdout);
        }
        done = true;
    } else if (message->Type() == MXIPC_KESTRIN_LISTING) {
        auto* listing = dynamic_cast<cMXIPCMsgKestrinListing*>(message);
        if (listing == nullptr) {
            return 0;
        }
        for (int i = 0; i < listing->count; ++i) {
            const KestrinEntry& e = listing->entries[static_cast<std::size_t>(i)];
            std::printf("%s :: %s :: %s :: %s :: %d :: %s :: %s :: %d\n", e.name.c_str(), e.command.c_str(),
                        e.pidFile.c_str(), e.restartOnly ? "restart only" : "normal", e.delay,
                        e.environment.c_str(), e.scheduler.c_str(), e.priority);
        }
        // done stays false between pages, which keeps runControl waiting while the request sent
        // here brings the next one.
        if (listing->last) {
            done = true;
        } else {
            cMXIPCMsgGetKestrinListing next(listing->page + 1);
            endpoint.Send(sender, &next);
        }
    }
    return 0;
}

// Returns 0 when the daemon reported success, 2 for refused options or a bare usage, 1 for an
// entry too long to send, 9 without an endpoint, and otherwise an error number.
int runControl(const std::vector<std::string>& args, bool withChecks) {
    ControlOptions o = parseControlOptions(args);
    // Needed even without withChecks, since it copies the name and command into the entry that the
    // add message is built from.
    const CheckResult check = checkControlOptions(o);
    // Only the usage that --help alone asks for is no refusal: a caller reads the status to know
    // whether anything was done.
    const bool helpAlone = args.size() == 1 && o.help;
    if (withChecks && !check.ok) {
        std::fputs(check.error.c_str(), stderr);
        if (check.usage) {
            std::fputs(kControlUsage, stdout);
        }
        return helpAlone ? 0 : 2;
    }
    // With the checks on, a line without a command has already been refused, so only an unchecked
    // call gets here.
    if (o.command == Command::None) {
        std::fputs(kControlUsage, stdout);
        return helpAlone ? 0 : 2;
    }
    // What the messages cannot carry the daemon would refuse anyway.
    if (o.command == Command::Add && !withinLengthLimits(o.entry)) {
        std::fputs("Failed\n", stdout);
        return 1;
    }

    // The decoders must be in place before a reply can arrive.
    registerKestrinMessages();
    cKestrinCtl_MXIPC_Handler handler;
    // The process id gives commands that run at the same time an endpoint each.
    const std::string own = "kestrind_ctl_" + std::to_string(::getpid());
    cMXIPC ipc(own.c_str(), &handler);

    cMXIPCMsgKestrinAdd add(o.entry);
    cMXIPCMsgKestrinProcess process;
    cMXIPCMsgGetKestrinListing firstPage(0);
    // Points at process from the start; the cases below assign new contents to that same object,
    // so the pointer stays good.
    cMXIPCMsg* request = &process;
    int tries = 5;
    long waitUs = 150000;
    // The wait applies to each try. An unanswered add gives up after 5 times 0.15 s, or 0.75 s, a
    // remove after 4 s, a removal of all after 50 s and a listing after 1.5 s.
    switch (o.command) {
        case Command::Add:
            request = &add;
            break;
        case Command::Remove:
            process = cMXIPCMsgKestrinProcess(cMXIPCMsgKestrinProcess::Remove, o.name);
            waitUs = 800000;
            break;
        case Command::RemoveAll:
            process = cMXIPCMsgKestrinProcess(cMXIPCMsgKestrinProcess::RemoveAll, "");
            waitUs = 10000000;
            break;
        case Command::Suspend:
            process = cMXIPCMsgKestrinProcess(cMXIPCMsgKestrinProcess::Suspend, o.name);
            break;
        case Command::Resume:
            process = cMXIPCMsgKestrinProcess(cMXIPCMsgKestrinProcess::Resume, o.name);
            break;
        case Command::Print:
            request = &firstPage;
            tries = 10;
            std::fputs(
                "APPNAME :: COMMAND :: PIDFILE :: RESTART_BEHAVIOUR :: DELAY(s) :: ENVIRONMENT :: SCHEDULER "
                ":: PRIORITY\n",
                stdout);
            break;
        default:
            break;
    }

    int sendsTried = 0;
    int sendsFailed = 0;
    int lastError = 0;
    bool send = true;
    for (int i = 0; i < tries; ++i) {
        // A listing is asked for at the start and after a timeout only: the handler requests the
        // later pages, and sending here after each page would start again at page 0.
        if (send || o.command != Command::Print) {
            ++sendsTried;
            if (ipc.Send("kestrind", request) < 0) {
                ++sendsFailed;
                // Saved at once, because the calls that follow may change errno before it is
                // reported.
                lastError = errno;
            }
            send = false;
        }
        const int fd = ipc.GetFd();
        // A negative descriptor must not reach FD_SET, which would write outside the set.
        if (fd < 0) {
            std::fputs("Couldn't start mxipc client\n", stderr);
            return 9;
        }
        // select overwrites the set, and on Linux the time left as well, so both are made anew on
        // each pass.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        // Splits the microseconds: 800000 becomes 0 s and 800000 us, 10000000 becomes 10 s and 0
        // us.
        timeval wait{waitUs / 1000000, waitUs % 1000000};
        const int ready = ::select(fd + 1, &readable, nullptr, nullptr, &wait);
        if (ready < 0) {
            const int error = errno;
            std::fprintf(stderr, "Couldn't communicate with kestrind: %s\n", std::strerror(error));
            return error;
        }
        if (ready == 0) {
            std::fprintf(stderr, "kestrin timeout, retrying %d\n", i);
            send = true;
            continue;
        }
        ipc.Process();
        std::fflush(stdout);
        // Something readable need not be the answer; if the handler ignored it, the loop uses its
        // next try.
        if (handler.done) {
            // Turns the daemon's negative result into a positive status: -17 exits with 17.
            return handler.result < 0 ? -handler.result : 0;
        }
    }
    // Nothing reached the daemon: say so, rather than succeed with nothing done.
    if (sendsTried > 0 && sendsFailed == sendsTried) {
        std::fprintf(stderr, "Couldn't communicate with kestrind: %s\n", std::strerror(lastError));
        return lastError;
    }
    // Delivered but never answered: it may yet be carried out, or not; no success either way.
    std::fputs("kestrind did not answer\n", stderr);
    return ETIMEDOUT;
}

// The program's file name decides first, and the options count only under any other name. There,
// --print gives ControlUnchecked, --debug alone gives Daemon, and --help or an unknown option
// gives WrongName.
Role selectRole(const std::string& programPath, const std::vector<std::string>& args) {
    const auto slash = programPath.rfind('/');
    // Without a slash the whole path is the name; "/usr/bin/kestrin" gives "kestrin".
    const std::string base = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    if (base == "kestrind") {
        return Role::Daemon;
    }
    if (base == "kestrin") {
        return Role::Control;
    }
    const ControlOptions o = parseControlOptions(args);
    if (o.help || o.unknown) {
        return Role::WrongName;
    }
    return o.commandCount > 0 ? Role::ControlUnchecked : Role::Daemon;
}

int runKestrin(int argc, char** argv) {
    // A missing argv[0] is treated as "kestrind", which selects the daemon role.
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "kestrind";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    switch (selectRole(program, args)) {
        case Role::Daemon:
            // The daemon reads its own options, so it gets the original arguments rather than the
            // copied list.
            return runDaemon(argc, argv);
        case Role::Control:
            return runControl(args, true);
        case Role::ControlUnchecked:
            return runControl(args, false);
        case Role::WrongName:
            std::printf("Invalid program name %s\n", program.c_str());
            std::fputs("It should be either 'kestrind' or 'kestrin'\n", stdout);
            return 2;
    }
    return 0;
}

}  // namespace kestrin
