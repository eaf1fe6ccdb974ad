// The verbs that manage files, message sets and the receiver's life: list, init, create, remove,
// get, put, event, fld and the fixed replies.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/NObserver.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "osActions/OsActions.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "platform/UpdateRecord.h"
#include "tolkInterpreter/CreateCommand.h"
#include "tolkInterpreter/InitCommand.h"
#include "tolkParser/TOLKConverter.h"
#include "util/ReceiverInfo.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace {

namespace fs = std::filesystem;

const char* const kFilesApp = R"(<config><flush_interval>0</flush_interval>
<debug_config><TOLKCommand_level>8</TOLKCommand_level></debug_config>
<fwupd_config><tool>/home/root/application/bin/fwtool</tool></fwupd_config>
<velcor_config><calder_config>/home/root/config/calder</calder_config><dtp_reserve_mb>16</dtp_reserve_mb></velcor_config>
</config>)";

const char* const kFilesTolk = R"(<config>
<par>
  <dtp><maxbs>1024</maxbs></dtp>
  <dev><tcp><a><imode>cmd</imode><dtp></dtp></a></tcp><ser><a><imode>cmd</imode></a></ser></dev>
  <log><rot><rmold>off</rmold></rot></log>
  <sess><cmds><_0>em,/cur/term,nmea/GGA</_0><_1>x</_1><_2/><_3/><_4/><_5/><_6/><_7/><_8/><_9/><_10/><_11/><_12/><_13/><_14/><_15/></cmds>
    <stat><time><next>1d</next><delta>2d</delta></time></stat></sess>
  <x><msg><def><y>1</y></def></msg></x>
</par>
<msg>
  <nmea><GGA><period>1</period></GGA><RMC/><_1/><ZDA/></nmea>
  <rtcm3><_1004/></rtcm3>
  <rvs><PV/></rvs>
  <def><rvs><PV/></rvs><nmea><RMC/><ZDA/></nmea><rtcm3><_1005/></rtcm3><rtcm><_3/></rtcm></def>
  <def2><rvs><PV/></rvs><nmea><RMC/></nmea></def2>
  <def4><rvs/><nmea/><rtcm3/></def4>
</msg>
</config>)";

const char* const kFilesDefaultPersist = R"(<config><msg>
<def><rvs><PV/></rvs><nmea><GGA/></nmea><rtcm3/></def>
</msg></config>)";

const std::string kLogBase = "/home/root/log/zek";

// The module as init and create see it: recorded resets, a fixed configuration listing.
struct FakeModule : Poco::Util::Subsystem, MosaicControllerIF {
    const char* name() const override { return "FakeModule"; }
    void initialize(Poco::Util::Application&) override {}
    void uninitialize() override {}
    int sendMsg(const std::string& command, std::vector<std::string>& r, bool) override {
        commands.push_back(command);
        r = answer;
        return sendStatus;
    }
    int resetMosaic(const std::string& level) override {
        resets.push_back(level);
        return resetStatus;
    }
    std::vector<std::string> answer;
    std::vector<std::string> commands;
    std::vector<std::string> resets;
    int sendStatus = 0;
    int resetStatus = 0;
};

struct FakeJobs : Poco::Util::Subsystem, tolk::remote::JobFactoryResetIF {
    const char* name() const override { return "FakeJobs"; }
    void initialize(Poco::Util::Application&) override {}
    void uninitialize() override {}
    void resetJobsToFactoryDefaults() override { ++resets; }
    int resets = 0;
};

struct FilesApp : Poco::Util::Application {};

class FileCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir dir("tolkfiles");
        root = dir.path();
        platform::setRootDirForTesting(root);
        fs::create_directories(root + "/home/root/config");
        fs::create_directories(root + "/home/root/application/etc/Brandel");
        testsupport::writeFile(root + "/app.xml", kFilesApp);
        testsupport::writeFile(root + "/tolk.xml", kFilesTolk);
        testsupport::writeFile(root + "/persist.xml", "<config><par/></config>");
        testsupport::writeFile(root + "/home/root/application/etc/Brandel/DefTolkPersistConfig.xml",
                               kFilesDefaultPersist);
        ConfigUtil& c = ConfigUtil::getInstance();
        ASSERT_EQ(c.ConfigInitialize(root + "/app.xml"), 0);
        ASSERT_EQ(c.TolkInitialize(root + "/tolk.xml"), 0);
        ASSERT_EQ(c.TolkPersistInitialize(root + "/persist.xml"), 0);
        zeklog::LoggingSubsystem::_zekLoggerBaseDir = kLogBase;
    }

    void SetUp() override {
        fs::create_directories(root + kLogBase);
        platform::setCommandRunner(&runner);
        zek::os::setSystemActions(&actions);
    }

    void TearDown() override {
        platform::setCommandRunner(nullptr);
        zek::os::setSystemActions(nullptr);
    }

    std::string run(const std::string& line) {
        std::string reply;
        tolk::TOLKConverter converter;
        converter.convert(line, reply, term);
        return reply;
    }

    static std::string rooted(const std::string& path) { return root + path; }
    static std::string value(const std::string& key) {
        std::string v = "(missing)";
        ConfigUtil::getInstance().getString(key, v);
        return v;
    }
    static bool has(const std::string& key) { return ConfigUtil::getInstance().has(key); }

    static std::string root;
    TestTerminal term{"tcp_a"};
    platform::RecordingCommandRunner runner;
    zek::os::RecordingSystemActions actions;
};

std::string FileCommands::root;

