#pragma once

#include <chrono>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// A folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zek");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& rel) const { return _path + "/" + rel; }

private:
    std::string _path;
};

// The top of the source tree.
std::string sourceDir();

// The folder of real recorded data, from ZEK_SHARED_DATA; nullopt when absent. Use
// ZEK_SHARED_DATA_OR_SKIP, which fails instead of skipping when CI=true.
std::optional<std::string> sharedDataDir();

#define ZEK_SHARED_DATA_OR_SKIP(var)                                                        \
    std::string var;                                                                        \
    do {                                                                                    \
        auto zekDataDir_ = ::testsupport::sharedDataDir();                                  \
        if (!zekDataDir_) {                                                                 \
            if (::testsupport::runningInCi()) {                                             \
                FAIL() << "shared data folder missing (ZEK_SHARED_DATA) while CI=true";     \
            }                                                                               \
            GTEST_SKIP() << "shared data folder not found; set ZEK_SHARED_DATA";            \
        }                                                                                   \
        var = *zekDataDir_;                                                                 \
    } while (0)

bool runningInCi();

// The full path of a program found on PATH (children start without a PATH search); empty when
// absent. Use PROGRAM_OR_SKIP, which fails instead of skipping when CI=true.
std::string findProgram(const std::string& name);

#define PROGRAM_OR_SKIP(var, name)                                                          \
    std::string var;                                                                        \
    do {                                                                                    \
        var = ::testsupport::findProgram(name);                                             \
        if (var.empty()) {                                                                  \
            if (::testsupport::runningInCi()) {                                             \
                FAIL() << name << " not found on PATH while CI=true";                       \
            }                                                                               \
            GTEST_SKIP() << name << " not found on PATH";                                   \
        }                                                                                   \
    } while (0)

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freeLoopbackPort();
// Whether a second program that asks for port sharing (SO_REUSEPORT) could bind the port on
// 127.0.0.1, beside a server that listens on it.
bool portShareable(int port);

// Lays out a receiver root folder (board folders and default configuration files) with the
// project's own script. Options are passed on to it (for example "--no-module"); the TCP terminal
// ports and the corrections input port are free loopback ports unless the options name them, and
// the updater's development key pair is the one the build tree's test roots share unless they
// name --key-pair-from.
void makeRoot(const std::string& root, const std::vector<std::string>& options = {});

std::string readFile(const std::string& path);
// A process's resident memory in KiB (VmRSS of its status file); -1 when it cannot be read.
long residentKiB(int pid);
// How many times `part` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& part);
// Bytes this program holds on the heap now, as its allocator counts them (AddressSanitizer's own
// count in the sanitizer build, where the C library's statistics see nothing).
std::size_t liveHeapBytes();
// The rest of a stream, a block at a time: byte by byte through stream iterators, unoptimised test
// code spent seconds on a recorded log.
std::string readRest(std::istream& in);
template <typename Bytes>
Bytes readRest(std::istream& in) {
    const std::string text = readRest(in);
    return Bytes(text.begin(), text.end());
}
void writeFile(const std::string& path, const std::string& text);

// A program started as a child with its standard output and error going to files.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& outputDir);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return _pid; }
    // Exit status, or 128 + N when ended by signal N; nullopt when still running after the wait.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig);
    std::string out() const;
    std::string err() const;
    // Standard error from byte `offset` on (empty when it has no more), so that a poll of a long
    // log reads only what is new.
    std::string errFrom(std::size_t offset) const;
    // Waits until standard output contains the text; false on time-out or when the child ended.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

private:
    int _pid = -1;
    std::optional<int> _status;
    std::string _outPath;
    std::string _errPath;
};

}  // namespace testsupport
