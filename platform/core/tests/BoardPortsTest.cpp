/*
 * Checks which lines of the port list under etc/zek count, and which listen ports are then
 * refused. The fixture points the platform root at a fresh temporary folder, so a test writes its
 * own list before it asks.
 */
#include "platform/BoardPorts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/RootPath.h"

namespace {

namespace fs = std::filesystem;

class BoardPortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "board-ports-XXXXXX").string();
        // mkdtemp writes the final name into the pattern itself, so root can be taken from it only
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "etc/zek");
        platform::setRootDirForTesting(root.string());
    }
    void TearDown() override {
        // The root outlives the fixture, so it is reset before the folder it names is removed.
        platform::setRootDirForTesting("");
        fs::remove_all(root);
    }
    void write(const std::string& text) { std::ofstream(root / "etc/zek/ports") << text; }
    fs::path root;
};

TEST_F(BoardPortsTest, TheListedPortsAreRefusedAndOthersTaken) {
    // Four lines count: 8080, 9003, 6001 and 8002. Ports 70000 and 0 are out of range, 12x is no
    // number and sctp is not a protocol the list takes. Blanks around a holder are dropped, and a
    // # ends the line, which leaves 8002 without a holder.
    write(
        "# the board's own\n"
        "tcp 8080 nginx: web API\n"
        "tcp\t9003   calder: HTTP  \n"
        "udp 6001 not a TCP one\n"
        "tcp 70000 beyond\n"
        "tcp 0 none\n"
        "tcp 12x garbage\n"
        "sctp 7 other\n"
        "tcp 8002 # receiver: TCP terminal\n");
    const auto ports = platform::boardPorts();
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].port, 8080);
    EXPECT_EQ(ports[0].holder, "nginx: web API");
    EXPECT_EQ(ports[1].holder, "calder: HTTP");
    EXPECT_EQ(ports[2].protocol, "udp");
    EXPECT_EQ(ports[3].holder, "");
    struct Row {
        long long port;
        const char* refusal;
    };
    // 6001 is listed for udp only and so is not refused. The wide port type lets -1 and 65536
    // arrive unwrapped.
    const Row rows[] = {
        {8080, "port 8080 is one of the board's own (nginx: web API)"},
        {9003, "port 9003 is one of the board's own (calder: HTTP)"},
        {8002, "port 8002 is one of the board's own"},
        {6001, ""},
        {2101, ""},
        {1, ""},
        {65535, ""},
        {0, "port 0 is outside 1 to 65535"},
        {65536, "port 65536 is outside 1 to 65535"},
        {-1, "port -1 is outside 1 to 65535"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::listenPortRefusal(row.port), row.refusal) << row.port;
}

// A missing file lists none; one that is no regular file is never waited on.
TEST_F(BoardPortsTest, NoFileOrNoRegularFileListsNone) {
    EXPECT_TRUE(platform::boardPorts().empty());
    EXPECT_EQ(platform::listenPortRefusal(8080), "");
    // A plain open for reading would block on this FIFO, as it has no writer.
    ASSERT_EQ(::mkfifo((root / "etc/zek/ports").c_str(), 0600), 0);
    EXPECT_TRUE(platform::boardPorts().empty());
}

}  // namespace