TEST_F(FileCommands, FixedRepliesWhateverFollows) {
    EXPECT_EQ(run("copy"), "RE018={copy command response}");
    EXPECT_EQ(run("%t%copy,/par/a:5,x,{1,2}"), "RE01B%t%={copy command response}");
    EXPECT_EQ(run("%t%desc,/a/b:on,1,2"), "RE01B%t%={dscr command response}");
    EXPECT_EQ(run("install,/x"), "RE01B={install command response}");
    // Not verbs of the language.
    EXPECT_EQ(run("dscr").rfind("ER", 0), 0u);
    EXPECT_EQ(run("COPY").rfind("ER", 0), 0u);
}

TEST_F(FileCommands, ListNamesBelowAPath) {
    EXPECT_EQ(run("%l%list,/par/dtp"), "RE00A%l%{maxbs}");
    EXPECT_EQ(run("list,/par/nothing"), "ER018{3,,wrong 1st parameter}");
    // The current terminal's part becomes /par/dev/tcp/a, a branch not printed yet (25, not 3).
    EXPECT_EQ(run("list,/par/cur/term"), "ER013{25,,not supported}");
    // Relative or empty: under /log/.
    EXPECT_EQ(run("list,par/dtp"), "ER018{3,,wrong 1st parameter}");
    EXPECT_EQ(run("list"), "RE000");
    fs::create_directories(rooted(kLogBase + "/a"));
    testsupport::writeFile(rooted(kLogBase + "/a/F.sbf"), "x");
    const std::string logs = run("list");
    EXPECT_EQ(logs.rfind("RE", 0), 0u) << logs;
    EXPECT_NE(logs.find("{a={F.sbf}}"), std::string::npos) << logs;
    EXPECT_NE(run("list,a").find("{F.sbf}"), std::string::npos);
}

TEST_F(FileCommands, EventPostsTheTimedMessage) {
    auto center = std::make_shared<zek::NotificationCenter>();
    ASSERT_EQ(ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, center), 0);
    struct Catcher {
        void on(const Poco::AutoPtr<ZekNotification<184>>& n) { messages.push_back(n->getMessage()); }
        std::vector<std::string> messages;
    } catcher;
    Poco::NObserver<Catcher, ZekNotification<184>> observer(catcher, &Catcher::on);
    center->addObserver(observer);

    const std::string longText(100, 'x');
    EXPECT_EQ(run("event," + longText), "");
    EXPECT_EQ(run("%e%event,\"name=value\""), "RE003%e%");
    EXPECT_EQ(run("event"), "");
    center->removeObserver(observer);

    ASSERT_EQ(catcher.messages.size(), 3u);
    const auto& full = catcher.messages[0];
    // "==", three length digits, time, spare byte, text, checksum, line end.
    EXPECT_EQ(full.substr(0, 5), "==046");
    ASSERT_EQ(full.size(), 5u + 4 + 1 + 64 + 2);
    EXPECT_EQ(full.substr(10, 64), longText.substr(0, 64));
    EXPECT_EQ(full[9], '\0');
    EXPECT_EQ(catcher.messages[1].substr(10, 10), "name=value");
    EXPECT_EQ(catcher.messages[2].substr(0, 5), "==006");
    // Events within one second of each other carry one time of day.
    EXPECT_EQ(full.substr(5, 4), catcher.messages[1].substr(5, 4));
}

TEST_F(FileCommands, GetAndPutStoreTheTransferLine) {
    struct Case {
        std::string line;
        std::string reply;
        std::string stored;
    };
    const std::string key = "par.dev.tcp.a.dtp";
    for (const Case& c : std::vector<Case>{
             {"get,/log/a.txt:{20}", "", "2:/log/a.txt:512:20:0:0:0\r\n"},
             {"%g%get,/log/a.txt:{20,1024},4096", "RE003%g%", "2:/log/a.txt:1024:20:4096:0:0\r\n"},
             {"put,/log/b.bin:{}", "", "1:/log/b.bin:512:10:0:0:0\r\n"},
             {"put,/log/b.bin:{1,2,3,4,5}", "", "1:/log/b.bin:512:10:0:0:0\r\n"},
             {"put,/log/b.bin:{5.9,64,1.5,2}", "", "1:/log/b.bin:64:5:0:1.5:2\r\n"},
             {"get,/log/a.txt:{20,2048}", "ER017{5,,value out of range}", ""},
             {"get,/log/a.txt:{-1}", "ER017{5,,value out of range}", ""},
             {"put,/log/b.bin:{10,0}", "ER017{5,,value out of range}", ""},
             {"get,/log/a.txt:{10,0.5}", "ER017{5,,value out of range}", ""},
             {"get,/log/a.txt:{10},-5", "ER017{5,,value out of range}", ""},
             {"get,/log/a.txt", "ER012{1,,wrong command}", ""},
             {"get,/log/a.txt:{on}", "ER012{1,,wrong command}", ""},
             {"get,\"/log/a:b\":{10}", "ER014{8,,wrong file name}", ""},
             {"get,/log/../../etc/passwd:{10}", "ER014{8,,wrong file name}", ""},
             // Every value the line's unsigned 32-bit fields carry passes as typed; beyond them,
             // out of range, never a wrapped or saturated number.
             {"put,/log/b.bin:{4294968,1024}", "", "1:/log/b.bin:1024:4294968:0:0:0\r\n"},
             {"put,/log/b.bin:{3000000000},2147483648", "", "1:/log/b.bin:512:3000000000:2147483648:0:0\r\n"},
             {"put,/log/b.bin:{4294967295},4294967295", "", "1:/log/b.bin:512:4294967295:4294967295:0:0\r\n"},
             {"put,/log/b.bin:{4294967296}", "ER017{5,,value out of range}", ""},
             {"put,/log/b.bin:{99999999999}", "ER017{5,,value out of range}", ""},
             {"put,/log/b.bin:{1e300}", "ER017{5,,value out of range}", ""},
             {"put,/log/b.bin:{10,4294967297}", "ER017{5,,value out of range}", ""},
             {"put,/log/b.bin:{10},4294967296", "ER017{5,,value out of range}", ""},
         }) {
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, "", false), 0);
        EXPECT_EQ(run(c.line), c.reply) << c.line;
        EXPECT_EQ(value(key), c.stored) << c.line;
    }
    // Nor a block beyond the server's, whatever the limit allows.
    std::string limit;
    ASSERT_EQ(ConfigUtil::getInstance().getString("par.dtp.maxbs", limit), 0);
    ASSERT_EQ(ConfigUtil::getInstance().setString("par.dtp.maxbs", "4000000", false), 0);
    EXPECT_EQ(run("put,/log/b.bin:{10,1048576}"), "");
    EXPECT_EQ(run("put,/log/b.bin:{10,1048577}"), "ER017{5,,value out of range}");
    ASSERT_EQ(ConfigUtil::getInstance().setString("par.dtp.maxbs", limit, false), 0);
    // Only a terminal with a transfer key can relay a transfer.
    for (const std::string name : {"ser_a", "tolkShell"}) {
        term.name = name;
        EXPECT_EQ(run("get,/log/a.txt:{20}"), "ER013{25,,not supported}") << name;
    }
}

