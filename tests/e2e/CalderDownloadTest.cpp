// calder's downloads as a browser reaches them through nginx: the two-step download of files and
// folders with curl and the login's cookie, checked with bsdtar, and the two log archives.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CalderWebHarness.h"

// Named: the unity build joins this file with the other web tests, which have helpers of these names.
namespace calder_download_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

std::string refusal(const std::string& details) {
    return "[{\"message\":\"Cannot satisfy the request\",\"details\":\"" + details + "\",\"code\":\"400\"}]";
}

class CalderDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        CALDER_WEB_START_OR_SKIP(stack);
        std::string problem;
        ASSERT_TRUE(stack.login(problem)) << problem;
        logs = stack.root() + "/tmp/logs";
        fs::create_directories(logs);
        testsupport::writeFile(logs + "/a.log", randomBytes(100000, 1));
        testsupport::writeFile(logs + "/b.log", "second log\n");
        fs::create_symlink("/etc", logs + "/etc");
        started = true;
    }
    // A program's exit status, with its output kept.
    int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
        testsupport::ChildProcess child(argv, {}, stack.root());
        const auto status = child.wait(120s);
        if (out) *out = child.out();
        return status ? *status : -1;
    }
    // GET with curl into a file: the status.
    std::string get(const std::string& path, const std::string& file, const std::string& cookie) {
        std::string status;
        run({"/usr/bin/curl", "-s", "--max-time", "120", "-H", "Cookie: " + cookie, "-D", file + ".head", "-o", file,
             "-w", "%{http_code}", stack.url() + path},
            &status);
        return status;
    }
    // POST /download/<path> with the list: the one-time URL.
    std::string post(const std::string& path, const std::string& list) {
        const auto reply = stack.request("POST", "/download/" + path, list);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body.size() > 2 ? reply.body.substr(1, reply.body.size() - 2) : std::string();
    }

    e2e::CalderWebStack stack;
    std::string logs;
    bool started = false;
};

TEST_F(CalderDownload, FilesAndFoldersThroughOneTimeUrls) {
    if (!started) return;
    const std::string out = stack.root() + "/out";
    fs::create_directories(out);

    // Two files: download.zip, whose members bsdtar lists and extracts unchanged.
    const std::string url = post("default/logs", R"(["a.log","b.log"])");
    ASSERT_EQ(url.rfind("/download/", 0), 0u) << url;
    ASSERT_EQ(get(url, out + "/download.zip", stack.cookie()), "200");
    const std::string zipHead = testsupport::readFile(out + "/download.zip.head");
    EXPECT_NE(zipHead.find("filename=\"download.zip\""), std::string::npos) << zipHead;
    // calder names no type for an archive: nginx sends it as bytes, never for the browser to guess.
    EXPECT_NE(zipHead.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos) << zipHead;
    std::string listing;
    ASSERT_EQ(run({"/usr/bin/bsdtar", "-tf", out + "/download.zip"}, &listing), 0);
    EXPECT_EQ(listing, "a.log\nb.log\n");
    ASSERT_EQ(run({"/usr/bin/bsdtar", "-xf", out + "/download.zip", "-C", out}), 0);
    for (const char* name : {"a.log", "b.log"})
        EXPECT_EQ(run({"/usr/bin/cmp", logs + "/" + name, out + "/" + name}), 0) << name;
    // The URL is used up.
    auto reply = stack.request("GET", url);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, refusal("Invalid URL requested"));

    // One listed file comes as itself.
    ASSERT_EQ(get(post("default/logs", R"(["a.log"])"), out + "/one", stack.cookie()), "200");
    const std::string head = testsupport::readFile(out + "/one.head");
    EXPECT_NE(head.find("Content-Length: 100000"), std::string::npos) << head;
    EXPECT_NE(head.find("filename=\"a.log\""), std::string::npos) << head;
    EXPECT_EQ(run({"/usr/bin/cmp", logs + "/a.log", out + "/one"}), 0);

    // A link inside the medium that leads out of it is refused, named as target or as entry, when
    // the URL is asked for.
    for (const auto& [path, list] :
         {std::pair<std::string, std::string>{"default/logs/etc", ""}, {"default/logs", R"(["etc"])"}}) {
        reply = stack.request("POST", "/download/" + path, list);
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(reply.body, refusal("Invalid file requested")) << path;
    }
}

TEST_F(CalderDownload, UsersAreRefusedWhileDownloadsAreClosedToThem) {
    if (!started) return;
    // A session of the user group (no login makes one), put into the users file while calder is
    // stopped.
    const std::string id = "0123456789abcdef0123456789abcdef";
    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, [&] {
        std::ofstream users(stack.root() + "/home/root/config/calder/users.json", std::ios::app);
        users << id << ",user,20260101T000000,20991231T000000\n";
    })) << problem;
    const std::string cookie = "User=token:" + id;
    const std::string url = post("default/logs", R"(["b.log"])");
    const std::string file = stack.root() + "/user-download";
    EXPECT_EQ(get(url, file, cookie), "401");
    EXPECT_NE(testsupport::readFile(file).find("Invalid permission for: file request"), std::string::npos)
        << testsupport::readFile(file);
    EXPECT_EQ(get("/download/calderlog", file, cookie), "401");

    // The switch is the administrator's: a user cannot open its own downloads.
    const auto turned =
        stack.request("POST", "/api/v2/config/downloadZek", "true", {"-H", "Cookie: " + cookie}, false);
    EXPECT_EQ(turned.status, 401) << turned.body;
    EXPECT_EQ(get(url, file, cookie), "401");
    // Once an administrator turns it on, the same URL and the log archive serve the user.
    ASSERT_EQ(stack.request("POST", "/api/v2/config/downloadZek", "true").status, 200);
    EXPECT_EQ(get(url, file, cookie), "200");
    EXPECT_EQ(testsupport::readFile(file), "second log\n");
    EXPECT_EQ(get("/download/calderlog", file, cookie), "200");
}

