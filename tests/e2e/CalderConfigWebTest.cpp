// calder's configuration API as a browser reaches it through nginx, for two login sessions A and
// B: definition lists, session templates across a restart, message sets, information and log
// levels, the exclusive terminal, abort, positions in time on the real log, and the licence list.
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CalderWebHarness.h"
#include "SbfBlocks.h"

namespace {

using namespace std::chrono_literals;
using e2e::eventually;

// Number of elements in a JSON array. Text that does not parse, or is not an array, counts as 0:
// cJSON accepts the null pointer in both the type check and the delete. A result above 0 therefore
// also proves valid JSON, while 0 does not tell an empty list from an error.
std::size_t listed(const std::string& json) {
    cJSON* list = cJSON_Parse(json.c_str());
    const std::size_t n = cJSON_IsArray(list) ? static_cast<std::size_t>(cJSON_GetArraySize(list)) : 0;
    cJSON_Delete(list);
    return n;
}

// Gives each test a running stack and two administrator sessions. A lives in the stack's cookie
// jar and B in cookieB, so one test can act as both by choosing a letter in as().
class CalderConfigWeb : public ::testing::Test {
  protected:
    void SetUp() override {
        tcpPort = testsupport::freeLoopbackPort();
        // The port goes to the stack before it starts, and tests later use the same number to
        // count connections and to open a terminal of their own.
        stack.makeRootArgs = {"--tcp-port", std::to_string(tcpPort)};
        CALDER_WEB_START_OR_SKIP(stack);
        std::string problem;
        ASSERT_TRUE(stack.login(problem)) << problem;
        // B: a second login with the changed password, its cookie kept apart from A's jar.
        cookieB = newLogin();
        ASSERT_FALSE(cookieB.empty());
    }
    // A login with the changed password outside A's jar: its cookie ("User=token:..."), empty when
    // it failed.
    std::string newLogin() {
        const auto got = stack.request("POST", "/api/v2/openparams/doLogin",
                                       R"({"user":"admin","password":"e2e-web-pw"})", {}, false);
        const auto at = got.headers.find("User=token:");
        // These are EXPECTs because gtest's fatal assertions need a void function; callers check
        // for the empty string instead.
        EXPECT_EQ(got.status, 200) << got.body;
        EXPECT_NE(at, std::string::npos) << got.headers;
        // Cuts at the semicolon before the cookie's attributes: "User=token:abc; Path=/" gives
        // "User=token:abc", ready to be sent in a Cookie header.
        return got.status != 200 || at == std::string::npos ? std::string()
                                                            : got.headers.substr(at, got.headers.find(';', at) - at);
    }
    // A's request (the stack's jar), or B's.
    e2e::CalderWebStack::Reply as(char who, const std::string& method, const std::string& path,
                                  const std::string& body = {}) {
        if (who == 'A')
            return stack.request(method, "/api/v2" + path, body);
        // The last argument keeps the jar out of the request; otherwise A's cookie could travel
        // beside B's.
        return stack.request(method, "/api/v2" + path, body, {"-H", "Cookie: " + cookieB}, false);
    }
    // Starts a WebSocket client process that sends one message and prints what comes back. The
    // fixture owns the process; the returned pointer stays valid when `clients` grows, because the
    // vector moves the unique_ptr and not the object.
    testsupport::ChildProcess* wsClient(const std::string& cookie, const std::string& message, int answers,
                                        int timeout) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         testsupport::sourceDir() + "/tests/e2e/ws_client.py",
                                         "--url",
                                         "ws://127.0.0.1:" + std::to_string(stack.webPort()) + "/ws",
                                         "--answers",
                                         std::to_string(answers),
                                         "--timeout",
                                         std::to_string(timeout),
                                         "--cookie",
                                         cookie,
                                         "--send",
                                         message};
        clients.push_back(std::make_unique<testsupport::ChildProcess>(
            argv, std::map<std::string, std::string>{}, stack.root()));
        return clients.back().get();
    }
    // Counts finished lines, so an answer whose newline has not arrived yet is not counted.
    static std::size_t lines(testsupport::ChildProcess& c) {
        std::size_t n = 0;
        for (char ch : c.out())
            n += ch == '\n';
        return n;
    }
    // Established connections of calder to Brandel's TCP terminal.
    int terminalConnections() {
        const std::string command =
            fmt::format("ss -Htnp state established dst 127.0.0.1:{} 2>/dev/null", tcpPort);
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
                out += buffer;
            ::pclose(pipe);
        }
        int n = 0;
        // ss prints the owner as "pid=123,fd=7". The trailing comma keeps process 123 from also
        // matching 1234.
        const std::string mine = fmt::format("pid={},", stack.calder().pid());
        for (auto at = out.find(mine); at != std::string::npos; at = out.find(mine, at + 1))
            ++n;
        return n;
    }

    int tcpPort = 0;
    e2e::CalderWebStack stack;
    std::string cookieB;
    // Declared after the stack and so destroyed before it: the clients are gone by the time the
    // server goes down.
    std::vector<std::unique_ptr<testsupport::ChildProcess>> clients;
};

