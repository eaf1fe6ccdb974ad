// Request dispatch: the client request base and the template client request, the manager base,
// the parameter manager against a scripted link, the cookie header, and the masking of TOLK
// lines in logs.
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "ClientRequest.h"
#include "Configurator.h"
#include "HeaderGenerator.h"
#include "IFirmwareAdapter.h"
#include "IParser.h"
#include "JSONRequest.h"
#include "LinkUnderTest.h"
#include "LogCapture.h"
#include "ParameterManager.h"
#include "TemplateManager/TemplateManager.h"
#include "TestSupport.h"
#include "common.h"
#include "config/config.h"

namespace {

class ScriptParser : public IParser {
  public:
    std::string parseData(const std::string& a, const std::string&) override { return a; }
};

// A receiver link that records each pushed line and, when told to, answers each tagged line at
// once on its I/O thread.
class FakeLink : public IFirmwareAdapter {
  public:
    FakeLink() : work(boost::asio::make_work_guard(io)), runner([this] { io.run(); }) {}
    ~FakeLink() override {
        work.reset();
        io.stop();
        runner.join();
    }
    boost::asio::io_context& getIOService() override { return io; }
    int getStatus() override { return status; }
    int pushRequest(const std::string& text, bool) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            pushed.push_back(text);
        }
        if (status != 4) return status;
        if (answer) {
            static const std::regex tag("^%(-?\\d+)_(-?\\d+)%");
            std::smatch m;
            if (std::regex_search(text, m, tag)) {
                ReceiverResponse::Response r;
                r.sgsClientReqId = std::stoi(m[1]);
                r.sgsBasicFieldId = std::stoi(m[2]);
                const auto [kind, data] = answer(text);
                r.sgsId = kind;
                r.data.assign(data.begin(), data.end());
                boost::asio::post(io, [this, r] { parser.m_replySignal(r); });
            }
        }
        return 4;
    }
    ConnectionAdapter* getConnectionAdapter() override { return nullptr; }
    IParser* getParser() override { return &parser; }
    std::vector<std::string> getAddress() override { return {}; }
    void setAddress(std::string, std::string, std::string) override {}

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(lock);
        return pushed;
    }
    // Runs f on the I/O thread and waits for it: everything posted before has run.
    void drain() {
        std::promise<void> done;
        boost::asio::post(io, [&] { done.set_value(); });
        done.get_future().wait();
    }

    ScriptParser parser;
    std::atomic<int> status{4};
    std::function<std::pair<std::string, std::string>(const std::string&)> answer;

  private:
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread runner;
    std::mutex lock;
    std::vector<std::string> pushed;
};

