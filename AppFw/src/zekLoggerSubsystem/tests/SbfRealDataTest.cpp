// A real receiver log written through a logger with a one-minute rotation, the engine's clock
// following the blocks' own time stamps; checked byte by byte and with RTKLIB's convbin.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestConfig.h"
#include "GnssLogChecks.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "sbf/Sbf.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/loggers/LoggerBase.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The smallest concrete logger: the two overrides do nothing, so the test exercises the writing
// and rotation of LoggerBase itself.
class SbfFileLogger : public LoggerBase {
  public:
    using LoggerBase::LoggerBase;
    // Called here because the object is still a complete SbfFileLogger; once the base destructor
    // starts, virtual calls no longer reach the overrides of this class.
    ~SbfFileLogger() override { withdrawCallbacks(); }
    void deinitialize() override {}
    int LoggerEnable(LoggerEnableMode) override { return 0; }
};

// The engine's time (GPS-aligned, Unix epoch) of a block's GPS week and time of week.
EngineTime blockTime(std::uint16_t wnc, std::uint32_t towMs) {
    constexpr long long kGpsEpochUnix = 315964800;
    // Week 1 with 1500 ms gives (315964800 + 604800) * 1000 + 1500 = 316569601500 ms. The LL
    // factor keeps the product in 64 bits, since a large 16-bit week times 604800 exceeds 32 bits.
    // No leap seconds are subtracted.
    return EngineTime(milliseconds((kGpsEpochUnix + wnc * 604800LL) * 1000 + towMs));
}

// The list keeps the path of a file even after the file limit has removed it from disk.
struct WrittenLog {
    std::vector<std::string> files;  // in creation order
    std::size_t blocks = 0;
};

// Writes every block through a logger that rotates every minute and keeps at most maxFiles
// (0: no limit), the oldest removed first.
WrittenLog writeThroughLogger(const std::vector<std::string>& blocks, const std::string& root, unsigned maxFiles) {
    LoggerParams params("sbfreal", "zek_loggers.logger_sbfreal");
    params.directoryName = root + "/logs";
    params.fileNameTemplate = "{}_{}{}.sbf";
    params.filenamePrefix = "S";
    params.groupId = static_cast<int>(::getgid());
    params.afrmRotMode = true;
    params.afrmPeriodSeconds = 60;
    params.afrmFileCount = maxFiles;
    params.afrmRemoveOld = true;
    params.enabled = true;
    EngineTime now{};
    // The clock reads now by reference, so assigning to now moves the engine's time.
    setEngineClockForTesting([&now] { return now; });
    WrittenLog log;
    {
        SbfFileLogger logger(params, "sbfreal");
        logger.initialize(true);
        for (const auto& block : blocks) {
            sbf::BlockView view(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
            // The clock moves before the write, so the write sees the block's own time. A block
            // lacking either value is written at the time of the one before it.
            if (view.tow() && view.wnc()) now = blockTime(*view.wnc(), *view.tow());
            // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
            // function that returns WrittenLog.
            EXPECT_TRUE(logger.writeMessage(block).success);
            const std::string current = logger.getCurrentLogPathname();
            // Asked after the write, so a file opened by that write is included. Writes to A, A, B
            // record A, B.
            if (log.files.empty() || log.files.back() != current) log.files.push_back(current);
            ++log.blocks;
        }
        logger.CloseLogFile(EntityCollectionIF::EntityClosed);
    }
    // Needed before returning, as the installed clock refers to the local variable now. The logger
    // is already destroyed by then.
    setEngineClockForTesting({});
    return log;
}

}  // namespace

TEST(SbfRealData, RotatedFilesHoldTheLogByteForByte) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf";
    const std::vector<std::string> blocks = testsupport::validSbfBlocks(testsupport::readFile(log));
    // Pins the test data: the damaged blocks are left out, so the expected bytes are the valid
    // blocks joined, not the raw file.
    ASSERT_EQ(blocks.size(), 23734u);
    std::string expected;
    for (const auto& b : blocks) expected += b;

    engineTestConfig();
    testsupport::TempDir root{"sbf-real"};
    platform::setRootDirForTesting(root.path());
    // This setting is static and shared by all loggers in the process, so it is made before the
    // first one exists.
    EntityCollection::setFileCountLimits(FileCountLimits::none());

    const WrittenLog all = writeThroughLogger(blocks, root / "all", 0);
    ASSERT_EQ(all.files.size(), 14u);
    std::string joined;
    std::vector<std::string> contents;
    for (const auto& file : all.files) {
        contents.push_back(testsupport::readFile(file));
        joined += contents.back();
    }
    ASSERT_EQ(joined.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long strings.
    EXPECT_TRUE(joined == expected);
    // Each file starts at a block boundary: its first bytes are a valid block of its own.
    for (const auto& text : contents) {
        ASSERT_GE(text.size(), 8u);
        std::size_t length = 0;
        EXPECT_EQ(sbf::checkBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &length),
                  sbf::BlockCheck::Ok);
    }

    // With at most five files the last five remain, unchanged.
    const WrittenLog limited = writeThroughLogger(blocks, root / "five", 5);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root / "five/logs")) left.push_back(e.path().filename());
    // Directory iteration has no defined order, so both name lists are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 5u);
    std::vector<std::string> lastFive;
    // With 14 recorded paths, i runs from 9 to 13. Comparing with contents[i] works because both
    // runs take their time from the same blocks and so rotate at the same places.
    for (std::size_t i = limited.files.size() - 5; i < limited.files.size(); ++i) {
        lastFive.push_back(fs::path(limited.files[i]).filename());
        EXPECT_TRUE(testsupport::readFile(limited.files[i]) == contents[i]) << limited.files[i];
    }
    std::sort(lastFive.begin(), lastFive.end());
    EXPECT_EQ(left, lastFive);

    // convbin reads the same observations from the files as from the original log.
    const std::string convbin = testsupport::findProgram("convbin");
    // The byte checks are done by now; without convbin the rest fails under CI and is skipped
    // elsewhere.
    if (convbin.empty()) {
        if (testsupport::runningInCi()) FAIL() << "convbin not found on PATH while CI=true";
        GTEST_SKIP() << "convbin not found on PATH";
    }
    const std::string reference = testsupport::rinexBody(
        testsupport::readFile(data + "/reference/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.convbin.obs"));
    // Guards the comparison below, where an empty reference could match an empty output.
    ASSERT_EQ(testsupport::rinexEpochCount(reference), 73u);
    const std::string concatenated = root / "joined.sbf";
    testsupport::writeFile(concatenated, joined);
    ASSERT_EQ(testsupport::convbinObs(convbin, {"-r", "sbf"}, concatenated, root / "joined.obs", root.path()), 0);
    EXPECT_TRUE(testsupport::rinexBody(testsupport::readFile(root / "joined.obs")) == reference);
    // Each file is converted alone. An epoch cut by a rotation could be lost or counted twice,
    // which would move the sum away from 73.
    std::size_t epochs = 0;
    for (std::size_t i = 0; i < all.files.size(); ++i) {
        const std::string obs = root / ("part" + std::to_string(i) + ".obs");
        ASSERT_EQ(testsupport::convbinObs(convbin, {"-r", "sbf"}, all.files[i], obs, root.path()), 0);
        epochs += testsupport::rinexEpochCount(testsupport::rinexBody(testsupport::readFile(obs)));
    }
    EXPECT_EQ(epochs, 73u);

    // Replaces the limits set above, which would otherwise stay in force for later tests in the
    // same process.
    EntityCollection::setFileCountLimits({});
    platform::setRootDirForTesting("");
}
