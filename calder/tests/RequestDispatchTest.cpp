// Request dispatch: the client request base and the template client request, the manager base,
// the parameter manager against a scripted link, the cookie header, and the masking of TOLK
// lines in logs.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csignal>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ClientRequest.h"
#include "Configurator.h"
#include "ConnectionAdapter.h"
#include "Dispatcher.h"
#include "HeaderGenerator.h"
#include "IFirmwareAdapter.h"
#include "IParser.h"
#include "JSONRequest.h"
#include "LinkUnderTest.h"
#include "ImportExport/ImportExportManager.h"
#include "LogCapture.h"
#include "MessageManager.h"
#include "ParameterManager.h"
#include "PositionInTime/PositionInTimeManager.h"
#include "TemplateManager/TemplateManager.h"
#include "TerminalClientRequest.h"
#include "TerminalManager.h"
#include "TOLKAdapter.h"
#include "TOLKParser.h"
#include "UserManagement.h"
#include "SocketHarness.h"
#include "TestSupport.h"
#include "common.h"
#include "config/config.h"

namespace {

// The managers hear the link through this parser's signals, which the tests fire themselves.
// Nothing is parsed here, so parseData just returns its first text.
class ScriptParser : public IParser {
  public:
    std::string parseData(const std::string& a, const std::string&) override { return a; }
};

// A receiver link that records each pushed line and, when told to, answers each tagged line at
// once on its I/O thread.
class FakeLink : public IFirmwareAdapter {
  public:
    FakeLink() : work(boost::asio::make_work_guard(io)), runner([this] { io.run(); }) {}
    ~FakeLink() override { stop(); }
    // Ends the I/O thread, which runs the requests' finish notifications and timers: called before
    // a manager is deleted, as calder does, so that nothing late reaches a deleted manager.
    void stop() {
        // The order matters. The flag goes up first so that a later drain() returns instead of
        // waiting for a handler that will never run. io.stop() then ends the loop without running
        // what is still queued, and the join guarantees that no handler is active afterwards. A
        // second call finds nothing to join, so tests and TearDown may both stop the link; the
        // link's own thread must not call it, since it would join itself.
        stopped = true;
        work.reset();
        io.stop();
        if (runner.joinable()) runner.join();
    }
    boost::asio::io_context& getIOService() override { return io; }
    int getStatus() override { return status; }
    // The line is recorded before the status is looked at, so lines() also shows a line that the
    // link refused. Any status but 4 is handed back as the result and no reply follows. With 4, an
    // "out," line may bring a message and a tagged line may bring a reply.
    int pushRequest(const std::string& text, bool) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            pushed.push_back(text);
        }
        if (status != 4) return status;
        if (messages && text.rfind("out,", 0) == 0) {
            // Takes the message name between the last comma and the line end. In "out,,rvs/XA\r\n"
            // the last comma is at index 4 and the '\r' at 11, so 11 - 4 - 1 = 6 characters from
            // index 5 give rvs/XA.
            const auto name = text.substr(text.rfind(',') + 1, text.find('\r') - text.rfind(',') - 1);
            const std::string body = messages(name);
            if (!body.empty()) {
                ReceiverResponse::Response r;
                r.sgsId = name;
                r.data.assign(body.begin(), body.end());
                // The signal is posted, not fired here, so the manager hears the message on the
                // link's thread and never from inside its own pushRequest call. The handler takes
                // its own copy of the record.
                boost::asio::post(io, [this, r] { parser.m_messageSignal(r); });
            }
        }
        if (answer) {
            // The reply carries the two numbers of the line's tag back: %12_0%print gives client
            // request 12 and field 0. Lines without a leading tag get no reply, and neither do
            // terminal lines, because in %TERMINAL12_0% a letter follows the '%'. The terminal
            // tests send their structures through terminal() instead.
            static const std::regex tag("^%(-?\\d+)_(-?\\d+)%");
            std::smatch m;
            if (std::regex_search(text, m, tag)) {
                ReceiverResponse::Response r;
                r.sgsClientReqId = std::stoi(m[1]);
                r.sgsBasicFieldId = std::stoi(m[2]);
                const auto [kind, data] = answer(text);
                r.sgsId = kind;
                r.data.assign(data.begin(), data.end());
                // The reply is made at once in either case; held only decides whether it is posted
                // now or kept. A kept reply therefore carries what the script said when the line
                // was sent, not what it would say at release().
                if (held && held(text)) {
                    std::lock_guard<std::mutex> guard(lock);
                    kept.push_back(r);
                } else {
                    boost::asio::post(io, [this, r] { parser.m_replySignal(r); });
                    // A receiver that answers a line before the next one leaves.
                    if (answerBeforeNext && std::this_thread::get_id() != runner.get_id()) drain();
                }
            }
        }
        return 4;
    }
    // Sends the replies that `held` kept back.
    void release() {
        std::vector<ReceiverResponse::Response> replies;
        {
            std::lock_guard<std::mutex> guard(lock);
            replies.swap(kept);
        }
        // Posted after the swap, with the lock already free. A reply can make a manager push
        // further lines, and pushRequest takes the same lock on the link's thread.
        for (const auto& r : replies) boost::asio::post(io, [this, r] { parser.m_replySignal(r); });
    }
    ConnectionAdapter* getConnectionAdapter() override { return &connection; }
    void installModemParser() override { ++modemParsers; }
    void restoreTolkParser() override { ++tolkParsers; }
    IParser* getParser() override { return &parser; }
    std::vector<std::string> getAddress() override { return {}; }
    void setAddress(std::string, std::string, std::string) override {}

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(lock);
        return pushed;
    }
    // Runs f on the I/O thread and waits for it: everything posted before has run.
    void drain() {
        // The context has a single thread and runs handlers in the order they were posted, so once
        // this one has run, the earlier ones have too. Timers that have not expired are not
        // covered. Called on the link's thread, it would wait for a handler that only this thread
        // can run, which is why pushRequest compares thread ids first.
        if (stopped) return;
        std::promise<void> done;
        boost::asio::post(io, [&] { done.set_value(); });
        done.get_future().wait();
    }

    ScriptParser parser;
    ConnectionAdapter connection;
    // With 4 the link takes lines. The tests use 0 for an offline receiver, 13 for a closed
    // connection and 3 for a link that is still logging in; pushRequest returns such a value as it
    // is.
    std::atomic<int> status{4};
    std::atomic<int> modemParsers{0};
    std::atomic<int> tolkParsers{0};
    std::atomic<bool> stopped{false};
    void message(const std::string& name, const std::string& body) {
        ReceiverResponse::Response r;
        r.sgsId = name;
        r.data.assign(body.begin(), body.end());
        boost::asio::post(io, [this, r] { parser.m_messageSignal(r); });
    }
    // Emits a terminal structure on the link's thread.
    void terminal(const std::string& kind, int uid, const std::string& data) {
        ReceiverResponse::Response r;
        r.sgsId = kind;
        r.sgsClientReqId = uid;
        r.data.assign(data.begin(), data.end());
        boost::asio::post(io, [this, r] { parser.m_terminalSignal(r); });
    }
    // This function, held and messages are read by pushRequest without a lock. A test has to set
    // them while nothing is being sent, as the tests here do after the earlier answers have come
    // in.
    std::function<std::pair<std::string, std::string>(const std::string&)> answer;
    // The replies of the lines it holds wait for release().
    std::function<bool(const std::string&)> held;
    std::atomic<bool> answerBeforeNext{false};
    // The body the receiver sends for an "out" of a message; empty sends nothing.
    std::function<std::string(const std::string&)> messages;

  private:
    // The thread is started in the constructor's initializer list, and members are built in the
    // order they are declared. The context and its work guard therefore have to stand before
    // runner: without the guard, run() could return at once for lack of work.
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread runner;
    // Guards pushed and kept, which the test's thread and the link's thread both touch.
    std::mutex lock;
    std::vector<std::string> pushed;
    std::vector<ReceiverResponse::Response> kept;
};

// The answers a client got: (body or first message, details, url).
struct Answers {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::array<std::string, 3>> got;
    // The callback holds a bare pointer to this record, so the record has to outlive every request
    // that keeps the interface. In the Dispatch fixture that is settled by TearDown, which deletes
    // the manager while the fixture's members still exist.
    std::shared_ptr<IReceiveInterface> interface(const std::string& session = "S1", const std::string& user = "admin") {
        return std::make_shared<CCallbackInterface>(
            UserInfo(user, session), [this](const std::string& a, const std::string& b, const std::string& c) {
                std::lock_guard<std::mutex> guard(lock);
                got.push_back({a, b, c});
                changed.notify_all();
                return true;
            });
    }
    // False means that the limit passed. Since the condition is >=, this cannot prove that a
    // request was answered only once; the tests drain the link afterwards and then compare size()
    // for that.
    bool waitCount(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return got.size() >= n; });
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(lock);
        return got.size();
    }
    // Returns a copy made under the lock, because a new answer can move the vector's elements. An
    // index past the end throws, so tests wait or assert the size first.
    std::array<std::string, 3> at(std::size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return got.at(i);
    }
};

// Declared after the managers of a test body: the link stops before they are deleted.
struct StopsFirst {
    FakeLink& link;
    // Locals are destroyed in reverse order, so this runs before the managers declared above it
    // are deleted, also when a failed ASSERT leaves the test early.
    ~StopsFirst() { link.stop(); }
};

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // Everything on disk has to be there before the objects that read it: first the folders
        // and definitions, then the config that names them, then the TemplateManager, which loads
        // them when it is built, and last the manager that works on the templates and the link.
        std::filesystem::create_directories(dir / "fields");
        std::filesystem::create_directories(dir / "templates");
        std::filesystem::create_directories(dir / "messages");
        std::filesystem::create_directories(dir / "message_templates");
        // The message has two one-byte values. A body of the bytes 07 55, as the message tests
        // send it, therefore reads as v = 7 and cs = 0x55.
        testsupport::writeFile(dir / "messages/m.xml", R"(<Objects><Object Name="M">
            <Message Name="rvs/XA" Period="1"><Structure><Parameter Name="v" Type="u1"/><Parameter Name="cs" Type="u1"/></Structure></Message>
            </Object></Objects>)");
        testsupport::writeFile(dir / "message_templates/m.json",
                               R"({"/m":{"x-permission":{"admin":["GET"],"user":["GET"]},
                "properties":{"v":{"field":"#/basic/M/rvs/XA"}}}})");
        // Three writable or read-only integers share one object: A and C can be set, B is
        // ReadOnly. The template below maps them to a, b and c, the names that requests and error
        // details use.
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
                                                        "basic_messages = messages\nmessage_templates = message_templates\n"
                                                        "[files]\nparams = params.json\nevents = events.json\n"
                                                        "[export]\nfields = export.json\n");
        config = std::make_unique<zek::config>();
        const std::string path = dir / "calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config->init(3, argv, true);
        // The Configurator is one object for the whole process, so what an earlier test left in it
        // is cleared first. It gets only a pointer to the config, which is why TearDown sets that
        // pointer to null before the config goes away.
        Configurator::instance().clear();
        Configurator::instance().set_config(config.get());
        templates = std::make_unique<TemplateManager>();
        ASSERT_TRUE(templates->isInitialized());
        templates->cleanCache();
        manager = std::make_unique<CParameterManager>(*templates, &link);
    }
    void TearDown() override {
        // The manager stops first, then the link's thread ends, and only then is the manager
        // deleted, so no timer or reply can reach a deleted one. The templates follow, because the
        // manager was built on a reference to them.
        manager->stopIRequestManager();
        link.stop();
        manager.reset();
        templates.reset();
        Configurator::instance().set_config(nullptr);
        Configurator::instance().clear();
    }

    std::shared_ptr<ClientRequest> request(const std::string& method, const std::string& url, const std::string& body,
                                           std::shared_ptr<IReceiveInterface> interface) {
        auto json = std::make_shared<JSONRequest>(url, method, body);
        auto r = std::make_shared<ClientRequest>(json, std::move(interface));
        // Timers and finish notifications of the request run on this context, so they come on the
        // link's thread and drain() covers those already posted. Without a context startTimer
        // refuses to start.
        r->setIOService(link.getIOService());
        return r;
    }

    // Members are destroyed from the bottom up, so the directory, which comes first, is the last
    // to go, after everything that may still read or write a file in it.
    testsupport::TempDir dir{"dispatch"};
    std::unique_ptr<zek::config> config;
    std::unique_ptr<TemplateManager> templates;
    FakeLink link;
    std::unique_ptr<CParameterManager> manager;
    Answers answers;
};

// Chosen by the parameter's path alone: /par/a gives 11, /par/b 22 and everything else 33. Lines
// that set a value get the same RE kind, so with this script writes are taken as well.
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
    // The tag is the request's uid and the index of the object, 0 to 2 for three objects. A reply
    // brings the same pair back, and that is how the manager can match it to its object.
    const std::regex tagged("^%\\d+_[0-2]%.*/par/[abc].*\r\n$");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, tagged)) << line;
    const auto body = answers.at(0)[0];
    EXPECT_NE(body.find("11"), std::string::npos) << body;
    EXPECT_NE(body.find("22"), std::string::npos) << body;
    EXPECT_NE(body.find("33"), std::string::npos) << body;
    // waitCount returns as soon as the answer is recorded, which can be before the handler that
    // sent it has finished. The drain lets that handler end, so the pending count is read after
    // the request has been taken off.
    link.drain();
    EXPECT_EQ(manager->pendingCount(), 0u);
}