TEST_F(CalderConfigWeb, ListsTemplatesOfEachSessionAndARestart) {
    const std::string log = stack.calderLog();
    // The expected counts come from calder's own start-up line, so the test holds for whatever set
    // of definitions is installed.
    const auto at = log.find("Definitions loaded: ");
    ASSERT_NE(at, std::string::npos);
    std::size_t fields = 0, modem = 0, messages = 0;
    // sscanf returns the number of values it converted; anything but 3 means the log line has
    // another form and the counts cannot be used.
    ASSERT_EQ(
        std::sscanf(log.c_str() + at,
                    "Definitions loaded: %zu basic fields, %zu basic modem settings, %zu basic messages",
                    &fields, &modem, &messages),
        3);
    EXPECT_GE(fields, 1u);
    EXPECT_GE(messages, 1u);
    EXPECT_EQ(listed(as('A', "GET", "/config/basicFields").body), fields);
    EXPECT_EQ(listed(as('A', "GET", "/config/basicMessages").body), messages);
    EXPECT_EQ(listed(as('A', "GET", "/config/messageList").body), modem);

    // The name is pasted into the JSON as it stands, so a caller has to pass it already escaped.
    const auto body = [](const std::string& name) {
        return "{\"" + name +
               R"(":{"description":"d","x-permission":{"admin":["GET"]},)"
               R"("properties":{"model":{"field":"#/basic/Receiver/Information/Model"}}}})";
    };
    ASSERT_EQ(as('A', "POST", "/config/parameters", body("/web/mine")).status, 200);
    // After C++ unescaping the JSON holds q\"uote, which names a template with a real quote in it.
    // The list must escape that quote again, or it would no longer parse below.
    ASSERT_EQ(as('A', "POST", "/config/parameters", body("/web/q\\\"uote")).status, 200);
    EXPECT_EQ(as('A', "GET", "/config/parameters/web/mine").status, 200);
    EXPECT_EQ(as('B', "GET", "/config/parameters/web/mine").status, 400);
    const auto list = [&](char who) { return as(who, "GET", "/config/templateList").body; };
    EXPECT_GT(listed(list('A')), 0u) << "valid JSON with a quote in a name: " << list('A');
    // With both quotes in the search text the whole name has to match, not just a part of a longer
    // one.
    EXPECT_NE(list('A').find("\"/web/mine\""), std::string::npos);
    EXPECT_EQ(list('B').find("/web/mine"), std::string::npos);

    // The root carries the product file under the identity this machine reports (no receiver-id
    // tool here), also without a radio.
    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem)) << problem;
    EXPECT_NE(list('A').find("\"/web/mine\""), std::string::npos) << list('A');
    EXPECT_EQ(as('A', "DELETE", "/config/parameters", R"({"name":"/web/mine"})").status, 200);
    EXPECT_EQ(list('A').find("/web/mine"), std::string::npos);
    // B still sends the cookie it was given before the restart. The comparison is on the exact
    // text, spaces included.
    EXPECT_EQ(as('B', "GET", "/receiver/information").body,
              R"({ "vendor" : "Velcor" ,"model" : "Stellan Quor" })");
}