TEST_F(FileCommands, RemoveLogFilesAndTechdumps) {
    const std::string base = rooted(kLogBase);
    testsupport::writeFile(base + "/x.txt", "x");
    fs::create_directories(base + "/sub");
    testsupport::writeFile(base + "/sub/y.txt", "y");
    testsupport::writeFile(rooted("/home/root/log/keep.txt"), "k");

    EXPECT_EQ(run("remove,/log/x.txt"), "");
    EXPECT_FALSE(fs::exists(base + "/x.txt"));
    EXPECT_EQ(run("remove,/log/x.txt"), "ER014{37,,file not found}");
    EXPECT_EQ(run("remove,/log/../keep.txt"), "ER017{26,,can't remove file}");
    EXPECT_TRUE(fs::exists(rooted("/home/root/log/keep.txt")));
    // Only /log itself clears the folder.
    EXPECT_EQ(run("remove,/data/log"), "ER018{3,,wrong 1st parameter}");
    EXPECT_TRUE(fs::exists(base + "/sub/y.txt"));
    EXPECT_EQ(run("%r%remove,/log/"), "RE003%r%");
    EXPECT_FALSE(fs::exists(base + "/sub/y.txt"));
    EXPECT_EQ(run("remove"), "ER018{3,,wrong 1st parameter}");

    // Archives, folders and links of the system log folder whose names begin with "techdump".
    const std::string logs = rooted("/home/root/log");
    testsupport::writeFile(logs + "/techdump_1.tgz", "a");
    fs::create_directories(logs + "/techdump_dir/inner");
    const std::string outside = rooted("/outside");
    fs::create_directories(outside);
    testsupport::writeFile(outside + "/precious", "p");
    fs::create_directory_symlink(outside, logs + "/techdump_link");
    EXPECT_EQ(run("remove,/support/techdump"), "");
    EXPECT_FALSE(fs::exists(logs + "/techdump_1.tgz"));
    EXPECT_FALSE(fs::exists(logs + "/techdump_dir"));
    EXPECT_FALSE(fs::is_symlink(logs + "/techdump_link"));
    EXPECT_TRUE(fs::exists(outside + "/precious"));
    EXPECT_TRUE(fs::exists(logs + "/keep.txt"));
    EXPECT_EQ(run("remove,/support/techdump"), "");
}

TEST_F(FileCommands, RemoveMessages) {
    EXPECT_EQ(run("remove,/msg/def/nmea/ZDA"), "");
    EXPECT_FALSE(has("msg.def.nmea.ZDA"));
    EXPECT_TRUE(has("msg.def.nmea.RMC"));
    EXPECT_EQ(run("remove,/msg/def/nmea/ZDA"), "ER018{3,,wrong 1st parameter}");
    // A family empties, an element that is no family goes whole.
    EXPECT_EQ(run("remove,/msg/def2/nmea/"), "");
    EXPECT_TRUE(has("msg.def2.nmea"));
    EXPECT_FALSE(has("msg.def2.nmea.RMC"));
    EXPECT_EQ(run("remove,/msg/def/rtcm3"), "");
    EXPECT_FALSE(has("msg.def.rtcm3"));
    // A whole set: rvs, nmea and rtcm emptied, a missing family no failure.
    EXPECT_EQ(run("remove,/msg/def"), "");
    EXPECT_FALSE(has("msg.def.rvs.PV"));
    EXPECT_FALSE(has("msg.def.rtcm._3"));
    EXPECT_TRUE(has("msg.def.rvs"));
    // "/msg" elsewhere than at the start, no set name, or a selector: nothing is touched.
    for (const std::string location :
         {"/par/x/msg/def/y", "/msg/nmea/GGA", "/msg", "\"/msg/def2/rvs/PV[@readonly]\""}) {
        EXPECT_EQ(run("remove," + location), "ER018{3,,wrong 1st parameter}") << location;
    }
    EXPECT_TRUE(has("par.x.msg.def.y"));
    EXPECT_TRUE(has("msg.def2.rvs.PV"));
}

