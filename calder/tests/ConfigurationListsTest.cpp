// The configuration API's definition lists, per-session templates, message sets, information and
// log levels, exclusive terminal mode, abort, position-in-time pages and licence list.
#include <filesystem>
#include <mutex>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "BasicMessage/BasicMessage.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "FakeTerminal.h"
#include "JSONRequest.h"
#include "Licenses.h"
#include "LinkUnderTest.h"
#include "LogCapture.h"
#include "PositionInTime/PositionInTimeManager.h"
#include "QuietLink.h"
#include "RecordingClient.h"
#include "SettingsFile.h"
#include "TemplateManager/TemplateManager.h"
#include "TerminalManager.h"
#include "TestSupport.h"
#include "UserManagement.h"
#include "common.h"

namespace {


// Managers that note whose requests were aborted, in call order.
std::vector<std::string> g_aborts;
// Registered in place of a real request manager. It notes its type and the session as
// "type:session", such as "0:B", so one comparison with g_aborts checks who was called, for whom
// and in what order.
class AbortNote : public IRequestManager {
  public:
    AbortNote(TemplateManager& t, int type) : IRequestManager(t), type(type) {}
    void abort(const std::string& session) override {
        g_aborts.push_back(std::to_string(type) + ":" + session);
    }
    int type;
};
// Derived from the exclusive terminal's own manager class rather than from IRequestManager. The
// prefix 3 is written out here because the abort test numbers the other managers 0, 1, 2 and 4.
class ExclusiveAbortNote : public CExclusiveTerminalManager {
  public:
    explicit ExclusiveAbortNote(TemplateManager& t) : CExclusiveTerminalManager(t, nullptr) {}
    void abort(const std::string& session) override { g_aborts.push_back("3:" + session); }
};

// Tells only whether cJSON can parse the text. The result is taken before the tree is freed, and
// cJSON_Delete accepts the null pointer that a failed parse leaves.
bool validJson(const std::string& text) {
    cJSON* json = cJSON_Parse(text.c_str());
    const bool ok = json != nullptr;
    cJSON_Delete(json);
    return ok;
}

// Builds a small installation in a temporary folder for each test and runs a real dispatcher and
// configuration manager on it. UserManagement and g_aborts outlive a test, so they are reset here
// rather than trusted to be empty.
class ConfigurationLists : public ::testing::Test {
  protected:
    // The order matters: the files come first, then the settings that name them, then the
    // sessions, and last the template manager and the dispatcher, which are built on top of these.
    void SetUp() override {
        for (const char* d : {"fields", "templates", "licences/zlib", "licences/empty"}) {
            std::filesystem::create_directories(dir / d);
        }
        // Only B carries Alt="DefMsgSet". The default list is checked against this difference: it
        // must name /par/b and must not name /par/a.
        testsupport::writeFile(dir / "fields/f.xml", R"(<Objects><Object Name="R">
            <Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable>
            <Variable Name="B" Type="Integer" Alt="DefMsgSet"><TOLK Parameter="/par/b"/></Variable></Object></Objects>)");
        testsupport::writeFile(
            dir / "templates/t.json",
            R"({"/abc":{"x-permission":{"admin":["GET"]},"properties":{"a":{"field":"#/basic/R/A"}}}})");
        // The periods are picked for the two-digit output: 100 has to turn into 1e+02 and 1.25
        // into 1.2. The set Gap exists so that a test can take one of its two messages away.
        testsupport::writeFile(dir / "msg_set.xml", R"(<MessageSets>
            <Set Name="My Set"><Message Name="rvs/M1" Period="1"/><Message Name="rvs/M2" Period="0.5"/>
              <Message Name="rvs/M3" Period="100"/><Message Name="rvs/M4" Period="1.25"/></Set>
            <Set Name="Gap"><Message Name="rvs/G1" Period="15"/><Message Name="rvs/G2" Period="1"/></Set>
            </MessageSets>)");
        testsupport::writeFile(dir / "licences/zlib/copyright", "z");
        // A file directly in the licence folder belongs to no group, so the served list must not
        // show it.
        testsupport::writeFile(dir / "licences/top", "t");
        testsupport::writeFile(dir / "password", zek::md5HashHex("changed"));
        // The exclusive port is the one the fake terminal got at construction, while the ordinary
        // port is another one. A connection that the terminal counts has therefore come by the
        // exclusive port.
        settings.load(
            dir / "calder.conf",
            "[folders]\nroot = " + dir.path() +
                "\nbasic_fields = fields\ntemplates = templates\nopen_src_licenses = " + (dir / "licences") +
                "\n[files]\nparams = " + (dir / "params.json") +
                "\nevents = events.json\nmsg_set = msg_set.xml\nusers = " + (dir / "users") +
                "\npassword_location = " + (dir / "password") +
                "\n[params]\nrcv_model = Stellan Quor\n"
                "[tolk]\nhost = 127.0.0.1\nport = 1\nexclusive_port = " +
                std::to_string(terminal.port) + "\nlogin_free = true\n");
        // The user store is one object for the whole process, so sessions of an earlier test would
        // still be known without this.
        UserManagement::instance()->clear();
        UserManagement::instance()->setUserFile(dir / "users");
        // Two administrators are needed to show what one session keeps from another: templates,
        // exclusive mode and stored positions. The root session below sees across sessions, and
        // the user session is there for the permission checks.
        for (const char* s : {"A", "B"})
            UserManagement::instance()->registerSession(s, "admin");
        UserManagement::instance()->registerSession("R", "root");
        UserManagement::instance()->registerSession("U", "user");
        templates = std::make_unique<TemplateManager>();
        ASSERT_TRUE(templates->isInitialized());
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        // Handed to the dispatcher below and not deleted by the fixture. The raw pointer is kept
        // for direct calls such as exclusiveLinkRunning() and positionInTime().
        manager = new CConfigurationManager(*templates, &link, nullptr);
        manager->setDispatcher(dispatcher.get());
        ASSERT_TRUE(dispatcher->addManager(Template::ettConfiguration, manager));
        // A global that outlasts the fixture; entries of an earlier test would spoil the exact
        // comparison.
        g_aborts.clear();
    }
    void TearDown() override {
        // The link and the dispatcher are stopped before anything is released. The dispatcher then
        // goes before the templates, because it was given a plain pointer to them.
        link.stop();
        dispatcher->stopDispatcher();
        dispatcher.reset();
        templates.reset();
        // The owner of exclusive mode is kept in the process-wide user store, so a test that
        // leaves the mode on would otherwise pass its owner to the next test.
        UserManagement::instance()->saveExModeSession("");
        UserManagement::instance()->clear();
        UserManagement::instance()->setUserFile("");
    }

    // The first answer of one request of the session.
    RecordingClient::Answer ask(const std::string& method, const std::string& url, const std::string& body,
                                const std::string& session = "A", const std::string& group = "admin") {
        // The request is handed straight to the configuration manager whatever its URL, so the
        // dispatcher's choice of a manager is not exercised here. Tests that need that choice call
        // newJsonRequest instead.
        auto who = std::make_shared<RecordingClient>(UserInfo(group, session));
        auto request = dispatcher->getClientRequest<ClientRequest>(
            std::make_shared<JSONRequest>(url, method, body), who);
        manager->addClientRequest(request);
        // The answer may come from another thread, hence the wait and the lock below. When none
        // arrives the test is marked as failed and an empty Answer is returned, so the caller's
        // checks fail instead of reading the front of an empty list.
        EXPECT_TRUE(who->waitCount(1)) << url;
        std::lock_guard<std::mutex> guard(who->lock);
        return who->answers.empty() ? RecordingClient::Answer{} : who->answers.front();
    }

    // The terminal's connections: each waits until the link closes it.
    std::atomic<int> closed{0};
    // Guards seen, which the terminal's handler writes while the test body reads it. Both are
    // declared before the terminal, as is closed, so they are destroyed after it and the handler
    // never outlives what it uses.
    std::mutex seenLock;
    std::string seen;
    // One call serves one connection until readUntil gives up. Each line is added to seen, and a
    // line asking for the version gets the fixed reply. The count in closed rises once per
    // finished connection, which is how tests learn that a link has ended.
    FakeTerminal terminal{[this](FakeConnection& c, int) {
        while (c.readUntil("\n", std::chrono::seconds(60))) {
            {
                std::lock_guard<std::mutex> guard(seenLock);
                seen += c.received;
            }
            if (c.received.find("print,/par/rcv/ver") != std::string::npos)
                c.send("RE00A raw reply\r\n");
            // Emptied so that the next round records and matches new text only, and one request is
            // not answered twice.
            c.received.clear();
        }
        ++closed;
    }};
    testsupport::TempDir dir{"configlists"};
    SettingsFile settings;
    LineLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
    CConfigurationManager* manager = nullptr;
};

TEST_F(ConfigurationLists, NameListsKeepTheirLayoutAndEscapeNames) {
    // Names are quoted and escaped, then joined by a comma, a space and a line break. The layout
    // is compared byte by byte, so even an empty list keeps both of its line breaks.
    EXPECT_EQ(CConfigurationManager::convertNamesToJson({"a", "b"}), "[\n\"a\", \n\"b\"\n]");
    EXPECT_EQ(CConfigurationManager::convertNamesToJson({}), "[\n\n]");
    EXPECT_EQ(CConfigurationManager::convertNamesToJson({"/x\"y"}), "[\n\"/x\\\"y\"\n]");
    // Here the elements are already JSON and go in as they are, without quotes: "{}" stays an
    // object and "1" a number.
    EXPECT_EQ(CConfigurationManager::convertJsonsToJsonArray({"{}", "1"}), "[\n{}, \n1\n]");
    // The session part goes in front of the template's name, so "/base" with "ab12" becomes
    // "/ab12/base". The second key and the values stay as they are, and the text comes back
    // without spaces.
    EXPECT_EQ(CConfigurationManager::renameDynamicTemplate(R"({"/base": {"a": 1}, "next": 2})", "ab12"),
              R"({"/ab12/base":{"a":1},"next":2})");
    EXPECT_EQ(CConfigurationManager::renameDynamicTemplate("not json", "ab12"), "");

    // Searching backwards from position 0 tests for a prefix. Only the start is pinned: the
    // fixture's two fields come first and names under "Receiver/", which f.xml does not define,
    // follow them.
    EXPECT_EQ(ask("GET", "/config/basicFields", "").text.rfind("[\n\"R/A\", \n\"R/B\", \n\"Receiver/", 0),
              0u);
    // The messages that msg_set.xml names do not count here, so the list is empty.
    EXPECT_EQ(ask("GET", "/config/messageList", "").text, "[\n\n]");
    const auto defaults = ask("GET", "/config/defaultList", "");
    ASSERT_TRUE(validJson(defaults.text)) << defaults.text;
    EXPECT_NE(defaults.text.find("/par/b"), std::string::npos) << defaults.text;
    EXPECT_EQ(defaults.text.find("/par/a"), std::string::npos) << defaults.text;
    // This route lists the names of the message sets, not of their messages.
    EXPECT_NE(ask("GET", "/config/basicModem", "").text.find("\"My Set\""), std::string::npos);
}

TEST_F(ConfigurationLists, PerSessionTemplatesAreTheirSessionsOnly) {
    // The name is put into the JSON text unescaped, so a caller has to escape it. The row with a
    // quote passes a backslash before it, and the stored name then holds the bare quote.
    const auto body = [](const std::string& name) {
        return "{\"" + name +
               R"(":{"x-permission":{"admin":["GET"]},"properties":{"a":{"field":"#/basic/R/A"}},"description":"d"}})";
    };
    struct Row {
        const char* method;
        const char* url;
        std::string body;
        const char* session;
        int code;
        const char* details;
    };
    // The rows run in order and build on each other. A stores /mine, which B can neither read nor
    // delete. Then /user is stored with a field that refers to /mine, so deleting /mine gives 409
    // until /user itself is deleted. Moving a row changes the codes expected of later ones.
    const Row rows[] = {
        {"GET", "/config/parameters", "", "A", 400, "Insert Template in the url "},
        {"POST", "/config/parameters", "", "A", 400, "Body empty"},
        {"POST", "/config/parameters", "{}", "A", 400, ""},
        {"POST", "/config/parameters", "not json", "A", 400, ""},
        {"POST", "/config/parameters", "[1]", "A", 400, "Invalid parameters"},
        {"POST", "/config/parameters", R"({"mine":{}})", "A", 400,
         "Missing starter character / on template URL"},
        {"POST", "/config/parameters", body("/mine"), "A", 200, ""},
        {"GET", "/config/parameters/mine", "", "B", 400, "Unexisting Template requested: /mine"},
        {"DELETE", "/config/parameters", "not json", "A", 400, "Invalid parameters"},
        {"DELETE", "/config/parameters", R"({"name":"mine"})", "A", 400,
         "Missing starter character / on template URL"},
        {"DELETE", "/config/parameters", R"({"name":"/mine"})", "B", 404, "Template not found: /mine"},
        {"DELETE", "/config/parameters", R"({"name":"/nonexist"})", "A", 404,
         "Template not found: /nonexist"},
        {"POST", "/config/parameters", body("/a\\\"q"), "A", 200, ""},
        {"POST", "/config/parameters",
         R"({"/user":{"x-permission":{"admin":["GET"]},"properties":{"u":{"field":"#/template/mine"}},)"
         R"("description":"d"}})",
         "A", 200, ""},
        {"DELETE", "/config/parameters", R"({"name":"/mine"})", "A", 409,
         "Template named by stored templates: /user"},
        {"DELETE", "/config/parameters", R"({"name":"/user"})", "A", 200, ""},
    };
    for (const auto& row : rows) {
        const auto got = ask(row.method, row.url, row.body, row.session);
        EXPECT_EQ(got.code, row.code) << row.method << " " << row.url << " " << row.body;
        EXPECT_EQ(got.details, row.details) << row.method << " " << row.url << " " << row.body;
    }
    // After the table A still holds /mine, since its deletion was refused, and the template with a
    // quote in its name; /user is gone.
    const auto mine = ask("GET", "/config/parameters/mine", "", "A");
    EXPECT_EQ(mine.code, 200);
    EXPECT_NE(mine.text.find("#/basic/R/A"), std::string::npos) << mine.text;
    const auto listed = ask("GET", "/config/templateList", "", "A").text;
    ASSERT_TRUE(validJson(listed)) << listed;
    EXPECT_NE(listed.find("\"/mine\""), std::string::npos) << listed;
    // A global name loses its leading "/" when stripped.
    EXPECT_NE(listed.find("\"abc\""), std::string::npos) << listed;
    // The search is for the escaped form, as the name has to appear in JSON text.
    EXPECT_NE(listed.find("a\\\"q"), std::string::npos) << listed;
    EXPECT_EQ(ask("GET", "/config/templateList", "", "B").text.find("mine"), std::string::npos);
    // Root sees the templates of other sessions too; this session has stored none itself.
    EXPECT_NE(ask("GET", "/config/templateList", "", "R", "root").text.find("\"/mine\""), std::string::npos);