// The answers a client got: (body or first message, details, url).
struct Answers {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::array<std::string, 3>> got;
    std::shared_ptr<IReceiveInterface> interface(const std::string& session = "S1", const std::string& user = "admin") {
        return std::make_shared<CCallbackInterface>(
            UserInfo(user, session), [this](const std::string& a, const std::string& b, const std::string& c) {
                std::lock_guard<std::mutex> guard(lock);
                got.push_back({a, b, c});
                changed.notify_all();
                return true;
            });
    }
    bool waitCount(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return got.size() >= n; });
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(lock);
        return got.size();
    }
    std::array<std::string, 3> at(std::size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return got.at(i);
    }
};

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "fields");
        std::filesystem::create_directories(dir / "templates");
        testsupport::writeFile(dir / "fields/f.xml", R"(<Objects><Object Name="R">
            <Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable>
            <Variable Name="B" Type="Integer" Attr="ReadOnly"><TOLK Parameter="/par/b"/></Variable>
            <Variable Name="C" Type="Integer"><TOLK Parameter="/par/c"/></Variable></Object></Objects>)");
        testsupport::writeFile(dir / "templates/t.json",
                               R"({"/abc":{"x-permission":{"admin":["GET","POST","PUT"],"user":["GET"]},
                "properties":{"a":{"field":"#/basic/R/A"},"b":{"field":"#/basic/R/B"},"c":{"field":"#/basic/R/C"}}}})");
        testsupport::writeFile(dir / "export.json", R"(["R/A"])");
        testsupport::writeFile(dir / "calder.conf", "[folders]\nroot = " + dir.path() +
                                                        "\nbasic_fields = fields\ntemplates = templates\n"
                                                        "[files]\nparams = params.json\nevents = events.json\n"
                                                        "[export]\nfields = export.json\n");
        config = std::make_unique<zek::config>();
        const std::string path = dir / "calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config->init(3, argv, true);
        Configurator::instance().clear();
        Configurator::instance().set_config(config.get());
        templates = std::make_unique<TemplateManager>();
        ASSERT_TRUE(templates->isInitialized());
        templates->cleanCache();
        manager = std::make_unique<CParameterManager>(*templates, &link);
    }
    void TearDown() override {
        manager->stopIRequestManager();
        link.drain();
        manager.reset();
        templates.reset();
        Configurator::instance().set_config(nullptr);
        Configurator::instance().clear();
    }

    std::shared_ptr<ClientRequest> request(const std::string& method, const std::string& url, const std::string& body,
                                           std::shared_ptr<IReceiveInterface> interface) {
        auto json = std::make_shared<JSONRequest>(url, method, body);
        auto r = std::make_shared<ClientRequest>(json, std::move(interface));
        r->setIOService(link.getIOService());
        return r;
    }

    testsupport::TempDir dir{"dispatch"};
    std::unique_ptr<zek::config> config;
    std::unique_ptr<TemplateManager> templates;
    FakeLink link;
    std::unique_ptr<CParameterManager> manager;
    Answers answers;
};

std::pair<std::string, std::string> answerValue(const std::string& line) {
    if (line.find("/par/a") != std::string::npos) return {"RE", "11"};
    if (line.find("/par/b") != std::string::npos) return {"RE", "22"};
    return {"RE", "33"};
}

}  // namespace

TEST_F(Dispatch, AGetSendsOneTaggedLinePerObjectAndAnswersTheRenderedValues) {
    link.answer = answerValue;
    ASSERT_TRUE(manager->addClientRequest(request("GET", "/abc", "", answers.interface())));
    ASSERT_TRUE(answers.waitCount(1));
    const auto lines = link.lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::regex tagged("^%\\d+_[0-2]%.*/par/[abc].*\r\n$");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, tagged)) << line;
    const auto body = answers.at(0)[0];
    EXPECT_NE(body.find("11"), std::string::npos) << body;
    EXPECT_NE(body.find("22"), std::string::npos) << body;
    EXPECT_NE(body.find("33"), std::string::npos) << body;
    link.drain();
    EXPECT_EQ(manager->pendingCount(), 0u);
}

TEST_F(Dispatch, APeriodicGetAnswersOncePerCompletionUntilItsCountEnds) {
    link.answer = answerValue;
    ASSERT_TRUE(manager->addClientRequest(request("GET", "/abc", R"({"period":0.2,"count":3})", answers.interface())));
    ASSERT_TRUE(answers.waitCount(3));
    ASSERT_TRUE(waitFor([&] { return manager->pendingCount() == 0; }));
    link.drain();
    EXPECT_EQ(answers.size(), 3u);
    // A repetition whose values are still cached for the period answers without new lines.
    EXPECT_GE(link.lines().size(), 3u);
    EXPECT_LE(link.lines().size(), 9u);
}

TEST_F(Dispatch, CountZeroEndsThePeriodicRequestsOfTheSameSessionConnectionAndUrl) {
    ASSERT_TRUE(manager->addClientRequest(request("GET", "/abc", R"({"period":5,"count":-1})", answers.interface())));
    ASSERT_TRUE(manager->addClientRequest(request("GET", "/abc", R"({"period":5,"count":-1})", answers.interface("S2"))));
    EXPECT_EQ(manager->pendingCount(), 2u);
    EXPECT_TRUE(manager->addClientRequest(request("GET", "/abc", R"({"count":0})", answers.interface())));
    EXPECT_EQ(manager->pendingCount(), 1u) << "only S2's request stays";
    link.drain();
    EXPECT_EQ(answers.size(), 0u);
}

