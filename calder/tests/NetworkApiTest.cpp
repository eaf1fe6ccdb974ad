// The configuration API's network side: the front web server's client-address rules, the receiver
// link's address, the client's interface and the link's status; the self-signed pair, the pair
// check against the real openssl, the pair's installation and the web server's restart.
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "CertificatePair.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "FileMode.h"
#include "JSONRequest.h"
#include "LogCapture.h"
#include "QuietLink.h"
#include "RecordingClient.h"
#include "SSLManager.h"
#include "SettingsFile.h"
#include "StartLeftovers.h"
#include "TemplateManager/TemplateManager.h"
#include "TestSupport.h"
#include "UserManagement.h"
#include "common.h"
#include "platform/CommandRunner.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An in-memory receiver link whose address the tests can read back. Its own mutex guards the three
// strings, since a request may be carried out on another thread than the one that compares them.
class AddressLink : public QuietLink {
  public:
    std::vector<std::string> getAddress() override {
        std::lock_guard<std::mutex> guard(lock);
        return {password, port, host};
    }
    // All three values change under one hold of the lock, so a reader cannot see a new host
    // together with an old port. Nothing is validated or skipped here: a caller that wants to keep
    // a value has to pass the present one again.
    void setAddress(std::string h, std::string p, std::string pw) override {
        std::lock_guard<std::mutex> guard(lock);
        host = h;
        port = p;
        password = pw;
        ++changes;
    }
    std::mutex lock;
    std::string host = "127.0.0.1", port = "8002", password = "secret";
    int changes = 0;
};

// Each test gets its own temporary root, settings file, link, dispatcher and configuration
// manager, and talks to them through ask(). UserManagement and the command runner are shared by
// the whole process, so SetUp and TearDown put them into a known state around every test.
class NetworkApi : public ::testing::Test {
  protected:
    // The settings are loaded before the template manager, the dispatcher and the manager are
    // built, so whatever those read while they are constructed comes from this test's folder. The
    // manager gets its dispatcher before it is added to it.
    void SetUp() override {
        // configure() names this folder as basic_fields under the root, so it has to exist, with
        // its field file, before the template manager is made.
        fs::create_directories(dir / "fields");
        // nginx's own test of the rules, as make-root writes it for a root.
        std::string check = testsupport::readFile(testsupport::sourceDir() + "/calder/etc/nginx-check.sh.in");
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"@ROOT@", dir.path()},
                                          {"@SSL_DIR@", dir / "ssl"},
                                          {"@IPS_FILE@", dir / "ips.conf"}}) {
            // The search starts again from the front after each replacement, so every occurrence
            // is filled in. This ends only because no value contains its own placeholder; a folder
            // path with "@ROOT@" in it would loop for good.
            for (auto at = check.find(name); at != std::string::npos; at = check.find(name))
                check.replace(at, name.size(), value);
        }
        // The filled-in script is run directly as a program, by the tests themselves and by way of
        // the nginx_check setting, which is why it gets execute permission after it is written.
        testsupport::writeFile(dir / "nginx-check.sh", check);
        ::chmod((dir / "nginx-check.sh").c_str(), 0755);
        testsupport::writeFile(dir / "fields/f.xml", R"(<Objects><Object Name="R">
            <Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable></Object></Objects>)");
        configure({});
        // The user management is one instance for the process, so sessions of an earlier test are
        // dropped first. Then it gets this test's file, and "live" is the one session registered;
        // a request under another name, such as "expired", counts as not logged in.
        UserManagement::instance()->clear();
        UserManagement::instance()->setUserFile(dir / "users");
        UserManagement::instance()->registerSession("live", "admin");
        templates = std::make_unique<TemplateManager>();
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        // This is a raw pointer that is handed to the dispatcher below. The fixture has no delete
        // for it, so use it only while the dispatcher lives.
        manager = new CConfigurationManager(*templates, &link, nullptr);
        manager->setDispatcher(dispatcher.get());
        // A fatal failure in SetUp keeps the test body from running, but TearDown still runs, so
        // everything it touches must have been built by this point.
        ASSERT_TRUE(dispatcher->addManager(Template::ettConfiguration, manager));
    }
    // The settings, with some values replaced ("files.ips_ctrl" = ...).
    void configure(const std::map<std::string, std::string>& changes) {
        // Every call starts from these defaults and not from the previous call's result. After
        // configure({{"files.nginx_check", ""}}), a later call that changes only files.ips_ctrl
        // has the working check back, and several tests count on that.
        std::map<std::string, std::map<std::string, std::string>> sections = {
            {"folders", {{"root", dir.path()}, {"basic_fields", "fields"}, {"ssl", dir / "ssl"}}},
            {"files",
             {{"users", dir / "users"},
              {"params", "params.json"},
              {"events", "events.json"},
              {"ips_ctrl", dir / "ips.conf"},
              {"nginx_script", dir / "restart.sh"},
              {"nginx_check", dir / "nginx-check.sh"},
              {"nginx_conf", testsupport::sourceDir() + "/calder/etc/nginx.conf.in"},
              {"password_location", dir / "password"},
              {"device_key", dir / "device.key"}}},
            {"tools", {{"openssl", "/usr/bin/openssl"}}},
            {"cert_options", {{"O", "Org"}, {"C", "US"}}},
        };
        for (const auto& [dotted, value] : changes) {
            // The name is split at its first dot: "files.nginx_check" gives section "files" and
            // key "nginx_check". A section or key that the defaults lack is added. The dot is
            // required, since without one the whole name would be taken as both section and key.
            const auto dot = dotted.find('.');
            sections[dotted.substr(0, dot)][dotted.substr(dot + 1)] = value;
        }
        // The sections and keys come out sorted by name because they sit in std::map. So
        // basic_fields is the first line under [folders], which ReceiverLinkAddress relies on when
        // it searches the file for that pair of lines.
        std::string text;
        for (const auto& [section, values] : sections) {
            text += "[" + section + "]\n";
            for (const auto& [key, value] : values) text += key + " = " + value + "\n";
        }
        settings.load(dir / "calder.conf", text);
    }
    // The order matters. A recording runner is a local of the test body and is already gone here,
    // so the pointer to it is dropped first. The link and the dispatcher are then stopped before
    // anything they use is destroyed.
    void TearDown() override {
        platform::setCommandRunner(nullptr);
        link.stop();
        dispatcher->stopDispatcher();
        // The dispatcher was given a plain pointer to the template manager, so it has to be
        // destroyed before the templates are.
        dispatcher.reset();
        templates.reset();
        UserManagement::instance()->clear();
        // The user management outlives the test, so it must not keep a path into this test's
        // temporary folder.
        UserManagement::instance()->setUserFile("");
    }
    // `from`: the client's address as the front web server passes it on (none when empty).
    RecordingClient::Answer ask(const std::string& method, const std::string& url, const std::string& body,
                                const std::string& group = "admin", const std::string& session = "live",
                                const std::string& from = "") {
        // Sends one request as a client of the given group and session and returns the first
        // answer. Note that JSONRequest takes the URL before the method, the other way round from
        // this helper.
        auto who = std::make_shared<RecordingClient>(UserInfo(group, session));
        auto json = std::make_shared<JSONRequest>(url, method, body);
        if (!from.empty())
            json->addHeader("X-Remote-Addr", from);
        // The request goes straight to the manager, and the answer is awaited because it may be
        // given on another thread. EXPECT is used since ASSERT cannot stand in a function that
        // returns a value. Without an answer the caller gets an empty Answer, so its own
        // comparison fails and nothing reads past the end of the list.
        manager->addClientRequest(dispatcher->getClientRequest<ClientRequest>(json, who));
        EXPECT_TRUE(who->waitCount(1)) << url;
        std::lock_guard<std::mutex> guard(who->lock);
        return who->answers.empty() ? RecordingClient::Answer{} : who->answers.front();
    }
    fs::path ssl() const { return dir / "ssl"; }

    // Declared first and therefore destroyed last: the settings and the other members after it
    // hold paths inside this folder.
    testsupport::TempDir dir{"networkapi"};
    SettingsFile settings;
    AddressLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
    // Set by SetUp and used by ask(); see there for how long it may be used.
    CConfigurationManager* manager = nullptr;
};

