// calder's file side as a browser reaches it through nginx: the media, Brandel's log files from
// the replayed log, the receiver's configuration tree and technical dump, file operations, moving
// calder's own log, and a signed firmware package up to the updater's "done".
#include <sys/mount.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CalderWebHarness.h"
#include "HostilePackages.h"
#include "PackageBuilder.h"
#include "Pty.h"
#include "ScriptedBootloader.h"
#include "TmpfsChild.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSuccess = R"([{"message":"Success","details":"","code":"200"})"
                             "]";

std::string refusal(int code, const std::string& details) {
    return R"([{"message":"Cannot satisfy the request","details":")" + details + R"(","code":")" +
           std::to_string(code) + "\"}]";
}

std::string isoUtc(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

class CalderFilesWeb : public ::testing::Test {
  protected:
    void start() {
        tcpPort = testsupport::freeLoopbackPort();
        stack.makeRootArgs = {"--tcp-port", std::to_string(tcpPort)};
        CALDER_WEB_START_OR_SKIP(stack);
        std::string problem;
        ASSERT_TRUE(stack.login(problem)) << problem;
        started = true;
    }
    e2e::CalderWebStack::Reply get(const std::string& path) { return stack.request("GET", "/api/v2" + path); }
    e2e::CalderWebStack::Reply post(const std::string& path, const std::string& body) {
        return stack.request("POST", "/api/v2" + path, body);
    }
    // A command on a terminal of our own, up to a sentinel print's reply.
    static std::string ask(e2e::TcpLine& line, const std::string& command) {
        return e2e::askBefore(line, command, "print,/par/power", " on\r\n");
    }
    std::string root() const { return stack.root(); }
    // calder's PATH for the updater: recording stand-ins of the named programs (their calls in
    // calls()), dumpimage and mv, so that nothing on this machine is rebooted or killed. Empty
    // without the package tools.
    std::string updaterPath(const std::vector<std::string>& names) {
        platform::SystemCommandRunner runner;
        const auto dumpimage = runner.captureProgram({"/bin/sh", "-c", "command -v dumpimage"}).output;
        const auto mkimage = runner.captureProgram({"/bin/sh", "-c", "command -v mkimage"}).output;
        if (dumpimage.empty() || mkimage.empty())
            return {};
        const std::string bin = standinDir / "bin";
        fs::create_directories(bin);
        for (const auto& name : names) {
            testsupport::writeFile(bin + "/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> '" +
                                                         (standinDir / "calls") + "'\n");
            ::chmod((bin + "/" + name).c_str(), 0755);
        }
        fs::create_symlink(dumpimage.substr(0, dumpimage.size() - 1), bin + "/dumpimage");
        fs::create_symlink("/bin/mv", bin + "/mv");
        return bin;
    }
    std::string calls() const { return testsupport::readFile(standinDir / "calls"); }
    // The receiver's resumes in calls().
    std::size_t resumes() const {
        const std::string text = calls();
        std::size_t n = 0;
        for (auto at = text.find("kestrin --resume brandel"); at != std::string::npos;
             at = text.find("kestrin --resume brandel", at + 1))
            ++n;
        return n;
    }
    // The update's status once it names `state`, or the last one after three minutes.
    std::string statusUntil(const std::string& state) {
        std::string last;
        for (auto deadline = std::chrono::steady_clock::now() + 180s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
            last = get("/receiver/utility/uploadFirmwareStatus").body;
            if (last.find("\"state\":\"" + state + "\"") != std::string::npos)
                break;
        }
        return last;
    }

    // The stack with calder's PATH of `standins` and the real updater at the board's place.
    void startWithUpdater(const std::string& standins) {
        stack.calderEnv = {
            {"PATH", standins}, {"QUOR_UPDATE_TIME_SCALE", "0.1"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
        start();
        if (started)
            fs::create_symlink(QUOR_UPDATE_PATH, root() + "/home/root/application/sbin/quor_update");
    }
    // The updaters of this root that run, found in the process table.
    std::vector<pid_t> updaterPids() const {
        std::vector<pid_t> pids;
        std::error_code ec;
        const fs::path updater = fs::canonical(QUOR_UPDATE_PATH, ec);
        const std::string mark = "ZEK_ROOT=" + root();
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code gone;
            if (fs::read_symlink(entry.path() / "exe", gone) != updater || gone)
                continue;
            const std::string environ = testsupport::readFile(entry.path() / "environ");
            if (environ.find('\0' + mark + '\0') != std::string::npos || environ.rfind(mark + '\0', 0) == 0)
                pids.push_back(static_cast<pid_t>(std::stoi(name)));
        }
        return pids;
    }
    // The updaters' private folders (each with its package copy) in the root's temporary folder.
    std::size_t packageCopies() const {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(root() + "/tmp"))
            n += entry.path().filename().string().rfind("quor_update.", 0) == 0;
        return n;
    }
    // A package of the root's key (its manifest alone) uploaded as pkg.itb and examined, as a
    // browser does before it starts the update.
    void uploadPackage(const std::vector<std::string>& parts = {}) {
        const std::string package = root() + "/pkg.itb";
        platform::SystemCommandRunner r;
        std::vector<std::string> argv{testsupport::sourceDir() + "/updater/tools/make-package.sh", "-k",
                                      root() + "/etc/quor_update/keys", "-o", package};
        argv.insert(argv.end(), parts.begin(), parts.end());
        ASSERT_EQ(r.runProgramOutput(argv, nullptr), 0);
        ASSERT_EQ(upload(package, "pkg.itb"), "200");
        ASSERT_EQ(get("/config/fs/fwInfo/pkg.itb").status, 200);
    }
    // `file` uploaded as `name` to the update folder through nginx; the answer's HTTP code.
    std::string upload(const std::string& file, const std::string& name) {
        testsupport::ChildProcess curl(
            {"/usr/bin/curl", "-s", "--max-time", "300", "-H", "Cookie: " + stack.cookie(), "-F",
             "file=@" + file + ";filename=" + name, "-o", "/dev/null", "-w", "%{http_code}",
             stack.url() + "/update"},
            {}, root());
        EXPECT_EQ(curl.wait(360s), std::optional<int>(0));
        return curl.out();
    }

    // The root's program `program` (root-relative; made when missing) replaced by one that adds
    // "NAME WORDS by CALLER" to calls(), then holds while standinDir/holds/NAME exists (a minute
    // at most, having made holds/at.NAME), then runs the one it replaced. Every updater finds it
    // first, whoever started it.
    void holdingStandin(const std::string& program) {
        const fs::path at = root() + "/" + program;
        const std::string name = at.filename();
        const fs::path real = at.parent_path() / ".real" / name;
        fs::create_directories(real.parent_path());
        fs::create_directories(standinDir / "holds");
        if (fs::exists(at))
            fs::rename(at, real);
        const std::string hold = standinDir / ("holds/" + name);
        testsupport::writeFile(
            at, "#!/bin/sh\necho \"" + name + " $* by $PPID\" >> '" + (standinDir / "calls") +
                    "'\nif [ -e '" + hold + "' ]; then : > '" + hold + ".at'; i=0; while [ -e '" + hold +
                    "' ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done; fi\n" + "[ ! -x '" +
                    real.string() + "' ] || exec '" + real.string() + "' \"$@\"\n");
        ::chmod(at.c_str(), 0755);
    }
    void hold(const std::string& name) { testsupport::writeFile(standinDir / ("holds/" + name), ""); }
    bool heldAt(const std::string& name) const { return fs::exists(standinDir / ("holds/" + name + ".at")); }
    void release(const std::string& name) {
        fs::remove(standinDir / ("holds/" + name));
        fs::remove(standinDir / ("holds/" + name + ".at"));
    }
    // An update asked for from `route` as its user asks (the web's POST, `fld` of the package in
    // the log folder on `terminal`, the updater from a shell): the answer as the route gives it (the
    // web's code and body, the reply, the exit status and standard error). A shell's updater that
    // runs on is kept in `hands`.
    std::string askUpdate(const std::string& route, e2e::TcpLine& terminal, const std::string& standins,
                          std::vector<std::unique_ptr<testsupport::ChildProcess>>& hands) {
        if (route == "web") {
            const auto answer = post("/receiver/utility/uploadfirmware", "");
            return std::to_string(answer.status) + " " + answer.body;
        }
        if (route == "fld")
            return ask(terminal, "%f%fld," + receiverId() + ",/log/pkg.itb");
        hands.push_back(updaterByHand(standins));
        const auto status = hands.back()->wait(120s);
        return (status ? std::to_string(*status) : std::string("running")) + " " + hands.back()->err();
    }
    // Starts the update that `route` starts (as askUpdate), the shell's updater kept in `byHand`.
    void startUpdate(const std::string& route, e2e::TcpLine& terminal, const std::string& standins,
                     std::unique_ptr<testsupport::ChildProcess>& byHand) {
        if (route == "web")
            ASSERT_EQ(post("/receiver/utility/uploadfirmware", "").body, kSuccess);
        else if (route == "fld")
            ASSERT_EQ(ask(terminal, "%f%fld," + receiverId() + ",/log/pkg.itb"), "RE003%f%\r\n");
        else
            byHand = updaterByHand(standins);
    }
    // The updater started from a shell as docs/updater.md shows it: the root's programs first on
    // its PATH, the root's temporary folder.
    std::unique_ptr<testsupport::ChildProcess> updaterByHand(const std::string& standins,
                                                             const std::string& scale = "0.1") {
        static int n = 0;
        const std::string out = standinDir / ("hand-" + std::to_string(++n));
        fs::create_directories(out);
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{root() + "/home/root/application/sbin/quor_update", "-f",
                                     root() + "/pkg.itb"},
            std::map<std::string, std::string>{
                {"ZEK_ROOT", root()},
                {"TMPDIR", root() + "/tmp"},
                {"PATH", root() + "/usr/sbin:" + root() + "/usr/bin:" + root() + "/sbin:" + root() +
                             "/bin:" + standins + ":/usr/bin:/bin"},
                {"QUOR_UPDATE_TIME_SCALE", scale},
                {"ASAN_OPTIONS", "detect_leaks=0"}},
            out);
    }
    // Lines of a root recorder's calls.
    std::size_t recorded(const std::string& name) const {
        const std::string path = root() + "/var/log/" + name + "-calls";
        const std::string text = fs::exists(path) ? testsupport::readFile(path) : "";
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    std::string receiverId() const {
        std::string id = testsupport::readFile(root() + "/etc/zek/device_id");
        id.erase(std::remove_if(id.begin(), id.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
                 id.end());
        return id;
    }

    testsupport::TempDir standinDir{"calder-fw-standins"};  // outlives the stack that uses it
    e2e::CalderWebStack stack;
    int tcpPort = 0;
    bool started = false;
};

// The fixture's updaterPath() into `var`; without the package tools a test fails under CI and is
// skipped elsewhere.
#define UPDATER_PATH_OR_SKIP(var, ...)                                                                \
    const std::string var = updaterPath(__VA_ARGS__);                                                 \
    if (var.empty()) {                                                                                \
        if (testsupport::runningInCi())                                                               \
            FAIL() << "dumpimage or mkimage missing while CI=true (scripts/install-deps.sh installs " \
                      "u-boot-tools)";                                                                \
        GTEST_SKIP() << "dumpimage or mkimage missing";                                               \
    }

TEST_F(CalderFilesWeb, MediaLogFilesAndTheReceiversTree) {
    start();
    if (!started)
        return;

    EXPECT_EQ(get("/config/mountList").body, R"(["media_flash","media_sd","media_usb","default"])");
    EXPECT_EQ(get("/config/mediapoint").body, "\"media_flash\"");

    // A user log file from the replay.
    e2e::TcpLine control(tcpPort), second(tcpPort);
    ASSERT_TRUE(control.login("", "e2e-pw")) << control.received;
    ASSERT_TRUE(second.login("", "e2e-pw")) << second.received;
    // Positions into the default message set, which is empty as shipped.
    EXPECT_EQ(ask(control, "%c%create,/msg/def/rvs/PG").rfind("RE", 0), 0u);
    EXPECT_EQ(ask(control, "%b%create,/msg/def/rvs/PV").rfind("RE", 0), 0u);
    const std::string enabled = ask(control, "%a%em,/cur/file/a,/msg/def:1");
    EXPECT_EQ(enabled.rfind("RE", 0), 0u) << enabled;
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(ask(control, "%d%dm,/cur/file/a").rfind("RE", 0), 0u);
    const std::string listed = ask(second, "%l%list,/log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listed, m, std::regex("a=\\{([^,}]+)"))) << listed;
    const std::string name = m[1];
    const std::string file = root() + "/home/root/log/blk_d/a/" + name;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const auto listing = get("/config/fs/filelist/media_flash/blk_d/a");
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.body.find(R"({"name":"media_flash/blk_d/a/)" + name + R"(","filename":")" + name +
                                R"(","lastmod":")" + isoUtc(info.st_mtime) + R"(","size":")" +
                                std::to_string(info.st_size) + R"(","type":"f"})"),
              std::string::npos)
        << listing.body;
    const auto described = post("/config/fs/fileinfo", R"({"filename":"a/)" + name + "\"}");
    EXPECT_EQ(described.status, 200);
    EXPECT_NE(described.body.find(R"("size":")" + std::to_string(info.st_size) + "\""), std::string::npos)
        << described.body;
    EXPECT_EQ(post("/config/fs/fileinfo", R"({"filename":"a;reset"})").body,
              refusal(400, "Invalid parameters"));

    // The whole tree: every frame two prints around it share is in calder's answer, in order.
    const std::string before = ask(second, "%p%print,/:on");
    const auto tree = get("/config/receiverConfig");
    const std::string after = ask(second, "%q%print,/:on");
    EXPECT_EQ(tree.status, 200);
    // Brandel folds the tree by frame size, which the tag's length changes: compared without
    // the folds, frame body by frame body.
    const auto frames = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (auto end = text.find("\r\n"); end != std::string::npos;
             start = end + 2, end = text.find("\r\n", start)) {
            const std::string frame = text.substr(start, end - start);
            const auto body = frame.find('%', frame.find('%') + 1);
            if (frame.rfind("RE", 0) != 0 || body == std::string::npos)
                continue;
            const auto first = frame.find_first_not_of(' ', body + 1);
            out.push_back(first == std::string::npos ? std::string() : frame.substr(first));
        }
        return out;
    };
    std::string unfolded;
    for (std::size_t i = 0; i < tree.body.size(); ++i) {
        if (tree.body[i] == '\n') {
            while (i + 1 < tree.body.size() && tree.body[i + 1] == ' ')
                ++i;
            continue;
        }
        unfolded += tree.body[i];
    }
    const auto first = frames(before);
    const auto last = frames(after);
    std::size_t compared = 0, at = 0;
    for (std::size_t i = 0; i < first.size() && i < last.size(); ++i) {
        // The terminal's own current settings differ from calder's link's.
        if (first[i] != last[i] || first[i].size() < 3 || first[i].find("term=") != std::string::npos)
            continue;
        const auto found = unfolded.find(first[i], at);
        ASSERT_NE(found, std::string::npos) << first[i];
        at = found + first[i].size();
        ++compared;
    }
    EXPECT_GE(compared, 100u) << tree.body.size();

    // The root's own dump script: the name comes back at once, the archive lands on the medium.
    ASSERT_FALSE(fs::exists(root() + "/tmp/techdump.txt"));
    const auto dump = get("/config/techdump");
    ASSERT_TRUE(
        std::regex_match(dump.body, m, std::regex(R"re(\{ "filename": "(techdump_[0-9_]+\.tgz)" \})re")))
        << dump.status << " " << dump.body;
    const std::string archive = root() + "/home/root/log/" + m[1].str();
    std::string status;
    ASSERT_TRUE(e2e::eventually(
        [&] {
            status = ask(second, "%s%print,/support/techdump/status");
            return status.find("Techdump completed.") != std::string::npos;
        },
        60s))
        << status;
    ASSERT_TRUE(fs::is_regular_file(archive)) << archive;
    const auto members = platform::commandRunner().captureProgram({"tar", "-tzf", archive});
    EXPECT_NE(members.output.find("techdump/versions.txt"), std::string::npos) << members.output;
    EXPECT_NE(members.output.find("techdump/calder.log"), std::string::npos) << members.output;

    // Dumps do not pile up: after six (a second apart, as their names tell seconds) the newest
    // three are left.
    const auto dumps = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root() + "/home/root/log"))
            if (entry.path().filename().string().rfind("techdump", 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto dumpNamed = [&](const std::string& answer) {
        std::smatch found;
        return std::regex_match(answer, found,
                                std::regex(R"re(\{ "filename": "(techdump_[0-9_]+\.tgz)" \})re"))
                   ? found[1].str()
                   : std::string();
    };
    const auto completed = [&](const std::vector<std::string>& names) {
        return e2e::eventually(
            [&] {
                for (const auto& name : names)
                    if (!fs::exists(root() + "/home/root/log/" + name))
                        return false;
                return ask(second, "%s%print,/support/techdump/status").find("Techdump completed.") !=
                       std::string::npos;
            },
            60s);
    };
    std::vector<std::string> made = {m[1].str()};
    for (int i = 0; i < 5; ++i) {
        const std::time_t last = std::time(nullptr);
        while (std::time(nullptr) == last)
            std::this_thread::sleep_for(50ms);
        const auto reply = get("/config/techdump");
        made.push_back(dumpNamed(reply.body));
        ASSERT_FALSE(made.back().empty()) << reply.status << " " << reply.body;
        ASSERT_TRUE(completed({made.back()})) << made.back();
    }
    EXPECT_TRUE(e2e::eventually([&] { return dumps().size() <= 3; }, 30s)) << dumps().size() << " dumps left";
    EXPECT_EQ(dumps(), std::vector<std::string>(made.end() - 3, made.end()));
    // Two asked at once: neither removes the other's, which is then downloaded.
    std::vector<std::unique_ptr<testsupport::ChildProcess>> askers;
    for (int i = 0; i < 2; ++i)
        askers.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/curl", "-s", "--max-time", "60", "-H",
                                     "Cookie: " + stack.cookie(), stack.url() + "/api/v2/config/techdump"},
            std::map<std::string, std::string>{}, root()));
    for (auto& asker : askers)
        ASSERT_EQ(asker->wait(90s), std::optional<int>(0)) << asker->err();
    const std::string one = dumpNamed(askers[0]->out()), two = dumpNamed(askers[1]->out());
    ASSERT_FALSE(one.empty() || two.empty()) << askers[0]->out() << " " << askers[1]->out();
    ASSERT_TRUE(completed({one, two})) << one << " " << two;
    EXPECT_LE(dumps().size(), 3u);
    const auto url = stack.request("POST", "/download/media_flash/" + one);
    ASSERT_EQ(url.status, 200) << url.body;
    const auto fetched = stack.request("GET", url.body.substr(1, url.body.size() - 2));
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body.size(), fs::file_size(root() + "/home/root/log/" + one));

    // Without Brandel each receiver endpoint answers 504 with the link's state, once.
    ASSERT_TRUE(stack.brandel().stop().has_value());
    for (int i = 0; i < 600 && stack.calderLog().find("Receiver link") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(2s);
    for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"POST", "/config/fs/init", R"({"device":"media_sd"})"},
             {"GET", "/config/fs/initStat=media_sd", ""},
             {"POST", "/config/fs/fileinfo", R"({"filename":"a/x"})"},
             {"GET", "/config/techdump", ""},
             {"GET", "/config/receiverConfig", ""}}) {
        const auto reply = stack.request(method, "/api/v2" + path, body);
        EXPECT_EQ(reply.status, 504) << path << " " << reply.body;
        EXPECT_TRUE(std::regex_match(
            reply.body,
            std::regex(
                R"(\[\{"message":"Cannot satisfy the request","details":"[A-Za-z ,]+","code":"504"\}\])")))
            << path << " " << reply.body;
    }
}