// Refusals before and while sending: each is answered exactly once and leaves nothing pending.
TEST_F(Dispatch, RefusalsAreAnsweredOnceWithTheirRecord) {
    struct Row {
        const char* method;
        const char* url;
        const char* body;
        int status;
        const char* details;
    };
    const Row rows[] = {
        {"GET", "/nothing", "", 4, "Invalid URL requested"},
        {"GET", "/abc", R"({"period":0.05})", 4, "Invalid period"},
        {"PUT", "/abc", R"({"zzz":1})", 4, "Invalid key for: /zzz"},
        {"GET", "/abc", "", 13, "Closed connection to TOLK"},
        {"GET", "/abc", "", 0, "Receiver offline"},
    };
    std::size_t expected = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.details);
        link.status = row.status;
        const bool accepted = manager->addClientRequest(request(row.method, row.url, row.body, answers.interface()));
        ++expected;
        ASSERT_TRUE(answers.waitCount(expected));
        EXPECT_EQ(answers.at(expected - 1)[0], "Cannot satisfy the request");
        EXPECT_EQ(answers.at(expected - 1)[1], row.details);
        if (row.status == 4) EXPECT_FALSE(accepted);
        link.drain();
        if (row.status != 4) {
            // The link refused the first line: nothing more is sent and the request completes.
            ASSERT_TRUE(waitFor([&] { return manager->pendingCount() == 0; }));
        }
        EXPECT_EQ(manager->pendingCount(), 0u);
    }
    link.status = 4;
    link.drain();
    EXPECT_EQ(answers.size(), expected);
}

TEST_F(Dispatch, AWriteOfAReadOnlyObjectIsRefusedWhileTheOthersAreSent) {
    link.answer = answerValue;
    ASSERT_TRUE(manager->addClientRequest(request("POST", "/abc", R"({"a":1,"b":2,"c":3})", answers.interface())));
    ASSERT_TRUE(answers.waitCount(1));
    EXPECT_EQ(answers.at(0)[0], "Cannot satisfy the request");
    EXPECT_NE(answers.at(0)[1].find("Read only parameter"), std::string::npos) << answers.at(0)[1];
    EXPECT_NE(answers.at(0)[1].find(": b"), std::string::npos) << answers.at(0)[1];
    EXPECT_EQ(link.lines().size(), 2u);
}

TEST_F(Dispatch, AWriteAnswersSuccessOrTheReceiversError) {
    link.answer = [](const std::string& line) -> std::pair<std::string, std::string> {
        if (line.find("/par/c") != std::string::npos) return {"ER", "{1,wrong value}"};
        return {"RE", ""};
    };
    ASSERT_TRUE(manager->addClientRequest(request("PUT", "/abc", R"({"a":1})", answers.interface())));
    ASSERT_TRUE(answers.waitCount(1));
    EXPECT_EQ(answers.at(0)[0], R"([{"message":"Success","details":"","code":"200"}])");
    ASSERT_TRUE(manager->addClientRequest(request("PUT", "/abc", R"({"a":1,"c":2})", answers.interface())));
    ASSERT_TRUE(answers.waitCount(2));
    EXPECT_EQ(answers.at(1)[0], "Cannot satisfy the request");
    EXPECT_EQ(answers.at(1)[1], "TOLK return error: wrong value: c");
}

