// Request records and the in-process client interfaces.
#include <gtest/gtest.h>

#include "IReceiveInterface.h"
#include "JSONRequest.h"
#include "LogCapture.h"

TEST(JSONRequest, FromWebSocketFrames) {
    LogCapture log;
    const JSONRequest inOrder(R"({"request":"GET","url":"/api/v2/a","body":{"b":1}})");
    EXPECT_EQ(inOrder.request(), 1);
    EXPECT_EQ(inOrder.url(true), "/api/v2/a");
    EXPECT_EQ(inOrder.url(false), "/api/v2/a");
    EXPECT_EQ(inOrder.body(), R"({"b":1})");
    EXPECT_TRUE(inOrder.isInitialized());
    EXPECT_EQ(log.count("Unhandled request type"), 0);

    // Members before the method, however many, write nothing; a message without a method writes
    // one line, once a stretch (the next such messages are counted into a later line).
    std::string many = "{";
    // 20,000 members stand before the method, so a parser that logged at each member read without
    // a known method would show up in the count at once.
    for (int i = 0; i < 20000; ++i)
        many += "\"k" + std::to_string(i) + "\":1,";
    const JSONRequest methodLast(many + R"("url":"/api/v2/a","body":{"b":1},"request":"GET"})");
    EXPECT_TRUE(methodLast.isInitialized());
    EXPECT_EQ(methodLast.body(), R"({"b":1})");
    EXPECT_EQ(log.count("Unhandled request type"), 0);
    EXPECT_FALSE(JSONRequest(many + R"("url":"/api/v2/a"})").isInitialized());
    EXPECT_EQ(log.count("Unhandled request type"), 1);

    struct Case {
        const char* method;
        std::uint16_t expected;
    };
    // The rows show that the method is not compared as a whole word: GARBAGE gives the same 1 as
    // GET, PATCH gives 2 and PUX 4. Lower-case get gives 0, the one value here that leaves the
    // request uninitialized.
    for (const Case& c : {Case{"PUX", 4}, Case{"PATCH", 2}, Case{"get", 0}, Case{"GARBAGE", 1}, Case{"DELETE", 8}}) {
        const JSONRequest r(std::string(R"({"request":")") + c.method + R"("})");
        EXPECT_EQ(r.request(), c.expected) << c.method;
        EXPECT_EQ(r.isInitialized(), c.expected != 0) << c.method;
    }

    // The body is kept as JSON text, so a string keeps its quotes.
    EXPECT_EQ(JSONRequest(R"({"request":"GET","body":"x"})").body(), "\"x\"");
    // The url keeps its JSON escapes: the frame holds two backslashes between a and b, and so does
    // the result.
    EXPECT_EQ(JSONRequest(R"({"request":"GET","url":"/a\\b"})").url(false), "/a\\\\b");

    EXPECT_FALSE(JSONRequest("[1,2]").isInitialized());
    EXPECT_FALSE(JSONRequest("plain text").isInitialized());
    EXPECT_FALSE(JSONRequest("").isInitialized());
    // Still one line, though get above named no known method either: within a stretch such
    // messages are only counted.
    EXPECT_EQ(log.count("Unhandled request type"), 1);
}

TEST(JSONRequest, FromHttpWithHeadersPrefixAndAppendedFields) {
    LogCapture log;
    EXPECT_FALSE(JSONRequest("/api/v2/x", "POST", "{").isInitialized());
    EXPECT_EQ(log.count("JSON Validation Failed: 1 bytes"), 1) << "an unparsable body is shown by its length only";
    // An empty body is accepted even for POST, while an empty URL is not, and that refusal logs
    // the method.
    EXPECT_TRUE(JSONRequest("/api/v2/x", "POST", "").isInitialized());
    EXPECT_FALSE(JSONRequest("", "GET", "").isInitialized());
    EXPECT_EQ(log.count("Unhandled request type: GET"), 1);

    JSONRequest r("/api/v2/config/user", "GET", "");
    r.deleteUrlPrefix("/api/v2");
    EXPECT_EQ(r.url(false), "/config/user");
    EXPECT_EQ(r.url(true), "/api/v2/config/user");
    // The first value of a header stays when the same name is added again, and names are looked up
    // with their case, so x-a finds nothing.
    r.addHeader("X-A", "1");
    r.addHeader("X-A", "2");
    EXPECT_EQ(r.getHeader("X-A"), "1");
    EXPECT_EQ(r.getHeader("x-a"), "");

    struct Case {
        const char* body;
        const char* after;
    };
    // appendField adds a member to an object and starts an object for an empty body, but leaves an
    // array or a text that is not JSON as it came.
    for (const Case& c : {Case{R"({"a":1})", R"({"a":1,"name":"n"})"}, Case{"", R"({"name":"n"})"}, Case{"[1]", "[1]"},
                          Case{"not json", "not json"}}) {
        JSONRequest withBody("/x", "PUT", c.body);
        withBody.appendField("name", "n");
        EXPECT_EQ(withBody.body(), c.after) << c.body;
    }
}

// What no store of calder can keep as it came is refused where it comes in, over HTTP and the
// WebSocket alike, naming the member and why; the escapes of every other text pass.
TEST(JSONRequest, TextNoStoreCanKeepIsRefusedWithItsMember) {
    const struct {
        std::string body;
        const char* path;  // nullptr: taken
        const char* fault;
    } cases[] = {
        {R"({"site":"a\\b","d":"say \"hi\"","e":"\ud83d\ude00 )"
         "\xF0\x9F\x98\x80"
         R"(","t":"a\tb\u0001"})",
         nullptr, nullptr},
        {R"({"site":"a\u0000b"})", "/site", "a NUL (\\u0000)"},
        {"{\"site\":\"/bad\xff\xfe\"}", "/site", "not UTF-8"},
        {"{\"a\":{\"b\":[1,\"x\",\"\xc0\xaf\"]}}", "/a/b/2", "not UTF-8"},
        {"{\"/bad\xff\":{\"description\":\"x\"}}", " (a member name)", "not UTF-8"},
        {R"({"s":"\ud800"})", "/s", "half of a surrogate pair"},
        {R"({"s":"\ud800x"})", "/s", "half of a surrogate pair"},
        {R"({"s":"\ude00\ud83d"})", "/s", "half of a surrogate pair"},
        {R"({"p":{"old":"a","new":"b\u0000c"}})", "/p/new", "a NUL (\\u0000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const JSONRequest http("/api/v2/par/events", "PUT", c.body);
        // The same body inside a frame is reached through the frame's own object, so each path in
        // the error starts one level higher, for example /body/site instead of /site.
        const JSONRequest ws(R"({"request":"PUT","url":"/api/v2/par/events","body":)" + c.body + "}");
        EXPECT_EQ(http.isInitialized(), c.path == nullptr);
        EXPECT_EQ(ws.isInitialized(), c.path == nullptr);
        if (c.path == nullptr)
            continue;
        // A member name at the top stands at the body's path itself.
        const std::string path = c.path[0] == ' ' ? std::string("/") + c.path : c.path;
        EXPECT_EQ(http.error(), "Invalid text for: " + path + ": " + c.fault);
        const std::string framed =
            c.path[0] == ' ' ? std::string("/body") + c.path : std::string("/body") + c.path;
        EXPECT_EQ(ws.error(), "Invalid text for: " + framed + ": " + c.fault);
    }
    // Bodies that end inside a string's escape are refused, never thrown on.
    for (const char* body : {R"({"s":"ab\)", R"({"s":"\u12)", R"({"s":"x\)", "\"\\"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(JSONRequest("/api/v2/par/events", "PUT", body).isInitialized());
    }
}

TEST(JSONRequest, DumpMasksCredentials) {
    LogCapture log;
    JSONRequest r("/api/v2/doLogin", "POST",
                  R"({"user":"admin","password":"s3cret","x":{"TolkPasswordPORT":"p0rt","old":"o1","New":"n1","confirm":"c1"}})");
    // Masking goes by member name, nested objects included: password and TolkPasswordPORT are
    // hidden, and so are old, New and confirm. The user name stays readable.
    r.dump();
    const std::string text = log.text();
    for (const char* secret : {"s3cret", "p0rt", "o1", "n1", "c1"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(text.find(R"("user":"admin")"), std::string::npos) << text;
}

TEST(ClientInterfaces, EmptyAndCallbackInterfaces) {
    LogCapture log;
    auto empty = std::make_shared<CEmptyInterface>(UserInfo("admin", ""));
    // With no client behind it, a body still counts as delivered, while sendError and the raw,
    // header and empty sends return false.
    EXPECT_TRUE(empty->send("{}", "/x", Permission::eptGet));
    EXPECT_FALSE(empty->sendError({}, "/x"));
    EXPECT_TRUE(empty->close());
    EXPECT_EQ(empty->getId(), "");
    EXPECT_FALSE(empty->send("ab", 2));
    EXPECT_FALSE(empty->send(HeaderMap{}));
    EXPECT_FALSE(empty->send());

    auto none = std::make_shared<CCallbackInterface>(UserInfo("admin", ""), nullptr);
    EXPECT_FALSE(none->send("b", "/u", Permission::eptPost));
    EXPECT_FALSE(none->sendError({}, "/u"));

    std::vector<std::array<std::string, 3>> calls;
    auto cb = std::make_shared<CCallbackInterface>(UserInfo("admin", "s"),
                                                   [&](const std::string& a, const std::string& b, const std::string& c) {
                                                       calls.push_back({a, b, c});
                                                       // The second call gets false, which sendError must
                                                       // hand on to its caller.
                                                       return calls.size() != 2;
                                                   });
    EXPECT_TRUE(cb->send("body", "/u", Permission::eptDelete));
    // Only the first of several records reaches the callback, and an empty list still makes a
    // call, with empty texts.
    ErrorStructVector two{{calder_errors::eBadRequest, "m1", "d1"}, {calder_errors::eNotFound, "m2", "d2"}};
    EXPECT_FALSE(cb->sendError(two, "/v"));
    EXPECT_TRUE(cb->sendError({}, "/w"));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::array<std::string, 3>{"body", "", "/u"}));
    EXPECT_EQ(calls[1], (std::array<std::string, 3>{"m1", "d1", "/v"}));
    EXPECT_EQ(calls[2], (std::array<std::string, 3>{"", "", "/w"}));

    cb->setUser("guest");
    EXPECT_EQ(cb->user(), "guest");
    EXPECT_EQ(log.count("debug Request is changing user level: guest"), 1);
    cb->setSessionId("t");
    EXPECT_EQ(cb->userInfo().sessionId, "t");
}
