// The verbs that manage files, message sets and the receiver's life, over a logged-in TCP
// terminal of Brandel: fixed replies, message sets, log files, the event message, a file transfer
// handed to a fake data-transfer server, and a firmware load that starts a stub tool.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "TolkFrames.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Brandel in a root of its own with one TCP terminal, logged in.
class FileCommandsSession : public ::testing::Test {
  protected:
    // Makes the root with the extra options, lets prepare change it, starts Brandel and logs in.
    void launch(const std::vector<std::string>& options, const std::function<void()>& prepare) {
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        std::vector<std::string> all = {"--shell-port",   std::to_string(testsupport::freeLoopbackPort()),
                                        "--tcp-port",     std::to_string(tcpPort),
                                        "--tcp-password", "e2e-pw"};
        all.insert(all.end(), options.begin(), options.end());
        testsupport::makeRoot(root, all);
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        brandel->extraEnv["ZEK_COMMAND_LOG"] = dir / "commands.log";
        logBase = root + "/home/root/log/zek";
        fs::create_directories(logBase);
        prepare();
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received << brandel->output();
    }

    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            const auto status = brandel->stop();
            const std::string out = brandel->output();
            EXPECT_EQ(status, SIGTERM) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
        }
    }

    std::string ask(const std::string& command) { return e2e::ask(*line, command); }

    // The module simulator on ports of its own; the options that point Brandel at it.
    std::vector<std::string> startModule() {
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort);
        [&] { ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err(); }();
        return {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                std::to_string(sbfPort)};
    }

    // Sends a command until the terminal answers it: lines sent while a transfer still runs go to it,
    // and after a refused put they are dropped until the client has been quiet for the put's time-out,
    // so each try waits longer than that before the next.
    static bool backInCommandMode(e2e::TcpLine& on) {
        for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
            on.send("%p%copy\r\n");
            on.readFor(6s, [&] { return on.received.find("RE01B%p%") != std::string::npos; });
            if (on.received.find("RE01B%p%") != std::string::npos) {
                on.readFor(300ms);
                on.received.clear();
                return true;
            }
        }
        return false;
    }
    bool backInCommandMode() { return backInCommandMode(*line); }

    static std::string bytes(std::size_t n, unsigned seed) {
        std::string text(n, '\0');
        unsigned x = seed;
        for (auto& c : text) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        return text;
    }

    // A put on a terminal: the command, its reply, then the bytes; the line the server answers
    // with (empty when none came before the terminal was back in command mode).
    static std::string put(e2e::TcpLine& on, const std::string& command, const std::string& data) {
        on.received.clear();
        on.send("%u%" + command + "\r\n");
        if (!on.readUntil("RE003%u%\r\n", 60s))
            return "no reply: " + on.received;
        on.received.erase(0, on.received.find("RE003%u%\r\n") + 10);
        for (std::size_t at = 0; at < data.size(); at += 65536)
            on.send(data.substr(at, 65536));
        on.readUntil("\r\n", 60s);
        const std::string answer = on.received.substr(0, on.received.find("\r\n") + 2);
        on.received.clear();
        return answer;
    }

    static void waitForFile(const std::string& path) {
        for (auto until = std::chrono::steady_clock::now() + 10s;
             !fs::exists(path) && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(50ms);
        }
    }

    testsupport::TempDir dir{"brandelfiles"};
    std::string root;
    std::string logBase;
    int tcpPort = 0;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
    std::unique_ptr<testsupport::ChildProcess> sim;
};

class BrandelFileCommandsTest : public FileCommandsSession {
  protected:
    void SetUp() override {
        launch({"--no-module", "--dtp-port", std::to_string(testsupport::freeLoopbackPort())}, [] {});
    }
};