TEST_F(Dispatch, APeriodicGetAnswersOncePerCompletionUntilItsCountEnds) {
    link.answer = answerValue;
    ASSERT_TRUE(manager->addClientRequest(request("GET", "/abc", R"({"period":0.2,"count":3})", answers.interface())));
    ASSERT_TRUE(answers.waitCount(3));
    // The third answer and the removal of the request are separate steps, so the test waits for
    // the removal before it checks that no fourth answer came.
    ASSERT_TRUE(waitFor([&] { return manager->pendingCount() == 0; }));
    link.drain();
    EXPECT_EQ(answers.size(), 3u);
    // A repetition whose values are still cached for the period answers without new lines.
    EXPECT_GE(link.lines().size(), 3u);
    // Three objects in three rounds make 9 lines at most. The first round always needs its 3,
    // while later rounds may take values from the cache, so the exact number depends on timing.
    EXPECT_LE(link.lines().size(), 9u);
}

TEST_F(Dispatch, CountZeroEndsThePeriodicRequestsOfTheSameSessionConnectionAndUrl) {
    // No script is set, so neither read is completed by a reply and both stay pending. They differ
    // only in their session, which shows that the stop call with count 0 looks at more than the
    // URL.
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
    // Many keys the template lacks are one record with their count.
    std::string many = "{";
    // Builds {"k0":1,"k1":1,...} with 1000 keys. The expected detail names the first and counts
    // the other 999, so the size of the refusal does not grow with the request.
    for (int i = 0; i < 1000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    many += "}";
    const Row rows[] = {
        {"GET", "/nothing", "", 4, "Invalid URL requested"},
        {"GET", "/abc", R"({"period":0.05})", 4, "Invalid period"},
        {"PUT", "/abc", R"({"zzz":1})", 4, "Invalid key for: /zzz"},
        {"PUT", "/abc", many.c_str(), 4, "Invalid key for: /k0 and 999 more unknown keys"},
        {"GET", "/abc", "", 13, "Closed connection to TOLK"},
        {"GET", "/abc", "", 0, "Receiver offline"},
    };
    std::size_t expected = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.details);
        // With status 4 the refusal comes from the manager itself, before anything is sent. With
        // 13 and 0 the request is well formed and fails at its first line, so for these the return
        // value is not checked and the removal may come a moment later.
        link.status = row.status;
        const bool accepted = manager->addClientRequest(request(row.method, row.url, row.body, answers.interface()));
        ++expected;
        ASSERT_TRUE(answers.waitCount(expected));
        EXPECT_EQ(answers.at(expected - 1)[0], "Cannot satisfy the request");
        EXPECT_EQ(answers.at(expected - 1)[1], row.details);
        if (row.status == 4) {
            EXPECT_FALSE(accepted);
        }
        link.drain();
        if (row.status != 4) {
            // The link refused the first line: nothing more is sent and the request completes.
            ASSERT_TRUE(waitFor([&] { return manager->pendingCount() == 0; }));
        }
        EXPECT_EQ(manager->pendingCount(), 0u);
    }
    link.status = 4;
    link.drain();
    // Checked once more after the last row: a second answer to any refusal would have raised the
    // count above the number of rows.
    EXPECT_EQ(answers.size(), expected);
}

TEST_F(Dispatch, AWriteOfAReadOnlyObjectIsRefusedWhileTheOthersAreSent) {
    link.answer = answerValue;
    ASSERT_TRUE(manager->addClientRequest(request("POST", "/abc", R"({"a":1,"b":2,"c":3})", answers.interface())));
    ASSERT_TRUE(answers.waitCount(1));
    EXPECT_EQ(answers.at(0)[0], "Cannot satisfy the request");
    EXPECT_NE(answers.at(0)[1].find("Read only parameter"), std::string::npos) << answers.at(0)[1];
    EXPECT_NE(answers.at(0)[1].find(": b"), std::string::npos) << answers.at(0)[1];
    // Only a and c leave as lines. The refusal of b goes into the same single answer, which
    // therefore is an error although the receiver took both others.
    EXPECT_EQ(link.lines().size(), 2u);
}

TEST_F(Dispatch, AWriteAnswersSuccessOrTheReceiversError) {
    // The error text arrives in braces with fields before it. From "{1,wrong value}" the part
    // after the last comma, without the closing brace, reaches the client, followed by the name of
    // the object that the reply's tag pointed to: "wrong value: c".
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

// Free Event fields, reached through the registry of the process's manager (the one a field
// writes its value through).
class DispatchEvents : public Dispatch {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "fields");
        std::filesystem::create_directories(dir / "templates");
        testsupport::writeFile(dir / "fields/e.xml", R"(<Objects><Object Name="E">
            <Variable Name="_SIT" Type="String" Request="event" Timeout="-1"><TOLK Parameter="/par/opts/_SIT"/></Variable>
            <Variable Name="_DYM" Type="String" Request="event" Timeout="-1"><TOLK Parameter="/par/opts/_DYM"/></Variable>
            </Object></Objects>)");
        testsupport::writeFile(dir / "templates/e.json", R"({"/ev":{"x-permission":{"admin":["GET","PUT"]},
                "properties":{"site":{"field":"#/basic/E/_SIT"},"dynamics":{"field":"#/basic/E/_DYM"}}}})");
        // The event definitions are written before the base fixture runs, because that is where a
        // TemplateManager first reads the folders. The folders are created here for the same
        // reason; creating them again in the base does no harm.
        Dispatch::SetUp();
        manager->stopIRequestManager();
        manager.reset();
        templates.reset();
        // The manager and templates made by the base are replaced. The process-wide
        // TemplateManager is reset first, so that the next getInstance() builds one from this
        // test's folders and not from those of an earlier test. The parameter manager then works
        // on that instance.
        TemplateManager::resetInstance();
        manager = std::make_unique<CParameterManager>(TemplateManager::getInstance(), &link);
    }
    void TearDown() override {
        // The base deletes the manager, which holds a reference to the shared templates, so the
        // instance may only be reset afterwards.
        Dispatch::TearDown();
        TemplateManager::resetInstance();
    }
    std::array<std::string, 3> ask(const std::string& method, const std::string& body) {
        // The number is taken before the request goes out, so the wait is for this request's
        // answer and not for one already there. The drain lets the link's thread finish with it
        // before the caller looks at the store. If no answer came, three empty texts are returned,
        // and the caller's own checks fail instead of at() throwing.
        const std::size_t n = answers.size() + 1;
        EXPECT_TRUE(manager->addClientRequest(request(method, "/ev", body, answers.interface())));
        EXPECT_TRUE(answers.waitCount(n));
        link.drain();
        return answers.size() >= n ? answers.at(n - 1) : std::array<std::string, 3>{};
    }
};

// A value is the field's, and in the store, only once the receiver has taken it: one it refuses
// leaves what a read answers and the file as they were, byte for byte and untouched.
TEST_F(DispatchEvents, ARefusedValueChangesNeitherTheFieldNorTheStore) {
    // Refuses an event line that is longer than 4096 characters or sets _DYM to WARP, and takes
    // everything else. The site of 5000 letters below fails by its length, the dynamics by its
    // value, so both reasons are covered separately and together.
    link.answer = [](const std::string& line) -> std::pair<std::string, std::string> {
        if (line.find("event,") != std::string::npos &&
            (line.size() > 4096 || line.find("_DYM=WARP") != std::string::npos))
            return {"ER", "{52,,input is too long}"};
        return {"RE", ""};
    };
    const std::string store = dir / "events.json";
    EXPECT_EQ(ask("PUT", R"({"site":"Base1","dynamics":"Static"})")[0],
              R"([{"message":"Success","details":"","code":"200"}])");
    const std::string before = testsupport::readFile(store);
    EXPECT_NE(before.find("\"E/_SIT\":\"Base1\""), std::string::npos) << before;
    // Equal text alone would not show a rewrite with the same content. A store replaced through a
    // new file gets another inode, and one written in place gets a new modification time, so both
    // are compared with what they were here.
    struct stat was {};
    ASSERT_EQ(::stat(store.c_str(), &was), 0);

    const std::string tooLong(5000, 'y');
    for (const std::string& body : {R"({"site":")" + tooLong + "\"}", std::string(R"({"dynamics":"WARP"})"),
                                    R"({"site":")" + tooLong + R"(","dynamics":"WARP"})"}) {
        SCOPED_TRACE(body.substr(0, 40));
        const auto refused = ask("PUT", body);
        EXPECT_EQ(refused[0], "Cannot satisfy the request");
        EXPECT_NE(refused[1].find("TOLK return error: input is too long"), std::string::npos) << refused[1];
        // The read has to give the old values after each refusal. If the field took a value before
        // the receiver's reply, the refused one would show up here even though the store was never
        // touched.
        const std::string read = ask("GET", "")[0];
        EXPECT_NE(read.find("\"site\":\"Base1\""), std::string::npos) << read.substr(0, 200);
        EXPECT_NE(read.find("\"dynamics\":\"Static\""), std::string::npos) << read.substr(0, 200);
    }
    struct stat now {};
    ASSERT_EQ(::stat(store.c_str(), &now), 0);
    EXPECT_TRUE(testsupport::readFile(store) == before) << "the store's text changed";
    EXPECT_EQ(now.st_ino, was.st_ino) << "the store was written again";
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);

    // Of two values the receiver takes one: that one is kept, the other stays as it was.
    ask("PUT", R"({"site":"Base2","dynamics":"WARP"})");
    // One request with a mixed result: Base2 is taken and must be readable and stored, while WARP
    // leaves Static in place. A request is thus not undone as a whole because one of its values
    // failed.
    const std::string read = ask("GET", "")[0];
    EXPECT_NE(read.find("\"site\":\"Base2\""), std::string::npos) << read.substr(0, 200);
    EXPECT_NE(read.find("\"dynamics\":\"Static\""), std::string::npos) << read.substr(0, 200);
    EXPECT_NE(testsupport::readFile(store).find("\"E/_SIT\":\"Base2\""), std::string::npos);
}

// A write is answered once the receiver has replied to each of its lines, also when the reply to
// one line comes before the next line is sent: then the answer waited for no other (200 "Success"
// while a value was still to be refused, or to be stored).
TEST_F(DispatchEvents, AWriteWaitsForTheLastReplyWhenTheFirstComesAtOnce) {
    link.answer = [](const std::string& line) -> std::pair<std::string, std::string> {
        if (line.find("_DYM=") != std::string::npos) return {"ER", "{52,,input is too long}"};
        return {"RE", ""};
    };
    // With this flag pushRequest waits until the reply has been handled before it returns. The
    // reply to the site line is therefore processed while the dynamics line has not been sent yet,
    // which is the moment when all lines sent so far look answered.
    link.answerBeforeNext = true;
    // The reply to the second line is kept until release(), so there is a stretch in which one
    // line is answered and one is open. An answer to the client within that stretch would be too
    // early.
    link.held = [](const std::string& line) { return line.find("_DYM=") != std::string::npos; };
    ASSERT_TRUE(manager->addClientRequest(request("PUT", "/ev", R"({"site":"Base3","dynamics":"Mobile"})",
                                                  answers.interface())));
    link.drain();
    // The text after << is evaluated only if the check fails, and then there is an answer for
    // at(0) to read.
    EXPECT_EQ(answers.size(), 0u) << "answered before the receiver replied to every line: " << answers.at(0)[0];
    link.release();
    ASSERT_TRUE(answers.waitCount(1));
    EXPECT_EQ(answers.at(answers.size() - 1)[0], "Cannot satisfy the request");
    EXPECT_NE(answers.at(answers.size() - 1)[1].find("input is too long"), std::string::npos);
    // The accepted site is in the store although the request as a whole was answered with an
    // error. Mobile must not be there in any form.
    const std::string store = testsupport::readFile(dir / "events.json");
    EXPECT_NE(store.find("\"E/_SIT\":\"Base3\""), std::string::npos) << store;
    EXPECT_EQ(store.find("Mobile"), std::string::npos) << store;
}

