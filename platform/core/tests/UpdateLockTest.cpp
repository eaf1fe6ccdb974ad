#include "platform/UpdateLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

using namespace std::chrono_literals;

namespace {

class UpdateLockTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setRootDirForTesting(root.path()); }
    void TearDown() override { platform::setRootDirForTesting(""); }
    // The lock as flock(1) sees it from a shell: 0 when it could take it at once.
    static int shellTakes() {
        platform::SystemCommandRunner runner;
        return runner.runProgram({"flock", "-n", "-x", platform::updateLockPath(), "true"});
    }
    testsupport::TempDir root{"update-lock"};
};

TEST_F(UpdateLockTest, OneHolderAtATimeAndAShellSeesTheSame) {
    EXPECT_EQ(platform::updateLockPath(), root.path() + "/var/run/quor_update.lock");
    EXPECT_FALSE(platform::updateLockBusy());
    platform::UpdateLock first = platform::UpdateLock::take();
    ASSERT_TRUE(first.held()) << first.why();
    EXPECT_NE(::fcntl(first.fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(platform::updateLockBusy());
    EXPECT_NE(shellTakes(), 0);
    const auto second = platform::UpdateLock::take(50ms);
    EXPECT_EQ(second.state(), platform::UpdateLock::State::busy);
    EXPECT_NE(second.why().find("another firmware update holds"), std::string::npos) << second.why();

    first.release();
    EXPECT_FALSE(platform::updateLockBusy());
    EXPECT_EQ(shellTakes(), 0);
    EXPECT_TRUE(platform::UpdateLock::take(0ms).held());
}

// A holder that is killed frees the lock with its process; a probe in the meantime (a shared hold
// for a moment) does not refuse a taker that waits its patience.
TEST_F(UpdateLockTest, AKilledHolderFreesItAndAProbeDoesNotRefuseATaker) {
    platform::UpdateLock probe = platform::UpdateLock::take();
    ASSERT_TRUE(probe.held());
    probe.release();
    // The shell locks its descriptor 9 and becomes the sleep, which holds it on.
    testsupport::ChildProcess holder(
        {"/bin/sh", "-c", "exec 9<\"$0\" && flock -n -x 9 && echo holding && exec sleep 600",
         platform::updateLockPath()},
        {}, root.path());
    ASSERT_TRUE(holder.waitForOutput("holding", 60s)) << holder.err();
    EXPECT_EQ(platform::UpdateLock::take(0ms).state(), platform::UpdateLock::State::busy);
    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.wait(60s));
    EXPECT_TRUE(platform::UpdateLock::take(0ms).held());

    const int shared = ::open(platform::updateLockPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(shared, LOCK_SH | LOCK_NB), 0);
    auto taker = std::async(std::launch::async, [] { return platform::UpdateLock::take(30s); });
    std::this_thread::sleep_for(100ms);
    ::close(shared);
    EXPECT_TRUE(taker.get().held());
}

// Handed over, the lock is the child's: held while the child runs after the starter closed its
// own descriptor, and the child's descriptor 3 is that hold (not a fresh open, which would wait).
TEST_F(UpdateLockTest, HandedToAChildItLastsAsLongAsTheChild) {
    platform::SystemCommandRunner runner;
    {
        platform::UpdateLock lock = platform::UpdateLock::take();
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(
            runner.runProgramHanding(
                {"/bin/sh", "-c", "flock -n -x 3 && ! flock -n -x \"$0\" true && [ ! -e /proc/$$/fd/4 ]",
                 platform::updateLockPath()},
                lock.fd()),
            0);
        EXPECT_NE(runner.runProgram({"/bin/sh", "-c", "flock -n -x 3"}), 0) << "only when handed";
    }
    testsupport::TempDir marks{"update-lock-marks"};
    const std::string go = marks / "go";
    platform::UpdateLock lock = platform::UpdateLock::take();
    ASSERT_TRUE(lock.held());
    // A starter whose own descriptor is 3 already hands a fresh copy of it.
    const int three = ::dup2(lock.fd(), platform::kHandedFd);
    ASSERT_EQ(three, platform::kHandedFd);
    const auto running = runner.startDetached(
        {"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done; flock -n -x 3", go}, {}, three);
    ::close(three);
    ASSERT_TRUE(running);
    lock.release();
    EXPECT_TRUE(platform::updateLockBusy()) << "held by the child alone";
    testsupport::writeFile(go, "");
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         running->load() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running->load());
    EXPECT_FALSE(platform::updateLockBusy());
}

TEST_F(UpdateLockTest, AdoptKeepsAHandedHoldAndTakesItOtherwise) {
    platform::UpdateLock starter = platform::UpdateLock::take();
    ASSERT_TRUE(starter.held());
    platform::UpdateLock adopted = platform::UpdateLock::adopt(::dup(starter.fd()), 0ms);
    ASSERT_TRUE(adopted.held()) << adopted.why();
    EXPECT_NE(::fcntl(adopted.fd(), F_GETFD) & FD_CLOEXEC, 0) << "not inherited by what the updater runs";
    starter.release();
    EXPECT_TRUE(platform::updateLockBusy());

    // Another file, or the lock file opened anew while another holds it: not a hold.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(platform::UpdateLock::adopt(other, 0ms).state(), platform::UpdateLock::State::busy);
    ::close(other);
    EXPECT_EQ(
        platform::UpdateLock::adopt(::open(platform::updateLockPath().c_str(), O_RDONLY | O_CLOEXEC), 0ms)
            .state(),
        platform::UpdateLock::State::busy);
    adopted.release();
    EXPECT_TRUE(platform::UpdateLock::adopt(-1, 0ms).held());
}