TEST_F(NetworkApi, ClientAddressRules) {
    const std::string rules = dir / "ips.conf";
    // One request and what must follow from it: the status, the exact text of the refusal, and the
    // content of the rule file afterwards.
    struct Row {
        const char* body;
        int code;
        const char* details;
        const char* file;  // after the request; null: as before
        const char* from = "10.1.2.3";
    };
    const Row rows[] = {
        {R"({"deny":["192.168.1.7"]})", 200, "", "deny 192.168.1.7;\n"},
        {R"({"deny":["10.0.0.1"],"allow":["10.0.0.0/8","fd00::1/64"],"other":1})", 200, "",
         "deny 10.0.0.1;\nallow 10.0.0.0/8;\nallow fd00::1/64;\ndeny all;\n"},
        {R"({"deny":["0.0.0.0"]})", 400, "Invalid ip address: 0.0.0.0", nullptr},
        {R"({"allow":["255.255.255.255/32"]})", 400, "Invalid ip address: 255.255.255.255/32", nullptr},
        {R"({"deny":["1.2.3.4; allow all"]})", 400,
         R"(Invalid entry in "deny": "1.2.3.4; allow all" (one address or prefix per entry))", nullptr},
        {R"({"deny":["1.2.3.4\ndeny all"]})", 400,
         R"(Invalid entry in "deny": "1.2.3.4\ndeny all" (one address or prefix per entry))", nullptr},
        {R"({"deny":["10.0.0.0/33"]})", 400, "Invalid ip address: 10.0.0.0/33", nullptr},
        {R"({"allow":["::1/129"]})", 400, "Invalid ip address: ::1/129", nullptr},
        {R"({"deny":["1.2.3.4/"]})", 400, "Invalid ip address: 1.2.3.4/", nullptr},
        {R"({"deny":["1.2.3"]})", 400, "Invalid ip address: 1.2.3", nullptr},
        {R"({"deny":["1.2.3.4","5.6.7.8"],"allow":["9.9.9.9","5.6.7.8"]})", 400,
         "The IP address 5.6.7.8 is simultaneously present in both the allow and deny lists", nullptr},
        // No rule shuts out every address of a family, nor the one the administrator comes from.
        {R"({"deny":["1.2.3.4/0"]})", 400,
         "Invalid ip address: 1.2.3.4/0: a prefix of length 0 denies every address", nullptr},
        {R"({"deny":["192.168.1.7","10.0.0.0/00"]})", 400,
         "Invalid ip address: 10.0.0.0/00: a prefix of length 0 denies every address", nullptr},
        {R"({"deny":["::/0"]})", 400, "Invalid ip address: ::/0: a prefix of length 0 denies every address",
         nullptr},
        {R"({"deny":["2001:db8::/000"]})", 400,
         "Invalid ip address: 2001:db8::/000: a prefix of length 0 denies every address", nullptr},
        {R"({"deny":["10.1.0.0/16"]})", 400,
         "The rule \"deny 10.1.0.0/16\" would deny this client's own address 10.1.2.3", nullptr},
        {R"({"deny":["10.1.2.3"]})", 400,
         "The rule \"deny 10.1.2.3\" would deny this client's own address ::ffff:10.1.2.3", nullptr,
         "::ffff:10.1.2.3"},
        {R"({"deny":["fd00::/8"],"allow":["fd01::/16"]})", 400,
         "The rule \"deny fd00::/8\" would deny this client's own address fd00::5", nullptr, "fd00::5"},
        {R"({"allow":["192.168.0.0/16","::/0"]})", 400,
         "The rule \"deny all\" would deny this client's own address 10.1.2.3: no entry of the allow list "
         "holds it",
         nullptr},
        {R"({"deny":["192.168.1.7"]})", 400,
         "The client's own address is not known: rules are taken only from a request through the front web "
         "server",
         nullptr, ""},
        // A prefix of length 0 may let every address in.
        {R"({"allow":["10.0.0.0/0"]})", 200, "", "allow 10.0.0.0/0;\ndeny all;\n"},
        {R"({"deny":["10.1.2.4"],"allow":["::/0","10.1.2.0/24"]})", 200, "",
         "deny 10.1.2.4;\nallow ::/0;\nallow 10.1.2.0/24;\ndeny all;\n"},
        // What inet_pton takes and nginx's own parser refuses (scripts/nginx-rule-forms.py finds
        // them): a dotted quad of all ones, also inside an IPv6 address, and a "::" that stands for
        // the last group alone. nginx's words, for the entry on that line.
        {R"({"deny":["10.9.9.8","::ffff:255.255.255.255"]})", 400,
         "Invalid ip address: ::ffff:255.255.255.255 (nginx: invalid parameter \"::ffff:255.255.255.255\")",
         nullptr},
        {R"({"allow":["10.1.2.3","1:2:3:4:5:6:255.255.255.255"]})", 400,
         "Invalid ip address: 1:2:3:4:5:6:255.255.255.255 (nginx: invalid parameter "
         "\"1:2:3:4:5:6:255.255.255.255\")",
         nullptr},
        {R"({"deny":["1:2:3:4:5:6:7::"]})", 400,
         "Invalid ip address: 1:2:3:4:5:6:7:: (nginx: invalid parameter \"1:2:3:4:5:6:7::\")", nullptr},
        {R"({"deny":["fd00::1"],"allow":["10.1.2.3","a:b:c:d:e:f:1::/64"]})", 400,
         "Invalid ip address: a:b:c:d:e:f:1::/64 (nginx: invalid parameter \"a:b:c:d:e:f:1::/64\")", nullptr},
        {R"({"allow":["10.1.2.3","64:ff9b::255.255.255.255/96"]})", 400,
         "Invalid ip address: 64:ff9b::255.255.255.255/96 (nginx: invalid parameter "
         "\"64:ff9b::255.255.255.255/96\")",
         nullptr},
        {R"({"deny":["0:0:0:0:0:FFFF:255.255.255.255"]})", 400,
         "Invalid ip address: 0:0:0:0:0:FFFF:255.255.255.255 (nginx: invalid parameter "
         "\"0:0:0:0:0:FFFF:255.255.255.255\")",
         nullptr},
        // Not JSON, or no object: refused, the rules stay.
        {"x", 400, "Invalid parameters", nullptr},
        {"[]", 400, "Invalid parameters", nullptr},
        {"", 400, "Invalid parameters", nullptr},
        // Each list read entry by entry: one address or prefix each, as sent; [] alone empties it.
        {R"({"allow":["10.1.2.3"]})", 200, "", "allow 10.1.2.3;\ndeny all;\n"},
        {R"({"allow":[""]})", 400, R"(Invalid entry in "allow": an empty entry)", nullptr},
        {R"({"allow":[",,"],"deny":[""]})", 400, R"(Invalid entry in "deny": an empty entry)", nullptr},
        {R"({"allow":[",,"]})", 400, R"(Invalid entry in "allow": ",," (one address or prefix per entry))",
         nullptr},
        {R"({"allow":["10.1.2.3\u002c10.9.9.9"]})", 400,
         R"(Invalid entry in "allow": "10.1.2.3,10.9.9.9" (one address or prefix per entry))", nullptr},
        {R"({"deny":"::1,,1.2.3.4"})", 400, R"(Invalid parameters: "deny" must be a list of addresses)",
         nullptr},
        {R"({"allow":"10.1.2.3"})", 400, R"(Invalid parameters: "allow" must be a list of addresses)",
         nullptr},
        {R"({"deny":[5]})", 400,
         R"(Invalid entry in "deny": 5 (each entry is one address or prefix, as a string))", nullptr},
        {R"({"deny":[null]})", 400,
         R"(Invalid entry in "deny": null (each entry is one address or prefix, as a string))", nullptr},
        {R"({"allow":[["10.1.2.3"]]})", 400,
         R"(Invalid entry in "allow": ["10.1.2.3"] (each entry is one address or prefix, as a string))",
         nullptr},
        {R"({"deny":null})", 400, R"(Invalid parameters: "deny" must be a list of addresses)", nullptr},
        {R"({"allow":[]})", 200, "", ""},
        {"{}", 200, "", "", ""},
    };
    // The table starts from a rule that no row writes, so a refused request that emptied or
    // rewrote the file would show.
    testsupport::writeFile(rules, "deny 10.9.9.9;\n");
    std::string before = testsupport::readFile(rules);
    for (const auto& row : rows) {
        const auto got = ask("POST", "/config/ipControl", row.body, "admin", "live", row.from);
        EXPECT_EQ(got.code, row.code) << row.body;
        EXPECT_EQ(got.details, row.details) << row.body;
        const std::string now = testsupport::readFile(rules);
        // A null file stands for "unchanged", so the file is compared with what it held after the
        // previous row. Any new row therefore depends on its place in the table.
        EXPECT_EQ(now, row.file != nullptr ? std::string(row.file) : before) << row.body;
        // What nginx took is kept beside, for its start to put back.
        if (row.file != nullptr)
            EXPECT_EQ(testsupport::readFile(rules + ".last"), now) << row.body;
        before = now;
        // rfind with position 0 tests for a prefix, which only the second row's body has. Reading
        // the rules back gives the two lists as sent; the closing "deny all;" follows from the
        // allow list and is not reported as a deny entry.
        if (std::string(row.body).rfind("{\"deny\":[\"10.0.0.1\"]", 0) == 0) {
            EXPECT_EQ(ask("GET", "/config/ipControl", "").text,
                      R"({"deny":["10.0.0.1"],"allow":["10.0.0.0/8","fd00::1/64"]})");
        }
    }
    // The rules are readable by their owner alone, also after many rewrites.
    EXPECT_EQ(modeOf(rules), 0600u);
    // A file without a single address reads as two empty lists, and so does a lone "deny all;". A
    // file that is missing altogether, checked after the loop, gives the same answer and no error.
    for (const char* text : {"", "deny all;\n", "\n\n"}) {
        testsupport::writeFile(rules, text);
        EXPECT_EQ(ask("GET", "/config/ipControl", "").text, R"({"deny":[],"allow":[]})") << text;
    }
    fs::remove(rules);
    EXPECT_EQ(ask("GET", "/config/ipControl", "").text, R"({"deny":[],"allow":[]})");
    // Reading the rules needs the administrator's group too; a valid session alone is not enough.
    EXPECT_EQ(ask("GET", "/config/ipControl", "", "user").code, 401);

    // A folder at the file goes aside, as at the other stores, and the rules are written.
    fs::create_directories(rules + "/x");
    auto got = ask("POST", "/config/ipControl", R"({"deny":["1.2.3.4"]})", "admin", "live", "10.1.2.3");
    EXPECT_EQ(got.code, 200) << got.details;
    EXPECT_EQ(testsupport::readFile(rules), "deny 1.2.3.4;\n");
    // The folder is renamed with its content and not deleted, so what was in it can still be
    // recovered.
    EXPECT_TRUE(fs::is_directory(rules + ".damaged/x"));
    // Nothing is kept that nginx was not asked about: without its test, or when the test cannot
    // run, the rules stay.
    const std::string kept = testsupport::readFile(rules);
    // With no check set the answer is 500, a matter of the configuration. The next case names a
    // script that does not exist and gets 503, because there the check was wanted but could not be
    // started.
    configure({{"files.nginx_check", ""}});
    got = ask("POST", "/config/ipControl", R"({"deny":["1.2.3.5"]})", "admin", "live", "10.1.2.3");
    EXPECT_EQ(got.code, 500);
    EXPECT_EQ(got.details, "The rules cannot be checked: no test of the front web server is set");
    configure({{"files.nginx_check", dir / "none.sh"}});
    got = ask("POST", "/config/ipControl", R"({"deny":["1.2.3.5"]})", "admin", "live", "10.1.2.3");
    EXPECT_EQ(got.code, 503);
    // Only the start of the message is compared, since what follows is the system's own reason.
    EXPECT_EQ(got.details.rfind("The rules cannot be checked: the check could not be started: ", 0), 0u)
        << got.details;
    EXPECT_EQ(testsupport::readFile(rules), kept);
    // A write that cannot be made says why.
    configure({{"files.ips_ctrl", dir / "none/ips.conf"}});
    // configure() has brought the working check back, so the rules pass it and the request fails
    // at the write, because the folder "none" does not exist. The message names the file without
    // its folder.
    got = ask("POST", "/config/ipControl", R"({"deny":["1.2.3.4"]})", "admin", "live", "10.1.2.3");
    EXPECT_EQ(got.code, 500);
    EXPECT_EQ(got.details, "Unable to write the rule file ips.conf: No such file or directory");
}