TEST_F(CalderConfigWeb, SetsVersionLogLevelsAndLicences) {
    // Compared byte for byte, so a change in spacing or line breaks fails here just as a changed
    // value does.
    EXPECT_EQ(as('A', "GET", "/config/predefined/Satellites").body,
              "[\n{\"name\": \"rvs/EL\", \"period\": 1, \"phase\": 0, \"count\": 0, \"flags\": 0}, \n"
              "{\"name\": \"rvs/AZ\", \"period\": 1, \"phase\": 0, \"count\": 0, \"flags\": 0}\n]");
    const auto version = as('A', "GET", "/config/version").body;
    // The answer is a bare JSON string, quotes included; more than two characters means there is
    // something between them.
    EXPECT_EQ(version.front(), '"') << version;
    EXPECT_GT(version.size(), 2u);

    ASSERT_EQ(as('A', "POST", "/config/loglevel", R"({"level":"debug"})").status, 200);
    // The answer does not matter here: the request gives calder something to do, and log, while
    // the level is debug.
    as('A', "GET", "/config/positionInTime");
    EXPECT_TRUE(eventually(
        [&] {
            return stack.calderLog().find("] [debug] ") != std::string::npos ||
                   stack.calderLog().find("[debug]") != std::string::npos;
        },
        30s))
        << stack.calderLog().substr(stack.calderLog().size() > 2000 ? stack.calderLog().size() - 2000 : 0);
    ASSERT_EQ(as('A', "POST", "/config/loglevel", R"({"level":"ALERT"})").status, 200);
    EXPECT_EQ(as('A', "GET", "/config/loglevel").body, R"({ "logLevel" : "ALERT" })");
    as('A', "POST", "/config/loglevel", R"({"level":"info"})");
    // The body is refused, and the error must be a list of one record: "},{" would appear where a
    // second record joins the first.
    const auto logsystem = as('A', "POST", "/config/logsystem", "1");
    EXPECT_EQ(logsystem.status, 400);
    EXPECT_EQ(logsystem.body.find("},{"), std::string::npos) << "one record: " << logsystem.body;

    // A plain file among the licence directories, written before either list is taken. It must not
    // be served as a group, and the set gathered from disk leaves it out as well.
    testsupport::writeFile(stack.root() + "/usr/share/common-licenses/stray", "x");
    std::set<std::string> groups;
    for (const auto& entry :
         std::filesystem::directory_iterator(stack.root() + "/usr/share/common-licenses")) {
        if (entry.is_directory())
            groups.insert(entry.path().filename().string());
    }
    const std::string answer = as('B', "GET", "/config/openSrcLicenses/info").body;
    cJSON* list = cJSON_Parse(answer.c_str());
    std::set<std::string> served;
    // An answer that does not parse leaves `list` null, the loop does not run, and the comparison
    // with the groups on disk fails with the answer printed.
    for (const cJSON* g = list ? list->child : nullptr; g; g = g->next) {
        served.insert(cJSON_GetObjectItem(g, "groupName")->valuestring);
        EXPECT_STREQ(cJSON_GetArrayItem(cJSON_GetObjectItem(g, "items"), 0)->valuestring, "copyright");
    }
    cJSON_Delete(list);
    EXPECT_EQ(served, groups) << answer;
    EXPECT_EQ(served.count("cjson"), 1u);
    EXPECT_EQ(answer.find("stray"), std::string::npos);
}

