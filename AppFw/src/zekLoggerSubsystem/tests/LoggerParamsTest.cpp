/*
 * Exercises LoggerParams by reading logger sections of the engine test configuration and checking
 * both the resulting fields and the diagnostics emitted on the way. The suite first points the
 * platform root at a temporary directory, which the expected paths are built on. The two
 * configuration tests attach an in-memory channel before calling readConfig(), since a message
 * logged earlier would not be counted. The last test bypasses the configuration and drives the
 * period check directly.
 */
#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "EngineTestConfig.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/LoggerParams.h"

using namespace zeklog;
namespace fs = std::filesystem;

namespace {

class ParamsCapture : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(msg.getPriority(), msg.getText());
    }
    // Counts messages, not occurrences: the priority must match exactly and the text must contain
    // the part, so a line holding it twice still adds one.
    int count(Poco::Message::Priority p, const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& [prio, text] : lines) n += (prio == p && text.find(part) != std::string::npos);
        return n;
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
};

class LoggerParamsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so the directory object outlives this function and stays alive for the tests
        // that use its path.
        static testsupport::TempDir dir{"params"};
        root = dir.path();
        platform::setRootDirForTesting(root);
        fs::create_directories(root + "/home/root/log");
        engineTestConfig();
    }
    static std::string root;

    // The AutoPtr takes over the reference that new creates, so the capture must not be deleted by
    // hand.
    Poco::AutoPtr<ParamsCapture> capture{new ParamsCapture};
    void attach(LoggerParams& p) {
        p.diagnosticLogger.setChannel(capture);
        // Trace level lets the debug messages through that FullSection counts.
        p.diagnosticLogger.setLevel(Poco::Message::PRIO_TRACE);
    }
};
std::string LoggerParamsTest::root;

}  // namespace

TEST_F(LoggerParamsTest, MinimalSectionReportsEveryMissingKeyAndKeepsDefaults) {
    platform::setRootDirForTesting(root);
    LoggerParams p("min", "zek_loggers.logger_min");
    attach(p);
    p.readConfig();
    // The permission messages checked below are logged as errors, so they are not among these ten;
    // the groupName line is.
    EXPECT_EQ(capture->count(Poco::Message::PRIO_CRITICAL, "Missing zek_loggers.logger_min."), 10);
    EXPECT_EQ(capture->count(Poco::Message::PRIO_CRITICAL, "Missing zek_loggers.logger_min.groupName in the 'min'"), 1);
    EXPECT_EQ(capture->count(Poco::Message::PRIO_CRITICAL, "could not find logger groupId"), 1);
    EXPECT_EQ(capture->count(Poco::Message::PRIO_ERROR,
                             "directory_permissions in the 'min' logger section, using "
                             "default value of 0775(rwxrwxr-x)"),
              1);
    EXPECT_EQ(capture->count(Poco::Message::PRIO_ERROR,
                             "file_permissions in the 'min' logger section, using "
                             "default value of 0640(rw-r-----)"),
              1);
    EXPECT_EQ(p.filenamePrefix, "X");
    EXPECT_EQ(p.fileNameTemplate, "{}_%Y");
    EXPECT_EQ(p.directoryName, root + "/home/root/data");
    EXPECT_EQ(p.afrmPeriodSeconds, 3600u);
    EXPECT_EQ(p.afrmFileCount, 24u);
    EXPECT_TRUE(p.afrmRemoveOld);
    EXPECT_EQ(p.afrmMaxTimeSpan, 0);
    EXPECT_EQ(p.afrmTotalSize, 0u);
    EXPECT_EQ(p.maxLoggerCapacity, 0u);
    EXPECT_EQ(p.groupId, -1);
    EXPECT_EQ(p.getMessageStream(), "sbf");

    // No TOLK base path: the flag changes in memory and the failure is reported.
    EXPECT_EQ(p.WriteEnable(true), 1);
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(capture->count(Poco::Message::PRIO_ERROR, "LoggerParams::writeEnabled(true): Failed to write to the  in"), 1);
}

TEST_F(LoggerParamsTest, FullSection) {
    LoggerParams p("full", "zek_loggers.logger_full");
    attach(p);
    p.readConfig();
    EXPECT_EQ(capture->count(Poco::Message::PRIO_CRITICAL, "Missing"), 0);
    EXPECT_EQ(p.directoryPermissions, fs::perms(0770));
    EXPECT_EQ(capture->count(Poco::Message::PRIO_DEBUG, "directory_permissions set to 0770(rwxrwx---)"), 1);
    EXPECT_EQ(p.filePermissions, fs::perms(0640));
    EXPECT_EQ(capture->count(Poco::Message::PRIO_ERROR, "Invalid zek_loggers.logger_full.file_permissions"),
              1);
    EXPECT_EQ(
        capture->count(Poco::Message::PRIO_CRITICAL, "ill-formed zek_loggers.logger_full.file_name_template"),
        1);
    EXPECT_EQ(p.filenamePrefix, "LOG");
    // An ill-formed template is replaced by the bare "{}", not by the "{}_%Y" that a missing key
    // yields.
    EXPECT_EQ(p.fileNameTemplate, "{}");
    // The section's 59 seconds is rejected and the period becomes an hour.
    EXPECT_EQ(p.afrmPeriodSeconds, 3600u);
    EXPECT_EQ(capture->count(Poco::Message::PRIO_ERROR, "rotation period parameter 59 seconds(s) is incorrect"), 1);
    EXPECT_EQ(p.afrmFileCount, 5u);
    EXPECT_EQ(p.afrmTotalSize, 3u * 1048576u);
    EXPECT_EQ(p.maxLoggerCapacity, 3u * 1048576u);
    EXPECT_FALSE(p.afrmRemoveOld);
    EXPECT_EQ(p.afrmMaxTimeSpan, 7200);
    EXPECT_TRUE(p.cleanOnStart);
    EXPECT_TRUE(p.enabled);
    // The expected group is taken from the running process, so no fixed id is assumed.
    EXPECT_EQ(p.groupId, static_cast<int>(::getgid()));

    const LoggerParams copy(p);
    EXPECT_EQ(copy.afrmTotalSize, p.afrmTotalSize);
    // Comparing addresses shows that a copy shares the logger: a channel or level set through one
    // affects the other.
    EXPECT_EQ(&copy.diagnosticLogger, &p.diagnosticLogger);
}

TEST_F(LoggerParamsTest, RotationPeriodBounds) {
    LoggerParams p("b", "zek_loggers.logger_b");
    // Both bounds are inclusive, and a value outside them is reset to 3600 rather than clamped: 59
    // does not become 60, nor 86401 become 86400. The first element names std::pair so that the
    // list's type can be deduced.
    for (const auto& [in, out] : {std::pair{59u, 3600u}, {60u, 60u}, {86400u, 86400u}, {86401u, 3600u}}) {
        p.afrmPeriodSeconds = in;
        p.validateAfrmPeriodParam();
        EXPECT_EQ(p.afrmPeriodSeconds, out) << in;
    }
}
