// What Brandel's loggers write while the module simulator replays a real log: the raw SBF byte
// for byte (after a clean stop and after a power cut), the black box of receiver messages, and
// logger a switched on with em beside a terminal that takes the same messages.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Util/XMLConfiguration.h>
#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "GnssLogChecks.h"
#include "ModuleSimSettings.h"
#include "TmpfsChild.h"
#include "TolkFrames.h"
#include "gnsssim/Blocks.h"
#include "gnsssim/Simulator.h"
#include "sbf/Sbf.h"

namespace {

using namespace std::chrono_literals;

// The bytes the simulator sends for one pass of a log: a GPSUtc block first when the log has
// none, then its CRC-valid blocks.
std::string replayedStream(const std::string& log) {
    const auto blocks = testsupport::validSbfBlocks(log);
    std::string stream;
    bool hasGpsUtc = false;
    long long first = -1;
    for (const auto& b : blocks) {
        const sbf::BlockView v(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
        hasGpsUtc = hasGpsUtc || v.number() == sbf::block::GPSUtc;
        if (first < 0 && v.tow() && v.wnc()) first = static_cast<long long>(*v.wnc()) * 604800000LL + *v.tow();
    }
    if (!hasGpsUtc) {
        const auto utc = gnsssim::gpsUtcBlock(gnsssim::GpsTime::fromTotalMs(first),
                                              gnsssim::ScenarioSettings{}.leapSeconds);
        stream.assign(utc.begin(), utc.end());
    }
    for (const auto& b : blocks) stream += b;
    return stream;
}

class BrandelLoggingTest : public ::testing::Test {
  protected:
    // The simulator replays `file` once at `pace` from Brandel's first SBF connection on.
    void start(const std::string& file, double pace) {
        dataFile = data + "/" + file;
        gnsssim::SimSettings s = e2e::moduleSimSettings();
        s.replayFile = dataFile;
        s.pace = pace;
        s.loop = false;
        s.replayWaitsForClient = true;
        launch(s);
    }

    // The simulator with settings `s`, then Brandel on a root that points at it.
    void launch(const gnsssim::SimSettings& s) {
        sim = std::make_unique<gnsssim::Simulator>(s);
        sim->start();
        tcpPort = testsupport::freeLoopbackPort();
        root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim->commandPort()), "--sbf-port",
                                     std::to_string(sim->sbfPort()), "--tcp-port", std::to_string(tcpPort),
                                     "--tcp-password", "e2e-pw"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        prepare();
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    }

    // Changes to the scratch configuration before Brandel starts.
    virtual void prepare() {}

    // The module's SBF blocks from a real log played over and over at `pace`, across restarts.
    void launchLooped(double pace) {
        gnsssim::SimSettings s = e2e::moduleSimSettings();
        s.replayFile = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
        s.pace = pace;
        s.loop = true;
        launch(s);
    }

    void TearDown() override {
        if (brandel && brandel->running()) brandel->stop();
        if (sim) sim->stop();
    }

    bool waitReplayed(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (sim->replayPassesSent() < 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        return sim->replayPassesSent() >= 1;
    }

    std::string loggerFolder(const std::string& name) const { return root + "/home/root/log/internal/" + name; }

    // The SBF logger's files, after a SIGTERM once the whole log was sent and two seconds passed.
    std::string sbfAfterStop() {
        EXPECT_TRUE(waitReplayed(120s)) << "the simulator sent the whole log";
        std::this_thread::sleep_for(2s);
        // Brandel ends with the signal's number as its exit status.
        EXPECT_EQ(brandel->stop(), SIGTERM);
        return testsupport::joinedFiles(loggerFolder("sbf"));
    }

    testsupport::TempDir dir{"brandel-logging"};
    std::string data;
    std::string dataFile;
    std::string root;
    int tcpPort = 0;
    std::unique_ptr<gnsssim::Simulator> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
};

#define SHARED_DATA_OR_SKIP()           \
    do {                                \
        ZEK_SHARED_DATA_OR_SKIP(found); \
        data = found;                   \
    } while (0)

TEST_F(BrandelLoggingTest, TheMosaicLogAndItsReceiverMessagesAfterAStop) {
    SHARED_DATA_OR_SKIP();
    start("sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", 100);
    const std::string expected = replayedStream(testsupport::readFile(dataFile));
    ASSERT_EQ(testsupport::validSbfBlocks(expected).size(), 1858u) << "the simulator's GPSUtc and the log's 1857 blocks";
    const std::string logged = sbfAfterStop();
    EXPECT_EQ(logged.size(), expected.size());
    EXPECT_TRUE(logged == expected) << "every block the module sent, byte for byte";
    testsupport::expectConvbinGives(logged, {"-r", "sbf"}, data + "/reference/sbf_mosaic_2020-09-18_all-streams_42s.convbin.obs",
                                    42, dir.path());

    // The black box: receiver messages only, each whole with a right checksum, from nearly every epoch.
    std::string blackBox = testsupport::joinedFiles(loggerFolder("blkbox"));
    ASSERT_FALSE(blackBox.empty());
    const std::size_t size = blackBox.size();
    e2e::Received frames;
    e2e::cut(blackBox, frames);
    EXPECT_EQ(frames.badFrames, 0);
    EXPECT_TRUE(frames.replies.empty());
    EXPECT_EQ(blackBox.size(), 0u) << "of " << size << " bytes, the last message is cut";
    EXPECT_GE(frames.frames["PG"], 40) << "positions of at least 40 of the 42 epochs";
}

TEST_F(BrandelLoggingTest, TheDamagedBaseLogHoldsOnlyItsValidBlocks) {
    SHARED_DATA_OR_SKIP();
    start("sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", 100);
    const std::string log = testsupport::readFile(dataFile);
    const auto blocks = testsupport::validSbfBlocks(log);
    ASSERT_EQ(blocks.size(), 23734u);
    std::size_t blockBytes = 0;
    for (const auto& b : blocks) blockBytes += b.size();
    ASSERT_EQ(log.size() - blockBytes, 14928u) << "the damaged bytes";
    const std::string expected = replayedStream(log);
    const std::string logged = sbfAfterStop();
    EXPECT_EQ(logged.size(), expected.size());
    EXPECT_TRUE(logged == expected) << "the valid blocks in order, nothing of the damage";
    testsupport::expectConvbinGives(
        logged, {"-r", "sbf"}, data + "/reference/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.convbin.obs", 73,
        dir.path());
}

TEST_F(BrandelLoggingTest, APowerCutLeavesAPrefixOfTheStream) {
    SHARED_DATA_OR_SKIP();
    // 798 s of log at 50 times its pace: the cut comes in the middle.
    start("sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", 50);
    const std::string expected = replayedStream(testsupport::readFile(dataFile));
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (testsupport::joinedFiles(loggerFolder("sbf")).size() < expected.size() / 3 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(sim->replayPassesSent(), 0u) << "cut in mid-replay";
    brandel->process().signal(SIGKILL);
    EXPECT_EQ(brandel->process().wait(10s), 128 + SIGKILL);
    std::size_t files = 0;
    const std::string logged = testsupport::joinedFiles(loggerFolder("sbf"), &files);
    EXPECT_GE(logged.size(), expected.size() / 3);
    EXPECT_LT(logged.size(), expected.size());
    EXPECT_TRUE(expected.compare(0, logged.size(), logged) == 0) << "no hole and no repeated byte in " << files << " files";
    brandel.reset();
}

// The SBF logger held to 1 MiB while a log of 1.7 MB comes in: a file makes way for the next at a
// third of the limit, the oldest closed file goes with a notice naming it, and the file being written
// is never removed; once the folder first reached the limit it never holds less than half of it, and
// what is left is the stream's end without a hole.
class BrandelSbfLimitTest : public BrandelLoggingTest {
  protected:
    void prepare() override {
        const std::string app = brandel->config("AppFwConfig.xml");
        std::string text = testsupport::readFile(app);
        const std::string shipped = "<afrm_total_size_mb>100</afrm_total_size_mb>";
        const auto at = text.find(shipped, text.find("<logger_sbf>"));
        ASSERT_NE(at, std::string::npos);
        text.replace(at, shipped.size(), "<afrm_total_size_mb>1</afrm_total_size_mb>");
        testsupport::writeFile(app, text);
    }
};

TEST_F(BrandelSbfLimitTest, KeepsTheStreamsEndAndTheFileBeingWritten) {
    SHARED_DATA_OR_SKIP();
    start("sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", 100);
    const std::string expected = replayedStream(testsupport::readFile(dataFile));
    ASSERT_GT(expected.size(), 1u << 20);
    // While the log comes in, no file of the logger loses bytes (as one removed and made again would),
    // and after the first fill the folder keeps at least half the limit.
    constexpr std::uintmax_t kLimit = 1u << 20;
    std::map<std::string, std::uintmax_t> seen;
    std::string shrunk;
    bool filled = false;
    std::uintmax_t least = kLimit;
    int looks = 0;
    for (const auto end = std::chrono::steady_clock::now() + 120s;
         sim->replayPassesSent() < 1 && std::chrono::steady_clock::now() < end;) {
        std::error_code ec;
        std::uintmax_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(loggerFolder("sbf"), ec)) {
            std::error_code sizeError;
            const auto size = entry.file_size(sizeError);
            if (sizeError) continue;
            total += size;
            auto& before = seen[entry.path().filename().string()];
            if (size < before) shrunk = entry.path().filename().string();
            before = std::max(before, size);
        }
        // Within a few blocks of the limit: the writer still buffers up to 8 KiB of the file.
        if (total + 32768 >= kLimit)
            filled = true;
        if (filled) {
            least = std::min(least, total);
            ++looks;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(shrunk, "") << "a file of the logger lost bytes";
    EXPECT_TRUE(filled);
    EXPECT_GT(looks, 0);
    EXPECT_GE(least, kLimit / 2) << "after the first fill, in " << looks << " looks";
    const std::string logged = sbfAfterStop();
    EXPECT_GT(logged.size(), 0u);
    EXPECT_LE(logged.size(), 1u << 20);
    EXPECT_TRUE(logged.size() <= expected.size() &&
                expected.compare(expected.size() - logged.size(), logged.size(), logged) == 0)
        << "the last " << logged.size() << " bytes of the stream";
    const std::string out = brandel->output();
    EXPECT_NE(out.find("SbfMessageLogger: removed "), std::string::npos)
        << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
}

// The log folder on a small tmpfs that something else fills (as dd would): each logger keeps the
// file it was writing, whole, says once that it waits, and goes on in the same file by itself once
// the filler goes; the SBF files hold the stream byte for byte, but for what came while the disk
// was full.
class BrandelFullDiskTest : public BrandelLoggingTest {
  protected:
    void prepare() override {
        const std::string log = root + "/home/root/log";
        const std::string kept = root + "/home/root/log.before";
        std::filesystem::rename(log, kept);
        std::filesystem::create_directories(log);
        ASSERT_EQ(::mount("zektest", log.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
        std::filesystem::copy(
            kept, log,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        std::filesystem::remove_all(kept);
    }
    // Writes a file until the disk is full.
    static void fill(const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string chunk(65536, 'f');
        std::size_t written = 0;
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
        EXPECT_GT(written, 0u);
    }
    // Waits for a line of Brandel's output.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (brandel->output().find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        return brandel->output().find(text) != std::string::npos;
    }

  public:
    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }
};

TEST(BrandelFullDisk, LoggersKeepTheirFilesOnASmallFullFileSystem) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    (void)data;
    tmpfschild::expectPassesOnASmallTmpfs("BrandelFullDiskTest.DISABLED_InTheChild");
}

// Runs only in the child that the test above starts, in a mount namespace of its own.
TEST_F(BrandelFullDiskTest, DISABLED_InTheChild) {
    SHARED_DATA_OR_SKIP();
    start("sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", 100);
    const std::string expected = replayedStream(testsupport::readFile(dataFile));
    const auto logged = [this] { return testsupport::joinedFiles(loggerFolder("sbf")).size(); };
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         logged() < 65536 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(logged(), 65536u);
    const std::string filler = root + "/home/root/log/filler";
    fill(filler);
    const std::string waiting = "SbfMessageLogger: the disk is full at ";
    ASSERT_TRUE(waitForOutput(waiting, 60s))
        << brandel->output().substr(brandel->output().size() > 3000 ? brandel->output().size() - 3000 : 0);
    ASSERT_EQ(sim->replayPassesSent(), 0u) << "the disk filled while the log still came in";
    std::string out = brandel->output();
    const auto at = out.find(waiting) + waiting.size();
    const std::string file = out.substr(at, out.find(" (", at) - at);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const std::string before = testsupport::readFile(file);
    std::map<std::string, std::string> blackBox;
    for (const auto& e : std::filesystem::directory_iterator(loggerFolder("blkbox"))) {
        blackBox[e.path()] = testsupport::readFile(e.path());
    }
    EXPECT_FALSE(blackBox.empty());

    std::filesystem::remove(filler);
    ASSERT_TRUE(waitForOutput("SbfMessageLogger: room on the disk again at " + file, 60s));
    const std::string sbf = sbfAfterStop();
    out = brandel->output();
    EXPECT_EQ(out.find(": removed "), std::string::npos) << "no logger removed a file";
    EXPECT_EQ(occurrences(out, waiting), 1u) << "said once";
    // The file being written is still there with everything it had, and the stream goes on in it.
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string after = testsupport::readFile(file);
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_GT(after.size(), before.size());
    // What the logger holds: the stream's start to the full disk, then its end from the resumption.
    std::size_t head = 0;
    while (head < sbf.size() && head < expected.size() && sbf[head] == expected[head])
        ++head;
    EXPECT_GE(head, before.size());
    const std::size_t tail = sbf.size() - head;
    EXPECT_GT(tail, 0u);
    EXPECT_LT(sbf.size(), expected.size()) << "blocks were lost while the disk was full";
    EXPECT_TRUE(tail <= expected.size() &&
                expected.compare(expected.size() - tail, tail, sbf, head, tail) == 0)
        << "from the resumption on, the stream's end byte for byte";
    // No block cut where the writing stopped.
    std::size_t blockBytes = 0;
    for (const auto& b : testsupport::validSbfBlocks(sbf))
        blockBytes += b.size();
    EXPECT_EQ(blockBytes, sbf.size());
    for (const auto& [path, text] : blackBox) {
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(testsupport::readFile(path).compare(0, text.size(), text), 0) << path;
    }
}

// Logger a with a message set of positions in the scratch configuration.
class BrandelLoggerATest : public BrandelLoggingTest {
  protected:
    void prepare() override {
        ASSERT_TRUE(e2e::insertAfter(brandel->config("TolkConfig.xml"), "<def><rvs/><nmea/><rtcm3/></def>",
                                     "<positions><rvs><PV/><PG/></rvs><nmea/><rtcm3/></positions>"));
    }
};

TEST_F(BrandelLoggerATest, HoldsTheMessagesATerminalTakesByteForByte) {
    SHARED_DATA_OR_SKIP();
    start("sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", 1);
    e2e::TcpLine control(tcpPort), watcher(tcpPort);
    ASSERT_TRUE(control.login("", "e2e-pw")) << control.received;
    ASSERT_TRUE(watcher.login("", "e2e-pw")) << watcher.received;
    e2e::Received seen;
    const auto ask = [](e2e::TcpLine& line, const std::string& tag, const std::string& command) {
        line.send(tag + command + "\r\n");
        std::string reply = line.take(tag, 30s);
        reply += line.take("\r\n", 5s);
        return reply;
    };
    EXPECT_EQ(ask(watcher, "%w%", "em,/cur/term,/msg/rvs/{PV:1,PG:1}"), "RE003%w%\r\n");
    EXPECT_EQ(ask(control, "%a%", "em,/cur/file/a,/msg/positions:1"), "RE003%a%\r\n");
    watcher.readFor(22s);
    EXPECT_EQ(ask(control, "%d%", "dm,/cur/file/a"), "RE003%d%\r\n");
    const std::string folder = root + "/home/root/log/zek/a";
    const std::size_t afterDm = testsupport::joinedFiles(folder).size();
    watcher.readFor(3s);
    EXPECT_EQ(testsupport::joinedFiles(folder).size(), afterDm) << "dm stopped the logger";
    e2e::cut(watcher.received, seen);
    EXPECT_EQ(seen.badFrames, 0);

    std::size_t files = 0;
    std::string file = testsupport::joinedFiles(folder, &files);
    EXPECT_EQ(files, 1u);
    // Read by the owner and the logger's group only.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                      std::filesystem::perms(0640))
                << entry.path();
        }
    }
    e2e::Received logged;
    e2e::cut(file, logged);
    EXPECT_EQ(logged.badFrames, 0);
    EXPECT_TRUE(file.empty()) << "nothing but whole messages";
    ASSERT_GE(logged.sequence.size(), 30u) << "positions of at least 15 epochs";
    // The file is a run of what the terminal took, message for message.
    const auto at = std::find(seen.sequence.begin(), seen.sequence.end(), logged.sequence.front());
    ASSERT_NE(at, seen.sequence.end()) << "the terminal took the file's first message";
    const auto offset = static_cast<std::size_t>(at - seen.sequence.begin());
    ASSERT_LE(offset + logged.sequence.size(), seen.sequence.size());
    for (std::size_t i = 0; i < logged.sequence.size(); ++i) {
        EXPECT_EQ(logged.sequence[i], seen.sequence[offset + i]) << "message " << i;
    }
}

// Logger a's settings while it writes, on the simulator's scenario: each is taken and takes effect.
TEST_F(BrandelLoggerATest, TakesItsSettingsWhileItWrites) {
    launch(e2e::moduleSimSettings());
    if (HasFatalFailure()) return;
    e2e::TcpLine control(tcpPort);
    ASSERT_TRUE(control.login("", "e2e-pw")) << control.received;
    const auto ask = [&](const std::string& tag, const std::string& command) {
        control.send(tag + command + "\r\n");
        std::string reply = control.take(tag, 60s);
        reply += control.take("\r\n", 10s);
        return reply;
    };
    const std::string folder = root + "/home/root/log/zek/a";
    EXPECT_EQ(ask("%e%", "em,/cur/file/a,/msg/positions:1"), "RE003%e%\r\n");
    EXPECT_EQ(ask("%p%", "set,/par/log/a/path,mylogs"), "RE003%p%\r\n");
    EXPECT_EQ(ask("%q%", "set,/par/log/a/quota/num,5"), "RE003%q%\r\n");
    EXPECT_EQ(ask("%i%", "set,/par/log/imp/a,on"), "RE003%i%\r\n");
    // The set is stored and the logger takes it, the new path with it.
    EXPECT_EQ(ask("%m%", "set,/par/log/a/msgset,def2"), "RE003%m%\r\n");
    EXPECT_EQ(ask("%f%", "set,/cur/file/a,test1"), "RE003%f%\r\n");
    EXPECT_EQ(ask("%n%", "print,/par/log/a/quota/num"), "RE005%n% 5\r\n");
    EXPECT_EQ(ask("%s%", "print,/par/log/a/msgset"), "RE008%s% def2\r\n");
    EXPECT_EQ(ask("%v%", "print,/par/log/imp/a"), "RE006%v% on\r\n");
    const std::string current = ask("%c%", "print,/cur/file/a");
    EXPECT_NE(current.find("mylogs/test1"), std::string::npos) << current;
    bool named = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/mylogs", ec)) {
        named = named || entry.path().filename().string().rfind("test1", 0) == 0;
    }
    EXPECT_TRUE(named) << "the named file in the new path";
    EXPECT_EQ(ask("%d%", "dm,/cur/file/a"), "RE003%d%\r\n");
}

// The user folder's cap made small (30 files, 8000 as shipped) and the folder past it with files a
// user put there: only the loggers that write in that folder are held to it.
class BrandelUserFolderCapTest : public BrandelLoggerATest {
  protected:
    void prepare() override {
        BrandelLoggerATest::prepare();
        const std::string app = brandel->config("AppFwConfig.xml");
        std::string text = testsupport::readFile(app);
        const std::string shipped = "<user_folder_file_cap>8000</user_folder_file_cap>";
        const auto at = text.find(shipped);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, shipped.size(), "<user_folder_file_cap>30</user_folder_file_cap>");
        testsupport::writeFile(app, text);
    }
    // The user's own files, past the cap.
    void fillUserFolder() {
        const std::string junk = root + "/home/root/log/zek/junk";
        std::filesystem::create_directories(junk);
        for (int i = 0; i < 40; ++i)
            testsupport::writeFile(junk + "/f" + std::to_string(i), "x");
    }
    void connect() {
        control = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(control->login("", "e2e-pw")) << control->received;
    }
    std::string ask(const std::string& tag, const std::string& command) {
        control->send(tag + command + "\r\n");
        std::string reply = control->take(tag, 60s);
        reply += control->take("\r\n", 10s);
        return reply;
    }
    // "on" or "off" from a print of a logger's switch.
    std::string printed(const std::string& tag, const std::string& path) {
        const std::string reply = ask(tag, "print," + path);
        const auto space = reply.rfind(' ');
        return space == std::string::npos ? reply : reply.substr(space + 1, reply.size() - space - 3);
    }
    // The files of a folder with their sizes.
    static std::map<std::string, std::uintmax_t> filesOf(const std::string& folder) {
        std::map<std::string, std::uintmax_t> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
            std::error_code sizeError;
            if (e.is_regular_file(sizeError))
                files[e.path().string()] = e.file_size(sizeError);
        }
        return files;
    }
    // True once a file not in `before` holds bytes.
    static bool waitForNewFile(const std::string& folder, const std::map<std::string, std::uintmax_t>& before,
                               std::chrono::seconds limit) {
        for (const auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end;) {
            for (const auto& [path, size] : filesOf(folder)) {
                if (before.count(path) == 0 && size > 0)
                    return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    static bool waitGrows(const std::string& folder, std::chrono::seconds limit) {
        const auto before = filesOf(folder);
        for (const auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end;) {
            for (const auto& [path, size] : filesOf(folder)) {
                const auto was = before.find(path);
                if (size > 0 && (was == before.end() || size > was->second))
                    return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string tail() const {
        const std::string out = brandel->output();
        return out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    }
    bool restart() {
        if (brandel->stop() != SIGTERM)
            return false;
        control.reset();
        return brandel->start(dir.path());
    }

    std::unique_ptr<e2e::TcpLine> control;
};

// Past the cap with removal off, and after a TERM: the internal loggers make their files as
// before; with removal on none of them removes a file for the user folder's sake. Loggers a and b
// were on before the TERM: after it (par.button.auto off) print,/par/log shows neither on nor
// recording, and neither file grows.
TEST_F(BrandelUserFolderCapTest, TheInternalLoggersKeepToTheirOwnLimits) {
    SHARED_DATA_OR_SKIP();
    launchLooped(1);
    if (HasFatalFailure())
        return;
    const std::string sbf = loggerFolder("sbf");
    const std::string blackBox = loggerFolder("blkbox");
    ASSERT_TRUE(waitGrows(sbf, 60s)) << tail();
    connect();
    EXPECT_EQ(ask("%a%", "em,/cur/file/a,/msg/positions:1"), "RE003%a%\r\n");
    EXPECT_EQ(ask("%b%", "em,/cur/file/b,/msg/positions:1"), "RE003%b%\r\n");
    const std::string userA = root + "/home/root/log/zek/a";
    const std::string userB = root + "/home/root/log/zek/b";
    ASSERT_TRUE(waitGrows(userA, 30s));
    EXPECT_EQ(printed("%c%", "/par/log/a/recording"), "on");
    EXPECT_EQ(printed("%d%", "/par/log/b/enabled"), "on");
    fillUserFolder();
    auto sbfBefore = filesOf(sbf);
    auto blackBoxBefore = filesOf(blackBox);
    ASSERT_TRUE(restart()) << tail();
    EXPECT_TRUE(waitForNewFile(sbf, sbfBefore, 60s)) << tail();
    EXPECT_TRUE(waitForNewFile(blackBox, blackBoxBefore, 60s)) << tail();
    connect();
    for (const std::string id : {"a", "b"}) {
        EXPECT_EQ(printed("%e%", "/par/log/" + id + "/enabled"), "off") << id;
        EXPECT_EQ(printed("%f%", "/par/log/" + id + "/recording"), "off") << id;
    }
    EXPECT_FALSE(waitGrows(userA, 3s));
    EXPECT_FALSE(waitGrows(userB, 1s));
    std::string out = brandel->output();
    EXPECT_EQ(out.find("cannot make a new file in " + root + "/home/root/log/internal"), std::string::npos)
        << tail();

    // Removal on: the internal loggers keep every file they had.
    EXPECT_EQ(ask("%r%", "set,/par/log/rot/rmold,on"), "RE003%r%\r\n");
    sbfBefore = filesOf(sbf);
    blackBoxBefore = filesOf(blackBox);
    ASSERT_TRUE(restart()) << tail();
    EXPECT_TRUE(waitForNewFile(sbf, sbfBefore, 60s)) << tail();
    EXPECT_TRUE(waitForNewFile(blackBox, blackBoxBefore, 60s)) << tail();
    for (const auto& [path, size] : sbfBefore)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    for (const auto& [path, size] : blackBoxBefore)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    out = brandel->output();
    EXPECT_EQ(out.find(": removed " + root + "/home/root/log/internal"), std::string::npos) << tail();
}

// Logger a on with removal off when the folder reaches its cap: one warning with the reason, the
// logger shows as on but not recording, and records again by itself once the user's files went by
// hand, and after remove,/log/.
TEST_F(BrandelUserFolderCapTest, LoggerAGoesOnOnceTheFolderHasRoom) {
    launch(e2e::moduleSimSettings());
    if (HasFatalFailure())
        return;
    connect();
    EXPECT_EQ(ask("%a%", "em,/cur/file/a,/msg/positions:1"), "RE003%a%\r\n");
    const std::string userA = root + "/home/root/log/zek/a";
    ASSERT_TRUE(waitGrows(userA, 30s));
    fillUserFolder();
    // The file goes (a user removing it over a file transfer): the next one meets the cap.
    for (const auto& [path, size] : filesOf(userA))
        std::filesystem::remove(path);
    const std::string warning = "ZekMessageLogger_a: cannot make a new file in ";
    const auto said = [&] { return brandel->output().find(warning) != std::string::npos; };
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         !said() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(said()) << tail();
    EXPECT_NE(brandel->output().find("its cap of 30, and par.log.rot.rmold is off"), std::string::npos)
        << tail();
    EXPECT_EQ(printed("%b%", "/par/log/a/enabled"), "on");
    EXPECT_EQ(printed("%c%", "/par/log/a/recording"), "off");
    EXPECT_FALSE(waitGrows(userA, 5s));
    EXPECT_EQ(BrandelFullDiskTest::occurrences(brandel->output(), warning), 1u) << "said once";

    // The user's files removed by hand: the logger goes on by itself.
    std::filesystem::remove_all(root + "/home/root/log/zek/junk");
    EXPECT_TRUE(waitGrows(userA, 30s)) << tail();
    EXPECT_EQ(printed("%d%", "/par/log/a/recording"), "on");
    EXPECT_NE(brandel->output().find("ZekMessageLogger_a: a new file could be made again"),
              std::string::npos);

    // At the cap again, and remove,/log/: logger a records again.
    fillUserFolder();
    for (const auto& [path, size] : filesOf(userA))
        std::filesystem::remove(path);
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         printed("%e%", "/par/log/a/recording") != "off" && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(printed("%f%", "/par/log/a/recording"), "off");
    EXPECT_EQ(ask("%g%", "remove,/log/"), "RE003%g%\r\n");
    EXPECT_TRUE(waitGrows(userA, 30s)) << tail();
    EXPECT_EQ(printed("%h%", "/par/log/a/recording"), "on");
}

// Logger a's folder removed by hand and a file put in its place: on a fresh start, after
// remove,/log/ (which makes the folder anew) and after the user folder's cap was reached and left.
// Each time the logger says so once, shows as not recording and keeps no descriptor on its removed
// file; once the file is gone it makes its folder again and records in it.
TEST_F(BrandelUserFolderCapTest, LoggerAMakesItsFolderAgainOnceItsPlaceIsFree) {
    launch(e2e::moduleSimSettings());
    if (HasFatalFailure())
        return;
    connect();
    const std::string userA = root + "/home/root/log/zek/a";
    const std::string loss = "ZekMessageLogger_a: its folder " + userA + " was";
    const auto onDeletedFile = [&] {
        std::error_code ec;
        const std::string fds = "/proc/" + std::to_string(brandel->process().pid()) + "/fd";
        for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
            std::error_code linkError;
            const std::string target = std::filesystem::read_symlink(e.path(), linkError).string();
            if (target.rfind(root, 0) == 0 && target.find(" (deleted)") != std::string::npos)
                return target;
        }
        return std::string();
    };
    const auto waitFor = [&](const std::function<bool()>& done) {
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             !done() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(200ms);
        return done();
    };
    const auto loseTheFolder = [&](const std::string& when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(waitGrows(userA, 30s)) << tail();
        const std::size_t said = BrandelFullDiskTest::occurrences(brandel->output(), loss);
        std::filesystem::remove_all(userA);
        testsupport::writeFile(userA, "a file in the folder's place");
        EXPECT_TRUE(waitFor([&] { return printed("%r%", "/par/log/a/recording") == "off"; })) << tail();
        EXPECT_TRUE(waitFor([&] { return onDeletedFile().empty(); })) << onDeletedFile();
        EXPECT_TRUE(waitFor([&] { return BrandelFullDiskTest::occurrences(brandel->output(), loss) > said; }))
            << tail();
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(BrandelFullDiskTest::occurrences(brandel->output(), loss), said + 1)
            << "said once" << tail();
        EXPECT_EQ(testsupport::readFile(userA), "a file in the folder's place");
        std::filesystem::remove(userA);
        EXPECT_TRUE(waitGrows(userA, 30s)) << tail();
        EXPECT_EQ(printed("%s%", "/par/log/a/recording"), "on");
        EXPECT_NE(brandel->output().find("ZekMessageLogger_a: its folder " + userA + " was made again"),
                  std::string::npos);
    };

    EXPECT_EQ(ask("%a%", "em,/cur/file/a,/msg/positions:0.1"), "RE003%a%\r\n");
    loseTheFolder("on a fresh start");
    EXPECT_EQ(ask("%g%", "remove,/log/"), "RE003%g%\r\n");
    loseTheFolder("after remove,/log/");
    // The cap reached with removal off (the logger's file gone, the next one meets it), then left.
    fillUserFolder();
    for (const auto& [path, size] : filesOf(userA))
        std::filesystem::remove(path);
    EXPECT_TRUE(waitFor([&] { return printed("%c%", "/par/log/a/recording") == "off"; })) << tail();
    std::filesystem::remove_all(root + "/home/root/log/zek/junk");
    loseTheFolder("after the user folder's cap was reached and left");
}

// With removal on at the cap, logger a removes its own oldest closed file for its next one, never
// a file a user put into its folder, however logger-like its name and however old.
TEST_F(BrandelUserFolderCapTest, AtTheCapLoggerARemovesOnlyItsOwnFiles) {
    launch(e2e::moduleSimSettings());
    if (HasFatalFailure())
        return;
    connect();
    const std::string userA = root + "/home/root/log/zek/a";
    EXPECT_EQ(ask("%r%", "set,/par/log/rot/rmold,on"), "RE003%r%\r\n");
    EXPECT_EQ(ask("%a%", "em,/cur/file/a,/msg/positions:0.1"), "RE003%a%\r\n");
    ASSERT_TRUE(waitGrows(userA, 30s)) << tail();
    const auto first = filesOf(userA);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(ask("%n%", "create,/log/n1"), "RE003%n%\r\n");
    const std::string users = userA + "/20260101a.zek";
    testsupport::writeFile(users, "a user's recording");
    std::filesystem::last_write_time(users, std::filesystem::file_time_type::clock::now() - 24h * 365);
    // The user folder exactly at its cap of 30: the next file needs one to go.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/home/root/log/zek/"))
        files += e.is_regular_file() ? 1 : 0;
    ASSERT_LE(files, 30u);
    for (std::size_t i = files; i < 30; ++i)
        testsupport::writeFile(root + "/home/root/log/zek/junk/f" + std::to_string(i), "x");
    EXPECT_EQ(ask("%m%", "create,/log/n2"), "RE003%m%\r\n");
    EXPECT_TRUE(std::filesystem::exists(users)) << tail();
    EXPECT_EQ(testsupport::readFile(users), "a user's recording");
    EXPECT_FALSE(std::filesystem::exists(first.begin()->first)) << "the logger's own oldest file made room";
    EXPECT_EQ(brandel->output().find("removed " + users), std::string::npos) << tail();

    // em's message set reaches the logger only (the stored one stays): the print says what it records.
    EXPECT_EQ(ask("%b%", "em,/cur/file/b,/msg/def2:0.05"), "RE003%b%\r\n");
    EXPECT_EQ(printed("%p%", "/par/log/b/msgset"), "def2");
    control->send("%l%print,/par/log\r\n");
    control->take("%l%", 60s);
    control->take("{/dev/log/b,", 10s);
    const std::string lineB = control->take("\r\n", 10s);
    EXPECT_EQ(lineB.rfind("on,def2,", 0), 0u) << lineB;
}

// make-root gives every logger section the group of whoever runs it, and each logger a folder of its
// own, none below another's: the log file engine tells a logger's files by their group alone.
TEST(BrandelLoggerSections, EachLoggerHasTheUsersGroupAndAFolderOfItsOwn) {
    testsupport::TempDir dir{"logger-sections"};
    testsupport::makeRoot(dir / "root", {"--no-module"});
    Poco::AutoPtr<Poco::Util::XMLConfiguration> config(
        new Poco::Util::XMLConfiguration(dir.path() + "/root/home/root/config/AppFwConfig.xml"));
    const group* own = ::getgrgid(::getgid());
    ASSERT_NE(own, nullptr);
    Poco::Util::AbstractConfiguration::Keys sections;
    config->keys("zek_loggers", sections);
    std::vector<std::pair<std::string, std::string>> folders;  // logger, folder with a final "/"
    for (const auto& section : sections) {
        if (section.rfind("logger_", 0) != 0) continue;
        const std::string key = "zek_loggers." + section;
        EXPECT_EQ(config->getString(key + ".group", ""), own->gr_name) << section;
        std::string folder = config->getString(key + ".directory_name", "");
        ASSERT_FALSE(folder.empty()) << section;
        if (folder.back() != '/') folder += '/';
        folders.emplace_back(section, folder);
    }
    EXPECT_EQ(folders.size(), 7u) << "a, b, SBF, black box, RTCM 3, corrections, IMU";
    for (const auto& [one, oneFolder] : folders) {
        for (const auto& [other, otherFolder] : folders) {
            if (one != other) {
                EXPECT_NE(otherFolder.rfind(oneFolder, 0), 0u) << other << " lies in the folder of " << one;
            }
        }
    }
}

}  // namespace

// Files a logger closed, stamped as a board's clock may leave them (a day, a year and 30 years
// ahead and behind), then restarts with a time span and with a count limit: each removes only the
// first file written, every file written since is kept whole, and no name is taken twice. The SBF
// logger with its section's limits, and logger a with its quotas set over a terminal.
class BrandelClockStepTest : public BrandelLoggingTest {
  protected:
    void prepare() override {
        ASSERT_TRUE(e2e::insertAfter(brandel->config("TolkConfig.xml"), "<def><rvs/><nmea/><rtcm3/></def>",
                                     "<positions><rvs><PV/><PG/></rvs><nmea/><rtcm3/></positions>"));
    }
    // Sets an element of the SBF logger's section in the root's configuration.
    void setSbf(const std::string& element, const std::string& value) {
        const std::string app = brandel->config("AppFwConfig.xml");
        std::string text = testsupport::readFile(app);
        const auto section = text.find("<logger_sbf>");
        const auto open = text.find("<" + element + ">", section);
        const auto close = text.find("</" + element + ">", open);
        ASSERT_TRUE(section != std::string::npos && open != std::string::npos && close != std::string::npos)
            << element;
        const auto from = open + element.size() + 2;
        text.replace(from, close - from, value);
        testsupport::writeFile(app, text);
    }
    struct Entry {
        std::uintmax_t size;
        std::size_t hash;
    };
    std::map<std::string, Entry> listing() const {
        std::map<std::string, Entry> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (!entry.is_regular_file())
                continue;
            const std::string text = testsupport::readFile(entry.path().string());
            files[entry.path().filename().string()] = {text.size(), std::hash<std::string>{}(text)};
        }
        return files;
    }
    static std::string shown(const std::map<std::string, Entry>& files) {
        std::string out;
        for (const auto& [name, e] : files)
            out += "  " + name + " " + std::to_string(e.size) + " " + std::to_string(e.hash) + "\n";
        return out;
    }
    // Commands for logger a on a terminal, each answered RE003.
    void tell(const std::vector<std::string>& commands) {
        e2e::TcpLine control(tcpPort);
        ASSERT_TRUE(control.login("", "e2e-pw")) << control.received;
        for (const auto& command : commands) {
            control.send("%t%" + command + "\r\n");
            std::string reply = control.take("%t%", 60s);
            reply += control.take("\r\n", 10s);
            EXPECT_EQ(reply, "RE003%t%\r\n") << command;
        }
    }
    // A start (and `commands`) that lasts until the logger has written into a new file, then a stop.
    std::string run(const std::vector<std::string>& commands = {}) {
        // The first run's file is there since launch().
        const auto before = stopped ? listing() : std::map<std::string, Entry>{};
        if (stopped)
            EXPECT_TRUE(brandel->start(dir.path())) << brandel->output();
        if (!commands.empty())
            tell(commands);
        std::string made;
        EXPECT_TRUE(e2e::waitFor(
            [&] {
                for (const auto& [name, e] : listing())
                    if (!before.count(name) && e.size > 0)
                        made = name;
                return !made.empty();
            },
            60s))
            << shown(listing());
        EXPECT_EQ(brandel->stop(), SIGTERM);
        stopped = true;
        return made;
    }
    // Seven files stamped ahead and behind, then a restart at each limit that `limit` sets (the
    // commands of the restart), each of which must remove the first file left.
    // The files in the order written, those two removed included.
    std::vector<std::string> stepAndRestart(
        const std::vector<std::string>& start,
        const std::function<std::vector<std::string>(std::size_t files, int round)>& limit) {
        using std::chrono::hours;
        const auto now = std::filesystem::file_time_type::clock::now();
        const hours year(24 * 365);
        // In the order written: real data two hours old, then files closed with the clock ahead and behind.
        const std::vector<std::filesystem::file_time_type> stamps = {
            now - hours(2),  now + hours(24), now + year,     now + 30 * year,
            now - hours(24), now - year,      now - 30 * year};
        std::vector<std::string> written;
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            written.push_back(run(start));
            if (written.back().empty()) {
                ADD_FAILURE() << "no file made";
                return {};
            }
        }
        for (std::size_t i = 0; i < stamps.size(); ++i)
            std::filesystem::last_write_time(folder + "/" + written[i], stamps[i]);
        auto before = listing();
        if (before.size() != written.size()) {
            ADD_FAILURE() << shown(before);
            return {};
        }
        for (int round = 0; round < 2; ++round) {
            const std::string removed = written[static_cast<std::size_t>(round)];
            const std::string made = run(limit(before.size(), round));
            const auto after = listing();
            std::cout << "before:\n" << shown(before) << "after:\n" << shown(after);
            EXPECT_EQ(after.count(removed), 0u) << removed;
            EXPECT_EQ(before.count(made), 0u) << "the new file " << made << " took a name of before";
            for (const auto& [name, e] : before) {
                if (name == removed)
                    continue;
                if (after.count(name) != 1u) {
                    ADD_FAILURE() << name << " was removed";
                    continue;
                }
                EXPECT_EQ(after.at(name).size, e.size) << name;
                EXPECT_EQ(after.at(name).hash, e.hash) << name;
            }
            EXPECT_EQ(after.size(), before.size()) << "one removed, one made";
            before = after;
        }
        return written;
    }
    // After a start at a size limit that the files left by stepAndRestart pass: they go in the
    // order written until the first two left are gone, then a stop; those kept are whole. True
    // when one was kept.
    bool sizeLimitTrims(const std::vector<std::string>& written, const std::map<std::string, Entry>& before,
                        std::chrono::seconds wait) {
        EXPECT_TRUE(e2e::waitFor([&] { return listing().count(written[3]) == 0; }, wait)) << shown(listing());
        EXPECT_EQ(brandel->stop(), SIGTERM);
        const auto after = listing();
        std::cout << "before:\n" << shown(before) << "after:\n" << shown(after);
        bool keptOne = false;
        for (std::size_t i = 2; i < written.size(); ++i) {
            const bool kept = after.count(written[i]) == 1;
            EXPECT_TRUE(kept || !keptOne) << written[i] << " removed after a file written before it was kept";
            keptOne = keptOne || kept;
            if (kept) {
                EXPECT_EQ(after.at(written[i]).size, before.at(written[i]).size) << written[i];
                EXPECT_EQ(after.at(written[i]).hash, before.at(written[i]).hash) << written[i];
            }
        }
        return keptOne;
    }
    std::string folder;
    bool stopped = false;
};

TEST_F(BrandelClockStepTest, TheSbfLoggerKeepsEveryFileWrittenInItsLimits) {
    SHARED_DATA_OR_SKIP();
    launchLooped(10);
    if (HasFatalFailure())
        return;
    folder = loggerFolder("sbf");
    const auto written = stepAndRestart({}, [&](std::size_t files, int round) {
        // A time span of an hour, then a count limit (a start trims to it before it makes its file).
        setSbf("afrm_max_time_span_hours", round == 0 ? "1" : "0");
        if (round == 1)
            setSbf("afrm_file_count", std::to_string(files - 1));
        return std::vector<std::string>{};
    });
    ASSERT_EQ(written.size(), 7u);
    // A size limit of 1 MB that the stream fills in seconds: the files go in the order written,
    // the first left first, and those left stay whole.
    const auto before = listing();
    setSbf("afrm_file_count", "48");
    setSbf("afrm_total_size_mb", "1");
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    sizeLimitTrims(written, before, 120s);
}

TEST_F(BrandelClockStepTest, LoggerAKeepsEveryFileWrittenInItsQuotas) {
    SHARED_DATA_OR_SKIP();
    launchLooped(10);
    if (HasFatalFailure())
        return;
    folder = root + "/home/root/log/zek/a";
    const std::string start = "em,/cur/file/a,/msg/positions:1";
    const auto written = stepAndRestart({start}, [&](std::size_t files, int round) {
        return std::vector<std::string>{
            "set,/par/log/rot/rmold,on", "set,/par/log/a/quota/time," + std::string(round == 0 ? "1" : "0"),
            "set,/par/log/a/quota/num," + std::string(round == 0 ? "0" : std::to_string(files - 1)), start};
    });
    ASSERT_EQ(written.size(), 7u);
    // A size quota of 1 MB (its unit) that the closed files, grown to 200 KB each with their
    // stamps kept, already pass: the files go in the order written, and those left stay whole.
    for (const auto& [name, e] : listing()) {
        const std::string path = folder + "/" + name;
        const auto stamp = std::filesystem::last_write_time(path);
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(200 * 1024 - e.size, 'x');
        std::filesystem::last_write_time(path, stamp);
    }
    const auto before = listing();
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    tell({"set,/par/log/a/quota/num,0", "set,/par/log/a/quota/size,1", start});
    EXPECT_TRUE(sizeLimitTrims(written, before, 60s)) << "the size quota emptied the folder";
}
