// What the request spine costs per call: routing a request of each URL class to a manager that
// takes it, the DELETE rewriting (its patterns compiled per call), parameter GETs against a link
// that answers at once, and message requests accepted (each pauses the caller 10 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <boost/asio/post.hpp>

#include "Configurator.h"
#include "Dispatcher.h"
#include "IParser.h"
#include "MessageManager.h"
#include "ParameterManager.h"
#include "TemplateManager/TemplateManager.h"
#include "config/config.h"

namespace {

// Hands its first argument back unchanged. Replies don't pass through it as text: InstantLink
// raises the parser's reply signal with a finished response.
class BenchParser : public IParser {
  public:
    std::string parseData(const std::string& a, const std::string&) override { return a; }
};

// A link whose receiver answers every tagged line at once with "RE".
class InstantLink : public IFirmwareAdapter {
  public:
    // io is declared before work and runner, so it exists when the thread starts. The work guard
    // keeps run() from returning while nothing is queued.
    InstantLink() : work(boost::asio::make_work_guard(io)), runner([this] { io.run(); }) {}
    ~InstantLink() override {
        // The thread has to be joined before the members go, since the queued replies use this
        // object and destroying a joinable std::thread ends the program.
        work.reset();
        io.stop();
        runner.join();
    }
    boost::asio::io_context& getIOService() override { return io; }
    int getStatus() override { return 4; }
    // Only lines that begin with '%' get a reply. For "%12_7%print" the request id is 12 and the
    // field id 7, because atoi stops at the '_' and at the second '%'.
    int pushRequest(const std::string& text, bool) override {
        if (text.size() > 2 && text[0] == '%') {
            const auto mid = text.find('_');
            const auto end = text.find('%', 1);
            ReceiverResponse::Response r;
            r.sgsId = "RE";
            r.sgsClientReqId = std::atoi(text.c_str() + 1);
            r.sgsBasicFieldId = std::atoi(text.c_str() + mid + 1);
            r.data = {'4', '2'};
            (void)end;
            // The reply is raised on the link's own thread and not inside this call, so the caller
            // has to expect it at any moment after the push. The response is captured by value
            // because r ends with this block.
            boost::asio::post(io, [this, r] { parser.m_replySignal(r); });
        }
        return 4;
    }
    ConnectionAdapter* getConnectionAdapter() override { return nullptr; }
    IParser* getParser() override { return &parser; }
    std::vector<std::string> getAddress() override { return {}; }
    void setAddress(std::string, std::string, std::string) override {}
    BenchParser parser;

