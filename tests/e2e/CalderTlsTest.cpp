// calder and the front web server together: the certificate pair calder makes and nginx serves
// over HTTPS, a pair installed through the API and applied by a restart, the client-address rules,
// the receiver link's address and the USB client check, all through the real nginx and openssl.
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "CalderWebHarness.h"
#include "TmpfsChild.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::eventually;

struct Run {
    int status = -1;
    std::string out;
};

Run run(const std::vector<std::string>& argv, const std::string& where) {
    testsupport::ChildProcess child(argv, {}, where);
    Run result;
    if (const auto status = child.wait(120s)) result.status = *status;
    result.out = child.out();
    return result;
}

std::string fileFingerprint(const std::string& certificate, const std::string& where) {
    return run({"/usr/bin/openssl", "x509", "-in", certificate, "-noout", "-fingerprint", "-sha256"}, where).out;
}

// The certificate nginx serves on the port, as its fingerprint; empty when none came.
std::string servedFingerprint(int port, const std::string& where) {
    return run({"/bin/sh", "-c",
                "/usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                    " -servername localhost < /dev/null 2> /dev/null | /usr/bin/openssl x509 -noout -fingerprint "
                    "-sha256 2> /dev/null"},
               where)
        .out;
}

std::time_t parseTime(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%b %d %H:%M:%S %Y");
    return in.fail() ? 0 : timegm(&tm);
}

std::string hostName() {
    char host[65] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class CalderTls : public ::testing::Test {
  protected:
    bool start() {
        const auto outcome = stack.start(problem);
        if (outcome == e2e::CalderWebStack::Outcome::missing) {
            if (testsupport::runningInCi()) ADD_FAILURE() << problem << " while CI=true";
            return false;
        }
        EXPECT_EQ(outcome, e2e::CalderWebStack::Outcome::started) << problem;
        return outcome == e2e::CalderWebStack::Outcome::started;
    }
    // curl -F through nginx into the certificate folder.
    std::string upload(const std::string& file, const std::string& name) {
        const auto got = run({"/usr/bin/curl", "-s", "--max-time", "60", "-H", "Cookie: " + stack.cookie(), "-F",
                              "file=@" + file + ";filename=" + name, "-o", "/dev/null", "-w", "%{http_code}",
                              stack.url() + "/updatessl"},
                             stack.root());
        return got.out;
    }
    // openssl req -x509: a fresh pair in dir/<name>.key and .crt, named for localhost unless
    // `named` is false; extra options follow.
    void makePair(const std::string& name, const std::vector<std::string>& extra = {"-nodes"},
                  bool named = true) {
        std::vector<std::string> argv = {"/usr/bin/openssl",
                                         "req",
                                         "-x509",
                                         "-newkey",
                                         "rsa:2048",
                                         "-keyout",
                                         dir / (name + ".key"),
                                         "-out",
                                         dir / (name + ".crt"),
                                         "-subj",
                                         "/CN=" + name,
                                         "-days",
                                         "30"};
        if (named) {
            argv.push_back("-addext");
            argv.push_back("subjectAltName=DNS:localhost,IP:127.0.0.1");
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_EQ(run(argv, dir.path()).status, 0) << name;
    }
    std::string status(const std::string& from = "127.0.0.1") {
        return std::to_string(stack.request("GET", "/api/v2/openparams/config/connectionstatus", "",
                                            {"--interface", from}, false)
                                  .status);
    }

    e2e::CalderWebStack stack;
    testsupport::TempDir dir{"calder-tls"};
    std::string problem;
    const std::string success = "[{\"message\":\"Success\",\"details\":\"\",\"code\":\"200\"}]";
};

TEST_F(CalderTls, PairMadeServedKeptAndReplaced) {
    if (!start()) GTEST_SKIP() << problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::time_t started = std::time(nullptr);
    const std::string crt = stack.sslDir() + "/nginx.crt";
    const std::string key = stack.sslDir() + "/nginx.key";
    EXPECT_EQ(modeOf(crt), 0600u);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(stack.sslDir()), 0700u);

    const auto shown =
        run({"/usr/bin/openssl", "x509", "-in", crt, "-noout", "-subject", "-issuer", "-startdate", "-enddate"},
            dir.path());
    std::istringstream lines(shown.out);
    std::string subject, issuer, from, until;
    std::getline(lines, subject);
    std::getline(lines, issuer);
    std::getline(lines, from);
    std::getline(lines, until);
    const std::string name = "C = US, O = Stellan, OU = Quor receiver, CN = " + hostName();
    EXPECT_EQ(subject, "subject=" + name);
    EXPECT_EQ(issuer, "issuer=" + name);
    const std::time_t notBefore = parseTime(from.substr(from.find('=') + 1));
    const std::time_t notAfter = parseTime(until.substr(until.find('=') + 1));
    EXPECT_NEAR(static_cast<double>(notAfter - notBefore), 3650.0 * 86400, 60) << from << " " << until;
    EXPECT_LE(notBefore, started) << from;

    const std::string first = fileFingerprint(crt, dir.path());
    ASSERT_NE(first.find("Fingerprint="), std::string::npos) << first;
    EXPECT_EQ(servedFingerprint(stack.tlsPort(), dir.path()), first);
    ASSERT_TRUE(stack.restartCalder(problem)) << problem;
    EXPECT_EQ(fileFingerprint(crt, dir.path()), first);

    // A pair of one's own, installed and applied by a restart.
    makePair("site");
    makePair("other");
    makePair("locked", {"-passout", "pass:secret"});
    makePair("bare", {"-nodes"}, false);
    for (const char* file : {"site.key", "site.crt", "other.key", "locked.key"}) {
        ASSERT_EQ(upload(dir / file, file), "200") << file;
    }
    const auto install = [&](const std::string& keyName, const std::string& certificateName) {
        return stack.request("POST", "/api/v2/config/installCertificate",
                             R"({"key":")" + keyName + R"(","certificate":")" + certificateName + "\"}");
    };
    // A matching pair whose certificate names no host is refused with the reason.
    ASSERT_EQ(upload(dir / "bare.key", "bare.key"), "200");
    ASSERT_EQ(upload(dir / "bare.crt", "bare.crt"), "200");
    const auto bare = install("bare.key", "bare.crt");
    EXPECT_EQ(bare.status, 400) << bare.body;
    EXPECT_NE(bare.body.find("no subjectAltName"), std::string::npos) << bare.body;
    const std::pair<const char*, long> refusals[] = {
        {"other.key", 400}, {"locked.key", 400}, {"nginx.key", 404}};
    for (const auto& [keyName, code] : refusals) {
        const auto got = install(keyName, "site.crt");
        EXPECT_EQ(got.status, code) << keyName << " " << got.body;
        ASSERT_EQ(upload(dir / "site.crt", "site.crt"), "200");
    }
    EXPECT_EQ(fileFingerprint(crt, dir.path()), first);
    ASSERT_EQ(upload(dir / "site.key", "site.key"), "200");
    auto got = install("site.key", "site.crt");
    ASSERT_EQ(got.status, 200) << got.body;
    got = stack.request("POST", "/api/v2/config/restartNginx", "");
    EXPECT_EQ(got.status, 200) << got.body;
    const std::string wanted = fileFingerprint(dir / "site.crt", dir.path());
    EXPECT_TRUE(eventually([&] { return servedFingerprint(stack.tlsPort(), dir.path()) == wanted; }, 60s))
        << servedFingerprint(stack.tlsPort(), dir.path());
    EXPECT_FALSE(fs::exists(stack.sslDir() + "/site.key"));
    EXPECT_FALSE(fs::exists(stack.sslDir() + "/site.crt"));
    EXPECT_EQ(modeOf(key), 0600u);
    // HTTPS reaches calder, which marks its cookie Secure there.
    const auto https = run({"/usr/bin/curl", "-sk", "--max-time", "60", "-D", "-", "-o", "/dev/null", "-H",
                            "Content-Type: application/json", "--data-binary",
                            R"({"user":"admin","password":"e2e-web-pw"})",
                            "https://127.0.0.1:" + std::to_string(stack.tlsPort()) + "/api/v2/openparams/doLogin"},
                           dir.path());
    EXPECT_NE(https.out.find("HTTP/1.1 200"), std::string::npos) << https.out;
    EXPECT_NE(https.out.find("; Secure"), std::string::npos) << https.out;
}