TEST_F(CalderFilesWeb, FileOperationsAndMovingCaldersLog) {
    start();
    if (!started)
        return;
    const std::string flash = root() + "/home/root/log";
    EXPECT_EQ(post("/config/fs/makedir", R"({"filename":"media_flash/e2e/sub"})").body, kSuccess);
    EXPECT_TRUE(fs::is_directory(flash + "/e2e/sub"));
    testsupport::writeFile(flash + "/e2e/one", "1");
    testsupport::writeFile(flash + "/e2e/three", "3");
    EXPECT_EQ(post("/config/fs/removefile",
                   R"({"filename":["media_flash/e2e/one","media_flash/e2e/two","media_flash/e2e/three"]})")
                  .body,
              refusal(404, "File not found file name : media_flash/e2e/two"));
    EXPECT_FALSE(fs::exists(flash + "/e2e/one"));
    EXPECT_FALSE(fs::exists(flash + "/e2e/three"));
    for (const char* path : {"default", "default/media_flash"}) {
        EXPECT_EQ(post("/config/fs/removefile", std::string(R"({"filename":[")") + path + "\"]}").body,
                  refusal(400, "Invalid parameters: invalid path"))
            << path;
    }
    EXPECT_TRUE(fs::exists(root() + "/tmp/media_flash"));

    // A link to a folder outside: listing through it is refused, removing it leaves the folder.
    testsupport::writeFile(root() + "/outside/keep", "k");
    fs::create_directory_symlink(root() + "/outside", flash + "/e2e/out");
    EXPECT_EQ(get("/config/fs/filelist/media_flash/e2e/out").body,
              refusal(400, "Invalid parameters: invalid path"));
    EXPECT_EQ(post("/config/fs/removefile", R"({"filename":["media_flash/e2e/out"]})").body, kSuccess);
    EXPECT_FALSE(fs::exists(fs::symlink_status(flash + "/e2e/out")));
    EXPECT_EQ(testsupport::readFile(root() + "/outside/keep"), "k");

    // calder's own log moves, and its later lines follow it.
    EXPECT_EQ(post("/config/movelog", R"({"filename":["media_flash/moved/calder.log"]})").body, kSuccess);
    EXPECT_EQ(get("/config/logFileStorage").body, R"({ "LogFileStorage" : "media_flash/moved/calder.log" })");
    const std::string moved = flash + "/moved/calder.log";
    // A line of the shipped level: requests themselves are logged at debug only.
    EXPECT_EQ(post("/config/loglevel", R"({"level":"info"})").status, 200);
    EXPECT_NE(testsupport::readFile(moved).find("Changed log level to info"), std::string::npos);
}