    // The same request got 409 in the table. It succeeds now because no stored template refers to
    // /mine any more.
    EXPECT_EQ(ask("DELETE", "/config/parameters", R"({"name":"/mine"})", "A").code, 200);
    EXPECT_EQ(ask("GET", "/config/parameters/mine", "", "A").details, "Unexisting Template requested: /mine");
}

TEST_F(ConfigurationLists, APerSessionTemplateNamesItsSessionInTheLogOnlyByItsReference) {
    // A long, unusual id, since the test searches the whole log for it. A one-letter id such as
    // "A" would be found in ordinary words.
    const std::string session = "S3ssionIdOfTheCookie";
    UserManagement::instance()->registerSession(session, "admin");
    LogCapture log;
    const std::string body =
        R"({"/mytpl":{"x-permission":{"admin":["GET"]},"properties":{"a":{"field":"#/basic/R/A"}},"description":"d"}})";
    // Both requests must succeed before the log is judged; otherwise the missing id would prove
    // nothing.
    ASSERT_EQ(ask("POST", "/config/parameters", body, session.c_str()).code, 200);
    ASSERT_EQ(ask("DELETE", "/config/parameters", R"({"name":"/mytpl"})", session.c_str()).code, 200);
    const std::string text = log.text();
    EXPECT_NE(
        text.find("Removing parameter template: /session " + UserManagement::reference(session) + "/mytpl"),
        std::string::npos)
        << text;
    // Looks through everything logged since the capture began, not just the removal line.
    EXPECT_EQ(text.find(session), std::string::npos) << text;
}

