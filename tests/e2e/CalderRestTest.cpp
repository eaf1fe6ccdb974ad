// calder's REST API as a browser or field software reaches it: curl through nginx with the
// session cookie of a login, against Brandel on the module simulator replaying a real log.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "CalderWebHarness.h"

namespace {

using namespace std::chrono_literals;

bool isJsonObject(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return !doc.HasParseError() && doc.IsObject();
}

class CalderRest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two failed logins from one address hold further logins back for a minute.
        stack.calderSettings["auth.login_failures"] = "2";
        stack.calderSettings["auth.login_backoff_ms"] = "60000";
        tcpPort = testsupport::freeLoopbackPort();
        stack.makeRootArgs = {"--tcp-port", std::to_string(tcpPort)};
        CALDER_WEB_START_OR_SKIP(stack);
    }
    e2e::CalderWebStack stack;
    int tcpPort = 0;  // Brandel's TCP terminal, password e2e-pw
};

TEST_F(CalderRest, LoginTemplatesAndRefusalsThroughNginx) {
    // Without a session: the Dispatcher's 401, readable by no page of another origin.
    const auto anonymous = stack.request("GET", "/api/v2/par/information", "", {}, false);
    EXPECT_EQ(anonymous.status, 401) << anonymous.body;
    EXPECT_EQ(anonymous.headers.find("Access-Control-Allow-Origin"), std::string::npos) << anonymous.headers;

    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;

    const auto information = stack.request("GET", "/api/v2/par/information");
    EXPECT_EQ(information.status, 200) << information.body;
    EXPECT_TRUE(isJsonObject(information.body)) << information.body;

    // A parameter template read and written back with the value it holds.
    const auto position = stack.request("GET", "/api/v2/par/position");
    ASSERT_EQ(position.status, 200) << position.body;
    rapidjson::Document doc;
    doc.Parse(position.body.c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("sbasCorrections")) << position.body;
    const std::string value = doc["sbasCorrections"].IsString() ? std::string("\"") + doc["sbasCorrections"].GetString() + "\""
                              : doc["sbasCorrections"].IsBool() ? (doc["sbasCorrections"].GetBool() ? "true" : "false")
                                                                : std::to_string(doc["sbasCorrections"].GetInt());
    // The shipped templates write with POST (PUT is not among their rights).
    const auto written = stack.request("POST", "/api/v2/par/position", R"({"sbasCorrections":)" + value + "}");
    EXPECT_EQ(written.status, 200) << written.body;

    // A periodic call over HTTP answers once, and curl's request ends.
    const auto periodic = stack.request("GET", "/api/v2/message/calder/position", R"({"period":1,"count":3})");
    EXPECT_EQ(periodic.status, 200) << periodic.body;
    EXPECT_TRUE(isJsonObject(periodic.body)) << periodic.body;

    // A DELETE of a message default is rewritten to its folder with the name in the body: through a
    // template of that folder, as a user adds one, it removes the message from the receiver's
    // default set. Without the rewrite the URL names no template and nothing is removed.
    e2e::TcpLine control(tcpPort);
    ASSERT_TRUE(control.login("", "e2e-pw")) << control.received;
    // A command's reply, up to that of a print that follows it.
    const auto tolk = [&control](const std::string& command) {
        control.send(command + "\r\n%end%print,/par/power\r\n");
        return control.take("%end% on\r\n", 60s);
    };
    ASSERT_EQ(tolk("%c%create,/msg/def/rvs/PV").rfind("RE003%c%", 0), 0u);
    ASSERT_EQ(tolk("%c%create,/msg/def/rvs/PG").rfind("RE003%c%", 0), 0u);
    const std::string folder =
        R"({"/receiver/settings/message/default/a":{"description":"d",)"
        R"("x-permission":{"admin":["GET","DELETE"]},)"
        R"("properties":{"messages":{"field":"#/basic/Receiver/Outputs/MessageSets"}}}})";
    const auto added = stack.request("POST", "/api/v2/config/parameters", folder);
    ASSERT_EQ(added.status, 200) << added.body;
    const auto removed = stack.request("DELETE", "/api/v2/receiver/settings/message/default/a/rvs/PV");
    EXPECT_EQ(removed.status, 200) << removed.body;
    const std::string set = tolk("%p%print,/msg/def:on");
    EXPECT_EQ(set.find("PV"), std::string::npos) << set;
    EXPECT_NE(set.find("PG"), std::string::npos) << set;

    // A changing request from another site's page is refused; the receiver's own page passes.
    const std::string body = R"({"sbasCorrections":)" + value + "}";
    const auto foreign = stack.request("POST", "/api/v2/par/position", body, {"-H", "Origin: http://evil.example"});
    EXPECT_EQ(foreign.status, 403) << foreign.body;
    EXPECT_EQ(foreign.body, R"([{"message":"Cannot satisfy the request","details":"Origin not allowed","code":"403"}])");
    const auto own = stack.request("POST", "/api/v2/par/position", body,
                                   {"-H", "Origin: http://127.0.0.1:" + std::to_string(stack.webPort())});
    EXPECT_EQ(own.status, 200) << own.body;

    // Only the front web server can reach calder's HTTP port.
    testsupport::ChildProcess ss({"/usr/bin/ss", "-ltnH"}, {}, stack.root());
    ASSERT_EQ(ss.wait(60s), std::optional<int>(0)) << ss.err();
    const std::string port = ":" + std::to_string(stack.httpPort()) + " ";
    int bound = 0;
    std::istringstream lines(ss.out());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(port) == std::string::npos) continue;
        ++bound;
        EXPECT_NE(line.find("127.0.0.1" + port), std::string::npos) << line;
    }
    EXPECT_EQ(bound, 1) << ss.out();

    // A client's own X-Remote-Addr never reaches calder: two failures under two forged addresses
    // count for nginx's one, and the next login waits.
    for (const char* forged : {"10.0.0.1", "10.0.0.2"}) {
        const auto failed = stack.request("POST", "/api/v2/openparams/doLogin", R"({"user":"admin","password":"wrong"})",
                                          {"-H", std::string("X-Remote-Addr: ") + forged}, false);
        EXPECT_EQ(failed.status, 401) << failed.body;
    }
    const auto held = stack.request("POST", "/api/v2/openparams/doLogin", R"({"user":"admin","password":"e2e-web-pw"})",
                                    {"-H", "X-Remote-Addr: 10.0.0.3"}, false);
    EXPECT_NE(held.body.find("Too many failed logins"), std::string::npos) << held.status << " " << held.body;
}

