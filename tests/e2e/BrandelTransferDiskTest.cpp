// Puts into Brandel on a small disk: home/root on a 64 MB tmpfs of a child's own mount namespace.
// A put (fresh, resumed, or sent from a phone over Bluetooth) stops with an error line before the
// disk's reserve, gives back what it wrote, and the settings are still saved afterwards; a
// technical dump keeps the same reserve.
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "BtRemote.h"
#include "TmpfsChild.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::waitFor;

const std::string kNoRoom = "ERROR: not enough room on the disk\r\n";

std::uint64_t freeBytes(const std::string& folder) {
    struct statvfs figures {};
    if (::statvfs(folder.c_str(), &figures) != 0)
        return 0;
    return static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
}

// The least free room of a folder's disk while it lives, looked at every few milliseconds.
class FreeRoomWatch {
  public:
    explicit FreeRoomWatch(std::string folder) : _folder(std::move(folder)), _least(freeBytes(_folder)) {
        _thread = std::thread([this] {
            while (!_stop) {
                _least = std::min<std::uint64_t>(_least, freeBytes(_folder));
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~FreeRoomWatch() { least(); }
    std::uint64_t least() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        return _least;
    }

  private:
    std::string _folder;
    std::atomic<bool> _stop{false};
    std::atomic<std::uint64_t> _least;
    std::thread _thread;
};

// Sends `total` bytes in pieces through `send` on a thread of its own, so that the caller reads
// meanwhile, until all is sent or the caller stops it; each piece repeats `pattern`.
class Stream {
  public:
    Stream(std::uint64_t total, std::size_t piece, std::function<void(const std::string&)> send,
           const std::string& pattern = "x")
        : _thread([this, total, piece, send = std::move(send), pattern] {
              std::string bytes;
              while (bytes.size() < piece)
                  bytes += pattern;
              bytes.resize(piece);
              try {
                  for (std::uint64_t sent = 0; sent < total && !_stop; sent += piece)
                      send(bytes);
              } catch (const std::exception&) {
                  // The receiver closed the line.
              }
              _done = true;
          }) {}
    ~Stream() { stop(); }
    bool done() const { return _done; }
    void stop() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

  private:
    std::atomic<bool> _stop{false};
    std::atomic<bool> _done{false};
    std::thread _thread;
};

class BrandelTransferDiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* mounted = std::getenv(tmpfschild::kDirVariable);
        ASSERT_NE(mounted, nullptr) << "runs in the child only";
        root = dir / "root";
        loopPort = testsupport::freeLoopbackPort();
        btPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(
            root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                   "--tcp-loop-port", std::to_string(loopPort), "--bt-remote-port", std::to_string(btPort)});
        // home/root on a small disk of its own, with what the root put there.
        home = root + "/home/root";
        const std::string kept = root + "/home/root.before";
        fs::rename(home, kept);
        fs::create_directories(home);
        ASSERT_EQ(::mount("zektest", home.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
        fs::copy(kept, home, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(kept);
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        const std::string app = testsupport::readFile(brandel->config("AppFwConfig.xml"));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(app, m, std::regex("<dtp_reserve_mb>([0-9]+)</dtp_reserve_mb>")));
        reserve = std::stoull(m[1].str()) << 20;
        ASSERT_GT(reserve, 0u);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(loopPort);
    }
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running())
            brandel->stop();
    }