TEST_F(FileCommands, CreateMessages) {
    EXPECT_EQ(run("create,/msg/def4/nmea/GGA"), "");
    EXPECT_TRUE(has("msg.def4.nmea.GGA"));
    EXPECT_EQ(run("%c%create,/msg/def4/nmea/GGA"), "RE003%c%");
    // A numeric name of two or more characters is a "_" key; a single digit is not.
    EXPECT_EQ(run("create,/msg/def4/rtcm3/1004"), "");
    EXPECT_TRUE(has("msg.def4.rtcm3._1004"));
    EXPECT_EQ(run("create,/msg/def4/nmea/XYZ"), "ER018{3,,wrong 1st parameter}");
    EXPECT_FALSE(has("msg.def4.nmea.XYZ"));
    // Not a message location: a log-file name, refused or without a running logger.
    EXPECT_EQ(run("create,/msg/def3/nmea/GGA"), "ER017{14,,can't create file}");
    EXPECT_EQ(run("create,/log/" + std::string(33, 'n')), "ER017{14,,can't create file}");
    EXPECT_EQ(run("create,myfile"), "ER01E{27,,device is not accessible}");
}

TEST_F(FileCommands, CreateWritesTheModuleConfiguration) {
    fs::create_directories(rooted("/home/root/log"));
    const std::string file = rooted("/home/root/log/gnss_param.txt");
    EXPECT_EQ(run("create,/support/webtechdump"), "ER01E{27,,device is not accessible}");
    EXPECT_FALSE(fs::exists(file));

    FilesApp app;
    auto* module = new FakeModule;
    app.addSubsystem(module);
    module->answer = {"$R; lcf, Current", "setDataInOut, COM1, CMD, none"};
    EXPECT_EQ(run("create,/support/webtechdump/more"),
              "RE035 created successfully-> /home/root/log/gnss_param.txt");
    EXPECT_EQ(testsupport::readFile(file), "$R; lcf, Current\nsetDataInOut, COM1, CMD, none\n");
    EXPECT_EQ(module->commands, std::vector<std::string>{"lcf, Current"});

    // A link planted at the file's place is replaced, not followed.
    fs::remove(file);
    testsupport::writeFile(rooted("/target.txt"), "t");
    fs::create_symlink(rooted("/target.txt"), file);
    EXPECT_EQ(run("create,/support/webtechdump"),
              "RE035 created successfully-> /home/root/log/gnss_param.txt");
    EXPECT_EQ(testsupport::readFile(rooted("/target.txt")), "t");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
    // What stands at the side file's place (a folder here) goes aside: the file is made afresh.
    fs::create_directories(rooted("/home/root/log/.gnss_param.txt.part/x"));
    module->answer = {"$R; lcf, Current", "other"};
    EXPECT_EQ(run("create,/support/webtechdump"),
              "RE035 created successfully-> /home/root/log/gnss_param.txt");
    EXPECT_EQ(testsupport::readFile(file), "$R; lcf, Current\nother\n");
    EXPECT_TRUE(fs::exists(rooted("/home/root/log/.gnss_param.txt.part.damaged/x")));
    fs::remove_all(rooted("/home/root/log/.gnss_param.txt.part.damaged"));
    fs::remove(file);

    // The technical dump: the script gets the MCU version as one argument; the reply is the
    // last line of the result file that it writes, read only when it is a plain file of ours.
    fs::create_directories(rooted("/tmp"));
    std::function<void()> script = [&] {
        testsupport::writeFile(rooted("/tmp/techdump.txt.new"), "started\nTechdump running: 10%\n");
        fs::rename(rooted("/tmp/techdump.txt.new"), rooted("/tmp/techdump.txt"));
    };
    runner.onDetached = [&] { script(); };
    EXPECT_EQ(run("create,/support/techdump"), "RE016 Techdump running: 10%");
    const auto commands = runner.commands();
    ASSERT_EQ(commands.size(), 1u);
    // It learns the disk's reserve, which it keeps free.
    EXPECT_EQ(commands[0].rfind("detached ZEK_DISK_RESERVE_MB=16 '" +
                                    rooted("/home/root/application/sbin/techdump.sh") + "' '",
                                0),
              0u)
        << commands[0];
    // The file that stood before the start is an earlier run's: a script that writes none (it
    // ended, or names nothing for the wait) is an error, never the last dump's name.
    script = [] {};
    const auto wait = tolk::remote::create_command::techdumpNameWait();
    tolk::remote::create_command::techdumpNameWait() = std::chrono::seconds(2);
    for (const bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "runs on" : "ended");
        testsupport::LogCapture log("TOLKCommand");
        runner.detachedRunning->store(runs);
        EXPECT_EQ(run("create,/support/techdump"), "ER017{14,,can't create file}");
        EXPECT_NE(log.all().find(runs ? "the script named no dump within 2 s"
                                      : "the script ended without naming a dump"),
                  std::string::npos)
            << log.all();
    }
    tolk::remote::create_command::techdumpNameWait() = wait;
    runner.detachedRunning->store(false);
    fs::remove(rooted("/tmp/techdump.txt"));
    // Anything else there is no result of the script's: set aside, never followed or waited on.
    const std::string result = rooted("/tmp/techdump.txt");
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        fs::remove(result + ".damaged");
        script = [&] {
            if (fifo) {
                ASSERT_EQ(::mkfifo(result.c_str(), 0666), 0);
            } else {
                fs::create_symlink(rooted("/target.txt"), result);
            }
        };
        EXPECT_EQ(run("create,/support/techdump"), "ER018{3,,wrong 1st parameter}");
        EXPECT_FALSE(fs::exists(fs::symlink_status(result)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(result + ".damaged")));
    }
    fs::remove(result + ".damaged");
    runner.onDetached = nullptr;

    // A script that cannot be started (no process for it) is an error with its reason in the log,
    // never the last dump's line.
    testsupport::writeFile(rooted("/tmp/techdump.txt"), "techdump_old.tgz\n");
    testsupport::LogCapture log("TOLKCommand");
    runner.setStatus(1);
    EXPECT_EQ(run("create,/support/techdump"), "ER017{14,,can't create file}");
    runner.setStatus(0);
    EXPECT_NE(
        log.all().find("create: the technical dump " + rooted("/home/root/application/sbin/techdump.sh") +
                       " could not be started: Exec format error"),
        std::string::npos)
        << log.all();
    fs::remove(rooted("/tmp/techdump.txt"));
}