// Templates that name templates stand for far more entries than they hold: a read past its bound
// is answered 413 whole and sends nothing to the receiver.
TEST_F(Dispatch, AReadOfMoreThanItsBoundIsAnswered413AndSendsNothing) {
    // Level 0 has 16 fields, and each further level names the one below it 16 times. Level 1
    // therefore stands for 16 * 16 = 256 entries and level 4 for 16^5 = 1,048,576. At four bytes
    // an entry that would already reach the bound of 4,194,304, and "e0":11 alone takes seven.
    std::string levels = R"("/l0":{"x-permission":{"admin":["GET"]},"properties":{)";
    for (int i = 0; i < 16; ++i)
        levels += (i ? ",\"e" : "\"e") + std::to_string(i) + R"(":{"field":"#/basic/R/A"})";
    levels += "}}";
    for (int l = 1; l < 5; ++l) {
        levels += ",\"/l" + std::to_string(l) + R"(":{"x-permission":{"admin":["GET"]},"properties":{)";
        for (int i = 0; i < 16; ++i)
            levels += (i ? ",\"r" : "\"r") + std::to_string(i) + R"(":{"field":"#/template/l)" +
                      std::to_string(l - 1) + "\"}";
        levels += "}}";
    }
    testsupport::writeFile(dir / "templates/u.json", "{" + levels + "}");
    manager->stopIRequestManager();
    // The old manager refers to the old templates, so it has to go before they are replaced. The
    // new TemplateManager is built after u.json was written, so that it finds the new levels.
    manager.reset();
    templates = std::make_unique<TemplateManager>();
    manager = std::make_unique<CParameterManager>(*templates, &link);
    link.answer = answerValue;
    EXPECT_FALSE(manager->addClientRequest(request("GET", "/l4", "", answers.interface())));
    ASSERT_TRUE(answers.waitCount(1));
    EXPECT_EQ(answers.at(0)[0], "Cannot satisfy the request");
    EXPECT_EQ(answers.at(0)[1], "Reply too large: at most 4194304 bytes");
    // The bound has to be found before the first line is sent. The template is nested and its size
    // known from the definitions, so no value of the receiver is needed for the refusal.
    EXPECT_TRUE(link.lines().empty());
    EXPECT_EQ(manager->pendingCount(), 0u);
    // 256 entries are read.
    EXPECT_TRUE(manager->addClientRequest(request("GET", "/l1", "", answers.interface())));
    ASSERT_TRUE(answers.waitCount(2));
    EXPECT_EQ(testsupport::occurrences(answers.at(1)[0], ":11"), 256U) << answers.at(1)[0].substr(0, 200);
    link.drain();
}

// A write whose receiver never answers is not a success.
TEST_F(Dispatch, AWriteThatTimesOutIsAnswered408PerObjectStillWaiting) {
    link.answer = nullptr;
    ASSERT_TRUE(manager->addClientRequest(request("PUT", "/abc", R"({"c":2})", answers.interface())));
    // Nothing replies, so the answer comes only when the request's own timeout has passed. The
    // wait is longer than the usual 60 seconds to leave room for that.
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
    // The starting period is also the smallest one that startTimer accepts in this test: 0.05 is
    // refused with a log line, 0.1 is taken.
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
    // Two starts in a row, but run() must deliver a single finish. The wait that was replaced ends
    // without a notification, or the count would be 2.
    ASSERT_TRUE(r->startTimer(0.05));
    ASSERT_TRUE(r->startTimer(0.02)) << "a second start replaces the first wait";
    io.run();
    EXPECT_EQ(finished, 1);
    // run() returned because it had no work left, which leaves the context stopped. Without the
    // restart the next run() would return at once, and the check that a stopped timer stays silent
    // would prove nothing.
    io.restart();
    ASSERT_TRUE(r->startTimer(5));
    EXPECT_TRUE(r->stopTimer());
    io.run();
    EXPECT_EQ(finished, 1) << "a stopped timer does not finish the request";

    // A count of 1 goes down to 0 and stops there. -1 is not counted down, so a request without a
    // limit keeps repeating.
    for (const auto& [start, after] : std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {-1, -1}}) {
        r->setCount(start);
        r->decrementCounter();
        EXPECT_EQ(r->getCount(), after) << start;
    }
    // The border itself is still short: 15.0 gives false and 15.5 gives true.
    r->setPeriod(15.0f);
    EXPECT_FALSE(r->checkPeriod());
    r->setPeriod(15.5f);
    EXPECT_TRUE(r->checkPeriod());
    // A request can lose its client while it is still at work. Asking for the user then gives
    // empty texts instead of reaching through a null interface.
    r->setInterface(nullptr);
    EXPECT_EQ(r->getUserInfo().user, "");
    EXPECT_EQ(r->getUserInfo().sessionId, "");

    // The text starts after the last comma, or at the beginning if there is none, and loses its
    // final '}'. "{a,b,c}" gives c, "{abc}" gives {abc with its opening brace, and in "x,a}b}"
    // only the last brace goes.
    for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"{a,b,c}", "c"}, {"{abc}", "{abc"}, {"x,a}b}", "a}b"}}) {
        EXPECT_EQ(r->getTolkErrorString(text), want) << text;
    }
    // Records are added in the order of the calls. One with the code eOk does not push out an
    // earlier error.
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
    // Starting at -1, the counter has to pass over both -1 and 0, so the first uid is 1. The next
    // manager continues with 2: both draw from one static counter, which keeps uids distinct
    // across managers that share a link.
    IRequestManager::setNextUid(-1);
    EXPECT_EQ(a.generateUID(), 1) << "neither -1 nor the link's own 0 is handed out";
    EXPECT_EQ(b.generateUID(), 2) << "one counter for every manager";
    IRequestManager::setNextUid(0);
    EXPECT_EQ(a.generateUID(), 1);
    // After the largest int the counter goes on at the smallest instead of overflowing, so
    // negative uids are legal. The tag pattern in FakeLink allows for a minus sign for that
    // reason.
    IRequestManager::setNextUid(2147483647);
    EXPECT_EQ(a.generateUID(), 2147483647);
    EXPECT_EQ(a.generateUID(), -2147483647 - 1);
    // The counter outlives this test. Left near the smallest int, it would give the following
    // tests negative uids, and the pattern of the GET test takes digits only.
    IRequestManager::setNextUid(100);

    // A null link is no connection: connectCallback is not called and the manager stays
    // uninitialized.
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
    // The result says whether a numeric period was read, nothing else: {"count":3} gives false
    // although the count is taken. A period of the wrong type becomes 15, and a count that is no
    // int, be it 2.5 or 99999999999, becomes -1. The delay is 0 unless the body is an object with
    // a number for it.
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
        // The starting values 7, 9 and -3 differ from any default, so a row that expects 7 or 9
        // shows that the argument was left alone. No row expects -3, because the delay is written
        // in every case.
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
    // An empty value leaves the bare name without '='. With no attribute at all the separator "; "
    // still ends the text. Max-Age appears for positive times only, so 0 and -5 both leave it out
    // and the cookie lasts for the browser's session.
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
    // The value is hidden from the comma after the parameter to the end of its line, which covers
    // a quoted value with a comma inside, such as "a,b". The parameter's last part decides, in
    // either case of letters: pass, PASSWD and pwd match, port does not. A print names the
    // parameter without a value, so nothing is replaced.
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

namespace {

// A manager that records what reaches it.
class RecordingManager : public IRequestManager {
  public:
    using IRequestManager::IRequestManager;
    struct Seen {
        std::string url, user, body, kind;
        // Kept so that a test can tell a request handed over within the caller's own call from one
        // handed over later on the link's thread.
        std::thread::id thread;
    };
    bool addClientRequest(std::shared_ptr<ClientRequest> r) override {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back({r->getUrl(false), r->user(), r->getJson()->body(), "request", std::this_thread::get_id()});
        return true;
    }
    bool addClientRequest(std::shared_ptr<TerminalClientRequest> r) override {
        std::lock_guard<std::mutex> guard(lock);
        // Both kinds of terminal request come in through this one overload, so the kind is found
        // by a cast to the exclusive class; everything else is noted as standard.
        const bool exclusive = dynamic_cast<ExclusiveTerminalClientRequest*>(r.get()) != nullptr;
        seen.push_back({"", r->user(), r->getTerminalCommand(), exclusive ? "exclusive" : "standard",
                        std::this_thread::get_id()});
        return true;
    }
    using IRequestManager::addClientRequest;
    std::vector<Seen> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

  private:
    std::mutex lock;
    std::vector<Seen> seen;
};

class DispatcherTest : public Dispatch {
  protected:
    void SetUp() override {
        Dispatch::SetUp();
        // A stored password that is not the configured default.
        testsupport::writeFile(dir / "password", zek::md5HashHex("changed"));
        // Replaces the base's config by one that also names a password file and the first
        // password. The stored hash is of "changed" and the configured password is "first", so the
        // dispatcher sees a password that has been changed and lets ordinary requests through. A
        // test that writes the hash of "first" gets the other state.
        testsupport::writeFile(dir / "calder.conf", "[folders]\nroot = " + dir.path() +
                                                        "\nbasic_fields = fields\ntemplates = templates\n"
                                                        "[files]\nparams = params.json\nevents = events.json\n"
                                                        "password_location = " + (dir / "password") +
                                                        "\n[params]\nadmin_password = first\n"
                                                        "[export]\nfields = export.json\n");
        config = std::make_unique<zek::config>();
        const std::string path = dir / "calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config->init(3, argv, true);
        Configurator::instance().clear();
        Configurator::instance().set_config(config.get());
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        // The types left out matter as well: the modem URLs in the refusal test rely on there
        // being no manager for theirs. recorders keeps bare pointers for the tests to look
        // through; the fixture deletes none of them and does not use them once the dispatcher is
        // gone.
        for (auto type : {Template::ettMessage, Template::ettParameter, Template::ettStdTerminal,
                          Template::ettExclTerminal, Template::ettConfiguration, Template::ettImportExport}) {
            auto* m = new RecordingManager(*templates);
            recorders[type] = m;
            ASSERT_TRUE(dispatcher->addManager(type, m));
        }
        // Sessions and the owner of the exclusive mode live in one object for the whole process.
        // TearDown takes both back, or a later test would find them logged in.
        UserManagement::instance()->registerSession("S1");
        UserManagement::instance()->registerSession("S2");
    }
    void TearDown() override {
        // The link's thread can still hold deferred hand-overs, so it ends before the dispatcher
        // is stopped and deleted.
        link.stop();
        dispatcher->stopDispatcher();
        dispatcher.reset();
        UserManagement::instance()->removeSession("S1");
        UserManagement::instance()->removeSession("S2");
        UserManagement::instance()->saveExModeSession("");
        Dispatch::TearDown();
    }
    bool route(const std::string& method, const std::string& url, const std::string& body,
               std::shared_ptr<IReceiveInterface> client, bool internal = false) {
        return dispatcher->newJsonRequest(std::make_shared<JSONRequest>(url, method, body), client, internal);
    }

    std::unique_ptr<Dispatcher> dispatcher;
    std::map<Template::ETemplateType, RecordingManager*> recorders;
};

}  // namespace

TEST_F(DispatcherTest, RoutesEachUrlToItsManager) {
    struct Row {
        const char* method;
        const char* url;
        const char* body;
        Template::ETemplateType type;
        const char* seenUrl;
        const char* user;
        const char* seenBody;
    };
    // Each row gives what the manager must see, not what the client sent. The prefix /api/v2 goes,
    // and openparams turns the user into guest, except for doLogin. For a DELETE below certain
    // paths the last part of the URL moves into the body as a name: .../messages/M2 becomes
    // .../messages with {"name":"M2"}. A %20 is decoded on the way.
    const Row rows[] = {
        {"GET", "/api/v2/openparams/receiver/position", "", Template::ettParameter, "/receiver/position", "guest", ""},
        {"GET", "/api/v2/openparams/config/guest", "", Template::ettConfiguration, "/config/guest", "guest", ""},
        {"POST", "/api/v2/openparams/doLogin", "", Template::ettConfiguration, "/doLogin", "admin", ""},
        {"GET", "/api/v2xyz", "", Template::ettParameter, "xyz", "admin", ""},
        {"GET", "/api/v2/message/calder/position", "", Template::ettMessage, "/calder/position", "admin", ""},
        {"GET", "/api/v2/config/settings/users", "", Template::ettConfiguration, "/config/settings/users", "admin", ""},
        {"GET", "/api/v2/receiver/utility/uploadfirmware", "", Template::ettConfiguration,
         "/receiver/utility/uploadfirmware", "admin", ""},
        {"DELETE", "/api/v2/receiver/information", "", Template::ettConfiguration, "/receiver/information", "admin",
         ""},
        {"GET", "/api/v2/export/template", "", Template::ettImportExport, "/export/template", "admin", ""},
        {"POST", "/api/v2/import", "{}", Template::ettImportExport, "/import", "admin", "{}"},
        {"DELETE", "/api/v2/receiver/settings/message/default/a/M1", "", Template::ettParameter,
         "/receiver/settings/message/default/a", "admin", R"({"name":"M1"})"},
        {"DELETE", "/api/v2/receiver/settings/ports/a/outmsgset/", "", Template::ettParameter,
         "/receiver/settings/ports/a/outmsgset", "admin", R"("None")"},
        {"DELETE", "/api/v2/receiver/settings/ports/a/messages/M2", "", Template::ettParameter,
         "/receiver/settings/ports/a/messages", "admin", R"({"name":"M2"})"},
        {"DELETE", "/api/v2/receiver/dataLogging/storage/control/x%20y", "", Template::ettParameter,
         "/receiver/dataLogging/storage/control", "admin", R"({"name":"x y"})"},
        // An encoded quote stays inside the name: the body is still one JSON object.
        {"DELETE", "/api/v2/receiver/dataLogging/storage/control/a%22,%22b%22:%221", "", Template::ettParameter,
         "/receiver/dataLogging/storage/control", "admin", R"({"name":"a\",\"b\":\"1"})"},
        {"PUT", "/api/v2/receiver/settings/message/default/a/M1", R"({"v":1})", Template::ettParameter,
         "/receiver/settings/message/default/a", "admin", R"({"v":1,"name":"M1"})"},
        {"PUT", "/api/v2/receiver/settings/ports/a/messages/M2", R"({"v":1})", Template::ettParameter,
         "/receiver/settings/ports/a/messages/M2", "admin", R"({"v":1})"},
        {"POST", "/api/v2/receiver/terminal", R"("print,/par/rcv/ver")", Template::ettStdTerminal, "", "admin",
         "print,/par/rcv/ver\r\n"},
        // A verb's name as a value is no transfer.
        {"POST", "/api/v2/receiver/terminal", R"(["set,/par/x,put","set,/par/y,\"get;put\""])",
         Template::ettStdTerminal, "", "admin", "set,/par/x,put\r\nset,/par/y,\"get;put\"\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // Several rows go to the same recorder, so each row compares with the number it held
        // before. The recorders answer nothing, so an answer at the end could only be a refusal
        // from the dispatcher.
        const auto before = recorders[row.type]->taken().size();
        EXPECT_TRUE(route(row.method, row.url, row.body, answers.interface()));
        const auto seen = recorders[row.type]->taken();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().url, row.seenUrl);
        EXPECT_EQ(seen.back().user, row.user);
        EXPECT_EQ(seen.back().body, row.seenBody);
    }
    EXPECT_EQ(answers.size(), 0u);
}