TEST_F(BrandelFileCommandsTest, AsAUserSeesThem) {
    EXPECT_EQ(ask("%a%copy,/x:1,2"), "RE01B%a%={copy command response}\r\n");
    EXPECT_EQ(ask("%b%desc,/a/b"), "RE01B%b%={dscr command response}\r\n");
    EXPECT_EQ(ask("%c%install"), "RE01E%c%={install command response}\r\n");

    // Message sets of the shipped configuration, as the web pages add and remove messages.
    EXPECT_EQ(ask("%d%create,/msg/def/rvs/PV"), "RE003%d%\r\n");
    EXPECT_EQ(ask("%e%create,/msg/def/rvs/PV"), "RE003%e%\r\n");
    EXPECT_EQ(ask("%f%remove,/msg/def/rvs/PV"), "RE003%f%\r\n");
    EXPECT_EQ(ask("%g%remove,/msg/def/rvs/PV"), "ER01B%g%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%h%create,/msg/def/rvs/PV"), "RE003%h%\r\n");
    EXPECT_EQ(ask("%i%init,/msg/def"), "RE005%i%  \r\n");
    EXPECT_EQ(ask("%j%remove,/msg/def/rvs/PV"), "ER01B%j%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%k%remove,/par/x/msg/def/y"), "ER01B%k%{3,,wrong 1st parameter}\r\n");

    // Log files: one, all of them, none outside the folder.
    testsupport::writeFile(logBase + "/x.txt", "x");
    testsupport::writeFile(logBase + "/y.txt", "y");
    testsupport::writeFile(root + "/home/root/log/keep.txt", "k");
    EXPECT_EQ(ask("%l%remove,/log/x.txt"), "RE003%l%\r\n");
    EXPECT_FALSE(fs::exists(logBase + "/x.txt"));
    EXPECT_EQ(ask("%m%remove,/log/x.txt"), "ER017%m%{37,,file not found}\r\n");
    EXPECT_EQ(ask("%n%remove,/log/../keep.txt"), "ER01A%n%{26,,can't remove file}\r\n");
    EXPECT_EQ(ask("%o%remove,/data/log"), "ER01B%o%{3,,wrong 1st parameter}\r\n");
    EXPECT_TRUE(fs::exists(logBase + "/y.txt"));
    // A link to the settings folder placed by hand: no removal goes through it; named last, the
    // link itself goes.
    const std::string settings = testsupport::readFile(brandel->config("TolkConfig.xml"));
    fs::create_directory_symlink(brandel->config(), logBase + "/lnk");
    EXPECT_EQ(ask("%s%remove,/log/lnk/TolkConfig.xml"), "ER01A%s%{26,,can't remove file}\r\n");
    EXPECT_EQ(ask("%t%remove,/log/lnk/"), "RE003%t%\r\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(logBase + "/lnk")));
    EXPECT_TRUE(testsupport::readFile(brandel->config("TolkConfig.xml")) == settings)
        << "the settings file changed";
    // init empties the whole data partition and sets it up again; nothing outside it goes.
    EXPECT_EQ(ask("%p%init,/dev/blk/d"), "RE005%p%  \r\n");
    EXPECT_FALSE(fs::exists(logBase + "/y.txt"));
    EXPECT_FALSE(fs::exists(root + "/home/root/log/keep.txt"));
    EXPECT_TRUE(fs::is_symlink(root + "/home/root/log/zek"));
    EXPECT_TRUE(fs::exists(root + "/home/root/config/AppFwConfig.xml"));
    EXPECT_EQ(ask("%q%init,/dev/blk/b"), "ER01B%q%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%r%init,/navdata/alm"), "ER016%r%{25,,not supported}\r\n");
}

TEST_F(BrandelFileCommandsTest, EventReachesASubscribedTerminal) {
    EXPECT_EQ(ask("%a%em,/cur/term,rvs/EV"), "RE003%a%\r\n");
    line->send("%e%event,\"name=value\"\r\n");
    ASSERT_TRUE(line->readUntil("name=value")) << line->received;
    ASSERT_TRUE(line->readUntil("RE003%e%\r\n")) << line->received;
    EXPECT_NE(line->received.find("RE003%e%\r\n"), std::string::npos) << line->received;
    const auto frame = line->received.find("==");
    ASSERT_NE(frame, std::string::npos) << line->received;
    // Identifier, length (text + 6), time of day, spare byte, text.
    EXPECT_EQ(line->received.substr(frame, 5), "==010");
    EXPECT_EQ(line->received.substr(frame + 10, 10), "name=value");
}

