/*
 * Holds the JSON and XML checks to their limits on depth and size, and takes an update record
 * through writing and reading back. Inputs are built exactly at a limit and one step beyond it,
 * and some run to millions of characters, where a scan that recursed for each level would run out
 * of stack. parseJson answers with an empty string on success and otherwise with the reason.
 */
#include "platform/ParseBounds.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/BoundedJson.h"
#include "platform/UpdateRecord.h"

namespace {

// Three levels give "[[[]]]"; none give an empty text.
std::string nestedJson(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Two levels give "<a><a></a></a>".
std::string nestedXml(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += "<a>";
    for (std::size_t i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

TEST(ParseBounds, NestingIsCountedWithoutParsingWhatStringsAndMarkupHold) {
    const int limit = platform::kMaxNesting;
    // The limit itself is still allowed; only one level more is too deep.
    EXPECT_FALSE(platform::jsonNestsDeeper(nestedJson(limit)));
    EXPECT_TRUE(platform::jsonNestsDeeper(nestedJson(limit + 1)));
    // Nothing is ever closed here: depth counts as soon as it is reached, whether or not the text
    // is well formed.
    EXPECT_TRUE(platform::jsonNestsDeeper(std::string(10'000'000, '{')));
    // Brackets in strings, escaped quotes included, are text.
    EXPECT_FALSE(
        platform::jsonNestsDeeper("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]"));
    // A limit passed by the caller replaces the default, and again exactly that many levels pass.
    EXPECT_FALSE(platform::jsonNestsDeeper(std::string(1000, '[') + std::string(1000, ']'), 1000));

    EXPECT_FALSE(platform::xmlNestsDeeper(nestedXml(limit)));
    EXPECT_TRUE(platform::xmlNestsDeeper(nestedXml(limit + 1)));
    std::string million;
    for (int i = 0; i < 1'000'000; ++i)
        million += "<a>";
    EXPECT_TRUE(platform::xmlNestsDeeper(million));
    EXPECT_FALSE(platform::xmlNestsDeeper(std::string(1'000'000, '<'))) << "one tag that never ends";
    // Empty elements, comments, CDATA, instructions, the document type and quoted '>' open nothing.
    std::string flat = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ELEMENT r ANY>]><r>";
    for (int i = 0; i < 200; ++i)
        flat += "<e a=\"x>y\"/><!-- <a><a> --><![CDATA[<a><a>]]><?p <a> ?>";
    flat += "</r>";
    // With a limit of 1 only the r element may count, so a single construct above taken for an
    // opening tag would fail this.
    EXPECT_FALSE(platform::xmlNestsDeeper(flat, 1));
}

TEST(ParseBounds, RapidJsonParsesWithinTheBoundsAndSaysWhyNot) {
    rapidjson::Document doc;
    EXPECT_EQ(platform::parseJson(doc, nestedJson(platform::kMaxNesting)), "");
    EXPECT_TRUE(doc.IsArray());
    // Refused before the parser sees it: a parse error and a null document, as for bad text.
    for (const std::string& text : {nestedJson(platform::kMaxNesting + 1), std::string(1'000'000, '[')}) {
        // The expected text spells out kMaxNesting as 64 and has to change with it.
        EXPECT_EQ(platform::parseJson(doc, text), "nested deeper than 64 levels");
        EXPECT_TRUE(doc.HasParseError());
        EXPECT_TRUE(doc.IsNull());
    }
    // The text has 5 bytes, one more than allowed.
    EXPECT_EQ(platform::parseJson(doc, "[1,2]", 4), "larger than 4 bytes");
    EXPECT_TRUE(doc.HasParseError());
    // The text stops after 5 bytes, where a value should follow, so the error is placed at its
    // end.
    const std::string bad = platform::parseJson(doc, "{\"a\":");
    EXPECT_NE(bad.find(" at byte 5"), std::string::npos) << bad;
    // These are 20 bytes with 0 passed as the size, and the refusal is for depth, not size.
    EXPECT_EQ(platform::parseJson(doc, nestedJson(10), 0, 5), "nested deeper than 5 levels");
}

TEST(UpdateRecord, OneLineWrittenAndReadBackAndNothingElseTakenForOne) {
    // The quotes and the newline in the module have to be escaped, so that the only real newline
    // is the one ending the record.
    const std::string line = platform::updateRecordLine("failed", 10, 4, "Package refused: a \"quote\"\n");
    EXPECT_EQ(line,
              "{\"state\":\"failed\",\"size\":10,\"received\":4,\"module\":\"Package refused: a "
              "\\\"quote\\\"\\n\"}\n");
    const platform::UpdateRecord record = platform::parseUpdateRecord(line);
    EXPECT_TRUE(record.valid);
    EXPECT_EQ(record.state, "failed");
    EXPECT_EQ(record.module, "Package refused: a \"quote\"\n");
    EXPECT_EQ(record.size, 10u);
    EXPECT_EQ(record.received, 4u);
    EXPECT_TRUE(platform::saysItsEnd(record.module));
    EXPECT_TRUE(platform::saysItsEnd("Rebooting: quor_update ended with 0 before its reboot"));
    EXPECT_TRUE(platform::saysItsEnd("Receiver resumed"));
    EXPECT_FALSE(platform::saysItsEnd("Application firmware"));
    EXPECT_FALSE(platform::saysItsEnd(""));
    // In turn: nothing, an object without a state, an array that merely contains the word, a state
    // nested too deep, and a well-formed record whose module is too long.
    for (const std::string& text : {std::string(), std::string("{\"size\":1}"), std::string("[\"state\"]"),
                                    "{\"state\":" + std::string(1'000'000, '[') + "}",
                                    "{\"state\":\"done\",\"module\":\"" + std::string(70'000, 'm') + "\"}"}) {
        EXPECT_FALSE(platform::parseUpdateRecord(text).valid) << text.substr(0, 40);
    }
}

}  // namespace