TEST_F(CalderConfigWeb, AnExclusiveTerminalIsTheOwnersAndAbortEndsOnlyTheCallersRequests) {
    // calder may hold terminal connections already, so later counts are compared with this one and
    // not with a fixed number.
    const int before = terminalConnections();
    ASSERT_EQ(as('A', "POST", "/config/exclusiveMode", "true").status, 200);
    EXPECT_EQ(as('B', "GET", "/config/exclusiveMode").body, "true");
    const auto refused = as('B', "POST", "/receiver/terminal", "[\"41\"]");
    EXPECT_NE(refused.body.find("Exclusive Mode rejected"), std::string::npos) << refused.body;
    // The list form of a terminal request carries its bytes as hex, and so does the answer, so
    // expected words are encoded before they are searched for: "RE" becomes 5245.
    const auto hex = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text)
            out += fmt::format("{:02X}", c);
        return out;
    };
    e2e::CalderWebStack::Reply raw;
    // A string answer begins with a quote and holds the reply. Anything else, such as an error
    // list, is asked again until the limit.
    ASSERT_TRUE(eventually(
        [&] {
            raw = as('A', "POST", "/receiver/terminal", "[\"" + hex("print,/par/rcv/ver\r\n") + "\"]");
            return raw.body.rfind("\"", 0) == 0;
        },
        60s))
        << raw.body;
    // Brandel's reply frame as it came, not a parsed value.
    EXPECT_NE(raw.body.find(hex("RE")), std::string::npos) << raw.body;
    EXPECT_NE(raw.body.find(hex("STELLANQUOR")), std::string::npos) << raw.body;
    // The exclusive terminal runs over a connection of its own, hence exactly one more than
    // before.
    EXPECT_EQ(terminalConnections(), before + 1);
    const auto ids = [&](char who) {
        const auto reply = as(who, "GET", "/config/exModeSessionId");
        return std::to_string(reply.status) + " " + reply.body;
    };
    // "userId" and "ExOwnerId" of one answer.
    const auto idsOf = [&](char who) {
        const std::string reply = ids(who);
        const auto value = [&](const std::string& key) {
            // The spaces around the colon are part of the match, as calder writes this answer. A
            // missing key gives an empty value.
            const std::string lead = "\"" + key + "\" : \"";
            const auto at = reply.find(lead);
            return at == std::string::npos
                       ? std::string()
                       : reply.substr(at + lead.size(), reply.find('"', at + lead.size()) - at - lead.size());
        };
        // The first four characters are the status and a space, so a value x7 comes back as "200
        // x7". A failed request thus cannot pass as a good one, and a length of exactly 4 means
        // that the value was empty.
        return std::make_pair(reply.substr(0, 4) + value("userId"), reply.substr(0, 4) + value("ExOwnerId"));
    };
    // After the terminal's answer the connection takes the next request at once; A owns the
    // terminal, and B is told so under A's reference, not its own.
    const auto [aUser, aOwner] = idsOf('A');
    const auto [bUser, bOwner] = idsOf('B');
    EXPECT_GT(aUser.size(), 4u) << ids('A');
    EXPECT_EQ(aUser.substr(0, 4), "200 ");
    EXPECT_EQ(aOwner, aUser);
    EXPECT_EQ(bOwner, aUser);
    EXPECT_NE(bUser, aUser);

    // B is not the owner, yet its request to end the mode is accepted.
    ASSERT_EQ(as('B', "POST", "/config/exclusiveMode", "false").status, 200);
    // The connection closes some time after the answer, so the count is polled.
    EXPECT_TRUE(eventually([&] { return terminalConnections() == before; }, 30s)) << terminalConnections();
    EXPECT_NE(ids('A').find("Exclusive Mode available"), std::string::npos);

    // Periodic message requests of both sessions over WebSocket; A's abort ends A's only.
    const std::string periodic =
        R"({"request":"GET","url":"/api/v2/message/calder/position","body":{"period":1,"count":1000}})";
    auto* a = wsClient(stack.cookie(), periodic, 1000, 10);
    auto* b = wsClient(cookieB, periodic, 1000, 10);
    // Both streams must have delivered before the abort, so that it meets running requests and not
    // ones still being set up. With 1000 answers asked for, neither stream ends by itself within
    // the test.
    ASSERT_TRUE(eventually([&] { return lines(*a) >= 2 && lines(*b) >= 2; }, 90s)) << a->out() << b->out();
    EXPECT_EQ(as('A', "DELETE", "/config/abort").status, 200);
    // No further answers: A's client gives up after its 10 s without one.
    ASSERT_TRUE(eventually([&] { return a->wait(0ms).has_value(); }, 60s));
    // The client's exit status is 2 when it stops without all its answers, which sets this end
    // apart from a normal one.
    EXPECT_EQ(a->wait(0ms), std::optional<int>(2)) << a->out();
    // Counted after A's client has ended, so the three further lines are answers B received well
    // after the abort.
    const std::size_t bAt = lines(*b);
    EXPECT_TRUE(eventually([&] { return lines(*b) >= bAt + 3; }, 60s)) << b->out();
    // B's client would otherwise keep running towards its 1000 answers.
    b->signal(SIGTERM);
}