TEST_F(ConfigurationLists, CleanCacheStopsOutputOnlyWhenTrue) {
    EXPECT_EQ(ask("POST", "/config/cleanCache", "").details, "Body empty");
    EXPECT_EQ(ask("POST", "/config/cleanCache", "false").text,
              R"([{"message":"Success","details":"","code":"200"}])");
    // The answer to "false" is a success as well, so only the untouched link shows that no output
    // was stopped.
    EXPECT_TRUE(link.taken().empty());
    EXPECT_EQ(ask("POST", "/config/cleanCache", "true").code, 200);
    EXPECT_EQ(link.taken(), std::vector<std::string>{"dm\r\n"});
}

TEST_F(ConfigurationLists, MessageSetsListPeriodsInTwoDigits) {
    // The setters are on the derived class, so the message is cast first. Changing it in memory
    // shows that the listing reads phase, count and flags from the live message and not from
    // msg_set.xml.
    auto m2 = std::dynamic_pointer_cast<BasicMessage>(templates->getBasicMessage("rvs/M2"));
    ASSERT_TRUE(m2);
    m2->setPhase(0.25f);
    m2->setCount(3);
    m2->setFlags(4);
    // The %20 in the URL must be decoded before the set is looked up. Numbers are printed to two
    // significant digits: 100 needs an exponent and becomes 1e+02, and 1.25 is cut to 1.2.
    EXPECT_EQ(ask("GET", "/config/predefined/My%20Set", "").text,
              "[\n{\"name\": \"rvs/M1\", \"period\": 1, \"phase\": 0, \"count\": 0, \"flags\": 0}, \n"
              "{\"name\": \"rvs/M2\", \"period\": 0.5, \"phase\": 0.25, \"count\": 3, \"flags\": 4}, \n"
              "{\"name\": \"rvs/M3\", \"period\": 1e+02, \"phase\": 0, \"count\": 0, \"flags\": 0}, \n"
              "{\"name\": \"rvs/M4\", \"period\": 1.2, \"phase\": 0, \"count\": 0, \"flags\": 0}\n]");
    // An existing name with one character more is refused, so the whole name has to match and not
    // just its beginning.
    EXPECT_EQ(ask("GET", "/config/predefined/My Set2", "").details, "Invalid URL requested: My Set2");
    EXPECT_EQ(ask("GET", "/config/predefined", "").details, "Invalid URL requested: ");
    // A set naming a message that is gone leaves it out.
    templates->basicMessages().erase("rvs/G1");
    // The remaining message stands alone, with no empty entry or stray comma where the other one
    // was.
    EXPECT_EQ(ask("GET", "/config/predefined/Gap", "").text,
              "[\n{\"name\": \"rvs/G2\", \"period\": 1, \"phase\": 0, \"count\": 0, \"flags\": 0}\n]");
}

