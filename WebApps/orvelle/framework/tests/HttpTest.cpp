#include <string>

#include <gtest/gtest.h>

#include "framework/Http.h"

namespace {

namespace fw = orvelle::framework;

TEST(OrvelleHttpTest, UrlEncodedFormsKeepOrderAndRepeats) {
    EXPECT_EQ(
        fw::parseUrlEncoded("hostname=rx+1&language=&x&&sel=a&sel=b%26c&%zz=%4"),
        (fw::FormValues{
            {"hostname", "rx 1"}, {"language", ""}, {"x", ""}, {"sel", "a"}, {"sel", "b&c"}, {"%zz", "%4"}}));
    EXPECT_TRUE(fw::parseUrlEncoded("").empty());
    EXPECT_EQ(fw::urlDecode("a%2Fb+c%41", false), "a/b+cA");
    EXPECT_EQ(fw::urlDecode(fw::urlEncode("a b&c=d/é\n")), "a b&c=d/é\n");
    EXPECT_EQ(fw::urlDecode("%00x"), std::string("\0x", 2));
}

TEST(OrvelleHttpTest, EscapingAndHeaderSafety) {
    EXPECT_EQ(fw::escapeHtml("<b id=x>\"'&"), "&lt;b id=x&gt;&quot;&#39;&amp;");
    EXPECT_TRUE(fw::isSafeHeaderValue("attachment; filename=\"a.tgz\""));
    for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
        EXPECT_FALSE(fw::isSafeHeaderValue(bad));
    EXPECT_EQ(fw::attachmentName("rx\"1\\\r\n\x7f'.tgz"), "rx1.tgz");
}

TEST(OrvelleHttpTest, ContentTypeAndParameters) {
    EXPECT_EQ(fw::mediaType(" Application/JSON ; charset=utf-8"), "application/json");
    EXPECT_EQ(fw::mediaType("text/plain"), "text/plain");
    struct Case {
        std::string value, name, expected;
    };
    for (const Case& c : {Case{"multipart/form-data; boundary=----abc", "boundary", "----abc"},
                          Case{"multipart/form-data; BOUNDARY=\"a;b \\\"c\"; x=1", "boundary", "a;b \"c"},
                          Case{"multipart/form-data; boundary=\"a;b\"; x=1", "x", "1"},
                          Case{"form-data; name=\"file\"; filename=\"fw.fit\"", "filename", "fw.fit"},
                          Case{"form-data; name=\"file\"", "filename", ""}, Case{"text/plain", "charset", ""},
                          Case{"text/plain; charset", "charset", ""}}) {
        EXPECT_EQ(fw::headerParameter(c.value, c.name), c.expected) << c.value;
    }
}

}  // namespace