// Something other than a plain file at the lock's place (a crash's leftover, a hand's mistake) is
// set aside by the taker, never opened, waited on or followed, and a fresh lock made; a probe sets
// nothing aside.
TEST_F(UpdateLockTest, WhatIsNoPlainFileIsSetAsideAndAFreshLockMade) {
    const std::string path = platform::updateLockPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string target = root / "elsewhere", fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Shape {
        std::string kind;
        std::function<void()> make;
    };
    const std::vector<Shape> shapes{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [&] { testsupport::writeFile(path + "/inside", "x"); }},
        {"a link", [&] { std::filesystem::create_symlink(target, path); }},
        {"a link", [&] { std::filesystem::create_symlink(fifo, path); }},
        // A second name of a file elsewhere: a lock on it would pass for a lock on that file.
        {"a file linked to another name", [&] { ASSERT_EQ(::link(target.c_str(), path.c_str()), 0); }},
    };
    testsupport::writeFile(target, "someone else's");
    ::chmod(target.c_str(), 0640);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    for (const auto& shape : shapes) {
        std::filesystem::remove_all(path);
        shape.make();
        EXPECT_FALSE(platform::updateLockBusy()) << shape.kind;
        const bool hardLink = shape.kind == "a file linked to another name";
        EXPECT_EQ(std::filesystem::symlink_status(path).type() == std::filesystem::file_type::regular,
                  hardLink);
        auto lock = std::async(std::launch::async, [] { return platform::UpdateLock::take(0ms); });
        ASSERT_EQ(lock.wait_for(60s), std::future_status::ready) << shape.kind;
        auto taken = lock.get();
        ASSERT_TRUE(taken.held()) << shape.kind << ": " << taken.why();
        EXPECT_EQ(taken.note(), shape.kind + " stood at " + path + ": set aside as " + path +
                                    ".damaged, a fresh lock file made");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << shape.kind;
        EXPECT_EQ(
            std::filesystem::symlink_status(path + ".damaged").type() == std::filesystem::file_type::regular,
            hardLink);
        EXPECT_EQ(std::filesystem::hard_link_count(path), 1u) << shape.kind;
        EXPECT_TRUE(platform::updateLockBusy());
        EXPECT_NE(shellTakes(), 0);
        EXPECT_TRUE(platform::UpdateLock::take(0ms).note().empty()) << "a plain file is left alone";
    }
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(testsupport::readFile(target), "someone else's");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Takers that meet the same FIFO at the same moment: one sets it aside, none sets aside the fresh
// file another made, and exactly one of them holds the lock.
TEST_F(UpdateLockTest, TakersAtTheSameMomentShareOneFreshLock) {
    const std::string path = platform::updateLockPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    constexpr int kTakers = 8;
    for (int round = 0; round < 40; ++round) {
        std::filesystem::remove_all(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        std::atomic<int> ready{0};
        std::vector<std::future<platform::UpdateLock>> takers;
        for (int i = 0; i < kTakers; ++i) {
            takers.push_back(std::async(std::launch::async, [&] {
                ++ready;
                while (ready.load() < kTakers) {
                }
                return platform::UpdateLock::take(0ms);
            }));
        }
        std::vector<platform::UpdateLock> locks;
        for (auto& taker : takers) {
            ASSERT_EQ(taker.wait_for(60s), std::future_status::ready);
            locks.push_back(taker.get());
        }
        int held = 0, notes = 0;
        for (const auto& lock : locks) {
            held += lock.held();
            notes += !lock.note().empty();
            EXPECT_NE(lock.state(), platform::UpdateLock::State::failed) << lock.why();
        }
        EXPECT_EQ(held, 1) << "round " << round;
        EXPECT_EQ(notes, 1) << "round " << round;
    }
}

}  // namespace

// A read-only open is all a shared flock needs: the lock file is ours alone whatever the mask, and
// one that others could open (an older version's) is replaced once it is held, so that a descriptor
// opened on it meanwhile holds nothing. While another holds it, it is left as it is.
TEST_F(UpdateLockTest, TheLockFileIsOursAloneAndOneOthersCouldOpenIsReplacedOnceHeld) {
    const std::string path = platform::updateLockPath();
    const mode_t mask = ::umask(0);
    platform::UpdateLock first = platform::UpdateLock::take();
    ::umask(mask);
    ASSERT_TRUE(first.held()) << first.why();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    first.release();

    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    testsupport::ChildProcess holder(
        {"/bin/sh", "-c", "exec 9<\"$0\" && flock -n -x 9 && echo holding && exec sleep 600", path}, {},
        root.path());
    ASSERT_TRUE(holder.waitForOutput("holding", 60s)) << holder.err();
    EXPECT_EQ(platform::UpdateLock::take(0ms).state(), platform::UpdateLock::State::busy);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "not replaced under its holder";
    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.wait(60s));

    const int stranger = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stranger, 0);
    platform::UpdateLock taken = platform::UpdateLock::take(0ms);
    ASSERT_TRUE(taken.held()) << taken.why();
    EXPECT_EQ(taken.note(), path + " could be opened by other accounts: replaced by a fresh lock file");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    taken.release();
    ASSERT_EQ(::flock(stranger, LOCK_SH | LOCK_NB), 0);
    EXPECT_FALSE(platform::updateLockBusy()) << "the old file's hold is no hold";
    EXPECT_TRUE(platform::UpdateLock::take(0ms).held());
    ::close(stranger);
}
