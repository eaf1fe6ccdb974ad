/*
 * Checks that a logger's settings are read from the configuration into a record and written back,
 * comparing the record with the store or the captured log. A helper loads the shared test
 * configuration, builds a record from its section path and has it read; the cases then look at
 * fields, at the message set hash and at the lines logged for missing or disabled sections. The
 * store is a singleton that outlives a case, so the writing case puts back the period, quota and
 * count it changed, which the reading case expects.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LoggingTestConfig.h"
#include "config/ConfigUtil.h"
#include "zekLoggerSubsystem/ZekLoggerParams.h"

using namespace zeklog;
using testsupport::LogCapture;

namespace {

// Loads the configuration first, because readConfig() takes its values from it. The result is a
// record of its own: a later change in the store does not show in it until it is read again.
ZekLoggerParams readParams(const std::string& id) {
    loggingTestConfig();
    ZekLoggerParams p(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
    p.readConfig();
    return p;
}

}  // namespace

TEST(ZekLoggerParams, ReadsTheSectionAndTheTolkParameters) {
    const ZekLoggerParams p = readParams("a");
    EXPECT_EQ(ZekLoggerParams::getAppConfigZekLoggerPath("a"), "zek_loggers.logger_a");
    EXPECT_EQ(p.tolkParameterBasePath, "par.log.");
    EXPECT_TRUE(p.enabled);
    EXPECT_TRUE(p.imp);
    EXPECT_TRUE(p.afrmRotMode);
    EXPECT_FALSE(p.afrmRemoveOld);
    EXPECT_EQ(p.loggerPath, "sub");
    EXPECT_EQ(p.filenamePrefix, "P");
    EXPECT_EQ(p.fileNameTemplate, "{}_%Y%m%d{}{}.zek");  // kept as configured
    EXPECT_EQ(p.device, "/dev/log/a");
    EXPECT_EQ(p.messageSet, "logset");
    EXPECT_EQ(p.afrmFileCount, 7u);
    EXPECT_EQ(p.afrmTotalSize, 104857600u);
    EXPECT_EQ(p.afrmMaxTimeSpan, 86400);
    EXPECT_EQ(p.afrmRotCount, 2);
    EXPECT_EQ(p.afrmRemainingCount, 1);
    EXPECT_EQ(p.globalRotationCount, 3);
    EXPECT_EQ(p.getMsgLoggingPeriodMsecs(), 500u);
    EXPECT_EQ(p.afrmPeriodSeconds, 3600u);  // 30 s is out of range
    EXPECT_EQ(p.directoryPermissions, std::filesystem::perms(0775));
    EXPECT_EQ(p.filePermissions, std::filesystem::perms(0640));
    EXPECT_EQ(p.groupId, static_cast<int>(::getgid()));
    EXPECT_EQ(p.directoryName, platform::resolve("~/log/zek"));
    // The upper 32 bits hold the number of message names and the lower 32 the CRC, so the shift
    // leaves the count alone.
    EXPECT_EQ(p.zekMessageIds >> 32, 1u);  // one message in one family
}

TEST(ZekLoggerParams, MessageSetHashCountsNamesPerFamilyAndRunsTheCrcOn) {
    ZekLoggerParams p = readParams("a");
    const auto hashOf = [&](const std::string& set) {
        p.setMessageSet(set);
        p.createMessageSetIdHash();
        return p.zekMessageIds;
    };
    // GGA and RMC in one family: CRC-32 of "GGARMC" plus 2 << 32; the CRC runs on into the next family.
    EXPECT_EQ(hashOf("nm"), 0x2AFDEFBCAull);
    // Read as count and CRC, 0x46204CA9F is 4 names with 6204CA9F, just as 0x2AFDEFBCA is 2 names
    // with AFDEFBCA.
    EXPECT_EQ(hashOf("two"), 0x46204CA9Full);
    EXPECT_EQ(hashOf("other"), 0x2AFDEFBCAull);  // set and family names do not count
    // An unknown set gives 0, the same value as an empty one, so the hash cannot tell the two
    // apart.
    EXPECT_EQ(hashOf("missing"), 0u);
}

TEST(ZekLoggerParams, DisabledSectionStopsTheReadingAndMissingKeysKeepDefaults) {
    loggingTestConfig();
    ZekLoggerParams b("b", ZekLoggerParams::getAppConfigZekLoggerPath("b"));
    // The capture has to exist before readConfig() runs, or the lines would be missed. Reading
    // ends at the disabled flag, which is why the base path stays empty and no complaint about
    // empty strings follows.
    LogCapture log("LoggerParams_b");
    b.readConfig();
    EXPECT_TRUE(b.disabled);
    EXPECT_EQ(log.count("LoggerParams::readConfig(): Logger 'b' is disabled. Skipping"), 1u);
    EXPECT_EQ(log.count("Empty string parameters"), 0u);
    EXPECT_TRUE(b.tolkParameterBasePath.empty());

    ZekLoggerParams c("c", ZekLoggerParams::getAppConfigZekLoggerPath("c"));
    LogCapture logC("LoggerParams_c");
    c.readConfig();
    EXPECT_EQ(logC.count("Missing zek_loggers.logger_c.disabled in the 'c' logger section"), 1u);
    EXPECT_EQ(logC.count("Invalid zek_loggers.logger_c.directory_permissions in the 'c' logger section, "
                         "using default value of 0775(rwxrwxr-x)"),
              1u);
    EXPECT_EQ(logC.count("Missing zek_loggers.logger_c.file_permissions in the 'c' logger section, "
                         "using default value of 0640(rw-r-----)"),
              1u);
    EXPECT_EQ(logC.count("Missing par.log.c.sc.period in the 'c' logger section"), 1u);
    EXPECT_EQ(logC.count("Empty ZEK message set in the 'c' logger section"), 1u);
    EXPECT_EQ(c.getMsgLoggingPeriodMsecs(), 1000u);
    EXPECT_EQ(c.afrmTotalSize, 0u);
    EXPECT_EQ(c.afrmMaxTimeSpan, 0);
    EXPECT_EQ(c.zekMessageIds, 0u);
    EXPECT_EQ(c.afrmFileCount, 24u);
    EXPECT_EQ(c.directoryName, "/d");
}

TEST(ZekLoggerParams, WritesStoreTheKeyAndUpdateTheRecord) {
    ZekLoggerParams p = readParams("a");
    auto& config = ConfigUtil::getInstance();
    double seconds = 0;

    // The period is given in milliseconds and stored in seconds: 86400000 becomes 86400.0 and 50
    // becomes 0.05. One day is the largest value taken; one millisecond more returns 1 and leaves
    // the record at the last good value.
    EXPECT_EQ(p.writeMessageLoggerPeriodMseconds(86400000), 0);
    ASSERT_EQ(config.getDouble("par.log.a.sc.period", seconds), 0);
    EXPECT_DOUBLE_EQ(seconds, 86400.0);
    EXPECT_EQ(p.writeMessageLoggerPeriodMseconds(86400001), 1);
    EXPECT_EQ(p.getMsgLoggingPeriodMsecs(), 86400000u);
    EXPECT_EQ(p.writeMessageLoggerPeriodMseconds(50), 0);
    ASSERT_EQ(config.getDouble("par.log.a.sc.period", seconds), 0);
    EXPECT_DOUBLE_EQ(seconds, 0.05);
    EXPECT_EQ(p.writeMessageLoggerPeriodMseconds(500), 0);

    // Megabytes count as 1024 * 1024 bytes: 10 gives 10485760, and the 100 written afterwards
    // restores the 104857600 that the section was read with.
    EXPECT_EQ(p.writeQuotaSizeMB(10), 0);
    EXPECT_EQ(p.afrmTotalSize, 10485760u);
    EXPECT_EQ(p.writeQuotaSizeMB(100), 0);

    EXPECT_EQ(p.writeParLogNRotCount("a", 2), 0);
    int count = 0;
    ASSERT_EQ(config.getInt("par.log.a.rot.remaining_count", count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(p.afrmRemainingCount, 2);
    EXPECT_EQ(p.writeParLogNRotCount("a", 2), 0);
    // Puts back the 1 that the reading case expects, since the store is shared by the whole
    // program.
    ASSERT_EQ(config.setInt("par.log.a.rot.remaining_count", 1, false), 0);

    // The b section has no rot.count key: nothing is written, the record stays.
    ZekLoggerParams b("b", ZekLoggerParams::getAppConfigZekLoggerPath("b"));
    EXPECT_EQ(b.writeParLogNRotCount("b", 5), 1);
    EXPECT_EQ(b.afrmRotCount, 0);
    EXPECT_FALSE(config.has("par.log.b.rot.count"));
    // writeImp keeps the flag in the record even when the store refuses the key.
    ZekLoggerParams c("c", ZekLoggerParams::getAppConfigZekLoggerPath("c"));
    c.writeImp(true);
    EXPECT_TRUE(c.imp);
    EXPECT_FALSE(config.has("par.log.imp.c"));
}
