// orvelle as shipped: spawn-fcgi, nginx in front, and headless Chromium driving the general page.
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "KestrindHarness.h"
#include "OrvelleHarness.h"
#include "StrangerPort.h"
#include "TestSupport.h"
#include "TmpfsChild.h"
#include "framework/Auth.h"
#include "platform/RootPath.h"
#include "spc/SpcLib.h"

namespace {

std::string stored(const std::string& root, const std::string& key) {
    platform::setRootDirForTesting(root);
    cSpcLib spc(99);
    std::string value;
    const bool ok = spc.getPar(key, value) == 0;
    platform::setRootDirForTesting("");
    return ok ? value : "<missing>";
}

// What a shell line writes on its standard output.
std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    if (pipe)
        ::pclose(pipe);
    return text;
}

// The browser's run through the general page, as the driver reports it.
Json::Value drive(const OrvelleHarness& h, const std::string& chromium, const std::string& shots,
                  const std::string& extra = {}) {
    const std::string command = "/usr/bin/python3 '" + testsupport::sourceDir() +
                                "/tests/e2e/orvelle_browser.py' --chromium '" + chromium + "' --url '" + h.url() +
                                "' --password '" + h.password() + "' --shots '" + shots + "'" + extra;
    Json::Value seen;
    Json::Reader().parse(commandOutput(command), seen);
    return seen;
}

// The page token of a logged-in page (every page POST carries it).
std::string tokenOf(const std::string& page) {
    const std::string marker = "name=\"csrf_token\" value=\"";
    const auto start = page.find(marker);
    if (start == std::string::npos)
        return {};
    const auto from = start + marker.size();
    return page.substr(from, page.find('"', from) - from);
}

// A multipart/form-data body with the token, the upload as "fwupload" and the submit button.
std::string firmwareBody(const std::string& token, const std::string& name, const std::string& bytes) {
    const std::string b = "--zekboundary42\r\n";
    return b + "Content-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + token + "\r\n" + b +
           "Content-Disposition: form-data; name=\"fwupload\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n" + b +
           "Content-Disposition: form-data; name=\"_1\"\r\n\r\nLoad Firmware\r\n--zekboundary42--\r\n";
}

// A package signed with the root's development key, by the tool users make packages with.
std::string makePackage(const std::string& root, const std::string& name, std::size_t size) {
    const std::string part = root + "/tmp/" + name + ".part";
    std::filesystem::create_directories(root + "/tmp");
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    testsupport::writeFile(part, bytes);
    const std::string out = root + "/tmp/" + name + ".itb";
    const std::string command = "'" + testsupport::sourceDir() + "/updater/tools/make-package.sh' -k '" + root +
                                "/etc/quor_update/keys' -o '" + out + "' -g 4.14.1 firmware='" + part + "'";
    return std::system(command.c_str()) == 0 ? out : std::string();
}

bool waitFor(const std::function<bool()>& done, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// Where Debian's chrony is not installed (install-deps leaves it out where apt would remove the
// machine's own time daemon), the time page runs on the tests' stand-in pair, so no check drops out.
std::map<std::string, std::string> chronyEnvironment() {
    if (std::getenv("ZEK_CHRONYD") || ::access("/usr/sbin/chronyd", X_OK) == 0)
        return {};
    const std::string fakes = testsupport::sourceDir() + "/tests/e2e/fake-chrony";
    return {{"ZEK_CHRONYD", fakes + "/chronyd"}, {"ZEK_CHRONYC", fakes + "/chronyc"}};
}

class OrvelleProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [k, v] : chronyEnvironment())
            h.extraEnv[k] = v;
        std::string problem;
        if (!h.start(problem)) {
            if (testsupport::runningInCi())
                FAIL() << problem;
            GTEST_SKIP() << problem;
        }
    }
    OrvelleHarness h;
};

TEST_F(OrvelleProcessTest, LoginTokenAndStatusCallsThroughNginx) {
    EXPECT_EQ(h.request("GET", "/config/", {}, {}, false).status, 401);
    auto wrong = h.request("GET", "/config/", {}, {}, true, "not-the-password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.headers["www-authenticate"].find("Digest realm=\"Meshtra Configuration Tool\""),
              std::string::npos);
    const auto page = h.request("GET", "/config/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("General Device Configuration"), std::string::npos);
    // "/" leads to the pages, the browser files are served.
    auto top = h.request("GET", "/", {}, {}, false);
    EXPECT_EQ(top.status, 302);
    EXPECT_EQ(top.headers["location"], h.url() + "/config/");
    EXPECT_EQ(h.request("GET", "/media/js/jquery-1.7.2.min.js", {}, {}, false).status, 200);
    // The upload progress, which nginx answers itself, needs the login as every page does.
    EXPECT_EQ(h.request("GET", "/progress?X-Progress-ID=0123456789abcdef", {}, {}, false).status, 401);
    EXPECT_EQ(
        h.request("GET", "/progress?X-Progress-ID=0123456789abcdef", {}, {}, true, "not-the-password").status,
        401);
    const auto progress = h.request("GET", "/progress?X-Progress-ID=0123456789abcdef");
    EXPECT_EQ(progress.status, 200);
    EXPECT_NE(progress.body.find("\"state\""), std::string::npos) << progress.body;
    // The login check itself is nginx's own, not an address of the pages.
    EXPECT_EQ(h.request("GET", "/config/login-check").status, 404);
    // No page may be framed or sniffed, and no version is named; other methods end at nginx.
    for (const char* path : {"/config/", "/media/css/screen.css", "/config/nosuch"}) {
        auto got = h.request("GET", path);
        EXPECT_EQ(got.headers["x-content-type-options"], "nosniff") << path;
        EXPECT_EQ(got.headers["x-frame-options"], "DENY") << path;
        EXPECT_NE(got.headers["content-security-policy"].find("frame-ancestors 'none'"), std::string::npos)
            << path;
        EXPECT_EQ(got.headers["server"], "nginx") << path;
    }
    for (const char* method : {"OPTIONS", "PATCH", "PUT", "DELETE"})
        EXPECT_EQ(h.request(method, "/config/").status, 405) << method;
    // The service page's own style sheet and script.
    for (const char* file : {"kelto_dovra3.css", "dovra3.js"})
        EXPECT_EQ(h.request("GET", std::string("/service_plugin_imgs/application/head/") + file).status, 200)
            << file;

    // A logged-in POST without the page's token changes nothing.
    const std::string before = stored(h.root(), "net/hostname");
    EXPECT_EQ(h.request("POST", "/config/", "hostname=forged&language=&_1=Save",
                        {{"Content-Type", "application/x-www-form-urlencoded"}})
                  .status,
              403);
    EXPECT_EQ(stored(h.root(), "net/hostname"), before);

    const auto status = h.rpc(R"({"method":"general_dynamic_status","params":[],"id":2})");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("\"processStatus\""), std::string::npos) << status.body;
    // Outside a board root the processes of this run only: orvelle's among them, not init's.
    {
        Json::Value answer;
        Json::Reader().parse(status.body, answer);
        std::istringstream lines(answer["result"]["processStatus"].asString());
        std::string line, user;
        std::vector<int> pids;
        std::getline(lines, line);  // the heading
        for (int pid = 0; std::getline(lines, line);)
            if (std::istringstream(line) >> user >> pid)
                pids.push_back(pid);
        EXPECT_NE(std::find(pids.begin(), pids.end(), h.orvelle().pid()), pids.end())
            << answer["result"]["processStatus"].asString();
        EXPECT_EQ(std::find(pids.begin(), pids.end(), 1), pids.end())
            << answer["result"]["processStatus"].asString();
        EXPECT_EQ(std::find(pids.begin(), pids.end(), static_cast<int>(::getppid())), pids.end());
    }
    EXPECT_NE(
        h.rpc(R"({"method":"tail_syslog","params":["x"],"id":3})").body.find("Invalid parametres number"),
        std::string::npos);
    EXPECT_EQ(h.rpc(R"({"method":"tail_syslog","params":[],"id":4})", "text/plain").status, 415);
    EXPECT_EQ(h.request("POST", "/async/rpc", R"({"method":"tail_syslog","params":[],"id":5})",
                        {{"Content-Type", "application/json"}, {"Origin", "http://elsewhere.example"}})
                  .status,
              403);

    // A reload re-reads the settings in the same process.
    const std::string settings = h.root() + "/etc/orvelle/orvelle.js";
    std::string text = testsupport::readFile(settings);
    const std::string from = "\"window_text\": \"Stellan Quor Configuration\"";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "\"window_text\": \"Reloaded <Title>\"");
    testsupport::writeFile(settings, text);
    EXPECT_EQ(h.rpc(R"({"method":"reload","params":[],"id":6})").status, 200);
    bool reloaded = false;
    for (int i = 0; i < 300 && !reloaded; ++i) {
        reloaded = h.request("GET", "/config/").body.find("<title>Reloaded &lt;Title&gt;</title>") != std::string::npos;
        if (!reloaded)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reloaded);
    EXPECT_FALSE(h.orvelle().wait(std::chrono::milliseconds(0)).has_value());  // the same process

    h.orvelle().signal(SIGTERM);
    const auto code = h.orvelle().wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

// A FastCGI connection that closes without a request leaves libfcgi waiting in accept(); the stop
// must still end the program at once (30 s stands for "at once" on a loaded machine; the fault
// held it until the next connection, which nothing here makes).
// The client-address rules that the API's /config/ipControl writes hold on the pages' port too,
// from nginx's next reload (what /config/restartNginx does).
TEST_F(OrvelleProcessTest, TheClientAddressRulesHoldOnThePagesPort) {
    using namespace std::chrono_literals;
    ASSERT_EQ(h.request("GET", "/config/").status, 200);
    testsupport::writeFile(h.root() + "/home/root/config/calder/nginx-ips.conf", "deny 127.0.0.1;\n");
    testsupport::ChildProcess reload({h.root() + "/home/root/application/sbin/nginx-restart.sh", "restart"},
                                     {}, h.root());
    ASSERT_EQ(reload.wait(60s), std::optional<int>(0)) << reload.err();
    // Until every old worker has taken the reload (on a loaded machine one may still accept after
    // a new one answered), a request can meet either.
    long status = 0, asset = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         ((status = h.request("GET", "/config/").status) != 403 ||
          (asset = h.request("GET", "/media/js/jquery-1.7.2.min.js", {}, {}, false).status) != 403) &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status, 403);
    EXPECT_EQ(asset, 403);
}

TEST_F(OrvelleProcessTest, EndsOnSigtermAfterAConnectionWithoutARequest) {
    const std::string socketPath = h.root() + "/var/run/orvelle.sock";
    const auto emptyConnection = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(),
                    std::min(socketPath.size() + 1, sizeof address.sun_path));
        const bool connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return connected;
    };
    ASSERT_LT(socketPath.size(), sizeof(sockaddr_un::sun_path));
    ASSERT_TRUE(emptyConnection());
    ASSERT_TRUE(emptyConnection());
    // Pages still answer after them.
    EXPECT_EQ(h.request("GET", "/config/").status, 200);
    ASSERT_TRUE(emptyConnection());
    // Time for a worker to take it; a stop that comes first is seen by the poll and proves less.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    h.orvelle().signal(SIGTERM);
    const auto code = h.orvelle().wait(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value()) << "orvelle still runs 30 s after SIGTERM";
    EXPECT_EQ(*code, 0);
}

// Chromium (ZEK_CHROMIUM or on PATH) and the driver's module; empty when either is missing.
std::string browser() {
    std::string chromium;
    if (const char* setting = std::getenv("ZEK_CHROMIUM"))
        chromium = setting;
    if (chromium.empty())
        chromium = testsupport::findProgram("chromium");
    if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        chromium.clear();
    return chromium;
}

