// The HTTP client interface over a real connection (curl is the client), its reply composition,
// and the session id of a request's cookie.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "CHTTPInterface.h"
#include "LogCapture.h"
#include "SocketHarness.h"
#include "TestSupport.h"
#include "UserManagement.h"

namespace {

using namespace std::chrono_literals;

// curl's output for one command line (arguments after the URL base are paths on the harness).
std::string curl(testsupport::TempDir& dir, std::vector<std::string> args) {
    // The options go in front of the caller's arguments, in this function's own copy. Curl's limit
    // of 60 s is shorter than the wait of 120 s, so a stuck transfer ends with curl's own error
    // status.
    args.insert(args.begin(), {"/usr/bin/curl", "-s", "--max-time", "60"});
    testsupport::ChildProcess child(args, {}, dir.path());
    const auto status = child.wait(120s);
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // string; a failed curl is recorded and its output is still handed back.
    EXPECT_EQ(status, std::optional<int>(0)) << child.err();
    return child.out();
}

TEST(HttpInterface, JsonAnswerByteForByte) {
    HttpHarness server([](const std::shared_ptr<HttpSession>& session) {
        auto client = std::make_shared<CHTTPInterface>(session, UserInfo("admin", "S"));
        client->addExtraHeader("Access-Control-Allow-Origin", "*");
        // The body goes out as given: the xx behind the closing brace makes it no valid JSON, yet
        // all 17 bytes must arrive, 15 for the object and 2 more.
        EXPECT_TRUE(client->send(R"({"a":"0123456"})" "xx", "/api/v2/x", Permission::eptGet));
    });
    testsupport::TempDir dir{"calderhttp"};
    const std::string body = R"({"a":"0123456"})" "xx";
    ASSERT_EQ(body.size(), 17u);
    // The whole reply is compared, so an additional header or another order fails. The extra
    // header stands before Content-Length.
    EXPECT_EQ(curl(dir, {"-i", "--raw", "http://127.0.0.1:" + std::to_string(server.port()) + "/"}),
              "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 17\r\n\r\n" + body);
}

TEST(HttpInterface, ChunkedAnswerArrivesWhole) {
    std::string data;
    // The letters repeat every 26 bytes and 4096 is no multiple of 26: the second chunk starts
    // with 'o', so lost or swapped parts show up in the comparison.
    for (int i = 0; i < 4096 + 255; ++i) data += static_cast<char>('a' + i % 26);
    HttpHarness server([&](const std::shared_ptr<HttpSession>& session) {
        auto client = std::make_shared<CHTTPInterface>(session, UserInfo("admin", "S"));
        HeaderMap headers{{"Transfer-Encoding", "chunked"}, {"Content-Disposition", "attachment; filename=\"f\""}};
        // The headers go first and on their own; each later call with a pointer and a length adds
        // one chunk. The handler runs for both curl calls below, so data must outlive them.
        EXPECT_TRUE(client->send(headers));
        EXPECT_TRUE(client->send(data.data(), 4096));
        EXPECT_TRUE(client->send(data.data() + 4096, 255));
        EXPECT_TRUE(client->send(data.data(), 0));
        EXPECT_FALSE(client->send()) << "the end of a chunked answer reports false";
        EXPECT_FALSE(client->send("{}", "/x", Permission::eptGet)) << "a second answer is refused";
    });
    testsupport::TempDir dir{"calderhttp"};
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    testsupport::writeFile(dir / "want", data);
    curl(dir, {"-o", dir / "got", url});
    // Curl has taken the chunk framing off here, so the file must equal the data exactly; cmp ends
    // with 0 only for identical files.
    testsupport::ChildProcess cmp({"/usr/bin/cmp", dir / "want", dir / "got"}, {}, dir.path());
    EXPECT_EQ(cmp.wait(60s), std::optional<int>(0)) << cmp.out();
    // On the wire: the hexadecimal lengths, and the empty chunk that a client reads as the end.
    const std::string raw = curl(dir, {"-i", "--raw", url});
    EXPECT_NE(raw.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Content-Length"), std::string::npos);
    // 4096 is 1000 in hexadecimal and 255 is ff. The first length follows directly on the blank
    // line that ends the headers.
    EXPECT_NE(raw.find("\r\n\r\n1000\r\n"), std::string::npos);
    EXPECT_NE(raw.find("\r\nff\r\n"), std::string::npos);
    // The last five bytes are the empty chunk, which also shows that the refused second answer put
    // nothing behind it.
    EXPECT_EQ(raw.substr(raw.size() - 5), "0\r\n\r\n");
}

TEST(HttpInterface, ErrorReplyTakesTheFirstCodeAndAnswersOnce) {
    LogCapture log;
    HttpHarness server([](const std::shared_ptr<HttpSession>& session) {
        auto client = std::make_shared<CHTTPInterface>(session, UserInfo("admin", "S"));
        // Two names that differ only in case are both kept and sent in the order they were added;
        // neither replaces the other.
        client->addExtraHeader("X-Twice", "1");
        client->addExtraHeader("x-twice", "2");
        ErrorStructVector errors{{calder_errors::eUnauthorized, "Request not authorized", "Token undefined"},
                                 {calder_errors::eBadRequest, "Cannot satisfy the request", "Invalid URL requested"}};
        EXPECT_TRUE(client->sendError(errors, "/x"));
        // The first sendError has used up the one answer. This call and the two sends after it are
        // refused and logged, which gives the three entries counted at the end.
        EXPECT_FALSE(client->sendError(errors, "/x"));
        EXPECT_FALSE(client->send("{}", "/x", Permission::eptGet));
        EXPECT_FALSE(client->send("ab", 2));
    });
    testsupport::TempDir dir{"calderhttp"};
    const std::string body =
        R"([{"message":"Request not authorized","details":"Token undefined","code":"401"},)"
        R"({"message":"Cannot satisfy the request","details":"Invalid URL requested","code":"400"}])";
    const std::string raw = curl(dir, {"-i", "http://127.0.0.1:" + std::to_string(server.port()) + "/"});
    // The status line takes 401 from the first record, while the body lists both records in their
    // order, with the codes as strings.
    EXPECT_EQ(raw, "HTTP/1.1 401 Unauthorized\r\nX-Twice: 1\r\nx-twice: 2\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(log.count("Request already answered"), 3);
}

TEST(HttpInterface, KeptAliveConnectionAnswersInOrder) {
    int served = 0;
    HttpHarness server([&](const std::shared_ptr<HttpSession>& session) {
        auto client = std::make_shared<CHTTPInterface>(session, UserInfo("admin", "S"));
        // The path joined with a running number shows both which request is answered and in what
        // order: /first gives /first1, then /second gives /second2.
        client->send(std::string(session->request().target()) + std::to_string(++served), "", Permission::eptGet);
    });
    testsupport::TempDir dir{"calderhttp"};
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(curl(dir, {base + "/first", base + "/second"}), "/first1/second2");
    server.stop();
    // Curl got both URLs in one command and reuses a connection that stays open; a server that
    // closed it after the first answer would count 2.
    EXPECT_EQ(server.connections, 1);
}

TEST(HttpReplies, CompositionRules) {
    // A Content-Length given by the caller is recognised in any case of letters, and no second one
    // is added.
    EXPECT_EQ(CHTTPInterface::composeReply(200, {{"content-length", "3"}}, "abc"),
              "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc");
    // Chunked replies carry no Content-Length; here too the case of the name and of the value does
    // not matter.
    EXPECT_EQ(CHTTPInterface::composeReply(200, {{"TRANSFER-ENCODING", "Chunked"}}, ""),
              "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n");
    EXPECT_EQ(CHTTPInterface::composeReply(405, {}, ""), "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(CHTTPInterface::composeReply(299, {}, "x"), "HTTP/1.1 \r\nContent-Length: 1\r\n\r\nx");
    // An empty error list has no status of its own.
    EXPECT_EQ(CHTTPInterface::composeErrorReply({}, {}), "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\n[]");
    const ErrorStructVector one{{calder_errors::eBadRequest, "Cannot satisfy the request", "Invalid URL requested"}};
    const std::string reply = CHTTPInterface::composeErrorReply(one, {{"Access-Control-Allow-Origin", "*"}});
    // Compares the head only, up to and including the blank line, whose four characters are the +
    // 4. The 89 bytes are the JSON list with its one record.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
              "HTTP/1.1 400 Bad Request\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 89\r\n\r\n");
    // The status is the first refusal's: records of partial content before it are no success.
    const ErrorStructVector partial{{calder_errors::ePartialContent, "Partial content", "nosuch"},
                                    {calder_errors::eBadRequest, "Refused", "par.x"}};
    EXPECT_EQ(CHTTPInterface::composeErrorReply(partial, {}).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    // With no refusal in the list, the status of the partial content itself is used.
    const ErrorStructVector onlyPartial{{calder_errors::ePartialContent, "Partial content", "nosuch"}};
    EXPECT_EQ(CHTTPInterface::composeErrorReply(onlyPartial, {}).rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
}

TEST(HttpSessionId, FromTheCookieWithoutLoggingIt) {
    LogCapture log;
    // The id ends before the semicolon and may contain an underscore; one that begins with a
    // hyphen counts as none. The order matters for the log: "User=token:", 11 bytes long, is the
    // first cookie without an id and so the one that is told.
    const std::pair<std::string, std::string> rows[] = {
        {"User=token:abc_12", "abc_12"},
        {"other=1; User=token:T0k3n; x=y", "T0k3n"},
        {"User=token:", ""},
        {"User=token:-abc", ""},
        {"", ""},
    };
    for (const auto& [cookie, want] : rows) EXPECT_EQ(socketadapter::sessionIdFromCookie(cookie), want) << cookie;
    // Told by its length only, and once a stretch: the second such cookie is counted, not told.
    EXPECT_EQ(log.count("User token not found: a cookie of 11 bytes"), 1);
    EXPECT_EQ(log.count("User token not found"), 1);
    EXPECT_EQ(log.count("User cookie empty"), 1);
    // The log names a session by its reference, a text of 8 characters, so that the id itself and
    // the other parts of the cookie stay out of it.
    EXPECT_EQ(log.count("Using session id: " + UserManagement::reference("T0k3n")), 1);
    EXPECT_EQ(log.count("T0k3n"), 0);
    EXPECT_EQ(log.count("other=1"), 0);
    EXPECT_EQ(UserManagement::reference("T0k3n").size(), 8u);
}

// The adapter base over a stand-in server type.
struct NoServer {};
// The session type is a plain string and getCookie returns it unchanged, so a test hands the
// cookie text straight to getUserInfo.
class CookieAdapter : public ISocketAdapter<NoServer, std::string> {
  public:
    using ISocketAdapter::ISocketAdapter;
    void start() override {}
    void stop() override {}
    std::string getCookie(const std::string& session) const override { return session; }
};

TEST(HttpSessionId, UserInfoCarriesTheGroup) {
    // The user management is one instance for the whole process; the session is registered before
    // the lookup and removed at the end, so that other tests do not find it.
    UserManagement::instance()->registerSession("G1", "user");
    // Without a server the adapter reports itself as not initialized, yet the lookup of a user by
    // cookie still works.
    CookieAdapter none(nullptr);
    EXPECT_FALSE(none.isInitialized());
    const auto info = none.getUserInfo("a=b; User=token:G1");
    EXPECT_EQ(info.user, "user");
    EXPECT_EQ(info.sessionId, "G1");
    EXPECT_EQ(none.getUserInfo("nothing").user, "");
    UserManagement::instance()->removeSession("G1");
}

}  // namespace
