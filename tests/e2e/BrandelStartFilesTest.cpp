// What Brandel reads at its start, replaced while it is stopped by what a full flash, a power cut
// or an account that may write the settings folder can leave: a FIFO (or a link to one), a folder,
// an endless device, a settings file nested 20 000 levels deep. Each time every door answers, the
// file is set aside with a line, and nothing written is larger than what was read and set.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "BrandelHarness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class Kind { fifo, linkToFifo, folder, devZero, nested };

struct StartFileCase {
    const char* name;  // the test's name
    const char* file;  // under the root
    Kind kind;
};

void put(const std::string& path, Kind kind) {
    fs::remove_all(path);
    fs::create_directories(fs::path(path).parent_path());
    switch (kind) {
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::linkToFifo:
            ASSERT_EQ(::mkfifo((path + ".fifo").c_str(), 0600), 0);
            fs::create_symlink(path + ".fifo", path);
            break;
        case Kind::folder:
            fs::create_directories(path + "/inside");
            break;
        case Kind::devZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::nested: {
            std::string text = "<config>";
            for (int i = 0; i < 20000; ++i)
                text += "<a>";
            testsupport::writeFile(path, text + "</config>");
            break;
        }
    }
}

// The resident size of a process in kB, from its status file.
long residentKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Every regular file under the root with its size and time.
using Files = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;
Files filesUnder(const std::string& root) {
    Files files;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        std::error_code ec;
        if (it->is_regular_file(ec))
            files[it->path().string()] = {it->file_size(ec), it->last_write_time(ec)};
    }
    return files;
}

// The largest file made or changed since `before`.
std::pair<std::string, std::uintmax_t> largestWritten(const Files& before, const Files& after) {
    std::pair<std::string, std::uintmax_t> largest{"", 0};
    for (const auto& [path, file] : after) {
        const auto was = before.find(path);
        if ((was == before.end() || was->second != file) && file.first > largest.second)
            largest = {path, file.first};
    }
    return largest;
}

std::string converse(int port, const std::string& lines) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    socket.setReceiveTimeout(Poco::Timespan(30, 0));
    socket.sendBytes(lines.data(), static_cast<int>(lines.size()));
    std::string out;
    char buffer[4096];
    for (int n = 0; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// A root made for the test whose doors are on free ports: the TCP terminal (password "pw"), the
// login-free loopback terminal and the debug shell.
struct DoorRoot {
    explicit DoorRoot(const char* name) : dir{name} {
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(shellPort), "--tcp-port",
                                     std::to_string(tcpPort), "--tcp-loop-port", std::to_string(loopPort),
                                     "--tcp-password", "pw"});
    }
    void expectEveryDoorAnswers() const {
        e2e::TcpLine line(tcpPort);
        expectEveryDoorAnswers(line);
    }
    // The same on a TCP line the caller goes on with.
    void expectEveryDoorAnswers(e2e::TcpLine& line) const {
        ASSERT_TRUE(line.login("", "pw")) << line.received;
        EXPECT_NE(e2e::ask(line, "%m%print,/par/rcv/model").find("RE"), std::string::npos);
        e2e::TcpLine loop(loopPort);
        EXPECT_NE(e2e::ask(loop, "%m%print,/par/rcv/model").find("RE"), std::string::npos);
        EXPECT_NE(converse(shellPort, "dl lstlg\nquit\n").find("MainController"), std::string::npos);
    }
    testsupport::TempDir dir;
    const std::string root = dir / "root";
    const int tcpPort = testsupport::freeLoopbackPort();
    const int loopPort = testsupport::freeLoopbackPort();
    const int shellPort = testsupport::freeLoopbackPort();
};

class BrandelStartFiles : public ::testing::TestWithParam<StartFileCase> {};

