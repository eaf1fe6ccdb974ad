// /log: the data loggers' files as print and list show them.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

using namespace tolk::remote::print;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t k20240517 = 1715954602;  // 2024-05-17 14:03:22 UTC
constexpr std::int64_t k20240518 = 1716022800;  // 2024-05-18 09:00:00 UTC

// Sets access and modification time alike, with no fraction of a second. With AT_SYMLINK_NOFOLLOW
// a link would get the time itself and its target would keep its own.
void setTime(const std::string& path, std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);  // 2024 dates fit a 32-bit time_t
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Each test works in a log folder named after itself, so files of one test cannot show up in the
// listings of another.
class PrintLog : public ::testing::Test {
  protected:
    void SetUp() override {
        printtest::loadConfig();
        // The old setting must be kept before it is overwritten, and root is worked out from the
        // new one: it is the real place on disk, while the setting holds the path as the board
        // sees it.
        saved = zeklog::LoggingSubsystem::_zekLoggerBaseDir;
        zeklog::LoggingSubsystem::_zekLoggerBaseDir = "/home/root/log/" + testName();
        root = platform::rooted(zeklog::LoggingSubsystem::_zekLoggerBaseDir);
    }
    void TearDown() override {
        // root is a copy, so the right folder is removed even when the test has changed the
        // setting meanwhile, as the one with the empty base folder does.
        fs::remove_all(root);
        zeklog::LoggingSubsystem::_zekLoggerBaseDir = saved;
    }
    static std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // The time is set last because writing the content would change it again. The size is exact,
    // since the content is that many 'x' bytes.
    void file(const std::string& rel, std::size_t size, std::int64_t time) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        testsupport::writeFile(root + "/" + rel, std::string(size, 'x'));
        setTime(root + "/" + rel, time);
    }

    // The worked example: a.dat, sub/b.dat.
    void example() {
        file("a.dat", 1200, k20240517);
        file("sub/b.dat", 5300, k20240518);
        // Creating b.dat changes the folder's own modification time, so this comes after it; the
        // print of /log/sub shows this time.
        setTime(root + "/sub", k20240518);
    }

    std::string printed(const std::string& path, int verbose = 0, const std::string& aux = "") {
        return printtest::printedAt(term, path, verbose, aux);
    }
    std::string listed(const std::string& rest) {
        // A fresh node for each listing, so entries built by an earlier call cannot appear in this
        // one.
        TPBLog node;
        std::string out;
        const int result = node.List(rest, term, out, "/log/" + rest);
        return std::to_string(result) + ":" + out;
    }

    TestTerminal term;
    std::string saved;
    std::string root;
};

}  // namespace

TEST_F(PrintLog, WorkedExample) {
    example();
    const std::string a = "{1200,2024Y05M17D14h03m22s}";
    const std::string b = "{5300,2024Y05M18D09h00m00s}";
    const std::string plain = printed("/log");
    // The folder is walked in the order the file system gives, which is not fixed, so either order
    // of the two files is right.
    EXPECT_TRUE(plain == "8:{" + a + ",\r\n " + b + "}" || plain == "8:{" + b + ",\r\n " + a + "}") << plain;
    const std::string verbose = printed("/log", 1);
    EXPECT_TRUE(verbose == "8:={a.dat=" + a + ",\r\n sub/b.dat=" + b + "}" ||
                verbose == "8:={sub/b.dat=" + b + ",\r\n a.dat=" + a + "}")
        << verbose;
    EXPECT_EQ(printed("/log/", 1), verbose);

    // A closing slash asks for the files inside a folder, and without it the entry itself is
    // described, hence DIR for /log/sub. A missing target gives 46 with the slash and 3 without,
    // and a file with a slash also gives 46. The auxiliary words are case-sensitive. Any ".."
    // gives 3, even where the path would lead back inside the log folder. The numeric time counts
    // from 1988-01-01: 1716022800 - 567993600 = 1148029200.
    for (const auto& [path, verboseFlag, aux, answer] : std::vector<std::tuple<std::string, int, std::string, std::string>>{
             {"/log/sub/", 0, "[name,size,time]", "8:{{sub/b.dat,5300,1148029200}}"},
             {"/log/sub/", 1, "size", "8:={sub/b.dat=5300}"},
             {"/log/sub/b.dat", 0, "size", "8: 5300"},
             {"/log/sub/b.dat", 1, "size", "8:=5300"},
             {"/log/sub/b.dat", 0, "", "8:" + b},
             {"/log/sub/b.dat", 0, "[name,size,time]", "8:{sub/b.dat,5300,1148029200}"},
             {"/log/sub", 0, "", "8:{DIR,2024Y05M18D09h00m00s}"},
             {"/log/sub", 0, "size", "3:"},
             {"/log/sub", 0, "[name,size,time]", "3:"},
             {"/log/a.dat", 0, "Size", "3:"},
             {"/log", 0, "name", "3:"},
             {"/log/x/", 0, "", "46:"},
             {"/log/x", 0, "", "3:"},
             {"/log/a.dat/", 0, "", "46:"},
             {"/log/../log/a.dat", 0, "", "3:"},
             {"/log/sub/../a.dat", 0, "", "3:"},
             {"/log/..", 0, "", "3:"},
         }) {
        EXPECT_EQ(printed(path, verboseFlag, aux), answer) << path << "&" << aux;
    }
    EXPECT_EQ(listed(""), "0:={a.dat,sub={b.dat}}");
    EXPECT_EQ(listed("sub"), "0:={b.dat}");
    EXPECT_EQ(listed("sub/b.dat"), "0:");
    EXPECT_EQ(listed("nothing"), "3:");

    // A print of a higher path leaves /log out.
    TPBLog node;
    // Both paths are shorter than "/log", so the node can tell that the print began higher up and
    // answers 7 without writing anything.
    TolkVerboseState whole;
    whole.path = "/";
    std::string out;
    EXPECT_EQ(node.Print("", term, whole, out), 7);
    whole.path = "/lo";
    EXPECT_EQ(node.Print("", term, whole, out), 7);
    EXPECT_EQ(out, "");
}