TEST_F(BrandelFileCommandsTest, GetHandsTheTransferToTheServer) {
    const std::string file = bytes(3000, 5);
    testsupport::writeFile(logBase + "/a.txt", file);
    // The relay hands the line to the receiver's transfer server, which sends the file from the
    // offset in blocks; the terminal is back in command mode once it has all of it.
    line->received.clear();
    line->send("%g%get,/log/a.txt:{20,1024},16\r\n");
    ASSERT_TRUE(line->readUntil("RE003%g%\r\n", 60s)) << line->received.substr(0, 200);
    line->received.erase(0, line->received.find("RE003%g%\r\n") + 10);
    line->readFor(60s, [&] { return line->received.size() >= file.size() - 16; });
    ASSERT_EQ(line->received.size(), file.size() - 16) << line->received.substr(0, 100);
    EXPECT_TRUE(line->received == file.substr(16));
    ASSERT_TRUE(backInCommandMode());
    // Refused values store nothing.
    EXPECT_EQ(ask("%h%get,/log/a.txt:{20,8192}"), "ER01A%h%{5,,value out of range}\r\n");
    // What follows a refused put in its write is its file's: the reply is all that comes.
    line->send("%i%put,\"/log/a:b\":{20}\r\n%q%copy\r\n");
    EXPECT_EQ(line->take("\r\n"), "ER017%i%{8,,wrong file name}\r\n");
    line->readFor(1s);
    EXPECT_EQ(line->received, "");
}

TEST_F(BrandelFileCommandsTest, FldStartsTheToolDetached) {
    const std::string out = root + "/tmp/fld.out";
    const std::string tool = root + "/home/root/application/sbin/quor_update";
    testsupport::writeFile(
        tool,
        "#!/bin/sh\n{ printf '%s|' \"$@\"; if [ -p /dev/stdout ]; then echo pipe; else echo "
        "nopipe; fi; echo \"$TMPDIR\"; flock -n -x 3 && echo handed the update lock; } > " +
            out + ".part\nmv " + out + ".part " + out + "\nsleep 3\n");
    fs::permissions(tool, fs::perms::owner_all);
    testsupport::writeFile(logBase + "/fw pkg;$(x).bin", "pkg");

    EXPECT_EQ(ask("%a%fld,WRONG,/log/fw.pkg"), "ER01A%a%{16,,wrong receiver id}\r\n");
    EXPECT_EQ(ask("%b%fld,SQ00000001,/log/../keep.bin"), "ER01B%b%{7,,wrong 2nd parameter}\r\n");
    EXPECT_EQ(ask("%c%fld,SQ00000001,\"/log/fw pkg;$(x).bin\""), "RE003%c%\r\n");
    EXPECT_EQ(ask("%d%fld,SQ00000001,\"/log/fw pkg;$(x).bin\""), "ER01E%d%{22,,operation in progress}\r\n");
    waitForFile(out);
    ASSERT_TRUE(fs::exists(out));
    // Recorded as one start of the tool with its two words, no shell line.
    EXPECT_NE(testsupport::readFile(dir / "commands.log")
                  .find("'" + tool + "' '-f' '" + logBase + "/fw pkg;$(x).bin'"),
              std::string::npos)
        << testsupport::readFile(dir / "commands.log");
    EXPECT_EQ(testsupport::readFile(out),
              "-f|" + logBase + "/fw pkg;$(x).bin|nopipe\n" + root + "/tmp\nhanded the update lock\n");
}

// The receiver's own data-transfer server behind get and put, over a TCP terminal.
class BrandelDataTransferTest : public FileCommandsSession {
  protected:
    void SetUp() override {
        launch({"--no-module"}, [] {});
    }
};