// Dumps do not pile up: once the script has ended, the three newest archives stay. Folders,
// links and other files are left alone.
TEST_F(FileCommands, TechnicalDumpsKeepTheNewestThree) {
    const std::string logs = rooted("/home/root/log");
    fs::create_directories(logs + "/techdump_dir");
    testsupport::writeFile(rooted("/outside.tgz"), "o");
    fs::create_symlink(rooted("/outside.tgz"), logs + "/techdump_link.tgz");
    testsupport::writeFile(logs + "/other.tgz", "x");
    const auto now = fs::file_time_type::clock::now();
    // Named against their age: the newest go by time, not by name.
    for (int i = 0; i < 5; ++i) {
        const std::string dump = logs + "/techdump_" + std::to_string(5 - i) + ".tgz";
        testsupport::writeFile(dump, "d");
        fs::last_write_time(dump, now - std::chrono::minutes(10 * (5 - i)));
    }
    fs::create_directories(rooted("/tmp"));
    runner.onDetached = [&] { testsupport::writeFile(rooted("/tmp/techdump.txt"), "techdump_0.tgz\n"); };
    runner.detachedRunning->store(true);
    EXPECT_EQ(run("create,/support/techdump"), "RE00F techdump_0.tgz");
    const auto dumps = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(logs))
            if (fs::is_regular_file(fs::symlink_status(entry.path())) &&
                entry.path().filename().string().rfind("techdump", 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Nothing goes while the script runs.
    EXPECT_EQ(dumps().size(), 5u);
    testsupport::writeFile(logs + "/techdump_0.tgz", "new");
    runner.detachedRunning->store(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dumps().size() > 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dumps(), (std::vector<std::string>{"techdump_0.tgz", "techdump_1.tgz", "techdump_2.tgz"}));
    EXPECT_TRUE(fs::is_directory(logs + "/techdump_dir"));
    EXPECT_TRUE(fs::is_symlink(logs + "/techdump_link.tgz"));
    EXPECT_TRUE(fs::exists(rooted("/outside.tgz")));
    EXPECT_TRUE(fs::exists(logs + "/other.tgz"));
}

// The dumps kept are the last three written, whatever the clock said when each was written: here
// the newest was written with the clock back at 1970, after one written 30 years ahead.
TEST_F(FileCommands, TechnicalDumpsKeepTheLastThreeWrittenAcrossClockSteps) {
    const std::string logs = rooted("/home/root/log");
    fs::create_directories(logs);
    fs::create_directories(rooted("/tmp"));
    const auto now = fs::file_time_type::clock::now();
    const std::vector<fs::file_time_type> stamps = {
        now, now + std::chrono::hours(24 * 365 * 30), now + std::chrono::hours(24),
        std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(0))};
    const auto count = [&] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(logs))
            n += entry.path().filename().string().rfind("techdump", 0) == 0;
        return n;
    };
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const std::string name = "techdump_" + std::to_string(i) + ".tgz";
        runner.onDetached = [&] { testsupport::writeFile(rooted("/tmp/techdump.txt"), name + "\n"); };
        runner.detachedRunning->store(true);
        EXPECT_EQ(run("create,/support/techdump"), "RE00F " + name);
        testsupport::writeFile(logs + "/" + name, "d");
        fs::last_write_time(logs + "/" + name, stamps[i]);
        runner.detachedRunning->store(false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto settled = [&] {
            return i < 3 ? zeklog::fileSequence(logs + "/" + name).has_value() : count() == 3;
        };
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(settled()) << name;
    }
    EXPECT_FALSE(fs::exists(logs + "/techdump_0.tgz"));
    for (const char* kept : {"techdump_1.tgz", "techdump_2.tgz", "techdump_3.tgz"})
        EXPECT_TRUE(fs::exists(logs + "/" + kept)) << kept;
}