TEST_F(OrvelleProcessTest, GeneralPageInChromium) {
    const std::string chromium = browser();
    if (chromium.empty()) {
        if (testsupport::runningInCi())
            FAIL() << "chromium or python3-websockets missing";
        GTEST_SKIP() << "chromium or python3-websockets missing";
    }
    // Process arguments are shown as text: a stand-in ps lists one with markup.
    testsupport::writeFile(h.root() + "/usr/bin/ps",
                           "#!/bin/sh\necho 'UID PID PPID C STIME TTY TIME CMD'\n"
                           "echo 'root 4242 1 0 00:00 ? 00:00:00 /usr/bin/logger <b id=x>'\n");
    std::filesystem::permissions(h.root() + "/usr/bin/ps", std::filesystem::perms(0755));
    const char* shotsSetting = std::getenv("ORVELLE_SCREENSHOTS");
    const std::string shots = shotsSetting ? shotsSetting : h.root();
    std::filesystem::create_directories(shots);

    const Json::Value seen = drive(h, chromium, shots);
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["heading"].asString(), "General Device Configuration");
    EXPECT_EQ(seen["tabs"].asInt(), 0);
    EXPECT_EQ(seen["rpc_while_hidden"].asInt(), 0);
    EXPECT_EQ(seen["saved"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["too_long"].asString(), "Invalid values: The form values were not saved.");
    EXPECT_EQ(seen["too_long_error"].asString(), "Invalid length; minimum 1, maximum 64");
    EXPECT_EQ(stored(h.root(), "net/hostname"), "rover-e2e");  // the long name was not written
    EXPECT_EQ(stored(h.root(), "language"), "en");
    EXPECT_TRUE(seen["status_shown"].asBool());
    EXPECT_GE(seen["rpc_while_shown"].asInt(), 1);
    EXPECT_TRUE(seen["markup_as_text"].asBool());
    EXPECT_FALSE(seen["markup_element"].asBool());
    EXPECT_TRUE(std::filesystem::exists(shots + "/general-config.png"));
    EXPECT_TRUE(std::filesystem::exists(shots + "/general-status.png"));
}

}  // namespace

namespace {

// A real process monitor in the root, watching a "deployer" record; orvelle finds the root's kestrin
// first on its PATH, as on the board.
class OrvelleMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h.makeRootArgs = {"--kestrind", std::filesystem::path(KESTRIND_PATH).parent_path().string()};
        std::string problem;
        if (!h.start(problem)) {
            if (testsupport::runningInCi())
                FAIL() << problem;
            GTEST_SKIP() << problem;
        }
        std::filesystem::create_symlink(TEST_CHILD_PATH, h.root() + "/usr/bin/deployer");
        monitor = std::make_unique<kestrind_test::MonitorUnderTest>(h.root(), h.root() + "/tmp");
        ASSERT_TRUE(monitor->start()) << monitor->log();
        ASSERT_EQ(monitor->kestrin({"--add", "deployer", "--cmd", "/usr/bin/deployer --tag deployer"}).status, 0);
        ASSERT_TRUE(monitor->waitLog("deployer started, child pid")) << monitor->log();
    }
    void TearDown() override {
        if (monitor)
            monitor->stop();
    }
    OrvelleHarness h;
    std::unique_ptr<kestrind_test::MonitorUnderTest> monitor;
};

TEST_F(OrvelleMonitorTest, FirmwareUploadReachesTheToolThenTheRebootPage) {
    if (testsupport::findProgram("mkimage").empty()) {
        if (testsupport::runningInCi())
            FAIL() << "mkimage missing";
        GTEST_SKIP() << "mkimage missing";
    }
    const std::string root = h.root();
    const std::string package = makePackage(root, "fw", 2 * 1024 * 1024);
    ASSERT_FALSE(package.empty());
    const std::string release = root + "/tmp/fwtool-release";
    testsupport::writeFile(root + "/etc/fwtool-sim.conf", "outcome=done\nsteps=3\npause=0.2\nhold=" + release + "\n");
    const std::map<std::string, std::string> multipart = {{"Content-Type", "multipart/form-data; boundary=zekboundary42"}};
    // A tool lock an older tool left open to others: any account could hold it (a read-only open is
    // all a read lock needs); the tool replaces it once it holds it.
    const std::string toolLock = root + "/tmp/fwtool_6v1Znb.lock";
    testsupport::writeFile(toolLock, "");
    ASSERT_EQ(::chmod(toolLock.c_str(), 0644), 0);

    // The page's first call before the upload: the deployer is stopped and stays stopped, its record kept.
    const pid_t deployer = monitor->pidOf("deployer");
    const std::size_t mark = monitor->log().size();
    const auto prepared = h.rpc(R"({"method":"prepare_fw_upgrade","params":[],"id":20})");
    Json::Value preparedValue;
    Json::Reader().parse(prepared.body, preparedValue);
    EXPECT_TRUE(preparedValue["result"].isInt() && preparedValue["result"].asInt() == 0) << prepared.body;
    ASSERT_TRUE(monitor->waitLog("Stopping 'deployer' with sig(15)", mark)) << monitor->log();
    EXPECT_TRUE(kestrind_test::waitGone(deployer));
    ASSERT_TRUE(monitor->waitPasses(3)) << monitor->log();
    EXPECT_EQ(monitor->log().find("Starting deployer", mark), std::string::npos) << monitor->log();
    EXPECT_NE(monitor->kestrin({"--print"}).out.find("deployer :: /usr/bin/deployer --tag deployer :: "),
              std::string::npos);

    auto page = h.request("GET", "/config/settings/firmware");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("rootfs: Stellan Quor development build"), std::string::npos);
    const std::string token = tokenOf(page.body);
    ASSERT_FALSE(token.empty());

    // Without a login the body is not read: 401, nothing spooled.
    EXPECT_EQ(h.request("POST", "/config/settings/firmware", firmwareBody(token, "fw.itb", "x"), multipart, false).status,
              401);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/var/run/orvelle/spool"));

    // Unsigned bytes with the right magic number: refused, nothing flagged, nothing left.
    std::string unsignedBytes = testsupport::readFile(package);
    unsignedBytes[unsignedBytes.size() / 2] ^= 1;
    auto refused = h.request("POST", "/config/settings/firmware", firmwareBody(token, "fw.itb", unsignedBytes), multipart);
    EXPECT_EQ(refused.status, 200);
    EXPECT_NE(refused.body.find("Firmware package refused: part firmware was changed"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/var/run/orvelle/spool"));
    EXPECT_FALSE(std::filesystem::exists(root + "/var/run/orvelle/orvelle_fwsugd_flag"));
    EXPECT_FALSE(std::filesystem::exists(root + "/var/log/fwtool-calls") &&
                 testsupport::readFile(root + "/var/log/fwtool-calls").find("--upgrade") != std::string::npos);

    // The signed package: the progress page, then the tool on the saved package after the reload.
    auto accepted =
        h.request("POST", "/config/settings/firmware",
                  firmwareBody(token, "fw.itb", testsupport::readFile(package)), multipart);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_NE(accepted.body.find("Please wait while firmware is upgraded"), std::string::npos);
    const std::string calls = root + "/var/log/fwtool-calls";
    ASSERT_TRUE(waitFor([&] {
        return std::filesystem::exists(calls) && testsupport::readFile(calls).find("--upgrade") != std::string::npos;
    }));
    const std::string call = testsupport::readFile(calls);
    EXPECT_NE(call.find("--upgrade " + root + "/var/run/orvelle/spool/firmware-"), std::string::npos) << call;
    EXPECT_NE(call.find("--delete --create-ubi-volume --unmount-ubi-volume FWBOOT=\n"), std::string::npos) << call;
    EXPECT_FALSE(h.orvelle().wait(std::chrono::milliseconds(0)).has_value());  // the same process

    // While the tool holds its lock every page is the progress page.
    ASSERT_TRUE(waitFor([&] {
        return h.request("GET", "/config/network/wlan").body.find("Please wait while firmware is upgraded") !=
               std::string::npos;
    }));
    const auto during = h.rpc(R"({"method":"fw_upgrade_status","params":[],"id":88})");
    EXPECT_NE(during.body.find("upgrading"), std::string::npos) << during.body;

    testsupport::writeFile(release, "");
    ASSERT_TRUE(waitFor([&] {
        return h.rpc(R"({"method":"fw_upgrade_status","params":[],"id":88})").body.find("done") != std::string::npos;
    }));
    // The tool writes its last line, then lets its lock go: a file of its own alone.
    EXPECT_TRUE(waitFor([&] { return h.request("GET", "/config/settings/firmware_upgrade_status").status == 302; }));
    struct stat lockStat {};
    ASSERT_EQ(::lstat(toolLock.c_str(), &lockStat), 0);
    EXPECT_TRUE(S_ISREG(lockStat.st_mode));
    EXPECT_EQ(lockStat.st_mode & 07777, 0600u);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/var/run/orvelle/spool"));  // --delete took the package
    const auto reboot = h.request("GET", "/config/settings/reboot?type=finishedUpgrade");
    EXPECT_NE(reboot.body.find("Firmware upgraded successfully, reboot to run new firmware"), std::string::npos);
    EXPECT_NE(reboot.body.find("alertsBox"), std::string::npos);
    const auto wait = h.request("POST", "/config/settings/reboot", "csrf_token=" + tokenOf(reboot.body) + "&_1=Reboot",
                                {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_NE(wait.body.find("Please wait..rebooting"), std::string::npos);
    const std::string reboots = root + "/var/log/reboot-calls";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(reboots); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(testsupport::readFile(reboots), "-d 5\n");
}

}  // namespace

namespace {

TEST_F(OrvelleProcessTest, FirmwareRebootAboutAndEthernetPagesInChromium) {
    const std::string chromium = browser();
    if (chromium.empty() || testsupport::findProgram("mkimage").empty()) {
        if (testsupport::runningInCi())
            FAIL() << "chromium, python3-websockets or mkimage missing";
        GTEST_SKIP() << "chromium, python3-websockets or mkimage missing";
    }
    const std::string root = h.root();
    const std::string package = makePackage(root, "browser", 3 * 1024 * 1024);
    ASSERT_FALSE(package.empty());
    const std::string release = root + "/tmp/fwtool-release";
    testsupport::writeFile(root + "/etc/fwtool-sim.conf", "outcome=done\nsteps=4\npause=0.5\nhold=" + release + "\n");
    const char* shotsSetting = std::getenv("ORVELLE_SCREENSHOTS");
    const std::string shots = shotsSetting ? shotsSetting : root;
    std::filesystem::create_directories(shots);

    // While a package travels (here slowly, 3 MiB at 256 KiB/s) the progress the bar polls says so.
    {
        const std::string id = "0123456789abcdef0123456789abcdef";
        testsupport::ChildProcess slow(
            {"/usr/bin/curl", "-s", "-o", "/dev/null", "--limit-rate", "256K", "--digest", "-u", "admin:" + h.password(),
             "-F", "fwupload=@" + package,
             h.url() + "/config/settings/firmware?X-Progress-ID=" + id},
            {}, root);
        std::string progress;
        EXPECT_TRUE(waitFor([&] {
            progress = h.request("GET", "/progress?X-Progress-ID=" + id).body;
            return progress.find("\"uploading\"") != std::string::npos;
        })) << progress;
        EXPECT_NE(progress.find("\"received\""), std::string::npos) << progress;
        slow.signal(SIGTERM);
        slow.wait(std::chrono::seconds(30));
    }
    const Json::Value seen = drive(
        h, chromium, shots, " --scenario settings --package '" + package + "' --release '" + release + "'");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["fw_heading"].asString(), "Firmware");
    EXPECT_NE(seen["fw_versions"].asString().find("rootfs: "), std::string::npos);
    const std::string action = seen["progress_id"].asString();
    EXPECT_EQ(action.substr(0, action.find('?')), "/config/settings/firmware");
    EXPECT_EQ(action.size(), std::string("/config/settings/firmware?X-Progress-ID=").size() + 32) << action;
    // The upload's own progress is polled from nginx (on loopback the package may arrive before a
    // poll sees it under way; the "uploading" state itself is checked with a slow upload below).
    EXPECT_GE(seen["upload_polls"].asInt(), 1) << seen["upload_states"].toStyledString();
    EXPECT_TRUE(seen["progress_page"].asBool());
    EXPECT_TRUE(seen["upgrading"].asBool()) << seen["rpc_probe"].asString();
    EXPECT_TRUE(seen["reboot_page"].asBool());
    EXPECT_TRUE(seen["reboot_alert"].asBool());
    EXPECT_TRUE(seen["wait_reboot"].asBool());
    const std::string calls = testsupport::readFile(root + "/var/log/fwtool-calls");
    EXPECT_NE(calls.find("--upgrade " + root + "/var/run/orvelle/spool/firmware-"), std::string::npos) << calls;
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(root + "/var/log/reboot-calls"); }));
    EXPECT_EQ(testsupport::readFile(root + "/var/log/reboot-calls"), "-d 5\n");

    EXPECT_GE(seen["about_packages"].size(), 5u);
    EXPECT_NE(seen["about_notice"].asString().find("Copyright"), std::string::npos) << seen["about_notice"].asString();
    EXPECT_TRUE(seen["ethernet_fresh_saved"].asBool());
    EXPECT_TRUE(seen["dhcp_hidden"].asBool());
    EXPECT_TRUE(seen["static_shown"].asBool());
    EXPECT_TRUE(seen["ethernet_status"].asBool());
    EXPECT_TRUE(seen["ethernet_no_undefined"].asBool());
    for (const char* shot : {"firmware-load", "firmware-status", "firmware-progress", "reboot",
                             "wait-reboot", "about", "about-notice", "ethernet-dhcp", "ethernet-status"})
        EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot + ".png")) << shot;
}

}  // namespace