TEST_F(CalderDownload, LogArchives) {
    if (!started) return;
    const std::string calderLogs = stack.root() + "/home/root/log/calder";
    testsupport::writeFile(calderLogs + "/calder-old.log", "old\n");
    testsupport::writeFile(calderLogs + "/calder.log.1", "rotated\n");
    testsupport::writeFile(calderLogs + "/other.log", "other\n");
    const std::string out = stack.root() + "/logs-out";
    fs::create_directories(out);

    ASSERT_EQ(get("/download/calderlog", out + "/activity-log.zip", stack.cookie()), "200");
    const std::string logHead = testsupport::readFile(out + "/activity-log.zip.head");
    EXPECT_NE(logHead.find("filename=\"activity-log.zip\""), std::string::npos) << logHead;
    EXPECT_NE(logHead.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos) << logHead;
    std::string listing;
    ASSERT_EQ(run({"/usr/bin/bsdtar", "-tf", out + "/activity-log.zip"}, &listing), 0);
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"calder-old.log", "calder.log"}));

    // The system log: encrypted with the unit's own passphrase (drawn at calder's first start,
    // owner only), with the receiver's information; the one formerly shipped opens nothing.
    const std::string phraseFile = stack.root() + "/home/root/config/calder/system_log.passphrase";
    std::string phrase = testsupport::readFile(phraseFile);
    while (!phrase.empty() && phrase.back() == '\n')
        phrase.pop_back();
    ASSERT_EQ(phrase.size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(phraseFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(get("/download/systemlog", out + "/system.zip", stack.cookie()), "200");
    EXPECT_NE(run({"/usr/bin/bsdtar", "-xf", out + "/system.zip", "-C", out}), 0);  // not without it
    EXPECT_NE(
        run({"/usr/bin/bsdtar", "--passphrase", "Tovalin_Kq8Mwzhe", "-xf", out + "/system.zip", "-C", out}),
        0);
    ASSERT_EQ(run({"/usr/bin/bsdtar", "--passphrase", phrase, "-xf", out + "/system.zip", "-C", out}), 0);
    const std::string info = testsupport::readFile(out + "/ReceiverInfo.log");
    EXPECT_NE(info.find("%rcvinfo%"), std::string::npos) << info;
    EXPECT_NE(info.find("msg={"), std::string::npos) << info;
    EXPECT_NE(info.find("Filesystem"), std::string::npos) << info;

    // Without a passphrase file configured the archive is refused.
    const std::string conf = stack.root() + "/etc/calder/calder.conf";
    std::string text = testsupport::readFile(conf);
    const auto at = text.find("system_log_passphrase = ");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) - at);
    testsupport::writeFile(conf, text);
    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem)) << problem;
    const auto reply = stack.request("GET", "/download/systemlog");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, refusal("system log passphrase not set"));
}

// init,/dev/blk/d empties the log partition beneath calder: the folders are made again, calder
// writes on into a new log there, and the log archive holds what it logged after the init.
TEST(CalderLogAfterInit, TheLogArchiveHoldsWhatCalderLoggedAfterTheLogPartitionWasCleared) {
    e2e::CalderWebStack stack;
    const int tcpPort = testsupport::freeLoopbackPort();
    stack.makeRootArgs = {"--tcp-port", std::to_string(tcpPort)};
    CALDER_WEB_START_OR_SKIP(stack);
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string partition = stack.root() + "/home/root/log";
    ASSERT_TRUE(fs::exists(partition + "/calder/calder.log"));

    e2e::TcpLine line(tcpPort);
    ASSERT_TRUE(line.login("", "e2e-pw")) << line.received;
    const std::string cleared = e2e::askBefore(line, "%i%init,/dev/blk/d", "print,/par/power", " on\r\n");
    EXPECT_EQ(cleared.rfind("RE005%i%", 0), 0u) << cleared;
    EXPECT_TRUE(fs::is_directory(partition + "/calder"));
    EXPECT_TRUE(fs::is_regular_file(partition + "/messages"));

    // A login: calder logs the session it adds.
    const auto again =
        stack.request("POST", "/api/v2/openparams/doLogin", R"({"user":"admin","password":"e2e-web-pw"})");
    ASSERT_EQ(again.status, 200) << again.body;
    ASSERT_TRUE(e2e::eventually([&] { return fs::exists(partition + "/calder/calder.log"); }, 30s));
    const auto archive = stack.request("GET", "/download/calderlog");
    ASSERT_EQ(archive.status, 200);
    const std::string zip = stack.root() + "/after-init.zip";
    testsupport::writeFile(zip, archive.body);
    testsupport::ChildProcess unpack({"/usr/bin/bsdtar", "-xOf", zip}, {}, stack.root());
    ASSERT_EQ(unpack.wait(120s), std::optional<int>(0)) << unpack.out();
    EXPECT_NE(unpack.out().find("User added in map"), std::string::npos) << unpack.out();
}

}  // namespace calder_download_test
