// Start-up and stop of the program, and the folders it prepares.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "Calder.h"
#include "LogCapture.h"
#include "config/config.h"
#include "platform/RootPath.h"

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Runs the built calder program as a child process and judges it from outside, by its output, exit
// status, log file and listening ports; one test instead calls the folder preparation directly in
// this process. The program tests share one path: write a configuration with loopback ports, start
// the child, wait for a line or file that proves how far it got, then send a signal and wait for
// the exit status. That wait in the middle matters, since a signal sent too early would test
// another moment of the start. Two small helpers log in with curl and read a setting back from a
// generated configuration.
TEST(CalderProgram, StartsStopsOnSigtermAndRefusesABadStart) {
    testsupport::TempDir dir("caldermain");
    const std::string conf = dir / "calder.conf";
    testsupport::writeFile(conf, "[log]\nconsole=true\nseverity=info\n[tolk]\nhost=127.0.0.1\nport=" +
                                     std::to_string(testsupport::freeLoopbackPort()) + "\n[service]\nhttp_port=" +
                                     std::to_string(testsupport::freeLoopbackPort()) + "\nws_port=" +
                                     std::to_string(testsupport::freeLoopbackPort()) + "\n");
    {
        // Started with a low soft limit of descriptors, it raises it to the hard one.
        rlimit files{};
        // A child inherits its parent's limits, so the test lowers its own just before the spawn
        // and puts them back right after. Only the soft limit is touched, because an unprivileged
        // process cannot raise a hard limit again.
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
        // A soft limit above the hard one is refused by setrlimit, hence the minimum: a hard limit
        // of 4096 gives 256 and 4096, a hard limit of 100 gives 100 and 100.
        const rlimit low{std::min<rlim_t>(256, files.rlim_max), files.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        testsupport::ChildProcess calder({CALDER_PATH, "--config", conf}, {}, dir.path());
        ::setrlimit(RLIMIT_NOFILE, &files);
        // The limits are read only once this line is out, so calder has to raise its soft limit
        // before it prints the radio model.
        ASSERT_TRUE(calder.waitForOutput("Radio model:", 30s)) << calder.out() << calder.err();
        const std::string limits = testsupport::readFile("/proc/" + std::to_string(calder.pid()) + "/limits");
        // "Max open files" is 14 characters long, so the text starts just behind the label; the
        // stream skips the padding and yields the soft value, then the hard one.
        std::istringstream line(limits.substr(limits.find("Max open files") + 14));
        std::string soft, hard;
        line >> soft >> hard;
        EXPECT_EQ(soft, std::to_string(files.rlim_max)) << limits;
        EXPECT_EQ(hard, std::to_string(files.rlim_max)) << limits;
        calder.signal(SIGTERM);
        // The wait yields an empty optional when the time runs out, which is not equal to 0, so a
        // calder that hangs fails here as well as one that ends with an error.
        EXPECT_EQ(calder.wait(30s), 0) << calder.out() << calder.err();
        EXPECT_NE(calder.out().find("calder ended"), std::string::npos);
    }
    {
        // Nothing has written none.conf, so this start names a configuration that does not exist.
        // It must end by itself, without a signal.
        testsupport::ChildProcess missing({CALDER_PATH, "--config", dir / "none.conf"}, {}, dir.path());
        EXPECT_EQ(missing.wait(30s), 78) << missing.err();
    }
    {
        // A command line that cannot be understood has its own status, 64, apart from the 78 of a
        // configuration that cannot be used.
        testsupport::ChildProcess badOption({CALDER_PATH, "--no-such-option"}, {}, dir.path());
        EXPECT_EQ(badOption.wait(30s), 64) << badOption.err();
    }
    {
        // This file can be read, but its severity is not an accepted value. It ends with the same
        // 78 as a missing file.
        testsupport::writeFile(dir / "bad.conf", "[log]\nseverity=loud\n");
        testsupport::ChildProcess badLog({CALDER_PATH, "--config", dir / "bad.conf"}, {}, dir.path());
        EXPECT_EQ(badLog.wait(30s), 78) << badLog.err();
    }
}

TEST(CalderProgram, EndsWithAnErrorWhenAServerEndsByItself) {
    testsupport::TempDir dir("caldermain");
    // A server's thread ended (the test hook's SIGUSR2): calder ends with 70 for its monitor to start
    // it again, rather than run on without that server.
    struct Case {
        const char* what;
        const char* takenPort;  // "http", "ws" or none
        // Goes into the hook's environment variable and selects which of the servers SIGUSR2 ends.
        const char* endOnSignal;
        // Text that must be in calder's output, so that the status 70 is tied to the server that
        // ended and not to some other failure.
        const char* logged;
    };
    for (const Case& c : {Case{"HTTP server ended", "", "http", "The HTTP server ended"},
                          Case{"WebSocket server ended", "", "ws", "The WebSocket server ended"},
                          Case{"receiver link ended", "", "link", "The receiver link ended"}}) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        const int takenPort = taken.local_endpoint().port();
        const auto port = [&](const char* name) {
            return std::string(c.takenPort) == name ? takenPort : testsupport::freeLoopbackPort();
        };
        const std::string conf = dir / "calder.conf";
        testsupport::writeFile(conf, "[log]\nconsole=true\nseverity=info\n[tolk]\nhost=127.0.0.1\nport=" +
                                         std::to_string(testsupport::freeLoopbackPort()) + "\n[service]\nhttp_port=" +
                                         std::to_string(port("http")) + "\nws_port=" + std::to_string(port("ws")) +
                                         "\n");
        std::map<std::string, std::string> env;
        if (*c.endOnSignal != '\0') env["ZEK_TEST_END_SERVER_ON_SIGUSR2"] = c.endOnSignal;
        testsupport::ChildProcess calder({CALDER_PATH, "--config", conf}, env, dir.path());
        if (*c.endOnSignal != '\0') {
            // The default action of SIGUSR2 kills a process that has no handler for it. Sent
            // before calder is up, the signal would end it without the status 70 that is expected
            // below.
            ASSERT_TRUE(calder.waitForOutput("WebSocket server listening", 60s)) << c.what << calder.out();
            calder.signal(SIGUSR2);
        }
        EXPECT_EQ(calder.wait(60s), 70) << c.what << calder.out() << calder.err();
        EXPECT_NE(calder.out().find(c.logged), std::string::npos) << c.what << calder.out();
    }
}

