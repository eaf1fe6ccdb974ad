#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// The receiver's life-cycle actions (reboot, restart, power-off, shipping mode, program stop).
// Each announces the reason on the system centre, sets the power LED's shutdown pattern and then
// hands over to a board script or a signal. Everything that touches the machine goes through
// SystemActions, so tests record the actions instead of taking the machine down.
namespace zek::os {

class SystemActions {
  public:
    virtual ~SystemActions() = default;
    virtual void syncFilesystems() = 0;
    // Power LED pattern 1 (shutting down); false when the MCU did not take it.
    virtual bool setShutdownLed() = 0;
    // Copies the board script (an absolute board path) into a private folder and starts the copy
    // detached, not waited for; 0 when it was started, -1 otherwise.
    virtual int startScript(const std::string& boardPath) = 0;
    // Asks the process monitor to stop this program without starting it again.
    virtual int suspendProgram() = 0;
    // SIGTERM to our own process; the value of kill().
    virtual int terminateSelf() = 0;
};

// The real machine: sync(2), the MCU, posix_spawn and kill(2).
class MachineActions : public SystemActions {
  public:
    void syncFilesystems() override;
    bool setShutdownLed() override;
    int startScript(const std::string& boardPath) override;
    int suspendProgram() override;
    int terminateSelf() override;
};

// Records each action as one line ("sync", "led", "script PATH", "suspend", "sigterm"); for tests.
class RecordingSystemActions : public SystemActions {
  public:
    void syncFilesystems() override;
    bool setShutdownLed() override;
    int startScript(const std::string& boardPath) override;
    int suspendProgram() override;
    int terminateSelf() override;

    // Appends a line of the caller's to the same record (to see where other events fall).
    void note(const std::string& line);
    std::vector<std::string> actions() const;
    int result = 0;
    bool ledResult = true;

  private:
    std::vector<std::string> _actions;
};

// The process-wide actions: the machine unless a test installed others (not owned; null restores).
SystemActions& systemActions();
void setSystemActions(SystemActions* actions);

// The board scripts.
inline constexpr const char* kRebootScript = "/home/root/application/sbin/reboot.sh";
inline constexpr const char* kPowerDownScript = "/home/root/application/sbin/powerdown.sh";
inline constexpr const char* kDischargedScript = "/home/root/application/sbin/discharged.sh";
inline constexpr const char* kShippingModeScript = "/home/root/application/sbin/shippingMode.sh";

// Copies `source` into a new folder of mode 0700 in the board's own folder (platform::ownFolder)
// and starts the copy in a new session with its standard streams on /dev/null. Returns the child's pid, -1 on
// failure; `copy` receives the path of the copy.
pid_t launchDetachedCopy(const std::string& source, std::string& copy);

// Runs a constant shell line and collects its output; the status is a wait status (exit code in
// the second byte), or an errno value when the line could not be run.
std::pair<int, std::string> execute(const std::string& command);
// True when the time daemon reports a synchronised clock.
bool isTimeValid();

int performSystemReboot(bool unused = false);
int performBrandelRestart();
int performSystemShutdown();
int performSystemShutdownDischarged();
int performAppShutdown();
int performShippingModeActivation();

}  // namespace zek::os

namespace zek::gpio {
// Writes value and a line feed to a GPIO value file under the root folder; false when the file
// cannot be opened or the write was short.
bool write_gpio(const std::string& path, const std::string& value);
// Reads one byte; `value` gets its character code ("1" gives 49).
bool read_gpio(const std::string& path, unsigned& value);
}  // namespace zek::gpio

namespace util {
// Runs the program at `path` with `argv` (null-terminated), feeds it `input` and appends its
// standard output to `output`; waits for it. False when it could not be started, could not be
// executed or a pipe failed.
bool sysout(const std::string& path, char* const* argv, const std::string& input, std::string& output);
}  // namespace util