// A write whose receiver never answers is not a success.
TEST_F(Dispatch, AWriteThatTimesOutIsAnswered408PerObjectStillWaiting) {
    link.answer = nullptr;
    ASSERT_TRUE(manager->addClientRequest(request("PUT", "/abc", R"({"c":2})", answers.interface())));
    ASSERT_TRUE(answers.waitCount(1, std::chrono::seconds(90)));
    EXPECT_EQ(answers.at(0)[0], "Cannot satisfy the request");
    EXPECT_EQ(answers.at(0)[1], "Timeout: c");
    link.drain();
    EXPECT_EQ(manager->pendingCount(), 0u);
}

TEST(ClientRequestBase, TimersCountsAndErrorText) {
    boost::asio::io_context io;
    auto r = std::make_shared<ClientRequest>(std::make_shared<JSONRequest>("/x", "GET", ""),
                                             std::make_shared<CEmptyInterface>(UserInfo("admin", "S")));
    EXPECT_EQ(r->getStatus(), BasicClientRequest::ecrsPending);
    EXPECT_EQ(r->getCount(), 1);
    EXPECT_FLOAT_EQ(r->getPeriod(), 0.1f);
    EXPECT_FALSE(r->stopTimer()) << "no timer yet";
    EXPECT_FALSE(r->startTimer(1)) << "no I/O context";
    r->setIOService(io);
    r->setPeriod(0.05f);
    {
        LogCapture log;
        EXPECT_FALSE(r->startTimer(5));
        EXPECT_EQ(log.count("Will not start timer if period not set"), 1);
    }
    r->setPeriod(0.1f);
    int finished = 0;
    r->m_finishSignal.connect([&](int, BasicClientRequest::ENotificationReason reason) {
        EXPECT_EQ(reason, BasicClientRequest::enrTimerExpired);
        ++finished;
    });
    ASSERT_TRUE(r->startTimer(0.05));
    ASSERT_TRUE(r->startTimer(0.02)) << "a second start replaces the first wait";
    io.run();
    EXPECT_EQ(finished, 1);
    io.restart();
    ASSERT_TRUE(r->startTimer(5));
    EXPECT_TRUE(r->stopTimer());
    io.run();
    EXPECT_EQ(finished, 1) << "a stopped timer does not finish the request";

    for (const auto& [start, after] : std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {-1, -1}}) {
        r->setCount(start);
        r->decrementCounter();
        EXPECT_EQ(r->getCount(), after) << start;
    }
    r->setPeriod(15.0f);
    EXPECT_FALSE(r->checkPeriod());
    r->setPeriod(15.5f);
    EXPECT_TRUE(r->checkPeriod());
    r->setInterface(nullptr);
    EXPECT_EQ(r->getUserInfo().user, "");
    EXPECT_EQ(r->getUserInfo().sessionId, "");

    for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"{a,b,c}", "c"}, {"{abc}", "{abc"}, {"x,a}b}", "a}b"}}) {
        EXPECT_EQ(r->getTolkErrorString(text), want) << text;
    }
    r->setErrorVector(calder_errors::eBadRequest, "m1", "d1");
    r->setErrorVector(calder_errors::eOk, "m2", "d2");
    ASSERT_EQ(r->getErrorVector().size(), 2u);
    EXPECT_EQ(r->getErrorVector()[0].message, "m1");
    EXPECT_EQ(r->getErrorVector()[1].message, "m2");
}