// A port another program holds costs that door only: calder runs on, each taken door says so once,
// and serves once the port is free.
TEST(CalderProgram, RunsOnWhileAnotherProgramHoldsItsPorts) {
    testsupport::TempDir dir("caldermain");
    // The context is never run: the acceptors and the client below use blocking calls only, which
    // need no event loop.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, and this constructor binds and listens at once.
    // Both acceptors are open together, so the two ports differ. Owning them here lets one clear()
    // close both.
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> taken;
    for (int i = 0; i < 2; ++i) {
        taken.push_back(std::make_unique<boost::asio::ip::tcp::acceptor>(
            io, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0}));
        // Calder must not hold them too.
        ::fcntl(taken.back()->native_handle(), F_SETFD, FD_CLOEXEC);
    }
    // The numbers are kept as plain integers because they are still needed after the acceptors are
    // gone.
    const int http = taken[0]->local_endpoint().port();
    const int ws = taken[1]->local_endpoint().port();
    const std::string conf = dir / "calder.conf";
    // With a retry every 100 ms, the one second waited below covers about ten tries, enough to
    // show a message that is repeated at each try.
    testsupport::writeFile(conf, "[log]\nconsole=true\nseverity=info\n[tolk]\nhost=127.0.0.1\nport=" +
                                     std::to_string(testsupport::freeLoopbackPort()) +
                                     "\n[service]\nhttp_port=" + std::to_string(http) +
                                     "\nws_port=" + std::to_string(ws) + "\nport_retry_ms=100\n");
    testsupport::ChildProcess calder({CALDER_PATH, "--config", conf}, {}, dir.path());
    const std::string httpHeld =
        "calder's HTTP server port 127.0.0.1:" + std::to_string(http) + " cannot be had";
    const std::string wsHeld =
        "calder's WebSocket server port 127.0.0.1:" + std::to_string(ws) + " cannot be had";
    ASSERT_TRUE(calder.waitForOutput(httpHeld, 60s)) << calder.out();
    ASSERT_TRUE(calder.waitForOutput(wsHeld, 60s)) << calder.out();
    // Ten tries' time: it runs on, and says each once.
    EXPECT_FALSE(calder.wait(1s)) << "calder ended: " << calder.out();
    // Counts the places where the text occurs, going on one character behind each match, so
    // overlapping ones count too: "aa" is found twice in "aaa".
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = calder.out().find(text); at != std::string::npos; at = calder.out().find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(httpHeld), 1u) << calder.out();
    EXPECT_EQ(count(wsHeld), 1u) << calder.out();
    // Closes both listening sockets, which frees the ports. The messages awaited next can
    // therefore only come from a later try of the running calder, not from its start.
    taken.clear();
    EXPECT_TRUE(calder.waitForOutput(
        "calder's HTTP server port 127.0.0.1:" + std::to_string(http) + " is ours now", 60s))
        << calder.out();
    EXPECT_TRUE(calder.waitForOutput(
        "calder's WebSocket server port 127.0.0.1:" + std::to_string(ws) + " is ours now", 60s))
        << calder.out();
    // The message alone would not prove that the port serves, so a real connection is made to
    // each. The error code overload reports a refusal as a test failure with its port instead of
    // throwing.
    for (const int port : {http, ws}) {
        boost::asio::ip::tcp::socket client(io);
        boost::system::error_code ec;
        client.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
        EXPECT_FALSE(ec) << port << ": " << ec.message();
    }
    calder.signal(SIGTERM);
    EXPECT_TRUE(calder.wait(60s).has_value());
}

