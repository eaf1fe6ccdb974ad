/*
 * Checks the text helpers of vccommon and zek by comparing literal inputs with literal results, so
 * an expected value here is the contract its callers get. Most cases are pure calls; the time case
 * changes the process's time zone, the file case works in its own temporary folder, and the random
 * case starts threads. The file case builds up in order: a missing file first, then the same path
 * created and filled.
 */
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "util/TextUtils.h"

namespace {

using Strings = std::vector<std::string>;

TEST(TextUtils, ReplaceAll) {
    std::string text = "a a a";
    vccommon::replace_all(text, "a", "aa");
    EXPECT_EQ(text, "aa aa aa") << "inserted text is not searched again";
    vccommon::replace_all(text, "", "");
    vccommon::replace_all(text, "", "x");
    EXPECT_EQ(text, "aa aa aa") << "empty search text is a no-op";
    // Only a path that begins with the second argument is moved to the third; /x/a comes back as
    // it went in.
    EXPECT_EQ(vccommon::rewrite_target_path("/log/a", "/log", "/data"), "/data/a");
    EXPECT_EQ(vccommon::rewrite_target_path("/x/a", "/log", "/data"), "/x/a");
}

TEST(TextUtils, TrimAndSplit) {
    EXPECT_EQ(vccommon::trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(vccommon::trim_right(" a \n"), " a");
    EXPECT_EQ(vccommon::tokenize_path("/a//b/", "/"), (Strings{"a", "b"}));
    // The path and list splitters drop empty pieces, so separators alone give no token. tokenize
    // below keeps them: the two spaces in "a  b" enclose an empty token.
    EXPECT_EQ(vccommon::tokenize_path("//", "/"), Strings{});
    EXPECT_EQ(vccommon::tokenize_list("{x,,y}"), (Strings{"x", "y"}));
    EXPECT_EQ(vccommon::tokenize_list("{}"), Strings{});
    EXPECT_EQ(vccommon::tokenize("a=b c"), (Strings{"a", "b", "c"}));
    EXPECT_EQ(vccommon::tokenize("a  b"), (Strings{"a", "", "b"}));
    EXPECT_EQ(vccommon::tokenize("x=\"a b\""), (Strings{"x", "a b"}));
    // The input is four characters, a, backslash, n, b, and the escape becomes one newline. An
    // escape that tokenize does not know, such as \q, throws.
    EXPECT_EQ(vccommon::tokenize("a\\nb"), (Strings{"a\nb"}));
    EXPECT_EQ(vccommon::tokenize(""), Strings{});
    EXPECT_THROW(vccommon::tokenize("a\\qb"), std::exception);
}

TEST(TextUtils, Numbers) {
    // The expected 3 is the first field inside the braces, not the 012 after ER.
    EXPECT_EQ(vccommon::getERMsgCode("ER012tag{3,,bad}"), 3);
    EXPECT_EQ(vccommon::getERMsgCode("RE002ok"), 25);
    EXPECT_EQ(vccommon::getERMsgCode("ER{x,,y}"), 25);
    struct Case {
        const char* text;
        bool known;
        bool result;
    };
    // The accepted range joins the signed and unsigned 32-bit ones, from -2147483648 to
    // 4294967295, and one step beyond either end fails. Length counts as well as value: eleven
    // digits are refused though they are worth 1. With known set, even 12a passes.
    for (const Case& c :
         {Case{"4294967295", false, true}, Case{"-2147483648", false, true}, Case{"4294967296", false, false},
          Case{"-2147483649", false, false}, Case{"+", false, false}, Case{"00000000001", false, false},
          Case{"12a", false, false}, Case{"12a", true, true}, Case{"", false, false},
          Case{"+12", false, true}}) {
        EXPECT_EQ(vccommon::isDecInteger32(c.text, c.known), c.result) << c.text;
    }
    EXPECT_EQ(vccommon::devIdFromIfaceName("wlan", "wlan0"), 0);
    EXPECT_EQ(vccommon::devIdFromIfaceName("ttyUSB", "ttyUSB12"), 12);
    // No digit right after the prefix gives -1, because 0 is a real device number (wlan0).
    // end_number has no such mark: it gives 0 for no digits and for a number too large for 32
    // bits.
    EXPECT_EQ(vccommon::devIdFromIfaceName("eth", "eth"), -1);
    EXPECT_EQ(vccommon::devIdFromIfaceName("eth", "eth1x"), 1);
    EXPECT_EQ(vccommon::devIdFromIfaceName("eth", "ethx"), -1);
    EXPECT_EQ(vccommon::end_number("port007"), 7);
    EXPECT_EQ(vccommon::end_number("abc"), 0);
    EXPECT_EQ(vccommon::end_number("a99999999999"), 0);
}

TEST(TextUtils, Time) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 2024-03-02 09:05:03 UTC
    const std::int32_t t = 1709370303;
    EXPECT_EQ(vccommon::tolk_time(t), "2024Y03M02D09h05m03s");
    const std::int32_t epoch = 567993600;
    EXPECT_EQ(vccommon::secondsFromDefaultTime(epoch), 0);
}

TEST(TextUtils, Files) {
    testsupport::TempDir dir{"textutils"};
    const std::string path = dir / "f.txt";
    std::vector<std::string> replies;
    EXPECT_EQ(vccommon::print_file_to_tolk(path, "t", replies), 9);
    // The same vector is compared whole further down, so a failed call must leave nothing in it.
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(zek::readline(path), "");
    ASSERT_TRUE(vccommon::create_file(path));
    const std::string line75(75, 'a');
    const std::string words = std::string(70, 'b') + " " + std::string(10, 'c');
    const std::string solid(160, 'd');
    testsupport::writeFile(path, "  first  \n" + line75 + "\n\n" + words + "\n" + solid + "\n");
    EXPECT_EQ(zek::readline(path), "first");
    ASSERT_EQ(vccommon::print_file_to_tolk(path, "t", replies), 0);
    // The three characters after RE are a hexadecimal length that counts the tag t and the text,
    // but not the line end: 75 + 1 = 76 = 04C. Text is cut at 75 characters, or earlier at a
    // space, which then opens the next piece: 70 b, then a space and 10 c (00C). The 160 d have no
    // space and split into 75, 75 and 10.
    EXPECT_EQ(replies,
              (Strings{"RE00At  first  \r\n", "RE04Ct" + line75 + "\r\n", "RE001t\r\n",
                       "RE047t" + std::string(70, 'b') + "\r\n", "RE00Ct " + std::string(10, 'c') + "\r\n",
                       "RE04Ct" + std::string(75, 'd') + "\r\n", "RE04Ct" + std::string(75, 'd') + "\r\n",
                       "RE00Bt" + std::string(10, 'd') + "\r\n"}));
}

TEST(TextUtils, RandomStrings) {
    EXPECT_EQ(vccommon::randomString(0), "");
    const std::string text = vccommon::randomString(1000);
    ASSERT_EQ(text.size(), 1000u);
    std::set<char> seen(text.begin(), text.end());
    for (char c : seen) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    }
    // There are 62 letters and digits; in 1000 even draws a given one is missing about once in ten
    // million runs, so 50 leaves ample room.
    EXPECT_GT(seen.size(), 50u);
    std::vector<std::thread> threads;
    std::vector<std::string> out(4);
    for (int i = 0; i < 4; ++i) {
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed; i
        // is copied because the loop goes on changing it.
        threads.emplace_back([&out, i] { out[i] = vccommon::randomString(64); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_NE(out[0], out[1]);
    EXPECT_TRUE(zek::isUpdateExtValid("anything.at.all"));
}

}  // namespace