// nginx's own test of a rule file runs under a time bound: a file it would wait on (a FIFO it
// includes) ends the test with a reason rather than holding it (nginx could not be asked), and
// nothing is taken.
TEST_F(NetworkApi, TheRuleTestOfNginxIsBounded) {
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    // nginx would hang on the include, which makes it a dependable way to reach the time limit.
    const std::string fifo = dir / "held";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testsupport::writeFile(dir / "candidate", "include " + fifo + ";\n");
    // The script's own limit is set to 2 seconds, and this number must come back in its message.
    // The 120 seconds in the wait below only keep a stuck script from holding up the test run.
    testsupport::ChildProcess check({dir / "nginx-check.sh", "rules", dir / "candidate"},
                                    {{"ZEK_NGINX_TEST_LIMIT", "2"}}, dir.path());
    // Status 2 means that the test could not be carried out, while status 1, expected for the FIFO
    // itself further down, means that the candidate was refused. Callers tell the two apart by
    // this number.
    ASSERT_EQ(check.wait(120s), std::optional<int>(2)) << check.out() << check.err();
    EXPECT_NE(check.out().find("nginx -t did not end within 2 s"), std::string::npos) << check.out();
    // A candidate that is no regular file is refused without a wait.
    testsupport::ChildProcess fifoItself({dir / "nginx-check.sh", "rules", fifo}, {}, dir.path());
    ASSERT_EQ(fifoItself.wait(60s), std::optional<int>(1)) << fifoItself.out();
    EXPECT_NE(fifoItself.out().find("no regular file"), std::string::npos) << fifoItself.out();
}

// A rule test that could not run (timeout short of a process, a time-out, no timeout, a test
// configuration that could not be written, nginx short of descriptors or refusing its own test
// file) is no refusal: the rules in force and the last good ones stay byte for byte. Only nginx's
// complaint about the rule file has them put back; the stand-in for no good rules is never kept
// as good. Every test runs as nginx's workers do: nothing it makes goes to another account.
TEST_F(NetworkApi, TheRuleTestHasThreeOutcomes) {
    const std::string rules = dir / "ips.conf";
    fs::create_directories(ssl());
    // The nginx configuration written below has no TLS directives, so it is enough that files
    // exist under these names; their content is not loaded by it.
    for (const char* name : {"nginx.key", "nginx.crt"})
        if (!fs::exists(ssl() / name))
            testsupport::writeFile(ssl() / name, "unused\n");
    fs::create_directories(dir / "etc/nginx");
    fs::create_directories(dir / "var/lib/nginx");
    // A small configuration that includes the rule file and little else, so a complaint from nginx
    // is about the rules. It listens on a socket file inside the test folder and so needs no free
    // port. The body folder is named because nginx creates it during its test, and its owner is
    // checked at the end.
    testsupport::writeFile(
        dir / "etc/nginx/nginx.conf",
        "pid var/run/nginx.pid;\nevents {}\nhttp {\n  client_body_temp_path var/lib/nginx/body;\n"
        "  server {\n    listen unix:" +
            (dir / "t.sock") + ";\n    include \"" + rules + "\";\n  }\n}\n");
    fs::create_directories(dir / "stub");
    // Writes a shell script under the name of a real tool. The caller removes it again after its
    // row, or it would go on hiding the real tool in the rows and checks that follow.
    const auto stub = [&](const std::string& name, const std::string& body) {
        testsupport::writeFile(dir / ("stub/" + name), "#!/bin/sh\n" + body);
        ::chmod((dir / ("stub/" + name)).c_str(), 0755);
    };
    // The stub folder comes first in the search path, so a stub wins over the real tool of that
    // name, while every tool without a stub is still found.
    const std::string path = (dir / "stub") + ":" + std::getenv("PATH");
    // Runs the check and returns its status with both output streams joined. A script that
    // outlasts the wait gives -1, which none of the comparisons below accept.
    const auto check = [&](std::vector<std::string> args) {
        args.insert(args.begin(), dir / "nginx-check.sh");
        testsupport::ChildProcess run(args, {{"PATH", path}, {"ZEK_NGINX_TEST_LIMIT", "2"}}, dir.path());
        const auto status = run.wait(120s);
        return std::pair{status.value_or(-1), run.out() + run.err()};
    };
    const std::string good = "allow 127.0.0.2;\ndeny all;\n";
    // The timeout stubs use the statuses of the real tool and the shell: 124 for time ran out, 125
    // for timeout itself failing, 127 for a command not found. The cat stub fails only when its
    // output goes to a file named test.conf and otherwise hands over to /bin/cat. The last nginx
    // stub reads the rule file's path out of the configuration, so its complaint names the rule
    // file and yet must not count as a refusal.
    const struct {
        const char* what;
        const char* name;  // the stub, in front of the real one
        const char* body;
        const char* said;
    } rows[] = {
        {"timeout could not fork", "timeout", "echo 'timeout: fork system call failed' >&2; exit 125\n",
         "timeout could not start nginx -t: timeout: fork system call failed"},
        {"a time-out", "timeout", "exit 124\n", "nginx -t did not end within 2 s"},
        {"no timeout", "timeout", "echo 'timeout: not found' >&2; exit 127\n", "status 127"},
        {"a full run folder", "cat",
         "case \"$(readlink /proc/$$/fd/1)\" in */test.conf) exit 1 ;; esac\nexec /bin/cat \"$@\"\n",
         "the test configuration could not be written"},
        {"nginx refuses its own test file", "nginx",
         "echo 'nginx: [emerg] no \"events\" section in configuration' >&2; exit 1\n",
         "nginx refused the test's own configuration: no \"events\" section in configuration"},
        {"nginx short of descriptors", "nginx",
         "for a; do conf=$a; done\nfile=$(sed -n 's/.*include \"\\(.*\\)\";/\\1/p' \"$conf\")\n"
         "echo \"nginx: [emerg] open() \\\"$file\\\" failed (24: Too many open files)\" >&2; exit 1\n",
         "(24: Too many open files)"},
    };
    // Both files are written anew for each row, so one row's damage cannot hide in the next.
    for (const auto& row : rows) {
        testsupport::writeFile(rules, good);
        testsupport::writeFile(rules + ".last", good);
        stub(row.name, row.body);
        // The check is run in both its forms, without arguments and for one named rule file.
        // Neither may alter a file when nginx could not be asked.
        for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"rules", rules}}) {
            const auto [status, said] = check(args);
            EXPECT_EQ(status, 2) << row.what << ": " << said;
            EXPECT_NE(said.find(row.said), std::string::npos) << row.what << ": " << said;
            EXPECT_EQ(testsupport::readFile(rules), good) << row.what;
            EXPECT_EQ(testsupport::readFile(rules + ".last"), good) << row.what;
        }
        fs::remove(dir / ("stub/" + std::string(row.name)));
    }
    // nginx's own refusal of the rule file: the last good rules come back.
    testsupport::writeFile(rules, "bogus;\n");
    // Without arguments the check repairs the rule file and does not just judge it, so the status
    // is 0 although nginx refused what it found: the copy in ips.conf.last has taken its place.
    auto [status, said] = check({});
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("the last good rules are back"), std::string::npos) << said;
    EXPECT_EQ(testsupport::readFile(rules), good);
    // Refused with none good known: the board alone, and that stand-in never becomes the last good.
    testsupport::writeFile(rules, "bogus;\n");
    // Now the kept copy is unusable as well, so there is nothing good to return to.
    testsupport::writeFile(rules + ".last", "bogus too;\n");
    std::tie(status, said) = check({});
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("only the board itself (127.0.0.1, ::1) is let in"), std::string::npos) << said;
    EXPECT_NE(testsupport::readFile(rules).find("allow 127.0.0.1;\nallow ::1;\ndeny all;\n"),
              std::string::npos);
    EXPECT_EQ(testsupport::readFile(rules + ".last"), "bogus too;\n");
    // The second run finds the loopback-only rules in place, and nginx takes them. Even so they
    // must not be copied to ips.conf.last, or rules nobody asked for would pass as the last good
    // ones from then on.
    std::tie(status, said) = check({});
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(testsupport::readFile(rules + ".last"), "bogus too;\n");
    // Rules nginx takes become the last good ones.
    testsupport::writeFile(rules, good);
    // This is the one case here in which ips.conf.last changes: the rules came from outside the
    // script and nginx accepted them.
    std::tie(status, said) = check({});
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(testsupport::readFile(rules + ".last"), good);
    // What goes to its standard error reaches the caller: a usage, or a shell's own "Cannot fork".
    std::tie(status, said) = check({"bogus"});
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find("usage: "), std::string::npos) << said;
    // Run as root, nginx's test makes its folders for the workers' account, as the start does.
    struct stat body {};
    // nginx made this folder while it tested the configuration. Its owner shows which account the
    // test prepared it for, and that depends on whether these tests run as root.
    ASSERT_EQ(::stat((dir / "var/lib/nginx/body").c_str(), &body), 0);
    if (::geteuid() == 0) {
        const passwd* workers = ::getpwnam("www-data");
        ASSERT_NE(workers, nullptr);
        EXPECT_EQ(body.st_uid, workers->pw_uid);
    } else {
        EXPECT_EQ(body.st_uid, ::geteuid());
    }
}