// A receiver setting changed on another road: the web's next read after its own write, and after a
// clean of the caches, answers what the receiver holds.
TEST_F(CalderConfigWeb, AReceiverSettingIsReadAgainAfterAWriteAndAClean) {
    // Returns the number as text, or the whole body when the member is missing, so that a failed
    // comparison shows what was answered.
    const auto idle = [&] {
        const auto reply = as('A', "GET", "/par/network");
        std::smatch m;
        return std::regex_search(reply.body, m, std::regex(R"("tcpIdle"\s*:\s*(-?[0-9]+))")) ? m[1].str()
                                                                                             : reply.body;
    };
    // Sets the value by a terminal command and not through /par/network, the route that idle()
    // reads. Tried again until calder answers 200.
    const auto terminalSet = [&](const std::string& value) {
        e2e::CalderWebStack::Reply reply;
        EXPECT_TRUE(eventually(
            [&] {
                reply = as('A', "POST", "/receiver/terminal", "\"set,/par/net/tcp/idle," + value + "\"");
                return reply.status == 200;
            },
            60s))
            << reply.body;
    };
    const std::string first = idle();
    ASSERT_FALSE(first.empty());
    // Must differ from the present value, or a stale answer could not be told from a fresh one: 55
    // becomes 56, anything else becomes 55.
    const std::string other = first == "55" ? "56" : "55";
    terminalSet(other);
    ASSERT_EQ(as('A', "POST", "/config/cleanCache", "true").status, 200);
    EXPECT_EQ(idle(), other);
    // The receiver now holds 57 while the last web read gave the earlier value. The web's own
    // write of 44 has to win over both.
    terminalSet("57");
    const auto written = as('A', "POST", "/par/network", R"({"tcpIdle":44})");
    EXPECT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(idle(), "44");
    terminalSet("58");
    ASSERT_EQ(as('A', "POST", "/config/cleanCache", "true").status, 200);
    EXPECT_EQ(idle(), "58");
}

// A setting set on a Brandel terminal of its own, the web's copy of it fresh in calder's cache: the
// web's next read, made as soon as the terminal has the set's reply, answers the new value, and so
// does a read after a clean.
TEST_F(CalderConfigWeb, ATerminalsSetReachesTheWebsNextRead) {
    struct Row {
        const char* route;
        const char* member;
        const char* path;
        // Two values the setting takes, as the terminal sets them and as the web answers them.
        std::pair<std::string, std::string> first, second;
    };
    // The pairs differ where the two sides spell a value differently: on and off at the terminal
    // are true and false on the web, and a text keeps its JSON quotes in the expected answer.
    const Row rows[] = {
        {"/par/network", "tcpIdle", "/par/net/tcp/idle", {"61", "61"}, {"62", "62"}},
        {"/par/position", "elevationMask", "/par/pos/elm", {"7", "7"}, {"9", "9"}},
        {"/par/position", "sbasCorrections", "/par/pos/cd/src/sbas", {"off", "false"}, {"on", "true"}},
        {"/par/base", "sentryPeriod", "/par/base/sentryperiod", {"1500", "1500"}, {"2000", "2000"}},
        {"/par/ntrip",
         "mountpoint",
         "/par/ntrip/caster/mountpt",
         {"MOUNTA", "\"MOUNTA\""},
         {"MOUNTB", "\"MOUNTB\""}},
        {"/par/logging", "rotation", "/par/log/rot/mode", {"on", "true"}, {"off", "false"}},
    };
    const auto member = [&](const Row& row) {
        const auto reply = as('A', "GET", row.route);
        std::smatch m;
        // Captures either a quoted string with its quotes or a bare value up to the next comma or
        // closing bracket: "tcpIdle":61 gives 61.
        const std::regex value(std::string("\"") + row.member + R"("\s*:\s*("[^"]*"|[^,}\]]+))");
        return std::regex_search(reply.body, m, value) ? m[1].str()
                                                       : "no " + std::string(row.member) + ": " + reply.body;
    };
    // Connects straight to Brandel's port, so these sets do not pass through calder's routes.
    e2e::TcpLine line(tcpPort);
    ASSERT_TRUE(line.login("", "e2e-pw")) << line.received;
    for (const Row& row : rows) {
        // The first value may be the one already in force, but the second differs from it, so at
        // least one set per row is a real change.
        for (const auto& [set, answered] : {row.first, row.second}) {
            // Read twice: the second answer comes from the cache.
            member(row);
            member(row);
            const std::string reply = e2e::ask(line, std::string("%s%set,") + row.path + "," + set);
            ASSERT_EQ(reply.rfind("RE", 0), 0u) << row.path << " " << reply;
            // Asked once, without polling: a cache that catches up a moment later would fail here.
            EXPECT_EQ(member(row), answered) << row.route << " after set," << row.path << "," << set;
        }
        // After the clean the answer has to be the second value, the last one set.
        ASSERT_EQ(as('A', "POST", "/config/cleanCache", "true").status, 200);
        EXPECT_EQ(member(row), row.second.second) << row.route << " after a clean";
    }
}