// A dump never takes the room that the settings keep on the log folder's disk: on a disk below
// the reserve it is refused at once, and one that landed beyond it goes once the script ends.
TEST_F(FileCommands, TechnicalDumpsKeepTheDiskReserve) {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::string logs = rooted("/home/root/log");
    fs::create_directories(logs);
    fs::create_directories(rooted("/tmp"));
    const std::uint64_t beyondTheDisk = (fs::space(logs).available >> 20) + (1u << 20);
    struct Restore {
        ~Restore() { ConfigUtil::getInstance().setUInt64("velcor_config.dtp_reserve_mb", 16, false); }
    } restore;

    fs::remove(rooted("/home/root/log/gnss_param.txt"));
    ASSERT_EQ(config.setUInt64("velcor_config.dtp_reserve_mb", beyondTheDisk, false), 0);
    EXPECT_EQ(run("create,/support/techdump"), "ER017{14,,can't create file}");
    EXPECT_TRUE(runner.commands().empty()) << runner.commands()[0];
    EXPECT_FALSE(fs::exists(rooted("/home/root/log/gnss_param.txt")));

    // The disk had room when the script started and has none when it ends.
    ASSERT_EQ(config.setUInt64("velcor_config.dtp_reserve_mb", 1, false), 0);
    runner.onDetached = [&] { testsupport::writeFile(rooted("/tmp/techdump.txt"), "techdump_9.tgz\n"); };
    runner.detachedRunning->store(true);
    EXPECT_EQ(run("create,/support/techdump"), "RE00F techdump_9.tgz");
    ASSERT_EQ(runner.commands().size(), 1u);
    EXPECT_EQ(runner.commands()[0].rfind("detached ZEK_DISK_RESERVE_MB=1 '", 0), 0u) << runner.commands()[0];
    testsupport::writeFile(logs + "/techdump_9.tgz", "dump");
    testsupport::writeFile(logs + "/techdump_8.tgz", "older");
    testsupport::writeFile(rooted("/tmp/techdumpStatus.txt"), "Techdump completed.\n");
    ASSERT_EQ(config.setUInt64("velcor_config.dtp_reserve_mb", beyondTheDisk, false), 0);
    runner.detachedRunning->store(false);
    // The status is the watcher's last step: once it says so, the watcher is done.
    const std::string failed = "RE02E Techdump failed: not enough room on the disk.";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run("print,/support/techdump/status") != failed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(logs + "/techdump_9.tgz"));
    EXPECT_TRUE(fs::exists(logs + "/techdump_8.tgz")) << "only the dump just made goes";
    EXPECT_EQ(run("print,/support/techdump/status"), "RE02E Techdump failed: not enough room on the disk.");
    fs::remove(logs + "/techdump_8.tgz");
}

TEST_F(FileCommands, FldStartsTheToolDetached) {
    const std::string id = zek::ReceiverInfo::instance().id(16);
    ASSERT_FALSE(id.empty());
    testsupport::writeFile(rooted(kLogBase + "/fw.pkg"), "pkg");
    testsupport::writeFile(rooted("/home/root/log/escaped.pkg"), "pkg");
    // The tool is checked before it starts: missing, it is a broken installation.
    EXPECT_EQ(run("fld," + id + ",/log/fw.pkg"), "ER011{28,,broken file}");
    fs::create_directories(rooted("/home/root/application/bin"));
    testsupport::writeFile(rooted("/home/root/application/bin/fwtool"), "#!/bin/sh\n");

    struct Case {
        std::string line;
        std::string reply;
    };
    for (const Case& c : std::vector<Case>{
             {"fld", "ER019{2,,1st parameter missed}"},
             {"fld," + id, "ER019{6,,2nd parameter missed}"},
             {"fld,other,/log/fw.pkg", "ER017{16,,wrong receiver id}"},
             {"fld," + id + ",/data/fw.pkg", "ER018{7,,wrong 2nd parameter}"},
             {"fld," + id + ",5", "ER018{7,,wrong 2nd parameter}"},
             {"fld," + id + ",/log/../escaped.pkg", "ER018{7,,wrong 2nd parameter}"},
             {"fld," + id + ",/log/none.pkg", "ER014{37,,file not found}"},
         }) {
        EXPECT_EQ(run(c.line), c.reply) << c.line;
    }
    EXPECT_TRUE(runner.commands().empty());

    runner.detachedRunning->store(true);
    EXPECT_EQ(run("fld," + id + ",/logfw.pkg"), "");
    ASSERT_EQ(runner.commands().size(), 1u);
    // In the root's folders, with its programs first, and handed the update lock.
    EXPECT_EQ(runner.commands()[0], "detached TMPDIR=" + rooted("/tmp") + " PATH=" + platform::boardPath() +
                                        " QUOR_UPDATE_LOCK_FD=3 '" +
                                        rooted("/home/root/application/bin/fwtool") + "' '-f' '" +
                                        rooted(kLogBase + "/fw.pkg") + "'");
    // One update at a time: beside the tool it started, and beside an update anyone else holds.
    EXPECT_EQ(run("fld," + id + ",/log/fw.pkg"), "ER01B{22,,operation in progress}");
    runner.detachedRunning->store(false);
    {
        platform::UpdateLock other = platform::UpdateLock::take();
        ASSERT_TRUE(other.held());
        EXPECT_EQ(run("fld," + id + ",/log/fw.pkg"), "ER01B{22,,operation in progress}");
    }
    EXPECT_EQ(runner.commands().size(), 1u);
    EXPECT_EQ(run("%f%fld," + id + ",/log/fw.pkg"), "RE003%f%");
    // A tool that cannot be started (no process for it) is an error, never an RE, says so (the
    // package is not at fault), and leaves the lock free for the next try.
    runner.detachedRunning->store(false);
    runner.setStatus(1);
    EXPECT_EQ(run("fld," + id + ",/log/fw.pkg"), "ER026{40,,the updater could not be started}");
    EXPECT_FALSE(platform::updateLockBusy());
    runner.setStatus(0);
    EXPECT_EQ(run("%f%fld," + id + ",/log/fw.pkg"), "RE003%f%");
}