TEST_F(ConfigurationLists, InformationVersionAndLogLevels) {
    // The level belongs to the whole process and the rows below change it, so it is kept here and
    // put back after the loop.
    const auto before = zek::log::get_level();
    const std::string info = R"({ "vendor" : "" ,"model" : "Stellan Quor" })";
    EXPECT_EQ(ask("GET", "/receiver/information", "").text, info);
    // The method and the body make no difference on this route, while the version route answers
    // DELETE with 405.
    EXPECT_EQ(ask("DELETE", "/receiver/information", "x").text, info);
    const std::string version = ask("GET", "/config/version", "").text;
    EXPECT_EQ(version, "\"" CALDER_TEST_VERSION "\"");
    EXPECT_EQ(ask("DELETE", "/config/version", "").code, 405);

    struct Row {
        const char* body;
        int code;
        const char* details;
        const char* after;  // GET's level afterwards
    };
    // Each row also reads the level back, so a refused request is shown to leave the previous one
    // in force. Case matters per name: ALERT is taken and alert is not, yet off and trace pass in
    // lower case. Spaces around a name are dropped, and an extra key is refused by its name.
    const Row rows[] = {
        {R"({"level":"ALERT"})", 200, "", "ALERT"},
        {R"({"level":"alert"})", 400, "Invalid Log Level", "ALERT"},
        {R"({"level":"Info","x":1})", 400, "Invalid key for: /x", "ALERT"},
        {R"({"level":2})", 400, "Invalid Log Level", "ALERT"},
        {R"({"level":" DEBUG "})", 200, "", "DEBUG"},
        {"", 400, "Body empty", "DEBUG"},
        {"not json", 400, "Invalid Log Level", "DEBUG"},
        {R"({"level":"off"})", 200, "", "OFF"},
        {R"({"level":"trace"})", 200, "", "TRACE"},
    };
    for (const auto& row : rows) {
        const auto got = ask("POST", "/config/loglevel", row.body);
        EXPECT_EQ(got.code, row.code) << row.body;
        EXPECT_EQ(got.details, row.details) << row.body;
        EXPECT_EQ(ask("GET", "/config/loglevel", "").text,
                  std::string("{ \"logLevel\" : \"") + row.after + "\" }")
            << row.body;
    }
    // The checks in the loop do not end the test when they fail, so the level is restored even
    // then.
    zek::log::set_level(before);

    EXPECT_EQ(ask("GET", "/config/logsystem", "").text, "0");
    const auto one = ask("POST", "/config/logsystem", "1");
    EXPECT_EQ(one.details, "Body empty");
    // The number of records is checked along with the text: the refusal of "abc" carries two where
    // this one carries one.
    EXPECT_EQ(one.records, 1);
    const auto letters = ask("POST", "/config/logsystem", "abc");
    EXPECT_EQ(letters.details, "Invalid key for: abc");
    EXPECT_EQ(letters.records, 2);
    EXPECT_EQ(ask("POST", "/config/logsystem", "").details, "Body empty");
}