// The owner's logout ends exclusive mode: both routes say so, the other session's terminal answers,
// and the second link to Brandel closes.
TEST_F(CalderConfigWeb, ExclusiveModeEndsWithItsOwnersLogout) {
    const int before = terminalConnections();
    ASSERT_EQ(as('B', "POST", "/config/exclusiveMode", "true").status, 200);
    // The extra connection must be up first; otherwise the count at the end could match without
    // anything having closed.
    ASSERT_TRUE(eventually([&] { return terminalConnections() == before + 1; }, 60s)) << terminalConnections();
    EXPECT_EQ(as('A', "GET", "/config/exclusiveMode").body, "true");
    // B's session is over from here on, so the remaining requests are A's.
    ASSERT_EQ(as('B', "POST", "/openparams/doLogout").status, 200);
    EXPECT_EQ(as('A', "GET", "/config/exclusiveMode").body, "false");
    EXPECT_NE(as('A', "GET", "/config/exModeSessionId").body.find("Exclusive Mode available"), std::string::npos);
    e2e::CalderWebStack::Reply printed;
    EXPECT_TRUE(eventually(
        [&] {
            // The command goes as plain text in this form, but the reply still comes back as hex,
            // so the receiver's name is looked for encoded.
            printed = as('A', "POST", "/receiver/terminal", R"("print,/par/rcv/ver")");
            return printed.body.find("5354454C4C414E51554F52") != std::string::npos;  // STELLANQUOR
        },
        60s))
        << printed.body;
    EXPECT_TRUE(eventually([&] { return terminalConnections() == before; }, 30s)) << terminalConnections();
}

// Sessions of the lower groups (no login makes one), put into the users file while calder is
// stopped: the administrator's routes refuse them before anything runs.
TEST_F(CalderConfigWeb, TheAdministratorsRoutesRefuseTheLowerGroups) {
    const std::string user = "0123456789abcdef0123456789abcd01";
    const std::string guest = "0123456789abcdef0123456789abcd02";
    std::string problem;
    // The records are appended, which keeps those of A and B, and both are needed again further
    // down. A record is the id, the group and two times; the id after "User=token:" makes the
    // cookie.
    ASSERT_TRUE(stack.restartCalder(problem, [&] {
        std::ofstream users(stack.root() + "/home/root/config/calder/users.json", std::ios::app);
        users << user << ",user,20260101T000000,20991231T000000\n"
              << guest << ",guest,20260101T000000,20991231T000000\n";
    })) << problem;
    const auto of = [&](const std::string& id, const std::string& method, const std::string& path,
                        const std::string& body) {
        return stack.request(method, "/api/v2" + path, body, {"-H", "Cookie: User=token:" + id}, false);
    };
    // Builds the complete error body. The details are pasted in unescaped, so quotes in them must
    // arrive with their backslashes.
    const auto refusal = [](int code, const std::string& details) {
        return R"([{"message":"Cannot satisfy the request","details":")" + details + R"(","code":")" +
               std::to_string(code) + "\"}]";
    };
    const std::pair<const char*, const char*> routes[] = {{"/config/loglevel", R"({"level":"off"})"},
                                                          {"/config/cleanCache", "true"},
                                                          {"/config/modem/connect", R"({"path":"dev/modem/a"})"},
                                                          {"/config/restartNginx", ""}};
    // The bodies are ones that would change something if let through, so the checks after the loop
    // can tell a refusal from a late error.
    for (const auto& id : {user, guest}) {
        for (const auto& [path, body] : routes) {
            const auto got = of(id, "POST", path, body);
            EXPECT_EQ(got.status, 401) << id << " " << path << " " << got.body;
            EXPECT_EQ(got.body, refusal(401, std::string("Invalid permission for: [user_permission] ") + path))
                << path;
        }
        // Knowing the administrator's password does not let another group change it.
        const auto changed = of(id, "PUT", "/config/settings/users",
                                R"({"admin":{"old":"e2e-web-pw","new":"taken-over","confirm":"taken-over"}})");
        EXPECT_EQ(changed.status, 401) << changed.body;
        EXPECT_EQ(changed.body, refusal(401, "Invalid permission for: [user_permission] /config/settings/users"));
        // Reading the level stays open.
        EXPECT_EQ(of(id, "GET", "/config/loglevel", "").status, 200);
    }
    // newLogin() uses the administrator's old password, so its success shows that the refused
    // change did not take hold. In the same way the level is still INFO and not off.
    EXPECT_FALSE(newLogin().empty());
    EXPECT_EQ(as('A', "GET", "/config/loglevel").body, R"({ "logLevel" : "INFO" })");
    EXPECT_EQ(as('A', "POST", "/config/loglevel", R"({"level":"info"})").status, 200);
    EXPECT_EQ(as('A', "POST", "/config/cleanCache", "false").status, 200);

    // A terminal body that names no command line is the client's error.
    const auto terminal = as('A', "POST", "/receiver/terminal", R"({"command":1})");
    // A is allowed on this route, so the fault lies in the body: 400 and not 401. The details
    // repeat the body with its quotes escaped.
    EXPECT_EQ(terminal.status, 400) << terminal.body;
    EXPECT_EQ(terminal.body, refusal(400, R"(Not a command text or a list of them: {\"command\":1})"));
}

