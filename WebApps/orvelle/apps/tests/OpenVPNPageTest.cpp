/*
 * Tests the OpenVPN page from the helpers that name, receive and stage a configuration up to whole
 * upload and bootstrap requests. Page requests are handled in the test process, while the
 * bootstrap peer is a Python server run as a child process, with certificates made by openssl
 * during the test and a log of the requests it got. A bootstrap test makes the certificates first,
 * then starts the server, then submits the form with the port that start chose. The result is read
 * from the returned HTML, the settings store, the installed file, the request log and the spool
 * folder.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "PlantedShapes.h"
#include "TestSupport.h"
#include "apps/Network.h"
#include "apps/Startup.h"
#include "framework/Log.h"
#include "framework/Multipart.h"
#include "framework/Service.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
namespace fs = std::filesystem;
using orvelle::apps::Network;

// The name is the cleaned client name, followed by the cleaned organisation in parentheses if
// there is one: "Jo/e" and "A:B" give "Joe(AB)". A reply that yields no usable name gets the fixed
// "client.ovpn" instead of an error; an empty client name does so even when an organisation is
// given.
TEST(OrvelleOpenVPNNames, BootstrapReplyToTheInstalledName) {
    struct Case {
        const char* what;
        std::string reply;
        std::string name;
    };
    // The two sides of the length limit: 127 characters are kept whole, while 128 are not cut down
    // but replaced by the fixed name.
    const std::string long127(127, 'n'), long128(128, 'n');
    for (const Case& c : std::vector<Case>{
             {"cleaned name and organisation", R"({"client_full_name": "Jo/e", "organisation_name": "A:B"})",
              "Joe(AB)"},
             {"no organisation", R"({"client_full_name": "Joe"})", "Joe"},
             {"all nine characters go", R"({"client_full_name": "a\\/:?\"<>|'b"})", "ab"},
             {"empty name", R"({"client_full_name": "", "organisation_name": "A"})", "client.ovpn"},
             {"127 characters", "{\"client_full_name\": \"" + long127 + "\"}", long127},
             {"128 characters", "{\"client_full_name\": \"" + long128 + "\"}", "client.ovpn"},
             {"not text", R"({"client_full_name": 7, "organisation_name": "A"})", "client.ovpn"},
             {"not an object", R"(["Joe"])", "client.ovpn"},
             {"a folder's own names", R"({"client_full_name": ".."})", "client.ovpn"},
             {"a control character", R"({"client_full_name": "Jo\ne"})", "client.ovpn"},
         }) {
        Json::Value reply;
        // Parsing turns the JSON escapes into real characters, so the "\n" in the control
        // character row reaches the name as a newline. The array row parses as well, and must then
        // be handled without an exception.
        ASSERT_TRUE(Json::Reader().parse(c.reply, reply)) << c.what;
        EXPECT_EQ(Network::_GenerateCertFileName(reply), c.name) << c.what;
    }
}

// The callback follows libcurl's contract for write functions: it returns the number of bytes it
// took, and a number other than the one offered makes libcurl end the transfer.
TEST(OrvelleOpenVPNNames, WriteCallbackKeepsEveryByteUpToItsBound) {
    Network::BoundedAnswer out;
    out.limit = 8;
    // Holds NUL bytes on purpose. Code that treated the data as a C string would stop after the
    // "a", which is also why the expected string below is built with an explicit length.
    char data[] = {'a', '\0', 'b', '\n', 'c', '\0'};
    // Size 3 times count 2 is 6 bytes, within the limit of 8.
    EXPECT_EQ(Network::_OpenVPNWriteDataCallback(data, 3, 2, &out), 6u);
    // An empty piece returns 0 as well, but here that equals the bytes offered, so it is no
    // failure and must not set the flag.
    EXPECT_EQ(Network::_OpenVPNWriteDataCallback(data, 1, 0, &out), 0u);
    EXPECT_EQ(out.text, std::string(data, 6));
    EXPECT_FALSE(out.over);
    // Past the bound the transfer ends, and nothing of that piece is kept.
    EXPECT_EQ(Network::_OpenVPNWriteDataCallback(data, 1, 3, &out), 0u);
    // 6 bytes held plus 3 offered make 9, over the limit of 8. The flag is what sets this 0 apart
    // from the 0 of an empty piece.
    EXPECT_TRUE(out.over);
    // Two more bytes would have fitted, but a piece is taken whole or not at all.
    EXPECT_EQ(out.text.size(), 6u);
}

// Runs a shell line; true when it exits 0.
bool run(const std::string& line) {
    // The parentheses make the redirection cover the whole line; without them it would apply to
    // the last command of an && chain only.
    return std::system(("(" + line + ") > /dev/null 2>&1").c_str()) == 0;
}

class OrvelleOpenVPNPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        fs::create_directories(dir.path() + "/etc/openvpn");
        // The folder has to exist before upload() writes into it and before a test asks whether it
        // is empty.
        fs::create_directories(spool());
        makeService();
    }
    // `limits` adds to the bootstrap's settings, e.g. R"(, "request_limit_s": 2)".
    void makeService(const std::string& limits = "") {
        // Applications created for the old service are dropped before that service is replaced, so
        // that none outlives it or answers for the new one.
        apps.clear();
        // The limits are pasted straight after the ca_file value, hence their leading comma; the
        // three closing braces end the bootstrap object, the orvelle object and the document. The
        // certificate file need not exist yet, as only its path is written here.
        service = std::make_unique<fw::Service>(fw::Settings::fromText(
            R"({"service": {"api": "fastcgi"}, "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"},
                "media_root": "media", "bootstrap": {"server": "boot.example", "ca_file": ")" +
            dir.path() + R"(/pki/ca.pem")" + limits + "}}}"));
        service->setSpoolFolder(spool());
        service->mountSynchronous(orvelle::apps::SitePages(), "/config(.*)", 1);
    }
    void TearDown() override {
        if (server)
            server.reset();
        platform::setRootDirForTesting("");
    }
    static bool holds(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    std::string spool() const { return dir.path() + "/var/run/orvelle/spool"; }

    // `worker` stands for the pages' worker that answers (each has its own applications).
    std::string page(const std::string& method, fw::FormValues values = {},
                     std::vector<fw::UploadedFile> files = {},
                     std::map<const void*, std::unique_ptr<fw::Application>>* worker = nullptr) {
        fw::Context c;
        c.request.method = method;
        c.request.path = "/config/network/openvpn";
        c.request.environment["REQUEST_URI"] = c.request.path;
        c.request.post = std::move(values);
        c.request.files = std::move(files);
        // The request is complete when this returns. Two requests running at the same time
        // therefore need two maps, which is why OneBootstrapAtATime brings its own for the second.
        service->handle(c, worker ? worker : &apps);
        return c.response.body;
    }
    // Puts a file of the given size into the spool and describes it as a received upload. The
    // counter gives each one its own path, so an upload does not overwrite one still lying there.
    fw::UploadedFile upload(const std::string& name, std::size_t size,
                            const std::string& type = "text/plain") {
        const std::string path = spool() + "/upload-" + std::to_string(++uploads);
        testsupport::writeFile(path, std::string(size, 'v'));
        return fw::UploadedFile{"filename", name, type, path, size};
    }
    // A CA, a server certificate it signs for 127.0.0.1, and one signed by nobody we trust.
    void makeCertificates() {
        // A failed ASSERT leaves this function but not the test that called it, so callers check
        // HasFatalFailure() afterwards.
        const std::string pki = dir.path() + "/pki";
        fs::create_directories(pki);
        const std::string p = "cd '" + pki + "' && ";
        ASSERT_TRUE(run(p + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                            "-subj '/CN=Test CA'"));
        testsupport::writeFile(pki + "/san.ext", "subjectAltName=IP:127.0.0.1\n");
        ASSERT_TRUE(run(
            p +
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"));
        ASSERT_TRUE(
            run(p +
                "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
                "-days 2 -extfile san.ext"));
        // Names the same address as the good certificate, so its signer is the one thing left to
        // refuse it for.
        ASSERT_TRUE(run(p +
                        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 "
                        "-subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1"));
    }
    // The bootstrap server on a free port: HTTPS with the named certificate, or plain.
    void startServer(const std::string& certificate, const std::string& reply,
                     const std::vector<std::string>& extra = {}) {
        // Ends the previous server first. The new one gets a new port, so tests must read `port`
        // after this call.
        server.reset();
        port = testsupport::freeLoopbackPort();
        testsupport::writeFile(dir.path() + "/reply.json", reply);
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         testsupport::sourceDir() + "/tests/e2e/bootstrap_server.py",
                                         "--port",
                                         std::to_string(port),
                                         "--reply",
                                         dir.path() + "/reply.json",
                                         "--log",
                                         dir.path() + "/requests.log"};
        if (certificate.empty()) {
            argv.push_back("--plain");
        } else {
            for (const std::string& a : {std::string("--cert"), dir.path() + "/pki/" + certificate + ".pem",
                                         std::string("--key"), dir.path() + "/pki/" + certificate + ".key"})
                argv.push_back(a);
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        fs::create_directories(dir.path() + "/server-" + std::to_string(port));
        server = std::make_unique<testsupport::ChildProcess>(argv, std::map<std::string, std::string>{},
                                                             dir.path() + "/server-" + std::to_string(port));
        // Without this wait the first request could find the port still closed and fail for the
        // wrong reason.
        ASSERT_TRUE(server->waitForOutput("listening", std::chrono::seconds(30)));
    }
    // Takes the log away with the read, so each check sees just the requests since the last call.
    // Some tests call it only to discard what has gathered.
    std::string requests() {
        const std::string path = dir.path() + "/requests.log";
        std::string text = fs::exists(path) ? testsupport::readFile(path) : std::string();
        fs::remove(path);
        return text;
    }
    // The `server` parameter hides the member of that name: here it is the "host:port" text typed
    // into the form, not the child process.
    std::string bootstrap(const std::string& server, const std::string& code = "7731",
                          std::map<const void*, std::unique_ptr<fw::Application>>* worker = nullptr) {
        return page(
            "POST",
            {{"submit", "Submit"}, {"remoteServer", server}, {"oneTimeCode", code}, {"deviceId", "rover-1"}},
            {}, worker);
    }

    // A bootstrap against a server that never finishes: past a generous deadline the server is
    // ended, which ends the Submit, and the test fails.
    std::string boundedBootstrap(const std::string& address) {
        // The Submit runs on a thread of its own so that this one can watch the time. Capturing
        // `address` by reference is sound because get() below waits for that thread to end.
        std::future<std::string> answer = std::async(std::launch::async, [&] { return bootstrap(address); });
        // 90 seconds lie above the longest limit a test sets, the 60 of the "endless" row, so a
        // working bound ends the Submit first.
        if (answer.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
            ADD_FAILURE() << "the Submit outlived its bound";
            // Ending the server closes its connections, which lets the blocked Submit return;
            // get() would otherwise wait with it. It also leaves `server` null.
            server.reset();
        }
        return answer.get();
    }

    testsupport::TempDir dir{"orvelle-openvpn"};
    std::unique_ptr<fw::Service> service;
    std::map<const void*, std::unique_ptr<fw::Application>> apps;
    std::unique_ptr<testsupport::ChildProcess> server;
    int port = 0;
    int uploads = 0;
};

TEST_F(OrvelleOpenVPNPageTest, SwitchAndUploadInstallTheFileAndRecordIt) {
    const std::string off = page("GET");
    EXPECT_TRUE(holds(off, "<h2 id=\"config_page_title\">OpenVPN Configuration</h2>"));
    EXPECT_TRUE(holds(off, "id=\"cfg_vpn_enabled\" value=\"y\" />"));
    EXPECT_TRUE(holds(off, "id=\"cfg_rmvpn_server\" value=\"boot.example\" disabled=\"disabled\""));
    EXPECT_TRUE(holds(off, "id=\"cfg_flvpn_submit\" value=\"Upload\" disabled=\"disabled\""));
    EXPECT_TRUE(holds(off, "<th>Current configuration</th><td>None</td>"));

    const std::string saved = page("POST", {{"submit", "Save"}, {"enabled", "y"}});
    EXPECT_TRUE(holds(saved, "form_result_msg\">Success: The form values were saved."));
    EXPECT_EQ(util::Spc::GetString("net/openvpn/enabled"), "yes");
    EXPECT_TRUE(holds(saved, "id=\"cfg_vpn_enabled\" value=\"y\" checked=\"checked\""));
    // The fields shown disabled in the first GET become usable once the switch is stored as on.
    EXPECT_FALSE(holds(saved, "disabled=\"disabled\""));

    struct Upload {
        const char* what;
        std::string name;
        std::size_t size;
        std::string type;
        std::string message;
    };
    const std::string invalid = "Invalid values: The form values were not saved.";
    // The sizes probe the limits: 1023 is refused and 1024 accepted, and 102401 is one byte more
    // than 100 * 1024. Only the last row succeeds, so the installed file checked below can come
    // from no other. In "v\x01pn.ovpn" the escape stops at the p, which is no hex digit, so the
    // name contains the byte 1.
    for (const Upload& u : std::vector<Upload>{
             {"1023 bytes", "vpn.ovpn", 1023, "text/plain", invalid},
             {"over 100 KB", "vpn.ovpn", 102401, "text/plain", invalid},
             {"upper-case extension", "vpn.OVPN", 2000, "text/plain", invalid},
             {"a control character", "v\x01pn.ovpn", 2000, "text/plain", invalid},
             {"another type", "vpn.ovpn", 2000, "application/x-openvpn-profile", "Unrecognized file type"},
             {"text, 1024 bytes", "C:\\Users\\x/vpn.ovpn", 1024, "text/plain",
              "Success: The form values were saved."},
         }) {
        const std::string shown = page("POST", {{"submit", "Upload"}}, {upload(u.name, u.size, u.type)});
        EXPECT_TRUE(holds(shown, u.message)) << u.what;
        EXPECT_TRUE(holds(shown, "tabs({ active: 1")) << u.what;
    }
    // The folders a browser may send along are dropped, both with backslashes and with slashes:
    // "C:\Users\x/vpn.ovpn" is installed as vpn.ovpn.
    EXPECT_EQ(fs::file_size(dir.path() + "/etc/openvpn/vpn.ovpn"), 1024u);
    // The stored path starts at the device's root; the temporary directory of the test must not
    // show up in it.
    EXPECT_EQ(util::Spc::GetString("net/openvpn/client_ovpn"), "/etc/openvpn/vpn.ovpn");
    EXPECT_TRUE(holds(page("GET"), "<th>Current configuration</th><td>vpn.ovpn</td>"));
    // The store still names vpn.ovpn after this. With that file gone, the page has to show the
    // client.conf found in the folder instead.
    fs::remove(dir.path() + "/etc/openvpn/vpn.ovpn");
    testsupport::writeFile(dir.path() + "/etc/openvpn/client.conf", "client\n");
    EXPECT_TRUE(holds(page("GET"), "<th>Current configuration</th><td>client.conf</td>"));
    // A submit value that belongs to none of the forms is neither a success nor an error, so the
    // page carries no result message.
    EXPECT_FALSE(holds(page("POST", {{"submit", "Other"}}), "form_result_msg\">"));
}

TEST_F(OrvelleOpenVPNPageTest, BootstrapOnlyOverCheckedHttps) {
    makeCertificates();
    if (HasFatalFailure())
        return;
    util::Spc::Set("net/openvpn/enabled", "yes");
    // The run of # characters brings the text past the minimum size that the bare "client\n" fails
    // further down.
    const std::string config = "client\nremote vpn.example 1194\n" + std::string(1100, '#') + "\n";
    Json::Value reply;
    reply["vpn_config"] = config;
    reply["client_full_name"] = "Jo/e";
    reply["organisation_name"] = "A:B";
    const std::string answer = reply.toStyledString();

    startServer("server", answer);
    const std::string installed = bootstrap("127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(holds(installed, "Success: The form values were saved.")) << installed.substr(0, 400);
    // The file gets the name built from the reply, without an added extension, and holds the
    // configuration byte for byte.
    EXPECT_EQ(testsupport::readFile(dir.path() + "/etc/openvpn/Joe(AB)"), config);
    EXPECT_EQ(util::Spc::GetString("net/openvpn/client_ovpn"), "/etc/openvpn/Joe(AB)");
    // The one-time code is cleared from the form after a success, unlike after the refused
    // attempts below.
    EXPECT_TRUE(holds(installed, "id=\"cfg_rmvpn_otcode\" value=\"\""));
    const std::string seen = requests();
    EXPECT_TRUE(holds(seen, R"("path": "/register_client")")) << seen;
    // The log holds each request body as a JSON string, so the quotes inside the body appear with
    // backslashes.
    EXPECT_TRUE(holds(seen, R"(\"device_id\":\"rover-1\")")) << seen;
    EXPECT_TRUE(holds(
        seen,
        R"("path": "/acknowledge_bootstrap", "body": "{\"token\":\"7731\"}", "type": "application/json")"))
        << seen;
    // Nothing left staged in the spool.
    EXPECT_TRUE(fs::is_empty(spool()));

    // A short configuration: acknowledged all the same, then refused.
    Json::Value shorter = reply;
    shorter["vpn_config"] = "client\n";
    startServer("server", shorter.toStyledString());
    EXPECT_TRUE(holds(bootstrap("127.0.0.1:" + std::to_string(port)),
                      "File is too small to be a configuration file"));
    EXPECT_TRUE(holds(requests(), "/acknowledge_bootstrap"));

    startServer("server", R"({"vpn_config": 5})");
    EXPECT_TRUE(holds(bootstrap("127.0.0.1:" + std::to_string(port)), "Unexpected JSON response."));
    // Empties the log, so that the checks below for no request at all are not upset by this one.
    requests();

    // A server signed by nobody we trust and a plain one never see a request; a redirect to plain
    // HTTP is not followed, though a plain server answers there. The typed code stays.
    for (const char* certificate : {"other", ""}) {
        startServer(certificate, answer);
        const std::string refused = bootstrap("127.0.0.1:" + std::to_string(port), "9090");
        EXPECT_TRUE(holds(refused, "Failed to communicate with server.")) << certificate;
        EXPECT_TRUE(holds(refused, "id=\"cfg_rmvpn_otcode\" value=\"9090\"")) << certificate;
        // An empty log shows that the connection was given up before the code 9090 was sent.
        EXPECT_EQ(requests(), "") << certificate;
    }
    const int plain = port;
    // Moving the plain server out of `server` keeps it alive, as startServer() would end it
    // otherwise. The redirect must fail because it is refused, not because nobody listens at its
    // target.
    std::unique_ptr<testsupport::ChildProcess> target = std::move(server);
    startServer("server", answer, {"--redirect", "http://127.0.0.1:" + std::to_string(plain)});
    const std::string redirected = bootstrap("127.0.0.1:" + std::to_string(port), "9090");
    EXPECT_TRUE(holds(redirected, "Failed to communicate with server."));
    const std::string asked = requests();
    EXPECT_TRUE(holds(asked, "/register_client")) << asked;
    // Both servers write to the same log, so a first newline that is also the last character means
    // a single request in total.
    EXPECT_EQ(asked.find('\n'), asked.size() - 1) << "only the redirecting server was asked: " << asked;
    // None of the failed attempts replaced the configuration recorded by the first success.
    EXPECT_EQ(util::Spc::GetString("net/openvpn/client_ovpn"), "/etc/openvpn/Joe(AB)");
}

// A server that never finishes costs the Submit its own bound only, with the bound's error; the
// other bounds are switched off (0) so that each case ends by its own.
TEST_F(OrvelleOpenVPNPageTest, EachBoundEndsASubmitWithItsError) {
    makeCertificates();
    if (HasFatalFailure())
        return;
    util::Spc::Set("net/openvpn/enabled", "yes");
    struct Case {
        const char* hold;
        const char* limits;
        const char* error;
    };
    // libcurl counts the TLS handshake as part of connecting, so a connect limit can end the first
    // row although the TCP connection was accepted. The last message contains &#39; because the
    // page escapes the apostrophe of the error text.
    const Case cases[] = {
        {"before-tls", R"(, "connect_limit_s": 2, "request_limit_s": 0, "low_speed_limit_s": 0)",
         "The server did not answer in time."},
        {"after-tls", R"(, "request_limit_s": 2, "low_speed_limit_s": 0)",
         "The server did not answer in time."},
        {"trickle", R"(, "request_limit_s": 0, "low_speed_limit_s": 2)",
         "The server did not answer in time."},
        // A time bound only in case the byte bound fails.
        {"endless", R"(, "request_limit_s": 60, "low_speed_limit_s": 0)",
         "The server&#39;s answer is larger than 262144 bytes."},
    };
    for (const Case& c : cases) {
        // The limits belong to the settings a service is built from, so each row needs a new
        // service.
        makeService(c.limits);
        startServer("server", "{}", {"--hold", c.hold});
        if (HasFatalFailure())
            return;
        const std::string answered = boundedBootstrap("127.0.0.1:" + std::to_string(port));
        EXPECT_TRUE(holds(answered, c.error)) << c.hold;
        // With a wait of zero seconds this only looks at output already there. It proves that the
        // Submit got as far as the server, so the error is not that of a failed connection.
        EXPECT_TRUE(server->waitForOutput("accepted", std::chrono::seconds(0))) << c.hold;
        EXPECT_TRUE(fs::is_empty(spool())) << c.hold;
        requests();
    }
}

// While one bootstrap waits on its server, a second Submit is refused at once on another worker,
// so a slow server holds one worker only; the first ends with its own error once its bound passes.
TEST_F(OrvelleOpenVPNPageTest, OneBootstrapAtATime) {
    makeCertificates();
    if (HasFatalFailure())
        return;
    util::Spc::Set("net/openvpn/enabled", "yes");
    makeService(R"(, "connect_limit_s": 5, "request_limit_s": 0, "low_speed_limit_s": 0)");
    startServer("server", "{}", {"--hold", "before-tls"});
    if (HasFatalFailure())
        return;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    std::string first;
    std::thread waiting([&] { first = boundedBootstrap(address); });
    // The second Submit may start only when the first is known to be connected; sent earlier, it
    // could become the one that holds the place.
    EXPECT_TRUE(server->waitForOutput("accepted", std::chrono::seconds(60)));
    // The waiting thread is using the fixture's applications, so the second request gets a map of
    // its own.
    std::map<const void*, std::unique_ptr<fw::Application>> otherWorker;
    const std::string second = bootstrap(address, "7731", &otherWorker);
    EXPECT_TRUE(holds(second, "Another bootstrap is in progress; try again when it ends."))
        << second.substr(0, 400);
    // The thread writes `first`, so it must have ended before the text is read.
    waiting.join();
    // boundedBootstrap() resets the server when the deadline passes, and the lines below use it.
    ASSERT_TRUE(server);
    EXPECT_TRUE(holds(first, "The server did not answer in time.")) << first.substr(0, 400);
    // The first and the last "accepted" are the same one, so the server saw a single connection.
    EXPECT_EQ(server->out().find("accepted"), server->out().rfind("accepted"))
        << "the second reached the server";
}

// A fetched configuration waits in a file made afresh under a name of its own: whatever stands at a
// name it draws is never opened (nor waited on, nor written through), and another name is taken.
TEST_F(OrvelleOpenVPNPageTest, StagingTakesAFreshNameWhateverStandsAtOne) {
    const testsupport::Outside outside(dir.path() + "/elsewhere");
    // Static, so that the lambda can use it without a capture.
    static std::string planted;
    planted = spool() + "/openvpn-planted";
    util::SpoolNameForTesting = [](const std::string&) { return planted; };
    std::vector<std::string> said;
    fw::log::setSink(
        [&said](fw::log::Level, std::string_view, std::string_view text) { said.emplace_back(text); });
    const std::string text = "client\nremote vpn.example 1194\n" + std::string(2000, '#') + "\n";
    for (const testsupport::Shape shape : testsupport::plantedShapes()) {
        SCOPED_TRACE(testsupport::shapeName(shape));
        // Clears what the previous shape left at the name before the next one is put there.
        fs::remove_all(planted);
        if (!outside.plant(shape, planted))
            continue;  // no device node without the right to make one
        said.clear();
        const std::string staged = testsupport::withoutWaiting(
            [&] { return Network::_StageConfiguration(spool(), text); }, {planted});
        ASSERT_FALSE(staged.empty());
        ASSERT_NE(staged, planted);
        EXPECT_EQ(testsupport::readFile(staged), text);
        // Readable and writable by the owner alone, whatever mode the planted entry had.
        EXPECT_EQ(fs::status(staged).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        fs::remove(staged);
        // symlink_status() looks at the entry itself and does not follow it, so a link that leads
        // nowhere still counts as standing there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << "what stood there is left as it was";
        // Exactly one message: the taken name was met once, and the next draw succeeded.
        EXPECT_EQ(said, std::vector<std::string>{planted + " is taken: another name drawn"});
        outside.expectUntouched();
    }
    // Both hooks are global, and the sink refers to the local `said`, so they must be gone before
    // this function returns.
    fw::log::setSink(nullptr);
    util::SpoolNameForTesting = nullptr;
}

}  // namespace