TEST_F(ConfigurationLists, ExclusiveModeOwnsASecondLinkUntilSwitchedOff) {
    // The fixture registers the configuration manager alone. Raw terminal requests need this
    // second manager before the dispatcher can serve them.
    ASSERT_TRUE(dispatcher->addManager(Template::ettExclTerminal,
                                       new CExclusiveTerminalManager(*templates, nullptr)));
    const auto mode = [&] { return ask("GET", "/config/exclusiveMode", "").text; };
    // The answer names two sessions, the one asking and the owner, each by its reference. Asking
    // as different sessions tells the two fields apart.
    const auto owner = [&](const std::string& session) {
        return ask("GET", "/config/exModeSessionId", "", session).text;
    };
    const std::string refA = UserManagement::reference("A");
    const std::string refB = UserManagement::reference("B");
    EXPECT_EQ(mode(), "false");
    EXPECT_EQ(ask("POST", "/config/exclusiveMode", "false").code, 200);
    EXPECT_EQ(ask("POST", "/config/exclusiveMode", "yes").details, "Invalid parameters");
    // The raw terminal is not the user group's to take; it may read the switch.
    EXPECT_EQ(ask("POST", "/config/exclusiveMode", "true", "U", "user").code, 401);
    EXPECT_EQ(ask("GET", "/config/exclusiveMode", "", "U", "user").text, "false");
    EXPECT_EQ(mode(), "false");
    // Neither the invalid body nor the refused user may have started a link, so the link is
    // checked as well as the switch.
    EXPECT_FALSE(manager->exclusiveLinkRunning());
    EXPECT_EQ(owner("B"), "{ \"userId\" : \"" + refB + "\" ,\"ExOwnerId\" : \"Exclusive Mode available\" }");

    EXPECT_EQ(ask("POST", "/config/exclusiveMode", "true", "A").code, 200);
    EXPECT_EQ(mode(), "true");
    EXPECT_TRUE(manager->exclusiveLinkRunning());
    EXPECT_EQ(owner("B"), "{ \"userId\" : \"" + refB + "\" ,\"ExOwnerId\" : \"" + refA + "\" }");
    EXPECT_EQ(owner("A"), "{ \"userId\" : \"" + refA + "\" ,\"ExOwnerId\" : \"" + refA + "\" }");
    // The session id itself must not appear in the answer, even when the owner is the one asking.
    EXPECT_EQ(owner("A").find("\"A\""), std::string::npos);
    EXPECT_EQ(ask("GET", "/config/exModeSessionId", "", "U", "user").code, 401);
    // The switch is answered before the connection is known to be up, so the terminal's count is
    // waited for.
    ASSERT_TRUE(waitFor([&] { return terminal.connections() == 1; }, std::chrono::seconds(30)));

    // The owner's raw terminal line goes out on the second link, the raw reply comes back.
    auto raw = std::make_shared<RecordingClient>(UserInfo("admin", "A"));
    // The link takes lines once connected.
    const std::string hex = "7072696E742C2F7061722F7263762F7665720D0A";
    bool answered = false;
    // Up to sixty attempts half a second apart, about thirty seconds in all besides the waits for
    // answers. The old answers are dropped before each attempt, so the front one belongs to the
    // line just sent.
    for (int attempt = 0; attempt < 60 && !answered; ++attempt) {
        raw->answers.clear();
        ASSERT_TRUE(dispatcher->newJsonRequest(
            std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", "[\"" + hex + "\"]"), raw,
            false));
        ASSERT_TRUE(raw->waitCount(1));
        std::lock_guard<std::mutex> guard(raw->lock);
        answered = raw->answers.front().code == 200;
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(answered);
    // A 200 only says that the line was accepted. This waits until the terminal has really
    // received it on the second link.
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> guard(seenLock);
            return seen.find("print,/par/rcv/ver") != std::string::npos;
        },
        std::chrono::seconds(30)));
    {
        std::lock_guard<std::mutex> guard(raw->lock);
        // Hex of "raw reply".
        EXPECT_NE(raw->answers.back().text.find("726177207265706C79"), std::string::npos)
            << raw->answers.back().text;
    }
    // B is an administrator too and is refused only because A owns the mode.
    auto other = std::make_shared<RecordingClient>(UserInfo("admin", "B"));
    dispatcher->newJsonRequest(std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", "[\"41\"]"),
                               other, false);
    ASSERT_TRUE(other->waitCount(1));
    EXPECT_EQ(other->answers.front().details, "Exclusive Mode rejected");

    // A second switch-on replaces the link: the first connection ends.
    EXPECT_EQ(ask("POST", "/config/exclusiveMode", "true", "B").code, 200);
    ASSERT_TRUE(
        waitFor([&] { return closed == 1 && terminal.connections() == 2; }, std::chrono::seconds(30)));
    // The switch-on also moves ownership: A held the mode until now, and B is the owner
    // afterwards.
    EXPECT_NE(owner("B").find("\"ExOwnerId\" : \"" + refB + "\""), std::string::npos);

    // B is the owner here, yet A may switch the mode off, so ending it is not reserved for the
    // owner.
    EXPECT_EQ(ask("POST", "/config/exclusiveMode", "false", "A").code, 200);
    EXPECT_EQ(mode(), "false");
    EXPECT_FALSE(manager->exclusiveLinkRunning());
    ASSERT_TRUE(waitFor([&] { return closed == 2; }, std::chrono::seconds(30)));
    EXPECT_NE(owner("A").find("Exclusive Mode available"), std::string::npos);

    // Left on, the manager's end closes the link.
    EXPECT_EQ(ask("POST", "/config/exclusiveMode", "true", "A").code, 200);
    ASSERT_TRUE(waitFor([&] { return terminal.connections() == 3; }, std::chrono::seconds(30)));
    // The mode is deliberately not switched off first. TearDown stops the link and the dispatcher
    // again, so both calls have to bear being repeated.
    link.stop();
    dispatcher->stopDispatcher();
    EXPECT_TRUE(waitFor([&] { return closed == 3; }, std::chrono::seconds(30)));
}