// Logins beyond the bound end the oldest sessions; the users file holds the live ones only.
TEST_F(CalderConfigWeb, SessionsAreBoundedAndTheDateIsRead) {
    // Read from calder's own settings, so the test follows the configured bound.
    const int limit = std::stoi(stack.calderSetting("max_sessions"));
    std::string newest;
    // A and B already count, so limit + 7 sessions are opened in all. With a bound of 10 that
    // makes 17, and the 7 oldest have to go, A and B among them.
    for (int i = 0; i < limit + 5; ++i) {
        newest = newLogin();
        ASSERT_FALSE(newest.empty());
    }
    // The newest cookie is used because an older one may have been pushed out by now.
    const auto sessions = stack.request("GET", "/api/v2/config/sessions", "", {"-H", "Cookie: " + newest}, false);
    EXPECT_EQ(sessions.status, 200);
    EXPECT_EQ(listed(sessions.body), static_cast<std::size_t>(limit)) << sessions.body;
    const std::string users = testsupport::readFile(stack.root() + "/home/root/config/calder/users.json");
    // The file holds one line per session, so its newlines are the live sessions.
    EXPECT_EQ(std::count(users.begin(), users.end(), '\n'), limit) << users;
    // A and B logged in first: their sessions were the oldest.
    EXPECT_EQ(as('A', "GET", "/config/sessions").status, 401);
    EXPECT_EQ(as('B', "GET", "/config/sessions").status, 401);

    // The receiver's UTC date, as it prints it.
    e2e::CalderWebStack::Reply date;
    // Asked again until the year begins with 20; an error or a date of another form does not end
    // the wait.
    EXPECT_TRUE(eventually(
        [&] {
            date = stack.request("GET", "/api/v2/par/time", "", {"-H", "Cookie: " + newest}, false);
            return date.body.find("\"date\":\"20") != std::string::npos;
        },
        60s))
        << date.status << " " << date.body;
    // regex_match takes the whole body, so any member beside the date fails. The digits are
    // checked loosely: month 19 would pass.
    const std::regex form(R"(\{"date":"20[0-9]{2}-[01][0-9]-[0-3][0-9]"\})");
    EXPECT_TRUE(std::regex_match(date.body, form)) << date.body;
}

