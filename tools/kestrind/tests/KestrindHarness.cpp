/*
 * Runs the daemon as a child process in a scratch root and follows its progress through the log it
 * writes to stderr. start() waits for the endpoint file and then for the first finished pass; the
 * log and pass helpers work on that process's output. Each start() replaces the child, so log
 * offsets taken before it do not carry over. Counting passes lets tests measure the daemon's
 * delays without a clock.
 */
#include "KestrindHarness.h"

#include <signal.h>

#include <filesystem>
#include <thread>

namespace kestrind_test {

using namespace std::chrono_literals;

int passesBefore(const std::string& log, const std::string& text, std::size_t from) {
    const auto at = log.find(text, from);
    if (at == std::string::npos) {
        return -1;
    }
    // Counted from the start of the log, not from `from`, so the difference of two results is the
    // number of passes that ended between two lines: 5 and 12 give 7.
    int passes = 0;
    for (auto p = log.find("Pass ", 0); p != std::string::npos && p < at; p = log.find("Pass ", p + 1)) {
        if (p == 0 || log[p - 1] == '\n') {
            ++passes;
        }
    }
    return passes;
}

bool processAlive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold blanks and parentheses, so the state letter is found
    // from the last one: in "42 (a) b) S 1" it is the S two places on.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (processAlive(pid) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    return !processAlive(pid);
}

MonitorUnderTest::MonitorUnderTest(std::string root, std::string workDir)
    : _root(std::move(root)), _workDir(std::move(workDir)) {}

MonitorUnderTest::~MonitorUnderTest() {
    stop();
}

std::map<std::string, std::string> MonitorUnderTest::env() const {
    // Passes of 20 and 60 ms instead of 1 and 3 s.
    return {{"ZEK_ROOT", _root}, {"ZEK_HELPER_WAIT_SCALE", "0.02"}};
}

bool MonitorUnderTest::start() {
    _daemon = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{_root + "/usr/bin/kestrind", "--debug"}, env(), _workDir);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(_root + "/var/run/mxipc/kestrind")) {
        if (_daemon->wait(0ms) || std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return waitLog("Pass 1 done");
}

void MonitorUnderTest::stop() {
    if (_daemon && !_daemon->wait(0ms)) {
        _daemon->signal(SIGTERM);
        if (!_daemon->wait(30s)) {
            _daemon->signal(SIGKILL);
            _daemon->wait(10s);
        }
    }
}

bool MonitorUnderTest::waitLog(const std::string& text, std::size_t from, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (log().find(text, from) != std::string::npos) {
            return true;
        }
        if (_daemon->wait(0ms)) {
            // Lines written just before the exit can have come after the search above, so the log
            // is read once more.
            return log().find(text, from) != std::string::npos;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool MonitorUnderTest::waitPasses(int more) {
    // The added byte marks the end of the log, so every pass so far is counted: with 12 done, more
    // = 5 waits for "Pass 17 done".
    const std::string now = log() + "\x01";
    return waitLog("Pass " + std::to_string(passesBefore(now, "\x01") + more) + " done");
}

Outcome MonitorUnderTest::kestrin(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {_root + "/usr/bin/kestrin"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProcess run(argv, env(), _workDir);
    const auto status = run.wait(60s);
    return {status.value_or(-1), run.out(), run.err()};
}

pid_t MonitorUnderTest::pidOf(const std::string& name) const {
    return static_cast<pid_t>(std::atoi(testsupport::readFile(_root + "/var/run/" + name + ".pid").c_str()));
}

}  // namespace kestrind_test