// What the owner's session held ends with it: logged out, removed or expired, the mode is off on
// both routes, another session's terminal line is taken, and the second link closes.
TEST_F(ConfigurationLists, ExclusiveModeEndsWithItsOwnersSession) {
    ASSERT_TRUE(dispatcher->addManager(Template::ettExclTerminal,
                                       new CExclusiveTerminalManager(*templates, nullptr)));
    // Asked as B, because the owner's session is gone by the time the answer matters.
    const auto mode = [&] { return ask("GET", "/config/exclusiveMode", "", "B").text; };
    // Each row ends the owner's session in another way. The first two get a lifetime of an hour,
    // so that expiry cannot be what ends them; the last gets one second and does nothing but wait.
    const struct {
        const char* session;
        std::int32_t lifetime;
        std::function<void()> end;
    } ends[] = {
        {"logout", 3600, [&] { EXPECT_EQ(ask("POST", "/doLogout", "", "logout").code, 200); }},
        {"removal", 3600, [] { UserManagement::instance()->deleteUser("removal"); }},
        {"expiry", 1, [] {}},
    };
    // The terminal's counts run on through all rows, so they are compared with a running total and
    // not with one.
    int opened = 0;
    for (const auto& end : ends) {
        SCOPED_TRACE(end.session);
        ASSERT_TRUE(UserManagement::instance()->addUser(end.session, "admin", end.lifetime));
        ASSERT_EQ(ask("POST", "/config/exclusiveMode", "true", end.session).code, 200);
        ++opened;
        ASSERT_TRUE(waitFor([&] { return terminal.connections() == opened; }, std::chrono::seconds(30)));
        end.end();
        ASSERT_TRUE(waitFor([&] { return mode() == "false"; }, std::chrono::seconds(30)));
        EXPECT_NE(ask("GET", "/config/exModeSessionId", "", "B").text.find("Exclusive Mode available"),
                  std::string::npos);
        auto other = std::make_shared<RecordingClient>(UserInfo("admin", "B"));
        dispatcher->newJsonRequest(
            std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", "[\"41\"]"), other, false);
        ASSERT_TRUE(other->waitCount(1));
        // Any other answer will do. The point is that B is no longer turned away because of an
        // owner that has gone.
        EXPECT_NE(other->answers.front().details, "Exclusive Mode rejected");
        // The watch closes the link, then clears the flag: both are waited for.
        EXPECT_TRUE(waitFor(
            [&] { return closed == opened && !manager->exclusiveLinkRunning() && !dispatcher->exclusiveMode; },
            std::chrono::seconds(30)))
            << closed << " closed, flag " << dispatcher->exclusiveMode;
    }
}

