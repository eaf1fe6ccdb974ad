#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// The board's utility library's daemon helper, as our helper programs use it.
namespace zek_util {

class Daemon {
  public:
    Daemon(int argc, char** argv);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // The name of the daemon's own pid file: <root>/var/run/<name>.daemon.pid, written by runningOk.
    void pidfile(const char* name);
    // The flag that switches debug output on; read at every message.
    void setDebugFlag(bool& flag);
    void OpenLog(const char* ident, int option, int facility);
    void foreground(bool stay);
    // Forks into the background unless told to stay in the foreground; false when the fork failed.
    bool daemonize();
    // Writes the daemon's pid file; false when it could not be written.
    bool runningOk(bool debug);

    // Printed on standard error and sent to the system log, only while debug is on.
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // To the system log; also on standard error while debug is on.
    void SysLog(int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // 0 and the pid when the pid file (a board path) names a live process; nonzero otherwise.
    int CheckPidFile(const char* path, pid_t& pid);

    bool debugOn() const { return _debug != nullptr && *_debug; }

  private:
    std::string _pidFile;
    bool* _debug = nullptr;
    bool _foreground = false;
};

// Standard input, output and error on /dev/null.
void attachStdioToDevNull();

// The first unsigned decimal number in a file; -1 when there is none or the file cannot be read.
long readPidNumber(const std::string& path);

// A pause of the helper programs. The real duration is the default; ZEK_HELPER_WAIT_SCALE (a
// factor, read once) scales it for tests, never below 10 ms so that 0 does not spin.
std::chrono::milliseconds helperWait(std::chrono::milliseconds real);

// A time-out that waits for a peer's answer, scaled like helperWait but never below 3 s (or the
// real value when that is shorter), so that a loaded machine does not turn an answer into silence.
std::chrono::milliseconds helperTimeout(std::chrono::milliseconds real);

}  // namespace zek_util