// Follows the link's address through a series of requests. After each one the link must hold the
// expected values, and after each accepted one the settings file must hold them too.
TEST_F(NetworkApi, ReceiverLinkAddress) {
    // Read by anyone; the password is never shown.
    EXPECT_EQ(ask("GET", "/config/address", "", "guest", "").text,
              R"({ "TolkIP" : "127.0.0.1" ,"TolkPORT" : "8002" ,"TolkPasswordPORT" : ""})");
    // The last three fields are the full state after the request, not just what the request
    // changed. The rows build on each other, so moving one changes what the later ones must
    // expect.
    struct Row {
        const char* body;
        const char* group;
        const char* session;
        int code;
        const char* details;
        const char* host;
        const char* port;
        const char* password;
    };
    const char* const refused = "Invalid permission for: [user_permission] /config/address";
    // A request is taken as a whole or not at all: "x":{"y":1} beside a valid port leaves the port
    // at 8002. A port may come as a string or as a number, so "8003" and 65535 both work while
    // "80a" and -1 do not. In the last row the JSON text p\\w stands for the password p\w, and
    // that backslash must survive both the link and the file.
    const Row rows[] = {
        {R"({"TolkPORT":"1"})", "user", "live", 401, refused, "127.0.0.1", "8002", "secret"},
        // An expired session still names its group.
        {R"({"TolkPORT":"1"})", "admin", "expired", 401, refused, "127.0.0.1", "8002", "secret"},
        {"", "admin", "live", 400, "Body empty", "127.0.0.1", "8002", "secret"},
        {R"({"TolkPORT":"8003","x":{"y":1}})", "admin", "live", 400, "Invalid key for: /x/y", "127.0.0.1",
         "8002", "secret"},
        {R"({"TolkPORT":"80a"})", "admin", "live", 400, "Invalid parameters", "127.0.0.1", "8002", "secret"},
        {R"({"TolkPORT":-1})", "admin", "live", 400, "Invalid parameters", "127.0.0.1", "8002", "secret"},
        // What is left out or empty stays.
        {R"({"TolkPORT":"8003"})", "admin", "live", 200, "", "127.0.0.1", "8003", "secret"},
        {R"({"TolkIP":"","TolkPORT":"","TolkPasswordPORT":""})", "admin", "live", 200, "", "127.0.0.1",
         "8003", "secret"},
        {"not json", "root", "live", 200, "", "127.0.0.1", "8003", "secret"},
        {R"({"TolkIP":"10.0.0.5","TolkPORT":65535,"ModemPORT":"9","TolkPasswordPORT":"p\\w"})", "admin",
         "live", 200, "", "10.0.0.5", "65535", "p\\w"},
    };
    // What the next start reads: the file as make-root wrote it, with the values in place.
    const auto stored = [&] {
        // The file is parsed afresh each time, and the values are returned in getAddress's order
        // so that both can be compared with the same vector. A missing key yields "?", which
        // cannot be mistaken for an empty value.
        boost::property_tree::ptree tree;
        std::istringstream in(testsupport::readFile(dir / "calder.conf"));
        boost::property_tree::ini_parser::read_ini(in, tree);
        return std::vector<std::string>{tree.get<std::string>("tolk.passwd", "?"),
                                        tree.get<std::string>("tolk.port", "?"),
                                        tree.get<std::string>("tolk.host", "?")};
    };
    for (const auto& row : rows) {
        const auto got = ask("POST", "/config/address", row.body, row.group, row.session);
        EXPECT_EQ(got.code, row.code) << row.body;
        EXPECT_EQ(got.details, row.details) << row.body;
        EXPECT_EQ(link.getAddress(), (std::vector<std::string>{row.password, row.port, row.host})) << row.body;
        // The file is compared only after an accepted request. configure() writes no tolk section,
        // so until the first success there is nothing stored to compare with.
        if (row.code == 200) {
            EXPECT_EQ(stored(), (std::vector<std::string>{row.password, row.port, row.host})) << row.body;
        }
    }
    // Storing the address rewrites the settings file, and the sections it has nothing to do with
    // must come through intact.
    EXPECT_NE(testsupport::readFile(dir / "calder.conf").find("[folders]\nbasic_fields = fields\n"),
              std::string::npos)
        << testsupport::readFile(dir / "calder.conf");
    // A value the file's lines cannot carry, and a file that cannot be written: nothing changes.
    const std::vector<std::string> before{"p\\w", "65535", "10.0.0.5"};
    // A line break would end the entry early, and a leading blank would be trimmed when the file
    // is read again. Either way the next start would use a different password, so the value is
    // refused before the link or the file changes.
    for (const char* body : {R"({"TolkPasswordPORT":"a\nb"})", R"({"TolkPasswordPORT":" a"})"}) {
        const auto got = ask("POST", "/config/address", body);
        EXPECT_EQ(got.code, 400) << body;
        EXPECT_EQ(got.details, "The configuration file cannot keep the value of tolk.passwd") << body;
        EXPECT_EQ(link.getAddress(), before) << body;
        EXPECT_EQ(stored(), before) << body;
    }
    fs::remove(dir / "calder.conf");
    // A folder under the file's name makes the write fail even for root, whom file permissions
    // would not stop. The link must then keep its old address, or it would differ from what the
    // next start reads.
    fs::create_directory(dir / "calder.conf");
    const auto failed = ask("POST", "/config/address", R"({"TolkPasswordPORT":"new"})");
    EXPECT_EQ(failed.code, 500) << failed.details;
    EXPECT_EQ(link.getAddress(), before);
}

TEST_F(NetworkApi, InterfaceAndLinkStatus) {
    // The runner records commands in place of running them, so the test can show that asking for
    // the interface starts none.
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    EXPECT_EQ(ask("GET", "/config/interface", "", "guest").text, R"({"is-usb":false})");
    EXPECT_EQ(ask("POST", "/config/interface", "", "guest").text, R"({"is-usb":false})");
    EXPECT_TRUE(runner.commands().empty());
    // The link's status number on the left and the JSON string clients receive for it on the
    // right. The quotes are part of the answer.
    const std::pair<int, const char*> rows[] = {
        {0, "\"Receiver offline\""},   {2, "\"Starting Login to TOLK\""},  {3, "\"Logged on TOLK\""},
        {4, "\"Connected\""},          {7, "\"Started Modem connection steps\""},
        {13, "\"Closed connection to TOLK\""}, {14, "\"TOLK password incorrect\""},
        {15, "\"Write to TOLK error\""}, {5, "\"TOLK connection error\""},
    };
    for (const auto& [status, text] : rows) {
        // The status is set directly on the link, with no connection made; each request then has
        // to report the value of that moment.
        link.status = status;
        EXPECT_EQ(ask("GET", "/config/connectionstatus", "", "guest").text, text) << status;
    }
}

// Owns a certificate read from a PEM file and frees it at the end of its scope. If the file cannot
// be opened or parsed, x509 stays null, which the destructor accepts but subject() does not, so
// assert on it where that can happen. Do not copy an instance: two would free the same
// certificate.
struct Certificate {
    explicit Certificate(const std::string& path) {
        if (BIO* bio = BIO_new_file(path.c_str(), "r")) {
            x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
    }
    ~Certificate() { X509_free(x509); }
    // Lists the subject's entries as "short name=value" in the order they have in the certificate,
    // so a comparison also covers their order.
    std::vector<std::string> subject() const {
        std::vector<std::string> out;
        const X509_NAME* name = X509_get_subject_name(x509);
        for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
            const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
            const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
            // The value is copied by its stated length, because the data of an ASN.1 string need
            // not end with a zero byte.
            out.push_back(std::string(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)))) + "=" +
                          std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                      static_cast<std::size_t>(ASN1_STRING_length(data))));
        }
        return out;
    }
    X509* x509 = nullptr;
};

