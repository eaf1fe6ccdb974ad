// The configuration API's login side: the manager's routing and answers, the session store and
// its file, session tokens, the USB-client check and login throttling.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <openssl/sha.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "IFirmwareAdapter.h"
#include "IParser.h"
#include "JSONRequest.h"
#include "LogCapture.h"
#include "QuietLink.h"
#include "RecordingClient.h"
#include "TemplateManager/TemplateManager.h"
#include "TestSupport.h"
#include "TmpfsChild.h"
#include "UserManagement.h"
#include "auth_ticket.h"
#include "common.h"
#include "config/config.h"
#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {

// Time stands still until something moves it: sleepFor adds the wait to at instead of blocking,
// and a test may push at forward itself. A test that installs one must take it out again with
// setClock(nullptr) before it goes out of scope, because only its address is handed over.
class StepClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override { return at; }
    void sleepFor(std::chrono::milliseconds d) override { at += d; }
    std::chrono::steady_clock::time_point at{};
};

// Builds the login side around a quiet link: files in a TempDir, a config, the template store, a
// dispatcher and the configuration manager registered with it. A test sends requests with ask or
// login, which go straight to the manager and wait for the recording client's answer. The session
// store and Configurator are process-wide, so SetUp and TearDown both reset them; otherwise
// sessions or settings of one test would show in the next.
class ConfigurationApi : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "fields");
        std::filesystem::create_directories(dir / "templates");
        testsupport::writeFile(dir / "fields/f.xml", R"(<Objects><Object Name="R">
            <Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable></Object></Objects>)");
        testsupport::writeFile(dir / "templates/t.json",
                               R"({"/abc":{"x-permission":{"admin":["GET"]},"properties":{"a":{"field":"#/basic/R/A"}}}})");
        configure(dir / "password");
        UserManagement::instance()->clear();
        UserManagement::instance()->setUserFile(dir / "users");
        templates = std::make_unique<TemplateManager>();
        ASSERT_TRUE(templates->isInitialized());
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        // The fixture keeps a plain pointer and deletes nothing, so manager may be used only as
        // long as the dispatcher it is registered with.
        manager = new CConfigurationManager(*templates, &link, nullptr);
        manager->setDispatcher(dispatcher.get());
        ASSERT_TRUE(dispatcher->addManager(Template::ettConfiguration, manager));
    }
    // Writes the config file and makes it the current one. PasswordChange calls it a second time
    // with another password file, which also brings the admin password back to secret1. The three
    // failures and 1000 ms set here are what the throttling test counts on.
    void configure(const std::string& passwordFile) {
        testsupport::writeFile(dir / "calder.conf", "[folders]\nroot = " + dir.path() +
                                                        "\nbasic_fields = fields\ntemplates = templates\n"
                                                        "[files]\nparams = params.json\nevents = events.json\n"
                                                        "users = " + (dir / "users") + "\n"
                                                        "password_location = " + passwordFile +
                                                        "\n[params]\nadmin_password = secret1\n"
                                                        "[auth]\nlogin_failures = 3\nlogin_backoff_ms = 1000\n");
        auto next = std::make_unique<zek::config>();
        const std::string path = dir / "calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        next->init(3, argv, true);
        // The Configurator is pointed at the new config before the move destroys the old one, so
        // it is not left holding a dead pointer in between.
        Configurator::instance().clear();
        Configurator::instance().set_config(next.get());
        config = std::move(next);
    }
    void TearDown() override {
        // What uses an object goes before the object: the link is stopped, the dispatcher ended
        // and released, and only then the templates it was built on. The Configurator forgets the
        // config here because the member itself is destroyed after TearDown.
        link.stop();
        dispatcher->stopDispatcher();
        dispatcher.reset();
        templates.reset();
        UserManagement::instance()->clear();
        UserManagement::instance()->setUserFile("");
        Configurator::instance().clear();
        Configurator::instance().set_config(nullptr);
    }

    std::shared_ptr<RecordingClient> client(const std::string& group = "admin", const std::string& session = "") {
        return std::make_shared<RecordingClient>(UserInfo(group, session));
    }
    // Hands a request to the manager; the first answer.
    RecordingClient::Answer ask(const std::string& method, const std::string& url, const std::string& body,
                                std::shared_ptr<RecordingClient> who = nullptr, const std::string& address = "") {
        if (!who) who = client();
        auto json = std::make_shared<JSONRequest>(url, method, body);
        if (!address.empty()) json->addHeader("X-Remote-Addr", address);
        auto request = dispatcher->getClientRequest<ClientRequest>(json, who);
        manager->addClientRequest(request);
        // Waits until the client has an answer, as it may come from another thread; a wait that
        // runs out fails the test and returns an empty Answer. The first answer is returned, so a
        // client used for a second request would give the old one back: pass a fresh client each
        // time.
        EXPECT_TRUE(who->waitCount(1)) << url;
        std::lock_guard<std::mutex> guard(who->lock);
        return who->answers.empty() ? RecordingClient::Answer{} : who->answers.front();
    }
    std::string login(const std::string& password, std::shared_ptr<RecordingClient> who = nullptr) {
        if (!who) who = client("admin");
        const auto got = ask("POST", "/doLogin", R"({"user":"admin","password":")" + password + "\"}", who);
        std::lock_guard<std::mutex> guard(who->lock);
        const auto it = who->headers.find("Set-Cookie");
        if (got.code != 200 || it == who->headers.end()) return {};
        // The cookie reads User=token: followed by the 32 digits of the session, so 6 characters
        // are skipped after the match. An empty result means the login was refused, which tests
        // use as the verdict. The password goes into the JSON as it stands, so the caller writes
        // any escapes.
        const auto start = it->second.find("token:") + 6;
        return it->second.substr(start, 32);
    }

    testsupport::TempDir dir{"configapi"};
    std::unique_ptr<zek::config> config;
    QuietLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
    CConfigurationManager* manager = nullptr;
};