TEST_P(BrandelStartFiles, EveryDoorAnswersAndTheFileIsSetAside) {
    const StartFileCase& c = GetParam();
    const DoorRoot doors("brandelstart");
    const testsupport::TempDir& dir = doors.dir;
    const std::string& root = doors.root;
    // A start of its own first, as on a board in use: its saves leave the backups.
    {
        e2e::BrandelUnderTest first(root);
        ASSERT_TRUE(first.start(dir.path())) << first.output();
        ASSERT_EQ(first.stop(), SIGTERM);
    }
    const std::string file = root + "/" + c.file;
    put(file, c.kind);
    if (HasFatalFailure())
        return;
    const Files before = filesUnder(root);

    e2e::BrandelUnderTest brandel(root);
    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    doors.expectEveryDoorAnswers();
    const std::string why = c.kind == Kind::nested ? "is nested deeper than 32 levels" : "is no regular file";
    EXPECT_NE(brandel.output().find(file + " " + why + ": set aside as " + file + ".damaged"),
              std::string::npos)
        << brandel.output();
    EXPECT_TRUE(fs::exists(fs::symlink_status(file + ".damaged")));
    if (c.kind == Kind::linkToFifo) {
        EXPECT_TRUE(fs::is_fifo(file + ".fifo")) << "what the link points to stays where it was";
    }
    // A sanitizer build takes several times the release's 45 MB: this catches the gigabytes only.
    EXPECT_LT(residentKb(brandel.process().pid()), 1024 * 1024);
    EXPECT_EQ(brandel.stop(), SIGTERM);
    const auto [largest, size] = largestWritten(before, filesUnder(root));
    EXPECT_LT(size, 1024u * 1024) << largest;
}

// A few of the files and kinds the reading helper's own tests cover in full.
const StartFileCase kCases[] = {
    {"SettingsLinkToAFifo", "home/root/config/TolkConfig.xml", Kind::linkToFifo},
    {"SettingsFolder", "home/root/config/TolkConfig.xml", Kind::folder},
    {"SettingsNested20000Deep", "home/root/config/TolkConfig.xml", Kind::nested},
    {"ApplicationSettingsFifo", "home/root/config/AppFwConfig.xml", Kind::fifo},
    {"DefaultSettingsFifo", "home/root/config/DefTolkConfig.xml", Kind::fifo},
    {"VeriposNvRamDevZero", "home/root/config/VeriposNvRam.bin", Kind::devZero},
    {"LinkKeysDevZero", "home/root/config/bt_link_keys", Kind::devZero},
    {"ParameterStoreFifo", "var/lib/spc/parameters", Kind::fifo},
    {"DeviceIdFifo", "etc/zek/device_id", Kind::fifo},
};

INSTANTIATE_TEST_SUITE_P(Kinds, BrandelStartFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StartFileCase>& info) { return info.param.name; });

// What Brandel writes at its start and in a save, replaced by what an account that may write those
// folders (or a cut write) can leave: a FIFO, a link to a FIFO, a folder, a link to a file outside
// the root and a link to a device node made inside it. With Brandel stopped, and while it runs
// followed by a KILL: every door answers, a set reaches the settings file whole, what a link leads
// to is as it was, each thing is set aside with a line, and a TERM ends Brandel within run.sh's
// stop wait.
enum class Written { fifo, linkToFifo, folder, linkOutside, linkToNode };

struct WrittenFileCase {
    const char* name;
    const char* file;  // under the root
    Written kind;
    bool whileRunning;  // put there while Brandel runs, then a KILL; else while it is stopped
};

// What a link leads to, as it was before.
struct Target {
    std::string path;
    struct stat before {};
    std::string bytes;
    bool check = false;
};