std::string hostName() {
    // The buffer is zeroed and gethostname is told it is one byte shorter, so the text ends with a
    // zero byte even when a name fills all 64 places.
    char host[65] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

TEST_F(NetworkApi, SelfSignedPair) {
    const std::string key = ssl() / "nginx.key";
    const std::string crt = ssl() / "nginx.crt";
    // The certificate's path comes first here and the key's second. The functions of
    // certificate_pair and SSLManager take the key first, so check the order when moving arguments
    // between them.
    ASSERT_TRUE(zek::generateSelfSignedCert(crt, key, {{"O", "Org"}, {"C", "US"}}, 3650));
    Certificate certificate(crt);
    ASSERT_NE(certificate.x509, nullptr);
    // The country comes before the organization although the options name them the other way
    // round, and the host's name is appended as CN.
    EXPECT_EQ(certificate.subject(), (std::vector<std::string>{"C=US", "O=Org", "CN=" + hostName()}));
    // Issuer and subject are the same name, as a self-signed certificate requires.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.x509), X509_get_issuer_name(certificate.x509)), 0);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.x509),
                             X509_get0_notAfter(certificate.x509)),
              1);
    // The span is measured between the two dates in the certificate and not from now, so the
    // result is exact and does not depend on how fast the test runs.
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(seconds, 0);
    // Version 3: no authority, and named for the host and loopback, as browsers require.
    EXPECT_EQ(X509_get_version(certificate.x509), 2);
    // Zero means that the certificate cannot act as an authority. The extension is read as well,
    // because a certificate without any basic constraints would not show that this was stated on
    // purpose.
    EXPECT_EQ(X509_check_ca(certificate.x509), 0);
    // The function returns null when the extension is absent, so the assertion below proves that
    // it is there. The decoded structure belongs to the caller and has to be freed.
    auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(certificate.x509, NID_basic_constraints, nullptr, nullptr));
    ASSERT_NE(constraints, nullptr);
    EXPECT_EQ(constraints->ca, 0);
    BASIC_CONSTRAINTS_free(constraints);
    // These functions return 1 for a match, 0 for none and a negative number for an error, so the
    // result is compared with 1 and not just taken as true.
    EXPECT_EQ(X509_check_host(certificate.x509, hostName().c_str(), 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(certificate.x509, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(certificate.x509, "127.0.0.1", 0), 1);
    EXPECT_TRUE(zek::certificateHasSubjectAltName(crt));
    // A random serial: two units never share one (nor the first unit's serial 1).
    ASSERT_TRUE(
        zek::generateSelfSignedCert(dir / "other.crt", dir / "other.key", {{"O", "Org"}, {"C", "US"}}, 3650));
    // Made with the same options as the first, so the difference in serial numbers cannot come
    // from different input.
    Certificate other(dir / "other.crt");
    ASSERT_NE(other.x509, nullptr);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate.x509), X509_get0_serialNumber(other.x509)),
              0);
    for (X509* x : {certificate.x509, other.x509}) {
        BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
        // The bits are counted from the highest one set, so this asks for a number of at least 2
        // to the power of 63. A small counter such as 1 would have a single bit.
        EXPECT_GE(BN_num_bits(serial), 64);
        EXPECT_FALSE(BN_is_negative(serial));
        BN_free(serial);
    }
    BIO* bio = BIO_new_file(key.c_str(), "r");
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(pkey, nullptr);
    // Shows that the stored key is the one whose public half is in the certificate.
    EXPECT_EQ(X509_check_private_key(certificate.x509, pkey), 1);
    // ECDSA P-256, for signing only: cheap for the server at every handshake.
    EXPECT_TRUE(EVP_PKEY_is_a(pkey, "EC"));
    char curve[32] = {};
    EXPECT_EQ(EVP_PKEY_get_utf8_string_param(pkey, "group", curve, sizeof curve, nullptr), 1);
    EXPECT_STREQ(curve, "prime256v1");
    // The function returns all bits set when the extension is missing, so equality proves both
    // that it is present and that digital signature is the sole use it allows.
    EXPECT_EQ(X509_get_key_usage(certificate.x509), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
    EVP_PKEY_free(pkey);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(crt), 0600u);
    // SetUp does not create this folder, so the mode is the one the generator gave it. A key of
    // mode 0600 in an open folder could still be replaced by name.
    EXPECT_EQ(modeOf(ssl()), 0700u);

    // No certificate, no key either.
    EXPECT_FALSE(zek::generateSelfSignedCert(dir / "no/such/nginx.crt", dir / "k/nginx.key", {}, 1));
    EXPECT_FALSE(fs::exists(dir / "k/nginx.key"));
}

TEST_F(NetworkApi, PairMadeAtStartWhenEitherFileIsMissing) {
    const std::string key = ssl() / "nginx.key";
    const std::string crt = ssl() / "nginx.crt";
    // The first call has nothing to keep and makes both files.
    Configurator::instance().addCertificate();
    ASSERT_TRUE(fs::exists(key));
    EXPECT_EQ(Certificate(crt).subject(), (std::vector<std::string>{"C=US", "O=Org", "CN=" + hostName()}));
    const std::string first = testsupport::readFile(crt);
    // A complete pair must survive a second start byte for byte; otherwise every start would give
    // clients a new certificate to accept.
    Configurator::instance().addCertificate();
    EXPECT_EQ(testsupport::readFile(crt), first);
    // With the key gone the certificate is of no use, so both are made again. The changed
    // certificate shows that no new key was put beside the old one.
    fs::remove(key);
    Configurator::instance().addCertificate();
    EXPECT_TRUE(fs::exists(key));
    EXPECT_NE(testsupport::readFile(crt), first);

    // Without a folder nothing is written anywhere.
    fs::remove_all(ssl());
    configure({{"folders.ssl", ""}});
    Configurator::instance().addCertificate();
    EXPECT_FALSE(fs::exists(ssl()));
    // An unset folder joined to a file name would give a path relative to the working directory,
    // so that place is checked as well.
    EXPECT_FALSE(fs::exists("nginx.key"));
}

// Whatever a cut install or a hand left, calder's start leaves a pair nginx can load under the
// names nginx reads, and says so once when it had to replace one.
TEST_F(NetworkApi, PairAtStartMatchesAlways) {
    LogCapture log;
    const fs::path key = ssl() / "nginx.key";
    const fs::path crt = ssl() / "nginx.crt";
    const fs::path a = dir / "a", b = dir / "b";
    ASSERT_TRUE(zek::generateSelfSignedCert(a / "c.pem", a / "k.pem", {}, 1));
    ASSERT_TRUE(zek::generateSelfSignedCert(b / "c.pem", b / "k.pem", {}, 1));
    const auto text = [](const fs::path& p) { return testsupport::readFile(p); };
    // Counts the refusals in the log since the test began. The count runs on, so the expected
    // values grow from 0 to 3, and each step proves that one repair was reported once.
    const auto replaced = [&] {
        const std::string all = log.text();
        std::size_t n = 0;
        for (auto at = all.find(" refused ("); at != std::string::npos; at = all.find(" refused (", at + 1))
            ++n;
        return n;
    };

    // Two files of their own that match (as an older release left them) are kept as they are.
    fs::create_directories(ssl());
    fs::copy_file(a / "k.pem", key);
    fs::copy_file(a / "c.pem", crt);
    Configurator::instance().addCertificate();
    EXPECT_EQ(text(key), text(a / "k.pem"));
    EXPECT_EQ(text(crt), text(a / "c.pem"));
    // The two plain files become links under the same names, with the same content. This is no
    // repair, so nothing is logged.
    EXPECT_TRUE(fs::is_symlink(key));
    EXPECT_EQ(replaced(), 0u);

    // Installed after it, b's pair is in use and a's is the last good one.
    ASSERT_EQ(certificate_pair::install(ssl(), text(b / "k.pem"), text(b / "c.pem")),
              certificate_pair::Result::installed);
    EXPECT_EQ(text(crt), text(b / "c.pem"));
    EXPECT_TRUE(certificate_pair::filesMatch(key, crt));

    // A key of one pair beside the certificate of another: the last good pair comes back.
    testsupport::writeFile(fs::canonical(key), text(a / "k.pem"));
    // Makes sure the damage took hold, since the checks after it would otherwise pass without any
    // repair.
    ASSERT_FALSE(certificate_pair::filesMatch(key, crt));
    Configurator::instance().addCertificate();
    EXPECT_EQ(text(key), text(a / "k.pem"));
    EXPECT_EQ(text(crt), text(a / "c.pem"));
    EXPECT_EQ(replaced(), 1u);

    // Two files of their own that do not match, and no good pair left: a fresh self-signed one.
    fs::remove_all(ssl());
    // Emptying the whole folder also removes the last good pair, so only a newly made one can
    // help.
    fs::create_directories(ssl());
    fs::copy_file(a / "k.pem", key);
    fs::copy_file(b / "c.pem", crt);
    Configurator::instance().addCertificate();
    EXPECT_TRUE(certificate_pair::filesMatch(key, crt));
    EXPECT_EQ(Certificate(crt).subject(), (std::vector<std::string>{"C=US", "O=Org", "CN=" + hostName()}));
    EXPECT_EQ(replaced(), 2u);
    // An empty key is no pair either.
    testsupport::writeFile(fs::canonical(key), "");
    Configurator::instance().addCertificate();
    EXPECT_TRUE(certificate_pair::filesMatch(key, crt));
    EXPECT_EQ(replaced(), 3u);
    // The mode is read from the file behind the link, and the next line does the same for the
    // folder that holds it.
    EXPECT_EQ(modeOf(fs::canonical(key)), 0600u);
    EXPECT_EQ(modeOf(fs::canonical(key).parent_path()), 0700u);

    // Nothing an upload may name belongs to the pair.
    for (const char* name : {"nginx.key", "nginx.crt", "nginx.pair", "nginx.pair.last", "nginx.pair.Ab12Cd",
                             "nginx.key.Ab12Cd", "nginx.crt.x"}) {
        // A name is reserved when it equals one of the pair's names or continues it after a dot.
        // "nginx.crt.x" is therefore reserved, but "nginx.keys" continues without a dot and
        // "my.nginx.crt" does not begin with the name, so both remain free.
        EXPECT_TRUE(certificate_pair::reservedName(name)) << name;
    }
    for (const char* name : {"site.key", "nginx.keys", "my.nginx.crt"}) {
        EXPECT_FALSE(certificate_pair::reservedName(name)) << name;
    }
}