TEST_F(BrandelDataTransferTest, GetAndPutCarryTheFilesBytes) {
    EXPECT_TRUE(fs::is_directory(root + "/home/root/dtp")) << "the shipped transfer folder";
    const std::string logged = bytes(1 << 20, 7);
    testsupport::writeFile(logBase + "/big.bin", logged);

    line->send("%g%get,/log/big.bin:{10,4096}\r\n");
    ASSERT_TRUE(line->readUntil("RE003%g%\r\n", 60s)) << line->received.substr(0, 200);
    line->received.erase(0, line->received.find("RE003%g%\r\n") + 10);
    line->readFor(120s, [&] { return line->received.size() >= logged.size(); });
    ASSERT_EQ(line->received.size(), logged.size());
    EXPECT_TRUE(line->received == logged) << "the file's bytes as they are";
    line->received.clear();
    ASSERT_TRUE(backInCommandMode());

    // A name with a ".." element is refused by the command itself, no transfer begins.
    EXPECT_EQ(ask("%r%get,/log/../etc/x:{10}"), "ER017%r%{8,,wrong file name}\r\n");
    // A name that is not there, and one through a link pointing out of the folder: the server
    // sends one error line each.
    testsupport::writeFile(root + "/etc/secret", "s");
    fs::create_directory_symlink(root + "/etc", logBase + "/out");
    for (const auto& [name, error] : std::vector<std::pair<std::string, std::string>>{
             {"/log/none.bin", "ERROR: cannot open file\r\n"},
             {"/log/out/secret", "ERROR: file name refused\r\n"}}) {
        line->send("%m%get," + name + ":{10}\r\n");
        ASSERT_TRUE(line->readUntil(error, 60s)) << name << ": " << line->received;
        EXPECT_EQ(line->received, "RE003%m%\r\n" + error) << name;
        line->received.clear();
        ASSERT_TRUE(backInCommandMode()) << name;
    }

    // A put ends once the client has sent nothing for the time-out, one second here.
    const std::string sent = bytes(1 << 20, 11);
    line->send("%u%put,/up.bin:{1,4096}\r\n");
    ASSERT_TRUE(line->readUntil("RE003%u%\r\n", 60s)) << line->received;
    line->received.clear();
    for (std::size_t at = 0; at < sent.size(); at += 65536)
        line->send(sent.substr(at, 65536));
    const std::string target = root + "/home/root/dtp/up.bin";
    for (auto until = std::chrono::steady_clock::now() + 120s;
         !fs::exists(target) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fs::exists(target));
    const std::string stored = testsupport::readFile(target);
    EXPECT_EQ(stored.size(), sent.size());
    EXPECT_TRUE(stored == sent);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_all, fs::perms::none)
        << "not for every account";
    EXPECT_EQ(std::system(("python3 " MODES_CHECK_PATH " --doc " SHARED_FOLDERS_DOC " --root '" + root +
                           "' --path home/root/dtp/up.bin")
                              .c_str()),
              0)
        << "the stored file's mode is the one the table of modes gives";
    EXPECT_TRUE(line->received.empty()) << line->received.substr(0, 200);
    ASSERT_TRUE(backInCommandMode());
}

// A reader slower than the receiver sets the pace of a get: the file waits for it instead of
// piling up in the receiver, which once closed the terminal at 16 MB queued. The reader pauses
// first, so that more than that would pile up before it takes the first byte.
TEST_F(BrandelDataTransferTest, GetWaitsForASlowReader) {
    const std::string file = bytes(24 << 20, 5);
    testsupport::writeFile(root + "/home/root/dtp/big.bin", file);
    line->send("%g%get,/big.bin:{2,4096}\r\n");
    ASSERT_TRUE(line->readUntil("RE003%g%\r\n", 60s)) << line->received.substr(0, 200);
    line->received.erase(0, line->received.find("RE003%g%\r\n") + 10);
    for (auto until = std::chrono::steady_clock::now() + 3s;
         std::chrono::steady_clock::now() < until &&
         brandel->output().find("cannot keep up") == std::string::npos;) {
        std::this_thread::sleep_for(100ms);
    }
    line->readFor(180s, [&] { return line->received.size() >= file.size() || line->ended; });
    EXPECT_FALSE(line->ended) << "the terminal was closed: " << brandel->output().substr(0, 2000);
    ASSERT_EQ(line->received.size(), file.size());
    EXPECT_TRUE(line->received == file) << "the file's bytes as they are";
    line->received.clear();
    ASSERT_TRUE(backInCommandMode());
}