TEST_F(DispatcherTest, RefusalsAnswer400Or401WithTheirDetails) {
    struct Row {
        const char* url;
        const char* body;
        bool exclusive;
        const char* owner;
        const char* session;
        const char* details;
    };
    // The owner is the session that holds the exclusive mode and the session is the one that asks.
    // With the mode on for S1, a request of S2 is rejected; an owner that is empty or not logged
    // in makes the mode count as disabled. The transfer rows check the verb behind blanks and a
    // tag, and behind a ';', so " %t%get" and "a;putopt" are both found.
    const Row rows[] = {
        {"/api/v1/x", "", false, "", "S1", "Invalid URL requested"},
        {"", "", false, "", "S1", "Empty URL"},
        {"/", "", false, "", "S1", "Empty URL"},
        {"/api/v2/config/modems", "", false, "", "S1", "Cannot find any request manager for 4"},
        {"/api/v2/modem/x", "", false, "", "S1", "Cannot find any request manager for 4"},
        {"/api/v2/receiver/terminal", R"("print,/par/admin")", false, "", "S1", "Exclusive Mode disabled"},
        {"/api/v2/receiver/terminal", R"("em,/cur/term,/msg/x")", false, "", "S1", "Exclusive Mode disabled"},
        {"/api/v2/receiver/terminal", R"("print,x")", true, "S1", "S2", "Exclusive Mode rejected"},
        // A file transfer would hold the shared link for its data; nothing of such a batch runs.
        {"/api/v2/receiver/terminal", R"("put,/x.txt:{4294967295,512}")", false, "", "S1",
         "File transfers are not taken on the terminal: put"},
        {"/api/v2/receiver/terminal", R"(["print,/a"," %t%get,/x"])", false, "", "S1",
         "File transfers are not taken on the terminal: get"},
        {"/api/v2/receiver/terminal", R"("print,/a;putopt,/x")", false, "", "S1",
         "File transfers are not taken on the terminal: putopt"},
        {"/api/v2/receiver/terminal", R"("set,/par/x,a\r")", false, "", "S1",
         "Control character in a command: set,/par/x,a\\x0D"},
        // A mode with no owner, or one whose session ended, is off.
        {"/api/v2/receiver/terminal", R"("em,/cur/term,/msg/x")", true, "", "S1", "Exclusive Mode disabled"},
        {"/api/v2/receiver/terminal", R"("dm,/cur/term")", true, "gone", "S1", "Exclusive Mode disabled"},
    };
    std::size_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.url) + " " + row.body);
        // The mode and its owner are set anew for each row, because both persist from one request
        // to the next. The refusal is expected before route() returns, so the count is compared
        // without a wait.
        dispatcher->exclusiveMode = row.exclusive;
        UserManagement::instance()->saveExModeSession(row.owner);
        EXPECT_FALSE(route("GET", row.url, row.body, answers.interface(row.session)));
        ASSERT_EQ(answers.size(), ++n);
        EXPECT_EQ(answers.at(n - 1)[0], "Cannot satisfy the request");
        EXPECT_EQ(answers.at(n - 1)[1], row.details);
    }
    // A command line can write any setting: the terminal is root's and admin's alone, in either mode.
    for (const bool exclusive : {false, true}) {
        dispatcher->exclusiveMode = exclusive;
        UserManagement::instance()->saveExModeSession("S1");
        for (const char* group : {"user", "guest", ""}) {
            SCOPED_TRACE(group);
            // The command is an ordinary one that admin could send, so the refusal can only come
            // from the user's group. An empty group is refused like user and guest.
            EXPECT_FALSE(route("POST", "/api/v2/receiver/terminal", R"("set,/par/pos/elm,15")",
                               answers.interface("S1", group)));
            ASSERT_EQ(answers.size(), ++n);
            EXPECT_EQ(answers.at(n - 1)[1], "Invalid permission for: terminal");
        }
    }
    EXPECT_EQ(recorders[Template::ettStdTerminal]->taken().size(), 0u);
    EXPECT_EQ(recorders[Template::ettExclTerminal]->taken().size(), 0u);
    dispatcher->exclusiveMode = true;
    UserManagement::instance()->saveExModeSession("S1");
    // The same URL as before, but with the mode on and its owner asking, so the body goes to the
    // exclusive manager as one hex text.
    EXPECT_TRUE(route("POST", "/api/v2/receiver/terminal", R"(["7072696E740D0A"])", answers.interface("S1")));
    ASSERT_EQ(recorders[Template::ettExclTerminal]->taken().size(), 1u);
    EXPECT_EQ(recorders[Template::ettExclTerminal]->taken()[0].body, "7072696E740D0A");
    EXPECT_EQ(recorders[Template::ettExclTerminal]->taken()[0].kind, "exclusive");
}

TEST_F(DispatcherTest, AuthenticationAndTheDefaultPassword) {
    const auto check = [&](const std::string& url, std::shared_ptr<IReceiveInterface> client) {
        return dispatcher->checkAuthentication(std::make_shared<JSONRequest>(url, "GET", ""), client);
    };
    EXPECT_TRUE(check("/api/v2/openparams/receiver/position", answers.interface("")));
    EXPECT_TRUE(check("/api/v2/receiver/position", answers.interface("S1")));
    EXPECT_EQ(answers.size(), 0u);
    EXPECT_FALSE(check("/api/v2/receiver/position", answers.interface("")));
    EXPECT_FALSE(check("/api/v2/receiver/position", answers.interface("nobody")));
    EXPECT_FALSE(check("/api/v2/receiver/position", answers.interface("vvkk"))) << "the internal id is no session";
    // A single text builds the request as from a WebSocket frame. This one cannot be parsed, so
    // the refusal is about its parameters although the session S1 is valid.
    EXPECT_FALSE(dispatcher->checkAuthentication(std::make_shared<JSONRequest>("{not json"), answers.interface("S1")));
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers.at(0)[1], "Token undefined");
    EXPECT_EQ(answers.at(1)[1], "Token not recognized");
    EXPECT_EQ(answers.at(2)[1], "Token not recognized");
    EXPECT_EQ(answers.at(3)[1], "Invalid parameters");

    // The stored password is the default again.
    testsupport::writeFile(dir / "password", zek::md5HashHex("first"));
    ASSERT_TRUE(Configurator::instance().is_password_default());
    EXPECT_FALSE(route("GET", "/api/v2/receiver/position", "", answers.interface()));
    EXPECT_FALSE(route("GET", "/api/v2/config/settings/users/", "", answers.interface()));
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers.at(4)[1], "Please change the password");
    EXPECT_EQ(answers.at(5)[1], "Please change the password");
    EXPECT_TRUE(route("GET", "/api/v2/config/settings/users", "", answers.interface()));
    EXPECT_TRUE(route("GET", "/api/v2/openparams/config/isPasswordDefault", "", answers.interface()));
    EXPECT_TRUE(route("GET", "/api/v2/receiver/antennadatabase", "", answers.interface(), true));
    EXPECT_EQ(answers.size(), 6u);
}

TEST_F(DispatcherTest, HandOversWaitWhileTheLinkLogsInAndNoneReachesAStoppedTable) {
    // While the status is 3, route() still returns true, but the request reaches the recorder
    // later, from a timer on the link's thread. That is why the test waits here instead of looking
    // at once.
    link.status = 3;
    EXPECT_TRUE(route("GET", "/api/v2/receiver/position", "", answers.interface()));
    ASSERT_TRUE(waitFor([&] { return recorders[Template::ettParameter]->taken().size() == 1; }));
    EXPECT_NE(recorders[Template::ettParameter]->taken()[0].thread, std::this_thread::get_id())
        << "a deferred hand-over runs on the link's thread";

    // A deferred hand-over that fires after the stop is dropped.
    dispatcher->startTimeout = 1;
    EXPECT_TRUE(route("GET", "/api/v2/receiver/position", "", answers.interface()));
    dispatcher->stopDispatcher();
    link.status = 4;
    EXPECT_FALSE(route("GET", "/api/v2/receiver/position", "", answers.interface()));
    ASSERT_TRUE(answers.waitCount(1));
    EXPECT_EQ(answers.at(0)[1], "Cannot find any request manager for 1");
    {
        LogCapture log;
        ASSERT_TRUE(waitFor([&] { return log.count("Deferred request dropped") == 1; }));
    }
    EXPECT_FALSE(dispatcher->addManager(Template::ettParameter, new RecordingManager(*templates)));
}

TEST_F(DispatcherTest, EachConnectionOfTheLinkIssuesTheFourInternalRequests) {
    // They pass while the password is the default, and their answers go nowhere.
    testsupport::writeFile(dir / "password", zek::md5HashHex("first"));
    for (int connection = 1; connection <= 2; ++connection) {
        // Fired from the test's own thread, with the link at status 4, so all four requests are
        // with their recorders when the signal call returns and no wait is needed.
        link.connection.m_connectionSignal();
        const auto messages = recorders[Template::ettMessage]->taken();
        const auto parameters = recorders[Template::ettParameter]->taken();
        // Each connection adds two requests to each recorder, so the last two entries are those of
        // this round. The second round shows that a reconnect issues them again.
        ASSERT_EQ(messages.size(), 2u * connection);
        ASSERT_EQ(parameters.size(), 2u * connection);
        EXPECT_EQ(messages[messages.size() - 2].url, "/calder/satelliteList");
        EXPECT_EQ(messages.back().url, "/calder/almanacs");
        EXPECT_EQ(messages.back().body, R"({"period": 10, "count": 1})");
        EXPECT_EQ(parameters[parameters.size() - 2].url, "/receiver/antennadatabase");
        EXPECT_EQ(parameters.back().url, "/receiver/settings/advancedpositioning/antenna");
    }
    EXPECT_EQ(answers.size(), 0u);
}