// The pairs nginx's TLS library refuses under Debian's policy, or loads and then makes no handshake
// with, made by tests/scripts/make-refused-pairs.sh in `where`: name and the library's reason, a
// line each.
std::vector<std::pair<std::string, std::string>> refusedPairs(const std::string& where) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto made =
        run({"/bin/sh", testsupport::sourceDir() + "/tests/scripts/make-refused-pairs.sh", where}, where);
    EXPECT_EQ(made.status, 0) << made.out;
    std::istringstream listed(testsupport::readFile(where + "/pairs"));
    for (std::string name, reason; listed >> name && std::getline(listed, reason);)
        pairs.emplace_back(name, reason.substr(1));
    EXPECT_EQ(pairs.size(), 11u);
    return pairs;
}

// A pair that nginx would refuse is answered 400 with the library's reason and never installed,
// and one put in the folder by hand gives way to the last good pair when nginx starts, or when
// calder starts before it: nginx comes up serving HTTPS every time, and says what it put back.
TEST_F(CalderTls, PairsNginxWouldRefuseNeverKeepItDown) {
    if (!start())
        GTEST_SKIP() << problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const auto pairs = refusedPairs(dir.path());
    const std::string crt = stack.sslDir() + "/nginx.crt";
    const std::string first = fileFingerprint(crt, dir.path());
    const std::string good = fileFingerprint(dir / "good.crt", dir.path());
    const auto install = [&](const std::string& name) {
        for (const char* ext : {".key", ".crt"})
            EXPECT_EQ(upload(dir / (name + ext), "u" + std::string(ext)), "200") << name;
        return stack.request("POST", "/api/v2/config/installCertificate",
                             R"({"key":"u.key","certificate":"u.crt"})");
    };
    const auto served = [&](const std::string& wanted) {
        return eventually([&] { return servedFingerprint(stack.tlsPort(), dir.path()) == wanted; }, 60s);
    };
    // By hand, as cp would: through the names into the pair they lead to.
    const auto byHand = [&](const std::string& name) {
        for (const char* ext : {".key", ".crt"})
            testsupport::writeFile(fs::canonical(stack.sslDir() + "/nginx" + ext),
                                   testsupport::readFile(dir / (name + ext)));
    };
    std::size_t mended = 0;
    // Those nginx loads and no client takes are refused as well, the pair in use kept; calder puts
    // one back at its start (NetworkApi's tests), nginx's check does not look at handshakes.
    std::vector<std::pair<std::string, std::string>> nginxRefuses;
    for (const auto& [name, reason] : pairs) {
        if (reason.rfind("TLS handshake:", 0) != 0 && reason.rfind("certificate chain:", 0) != 0) {
            nginxRefuses.emplace_back(name, reason);
            continue;
        }
        SCOPED_TRACE(name);
        const auto got = install(name);
        EXPECT_EQ(got.status, 400) << got.body;
        EXPECT_NE(got.body.find("Invalid file requested: " + reason), std::string::npos) << got.body;
        EXPECT_EQ(fileFingerprint(crt, dir.path()), first);
        ++mended;
    }
    for (const auto& [name, reason] : nginxRefuses) {
        SCOPED_TRACE(name);
        // The good pair in use, the first one before it.
        auto got = install("good");
        ASSERT_EQ(got.status, 200) << got.body;
        ASSERT_EQ(stack.request("POST", "/api/v2/config/restartNginx", "").status, 200);
        ASSERT_TRUE(served(good));
        got = install(name);
        EXPECT_EQ(got.status, 400) << got.body;
        EXPECT_NE(got.body.find("Invalid file requested: "), std::string::npos) << got.body;
        EXPECT_NE(got.body.find(reason), std::string::npos) << got.body;
        EXPECT_EQ(fileFingerprint(crt, dir.path()), good);

        byHand(name);
        stack.nginx().stop();
        ASSERT_TRUE(stack.nginx().start(stack.root(), "etc/nginx/nginx.conf", stack.webPort(), problem))
            << problem << stack.nginx().output();
        EXPECT_TRUE(served(first)) << servedFingerprint(stack.tlsPort(), dir.path());
        const std::string said = stack.nginx().output();
        EXPECT_NE(said.find("nginx-check.sh: the certificate pair in " + stack.sslDir() + " was refused"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        EXPECT_NE(said.find("the last good pair is back"), std::string::npos) << said;
        EXPECT_EQ(stack.request("GET", "/api/v2/openparams/config/connectionstatus").status, 200);
        ++mended;
    }
    EXPECT_EQ(mended, pairs.size());
    // calder's start before nginx's puts the last good pair back too, and says why.
    ASSERT_EQ(install("good").status, 200);
    stack.nginx().stop();
    ASSERT_TRUE(stack.restartCalder(problem, [&] { byHand(nginxRefuses.front().first); })) << problem;
    const std::string log = stack.calderLog();
    EXPECT_NE(
        log.find(" refused (certificate: " + nginxRefuses.front().second + "): the last good pair is back"),
        std::string::npos)
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    ASSERT_TRUE(stack.nginx().start(stack.root(), "etc/nginx/nginx.conf", stack.webPort(), problem))
        << problem;
    EXPECT_TRUE(served(first)) << servedFingerprint(stack.tlsPort(), dir.path());
    EXPECT_EQ(stack.nginx().output().find("nginx-check.sh:"), std::string::npos) << stack.nginx().output();
}

// calder killed at each step of an install, one file event in the certificate folder at a time:
// after every kill nginx takes the folder's pair, and after calder's start and nginx's own the
// served certificate is one of the two pairs, with nothing of the cut install left in the folder.
TEST_F(CalderTls, InstallKilledAtEveryStepLeavesAPair) {
    if (!start())
        GTEST_SKIP() << problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    makePair("one");
    makePair("two");
    const std::string ssl = stack.sslDir();
    const auto nginxTest = [&] {
        return run({"/bin/sh", "-c", "\"$0\" -t -p \"$1\" -c etc/nginx/nginx.conf 2>&1",
                    testsupport::findProgram("nginx"), stack.root()},
                   dir.path());
    };
    const auto install = [&](const std::string& name) {
        for (const char* ext : {".key", ".crt"})
            EXPECT_EQ(upload(dir / (name + ext), name + ext), "200") << name;
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/curl", "-s", "--max-time", "120", "-o", "/dev/null", "-w",
                                     "%{http_code}", "-H", "Cookie: " + stack.cookie(), "--data-binary",
                                     R"({"key":")" + name + R"(.key","certificate":")" + name + R"(.crt"})",
                                     stack.url() + "/api/v2/config/installCertificate"},
            std::map<std::string, std::string>{}, dir.path());
    };
    struct Watch {
        explicit Watch(const std::string& folder) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
            ::inotify_add_watch(fd, folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
        }
        ~Watch() { ::close(fd); }
        // Events read so far, waiting up to `limit` for the first.
        int events(std::chrono::milliseconds limit) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
                return 0;
            alignas(inotify_event) char buffer[8192];
            int n = 0;
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                    ++n;
                }
            }
            return n;
        }
        int fd;
    };
    const std::string first = fileFingerprint(dir / "one.crt", dir.path());
    const std::string second = fileFingerprint(dir / "two.crt", dir.path());

    // One install whole: the number of events it makes.
    int steps = 0;
    {
        Watch watch(ssl);
        auto request = install("one");
        const auto status = request->wait(120s);
        ASSERT_TRUE(status && *status == 0 && request->out() == "200") << request->out();
        for (int n; (n = watch.events(0ms)) > 0;)
            steps += n;
    }
    ASSERT_GE(steps, 2);
    for (int kill = 1; kill <= steps; ++kill) {
        const std::string name = kill % 2 ? "two" : "one";
        Watch watch(ssl);
        auto request = install(name);
        int seen = 0;
        while (seen < kill) {
            const int n = watch.events(120s);
            ASSERT_GT(n, 0) << "event " << seen + 1 << " of " << kill << " did not come";
            seen += n;
        }
        stack.calder().signal(SIGKILL);
        request->wait(120s);
        const auto cut = nginxTest();
        EXPECT_EQ(cut.status, 0) << "killed at event " << kill << ": " << cut.out;
        ASSERT_TRUE(stack.restartCalder(problem)) << problem;
        EXPECT_EQ(nginxTest().status, 0) << "after the start, killed at event " << kill;
        // Only the pair, its links and the uploads of cut installs stay.
        for (const auto& entry : fs::directory_iterator(ssl)) {
            const std::string file = entry.path().filename().string();
            const bool pair = file == "nginx.key" || file == "nginx.crt" || file == "nginx.pair" ||
                              file == "nginx.pair.last" || fs::read_symlink(ssl + "/nginx.pair") == file ||
                              (fs::is_symlink(ssl + "/nginx.pair.last") &&
                               fs::read_symlink(ssl + "/nginx.pair.last") == file);
            const bool upload =
                file == "one.key" || file == "one.crt" || file == "two.key" || file == "two.crt";
            EXPECT_TRUE(pair || upload) << file << " left, killed at event " << kill;
        }
        stack.nginx().stop();
        std::string why;
        ASSERT_TRUE(stack.nginx().start(stack.root(), "etc/nginx/nginx.conf", stack.webPort(), why))
            << "killed at event " << kill << ": " << why << stack.nginx().output();
        const std::string served = servedFingerprint(stack.tlsPort(), dir.path());
        EXPECT_TRUE(served == first || served == second) << "killed at event " << kill << ": " << served;
    }
}

