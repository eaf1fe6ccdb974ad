// Text, JSON, digest and host helpers.
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "StretchLog.h"
#include "LogCapture.h"
#include "common.h"

// Runs the shared helpers on literal inputs and compares the exact text or verdict they give, with
// the edge cases next to the plain ones. Where a helper reports trouble in the log, the test holds
// a LogCapture from its first line, so the counts at the end cover the whole body. Files live in a
// TempDir, and the rate limiter reads a time that the test moves by hand.
TEST(Common, QuotesHexAndDigests) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : {Case{"\"x", "x"}, Case{"x\"", "x"}, Case{"\"x\"", "x"}, Case{"\"", ""}, Case{"\"\"", ""},
                          Case{"a\"b", "a\"b"}, Case{"", ""}}) {
        std::string text = c.in;
        removeFirstAndLast('"', text);
        EXPECT_EQ(text, c.out) << c.in;
    }
    EXPECT_EQ(to_hex_string("\x01\xab\xff", true), "01abff");
    EXPECT_EQ(to_hex_string("\x01\xab\xff", false), "01 ab ff");
    EXPECT_EQ(to_hex_string("", false), "");
    EXPECT_EQ(zek::md5HashHex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(zek::md5HashHex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(zek::net::is_loopback("localhost"));
    EXPECT_TRUE(zek::net::is_loopback("127.0.0.1"));
    for (const char* other : {"127.0.0.2", "::1", "LOCALHOST", "", "example.com"}) {
        EXPECT_FALSE(zek::net::is_loopback(other)) << other;
    }
}

TEST(Common, JsonMembersKeysAndValidity) {
    LogCapture log;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> body(cJSON_Parse(R"({"level":"info","x":1})"), cJSON_Delete);
    // The marker in front shows how out is filled: a key that differs in case leaves it alone, and
    // a found value is appended as JSON text with its quotes. The lookup also takes the member out
    // of the object, so only x is printed below.
    std::string out = "<";
    EXPECT_FALSE(searchJsonKeyReturnValue(body.get(), "Level", out));
    EXPECT_TRUE(searchJsonKeyReturnValue(body.get(), "level", out));
    EXPECT_EQ(out, "<\"info\"");
    EXPECT_EQ(zek::cJSON_CopyAndFree(cJSON_PrintUnformatted(body.get())), R"({"x":1})");
    EXPECT_FALSE(searchJsonKeyReturnValue(nullptr, "x", out));

    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_Parse(R"({"a":{"b":1,"c":[1,2]},"d":{}})"), cJSON_Delete);
    std::list<std::string> keys;
    // Paths are given for the ends of the tree: a is opened and yields /a/b, the empty object d
    // counts as an end, and the array c is not listed.
    getKeysTree(tree->child, "", keys, "");
    EXPECT_EQ(keys, (std::list<std::string>{"/a/b", "/d"}));

    EXPECT_TRUE(validateJson("", true));
    EXPECT_FALSE(validateJson("", false));
    EXPECT_TRUE(validateJson("5", false));
    EXPECT_FALSE(validateJson("{} {}", false));
    EXPECT_FALSE(validateJson(R"({"password":"x")", false));
    // The three refusals are the empty text, the two values in a row and the unclosed object; none
    // may copy the password's value into the log.
    EXPECT_EQ(log.count("JSON Validation Failed"), 3);
    EXPECT_EQ(log.text().find("\"x\""), std::string::npos);
}

// Every reader of outside text stops at the board's one nesting bound before it recurses; the
// libraries' own bounds (cJSON's 1000 levels, tinyxml2's 100) stand behind it.
TEST(Common, ParsesOfOutsideTextStopAtTheNestingBound) {
    const auto json = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const auto xml = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i)
            text += "<a>";
        for (std::size_t i = 0; i < levels; ++i)
            text += "</a>";
        return text;
    };
    using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
    EXPECT_TRUE(Json(cJSON_Parse(json(CJSON_NESTING_LIMIT).c_str()), cJSON_Delete));
    EXPECT_FALSE(Json(cJSON_Parse(json(CJSON_NESTING_LIMIT + 1).c_str()), cJSON_Delete));
    EXPECT_TRUE(Json(zek::parseCJson(json(zek::kMaxJsonDepth)), cJSON_Delete));
    // 65 is one past the bound of 64, 1000 is still accepted by cJSON's own check, and a million
    // levels would use up the stack if anything recursed before counting.
    for (const std::size_t levels : {std::size_t{65}, std::size_t{1000}, std::size_t{1000000}}) {
        EXPECT_FALSE(Json(zek::parseCJson(json(levels)), cJSON_Delete)) << levels;
        EXPECT_FALSE(validateJson(json(levels), false)) << levels;
        EXPECT_TRUE(zek::jsonTooDeep(json(levels))) << levels;
    }
    EXPECT_TRUE(validateJson(json(64), false));

    tinyxml2::XMLDocument own;
    EXPECT_EQ(own.Parse(xml(TINYXML2_MAX_ELEMENT_DEPTH + 1).c_str()), tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED);
    for (const std::size_t levels : {std::size_t{65}, std::size_t{100000}}) {
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(zek::parseXml(doc, xml(levels)), "nested deeper than 64 levels") << levels;
    }
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(zek::parseXml(doc, xml(64)), "");
    EXPECT_NE(doc.RootElement(), nullptr);
    EXPECT_NE(zek::parseXml(doc, "<a>"), "");
}

TEST(Common, TomlValues) {
    LogCapture log;
    testsupport::TempDir dir("caldertoml");
    testsupport::writeFile(dir / "r.toml", "[t]\ns=\"v\"\ni=5\n");
    EXPECT_EQ(zek::getSettingFromToml(dir / "r.toml", "t", "s"), "v");
    // An integer is not turned into text: it reads as empty, just like an absent table or file.
    EXPECT_EQ(zek::getSettingFromToml(dir / "r.toml", "t", "i"), "");
    EXPECT_EQ(zek::getSettingFromToml(dir / "r.toml", "u", "s"), "");
    EXPECT_EQ(zek::getSettingFromToml(dir / "missing.toml", "t", "s"), "");
    testsupport::writeFile(dir / "bad.toml", "[t\n");
    EXPECT_EQ(zek::getSettingFromToml(dir / "bad.toml", "t", "s"), "");
    EXPECT_EQ(log.count("toml " + (dir / "bad.toml") + " error"), 1);
}

TEST(StretchLog, TheFirstLineOfAStretchIsSaidAndTheRestCountedIntoTheNext) {
    auto now = std::chrono::steady_clock::time_point{};
    zek::calder::StretchLog log(std::chrono::seconds(60), [&] { return now; });
    std::vector<std::string> said;
    const auto note = [&] { log([&](const std::string& held) { said.push_back("line" + held); }); };
    note();
    // A thousand calls 10 ms apart cover 10 s of the 60 s stretch, so each is held back and
    // counted. Another 60 s brings the clock to 70 s, and the next line carries the 1000; after 61
    // quiet seconds nothing is held and the line goes out bare.
    for (int i = 0; i < 1000; ++i) {
        now += std::chrono::milliseconds(10);
        note();
    }
    EXPECT_EQ(said, std::vector<std::string>{"line"});
    now += std::chrono::seconds(60);
    note();
    now += std::chrono::seconds(61);
    note();
    EXPECT_EQ(said, (std::vector<std::string>{"line", "line (1000 more since the last)", "line"}));
}