// A pair that the TLS library nginx uses refuses under the system's policy is never installed, and
// one put in place by hand gives way at the start to the last good pair, with one line that says why.
TEST_F(NetworkApi, PairsTheTlsLibraryRefuses) {
    const fs::path made = dir / "made";
    fs::create_directories(made);
    testsupport::ChildProcess maker(
        {"/bin/sh", testsupport::sourceDir() + "/tests/scripts/make-refused-pairs.sh", made.string()}, {},
        dir.path());
    // The pairs come from a script, so its success is asserted before its lists are read.
    ASSERT_EQ(maker.wait(120s), std::optional<int>(0)) << maker.err();
    std::vector<std::pair<std::string, std::string>> refused;
    std::istringstream listed(testsupport::readFile(made / "pairs"));
    // Each line holds a name, a blank and the reason expected for it. The name is read as a word,
    // and the rest keeps its leading blank, which substr(1) removes. A line without a reason would
    // throw here.
    for (std::string name, reason; listed >> name && std::getline(listed, reason);)
        refused.emplace_back(name, reason.substr(1));
    // A fixed count keeps a short or empty list from passing simply because the loop below had
    // nothing to do.
    ASSERT_EQ(refused.size(), 11u);
    // An empty text means that the pair is accepted, so the refusals below are not owed to a check
    // that turns everything down.
    EXPECT_EQ(certificate_pair::fileRefusal(made / "good.key", made / "good.crt"), "");
    const auto text = [](const fs::path& p) { return testsupport::readFile(p); };
    const fs::path key = ssl() / "nginx.key";
    const fs::path crt = ssl() / "nginx.crt";
    Configurator::instance().addCertificate();
    // Uploads a pair under the same two names each time, overwriting what is left, and asks for
    // its installation over the interface as a client would.
    const auto install = [&](const fs::path& from) {
        fs::copy_file(from.string() + ".key", ssl() / "u.key", fs::copy_options::overwrite_existing);
        fs::copy_file(from.string() + ".crt", ssl() / "u.crt", fs::copy_options::overwrite_existing);
        return ask("POST", "/config/installCertificate", R"({"key":"u.key","certificate":"u.crt"})");
    };
    LogCapture log;
    std::size_t lines = 0;
    // Every refused pair is tried on two ways in: the request to install it, which must leave the
    // running pair alone, and files copied over by hand, which the next start must undo.
    for (const auto& [name, reason] : refused) {
        SCOPED_TRACE(name);
        const fs::path pair = made / name;
        EXPECT_NE(certificate_pair::fileRefusal(pair.string() + ".key", pair.string() + ".crt").find(reason),
                  std::string::npos);
        // Puts the accepted pair in use again, since the round before ended with a restored one.
        ASSERT_EQ(install(made / "good").code, 200);
        const auto got = install(pair);
        EXPECT_EQ(got.code, 400);
        EXPECT_EQ(got.details.rfind("Invalid file requested: ", 0), 0u) << got.details;
        EXPECT_NE(got.details.find(reason), std::string::npos) << got.details;
        EXPECT_EQ(text(crt), text(made / "good.crt"));
        // The uploaded files are removed on a refusal too, so a private key does not stay behind
        // in the folder.
        EXPECT_FALSE(fs::exists(ssl() / "u.key"));
        // Copied over the names by hand, as cp does (through the links).
        const std::string lastGood = text(ssl() / "nginx.pair.last" / "nginx.crt");
        testsupport::writeFile(fs::canonical(key), text(pair.string() + ".key"));
        testsupport::writeFile(fs::canonical(crt), text(pair.string() + ".crt"));
        Configurator::instance().addCertificate();
        EXPECT_EQ(certificate_pair::fileRefusal(key, crt), "");
        EXPECT_EQ(text(crt), lastGood);
        const std::string all = log.text();
        std::size_t now = 0;
        for (auto at = all.find(" refused ("); at != std::string::npos; at = all.find(" refused (", at + 1))
            ++now;
        // The log gathers over all rounds, so each round may add one line and no more. The refused
        // request earlier in the round must not have logged this wording, or the count would run
        // ahead.
        EXPECT_EQ(now, ++lines) << all;
        EXPECT_NE(all.find(reason), std::string::npos) << all;
        EXPECT_NE(all.find("): the last good pair is back"), std::string::npos) << all;
    }
    // Other key types that clients do take are installed, and a client at the library's defaults
    // makes its handshake with them under nginx's own settings.
    std::istringstream takenList(testsupport::readFile(made / "taken"));
    std::size_t taken = 0;
    // The counter goes up in the loop's header, and the comparison after the loop makes sure that
    // the list was not empty.
    for (std::string name; takenList >> name; ++taken) {
        SCOPED_TRACE(name);
        EXPECT_EQ(certificate_pair::fileRefusal(made / (name + ".key"), made / (name + ".crt")), "");
        const auto got = install(made / name);
        EXPECT_EQ(got.code, 200) << got.details;
        EXPECT_EQ(text(crt), text(made / (name + ".crt")));
    }
    EXPECT_EQ(taken, 2u);
    // The policy is nginx's own: with TLS 1.3 alone no client of TLS 1.2's suites is asked, and a
    // suite list it cannot use refuses every pair of a key kind it leaves out.
    certificate_pair::ServerPolicy policy =
        certificate_pair::ServerPolicy::fromFile(testsupport::sourceDir() + "/calder/etc/nginx.conf.in");
    // The values are read from the same nginx configuration the settings name, so the check and
    // the server cannot drift apart unnoticed.
    EXPECT_EQ(policy.protocols, "TLSv1.2 TLSv1.3");
    EXPECT_EQ(policy.ciphers.rfind("ECDHE-ECDSA-AES128-GCM-SHA256:", 0), 0u) << policy.ciphers;
    // The suite needs an RSA key, and with TLS 1.2 alone there is no other suite to fall back on.
    // The pair that was accepted at the top of this test is now refused, which shows that the
    // policy passed in is the one applied.
    policy.protocols = "TLSv1.2";
    policy.ciphers = "ECDHE-RSA-AES128-GCM-SHA256";
    EXPECT_NE(
        certificate_pair::fileRefusal(made / "good.key", made / "good.crt", policy).find("TLS handshake: "),
        std::string::npos);
}

// The start removes what cut writers left, by their name patterns only, and says so in one line.
TEST_F(NetworkApi, LeftoversRemovedAtStart) {
    // The root is a setting of the whole process, so it is saved here and put back by the small
    // guard below, also when an assertion leaves the test early.
    const std::string oldRoot = platform::rootDir();
    platform::setRootDirForTesting(fs::canonical(dir.path()).string());
    struct RootBack {
        std::string root;
        ~RootBack() { platform::setRootDirForTesting(root); }
    } back{oldRoot};
    const fs::path media = dir / "home/root/log";
    fs::create_directories(media / "calder");
    fs::create_directories(dir / "tmp");
    // The file names the media folder as /home/root/log, while its files are made under the test's
    // root. The removal has to apply the root to that path to find them.
    testsupport::writeFile(dir / "tmp/media_flash", "/home/root/log\n");
    ::chmod((dir / "tmp/media_flash").c_str(), 0644);
    // A full identifier of 36 characters. One of the names to be kept uses it without its first
    // character and so must not match.
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    Configurator::instance().addCertificate();
    // Counts real folders only. is_directory follows links, so the links have to be left out
    // explicitly or a pair's folder could be counted twice.
    const auto pairFolders = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(ssl()))
            n += e.is_directory() && !e.is_symlink();
        return n;
    };
    const std::size_t pairsBefore = pairFolders();
    // Two kinds of name are covered: a name followed by a full identifier and an ending, and a
    // store's file name followed by a dot and six letters or digits. There are 14 entries, the
    // number the log line below must give.
    const std::vector<fs::path> leftovers = {
        media / ("big.bin" + uuid + ".unfinished"),
        media / "calder" / ("x.log" + uuid + ".unfinished"),
        ssl() / ("site.key." + uuid + ".unfinished"),
        ssl() / "nginx.key.Ab12Cd",
        ssl() / "nginx.crt.zz99ZZ",
        ssl() / "nginx.pair.Qw3rTy",
        ssl() / ("nginx.pair." + uuid + ".link"),
        dir / "ips.conf.aB3dE6",
        dir / "ips.conf.last.Qq11Ww",
        // The stores' own: sessions, templates, Free Event values, the password, the device key.
        dir / "users.Zx81Qa",
        dir / "params.json.9fK2mP",
        dir / "events.json.AAAAAA",
        dir / "password.b2C3d4",
        dir / "device.key.k3Y9pQ",
    };
    // Near misses that must stay: "users.Zx81Q" has five characters after the dot,
    // "params.json.9fK2mP7" seven, "password.b2-3d4" six with a hyphen among them, and
    // "ips.conf.bak" only three. The stores' real files are here too.
    const std::vector<fs::path> kept = {
        media / "notes.unfinished", media / ("short" + uuid.substr(1) + ".unfinished"),
        ssl() / "site.key",         dir / "ips.conf",
        dir / "ips.conf.bak",       media / "calder/calder.log",
        dir / "users.Zx81Q",        dir / "params.json.9fK2mP7",
        dir / "events.json.tmp",    dir / "password.b2-3d4",
        dir / "device.key",
    };
    {
        // A check of the rules that runs holds their folder: their temporaries wait for the next start.
        for (const char* name : {"ips.conf.aB3dE6", "ips.conf.last.Qq11Ww"})
            testsupport::writeFile(dir / name, "partial");
        // The lock belongs to this opening of the folder, so it stands in the way of the removal
        // even though both are in one process. The removal must return without waiting, because
        // the lock is released only after it.
        const int held = platform::openFolder(dir.path());
        ASSERT_EQ(::flock(held, LOCK_SH), 0);
        start_leftovers::remove();
        ::close(held);
        EXPECT_TRUE(fs::exists(dir / "ips.conf.aB3dE6"));
        EXPECT_TRUE(fs::exists(dir / "ips.conf.last.Qq11Ww"));
    }
    for (const auto& p : leftovers) {
        // One leftover is a folder with a half-written pair and another is a link that points to
        // it, so the removal has to handle a folder that is not empty and a link whose target may
        // already be gone.
        if (p.filename() == "nginx.pair.Qw3rTy") {
            fs::create_directories(p);
            testsupport::writeFile(p / "nginx.key", "half");
        } else if (p.extension() == ".link") {
            fs::create_symlink("nginx.pair.Qw3rTy", p);
        } else {
            testsupport::writeFile(p, "partial");
        }
    }
    for (const auto& p : kept)
        testsupport::writeFile(p, "kept");
    LogCapture log;
    // The result lists what was removed, so its size must agree with the list above and with the
    // number in the log.
    const auto removed = start_leftovers::remove();
    EXPECT_EQ(removed.size(), leftovers.size());
    // symlink_status looks at the link itself. A plain exists would follow it and call a link with
    // a missing target gone although it was still there.
    for (const auto& p : leftovers)
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : kept)
        EXPECT_TRUE(fs::exists(p)) << p;
    // The folder of the pair in use looks much like a leftover one, so it is checked that it
    // stayed and that the pair still matches.
    EXPECT_EQ(pairFolders(), pairsBefore);
    EXPECT_TRUE(certificate_pair::filesMatch(ssl() / "nginx.key", ssl() / "nginx.crt"));
    const std::string lines = log.text();
    const auto said = lines.find("Removed what an earlier run left unfinished: 14 files");
    EXPECT_NE(said, std::string::npos) << lines;
    // A search from just behind the first find shows that the line was written once.
    EXPECT_EQ(lines.find("Removed what", said + 1), std::string::npos) << lines;
    // A second run finds nothing, so nothing was reported as removed that is still there.
    EXPECT_TRUE(start_leftovers::remove().empty());
}