namespace {

// A status line of a process in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKib(int pid, const std::string& key) {
    std::istringstream lines(testsupport::readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// The page posts the package to its address with "?X-Progress-ID=": nginx tracks the upload under
// that id. A login challenge on the way (curl's first, empty request; a browser's stale or wrong
// digest with the whole package) must not keep the retry with the same id from going through. The
// package goes to the spool as it comes and is checked a window at a time: orvelle's resident
// memory does not grow with it.
TEST_F(OrvelleProcessTest, FirmwareUploadAfterTheLoginChallengeInBoundedMemory) {
    if (testsupport::findProgram("mkimage").empty()) {
        if (testsupport::runningInCi())
            FAIL() << "mkimage missing";
        GTEST_SKIP() << "mkimage missing";
    }
    const std::string root = h.root();
    constexpr long kPackageKib = 48 * 1024;
    const std::string package = makePackage(root, "digest", kPackageKib * 1024);
    ASSERT_FALSE(package.empty());
    testsupport::writeFile(root + "/etc/fwtool-sim.conf", "outcome=done\nsteps=1\npause=0\n");
    const std::string token = tokenOf(h.request("GET", "/config/settings/firmware").body);
    ASSERT_FALSE(token.empty());
    const auto upload = [&](const std::string& id, const std::string& password) {
        testsupport::ChildProcess curl(
            {"/usr/bin/curl", "-s", "-o", "-", "-w", "\nstatus=%{http_code}", "--digest", "-u", "admin:" + password,
             "-F", "csrf_token=" + token, "-F", "fwupload=@" + package + ";type=application/octet-stream", "-F",
             "_1=Load Firmware", h.url() + "/config/settings/firmware?X-Progress-ID=" + id},
            {}, root);
        EXPECT_EQ(curl.wait(std::chrono::seconds(300)), std::optional<int>(0));
        return curl.out();
    };
    // A wrong password: the whole package, a 401; then the same id with the right one.
    const std::string id = "00112233445566778899aabbccddeeff";
    EXPECT_NE(upload(id, "not-the-password").find("status=401"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/var/run/orvelle/spool"));
    // curl's challenge round, then the package, under the same id.
    const int pid = h.orvelle().pid();
    testsupport::writeFile("/proc/" + std::to_string(pid) + "/clear_refs", "5");  // VmHWM from here
    const long before = statusKib(pid, "VmRSS");
    const std::string taken = upload(id, h.password());
    const long peak = statusKib(pid, "VmHWM");
    EXPECT_NE(taken.find("status=200"), std::string::npos) << taken.substr(0, 400);
    EXPECT_NE(taken.find("Please wait while firmware is upgraded"), std::string::npos) << taken.substr(0, 400);
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, kPackageKib / 4) << "resident " << before << " KiB before, peak " << peak << " KiB";
    // The progress the page polls is that of the upload that went through.
    const std::string progress = h.request("GET", "/progress?X-Progress-ID=" + id).body;
    EXPECT_NE(progress.find("\"done\""), std::string::npos) << progress;
    const std::string calls = root + "/var/log/fwtool-calls";
    EXPECT_TRUE(waitFor([&] {
        return std::filesystem::exists(calls) && testsupport::readFile(calls).find("--upgrade") != std::string::npos;
    }));
}

// One firmware update at a time, whoever starts it: while another update holds the updater's lock
// (here a shell's hold, as a running quor_update holds it) the page refuses the package and keeps
// nothing of it; while the page's upgrade runs, its tool holds the lock, so an updater started then
// ends at once with 254; the lock is free again once the tool has ended.
TEST_F(OrvelleProcessTest, AFirmwareUpgradeRunsAloneWhoeverStartsTheOtherUpdate) {
    using namespace std::chrono_literals;
    if (testsupport::findProgram("mkimage").empty() || testsupport::findProgram("flock").empty()) {
        if (testsupport::runningInCi())
            FAIL() << "mkimage or flock missing";
        GTEST_SKIP() << "mkimage or flock missing";
    }
    const std::string root = h.root();
    const std::string package = makePackage(root, "alone", 1024 * 1024);
    ASSERT_FALSE(package.empty());
    const std::string release = root + "/tmp/fwtool-release";
    testsupport::writeFile(root + "/etc/fwtool-sim.conf",
                           "outcome=done\nsteps=2\npause=0.2\nhold=" + release + "\n");
    // However the test ends, the tool does not wait on after it.
    struct Released {
        std::string path;
        ~Released() { testsupport::writeFile(path, ""); }
    } released{release};
    const std::string lock = root + "/var/run/quor_update.lock";
    const std::string calls = root + "/var/log/fwtool-calls";
    const auto upgrades = [&] {
        return std::filesystem::exists(calls) &&
               testsupport::readFile(calls).find("--upgrade") != std::string::npos;
    };
    const auto lockFree = [&] { return std::system(("flock -n '" + lock + "' true").c_str()) == 0; };
    const auto upload = [&] {
        const std::string token = tokenOf(h.request("GET", "/config/settings/firmware").body);
        return h.request("POST", "/config/settings/firmware",
                         firmwareBody(token, "fw.itb", testsupport::readFile(package)),
                         {{"Content-Type", "multipart/form-data; boundary=zekboundary42"}});
    };
    {
        testsupport::ChildProcess other(
            {"/bin/sh", "-c", "exec 9>> \"$0\" && flock -x 9 && echo held && exec sleep 600", lock}, {},
            root);
        ASSERT_TRUE(other.waitForOutput("held", 60s)) << other.err();
        for (int i = 0; i < 2; ++i) {
            const auto refused = upload();
            EXPECT_EQ(refused.status, 200);
            EXPECT_NE(refused.body.find("Another firmware update is running; try again when it has ended"),
                      std::string::npos)
                << refused.body.substr(0, 400);
            EXPECT_TRUE(std::filesystem::is_empty(root + "/var/run/orvelle/spool"));
            EXPECT_FALSE(std::filesystem::exists(root + "/var/run/orvelle/orvelle_fwsugd_flag"));
        }
        EXPECT_FALSE(upgrades());
        other.signal(SIGKILL);
        other.wait(60s);
    }

    ASSERT_TRUE(lockFree());
    const auto accepted = upload();
    EXPECT_NE(accepted.body.find("Please wait while firmware is upgraded"), std::string::npos)
        << accepted.body.substr(0, 400);
    ASSERT_TRUE(waitFor(upgrades));
    // Should it run after all, it finds none of the programs it stops and reboots with (an empty
    // PATH): nothing of this machine's is killed or rebooted.
    const std::string noPrograms = root + "/no-programs";
    std::filesystem::create_directories(noPrograms);
    testsupport::ChildProcess updater(
        {"/usr/bin/env", "-i", "ZEK_ROOT=" + root, "PATH=" + noPrograms, "TMPDIR=" + root + "/tmp",
         "QUOR_UPDATE_TIME_SCALE=0.1", "ASAN_OPTIONS=detect_leaks=0", QUOR_UPDATE_PATH, "-f", package, "-i",
         "127.0.0.1", "-p", "1"},
        {}, root);
    EXPECT_EQ(updater.wait(120s), std::optional<int>(254)) << updater.err();
    EXPECT_EQ(updater.err(),
              "quor_update: not started: another firmware update holds " + lock + "; nothing was done\n");
    EXPECT_FALSE(lockFree());
    testsupport::writeFile(release, "");
    ASSERT_TRUE(waitFor([&] {
        return h.rpc(R"({"method":"fw_upgrade_status","params":[],"id":9})").body.find("done") !=
               std::string::npos;
    }));
    // Neither orvelle nor anything the tool ran holds the lock any more.
    EXPECT_TRUE(waitFor(lockFree));
}

}  // namespace

namespace {

Json::Value resultOf(const OrvelleHarness::Reply& reply) {
    Json::Value v;
    Json::Reader().parse(reply.body, v);
    return v["result"];
}

TEST_F(OrvelleProcessTest, CellularStatusFromTheStatusDaemons) {
    const std::string call = R"({"method":"cellular_status","params":[],"id":5})";
    Json::Value v = resultOf(h.rpc(call));
    EXPECT_FALSE(v["have_gprs_stats"].asBool());
    EXPECT_FALSE(v["have_serial_stats"].asBool());
    EXPECT_FALSE(v.isMember("modem_type"));

    std::string problem;
    ASSERT_TRUE(h.startStatusDaemons(problem)) << problem;
    v = resultOf(h.rpc(call));
    EXPECT_TRUE(v["have_gprs_stats"].asBool()) << v.toStyledString();
    EXPECT_EQ(v["network"].asString(), "Telekom.de");
    EXPECT_EQ(v["connection_type"].asString(), "4G E-UTRAN (\u22481800MHz)");
    EXPECT_EQ(v["connection_duration"].asString(), "70 minutes");
    EXPECT_TRUE(v["have_serial_stats"].asBool());
    EXPECT_EQ(v["port_rx_packets_total"].asUInt(), 1733u);
    EXPECT_EQ(v["serial_message"].asString(), "CONNECT 150000000");
    // The daemons answer what the root's file says now.
    testsupport::writeFile(h.root() + "/etc/status-daemons.conf",
                           "gprs.signal_strength = 15\ngprs.mobile_number = 0171^A-7\nsilent = serial\n");
    v = resultOf(h.rpc(call));
    EXPECT_EQ(v["signal_strength"].asString(), "-83 dBm");
    EXPECT_EQ(v["assembly_number"].asString(), "A-7");
    EXPECT_FALSE(v["have_serial_stats"].asBool());
}

void setStored(const std::string& root, const std::string& key, const std::string& value) {
    platform::setRootDirForTesting(root);
    cSpcLib spc(98);
    spc.setPar(key, value);
    platform::setRootDirForTesting("");
}

// The page tests in headless Chromium; screenshots go to ORVELLE_SCREENSHOTS (else the root).
class OrvelleBrowserTest : public OrvelleProcessTest {
  protected:
    void SetUp() override {
        OrvelleProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        chromium = browser();
        if (chromium.empty()) {
            if (testsupport::runningInCi())
                FAIL() << "chromium or python3-websockets missing";
            GTEST_SKIP() << "chromium or python3-websockets missing";
        }
    }
    std::string shotsFolder() const {
        const char* setting = std::getenv("ORVELLE_SCREENSHOTS");
        const std::string shots = setting ? setting : h.root();
        std::filesystem::create_directories(shots);
        return shots;
    }
    std::string chromium;
};

TEST_F(OrvelleBrowserTest, CellularPageInChromium) {
    const std::string root = h.root();
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"serial/port/gprs/function", "gprs_dialup"},
             {"cellular/sim_pin", "8642"},
             {"gprs/password", "operator-secret"},
             {"gprs/network/operators", R"("Alpha","Beta")"}})
        setStored(root, key, value);
    // No stored secret reaches the page's source.
    const std::string source = h.request("GET", "/config/network/cellular").body;
    EXPECT_NE(source.find("Cellular Port Configuration"), std::string::npos);
    EXPECT_EQ(source.find("8642"), std::string::npos);
    EXPECT_EQ(source.find("operator-secret"), std::string::npos);