TEST(CalderFolders, UpdateFolderIsRemovedUnlessItHoldsWhatMustStay) {
    // Captures the log from the first preparation on, since the count of refused deletions further
    // down is a sum over several calls.
    LogCapture log;
    testsupport::TempDir dir("calderfolders");
    // Each call writes calder.conf anew and loads it into a fresh config, so no setting is carried
    // over from the call before. The file is written ahead of prepareFolders, so finding it
    // afterwards shows that the preparation left it alone.
    const auto prepare = [&](const std::string& ini) {
        testsupport::writeFile(dir / "calder.conf", ini);
        zek::config config;
        const std::string path = dir / "calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        zek::rweb::Calder::prepareFolders(config);
    };
    // A file in a subfolder makes the update folder non-empty at two levels, so only a recursive
    // removal passes.
    stdfs::create_directories(dir / "update/sub");
    testsupport::writeFile(dir / "update/sub/f", "x");
    prepare("[update]\nfolder=" + (dir / "update") + "\n[files]\nusers=" + (dir / "u/users.json") +
            "\n[log]\nfile_path=" + (dir / "l/calder.log") + "\n");
    EXPECT_FALSE(stdfs::exists(dir / "update"));
    // The test never made these two folders: the preparation creates the parents of the users file
    // and of the log file.
    EXPECT_TRUE(stdfs::is_directory(dir / "u"));
    EXPECT_TRUE(stdfs::is_directory(dir / "l"));

    // The folder of the configuration itself, the root and a link are never removed.
    for (const std::string& folder : {dir.path(), std::string("/"), dir / "link"}) {
        // The link is made anew in each pass and removed at the end of it, because creating a
        // symlink where one exists throws. The real folder may already be there, which
        // create_directories accepts.
        stdfs::create_directories(dir / "real");
        stdfs::create_directory_symlink(dir / "real", dir / "link");
        prepare("[update]\nfolder=" + folder + "\n");
        EXPECT_TRUE(stdfs::exists(dir / "calder.conf")) << folder;
        EXPECT_TRUE(stdfs::exists(dir / "real")) << folder;
        stdfs::remove(dir / "link");
    }
    // Nor one holding the password file, reached through a link.
    stdfs::create_directories(dir / "keep");
    testsupport::writeFile(dir / "keep/password", "x");
    // The configuration names the folder as keep and the password file as via/password. The two
    // texts share no path, so the paths must be resolved before they are compared.
    stdfs::create_directory_symlink(dir / "keep", dir / "via");
    prepare("[update]\nfolder=" + (dir / "keep") + "\n[files]\npassword_location=" + (dir / "via/password") + "\n");
    EXPECT_TRUE(stdfs::exists(dir / "keep/password"));
    // Three refusals from the loop and one for the folder with the password file; the first
    // preparation, which did remove its folder, adds none.
    EXPECT_EQ(log.count("error Unable to delete:"), 4);

    // A board path names the folder under the root folder, never one of this machine; the root
    // folder itself and the board's /tmp stay.
    const std::string oldRoot = platform::rootDir();
    platform::setRootDirForTesting(dir / "root");
    stdfs::create_directories(dir / "root/var/run/zek/calder-update/mcf");
    stdfs::create_directories(dir / "root/tmp/kept");
    prepare("[update]\nfolder=/var/run/zek/calder-update\n");
    EXPECT_FALSE(stdfs::exists(dir / "root/var/run/zek/calder-update"));
    // Only the last folder of the configured path goes; its parent stays.
    EXPECT_TRUE(stdfs::is_directory(dir / "root/var/run/zek"));
    for (const char* folder : {"/", "/tmp"}) {
        prepare("[update]\nfolder=" + std::string(folder) + "\n");
        EXPECT_TRUE(stdfs::is_directory(dir / "root/tmp/kept")) << folder;
    }
    // The root folder is state of the whole process, so it is put back for the tests that run
    // after this one.
    platform::setRootDirForTesting(oldRoot);
}

