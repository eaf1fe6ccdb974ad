/*
 * Checks the parsing of what a client sends: URL-encoded forms, header values and parameters, and
 * multipart bodies with uploads. The multipart tests feed Service::readBody through a callback
 * that stands in for the connection, so a test decides how the bytes are split and whether they
 * run out early. Its result is 0 on success or the HTTP status to answer with.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "framework/Http.h"
#include "framework/Service.h"
#include "framework/Widgets.h"

namespace {

namespace fw = orvelle::framework;

TEST(OrvelleHttpTest, UrlEncodedFormsKeepOrderAndRepeats) {
    // "x" without an equals sign gets an empty value, the empty pair in "&&" is skipped, and "%zz"
    // and "%4" stay as they are because they are not complete escapes.
    EXPECT_EQ(
        fw::parseUrlEncoded("hostname=rx+1&language=&x&&sel=a&sel=b%26c&%zz=%4"),
        (fw::FormValues{
            {"hostname", "rx 1"}, {"language", ""}, {"x", ""}, {"sel", "a"}, {"sel", "b&c"}, {"%zz", "%4"}}));
    EXPECT_TRUE(fw::parseUrlEncoded("").empty());
    // With false a plus sign stays a plus; only the percent escapes are decoded.
    EXPECT_EQ(fw::urlDecode("a%2Fb+c%41", false), "a/b+cA");
    EXPECT_EQ(fw::urlDecode(fw::urlEncode("a b&c=d/é\n")), "a b&c=d/é\n");
    // The length is given because the expected text starts with a NUL, at which a plain literal
    // would end.
    EXPECT_EQ(fw::urlDecode("%00x"), std::string("\0x", 2));
}

TEST(OrvelleHttpTest, EscapingAndHeaderSafety) {
    EXPECT_EQ(fw::escapeHtml("<b id=x>\"'&"), "&lt;b id=x&gt;&quot;&#39;&amp;");
    EXPECT_TRUE(fw::isSafeHeaderValue("attachment; filename=\"a.tgz\""));
    for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
        EXPECT_FALSE(fw::isSafeHeaderValue(bad));
    // Quotes, the backslash, line ends and the DEL character are dropped, not replaced.
    EXPECT_EQ(fw::attachmentName("rx\"1\\\r\n\x7f'.tgz"), "rx1.tgz");
}

TEST(OrvelleHttpTest, ContentTypeAndParameters) {
    // Parameters and blanks are cut off and the type is lowered, so callers can compare it
    // directly.
    EXPECT_EQ(fw::mediaType(" Application/JSON ; charset=utf-8"), "application/json");
    EXPECT_EQ(fw::mediaType("text/plain"), "text/plain");
    struct Case {
        std::string value, name, expected;
    };
    // Parameter names match in any case. A semicolon within quotes does not end the value, and \"
    // in it stands for a quote. A missing parameter and one without a value both give "".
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

namespace {

namespace mfw = orvelle::framework;

struct Upload {
    mfw::Request request;
    int status = 0;
};

// The body as the service reads it, in pieces of `piece` bytes.
int readMultipart(mfw::Service& service, mfw::Context& context, const std::string& body, std::size_t piece) {
    std::size_t offset = 0;
    return service.readBody(context.request, body.size(), [&](char* buffer, std::size_t n) -> long {
        // The least of the room offered, the piece size and what is left; once the body is used up
        // this is 0, which tells the reader that no more will come.
        const std::size_t take = std::min({n, piece, body.size() - offset});
        std::memcpy(buffer, body.data() + offset, take);
        offset += take;
        return static_cast<long>(take);
    });
}

TEST(OrvelleMultipartTest, FieldsAndSpooledFilesWhateverThePieces) {
    testsupport::TempDir spool{"orvelle-spool"};
    mfw::Service service{mfw::Settings()};
    service.setSpoolFolder(spool.path());
    // The upload contains "\r\n--b0undar y", which starts like the boundary and then differs, so
    // the parser must give back bytes it had held as a possible end. The text before the first
    // boundary must be ignored.
    const std::string body =
        "preamble\r\n--b0undary\r\nContent-Disposition: form-data; name=\"_1\"\r\n\r\nrover\r\n"
        "--b0undary\r\nContent-Disposition: form-data; name=\"fwupload\"; filename=\"fw.itb\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n\xd0\x0d\xfe\xed\r\n--b0undar y\r\n--b0undary--\r\n";
    // Small pieces split the boundaries and part headers across reads; with 4096 the whole body
    // comes at once.
    for (std::size_t piece : {1u, 3u, 7u, 4096u}) {
        std::string path;
        {
            // The Context lives only in this block, as the spooled file must be gone once its
            // request is.
            mfw::Context c;
            c.request.contentType = "multipart/form-data; boundary=b0undary";
            ASSERT_EQ(readMultipart(service, c, body, piece), 0) << piece;
            EXPECT_EQ(c.request.postValue("_1"), "rover");
            ASSERT_EQ(c.request.files.size(), 1u);
            const mfw::UploadedFile& f = c.request.files[0];
            EXPECT_EQ(f.filename, "fw.itb");
            EXPECT_EQ(f.mimeType, "application/octet-stream");
            EXPECT_EQ(testsupport::readFile(f.path), "\xd0\x0d\xfe\xed\r\n--b0undar y");
            // 4 bytes of magic, 2 of line end and 11 of the false boundary.
            EXPECT_EQ(f.size, 17u);
            path = f.path;

            mfw::File widget;
            widget.name("fwupload");
            // Limits are inclusive: 17 bytes pass with a maximum of 17 and fail below with 16.
            widget.limits(1, 17);
            widget.addMagic("\xd0\x0d\xfe\xed");
            widget.filename(".*\\.itb");
            c.request.method = "POST";
            widget.load(c.request);
            EXPECT_TRUE(widget.validate());
            widget.limits(1, 16);
            EXPECT_FALSE(widget.validate());
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << "left in the spool";
    }
}

TEST(OrvelleMultipartTest, LimitsAndBrokenBodies) {
    testsupport::TempDir spool{"orvelle-spool"};
    mfw::Service service{mfw::Settings()};
    service.setSpoolFolder(spool.path());
    // The declared length is separate from the body, so a case can announce more bytes than it
    // delivers.
    const auto status = [&](const std::string& type, const std::string& body, unsigned long long length) {
        mfw::Context c;
        c.request.contentType = type;
        std::size_t offset = 0;
        return service.readBody(c.request, length, [&](char* buffer, std::size_t n) -> long {
            const std::size_t take = std::min(n, body.size() - offset);
            std::memcpy(buffer, body.data() + offset, take);
            offset += take;
            return static_cast<long>(take);
        });
    };
    const std::string mp = "multipart/form-data; boundary=B";
    // One byte more than 64 KiB in a plain field, which is too large although the whole body is
    // far below the multipart limit.
    const std::string bigField =
        "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(64 * 1024 + 1, 'x') + "\r\n--B--";
    EXPECT_EQ(status(mp, bigField, bigField.size()), 413);
    EXPECT_EQ(status(mp, "", mfw::Service::kMultipartLimit + 1), 413);  // refused before reading
    EXPECT_EQ(status("application/x-www-form-urlencoded", "", mfw::Service::kFormBodyLimit + 1), 413);
    // 60 bytes are announced but only 50 come, so the body ends before a closing boundary.
    EXPECT_EQ(status(mp, "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv", 60), 400);  // no end
    EXPECT_EQ(status(mp, "--B\r\nContent-Type: text/plain\r\n\r\nv\r\n--B--", 40), 400);
    EXPECT_EQ(status("multipart/form-data", "--\r\n", 4), 400);  // no boundary
    // Without a spool folder a file part has nowhere to go, and the body is refused with 400.
    mfw::Service noSpool{mfw::Settings()};
    mfw::Context c;
    c.request.contentType = mp;
    const std::string withFile = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nv\r\n--B--";
    EXPECT_EQ(readMultipart(noSpool, c, withFile, 100), 400);
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
}

}  // namespace