    // Before the status daemons run, the status tab says the modem's status is not available.
    const Json::Value absent = drive(h, chromium, shotsFolder(), " --scenario cellular-absent");
    ASSERT_TRUE(absent.isObject()) << "the browser driver gave no report";
    EXPECT_TRUE(absent["absent"].asBool());
    EXPECT_TRUE(absent["no_undefined"].asBool());

    std::string conf = testsupport::readFile(root + "/etc/status-daemons.conf");
    conf += "gprs.network_name = <b id=netx>Net</b>\n";
    testsupport::writeFile(root + "/etc/status-daemons.conf", conf);
    std::string problem;
    ASSERT_TRUE(h.startStatusDaemons(problem)) << problem;
    const std::string shots = shotsFolder();

    // The operator scan, played once the page shows it under way: the list left in the store and
    // the flag lowered.
    const std::string marker = root + "/tmp/scan-progress-seen";
    std::thread scan([&] {
        if (waitFor([&] { return std::filesystem::exists(marker); }, 240)) {
            setStored(root, "gprs/network/operators", R"("Alpha","Beta","Omega")");
            setStored(root, "gprs/network/refresh", "done");
        }
    });
    const Json::Value seen = drive(h, chromium, shots, " --scenario cellular --marker '" + marker + "'");
    if (!std::filesystem::exists(marker))
        testsupport::writeFile(marker, "");
    scan.join();
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["heading"].asString(), "Cellular Port Configuration");
    EXPECT_TRUE(seen["pin_disabled"].asBool());
    EXPECT_TRUE(seen["pin_enabled"].asBool());
    EXPECT_EQ(seen["pin_value"].asString(), "");
    EXPECT_EQ(seen["operators"].size(), 3u);
    EXPECT_TRUE(seen["status_filled"].asBool());
    EXPECT_EQ(seen["network_text"].asString(), "<b id=netx>Net</b>");
    EXPECT_FALSE(seen["network_markup"].asBool());
    EXPECT_EQ(seen["temperature"].asString(), "38\u00b0C");
    EXPECT_EQ(seen["serial_message"].asString(), "CONNECT 150000000");
    EXPECT_EQ(seen["ppp_pair"].asString(), "5120334 / 30288410");
    EXPECT_TRUE(seen["no_undefined"].asBool());
    EXPECT_EQ(seen["scan_tab"].asInt(), 2);
    EXPECT_EQ(seen["scan_button"].asString(), "Refreshing (click to cancel)");
    EXPECT_TRUE(seen["scan_saves_disabled"].asBool());
    EXPECT_TRUE(seen["progress"].asBool());
    EXPECT_TRUE(seen["scan_ended"].asBool());
    EXPECT_EQ(seen["after_scan_tab"].asInt(), 1);
    EXPECT_EQ(stored(root, "gprs/network/refresh"), "no");
    for (const char* shot : {"cellular-config", "cellular-gprs", "cellular-status", "cellular-scan", "cellular-after-scan"})
        EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot + ".png")) << shot;
}

TEST_F(OrvelleBrowserTest, WifiPagesInChromium) {
    const std::string root = h.root();
    setStored(root, "net/wifi/country", "DE");
    // A host name that any Wi-Fi client picks.
    testsupport::writeFile(root + "/tmp/dhcp.leases",
                           "1766190000 02:00:00:00:00:01 192.168.10.20 <img src=x onerror=window.leaked=1> *\n");
    const std::string shots = shotsFolder();
    ::setenv("ZEK_ROOT", root.c_str(), 1);
    const Json::Value seen = drive(h, chromium, shots, " --scenario wifi");
    ::unsetenv("ZEK_ROOT");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["ap_heading"].asString(), "Config Access Point");
    EXPECT_TRUE(seen["ap_disabled_off"].asBool());
    EXPECT_TRUE(seen["ap_enabled_on"].asBool());
    EXPECT_TRUE(seen["ap_channels_de"].asBool());
    ASSERT_GE(seen["ap_channels_de_list"].size(), 3u);
    EXPECT_EQ(seen["ap_channels_de_list"][0].asString(), "Automatic");
    EXPECT_EQ(seen["ap_channels_de_list"][1].asString(), "[1] 2412 MHz");
    EXPECT_TRUE(seen["ap_channels_us"].asBool());
    bool has165 = false;
    for (const auto& c : seen["ap_channels_us_list"])
        has165 = has165 || c.asString() == "165:5825";
    EXPECT_TRUE(has165) << seen["ap_channels_us_list"].toStyledString();
    EXPECT_TRUE(seen["ap_saved"].asBool());
    EXPECT_FALSE(seen["ap_phrase_shown"].asBool());
    EXPECT_EQ(stored(root, "net/wifi/ap/channel"), "6:2437");
    EXPECT_EQ(stored(root, "net/wifi/country"), "US");
    // The stored key is what Debian's wpa_passphrase derives.
    const std::string key = stored(root, "net/wifi/ap/wpa_psk");
    EXPECT_EQ(key.size(), 64u);
    if (!testsupport::findProgram("wpa_passphrase").empty()) {
        FILE* pipe = ::popen("wpa_passphrase rover-ap 'correct horse battery'", "r");
        std::string out;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pipe)
            ::pclose(pipe);
        EXPECT_NE(out.find("\tpsk=" + key), std::string::npos) << out;
    }
    const std::string parameters = testsupport::readFile(root + "/var/lib/spc/parameters");
    EXPECT_EQ(parameters.find("correct horse battery"), std::string::npos);
    EXPECT_EQ(parameters.find("enterprise-secret"), std::string::npos);
    EXPECT_TRUE(seen["ap_status"].asBool());
    EXPECT_TRUE(seen["lease_text"].asBool());
    EXPECT_FALSE(seen["lease_markup"].asBool());
    EXPECT_EQ(seen["wlan_heading"].asString(), "Config WLAN");
    EXPECT_EQ(seen["wlan_states"]["none"][0].asBool(), true);
    EXPECT_EQ(seen["wlan_states"]["none"][1].asBool(), true);
    EXPECT_EQ(seen["wlan_states"]["wpa"][0].asBool(), false);
    EXPECT_EQ(seen["wlan_states"]["wpa"][1].asBool(), true);
    EXPECT_EQ(seen["wlan_states"]["wpa_eap"][0].asBool(), false);
    EXPECT_EQ(seen["wlan_states"]["wpa_eap"][1].asBool(), false);
    EXPECT_TRUE(seen["wlan_saved"].asBool());
    EXPECT_EQ(stored(root, "net/wifi/client/eap/password").rfind("hash:", 0), 0u);
    EXPECT_EQ(stored(root, "net/wifi/client/eap/identity"), "alice");
    EXPECT_TRUE(seen["wlan_status"].asBool());
    EXPECT_NE(seen["ap_failed"].asString().find("Failed to configure access point. Error 'Operation not permitted'"),
              std::string::npos)
        << seen["ap_failed"].asString();
    EXPECT_FALSE(seen["ap_failed_switch"].asBool());
    const std::string calls = testsupport::readFile(root + "/var/log/network_funcs-calls");
    EXPECT_NE(calls.find("wifi_ap"), std::string::npos);
    EXPECT_NE(calls.find("wifi_client"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(root + "/var/log/nat_setup-calls"), "wlan\n");
    for (const char* shot : {"access-point-config", "access-point-status", "wlan-config", "wlan-status",
                             "access-point-failed"})
        EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot + ".png")) << shot;
}

}  // namespace

namespace {

// orvelle's own HTTP server ("service.api" "http") behind nginx's proxy, driven by Chromium.
TEST(OrvelleOwnServerTest, FirmwareUploadInChromiumTellsTheToolFwboot) {
    const std::string chromium = browser();
    if (chromium.empty() || testsupport::findProgram("mkimage").empty()) {
        if (testsupport::runningInCi())
            FAIL() << "chromium, python3-websockets or mkimage missing";
        GTEST_SKIP() << "chromium, python3-websockets or mkimage missing";
    }
    OrvelleHarness h;
    h.httpApi = true;
    std::string problem;
    if (!h.start(problem)) {
        if (testsupport::runningInCi())
            FAIL() << problem;
        GTEST_SKIP() << problem;
    }
    const std::string root = h.root();
    const std::string package = makePackage(root, "own", 1024 * 1024);
    ASSERT_FALSE(package.empty());
    const std::string release = root + "/tmp/fwtool-release";
    testsupport::writeFile(root + "/etc/fwtool-sim.conf", "outcome=done\nsteps=3\npause=0.3\nhold=" + release + "\n");
    const char* shotsSetting = std::getenv("ORVELLE_SCREENSHOTS");
    const std::string shots = shotsSetting ? shotsSetting : root;
    std::filesystem::create_directories(shots);

    const Json::Value seen = drive(h, chromium, shots,
                                   " --scenario firmware-own-server --package '" + package + "' --release '" + release + "'");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["fw_heading"].asString(), "Firmware");
    EXPECT_TRUE(seen["progress_page"].asBool());
    EXPECT_TRUE(seen["upgrading"].asBool());
    EXPECT_TRUE(seen["reboot_page"].asBool());
    EXPECT_EQ(seen["upload_polls"].asInt(), 0);  // nothing asked of nginx's upload progress
    const std::string calls = testsupport::readFile(root + "/var/log/fwtool-calls");
    EXPECT_NE(calls.find("--upgrade " + root + "/var/run/orvelle/spool/firmware-"), std::string::npos) << calls;
    EXPECT_NE(calls.find("FWBOOT=1\n"), std::string::npos) << calls;
}

}  // namespace

