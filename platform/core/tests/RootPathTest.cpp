/*
 * Table-driven checks of how a board path maps to a path under a test root, where each row sets
 * the root, resolves one input and compares the result.
 */
#include "platform/RootPath.h"

#include <ostream>

#include <gtest/gtest.h>

namespace {

struct RootCase {
    // A trailing slash must not double: "/tmp/r/" with "/home/root/config/x.xml" gives
    // "/tmp/r/home/root/config/x.xml".
    const char* root;
    const char* input;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row readably instead of
// as raw bytes.
void PrintTo(const RootCase& c, std::ostream* os) { *os << "root=\"" << c.root << "\" " << c.input; }

class RootPathTest : public ::testing::TestWithParam<RootCase> {
protected:
    // The root outlives the case that set it, so it is reset here, which also runs after a failed
    // expectation.
    void TearDown() override { platform::setRootDirForTesting(""); }
};

TEST_P(RootPathTest, ResolvesBoardPathsUnderTheRoot) {
    const RootCase& c = GetParam();
    platform::setRootDirForTesting(c.root);
    EXPECT_EQ(platform::resolve(c.input), c.expected) << "root=" << c.root << " input=" << c.input;
}

// Being under the root is decided by whole path components: "/tmp/rx/file" merely shares the
// letters of "/tmp/r", so it becomes "/tmp/r/tmp/rx/file".
INSTANTIATE_TEST_SUITE_P(
    Cases, RootPathTest,
    ::testing::Values(
        RootCase{"", "/home/root/config/AppFwConfig.xml", "/home/root/config/AppFwConfig.xml"},
        RootCase{"", "~/log", "/home/root/log"},
        RootCase{"/tmp/r/", "/home/root/config/x.xml", "/tmp/r/home/root/config/x.xml"},
        RootCase{"/tmp/r", "~", "/tmp/r/home/root"},
        RootCase{"/tmp/r", "~/log/ramlogs", "/tmp/r/home/root/log/ramlogs"},
        RootCase{"/tmp/r", "/proc/sys/net/ipv4/tcp_retries2", "/tmp/r/proc/sys/net/ipv4/tcp_retries2"},
        RootCase{"/tmp/r", "/proc/pcb_rev", "/tmp/r/proc/pcb_rev"},
        // processes are never simulated
        RootCase{"/tmp/r", "/proc/self/exe", "/proc/self/exe"},
        RootCase{"/tmp/r", "/proc/1234/cmdline", "/proc/1234/cmdline"},
        RootCase{"/tmp/r", "/proc", "/proc"},
        RootCase{"/tmp/r", "/sys/dev/char/4:64", "/sys/dev/char/4:64"},
        RootCase{"/tmp/r", "/dev/pts/3", "/dev/pts/3"},
        RootCase{"/tmp/r", "/dev/spidev1.0", "/tmp/r/dev/spidev1.0"},
        // already under the root: not rooted twice
        RootCase{"/tmp/r", "/tmp/r/home/root/config/x.xml", "/tmp/r/home/root/config/x.xml"},
        RootCase{"/tmp/r", "/tmp/rx/file", "/tmp/r/tmp/rx/file"},
        RootCase{"/tmp/r", "relative/path", "relative/path"},
        RootCase{"/tmp/r", "~user/x", "~user/x"}));

}  // namespace