TEST_F(PrintLog, EmptyMissingAndUnconfiguredRoots) {
    fs::create_directories(root + "/empty");
    // An empty folder prints as "{}" but lists as an empty text, both with a success code of their
    // own kind: 8 for print, 0 for list.
    EXPECT_EQ(printed("/log/empty/"), "8:{}");
    EXPECT_EQ(listed("empty"), "0:");
    EXPECT_EQ(listed("empty/"), "0:");
    EXPECT_EQ(listed("empty/nothing"), "3:");
    fs::remove_all(root + "/empty");
    EXPECT_EQ(printed("/log"), "8:{}");
    EXPECT_EQ(printed("/log", 1), "8:={}");
    EXPECT_EQ(listed(""), "0:");
    // A root that does not exist answers just as an existing empty one does, not with an error.
    fs::remove_all(root);
    EXPECT_EQ(printed("/log"), "8:{}");

    // No root configured: nothing below the file system's root is read.
    zeklog::LoggingSubsystem::_zekLoggerBaseDir = "";
    EXPECT_EQ(printed("/log"), "8:{}");
    EXPECT_EQ(printed("/log/etc/passwd"), "3:");
    EXPECT_EQ(printed("/log/etc/"), "46:");
    EXPECT_EQ(listed(""), "0:");
}

TEST_F(PrintLog, LinksHiddenNamesAndOldFiles) {
    example();
    fs::create_symlink(root + "/a.dat", root + "/la.dat");
    // A link to a file prints with its target's size, 1200. A link to a folder is not entered by a
    // print of /log, but the list does go into it.
    fs::create_directory_symlink(root + "/sub", root + "/lsub");
    // The configuration hides the names hid and hdir. A hidden file is unknown even when asked for
    // by name, while a file inside hdir still prints and lists.
    file("hid", 1, k20240517);
    file("hdir/x", 2, k20240517);
    // Time 0 lies before the 1988 starting point of the printed count, so the answer is negative.
    file("old.dat", 3, 0);
    // The brackets would be a selector in a configuration key; here they must be taken as plain
    // characters of the file name.
    file("sub/c[@hide]", 4, k20240517);

    EXPECT_EQ(printed("/log/la.dat"), "8:{1200,2024Y05M17D14h03m22s}");
    EXPECT_EQ(printed("/log/hid"), "3:");
    EXPECT_EQ(printed("/log/hdir/x", 0, "size"), "8: 2");
    EXPECT_EQ(printed("/log/old.dat", 0, "[name,size,time]"), "8:{old.dat,3,-567993600}");
    EXPECT_EQ(printed("/log/sub/c[@hide]", 0, "size"), "8: 4");
    const std::string all = printed("/log", 1, "size");
    EXPECT_NE(all.find("la.dat=1200"), std::string::npos) << all;
    EXPECT_NE(all.find("hdir/x=2"), std::string::npos) << all;
    EXPECT_EQ(all.find("lsub/"), std::string::npos) << all;
    EXPECT_EQ(all.find("hid="), std::string::npos) << all;
    EXPECT_EQ(listed(""),
              "0:={a.dat,hdir={x},la.dat,lsub={b.dat,c[@hide]},old.dat,sub={b.dat,c[@hide]}}");
}

TEST_F(PrintLog, ListWalksALinkCycleOnceAndNumberNamesMeet) {
    file("7", 1, k20240517);
    // "7" and "07" count as the same key because they are equal as numbers, so only the one met
    // first stays.
    file("07", 2, k20240517);
    file("loop/f", 3, k20240517);
    // The link leads from loop back to the root, so a walk without a check would never end. The
    // link itself does not appear in the list either.
    fs::create_directory_symlink("..", root + "/loop/back");
    const std::string list = listed("");
    EXPECT_TRUE(list == "0:={7,loop={f}}" || list == "0:={07,loop={f}}") << list;
    TPBLog node;
    std::string out;
    EXPECT_EQ(node.List("", term, out, "/log"), 0);
    std::size_t files = 0;  // the configuration's hidden names hid and hdir aside
    for (std::size_t i = 0; i < node.children().size(); ++i) {
        const std::string& key = node.children().entry(i).first.text;
        files += key != "hid" && key != "hdir" ? 1 : 0;
    }
    // The two are loop and whichever of "7" and "07" was met first.
    EXPECT_EQ(files, 2u);
}