TEST_F(ConfigurationLists, AbortReachesEveryRequestManagerForTheCallersSession) {
    for (const int type : {0, 1, 2, 4}) {
        dispatcher->addManager(static_cast<Template::ETemplateType>(type), new AbortNote(*templates, type));
    }
    dispatcher->addManager(Template::ettExclTerminal, new ExclusiveAbortNote(*templates));
    EXPECT_EQ(ask("DELETE", "/config/abort", "", "B").code, 200);
    // The order is part of the check, and it is neither the order of registration nor that of the
    // numbers: 4 and 3 come before 2. Every entry names B, the session that asked.
    EXPECT_EQ(g_aborts, (std::vector<std::string>{"0:B", "1:B", "4:B", "3:B", "2:B"}));
    EXPECT_EQ(ask("GET", "/config/abort", "", "B").code, 405);
    // A logout ends the session's requests alike.
    g_aborts.clear();
    EXPECT_EQ(ask("POST", "/doLogout", "", "B").code, 200);
    EXPECT_EQ(g_aborts, (std::vector<std::string>{"0:B", "1:B", "4:B", "3:B", "2:B"}));
}

TEST_F(ConfigurationLists, PositionInTimePagesAreCheckedIntegers) {
    {
        // The positions are put straight into A's store. Its mutex is held while they are added,
        // and the block ends before any request, so the lock is free again when the manager
        // answers.
        const auto store = manager->positionInTime().getUserDataPtr("A");
        std::lock_guard<std::mutex> guard(store->m_dataMutex);
        for (int i = 1; i <= 3; ++i) {
            position_in_time::Data::Value v;
            v.time = i;
            v.position.valid = true;
            v.position.lat = i * 0.1;
            store->m_positions->push_back(v);
        }
    }
    const auto cache = [&](const std::string& body) {
        return ask("GET", "/config/positionInTime/cache", body);
    };
    const auto whole = cache("");
    ASSERT_EQ(whole.code, 200);
    EXPECT_TRUE(validJson(whole.text));
    const std::string second = cache(R"({"page":2})").text;
    // A page given as a string of digits counts like the number.
    EXPECT_EQ(cache(R"({"page":"2"})").text, second);
    // Without this, an answer that ignored the page altogether would pass the comparison above.
    EXPECT_NE(cache(R"({"page":1})").text, second);
    // A missing page means page 1. A body that is no JSON is not refused but treated as page 1
    // with a page size of 1.
    EXPECT_EQ(cache(R"({"pagesize":1})").text, cache(R"({"page":1,"pagesize":1})").text);
    EXPECT_EQ(cache("not json").text, cache(R"({"page":1,"pagesize":1})").text);
    // Zero, a fraction, trailing digits after a letter, a negative number, a value too large for
    // 32 bits, an empty string and a lone sign are all refused. None of them is rounded, clipped
    // or replaced by a default.
    for (const char* bad : {R"({"page":0})", R"({"pagesize":2.5})", R"({"page":"x2"})", R"({"page":-1})",
                            R"({"page":99999999999})", R"({"pagesize":""})", R"({"page":"+"})"}) {
        const auto got = cache(bad);
        EXPECT_EQ(got.code, 400) << bad;
        EXPECT_EQ(got.details, "Invalid parameters") << bad;
    }
    EXPECT_EQ(ask("GET", "/config/positionInTime/enable", "", "U", "user").text, "false");
    EXPECT_EQ(ask("DELETE", "/config/positionInTime/cache", "").code, 405);
    // Each session's store is its own.
    EXPECT_EQ(ask("GET", "/config/positionInTime/stream", "", "B").text, "[]");
}

