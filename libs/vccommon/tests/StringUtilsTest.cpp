/*
 * Pins what the string, number, token and file helpers and the radio model checks return, mostly
 * through tables of input and expected output. The cases fix the edges that callers meet: empty
 * input, overflow and the value that stands for failure. The time test alone changes process
 * state, the TZ variable, and removes it again.
 */
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "utils/radio.h"
#include "utils/string_utils.h"

using namespace vccommon;

TEST(VcStringUtils, ReplaceAndRewrite) {
    struct Case {
        std::string text, from, to, expected;
    } cases[] = {
        {"aaaa", "aa", "a", "aa"},  // the search resumes behind each replacement
        {"abc", "", "x", "abc"},
        {"a.b.c", ".", "::", "a::b::c"},
        {"xx", "x", "xx", "xxxx"},
    };
    // The last row would never end if replaced text were searched again.
    for (const auto& c : cases) {
        std::string s = c.text;
        replace_all(s, c.from, c.to);
        EXPECT_EQ(s, c.expected) << c.text;
    }
    EXPECT_EQ(rewrite_target_path("/media/usb/x", "/media/usb", "/mnt"), "/mnt/x");
    EXPECT_EQ(rewrite_target_path("/other/x", "/media/usb", "/mnt"), "/other/x");
    EXPECT_EQ(rewrite_target_path("x", "", "/mnt/"), "/mnt/x");
}

TEST(VcStringUtils, TrimAndNumbers) {
    EXPECT_EQ(trim(" \t\r\n\v\fabc d \r\n"), "abc d");
    EXPECT_EQ(trim(" \t\n"), "");
    EXPECT_EQ(trim_right("  abc \r\n"), "  abc");
    // Times before 567993600 come out negative rather than clamped to zero.
    EXPECT_EQ(secondsFromDefaultTime(567993600L), 0);
    EXPECT_EQ(secondsFromDefaultTime(0L), -567993600LL);

    struct Iface {
        const char* prefix;
        const char* name;
        int expected;
    } ifaces[] = {{"wlan", "wlan", -1}, {"eth", "eth12", 12}, {"eth", "eth0.5", 0}, {"wlan", "wlan0", 0},
                  {"eth", "usb0", -1}, {"eth", "ethx", -1},  {"eth", "eth99999999999", -1}};
    // Zero is a real id, so -1 marks failure. Reading stops at the first character that is no
    // digit, so eth0.5 gives 0, and a number too large for an int gives -1.
    for (const auto& c : ifaces) {
        EXPECT_EQ(devIdFromIfaceName(c.prefix, c.name), c.expected) << c.name;
    }

    struct Dec {
        const char* text;
        bool digits, expected;
    } decs[] = {{"4294967295", false, true},  {"-2147483648", false, true}, {"4294967296", false, false},
                {"-2147483649", false, false}, {"", false, false},          {"-", false, false},
                {"12a", false, false},          {"12a", true, true},         {"12345678901", false, false},
                {"+42", false, true},           {"0", false, true}};
    // The range joins signed and unsigned 32 bits, from -2147483648 to 4294967295. With the flag
    // set, leading digits are enough.
    for (const auto& c : decs) {
        EXPECT_EQ(isDecInteger32(c.text, c.digits), c.expected) << c.text;
    }

    EXPECT_EQ(end_number("ttyS3"), 3);
    // Only digits at the very end count. No such digits and too many both give 0, the same as a
    // real 0.
    EXPECT_EQ(end_number("a12b"), 0);
    EXPECT_EQ(end_number("abc"), 0);
    EXPECT_EQ(end_number("x12345678901"), 0);

    EXPECT_TRUE(matches_kind_and_name(6, "usb0", "usb", "eth0"));
    EXPECT_TRUE(matches_kind_and_name(6, "eth0", "usb", "eth0"));
    EXPECT_FALSE(matches_kind_and_name(5, "usb0", "usb", "eth0"));
}