TEST_F(CalderRest, DeepBodiesAndTheRoutesOpenWithoutASessionThroughNginx) {
    // A body far deeper than any parser's stack is refused, and calder goes on serving.
    const std::string tooDeep =
        R"([{"message":"Cannot satisfy the request","details":"JSON nested deeper than 64 levels","code":"400"}])";
    const auto deep =
        stack.request("POST", "/api/v2/openparams/doLogin", std::string(2000, '['), {}, false);
    EXPECT_EQ(deep.status, 400) << deep.body.substr(0, 200);
    EXPECT_EQ(deep.body, tooDeep);
    const auto alive = stack.request("GET", "/api/v2/openparams/config/isPasswordDefault", "", {}, false);
    EXPECT_EQ(alive.status, 200) << alive.body;

    // At the shipped level answered requests leave nothing in the log (each left whole lines, with
    // the answer, before).
    const std::size_t before = stack.calderLog().size();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(stack.request("GET", "/api/v2/openparams/config/connectionstatus", "", {}, false).status, 200);
    }
    EXPECT_LT(stack.calderLog().size(), before + 1000) << stack.calderLog().substr(before);

    // Guest access off: only the login and what its page reads answer without a session.
    const auto guestRead = stack.request("GET", "/api/v2/openparams/par/information", "", {}, false);
    EXPECT_EQ(guestRead.status, 401) << guestRead.body;
    EXPECT_NE(guestRead.body.find("Guest access disabled"), std::string::npos) << guestRead.body;
    for (const char* path : {"/api/v2/openparams/config/cleanCache", "/api/v2/openparams/config/address"}) {
        const auto write = stack.request("POST", path, "true", {}, false);
        EXPECT_EQ(write.status, 401) << path << " " << write.body;
        EXPECT_NE(write.body.find("Token undefined"), std::string::npos) << write.body;
    }
    EXPECT_EQ(stack.request("GET", "/api/v2/openparams/config/user", "", {}, false).body,
              R"({"authorized":false})");
    // An unknown user and a wrong password hear the same.
    const auto unknown =
        stack.request("POST", "/api/v2/openparams/doLogin", R"({"user":"root","password":"x"})", {}, false);
    EXPECT_EQ(unknown.status, 401);
    EXPECT_NE(unknown.body.find("\"Invalid credentials\""), std::string::npos) << unknown.body;

    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const auto deepWithSession =
        stack.request("PUT", "/api/v2/par/position", "{\"a\":" + std::string(100000, '{'));
    EXPECT_EQ(deepWithSession.body, tooDeep);
    ASSERT_EQ(stack.request("POST", "/api/v2/config/guest", "true").status, 200);
    // Guest access on: reads without a session, but never the cellular modem's identifiers.
    const auto guest = stack.request("GET", "/api/v2/openparams/par/information", "", {}, false);
    EXPECT_EQ(guest.status, 200) << guest.body;
    EXPECT_TRUE(isJsonObject(guest.body)) << guest.body;
    EXPECT_NE(guest.body.find("\"model\""), std::string::npos) << guest.body;
    EXPECT_EQ(guest.body.find("cellModem"), std::string::npos) << guest.body;
    EXPECT_NE(stack.request("GET", "/api/v2/par/information").body.find("cellModem"), std::string::npos);
    const auto guestWrite = stack.request("POST", "/api/v2/openparams/config/cleanCache", "true", {}, false);
    EXPECT_EQ(guestWrite.status, 401) << guestWrite.body;
}