// Puts the thing in place; false (with the reason in `why`) when this machine cannot make it.
bool putWritten(const std::string& root, const std::string& path, Written kind, Target& target,
                std::string& why) {
    fs::remove_all(path);
    fs::create_directories(fs::path(path).parent_path());
    switch (kind) {
        case Written::fifo:
            return ::mkfifo(path.c_str(), 0600) == 0;
        case Written::linkToFifo:
            fs::remove(root + "/../planted.fifo");
            if (::mkfifo((root + "/../planted.fifo").c_str(), 0600) != 0)
                return false;
            fs::create_symlink(root + "/../planted.fifo", path);
            return true;
        case Written::folder:
            fs::create_directories(path + "/inside");
            return true;
        case Written::linkOutside:
            target.path = root + "/../victim.txt";
            testsupport::writeFile(target.path, "the victim's own bytes\n");
            ::chmod(target.path.c_str(), 0644);
            break;
        case Written::linkToNode:
            target.path = root + "/dev/planted-zero";
            fs::create_directories(root + "/dev");
            fs::remove(target.path);
            if (::mknod(target.path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) != 0) {
                why = std::string("no device node can be made here: ") + std::strerror(errno);
                return false;
            }
            break;
    }
    target.check = true;
    if (::stat(target.path.c_str(), &target.before) != 0)
        return false;
    if (kind == Written::linkOutside)
        target.bytes = testsupport::readFile(target.path);
    fs::create_symlink(target.path, path);
    return true;
}

void expectUnchanged(const Target& target) {
    if (!target.check)
        return;
    struct stat now {};
    ASSERT_EQ(::stat(target.path.c_str(), &now), 0) << target.path;
    EXPECT_EQ(now.st_mode, target.before.st_mode) << target.path;
    EXPECT_EQ(now.st_mtim.tv_sec, target.before.st_mtim.tv_sec) << target.path;
    EXPECT_EQ(now.st_mtim.tv_nsec, target.before.st_mtim.tv_nsec) << target.path;
    if (!target.bytes.empty())
        EXPECT_EQ(testsupport::readFile(target.path), target.bytes);
}

class BrandelWrittenFiles : public ::testing::TestWithParam<WrittenFileCase> {};

TEST_P(BrandelWrittenFiles, EveryDoorAnswersASetIsSavedAndNothingIsWrittenThrough) {
    const WrittenFileCase& c = GetParam();
    const DoorRoot doors("brandelwritten");
    const testsupport::TempDir& dir = doors.dir;
    const std::string& root = doors.root;
    const int tcpPort = doors.tcpPort;
    const std::string file = root + "/" + c.file;
    const std::string tolk = root + "/home/root/config/TolkConfig.xml";
    Target target;
    std::string why;
    std::string before;  // the output of the run that met the thing first, when it ran on
    {
        e2e::BrandelUnderTest first(root);
        ASSERT_TRUE(first.start(dir.path())) << first.output();
        if (!c.whileRunning) {
            ASSERT_EQ(first.stop(), SIGTERM);
        }
        if (!putWritten(root, file, c.kind, target, why)) {
            GTEST_SKIP() << why;
        }
        if (c.whileRunning) {
            // A save meets it while it runs; then the receiver is killed, as a power cut would.
            e2e::TcpLine line(tcpPort);
            ASSERT_TRUE(line.login("", "pw")) << line.received;
            EXPECT_EQ(e2e::ask(line, "%a%set,/par/com/c/id,running").substr(0, 2), "RE");
            std::this_thread::sleep_for(1s);
            first.process().signal(SIGKILL);
            ASSERT_TRUE(first.process().wait(30s));
            before = first.output();
        }
    }
    e2e::BrandelUnderTest brandel(root);
    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    {
        e2e::TcpLine line(tcpPort);
        doors.expectEveryDoorAnswers(line);
        EXPECT_EQ(e2e::ask(line, "%s%set,/par/com/c/id,written"), "RE003%s%\r\n");
        // The store is written only when a value it shares changes: make one change.
        if (std::string(c.file).rfind("var/lib/spc/", 0) == 0) {
            EXPECT_EQ(e2e::ask(line, "%g%set,/par/net/ip/gw,\"192.0.2.1\"").substr(0, 2), "RE");
        }
    }
    // Within a flush: the whole file, with the value.
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            const std::string text =
                fs::is_regular_file(fs::symlink_status(tolk)) ? testsupport::readFile(tolk) : "";
            return text.find("<id>written</id>") != std::string::npos &&
                   text.find("</config>") != std::string::npos;
        },
        60s))
        << brandel.output();
    expectUnchanged(target);
    if (c.kind == Written::linkToFifo) {
        EXPECT_TRUE(fs::is_fifo(root + "/../planted.fifo"));
    }
    const std::string said = before + brandel.output();
    EXPECT_NE(said.find(file + " is no regular file: set aside as " + file + ".damaged"), std::string::npos)
        << said;
    EXPECT_TRUE(fs::exists(fs::symlink_status(file + ".damaged")));
    EXPECT_EQ(brandel.stop(10s), SIGTERM) << "within run.sh's stop wait";
}