TEST(TerminalRequests, BodiesBecomeCommandLinesAsSent) {
    struct Row {
        std::string body;
        std::vector<std::string> commands;  // none: refused, naming what
        std::string refusal;
    };
    // A body is a JSON string, a JSON list of strings or plain text with ';' in or around it. A
    // ';' splits commands only outside quotes and outside a leading tag: "%ab;c%print,/par/x"
    // stays one command. Without any ';' a plain text is refused, and a refusal covers the whole
    // body, so a good first command does not run either.
    const Row rows[] = {
        {R"("print,/par/rcv/ver")", {"print,/par/rcv/ver"}, ""},
        {R"(["a","b"])", {"a", "b"}, ""},
        {"a;b", {"a", "b"}, ""},
        {"[a; b]", {"a", " b"}, ""},
        {"print,/par/rcv/ver;", {"print,/par/rcv/ver"}, ""},
        // Values keep their blanks, and a ';' or '%' inside quotes is the value's.
        {"set,/par/x, a b;", {"set,/par/x, a b"}, ""},
        {R"("set,/par/bt/svc/a/comment,a b c;print,/par/bt/svc/a/comment")",
         {"set,/par/bt/svc/a/comment,a b c", "print,/par/bt/svc/a/comment"}, ""},
        {R"("set,/par/x,\"a;b %c% [d]\";print,/par/x")", {R"(set,/par/x,"a;b %c% [d]")", "print,/par/x"}, ""},
        {R"(["set,/par/x,'1;2'","set,/par/y,[3;4]"])", {"set,/par/x,'1;2'", "set,/par/y,[3;4]"}, ""},
        {R"("%ab;c%print,/par/x")", {"%ab;c%print,/par/x"}, ""},
        {R"("set,/par/x,\\")", {R"(set,/par/x,\)"}, ""},
        {R"("set,/par/x,\u00e9\u00ff")", {"set,/par/x,\xc3\xa9\xc3\xbf"}, ""},
        // Refused whole: nothing of the request runs.
        {"print,/par/rcv/ver", {}, "Neither JSON nor commands joined by ';': print,/par/rcv/ver"},
        {R"("set,/par/x,a\nset,/par/y,b")", {}, "Control character in a command: set,/par/x,a\\x0Aset,/par/y,b"},
        {R"(["print,/a","set,/par/x,a\r"])", {}, "Control character in a command: set,/par/x,a\\x0D"},
        {R"("set,/par/x,\"open;print,/a")", {}, R"(Not one command (an open quote, "#", "&&" or "||"): set,/par/x,"open;print,/a)"},
        {R"("print,/a&&print,/b")", {}, R"(Not one command (an open quote, "#", "&&" or "||"): print,/a&&print,/b)"},
        {R"("print,/a#;print,/b")", {}, R"(Not one command (an open quote, "#", "&&" or "||"): print,/a#)"},
        {R"(["print,/a",1])", {}, "Not a command text: 1"},
        {R"({"command":1})", {}, R"(Not a command text or a list of them: {"command":1})"},
        {R"(";")", {}, "No command in the request"},
        {R"("set,/par/net/tcp/pass,se\ncret")", {}, "Control character in a command: set,/par/net/tcp/pass,***"},
    };
    for (const auto& row : rows) {
        StandardTerminalClientRequest r(std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", row.body),
                                        nullptr);
        EXPECT_EQ(r.getCommands(), row.commands) << row.body;
        EXPECT_EQ(r.refusal(), row.refusal) << row.body;
        // Each command goes out with its own line end. A refused row has no commands, so the text
        // to send has to be empty as well.
        std::string joined;
        for (const auto& c : row.commands) joined += c + "\r\n";
        EXPECT_EQ(r.getTerminalCommand(), joined) << row.body;
    }
    struct Verb {
        const char* command;
        const char* verb;
    };
    // The verb is what follows blanks and any number of leading tags, up to the first ',' or ':'.
    // "put" in the place of a value, as in set,/par/x,put, is not taken for it.
    for (const auto& [command, verb] : {Verb{"put,/x:{1,2}", "put"}, Verb{" %t% get,/x", "get"},
                                        Verb{"%a%%b%putopt,/x", "putopt"}, Verb{"set,/par/x,put", "set"},
                                        Verb{"put:{1}", "put"}, Verb{"", ""}}) {
        EXPECT_EQ(TerminalClientRequest::verbOf(command), verb) << command;
    }
}

TEST(TerminalRequests, TaggedLinesEndMarkersAndChecksums) {
    // Builds the request without a client and sets the uid by hand, so that the tags in the
    // expected lines are known numbers.
    const auto tolk = [](const std::string& body, int uid, bool tagged) {
        auto r = std::make_shared<StandardTerminalClientRequest>(
            std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", body), nullptr);
        r->setUid(uid);
        return r->getTOLK(nullptr, 0, "", tagged);
    };
    EXPECT_EQ(tolk(R"("print,/par/rcv/ver")", 12, true), "%TERMINAL12_0%print,/par/rcv/ver\r\n%TERMINALEND12_0%\r\n");
    EXPECT_EQ(tolk(R"("print,/par/rcv/ver")", 12, false), "print,/par/rcv/ver\r\n%TERMINALEND12_0%\r\n");
    // Each command is followed by an end marker of its own, which is how its reply can be told
    // from the next one's. The client's tag %ab% is not dropped but merged into the request's tag
    // as %abTERMINAL7_0%; an empty tag gets an X in the row after this.
    EXPECT_EQ(tolk(R"(["print,/par/rcv/ver","%ab%set,/par/x,1"])", 7, true),
              "%TERMINAL7_0%print,/par/rcv/ver\r\n%TERMINALEND7_0%\r\n%abTERMINAL7_0%set,/par/x,1\r\n"
              "%TERMINALEND7_0%\r\n");
    EXPECT_EQ(tolk(R"("%%print,/par/rcv/ver")", 3, true), "%XTERMINAL3_0%print,/par/rcv/ver\r\n%TERMINALEND3_0%\r\n");
    EXPECT_EQ(tolk(R"("print,x@00")", 3, true), "%TERMINAL3_0%print,x@00\r\n%TERMINALEND3_0%\r\n");
    // Only a leading tag is the client's: a '%' further on stays where it was sent.
    EXPECT_EQ(tolk(R"("set,/par/x,\"50%\"")", 3, true), "%TERMINAL3_0%set,/par/x,\"50%\"\r\n%TERMINALEND3_0%\r\n");
    EXPECT_EQ(TerminalClientRequest::checksum(""), "0");
    // The checksum covers all text before it. The tag put in front changes that text, so a command
    // that came with a matching checksum gets a new one computed over the tagged line.
    // "print,x@00" above goes out with its ending unchanged.
    const std::string signedCommand = "print,x@" + TerminalClientRequest::checksum("print,x@");
    const std::string line = "%TERMINAL3_0%print,x@";
    EXPECT_EQ(tolk("\"" + signedCommand + "\"", 3, true),
              line + TerminalClientRequest::checksum(line) + "\r\n\r\n%TERMINALEND3_0%\r\n");
}

TEST(TerminalRequests, RepliesGatherIntoOneAnswer) {
    boost::asio::io_context io;
    Answers answers;
    const auto make = [&](const std::string& body) {
        auto r = std::make_shared<StandardTerminalClientRequest>(
            std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", body), answers.interface());
        r->setIOService(io);
        return r;
    };
    const auto structure = [](const std::string& kind, const std::string& data) {
        ReceiverResponse::Response r;
        r.sgsId = kind;
        r.data.assign(data.begin(), data.end());
        return r;
    };
    // Each command's frames make one reply, closed by its end marker.
    auto two = make(R"(["a","b"])");
    // An RE structure closes one command and joins its frames, so ["41","42"] becomes the single
    // text 4142. With two commands the request is complete only after the second RE. The result of
    // updateBasicField is false as long as there was no error.
    auto s1 = structure("RE", R"(["41","42"])");
    auto s2 = structure("RE", R"(["43"])");
    EXPECT_FALSE(two->updateBasicField(s1));
    EXPECT_EQ(two->getStatus(), BasicClientRequest::ecrsPending);
    EXPECT_FALSE(two->updateBasicField(s2));
    EXPECT_EQ(two->getStatus(), BasicClientRequest::ecrsCompleted);
    EXPECT_EQ(two->getResult(), R"(["4142","43"])");

    // A failing first command: its error, then every later command's reply, as valid JSON.
    auto batch = make(R"(["x","y","z"])");
    // Each ER belongs to the command whose RE follows, so x is {ER 4552, RE []}, y is {RE ["52"]}
    // and z is {ER 45, RE []}. An empty list adds no text of its own. Five structures thus give
    // three entries, one per command.
    for (auto [kind, data] : {std::pair{"ER", "4552"}, {"RE", "[]"}, {"RE", R"(["52"])"}, {"ER", "45"}, {"RE", "[]"}}) {
        auto s = structure(kind, data);
        batch->updateBasicField(s);
    }
    EXPECT_EQ(batch->getResult(), R"(["4552","52","45"])");

    auto one = make(R"("ato")");
    auto error = structure("ER", "4552");
    auto end = structure("RE", "[]");
    EXPECT_TRUE(one->updateBasicField(error));
    // An error alone does not end the command, since its end marker is still to come. If it did,
    // that marker would be counted for the next command or find no request.
    EXPECT_EQ(one->getStatus(), BasicClientRequest::ecrsPending);
    EXPECT_TRUE(one->updateBasicField(end));
    EXPECT_EQ(one->getResult(), R"(["4552"])");
    int finished = 0;
    one->m_finishSignal.connect([&](int, BasicClientRequest::ENotificationReason) { ++finished; });
    // The finish signal is sent through the I/O context, not from within updateBasicField. That is
    // why a handler connected after completion still hears it, once, when the context runs.
    io.run();
    EXPECT_EQ(finished, 1);

    // With a result gathered, the result goes out and the given text "Success" is not used.
    // Without one, as for late, the message itself is sent and a log line says that the result was
    // empty.
    EXPECT_TRUE(one->sendResponse(calder_errors::eOk, "Success", ""));
    auto late = make(R"("x")");
    {
        LogCapture log;
        EXPECT_TRUE(late->sendResponse(calder_errors::eRequestTimeout, "Timeout", ""));
        EXPECT_EQ(log.count("Result is empty: "), 1);
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.at(0)[0], R"(["4552"])");
    EXPECT_EQ(answers.at(0)[2], "/api/v2/receiver/terminal");
    EXPECT_EQ(answers.at(1), (std::array<std::string, 3>{"Timeout", "", "/api/v2/receiver/terminal"}));

    ExclusiveTerminalClientRequest raw(
        std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", R"(["7072696E740D0A"])"), nullptr);
    EXPECT_EQ(raw.getTerminalCommand(), "7072696E740D0A");
    // The receiver's bytes go back as hex in a JSON string: 'O' 'K' '\r' '\n' become 4F4B0D0A. One
    // structure completes an exclusive request, with no end marker.
    raw.makeResponse(structure("RE", "OK\r\n"));
    EXPECT_EQ(raw.getResult(), "\"4F4B0D0A\"");
    EXPECT_EQ(raw.getStatus(), BasicClientRequest::ecrsCompleted);
}

namespace {

class TerminalManagers : public Dispatch {
  protected:
    std::shared_ptr<TerminalClientRequest> standard(const std::string& body) {
        auto r = std::make_shared<StandardTerminalClientRequest>(
            std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", body), answers.interface());
        // Replies and the finish notification then run on the link's thread, as they do for
        // requests built by Dispatch::request.
        r->setIOService(link.getIOService());
        return r;
    }
    std::shared_ptr<TerminalClientRequest> exclusive(const std::string& body) {
        auto r = std::make_shared<ExclusiveTerminalClientRequest>(
            std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", body), answers.interface());
        r->setIOService(link.getIOService());
        return r;
    }
};

}  // namespace

TEST_F(TerminalManagers, StandardRequestsGetTheirOwnStructuresAndRefusalsTheirRecords) {
    CStandardTerminalManager terminal(*templates, &link);
    const StopsFirst stopsFirst{link};
    auto first = standard(R"(["print,/par/rcv/ver","print,/par/x"])");
    auto second = standard(R"("print,/par/y")");
    ASSERT_TRUE(terminal.addClientRequest(first));
    ASSERT_TRUE(terminal.addClientRequest(second));
    EXPECT_EQ(terminal.terminalCount(), 2u);
    // The structures come in the opposite order of the requests. Each is matched by its uid, so
    // second is complete and answered first, while first still lacks the reply to its second
    // command.
    link.terminal("RE", second->getUid(), R"(["59"])");
    link.terminal("RE", first->getUid(), R"(["41","42"])");
    // The capture swaps the log sinks: not while the link's thread makes a logger.
    link.drain();
    {
        LogCapture log;
        link.terminal("RE", 12345, R"(["00"])");
        link.drain();
        EXPECT_EQ(log.count("Client request not found: "), 1);
    }
    // The second command of first fails: the ER carries its text and the empty RE closes it. The
    // answer lists the good reply and the error text side by side.
    link.terminal("ER", first->getUid(), "4552");
    link.terminal("RE", first->getUid(), "[]");
    ASSERT_TRUE(answers.waitCount(2));
    EXPECT_EQ(answers.at(0)[0], R"(["59"])");
    EXPECT_EQ(answers.at(1)[0], R"(["4142","4552"])");
    link.drain();
    EXPECT_EQ(terminal.terminalCount(), 0u);

    // A body that is no command (a bare word, not a JSON string) is the client's error.
    EXPECT_FALSE(terminal.addClientRequest(standard("print,/par/rcv/ver")));
    // Refusals go out as errors (with their HTTP status), not as answers that carry an error list.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers.at(2), (std::array<std::string, 3>{"Cannot satisfy the request", "Invalid parameters",
                                                         "/api/v2/receiver/terminal"}));
    // The body is a valid command this time, so the refusal comes from the link. Both refusals are
    // sent before addClientRequest returns, so the sizes are compared without a wait.
    link.status = 0;
    EXPECT_FALSE(terminal.addClientRequest(standard(R"("print,/par/rcv/ver")")));
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers.at(3), (std::array<std::string, 3>{"Cannot satisfy the request", "Receiver offline",
                                                         "/api/v2/receiver/terminal"}));
}

// A "+++++" text puts a radio-modem parser on the link; the request that holds "ato" puts the
// TOLK parser back when it completes.
TEST_F(TerminalManagers, TheModemSwitchAndItsEnd) {
    // The wait around a parser switch is shortened for the test. It is a static setting shared by
    // all managers, so it is put back to 1000 ms at the end.
    CStandardTerminalManager::setModemSwitchWaitMs(1);
    CStandardTerminalManager terminal(*templates, &link);
    const StopsFirst stopsFirst{link};
    auto start = standard(R"("+++++")");
    ASSERT_TRUE(terminal.addClientRequest(start));
    EXPECT_EQ(link.modemParsers, 1);
    link.terminal("RE", start->getUid(), R"(["4F4B"])");
    ASSERT_TRUE(answers.waitCount(1));
    EXPECT_EQ(link.tolkParsers, 0);
    auto end = standard(R"("ato")");
    ASSERT_TRUE(terminal.addClientRequest(end));
    link.terminal("RE", end->getUid(), R"(["4F4B"])");
    ASSERT_TRUE(answers.waitCount(2));
    // The client's answer and the switch back are separate events, so an answer received does not
    // mean the parser is already restored.
    ASSERT_TRUE(waitFor([&] { return link.tolkParsers == 1; }));
    CStandardTerminalManager::setModemSwitchWaitMs(1000);
}

TEST_F(TerminalManagers, ExclusiveRequestsSendRawBytesAndTheNewestAnswersEachChunk) {
    // Without a link the request is refused with one record in its own list, but nothing is sent
    // to the client. Passing that record on is left to the caller, which is why answers stays
    // empty.
    CExclusiveTerminalManager none(*templates, nullptr);
    {
        LogCapture log;
        auto early = exclusive(R"(["70"])");
        EXPECT_FALSE(none.addClientRequest(early));
        EXPECT_EQ(log.count("ClientRequest is null or TerminalManager not initialized!"), 1);
        EXPECT_EQ(early->getErrorVector().size(), 1u);
        EXPECT_EQ(answers.size(), 0u);
    }
    CExclusiveTerminalManager terminal(*templates, &link);
    const StopsFirst stopsFirst{link};
    // The hex is decoded and a ",," ends one push and starts the next: 70726976 is "priv" and 0D0A
    // the line end. They leave as two lines without a tag, since the bytes have to arrive exactly
    // as given.
    auto a = exclusive(R"(["70726976,,0D0A"])");
    ASSERT_TRUE(terminal.addClientRequest(a));
    const auto lines = link.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "priv");
    EXPECT_EQ(lines[1], "\r\n");
    EXPECT_FALSE(terminal.addClientRequest(exclusive(R"(["7G"])")));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.at(0)[0], "Cannot satisfy the request") << answers.at(0)[1];
    EXPECT_EQ(link.lines().size(), 2u) << "nothing of a bad text is sent";

    auto b = exclusive(R"(["41"])");
    ASSERT_TRUE(terminal.addClientRequest(b));
    ReceiverResponse::Response chunk;
    chunk.data = {'O', 'K'};
    // Called directly, so the answer is there on return. A raw chunk carries no uid; it goes to
    // the newest request, b, and drops the older one without an answer. The newest stays
    // registered, and the next chunk is again answered through it.
    terminal.onNewTolkResponse(chunk);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.at(1)[0], R"("4F4B")");
    EXPECT_EQ(terminal.terminalCount(), 1u) << "the older request is dropped, the newest stays";
    chunk.data = {'!'};
    terminal.onNewTolkResponse(chunk);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers.at(2)[0], R"("21")");
    terminal.abortAllRequest();
    EXPECT_EQ(terminal.terminalCount(), 0u);
}