// calder under a clock stepped ahead (libfaketime, the machine's clock untouched) and back, across
// restarts: a session made ahead ends a lifetime after its login in real time, and a session that
// ended while the clock was ahead stays ended once it is back.
TEST(CalderClockStep, SessionsEndByTheirLifetimeInRealTimeAndStayEnded) {
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!std::filesystem::exists(faketime)) {
        if (testsupport::runningInCi())
            FAIL() << faketime << " is missing while CI=true";
        GTEST_SKIP() << faketime << " is missing";
    }
    e2e::CalderWebStack stack;
    CALDER_WEB_START_OR_SKIP(stack);
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    // Sessions of 30 s (a key of no section, which the stack's settings do not reach).
    const std::string conf = stack.root() + "/etc/calder/calder.conf";
    ASSERT_TRUE(stack.restartCalder(problem, [&] {
        std::string text = testsupport::readFile(conf);
        const std::string shipped = "CookieExpireTime = 86400";
        const auto at = text.find(shipped);
        ASSERT_NE(at, std::string::npos);
        testsupport::writeFile(conf, text.replace(at, shipped.size(), "CookieExpireTime = 30"));
    })) << problem;
    const auto answer = [&](const std::string& cookie) {
        return stack.request("GET", "/api/v2/par/information", "", {"-H", "Cookie: " + cookie}, false).status;
    };
    const auto login = [&] {
        const auto reply = stack.request("POST", "/api/v2/openparams/doLogin",
                                         R"({"user":"admin","password":"e2e-web-pw"})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return stack.cookie();
    };
    // calder again, its clock `ahead` seconds ahead of the machine's (none: the machine's).
    const auto restart = [&](long ahead) {
        std::string why;
        EXPECT_TRUE(stack.restartCalder(why, [&] {
            stack.calderEnv.erase("LD_PRELOAD");
            stack.calderEnv.erase("FAKETIME");
            if (ahead != 0) {
                stack.calderEnv["LD_PRELOAD"] = faketime;
                stack.calderEnv["FAKETIME"] = "+" + std::to_string(ahead);
                stack.calderEnv["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
            }
        })) << why;
    };
    constexpr long kDay = 86400, k30Years = 30L * 365 * kDay;
    for (const long ahead : {kDay, k30Years}) {
        SCOPED_TRACE(ahead);
        const std::string early = login();
        ASSERT_EQ(answer(early), 200);
        restart(ahead);
        EXPECT_EQ(answer(early), 401) << "ended by the clock ahead";
        const std::string made = login();
        EXPECT_EQ(answer(made), 200);
        restart(0);
        EXPECT_EQ(answer(early), 401) << "stays ended with the clock back";
        EXPECT_EQ(answer(made), 200) << "within its lifetime";
        // Its lifetime, 30 s, not the clock's step.
        EXPECT_TRUE(e2e::eventually([&] { return answer(made) == 401; }, 120s)) << stack.calderLog();
    }
}

}  // namespace

// What a user repeats at will (logins, reads, the system log archive, a cookie lifetime) finds its
// settings in the shipped file: nothing of it is a warning at the shipped level, start included.
TEST_F(CalderRest, RepeatedLoginsAndReadsLogNoWarning) {
    const std::size_t before = stack.calderLog().size();
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const auto login = [&] {
        return stack.request("POST", "/api/v2/openparams/doLogin",
                             R"({"user":"admin","password":"e2e-web-pw"})");
    };
    for (int i = 0; i < 3; ++i) {
        const auto again = login();
        EXPECT_EQ(again.status, 200) << again.body;
        EXPECT_NE(again.headers.find("Max-Age=86400"), std::string::npos) << again.headers;
        EXPECT_EQ(stack.request("GET", "/api/v2/par/position").status, 200);
        EXPECT_EQ(stack.request("GET", "/download/systemlog").status, 200);
    }
    // The lifetime set through the API is the one the next login reads.
    const auto lifetime = stack.request("POST", "/api/v2/config/cookieExpireTime", R"({"expireValue":600})");
    EXPECT_EQ(lifetime.status, 200) << lifetime.body;
    const auto shorter = login();
    EXPECT_EQ(shorter.status, 200) << shorter.body;
    EXPECT_NE(shorter.headers.find("Max-Age=600"), std::string::npos) << shorter.headers;

    const std::string log = stack.calderLog();
    EXPECT_EQ(log.find("Config key not found"), std::string::npos) << log;
    // The link's own first requests after its login warn of two unknown templates and of their
    // replies; on a loaded machine they may come after the first look at the log. Its one-shot
    // requests that the receiver leaves unanswered end after their 10-s period with a reply that
    // goes nowhere, which is logged as not sent: a run slower than that sees it. The test's own
    // answers are the statuses above.
    const std::vector<std::string> ofTheStart = {"Invalid URL requested", "Add Client Request failed",
                                                 "Client request not found 018 : {7,,wrong 2nd parameter}",
                                                 "Could not send pending response"};
    std::string warnings;
    std::istringstream lines(log.substr(before));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("] [warning] ") == std::string::npos)
            continue;
        if (std::none_of(ofTheStart.begin(), ofTheStart.end(),
                         [&](const std::string& s) { return line.find(s) != std::string::npos; }))
            warnings += line + "\n";
    }
    EXPECT_EQ(warnings, "");
}