namespace {
// A login to calder's own HTTP port; the HTTP status, 0 without an answer.
long loginStatus(const std::string& curlPath, int httpPort, const std::string& password) {
    // The body is thrown away and only the status code is printed. With no connection or no answer
    // within 5 s curl prints 000, which becomes 0, so its exit status need not be looked at.
    testsupport::ChildProcess curl(
        {curlPath, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "5", "-H",
         "Content-Type: application/json", "--data-binary",
         "{\"user\":\"admin\",\"password\":\"" + password + "\"}",
         "http://127.0.0.1:" + std::to_string(httpPort) + "/api/v2/openparams/doLogin"},
        {}, ".");
    curl.wait(30s);
    return std::atol(curl.out().c_str());
}

// Returns the text behind "key = " on the first line that starts with it, whatever its section, or
// an empty string. For admin_password, 14 characters, the value begins at position 17. A
// commented-out line does not match, as the key must stand at the very start.
std::string settingOf(const std::string& conf, const std::string& key) {
    std::istringstream lines(testsupport::readFile(conf));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + " = ", 0) == 0)
            return line.substr(key.size() + 3);
    }
    return {};
}
}  // namespace

TEST(CalderProgram, AFifoAtAFileReadAtTheStartIsSetAsideAndCalderServes) {
    PROGRAM_OR_SKIP(curl, "curl");
    testsupport::TempDir dir("calderfifo");
    const std::string root = dir / "root";
    const int httpPort = testsupport::freeLoopbackPort();
    testsupport::makeRoot(root, {"--no-module", "--http-port", std::to_string(httpPort), "--ws-port",
                                 std::to_string(testsupport::freeLoopbackPort())});
    const std::string conf = root + "/etc/calder/calder.conf";
    const std::string password = settingOf(conf, "admin_password");
    ASSERT_FALSE(password.empty());
    const std::string config = root + "/home/root/config/";
    const std::string definitions = root + "/home/root/application/etc/calder/";
    // An ordinary open of a FIFO waits for a writer: calder would stay deaf before its servers
    // start, and a TERM would not end it. Files read whole are set aside; the keys and the
    // certificate pair are made afresh in their place.
    struct Case {
        std::string path;
        // True where the FIFO must be found again under the name with .damaged; where false, the
        // test asks only that the path is no longer a FIFO.
        bool setAside;
    };
    for (const Case& c :
         {Case{config + "calder/users.json", true}, Case{config + "calder/templates_params.json", true},
          Case{config + "calder/templates_messages.json", true},
          Case{config + "calder/free_events.json", true}, Case{config + "none.toml", true},
          Case{definitions + "msg_set.xml", true}, Case{definitions + "export_fields.json", true},
          Case{root + "/home/root/log/calder/calder.log", true}, Case{config + "calder/device.key", false},
          Case{config + "calder/system_log.passphrase", false},
          Case{config + "calder/ssl/nginx.key", false}}) {
        const std::string kept = c.path + ".kept";
        struct stat st {};
        // lstat looks at the entry itself and does not open it. Files that the made root lacks are
        // allowed, and had records whether there is one to put back.
        const bool had = ::lstat(c.path.c_str(), &st) == 0;
        // mkfifo fails on a path that exists, so the ordinary file has to move away first.
        if (had)
            ASSERT_EQ(::rename(c.path.c_str(), kept.c_str()), 0) << c.path;
        ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0) << c.path;
        testsupport::ChildProcess calder({CALDER_PATH, "--config", conf}, {{"ZEK_ROOT", root}}, dir.path());
        long status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        // Polls until a login succeeds, the time is up or calder has ended. The test is on the
        // optional itself, so an exit with status 0 stops the loop too.
        while (status != 200 && std::chrono::steady_clock::now() < deadline && !calder.wait(0ms)) {
            status = loginStatus(curl, httpPort, password);
            if (status != 200)
                std::this_thread::sleep_for(200ms);
        }
        EXPECT_EQ(status, 200) << c.path << calder.out() << calder.err();
        ASSERT_EQ(::lstat(c.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode), false) << c.path;
        if (c.setAside) {
            // The FIFO must have been renamed, not deleted: the entry under the new name is still
            // a FIFO.
            EXPECT_TRUE(::lstat((c.path + ".damaged").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.path;
        }
        calder.signal(SIGTERM);
        // The cases share one root and the same two ports, so this calder has to be gone before
        // the files are put back and the next one starts.
        EXPECT_EQ(calder.wait(60s), 0) << c.path << calder.out() << calder.err();
        std::error_code ec;
        stdfs::remove(c.path + ".damaged", ec);
        if (had) {
            // What calder made in its place goes, so that the next case starts from the made root.
            stdfs::remove(c.path, ec);
            ASSERT_EQ(::rename(kept.c_str(), c.path.c_str()), 0) << c.path;
        }
    }
    const std::string log = testsupport::readFile(root + "/home/root/log/calder/calder.log");
    EXPECT_NE(log.find("is no regular file: set aside as"), std::string::npos) << log;
}

TEST(CalderProgram, ATermEndsItWithinItsStopLimitWhateverHoldsItsStart) {
    testsupport::TempDir dir("calderheld");
    const std::string root = dir / "root";
    testsupport::makeRoot(
        root, {"--no-module", "--http-port", std::to_string(testsupport::freeLoopbackPort()), "--ws-port",
               std::to_string(testsupport::freeLoopbackPort())});
    // The board's identity tool, asked at the start, never answers.
    const std::string tool = root + "/usr/bin/barcode";
    stdfs::create_directories(root + "/usr/bin");
    // The script writes its own process id and then becomes sleep through exec, which keeps that
    // id. The number in the file is thus the sleeping process that is killed later.
    testsupport::writeFile(tool, "#!/bin/sh\necho $$ > " + root + "/tmp/barcode.pid\nexec sleep 600\n");
    stdfs::permissions(tool, stdfs::perms::owner_all);
    const std::string conf = root + "/etc/calder/calder.conf";
    std::string text = testsupport::readFile(conf);
    const auto at = text.find("stop_limit_s = 30");
    ASSERT_NE(at, std::string::npos);
    // "stop_limit_s = 30" has 17 characters, all of which are replaced. The assertion before it
    // matters, as replace throws for a position outside the text.
    text.replace(at, 17, "stop_limit_s = 2");
    testsupport::writeFile(conf, text);
    testsupport::ChildProcess calder({CALDER_PATH, "--config", conf}, {{"ZEK_ROOT", root}}, dir.path());
    const std::string pidFile = root + "/tmp/barcode.pid";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The pid file appears only when the tool is running, so the TERM arrives while the start is
    // held by it.
    while (!stdfs::exists(pidFile) && std::chrono::steady_clock::now() < deadline && !calder.wait(0ms))
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(stdfs::exists(pidFile)) << calder.out() << calder.err();
    calder.signal(SIGTERM);
    // Calder's status is taken while the tool still sleeps, so the end cannot be owed to the
    // tool's release. The tool is killed ahead of the assertions, because a failed one returns at
    // once and would leave it sleeping.
    const auto status = calder.wait(60s);
    const int held = std::atoi(testsupport::readFile(pidFile).c_str());
    // An empty file reads as 0, and kill with 0 would signal the whole process group of the test.
    if (held > 0)
        ::kill(held, SIGKILL);
    ASSERT_TRUE(status.has_value()) << "calder did not end within 60 s of SIGTERM";
    EXPECT_EQ(*status, 70);
    const std::string log = testsupport::readFile(root + "/home/root/log/calder/calder.log");
    EXPECT_NE(log.find("The stop did not end within 2 s; calder ends with status 70"), std::string::npos)
        << log;
}