TEST_F(Dispatch, ManagerBaseUidsPayloadsAndLinks) {
    class Bare : public IRequestManager {
      public:
        using IRequestManager::IRequestManager;
        void connectCallback() override { ++connects; }
        int connects = 0;
    };
    Bare a(*templates), b(*templates);
    IRequestManager::setNextUid(-1);
    EXPECT_EQ(a.generateUID(), 0) << "-1 is never handed out";
    EXPECT_EQ(b.generateUID(), 0) << "the counter wrapped to 0";
    EXPECT_EQ(a.generateUID(), 1) << "one counter for every manager";
    IRequestManager::setNextUid(2147483647);
    EXPECT_EQ(a.generateUID(), 2147483647);
    EXPECT_EQ(a.generateUID(), -2147483647 - 1);
    IRequestManager::setNextUid(100);

    a.setManager(nullptr);
    EXPECT_EQ(a.connects, 0);
    EXPECT_FALSE(a.isInitialized());

    struct Row {
        const char* payload;
        float period;
        int count;
        double delay;
        bool result;
    };
    const Row rows[] = {
        {R"({"period":2,"count":3})", 2.0f, 3, 0, true},
        {R"({"count":3})", 7.0f, 3, 0, false},
        {R"({"period":"2"})", 15.0f, 9, 0, false},
        {R"({"count":2.5})", 7.0f, -1, 0, false},
        {R"({"count":99999999999})", 7.0f, -1, 0, false},
        {"not json", 7.0f, 9, 0, false},
        {R"({"delay":1.5,"period":0.5})", 0.5f, 9, 1.5, true},
        {R"({"delay":2})", 7.0f, 9, 2.0, false},
        {R"({"delay":"2"})", 7.0f, 9, 0, false},
        {R"([{"delay":2}])", 7.0f, 9, 0, false},
    };
    for (const auto& row : rows) {
        float period = 7.0f;
        int count = 9;
        double delay = -3;
        EXPECT_EQ(a.decodePayload(period, count, delay, row.payload), row.result) << row.payload;
        EXPECT_FLOAT_EQ(period, row.period) << row.payload;
        EXPECT_EQ(count, row.count) << row.payload;
        EXPECT_DOUBLE_EQ(delay, row.delay) << row.payload;
    }
}

TEST(CookieHeader, AttributesInTheirOrder) {
    struct Row {
        std::string value, path, domain;
        int expire;
        bool secure, httpOnly;
        std::string sameSite, want;
    };
    const Row rows[] = {
        {"v", "", "", 0, false, false, "", "n=v; "},
        {"", "/", "", 0, false, true, "", "n; HttpOnly; Path=/"},
        {"v", "", "", -5, false, false, "", "n=v; "},
        {"v", "", "", 1, false, false, "", "n=v; Max-Age=1"},
        {"v", "p", "d", 60, true, true, "", "n=v; HttpOnly; Secure; Path=p; Domain=d; Max-Age=60"},
        {"v", "", "", 0, true, false, "", "n=v; Secure"},
        {"T", "/", "", 86400, false, true, "Strict", "n=T; HttpOnly; Path=/; Max-Age=86400; SameSite=Strict"},
    };
    for (const auto& row : rows) {
        HeaderAttributes attributes;
        attributes.setHeaderPath(row.path);
        attributes.setDomain(row.domain);
        attributes.setExpireTime(row.expire);
        attributes.setSecure(row.secure);
        attributes.setHttpOnly(row.httpOnly);
        attributes.setSameSite(row.sameSite);
        HeaderGenerator header("n");
        header.setValue(row.value);
        EXPECT_EQ(header.composeHeader(attributes), row.want);
    }
}

TEST(TolkLogMasking, PasswordValuesAreHiddenAndOtherLinesKept) {
    const std::pair<std::string, std::string> rows[] = {
        {"%7_0%set,/par/net/tcp/pass,secret\r\n", "%7_0%set,/par/net/tcp/pass,***\r\n"},
        {"set,/par/wlan/ap/PASSWD,\"a,b\"\r\n", "set,/par/wlan/ap/PASSWD,***\r\n"},
        {"set,/par/ftp/pwd,x", "set,/par/ftp/pwd,***"},
        {"set,/par/net/tcp/port,8002\r\nset,/par/net/tcp/pass,s\r\n",
         "set,/par/net/tcp/port,8002\r\nset,/par/net/tcp/pass,***\r\n"},
        {"print,/par/net/tcp/pass\r\n", "print,/par/net/tcp/pass\r\n"},
    };
    for (const auto& [line, want] : rows) EXPECT_EQ(zek::maskTolkSecrets(line), want);
}
