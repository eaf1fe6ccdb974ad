// What a store's text format cannot carry.
#include <gtest/gtest.h>

#include "platform/TextCheck.h"

namespace {

TEST(TextCheck, Utf8AndXmlFaultsNameWhatAndWhere) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        const char* utf8;  // empty: valid UTF-8
        const char* xml;   // empty: XML carries it
    } cases[] = {
        {"", "", ""},
        {"a\\b \"q\" <&> \t\n\r", "", ""},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "", ""},  // up to U+10FFFF
        {"a\x7f", "", ""},                                                  // DEL is an XML character
        {"ab\xFF", "invalid UTF-8 at byte 3", "invalid UTF-8 at byte 3"},
        {"a\xC3", "invalid UTF-8 at byte 2", "invalid UTF-8 at byte 2"},  // cut
        {"a\xC0\xAF", "invalid UTF-8 at byte 2", "invalid UTF-8 at byte 2"},  // overlong
        {"\xED\xA0\x80", "invalid UTF-8 at byte 1", "invalid UTF-8 at byte 1"},  // a surrogate
        {"\xF4\x90\x80\x80", "invalid UTF-8 at byte 1", "invalid UTF-8 at byte 1"},  // past U+10FFFF
        {"a\0b"s, "", "a NUL at byte 2"},
        {"ab\x01", "", "a control character (0x01) at byte 3"},
        {"\x1f", "", "a control character (0x1f) at byte 1"},
        {"a\xEF\xBF\xBE", "", "U+FFFE at byte 2"},
        {"\xEF\xBF\xBF", "", "U+FFFF at byte 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::utf8Fault(c.text), c.utf8);
        EXPECT_EQ(platform::xmlTextFault(c.text), c.xml);
    }
}

}  // namespace
