// Test cases on a real, small tmpfs: they run in a child of the test program that has its own
// mount namespace (unshare), where the tmpfs is mounted on a scratch folder; the mount ends with
// the child.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

extern char** environ;

namespace tmpfschild {

// The variable that names the mounted folder in the child, and the size of the tmpfs.
constexpr const char* kDirVariable = "ZEK_TEST_TMPFS_DIR";
constexpr unsigned kKiB = 1024;

// Runs argv with the output into outputFile; the exit status, -1 when it could not run.
inline int runToFile(std::vector<std::string> args, const std::string& outputFile) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command that runs the rest of a command line with a tmpfs of kKiB mounted on dir, in a
// mount namespace of its own; empty when this machine allows neither form.
inline std::vector<std::string> tmpfsPrefix(const std::string& unshare, const std::string& dir, const std::string& log) {
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(kKiB) + "k zektest \"$0\" && exec \"$@\"";
    for (const char* flags : {"-m", "-Urm"}) {
        std::vector<std::string> prefix = {unshare, flags, "/bin/sh", "-c", script, dir};
        std::vector<std::string> probe = prefix;
        probe.push_back("/bin/true");
        if (runToFile(probe, log) == 0) return prefix;
    }
    return {};
}

// Runs the disabled test that `filter` names in such a child and expects it to pass; skips with a
// message when no tmpfs can be mounted (fails under CI=true).
inline void expectPassesOnASmallTmpfs(const std::string& filter) {
    PROGRAM_OR_SKIP(unshare, "unshare");
    testsupport::TempDir scratch{"tmpfs-full"};
    const std::string mountPoint = scratch / "mnt";
    std::filesystem::create_directories(mountPoint);
    const std::string output = scratch / "child.txt";
    std::vector<std::string> command = tmpfsPrefix(unshare, mountPoint, output);
    if (command.empty()) {
        const std::string why = testsupport::readFile(output);
        if (testsupport::runningInCi()) FAIL() << "cannot mount a tmpfs in a mount namespace: " << why;
        GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace (neither unshare -m nor unshare -Urm): " << why;
    }
    command.insert(command.end(), {std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter});
    ::setenv(kDirVariable, mountPoint.c_str(), 1);
    const int status = runToFile(command, output);
    ::unsetenv(kDirVariable);
    const std::string text = testsupport::readFile(output);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

// Writes a file until its file system is full, as dd would.
inline void fillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string chunk(65536, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

}  // namespace tmpfschild