TEST_F(CalderFilesWeb, InitialisingTheFlashMedium) {
    start();
    if (!started)
        return;
    EXPECT_EQ(post("/config/fs/init", R"({"device":"media_flash"})").body, kSuccess);
    const auto progress = get("/config/fs/initStat=media_flash");
    EXPECT_EQ(progress.status, 200) << progress.body;
    EXPECT_FALSE(progress.body.empty());
    EXPECT_EQ(progress.body.find("Cannot satisfy"), std::string::npos) << progress.body;
}

// The real updater, found at the board's place; calder's PATH holds only stand-ins (and dumpimage
// and mv), so nothing on this machine can be rebooted or killed.
TEST_F(CalderFilesWeb, ASignedPackageInstallsToDoneAnAlteredOneFails) {
    platform::SystemCommandRunner runner;
    UPDATER_PATH_OR_SKIP(standins, {"reboot", "killall", "pkill", "kestrin", "fwtool"});
    stack.calderEnv = {
        {"PATH", standins}, {"QUOR_UPDATE_TIME_SCALE", "0.1"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    start();
    if (!started)
        return;
    fs::create_symlink(QUOR_UPDATE_PATH, root() + "/home/root/application/sbin/quor_update");

    const auto make = [&](const std::string& out) {
        platform::SystemCommandRunner r;
        EXPECT_EQ(r.runProgramOutput({testsupport::sourceDir() + "/updater/tools/make-package.sh", "-k",
                                      root() + "/etc/quor_update/keys", "-o", out},
                                     nullptr),
                  0);
    };
    const auto upload = [&](const std::string& file, const std::string& name) {
        testsupport::ChildProcess curl(
            {"/usr/bin/curl", "-s", "--max-time", "120", "-H", "Cookie: " + stack.cookie(), "-F",
             "file=@" + file + ";filename=" + name, "-o", "/dev/null", "-w", "%{http_code}",
             stack.url() + "/update"},
            {}, root());
        EXPECT_EQ(curl.wait(180s), std::optional<int>(0));
        return curl.out();
    };
    const std::string package = root() + "/pkg.itb";
    make(package);
    ASSERT_EQ(upload(package, "pkg.itb"), "200");
    const std::string expected = root() + "/expected.json";
    ASSERT_EQ(
        runner.captureProgram({"dumpimage", "-T", "flat_dt", "-p", "0", "-o", expected, package}).status, 0);
    const auto info = get("/config/fs/fwInfo/pkg.itb");
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.body, testsupport::readFile(expected));
    EXPECT_FALSE(fs::exists(root() + "/var/run/zek/calder-update/fwinfo.json"));
    EXPECT_EQ(post("/receiver/utility/uploadfirmware", "").body, kSuccess);
    const std::string done = statusUntil("done");
    const std::string updaterLog = root() + "/home/root/log//fw_quor_update.log";
    EXPECT_NE(done.find("\"state\":\"done\""), std::string::npos)
        << done << testsupport::readFile(updaterLog);
    // The updater ends with the reboot: the root's own stand-in, found ahead of calder's PATH.
    const std::string reboots = root() + "/var/log/reboot-calls";
    for (int i = 0; i < 1200 && !fs::exists(reboots); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(fs::exists(reboots)) << calls();
    EXPECT_EQ(calls().find("reboot"), std::string::npos);

    // One byte of the signed manifest changed: the signature no longer holds.
    std::string bytes = testsupport::readFile(package);
    const auto manifest = bytes.find(testsupport::readFile(expected));
    ASSERT_NE(manifest, std::string::npos);
    bytes[manifest + 2] = static_cast<char>(bytes[manifest + 2] ^ 0x01);
    testsupport::writeFile(root() + "/bad.itb", bytes);
    ASSERT_EQ(upload(root() + "/bad.itb", "bad.itb"), "200");
    get("/config/fs/fwInfo/bad.itb");
    EXPECT_EQ(post("/receiver/utility/uploadfirmware", "").body, kSuccess);
    const std::string failed = statusUntil("failed");
    EXPECT_NE(failed.find("\"state\":\"failed\""), std::string::npos)
        << failed << testsupport::readFile(updaterLog)
        << stack.calderLog().substr(stack.calderLog().size() > 3000 ? stack.calderLog().size() - 3000 : 0);

    // What fwInfo could not read is not the next update's package.
    ASSERT_TRUE(e2e::eventually([&] { return updaterPids().empty(); }, 120s));
    std::string junk(70000, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 2654435761u) >> 13);
    testsupport::writeFile(root() + "/junk.itb", junk);
    ASSERT_EQ(upload(root() + "/junk.itb", "junk.itb"), "200");
    EXPECT_EQ(get("/config/fs/fwInfo/junk.itb").status, 400);
    const auto refused = post("/receiver/utility/uploadfirmware", "");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("Incorrect image path for update"), std::string::npos) << refused.body;
    EXPECT_TRUE(updaterPids().empty());
}