// Subscribers of the link's signals keep hearing replies across parser swaps, once each.
TEST(TOLKLinkSignals, SurviveParserSwaps) {
    boost::asio::io_context io;
    TOLKAdapter adapter(io, false);
    int replies = 0;
    // Connected to the adapter's signal holder and not to a parser, since the parser object is
    // replaced by each switch.
    adapter.getSignals()->m_replySignal.connect([&](ReceiverResponse::Response) { ++replies; });
    const auto feed = [&](const std::string& body) {
        // Frames the text with the kind, its length as three hex digits and a line end. "%3_0%1"
        // has six characters, so the frame starts with RE006. The length counts the tag but not
        // the closing "\r\n".
        std::istringstream in(fmt::format("RE{:03X}{}\r\n", body.size(), body));
        adapter.getParser()->parseAnswer(in);
    };
    feed("%3_0%1");
    EXPECT_EQ(replies, 1);
    // The cast shows that the parser really changed to another type, and after the restore that it
    // is a TOLK parser again. The count of 2 then means that the new parser reaches the old
    // subscriber, and reaches it once: a second connection would make it 3.
    adapter.installModemParser();
    EXPECT_EQ(dynamic_cast<TOLKParser*>(adapter.getParser()), nullptr);
    adapter.restoreTolkParser();
    ASSERT_NE(dynamic_cast<TOLKParser*>(adapter.getParser()), nullptr);
    feed("%3_1%2");
    EXPECT_EQ(replies, 2);
}

TEST_F(Dispatch, MessageRequestsPollOncePerCycleAndAnswerEachCycle) {
    CMessageManager messages(*templates, &link);
    const StopsFirst stopsFirst{link};
    ASSERT_TRUE(templates->getMessageTemplate("/m"));
    const auto call = [&](const std::string& method, const std::string& body, const std::string& session = "S1") {
        return messages.addClientRequest(request(method, "/m", body, answers.interface(session)));
    };
    // Count 2: a cycle answers once, by its completion or, without its message, by its timer; the
    // timer after a completed cycle answers nothing and counts nothing.
    ASSERT_TRUE(call("GET", R"({"period":1,"count":2})"));
    // Completes the first cycle well inside its period of one second. No message comes in the
    // second cycle, so its timer answers, which gives two answers and two polls for a count of 2.
    link.message("rvs/XA", std::string("\x07\x55", 2));
    ASSERT_TRUE(answers.waitCount(1));
    EXPECT_NE(answers.at(0)[0].find("7"), std::string::npos) << answers.at(0)[0];
    ASSERT_TRUE(waitFor([&] { return messages.pendingCount() == 0; }));
    link.drain();
    EXPECT_EQ(answers.size(), 2u);
    const auto polls = link.lines();
    // One poll per cycle: the timer that follows the completed first cycle must send the second
    // poll without counting as a further answer.
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[0], "out,,rvs/XA\r\n");

    // Count 3, every message in time: three answers, then it stops.
    link.messages = [](const std::string& name) { return name == "rvs/XA" ? std::string("\x07\x55", 2) : ""; };
    // The link now sends the message for each poll, so all three cycles end by completion. The
    // number is taken relative to the answers already there.
    const auto counted = answers.size();
    ASSERT_TRUE(call("GET", R"({"period":0.1,"count":3})"));
    ASSERT_TRUE(waitFor([&] { return messages.pendingCount() == 0; }));
    link.drain();
    EXPECT_EQ(answers.size(), counted + 3);

    // Count 0 ends the running requests of the session, not another session's.
    link.messages = nullptr;
    // Three subscriptions, two of S1 and one of S2, wait on timers of five seconds. The stop call
    // of S1 takes both of its own at once and leaves the other session's.
    ASSERT_TRUE(call("GET", R"({"period":5})"));
    ASSERT_TRUE(call("GET", R"({"period":5})"));
    ASSERT_TRUE(call("GET", R"({"period":5})", "S2"));
    EXPECT_EQ(messages.pendingCount(), 3u);
    const auto before = answers.size();
    EXPECT_TRUE(call("GET", R"({"count":0})"));
    EXPECT_EQ(messages.pendingCount(), 1u);
    link.drain();
    EXPECT_EQ(answers.size(), before) << "a stop call gets no answer";
    messages.stopIRequestManager();

    struct Row {
        const char* method;
        const char* body;
        int status;
        const char* first;
        const char* details;
    };
    // An empty body and {} are different: the first is refused as "Body empty", the second is a
    // valid read that fails only because of the link's status. DELETE is answered with the success
    // record and still returns false, since no request stays with the manager.
    const Row rows[] = {
        {"DELETE", "", 4, R"([{"message":"Success","details":"","code":"200"}])", ""},
        {"GET", "", 4, "Cannot satisfy the request", "Body empty"},
        {"GET", R"({"period":0.05})", 4, "Cannot satisfy the request", "Invalid period"},
        {"GET", "{}", 0, "Cannot satisfy the request", "Receiver offline"},
        {"GET", "{}", 13, "Cannot satisfy the request", "Closed connection to TOLK"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.details);
        link.status = row.status;
        const auto n = answers.size();
        EXPECT_FALSE(call(row.method, row.body));
        ASSERT_EQ(answers.size(), n + 1);
        EXPECT_EQ(answers.at(n)[0], row.first);
        EXPECT_EQ(answers.at(n)[1], row.details);
    }
    link.status = 4;
    EXPECT_EQ(messages.pendingCount(), 0u);
}

// A read without a period is what it is over HTTP, whatever the connection: it answers once and
// ends, and takes no place among the session's subscriptions, even beside a full set of them.
TEST_F(Dispatch, AMessageReadWithoutAPeriodAnswersOnce) {
    CMessageManager messages(*templates, &link);
    const StopsFirst stopsFirst{link};
    link.messages = [](const std::string& name) {
        return name == "rvs/XA" ? std::string("\x07\x55", 2) : "";
    };
    // Fills the session's whole allowance with subscriptions of 60 seconds, which stay pending
    // during the test. If a plain read took a place as well, the very first one below would be
    // refused.
    for (std::size_t i = 0; i < IRequestManager::kMaxSessionPeriodic; ++i)
        ASSERT_TRUE(
            messages.addClientRequest(request("GET", "/m", R"({"period":60})", answers.interface("S1"))))
            << i;
    Answers reads;
    // Half of the reads have an empty object and half a count without a period. A count alone does
    // not make a read periodic, so it too has to answer once and not three times.
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(messages.addClientRequest(
            request("GET", "/m", i % 2 ? "{}" : R"({"count":3})", reads.interface("S1"))))
            << i;
    ASSERT_TRUE(waitFor([&] { return messages.pendingCount() == IRequestManager::kMaxSessionPeriodic; }));
    link.drain();
    // An answer that must not come cannot be waited for, so the test gives a repeated read some
    // time to show itself before it counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(reads.size(), 40u) << "each read answers once";
    for (std::size_t n = 0; n < reads.size(); ++n)
        EXPECT_EQ(reads.at(n)[1], "") << n;
    messages.stopIRequestManager();
}

// Subscriptions are bounded per session and in all: a refused one is answered 409 and polls
// nothing, another session still gets room, and a stop gives the room back.
TEST_F(Dispatch, PeriodicRequestsAreBoundedPerSessionAndInAll) {
    CMessageManager messages(*templates, &link);
    const StopsFirst stopsFirst{link};
    struct Case {
        IRequestManager& manager;
        const char* url;
    };
    // The bounds belong to the common base, so the same steps run against the message manager and
    // the parameter manager through a base reference.
    const Case cases[] = {{messages, "/m"}, {*manager, "/abc"}};
    constexpr auto perSession = IRequestManager::kMaxSessionPeriodic;
    constexpr auto inAll = IRequestManager::kMaxPeriodic;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto add = [&](const std::string& session, const char* body = R"({"period":60})") {
            return c.manager.addClientRequest(request("GET", c.url, body, answers.interface(session)));
        };
        const auto refused = [&](const std::string& session, const std::string& details) {
            const auto n = answers.size();
            const auto polls = link.lines().size();
            // Keeps the status beside the first record's texts.
            struct Coded : CCallbackInterface {
                using CCallbackInterface::CCallbackInterface;
                bool sendError(const ErrorStructVector& errors, const std::string& url) override {
                    if (!errors.empty())
                        code = errors.front().code;
                    return CCallbackInterface::sendError(errors, url);
                }
                calder_errors::EErrorType code = calder_errors::eOk;
            };
            // Writes straight into the shared list without a notification. That is enough here,
            // because the refusal is sent before addClientRequest returns and nobody waits on the
            // condition.
            const auto coded = std::make_shared<Coded>(UserInfo("admin", session), [&](auto&&... texts) {
                std::lock_guard<std::mutex> guard(answers.lock);
                answers.got.push_back({texts...});
                return true;
            });
            EXPECT_FALSE(c.manager.addClientRequest(request("GET", c.url, R"({"period":60})", coded)));
            ASSERT_EQ(answers.size(), n + 1);
            EXPECT_EQ(answers.at(n)[1], details);
            EXPECT_EQ(coded->code, calder_errors::eConflict);
            EXPECT_EQ(link.lines().size(), polls) << "a refused subscription polls nothing";
        };
        for (std::size_t i = 0; i < perSession; ++i)
            ASSERT_TRUE(add("S1")) << i;
        // S1 is full, yet S2 still gets a place, so this refusal comes from the bound per session.
        // The count of 0 then frees all places of S1, and a new subscription is taken.
        refused("S1", "Too many subscriptions: at most 32 per session");
        ASSERT_TRUE(add("S2"));
        EXPECT_TRUE(add("S1", R"({"count":0})"));
        ASSERT_TRUE(add("S1"));

        // Two subscriptions are left at this point, one each of S1 and S2, so 254 places remain.
        // S3 to S9 take 32 each, which makes 224, and S10 takes the last 30. The session "fresh"
        // has none of its own, so its refusal can only come from the total.
        std::size_t session = 2;
        while (c.manager.pendingCount() < inAll) {
            const std::string name = "S" + std::to_string(++session);
            for (std::size_t i = 0; i < perSession && c.manager.pendingCount() < inAll; ++i)
                ASSERT_TRUE(add(name));
        }
        refused("fresh", "Subscriptions full: at most 256 in all");
        EXPECT_EQ(c.manager.pendingCount(), inAll);
        // Ends the 256 subscriptions before the next case, and the drain lets handlers already
        // posted finish, so that nothing of this round adds to the answers counted in the next.
        c.manager.stopIRequestManager();
        link.drain();
    }
}

TEST_F(DispatcherTest, ExportAndImportGoThroughTheExportTemplate) {
    Dispatcher spine(&link, templates.get());
    spine.addManager(Template::ettParameter, new CParameterManager(*templates, &link));
    // The import and export manager gets the dispatcher itself, because it works by sending
    // requests of its own through it. A real parameter manager is therefore registered beside it,
    // in a dispatcher separate from the fixture's recording one.
    spine.addManager(Template::ettImportExport, new CImportExportManager(*templates, &link, &spine));
    const StopsFirst stopsFirst{link};
    link.answer = answerValue;
    const auto call = [&](const std::string& method, const std::string& url, const std::string& body,
                          const std::string& user = "admin") {
        const auto n = answers.size();
        EXPECT_TRUE(spine.newJsonRequest(std::make_shared<JSONRequest>(url, method, body),
                                         answers.interface("S1", user), false));
        EXPECT_TRUE(answers.waitCount(n + 1, std::chrono::seconds(90))) << url;
        return answers.at(n);
    };
    const auto exported = call("GET", "/api/v2/export", "");
    EXPECT_NE(exported[0].find("11"), std::string::npos) << exported[0];
    EXPECT_EQ(exported[1], "");
    // The exported text is sent back unchanged, so the test also proves that an import reads what
    // an export writes. The export list names R/A alone, hence the look for a line that sets
    // /par/a.
    const auto imported = call("POST", "/api/v2/import", exported[0]);
    EXPECT_EQ(imported[1], "") << imported[0];
    bool wrote = false;
    for (const auto& line : link.lines()) wrote = wrote || line.find("set,/par/a") != std::string::npos;
    EXPECT_TRUE(wrote);

    struct Row {
        const char* method;
        const char* url;
        const char* user;
        const char* details;
    };
    const Row rows[] = {
        {"POST", "/api/v2/export", "admin", "Invalid permission for: export"},
        {"PUT", "/api/v2/import", "admin", "Invalid permission for: import"},
        {"GET", "/api/v2/export", "user", "Invalid permission for: export"},
        {"GET", "/api/v2/export", "root", "Invalid permission for: export"},
        {"GET", "/api/v2/export/template", "admin", "Invalid URL requested"},
    };
    for (const auto& row : rows) {
        const auto got = call(row.method, row.url, "", row.user);
        EXPECT_EQ(got[1], row.details) << row.method << " " << row.url << " " << row.user;
    }
    // Settings the receiver refuses are listed, and the import is no success.
    link.answer = [](const std::string& line) -> std::pair<std::string, std::string> {
        if (line.find("set,/par/a") != std::string::npos)
            return {"ER", "{5,,value out of range}"};
        return answerValue(line);
    };
    const auto refused = call("POST", "/api/v2/import", exported[0]);
    EXPECT_EQ(refused[0], "Cannot satisfy the request");
    EXPECT_NE(refused[1].find("value out of range"), std::string::npos) << refused[1];
    link.answer = answerValue;
    // An import that cannot reach the receiver is no success.
    link.status = 0;
    const auto offline = call("POST", "/api/v2/import", exported[0]);
    EXPECT_EQ(offline[0], "Cannot satisfy the request");
    EXPECT_EQ(offline[1], "Receiver offline");
    link.status = 4;
    // The managers inside spine run on the link's thread, so that thread ends before they are
    // stopped and deleted.
    link.stop();
    spine.stopDispatcher();
}

