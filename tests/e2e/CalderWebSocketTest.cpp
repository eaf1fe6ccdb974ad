// calder's WebSocket server as a browser reaches it: through nginx's /ws with the session cookie
// of a login, against Brandel on the module simulator replaying a real log.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "CalderWebHarness.h"
#include "SbfBlocks.h"

namespace {

using namespace std::chrono_literals;

struct WsRun {
    std::optional<int> status;
    std::vector<std::string> lines;
    std::string all;
};

class CalderWebSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        stack.calderSettings["service.allowed_origins"] = "https://tool.example:8443";
        CALDER_WEB_START_OR_SKIP(stack);
    }
    // ws_client.py through nginx: each message sent, `answers` answers awaited.
    WsRun ws(const std::vector<std::string>& messages, int answers, const std::string& cookie,
             const std::string& origin = "") {
        std::vector<std::string> argv = {"/usr/bin/python3", testsupport::sourceDir() + "/tests/e2e/ws_client.py",
                                         "--url", "ws://127.0.0.1:" + std::to_string(stack.webPort()) + "/ws",
                                         "--answers", std::to_string(answers), "--timeout", "90"};
        if (!cookie.empty()) argv.insert(argv.end(), {"--cookie", cookie});
        if (!origin.empty()) argv.insert(argv.end(), {"--origin", origin});
        for (const auto& m : messages) argv.insert(argv.end(), {"--send", m});
        testsupport::ChildProcess client(argv, {}, stack.root());
        WsRun run;
        run.status = client.wait(180s);
        run.all = client.out() + client.err();
        std::istringstream in(client.out());
        for (std::string line; std::getline(in, line);) run.lines.push_back(line);
        return run;
    }
    e2e::CalderWebStack stack;
};