// Through the web as an administrator sends them: every package that holds more than its
// signature covers, and manifests nested 10^4 to 10^7 deep, is refused before anything is stopped
// (by the updater with its "Package refused: ..." line, or by the route's own bound: nginx's body
// limit, calder's limit on the manifest it shows), the installer never called and the installed
// image the one before; no updater ends by a signal and none leaves a core; a good package
// installs afterwards.
TEST_F(CalderFilesWeb, PackagesHoldingMoreThanTheirSignatureCoversAreRefusedBeforeAnythingStops) {
    PROGRAM_OR_SKIP(fdtput, "fdtput");
    UPDATER_PATH_OR_SKIP(standins, {"kestrin"});
    startWithUpdater(standins);
    if (!started)
        return;
    const std::string installed = root() + "/var/lib/fwtool/package.itb";
    const auto installs = [&] {
        const std::string path = root() + "/var/log/fwtool-calls";
        return fs::exists(path) ? testsupport::occurrences(testsupport::readFile(path), "-u ")
                                : std::size_t{0};
    };
    const auto stops = [&] { return testsupport::occurrences(calls(), "kestrin --suspend brandel"); };
    // An update of the package uploaded as pkg.itb, as a browser asks for it; the status at its end.
    const auto update = [&]() -> std::string {
        if (get("/config/fs/fwInfo/pkg.itb").status != 200)
            return "fwInfo refused";
        const auto answer = post("/receiver/utility/uploadfirmware", "");
        if (answer.status != 200)
            return std::to_string(answer.status) + " " + answer.body;
        std::string status;
        EXPECT_TRUE(e2e::eventually(
            [&] {
                status = get("/receiver/utility/uploadFirmwareStatus").body;
                return updaterPids().empty() &&
                       (status.find(R"("module":"Rebooting)") != std::string::npos ||
                        status.find(R"("module":"Package refused)") != std::string::npos ||
                        status.find(R"("module":"Receiver resumed)") != std::string::npos);
            },
            180s))
            << status;
        return status;
    };
    quortest::PackageBuilder builder = quortest::PackageBuilder::withKeys(root() + "/etc/quor_update/keys");
    ASSERT_EQ(
        upload(quortest::goodPackage(builder, standinDir / "first.itb", std::string(4000, 'f')), "pkg.itb"),
        "200");
    EXPECT_NE(update().find(R"("state":"done")"), std::string::npos);
    ASSERT_EQ(installs(), 1u);
    const std::string before = testsupport::readFile(installed);
    const std::size_t stopped = stops();

    const std::string folder = standinDir / "hostile";
    fs::create_directories(folder);
    for (const auto& hostile : quortest::hostilePackages(builder, folder, true)) {
        SCOPED_TRACE(hostile.name);
        if (hostile.size > (2ull << 30)) {
            // Past nginx's body limit: refused as it is sent.
            testsupport::ChildProcess curl(
                {"/usr/bin/curl", "-s", "--max-time", "120", "-H", "Cookie: " + stack.cookie(), "-F",
                 "file=@" + hostile.path + ";filename=pkg.itb", "-o", "/dev/null", "-w", "%{http_code}",
                 stack.url() + "/update"},
                {}, root());
            curl.wait(180s);
            EXPECT_EQ(curl.out(), "413");
        } else {
            ASSERT_EQ(upload(hostile.path, "pkg.itb"), "200");
            const std::string end = update();
            // calder's own look at the package's information refuses some first: a manifest past
            // what it shows, and a first image (the one put in before the manifest) without data
            // of its own. What it refuses is not the next update's package.
            if (hostile.manifest > (1u << 20) || hostile.name == "external-inside" ||
                hostile.name == "no-data") {
                EXPECT_EQ(end, "fwInfo refused");
                EXPECT_EQ(post("/receiver/utility/uploadfirmware", "").status, 400);
            } else {
                EXPECT_NE(end.find(R"("state":"failed")"), std::string::npos) << end;
                // Written by the updater itself once its check had refused it: it did not crash.
                EXPECT_NE(end.find("Package refused: " + hostile.reason), std::string::npos) << end;
            }
        }
        EXPECT_EQ(stops(), stopped);
        EXPECT_EQ(installs(), 1u);
        EXPECT_TRUE(testsupport::readFile(installed) == before) << "the previous firmware in place";
        fs::remove(hostile.path);
    }
    for (const int sig : {SIGSEGV, SIGABRT, SIGBUS}) {
        EXPECT_EQ(stack.calderLog().find("quor_update ended with " + std::to_string(128 + sig)),
                  std::string::npos);
    }

    const std::string second =
        quortest::goodPackage(builder, standinDir / "second.itb", std::string(5000, 's'));
    const std::string copy = testsupport::readFile(second);
    ASSERT_EQ(upload(second, "pkg.itb"), "200");
    EXPECT_NE(update().find(R"("state":"done")"), std::string::npos);
    EXPECT_EQ(installs(), 2u);
    EXPECT_TRUE(testsupport::readFile(installed) == copy);
    std::vector<std::string> cores;
    for (const auto& entry :
         fs::recursive_directory_iterator(root(), fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename();
        if (name == "core" || name.rfind("core.", 0) == 0)
            cores.push_back(entry.path());
    }
    EXPECT_EQ(cores, std::vector<std::string>{});
}

// The real updater killed three times right after it suspended the receiver (the process
// monitor's stand-in ends its caller): each time the status says "failed" with the updater's end,
// calder resumes the receiver and its package copy is gone; the next run then goes to "done".
TEST_F(CalderFilesWeb, AKilledUpdaterLeavesNeitherTheReceiverStoppedNorItsPackageCopy) {
    UPDATER_PATH_OR_SKIP(standins, {"reboot", "killall", "pkill", "fwtool"});
    const std::string kill = standinDir / "kill";
    testsupport::writeFile(standins + "/kestrin", "#!/bin/sh\necho \"kestrin $*\" >> '" +
                                                      (standinDir / "calls") +
                                                      "'\n[ \"$1\" = --suspend ] && [ -e '" + kill +
                                                      "' ] && kill -9 $PPID\nexit 0\n");
    ::chmod((standins + "/kestrin").c_str(), 0755);
    startWithUpdater(standins);
    if (!started)
        return;
    testsupport::writeFile(kill, "");
    for (std::size_t run = 1; run <= 4; ++run) {
        if (run == 4)
            fs::remove(kill);
        uploadPackage();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(post("/receiver/utility/uploadfirmware", "").body, kSuccess) << run;
        if (run < 4) {
            const std::string failed = statusUntil("failed");
            EXPECT_NE(failed.find("quor_update ended with 137"), std::string::npos) << failed;
            EXPECT_TRUE(e2e::eventually([&] { return resumes() == run && packageCopies() == 0; }, 60s))
                << run << ": " << calls();
        } else {
            const std::string done = statusUntil("done");
            EXPECT_NE(done.find("\"state\":\"done\""), std::string::npos) << done;
        }
    }
    // The run that reboots is not resumed.
    EXPECT_TRUE(e2e::eventually(
        [&] { return stack.calderLog().find("quor_update ended with 0") != std::string::npos; }, 120s));
    EXPECT_EQ(packageCopies(), 0u);
    EXPECT_EQ(resumes(), 3u) << calls();
}

// calder killed while the real updater runs (after it suspended the receiver), then the updater
// killed once calder is back: the restarted calder, which found the updater's folder held, concludes
// the update as soon as that hold ends: "failed", the receiver resumed, no package copy left.
TEST_F(CalderFilesWeb, AnUpdaterKilledAfterCaldersRestartIsConcludedByTheNewCalder) {
    UPDATER_PATH_OR_SKIP(standins, {"reboot", "killall", "pkill", "fwtool"});
    // The monitor's stand-in keeps the updater at its suspension while `hold` exists (a minute at
    // most), and tells its pid.
    const std::string hold = standinDir / "hold";
    const std::string pidFile = standinDir / "updater.pid";
    testsupport::writeFile(standins + "/kestrin",
                           "#!/bin/sh\necho \"kestrin $*\" >> '" + (standinDir / "calls") +
                               "'\n[ \"$1\" = --suspend ] || exit 0\necho $PPID > '" + pidFile +
                               ".new' && mv '" + pidFile + ".new' '" + pidFile + "'\nn=0\nwhile [ -e '" +
                               hold + "' ] && [ $n -lt 600 ]; do /bin/sleep 0.1; n=$((n+1)); done\n");
    ::chmod((standins + "/kestrin").c_str(), 0755);
    startWithUpdater(standins);
    if (!started)
        return;
    uploadPackage();
    if (HasFatalFailure())
        return;
    testsupport::writeFile(hold, "");
    ASSERT_EQ(post("/receiver/utility/uploadfirmware", "").body, kSuccess);
    ASSERT_TRUE(e2e::eventually([&] { return fs::exists(pidFile); }, 120s)) << calls();
    const pid_t updater = std::stoi(testsupport::readFile(pidFile));

    // One update at a time: a second one is refused with the running one's state.
    const auto refused = post("/receiver/utility/uploadfirmware", "");
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_NE(refused.body.find(R"(Another firmware update is running: {\"state\":\"upgrading\")"),
              std::string::npos)
        << refused.body;

    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, {}, SIGKILL)) << problem;
    // The updater still runs: the new calder leaves its update to it, and refuses another.
    EXPECT_EQ(::kill(updater, 0), 0);
    const auto upgrading = get("/receiver/utility/uploadFirmwareStatus");
    EXPECT_NE(upgrading.body.find("\"state\":\"upgrading\""), std::string::npos) << upgrading.body;
    uploadPackage();
    const auto again = post("/receiver/utility/uploadfirmware", "");
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_NE(again.body.find(R"({\"state\":\"upgrading\")"), std::string::npos) << again.body;
    EXPECT_EQ(updaterPids(), std::vector<pid_t>{updater});
    EXPECT_EQ(packageCopies(), 1u);
    EXPECT_EQ(calls().find("kestrin --resume brandel"), std::string::npos) << calls();

    ASSERT_EQ(::kill(updater, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    fs::remove(hold);
    std::string status;
    EXPECT_TRUE(e2e::eventually(
        [&] {
            status = get("/receiver/utility/uploadFirmwareStatus").body;
            return status.find("\"state\":\"failed\"") != std::string::npos &&
                   calls().find("kestrin --resume brandel") != std::string::npos && packageCopies() == 0;
        },
        10s))
        << status << "\n"
        << calls() << packageCopies();
    std::cout << "concluded "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       killed)
                     .count()
              << " ms after the updater's kill\n";
    EXPECT_NE(status.find("Receiver resumed: quor_update ended before it reported an end"), std::string::npos)
        << status;
}

// One update at a time whoever starts it: while an update that the web, the receiver's fld or a
// shell started runs (held at the receiver's suspension), the two other routes are refused at once
// with their own clear answer and start no updater; the first then ends "done" and reboots, the
// kill and reboot stand-ins called once.
TEST_F(CalderFilesWeb, OneUpdateAtATimeWhicheverRouteStartsIt) {
    UPDATER_PATH_OR_SKIP(standins, std::vector<std::string>{});
    startWithUpdater(standins);
    if (!started)
        return;
    holdingStandin("usr/bin/kestrin");
    e2e::TcpLine terminal(tcpPort);
    ASSERT_TRUE(terminal.login("", "e2e-pw")) << terminal.received;
    const std::string id = receiverId();
    uploadPackage();
    if (HasFatalFailure())
        return;
    const std::string logs = root() + "/home/root/log/zek";
    fs::create_directories(logs);
    fs::copy_file(root() + "/pkg.itb", logs + "/pkg.itb", fs::copy_options::overwrite_existing);

    std::vector<std::unique_ptr<testsupport::ChildProcess>> hands;
    // The beginning of each refusal.
    const std::map<std::string, std::string> refusals{
        {"web",
         R"(409 [{"message":"Firmware update not started","details":"Another firmware update is running: {\"state\":\"upgrading\")"},
        {"fld", "ER01E%f%{22,,operation in progress}\r\n"},
        {"hand", "254 quor_update: not started: another firmware update holds " + root() +
                     "/var/run/quor_update.lock; nothing was done\n"},
    };
    for (const std::string first : {"web", "fld", "hand"}) {
        SCOPED_TRACE(first);
        const std::size_t reboots = recorded("reboot"), kills = recorded("killall");
        hold("kestrin");
        std::unique_ptr<testsupport::ChildProcess> byHand;
        startUpdate(first, terminal, standins, byHand);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(e2e::eventually([&] { return heldAt("kestrin"); }, 120s)) << calls();
        const std::vector<pid_t> running = updaterPids();
        ASSERT_EQ(running.size(), 1u);
        for (const auto& [route, refusal] : refusals) {
            if (route == first)
                continue;
            const std::string answer = askUpdate(route, terminal, standins, hands);
            EXPECT_EQ(answer.substr(0, refusal.size()), refusal) << route;
        }
        EXPECT_EQ(updaterPids(), running) << "no second updater";
        EXPECT_EQ(packageCopies(), 1u);
        release("kestrin");
        const std::string done = statusUntil("done");
        EXPECT_TRUE(
            e2e::eventually([&] { return updaterPids().empty() && recorded("reboot") > reboots; }, 120s))
            << get("/receiver/utility/uploadFirmwareStatus").body;
        EXPECT_NE(get("/receiver/utility/uploadFirmwareStatus").body.find(R"("state":"done")"),
                  std::string::npos);
        EXPECT_EQ(recorded("reboot"), reboots + 1);
        EXPECT_EQ(recorded("killall"), kills + 1);
        if (byHand)
            EXPECT_EQ(byHand->wait(120s), std::optional<int>(0)) << byHand->err();
    }
}

// The updater KILLed while the installer writes the boot loader, whichever route started it: the
// installer holds the update lock on, so every route refuses a second update and calder says no end
// until the installer has ended; then the run is concluded (the receiver resumed, the end saying
// how far it came) and the next update runs to its end.
TEST_F(CalderFilesWeb, AnInstallerWhoseUpdaterIsKilledKeepsEveryRouteOutUntilItEnds) {
    UPDATER_PATH_OR_SKIP(standins, std::vector<std::string>{});
    startWithUpdater(standins);
    if (!started)
        return;
    holdingStandin("usr/bin/fwtool");
    holdingStandin("usr/bin/kestrin");
    testsupport::writeFile(root() + "/etc/fwtool-sim.conf", "steps=2\npause=0.05\n");
    e2e::TcpLine terminal(tcpPort);
    ASSERT_TRUE(terminal.login("", "e2e-pw")) << terminal.received;
    const std::string id = receiverId();
    const std::string image = standinDir / "image.bin";
    testsupport::writeFile(image, std::string(20000, 'u'));
    uploadPackage({"info.uboot=" + image, "base=" + image});
    if (HasFatalFailure())
        return;
    const std::string logs = root() + "/home/root/log/zek";
    fs::create_directories(logs);
    fs::copy_file(root() + "/pkg.itb", logs + "/pkg.itb", fs::copy_options::overwrite_existing);
    const auto lockFree = [&] {
        platform::SystemCommandRunner r;
        return r.runProgram({"flock", "-n", root() + "/var/run/quor_update.lock", "true"}) == 0;
    };
    std::vector<std::unique_ptr<testsupport::ChildProcess>> hands;
    const std::map<std::string, std::string> refusals{
        {"web", "409"}, {"fld", "ER01E%f%{22,,operation in progress}\r\n"}, {"hand", "254"}};
    for (const std::string first : {"web", "fld", "hand"}) {
        SCOPED_TRACE(first);
        const std::size_t resumed = resumes();
        hold("fwtool");
        std::unique_ptr<testsupport::ChildProcess> byHand;
        startUpdate(first, terminal, standins, byHand);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(e2e::eventually([&] { return heldAt("fwtool"); }, 120s)) << calls();
        const std::vector<pid_t> running = updaterPids();
        ASSERT_EQ(running.size(), 1u);
        ::kill(running.front(), SIGKILL);
        ASSERT_TRUE(e2e::eventually([&] { return updaterPids().empty(); }, 60s));
        // The boot loader is still being written.
        for (const auto& [route, refusal] : refusals) {
            if (route != first)
                EXPECT_EQ(askUpdate(route, terminal, standins, hands).substr(0, refusal.size()), refusal)
                    << route;
        }
        EXPECT_FALSE(lockFree());
        const std::string meanwhile = get("/receiver/utility/uploadFirmwareStatus").body;
        EXPECT_EQ(meanwhile.find("Receiver resumed"), std::string::npos) << meanwhile;
        EXPECT_EQ(resumes(), resumed);
        release("fwtool");
        std::string status;
        EXPECT_TRUE(e2e::eventually(
            [&] {
                status = get("/receiver/utility/uploadFirmwareStatus").body;
                return status.find(R"("module":"Receiver resumed: quor_update ended)") != std::string::npos &&
                       lockFree() && packageCopies() == 0;
            },
            120s))
            << status;
        if (first == std::string("web"))
            EXPECT_NE(status.find("quor_update ended with 137, during "), std::string::npos) << status;
        EXPECT_GT(resumes(), resumed);
        if (byHand)
            EXPECT_EQ(byHand->wait(60s), std::optional<int>(128 + SIGKILL));
    }
    // With the writer gone the next update goes, to its end.
    ASSERT_EQ(post("/receiver/utility/uploadfirmware", "").body, kSuccess);
    EXPECT_NE(statusUntil("done").find(R"("state":"done")"), std::string::npos);
    EXPECT_TRUE(e2e::eventually([&] { return updaterPids().empty(); }, 120s));
}

// An updater started from a shell and killed while calder runs is concluded by calder as its own
// would be: killed before its first record, its package copy goes and the record stays; killed
// after the receiver's suspension, the receiver is resumed; killed after its "done" and the wait
// (at the web server's stop), the board is rebooted; either way its package copy goes and the
// status says which.
TEST_F(CalderFilesWeb, AnUpdaterStartedByHandAndKilledIsConcludedByCalder) {
    UPDATER_PATH_OR_SKIP(standins, std::vector<std::string>{});
    startWithUpdater(standins);
    if (!started)
        return;
    holdingStandin("usr/bin/kestrin");
    holdingStandin("usr/bin/pkill");
    uploadPackage();
    if (HasFatalFailure())
        return;
    // One killed in its package's copy, before its first record, lives a few milliseconds: most
    // likely between two of calder's looks at the lock. Its copy goes all the same. Like the
    // updater it waits for the locks: calder's look holds the update lock for a moment.
    const std::string progress =
        testsupport::readFile(root() + "/home/root/config/calder/update_progress.txt");
    for (int run = 0; run < 3; ++run) {
        testsupport::ChildProcess copying({"/bin/sh", "-c",
                                           "exec 9< \"$0/var/run/quor_update.lock\" && flock -w 30 -x 9 && "
                                           "d=$(mktemp -d \"$0/tmp/quor_update.XXXXXX\") "
                                           "&& head -c 100000 /dev/zero > \"$d/package.itb\" && exec 8< "
                                           "\"$d\" && flock -w 30 -x 8 && kill -9 $$",
                                           root()},
                                          {}, standinDir.path());
        EXPECT_EQ(copying.wait(60s), std::optional<int>(128 + SIGKILL)) << copying.err();
        EXPECT_TRUE(e2e::eventually([&] { return packageCopies() == 0; }, 60s)) << run;
    }
    EXPECT_EQ(testsupport::readFile(root() + "/home/root/config/calder/update_progress.txt"), progress);
    for (const auto& point : std::vector<std::pair<std::string, bool>>{{"kestrin", false}, {"pkill", true}}) {
        const std::string at = point.first;
        const bool rebooted = point.second;
        SCOPED_TRACE(at);
        const std::size_t reboots = recorded("reboot");
        const std::size_t resumed = resumes();
        hold(at);
        auto updater = updaterByHand(standins);
        ASSERT_TRUE(e2e::eventually([&] { return heldAt(at); }, 120s)) << calls() << updater->err();
        EXPECT_EQ(packageCopies(), 1u);
        updater->signal(SIGKILL);
        ASSERT_EQ(updater->wait(60s), std::optional<int>(128 + SIGKILL));
        release(at);
        std::string status;
        EXPECT_TRUE(e2e::eventually(
            [&] {
                status = get("/receiver/utility/uploadFirmwareStatus").body;
                return status.find(rebooted ? R"("module":"Rebooting)" : R"("module":"Receiver resumed)") !=
                           std::string::npos &&
                       packageCopies() == 0;
            },
            60s))
            << status << "\n"
            << calls();
        EXPECT_EQ(recorded("reboot"), reboots + (rebooted ? 1 : 0)) << status;
        EXPECT_EQ(resumes(), resumed + (rebooted ? 0 : 1)) << calls();
    }
}

// calder and then the updater killed at each step of an update, the wait before its reboot
// included, the updater while calder is down or once it is back (watched): every run ends with
// the receiver resumed or the root's reboot stand-in called, the status saying which, and no
// package copy left. Stand-ins hold the updater where a program it runs has returned; where it
// runs none, the run is stopped as soon as the progress file or the installer's calls show the
// step. Then each step that resumes again with a resume that fails (kestrin --resume ends 1), the
// update started by the web and by fld on a terminal: the status says the receiver could not be
// resumed, never that it was, and the next calder start, with a resume that works, resumes it
// and says so.
struct StepsPass {
    const char* route;  // "web" or "fld"
    bool resumeFails;
};
void PrintTo(const StepsPass& pass, std::ostream* os) {
    *os << pass.route << (pass.resumeFails ? ", the resume failing" : "");
}
class CalderFilesWebSteps : public CalderFilesWeb, public ::testing::WithParamInterface<StepsPass> {};

TEST_P(CalderFilesWebSteps, CalderAndTheUpdaterKilledAtEachStepEndResumedOrRebooted) {
    const StepsPass pass = GetParam();
    UPDATER_PATH_OR_SKIP(standins, std::vector<std::string>{});
    const std::string holds = standinDir / "holds";
    fs::create_directories(holds);
    // Holds while holds/hold.NAME names this call of NAME (1 for the first of a run). NAME may
    // hold the script's own words ($1): the paths are quoted for the shell to expand.
    const auto holdStep = [&](const std::string& name) {
        const std::string at = "\"" + holds + "/";
        return "echo x >> " + at + "count." + name + "\"\nn=$(($(/usr/bin/wc -l < " + at + "count." + name +
               "\")))\nif [ -e " + at + "hold." + name + "\" ] && [ \"$n\" = \"$(/bin/cat " + at + "hold." +
               name + "\")\" ]; then\n  : > " + at + "at." + name + "\"\n  i=0\n  while [ -e " + at +
               "hold." + name + "\" ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\nfi\n";
    };
    // Its resume ends 1 while resumeFails is there.
    const std::string resumeFails = standinDir / "resume-fails";
    testsupport::writeFile(standins + "/kestrin", "#!/bin/sh\necho \"kestrin $*\" >> '" +
                                                      (standinDir / "calls") + "'\n" + holdStep("kestrin$1") +
                                                      "[ \"$1\" = --resume ] && [ -e '" + resumeFails +
                                                      "' ] && exit 1\nexit 0\n");
    ::chmod((standins + "/kestrin").c_str(), 0755);
    stack.calderEnv = {
        {"PATH", standins}, {"QUOR_UPDATE_TIME_SCALE", "0.2"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    // The updaters that fld starts find the same stand-ins.
    stack.brandelEnv = {{"PATH", standins + ":/usr/bin:/bin"}, {"QUOR_UPDATE_TIME_SCALE", "0.2"}};
    start();
    if (!started)
        return;
    fs::create_symlink(QUOR_UPDATE_PATH, root() + "/home/root/application/sbin/quor_update");
    // The root's own stand-ins, each run first and then held.
    for (const std::string program :
         {"usr/bin/killall", "usr/bin/pkill", "usr/bin/barcode", "usr/bin/fwtool", "sbin/reboot"}) {
        const fs::path at = root() + "/" + program;
        const std::string name = at.filename();
        fs::create_directories(at.parent_path() / ".real");
        fs::rename(at, at.parent_path() / ".real" / name);
        testsupport::writeFile(at, "#!/bin/sh\n'" + (at.parent_path() / ".real" / name).string() +
                                       "' \"$@\"\ns=$?\n" + holdStep(name) + "exit $s\n");
        ::chmod(at.c_str(), 0755);
    }
    const std::string progress = root() + "/home/root/config/calder/update_progress.txt";
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const auto lines = [&](const std::string& path, const std::string& what) {
        return count(fs::exists(path) ? testsupport::readFile(path) : "", what);
    };
    const std::string reboots = root() + "/var/log/reboot-calls";
    const std::string uboot = standinDir / "uboot.bin", application = standinDir / "base.bin";
    testsupport::writeFile(uboot, std::string(3000, 'u'));
    testsupport::writeFile(application, std::string(20000, 'a'));
    const auto record = [&](const char* text) {
        return std::function<bool()>([&progress, text] {
            std::string line;
            platform::readRegularFile(progress, line, 0);
            return line.find(text) != std::string::npos;
        });
    };
    // The installer's image calls so far. The step's own record does not last: the installer's
    // watch writes "Application firmware" every 100 ms from the boot loader's step on.
    const std::string installs = root() + "/var/log/fwtool-calls";
    std::size_t installsBefore = 0;
    const auto installing = [&](std::size_t image) {
        return std::function<bool()>(
            [&, image] { return lines(installs, "-u ") == installsBefore + image; });
    };
    struct Point {
        const char* what;
        std::string program;  // held once this call of it returned; empty: stopped at `shows`
        int call;
        std::function<bool()> shows;
        bool rebooted = false;  // how it must end: the board rebooted, else the receiver resumed
        bool applicationFails = false;
        bool manifestOnly = false;
        const char* scale = "0.2";
    };
    const std::vector<Point> points{
        {"its first record", "", 0, record(R"("state":"upgrading","size":2)")},
        {"the suspension", "kestrin--suspend", 1, {}},
        {"killall -9 Brandel", "killall", 1, {}},
        {"the radio step's identity", "barcode", 1, {}},
        {"the boot loader's install", "", 0, installing(1)},
        {"the boot loader installed", "fwtool", 1, {}},
        {"the application's install", "", 0, installing(2)},
        {"the application installed", "fwtool", 2, {}},
        {"the wait before the reboot", "", 0, record(R"("state":"done")"), true, false, false, "1"},
        {"the web server's stop", "pkill", 1, {}, true},
        {"the reboot", "reboot", 1, {}, true},
        {"the resume after a failed application", "kestrin--resume", 1, {}, false, true},
        {"the wait before a manifest's reboot", "", 0, record(R"("state":"done")"), true, false, true, "1"},
    };
    e2e::TcpLine terminal(tcpPort);
    ASSERT_TRUE(terminal.login("", "e2e-pw")) << terminal.received;
    const std::string logs = root() + "/home/root/log/zek";
    fs::create_directories(logs);
    std::string problem;
    // A step where the run reboots resumes nothing: it has no failing resume to try.
    const auto runs = [&](const Point& p) { return !pass.resumeFails || !p.rebooted; };
    if (pass.resumeFails)
        testsupport::writeFile(resumeFails, "");
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        if (!runs(p))
            continue;
        SCOPED_TRACE(p.what);
        for (const auto& entry : fs::directory_iterator(holds))
            fs::remove(entry.path());
        if (!p.program.empty())
            testsupport::writeFile(holds + "/hold." + p.program, std::to_string(p.call));
        // A point found by its record lasts as long as the install under way: long enough to be
        // seen by a poll on a loaded machine.
        testsupport::writeFile(root() + "/etc/fwtool-sim.conf",
                               std::string(p.program.empty() ? "pause=1\n" : "pause=0.05\n") + "steps=2\n" +
                                   (p.applicationFails ? "outcome=failed\n" : ""));
        const std::size_t rebootsBefore = lines(reboots, "\n"),
                          resumesBefore = count(calls(), "kestrin --resume");
        const std::size_t webStops = lines(root() + "/var/log/pkill-calls", "args:");
        installsBefore = lines(installs, "-u ");
        if (p.manifestOnly)
            uploadPackage();
        else
            uploadPackage({"info.uboot=" + uboot, "base=" + application});
        if (HasFatalFailure())
            return;
        if (pass.route == std::string("fld")) {
            fs::copy_file(root() + "/pkg.itb", logs + "/pkg.itb", fs::copy_options::overwrite_existing);
            // Asked again while fld still reaps the run before.
            std::string answer;
            e2e::eventually(
                [&] {
                    answer = ask(terminal, "%f%fld," + receiverId() + ",/log/pkg.itb");
                    return answer != "ER01E%f%{22,,operation in progress}\r\n";
                },
                60s);
            ASSERT_EQ(answer, "RE003%f%\r\n");
        } else {
            ASSERT_EQ(post("/receiver/utility/uploadfirmware", "").status, 200);
        }
        std::vector<pid_t> updater;
        ASSERT_TRUE(e2e::eventually([&] { return (updater = updaterPids()).size() == 1; }, 60s));
        if (p.program.empty()) {
            // The application's record says "done" a moment before the run asks for the reboot:
            // a wait before the reboot is one that the run's log says.
            const std::string log = root() + "/home/root/log/fw_quor_update.log";
            bool shown = false;
            for (auto deadline = std::chrono::steady_clock::now() + 120s;
                 !shown && std::chrono::steady_clock::now() < deadline;) {
                shown = p.shows() && (!p.rebooted ||
                                      testsupport::readFile(log).find("| Rebooting\n") != std::string::npos);
                if (!shown)
                    std::this_thread::sleep_for(2ms);
            }
            ASSERT_TRUE(shown) << testsupport::readFile(progress) << "\n"
                               << (fs::exists(installs) ? testsupport::readFile(installs) : "");
            ::kill(updater[0], SIGSTOP);
            if (std::string(p.scale) == "1")
                EXPECT_EQ(lines(root() + "/var/log/pkill-calls", "args:"), webStops)
                    << "stopped after the wait";
        } else {
            ASSERT_TRUE(e2e::eventually([&] { return fs::exists(holds + "/at." + p.program); }, 120s))
                << calls() << testsupport::readFile(progress);
        }
        // calder first, then the updater: while calder is down, or once it is back.
        const auto killUpdater = [&] {
            ::kill(updater[0], SIGKILL);
            for (const auto& entry : fs::directory_iterator(holds))
                fs::remove(entry.path());
        };
        std::size_t next = i + 1;
        while (next < points.size() && !runs(points[next]))
            ++next;
        stack.calderEnv["QUOR_UPDATE_TIME_SCALE"] = next < points.size() ? points[next].scale : "0.2";
        if (i % 2 == 0) {
            ASSERT_TRUE(stack.restartCalder(problem, killUpdater, SIGKILL)) << problem;
        } else {
            ASSERT_TRUE(stack.restartCalder(problem, {}, SIGKILL)) << problem;
            killUpdater();
        }
        std::string status;
        // Said by the updater's own stop (calder's end signals it) or by its conclusion.
        const std::string unresumed = R"("module":"the receiver could not be resumed: )";
        bool saidResumed = false;  // by any status read while the resume fails
        ASSERT_TRUE(e2e::eventually(
            [&] {
                status = get("/receiver/utility/uploadFirmwareStatus").body;
                const bool resumed = status.find(R"("module":"Receiver resumed)") != std::string::npos;
                saidResumed = saidResumed || (pass.resumeFails && resumed);
                return (status.find(R"("module":"Rebooting)") != std::string::npos ||
                        (pass.resumeFails ? status.find(unresumed) != std::string::npos : resumed)) &&
                       packageCopies() == 0 && updaterPids().empty();
            },
            60s))
            << status << "\n"
            << calls();
        EXPECT_FALSE(saidResumed) << status;
        const bool rebooted = status.find(R"("module":"Rebooting)") != std::string::npos;
        EXPECT_EQ(rebooted, p.rebooted) << status;
        EXPECT_EQ(lines(reboots, "\n"), rebootsBefore + (rebooted ? 1 : 0)) << status;
        if (rebooted)
            EXPECT_EQ(count(calls(), "kestrin --resume"), resumesBefore) << status;
        else
            // A conclusion tries three times.
            EXPECT_GE(
                count(calls(), "kestrin --resume"),
                resumesBefore +
                    (status.find(R"(: quor_update ended)") != std::string::npos && pass.resumeFails ? 3 : 1))
                << status;
        std::cout << p.what << " through " << pass.route << ": " << status;
        if (!pass.resumeFails || rebooted)
            continue;
        EXPECT_NE(status.find(" (kestrin --resume brandel "), std::string::npos) << status;
        // The next start of calder tries again, with a resume that works now.
        fs::remove(resumeFails);
        const std::size_t tried = count(calls(), "kestrin --resume");
        ASSERT_TRUE(stack.restartCalder(problem)) << problem;
        EXPECT_TRUE(e2e::eventually(
            [&] {
                status = get("/receiver/utility/uploadFirmwareStatus").body;
                return status.find(R"("module":"Receiver resumed: )") != std::string::npos;
            },
            60s))
            << status;
        EXPECT_GT(count(calls(), "kestrin --resume"), tried);
        std::cout << "  a start of calder after it: " << status;
        testsupport::writeFile(resumeFails, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, CalderFilesWebSteps,
                         ::testing::Values(StepsPass{"web", false}, StepsPass{"web", true},
                                           StepsPass{"fld", true}),
                         [](const ::testing::TestParamInfo<StepsPass>& info) {
                             return std::string(info.param.route) +
                                    (info.param.resumeFails ? "ResumeFails" : "Resumes");
                         });

// An unsigned package whose information part is 48 MiB, examined through nginx: refused as too
// large, read as a stream: calder's peak memory does not grow by it, and nothing but the package
// lands in the update folder meanwhile.
TEST_F(CalderFilesWeb, ALargeInformationPartCostsNeitherMemoryNorDisk) {
    PROGRAM_OR_SKIP(mkimage, "mkimage");
    PROGRAM_OR_SKIP(dtc, "dtc");
    start();
    if (!started)
        return;
    platform::SystemCommandRunner runner;
    const std::string work = standinDir / "big";
    fs::create_directories(work);
    constexpr std::size_t kInfo = 48u << 20;
    { std::ofstream(work + "/info.bin", std::ios::binary).seekp(kInfo - 1).put('i'); }
    testsupport::writeFile(work + "/p.its", R"(/dts-v1/;
/ {
  description = "unsigned";
  #address-cells = <1>;
  images {
    info { data = /incbin/("info.bin"); type = "flat_dt"; arch = "arm"; compression = "none"; };
  };
  configurations { default = "c"; c { fdt = "info"; }; };
};
)");
    std::string output;
    ASSERT_EQ(runner.runProgramOutput({mkimage, "-f", work + "/p.its", work + "/big.itb"},
                                      [&](std::string_view piece) { output += piece; }),
              0)
        << output;
    const auto packageSize = fs::file_size(work + "/big.itb");
    ASSERT_EQ(upload(work + "/big.itb", "big.itb"), "200");
    fs::remove(work + "/info.bin");

    const std::string folder = root() + "/var/run/zek/calder-update";
    ASSERT_TRUE(fs::exists(folder + "/big.itb"));
    std::atomic<bool> done{false};
    std::uintmax_t most = 0;
    std::thread watch([&] {
        while (!done) {
            std::uintmax_t sum = 0;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                std::error_code gone;
                if (entry.is_regular_file(gone))
                    sum += entry.file_size(gone);
            }
            most = std::max(most, sum);
            std::this_thread::sleep_for(1ms);
        }
    });
    // Once before, so that the code and buffers any first request of its kind brings in are
    // not counted as the read's.
    EXPECT_EQ(get("/config/fs/fwInfo/big.itb").status, 413);
    const int pid = stack.calder().pid();
    testsupport::writeFile("/proc/" + std::to_string(pid) + "/clear_refs", "5");
    const auto peak = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return -1L;
    };
    const long before = peak();
    const auto info = get("/config/fs/fwInfo/big.itb");
    const long after = peak();
    done = true;
    watch.join();
    EXPECT_EQ(info.status, 413) << info.body;
    EXPECT_NE(info.body.find("Firmware information too large: " + std::to_string(kInfo) + " bytes"),
              std::string::npos)
        << info.body;
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 16 * 1024) << "KiB of peak memory for the read";
    EXPECT_LE(most, packageSize + packageSize / 10) << "bytes in the update folder";
    std::cout << "calder's peak memory grew by " << after - before << " KiB; the update folder held at most "
              << most << " bytes beside a package of " << packageSize << "\n";
}

TEST(CalderFilesWebFullDisk, AnUpdateWhoseProgressTheFullDiskRefusesIsAnsweredFailed) {
    tmpfschild::expectPassesOnASmallTmpfs("CalderFilesWeb.DISABLED_AFullProgressFolderInTheChild");
}

// Runs only in the child that the test above starts (a mount namespace of its own): calder's
// configuration folder, where the updater writes its progress, on a small tmpfs that fills up once
// the updater has suspended the receiver. The updater's end does not reach the file; the status
// says "failed", not success, also after a restart, and the file takes it once there is room.
TEST_F(CalderFilesWeb, DISABLED_AFullProgressFolderInTheChild) {
    ASSERT_NE(std::getenv(tmpfschild::kDirVariable), nullptr) << "runs in the child only";
    UPDATER_PATH_OR_SKIP(standins, {"reboot", "killall", "pkill", "fwtool"});
    stack.calderEnv = {
        {"PATH", standins}, {"QUOR_UPDATE_TIME_SCALE", "0.1"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    start();
    if (!started)
        return;
    const std::string folder = root() + "/home/root/config/calder";
    const std::string progress = folder + "/update_progress.txt";
    // The monitor's stand-in fills the disk when the receiver is suspended.
    testsupport::writeFile(standins + "/kestrin", "#!/bin/sh\necho \"kestrin $*\" >> '" +
                                                      (standinDir / "calls") +
                                                      "'\n[ \"$1\" = --suspend ] && /usr/bin/head -c 4194304 "
                                                      "/dev/zero > '" +
                                                      folder + "/fill' 2>/dev/null\nexit 0\n");
    ::chmod((standins + "/kestrin").c_str(), 0755);
    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, [&] {
        const std::string aside = standinDir / "config-calder";
        platform::SystemCommandRunner r;
        ASSERT_EQ(r.runProgram({"/bin/cp", "-a", folder, aside}), 0);
        ASSERT_EQ(::mount("zekprogress", folder.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        ASSERT_EQ(r.runProgram({"/bin/sh", "-c", "cp -a \"$0\"/. \"$1\"/", aside, folder}), 0);
    })) << problem;
    fs::create_symlink(QUOR_UPDATE_PATH, root() + "/home/root/application/sbin/quor_update");
    uploadPackage();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(post("/receiver/utility/uploadfirmware", "").body, kSuccess);

    const std::string failed = statusUntil("failed");
    EXPECT_NE(failed.find("quor_update ended with 1"), std::string::npos) << failed;
    EXPECT_NE(calls().find("kestrin --resume brandel"), std::string::npos) << calls();
    // The file keeps the updater's last whole record.
    EXPECT_NE(testsupport::readFile(progress).find("\"state\":\"upgrading\""), std::string::npos)
        << testsupport::readFile(progress);
    const std::string updaterLog = testsupport::readFile(root() + "/home/root/log//fw_quor_update.log");
    EXPECT_NE(updaterLog.find("Unable to write the progress file " + progress + ": No space left on device"),
              std::string::npos)
        << updaterLog;

    ASSERT_TRUE(stack.restartCalder(problem)) << problem;
    const auto restarted = get("/receiver/utility/uploadFirmwareStatus");
    EXPECT_EQ(restarted.status, 200);
    EXPECT_NE(restarted.body.find("\"state\":\"failed\""), std::string::npos) << restarted.body;

    fs::remove(folder + "/fill");
    EXPECT_EQ(get("/receiver/utility/uploadFirmwareStatus").body, restarted.body);
    EXPECT_EQ(testsupport::readFile(progress), restarted.body);
}

// A package with each kind of part the updater installs, uploaded and started through nginx as a
// browser does, the updater found and started as on the board: the module simulator takes the GNSS
// firmware and the antenna database, the root's installer stand-in the boot loader and the
// application, the IMU's bootloader (on the board's ttyS5, its boot lines exported) its image.
// This board has no barcode tool and revision 1: the radio and power MCU steps are skipped, as on
// such a board. The monitor's stand-in stops Brandel; started again as the reboot would, it answers.
TEST_F(CalderFilesWeb, APackageWithEveryKindOfPartInstallsThroughTheWeb) {
    platform::SystemCommandRunner runner;
    UPDATER_PATH_OR_SKIP(standins, {"killall", "pkill", "kestrin"});

    const auto bytes = [](std::size_t n, unsigned seed) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(0x80 | ((i * 31 + seed + (i >> 9)) & 0x7f));
        return s;
    };
    const std::string firmware = bytes(200000, 1), antennas = bytes(5000, 2), uboot = bytes(3000, 3),
                      application = bytes(80000, 4), imuImage = bytes(3000, 5);
    const int control = testsupport::freeLoopbackPort();
    stack.moduleControlPort = control;
    stack.moduleArgs = {"--upload-size",          std::to_string(firmware.size()),
                        "--upload-size",          std::to_string(antennas.size()),
                        "--version-after-upload", "4.15.0"};
    stack.calderEnv = {{"PATH", standins},
                       {"QUOR_UPDATE_TIME_SCALE", "0.2"},
                       {"ZEK_STM32_EXTRA_TIMEOUTS", "6"},
                       {"ASAN_OPTIONS", "detect_leaks=0"}};
    start();
    if (!started)
        return;
    fs::create_symlink(QUOR_UPDATE_PATH, root() + "/home/root/application/sbin/quor_update");
    // The process monitor's part: suspending the receiver stops it.
    testsupport::writeFile(standins + "/kestrin",
                           "#!/bin/sh\necho \"kestrin $*\" >> '" + (standinDir / "calls") +
                               "'\n[ \"$1 $2\" = '--suspend brandel' ] && kill -9 " +
                               std::to_string(stack.brandel().process().pid()) + "\nexit 0\n");
    ::chmod((standins + "/kestrin").c_str(), 0755);
    const auto moduleSays = [&](const std::string& line) {
        return runner
            .captureProgram({"/bin/sh", "-c", "printf '%s\\n' \"$1\" | nc -q 1 127.0.0.1 \"$2\"", "sh", line,
                             std::to_string(control)})
            .output;
    };
    ASSERT_NE(moduleSays("status").find("version 4.14"), std::string::npos) << moduleSays("status");

    // The IMU's STM32 in its ROM bootloader, and the two lines that put it there.
    for (const std::string line : {"164", "167"}) {
        testsupport::writeFile(root() + "/sys/class/gpio/gpio" + line + "/value", "0");
        testsupport::writeFile(root() + "/sys/class/gpio/gpio" + line + "/direction", "in");
    }
    platform::setRootDirForTesting(root());
    porttest::Pty imuPort("ttyS5");
    platform::setRootDirForTesting("");
    quortest::ScriptedBootloader imu({});
    imu.attach(imuPort.master);

    const std::string package = root() + "/every-part.itb";
    {
        std::vector<std::string> argv{testsupport::sourceDir() + "/updater/tools/make-package.sh",
                                      "-k",
                                      root() + "/etc/quor_update/keys",
                                      "-o",
                                      package,
                                      "-g",
                                      "4.15.0",
                                      "-c",
                                      "2.2"};
        for (const auto& [key, content] :
             std::vector<std::pair<std::string, std::string>>{{"info.mosaic_firmware", firmware},
                                                              {"info.radio_fw_Satel_TR9", bytes(4000, 6)},
                                                              {"info.imu_fw", imuImage},
                                                              {"info.mcu_fw", ":00000001FF\n"},
                                                              {"info.mosaic_antdb", antennas},
                                                              {"info.uboot", uboot},
                                                              {"base", application}}) {
            const std::string file = standinDir / (key + ".bin");
            testsupport::writeFile(file, content);
            argv.push_back(key + "=" + file);
        }
        std::string output;
        ASSERT_EQ(runner.runProgramOutput(argv, [&](std::string_view p) { output += p; }), 0) << output;
    }
    const std::string packageBytes = testsupport::readFile(package);
    testsupport::ChildProcess curl(
        {"/usr/bin/curl", "-s", "--max-time", "120", "-H", "Cookie: " + stack.cookie(), "-F",
         "file=@" + package + ";filename=every-part.itb", "-o", "/dev/null", "-w", "%{http_code}",
         stack.url() + "/update"},
        {}, root());
    ASSERT_EQ(curl.wait(180s), std::optional<int>(0));
    ASSERT_EQ(curl.out(), "200");
    ASSERT_EQ(get("/config/fs/fwInfo/every-part.itb").status, 200);
    ASSERT_EQ(post("/receiver/utility/uploadfirmware", "").body, kSuccess);
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + 300s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
        last = get("/receiver/utility/uploadFirmwareStatus").body;
        if (last.find("\"state\":\"done\"") != std::string::npos ||
            last.find("\"state\":\"failed\"") != std::string::npos)
            break;
    }
    const std::string updaterLog = testsupport::readFile(root() + "/home/root/log//fw_quor_update.log");
    EXPECT_NE(last.find("\"state\":\"done\""), std::string::npos) << last << "\n" << updaterLog;

    // Each part where it belongs: in the module, the boot and application partitions' installer,
    // the IMU's flash.
    EXPECT_EQ(moduleSays("uploads").rfind("OK 2 " + std::to_string(firmware.size()) + ":", 0), 0u)
        << moduleSays("uploads");
    EXPECT_NE(moduleSays("status").find("version 4.15.0"), std::string::npos) << moduleSays("status");
    EXPECT_EQ(testsupport::readFile(root() + "/var/lib/fwtool/uboot.itb"), uboot);
    EXPECT_TRUE(testsupport::readFile(root() + "/var/lib/fwtool/package.itb") == packageBytes)
        << "the application step did not install the package";
    const auto flash = imu.flash();
    ASSERT_GE(flash.size(), imuImage.size());
    EXPECT_EQ(std::string(flash.begin(), flash.begin() + static_cast<long>(imuImage.size())), imuImage);
    for (const std::string step : {"Radio model is empty", "Start update IMU", "update IMU done",
                                   "Start update of u-boot", "Start updateFirmware", "Rebooting"}) {
        EXPECT_NE(updaterLog.find(step), std::string::npos) << step << "\n" << updaterLog;
    }
    EXPECT_TRUE(e2e::eventually([&] { return fs::exists(root() + "/var/log/reboot-calls"); }, 120s));
    // The root's own stand-in, found ahead of calder's PATH.
    EXPECT_NE(testsupport::readFile(root() + "/var/log/killall-calls").find("args: -9 Brandel"),
              std::string::npos);

    // The reboot brings the receiver back: it finds the module on its new firmware and answers its
    // terminal, and calder's link to it comes back.
    EXPECT_EQ(stack.brandel().process().wait(30s), std::optional<int>(128 + SIGKILL));
    const auto& brandelOut = [&] {
        const std::string out = stack.brandel().output();
        return out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    };
    ASSERT_TRUE(stack.brandel().start(standinDir.path())) << brandelOut();
    e2e::TcpLine terminal(tcpPort);
    ASSERT_TRUE(terminal.login("", "e2e-pw")) << terminal.received << brandelOut();
    EXPECT_NE(ask(terminal, "print,/par/net/tcp/port").find(std::to_string(tcpPort)), std::string::npos);
    EXPECT_TRUE(e2e::eventually([&] { return get("/par/information").status == 200; }, 120s));
}

}  // namespace