TEST_F(ConfigurationApi, RoutesByMethodAndGroup) {
    // The last member is compared with the answer's text when the code is 200 and with its details
    // otherwise.
    struct Row {
        const char* method;
        const char* url;
        const char* group;
        const char* body;
        int code;
        const char* textOrDetails;
    };
    // The group is checked before the body: an administrator's empty PUT reaches the parameter
    // check and gets 400, a guest's stops at 401. GET on settings/users shows the same order, 401
    // for a guest and 405 for the administrator. The expireValue bounds are tried from both sides:
    // 0, and 31536001, one second more than 365 days.
    const Row rows[] = {
        {"DELETE", "/config/sessions", "admin", "", 405, "Invalid permission for: [type_permission] /config/sessions"},
        {"GET", "/config/sessions", "user", "", 401, "Invalid permission for: [user_permission] /config/sessions"},
        {"GET", "/config/sessions", "admin", "", 200, "[]"},
        // The administrator's routes: a user or a guest is refused before anything runs.
        {"PUT", "/config/settings/users", "guest", "", 401,
         "Invalid permission for: [user_permission] /config/settings/users"},
        {"PUT", "/config/settings/users", "user", R"({"admin":{"old":"secret1","new":"n1","confirm":"n1"}})", 401,
         "Invalid permission for: [user_permission] /config/settings/users"},
        {"PUT", "/config/settings/users", "admin", "", 400, "Invalid parameters"},
        {"POST", "/config/loglevel", "user", R"({"level":"off"})", 401,
         "Invalid permission for: [user_permission] /config/loglevel"},
        {"POST", "/config/loglevel", "guest", R"({"level":"off"})", 401,
         "Invalid permission for: [user_permission] /config/loglevel"},
        // A dump packs the receiver's logs: the administrator's, not the readers'.
        {"GET", "/config/techdump", "user", "", 401,
         "Invalid permission for: [user_permission] /config/techdump"},
        {"GET", "/config/techdump", "guest", "", 401,
         "Invalid permission for: [user_permission] /config/techdump"},
        {"POST", "/config/cleanCache", "user", "true", 401,
         "Invalid permission for: [user_permission] /config/cleanCache"},
        {"POST", "/config/cleanCache", "guest", "true", 401,
         "Invalid permission for: [user_permission] /config/cleanCache"},
        {"POST", "/config/restartNginx", "user", "", 401,
         "Invalid permission for: [user_permission] /config/restartNginx"},
        {"POST", "/config/restartNginx", "guest", "", 401,
         "Invalid permission for: [user_permission] /config/restartNginx"},
        {"GET", "/config/settings/users", "guest", "", 401,
         "Invalid permission for: [user_permission] /config/settings/users"},
        {"GET", "/config/settings/users", "admin", "", 405, "Invalid permission for: settings/users"},
        {"DELETE", "/config/user", "guest", "", 200, "{\"authorized\":false}"},
        {"GET", "/config/unknown", "admin", "", 400, "Invalid URL requested"},
        {"GET", "/config/guest", "guest", "", 200, "false"},
        {"POST", "/config/guest", "guest", "true", 401, "Invalid permission for: [user_permission] /config/guest"},
        {"GET", "/config/isPasswordDefault", "guest", "", 200, "\"True\""},
        {"GET", "/config/sessions", "admin", "{\"period\": 0.05}", 400, "Invalid period"},
        {"POST", "/config/cookieExpireTime", "admin", "", 400, "Body empty"},
        {"POST", "/config/cookieExpireTime", "admin", "{\"expireValue\":600,\"x\":1}", 400, "Invalid key for: /x"},
        {"POST", "/config/cookieExpireTime", "admin", "{\"expireValue\":\"600\"}", 400, "Invalid parameters"},
        {"POST", "/config/cookieExpireTime", "admin", "{\"expireValue\":0}", 400, "Invalid parameters"},
        {"POST", "/config/cookieExpireTime", "admin", "{\"expireValue\":31536001}", 400, "Invalid parameters"},
        {"POST", "/doAutoLogin", "guest", "", 403, "Request not authorized"},
    };
    for (const auto& row : rows) {
        const auto got = ask(row.method, row.url, row.body, client(row.group));
        EXPECT_EQ(got.code, row.code) << row.method << " " << row.url << " " << row.body;
        EXPECT_EQ(row.code == 200 ? got.text : got.details, row.textOrDetails) << row.method << " " << row.url;
    }
    // A guest still reads the level; the password refused above is unchanged.
    EXPECT_EQ(ask("GET", "/config/loglevel", "", client("guest")).code, 200);
    EXPECT_TRUE(Configurator::instance().check_admin_password("secret1"));
    link.status = 13;
    EXPECT_EQ(ask("GET", "/config/isPasswordDefault", "").text, "\"Not connected\"");
}

TEST_F(ConfigurationApi, LoginBodies) {
    struct Row {
        const char* body;
        int code;
        const char* details;
    };
    // Key names are matched without regard to case, but the user name is not: USER with admin
    // passes, Admin is refused. An unknown key is refused even next to a right password, and only
    // the first is named, with the number of the rest.
    const Row rows[] = {
        {"", 400, "Body empty"},
        {"{\"user\":\"admin\"}", 400, "Invalid parameters"},
        {"not json", 400, "Invalid parameters"},
        {R"({"user":"admin","password":"secret1","remember":true})", 400, "Invalid key for: /remember"},
        // Keys beyond the two: one record with their count, however many.
        {R"({"a":1,"user":"admin","b":{"c":2},"password":"secret1","d":3})", 400,
         "Invalid key for: /a and 2 more unknown keys"},
        {R"({"user":"Admin","password":"secret1"})", 401, "Invalid credentials"},
        {R"({"user":"admin","password":""})", 401, "Invalid credentials"},
        {R"({"user":"admin","password":"wrong"})", 401, "Invalid credentials"},
        {R"({"USER":"admin","PASSWORD":"secret1"})", 200, ""},
    };
    for (const auto& row : rows) {
        auto who = client("guest");
        // The row's index makes its address, so each row starts with no failures. From one address
        // the three wrong logins would use up login_failures, and the last row would be told to
        // wait instead of getting 200.
        const auto got = ask("POST", "/doLogin", row.body, who, "10.0.0." + std::to_string(&row - rows));
        EXPECT_EQ(got.code, row.code) << row.body;
        EXPECT_EQ(got.details, row.details) << row.body;
        link.drain();
        // One answer only, also for a request that was pending when it was answered.
        std::lock_guard<std::mutex> guard(who->lock);
        EXPECT_EQ(who->answers.size(), 1u) << row.body;
    }
    EXPECT_EQ(UserManagement::instance()->size(), 1u);
    EXPECT_EQ(manager->pendingCount(), 0u);
}