    // Until the terminal answers commands again: a line sent while a transfer runs goes to it.
    bool backInCommandMode(e2e::TcpLine& terminal) {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            // After a refused put each line is dropped until the put's time-out has passed without one.
            terminal.send("\r\n%p%copy\r\n");
            terminal.readFor(6s, [&] { return terminal.received.find("RE01B%p%") != std::string::npos; });
            if (terminal.received.find("RE01B%p%") != std::string::npos) {
                terminal.readFor(300ms);
                terminal.received.clear();
                return true;
            }
        }
        return false;
    }

    // A put of `total` bytes (`pattern` repeated) on the loopback terminal: the line the transfer
    // ended with, or empty once `stored` holds them all.
    std::string put(const std::string& command, std::uint64_t total, const std::string& stored,
                    const std::string& pattern = "x") {
        line->received.clear();
        line->send("%u%" + command + "\r\n");
        EXPECT_TRUE(line->readUntil("RE003%u%\r\n", 60s)) << line->received;
        line->received.erase(0, line->received.find("RE003%u%\r\n") + 10);
        const auto answered = [&] { return line->received.find("\r\n") != std::string::npos; };
        {
            Stream stream(
                total, 65536, [this](const std::string& bytes) { line->send(bytes); }, pattern);
            line->readFor(300s, [&] { return answered() || stream.done(); });
        }
        // A stored put answers nothing: its end is the file in place, after the time-out.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!answered() && std::chrono::steady_clock::now() < end &&
               !(fs::exists(stored) && fs::file_size(stored) == total && noTemporaries())) {
            line->readFor(100ms);
        }
        const std::string said = answered() ? line->received.substr(0, line->received.find("\r\n") + 2) : "";
        EXPECT_TRUE(backInCommandMode(*line));
        return said;
    }

    // A set answered now is saved within 30 s and still there after a restart.
    void expectASetIsSaved(const std::string& name) {
        EXPECT_EQ(e2e::ask(*line, "%s%set,/par/bt/device/name,\"" + name + "\""), "RE003%s%\r\n");
        const std::string tolk = brandel->config("TolkConfig.xml");
        EXPECT_TRUE(waitFor([&] { return testsupport::readFile(tolk).find(name) != std::string::npos; }, 30s))
            << "free: " << freeBytes(home) << "\n"
            << brandel->output().substr(0, 4000);
        line.reset();
        EXPECT_EQ(brandel->stop(), SIGTERM);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(loopPort);
        const std::string printed = e2e::ask(*line, "%n%print,/par/bt/device/name");
        EXPECT_NE(printed.find(name), std::string::npos) << printed;
    }

    // Until the controller is powered on: a phone pages only then.
    void awaitBluetooth() {
        std::string state;
        ASSERT_TRUE(waitFor(
            [&] {
                return (state = e2e::ask(*line, "%s%print,/par/bt/cur/state")).find(" ready") !=
                       std::string::npos;
            },
            30s))
            << state;
    }

    // Takes all but `left` bytes of the disk's free room.
    void fillUpTo(const std::string& filler, std::uint64_t left) {
        const std::uint64_t now = freeBytes(home) + (fs::exists(filler) ? fs::file_size(filler) : 0);
        ASSERT_GT(now, left);
        testsupport::writeFile(filler, std::string(now - left, 'f'));
    }

    std::string dtpFolder() const { return home + "/dtp"; }
    bool noTemporaries() const {
        for (const auto& e : fs::directory_iterator(dtpFolder()))
            if (e.path().filename().string().find(".dtp-part") != std::string::npos)
                return false;
        return true;
    }

    testsupport::TempDir dir{"brandel-transfer-disk"};
    std::string root;
    std::string home;
    int loopPort = 0;
    int btPort = 0;
    std::uint64_t reserve = 0;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST(BrandelTransferDisk, PutsLeaveTheReserveFreeOnASmallDisk) {
    tmpfschild::expectPassesOnASmallTmpfs("BrandelTransferDiskTest.DISABLED_InTheChild");
}

// Runs only in the child that the test above starts, in a mount namespace of its own.
TEST_F(BrandelTransferDiskTest, DISABLED_InTheChild) {
    const std::string fill = dtpFolder() + "/fill.bin";
    EXPECT_EQ(put("put,/fill.bin:{2,4096}", 128 << 10, fill), "");
    ASSERT_EQ(fs::file_size(fill), 128u << 10);

    // Resumed with far more than the disk holds: stopped, and the file has its old size again.
    {
        FreeRoomWatch watch(home);
        EXPECT_EQ(put("put,/fill.bin:{2,4096},131072", 80ull << 20, fill), kNoRoom);
        EXPECT_GE(watch.least(), reserve);
    }
    EXPECT_EQ(fs::file_size(fill), 128u << 10) << "what the resume wrote is given back";
    EXPECT_GT(freeBytes(home), 40ull << 20);
    expectASetIsSaved("resumed");

    // A fresh put of as much, a file of command lines: stopped, no temporary left, the old file as
    // it was, and none of the lines that followed the refusal ran.
    {
        FreeRoomWatch watch(home);
        EXPECT_EQ(
            put("put,/fill.bin:{2,4096}", 80ull << 20, fill, "%inj%set,/par/bt/device/name,injected\r\n"),
            kNoRoom);
        EXPECT_GE(watch.least(), reserve);
    }
    EXPECT_EQ(e2e::ask(*line, "%n%print,/par/bt/device/name").find("injected"), std::string::npos);
    EXPECT_EQ(fs::file_size(fill), 128u << 10);
    EXPECT_TRUE(noTemporaries());
    expectASetIsSaved("fresh");

    // From a phone on the SPP channel, which takes no PIN as shipped. Something else has taken
    // most of the disk first, so that a few MB reach the reserve.
    const std::string filler = home + "/filler";
    {
        const std::uint64_t take = freeBytes(home) - reserve - (4ull << 20);
        testsupport::writeFile(filler, std::string(take, 'f'));
    }
    ASSERT_NO_FATAL_FAILURE(awaitBluetooth());
    e2e::BtRemote remote(btPort);
    const auto cid = e2e::connectWhenServed(remote, "11:22:33:44:55:66", 1, 30s);
    ASSERT_TRUE(cid.has_value()) << remote.lastError;
    const auto open = [&] {
        const auto channels = remote.channels();
        return std::find(channels.begin(), channels.end(), *cid) != channels.end();
    };
    ASSERT_TRUE(waitFor(open, 10s));
    remote.send(*cid, "%b%put,/bt.bin:{2,4096}\r\n");
    ASSERT_NE(remote.readUntil(*cid, "RE003%b%\r\n", 30s).find("RE003%b%\r\n"), std::string::npos);
    std::string said;
    {
        FreeRoomWatch watch(home);
        // One command and its answer at a time on the remote side: 32 KiB a piece.
        const std::string piece(32768, 'x');
        for (std::uint64_t sent = 0; sent < (16ull << 20) && said.find(kNoRoom) == std::string::npos;
             sent += piece.size()) {
            remote.send(*cid, piece);
            said += remote.read(*cid);
        }
        if (said.find(kNoRoom) == std::string::npos)
            said += remote.readUntil(*cid, kNoRoom, 60s);
        EXPECT_GE(watch.least(), reserve);
    }
    EXPECT_NE(said.find(kNoRoom), std::string::npos) << said;
    EXPECT_TRUE(waitFor([&] { return noTemporaries(); }, 30s));
    EXPECT_FALSE(fs::exists(dtpFolder() + "/bt.bin"));
    fs::remove(filler);
}

