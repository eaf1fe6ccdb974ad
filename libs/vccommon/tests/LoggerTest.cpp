/*
 * Drives the zek::log front end with real sinks and checks what reaches the files, the console and
 * spdlog's own state. Most tests build records with fileSink, pass them to init_logging, log a few
 * lines and read the file back through flushedText. The logging configuration is shared by the
 * whole process, so the fixture resets it after each of its tests. The last two tests leave that
 * state alone and check just the level mappings and the parsing of settings into records.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "Planted.h"
#include "TestSupport.h"
#include "logger/log.h"

// Must match the definition in LoggerSecondUnit.cpp, or the test program does not link.
void logFromSecondUnit(const char* text);

namespace stdfs = std::filesystem;
using namespace zek::log;

namespace {

// The pattern writes logger name, level, source file with line, then the text, and the searches
// below rely on that order. With the default rotation of 0 the file is not rotated.
log_config_t fileSink(const std::string& path, severity level, std::uint32_t rotation = 0, std::uint32_t count = 0) {
    log_config_t c;
    c.backend = LOG_SINK_FILE;
    c.level = level;
    c.pattern = "%n %l %s(%#) %v";
    c.file_path = path;
    c.file_rotation_size = rotation;
    c.file_count = count;
    return c;
}

// Sinks may buffer, so the registered loggers are flushed before the file is read. A logger that
// is merely held by a caller and no longer registered is not reached by apply_all.
std::string flushedText(const std::string& path) {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    return testsupport::readFile(path);
}

class LoggerFixture : public ::testing::Test {
protected:
    // Runs before dir_ is destroyed, so the configuration no longer names files in that folder
    // when it goes, and the next test starts without this one's sinks.
    void TearDown() override { init_logging(std::vector<log_config_t>{}); }
    testsupport::TempDir dir_{"vclog"};
};

}  // namespace

TEST_F(LoggerFixture, EachSourceFileLogsThroughItsOwnLogger) {
    init_logging(fileSink(dir_ / "all.log", LOG_LEVEL_TRACE));
    info(ZEK_LOG_LOC, "first {} {} {} {}", 42, 'c', true, 2.5);
    logFromSecondUnit("hi");
    // A string passed without arguments is not treated as a format, so its braces reach the log
    // unchanged.
    debug(ZEK_LOG_LOC, std::string("{} as it stands"));
    const std::string text = flushedText(dir_ / "all.log");
    EXPECT_NE(text.find("LoggerTest.cpp info LoggerTest.cpp("), std::string::npos) << text;
    EXPECT_NE(text.find("first 42 c true 2.5\n"), std::string::npos) << text;
    // The 4 is the line of the call within LoggerSecondUnit.cpp; adding or removing a line above
    // that call breaks this expectation.
    EXPECT_NE(text.find("LoggerSecondUnit.cpp warning LoggerSecondUnit.cpp(4) second says hi\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("{} as it stands\n"), std::string::npos) << text;
    EXPECT_NE(logger("LoggerTest.cpp"), logger("LoggerSecondUnit.cpp"));
    EXPECT_EQ(logger("LoggerTest.cpp"), logger("LoggerTest.cpp"));
}

TEST_F(LoggerFixture, FormatErrorsReachTheErrorHandler) {
    init_logging(fileSink(dir_ / "e.log", LOG_LEVEL_TRACE));
    std::vector<std::string> errors;
    // The first call below logs through this file's logger; the second has no file name to choose
    // a logger by, so the one with the empty name gets the handler too.
    for (const char* name : {"LoggerTest.cpp", ""}) {
        logger(name)->set_error_handler([&errors](const std::string& msg) { errors.push_back(msg); });
    }
    // Has to stand directly above the call it describes, since the message is checked for that
    // call's line.
    const int line = __LINE__ + 1;
    // Two places and one argument: formatting fails at run time, and the failure goes to the
    // handler while the caller carries on.
    error(ZEK_LOG_LOC, "missing {} and {}", 1);
    error(log_location_t{"x", 7, "f", nullptr}, "bad {:q}", 1);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find(" [LoggerTest.cpp(" + std::to_string(line) + ")]"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1].find('['), std::string::npos) << errors[1];  // no file, no location
}

TEST_F(LoggerFixture, SinkLevelsAndTheGlobalLevel) {
    std::vector<log_config_t> configs{fileSink(dir_ / "debug.log", LOG_LEVEL_DEBUG),
                                      fileSink(dir_ / "error.log", LOG_LEVEL_ERROR)};
    init_logging(configs);
    // The global level is the lowest one a sink asks for, here debug out of debug and error;
    // otherwise lines would be dropped before the more talkative sink saw them.
    EXPECT_EQ(get_level(), LOG_LEVEL_DEBUG);
    EXPECT_EQ(logger("levels")->level(), spdlog::level::debug);
    trace(ZEK_LOG_LOC, "t");
    debug(ZEK_LOG_LOC, "d");
    error(ZEK_LOG_LOC, "e");
    fatal(ZEK_LOG_LOC, "f");  // writes and returns
    // The blank and the newline around the letter pin the whole message, so the "d" in a level or
    // file name cannot match.
    EXPECT_EQ(flushedText(dir_ / "error.log").find(" d\n"), std::string::npos);
    // fatal() appears under spdlog's name for that level, "critical".
    EXPECT_NE(flushedText(dir_ / "error.log").find(" critical "), std::string::npos);
    const std::string debugText = flushedText(dir_ / "debug.log");
    EXPECT_NE(debugText.find(" d\n"), std::string::npos);
    EXPECT_EQ(debugText.find(" t\n"), std::string::npos);

    // 9 lies outside the severities and falls back to info, in this library and in spdlog alike.
    set_level(static_cast<severity>(9));
    EXPECT_EQ(get_level(), LOG_LEVEL_INFO);
    EXPECT_EQ(spdlog::get_level(), spdlog::level::info);
    set_level(LOG_LEVEL_OFF);
    EXPECT_EQ(get_level(), LOG_LEVEL_OFF);
}

TEST_F(LoggerFixture, EmptyConfigurationDiscardsEverything) {
    init_logging(std::vector<log_config_t>{});
    auto h = logger("quiet");
    // Even with no records a logger has one sink; the level off is what keeps lines from being
    // written.
    ASSERT_EQ(h->sinks().size(), 1u);
    EXPECT_EQ(h->level(), spdlog::level::off);
    info(ZEK_LOG_LOC, "nothing");
    // No test passes this name in; Map2Conf below expects the same word as the log file's name.
    EXPECT_EQ(spdlog::default_logger()->name(), "vccommon_tests");
    // A file record without a path adds nothing.
    init_logging(fileSink("", LOG_LEVEL_TRACE));
    EXPECT_EQ(logger("quiet")->sinks().size(), 1u);
    EXPECT_EQ(get_level(), LOG_LEVEL_OFF);
}

TEST_F(LoggerFixture, LoggersMadeEarlierKeepTheirSinks) {
    init_logging(fileSink(dir_ / "old.log", LOG_LEVEL_INFO));
    // Holding the pointer keeps this logger and its sinks in use across the next init_logging,
    // after which the same name yields another logger.
    auto early = logger("early");
    init_logging(fileSink(dir_ / "new.log", LOG_LEVEL_INFO));
    early->info("to old");
    logger("early")->info("to new");
    EXPECT_NE(flushedText(dir_ / "old.log").find("to old"), std::string::npos);
    // Pushes out whatever the old sink may still buffer, so that a stray "to new" could not be
    // missed in the check that follows.
    early->flush();
    EXPECT_EQ(testsupport::readFile(dir_ / "old.log").find("to new"), std::string::npos);
    EXPECT_NE(flushedText(dir_ / "new.log").find("to new"), std::string::npos);
}

TEST_F(LoggerFixture, FileRotationAndAppending) {
    testsupport::writeFile(dir_ / "plain.log", "before\n");
    init_logging(std::vector<log_config_t>{fileSink(dir_ / "plain.log", LOG_LEVEL_INFO),
                                           fileSink(dir_ / "rot.log", LOG_LEVEL_INFO, 200, 2)});
    // A line takes about 70 bytes, so two fit into 200 and a third would make about 210. Forty
    // lines therefore rotate many times, and the files beyond the second must have been dropped.
    for (int i = 0; i < 40; ++i) {
        info(ZEK_LOG_LOC, "line {:03} of the rotation test", i);
    }
    const std::string plain = flushedText(dir_ / "plain.log");
    // rfind with position 0 looks only at the start, so this asks whether the text begins with
    // "before", which shows that the file was appended to and not emptied.
    EXPECT_EQ(plain.rfind("before\n", 0), 0u);
    EXPECT_NE(plain.find("line 039"), std::string::npos);
    EXPECT_TRUE(stdfs::exists(dir_ / "rot.1.log"));
    EXPECT_TRUE(stdfs::exists(dir_ / "rot.2.log"));
    EXPECT_FALSE(stdfs::exists(dir_ / "rot.3.log"));
    EXPECT_LE(stdfs::file_size(dir_ / "rot.1.log"), 200u);
}

TEST_F(LoggerFixture, LogFilesAreTheOwnersAloneAlsoAfterRotation) {
    testsupport::writeFile(dir_ / "old.log", "before\n");
    // Starts wider than allowed on purpose: opening an existing log has to narrow its mode to
    // 0600, not just create new files that way.
    stdfs::permissions(dir_ / "old.log", stdfs::perms(0644));
    init_logging(std::vector<log_config_t>{fileSink(dir_ / "old.log", LOG_LEVEL_INFO),
                                           fileSink(dir_ / "new.log", LOG_LEVEL_INFO, 200, 2)});
    for (int i = 0; i < 40; ++i) {
        info(ZEK_LOG_LOC, "line {:03} of the mode test", i);
    }
    // Called for the flush alone, which covers both files; the text is not needed.
    flushedText(dir_ / "new.log");
    for (const char* name : {"old.log", "new.log", "new.1.log", "new.2.log"}) {
        ASSERT_TRUE(stdfs::exists(dir_ / name)) << name;
        EXPECT_EQ(stdfs::status(dir_ / name).permissions(), stdfs::perms(0600)) << name;
    }
    EXPECT_EQ(testsupport::readFile(dir_ / "old.log").rfind("before\n", 0), 0u);
}

// The folder of the log emptied beneath a running program (the receiver's init of its log
// partition): the next line goes into a file at the path, its folder made again, not into the
// removed one; a file put in its place is taken up too.
TEST_F(LoggerFixture, ALogFileRemovedWithItsFolderIsMadeAgainByTheNextLine) {
    const stdfs::path folder = dir_ / "calder";
    stdfs::create_directories(folder);
    init_logging(std::vector<log_config_t>{fileSink(folder / "calder.log", LOG_LEVEL_INFO)});
    info(ZEK_LOG_LOC, "before the wipe");
    EXPECT_NE(flushedText(folder / "calder.log").find("before the wipe"), std::string::npos);

    // An open file can still be written after its name is gone, so a sink that kept its descriptor
    // would lose the next line without an error.
    stdfs::remove_all(folder);
    info(ZEK_LOG_LOC, "after the wipe");
    const std::string after = flushedText(folder / "calder.log");
    EXPECT_NE(after.find("after the wipe"), std::string::npos);
    EXPECT_EQ(after.find("before the wipe"), std::string::npos);
    EXPECT_EQ(stdfs::status(folder / "calder.log").permissions(), stdfs::perms(0600));

    // Removing first makes the sink meet another file at the path, not its own file with new
    // content.
    stdfs::remove(folder / "calder.log");
    testsupport::writeFile(folder / "calder.log", "made by another\n");
    info(ZEK_LOG_LOC, "into the new file");
    // The foreign text must still come first: the sink appends to the file it finds and does not
    // truncate it.
    const std::string replaced = flushedText(folder / "calder.log");
    EXPECT_EQ(replaced.rfind("made by another\n", 0), 0u) << replaced;
    EXPECT_NE(replaced.find("into the new file"), std::string::npos) << replaced;
}

// The rotated files are named as spdlog's rotating sink names them, a file rotates before a
// line would take it past its size, and the oldest goes: what is kept is the newest lines, in order.
TEST_F(LoggerFixture, RotatedFilesAreNamedAsBeforeAndHoldTheNewestLines) {
    // The dot in the folder's name must not be taken for an extension: the number belongs after
    // "log", not inside "v.d". Likewise the leading dot of ".hidden" starts a name and not an
    // extension.
    stdfs::create_directories(dir_ / "v.d");
    const struct {
        std::string name;
        std::vector<std::string> rotated;
    } rows[] = {
        {"rot.log", {"rot.1.log", "rot.2.log"}},
        {"plain", {"plain.1", "plain.2"}},
        {".hidden", {".hidden.1", ".hidden.2"}},
        {"v.d/log", {"v.d/log.1", "v.d/log.2"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        init_logging(fileSink(dir_ / row.name, LOG_LEVEL_INFO, 200, 2));
        for (int i = 0; i < 40; ++i) {
            info(ZEK_LOG_LOC, "line {:03} of the rotation test", i);
        }
        flushedText(dir_ / row.name);
        std::string kept;
        // The highest number is the oldest file, so going backwards and adding the live file last
        // puts the lines in the order they were written.
        for (auto it = row.rotated.rbegin(); it != row.rotated.rend(); ++it) {
            ASSERT_TRUE(stdfs::is_regular_file(dir_ / *it)) << *it;
            EXPECT_LE(stdfs::file_size(dir_ / *it), 200u) << *it;
            kept += testsupport::readFile(dir_ / *it);
        }
        kept += testsupport::readFile(dir_ / row.name);
        EXPECT_FALSE(stdfs::exists(dir_ / (row.name + ".3"))) << "only two kept";
        EXPECT_EQ(kept.find("line 000 "), std::string::npos) << "the oldest goes";
        int last = -1;
        for (std::size_t at = kept.find("line "); at != std::string::npos; at = kept.find("line ", at + 1)) {
            const int n = std::stoi(kept.substr(at + 5, 3));
            // The first number found is taken as it is; each later one must follow its predecessor
            // by exactly one, so a lost, doubled or misplaced line fails. With two lines to a
            // file, the three files hold 034 to 039.
            EXPECT_EQ(n, last < 0 ? n : last + 1) << kept;
            last = n;
        }
        EXPECT_EQ(last, 39);
    }
}

// Whatever stands at the log's name, at the start or put there while the program runs, is set
// aside with a line in the log, never written through or waited on: the lines go into a fresh file
// of the owner's alone, and the file a link led to is untouched.
TEST_F(LoggerFixture, WhatStandsAtTheLogsNameIsSetAsideAndSaid) {
    const std::string log = dir_ / "calder.log";
    const std::string outside = dir_ / "outside.txt";
    const std::string node = dir_ / "zero";
    for (const bool running : {false, true}) {
        for (planted::Shape p : planted::kShapes) {
            SCOPED_TRACE(std::string(planted::name(p)) + (running ? " while running" : " at the start"));
            testsupport::writeFile(outside, "not the log's\n");
            const auto outsideTime = stdfs::last_write_time(outside);
            // Clears what the round before left, and removes a link itself, not its target. The
            // name with ".damaged" has to be free as well, since the message is expected to name
            // exactly that.
            stdfs::remove_all(log);
            stdfs::remove_all(log + ".damaged");
            // Here the log is already open on an ordinary file whose name is then removed, so it
            // is the next line, not the start, that meets the planted thing.
            if (running) {
                init_logging(fileSink(log, LOG_LEVEL_INFO));
                info(ZEK_LOG_LOC, "before");
                flushedText(log);
                stdfs::remove(log);
            }
            if (!planted::plant(p, log, outside, node)) {
                // Only the link to a device node may fail to be made, as it can need a right this
                // user lacks; any other failure ends the test.
                ASSERT_EQ(p, planted::Shape::linkToNode) << "could not plant";
                continue;  // no device node without the right to make one
            }
            if (!running) {
                init_logging(fileSink(log, LOG_LEVEL_INFO));
            }
            // Opening a FIFO for writing normally waits for a reader, and there is none, so a sink
            // that simply opened the name would hang.
            info(ZEK_LOG_LOC, "a line after {}", planted::name(p));
            const std::string text = flushedText(log);
            EXPECT_NE(text.find(" warning "), std::string::npos) << text;
            EXPECT_NE(text.find(log + " is "), std::string::npos) << text;
            EXPECT_NE(text.find("set aside as " + log + ".damaged"), std::string::npos) << text;
            EXPECT_NE(text.find("a line after "), std::string::npos) << text;
            struct stat st {};
            // lstat looks at the name itself; stat would follow a link and could report the
            // regular file behind it.
            ASSERT_EQ(::lstat(log.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // More than one name would mean the log is still the planted hard link and shares its
            // content with the outside file.
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(log + ".damaged")));
            EXPECT_EQ(testsupport::readFile(outside), "not the log's\n");
            // The time also gives away a write that left the same text behind.
            EXPECT_EQ(stdfs::last_write_time(outside), outsideTime);
            // Lets go of this round's sink before the next shape is put at the same name.
            init_logging(std::vector<log_config_t>{});
        }
    }
}

// A device node itself at the name is neither written nor moved (a name that led to one must not
// take it from the system): the log cannot start there, and says why.
TEST_F(LoggerFixture, ADeviceNodeAtTheLogsNameIsLeftAndRefused) {
    const std::string log = dir_ / "calder.log";
    if (::mknod(log.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) != 0) {
        GTEST_SKIP() << "no device node can be made here";
    }
    // Caught by hand and not with EXPECT_THROW because the message is checked too; it must name
    // the path and the reason.
    try {
        init_logging(fileSink(log, LOG_LEVEL_INFO));
        FAIL() << "a log opened on a device node";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(log + " is a device node"), std::string::npos) << e.what();
    }
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    // Still a character device at the same name, so the refusal neither moved nor replaced it.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(LoggerFixture, ConsoleAndSyslogSinks) {
    log_config_t console;
    console.backend = LOG_SINK_CONSOLE;
    console.level = LOG_LEVEL_WARN;
    // Without names or line numbers, so the captured output can be compared as a whole.
    console.pattern = "%l|%v";
    log_config_t syslog;
    syslog.backend = LOG_SINK_SYSLOG;
    syslog.level = LOG_LEVEL_OFF;  // opened without an identity, writes nothing
    ::testing::internal::CaptureStdout();
    init_logging(std::vector<log_config_t>{console, syslog});
    info(ZEK_LOG_LOC, "not shown");
    warn(ZEK_LOG_LOC, "shown {}", 1);
    // Must come before the capture ends, or buffered text would miss it.
    logger("LoggerTest.cpp")->flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "warning|shown 1\n");
    // The syslog sink is attached although its level is off.
    EXPECT_EQ(logger("x")->sinks().size(), 2u);
}

TEST(VcLogLevels, NamesAndMapping) {
    const char* names[] = {"trace", "debug", "info", "warn", "error", "fatal", "off"};
    // The place in the list is the severity's number, from 0 for trace to 6 for off, and ll2be
    // must keep that number for spdlog.
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(level2name(static_cast<severity>(i)), names[i]);
        EXPECT_EQ(name2level(names[i]), static_cast<severity>(i));
        EXPECT_EQ(ll2be(static_cast<severity>(i)), static_cast<int>(i));
    }
    EXPECT_EQ(level2name(LOG_LEVEL_MAX), "off");
    // Blanks around a name and its case do not matter.
    EXPECT_EQ(name2level(" WARN "), LOG_LEVEL_WARN);
    EXPECT_EQ(name2level("Fatal\t"), LOG_LEVEL_CRITICAL);
    // The level is called "fatal" here; spdlog's word for it is unknown and yields LOG_LEVEL_MAX,
    // the answer for no match.
    EXPECT_EQ(name2level("critical"), LOG_LEVEL_MAX);
    EXPECT_EQ(ll2be(static_cast<severity>(7)), static_cast<int>(spdlog::level::info));
}

TEST(VcLogLevels, Map2Conf) {
    // With the second argument true the keys carry the "log." prefix. The records come as console,
    // file, syslog, and the console's own severity replaces the general one for that sink alone.
    const auto configs = map2conf({{"log.severity", "debug"},
                                   {"log.console", "true"},
                                   {"log.console_severity", "error"},
                                   {"log.path", "/var/log/calder"},
                                   {"log.max_size", "1048576"},
                                   {"log.syslog", "1"},
                                   {"log.syslog_id", "calder"},
                                   {"log.pattern", "%v"}},
                                  true);
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs[0].backend, LOG_SINK_CONSOLE);
    EXPECT_EQ(configs[0].level, LOG_LEVEL_ERROR);
    EXPECT_EQ(configs[1].backend, LOG_SINK_FILE);
    EXPECT_EQ(configs[1].level, LOG_LEVEL_DEBUG);
    // The path setting names a folder, and the file's name is added to it.
    EXPECT_EQ(configs[1].file_path, "/var/log/calder/vccommon_tests.log");
    EXPECT_EQ(configs[1].file_rotation_size, 1048576u);
    // No count is given above, so this is the default.
    EXPECT_EQ(configs[1].file_count, 5u);
    EXPECT_EQ(configs[1].pattern, "%v");
    EXPECT_EQ(configs[2].backend, LOG_SINK_SYSLOG);
    EXPECT_EQ(configs[2].id, "calder");

    EXPECT_TRUE(map2conf({}, false).empty());
    EXPECT_TRUE(map2conf({{"log.console", "true"}}, false).empty());  // prefixed keys need fp
    // A severity may be given as a number too: 3 is warn in the numbering checked above.
    EXPECT_EQ(map2conf({{"console", "yes"}, {"severity", "3"}}, false).at(0).level, LOG_LEVEL_WARN);
    // Unlike name2level, which returns a value for an unknown name, the settings parser throws;
    // sizes and switches it cannot read are refused the same way.
    EXPECT_THROW(map2conf({{"severity", "loud"}}, false), std::invalid_argument);
    EXPECT_THROW(map2conf({{"path", "/x"}, {"max_size", "big"}}, false), std::invalid_argument);
    EXPECT_THROW(map2conf({{"console", "maybe"}}, false), std::invalid_argument);
}
