/*
 * Takes locks on files in a temporary directory and checks the file's mode, the message and what
 * another process sees. A process is not held up by fcntl record locks of its own, so rivals for
 * the lock are forked children. In the result, fd is -1 when no lock was taken, busy marks one
 * held elsewhere, and line says what was found or done; the tests close fd themselves.
 */
#include "platform/RecordLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Start and length stay 0, and a length of 0 reaches to the end of the file however far it grows,
// so even an empty file is covered.
struct flock lockRange(short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return whole;
}

// What a taker in another process gets: 0 held, 1 busy, 2 neither.
int takenElsewhere(const std::string& path) {
    // Record locks do not pass to a forked child, so it competes like any other process, and its
    // exit drops only the lock it took itself.
    const pid_t child = ::fork();
    if (child == 0) {
        const platform::RecordLock lock = platform::takeRecordLock(path, true);
        ::_exit(lock.fd >= 0 ? 0 : lock.busy ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 3 stands for a child that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// A file that cannot be examined gives 07777, which can never pass for the expected 0600. A
// symbolic link is not followed.
mode_t lockModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

}  // namespace

TEST(RecordLock, IsOursAloneWhateverTheMaskAndOneHolderAtATime) {
    testsupport::TempDir dir{"record-lock"};
    const std::string path = dir / "daemon.lock";
    // With an empty mask, 0600 can come only from the mode the lock asks for. The old mask is put
    // back before any assertion can leave the test.
    const mode_t mask = ::umask(0);
    platform::RecordLock lock = platform::takeRecordLock(path, true);
    ::umask(mask);
    ASSERT_GE(lock.fd, 0) << lock.line;
    EXPECT_EQ(lock.line, "");
    EXPECT_EQ(lockModeOf(path), 0600u);
    EXPECT_NE(::fcntl(lock.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(takenElsewhere(path), 1);
    ::close(lock.fd);
    EXPECT_EQ(takenElsewhere(path), 0);

    // A FIFO at the name: refused, or set aside when asked, never waited on.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const platform::RecordLock refused = platform::takeRecordLock(path, false);
    EXPECT_EQ(refused.fd, -1);
    EXPECT_FALSE(refused.busy);
    EXPECT_EQ(refused.line, path + " is no regular file: no lock taken");
    const platform::RecordLock aside = platform::takeRecordLock(path, true);
    ASSERT_GE(aside.fd, 0) << aside.line;
    // A message can come with a lock that is held, so fd and not line tells whether it was taken.
    EXPECT_EQ(aside.line, path + " is no regular file: set aside as " + path + ".damaged");
    ::close(aside.fd);
}

// A lock file that others could open is replaced once held; a read lock that another account's
// process holds on it costs the file, not the program.
TEST(RecordLock, OneOthersCouldOpenIsReplacedAndAStrangersHoldSetAside) {
    testsupport::TempDir dir{"record-lock"};
    // Lets the other account reach the file inside the directory later on.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir / "daemon.lock";
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    // The mask may have narrowed the mode given to open, so it is set outright.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    platform::RecordLock lock = platform::takeRecordLock(path, false);
    ASSERT_GE(lock.fd, 0) << lock.line;
    EXPECT_EQ(lock.line, path + " could be opened by other accounts: replaced by a fresh lock file");
    EXPECT_EQ(lockModeOf(path), 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    EXPECT_EQ(takenElsewhere(path), 1) << "the fresh file is the one held";
    ::close(lock.fd);

    if (::geteuid() != 0) {
        GTEST_SKIP() << "no other account to hold the lock without root";
    }
    // The fresh file has mode 0600, which the stranger could not open.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        // Mode 0644 lets the stranger open the file for reading only, and a write lock would need
        // a descriptor open for writing.
        struct flock shared = lockRange(F_RDLCK);
        const bool held =
            ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 && [&] {
                const int fd = ::open(path.c_str(), O_RDONLY);
                return fd >= 0 && ::fcntl(fd, F_SETLK, &shared) == 0;
            }();
        (void)!::write(ready[1], held ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(held, '1');
    // Called while the stranger still holds its lock; the child is ended before the result is
    // checked, so a failure there leaves none behind.
    const platform::RecordLock taken = platform::takeRecordLock(path, false);
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
    ASSERT_GE(taken.fd, 0) << taken.line;
    EXPECT_EQ(taken.line, path + " is locked by process " + std::to_string(stranger) +
                              " of another account: set aside as " + path + ".damaged");
    EXPECT_EQ(lockModeOf(path), 0600u);
    ::close(taken.fd);
}