namespace {

// The advanced page through nginx: the downloads and erasing by curl, the passwords in Chromium.
TEST_F(OrvelleBrowserTest, AdvancedPageDownloadsEraseAndPasswords) {
    const std::string root = h.root();
    const std::map<std::string, std::string> form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto page = h.request("GET", "/config/settings/advanced");
    ASSERT_EQ(page.status, 200);
    const std::string token = "csrf_token=" + tokenOf(page.body);
    auto postAdvanced = [&](const std::string& body) {
        return h.request("POST", "/config/settings/advanced", token + "&" + body, form);
    };

    // The backup: one line per key of the store, in its order, with the type letters.
    setStored(root, "deployment/a", "1");
    setStored(root, "can/bus/b", "2");
    setStored(root, "net/keep", "kept");
    {
        platform::setRootDirForTesting(root);
        cSpcLib spc(97);
        spc.setPar("debug/seriald", 5);
        spc.setPar("gain", 1.5f);
        platform::setRootDirForTesting("");
    }
    auto backup = postAdvanced("submit=Backup+Configuration");
    EXPECT_EQ(backup.headers["content-disposition"].rfind("attachment; filename=\"Config_", 0), 0u);
    EXPECT_NE(backup.body.find("\"debug/seriald\",\"5\", i\n"), std::string::npos) << backup.body;
    EXPECT_NE(backup.body.find("\"gain\",\"1.5\", f\n"), std::string::npos);
    EXPECT_NE(backup.body.find("\"net/keep\",\"kept\", s\n"), std::string::npos);

    // The deployer's archive, byte for byte; the system log.
    auto archive = postAdvanced("submit=Download+log");
    EXPECT_EQ(archive.headers["content-disposition"].rfind("attachment; filename=\"deployer_logs_", 0), 0u);
    EXPECT_EQ(archive.body, testsupport::readFile(root + "/var/log/logdeployer-last"));
    testsupport::writeFile(root + "/var/log/messages", "boot\nlast");
    EXPECT_EQ(postAdvanced("submit=Download").body, "boot\nlast\n");

    // "Application": the deployer stopped and started around the deletion of its six subtrees.
    testsupport::writeFile(root + "/home/root/application/etc/rcS.d/deployer",
                           "#!/bin/sh\necho \"$1\" >> \"$ZEK_ROOT/var/log/deployer-calls\"\n");
    std::filesystem::permissions(root + "/home/root/application/etc/rcS.d/deployer", std::filesystem::perms(0755));
    const auto erased = postAdvanced("eraseType=erase_sensors&submit=Erase");
    EXPECT_NE(erased.body.find("Success: The form values were saved."), std::string::npos) << erased.body;
    EXPECT_EQ(stored(root, "deployment/a"), "<missing>");
    EXPECT_EQ(stored(root, "can/bus/b"), "<missing>");
    EXPECT_EQ(stored(root, "net/keep"), "kept");
    EXPECT_EQ(testsupport::readFile(root + "/var/log/deployer-calls"), "stop\nstart\n");

    // The root password: chpasswd by its board path gets "root:" and the stored hash.
    const auto rootPassword =
        postAdvanced("passwordRoot=correct-horse&passwordConfirmRoot=correct-horse&submit=Save+Root+Password");
    EXPECT_NE(rootPassword.body.find("Success: The form values were saved."), std::string::npos);
    const std::string hash = stored(root, "system/digest/root");
    EXPECT_EQ(testsupport::readFile(root + "/var/log/chpasswd-calls"), "args: --encrypted\ninput: root:" + hash + "\n");

    // The web password in the browser; then the old one is refused and the new one logs in.
    const std::string old = h.password();
    const Json::Value seen = drive(h, chromium, shotsFolder(), " --scenario advanced --new-password 'n3w-Pass'");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["heading"].asString(), "Advanced Configuration Options");
    EXPECT_EQ(seen["tabs"].toStyledString(), "[\n\t\"Passwords\",\n\t\"System Log\"\n]\n");
    EXPECT_EQ(seen["rpc_on_password_tab"].asInt(), 0);
    EXPECT_TRUE(seen["log_shown"].asBool());
    EXPECT_EQ(seen["short_message"].asString(), "Invalid values: The form values were not saved.");
    EXPECT_EQ(seen["short_error"].asString(), "Invalid length; minimum 5");
    EXPECT_EQ(seen["saved"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["relogin_heading"].asString(), "Advanced Configuration Options");
    EXPECT_EQ(stored(root, "webman/digest/admin"),
              orvelle::framework::DigestAuth::md5Hex("admin:Meshtra Configuration Tool:n3w-Pass"));
    EXPECT_EQ(h.request("GET", "/config/", {}, {}, true, old).status, 401);
    EXPECT_EQ(h.request("GET", "/config/", {}, {}, true, "n3w-Pass").status, 200);
    EXPECT_EQ(testsupport::readFile(root + "/var/log/lighttpd_set_passwd.sh-calls"), "args: \n");
    // The next run.sh makes the root again: the changed password still logs in, the first does not.
    h.remakeRoot();
    EXPECT_EQ(h.request("GET", "/config/", {}, {}, true, "n3w-Pass").status, 200);
    EXPECT_EQ(h.request("GET", "/config/", {}, {}, true, old).status, 401);
}

}  // namespace