TEST_F(ConfigurationApi, SessionLifeThroughLoginLogoutAndRestart) {
    LogCapture log;
    auto first = client("admin");
    const std::string a = login("secret1", first);
    const std::string b = login("secret1");
    ASSERT_EQ(a.size(), 32u);
    ASSERT_NE(a, b);
    {
        std::lock_guard<std::mutex> guard(first->lock);
        const std::string cookie = first->headers.find("Set-Cookie")->second;
        EXPECT_EQ(cookie.rfind("User=token:" + a + "; ", 0), 0u) << cookie;
        for (const char* part : {"HttpOnly", "Path=/", "Max-Age=86400", "SameSite=Strict"}) {
            EXPECT_NE(cookie.find(part), std::string::npos) << cookie;
        }
        // Secure is left out for a request that did not say it came over https;
        // CookieLifetimeAndSecureFlag has the other case. A Secure cookie would not come back over
        // plain http.
        EXPECT_EQ(cookie.find("Secure"), std::string::npos);
    }
    struct stat st {};
    // The file holds the session ids in full, which is what a client presents, so nobody but its
    // owner may read it.
    ASSERT_EQ(::stat((dir / "users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(testsupport::readFile(dir / "users").find(a + ",admin,"), std::string::npos);

    EXPECT_EQ(ask("GET", "/config/user", "", client("admin", a)).text, R"({"authorized":true,"group":"admin"})");
    const std::string sessions = ask("GET", "/config/sessions", "", client("admin", a)).text;
    // The listing shows sessions by their short reference; the full id would let a reader of the
    // list use another's session.
    EXPECT_EQ(sessions.find(a), std::string::npos);
    EXPECT_NE(sessions.find("\"sessionID\":\"" + UserManagement::reference(a) + "\""), std::string::npos);

    auto out = client("admin", a);
    EXPECT_EQ(ask("POST", "/doLogout", "", out).code, 200);
    {
        std::lock_guard<std::mutex> guard(out->lock);
        // The empty value with a past date and Max-Age 0 makes the browser drop the cookie; the
        // path must match the one it was set with, or the cookie would stay.
        EXPECT_EQ(out->headers.find("Set-Cookie")->second,
                  "User=; expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=0; path=/");
    }
    EXPECT_EQ(ask("GET", "/config/user", "", client("admin", a)).text, R"({"authorized":false})");
    EXPECT_TRUE(UserManagement::instance()->isUserActive(b));

    // A restart: the logged-out session stays gone, the live one comes back.
    UserManagement::instance()->clear();
    UserManagement::instance()->restoreUserFromFile();
    EXPECT_FALSE(UserManagement::instance()->isUserActive(a));
    EXPECT_TRUE(UserManagement::instance()->isUserActive(b));

    // Logging out the last session empties the file.
    ask("POST", "/doLogout", "", client("admin", b));
    EXPECT_EQ(testsupport::readFile(dir / "users"), "");

    const std::string all = log.text();
    for (const std::string& secret : {a, b, std::string("secret1")}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ConfigurationApi, CookieLifetimeAndSecureFlag) {
    ASSERT_EQ(ask("POST", "/config/cookieExpireTime", "{\"expireValue\":600}").code, 200);
    auto who = client("admin");
    auto json = std::make_shared<JSONRequest>("/doLogin", "POST", R"({"user":"admin","password":"secret1"})");
    // This header is how the manager learns of https in front of it. ask sets only the address
    // header, so the request is built by hand.
    json->addHeader("X-Forwarded-Proto", "https");
    manager->addClientRequest(dispatcher->getClientRequest<ClientRequest>(json, who));
    ASSERT_TRUE(who->waitCount(1));
    std::lock_guard<std::mutex> guard(who->lock);
    const std::string cookie = who->headers.find("Set-Cookie")->second;
    EXPECT_NE(cookie.find("Max-Age=600"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("Secure"), std::string::npos) << cookie;
}

TEST_F(ConfigurationApi, PasswordChange) {
    const auto put = [&](const std::string& admin) {
        return ask("PUT", "/config/settings/users", "{\"admin\":" + admin + "}", client("admin", "x"), "10.1.1.1");
    };
    EXPECT_EQ(put(R"({"old":"secret1","new":"a","confirm":"b"})").details, "Invalid parameters");
    EXPECT_EQ(put(R"({"old":"secret1"})").details, "Invalid parameters");
    EXPECT_EQ(put(R"({"old":"secret1","new":5,"confirm":5})").details, "Invalid parameters");
    EXPECT_EQ(put(R"({"old":"nope","new":"next2","confirm":"next2"})").details, "Wrong current password");
    const auto same = put(R"({"old":"secret1","new":"secret1","confirm":"secret1"})");
    EXPECT_EQ(same.code, 400);
    EXPECT_EQ(same.details, "the new password must differ");
    // The hash takes 511 bytes at the most: a longer password is refused with the reason, the
    // one before it stays.
    const std::string longest(511, 'p'), tooLong(512, 'p');
    // 512 bytes is one past the limit. The login right after shows that secret1 still holds, so
    // the refusal changed nothing; 511 bytes is then accepted and can be logged in with.
    const auto over = put(R"({"old":"secret1","new":")" + tooLong + R"(","confirm":")" + tooLong + R"("})");
    EXPECT_EQ(over.code, 400);
    EXPECT_EQ(over.details, "Invalid parameters: new: the password is longer than 511 bytes");
    EXPECT_FALSE(login("secret1").empty());
    EXPECT_EQ(put(R"({"old":"secret1","new":")" + longest + R"(","confirm":")" + longest + R"("})").code,
              200);
    EXPECT_FALSE(login(longest).empty());
    EXPECT_EQ(put(R"({"old":")" + longest + R"(","new":"next2","confirm":"next2"})").code, 200);
    EXPECT_TRUE(login("secret1").empty());
    EXPECT_FALSE(login("next2").empty());
    EXPECT_EQ(ask("GET", "/config/isPasswordDefault", "").text, "\"False\"");
    // A password's escapes mean what JSON says, at the login as at the change.
    EXPECT_EQ(put(R"({"old":"next2","new":"a\\b \"q\" \u00e9","confirm":"a\\b \"q\" \u00e9"})").code, 200);
    EXPECT_FALSE(login(R"(a\\b \"q\" é)").empty());
    EXPECT_TRUE(login(R"(a\\\\b \\q\\ é)").empty());

    // A password file that cannot be written is no success.
    testsupport::writeFile(dir / "blocker", "");
    // blocker is a plain file, so no path below it can be created, whatever rights the test runs
    // with. The change must then fail rather than report a password that a restart would lose.
    configure(dir / "blocker/password");
    EXPECT_EQ(put(R"({"old":"secret1","new":"third","confirm":"third"})").details, "Unable to store the password");
}

TEST_F(ConfigurationApi, ThrottlesFailedLoginsPerAddress) {
    StepClock clock;
    platform::setClock(&clock);
    const auto attempt = [&](const std::string& password, const std::string& address) {
        return ask("POST", "/doLogin", R"({"user":"admin","password":")" + password + "\"}", client("guest"), address);
    };
    // Three failures reach login_failures, and the address then waits 1000 ms, during which even
    // the right password is refused. At 1001 ms one more failure doubles the wait to 2000 ms: 1500
    // ms later it still holds, and 600 ms after that, at 2100 ms, the login passes.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(attempt("bad", "10.0.0.9").details, "Invalid credentials");
    }
    EXPECT_EQ(attempt("secret1", "10.0.0.9").details, "Too many failed logins");
    EXPECT_EQ(attempt("secret1", "10.0.0.8").code, 200);
    clock.at += std::chrono::milliseconds(1001);
    EXPECT_EQ(attempt("bad", "10.0.0.9").details, "Invalid credentials");
    clock.at += std::chrono::milliseconds(1500);  // the wait doubled to 2 s
    EXPECT_EQ(attempt("secret1", "10.0.0.9").details, "Too many failed logins");
    clock.at += std::chrono::milliseconds(600);
    EXPECT_EQ(attempt("secret1", "10.0.0.9").code, 200);
    // Unknown user names count as failed logins alike.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(
            ask("POST", "/doLogin", R"({"user":"root","password":"secret1"})", client("guest"), "10.0.0.7")
                .details,
            "Invalid credentials");
    }
    EXPECT_EQ(attempt("secret1", "10.0.0.7").details, "Too many failed logins");
    EXPECT_EQ(attempt("bad", "10.0.0.9").details, "Invalid credentials");  // cleared by the success

    // Many addresses in turn share one budget of failed checks (ten, then one a second): then a
    // new address is refused unchecked, even with the right password, one that logged in before
    // is not, and one under back-off still waits.
    int checked = 0;
    for (int i = 0; i < 300; ++i) {
        const auto details =
            attempt("bad", "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).details;
        if (details == "Invalid credentials") {
            ++checked;
        } else {
            EXPECT_EQ(details, "Too many failed logins");
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_LE(checked, 10);
    EXPECT_EQ(attempt("secret1", "10.3.0.1").details, "Too many failed logins");
    EXPECT_EQ(attempt("secret1", "10.0.0.8").code, 200);
    EXPECT_EQ(attempt("secret1", "10.0.0.7").details, "Too many failed logins");
    // One second adds one check to the budget, enough for the new address that was refused above.
    clock.at += std::chrono::milliseconds(1000);
    EXPECT_EQ(attempt("secret1", "10.3.0.1").code, 200);
    platform::setClock(nullptr);
}

// A probe row that waits for a receiver reply that never comes.
TEST_F(ConfigurationApi, SilentReceiverAnswersTimeout) {
    // The handler puts the request on the pending list and returns false whatever enterPending
    // says, so the answer has to come from the timeout. With a period of 0.3 and a count of 1 it
    // comes soon.
    manager->registerHandler("/config/probe", {[](CConfigurationManager* m, const std::string&, Permission::EPermissionType,
                                                  std::shared_ptr<ClientRequest> r) { return !m->enterPending(r) && false; },
                                               Permission::eptGet, false, Permission()});
    const auto got = ask("GET", "/config/probe", "{\"period\": 0.3, \"count\": 1}");
    EXPECT_EQ(got.code, 504);
    EXPECT_EQ(got.details, "Timeout: /config/probe");
}

// Periodic configuration requests stay listed while they wait for the receiver: a session may
// hold only so many, and the refusal comes before anything is sent.
TEST_F(ConfigurationApi, PeriodicRequestsAreBoundedPerSession) {
    manager->registerHandler("/config/poll", {[](CConfigurationManager* m, const std::string&, Permission::EPermissionType,
                                                 std::shared_ptr<ClientRequest> r) { return !m->enterPending(r) && false; },
                                              Permission::eptGet, false, Permission()});
    const auto add = [&](const std::shared_ptr<RecordingClient>& who) {
        auto json = std::make_shared<JSONRequest>("/config/poll", "GET", R"({"period": 60, "count": 100})");
        return manager->addClientRequest(dispatcher->getClientRequest<ClientRequest>(json, who));
    };
    for (std::size_t i = 0; i < IRequestManager::kMaxSessionPeriodic; ++i)
        ASSERT_TRUE(add(client("admin", "S1"))) << i;
    // The request past the bound is answered 409 at once. The bound belongs to the session, so S2
    // still gets in, and the final count of the bound plus one shows that the refused request was
    // not kept.
    const auto refused = client("admin", "S1");
    EXPECT_FALSE(add(refused));
    ASSERT_TRUE(refused->waitCount(1));
    {
        std::lock_guard<std::mutex> guard(refused->lock);
        EXPECT_EQ(refused->answers.front().code, 409);
        EXPECT_EQ(refused->answers.front().details, "Too many subscriptions: at most 32 per session");
    }
    EXPECT_TRUE(add(client("admin", "S2")));
    EXPECT_EQ(manager->pendingCount(), IRequestManager::kMaxSessionPeriodic + 1);
}

TEST_F(ConfigurationApi, FileListUrlFormEscapesTheName) {
    // The listing's own handler reads the body: an unescaped quote would make it no JSON
    // ("Invalid parameters"); escaped, the path reaches the medium check (media_sd is not mounted).
    const auto got = ask("GET", "/config/fs/filelist/media_sd/a%22b", "");
    EXPECT_EQ(got.code, 400);
    EXPECT_EQ(got.details, "Invalid parameters: mount point not available");
}

// A users file may hold thousands of sessions: a start says how many, not one line each.
TEST(SessionStore, AStartLogsOneLineForTheStoredSessions) {
    testsupport::TempDir dir{"users-log"};
    std::string content;
    // Live and expired lines alternate, 500 of each, so a logger writing one line for either kind
    // would go far beyond the three allowed.
    for (int i = 0; i < 500; ++i) {
        content += "live" + std::to_string(i) + ",admin,20250813T143005,20991231T235959\n";
        content += "gone" + std::to_string(i) + ",admin,20200101T000000,20200102T000000\n";
    }
    testsupport::writeFile(dir / "users", content);
    auto store = UserManagement::instance();
    store->clear();
    store->setUserFile(dir / "users");
    LogCapture log;
    store->restoreUserFromFile();
    EXPECT_EQ(store->size(), 500u);
    const std::string text = log.text();
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 3) << text.substr(0, 500);
    EXPECT_NE(text.find("Sessions restored: 500 live, 500 expired dropped"), std::string::npos) << text.substr(0, 500);
    store->clear();
    store->setUserFile("");
}

TEST(SessionStore, UsersFileLines) {
    testsupport::TempDir dir{"users"};
    struct Row {
        const char* content;
        std::vector<std::string> active;
    };
    // A line is id, group, start and end. Reading stops at the first line it cannot take, so id4
    // is not restored behind id3's badly written date although its own line is well formed. An
    // empty group is accepted, a comma after the fourth field is not, and an expired session is
    // dropped.
    const Row rows[] = {
        {"id1,admin,20250813T143005,20991231T235959\n", {"id1"}},
        {"id2,admin,20250813T143005\n", {}},
        {"id1,admin,20250813T143005,20991231T235959\nid3,admin,2025-08-13,20991231T235959\n"
         "id4,admin,20250813T143005,20991231T235959\n",
         {"id1"}},
        {"id5,,20250813T143005,20991231T235959\nid1,admin,20250813T143005,20991231T235959,\n", {"id5"}},
        {"id6,admin,20200101T000000,20200102T000000\n", {}},
    };
    auto store = UserManagement::instance();
    for (const auto& row : rows) {
        store->clear();
        testsupport::writeFile(dir / "users", row.content);
        store->setUserFile(dir / "users");
        store->restoreUserFromFile();
        EXPECT_EQ(store->size(), row.active.size()) << row.content;
        for (const auto& id : row.active) EXPECT_TRUE(store->isUserActive(id)) << row.content;
    }
    store->clear();
    EXPECT_EQ(store->getJsonUserList(), "[]");
    EXPECT_TRUE(store->saveUserToFile());  // nothing to write: the file stays
    EXPECT_EQ(testsupport::readFile(dir / "users"), rows[4].content);

    EXPECT_FALSE(store->addUser("", "admin", 60) && store->size() != 0);
    // A lifetime of 0 makes a session that has already ended but still holds its id: a second
    // login under it is refused and its group can be looked up, while isUserActive says no.
    EXPECT_TRUE(store->addUser("a1", "admin", 0));
    EXPECT_FALSE(store->addUser("a1", "admin", 60));
    EXPECT_FALSE(store->isUserActive("a1"));
    EXPECT_EQ(store->getUserGroup("a1"), "admin");
    EXPECT_TRUE(store->addUser("r1", "root", 60));
    EXPECT_TRUE(store->isSuperAdminUser("r1"));
    EXPECT_FALSE(store->isSuperAdminUser("a1"));

    // A users file that cannot be written: reported, the sessions stay in memory.
    store->setUserFile(dir / "missing/users");
    EXPECT_FALSE(store->saveUserToFile());
    EXPECT_TRUE(store->isUserActive("r1"));
    store->clear();
    store->setUserFile("");
}

TEST(SessionStore, ALoginAppendsItsLineAndTheGroupsOldestSessionGoes) {
    testsupport::TempDir dir{"users-bound"};
    const std::string file = dir / "users";
    auto store = UserManagement::instance();
    store->clear();
    store->setUserFile(file);
    store->restoreUserFromFile();
    store->setSessionLimit(3);
    // The inode tells the two ways of saving apart: appending keeps the file, writing it whole
    // puts a new file in its place. 0 stands for no file.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto ids = [&] {
        std::istringstream text(testsupport::readFile(file));
        std::string out;
        for (std::string line; std::getline(text, line);) out += line.substr(0, line.find(',')) + " ";
        return out;
    };
    const auto login = [&](const std::string& id, std::int32_t lifetime = 60, const std::string& group = "admin") {
        EXPECT_TRUE(store->addUser(id, group, lifetime));
        EXPECT_TRUE(store->saveUserToFile());
    };
    login("s1");
    const auto first = inode();
    login("s2");
    login("s3");
    // Logins below the bound only add their line to the same file.
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(ids(), "s1 s2 s3 ");
    // The fourth ends the oldest, and the file is written again without it.
    login("s4");
    EXPECT_EQ(store->size(), 3u);
    EXPECT_FALSE(store->isUserActive("s1"));
    EXPECT_EQ(ids(), "s2 s3 s4 ");
    EXPECT_NE(inode(), first);
    // An expired session goes before any live one; other groups are counted apart.
    login("e1", 0);
    EXPECT_FALSE(store->isUserActive("s2"));
    // e1 found three live admins and pushed out s2, the oldest; its own lifetime of 0 was over at
    // once. g1 counts for the guests. s5 then finds the admins full again and takes the place of
    // e1, not of s3, although s3 is older: s3, s4, s5 and g1 are the four restored below.
    login("g1", 60, "guest");
    login("s5");
    EXPECT_EQ(store->getUserGroup("e1"), "");
    EXPECT_TRUE(store->isUserActive("s3"));
    EXPECT_TRUE(store->isUserActive("g1"));
    // What the file holds comes back after a restart, and a file of more sessions than the bound
    // is brought down to it at the next login.
    store->clear();
    store->setUserFile(file);
    store->restoreUserFromFile();
    EXPECT_EQ(store->size(), 4u);
    store->setSessionLimit(1);
    login("s6");
    EXPECT_EQ(store->size(), 2u);
    EXPECT_TRUE(store->isUserActive("s6"));
    EXPECT_TRUE(store->isUserActive("g1"));
    std::string text = testsupport::readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    store->clear();
    store->setUserFile("");
}

namespace {
// Sets or clears the immutable flag of a file (as chattr +i does); false where the file system has none.
bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first and only the one bit is changed, as the call sets the whole
    // word. Setting it needs a right that an ordinary account lacks, so false can also mean that.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}
}  // namespace

// With the group's sessions full, a login gets in whatever stands at the users file: a folder there
// goes aside and the file is written; a file that cannot be written (immutable) leaves the oldest
// session ended in memory, and the file is written whole once it can be.
TEST(SessionStore, ALoginEndsTheOldestAlsoWhenTheUsersFileCannotBeWritten) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir{"users-unwritable"};
    const std::string file = dir / "users";
    auto store = UserManagement::instance();
    store->clear();
    store->setUserFile(file);
    store->setSessionLimit(3);
    for (const char* id : {"s1", "s2", "s3"}) {
        ASSERT_TRUE(store->addUser(id, "admin", 600));
        ASSERT_TRUE(store->saveUserToFile());
    }
    // A folder with something in it cannot be replaced by renaming a file over it, so the save has
    // to move it aside first. The eviction of s1 already happens in addUser, in memory, before the
    // save.
    fs::remove(file);
    fs::create_directories(file + "/x");
    EXPECT_TRUE(store->addUser("s4", "admin", 600));
    EXPECT_FALSE(store->isUserActive("s1"));
    EXPECT_TRUE(store->saveUserToFile());
    EXPECT_TRUE(fs::is_directory(file + ".damaged/x"));
    EXPECT_NE(testsupport::readFile(file).find("s4,"), std::string::npos);
    // Removing write permission would not stop a test that runs as root; the immutable flag does.
    // The skip leaves the test here, so the shared store is reset first.
    if (!setImmutable(file, true)) {
        store->clear();
        store->setUserFile("");
        GTEST_SKIP() << "no immutable files on this file system";
    }
    EXPECT_TRUE(store->addUser("s5", "admin", 600));
    EXPECT_FALSE(store->isUserActive("s2"));
    EXPECT_TRUE(store->isUserActive("s5"));
    EXPECT_EQ(store->size(), 3u);
    EXPECT_FALSE(store->saveUserToFile());
    // Once the flag is off the store writes the whole list, so s1 and s2 are gone from the file
    // too. An immutable file also could not be deleted with its folder.
    EXPECT_TRUE(setImmutable(file, false));
    EXPECT_TRUE(store->saveUserToFile());
    std::string ids;
    std::istringstream lines(testsupport::readFile(file));
    for (std::string line; std::getline(lines, line);)
        ids += line.substr(0, line.find(',')) + " ";
    EXPECT_EQ(ids, "s3 s4 s5 ");
    store->clear();
    store->setUserFile("");
}

namespace {
// Notes the sessions whose running requests it is told to end.
class SessionAborts : public IRequestManager {
  public:
    using IRequestManager::IRequestManager;
    // The lock covers a call from another thread than the test's; for the same reason taken hands
    // out a copy made under it.
    void abort(const std::string& session) override {
        std::lock_guard<std::mutex> guard(lock);
        sessions.push_back(session);
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return sessions;
    }
    std::mutex lock;
    std::vector<std::string> sessions;
};
}  // namespace

// A login appends its line only to a regular users file of its own name: a FIFO there never holds
// it, and a link is never appended through; either goes aside and the file is written whole afresh.
TEST(SessionStore, ALoginNeverWaitsOnOrAppendsThroughWhatStandsAtTheUsersFile) {
    namespace fs = std::filesystem;
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a FIFO");
        testsupport::TempDir dir{"users-planted"};
        const std::string file = dir / "users";
        const std::string outside = dir / "outside.txt";
        auto store = UserManagement::instance();
        store->clear();
        store->setUserFile(file);
        store->setSessionLimit(3);
        ASSERT_TRUE(store->addUser("s1", "admin", 60));
        ASSERT_TRUE(store->saveUserToFile());
        testsupport::writeFile(outside, "kept\n");
        fs::remove(file);
        if (link) {
            fs::create_symlink(outside, file);
        } else {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        ASSERT_TRUE(store->addUser("s2", "admin", 60));
        // Opening a FIFO for writing blocks until someone reads from it, so the save runs on its
        // own thread and is given 30 s; a save called directly could hang the whole test run.
        auto saved = std::async(std::launch::async, [&] { return store->saveUserToFile(); });
        if (saved.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ADD_FAILURE() << "the login waited on the FIFO";
            // A reader opened without blocking lets the stuck writer go on. Without it
            // saved.get(), and the future's destructor too, would wait without end. The reader is
            // closed only after the save has ended.
            const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
            saved.get();
            ::close(reader);
            continue;
        }
        EXPECT_TRUE(saved.get());
        EXPECT_EQ(testsupport::readFile(outside), "kept\n");
        // symlink_status looks at the name itself. Following the link would find the regular file
        // outside and pass even if the link were still there; the .damaged check likewise has to
        // see a link or a FIFO as it is.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_NE(testsupport::readFile(file).find("s2,"), std::string::npos);
        EXPECT_TRUE(fs::exists(fs::symlink_status(file + ".damaged")));
        store->clear();
        store->setUserFile("");
    }
}

TEST_F(ConfigurationApi, APasswordChangeEndsTheAccountsOtherSessions) {
    // The recorder takes the place of a manager for message templates and notes which sessions it
    // is told to abort. Exactly one id is expected below, so the session that made the change must
    // not be aborted too.
    auto* aborts = new SessionAborts(*templates);
    ASSERT_TRUE(dispatcher->addManager(Template::ettMessage, aborts));
    const std::string own = login("secret1");
    const std::string other = login("secret1");
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(
        ask("PUT", "/config/settings/users", R"({"admin":{"old":"secret1","new":"next2","confirm":"next2"}})",
            client("admin", own), "10.1.1.1")
            .code,
        200);
    EXPECT_TRUE(UserManagement::instance()->isUserActive(own)) << "the session that changed it stays";
    EXPECT_FALSE(UserManagement::instance()->isUserActive(other)) << "ended at once";
    // Whoever held the other session loses its subscriptions and running requests before the
    // answer, not only at their next answer.
    EXPECT_EQ(aborts->taken(), std::vector<std::string>{other});
    UserManagement::instance()->clear();
    UserManagement::instance()->restoreUserFromFile();
    EXPECT_TRUE(UserManagement::instance()->isUserActive(own));
    EXPECT_FALSE(UserManagement::instance()->isUserActive(other)) << "and after a restart";
}

namespace {
// The users file on a 1 MiB tmpfs that something else then fills.
std::string fullDiskUsersFile() {
    // Without the variable there is no small file system to work on; the empty name makes the test
    // below stop before it fills anything.
    const char* mounted = std::getenv(tmpfschild::kDirVariable);
    return mounted == nullptr ? std::string() : std::string(mounted) + "/users";
}
}  // namespace

// Runs in a child process that EndedSessionsStayEndedOnAFullDisk asks for; the DISABLED_ prefix
// keeps an ordinary run from picking it up, since it fills the file system it works on.
TEST(SessionStore, DISABLED_EndedSessionsStayEndedInTheChild) {
    const std::string file = fullDiskUsersFile();
    ASSERT_FALSE(file.empty());
    auto store = UserManagement::instance();
    store->clear();
    store->setUserFile(file);
    store->setSessionLimit(3);
    for (const char* id : {"s1", "s2", "s3"}) {
        ASSERT_TRUE(store->addUser(id, "admin", 600));
        ASSERT_TRUE(store->saveUserToFile());
    }
    tmpfschild::fillUp(std::filesystem::path(file).parent_path() / "filler");
    const auto restart = [&] {
        store->clear();
        store->setUserFile(file);
        store->restoreUserFromFile();
    };
    // A logout, and a session the group's bound ends, each when the file cannot be written whole.
    std::vector<std::string> ended;
    // The three lines are on disk before it fills up. Ending s1 must then be recorded without room
    // for a new file, and the failed save shows there is none. With the limit at 2, s2 and s3 are
    // the group's full set, so s4 pushes out s2, whose line must be ended the same way.
    EXPECT_TRUE(store->endSessions([](const User& u) { return u.sessionId == "s1"; }, &ended));
    EXPECT_EQ(ended, std::vector<std::string>{"s1"});
    EXPECT_FALSE(store->saveUserToFile()) << "the disk is full";
    store->setSessionLimit(2);
    EXPECT_TRUE(store->addUser("s4", "admin", 600));
    EXPECT_FALSE(store->isUserActive("s2"));
    restart();
    EXPECT_FALSE(store->isUserActive("s1")) << "a logged-out session came back";
    EXPECT_FALSE(store->isUserActive("s2")) << "an evicted session came back";
    EXPECT_TRUE(store->isUserActive("s3"));
    // The lines so marked go when the file is next written whole.
    std::filesystem::remove(std::filesystem::path(file).parent_path() / "filler");
    EXPECT_TRUE(store->rewriteUserFile());
    EXPECT_EQ(testsupport::readFile(file).find("s1,"), std::string::npos);
    store->clear();
    store->setUserFile("");
}

// Names the disabled test as text for a child with a small tmpfs, so this string must follow any
// renaming of that test.
TEST(SessionStore, EndedSessionsStayEndedOnAFullDisk) {
    tmpfschild::expectPassesOnASmallTmpfs("SessionStore.DISABLED_EndedSessionsStayEndedInTheChild");
}

// A session's lifetime runs on a clock that only goes forward: one made while the wall clock ran a
// day or 30 years ahead ends a lifetime after its login once the clock is back, across restarts
// too; one that ended while the clock ran ahead stays ended when it comes back.
TEST(SessionStore, AClockStepNeitherLengthensASessionNorBringsOneBack) {
    namespace pt = boost::posix_time;
    using namespace std::chrono;
    testsupport::TempDir dir{"users-clock"};
    const std::string file = dir / "users";
    const pt::ptime base(boost::gregorian::date(2027, 1, 3), pt::hours(17));
    const auto wallHours = [](hours h) { return pt::hours(h.count()); };
    // The two clocks are separate so that they can disagree: pass moves both, as real time does,
    // while a plain assignment to wall is a step that steady does not see. The store is given
    // functions that refer to these locals, which is why empty ones are set at the end.
    pt::ptime wall = base;
    steady_clock::time_point steady(hours(1000));
    UserManagement::setClocksForTesting([&] { return wall; }, [&] { return steady; });
    auto store = UserManagement::instance();
    // A stop saves the store; a crash does not.
    const auto restart = [&](bool saved) {
        if (saved)
            ASSERT_TRUE(store->saveUserToFile());
        store->clear();
        store->setUserFile(file);
        store->restoreUserFromFile();
    };
    const auto pass = [&](hours h) {
        wall += wallHours(h);
        steady += h;
    };
    for (const hours ahead : {hours(24), hours(24 * 365 * 30)}) {
        SCOPED_TRACE(ahead.count());
        store->clear();
        std::filesystem::remove(file);
        store->setUserFile(file);
        // A session made before the step ahead ends at the step, for good.
        wall = base;
        // Its lifetime of 86400 s is 24 hours, so the smaller step alone is enough to end it.
        ASSERT_TRUE(store->addUser("before", "admin", 86400));
        wall = base + wallHours(ahead);
        EXPECT_FALSE(store->isUserActive("before"));
        ASSERT_TRUE(store->addUser("day", "admin", 86400));
        ASSERT_TRUE(store->addUser("hour", "admin", 3600));
        ASSERT_TRUE(store->saveUserToFile());
        // hour is over after 2 hours and day has 22 left. Setting the wall clock back must neither
        // revive hour nor give day more than those 22, so it ends after the next pass, 24 hours of
        // steady time after its login.
        pass(hours(2));
        EXPECT_FALSE(store->isUserActive("hour"));
        EXPECT_TRUE(store->isUserActive("day"));
        wall = base + pt::hours(2);  // the clock is back
        for (const bool again : {false, true}) {
            if (again)
                restart(true);
            EXPECT_FALSE(store->isUserActive("before"));
            EXPECT_FALSE(store->isUserActive("hour"));
            EXPECT_TRUE(store->isUserActive("day"));
        }
        pass(hours(22));
        EXPECT_FALSE(store->isUserActive("day"));
        wall = base;  // set back once more
        EXPECT_FALSE(store->isUserActive("day"));
        restart(true);
        EXPECT_EQ(store->size(), 0u);

        // Across restarts, after a stop and after a crash.
        for (const bool saved : {true, false}) {
            SCOPED_TRACE(saved);
            wall = base + wallHours(ahead);
            ASSERT_TRUE(store->addUser("later", "admin", 86400));
            ASSERT_TRUE(store->saveUserToFile());
            pass(hours(2));
            wall = base + pt::hours(2);
            restart(saved);
            EXPECT_TRUE(store->isUserActive("later"));
            // After a clean stop the time already run is stored: 2 and 21 hours leave later alive,
            // 2 more make 25 and end it. After a crash the 2 hours since the last save may be
            // lost, so the test waits a full 24 more before it expects the end.
            if (saved) {
                pass(hours(21));
                restart(true);
                EXPECT_TRUE(store->isUserActive("later"));
                pass(hours(2));  // 25 hours after the login
            } else {
                pass(hours(24));  // a crash costs at most what ran before it
            }
            EXPECT_FALSE(store->isUserActive("later"));
            restart(true);
            EXPECT_EQ(store->size(), 0u);
        }
    }
    UserManagement::setClocksForTesting({}, {});
    store->clear();
    store->setUserFile("");
}

TEST(SessionStore, ReferenceIsAShortDigest) {
    // ba7816bf begins the well-known SHA-256 digest of abc; even empty input gives 8 digits.
    EXPECT_EQ(UserManagement::reference("abc"), "ba7816bf");
    EXPECT_EQ(UserManagement::reference("").size(), 8u);
}

TEST(SessionTokens, FormSeedAndEncrypt) {
    // With the number given the ticket is fixed, so its results can be computed beforehand. The
    // order of the parts matters: the seed hashes the number before the text, the signature the
    // text, the number and then the data.
    const AuthTicket fixed("text", -5);
    EXPECT_EQ(fixed.compute_seed(), zek::md5HashHex("-5text"));
    EXPECT_EQ(fixed.make_signature("d"), zek::md5HashHex("text-5d"));
    EXPECT_EQ(fixed.encrypt("A", "k"), "2a");                    // 0x41 ^ 0x6b
    // Each byte after the first is also combined with the result before it: 0x42 ^ 0x6c is 0x2e,
    // and with 0x2a that gives 0x04.
    EXPECT_EQ(fixed.encrypt("AB", "kl"), "2a04");  // 0x2a ^ 0x42 ^ 0x6c
    EXPECT_EQ(fixed.encrypt("", "k"), "");
    std::string id;
    EXPECT_EQ(fixed.generateToken("admin", id), "token:" + id);
    std::string again;
    fixed.generateToken("admin", again);
    EXPECT_EQ(id, again);

    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        // Without a number each ticket must differ, although text and user are the same; 38
        // characters are the 6 of token: and 32 hex digits.
        AuthTicket ticket("known secret");
        ASSERT_TRUE(ticket.valid());
        std::string signature;
        const std::string token = ticket.generateToken("admin", signature);
        ASSERT_EQ(token.size(), 38u);
        ASSERT_EQ(token.find_first_not_of("0123456789abcdef", 6), std::string::npos);
        seen.insert(signature);
    }
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(NetworkHelpers, UsbClientFromLeaseMacTableAndPort) {
    testsupport::TempDir root{"netroot"};
    platform::setRootDirForTesting(root.path());
    std::filesystem::create_directories(root / "tmp");
    ::chmod((root / "tmp").c_str(), 01777);  // as the board's /tmp: every account may write it
    std::filesystem::create_directories(root / "sys/class/net/usb0/brport");
    testsupport::writeFile(root / "tmp/dhcp.leases", "1700000000 aa:bb:cc:00:00:01 192.168.7.2 laptop *\n"
                                                     "1700000000 aa:bb:cc:00:00:02 192.168.7.3 other *\n");
    ::chmod((root / "tmp/dhcp.leases").c_str(), 0644);
    testsupport::writeFile(root / "sys/class/net/usb0/brport/port_no", "0x1\n");
    platform::RecordingCommandRunner runner;
    runner.setAnswer("brctl", 0,
                     "port no\tmac addr\t\tis local?\tageing timer\n"
                     "  1\taa:bb:cc:00:00:01\tno\t\t   1.20\n"
                     "  2\taa:bb:cc:00:00:02\tno\t\t   3.00\n");
    platform::setCommandRunner(&runner);

    EXPECT_TRUE(isIpFromUsb("192.168.7.2"));
    EXPECT_FALSE(isIpFromUsb("192.168.7.3"));  // learned on another port
    EXPECT_EQ(runner.commands().size(), 2u);
    EXPECT_FALSE(isIpFromUsb("192.168.7.9"));  // no lease: brctl is not run
    EXPECT_EQ(runner.commands().size(), 2u);
    EXPECT_EQ(runner.argumentVectors().back(), (std::vector<std::string>{"brctl", "showmacs", "br1"}));

    // A lease file that others may write decides nothing.
    ::chmod((root / "tmp/dhcp.leases").c_str(), 0666);
    EXPECT_FALSE(isIpFromUsb("192.168.7.2"));
    ::chmod((root / "tmp/dhcp.leases").c_str(), 0644);

    // Nor does what another account can put at its name: refused at once, never followed or
    // waited on. The MAC table is written afresh over whatever stands at its name.
    const std::string leases = root / "tmp/dhcp.leases";
    const std::string table = root / "tmp/br1.macs";
    const std::string outside = root / "outside";
    const std::string node = root / "zero";
    // The valid lease file moves outside and the links lead to it, so a reader that followed them
    // would find the right line and say yes. The refusal therefore comes from what stands at the
    // name, not from its content.
    std::filesystem::rename(leases, outside);
    const struct {
        const char* what;
        std::function<bool(const std::string&)> plant;
    } rows[] = {
        {"a FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0666) == 0; }},
        {"a link to a file outside",
         [&](const std::string& at) { return ::symlink(outside.c_str(), at.c_str()) == 0; }},
        {"a second name of a file outside",
         [&](const std::string& at) { return ::link(outside.c_str(), at.c_str()) == 0; }},
        {"a folder", [](const std::string& at) { return std::filesystem::create_directory(at); }},
        {"a link to a device node",
         [&](const std::string& at) {
             // Character device 1, 5 is the Linux zero device, whose data never ends, so a reader
             // that waited for its end would not come back. The node is made once and used again
             // in the second loop.
             return (std::filesystem::exists(node) ||
                     ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0) &&
                    ::symlink(node.c_str(), at.c_str()) == 0;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.plant(leases)) {
            continue;  // a device node needs the right to make one
        }
        EXPECT_FALSE(isIpFromUsb("192.168.7.2"));
        // Removes the link or name only; the file outside is kept for the next row.
        std::filesystem::remove_all(leases);
    }
    std::filesystem::copy_file(outside, leases);
    const std::string before = testsupport::readFile(outside);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.what) + " at the MAC table");
        std::filesystem::remove_all(table);
        if (!row.plant(table)) {
            continue;
        }
        // Here the name is written afresh, so the lookup succeeds in spite of the row, the table
        // ends as a regular file, and the file outside keeps its content: nothing was written
        // through a link.
        EXPECT_TRUE(isIpFromUsb("192.168.7.2"));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(table)));
        EXPECT_EQ(testsupport::readFile(outside), before);
    }

    std::string mac = "untouched";
    // The first line has too few fields and ends the search, so the good line after it is not
    // reached; on failure mac keeps what the caller put in.
    testsupport::writeFile(root / "short", "1700000000 aa:bb\n1700000000 aa:bb:cc:00:00:01 192.168.7.2 laptop\n");
    EXPECT_FALSE(getMacByIpLease(root / "short", "192.168.7.2", mac));
    EXPECT_EQ(mac, "untouched");
    int port = 0;
    EXPECT_FALSE(getPortByMac(root / "tmp/br1.macs", "no", port) && port == 0);
    EXPECT_FALSE(getPortByMac(root / "tmp/br1.macs", "AA:BB:CC:00:00:01", port));
    testsupport::writeFile(root / "port", "x1\n");
    EXPECT_FALSE(getPortByName(root / "port", port));

    platform::setCommandRunner(nullptr);
    platform::setRootDirForTesting("");
}

TEST(NetworkHelpers, HeaderValueByName) {
    // The value is everything after the colon up to the line feed, so the leading space and the
    // carriage return stay in it for the caller to trim. Names are compared with their case, and
    // the empty line ends the headers: Late, after it, is not found.
    const std::string block = "Host: a\r\nX-Remote-Addr: 10.0.0.1\r\n\r\nLate: b\r\n";
    EXPECT_EQ(getHeaderValueByName("X-Remote-Addr", block), " 10.0.0.1\r");
    EXPECT_EQ(getHeaderValueByName("x-remote-addr", block), "");
    EXPECT_EQ(getHeaderValueByName("Late", block), "");
}

}  // namespace