  private:
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread runner;
};

// Accepts both kinds of request and drops them, so a routing figure holds no work of a real
// manager. The using declaration keeps the base class's other overloads visible beside the two
// overrides.
class TakeAll : public IRequestManager {
  public:
    using IRequestManager::IRequestManager;
    bool addClientRequest(std::shared_ptr<ClientRequest>) override { return true; }
    bool addClientRequest(std::shared_ptr<TerminalClientRequest>) override { return true; }
    using IRequestManager::addClientRequest;
};

// Builds a small configuration tree in a temporary directory and the template manager on top of
// it. The files have to exist before the configuration is read, and the configuration has to be
// registered before the manager is created.
struct Setup {
    Setup() {
        // The process id keeps two runs at the same time out of each other's directory.
        dir = std::filesystem::temp_directory_path() / ("dispatch-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "fields");
        std::filesystem::create_directories(dir / "templates");
        std::filesystem::create_directories(dir / "messages");
        std::filesystem::create_directories(dir / "message_templates");
        // The object name and the variable name form the path that templates refer to: R and A
        // become "#/basic/R/A" in the template below.
        write("fields/f.xml", R"(<Objects><Object Name="R">
            <Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable>
            <Variable Name="B" Type="Integer"><TOLK Parameter="/par/b"/></Variable></Object></Objects>)");
        // Two fields in one template, so that a GET of "/abc" has to collect two replies before it
        // is complete.
        write("templates/t.json", R"({"/abc":{"x-permission":{"admin":["GET","POST"]},
            "properties":{"a":{"field":"#/basic/R/A"},"b":{"field":"#/basic/R/B"}}}})");
        write("messages/m.xml", R"(<Objects><Object Name="M"><Message Name="rvs/XA" Period="1"><Structure>
            <Parameter Name="v" Type="u1"/></Structure></Message></Object></Objects>)");
        // Points at the message just written, through its object M and its name rvs/XA.
        write("message_templates/m.json", R"({"/m":{"x-permission":{"admin":["GET"]},
            "properties":{"v":{"field":"#/basic/M/rvs/XA"}}}})");
        write("password", "0123456789abcdef0123456789abcdef");
        // The folder names are relative to root, while the password location is written as a full
        // path.
        write("calder.conf", "[folders]\nroot = " + dir.string() +
                                 "\nbasic_fields = fields\ntemplates = templates\nbasic_messages = messages\n"
                                 "message_templates = message_templates\n[files]\npassword_location = " +
                                 (dir / "password").string() + "\n[params]\nadmin_password = x\n[log]\nseverity=error\n");
        const std::string path = (dir / "calder.conf").string();
        // argv borrows the characters of path, so path has to live until init has returned.
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        // The configurator is given the address of a member, which is why the destructor takes it
        // back before that member dies.
        Configurator::instance().set_config(&config);
        templates = std::make_unique<TemplateManager>();
    }
    ~Setup() {
        // The manager goes while its configuration is still registered, then the pointer is
        // cleared, and the files are removed last.
        templates.reset();
        Configurator::instance().set_config(nullptr);
        std::filesystem::remove_all(dir);
    }
    // The stream is a temporary that closes at the end of the statement, so the text is written
    // out before anything reads the file.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }

    std::filesystem::path dir;
    zek::config config;
    std::unique_ptr<TemplateManager> templates;
};

// Built on the first call and kept until the program ends, so all benchmarks here share one set of
// templates. The callers reach it before their timed loops.
Setup& setup() {
    static Setup s;
    return s;
}

// Routes one kind of request over and over through a dispatcher of its own. A manager stands
// behind each of the six types, so that the URL alone decides where a request ends up.
void routeClass(benchmark::State& state, const char* method, const char* url, const char* body) {
    InstantLink link;
    Dispatcher dispatcher(&link, setup().templates.get());
    for (auto type : {Template::ettMessage, Template::ettParameter, Template::ettStdTerminal,
                      Template::ettConfiguration, Template::ettImportExport, Template::ettModem}) {
        dispatcher.addManager(type, new TakeAll(*setup().templates));
    }
    auto client = std::make_shared<CEmptyInterface>(UserInfo("admin", "S"));
    for (auto _ : state) {
        // The request object is made anew for each call, so its construction is part of the figure
        // for every URL class.
        benchmark::DoNotOptimize(dispatcher.newJsonRequest(std::make_shared<JSONRequest>(url, method, body), client, true));
    }
    // Stopped while the link still exists; the link is declared first and therefore destroyed
    // after the dispatcher.
    dispatcher.stopDispatcher();
}