TEST(BrandelTransferDisk, TechnicalDumpsLeaveTheReserveFree) {
    tmpfschild::expectPassesOnASmallTmpfs("BrandelTransferDiskTest.DISABLED_DumpsInTheChild");
}

TEST_F(BrandelTransferDiskTest, DISABLED_DumpsInTheChild) {
    const std::string logs = home + "/log";
    // A dump of some 3 MB: the programs' logs are packed as they are, and random bytes do not shrink.
    fs::create_directories(logs + "/calder");
    {
        std::mt19937 random(7);
        std::string bytes(3u << 20, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        testsupport::writeFile(logs + "/calder/big.log", bytes);
    }
    const auto dumps = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(logs))
            n += e.path().filename().string().rfind("techdump", 0) == 0 ? 1 : 0;
        return n;
    };
    std::string status;
    const auto dumpEnds = [&](const std::string& end) {
        return waitFor(
            [&] {
                return (status = e2e::ask(*line, "%s%print,/support/techdump/status")).find(end) !=
                       std::string::npos;
            },
            60s);
    };
    const std::string filler = home + "/filler";

    // The reserve and 1 MB left: the dump does not fit beside the reserve and is not kept.
    fillUpTo(filler, reserve + (1u << 20));
    {
        FreeRoomWatch watch(home);
        e2e::ask(*line, "%d%create,/support/techdump");
        EXPECT_TRUE(dumpEnds("Techdump failed")) << status;
        EXPECT_GE(watch.least(), reserve);
    }
    EXPECT_NE(status.find("Techdump failed: not enough room on the disk."), std::string::npos) << status;
    EXPECT_EQ(dumps(), 0);

    // Below the reserve already: refused at once, and nothing is started.
    fillUpTo(filler, reserve - (1u << 20));
    EXPECT_EQ(e2e::ask(*line, "%d%create,/support/techdump"), "ER01A%d%{14,,can't create file}\r\n");
    EXPECT_NE(e2e::ask(*line, "%s%print,/support/techdump/status").find("not enough room"),
              std::string::npos);

    // With room the same dump is kept.
    fs::remove(filler);
    e2e::ask(*line, "%d%create,/support/techdump");
    EXPECT_TRUE(dumpEnds("Techdump completed.")) << status;
    EXPECT_EQ(dumps(), 1);
}

TEST(BrandelTransferDisk, BondsBeyondTheReserveAreRefused) {
    tmpfschild::expectPassesOnASmallTmpfs("BrandelTransferDiskTest.DISABLED_BondsInTheChild");
}

TEST_F(BrandelTransferDiskTest, DISABLED_BondsInTheChild) {
    ASSERT_NO_FATAL_FAILURE(awaitBluetooth());
    EXPECT_EQ(e2e::ask(*line, "%p%set,/par/bt/device/pincode,\"0042\""), "RE003%p%\r\n");
    e2e::BtRemote remote(btPort);
    const std::string keys = home + "/config/bt_link_keys";
    const std::string filler = home + "/filler";
    // Below the reserve: the phone pairs, but without a saved key it gets no link, and no line
    // per attempt.
    fillUpTo(filler, reserve - (1u << 20));
    std::optional<std::uint16_t> cid;
    for (int i = 0; i < 100 && remote.lastError != "the link was not opened (refused, or the pairing failed)";
         ++i) {
        cid = remote.connect("11:22:33:44:55:66", 1, "0042");
        ASSERT_FALSE(cid) << "a link without a saved bond";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(remote.connect("11:22:33:44:55:66", 1, "0042"));
    EXPECT_FALSE(fs::exists(keys));
    const std::string output = brandel->output();
    const std::string said = "bond with 11:22:33:44:55:66 not kept, its link key cannot be saved";
    EXPECT_NE(output.find(said), std::string::npos) << output.substr(0, 4000);
    EXPECT_EQ(output.find(said), output.rfind(said)) << "said once a stretch";

    // With room again the bond is kept: the phone comes back without the PIN.
    fs::remove(filler);
    cid = remote.connect("11:22:33:44:55:66", 1, "0042");
    ASSERT_TRUE(cid) << remote.lastError;
    ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *cid)));
    EXPECT_NE(testsupport::readFile(keys).find("11:22:33:44:55:66"), std::string::npos);
    EXPECT_TRUE(remote.connect("11:22:33:44:55:66", 1)) << remote.lastError;
}

}  // namespace
