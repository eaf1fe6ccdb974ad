// /par/sess: the sixteen jobs' flags, commands, definitions, counts and times.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintParNodes.h"

using tolk::remote::print::sessTimeOfWeekText;

namespace {

// Stores values under par.sess in the shared configuration and checks how the job, flag, count and
// time leaves print them. store() writes a key, answer() prints a path from the shared root as
// "result:text", and TearDown removes the whole par.sess branch so that no stored job reaches the
// next test. Keys outside that branch have to be removed by the test that stores them.
class PrintParSess : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }
    void TearDown() override { ConfigUtil::getInstance().remove("par.sess"); }
    std::string answer(const std::string& path, int verbose = 0) { return printtest::printedAt(term, path, verbose); }
    void store(const std::string& key, const std::string& value) {
        ConfigUtil& c = ConfigUtil::getInstance();
        // The flag test stores six values in turn under the same key and expects each one back, so
        // the two calls together must work for a new key as well as for one that already has a
        // value.
        c.addString(key, value);
        c.setString(key, value, false);
    }
    TestTerminal term;
};

}  // namespace

TEST_F(PrintParSess, FlagsCommandsCounts) {
    // Letter case does not matter, but only the words on, y and true in this table print y; "yes"
    // and "1" print n.
    const char* flags[][2] = {{"on", "y"}, {"Y", "y"}, {"TRUE", "y"}, {"off", "n"}, {"yes", "n"}, {"1", "n"}};
    for (const auto& [stored, printed] : flags) {
        store("par.sess.active._3", stored);
        store("par.sess.stat.active._15", stored);
        EXPECT_EQ(answer("/par/sess/active/3"), std::string("0:") + printed) << stored;
        EXPECT_EQ(answer("/par/sess/stat/active/15"), std::string("0:") + printed) << stored;
    }
    EXPECT_EQ(answer("/par/sess/active/4"), "0:n");  // missing key
    store("par.sess.cmds._2", "print,/par/rcv/id");
    EXPECT_EQ(answer("/par/sess/cmds/2"), "0:\"print,/par/rcv/id\"");
    EXPECT_EQ(answer("/par/sess/cmds/1"), "0:\"\"");
    store("par.sess.stat.count._0", "12");
    EXPECT_EQ(answer("/par/sess/stat/count/0"), "0:12");
    // A missing count prints as empty text, while a missing command above prints as a pair of
    // quotes.
    EXPECT_EQ(answer("/par/sess/stat/count/1"), "0:");
    // Jobs run from 0 to 15, so 16 is the first number refused. A path below a job's field is
    // refused in the same way.
    for (const char* path : {"/par/sess/active/16", "/par/sess/cmds/16", "/par/sess/job/16", "/par/sess/stat/count/99",
                             "/par/sess/job/5/name"}) {
        EXPECT_EQ(answer(path), "3:") << path;
    }
}

TEST_F(PrintParSess, JobFieldsInTheirOwnOrderAndTimes) {
    store("par.sess.job._5.spec", "d1h2");
    store("par.sess.job._5.type", "once");
    // Key order would put cmds first; here spec leads and type ends. Fields that were not stored
    // still appear, with an empty value.
    EXPECT_EQ(answer("/par/sess/job/5", 1), "0:={spec=d1h2,cmds=,count=,port=,type=once}");
    std::string listed;
    EXPECT_EQ(tolk::remote::print::TPB_Top::getInstance().List("par/sess/job/5", term, listed, "/par/sess/job/5"), 0);
    EXPECT_NE(listed.find("spec"), std::string::npos);
    EXPECT_LT(listed.find("spec"), listed.find("type"));

    store("par.sess.stat.time.next", "__d__h__m__s");
    store("par.sess.stat.time.delta", "__d__h__m__s");
    EXPECT_EQ(answer("/par/sess/stat/time/next"), "0:__d__h__m__s");
    EXPECT_EQ(answer("/par/sess/stat/time/delta"), "0:__d__h__m__s");
    const std::string curr = answer("/par/sess/stat/time/curr");
    EXPECT_TRUE(std::regex_match(curr, std::regex("0:[1-7]d\\d\\dh\\d\\dm\\d\\ds"))) << curr;
    EXPECT_EQ(sessTimeOfWeekText(0), "1d00h00m00s");
    // Milliseconds of the week, with days counted from 1: 90061000 is 86400000 + 3600000 + 60000 +
    // 1000, so one day, hour, minute and second have passed and the day shown is 2. Milliseconds
    // are cut, as the next case shows.
    EXPECT_EQ(sessTimeOfWeekText(90061000), "2d01h01m01s");
    EXPECT_EQ(sessTimeOfWeekText(604799999), "7d23h59m59s");
}

TEST_F(PrintParSess, LoggingRowsWithoutLoggers) {
    // No logging subsystem here: no logger rows, nothing left to rotate.
    EXPECT_EQ(answer("/par/log/rot/count"), "0:0");
    EXPECT_EQ(answer("/par/log/rot/count/x"), "3:");
    EXPECT_EQ(answer("/par/log/sc/period"), "0:");
    store("par.log.a.sc.period", "60");
    EXPECT_EQ(answer("/par/log/sc/period"), "0:60");
    EXPECT_EQ(answer("/par/log/a/path"), "3:");
    EXPECT_EQ(answer("/par/cmd/create/pre/a"), "3:");
    // TearDown clears par.sess alone, so the key stored under par.log has to go here.
    ConfigUtil::getInstance().remove("par.log");
}
