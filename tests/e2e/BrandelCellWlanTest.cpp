// Cellular and Wi-Fi over a logged-in TCP terminal of Brandel: a scripted modem on a
// pseudo-terminal as the AT device, the Wi-Fi script only recorded, the parameter store and the
// GPIO lines under the scratch root.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "FakeModem.h"
#include "OrvelleHarness.h"

namespace {

// Where `pin` stands as a number of its own in `text`, npos if nowhere: ports and times chosen at run
// time may hold its digits.
std::size_t findNumber(const std::string& text, const std::string& pin) {
    const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    for (auto at = text.find(pin); at != std::string::npos; at = text.find(pin, at + 1)) {
        if ((at == 0 || !digit(at - 1)) && !digit(at + pin.size()))
            return at;
    }
    return std::string::npos;
}

using namespace std::chrono_literals;

// The receiver's start-up lists every process of the machine by number: a PIN of eight digits is
// above any process number the kernel hands out (at most 2^22), so it cannot be one of them.
constexpr const char* kPin = "73915286";

class BrandelCellWlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                                     "--tcp-port", std::to_string(tcpPort), "--tcp-loop-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-password", "e2e-pw"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<debug_config>",
                                     "<CellHandlerT_level>7</CellHandlerT_level>"));
        modem = std::make_unique<celltest::FakeModem>(root + "/dev/ttyACM0");
        brandel->extraEnv["ZEK_COMMAND_DRY_RUN"] = "1";
        brandel->extraEnv["ZEK_COMMAND_LOG"] = dir / "commands.log";
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    }
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
    }
    std::string ask(const std::string& command) {
        line->received.clear();
        return e2e::ask(*line, "%t%" + command);
    }
    std::string print(const std::string& path) { return ask("print," + path); }
    bool logged(const std::string& text, std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (brandel->output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    static std::string spc(const std::string& store, const std::string& name) {
        const std::string text = testsupport::readFile(store);
        const auto at = text.find("\t" + name + "\t");
        return at == std::string::npos ? "(none)" : text.substr(at + name.size() + 2, text.find('\n', at) - at - name.size() - 2);
    }

    testsupport::TempDir dir{"brandelcell"};
    std::string root;
    int tcpPort = 0;
    std::unique_ptr<celltest::FakeModem> modem;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelCellWlanTest, CellularRegistersAndWifiFollowsTheAccessPoint) {
    // Off at start: the modem is identified once and powered off again.
    ASSERT_TRUE(logged("report M106#Configuring modem")) << brandel->output();
    const std::string store = root + "/var/lib/spc/parameters";
    EXPECT_EQ(spc(store, "serial/port/gprs/function"), "none");

    EXPECT_NE(ask(std::string("set,/par/com/c/var/_0/value,") + kPin).find("%t%"), std::string::npos);
    ask("set,/par/com/c/mode,on");
    EXPECT_TRUE(logged("report M109#Registered")) << brandel->output();
    EXPECT_TRUE(logged("report M205#PPP obtaining IP address")) << brandel->output();
    EXPECT_EQ(spc(store, "serial/port/gprs/function"), "gprs_dialup");
    EXPECT_EQ(modem->count("AT+CPIN?"), 1u);
    for (const char* path : {"/par/com/c/var/_0/value", "/par/com/c", "/par/com"}) {
        EXPECT_EQ(findNumber(print(path), kPin), std::string::npos) << path;
    }
    { const auto out = brandel->output(); const auto at = findNumber(out, kPin); EXPECT_EQ(at, std::string::npos) << out.substr(at > 300 ? at - 300 : 0, 600); }

    ask("set,/par/wlan/ap/ip,192.168.50.1");
    const std::string conf = testsupport::readFile(root + "/home/root/config/wlan.conf");
    EXPECT_NE(conf.find("ap_ip=\"192.168.50.1\"\n"), std::string::npos) << conf;
    EXPECT_NE(testsupport::readFile(dir / "commands.log").find(root + "/home/root/application/sbin/wifi.sh"),
              std::string::npos);
    EXPECT_NE(print("/par/net/ip/addr").find("192.168.50.1"), std::string::npos) << line->received;
}

// The pages' stack on a scratch root with a logged-in TCP terminal's settings, as run.sh makes it;
// the problem when it could not start.
std::string startPages(OrvelleHarness& h, int tcpPort) {
    h.makeRootArgs = {"--no-module",
                      "--shell-port",
                      std::to_string(testsupport::freeLoopbackPort()),
                      "--tcp-port",
                      std::to_string(tcpPort),
                      "--tcp-loop-port",
                      std::to_string(testsupport::freeLoopbackPort()),
                      "--tcp-password",
                      "e2e-pw"};
    std::string problem;
    return h.start(problem) ? std::string() : problem;
}

#define START_PAGES_OR_SKIP(h, tcpPort)                      \
    do {                                                     \
        const std::string problem_ = startPages(h, tcpPort); \
        if (!problem_.empty()) {                             \
            if (testsupport::runningInCi())                  \
                FAIL() << problem_;                          \
            GTEST_SKIP() << problem_;                        \
        }                                                    \
    } while (false)

// Brandel on the pages' root; the commands it runs are only recorded.
void recordCommands(e2e::BrandelUnderTest& brandel, const testsupport::TempDir& work) {
    brandel.extraEnv["ZEK_COMMAND_DRY_RUN"] = "1";
    brandel.extraEnv["ZEK_COMMAND_LOG"] = work / "commands.log";
}

// A parameter of the root's parameter store, "(none)" when it holds none.
std::string storedParameter(const std::string& root, const std::string& name) {
    const std::string text = testsupport::readFile(root + "/var/lib/spc/parameters");
    const auto at = text.find("\t" + name + "\t");
    if (at == std::string::npos)
        return "(none)";
    const auto from = at + name.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

// A page's form posted with the page's own token; the answer's body.
std::string savePage(OrvelleHarness& h, const std::string& page, const std::string& fields) {
    const std::string shown = h.request("GET", page).body;
    const std::string marker = "name=\"csrf_token\" value=\"";
    const auto at = shown.find(marker);
    if (at == std::string::npos)
        return "no page token in: " + shown;
    const auto from = at + marker.size();
    const std::string token = shown.substr(from, shown.find('"', from) - from);
    return h
        .request("POST", page, "csrf_token=" + token + "&" + fields,
                 {{"Content-Type", "application/x-www-form-urlencoded"}})
        .body;
}

// The configuration pages and Brandel share the cellular settings only through the parameter
// store: what a page saved there must outlive a restart of Brandel (by the process monitor) and
// of the whole stack (the next run.sh makes the root again over the kept one).
TEST(BrandelCellPagesTest, SettingsSavedOnTheCellularPageOutliveRestarts) {
    OrvelleHarness h;
    START_PAGES_OR_SKIP(h, testsupport::freeLoopbackPort());
    testsupport::TempDir work{"brandelcellpages"};
    e2e::BrandelUnderTest brandel(h.root());
    recordCommands(brandel, work);
    // The first start fills the empty store from Brandel's configuration.
    ASSERT_TRUE(brandel.start(work.path())) << brandel.output();
    const auto stored = [&](const std::string& name) { return storedParameter(h.root(), name); };
    ASSERT_EQ(stored("gprs/apn"), "");
    ASSERT_EQ(stored("serial/port/gprs/function"), "none");

    const auto save = [&](const std::string& fields) {
        return savePage(h, "/config/network/cellular", fields);
    };
    EXPECT_NE(save("networkMode=Automatic&apn=internet.t5&username=cellu&password=cellpw&dialCommand=ATD*99%23&gprs=Save")
                  .find("Success"),
              std::string::npos);
    EXPECT_NE(save("dialup=y&radioTechnology=GSM&allowRoaming=y&cellular=Save").find("Success"), std::string::npos);
    ASSERT_EQ(stored("gprs/apn"), "internet.t5");

    const auto expectKept = [&](const char* when) {
        EXPECT_EQ(stored("gprs/apn"), "internet.t5") << when;
        EXPECT_EQ(stored("gprs/username"), "cellu") << when;
        EXPECT_EQ(stored("gprs/password"), "cellpw") << when;
        EXPECT_EQ(stored("serial/port/gprs/function"), "gprs_dialup") << when;
        EXPECT_EQ(stored("cellular/allow_roaming"), "yes") << when;
    };
    ASSERT_EQ(brandel.stop(), SIGTERM);
    ASSERT_TRUE(brandel.start(work.path())) << brandel.output();
    expectKept("after Brandel started again");
    ASSERT_EQ(brandel.stop(), SIGTERM);
    // Brandel took the page's settings into its own configuration too.
    const std::string tolk = testsupport::readFile(brandel.config("TolkConfig.xml"));
    EXPECT_NE(tolk.find("<value>internet.t5</value>"), std::string::npos);

    h.remakeRoot();
    ASSERT_TRUE(brandel.start(work.path())) << brandel.output();
    expectKept("after run.sh started the stack again");
    EXPECT_EQ(brandel.stop(), SIGTERM);
}

// Host name and DNS server saved on the configuration pages: no other network setting on a terminal
// writes Brandel's copies back over them, and TOLK prints them without a restart and after one.
TEST(BrandelNetPagesTest, ThePagesNetworkValuesHoldAndReachThePrint) {
    OrvelleHarness h;
    const int tcpPort = testsupport::freeLoopbackPort();
    START_PAGES_OR_SKIP(h, tcpPort);
    testsupport::TempDir work{"brandelnetpages"};
    e2e::BrandelUnderTest brandel(h.root());
    recordCommands(brandel, work);
    ASSERT_TRUE(brandel.start(work.path())) << brandel.output();
    auto line = std::make_unique<e2e::TcpLine>(tcpPort);
    ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    const auto print = [&](const std::string& path) {
        line->received.clear();
        return e2e::ask(*line, "%t%print," + path);
    };
    const auto printsWithin = [&](const std::string& path, const std::string& value) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        std::string got;
        while ((got = print(path)).find(value) == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(200ms);
        return got.find(value) != std::string::npos;
    };
    const auto stored = [&](const std::string& name) { return storedParameter(h.root(), name); };
    const auto save = [&](const std::string& page, const std::string& fields) {
        return savePage(h, page, fields);
    };
    EXPECT_NE(save("/config/", "hostname=rover-pages&language=en&_1=Save").find("Success"),
              std::string::npos);
    EXPECT_NE(save("/config/network/dns_server", "dnsServer0=1.0.0.1&dnsServer1=&dnsSuffix=&saveButton=Save")
                  .find("DNS server settings updated"),
              std::string::npos);
    ASSERT_EQ(stored("net/hostname"), "rover-pages");
    ASSERT_EQ(stored("net/lan_dns1"), "1.0.0.1");
    EXPECT_TRUE(printsWithin("/par/net/ip/hostname", "rover-pages")) << line->received;
    EXPECT_TRUE(printsWithin("/par/net/ip/dns", "1.0.0.1")) << line->received;

    // Other network settings on the terminal leave both where the pages put them; a gateway set
    // there reaches the store.
    for (const char* set :
         {"set,/par/net/tcp/idle,45", "set,/par/net/tcp/nodelay,on", "set,/par/net/ip/mask,255.255.0.0",
          "set,/par/net/tcpc/timeout,30", "set,/par/net/http/connections,4", "set,/par/net/ftp/timeout,200",
          "set,/par/wlan/ap/name,pages-ap", "set,/par/wlan/ap/hidessid,on", "set,/par/wlan/client/network,field",
          "set,/par/wlan/client/username,surveyor", "set,/par/wlan/mode,client", "set,/par/net/ip/gw,10.1.2.1"}) {
        SCOPED_TRACE(set);
        line->received.clear();
        EXPECT_EQ(e2e::ask(*line, std::string("%t%") + set).rfind("RE", 0), 0u) << line->received;
        EXPECT_EQ(stored("net/hostname"), "rover-pages");
        EXPECT_EQ(stored("net/lan_dns1"), "1.0.0.1");
    }
    EXPECT_EQ(stored("net/lan_gateway"), "10.1.2.1");
    EXPECT_NE(print("/par/net/ip/hostname").find("rover-pages"), std::string::npos) << line->received;

    // The pages' values on every route: the store, the receiver's print and the pages themselves;
    // the terminal's gateway on the pages too.
    const auto expectHeld = [&](const char* when) {
        EXPECT_EQ(stored("net/hostname"), "rover-pages") << when;
        EXPECT_EQ(stored("net/lan_dns1"), "1.0.0.1") << when;
        EXPECT_NE(print("/par/net/ip/hostname").find("rover-pages"), std::string::npos)
            << when << line->received;
        EXPECT_NE(print("/par/net/ip/dns").find("1.0.0.1"), std::string::npos) << when << line->received;
        EXPECT_NE(print("/par/net/ip/gw").find("10.1.2.1"), std::string::npos) << when << line->received;
        EXPECT_NE(h.request("GET", "/config/").body.find("rover-pages"), std::string::npos) << when;
        EXPECT_NE(h.request("GET", "/config/network/dns_server").body.find("1.0.0.1"), std::string::npos)
            << when;
        // The gateway the terminal set, as the Ethernet page shows it.
        EXPECT_NE(h.request("GET", "/config/network/ethernet1").body.find("10.1.2.1"), std::string::npos)
            << when;
    };

    // calder behind the same nginx on the root's own settings, as run.sh starts it, logged in as
    // the administrator with the password its API asks to change first.
    const std::string calderLog = h.root() + "/home/root/log/calder/calder.log";
    const auto logins = [&] {
        const std::string log = testsupport::readFile(calderLog);
        std::size_t n = 0;
        for (auto at = log.find("Receiver link logged in"); at != std::string::npos;
             at = log.find("Receiver link logged in", at + 1))
            ++n;
        return n;
    };
    std::unique_ptr<testsupport::ChildProcess> calder;
    const auto startCalder = [&] {
        const std::size_t before = logins();
        calder = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{CALDER_PATH, "--config", h.root() + "/etc/calder/calder.conf"},
            std::map<std::string, std::string>{{"ZEK_ROOT", h.root()}}, work.path());
        return e2e::waitFor(
            [&] {
                return logins() > before &&
                       std::filesystem::is_socket(h.root() + "/var/run/calder/http.sock");
            },
            120s);
    };
    std::string cookie;
    const auto api = [&](const std::string& method, const std::string& path, const std::string& body) {
        return h.request(method, "http://127.0.0.1:" + std::to_string(h.apiPort()) + "/api/v2" + path, body,
                         {{"Cookie", cookie}, {"Content-Type", "application/json"}}, false);
    };
    const auto webLogin = [&](const std::string& password) {
        const auto reply =
            api("POST", "/openparams/doLogin", R"({"user":"admin","password":")" + password + "\"}");
        if (reply.status != 200)
            ADD_FAILURE() << "login: " << reply.status << " " << reply.body;
        const std::string set = reply.headers.count("set-cookie") ? reply.headers.at("set-cookie") : "";
        const auto at = set.find("User=");
        cookie = at == std::string::npos ? std::string() : set.substr(at, set.find(';', at) - at);
        return reply.status == 200 && !cookie.empty();
    };
    ASSERT_TRUE(startCalder()) << testsupport::readFile(calderLog) << calder->err();
    std::string first;
    {
        const std::string conf = testsupport::readFile(h.root() + "/etc/calder/calder.conf");
        const auto at = conf.find("\nadmin_password = ");
        ASSERT_NE(at, std::string::npos);
        const auto from = at + std::string("\nadmin_password = ").size();
        first = conf.substr(from, conf.find('\n', from) - from);
    }
    ASSERT_TRUE(webLogin(first)) << testsupport::readFile(calderLog);
    ASSERT_EQ(api("PUT", "/config/settings/users",
                  R"({"admin":{"old":")" + first + R"(","new":"net-pages-pw","confirm":"net-pages-pw"}})")
                  .status,
              200);
    const auto posted = api("POST", "/par/network", R"({"tcpIdle":44})");
    EXPECT_EQ(posted.status, 200) << posted.body;
    EXPECT_NE(api("GET", "/par/network", "").body.find("\"tcpIdle\":44"), std::string::npos);
    expectHeld("after the web's POST of tcpIdle");

    line.reset();
    ASSERT_EQ(brandel.stop(), SIGTERM);
    ASSERT_TRUE(brandel.start(work.path())) << brandel.output();
    line = std::make_unique<e2e::TcpLine>(tcpPort);
    ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    expectHeld("after Brandel started again");

    calder->signal(SIGTERM);
    ASSERT_TRUE(calder->wait(30s));
    ASSERT_TRUE(startCalder()) << testsupport::readFile(calderLog) << calder->err();
    ASSERT_TRUE(webLogin("net-pages-pw"));
    EXPECT_NE(api("GET", "/par/network", "").body.find("\"tcpIdle\":44"), std::string::npos);
    expectHeld("after calder started again");

    ASSERT_TRUE(h.restartOrvelle());
    expectHeld("after orvelle started again");
    std::string problem;
    ASSERT_TRUE(h.restartNginx(problem)) << problem;
    expectHeld("after nginx started again");

    // A set through the web's terminal route (calder's link to the receiver) as on a terminal.
    ASSERT_TRUE(webLogin("net-pages-pw"));
    const auto routed = api("POST", "/receiver/terminal", R"(["set,/par/net/tcp/idle,46"])");
    EXPECT_EQ(routed.status, 200) << routed.body;
    EXPECT_TRUE(printsWithin("/par/net/tcp/idle", "46")) << line->received;
    expectHeld("after a set through the web's terminal route");
    // A DNS server set on a terminal is the one its holder, the DNS page, shows.
    line->received.clear();
    e2e::ask(*line, "%t%set,/par/net/ip/dns,9.9.9.9");
    EXPECT_TRUE(e2e::waitFor([&] { return stored("net/lan_dns1") == "9.9.9.9"; }, 60s)) << stored("net/lan_dns1");
    EXPECT_NE(h.request("GET", "/config/network/dns_server").body.find("9.9.9.9"), std::string::npos);
    EXPECT_NE(print("/par/net/ip/dns").find("9.9.9.9"), std::string::npos) << line->received;

    calder->signal(SIGTERM);
    EXPECT_TRUE(calder->wait(30s));
    line.reset();
    EXPECT_EQ(brandel.stop(), SIGTERM);
}

}  // namespace