// A run that fld starts begins at "upgrading", never at the last run's end; when its updater ends
// without an end of its own (killed, crashed in its check) fld concludes it as the web back end
// concludes its own: "failed", the receiver resumed. An end the updater wrote, or a run another
// update has taken over, is left as it is.
TEST_F(FileCommands, FldConcludesARunWhoseUpdaterEndedWithoutAnEnd) {
    const std::string id = zek::ReceiverInfo::instance().id(16);
    testsupport::writeFile(rooted(kLogBase + "/fw.pkg"), "pkg");
    fs::create_directories(rooted("/home/root/application/bin"));
    testsupport::writeFile(rooted("/home/root/application/bin/fwtool"), "#!/bin/sh\n");
    const std::string progress = rooted("/home/root/config/calder/update_progress.txt");
    fs::remove_all(fs::path(progress).parent_path());
    const std::string lastRun = platform::updateRecordLine("done", 9, 9, "Rebooting");
    const auto resumes = [&] {
        std::size_t n = 0;
        for (const auto& command : runner.commands())
            n += command.find("'kestrin' '--resume' 'brandel'") != std::string::npos;
        return n;
    };
    struct Case {
        const char* what;
        std::string updaterWrote;  // empty: nothing after fld's own record
        int status;
        bool othersHold;
        std::string after;  // the record once the end is told
        int resume = 0;     // what kestrin --resume ends with
    };
    const std::string refused = platform::updateRecordLine(
        "failed", 0, 0, "Package refused: the manifest is nested deeper than 64 levels");
    const std::string upgrading = platform::updateRecordLine("upgrading", 5, 9, "GNSS firmware");
    for (const Case& c : std::vector<Case>{
             {"crashed in its check", "", 139, false,
              platform::updateRecordLine("failed", 0, 0, "Receiver resumed: quor_update ended with 139")},
             {"killed at a step", upgrading, 137, false,
              platform::updateRecordLine(
                  "failed", 0, 0, "Receiver resumed: quor_update ended with 137, during GNSS firmware")},
             {"refused the package", refused, 1, false, refused},
             {"another update began", "", 137, true, platform::updateRecordLine("upgrading", 0, 0, "")},
             {"killed, the receiver not resumed", upgrading, 137, false,
              platform::updateRecordLine("failed", 0, 0,
                                         "the receiver could not be resumed: quor_update ended with 137, during GNSS "
                                         "firmware (kestrin --resume brandel ended with 1)"),
              1},
         }) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(progress, lastRun);
        ASSERT_EQ(run("%f%fld," + id + ",/log/fw.pkg"), "RE003%f%");
        runner.detachedRunning->store(true);
        EXPECT_EQ(testsupport::readFile(progress), platform::updateRecordLine("upgrading", 0, 0, ""));
        if (!c.updaterWrote.empty())
            testsupport::writeFile(progress, c.updaterWrote);
        const std::size_t resumed = resumes();
        ASSERT_TRUE(runner.detachedEnded);
        {
            platform::UpdateLock other;
            if (c.othersHold) {
                other = platform::UpdateLock::take();
                ASSERT_TRUE(other.held());
            }
            runner.setStatus(c.resume);
            runner.detachedEnded(c.status);
            runner.setStatus(0);
        }
        runner.detachedRunning->store(false);
        EXPECT_EQ(testsupport::readFile(progress), c.after);
        // A resume that fails is tried three times, and never said done.
        EXPECT_EQ(resumes(), resumed + (c.after.find("Receiver resumed") != std::string::npos ? 1
                                        : c.resume != 0                                    ? 3
                                                                                           : 0));
    }
    // An updater that cannot start leaves the last run's record as it was.
    testsupport::writeFile(progress, lastRun);
    runner.setStatus(1);
    EXPECT_EQ(run("fld," + id + ",/log/fw.pkg"), "ER026{40,,the updater could not be started}");
    runner.setStatus(0);
    EXPECT_EQ(testsupport::readFile(progress), lastRun);
}