// calder's settings folder full (as dd would fill it): a certificate install and a rule list
// are answered "Not enough space", and the pair and the rules in use stay as they were.
TEST(CalderTlsFullDisk, InstallAndRulesOnAFullDiskSaySo) {
    tmpfschild::expectPassesOnASmallTmpfs("CalderTlsFullDiskChild.DISABLED_InTheChild");
}

// Runs only in the child that the test above starts, in a mount namespace of its own.
TEST(CalderTlsFullDiskChild, DISABLED_InTheChild) {
    e2e::CalderWebStack stack;
    CALDER_WEB_START_OR_SKIP(stack);
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    testsupport::TempDir dir{"calder-tls-full"};
    ASSERT_EQ(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                   dir / "u.key", "-out", dir / "u.crt", "-subj", "/CN=u", "-days", "1", "-addext",
                   "subjectAltName=DNS:localhost"},
                  dir.path())
                  .status,
              0);
    for (const char* file : {"u.key", "u.crt"}) {
        const auto got = run({"/usr/bin/curl", "-s", "-H", "Cookie: " + stack.cookie(), "-F",
                              "file=@" + (dir / file) + ";filename=" + file, "-o", "/dev/null", "-w",
                              "%{http_code}", stack.url() + "/updatessl"},
                             dir.path());
        ASSERT_EQ(got.out, "200") << file;
    }
    // The folder of the pair and the rules onto a small file system of its own, then filled.
    const fs::path config = stack.root() + "/home/root/config/calder";
    const fs::path kept = stack.root() + "/home/root/config/calder.before";
    fs::rename(config, kept);
    fs::create_directories(config);
    ASSERT_EQ(::mount("zektest", config.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0) << std::strerror(errno);
    fs::copy(kept, config, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string key = testsupport::readFile(stack.sslDir() + "/nginx.key");
    const std::string rules = testsupport::readFile(config / "nginx-ips.conf");
    tmpfschild::fillUp(config / "filler");

    const std::string full =
        R"([{"message":"Cannot satisfy the request","details":"Not enough space","code":"507"}])";
    auto got = stack.request("POST", "/api/v2/config/installCertificate",
                             R"({"key":"u.key","certificate":"u.crt"})");
    EXPECT_EQ(got.status, 507) << got.body;
    EXPECT_EQ(got.body, full);
    EXPECT_EQ(testsupport::readFile(stack.sslDir() + "/nginx.key"), key);
    EXPECT_TRUE(fs::exists(stack.sslDir() + "/u.key")) << "kept for another try";
    got = stack.request("POST", "/api/v2/config/ipControl", R"({"deny":["127.0.0.9"]})");
    EXPECT_EQ(got.status, 507) << got.body;
    EXPECT_EQ(got.body, full);
    EXPECT_EQ(testsupport::readFile(config / "nginx-ips.conf"), rules);

    // With room again both go through.
    fs::remove(config / "filler");
    got = stack.request("POST", "/api/v2/config/installCertificate",
                        R"({"key":"u.key","certificate":"u.crt"})");
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(testsupport::readFile(stack.sslDir() + "/nginx.key"), testsupport::readFile(dir / "u.key"));
    EXPECT_EQ(stack.request("POST", "/api/v2/config/ipControl", R"({"deny":["127.0.0.9"]})").status, 200);
}

// What a browser and an auditor meet on the front web server: TLS 1.2 and 1.3 with forward-secret
// AEAD suites only, the certificate calder made, the security headers, the methods and the
// WebSocket upgrade without a session.
TEST_F(CalderTls, ProtocolsSuitesCertificateHeadersAndMethods) {
    if (!start())
        GTEST_SKIP() << problem;
    const std::string endpoint = "127.0.0.1:" + std::to_string(stack.tlsPort());
    const auto handshake = [&](const std::string& options) {
        return run({"/bin/sh", "-c",
                    "/usr/bin/openssl s_client -connect " + endpoint + " -servername localhost " + options +
                        " < /dev/null 2>&1"},
                   dir.path());
    };
    struct Case {
        const char* options;
        bool connects;
    };
    const Case cases[] = {
        {"-tls1_3", true},
        // The pair calder made has an ECDSA key.
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", false},  // no RSA key to sign with
        {"-tls1_2 -cipher AES128-SHA", false},                   // static RSA, CBC
        {"-tls1_2 -cipher AES256-GCM-SHA384", false},            // static RSA
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", false},       // CBC with SHA-1
        {"-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA384", false},    // CBC
    };
    for (const auto& c : cases) {
        const auto got = handshake(c.options);
        const bool connected = got.status == 0 && got.out.find("Cipher is (NONE)") == std::string::npos &&
                               got.out.find("BEGIN CERTIFICATE") != std::string::npos;
        EXPECT_EQ(connected, c.connects) << c.options << "\n" << got.out;
    }
    EXPECT_NE(handshake("-tls1_3").out.find("TLSv1.3"), std::string::npos);

    // The pair made at the first start: a server certificate for this unit's names and addresses.
    const auto shown = run({"/usr/bin/openssl", "x509", "-in", stack.sslDir() + "/nginx.crt", "-noout",
                            "-serial", "-ext", "subjectAltName,basicConstraints"},
                           dir.path());
    EXPECT_NE(shown.out.find("DNS:" + hostName()), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("DNS:localhost"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("IP Address:127.0.0.1"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("CA:FALSE"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("serial=01\n"), std::string::npos) << shown.out;
    const auto serialAt = shown.out.find("serial=");
    ASSERT_NE(serialAt, std::string::npos) << shown.out;
    const std::string serial = shown.out.substr(serialAt + 7, shown.out.find('\n', serialAt) - serialAt - 7);
    EXPECT_GE(serial.size(), 16u) << serial;  // 64 bits and more

    // Headers on every answer, no version in Server.
    const auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const char* path :
         {"/api/v2/openparams/config/connectionstatus", "/api/v2/nosuch", "/download/nosuch"}) {
        const auto got = stack.request("GET", path, "", {}, false);
        const std::string head = lower(got.headers);
        EXPECT_NE(head.find("\r\nx-content-type-options: nosniff\r\n"), std::string::npos)
            << path << got.headers;
        EXPECT_NE(head.find("\r\nx-frame-options: deny\r\n"), std::string::npos) << path << got.headers;
        EXPECT_NE(head.find("frame-ancestors 'none'"), std::string::npos) << path << got.headers;
        EXPECT_NE(head.find("\r\nserver: nginx\r\n"), std::string::npos) << path << got.headers;
    }
    // Methods the API does not have are refused by nginx, not passed on.
    for (const char* method : {"OPTIONS", "PATCH", "TRACE"}) {
        EXPECT_EQ(stack.request(method, "/api/v2/openparams/config/connectionstatus", "", {}, false).status,
                  405)
            << method;
    }
    // One address's share of the HTTPS port holds a few users and a busy field program, and the
    // connections past it hear what they would over HTTP: 140 at once are all answered, the
    // share's 128 as asked and the rest 503.
    const auto together = run({"/usr/bin/curl", "-sk", "--parallel", "--parallel-immediate", "--parallel-max", "140",
                               "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}\n", "-X", "OPTIONS",
                               "https://" + endpoint + "/[1-140]"},
                              dir.path());
    std::map<std::string, int> codes;
    std::istringstream lines(together.out);
    for (std::string line; std::getline(lines, line);)
        ++codes[line];
    EXPECT_EQ(codes["405"] + codes["503"], 140) << together.out;
    EXPECT_GE(codes["405"], 100) << together.out;
    EXPECT_GE(codes["503"], 1) << together.out;

    // A WebSocket upgrade without the session cookie ends before it reaches the server.
    const std::vector<std::string> upgrade = {
        "-H", "Connection: Upgrade",       "-H", "Upgrade: websocket",
        "-H", "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
    EXPECT_EQ(stack.request("GET", "/ws", "", upgrade, false).status, 401);
}

// scripts/bench/head-hold.py's TLS strangers against the stack: what it reported, by name.
std::map<std::string, double> handshakeHold(e2e::CalderWebStack& stack, const std::string& where,
                                            const std::vector<std::string>& options) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", testsupport::sourceDir() + "/scripts/bench/head-hold.py",
        "--port",           std::to_string(stack.tlsPort()),
        "--nginx-pid",      stack.root() + "/var/run/nginx.pid",
        "--api-port",       std::to_string(stack.webPort()),
        "--https-port",     std::to_string(stack.tlsPort()),
        "--api-password",   "e2e-web-pw",
        "--after",          "10"};
    argv.insert(argv.end(), options.begin(), options.end());
    testsupport::ChildProcess hold(argv, {}, where);
    std::map<std::string, double> seen;
    if (hold.wait(300s) != std::optional<int>(0)) {
        ADD_FAILURE() << hold.err();
        return seen;
    }
    const std::string text = hold.out();
    std::printf("%s", text.c_str());
    cJSON* report = cJSON_Parse(text.substr(std::min(text.find('{'), text.size())).c_str());
    for (const cJSON* item = report ? report->child : nullptr; item != nullptr; item = item->next)
        if (cJSON_IsNumber(item))
            seen[item->string] = item->valuedouble;
    cJSON_Delete(report);
    if (seen.empty())
        ADD_FAILURE() << text;
    return seen;
}

// Strangers on the HTTPS port, each sending the first 60 or 5 bytes of a ClientHello or the whole
// of one and then nothing, opened again when closed: two addresses x 2048 hold no more than
// their shares; from 800 addresses x 24, sending nothing or 60 bytes, they leave room in the
// connection table for the logins; and when 64 addresses x 24 whole ones go, nginx gives back
// what they took, though clients that came meanwhile stay. The administrator logs in over HTTPS
// and HTTP meanwhile, and each address keeps its own login back-off behind the front.
TEST_F(CalderTls, StrangersUnfinishedHandshakesHoldLittleOfNginx) {
    stack.shippedHelloWait = true;
    if (!start())
        GTEST_SKIP() << problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    auto seen = handshakeHold(
        stack, dir.path(),
        {"--hello", "60,5,whole", "--addresses", "2", "--each", "2048", "--seconds", "20", "--after", "0"});
    // Each address's share, 128, at a begun handshake's 72 KB: 18 MB; the 4096 let in would hold
    // several times that.
    EXPECT_LE(seen["most_grown_anon"], 32.0 * 1024 * 1024);
    EXPECT_GE(seen["looks"], 2);
    EXPECT_GE(seen["opened"], 4096);
    EXPECT_EQ(seen["logins_answered"], seen["logins_asked"]);
    // Each waits for its hello only briefly: held long, these would fill the table.
    seen = handshakeHold(stack, dir.path(),
                         {"--hello", "0,60", "--addresses", "800", "--each", "24", "--seconds", "12",
                          "--every", "2", "--processes", "2", "--after", "0"});
    EXPECT_GE(seen["opened"], 800 * 24);
    // A look every 2 s for 12 s, each waiting for its logins: a loaded machine makes fewer.
    EXPECT_GE(seen["logins_asked"], 2);
    // Most come through; on a loaded machine one may meet the table full for a moment. Held 5 s,
    // all but one or two are refused.
    EXPECT_GE(seen["logins_answered"], seen["logins_asked"] * 3 / 4);
    // Held in front of the HTTPS server: not a begun handshake's 72 KB each.
    EXPECT_LE(seen["most_grown_anon"], 64.0 * 1024 * 1024);
    seen = handshakeHold(
        stack, dir.path(),
        // Every whole hello costs nginx a key exchange: beside fifteen other tests on two cores a
        // login took 11 s.
        {"--hello", "whole", "--addresses", "64", "--each", "24", "--seconds", "10", "--stay", "4",
         "--login-limit", "30"});
    EXPECT_GE(seen["most_grown_anon"], 16.0 * 1024 * 1024) << "the flood took little: nothing to give back";
    EXPECT_LE(seen["left_after_anon"], 8.0 * 1024 * 1024);
    EXPECT_EQ(seen["logins_answered"], seen["logins_asked"]);

    const auto login = [&](const std::string& from, const std::string& password) {
        return run({"/usr/bin/curl", "-sk", "--max-time", "60", "--interface", from, "-o", "/dev/null", "-w",
                    "%{http_code}", "-H", "Content-Type: application/json", "--data-binary",
                    R"({"user":"admin","password":")" + password + "\"}",
                    "https://127.0.0.1:" + std::to_string(stack.tlsPort()) + "/api/v2/openparams/doLogin"},
                   dir.path())
            .out;
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(login("127.0.0.9", "wrong"), "401");
    EXPECT_EQ(login("127.0.0.9", "e2e-web-pw"), "401") << "the failures' back-off";
    EXPECT_EQ(login("127.0.0.1", "e2e-web-pw"), "200") << "another address's failures";
}

// A connection to the HTTPS server's socket as the account given (empty: this process's):
// "connected", or the error's name.
std::string connectAs(const std::string& socket, const std::string& where, const std::string& account = "") {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import errno, socket, sys\n"
                                     "s = socket.socket(socket.AF_UNIX)\n"
                                     "try:\n"
                                     "    s.connect(sys.argv[1]); print('connected')\n"
                                     "except OSError as e:\n"
                                     "    print(errno.errorcode.get(e.errno, e.errno))\n",
                                     socket};
    if (!account.empty())
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=" + account, "--regid=" + account, "--clear-groups"});
    auto out = run(argv, where).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST_F(CalderTls, ClientAddressRules) {
    if (!start()) GTEST_SKIP() << problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    // Whoever reaches the HTTPS server's socket names the client's address: only nginx's workers
    // and the owner may enter its folder, and another account of the machine is refused.
    const std::string socketDir = stack.root() + "/var/run/nginx-tls";
    struct stat st {};
    ASSERT_EQ(::stat(socketDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 027, 0u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(connectAs(socketDir + "/https.sock", dir.path()), "connected");
    if (::geteuid() == 0) {
        const passwd* workers = ::getpwnam("www-data");
        ASSERT_NE(workers, nullptr);
        EXPECT_EQ(st.st_gid, workers->pw_gid) << "the workers' group, www-data's";
        EXPECT_EQ(connectAs(socketDir + "/https.sock", dir.path(), "65534"), "EACCES") << "as nobody";
        EXPECT_EQ(connectAs(socketDir + "/https.sock", dir.path(), "1"), "EACCES") << "as daemon";
    }
    const std::string rules = stack.root() + "/home/root/config/calder/nginx-ips.conf";
    const auto restart = [&] { return stack.request("POST", "/api/v2/config/restartNginx", "").status; };
    const auto nginxTest = [&] {
        return run({testsupport::findProgram("nginx"), "-t", "-p", stack.root(), "-c", "etc/nginx/nginx.conf"},
                   dir.path())
            .status;
    };
    EXPECT_EQ(status("127.0.0.2"), "200");

    auto got = stack.request("POST", "/api/v2/config/ipControl", R"({"deny":["127.0.0.2"]})");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(nginxTest(), 0);
    ASSERT_EQ(restart(), 200);
    EXPECT_TRUE(eventually([&] { return status("127.0.0.2") == "403"; }, 60s));
    EXPECT_EQ(status("127.0.0.1"), "200");
    EXPECT_EQ(status("127.0.0.3"), "200");
    EXPECT_EQ(stack.request("GET", "/api/v2/config/ipControl").body, R"({"deny":["127.0.0.2"],"allow":[]})");

    const std::string before = testsupport::readFile(rules);
    got = stack.request("POST", "/api/v2/config/ipControl", "x");
    EXPECT_EQ(got.status, 400) << got.body;
    EXPECT_EQ(testsupport::readFile(rules), before);

    got = stack.request("POST", "/api/v2/config/ipControl", R"({"allow":["127.0.0.1"]})");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(nginxTest(), 0);
    ASSERT_EQ(restart(), 200);
    EXPECT_TRUE(eventually([&] { return status("127.0.0.3") == "403"; }, 60s));
    EXPECT_EQ(status("127.0.0.2"), "403");
    EXPECT_EQ(status("127.0.0.1"), "200");
    EXPECT_EQ(stack.request("GET", "/api/v2/config/ipControl").body, R"({"deny":[],"allow":["127.0.0.1"]})");

    // No rule set shuts the administrator out: a deny of a prefix of length 0 in any spelling, one
    // that holds the sender's address, an allow list without it. Each is refused and the file stays;
    // after a restart the administrator reaches the API over HTTP and HTTPS.
    const std::string kept = testsupport::readFile(rules);
    for (const char* body : {R"({"deny":["1.2.3.4/0"]})", R"({"deny":["10.0.0.0/00"]})",
                             R"({"deny":["::/0"]})", R"({"deny":["2001:db8::/000"]})",
                             R"({"deny":["127.0.0.0/8"]})", R"({"allow":["127.0.0.2","::1"]})"}) {
        got = stack.request("POST", "/api/v2/config/ipControl", body);
        EXPECT_EQ(got.status, 400) << body << " " << got.body;
        EXPECT_EQ(testsupport::readFile(rules), kept) << body;
    }
    ASSERT_EQ(restart(), 200);
    const auto https = [&] {
        return run({"/usr/bin/curl", "-sk", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}",
                    "https://127.0.0.1:" + std::to_string(stack.tlsPort()) + "/api/v2/config/ipControl", "-H",
                    "Cookie: " + stack.cookie()},
                   dir.path())
            .out;
    };
    EXPECT_EQ(stack.request("GET", "/api/v2/config/ipControl").status, 200);
    EXPECT_EQ(https(), "200");

    // A rule file that nginx refuses, put there by hand, goes back to the last rules nginx took
    // before the reload, said in the log; the rules in force stay.
    testsupport::writeFile(rules, "bogus;\n");
    EXPECT_EQ(restart(), 200);
    EXPECT_EQ(testsupport::readFile(rules), kept);
    const std::string said = stack.calderLog();
    const auto line = said.find("nginx-check.sh: the client-address rules in ");
    EXPECT_NE(line, std::string::npos) << said;
    EXPECT_NE(said.find("nginx-ips.conf were refused (unknown directive \"bogus\"", line), std::string::npos)
        << said;
    EXPECT_EQ(status("127.0.0.1"), "200");
    EXPECT_EQ(status("127.0.0.3"), "403") << "the rules in force stay";
    // A configuration nginx refuses elsewhere (its own file, which no route writes) is answered
    // with nginx's own reason, and nginx serves on with the one it has.
    const std::string conf = stack.root() + "/etc/nginx/nginx.conf";
    const std::string whole = testsupport::readFile(conf);
    testsupport::writeFile(conf, whole + "bogus;\n");
    got = stack.request("POST", "/api/v2/config/restartNginx", "");
    EXPECT_EQ(got.status, 500) << got.body;
    EXPECT_NE(got.body.find("Unable to restart NGINX: [emerg] unknown directive"), std::string::npos)
        << got.body;
    EXPECT_NE(got.body.find("bogus"), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("in nginx.conf:"), std::string::npos) << got.body;
    EXPECT_EQ(status("127.0.0.1"), "200");
    EXPECT_EQ(status("127.0.0.3"), "403") << "the rules in force stay";
    EXPECT_EQ(https(), "200");
    testsupport::writeFile(conf, whole);
    EXPECT_EQ(restart(), 200);

    // The script only reloads: with nginx gone it fails and starts none.
    stack.nginx().stop();
    EXPECT_EQ(run({stack.calderSetting("nginx_script"), "restart"}, dir.path()).status, 1);
    EXPECT_FALSE(e2e::waitAccepting(stack.webPort(), 1s));
}

// A pids cgroup of the test's own (the v1 hierarchy or the unified one); empty when none can be
// made here. Its members go back to the parent when it goes.
struct PidsGroup {
    PidsGroup() {
        const std::string name = "zek-test-" + std::to_string(::getpid());
        for (const char* base : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const std::string candidate = std::string(base) + "/" + name;
            std::error_code ec;
            if (!fs::create_directory(candidate, ec))
                continue;
            if (fs::exists(candidate + "/pids.max")) {
                path = candidate;
                parent = base;
                return;
            }
            fs::remove(candidate, ec);
        }
    }
    ~PidsGroup() {
        if (path.empty())
            return;
        std::istringstream members(testsupport::readFile(path + "/cgroup.procs"));
        for (std::string pid; members >> pid;)
            testsupport::writeFile(parent + "/cgroup.procs", pid + "\n");
        std::error_code ec;
        for (int i = 0; i < 50 && !fs::remove(path, ec); ++i)
            std::this_thread::sleep_for(100ms);
    }
    void add(int pid) const { testsupport::writeFile(path + "/cgroup.procs", std::to_string(pid) + "\n"); }
    void limit(const std::string& value) const { testsupport::writeFile(path + "/pids.max", value + "\n"); }
    std::string current() const {
        std::string text = testsupport::readFile(path + "/pids.current");
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // How often a fork met the limit.
    long refused() const {
        std::istringstream events(testsupport::readFile(path + "/pids.events"));
        std::string key;
        long count = 0;
        while (events >> key >> count)
            if (key == "max")
                return count;
        return 0;
    }
    std::string path, parent;
};

// The processes whose parent is `pid`.
std::vector<int> childrenOf(int pid) {
    std::vector<int> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = testsupport::readFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        if (parent == pid)
            children.push_back(std::stoi(name));
    }
    return children;
}

// restartNginx with nginx's master and workers in a pids cgroup at their present count: the reload
// finds no process to spare and leaves the master alone; the reload script's watch sends it again
// until a worker serves, so that once the limit is lifted (5 s later) HTTP and HTTPS answer.
TEST_F(CalderTls, AReloadWithoutAWorkerIsMended) {
    PidsGroup group;
    if (group.path.empty())
        GTEST_SKIP() << "no pids cgroup can be made here";
    if (!start())
        GTEST_SKIP() << problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const int master = std::stoi("0" + testsupport::readFile(stack.root() + "/var/run/nginx.pid"));
    ASSERT_GT(master, 0);
    group.add(master);
    for (const int child : childrenOf(master))
        group.add(child);
    group.limit(group.current());
    const auto answers = [&] {
        return stack.request("GET", "/api/v2/config/ipControl", "", {"--max-time", "5"}).status == 200 &&
               run({"/usr/bin/curl", "-sk", "--max-time", "5", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                    "Cookie: " + stack.cookie(),
                    "https://127.0.0.1:" + std::to_string(stack.tlsPort()) + "/api/v2/config/ipControl"},
                   dir.path())
                       .out == "200";
    };
    const auto got = stack.request("POST", "/api/v2/config/restartNginx", "");
    EXPECT_EQ(got.status, 200) << got.body;
    std::this_thread::sleep_for(5s);
    EXPECT_GT(group.refused(), 0) << "the reload found a process to spare: nothing was tried";
    group.limit("max");
    EXPECT_TRUE(eventually(answers, 60s)) << "nginx serves nobody after its reload";
}

TEST_F(CalderTls, ReceiverLinkAddressAndUsbClient) {
    // brctl as the bridge would answer: the table the test writes into the root.
    const std::string bin = dir / "bin";
    fs::create_directories(bin);
    testsupport::writeFile(bin + "/brctl", "#!/bin/sh\ncat \"$ZEK_ROOT/brctl.out\"\n");
    ::chmod((bin + "/brctl").c_str(), 0755);
    const char* path = std::getenv("PATH");
    stack.calderEnv = {{"PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    stack.calderSettings = {{"tolk.retry_min_ms", "100"}, {"tolk.retry_max_ms", "500"}};
    if (!start()) GTEST_SKIP() << problem;
    const std::string root = stack.root();
    fs::create_directories(root + "/sys/class/net/usb0/brport");
    testsupport::writeFile(root + "/sys/class/net/usb0/brport/port_no", "0x1\n");
    testsupport::writeFile(root + "/tmp/dhcp.leases", "1700000000 aa:bb:cc:00:00:01 127.0.0.1 laptop *\n");
    ::chmod((root + "/tmp/dhcp.leases").c_str(), 0644);
    const auto table = [&](int port) {
        testsupport::writeFile(root + "/brctl.out", "port no\tmac addr\t\tis local?\tageing timer\n  " +
                                                        std::to_string(port) + "\taa:bb:cc:00:00:01\tno\t\t1.20\n");
    };
    table(1);
    EXPECT_EQ(stack.request("GET", "/api/v2/openparams/config/interface", "", {}, false).body, R"({"is-usb":true})");
    auto got = stack.request("POST", "/api/v2/openparams/doAutoLogin", "", {}, false);
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_NE(got.headers.find("Set-Cookie: User=token:"), std::string::npos) << got.headers;
    table(2);
    EXPECT_EQ(stack.request("GET", "/api/v2/openparams/config/interface", "", {}, false).body,
              R"({"is-usb":false})");
    EXPECT_EQ(stack.request("POST", "/api/v2/openparams/doAutoLogin", "", {}, false).status, 403);

    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string port = stack.calderSetting("port");
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(stack.request("GET", "/api/v2/config/address").body,
              R"({ "TolkIP" : "127.0.0.1" ,"TolkPORT" : ")" + port + R"(" ,"TolkPasswordPORT" : ""})");
    const auto linkStatus = [&] { return stack.request("GET", "/api/v2/openparams/config/connectionstatus").body; };
    EXPECT_EQ(linkStatus(), "\"Connected\"");
    const auto logins = [&] {
        const std::string log = stack.calderLog();
        std::size_t n = 0;
        for (auto at = log.find("Receiver link logged in"); at != std::string::npos;
             at = log.find("Receiver link logged in", at + 1)) {
            ++n;
        }
        return n;
    };
    const std::size_t before = logins();
    got = stack.request("POST", "/api/v2/openparams/config/address",
                        R"({"TolkPORT":")" + std::to_string(testsupport::freeLoopbackPort()) + "\"}");
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_TRUE(eventually([&] { return linkStatus() != "\"Connected\""; }, 60s)) << linkStatus();
    EXPECT_EQ(stack.request("POST", "/api/v2/config/address", R"({"TolkPORT":"0"})").status, 400);
    // Only the port: the password stays, and the link logs in again.
    got = stack.request("POST", "/api/v2/config/address", R"({"TolkPORT":")" + port + "\"}");
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_TRUE(eventually([&] { return linkStatus() == "\"Connected\""; }, 60s)) << linkStatus();
    EXPECT_GT(logins(), before);
    // Without a live session the address stays.
    EXPECT_EQ(stack.request("POST", "/api/v2/openparams/config/address", R"({"TolkPORT":"1"})", {}, false).status,
              401);
}

}  // namespace