// A line of a process's status in KiB ("VmHWM"); -1 when it cannot be read.
long statusKib(int pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Degrees of a {deg, min, sec, orient} member; the orientation `negative` gives a minus sign.
double degreesOf(const rapidjson::Value& a, const char* negative) {
    const double d = a["deg"].GetInt() + a["min"].GetInt() / 60.0 + a["sec"].GetDouble() / 3600;
    return std::string(a["orient"].GetString()) == negative ? -d : d;
}

TEST_F(CalderWebSocket, RequestsAnswerWithTheLoginCookieAndPositionsComeThreeTimes) {
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string cookie = stack.cookie();
    const auto info = ws({R"({"request":"GET","url":"/api/v2/par/information","body":{}})"}, 1, cookie);
    ASSERT_EQ(info.status, std::optional<int>(0)) << info.all;
    ASSERT_EQ(info.lines.size(), 1u) << info.all;
    rapidjson::Document doc;
    doc.Parse(info.lines[0].c_str());
    ASSERT_TRUE(doc.IsObject()) << info.lines[0];
    EXPECT_TRUE(doc["success"].IsTrue()) << info.lines[0];
    EXPECT_STREQ(doc["url"].GetString(), "/api/v2/par/information");
    ASSERT_TRUE(doc.HasMember("body") && doc["body"].IsObject()) << info.lines[0];
    EXPECT_TRUE(doc["body"].HasMember("model")) << info.lines[0];

    // A periodic message request answers once a second, three times, each with the position and the
    // receiver time decoded from the replayed log (recorded on 2020-09-18), one epoch after another;
    // first the time and a position have come once (the first poll of a fresh message has nothing
    // decoded yet, and the position waits for all four of its messages).
    const std::string once = R"({"request":"GET","url":"/api/v2/message/calder/position","body":{}})";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (std::string all;
         all.find("\"receiverTime\"") == std::string::npos || all.find("\"latitude\"") == std::string::npos;
         all = ws({once}, 1, cookie).all) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "no receiver time and position through the WebSocket: " << all;
        std::this_thread::sleep_for(200ms);
    }
    const auto positions =
        ws({R"({"request":"GET","url":"/api/v2/message/calder/position","body":{"period":1,"count":3}})"}, 3, cookie);
    ASSERT_EQ(positions.status, std::optional<int>(0)) << positions.all;
    ASSERT_EQ(positions.lines.size(), 3u) << positions.all;
    // Each position is that of one of the log's PVTGeodetic blocks (standalone fixes, which move by
    // centimetres from epoch to epoch) as the module gave it: latitude and longitude within 1e-9
    // degree (0.1 mm), height within the 0.1 mm the answer keeps.
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto pvt = calderdecoders::sbfBlocks(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", 4007);
    ASSERT_EQ(pvt.size(), 42u);
    std::string previous;
    int matched = 0;
    for (const auto& line : positions.lines) {
        rapidjson::Document answer;
        answer.Parse<rapidjson::kParseFullPrecisionFlag>(line.c_str());
        ASSERT_TRUE(answer.IsObject() && answer.HasMember("body") && answer["body"].IsObject()) << line;
        const auto& body = answer["body"];
        ASSERT_TRUE(body.HasMember("position") && body["position"].HasMember("solutionType")) << line;
        ASSERT_TRUE(body.HasMember("receiverTime") && body["receiverTime"].IsString()) << line;
        const std::string time = body["receiverTime"].GetString();
        EXPECT_EQ(time.rfind("2020-09-18T", 0), 0u) << line;
        EXPECT_GT(time, previous) << line;
        previous = time;
        const auto& p = body["position"];
        ASSERT_STREQ(p["solutionType"].GetString(), "Standalone") << line;
        ASSERT_TRUE(p.HasMember("latitude") && p.HasMember("longitude") && p.HasMember("height")) << line;
        const double lat = degreesOf(p["latitude"], "S"), lon = degreesOf(p["longitude"], "W");
        const double height = p["height"].GetDouble();
        const auto same = [&](const calderdecoders::SbfBlock& b) {
            return std::fabs(calderdecoders::field<double>(b.bytes, 16) * 180 / M_PI - lat) < 1e-9 &&
                   std::fabs(calderdecoders::field<double>(b.bytes, 24) * 180 / M_PI - lon) < 1e-9 &&
                   std::fabs(calderdecoders::field<double>(b.bytes, 32) - height) < 1e-4;
        };
        const bool found = std::any_of(pvt.begin(), pvt.end(), same);
        EXPECT_TRUE(found) << "no PVTGeodetic of the log holds " << line;
        matched += found ? 1 : 0;
    }
    EXPECT_EQ(matched, 3);

    // A read without a period answers once, as over HTTP: 40 of them on one socket are no 40
    // subscriptions, and none is refused for the session's bound of 32.
    const auto many = ws(std::vector<std::string>(40, once), 40, cookie);
    ASSERT_EQ(many.status, std::optional<int>(0)) << many.all;
    EXPECT_EQ(many.lines.size(), 40u) << many.all;
    EXPECT_EQ(many.all.find("Too many subscriptions"), std::string::npos) << many.all;
}

// Memory that calder holds, measured: the sanitizer's quarantine of freed memory would grow with
// any traffic (the more, the slower a loaded machine frees it), so it is kept small.
class CalderWebSocketMemory : public CalderWebSocket {
  protected:
    void SetUp() override {
        stack.calderEnv["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=4";
        CalderWebSocket::SetUp();
    }
};

// A client that sends and never reads: calder answers on its server thread (a URL it refuses,
// echoed in the answer) without waiting for the write, and must not hold more than its bound of
// those answers. 150 MB of answers go out; calder ends the connection once its 4 MiB are unread
// and says so once, and its peak memory stays far below what it was sent.
TEST_F(CalderWebSocketMemory, AClientThatNeverReadsIsClosedAtTheOutputBound) {
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const int pid = stack.calder().pid();
    const long before = statusKib(pid, "VmHWM");
    ASSERT_GT(before, 0);
    const std::string request =
        R"({"request":"GET","url":"/api/v1/)" + std::string(100000, 'a') + R"(","body":{}})";
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     testsupport::sourceDir() + "/tests/e2e/ws_client.py",
                                     "--url",
                                     "ws://127.0.0.1:" + std::to_string(stack.webPort()) + "/ws",
                                     "--cookie",
                                     stack.cookie(),
                                     "--timeout",
                                     "90",
                                     "--flood",
                                     "1500",
                                     "--hold",
                                     "5",
                                     "--send",
                                     request};
    testsupport::ChildProcess client(argv, {}, stack.root());
    const auto status = client.wait(300s);
    const std::string all = client.out() + client.err();
    ASSERT_EQ(status, std::optional<int>(0)) << all;
    EXPECT_NE(all.find("\nclosed"), std::string::npos) << all;
    EXPECT_EQ(all.find("answers 1500"), std::string::npos) << all;
    const long after = statusKib(pid, "VmHWM");
    EXPECT_LT(after - before, 64 * 1024)
        << "calder's peak memory went from " << before << " to " << after << " KiB";
    const std::string log = stack.calderLog();
    const std::string line = "beyond service.ws_output_limit_kb: its connection is closed";
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said more than once";
    // The server goes on answering a client that reads.
    const auto info =
        ws({R"({"request":"GET","url":"/api/v2/par/information","body":{}})"}, 1, stack.cookie());
    EXPECT_EQ(info.status, std::optional<int>(0)) << info.all;
}

TEST_F(CalderWebSocket, ACrossSiteOriginIsRefusedAndTheOwnOrAllowedPass) {
    const std::string request = R"({"request":"GET","url":"/api/v2/par/information","body":{}})";
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string cookie = stack.cookie();
    const auto evil = ws({request}, 1, cookie, "http://evil.example");
    EXPECT_EQ(evil.status, std::optional<int>(3)) << evil.all;
    ASSERT_FALSE(evil.lines.empty()) << evil.all;
    EXPECT_EQ(evil.lines[0], "refused 403");
    const auto otherPort = ws({request}, 1, cookie, "http://127.0.0.1:" + std::to_string(stack.httpPort()));
    EXPECT_EQ(otherPort.status, std::optional<int>(3)) << otherPort.all;
    for (const std::string& origin : {"http://127.0.0.1:" + std::to_string(stack.webPort()),
                                     std::string("https://tool.example:8443")}) {
        const auto own = ws({request}, 1, cookie, origin);
        EXPECT_EQ(own.status, std::optional<int>(0)) << origin << ": " << own.all;
    }
}

// A logout ends the session's WebSockets: a subscription's connection is closed by the server.
TEST_F(CalderWebSocket, ALogoutClosesTheSessionsWebSockets) {
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string cookie = stack.cookie();
    testsupport::ChildProcess client(
        {"/usr/bin/python3", testsupport::sourceDir() + "/tests/e2e/ws_client.py", "--url",
         "ws://127.0.0.1:" + std::to_string(stack.webPort()) + "/ws", "--cookie", cookie, "--answers", "1000",
         "--timeout", "90", "--send",
         R"({"request":"GET","url":"/api/v2/message/calder/position","body":{"period":1,"count":1000}})"},
        {}, stack.root());
    ASSERT_TRUE(client.waitForOutput("\"success\":true", 120s)) << client.out() << client.err();
    ASSERT_EQ(
        stack.request("POST", "/api/v2/openparams/doLogout", "{}", {"-H", "Cookie: " + cookie}, false).status,
        200);
    // Ended by the server, not by the client's time-out.
    EXPECT_EQ(client.wait(120s), std::optional<int>(2)) << client.out();
    EXPECT_NE(client.out().find("ended: ConnectionClosed"), std::string::npos) << client.out();
}

// Without a live session no upgrade: nginx asks calder before it, and answers calder's refusal.
TEST_F(CalderWebSocket, WithoutALiveSessionTheUpgradeIsRefused) {
    const std::string request = R"({"request":"GET","url":"/api/v2/par/information","body":{}})";
    const std::string undefined =
        R"([{"message":"Request not authorized","details":"Token undefined","code":"401"}])";
    const std::string unknown =
        R"([{"message":"Request not authorized","details":"Token not recognized","code":"401"}])";
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string live = stack.cookie();
    ASSERT_EQ(ws({request}, 1, live).status, std::optional<int>(0));
    // A session that logged out is refused like one that never was.
    ASSERT_EQ(
        stack.request("POST", "/api/v2/openparams/doLogout", "{}", {"-H", "Cookie: " + live}, false).status,
        200);
    const std::pair<std::string, std::string> rows[] = {
        {"User=token:nosuchsession", unknown}, {live, unknown}, {"theme=dark", undefined}, {"", undefined}};
    for (const auto& [cookie, refusal] : rows) {
        const auto run = ws({request}, 1, cookie);
        EXPECT_EQ(run.status, std::optional<int>(3)) << cookie << ": " << run.all;
        EXPECT_NE(run.all.find("refused 401"), std::string::npos) << run.all;
        std::vector<std::string> head = {
            "-H", "Connection: Upgrade",       "-H", "Upgrade: websocket",
            "-H", "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
        if (!cookie.empty())
            head.insert(head.end(), {"-H", "Cookie: " + cookie});
        const auto answer = stack.request("GET", "/ws", "", head, false);
        EXPECT_EQ(answer.status, 401) << cookie;
        EXPECT_EQ(answer.body, refusal) << cookie;
    }
    // nginx asks the session before anything reaches calder's WebSocket server, which would
    // refuse a page of another site first (403).
    const auto crossSite = ws({request}, 1, "User=token:nosuchsession", "http://evil.example");
    EXPECT_NE(crossSite.all.find("refused 401"), std::string::npos) << crossSite.all;
    // The token never reaches the log: only that a cookie came, and its length.
    EXPECT_EQ(stack.calderLog().find("nosuchsession"), std::string::npos);
    EXPECT_NE(stack.calderLog().find("User token not found: a cookie of 10 bytes"), std::string::npos);
}

}  // namespace