TEST_F(NetworkApi, PairCheckCommands) {
    // Quotes hold blanks together and are dropped, also in the middle of a word: pass:"" becomes
    // the single argument "pass:". A quoted nothing on its own is still one empty argument, while
    // several blanks in a row add none.
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {R"(a "b c" d)", {"a", "b c", "d"}},
        {R"(/t pkey -in "/x y/k.pem" -passin pass:"")", {"/t", "pkey", "-in", "/x y/k.pem", "-passin", "pass:"}},
        {"  a   b ", {"a", "b"}},
        {R"("")", {""}},
    };
    for (const auto& [text, argv] : rows) {
        EXPECT_EQ(SSLManager::splitCommand(text), argv) << text;
    }
    platform::RecordingCommandRunner runner;
    // Both commands get the same output, which stands for equal public keys, so the pair counts as
    // matching without any real files.
    runner.setOutput("PUBLIC KEY");
    platform::setCommandRunner(&runner);
    EXPECT_TRUE(SSLManager("/k dir/a.key", "/c.crt").checkSSLPairMatch());
    // The blank in "/k dir/a.key" must not split the path. The empty passphrase is given so that
    // openssl does not stop to ask for one.
    EXPECT_EQ(runner.argumentVectors(),
              (std::vector<std::vector<std::string>>{
                  {"/usr/bin/openssl", "pkey", "-in", "/k dir/a.key", "-pubout", "-outform", "pem", "-passin", "pass:"},
                  {"/usr/bin/openssl", "x509", "-in", "/c.crt", "-pubkey", "-noout", "-outform", "pem"}}));
    // The two outputs are still equal, so the refusal comes from the failed status alone.
    runner.setStatus(1);
    EXPECT_FALSE(SSLManager("/a.key", "/c.crt").checkSSLPairMatch());

    configure({{"tools.openssl", dir / "none"}});
    EXPECT_THROW(
        {
            try {
                // The exception is caught to compare its text and thrown again, so that
                // EXPECT_THROW can check its type as well.
                SSLManager("/a.key", "/c.crt");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "openssl tool: unable to find");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(NetworkApi, InstallCertificate) {
    // Two unrelated pairs: a supplies what is uploaded, and b's key serves as one that does not
    // belong to a's certificate.
    const fs::path a = dir / "a", b = dir / "b";
    ASSERT_TRUE(zek::generateSelfSignedCert(a / "c.pem", a / "k.pem", {}, 1));
    ASSERT_TRUE(zek::generateSelfSignedCert(b / "c.pem", b / "k.pem", {}, 1));
    ASSERT_TRUE(zek::generateSelfSignedCert(ssl() / "nginx.crt", ssl() / "nginx.key", {}, 1));
    {
        // a's key with a passphrase
        BIO* in = BIO_new_file((a / "k.pem").c_str(), "r");
        EVP_PKEY* pkey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        BIO* out = BIO_new_file((a / "locked.pem").c_str(), "w");
        // The same key as a's, encrypted. Its length is passed as 2, so the closing zero byte is
        // not part of the passphrase.
        char pass[] = "pw";
        PEM_write_bio_PrivateKey(out, pkey, EVP_aes_128_cbc(), reinterpret_cast<unsigned char*>(pass), 2, nullptr,
                                 nullptr);
        BIO_free(out);
        EVP_PKEY_free(pkey);
    }
    const std::string installedKey = testsupport::readFile(ssl() / "nginx.key");
    const std::string installedCrt = testsupport::readFile(ssl() / "nginx.crt");
    // Overwriting is needed because a row may leave its uploads in place for the next one.
    const auto upload = [&](const fs::path& from, const std::string& name) {
        fs::copy_file(from, ssl() / name, fs::copy_options::overwrite_existing);
    };
    struct Row {
        const char* body;
        const char* group;
        fs::path key;  // uploaded as u.key, beside a's certificate as u.crt
        int code;
        const char* details;
        bool uploadsKept;
    };
    // The last field tells how far a request got. Once both names are acceptable the uploads are
    // used up, even when the certificate turns out to be missing. A request refused for its names,
    // its keys or its group has not touched them. "../ssl/u.key" does lead to the uploaded file
    // and is still refused, because a name may not contain a path.
    const Row rows[] = {
        {R"({"key":"u.key","certificate":"u.crt"})", "admin", b / "k.pem", 400,
         "Invalid file requested: private key: key values mismatch", false},
        {R"({"key":"u.key","certificate":"u.crt"})", "admin", a / "locked.pem", 400,
         "Invalid file requested: private key: protected by a passphrase", false},
        {R"({"key":"u.key","certificate":"none.crt"})", "admin", a / "k.pem", 404, "File not found", false},
        {R"({"key":"../ssl/u.key","certificate":"u.crt"})", "admin", a / "k.pem", 404, "File not found",
         true},
        {R"({"key":"u.key","certificate":"x/u.crt"})", "admin", a / "k.pem", 404, "File not found", true},
        {R"({"key":"..","certificate":"u.crt"})", "admin", a / "k.pem", 404, "File not found", true},
        {R"({"certificate":"u.crt"})", "admin", a / "k.pem", 404, "File not found", true},
        {R"({"key":"nginx.key","certificate":"u.crt"})", "admin", a / "k.pem", 404, "File not found", true},
        {R"({"key":"u.key","certificate":"nginx.crt"})", "admin", a / "k.pem", 404, "File not found", true},
        {R"({"key":"u.key","certificate":"u.crt","x":1})", "admin", a / "k.pem", 400, "Invalid key for: /x",
         true},
        {R"({"key":"u.key","certificate":"u.crt"})", "user", a / "k.pem", 401,
         "Invalid permission for: [user_permission] /config/installCertificate", true},
    };
    // Both files are uploaded again for each row, and the installed pair is compared byte for byte
    // after it, so no refused request may change even one half.
    for (const auto& row : rows) {
        upload(row.key, "u.key");
        upload(a / "c.pem", "u.crt");
        const auto got = ask("POST", "/config/installCertificate", row.body, row.group);
        EXPECT_EQ(got.code, row.code) << row.body << " " << row.key;
        EXPECT_EQ(got.details, row.details) << row.body << " " << row.key;
        EXPECT_EQ(fs::exists(ssl() / "u.key"), row.uploadsKept) << row.body << " " << row.key;
        EXPECT_EQ(testsupport::readFile(ssl() / "nginx.key"), installedKey) << row.body;
        EXPECT_EQ(testsupport::readFile(ssl() / "nginx.crt"), installedCrt) << row.body;
    }

    // A blank in the name must reach the pair check as part of one argument.
    upload(a / "k.pem", "my key.pem");
    upload(a / "c.pem", "my.crt");
    const auto got = ask("POST", "/config/installCertificate", R"({"key":"my key.pem","certificate":"my.crt"})");
    EXPECT_EQ(got.code, 200) << got.details;
    EXPECT_EQ(testsupport::readFile(ssl() / "nginx.key"), testsupport::readFile(a / "k.pem"));
    EXPECT_EQ(testsupport::readFile(ssl() / "nginx.crt"), testsupport::readFile(a / "c.pem"));
    // The mode is taken from the installed file itself, as the name may be a link. The uploads are
    // gone afterwards, since the pair now lives elsewhere.
    EXPECT_EQ(modeOf(fs::canonical(ssl() / "nginx.key")), 0600u);
    EXPECT_FALSE(fs::exists(ssl() / "my key.pem"));
    EXPECT_FALSE(fs::exists(ssl() / "my.crt"));

    // A pair whose certificate names no host: refused before it replaces the running pair.
    {
        BIO* in = BIO_new_file((a / "k.pem").c_str(), "r");
        EVP_PKEY* pkey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        // Built by hand without any extension, because the generator used above adds the host's
        // names by itself. Key, dates and signature are in order, so the missing names are the one
        // reason for a refusal.
        X509* bare = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(bare), 7);
        X509_gmtime_adj(X509_getm_notBefore(bare), 0);
        X509_gmtime_adj(X509_getm_notAfter(bare), 86400);
        X509_set_pubkey(bare, pkey);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(bare), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("receiver"), -1, -1, 0);
        X509_set_issuer_name(bare, X509_get_subject_name(bare));
        X509_sign(bare, pkey, EVP_sha256());
        BIO* out = BIO_new_file((a / "bare.pem").c_str(), "w");
        PEM_write_bio_X509(out, bare);
        BIO_free(out);
        X509_free(bare);
        EVP_PKEY_free(pkey);
    }
    const std::string installedNow = testsupport::readFile(ssl() / "nginx.crt");
    upload(a / "k.pem", "u.key");
    upload(a / "bare.pem", "u.crt");
    const auto bare = ask("POST", "/config/installCertificate", R"({"key":"u.key","certificate":"u.crt"})");
    EXPECT_EQ(bare.code, 400);
    EXPECT_EQ(bare.details, "Certificate has no subjectAltName: browsers refuse it");
    EXPECT_EQ(testsupport::readFile(ssl() / "nginx.crt"), installedNow);
    EXPECT_FALSE(fs::exists(ssl() / "u.crt"));

    // A pair outside its validity by the clock: every verifying client would refuse it.
    const auto dated = [&](const std::string& name, long from, long to) {
        BIO* in = BIO_new_file((a / "k.pem").c_str(), "r");
        EVP_PKEY* pkey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        X509* x509 = X509_new();
        // The stored number is one less than the version, so 2 means version 3, the one that may
        // carry extensions.
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 9);
        X509_gmtime_adj(X509_getm_notBefore(x509), from);
        X509_gmtime_adj(X509_getm_notAfter(x509), to);
        X509_set_pubkey(x509, pkey);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(x509, X509_get_subject_name(x509));
        X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:localhost");
        X509_add_ext(x509, names, -1);
        X509_EXTENSION_free(names);
        X509_sign(x509, pkey, EVP_sha256());
        BIO* out = BIO_new_file((a / name).c_str(), "w");
        PEM_write_bio_X509(out, x509);
        BIO_free(out);
        X509_free(x509);
        EVP_PKEY_free(pkey);
    };
    // With 86400 seconds to a day, the first was valid from two days ago until yesterday, and the
    // second becomes valid tomorrow. A full day's distance leaves room for a slow test run.
    dated("expired.pem", -2 * 86400, -86400);
    dated("later.pem", 86400, 2 * 86400);
    for (const auto& [name, said] : {std::pair{"expired.pem", "Invalid file requested: the certificate has expired ("},
                                     std::pair{"later.pem",
                                               "Invalid file requested: the certificate is not valid before "}}) {
        upload(a / "k.pem", "u.key");
        upload(a / name, "u.crt");
        const auto outside = ask("POST", "/config/installCertificate", R"({"key":"u.key","certificate":"u.crt"})");
        EXPECT_EQ(outside.code, 400) << name;
        // Only the beginning is compared because a date follows that differs from run to run; the
        // next check makes sure that its time zone is given.
        EXPECT_EQ(outside.details.rfind(said, 0), 0u) << outside.details;
        EXPECT_NE(outside.details.find(" UTC"), std::string::npos) << outside.details;
        EXPECT_EQ(testsupport::readFile(ssl() / "nginx.crt"), installedNow) << name;
        EXPECT_FALSE(fs::exists(ssl() / "u.crt")) << name;
    }

    // No tool: every pair is refused. No folder: said so.
    configure({{"tools.openssl", ""}});
    upload(a / "k.pem", "u.key");
    upload(a / "c.pem", "u.crt");
    // Without the tool the pair cannot be checked, so even a good one is refused, and the message
    // carries no reason after it.
    EXPECT_EQ(ask("POST", "/config/installCertificate", R"({"key":"u.key","certificate":"u.crt"})").details,
              "Invalid file requested");
    // This call starts from the defaults again, so the tool is back and the missing folder is the
    // sole obstacle.
    configure({{"folders.ssl", ""}});
    EXPECT_EQ(ask("POST", "/config/installCertificate", R"({"key":"u.key","certificate":"u.crt"})").details,
              "Certificate folder is not set");
}