TEST(Licences, GroupsAreTheSubFoldersAndTheirFiles) {
    testsupport::TempDir dir{"licences"};
    namespace fs = std::filesystem;
    // Creating b/nested makes b as well. The nested folder must show up neither as a group nor as
    // an item of b.
    for (const char* d : {"b/nested", "a", "empty", "elsewhere"})
        fs::create_directories(dir / d);
    testsupport::writeFile(dir / "a/two", "2");
    testsupport::writeFile(dir / "a/one", "1");
    testsupport::writeFile(dir / "b/x\"y", "q");
    testsupport::writeFile(dir / "top", "t");
    testsupport::writeFile(dir / "elsewhere/f", "f");
    // Links are followed: one to a file counts as a file, and one to a folder counts as a group
    // with that folder's files. The dangling one points at a name that is never created and must
    // be left out.
    fs::create_symlink(dir / "top", dir / "a/link");
    fs::create_symlink(dir / "elsewhere", dir / "linked");
    fs::create_symlink(dir / "missing", dir / "a/dangling");
    Licenses licences(dir.path());
    // Groups and items come sorted by name: "one" stands before "two" although it was written
    // later. An empty folder is still a group, while the file "top" is none.
    EXPECT_EQ(licences.getOpenSrcLicensesJson(),
              R"([{"groupName":"a","items":["link","one","two"]},{"groupName":"b","items":["x\"y"]},)"
              R"({"groupName":"elsewhere","items":["f"]},{"groupName":"empty","items":[]},)"
              R"({"groupName":"linked","items":["f"]}])");

    LogCapture log;
    // A folder that does not exist gives an empty list and one logged exception; nothing is thrown
    // at the caller.
    EXPECT_EQ(Licenses(dir / "absent").getOpenSrcLicensesJson(), "[]");
    EXPECT_EQ(log.count("[Ex] "), 1);
}

TEST_F(ConfigurationLists, LicenceListIsServed) {
    // The user group may read the list too. It comes from the configured folder, where "empty"
    // appears with no items and the loose file "top" is missing.
    EXPECT_EQ(ask("GET", "/config/openSrcLicenses/info", "", "U", "user").text,
              R"([{"groupName":"empty","items":[]},{"groupName":"zlib","items":["copyright"]}])");
}

}  // namespace