// What stands at the updater's place and is no program (a dangling link, a folder, a FIFO) is told
// as a tool that cannot start is: error 28, and the log says why; nothing is started.
TEST_F(FileCommands, FldSaysWhyNothingAtTheUpdatersPlaceCanStart) {
    const std::string id = zek::ReceiverInfo::instance().id(16);
    testsupport::writeFile(rooted(kLogBase + "/fw.pkg"), "pkg");
    const std::string tool = rooted("/home/root/application/bin/fwtool");
    fs::create_directories(fs::path(tool).parent_path());
    struct Case {
        const char* shape;
        std::function<void()> make;
        std::string why;
    };
    for (const Case& c :
         {Case{"a dangling link", [&] { fs::create_symlink(rooted("/gone"), tool); },
               "No such file or directory"},
          Case{"a folder", [&] { fs::create_directory(tool); }, "it is a folder"},
          Case{"a FIFO", [&] { ASSERT_EQ(::mkfifo(tool.c_str(), 0700), 0); }, "it is not a regular file"}}) {
        SCOPED_TRACE(c.shape);
        fs::remove_all(tool);
        c.make();
        testsupport::LogCapture log("TOLKCommand");
        EXPECT_EQ(run("fld," + id + ",/log/fw.pkg"), "ER011{28,,broken file}");
        EXPECT_NE(log.all().find("fld: the updater " + tool + " could not be started: " + c.why),
                  std::string::npos)
            << log.all();
        // Past the stretch in which the line is said once.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    fs::remove_all(tool);
    EXPECT_TRUE(runner.commands().empty());
}

TEST_F(FileCommands, InitRestoresMessageSetsAndWipesLogs) {
    // The whole data partition goes; the base folder is made again.
    zeklog::LoggingSubsystem::_dataPartitionMountPoint = rooted("/home/root/log");
    testsupport::writeFile(rooted(kLogBase + "/a.log"), "a");
    testsupport::writeFile(rooted("/home/root/log/b.log"), "b");
    EXPECT_EQ(run("init,/dev/blk/d"), "RE002  ");
    zeklog::LoggingSubsystem::_dataPartitionMountPoint.clear();
    EXPECT_FALSE(fs::exists(rooted(kLogBase + "/a.log")));
    EXPECT_FALSE(fs::exists(rooted("/home/root/log/b.log")));
    EXPECT_TRUE(fs::is_directory(rooted(kLogBase)));
    EXPECT_EQ(run("init,/navdata/alm"), "ER013{25,,not supported}");
    for (const std::string location : {"/setup", "/navdata/", "/msg/def3", "/msg/def24", "/msg/def//",
                                       "/msg/Def", "/dev/blk/b", "/dev/blk/c"}) {
        EXPECT_EQ(run("init," + location), "ER018{3,,wrong 1st parameter}") << location;
    }
    EXPECT_TRUE(actions.actions().empty());

    ASSERT_EQ(ConfigUtil::getInstance().addString("msg.def.nmea.ZZZ", ""), 0);
    EXPECT_EQ(run("init,/msg/def/"), "RE002  ");
    EXPECT_FALSE(has("msg.def.nmea.ZZZ"));
    EXPECT_TRUE(has("msg.def.nmea.GGA"));
    EXPECT_TRUE(has("msg.def.rvs.PV"));
    // Not in the default file.
    EXPECT_EQ(run("init,/msg/def4"), "ER018{3,,wrong 1st parameter}");
}

TEST_F(FileCommands, InitResetsAndReboots) {
    FilesApp app;
    auto* module = new FakeModule;
    auto* jobs = new FakeJobs;
    app.addSubsystem(module);
    app.addSubsystem(jobs);
    const std::string keys = rooted("/home/root/config");
    const std::string calder = rooted("/home/root/config/calder");

    struct Case {
        std::string location;
        std::string level;
        int jobResets;
        bool erase;
    };
    for (const Case& c : std::vector<Case>{{"/setup/", "Config", 0, false},
                                           {"/dev/nvm/a", "Config+SatData+PVTData", 1, false},
                                           {"/setup/full", "Config+SatData+PVTData", 1, false},
                                           {"/navdata", "SatData", 0, false},
                                           {"/dev/nvm/EraseAllBlocks", "all", 0, true},
                                           {"/factory", "all", 0, true}}) {
        module->resets.clear();
        jobs->resets = 0;
        zek::os::RecordingSystemActions recorded;
        zek::os::setSystemActions(&recorded);
        platform::RecordingCommandRunner commands;
        platform::setCommandRunner(&commands);
        testsupport::writeFile(keys + "/btstack_x.tlv", "k");
        testsupport::writeFile(keys + "/btstack_x.tlv.bak", "k");
        // The store the Bluetooth subsystem keeps its bonds in.
        testsupport::writeFile(keys + "/bt_link_keys",
                               "00:1A:7D:DA:71:13 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff 4\n");
        testsupport::writeFile(calder + "/users.json", "u");

        EXPECT_EQ(run("init," + c.location), "RE002  ") << c.location;
        EXPECT_EQ(module->resets, std::vector<std::string>{c.level}) << c.location;
        EXPECT_EQ(jobs->resets, c.jobResets) << c.location;
        EXPECT_EQ(recorded.actions(),
                  (std::vector<std::string>{"led", "sync", "script /home/root/application/sbin/reboot.sh"}))
            << c.location;
        const bool pairingGoes = c.location != "/setup/" && c.location != "/navdata";
        EXPECT_EQ(fs::exists(keys + "/btstack_x.tlv"), !pairingGoes) << c.location;
        EXPECT_TRUE(fs::exists(keys + "/btstack_x.tlv.bak")) << c.location;
        EXPECT_EQ(fs::exists(keys + "/bt_link_keys"), !pairingGoes) << c.location;
        EXPECT_EQ(fs::exists(calder + "/users.json"), !c.erase) << c.location;
        EXPECT_TRUE(fs::is_directory(calder)) << c.location;
        EXPECT_EQ(commands.commands(),
                  c.erase ? std::vector<std::string>{"'" + rooted("/etc/config_erase_all.sh") + "' 'erase'"}
                          : std::vector<std::string>{})
            << c.location;
    }
    zek::os::setSystemActions(&actions);
    platform::setCommandRunner(&runner);

    // A failed module reset is reported; the reboot still follows.
    module->resetStatus = 4;
    EXPECT_EQ(run("%i%init,/navdata"), "ER021%i%{27,,device is not accessible}");
    EXPECT_EQ(actions.actions().size(), 3u);

    // A folder value that could reach beyond the web back end's folder is left alone.
    testsupport::writeFile(rooted("/home/keep.txt"), "k");
    for (const std::string folder : {"", "/", "home", "/home/root/../../home"}) {
        ASSERT_EQ(ConfigUtil::getInstance().setString("velcor_config.calder_config", folder, false), 0);
        module->resetStatus = 0;
        EXPECT_EQ(run("init,/factory"), "RE002  ") << folder;
        EXPECT_TRUE(fs::exists(rooted("/home/keep.txt"))) << folder;
    }
}

}  // namespace