namespace {

// The message manager as the position recorder meets it, with the bodies of the internal requests
// it was handed.
class RecordingMessages : public CMessageManager {
  public:
    using CMessageManager::CMessageManager;
    using CMessageManager::addClientRequest;
    bool addClientRequest(std::shared_ptr<ClientRequest> request) override {
        {
            // The copy is made in a scope of its own, so the lock is free again before the real
            // manager starts polling, and seen() can be called meanwhile.
            std::lock_guard<std::mutex> guard(lock);
            bodies.push_back(request->getJson()->body());
        }
        return CMessageManager::addClientRequest(request);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> guard(lock);
        return bodies;
    }

  private:
    std::mutex lock;
    std::vector<std::string> bodies;
};

// A PG body: latitude, longitude and height (f8), sigma (f4), solution type, checksum.
std::string pgBody(double lat, double lon, double height, unsigned char type = 4) {
    std::string body;
    // Writes the bits with the lowest byte first, whatever the byte order of the machine: 0.5f is
    // 3F000000 and goes out as 00 00 00 3F. The whole body is 3 * 8 + 4 + 1 + 1 = 30 bytes.
    const auto put = [&](auto bits) {
        for (std::size_t i = 0; i < sizeof bits; ++i) body.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    };
    put(std::bit_cast<std::uint64_t>(lat));
    put(std::bit_cast<std::uint64_t>(lon));
    put(std::bit_cast<std::uint64_t>(height));
    put(std::bit_cast<std::uint32_t>(0.5f));
    body.push_back(static_cast<char>(type));
    body.push_back('\x55');
    return body;
}

class PositionInTime : public Dispatch {
  protected:
    void SetUp() override {
        Dispatch::SetUp();
        // The recorder gets a pointer to the message manager, through which it starts and ends its
        // collections. So messages is built first and, in TearDown, deleted last.
        messages = std::make_unique<RecordingMessages>(*templates, &link);
        recorder = std::make_unique<PositionInTimeManager>(*templates, &link, messages.get());
    }
    void TearDown() override {
        for (const auto& session : registered)
            UserManagement::instance()->removeSession(session);
        recorder.reset();
        messages->stopIRequestManager();
        link.stop();
        messages.reset();
        Dispatch::TearDown();
    }

    struct Outcome {
        bool ok = false;
        std::string result;
        std::string details;  // of the first record that is not the success record
        bool success = false; // the success record was added
    };
    Outcome call(const std::string& endpoint, const std::string& method, const std::string& body,
                 const std::string& session = "S1") {
        live(session);
        auto r = request(method, "/config/positionInTime" + endpoint, body, answers.interface(session));
        Outcome out;
        // The handlers are called directly, without a dispatcher. An endpoint that is not in this
        // list calls nothing and leaves ok false.
        if (endpoint.empty()) out.ok = recorder->handlePositionInTime(r);
        if (endpoint == "/enable") out.ok = recorder->handleEnable(r);
        if (endpoint == "/period") out.ok = recorder->handlePeriod(r);
        if (endpoint == "/cacheSize") out.ok = recorder->handleCacheSize(r);
        if (endpoint == "/cache") out.ok = recorder->handleCache(r);
        if (endpoint == "/stream") out.ok = recorder->handleStream(r);
        out.result = r->getResult();
        // Success and refusal can stand in the same list. The record with eOk only sets the flag,
        // and of the others the first one's details are kept, which is the text that the rows
        // compare.
        for (const auto& e : r->getErrorVector()) {
            if (e.code == calder_errors::eOk) {
                out.success = true;
            } else if (out.details.empty()) {
                out.details = e.details;
            }
        }
        return out;
    }
    // A store lasts as long as its session: the sessions the calls name are logged in.
    void live(const std::string& session) {
        if (UserManagement::instance()->isUserActive(session))
            return;
        UserManagement::instance()->registerSession(session);
        registered.push_back(session);
    }
    std::vector<std::string> registered;
    Outcome page(int number, int size, const std::string& session = "S1") {
        live(session);
        auto r = request("GET", "/config/positionInTime/cache", "", answers.interface(session));
        Outcome out;
        out.ok = recorder->handleCachePagination(r, number, size);
        out.result = r->getResult();
        if (!r->getErrorVector().empty()) out.details = r->getErrorVector().front().details;
        return out;
    }
    // Positions of heights 1 to n, in that order.
    void store(const std::string& session, int n) {
        live(session);
        const auto data = recorder->getUserDataPtr(session);
        for (int i = 1; i <= n; ++i) {
            almanac_data::Position::_GEO p;
            p.valid = true;
            // The height doubles as a serial number, so the order of the heights in a reply shows
            // which positions were kept and how they were sorted. The positions go straight into
            // the store, without a message or the link.
            p.alt = i;
            p.solType = almanac_data::esoRtkFixed;
            data->onNewReceiverGeoPosition(p);
        }
    }
    static std::string heights(const std::string& json) {
        static const std::regex height("\"height\":([-0-9.e]+)");
        std::string out;
        for (std::sregex_iterator it(json.begin(), json.end(), height), end; it != end; ++it) {
            out += (out.empty() ? "" : " ") + (*it)[1].str();
        }
        return out;
    }
    std::size_t stored(const std::string& session) {
        const auto data = recorder->getUserDataPtr(session);
        // The link's thread adds positions while a collection runs, so the size is read under the
        // store's own lock.
        std::lock_guard<std::mutex> guard(data->m_dataMutex);
        return data->m_positions->size();
    }

    std::unique_ptr<RecordingMessages> messages;
    std::unique_ptr<PositionInTimeManager> recorder;
};

}  // namespace

TEST_F(PositionInTime, SettingsTheirTypesAndTheMethodsEachEndpointAllows) {
    struct Row {
        const char* endpoint;
        const char* method;
        const char* body;
        bool ok;
        const char* result;   // the result text, or the details of the first refusal
    };
    const Row rows[] = {
        {"", "GET", "", true, R"({"enable":false,"period":1000,"cacheSize":3600,"cache":[]})"},
        {"/enable", "GET", "", true, "false"},
        {"/period", "GET", "", true, "1000"},
        {"/cacheSize", "GET", "", true, "3600"},
        {"/cache", "GET", "", true, "[]"},
        {"/stream", "GET", "", true, "[]"},
        {"/period", "POST", "2.5", false, "value out of range: period"},
        {"/period", "POST", R"("1000")", false, "value out of range: period"},
        {"/period", "POST", "not json", false, "value out of range: period"},
        {"/period", "POST", "4294967296", false, "value out of range: period"},
        {"/period", "POST", "0", true, ""},
        {"/period", "POST", "-5", true, ""},
        {"/enable", "POST", "1", false, "value out of range: enable"},
        {"/cacheSize", "POST", "-1", false, "value out of range: cacheSize"},
        {"/cacheSize", "POST", "86401", false, "value out of range: cacheSize"},
        {"/cacheSize", "POST", "86400", true, ""},
        {"/cacheSize", "POST", "0", true, ""},
        {"/enable", "PUT", "true", false, "Invalid permission for: enable"},
        {"/period", "DELETE", "", false, "Invalid permission for: period"},
        {"/cacheSize", "PUT", "5", false, "Invalid permission for: cacheSize"},
        {"/cache", "POST", "", false, "Invalid permission for: cache"},
        {"/cache", "PUT", "", false, "Invalid permission for: cache"},
        {"/cache", "DELETE", "", true, ""},
        {"/stream", "POST", "", false, "Invalid permission for: cache"},
        {"", "POST", "[1]", false, "Invalid parameters"},
        {"", "POST", "", false, "Invalid parameters"},
        {"", "POST", "{}", true, ""},
        {"", "POST", R"({"bogus":1,"period":2000})", false, "Invalid key for: bogus"},
        {"", "PUT", R"({"enable":true})", false, "Invalid permission for: enable"},
        {"", "POST", R"({"cache":[]})", false, "Invalid permission for: cache"},
        {"", "DELETE", R"({"cache":0})", true, ""},
    };
    int n = 0;
    for (const auto& row : rows) {
        // Each row gets a session, and with it a store, of its own, so a value set by one row does
        // not reach the next. The names follow the row's index from 0: R27 is the row with the
        // unknown key, which the check after the loop reads again. A row added before it shifts
        // that name.
        const std::string session = "R" + std::to_string(n++);
        const auto got = call(row.endpoint, row.method, row.body, session);
        const std::string what = std::string(row.endpoint) + " " + row.method + " " + row.body;
        EXPECT_EQ(got.ok, row.ok) << what;
        EXPECT_EQ(row.ok ? got.result : got.details, row.result) << what;
        // A change that succeeded as a whole, and only that, gets the success record.
        EXPECT_EQ(got.success, row.ok && std::string(row.method) != "GET") << what;
    }
    // Members before and after a failing one still apply.
    EXPECT_EQ(call("/period", "GET", "", "R27").result, "2000");
    EXPECT_TRUE(messages->seen().empty());
}