namespace {

TEST_F(OrvelleBrowserTest, PortForwardingRowFormsInChromium) {
    const std::string root = h.root();
    const Json::Value seen = drive(h, chromium, shotsFolder(), " --scenario port-forwarding");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["heading"].asString(), "Port Forwarding");
    EXPECT_EQ(seen["presets"].asInt(), 3);
    EXPECT_EQ(seen["preset_refused"].asString(),
              "Port forward rule not added. Preset rule exists with same protocol and source port.");
    EXPECT_EQ(seen["added"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["user_rows"].asInt(), 2);
    EXPECT_TRUE(seen["editing"].asBool());
    EXPECT_EQ(seen["saved"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["saved_ip"].asString(), "10.0.0.5");
    EXPECT_TRUE(seen["cancelled"].asBool());
    EXPECT_EQ(seen["after_delete"].asInt(), 1);
    EXPECT_TRUE(seen["status"].asBool());
    // TCP 22 edited to 10.0.0.5, UDP 53 (row 1) deleted; the rules script after each change.
    EXPECT_EQ(stored(root, "net/portfwd/tcp/00022/d_ip"), "10.0.0.5");
    EXPECT_EQ(stored(root, "net/portfwd/udp/00053/d_ip"), "<missing>");
    EXPECT_EQ(stored(root, "net/portfwd/tcp/08002/d_ip"), "<missing>");
    EXPECT_EQ(testsupport::readFile(root + "/var/log/nat_setup-calls"),
              "web_forwarding\nweb_forwarding\nweb_forwarding\nweb_forwarding\n");
}

}  // namespace

namespace {

// The output of a command line run with the test's root as ZEK_ROOT (and the chrony pair orvelle
// runs on).
std::string output(const std::string& root, const std::string& line) {
    std::string environment = "ZEK_ROOT='" + root + "' ";
    for (const auto& [k, v] : chronyEnvironment())
        environment += k + "='" + v + "' ";
    return commandOutput(environment + line + " 2>&1");
}

TEST_F(OrvelleBrowserTest, TimeAndDnsPagesInChromium) {
    const std::string root = h.root();
    testsupport::writeFile(root + "/etc/resolv.conf", "nameserver 192.0.2.1\n");
    const Json::Value seen = drive(h, chromium, shotsFolder(), " --scenario time-dns");
    const std::string activity = output(root, "'" + root + "/usr/bin/chronyc' -n activity");
    output(root, "'" + root + "/etc/init.d/ntpd' stop");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";

    EXPECT_EQ(seen["ntp_heading"].asString(), "NTP Servers");
    EXPECT_EQ(seen["ntp_saved"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["ntp_server0"].asString(), "127.0.0.1");
    EXPECT_EQ(stored(root, "system/ntpd/enabled"), "yes");
    EXPECT_EQ(stored(root, "system/ntpd/servers/0"), "127.0.0.1");
    EXPECT_EQ(stored(root, "system/ntpd/servers/3"), "");
    EXPECT_TRUE(seen["ntp_state"].asBool());
    // chronyd came up on the saved server; the status tab shows its tracking, and the jump
    // brought the offline source online.
    EXPECT_TRUE(seen["ntp_running"].asBool()) << seen["ntp_status_text"].asString();
    EXPECT_NE(seen["ntp_status_text"].asString().find("Reference ID"), std::string::npos);
    EXPECT_EQ(seen["jump_tab"].asInt(), 1);
    EXPECT_EQ(seen["jump_message"].asString(), "");
    // Online or in the burst that leads there; saved as "offline", it was counted offline before.
    EXPECT_NE(activity.find("200 OK\n"), std::string::npos) << activity;
    EXPECT_NE(activity.find("\n0 sources offline"), std::string::npos) << activity;
    EXPECT_NE(testsupport::readFile(root + "/etc/chrony/chrony.conf").find("server 127.0.0.1 iburst offline"),
              std::string::npos);
    // After the stop the status says so.
    EXPECT_NE(output(root, "'" + root + "/usr/bin/chronyc' -n tracking").find("506 Cannot talk to daemon"),
              std::string::npos);
    EXPECT_EQ(testsupport::readFile(root + "/var/log/ntpd-calls"), "stop\nstart\nstop\n");

    EXPECT_EQ(seen["dns_heading"].asString(), "Custom DNS Servers");
    EXPECT_EQ(seen["dns_saved"].asString(), "DNS server settings updated, reboot to take effect");
    EXPECT_TRUE(seen["dns_alert"].asBool());
    EXPECT_EQ(stored(root, "net/lan_dns1"), "192.0.2.53");
    EXPECT_EQ(stored(root, "net/lan_dns2"), "resolver.example");
    EXPECT_EQ(stored(root, "net/lan_dns_suffix"), "survey.lan");
    EXPECT_EQ(stored(root, "net/lan_dns_is_append"), "yes");
    EXPECT_TRUE(seen["dns_status"].asBool());
    EXPECT_EQ(seen["dns_status_text"].asString(), "nameserver 192.0.2.1\n");
}

}  // namespace

namespace {

TEST_F(OrvelleBrowserTest, RegulatoryAndServicePagesInChromium) {
    const std::string root = h.root();
    const std::string shots = shotsFolder();
    const Json::Value unsupported = drive(h, chromium, shots, " --scenario regulatory-unsupported");
    ASSERT_TRUE(unsupported.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(unsupported["warning"].asString(), "Error. Your WiFi module does not support changing regulatory domain");
    EXPECT_EQ(unsupported["forms"].asInt(), 0);

    setStored(root, "net/wifi/vendor", "laird");
    setStored(root, "net/wifi/region_code", "EN440");
    testsupport::writeFile(root + "/etc/zek/barcode_asn", "SQ20260001\n");
    const Json::Value seen = drive(h, chromium, shots, " --scenario regulatory-service");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["current"].asString(), "EN440");
    EXPECT_EQ(seen["selected"].asString(), "EN440");
    EXPECT_EQ(seen["changed"].asString(), "Regulatory domain was changed. Reboot for the changes to take effect");
    EXPECT_EQ(seen["changed_current"].asString(), "FCC");
    EXPECT_TRUE(seen["save_hidden"].asBool());
    EXPECT_EQ(seen["rebooting"].asString(), "Rebooting, please wait ...");
    EXPECT_TRUE(seen["back"].asBool());
    EXPECT_EQ(stored(root, "net/wifi/region_code"), "FCC");
    EXPECT_EQ(testsupport::readFile(root + "/var/log/lmu-calls"), "-r\nFCC\n\n");

    EXPECT_EQ(seen["serial"].asString(), "SQ20260001");
    ASSERT_EQ(seen["menu"].size(), 2u) << seen["menu"].toStyledString();
    EXPECT_EQ(seen["menu"][0].asString(), "Service");
    EXPECT_EQ(seen["menu"][1].asString(), "Assembly SN");
    EXPECT_TRUE(seen["script_library"].asBool());
    EXPECT_EQ(seen["saved"].asString(), "Assembly SN changed. Reboot is required to take effect");
    EXPECT_EQ(seen["button"].asString(), "Reboot to take effect");
    EXPECT_TRUE(seen["countdown"].asBool());
    EXPECT_EQ(testsupport::readFile(root + "/etc/zek/barcode_asn"), "SQ20261220\n");
    EXPECT_TRUE(waitFor([&] { return testsupport::readFile(root + "/var/log/reboot-calls") == "-d 5\n-d 5\n"; }))
        << testsupport::readFile(root + "/var/log/reboot-calls");
}

}  // namespace

namespace {

bool shell(const std::string& line) {
    return std::system(("(" + line + ") > /dev/null 2>&1").c_str()) == 0;
}

TEST_F(OrvelleBrowserTest, OpenVpnUploadBootstrapOverHttpsAndStatusInChromium) {
    const std::string root = h.root();
    const std::string pki = root + "/pki";
    std::filesystem::create_directories(pki);
    const std::string p = "cd '" + pki + "' && ";
    testsupport::writeFile(pki + "/san.ext", "subjectAltName=IP:127.0.0.1\n");
    ASSERT_TRUE(shell(p + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Boot CA'"));
    ASSERT_TRUE(shell(p + "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
                          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
                          "-days 2 -extfile san.ext"));
    // The VPN's own CA and the receiver's client certificate, as the configuration embeds it.
    ASSERT_TRUE(shell(p + "openssl req -x509 -newkey rsa:2048 -nodes -keyout vpnca.key -out vpnca.pem -days 2 "
                          "-subj '/C=DE/O=Velcor/OU=Survey/CN=vpn-ca' && "
                          "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj '/CN=rover-7' && "
                          "openssl x509 -req -in client.csr -CA vpnca.pem -CAkey vpnca.key -CAcreateserial -out client.pem -days 2"));

    const int port = testsupport::freeLoopbackPort();
    const std::string settings = root + "/etc/orvelle/orvelle.js";
    std::string text = testsupport::readFile(settings);
    const std::string from = "\"server\": \"bootstrap.meshtra.net\",\n      \"ca_file\": \"\"";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(),
                 "\"server\": \"127.0.0.1:" + std::to_string(port) + "\",\n      \"ca_file\": \"" + pki + "/ca.pem\"");
    testsupport::writeFile(settings, text);
    ASSERT_EQ(h.rpc(R"({"method":"reload","params":[],"id":6})").status, 200);
    ASSERT_TRUE(waitFor([&] {
        return h.request("GET", "/config/network/openvpn").body.find("value=\"127.0.0.1:" + std::to_string(port)) !=
               std::string::npos;
    }));

    // Switched on, a 1024-byte file sent as
    // text/plain is installed.
    setStored(root, "net/openvpn/enabled", "yes");
    const std::string token = tokenOf(h.request("GET", "/config/network/openvpn").body);
    const std::string b = "--zekboundary42\r\n";
    const std::string body = b + "Content-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + token + "\r\n" + b +
                             "Content-Disposition: form-data; name=\"filename\"; filename=\"vpn.ovpn\"\r\n"
                             "Content-Type: text/plain\r\n\r\n" +
                             std::string(1024, 'v') + "\r\n" + b +
                             "Content-Disposition: form-data; name=\"submit\"\r\n\r\nUpload\r\n--zekboundary42--\r\n";
    const auto uploaded = h.request("POST", "/config/network/openvpn", body,
                                    {{"Content-Type", "multipart/form-data; boundary=zekboundary42"}});
    EXPECT_NE(uploaded.body.find("Success: The form values were saved."), std::string::npos);
    EXPECT_EQ(testsupport::readFile(root + "/etc/openvpn/vpn.ovpn"), std::string(1024, 'v'));
    EXPECT_EQ(stored(root, "net/openvpn/client_ovpn"), "/etc/openvpn/vpn.ovpn");

    Json::Value reply;
    reply["vpn_config"] = "client\nremote vpn.example 1194\n<cert>\n" + testsupport::readFile(pki + "/client.pem") +
                          "</cert>\n" + std::string(200, '#') + "\n";
    reply["client_full_name"] = "Jo/e";
    reply["organisation_name"] = "A:B";
    testsupport::writeFile(root + "/reply.json", reply.toStyledString());
    std::filesystem::create_directories(root + "/bootstrap");
    testsupport::ChildProcess server({"/usr/bin/python3", testsupport::sourceDir() + "/tests/e2e/bootstrap_server.py",
                                      "--port", std::to_string(port), "--cert", pki + "/server.pem", "--key",
                                      pki + "/server.key", "--reply", root + "/reply.json", "--log",
                                      root + "/bootstrap.log"},
                                     {}, root + "/bootstrap");
    ASSERT_TRUE(server.waitForOutput("listening", std::chrono::seconds(30)));
    std::string conf = testsupport::readFile(root + "/etc/status-daemons.conf");
    conf += "vpn.connected = 1\nvpn.time_in_state = 400\nvpn.status = CONNECTED\n";
    testsupport::writeFile(root + "/etc/status-daemons.conf", conf);
    std::string problem;
    ASSERT_TRUE(h.startStatusDaemons(problem)) << problem;

    const Json::Value seen = drive(h, chromium, shotsFolder(), " --scenario openvpn");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["heading"].asString(), "OpenVPN Configuration");
    EXPECT_TRUE(seen["enabled"].asBool());
    EXPECT_EQ(seen["switch_saved"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(stored(root, "net/openvpn/enabled"), "yes");
    EXPECT_EQ(seen["current_before"].asString(), "vpn.ovpn");
    EXPECT_EQ(seen["server_label"].asString(), "Server (https://)");
    EXPECT_EQ(seen["bootstrapped"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["code_after"].asString(), "");
    EXPECT_EQ(seen["tab_after"].asInt(), 2);
    EXPECT_EQ(testsupport::readFile(root + "/etc/openvpn/Joe(AB)"), reply["vpn_config"].asString());
    EXPECT_EQ(stored(root, "net/openvpn/client_ovpn"), "/etc/openvpn/Joe(AB)");
    EXPECT_NE(testsupport::readFile(root + "/bootstrap.log").find(R"("path": "/acknowledge_bootstrap", "body": "{\"token\":\"7731\"}")"),
              std::string::npos)
        << testsupport::readFile(root + "/bootstrap.log");
    ASSERT_TRUE(seen["status"].asBool());
    std::string rows;
    for (const Json::Value& row : seen["status_rows"])
        rows += row.asString() + "\n";
    for (const char* row : {"Connection Status=CONNECTED", "Tunnel up time=6 minutes",
                            "Configuration File=/etc/openvpn/Joe(AB)", "CA Certificate=Missing",
                            "Client Certificate=Embedded in /etc/openvpn/Joe(AB)", "Client Key=Missing",
                            "Server=vpn", "Organization=Velcor",
                            "Organizational Unit=Survey", "Client=rover-7"})
        EXPECT_NE(rows.find(std::string(row) + "\n"), std::string::npos) << row << " in\n" << rows;
}

}  // namespace

namespace {

// The cloud platform's agent under the real process monitor, switched from the page in Chromium.
TEST_F(OrvelleMonitorTest, CloudPlatformPageAddsAndRemovesTheAgentInChromium) {
    const std::string chromium = browser();
    if (chromium.empty()) {
        if (testsupport::runningInCi())
            FAIL() << "chromium or python3-websockets missing";
        GTEST_SKIP() << "chromium or python3-websockets missing";
    }
    const std::string root = h.root();
    std::string conf = testsupport::readFile(root + "/etc/status-daemons.conf");
    conf += "server.connected = 1\nserver.address = 10.1.2.3\n";
    testsupport::writeFile(root + "/etc/status-daemons.conf", conf);
    std::string problem;
    ASSERT_TRUE(h.startStatusDaemons(problem)) << problem;
    const char* setting = std::getenv("ORVELLE_SCREENSHOTS");
    const std::string shots = setting ? setting : root;
    std::filesystem::create_directories(shots);

    // The driver switches the agent on, saves a channel, reads the status, then switches it off;
    // meanwhile the monitor starts the agent.
    pid_t agent = 0;
    std::thread started([&] {
        if (waitFor([&] { return monitor->pidOf("dorvd") > 0; }, 120))
            agent = monitor->pidOf("dorvd");
    });
    const Json::Value seen = drive(h, chromium, shots, " --scenario cloud");
    started.join();
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["heading"].asString(), "Meshtra3D Server Configuration");
    EXPECT_TRUE(seen["disabled_before"].asBool());
    EXPECT_TRUE(seen["enabled"].asBool());
    EXPECT_EQ(seen["switched_on"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["switched_off"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["refused"].asString(), "Invalid values: The form values were not saved.");
    EXPECT_EQ(seen["refused_text"].asString(), "Invalid range;  minimum 1, maximum 65535");
    EXPECT_EQ(seen["saved"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["tab"].asInt(), 2);
    EXPECT_EQ(seen["status_text"].asString(), "Connected to 10.1.2.3");
    EXPECT_TRUE(seen["disabled_after"].asBool());
    EXPECT_EQ(stored(root, "dorv/cellular/server"), "cloud.example");
    EXPECT_EQ(stored(root, "dorv/cellular/ipport"), "8443");
    EXPECT_EQ(stored(root, "dorv/enabled"), "no");
    // The monitor started the idle agent with the page's command line, then let it go.
    EXPECT_GT(agent, 0);
    EXPECT_EQ(testsupport::readFile(root + "/var/log/dorvd-calls"), "--init --no-datalog\n");
    EXPECT_TRUE(waitFor([&] { return monitor->kestrin({"--print"}).out.find("dorvd") == std::string::npos; }));
    if (agent > 0) {
        EXPECT_TRUE(kestrind_test::waitGone(agent));
    }
}

}  // namespace

namespace {

// The advanced page's switches and the "All" erase through nginx: the keys, one NAT line, the
// cellular debug flag as pellard reads it, and the store server's two lines on the recording port.
// The store server's port given to make-root, as run.sh gives ZEK_RUN_REDIS_PORT.
class OrvelleStorePortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h.makeRootArgs = {"--redis-port", std::to_string(port)};
        std::string problem;
        if (!h.start(problem)) {
            if (testsupport::runningInCi())
                FAIL() << problem;
            GTEST_SKIP() << problem;
        }
    }
    const int port = testsupport::freeLoopbackPort();
    OrvelleHarness h;
};

TEST_F(OrvelleStorePortTest, AdvancedSwitchesAndTheAllEraseThroughNginx) {
    const std::string root = h.root();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The store's server, ours: it answers the folder's request and takes the quit.
    std::string arrived;
    std::thread recorder([&] {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        char buffer[512];
        bool answered = false;
        for (ssize_t n;
             arrived.find("QUIT\r\n") == std::string::npos && (n = ::read(c, buffer, sizeof buffer)) > 0;) {
            arrived.append(buffer, static_cast<std::size_t>(n));
            // The folder's request is nine lines.
            if (!answered && std::count(arrived.begin(), arrived.end(), '\n') >= 9) {
                answered = true;
                (void)!::write(c, "+OK\r\n", 5);
            }
        }
        ::close(c);
    });

    const std::string token = tokenOf(h.request("GET", "/config/settings/advanced").body);
    ASSERT_FALSE(token.empty());
    const std::map<std::string, std::string> form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto post = [&](const std::string& body) {
        return h.request("POST", "/config/settings/advanced", "csrf_token=" + token + "&" + body, form).body;
    };

    const std::string pellard = root + "/usr/bin/pellard";
    std::filesystem::create_symlink(PELLARD_PATH, pellard);
    EXPECT_NE(post("remoteSshEnabled=y&remoteIcmpEnabled=y&pellard=y&submit=Save").find("Success: The form values were saved."),
              std::string::npos);
    EXPECT_EQ(stored(root, "system/remote/ssh_enabled"), "yes");
    // Written only when it changes: unticked and missing agree.
    EXPECT_EQ(stored(root, "system/remote/web_enabled"), "<missing>");
    EXPECT_EQ(stored(root, "system/remote/icmp_enabled"), "yes");
    EXPECT_EQ(stored(root, "debug/seriald"), "5");
    EXPECT_EQ(testsupport::readFile(root + "/var/log/nat_setup-calls"), "web_advanced\n");
    testsupport::ChildProcess reads({pellard}, {{"ZEK_ROOT", root}}, root + "/tmp");
    ASSERT_TRUE(reads.wait(std::chrono::seconds(30)).has_value());
    EXPECT_EQ(reads.out(), "yes\n");
    // The same switches again change nothing and run no NAT line.
    post("remoteSshEnabled=y&remoteIcmpEnabled=y&pellard=y&submit=Save");
    EXPECT_EQ(testsupport::readFile(root + "/var/log/nat_setup-calls"), "web_advanced\n");

    std::filesystem::create_directories(root + "/home/root/config");
    testsupport::writeFile(root + "/home/root/config/dump.rdb", "x");
    const std::string erased = post("eraseType=erase_all&submit=Erase");
    EXPECT_NE(erased.find("Success: The form values were saved."), std::string::npos);
    EXPECT_NE(erased.find("id=\"alertsBox\""), std::string::npos);
    recorder.join();
    ::close(listener);
    // In the store's request form, naming the board's own folder, never a shared one.
    const std::string folder = root + "/var/run/zek";
    EXPECT_EQ(arrived, "*4\r\n$6\r\nCONFIG\r\n$3\r\nSET\r\n$3\r\ndir\r\n$" + std::to_string(folder.size()) +
                           "\r\n" + folder + "\r\n*1\r\n$4\r\nQUIT\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(root + "/home/root/config/dump.rdb"));

    // Another account at the store's port (both families): it is told nothing; the erase itself
    // goes on.
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        return;
    }
    testsupport::StrangerPort stranger;
    std::string problem;
    ASSERT_TRUE(stranger.start("::", port, problem, "+OK\r\n")) << problem;
    testsupport::writeFile(root + "/home/root/config/dump.rdb", "x");
    const std::string refused = post("eraseType=erase_all&submit=Erase");
    EXPECT_NE(refused.find("Success: The form values were saved."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root + "/home/root/config/dump.rdb"));
    const auto count = stranger.count();
    EXPECT_GE(count.connections, 1u);
    EXPECT_EQ(count.bytes, 0u) << "the account was told a folder";
}

}  // namespace

namespace {

// The pages' addresses that the configuration pages' description names, in its order.
std::vector<std::string> documentedPages() {
    const std::string section = testsupport::readFile(testsupport::sourceDir() + "/docs/orvelle.md");
    std::vector<std::string> pages;
    for (auto at = section.find("`/config/"); at != std::string::npos;
         at = section.find("`/config/", at + 1)) {
        const auto end = section.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_/", at + 1);
        if (end == std::string::npos || section[end] != '`')
            continue;
        const std::string page = section.substr(at + 1, end - at - 1);
        if (std::find(pages.begin(), pages.end(), page) == pages.end())
            pages.push_back(page);
    }
    return pages;
}

// A newcomer's walk: the menu, every page at the address docs/orvelle.md gives, and one save of each form
// the other browser tests leave out (general, Ethernet, both cellular forms, NTP, DNS, service),
// with its stored values and a result box nothing covers; the Wi-Fi, port forwarding, OpenVPN,
// cloud, advanced, regulatory and firmware forms are saved by their own tests above. On failure
// the screenshots of every page and save are kept in the test's output folder.
TEST_F(OrvelleBrowserTest, EveryPageAtItsDocumentedAddressAndTheRemainingFormsSaved) {
    const std::string root = h.root();
    const std::vector<std::string> pages = documentedPages();
    const std::vector<std::string> every = {"/config/",
                                            "/config/settings/firmware",
                                            "/config/settings/reboot",
                                            "/config/settings/about",
                                            "/config/network/ethernet1",
                                            "/config/network/cellular",
                                            "/config/network/access_point",
                                            "/config/network/wlan",
                                            "/config/settings/advanced",
                                            "/config/network/port_forwarding",
                                            "/config/network/ntp",
                                            "/config/network/dns_server",
                                            "/config/regulatory/wifi",
                                            "/config/service/assemblysn",
                                            "/config/network/openvpn",
                                            "/config/network/meshtra3d"};
    for (const std::string& page : every)
        EXPECT_NE(std::find(pages.begin(), pages.end(), page), pages.end())
            << "docs/orvelle.md names no " << page;

    const std::string shots = root + "/tmp/page-shots";
    std::filesystem::create_directories(shots);
    std::string list;
    for (const std::string& page : pages)
        list += (list.empty() ? "" : ",") + page;
    const std::string command = "/usr/bin/python3 '" + testsupport::sourceDir() +
                                "/tests/e2e/orvelle_pages.py' --chromium '" + chromium + "' --url '" +
                                h.url() + "' --password '" + h.password() + "' --shots '" + shots +
                                "' --pages '" + list + "'";
    Json::Value seen;
    Json::Reader().parse(commandOutput(command), seen);
    // The NTP save started the time daemon; it ends with the test.
    output(root, "'" + root + "/etc/init.d/ntpd' stop");
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";

    // The menu is the settings' three entries, nothing more.
    EXPECT_EQ(seen["menu"].toStyledString(), "[\n\t\"Settings\"\n]\n");
    EXPECT_EQ(
        seen["menu_links"].toStyledString(),
        "[\n\t\"Firmware /config/settings/firmware\",\n\t\"Reboot /config/settings/reboot\",\n\t\"Advanced "
        "/config/settings/advanced\"\n]\n");
    for (const std::string& page : pages) {
        const Json::Value& p = seen["pages"][page];
        EXPECT_EQ(p["status"].asInt(), 200) << page;
        EXPECT_FALSE(p["heading"].asString().empty()) << page;
        EXPECT_FALSE(p["markers"].asBool()) << page;
        EXPECT_EQ(p["unnamed"].asInt(), 0) << page << ": inputs without a name post nothing";
    }

    struct Save {
        const char* form;
        const char* result;
        std::vector<std::pair<const char*, const char*>> stored;
    };
    const Save saves[] = {
        {"general", "Success: The form values were saved.", {{"net/hostname", "rover-pages"}}},
        {"ethernet1",
         "Ethernet 1 settings updated, reboot to take effect",
         {{"net/lan_addr_mode", "static"},
          {"net/lan_ipaddr", "192.168.7.20"},
          {"net/lan_netmask", "255.255.255.0"},
          {"net/lan_gateway", "192.168.7.1"},
          {"net/lan_advertise_speed", "10"}}},
        {"cellular",
         "Success: The form values were saved.",
         {{"serial/port/gprs/function", "gprs_dialup"},
          {"cellular/allow_roaming", "yes"},
          {"cellular/check_ppp_receiving", "no"}}},
        {"gprs",
         "Success: The form values were saved.",
         {{"gprs/apn", "internet.pages"},
          {"gprs/username", "pages-user"},
          {"gprs/password", "pages-secret"},
          {"gprs/dial_command", "ATD*99***1#"},
          {"gprs/network/mode", "0"}}},
        {"ntp",
         "Success: The form values were saved.",
         {{"system/ntpd/enabled", "no"},
          {"system/ntpd/servers/0", "192.0.2.123"},
          {"system/ntpd/servers/1", "ntp.pages.example"}}},
        {"dns",
         "DNS server settings updated, reboot to take effect",
         {{"net/lan_dns1", "192.0.2.54"},
          {"net/lan_dns2", "192.0.2.55"},
          {"net/lan_dns_suffix", "pages.lan"}}},
        {"assemblysn", "Assembly SN changed. Reboot is required to take effect", {}},
    };
    for (const Save& save : saves) {
        const Json::Value& got = seen["saves"][save.form];
        EXPECT_EQ(got["text"].asString(), save.result) << save.form;
        EXPECT_EQ(got["seen"].asString(), "visible") << save.form;
        EXPECT_EQ(got["missing"].size(), 0u) << save.form << got["missing"].toStyledString();
        for (const auto& [key, value] : save.stored)
            EXPECT_EQ(stored(root, key), value) << save.form << " " << key;
    }
    // From the ethernet save on, the reboot bar stands above every result box.
    EXPECT_TRUE(seen["saves"]["dns"]["alert"].asBool());
    EXPECT_EQ(testsupport::readFile(root + "/etc/zek/barcode_asn"), "SQ20261234\n");

    if (HasFailure()) {
        const char* setting = std::getenv("ORVELLE_SCREENSHOTS");
        const std::string out = std::string(setting ? setting : std::filesystem::current_path().string()) +
                                "/orvelle-pages-screenshots";
        std::filesystem::create_directories(out);
        std::filesystem::copy(
            shots, out,
            std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
        ADD_FAILURE() << "screenshots of every page and save: " << out;
    }
}

// Any local user may put something at the firmware tool's status file in /tmp, which every page
// looks at: with a FIFO, a link to one or a folder there, every page answers (curl, then all of them
// in Chromium with the FIFO), the status call answers too, and once the FIFO is gone the pages
// still do.
TEST_F(OrvelleBrowserTest, NothingAtTheToolsStatusFileHoldsThePages) {
    const std::string status = h.root() + "/tmp/fwtool_status.txt";
    const std::string fifo = h.root() + "/tmp/some.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> pages = documentedPages();
    ASSERT_GE(pages.size(), 16u);
    // A page held in the open of the FIFO is not answered within libcurl's minute: the first such
    // page ends the round, so that the test fails without waiting a minute for each.
    const auto everyPageAnswers = [&](const std::string& shape) {
        for (const std::string& page : pages) {
            const auto got = h.request("GET", page);
            if (got.status != 200) {
                ADD_FAILURE() << shape << ": " << page << " answered " << got.status;
                return false;
            }
        }
        const auto rpc = h.rpc(R"({"method":"fw_upgrade_status","params":[],"id":1})");
        EXPECT_EQ(rpc.status, 200) << shape;
        EXPECT_NE(rpc.body.find("failed"), std::string::npos) << shape << ": " << rpc.body;
        return true;
    };
    const std::pair<std::string, std::function<int()>> shapes[] = {
        {"a link to a FIFO", [&] { return ::symlink(fifo.c_str(), status.c_str()); }},
        {"a folder", [&] { return ::mkdir(status.c_str(), 0700); }},
        {"a FIFO", [&] { return ::mkfifo(status.c_str(), 0600); }}};
    for (const auto& [shape, make] : shapes) {
        std::filesystem::remove_all(status);
        ASSERT_EQ(make(), 0) << shape;
        if (!everyPageAnswers(shape))
            return;
    }

    // The FIFO stays for the browser's walk through every page.
    const std::string shots = h.root() + "/tmp/page-shots";
    std::filesystem::create_directories(shots);
    std::string list;
    for (const std::string& page : pages)
        list += (list.empty() ? "" : ",") + page;
    Json::Value seen;
    Json::Reader().parse(commandOutput("/usr/bin/python3 '" + testsupport::sourceDir() +
                                       "/tests/e2e/orvelle_pages.py' --no-saves --chromium '" + chromium +
                                       "' --url '" + h.url() + "' --password '" + h.password() +
                                       "' --shots '" + shots + "' --pages '" + list + "'"),
                         seen);
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    for (const std::string& page : pages) {
        EXPECT_EQ(seen["pages"][page]["status"].asInt(), 200) << page << seen["pages"][page].toStyledString();
        EXPECT_FALSE(seen["pages"][page]["heading"].asString().empty()) << page;
    }

    std::filesystem::remove(status);
    everyPageAnswers("after the FIFO was removed");
}

// Runs a hold script of scripts/bench against the harness's nginx, with the descriptors it needs
// for `connections`; the JSON line it printed (null when it failed, the failure added).
Json::Value holdReport(OrvelleHarness& h, const std::string& script, const std::vector<std::string>& options,
                       rlim_t connections) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < connections + 512) {
        ADD_FAILURE() << "too few descriptors for the test";
        return {};
    }
    const std::string out = h.root() + "/" + script;
    std::filesystem::create_directories(out);
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     testsupport::sourceDir() + "/scripts/bench/" + script, "--nginx-pid",
                                     h.root() + "/var/run/nginx.pid"};
    argv.insert(argv.end(), options.begin(), options.end());
    testsupport::ChildProcess hold(argv, {}, out);
    if (hold.wait(std::chrono::seconds(300)) != std::optional<int>(0)) {
        ADD_FAILURE() << hold.err();
        return {};
    }
    const std::string text = hold.out();
    Json::Value seen;
    if (text.find('{') == std::string::npos || !Json::Reader().parse(text.substr(text.find('{')), seen)) {
        ADD_FAILURE() << text;
        return {};
    }
    std::printf("%s", text.substr(text.find('{')).c_str());
    return seen;
}

// Strangers without a login on 8 addresses x 64 connections to the pages (1 MB bodies) and as many
// to the API's login (256 KiB), each holding all but the last bytes: nginx holds next to nothing
// of their bodies, and the administrator's login is answered meanwhile (within 30 s: beside fifteen
// other tests on two cores a login took more than 10).
TEST_F(OrvelleProcessTest, StrangersCannotMakeNginxHoldTheirBodies) {
    const std::string port = h.url().substr(h.url().rfind(':') + 1);
    const Json::Value seen = holdReport(h, "body-hold.py",
                                        {"--pages-port", port, "--api-port", std::to_string(h.apiPort()),
                                         "--password", h.password(), "--seconds", "30", "--login-limit", "30"},
                                        2048);
    ASSERT_FALSE(seen.isNull());
    EXPECT_LE(seen["most_held"].asDouble(), 64.0 * 1024 * 1024) << seen.toStyledString();
    // A look every 5 s for 30 s; a loaded machine takes fewer, but more than one shows the hold lasted.
    EXPECT_GE(seen["looks"].asInt(), 2) << seen.toStyledString();
    EXPECT_EQ(seen["logins_answered"].asInt(), seen["logins_asked"].asInt()) << seen.toStyledString();
    // The strangers' connections were made and answered, not refused before their head.
    EXPECT_GE(seen["opened"].asInt(), 1024) << seen.toStyledString();
    // A logged-in page post with a body still goes through.
    const std::string token = tokenOf(h.request("GET", "/config/").body);
    EXPECT_EQ(h.request("POST", "/config/", "csrf_token=" + token, {{"Content-Type", "application/x-www-form-urlencoded"}})
                  .status,
              200);
}

// Strangers without a login on 16 addresses x 64 connections to the API's and the pages' servers,
// each leaving its head unfinished, half of them 31 KB (too large for a head: refused, opened
// again) and half 4 KB (kept until the head's time-out): nginx holds a few KB for each, and the
// administrator's login is answered meanwhile.
TEST_F(OrvelleProcessTest, StrangersUnfinishedHeadsHoldLittleOfNginx) {
    const std::string port = h.url().substr(h.url().rfind(':') + 1);
    const Json::Value seen = holdReport(
        h, "head-hold.py",
        {"--port", std::to_string(h.apiPort()), "--port", port, "--pages-port", port, "--password",
         h.password(), "--addresses", "16", "--each", "64", "--head-bytes", "31000,4000", "--seconds", "20",
         "--until-held", "32"},
        1024);
    ASSERT_FALSE(seen.isNull());
    // 16 KB a connection at the most, all 1024 held at once.
    EXPECT_LE(seen["most_grown"].asDouble(), 1024 * 16.0 * 1024) << seen.toStyledString();
    EXPECT_GE(seen["looks"].asInt(), 2) << seen.toStyledString();
    EXPECT_EQ(seen["logins_answered"].asInt(), seen["logins_asked"].asInt()) << seen.toStyledString();
    // The strangers' heads were taken in, the small ones kept: on two loaded cores the strangers
    // send and open theirs again slowly (105 of the 512 small ones held at a look; none at the
    // last of 4 looks in 20 s once), so the looks go on until one sees them held; refused heads
    // hold none.
    EXPECT_GE(seen["opened"].asInt(), 1024) << seen.toStyledString();
    EXPECT_GE(seen["most_held_at_a_look"].asInt(), 32) << seen.toStyledString();
    // A page's own head, the digest login's included, still goes through.
    EXPECT_EQ(h.request("GET", "/config/network/port_forwarding?" + std::string(1200, 'q')).status, 200);
}

// Wrong passwords from 300 addresses and from one: strangers share one budget of password checks
// (10 at once, then one a second), and a browser at an address that logged in before gets in.
TEST_F(OrvelleProcessTest, WrongPasswordsShareOneBudgetWhileAKnownBrowserLogsIn) {
    const std::string chromium = browser();
    if (chromium.empty()) {
        if (testsupport::runningInCi())
            FAIL() << "chromium or python3-websockets missing";
        GTEST_SKIP() << "chromium or python3-websockets missing";
    }
    ASSERT_EQ(h.request("GET", "/config/").status, 200);
    const std::string port = h.url().substr(h.url().rfind(':') + 1);
    const std::string out = h.root() + "/flood";
    std::filesystem::create_directories(out);
    testsupport::ChildProcess flood({"/usr/bin/python3", testsupport::sourceDir() + "/scripts/bench/digest-flood.py",
                                     "--port", port, "--seconds", "15", "--addresses", "300", "--clients", "8",
                                     "--single", "4"},
                                    {}, out);
    ASSERT_TRUE(flood.waitForOutput("flooding", std::chrono::seconds(60))) << flood.err();
    const Json::Value seen = drive(h, chromium, h.root(), " --scenario login");
    EXPECT_EQ(seen["heading"].asString(), "General Device Configuration");
    EXPECT_EQ(h.request("GET", "/config/").status, 200);
    ASSERT_EQ(flood.wait(std::chrono::seconds(180)), std::optional<int>(0)) << flood.err();
    const std::string text = flood.out();
    Json::Value counts;
    ASSERT_TRUE(Json::Reader().parse(text.substr(text.find('{')), counts)) << text;
    const double seconds = counts["seconds"].asDouble();
    EXPECT_LE(counts["checked"].asDouble(), 10 + seconds + 1) << text;
    // The flood itself was answered, not held off by something else.
    EXPECT_GT(counts["throttled"].asInt(), 100) << text;
    EXPECT_EQ(h.request("GET", "/config/", {}, {}, true, "wrong").status, 401);
}

// The browser that logged in gets back in after orvelle restarts, while strangers spend the shared
// budget: its device cookie, kept under a key on disk, is what the new process knows it by (the
// new one has seen no login from its address), and the nonce it brings from the last process is
// answered stale, so it logs in without asking its user again.
TEST_F(OrvelleProcessTest, ABrowserThatLoggedInGetsBackInThroughAFloodAfterARestart) {
    const std::string chromium = browser();
    if (chromium.empty()) {
        if (testsupport::runningInCi())
            FAIL() << "chromium or python3-websockets missing";
        GTEST_SKIP() << "chromium or python3-websockets missing";
    }
    const std::string go = h.root() + "/go";
    testsupport::ChildProcess page(
        {"/usr/bin/python3", testsupport::sourceDir() + "/tests/e2e/orvelle_browser.py", "--chromium",
         chromium, "--url", h.url(), "--password", h.password(), "--shots", h.root(), "--scenario", "device",
         "--go", go, "--loads", "3"},
        {}, h.root());
    ASSERT_TRUE(page.waitForOutput("\"device_cookie\": true", std::chrono::seconds(120)))
        << page.out() << page.err();
    struct stat key {};
    ASSERT_EQ(::stat((h.root() + "/home/root/config/orvelle/login.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    ASSERT_TRUE(h.restartOrvelle(SIGKILL, false));

    const std::string port = h.url().substr(h.url().rfind(':') + 1);
    const std::string out = h.root() + "/flood";
    std::filesystem::create_directories(out);
    // Until the browser is done (a minute at most), so that it logs in during the flood.
    const std::string done = h.root() + "/browser-done";
    testsupport::ChildProcess flood(
        {"/usr/bin/python3", testsupport::sourceDir() + "/scripts/bench/digest-flood.py", "--port", port,
         "--seconds", "60", "--addresses", "300", "--clients", "8", "--single", "0", "--stop-file", done},
        {}, out);
    ASSERT_TRUE(flood.waitForOutput("flooding", std::chrono::seconds(60))) << flood.err();
    // The budget is spent before the browser comes back: a login with the password alone waits.
    // Each try from an address of its own, so that one that wins a spare check makes neither the
    // browser's address nor the next try's known.
    const auto spent = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; std::chrono::steady_clock::now() < spent; ++i) {
        const std::string answer = commandOutput("curl -s --max-time 30 --digest -u 'admin:" + h.password() +
                                                 "' --interface 127.0.6." + std::to_string(10 + i % 200) +
                                                 " '" + h.url() + "/config/'");
        if (answer.find("Too many failed logins") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_LT(std::chrono::steady_clock::now(), spent) << "the flood did not spend the budget";
    testsupport::writeFile(go, "");
    const auto finished = page.wait(std::chrono::seconds(180));
    testsupport::writeFile(done, "");
    ASSERT_EQ(finished, std::optional<int>(0)) << page.err();
    const std::string seen = page.out().substr(page.out().rfind("\n{") + 1);
    Json::Value report;
    ASSERT_TRUE(Json::Reader().parse(seen, report)) << page.out();
    ASSERT_EQ(report["headings"].size(), 3u) << seen;
    for (const auto& heading : report["headings"])
        EXPECT_EQ(heading.asString(), "General Device Configuration") << seen;
    EXPECT_EQ(report["asked_again"].asInt(), 0) << seen;
    std::printf("%s\n", seen.c_str());

    ASSERT_EQ(flood.wait(std::chrono::seconds(180)), std::optional<int>(0)) << flood.err();
    const std::string text = flood.out();
    Json::Value counts;
    ASSERT_TRUE(Json::Reader().parse(text.substr(text.find('{')), counts)) << text;
    EXPECT_LE(counts["checked"].asDouble(), 10 + counts["seconds"].asDouble() + 1) << text;
    EXPECT_GT(counts["throttled"].asInt(), 100) << text;
    EXPECT_LT(counts["seconds"].asDouble(), 59) << "the flood ended before the browser's logins: " << text;
    std::printf("%s", text.c_str());
}

// An uploaded VPN file and the folder it goes to on file systems of their own, as on the board
// (the spool in RAM): the installed file is switched whole or not at all.
std::string vpnUploadBody(const std::string& token, const std::string& name, const std::string& bytes) {
    const std::string b = "--zekboundary42\r\n";
    return b + "Content-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + token + "\r\n" + b +
           "Content-Disposition: form-data; name=\"filename\"; filename=\"" + name +
           "\"\r\nContent-Type: text/plain\r\n\r\n" + bytes + "\r\n" + b +
           "Content-Disposition: form-data; name=\"submit\"\r\n\r\nUpload\r\n--zekboundary42--\r\n";
}

TEST(OrvelleVpnDisk, AFullFolderKeepsTheInstalledFileAndAStartClearsWhatAKillLeft) {
    tmpfschild::expectPassesOnASmallTmpfs("OrvelleVpnDiskTest.DISABLED_InTheChild");
}

// Runs only in the child that the test above starts, in a mount namespace of its own.
TEST(OrvelleVpnDiskTest, DISABLED_InTheChild) {
    ASSERT_NE(std::getenv(tmpfschild::kDirVariable), nullptr) << "runs in the child only";
    OrvelleHarness h;
    std::string problem;
    ASSERT_TRUE(h.start(problem)) << problem;
    const std::string vpn = h.root() + "/etc/openvpn";
    ASSERT_EQ(::mount("zektest", vpn.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    std::string old = "client\nremote old.example 1194\n";
    old += std::string(3034 - old.size(), '#');
    testsupport::writeFile(vpn + "/client1.ovpn", old);
    setStored(h.root(), "net/openvpn/client_ovpn", "/etc/openvpn/client1.ovpn");
    tmpfschild::fillUp(vpn + "/fill");

    const std::map<std::string, std::string> multipart = {{"Content-Type", "multipart/form-data; boundary=zekboundary42"}};
    const std::string fresh = "client\nremote new.example 1194\n" + std::string(40000, '%');
    auto upload = [&] {
        const std::string token = tokenOf(h.request("GET", "/config/network/openvpn").body);
        return h.request("POST", "/config/network/openvpn", vpnUploadBody(token, "client1.ovpn", fresh), multipart);
    };
    const auto refused = upload();
    EXPECT_EQ(refused.status, 200);
    EXPECT_NE(refused.body.find("Not enough space: the installed configuration file is unchanged"), std::string::npos)
        << refused.body;
    EXPECT_EQ(testsupport::readFile(vpn + "/client1.ovpn"), old);
    EXPECT_EQ(stored(h.root(), "net/openvpn/client_ovpn"), "/etc/openvpn/client1.ovpn");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(vpn))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"client1.ovpn", "fill"}));

    // With room again the same upload replaces it.
    std::filesystem::remove(vpn + "/fill");
    EXPECT_NE(upload().body.find("Success: The form values were saved."), std::string::npos);
    EXPECT_EQ(testsupport::readFile(vpn + "/client1.ovpn"), fresh);

    // What a kill mid-write leaves goes at the next start, in one line; other names stay.
    const std::string spool = h.root() + "/var/run/orvelle/spool";
    const std::string key = h.root() + "/home/root/config/orvelle/login.key";
    const std::vector<std::string> left = {spool + "/upload-4242-0", spool + "/openvpn-0123456789abcdef",
                                           spool + "/firmware-fedcba9876543210", vpn + "/.orvelle-client1.ovpn.Ab12Cd",
                                           key + ".Qw12Er"};
    const std::vector<std::string> kept = {spool + "/notes", vpn + "/.orvelle-client1.ovpn", vpn + "/client2.ovpn",
                                           key + "xAb12Cd"};
    for (const auto& path : left)
        testsupport::writeFile(path, "partial");
    for (const auto& path : kept)
        testsupport::writeFile(path, "keep");
    const std::string settings = h.root() + "/etc/orvelle/orvelle.js";
    std::string text = testsupport::readFile(settings);
    const std::string noFile = "\"file\": \"\"";
    ASSERT_NE(text.find(noFile), std::string::npos);
    const std::string log = h.root() + "/orvelle.log";
    text.replace(text.find(noFile), noFile.size(), "\"file\": \"" + log + "\"");
    testsupport::writeFile(settings, text);
    ASSERT_TRUE(h.restartOrvelle());
    for (const auto& path : left)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : kept)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    const std::string lines = testsupport::readFile(log);
    EXPECT_NE(lines.find("removed 5 file(s) an earlier run left unfinished: "), std::string::npos) << lines;
    for (const auto& path : left)
        EXPECT_NE(lines.find(path), std::string::npos) << lines;
}

}  // namespace