TEST_F(NetworkApi, RestartScript) {
    // The settings name a script that has not been written yet, so the restart is refused as 400.
    // Once there is one, its failures give 500 or 503.
    const auto got = ask("POST", "/config/restartNginx", "");
    EXPECT_EQ(got.code, 400);
    EXPECT_EQ(got.details, "Unable to restart NGINX");
    // What the script says when it fails is the answer: nginx's complaint, without the folders.
    const auto script = [&](const std::string& body) {
        testsupport::writeFile(dir / "restart.sh", "#!/bin/sh\necho \"$@\" > " + (dir / "ran") + "\n" + body);
        ::chmod((dir / "restart.sh").c_str(), 0755);
    };
    LogCapture log;
    script(
        "echo 'nginx: [emerg] unknown directive \"bogus\" in /x/y/nginx-ips.conf:1'\n"
        "echo 'nginx: configuration file /x/nginx.conf test failed'\nexit 3\n");
    // From two lines of output the answer takes the one marked [emerg], drops the "nginx: " in
    // front and shortens /x/y/nginx-ips.conf:1 to nginx-ips.conf:1. The closing "test failed" line
    // says nothing about the cause.
    auto answer = ask("POST", "/config/restartNginx", "");
    EXPECT_EQ(answer.code, 500);
    EXPECT_EQ(answer.details,
              "Unable to restart NGINX: [emerg] unknown directive \"bogus\" in nginx-ips.conf:1");
    // The script gets exactly one argument, the word restart.
    EXPECT_EQ(testsupport::readFile(dir / "ran"), "restart\n");
    script("echo 'no nginx runs here' >&2\nexit 1\n");
    // This message went to standard error, so both streams count when the reason is looked for.
    EXPECT_EQ(ask("POST", "/config/restartNginx", "").details, "Unable to restart NGINX: no nginx runs here");
    // A pair it had to put back is said in the log; the restart went.
    script("echo 'nginx-check.sh: the certificate pair in /s was refused (x): the last good pair is back'\n");
    EXPECT_EQ(ask("POST", "/config/restartNginx", "").code, 200);
    EXPECT_NE(log.text().find("the last good pair is back"), std::string::npos);
    // A configuration that could not be tested is no refusal: 503, with why.
    script(
        "echo 'nginx-check.sh: the configuration could not be tested: nginx -t did not end within 20 s'\n"
        "echo 'nginx-restart.sh: the configuration could not be tested; nginx was not reloaded' >&2\nexit "
        "4\n");
    answer = ask("POST", "/config/restartNginx", "");
    // Status 4 from the script stands for "could not be tested" and becomes 503, whereas the
    // statuses 3 and 1 above became 500. The answer quotes the first line, which has the cause,
    // and not the summary after it.
    EXPECT_EQ(answer.code, 503);
    EXPECT_EQ(
        answer.details,
        "Unable to restart NGINX: nginx-check.sh: the configuration could not be tested: nginx -t did not "
        "end within 20 s");
    // A script whose shell died short of processes: not asked either.
    script("echo 'restart.sh: fork: Resource temporarily unavailable' >&2\nexit 254\n");
    answer = ask("POST", "/config/restartNginx", "");
    EXPECT_EQ(answer.code, 503);
    EXPECT_EQ(answer.details, "Unable to restart NGINX: restart.sh: fork: Resource temporarily unavailable");
    // A script there that cannot be started (short of processes, say): the answer names why.
    platform::RecordingCommandRunner refusing;
    // A status of -1 reports that no program was started, in contrast to a script that ran and
    // failed. The client therefore gets 503, which leaves room for another try.
    refusing.setStatus(-1);
    platform::setCommandRunner(&refusing);
    answer = ask("POST", "/config/restartNginx", "");
    EXPECT_EQ(answer.code, 503);
    EXPECT_EQ(answer.details, "Unable to restart NGINX: the restart script could not be started: " +
                                  std::string(std::strerror(ENOEXEC)));
    // Back to the real runner while the recording one still exists, so that nothing can reach it
    // after its scope ends.
    platform::setCommandRunner(nullptr);
    configure({{"files.nginx_script", ""}});
    // With no script set the text is the same as for a script that does not exist.
    EXPECT_EQ(ask("POST", "/config/restartNginx", "").details, "Unable to restart NGINX");
}

}  // namespace
