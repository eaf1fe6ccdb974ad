/*
 * Posts JSON-RPC bodies to a server with three bound methods and compares the replies as exact
 * text. Failures within the protocol are answered with status 200 and an error member, while a
 * wrong HTTP method, content type or origin gets an HTTP error before a bound method runs. Nesting
 * is tested both through the server and on the bounded JSON reader alone.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "framework/Json.h"
#include "framework/JsonRpc.h"
#include "framework/Service.h"

namespace {

namespace fw = orvelle::framework;

// Holds the server and the context of the latest request. calls counts only
// general_dynamic_status, which is enough to show whether a refused request got through to it.
struct Rpc {
    fw::JsonRpcServer server;
    fw::Context context;
    int calls = 0;
    Rpc() {
        server.bind("general_dynamic_status", [this] {
            ++calls;
            Json::Value v(Json::objectValue);
            v["boardTemp"] = "unknown";
            return v;
        });
        // The parameters of the bound function set what a call must pass: here one string, so []
        // fails on the number and [5] on the type.
        server.bind("wifi_get_channels",
                    [](const std::string& country) { return Json::Value("channels of " + country); });
        // The text of a CallError becomes the error member of the reply.
        server.bind("failing", []() -> Json::Value { throw fw::CallError("no status"); });
    }
    // Returns a reference into context, which the next post replaces, so a result must be read
    // before posting again.
    fw::Response& post(const std::string& body, const std::string& type = "application/json; charset=UTF-8",
                       const std::string& method = "POST", const std::string& origin = "") {
        context = fw::Context();
        context.request.method = method;
        context.request.contentType = type;
        context.request.body = body;
        // The server compares the Origin header, when there is one, with this host and port.
        context.request.environment["HTTP_HOST"] = "127.0.0.1:8080";
        if (!origin.empty())
            context.request.environment["HTTP_ORIGIN"] = origin;
        // The context is set only around main, since the server reads the request from it and
        // writes the response into it.
        server.setContext(&context);
        server.main("");
        server.setContext(nullptr);
        return context.response;
    }
};

TEST(OrvelleJsonRpcTest, CallsAndParameterCounts) {
    struct Case {
        std::string body, reply;
    };
    // Replies can be compared as text because JsonCpp keeps object members sorted: error, id,
    // result. A request whose id could be read gets it back even on failure; without an id it
    // counts as a notification and is refused with a null one.
    for (const Case& c :
         {Case{R"({"method":"general_dynamic_status","params":[],"id":2})",
               R"({"error":null,"id":2,"result":{"boardTemp":"unknown"}})"},
          Case{R"({"method":"general_dynamic_status","params":[1],"id":2})",
               R"({"error":"Invalid parametres number","id":2,"result":null})"},
          Case{R"({"method":"wifi_get_channels","params":["DE"],"id":"a"})",
               R"({"error":null,"id":"a","result":"channels of DE"})"},
          Case{R"({"method":"wifi_get_channels","params":[],"id":3})",
               R"({"error":"Invalid parametres number","id":3,"result":null})"},
          Case{R"({"method":"wifi_get_channels","params":[5],"id":3})",
               R"({"error":"Invalid parameter type","id":3,"result":null})"},
          Case{R"({"method":"failing","params":[],"id":4})", R"({"error":"no status","id":4,"result":null})"},
          Case{R"({"method":"nothing","params":[],"id":5})",
               R"({"error":"Method not found","id":5,"result":null})"},
          Case{R"({"method":"general_dynamic_status","params":[]})",
               R"({"error":"The notification call is not supported","id":null,"result":null})"},
          Case{R"({"method":"general_dynamic_status","id":1})",
               R"({"error":"Invalid JSON-RPC request","id":1,"result":null})"},
          Case{"not json", R"({"error":"Invalid JSON-RPC request","id":null,"result":null})"}}) {
        Rpc rpc;
        const fw::Response& r = rpc.post(c.body);
        EXPECT_EQ(r.status, 200) << c.body;
        EXPECT_EQ(r.body, c.reply) << c.body;
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
}

// A body nested past the board's bound is a bad request like any other, also far past JsonCpp's own
// limit (which it throws on); one within it is called.
TEST(OrvelleJsonRpcTest, ANestedBodyIsAnInvalidRequestNeverAThrow) {
    // The object around the arrays is a level too: 64 brackets make 65 levels, one more than
    // allowed, and 62 make 63, which pass. The brackets sit in the extra member "x", so the call
    // itself is complete and only the depth can spoil it.
    const auto nested = [](std::size_t levels) {
        return R"({"method":"general_dynamic_status","params":[],"id":2,"x":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    const std::string invalid = R"({"error":"Invalid JSON-RPC request","id":null,"result":null})";
    for (const std::size_t levels : {std::size_t{64}, std::size_t{2000}, std::size_t{100000}}) {
        Rpc rpc;
        EXPECT_EQ(rpc.post(nested(levels)).body, invalid) << levels;
        // The method named in the refused body must not have run.
        EXPECT_EQ(rpc.calls, 0);
    }
    Rpc rpc;
    EXPECT_EQ(rpc.post(nested(62)).body, R"({"error":null,"id":2,"result":{"boardTemp":"unknown"}})");
    // The reader itself, as every part of orvelle takes it.
    Json::Value value;
    std::string errors;
    // The brackets are never closed, yet the error must name the depth, so the bound has to act
    // before the end of the input is reached.
    std::istringstream deep(std::string(5000, '['));
    EXPECT_FALSE(fw::parseBoundedJson(fw::boundedJsonReader(), deep, value, errors));
    EXPECT_NE(errors.find("nested deeper than 64 levels"), std::string::npos) << errors;
}

TEST(OrvelleJsonRpcTest, RefusesOtherMethodsTypesAndOrigins) {
    const std::string body = R"({"method":"general_dynamic_status","params":[],"id":2})";
    Rpc rpc;
    // Plain HTML forms can send these two types from a page of any site, so only JSON is taken.
    EXPECT_EQ(rpc.post(body, "text/plain").status, 415);
    EXPECT_EQ(rpc.post(body, "application/x-www-form-urlencoded").status, 415);
    EXPECT_EQ(rpc.post(body, "application/json", "GET").status, 405);
    EXPECT_EQ(rpc.post(body, "application/json", "POST", "http://evil.example").status, 403);
    // Another port is another origin, even on the same host.
    EXPECT_EQ(rpc.post(body, "application/json", "POST", "http://127.0.0.1:8081").status, 403);
    // The refusals so far must have come before the method was called; the next post, with a
    // matching origin, is the first to count.
    EXPECT_EQ(rpc.calls, 0);
    EXPECT_EQ(rpc.post(body, "application/json", "POST", "http://127.0.0.1:8080").status, 200);
    EXPECT_EQ(rpc.calls, 1);
}

}  // namespace