void BM_RouteParameterGet(benchmark::State& s) { routeClass(s, "GET", "/api/v2/receiver/position", ""); }
void BM_RouteMessage(benchmark::State& s) { routeClass(s, "GET", "/api/v2/message/calder/position", "{}"); }
void BM_RouteConfiguration(benchmark::State& s) { routeClass(s, "GET", "/api/v2/config/settings/users", ""); }
void BM_RouteOpenParams(benchmark::State& s) { routeClass(s, "GET", "/api/v2/openparams/receiver/position", ""); }
// The body is a JSON string with its quotation marks, which the raw literal keeps without escapes.
void BM_RouteTerminal(benchmark::State& s) { routeClass(s, "POST", "/api/v2/receiver/terminal", R"("print,/par/x")"); }
void BM_RouteDeleteRewritten(benchmark::State& s) {
    routeClass(s, "DELETE", "/api/v2/receiver/settings/ports/a/messages/M2", "");
}
BENCHMARK(BM_RouteParameterGet);
BENCHMARK(BM_RouteMessage);
BENCHMARK(BM_RouteConfiguration);
BENCHMARK(BM_RouteOpenParams);
BENCHMARK(BM_RouteTerminal);
BENCHMARK(BM_RouteDeleteRewritten);

void BM_MoveToBody(benchmark::State& state) {
    InstantLink link;
    Dispatcher dispatcher(&link, setup().templates.get());
    std::string url;
    std::string name;
    for (auto _ : state) {
        // The pattern has two groups; for this path they match
        // "/receiver/dataLogging/storage/control" and "x%20y".
        benchmark::DoNotOptimize(dispatcher.moveToBody("/receiver/dataLogging/storage/control/x%20y",
                                                       "(/receiver/dataLogging/storage/control)/(.*)", url, name));
    }
}
BENCHMARK(BM_MoveToBody);

// Whole GETs of a two-object template: request, lines, replies, rendering, answer.
void BM_ParameterGet(benchmark::State& state) {
    InstantLink link;
    CParameterManager manager(*setup().templates, &link);
    std::mutex lock;
    std::condition_variable done;
    int answered = 0;
    // The answer may arrive on the link's thread, so the counter is changed under the lock that
    // the waiting side also takes.
    auto client = std::make_shared<CCallbackInterface>(UserInfo("admin", "S"),
                                                       [&](const std::string&, const std::string&, const std::string&) {
                                                           std::lock_guard<std::mutex> guard(lock);
                                                           ++answered;
                                                           done.notify_all();
                                                           return true;
                                                       });
    for (auto _ : state) {
        // Cleaning the cache happens inside the timed loop and is therefore part of each GET.
        setup().templates->cleanCache();
        auto r = std::make_shared<ClientRequest>(std::make_shared<JSONRequest>("/abc", "GET", ""), client);
        r->setIOService(link.getIOService());
        // Has to be read before the request is handed over. If it were read afterwards, an answer
        // already counted would be missed and the wait would never end.
        const int before = answered;
        manager.addClientRequest(r);
        std::unique_lock<std::mutex> guard(lock);
        // The condition covers an answer that came before the wait began as well as a wakeup
        // without an answer.
        done.wait(guard, [&] { return answered > before; });
    }
    state.SetItemsProcessed(state.iterations());
    // Stopped before the function returns, because the callback refers to the lock, the condition
    // and the counter on this stack.
    manager.stopIRequestManager();
}
// Wall time is used because this thread sleeps while the link's thread does part of the work; its
// own CPU time would leave that out.
BENCHMARK(BM_ParameterGet)->UseRealTime();

// Measures only the acceptance: the client interface is an empty one and the loop does not wait
// for any message.
void BM_MessageRequestAccepted(benchmark::State& state) {
    InstantLink link;
    CMessageManager manager(*setup().templates, &link);
    auto client = std::make_shared<CEmptyInterface>(UserInfo("admin", "S"));
    for (auto _ : state) {
        auto r = std::make_shared<ClientRequest>(std::make_shared<JSONRequest>("/m", "GET", R"({"period":60})"), client);
        r->setIOService(link.getIOService());
        benchmark::DoNotOptimize(manager.addClientRequest(r));
    }
    state.SetItemsProcessed(state.iterations());
    manager.stopIRequestManager();
}
// The pause in each call uses almost no CPU time, so only wall time shows it and keeps the number
// of iterations reasonable.
BENCHMARK(BM_MessageRequestAccepted)->UseRealTime();

}  // namespace