// A resume continues a file: one past its end is refused and writes nothing, so that no sparse
// file is made (a logger's quota would count it whole); a time-out of any size the line carries
// is honoured, the put ending when its client does.
TEST_F(BrandelDataTransferTest, AResumeNeverStartsPastTheEndAndALongTimeOutHolds) {
    const std::string kPastEnd = "ERROR: the offset lies past the end of the file\r\n";
    const std::string file = logBase + "/a/kept.bin";
    testsupport::writeFile(file, "old bytes");
    for (const std::string name : {"/log/a/kept.bin", "/log/a/far.bin"}) {
        EXPECT_EQ(put(*line, "put," + name + ":{2,4096},2147000000", "x"), kPastEnd) << name;
        ASSERT_TRUE(backInCommandMode()) << name;
    }
    EXPECT_EQ(testsupport::readFile(file), "old bytes");
    EXPECT_FALSE(fs::exists(logBase + "/a/far.bin"));

    const std::string sent = bytes(100000, 3);
    testsupport::writeFile(root + "/home/root/dtp/t.bin", "old");
    line->send("%u%put,/t.bin:{3000000,4096}\r\n");
    ASSERT_TRUE(line->readUntil("RE003%u%\r\n", 60s)) << line->received;
    line->send(sent);
    // The client ends the put by leaving.
    line.reset();
    const std::string target = root + "/home/root/dtp/t.bin";
    for (auto until = std::chrono::steady_clock::now() + 60s;
         testsupport::readFile(target) != sent && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(testsupport::readFile(target) == sent)
        << "stored whole, " << fs::file_size(target) << " bytes";
}

// Technical dumps asked for at once (one right after the other, within a second): each gets an
// archive of its own name, and every archive the replies name is there once the dumps are made.
TEST_F(BrandelDataTransferTest, TechnicalDumpsAtOnceNeverShareAName) {
    const std::string logs = root + "/home/root/log";
    // A log that takes its time to pack: the first dump is still being made when the second starts.
    testsupport::writeFile(logs + "/calder/big.log", bytes(16u << 20, 21));
    std::vector<std::string> names;
    for (int round = 0; round < 2; ++round) {
        line->received.clear();
        line->send("%a%create,/support/techdump\r\n%b%create,/support/techdump\r\n");
        std::vector<std::string> made;
        for (const std::string tag : {"%a%", "%b%"}) {
            ASSERT_TRUE(line->readUntil(tag, 60s)) << line->received;
            line->take(tag, 1s);
            const std::string reply = line->take("\r\n", 60s);
            ASSERT_EQ(reply.rfind(" techdump_", 0), 0u) << reply;
            made.push_back(reply.substr(1, reply.size() - 3));
        }
        EXPECT_NE(made[0], made[1]);
        const auto there = [&] {
            return std::all_of(made.begin(), made.end(), [&](const std::string& name) {
                return fs::is_regular_file(logs + "/" + name);
            });
        };
        for (auto until = std::chrono::steady_clock::now() + 60s;
             !there() && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(there()) << made[0] << " " << made[1];
        names.insert(names.end(), made.begin(), made.end());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name told twice";
    // No placeholder of a copy is left.
    for (const auto& entry : fs::directory_iterator(logs)) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
}

// Two terminals put one name at once (the loopback terminal and a TCP terminal, 8 MB each): the
// stored file is one sender's bytes, whole, and that sender was told nothing went wrong; a sender
// refused is told so at once, one overtaken by a later put is replaced whole.
class BrandelConcurrentPutTest : public FileCommandsSession {
  protected:
    void SetUp() override {
        loopPort = testsupport::freeLoopbackPort();
        launch({"--no-module", "--tcp-loop-port", std::to_string(loopPort)}, [] {});
    }
    int loopPort = 0;
};

TEST_F(BrandelConcurrentPutTest, TheStoredFileIsOneSendersWhole) {
    constexpr std::size_t kSize = 8u << 20;
    const std::string folder = root + "/home/root/dtp";
    const std::string file = folder + "/same.bin";
    const auto temporaries = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().filename().string().find(".dtp-part") != std::string::npos;
        return n;
    };
    e2e::TcpLine loop(loopPort);
    e2e::TcpLine* lines[2] = {&loop, line.get()};
    const char fill[2] = {'A', 'B'};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(file);
        for (auto* l : lines) {
            l->received.clear();
            l->send("%u%put,/same.bin:{2,4096}\r\n");
        }
        for (auto* l : lines) {
            ASSERT_TRUE(l->readUntil("RE003%u%\r\n", 60s)) << l->received;
            l->received.erase(0, l->received.find("RE003%u%\r\n") + 10);
        }
        // Both stream at once; a sender stops once it is told of an error.
        std::atomic<bool> told[2] = {false, false};
        std::atomic<bool> sent[2] = {false, false};
        std::vector<std::thread> senders;
        for (int i = 0; i < 2; ++i) {
            senders.emplace_back([&, i] {
                const std::string piece(65536, fill[i]);
                try {
                    for (std::size_t at = 0; at < kSize && !told[i]; at += piece.size())
                        lines[i]->send(piece);
                } catch (const std::exception&) {
                }
                sent[i] = true;
            });
        }
        const auto said = [&](int i) { return lines[i]->received.find("\r\n") != std::string::npos; };
        for (auto until = std::chrono::steady_clock::now() + 180s;
             std::chrono::steady_clock::now() < until;) {
            for (int i = 0; i < 2; ++i) {
                if (!said(i))
                    lines[i]->readFor(50ms);
                told[i] = told[i] || said(i);
            }
            if ((told[0] || sent[0]) && (told[1] || sent[1]))
                break;
        }
        for (auto& t : senders)
            t.join();
        // A stored put says nothing: its end is the file in place once no transfer writes.
        for (auto until = std::chrono::steady_clock::now() + 60s;
             !(fs::exists(file) && temporaries() == 0) && std::chrono::steady_clock::now() < until;) {
            for (int i = 0; i < 2; ++i)
                lines[i]->readFor(50ms);
        }
        ASSERT_TRUE(fs::exists(file));
        const std::string stored = testsupport::readFile(file);
        ASSERT_EQ(stored.size(), kSize);
        const int owner = stored.front() == 'A' ? 0 : 1;
        EXPECT_EQ(stored.find_first_not_of(fill[owner]), std::string::npos) << "one sender's bytes only";
        std::string replies[2];
        for (int i = 0; i < 2; ++i)
            replies[i] = lines[i]->received.substr(0, lines[i]->received.find("\r\n") + 2);
        EXPECT_FALSE(said(owner)) << "the owner was told: " << replies[owner];
        const int other = 1 - owner;
        if (said(other)) {
            EXPECT_EQ(replies[other], "ERROR: the file is being written by another transfer\r\n");
        }
        for (auto* l : lines) {
            l->received.clear();
            // Lines sent while a transfer still runs go to it: only now, with the file in place.
            bool back = false;
            for (auto until = std::chrono::steady_clock::now() + 60s;
                 !back && std::chrono::steady_clock::now() < until;) {
                // A refused sender's lines are dropped until its put's time-out passes without one.
                l->send("\r\n%p%copy\r\n");
                l->readFor(6s, [&] { return l->received.find("RE01B%p%") != std::string::npos; });
                back = l->received.find("RE01B%p%") != std::string::npos;
            }
            ASSERT_TRUE(back);
            l->readFor(300ms);
        }
    }
}

// Logger a writing on the module simulator's scenario: a put of its current file, fresh or resumed,
// is refused at once, and the logger goes on in its own file with its own records only.
class BrandelLoggedFileTest : public FileCommandsSession {
  protected:
    void SetUp() override {
        std::vector<std::string> options = startModule();
        if (HasFatalFailure())
            return;
        loopPort = testsupport::freeLoopbackPort();
        dtpPort = testsupport::freeLoopbackPort();
        options.insert(options.end(),
                       {"--tcp-loop-port", std::to_string(loopPort), "--dtp-port", std::to_string(dtpPort)});
        launch(options, [] {});
    }

    // What a command answers after its tag, up to the line end.
    std::string answer(const std::string& tag, const std::string& command) {
        line->received.clear();
        line->send(tag + command + "\r\n");
        std::string reply = line->take(tag, 60s);
        reply = line->take("\r\n", 10s);
        return reply.substr(0, reply.size() >= 2 ? reply.size() - 2 : 0);
    }

    // Files below the root that Brandel holds although they are gone.
    std::vector<std::string> deletedFilesHeld() {
        std::vector<std::string> held;
        std::error_code ec;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(brandel->process().pid()) + "/fd", ec)) {
            std::error_code link;
            const std::string target = fs::read_symlink(fd.path(), link).string();
            if (!link && target.rfind(root, 0) == 0 && target.find(" (deleted)") != std::string::npos) {
                held.push_back(target);
            }
        }
        return held;
    }

    int loopPort = 0;
    int dtpPort = 0;
};

