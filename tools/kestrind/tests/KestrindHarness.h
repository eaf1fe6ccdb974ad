// kestrind as a child process in a scratch root, and kestrin runs against it: what the monitor's
// process tests and the receiver's caller tests share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace kestrind_test {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// How many daemon passes had ended before the first `text` at or after `from`; -1 when absent.
int passesBefore(const std::string& log, const std::string& text, std::size_t from = 0);

// True once the process has gone (a zombie counts as gone).
bool processAlive(pid_t pid);
bool waitGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30));

class MonitorUnderTest {
  public:
    // The root needs var/run, var/log and the monitor linked as usr/bin/kestrind and usr/bin/kestrin.
    MonitorUnderTest(std::string root, std::string workDir);
    ~MonitorUnderTest();

    std::map<std::string, std::string> env() const;
    // Starts kestrind --debug and waits for its endpoint and first pass; false when it did not come up.
    bool start();
    void stop();
    testsupport::ChildProcess& process() { return *_daemon; }
    std::string log() const { return _daemon ? _daemon->err() : std::string(); }
    bool waitLog(const std::string& text, std::size_t from = 0,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Waits until `more` passes have ended after those in the log now.
    bool waitPasses(int more);
    Outcome kestrin(const std::vector<std::string>& args);
    // The pid in the root's /var/run/<name>.pid.
    pid_t pidOf(const std::string& name) const;

  private:
    std::string _root;
    std::string _workDir;
    std::unique_ptr<testsupport::ChildProcess> _daemon;
};

}  // namespace kestrind_test