TEST(VcStringUtils, TolkTimePadsAllButTheYear) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The fields are in local time, hence UTC above: 1704460029 is 4 days, 13:07:09 after the
    // start of 2024.
    EXPECT_EQ(tolk_time(1704460029L), "2024Y01M05D13h07m09s");
    EXPECT_EQ(tolk_time(0L), "1970Y01M01D00h00m00s");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(VcStringUtils, Tokenizers) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tokenize_path("", "/"), V{});
    EXPECT_EQ(tokenize_path("/a//b/", "/"), (V{"a", "b"}));
    EXPECT_EQ(tokenize_path("a, b=c", ", ="), (V{"a", "b", "c"}));
    // Unlike tokenize_path, this keeps empty tokens: space, equals sign and space are three
    // separators with two empty tokens between them.
    EXPECT_EQ(tokenize("a = b"), (V{"a", "", "", "b"}));
    EXPECT_EQ(tokenize("k=\"x y\" 'q=r'"), (V{"k", "x y", "q=r"}));
    EXPECT_EQ(tokenize(R"(a\"b c\\d e\nf)"), (V{"a\"b", "c\\d", "e\nf"}));
    EXPECT_ANY_THROW(tokenize(R"(a\qb)"));
    EXPECT_ANY_THROW(tokenize("ab\\"));
}

TEST(VcStringUtils, RandomStringDrawsFromTheWholeAlphabet) {
    EXPECT_EQ(randomString(0), "");
    // A given character is missing from 4000 draws out of 62 with odds near 6 in 10^29, so chance
    // does not fail this.
    const std::string text = randomString(4000);
    ASSERT_EQ(text.size(), 4000u);
    const std::set<char> seen(text.begin(), text.end());
    EXPECT_EQ(seen.size(), 62u);
    for (char c : seen) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    }
    EXPECT_NE(randomString(32), randomString(32));
}

TEST(VcStringUtils, WriteNetworkFileRepeatsKeys) {
    testsupport::TempDir dir("vcnet");
    boost::property_tree::ptree tree;
    tree.put("Match.Name", "eth0");
    boost::property_tree::ptree network;
    network.add("Address", "10.0.0.2/24");
    // A second add keeps the first Address, where put would overwrite it.
    network.add("Address", "10.0.0.3/24");
    tree.add_child("Network", network);
    // A value outside any section is left out of the file.
    tree.put("Loose", "not a section");
    const std::string path = dir / "eth0.network";
    // Longer than the new text, so leftovers would show if the file were not truncated.
    testsupport::writeFile(path, "old content that is longer than the new one\n");
    write_network_file(path, tree);
    EXPECT_EQ(testsupport::readFile(path),
              "[Match]\nName=eth0\n\n[Network]\nAddress=10.0.0.2/24\nAddress=10.0.0.3/24\n\n");

    EXPECT_THROW(write_network_file(dir.path(), tree), std::runtime_error);
    try {
        write_network_file(dir / "missing/eth0.network", tree);
        FAIL() << "no error for a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to write systemd .network file");
    }
    EXPECT_TRUE(create_file(dir / "empty"));
    EXPECT_FALSE(create_file(dir / "missing/empty"));
}

TEST(VcRadio, ModelFamilies) {
    EXPECT_TRUE(radio::isSatel("SATELTR4"));
    EXPECT_TRUE(radio::isSatel("SATELTR489"));
    EXPECT_FALSE(radio::isSatel("sateltr4"));
    EXPECT_TRUE(radio::isAlinco("XE9030P"));
    EXPECT_TRUE(radio::isAlinco("XE9030EP"));
    // The bare number without P or EP is not enough.
    EXPECT_FALSE(radio::isAlinco("XE9030"));
    EXPECT_TRUE(radio::isPavrin("PavrinUHF"));
    EXPECT_TRUE(radio::isPavrin("PavrinHF"));
    EXPECT_FALSE(radio::isPavrin("SATELTR4"));
}