TEST_F(BrandelLoggedFileTest, APutNeverReplacesOrWritesIntoTheLoggersFile) {
    const std::string kLogged = "ERROR: the file is being written by the receiver\r\n";
    EXPECT_EQ(ask("%c%create,/msg/def/rvs/PV"), "RE003%c%\r\n");
    EXPECT_EQ(ask("%e%em,/cur/file/a,/msg/def:1"), "RE003%e%\r\n");
    // The logger opens its file with the first message it takes.
    std::string current;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         current.empty() && std::chrono::steady_clock::now() < until;) {
        current = answer("%f%", "print,/cur/file/a");
        current.erase(0, current.find_first_not_of(' '));
        if (current.empty())
            std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(current.rfind("/log/a/", 0), 0u) << current;
    const std::string file = logBase + current.substr(4);
    const auto size = [&] {
        std::error_code ec;
        const auto n = fs::file_size(file, ec);
        return ec ? 0 : n;
    };
    for (auto until = std::chrono::steady_clock::now() + 60s;
         size() == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(size(), 0u) << "the logger writes " << file;
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    const std::string data = bytes(100000, 9);
    for (const std::string& command : {"put," + current + ":{2,4096}", "put," + current + ":{2,4096},100"}) {
        EXPECT_EQ(put(*line, command, data), kLogged) << command;
        ASSERT_TRUE(backInCommandMode()) << command;
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0) << command;
        EXPECT_EQ(now.st_ino, before.st_ino) << command << ": the logger's file stays in place";
    }
    // The loopback terminal is refused the same.
    e2e::TcpLine loop(loopPort);
    EXPECT_EQ(put(loop, "put," + current + ":{2,4096}", data.substr(0, 5000)), kLogged);
    ASSERT_TRUE(backInCommandMode(loop));
    EXPECT_TRUE(deletedFilesHeld().empty()) << deletedFilesHeld().front();
    EXPECT_EQ(answer("%g%", "print,/cur/file/a"), " " + current);

    // The logger goes on in its file, which holds its own records only.
    const auto grown = size();
    for (auto until = std::chrono::steady_clock::now() + 60s;
         size() <= grown && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(size(), grown) << "the logger still writes its file";
    EXPECT_EQ(ask("%d%dm,/cur/file/a"), "RE003%d%\r\n");
    std::string logged = testsupport::readFile(file);
    e2e::Received records;
    e2e::cut(logged, records);
    EXPECT_EQ(records.badFrames, 0);
    EXPECT_TRUE(logged.empty()) << "nothing but whole records: " << logged.size() << " bytes left";
    EXPECT_GT(records.sequence.size(), 0u);
}

// Idle connections to the transfer port, each opened again when the server drops it, keep no
// terminal's transfer out: a get on the loopback terminal arrives whole meanwhile.
TEST_F(BrandelLoggedFileTest, IdleConnectionsToTheTransferPortKeepNoTransferOut) {
    const std::string file = bytes(1 << 20, 13);
    testsupport::writeFile(root + "/home/root/dtp/whole.bin", file);
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread idle([&] {
        std::vector<std::unique_ptr<Poco::Net::StreamSocket>> sockets(8);
        while (!done) {
            for (auto& s : sockets) {
                bool open = false;
                if (s) {
                    // Still there until the server says something or closes it.
                    try {
                        open = !s->poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ);
                    } catch (const Poco::Exception&) {
                    }
                }
                if (!open) {
                    try {
                        s = std::make_unique<Poco::Net::StreamSocket>(
                            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(dtpPort)));
                        ++opened;
                    } catch (const Poco::Exception&) {
                        s.reset();
                    }
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    struct Join {
        std::atomic<bool>& done;
        std::thread& t;
        ~Join() {
            done = true;
            t.join();
        }
    } join{done, idle};
    for (auto until = std::chrono::steady_clock::now() + 30s;
         opened < 8 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(opened.load(), 8) << "the idle connections are open before the get";
    e2e::TcpLine loop(loopPort);
    for (int round = 0; round < 3; ++round) {
        loop.received.clear();
        loop.send("%g%get,/whole.bin:{10,4096}\r\n");
        ASSERT_TRUE(loop.readUntil("RE003%g%\r\n", 60s)) << loop.received.substr(0, 200);
        loop.received.erase(0, loop.received.find("RE003%g%\r\n") + 10);
        loop.readFor(120s, [&] { return loop.received.size() >= file.size(); });
        ASSERT_EQ(loop.received.size(), file.size())
            << "round " << round << ": " << loop.received.substr(0, 100);
        EXPECT_TRUE(loop.received == file) << "round " << round;
        ASSERT_TRUE(backInCommandMode(loop));
    }
}

// With the module simulator: the module's configuration file and a reset that reboots.
class BrandelFileCommandsModuleTest : public FileCommandsSession {
  protected:
    void SetUp() override {
        const std::vector<std::string> options = startModule();
        if (HasFatalFailure())
            return;
        launch(options, [this] {
            // The board's reboot script, a stub that only notes that it ran.
            const std::string reboot = root + "/home/root/application/sbin/reboot.sh";
            testsupport::writeFile(reboot, "#!/bin/sh\necho reboot >> " + root + "/tmp/reboot.log\n");
            fs::permissions(reboot, fs::perms::owner_all);
            // The module commands Brandel sends are logged at debug level.
            ASSERT_TRUE(
                e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<debug_config>",
                                 "<MosaicController_subsystem_level>7</MosaicController_subsystem_level>"));
        });
    }
};

TEST_F(BrandelFileCommandsModuleTest, ModuleConfigurationAndAReset) {
    EXPECT_EQ(ask("%w%create,/support/webtechdump"),
              "RE038%w% created successfully-> /home/root/log/gnss_param.txt\r\n");
    const std::string listing = testsupport::readFile(root + "/home/root/log/gnss_param.txt");
    EXPECT_NE(listing.find("# Current configuration\n"), std::string::npos) << listing;
    EXPECT_FALSE(fs::exists(root + "/tmp/reboot.log"));

    EXPECT_EQ(ask("%n%init,/navdata"), "RE005%n%  \r\n");
    waitForFile(root + "/tmp/reboot.log");
    EXPECT_EQ(testsupport::readFile(root + "/tmp/reboot.log"), "reboot\n");
    EXPECT_NE(brandel->process().err().find("sending cmd: exeResetReceiver,hard,SatData"), std::string::npos);

    // A second reset while the module still reboots (and a level the simulator refuses) is
    // answered as failed, and the receiver stays up.
    EXPECT_EQ(ask("%f%init,/dev/nvm/EraseAllBlocks"), "ER021%f%{27,,device is not accessible}\r\n");
    EXPECT_EQ(ask("%p%print,/par/rcv/model").rfind("RE", 0), 0u);
    EXPECT_FALSE(brandel->process().wait(std::chrono::milliseconds(0)).has_value()) << "no abort";
    EXPECT_NE(brandel->process().err().find("refused: a reset was already made"), std::string::npos);
}

}  // namespace