TEST_F(PositionInTime, EnableHandsOneCollectionToTheMessageManagerAndDisableEndsIt) {
    link.messages = [](const std::string& name) {
        return name == "rvs/PG" ? pgBody(0.8, 0.2, 100.25) : std::string();
    };
    auto got = call("/enable", "POST", "true");
    EXPECT_TRUE(got.ok && got.success) << got.details;
    ASSERT_TRUE(waitFor([&] { return stored("S1") >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(call("/enable", "GET", "").result, "true");
    EXPECT_TRUE(call("/enable", "POST", "true").ok);
    // The second POST of true succeeds but hands over nothing, since the collection is already
    // running. The one body seen is the period of 1000 ms as whole seconds.
    EXPECT_EQ(messages->seen(), std::vector<std::string>{R"({"period" : 1})"});
    EXPECT_EQ(messages->pendingCount(), 1u);
    const auto stream = call("/stream", "GET", "").result;
    EXPECT_NE(stream.find(R"("height":100.25,"solutionType":"RTKFIXED")"), std::string::npos) << stream;

    got = call("/enable", "POST", "false");
    EXPECT_TRUE(got.ok && got.success) << got.details;
    EXPECT_EQ(messages->seen().back(), R"({"count" : 0})");
    EXPECT_EQ(messages->pendingCount(), 0u);
    // The positions stay; the other session of the same user has its own store.
    EXPECT_GE(stored("S1"), 2u);
    EXPECT_EQ(call("/enable", "GET", "", "S2").result, "false");
    EXPECT_EQ(stored("S2"), 0u);

    // The period goes in whole seconds; below one second the message manager refuses it.
    ASSERT_TRUE(call("/period", "POST", "1500", "S2").ok);
    EXPECT_TRUE(call("/enable", "POST", "true", "S2").ok);
    EXPECT_EQ(messages->seen().back(), R"({"period" : 1})");
    ASSERT_TRUE(call("/period", "POST", "999", "S3").ok);
    got = call("/enable", "POST", "true", "S3");
    EXPECT_FALSE(got.ok);
    EXPECT_FALSE(got.success);
    EXPECT_EQ(got.details, "Failed to start position collecting");
    EXPECT_EQ(messages->seen().back(), R"({"period" : 0})");
}

// Stores follow the sessions: logins that come and go leave no store behind, a live session's
// store and settings stay.
TEST_F(PositionInTime, StoresOfEndedSessionsAreDroppedSoTheyStayAsManyAsTheSessions) {
    ASSERT_TRUE(call("/cacheSize", "POST", "7").ok);
    // A store is not dropped at the moment its session ends but on a later call. After the last
    // login, L199, no such call follows before the count, so its store is still there beside that
    // of S1.
    for (int i = 0; i < 200; ++i) {
        const std::string session = "L" + std::to_string(i);
        ASSERT_TRUE(call("/cacheSize", "GET", "", session).ok);
        UserManagement::instance()->removeSession(session);
    }
    EXPECT_EQ(recorder->storeCount(), 2u) << "the live session's and the last ended one's";
    EXPECT_EQ(call("/cacheSize", "GET", "").result, "7");
}

TEST_F(PositionInTime, TheRingKeepsTheNewestAndPagesCountFromThem) {
    store("S1", 5);
    // Left at its defaults, so the position is not marked valid, and the store of five must not
    // grow.
    almanac_data::Position::_GEO invalid;
    recorder->getUserDataPtr("S1")->onNewReceiverGeoPosition(invalid);
    EXPECT_EQ(stored("S1"), 5u);
    EXPECT_EQ(heights(call("/stream", "GET", "").result), "5.0");
    // Shrinking to 2 drops the oldest positions at once and leaves 4 and 5. Clearing the cache
    // empties it but keeps the size, and with size 0 later positions are not stored at all.
    ASSERT_TRUE(call("/cacheSize", "POST", "2").ok);
    EXPECT_EQ(heights(call("/cache", "GET", "").result), "4.0 5.0");
    EXPECT_EQ(call("/cacheSize", "GET", "").result, "2");
    ASSERT_TRUE(call("/cache", "DELETE", "").success);
    EXPECT_EQ(call("/cache", "GET", "").result, "[]");
    EXPECT_EQ(call("/cacheSize", "GET", "").result, "2");
    ASSERT_TRUE(call("/cacheSize", "POST", "0").ok);
    store("S1", 3);
    EXPECT_EQ(stored("S1"), 0u);

    store("P25", 25);
    store("P20", 20);
    store("P3", 3);
    struct Row {
        const char* session;
        int page;
        int size;
        const char* heights;
    };
    // Pages run from the newest position backwards: page 2 of 25 holds 15 to 6. Page 3 would have
    // only five left, and the reply expected is the newest ten again, while page 2 of 20 is
    // exactly full and is given. The row with the largest ints checks that page times size does
    // not overflow; it expects all 25.
    const Row rows[] = {
        {"P25", 1, 10, "25.0 24.0 23.0 22.0 21.0 20.0 19.0 18.0 17.0 16.0"},
        {"P25", 2, 10, "15.0 14.0 13.0 12.0 11.0 10.0 9.0 8.0 7.0 6.0"},
        {"P25", 3, 10, "25.0 24.0 23.0 22.0 21.0 20.0 19.0 18.0 17.0 16.0"},
        {"P20", 2, 10, "10.0 9.0 8.0 7.0 6.0 5.0 4.0 3.0 2.0 1.0"},
        {"P3", 1, 10, "3.0 2.0 1.0"},
        {"P25", 2147483647, 2147483647, "25.0 24.0 23.0 22.0 21.0 20.0 19.0 18.0 17.0 16.0 15.0 14.0 13.0 12.0 11.0 10.0 9.0 8.0 7.0 6.0 5.0 4.0 3.0 2.0 1.0"},
        {"empty", 1, 10, ""},
    };
    for (const auto& row : rows) {
        const auto got = page(row.page, row.size, row.session);
        EXPECT_TRUE(got.ok) << row.session << " " << row.page;
        EXPECT_EQ(heights(got.result), row.heights) << row.session << " " << row.page << " " << row.size;
    }
    // Pages count from 1 and a page has at least one entry, so 0 or less for either number is
    // refused.
    for (const auto& [number, size] : {std::pair{0, 10}, std::pair{1, 0}, std::pair{-1, 5}}) {
        const auto got = page(number, size, "P25");
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.details, "Invalid parameters") << number << " " << size;
    }
}

TEST_F(PositionInTime, APositionRendersInDegreesMinutesAndSeconds) {
    almanac_data::Position::_GEO p;
    p.valid = true;
    // The input is in radians. -0.5 is 28.64788976 degrees south; 0.64788976 * 60 gives 38
    // minutes, and the remaining 0.873385 * 60 gives 52.4031 seconds. The sign moves into the
    // orientation, and 0 counts as east. The height is rounded to four decimals, 12.3457.
    p.lat = -0.5;
    p.lon = 0;
    p.alt = 12.345678;
    p.solType = almanac_data::esoStandalone;
    recorder->getUserDataPtr("S1")->onNewReceiverGeoPosition(p);
    const auto text = call("/stream", "GET", "").result;
    EXPECT_NE(text.find(R"("latitude":{"orient":"S","deg":28,"min":38,"sec":52.403124})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("longitude":{"orient":"E","deg":0,"min":0,"sec":0.0})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("height":12.3457,"solutionType":"STANDALONE"})"), std::string::npos) << text;
    // rfind with position 0 can match only at the very start, so this checks the beginning of the
    // text.
    EXPECT_EQ(text.rfind(R"([{"time":)", 0), 0u) << text;
}
// ---- The WebSocket client interface over a real connection (python3-websockets is the client) ----

namespace {

// The client: connects with the session cookie, sends the messages of the plan and prints every
// message it receives, one a line, then how the connection ended.
constexpr const char* kWsClient = R"PY(
import asyncio, json, sys, websockets
port, mode = sys.argv[1], sys.argv[2]
async def main():
    async with websockets.connect("ws://127.0.0.1:" + port + "/", extra_headers={"Cookie": "a=b; User=token:S1"},
                                  compression=None, max_size=None, ping_interval=None) as ws:
        if mode == "forms":
            await ws.send(json.dumps({"request": "GET", "url": "/api/v2/receiver/a", "body": {}}))
            await ws.send(json.dumps({"request": "POST", "url": "/api/v2/receiver/b", "body": {"x": 1, "password": "hunter2"}}))
            await ws.send(json.dumps({"request": "GET", "url": "/api/v2/openparams", "body": {}}))
            await ws.send(json.dumps({"request": "GET", "url": "/api/v2/openparamsX", "body": {}}))
            await ws.send("not json")
            await ws.send(json.dumps({"request": "GET", "url": "/api/v2/receiver/q\"c", "body": {}}).encode())
            await ws.send(b'{"request":"GET","url":"/api/v2/receiver/\xff","body":{}}')
            count = 7
        elif mode == "big":
            try:
                await ws.send("x" * 16777217)
                await asyncio.wait_for(ws.recv(), 60)
            except websockets.ConnectionClosed as e:
                print("closed", e.code, flush=True)
            return
        elif mode == "threads":
            await ws.send(json.dumps({"request": "GET", "url": "/api/v2/receiver/t", "body": {}}))
            count = 8
        elif mode == "stall":
            await ws.send(json.dumps({"request": "GET", "url": "/api/v2/receiver/s", "body": {}}))
            print("sent", flush=True)
            await asyncio.sleep(600)
            count = 0
        for _ in range(count):
            m = await asyncio.wait_for(ws.recv(), 60)
            print(m if isinstance(m, str) else "binary:" + m.hex(), flush=True)
asyncio.run(main())
)PY";

class WebSocketTest : public DispatcherTest {
  protected:
    std::unique_ptr<testsupport::ChildProcess> client(const std::string& mode) {
        // The script is written into the test's own folder and run as a separate process. The port
        // is known only once the server is up, so it is passed as an argument together with the
        // mode.
        testsupport::writeFile(dir / "ws_client.py", kWsClient);
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", dir / "ws_client.py", std::to_string(server->port()), mode},
            std::map<std::string, std::string>{}, dir.path());
    }
    // Waits until the parameter manager has seen n requests.
    bool seen(std::size_t n) {
        // Looks every 10 ms and gives up after 6000 rounds, about a minute. The final comparison
        // is made anew, so a request that comes in the last pause still counts.
        for (int i = 0; i < 6000 && recorders[Template::ettParameter]->taken().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return recorders[Template::ettParameter]->taken().size() >= n;
    }
    std::vector<std::string> lines(const std::string& out) {
        std::vector<std::string> all;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        // Answers to different requests may arrive in any order, so the tests compare sorted
        // lines.
        std::sort(all.begin(), all.end());
        return all;
    }
    void SetUp() override {
        DispatcherTest::SetUp();
        server = std::make_unique<WsHarness>(dispatcher.get());
    }
    void TearDown() override {
        // The server was given a pointer to the dispatcher, so it has to end its connections
        // before the base deletes the dispatcher.
        server.reset();
        DispatcherTest::TearDown();
    }
    std::unique_ptr<WsHarness> server;
};

TEST_F(WebSocketTest, AnswerFormsRefusalsAndBinaryMessages) {
    LogCapture log;
    auto python = client("forms");
    // Seven messages are sent, but only four are real requests: a, b, q"c and the one with the
    // byte FF. The bare openparams, openparamsX and the text that is not JSON are refused before
    // any manager, and their answers are the other three of the seven.
    ASSERT_TRUE(seen(4));
    auto ws = server->interface(0);
    ASSERT_TRUE(ws);
    EXPECT_FALSE(ws->getId().empty());
    EXPECT_FALSE(ws->send(nullptr, 0));
    EXPECT_FALSE(ws->send(HeaderMap{}));
    EXPECT_FALSE(ws->send());
    EXPECT_TRUE(ws->send(R"({"v":1})", "/api/v2/receiver/a", Permission::eptGet));
    // The answer to a POST carries only the success flag: the body {"v":2} does not appear in the
    // expected line.
    EXPECT_TRUE(ws->send(R"({"v":2})", "/api/v2/receiver/b", Permission::eptPost));
    EXPECT_TRUE(ws->send(R"({"v":3})", "/api/v2/receiver/q\"c", Permission::eptGet));
    // Not UTF-8: a text message would make the client fail the connection.
    EXPECT_TRUE(ws->send(R"({"v":4})", "/api/v2/receiver/\xff", Permission::eptGet));
    ASSERT_EQ(python->wait(std::chrono::seconds(120)), std::optional<int>(0)) << python->err();
    // WebSocket text has to be UTF-8, and the url is repeated in the answer. With the byte FF in
    // it the answer goes as a binary message, which the client prints as hex, so the expected line
    // is built the same way.
    std::string binary = "binary:";
    for (unsigned char c : std::string(R"({"url":"/api/v2/receiver/)" "\xff" R"(","success":true,"body":{"v":4}})"))
        binary += fmt::format("{:02x}", c);
    std::vector<std::string> want = {
        R"({"url":"","success":false,"body":[{"message":"Cannot satisfy the request","details":"Invalid parameters","code":"400"}]})",
        R"({"url":"/api/v2/openparams","success":false,"body":[{"message":"Cannot satisfy the request","details":"Invalid request","code":"400"}]})",
        R"({"url":"/api/v2/openparamsX","success":false,"body":[{"message":"Cannot satisfy the request","details":"Invalid request","code":"400"}]})",
        R"({"url":"/api/v2/receiver/a","success":true,"body":{"v":1}})",
        R"({"url":"/api/v2/receiver/b","success":true})",
        R"({"url":"/api/v2/receiver/q\"c","success":true,"body":{"v":3}})",
        binary,
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines(python->out()), want);
    EXPECT_EQ(recorders[Template::ettParameter]->taken().size(), 4u) << "refused requests are not dispatched";
    EXPECT_GE(log.count("New Request: "), 7);
    EXPECT_EQ(log.count("hunter2"), 0) << "request lines mask credentials";
}

TEST_F(WebSocketTest, OversizedMessageClosesWith1009) {
    LogCapture log;
    auto python = client("big");
    ASSERT_EQ(python->wait(std::chrono::seconds(120)), std::optional<int>(0)) << python->err();
    // The client sends 16,777,217 bytes, one more than 16 MiB. Close code 1009 is the protocol's
    // "message too big".
    EXPECT_EQ(python->out(), "closed 1009\n");
    auto ws = server->interface(0);
    // The server may have let go of the interface by now. If it is still there, a send has to fail
    // instead of reporting an answer that nobody gets.
    if (ws) {
        EXPECT_FALSE(ws->send("{}", "/api/v2/receiver/late", Permission::eptGet));
    }
}

TEST_F(WebSocketTest, AnswersFromEightThreadsArriveWhole) {
    auto python = client("threads");
    ASSERT_TRUE(seen(1));
    auto ws = server->interface(0);
    ASSERT_TRUE(ws);
    std::vector<std::thread> threads;
    std::atomic<int> sent{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own letter and its own length, so a frame mixed from two answers
            // or cut short cannot equal an expected line.
            const std::string body = "\"" + std::string(20000 + t, static_cast<char>('a' + t)) + "\"";
            if (ws->send(body, "/api/v2/receiver/t" + std::to_string(t), Permission::eptGet)) ++sent;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sent.load(), 8);
    ASSERT_EQ(python->wait(std::chrono::seconds(120)), std::optional<int>(0)) << python->err();
    auto got = lines(python->out());
    ASSERT_EQ(got.size(), 8u);
    for (int t = 0; t < 8; ++t) {
        const std::string body = "\"" + std::string(20000 + t, static_cast<char>('a' + t)) + "\"";
        // The urls end in t0 to t7 and are the first difference between the lines, so after
        // sorting the index is the thread's number.
        EXPECT_EQ(got[t], R"({"url":"/api/v2/receiver/t)" + std::to_string(t) + R"(","success":true,"body":)" + body + "}");
    }
}

TEST_F(WebSocketTest, ClientThatStopsReadingLosesItsConnection) {
    // Set before the client connects. A blocked write may then last 300 ms, so the test does not
    // have to wait for the usual limit.
    Configurator::instance().set_conf_value("service.ws_write_timeout_ms", "300");
    auto python = client("stall");
    ASSERT_TRUE(seen(1));
    auto ws = server->interface(0);
    ASSERT_TRUE(ws);
    const std::string body = "\"" + std::string(1 << 20, 'z') + "\"";
    bool refused = false;
    // The first sends of 1 MiB still succeed, because the socket buffers take them although the
    // client does not read. Once these are full a write blocks, runs into its limit and returns
    // false. The cap of 2000 rounds keeps the loop finite if that never happens.
    for (int i = 0; i < 2000 && !refused; ++i) refused = !ws->send(body, "/api/v2/receiver/s", Permission::eptGet);
    EXPECT_TRUE(refused) << "a write that the client never reads must give up";
    EXPECT_FALSE(ws->send("{}", "/api/v2/receiver/s", Permission::eptGet)) << "the connection counts as closed";
    // The script sleeps for ten minutes after its request, so it is ended here instead of being
    // waited for.
    python->signal(SIGTERM);
    python->wait(std::chrono::seconds(60));
}

}  // namespace