const WrittenFileCase kWrittenCases[] = {
    {"SideFileFifo", "home/root/config/TolkConfig.xml.new", Written::fifo, false},
    {"SideFileLinkOutside", "home/root/config/TolkConfig.xml.new", Written::linkOutside, false},
    {"SideFileLinkToANode", "home/root/config/TolkConfig.xml.new", Written::linkToNode, false},
    {"SideFileFifoWhileRunning", "home/root/config/TolkConfig.xml.new", Written::fifo, true},
    {"SettingsLinkOutside", "home/root/config/TolkConfig.xml", Written::linkOutside, false},
    {"KeptCopyLinkLinkToFifo", "home/root/config/TolkConfig_bckp.xml.new", Written::linkToFifo, false},
    {"KeptCopyFolderWhileRunning", "home/root/config/TolkConfig_bckp.xml", Written::folder, true},
    {"SpiLogFifo", "home/root/log/spi_log.log", Written::fifo, false},
    {"SpiLogLinkToANodeWhileRunning", "home/root/log/spi_log.log", Written::linkToNode, true},
    {"StartUpLogLinkOutside", "home/root/log/configInitlog.log", Written::linkOutside, false},
    {"StoreSideFileLinkOutside", "var/lib/spc/parameters.tmp", Written::linkOutside, false},
    {"StoreLockFifo", "var/lib/spc/parameters.lock", Written::fifo, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, BrandelWrittenFiles, ::testing::ValuesIn(kWrittenCases),
                         [](const ::testing::TestParamInfo<WrittenFileCase>& info) {
                             return info.param.name;
                         });

}  // namespace

// Standard output and error a pipe whose reader has gone before the start (run.sh's log writer
// ended, a monitor's pipe closed): each write there fails and raises SIGPIPE, and Brandel serves
// every door all the same and ends on a TERM.
TEST(BrandelStandardStreams, APipeWhoseReaderHasGoneCostsNothing) {
    const DoorRoot doors("brandelpipe");
    e2e::BrandelUnderTest brandel(doors.root);
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import os, sys\n"
                                     "r, w = os.pipe()\n"
                                     "os.close(r)\n"
                                     "os.dup2(w, 1)\n"
                                     "os.dup2(w, 2)\n"
                                     "os.execv(sys.argv[1], sys.argv[1:])\n"};
    const std::vector<std::string> args = brandel.args();
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProcess process(argv, brandel.env(), doors.dir.path());
    // Nothing of its output reaches anyone: the loopback terminal tells when it serves.
    const auto answers = [&] {
        try {
            e2e::TcpLine loop(doors.loopPort);
            return e2e::ask(loop, "%m%print,/par/rcv/model").find("RE") != std::string::npos;
        } catch (const Poco::Exception&) {
            return false;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!answers() && std::chrono::steady_clock::now() < deadline && !process.wait(200ms)) {
    }
    ASSERT_FALSE(process.wait(0ms)) << "Brandel ended";
    doors.expectEveryDoorAnswers();
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(30s), SIGTERM);
}