// Collects positions from calder, checks how they are paged, then looks up every paged position in
// the position blocks of the recording on disk.
TEST_F(CalderConfigWeb, PositionsInTimePageFromTheNewestAndMatchTheLog) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto blocks =
        calderdecoders::sbfBlocks(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", 4007);
    ASSERT_FALSE(blocks.empty());
    ASSERT_EQ(as('A', "POST", "/config/positionInTime/enable", "true").status, 200);
    const auto whole = [&] { return as('A', "GET", "/config/positionInTime/cache").body; };
    ASSERT_TRUE(eventually([&] { return listed(whole()) >= 20; }, 120s)) << whole();
    // Collecting stops before the pages are read. Otherwise new positions would shift the pages
    // between requests, and the total would no longer fit.
    ASSERT_EQ(as('A', "POST", "/config/positionInTime/enable", "false").status, 200);
    // B has none of them.
    EXPECT_EQ(as('B', "GET", "/config/positionInTime/cache").body, "[]");

    // Page and size travel as a JSON body on a GET; the doubled braces are fmt's way to write
    // single ones.
    const auto page = [&](int n, int size) {
        return as('A', "GET", "/config/positionInTime/cache",
                  fmt::format(R"({{"page": {}, "pagesize": {}}})", n, size));
    };
    cJSON* all = cJSON_Parse(whole().c_str());
    // An answer that does not parse has size 0 and stops at the next line.
    const int total = cJSON_GetArraySize(all);
    ASSERT_GE(total, 20);
    const auto first = page(1, 5);
    ASSERT_EQ(listed(first.body), 5u) << first.body;
    cJSON* newest = cJSON_Parse(first.body.c_str());
    // Prints an item without whitespace, so that two items compare by content. The text is
    // allocated by cJSON and has to go back through cJSON_free.
    const auto compact = [](const cJSON* item) {
        char* text = cJSON_PrintUnformatted(item);
        std::string out = text != nullptr ? text : "";
        cJSON_free(text);
        return out;
    };
    // The unpaged list runs from oldest to newest, the pages the other way round: the last item of
    // one is the first of the other.
    EXPECT_EQ(compact(newest->child), compact(cJSON_GetArrayItem(all, total - 1)))
        << "page 1 begins with the newest";
    cJSON_Delete(newest);
    cJSON_Delete(all);

    // Degrees, minutes and seconds as signed arcseconds: 50 deg 30 min N is 181800, and the same
    // angle S is -181800.
    const auto angle = [](const cJSON* value) {
        const double arcsec = cJSON_GetObjectItem(value, "deg")->valuedouble * 3600 +
                              cJSON_GetObjectItem(value, "min")->valuedouble * 60 +
                              cJSON_GetObjectItem(value, "sec")->valuedouble;
        const std::string orient = cJSON_GetObjectItem(value, "orient")->valuestring;
        return orient == "S" || orient == "W" ? -arcsec : arcsec;
    };
    // Arcseconds in one radian, about 206265: the blocks hold their angles in radians.
    constexpr double kArcsec = 180.0 * 3600.0 / 3.141592653589793;
    std::size_t compared = 0;
    // Rounds up so that a short last page is read too: 23 positions make 5 pages, the last with 3.
    for (int n = 1; n <= (total + 4) / 5; ++n) {
        cJSON* list = cJSON_Parse(page(n, 5).body.c_str());
        for (const cJSON* p = list ? list->child : nullptr; p; p = p->next) {
            const double lat = angle(cJSON_GetObjectItem(p, "latitude"));
            const double lon = angle(cJSON_GetObjectItem(p, "longitude"));
            const double height = cJSON_GetObjectItem(p, "height")->valuedouble;
            bool matched = false;
            // A position matches when latitude, longitude and height all agree with the same
            // block. The tolerances are needed because the web's values went through decimal text;
            // 1e-5 arcseconds is well under a millimetre on the ground.
            for (const auto& b : blocks) {
                matched = matched ||
                          (std::fabs(calderdecoders::field<double>(b.bytes, 16) * kArcsec - lat) < 1e-5 &&
                           std::fabs(calderdecoders::field<double>(b.bytes, 24) * kArcsec - lon) < 1e-5 &&
                           std::fabs(calderdecoders::field<double>(b.bytes, 32) - height) < 0.002);
            }
            EXPECT_TRUE(matched) << compact(p);
            ++compared;
        }
        cJSON_Delete(list);
    }
    // Without this, pages that failed to parse would leave nothing to compare and the loop would
    // pass.
    EXPECT_GE(compared, 20u);
    // Pages count from 1, so page 0 is refused, and so is a page size that is not a whole number.
    EXPECT_EQ(page(0, 5).status, 400);
    EXPECT_EQ(as('A', "GET", "/config/positionInTime/cache", R"({"page": 1, "pagesize": 2.5})").status, 400);
}

}  // namespace
