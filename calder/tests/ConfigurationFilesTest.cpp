// The configuration API's file side in a board root: media, listings, folder making, removals,
// moving calder's log, the receiver's media commands, the firmware package check and install,
// the tar member extraction and the log sink's reopening.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveExtract.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "JSONRequest.h"
#include "QuietLink.h"
#include "RecordingClient.h"
#include "TemplateManager/TemplateManager.h"
#include "TestSupport.h"
#include "TmpfsChild.h"
#include "config/config.h"
#include "logger/log.h"
#include "logger/reopen.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "sys/fs.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConfigurationFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        oldRoot = platform::rootDir();
        root = fs::canonical(dir.path()).string();
        platform::setRootDirForTesting(root);
        for (const char* d : {"tmp", "mnt/flash/logs", "mnt/sd", "outside/keep", "upd",
                              "home/root/config/calder", "home/root/log/calder", "fields", "templates"}) {
            fs::create_directories(root + "/" + d);
        }
        marker("media_flash", "/mnt/flash\n");
        marker("media_sd", "/mnt/sd\n");
        marker("logmedia", "/mnt/flash/logs\n");
        testsupport::writeFile(root + "/outside/keep/file", "precious");
        testsupport::writeFile(root + "/home/root/log/calder/calder.log", "old lines\n");
        configure("Stellan Quor");
        templates = std::make_unique<TemplateManager>();
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        manager = new CConfigurationManager(*templates, &link, nullptr);
        manager->setDispatcher(dispatcher.get());
        ASSERT_TRUE(dispatcher->addManager(Template::ettConfiguration, manager));
    }
    void configure(const std::string& model) {
        testsupport::writeFile(root + "/calder.conf",
                               "[folders]\nroot = " + root +
                                   "\nbasic_fields = fields\ntemplates = templates\n"
                                   "rcv_config = " +
                                   root +
                                   "/home/root/config/\napplications = /home/root/application\n"
                                   "[files]\nparams = params.json\nevents = events.json\n"
                                   "[log]\nfile_path = " +
                                   root +
                                   "/home/root/log/calder/calder.log\n"
                                   "[update]\nfolder = " +
                                   root +
                                   "/upd\nmodule_address = 127.0.0.9\nmodule_port = 4001\n"
                                   "[params]\nrcv_model = " +
                                   model + "\n");
        auto next = std::make_unique<zek::config>();
        const std::string path = root + "/calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        next->init(3, argv, true);
        Configurator::instance().clear();
        Configurator::instance().set_config(next.get());
        config = std::move(next);
    }
    void TearDown() override {
        CConfigurationManager::stopUpdateWatch();
        platform::setCommandRunner(nullptr);
        link.stop();
        dispatcher->stopDispatcher();
        dispatcher.reset();
        templates.reset();
        Configurator::instance().clear();
        Configurator::instance().set_config(nullptr);
        platform::setRootDirForTesting(oldRoot);
    }
    // A package at upd/pkg.itb (a FIT image of an information part alone) examined through fwInfo,
    // as a browser does before it starts an update: the next update's package. False without
    // mkimage or dtc.
    bool examinedPackage() {
        const std::string mkimage = testsupport::findProgram("mkimage");
        if (mkimage.empty() || testsupport::findProgram("dtc").empty())
            return false;
        testsupport::writeFile(root + "/info.json", R"({"version":"4.15.0"})");
        testsupport::writeFile(root + "/p.its", R"(/dts-v1/;
/ {
  description = "t";
  #address-cells = <1>;
  images { info { data = /incbin/("info.json"); type = "flat_dt"; arch = "arm"; compression = "none"; }; };
  configurations { default = "c"; c { fdt = "info"; }; };
};
)");
        platform::SystemCommandRunner tools;
        EXPECT_EQ(tools.runProgramOutput({mkimage, "-f", root + "/p.its", root + "/upd/pkg.itb"}, nullptr),
                  0);
        const auto info = ask("GET", "/config/fs/fwInfo/pkg.itb", "");
        EXPECT_EQ(info.text, R"({"version":"4.15.0"})") << info.details;
        return info.text == R"({"version":"4.15.0"})";
    }
    void marker(const std::string& name, const std::string& text) {
        testsupport::writeFile(root + "/tmp/" + name, text);
        ::chmod((root + "/tmp/" + name).c_str(), 0644);
    }
    // The first answer to a request of an admin (or of another group).
    RecordingClient::Answer ask(const std::string& method, const std::string& url, const std::string& body,
                                const std::string& group = "admin") {
        auto who = std::make_shared<RecordingClient>(UserInfo(group, ""));
        auto json = std::make_shared<JSONRequest>(url, method, body);
        manager->addClientRequest(dispatcher->getClientRequest<ClientRequest>(json, who));
        EXPECT_TRUE(who->waitCount(1)) << url;
        lastClient = who;
        std::lock_guard<std::mutex> guard(who->lock);
        return who->answers.empty() ? RecordingClient::Answer{} : who->answers.front();
    }
    // Starts a request answered by a receiver reply, then gives the reply.
    RecordingClient::Answer askReceiver(const std::string& method, const std::string& url,
                                        const std::string& body, const std::string& kind,
                                        const std::vector<std::string>& parts) {
        auto who = std::make_shared<RecordingClient>(UserInfo("admin", ""));
        auto json = std::make_shared<JSONRequest>(url, method, body);
        auto request = dispatcher->getClientRequest<ClientRequest>(json, who);
        manager->addClientRequest(request);
        for (const auto& part : parts) {
            ReceiverResponse::Response reply;
            reply.sgsId = kind;
            reply.sgsClientReqId = request->getUid();
            const auto sent = link.taken();
            const std::string line = sent.empty() ? "" : sent.back();
            reply.sgsInfo = line.size() > 1 ? line.substr(1, line.find('%', 1) - 1) : "";
            reply.data.assign(part.begin(), part.end());
            manager->onNewTolkResponse(reply);
        }
        EXPECT_TRUE(who->waitCount(1)) << url;
        std::lock_guard<std::mutex> guard(who->lock);
        return who->answers.front();
    }

    testsupport::TempDir dir{"configfiles"};
    std::string root, oldRoot;
    std::unique_ptr<zek::config> config;
    LineLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
    CConfigurationManager* manager = nullptr;
    std::shared_ptr<RecordingClient> lastClient;
};

const std::string kInvalidPath = "Invalid parameters: invalid path";

// The fixture's examinedPackage(); without mkimage or dtc a test fails under CI and is skipped
// elsewhere.
#define EXAMINED_PACKAGE_OR_SKIP()                                                                        \
    do {                                                                                                  \
        if (!examinedPackage()) {                                                                         \
            if (testsupport::runningInCi())                                                               \
                FAIL() << "no package: mkimage or dtc missing while CI=true";                             \
            if (!testsupport::findProgram("mkimage").empty() && !testsupport::findProgram("dtc").empty()) \
                FAIL() << "the package was not examined";                                                 \
            GTEST_SKIP() << "mkimage or dtc missing";                                                     \
        }                                                                                                 \
    } while (0)

TEST_F(ConfigurationFiles, MediaAndLogStorage) {
    EXPECT_EQ(ask("GET", "/config/mountList", "").text,
              R"(["media_flash","media_sd","media_usb","default"])");
    EXPECT_EQ(ask("GET", "/config/mediapoint", "").text, "\"media_flash\"");
    EXPECT_EQ(ask("GET", "/config/logFileStorage", "").text,
              R"({ "LogFileStorage" : "default/calder.log" })");
    // The medium that holds the log names it.
    marker("media_flash", "/home/root/log\n");
    EXPECT_EQ(ask("GET", "/config/logFileStorage", "").text,
              R"({ "LogFileStorage" : "media_flash/calder/calder.log" })");
    marker("media_flash", "/mnt/flash\n");
    fs::remove(root + "/tmp/logmedia");
    EXPECT_EQ(ask("GET", "/config/mediapoint", "").text, "\"\"");
    EXPECT_EQ(ask("GET", "/config/downloadZek", "").text, "0");
    EXPECT_EQ(ask("POST", "/config/downloadZek", "TRUE").details, "Invalid parameters");
    // The switch opens the user group's downloads: a user may read it, not turn it.
    // Nor may it erase a medium or install firmware.
    for (const auto& [url, body] :
         std::vector<std::pair<std::string, std::string>>{{"/config/downloadZek", "true"},
                                                          {"/config/fs/init", R"({"device":"media_flash"})"},
                                                          {"/receiver/utility/uploadfirmware", ""}}) {
        const auto refused = ask("POST", url, body, "user");
        EXPECT_EQ(refused.code, 401) << url;
        EXPECT_EQ(refused.details, "Invalid permission for: [user_permission] " + url);
    }
    EXPECT_EQ(ask("GET", "/config/downloadZek", "", "user").text, "0");
    EXPECT_EQ(ask("POST", "/config/downloadZek", "true").code, 200);
    EXPECT_EQ(ask("GET", "/config/downloadZek", "").text, "1");
}

TEST_F(ConfigurationFiles, RefusedRequests) {
    fs::create_directory_symlink(root + "/outside", root + "/mnt/flash/out");
    const struct {
        const char* url;
        std::string body;
        int code;
        std::string details;
    } rows[] = {
        {"/config/fs/filelist/default/x", "", 400, "Invalid file requested"},
        {"/config/fs/filelist", "not json", 400, "Invalid parameters"},
        {"/config/fs/filelist", "", 400, "Body empty"},
        {"/config/fs/filelist", R"({"filename":"media_flash","a":1,"b":2})", 400, "Invalid parameters"},
        {"/config/fs/filelist/media_flash/nothing", "", 404,
         "File not found file name : media_flash/nothing"},
        {"/config/fs/filelist/media_flash/out", "", 400, kInvalidPath},
        {"/config/fs/filelist/media_flash/out/keep", "", 400, kInvalidPath},
        {"/config/fs/makedir", R"({"filename":"media_flash/n","extra":{"deep":1}})", 400,
         "Invalid key for: /extra/deep"},
        {"/config/fs/makedir", R"({"filename":"media_flash/logs"})", 400,
         "A file or directory with that name already exists"},
        {"/config/fs/makedir", R"({"filename":"media_flash/out/new"})", 400, kInvalidPath},
        {"/config/fs/makedir", "[]", 400, "Invalid parameters"},
        {"/config/fs/removefile", R"({"filename":["default"]})", 400, kInvalidPath},
        {"/config/fs/removefile", R"({"filename":["default/media_flash"]})", 400, kInvalidPath},
        {"/config/fs/removefile", R"({"filename":["media_flash"]})", 400, kInvalidPath},
        {"/config/fs/removefile", R"({"filename":[]})", 400, "Invalid parameters"},
        {"/config/fs/removefile", R"({"filename":"media_flash/logs"})", 400, "Invalid parameters"},
        {"/config/fs/removefile", R"({"filename":["media_flash/out/keep"]})", 400, kInvalidPath},
        {"/config/movelog", R"({"filename":["media_flash/a.log","media_sd/b.log"]})", 400,
         "Invalid parameters"},
        {"/config/movelog", R"({"filename":["media_flash/out/calder.log"]})", 400, kInvalidPath},
        {"/config/movelog", R"({"filename":["default/logmedia"]})", 400, kInvalidPath},
        {"/config/movelog", R"({"filename":["media_flash/logs"]})", 400,
         "A file or directory with that name already exists"},
    };
    for (const auto& row : rows) {
        const bool get = std::string(row.url).rfind("/config/fs/filelist", 0) == 0;
        const auto got = ask(get ? "GET" : "POST", row.url, row.body);
        EXPECT_EQ(got.code, row.code) << row.url << " " << row.body;
        EXPECT_EQ(got.details, row.details) << row.url << " " << row.body;
    }
    EXPECT_TRUE(fs::exists(root + "/outside/keep/file"));
    EXPECT_TRUE(fs::exists(root + "/tmp/logmedia"));
    EXPECT_FALSE(fs::exists(root + "/mnt/flash/n"));
    EXPECT_FALSE(fs::exists(root + "/outside/new"));
    EXPECT_EQ(Configurator::instance().get_moved_log(), root + "/home/root/log/calder/calder.log");
}

TEST_F(ConfigurationFiles, ListsMakesAndRemoves) {
    testsupport::writeFile(root + "/mnt/flash/logs/a.sbf", "12345");
    struct utimbuf times {
        0, 86400 + 3661
    };
    ::utime((root + "/mnt/flash/logs/a.sbf").c_str(), &times);
    EXPECT_EQ(
        ask("GET", "/config/fs/filelist/media_flash/logs/a.sbf", "").text,
        R"([{"name":"media_flash/logs/a.sbf","filename":"a.sbf","lastmod":"1970-01-02T01:01:01","size":"5","type":"f"}])");
    EXPECT_EQ(ask("GET", "/config/fs/filelist/media_sd", "").text, "[]");
    EXPECT_EQ(ask("POST", "/config/fs/makedir", R"({"filename":"media_sd/x/y"})").code, 200);
    const auto listing = ask("GET", "/config/fs/filelist/media_sd/x", "").text;
    EXPECT_NE(listing.find(R"("name":"media_sd/x/y","filename":"y")"), std::string::npos) << listing;
    EXPECT_NE(listing.find(R"("size":"0","type":"d")"), std::string::npos) << listing;

    // The middle one missing: the others go, one 404 record answers.
    testsupport::writeFile(root + "/mnt/sd/x/y/z", "z");
    fs::create_directory_symlink(root + "/outside", root + "/mnt/flash/out");
    const auto removed = ask("POST", "/config/fs/removefile",
                             R"({"filename":["media_sd/x","media_sd/gone","media_flash/out"]})");
    EXPECT_EQ(removed.code, 404);
    EXPECT_EQ(removed.records, 1);
    EXPECT_EQ(removed.details, "File not found file name : media_sd/gone");
    EXPECT_FALSE(fs::exists(root + "/mnt/sd/x"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/mnt/flash/out")));
    EXPECT_EQ(slurp(root + "/outside/keep/file"), "precious");
    EXPECT_EQ(ask("POST", "/config/fs/removefile", R"({"filename":["default/scratch"]})").code, 404);
}

TEST_F(ConfigurationFiles, MovesTheLogAndItsSink) {
    const std::string first = root + "/home/root/log/calder/calder.log";
    zek::log::log_config_t sink;
    sink.backend = zek::log::LOG_SINK_FILE;
    sink.level = zek::log::LOG_LEVEL_INFO;
    sink.pattern = "%v";
    sink.file_path = first;
    zek::log::init_logging(std::move(sink));

    EXPECT_EQ(ask("POST", "/config/movelog", R"({"filename":["media_flash/moved/calder.log"]})").code, 200);
    const std::string moved = root + "/mnt/flash/moved/calder.log";
    EXPECT_EQ(Configurator::instance().get_moved_log(), moved);
    EXPECT_EQ(Configurator::instance().get_log_size(), 128000);
    EXPECT_EQ(ask("GET", "/config/logFileStorage", "").text,
              R"({ "LogFileStorage" : "media_flash/moved/calder.log" })");
    zek::log::info(ZEK_LOG_LOC, "after the move");
    EXPECT_NE(slurp(moved).find("after the move"), std::string::npos);
    EXPECT_EQ(ask("POST", "/config/movelog", R"({"filename":["media_flash/moved/calder.log"]})").details,
              "File already moved");

    // A rename that fails (another file system): mv with the two paths, recorded only on success.
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    manager->setRenameForTesting([](const std::string&, const std::string&, std::string& why) {
        why = "Invalid cross-device link";
        return false;
    });
    runner.setAnswer("mv", 1);
    EXPECT_EQ(ask("POST", "/config/movelog", R"({"filename":["default/calder.log"]})").details,
              "Source file doesn't exists");
    EXPECT_EQ(Configurator::instance().get_moved_log(), moved);
    runner.setAnswer("mv", 0);
    EXPECT_EQ(ask("POST", "/config/movelog", R"({"filename":["default/calder.log"]})").code, 200);
    EXPECT_EQ(Configurator::instance().get_moved_log(), root + "/tmp/calder.log");
    EXPECT_EQ(Configurator::instance().get_log_size(), 2000000);
    const auto argvs = runner.argumentVectors();
    ASSERT_EQ(argvs.size(), 2u);
    EXPECT_EQ(argvs[1], (std::vector<std::string>{"mv", moved, root + "/tmp/calder.log"}));
    zek::log::init_logging(zek::log::get_null_config());
}

TEST_F(ConfigurationFiles, AnInitialisedMediumGetsANewLogFile) {
    const std::string log = Configurator::instance().get_moved_log();
    zek::log::log_config_t sink;
    sink.backend = zek::log::LOG_SINK_FILE;
    sink.level = zek::log::LOG_LEVEL_INFO;
    sink.pattern = "%v";
    sink.file_path = log;
    fs::create_directories(fs::path(log).parent_path());
    zek::log::init_logging(std::move(sink));
    zek::log::info(ZEK_LOG_LOC, "before");
    // What the receiver's init does to the medium that holds the log.
    fs::remove_all(fs::path(log).parent_path());
    EXPECT_EQ(askReceiver("POST", "/config/fs/init", R"({"device":"media_flash"})", "RE", {"ok"}).code, 200);
    zek::log::info(ZEK_LOG_LOC, "after");
    zek::log::init_logging(zek::log::get_null_config());
    EXPECT_EQ(slurp(log), "Storage medium initialised, log file reopened\nafter\n");
}

TEST_F(ConfigurationFiles, ReceiverCommands) {
    // Lines sent, and the reply's answer.
    const struct {
        const char* method;
        const char* url;
        const char* body;
        const char* line;  // after the uid
        const char* kind;
        std::vector<std::string> parts;
        int code;
        std::string answer;  // text, or details of an error
    } rows[] = {
        {"POST",
         "/config/fs/init",
         R"({"device":"media_sd"})",
         "%init,/dev/blk/b\r\n",
         "RE",
         {"ok"},
         200,
         ""},
        {"POST",
         "/config/fs/init",
         R"({"device":"media_flash"})",
         "%init,/dev/blk/d\r\n",
         "ER",
         {"busy"},
         400,
         "busy"},
        {"GET",
         "/config/fs/initStat?device=  media_usb ",
         "",
         "%print,/par/dev/blk/c/status/prog\r\n",
         "RE",
         {"/par/dev/blk/c/status/prog = 42"},
         200,
         "42"},
        {"GET",
         "/config/fs/initStat?device=media_sd",
         "",
         "%print,/par/dev/blk/b/status/prog\r\n",
         "RE",
         {"42"},
         400,
         "42"},
        {"POST",
         "/config/fs/fileinfo",
         R"({"filename":"a.sbf"})",
         "%print,/log/a.sbf\r\n",
         "RE",
         {"{ 1234 ,, 2020-09-18 10:00:00 }"},
         200,
         R"([{"lastmod":"2020-09-18 10:00:00","size":"1234"}])"},
        {"POST",
         "/config/fs/fileinfo",
         R"({"filename":"a.sbf"})",
         "%print,/log/a.sbf\r\n",
         "RE",
         {"{1234}"},
         400,
         "{1234}"},
        {"GET",
         "/config/techdump",
         "",
         "%create,/support/techdump\r\n",
         "RE",
         {" dump_1.tgz "},
         200,
         R"({ "filename": "dump_1.tgz" })"},
        {"GET",
         "/config/receiverConfig",
         "",
         "%print,/:on\r\n",
         "RE",
         {"{\n", "a=1,\n", "b=2}"},
         200,
         "{\na=1,\nb=2}"},
        // As the link hands Brandel's frames: without their line ends.
        {"GET",
         "/config/receiverConfig",
         "",
         "%print,/:on\r\n",
         "RE",
         {"{", " a={", "  b=2,", "  c=3}}"},
         200,
         "{\n a={\n  b=2,\n  c=3}}"},
    };
    for (const auto& row : rows) {
        const auto got = askReceiver(row.method, row.url, row.body, row.kind, row.parts);
        const auto sent = link.taken();
        ASSERT_FALSE(sent.empty());
        const auto tail = sent.back().substr(sent.back().find('%', 1));
        EXPECT_EQ(tail, row.line) << row.url;
        EXPECT_EQ(got.code, row.code) << row.url;
        if (!row.answer.empty()) {
            EXPECT_EQ(got.code == 200 ? got.text : got.details, row.answer) << row.url;
        }
    }
    // Names that are not one print of one log file, and media outside the table: nothing sent.
    const auto before = link.taken().size();
    for (const char* body : {R"({"filename":"a;reset"})", R"({"filename":"a\"; reset"})",
                             R"({"filename":"../etc"})", R"({"filename":"x/../../y"})",
                             R"({"filename":"a#b"})", R"({"filename":"a'b"})", R"({"filename":"a&&b"})"}) {
        EXPECT_EQ(ask("POST", "/config/fs/fileinfo", body).details, "Invalid parameters") << body;
    }
    EXPECT_EQ(ask("POST", "/config/fs/init", R"({"device":"default"})").details,
              "File system device name is not valid");
    EXPECT_EQ(ask("GET", "/config/fs/initStat", "media_sd").details, "File system device name is not valid");
    EXPECT_EQ(link.taken().size(), before);

    link.status = 0;
    for (const auto& [method, url, body] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"POST", "/config/fs/init", R"({"device":"media_sd"})"},
             {"GET", "/config/fs/initStat=media_sd", ""},
             {"POST", "/config/fs/fileinfo", R"({"filename":"a"})"},
             {"GET", "/config/techdump", ""},
             {"GET", "/config/receiverConfig", ""}}) {
        const auto got = ask(method, url, body);
        EXPECT_EQ(got.code, 504) << url;
        EXPECT_EQ(got.details, "Receiver offline") << url;
        link.drain();
        std::lock_guard<std::mutex> guard(lastClient->lock);
        EXPECT_EQ(lastClient->answers.size(), 1u) << url;
    }
}

TEST_F(ConfigurationFiles, ReceiverConfigReadsAtOnceKeepTheirOwnParts) {
    struct Read {
        std::shared_ptr<RecordingClient> who;
        std::shared_ptr<ClientRequest> request;
        std::string tag;
    };
    const auto start = [&] {
        Read read{std::make_shared<RecordingClient>(UserInfo("admin", "")), nullptr, ""};
        read.request = dispatcher->getClientRequest<ClientRequest>(
            std::make_shared<JSONRequest>("/config/receiverConfig", "GET", ""), read.who);
        manager->addClientRequest(read.request);
        const auto sent = link.taken();
        const std::string line = sent.empty() ? "" : sent.back();
        read.tag = line.size() > 1 ? line.substr(1, line.find('%', 1) - 1) : "";
        return read;
    };
    const auto part = [&](const Read& read, const std::string& text) {
        ReceiverResponse::Response reply;
        reply.sgsId = "RE";
        reply.sgsClientReqId = read.request->getUid();
        reply.sgsInfo = read.tag;
        reply.data.assign(text.begin(), text.end());
        manager->onNewTolkResponse(reply);
    };
    const auto answer = [](const Read& read) {
        EXPECT_TRUE(read.who->waitCount(1));
        std::lock_guard<std::mutex> guard(read.who->lock);
        return read.who->answers.empty() ? RecordingClient::Answer{} : read.who->answers.front();
    };
    // Two pages read the tree at once: the receiver's parts of the two replies interleave.
    const Read a = start();
    const Read b = start();
    ASSERT_NE(a.request->getUid(), b.request->getUid());
    part(a, "{");
    part(b, "{");
    part(a, " a=1,");
    part(b, " x=9,");
    part(b, " y=8}");
    part(a, " b=2}");
    EXPECT_EQ(answer(a).text, "{\n a=1,\n b=2}");
    EXPECT_EQ(answer(b).text, "{\n x=9,\n y=8}");

    // A reply that never ends is not gathered without bound; the next read is whole again.
    const Read endless = start();
    const std::string chunk(64 * 1024 - 1, 'x');
    for (std::size_t sent = 0; sent <= CConfigurationManager::kMaxReceiverConfig; sent += chunk.size() + 1) {
        part(endless, chunk + ",");
    }
    part(endless, "}");
    const auto refused = answer(endless);
    EXPECT_EQ(refused.code, 500);
    EXPECT_EQ(refused.details, "Receiver configuration too long");
    const Read next = start();
    part(next, "{");
    part(next, " c=3}");
    EXPECT_EQ(answer(next).text, "{\n c=3}");
}

TEST_F(ConfigurationFiles, FirmwarePackageAndUpdater) {
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    EXPECT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").details, "Incorrect image path for update");
    EXPECT_EQ(ask("GET", "/config/fs/fwInfo/none.itb", "").details, "Configuration data not found");

    // The board's model: a file that is no FIT image has no information, and is not the next
    // update's package; nothing is run nor written beside it.
    testsupport::writeFile(root + "/upd/pkg.itb", "not a FIT image");
    EXPECT_EQ(ask("GET", "/config/fs/fwInfo/sub/pkg.itb", "").details, "Firmware image is not valid");
    EXPECT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").details, "Incorrect image path for update");
    EXPECT_TRUE(runner.argumentVectors().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(root + "/upd"), fs::directory_iterator()), 1);

    EXAMINED_PACKAGE_OR_SKIP();
    // The updater as the board starts it: the module's address from the settings, the root's
    // programs ahead of calder's own PATH, handed the update lock. It is killed here: the state
    // says so, the receiver it suspended is resumed, and the package copies of killed runs go.
    const std::string progress = root + "/home/root/config/calder/update_progress.txt";
    const std::string updaterPath = root + "/home/root/application/sbin/quor_update";
    // The updater cannot be started (no process for it): the answer says so, and the status is
    // what it was; nothing is concluded or resumed.
    testsupport::writeFile(progress, R"({"state":"done","size":9,"received":9,"module":"Rebooting"})"
                                     "\n");
    runner.setAnswer(updaterPath, -1);
    const auto refused = ask("POST", "/receiver/utility/uploadfirmware", "");
    EXPECT_EQ(refused.code, 500);
    EXPECT_EQ(refused.details, "Unable to start the updater: Exec format error");
    EXPECT_EQ(slurp(progress), R"({"state":"done","size":9,"received":9,"module":"Rebooting"})"
                               "\n");
    ASSERT_EQ(runner.argumentVectors().size(), 1u);
    fs::remove(progress);

    runner.setAnswer(updaterPath, 137);
    fs::create_directories(root + "/tmp/quor_update.Ab12Cd");
    testsupport::writeFile(root + "/tmp/quor_update.Ab12Cd/package.itb", "copy");
    EXPECT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").code, 200);
    const char* path = std::getenv("PATH");
    const std::string boardPath = "PATH=" + root + "/usr/sbin:" + root + "/usr/bin:" + root +
                                  "/sbin:" + root + "/bin:" + (path ? path : "");
    const std::vector<std::string> updater{boardPath,
                                           "TMPDIR=" + root + "/tmp",
                                           "QUOR_UPDATE_LOCK_FD=3",
                                           updaterPath,
                                           "-f",
                                           root + "/upd/pkg.itb",
                                           "-i",
                                           "127.0.0.9",
                                           "-p",
                                           "4001"};
    for (int i = 0; i < 600 && slurp(progress).find("failed") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto commands = runner.argumentVectors();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], updater);
    EXPECT_EQ(commands.back(),
              (std::vector<std::string>{"/usr/bin/env", boardPath, "kestrin", "--resume", "brandel"}));
    EXPECT_EQ(
        slurp(progress),
        R"({"state":"failed","size":0,"received":0,"module":"Receiver resumed: quor_update ended with 137"})"
        "\n");
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, slurp(progress));
    EXPECT_FALSE(fs::exists(root + "/tmp/quor_update.Ab12Cd"));

    fs::remove(progress);

    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").details,
              "Unable to read update status file");
    testsupport::writeFile(progress, "{\"st");
    // No text yet: the default success answer.
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").code, 200);
    testsupport::writeFile(progress, R"({"state":"done"})");
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, R"({"state":"done"})");
    testsupport::writeFile(progress, "{\"sta");
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, R"({"state":"done"})");
}

// A package's information is its first image, as dumpimage -p 0 takes it, read from the file as
// a stream: embedded in the tree or beside it (mkimage -E); one beyond the bound is refused without
// being read, and nothing is written beside the package.
TEST_F(ConfigurationFiles, FirmwareInformationIsTheFirstImageReadAsAStream) {
    PROGRAM_OR_SKIP(mkimage, "mkimage");
    PROGRAM_OR_SKIP(dumpimage, "dumpimage");
    PROGRAM_OR_SKIP(dtc, "dtc");
    platform::SystemCommandRunner runner;
    const std::string work = root + "/work";
    fs::create_directories(work);
    const auto its = [&](const std::string& info) {
        testsupport::writeFile(work + "/info.json", info);
        testsupport::writeFile(work + "/base.bin", std::string(5000, 'b'));
        testsupport::writeFile(work + "/p.its", R"(/dts-v1/;
/ {
  description = "t";
  #address-cells = <1>;
  images {
    info { data = /incbin/("info.json"); type = "flat_dt"; arch = "arm"; compression = "none"; };
    base { data = /incbin/("base.bin"); type = "firmware"; arch = "arm"; compression = "none"; };
  };
  configurations { default = "c"; c { fdt = "info"; }; };
};
)");
    };
    std::string output;
    const auto sink = [&](std::string_view piece) { output += piece; };
    its(R"({"version":"4.15.0","parts":[1,2,3]})");
    for (const auto& [name, external] :
         std::vector<std::pair<std::string, bool>>{{"in.itb", false}, {"ext.itb", true}}) {
        std::vector<std::string> argv{mkimage, "-f", work + "/p.its", root + "/upd/" + name};
        if (external)
            argv.insert(argv.begin() + 1, "-E");
        ASSERT_EQ(runner.runProgramOutput(argv, sink), 0) << output;
        ASSERT_EQ(runner.runProgramOutput({dumpimage, "-T", "flat_dt", "-p", "0", "-o", work + "/expected",
                                           root + "/upd/" + name},
                                          sink),
                  0)
            << output;
        const auto info = ask("GET", "/config/fs/fwInfo/" + name, "");
        EXPECT_EQ(info.code, 200) << name;
        EXPECT_EQ(info.text, testsupport::readFile(work + "/expected")) << name;
        EXPECT_EQ(info.text, R"({"version":"4.15.0","parts":[1,2,3]})") << name;
    }
    // Cut short: the tree's end is missing.
    const std::string whole = testsupport::readFile(root + "/upd/in.itb");
    testsupport::writeFile(root + "/upd/cut.itb", whole.substr(0, whole.size() / 2));
    EXPECT_EQ(ask("GET", "/config/fs/fwInfo/cut.itb", "").details, "Firmware image is not valid");
    // An information part of 3 MiB beside the tree: refused, and calder held none of it.
    its(std::string(3u << 20, 'i'));
    ASSERT_EQ(runner.runProgramOutput({mkimage, "-E", "-f", work + "/p.its", root + "/upd/big.itb"}, sink), 0)
        << output;
    const auto big = ask("GET", "/config/fs/fwInfo/big.itb", "");
    EXPECT_EQ(big.code, 413);
    EXPECT_EQ(big.details, "Firmware information too large: 3145728 bytes, at most 1048576");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root + "/upd"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.itb", "cut.itb", "ext.itb", "in.itb"}));
}

// The updater's end as calder concludes it, with a stand-in updater, process monitor and reboot:
// a run whose last record says how it ended (the reboot called, the receiver resumed) is left
// alone; a killed one that had installed ("done") reboots the board, any other resumes the
// receiver, and the record says which. While it runs, a second update is refused with its state.
TEST_F(ConfigurationFiles, TheUpdatersEndResumesTheReceiverOrRebootsTheBoard) {
    platform::SystemCommandRunner runner;
    platform::setCommandRunner(&runner);
    EXAMINED_PACKAGE_OR_SKIP();
    const std::string progress = root + "/home/root/config/calder/update_progress.txt";
    const std::string calls = root + "/board-calls";
    // While this file stands the receiver cannot be resumed.
    const std::string unresumable = root + "/unresumable";
    for (const std::string program : {"usr/bin/kestrin", "sbin/reboot"}) {
        fs::create_directories(fs::path(root + "/" + program).parent_path());
        testsupport::writeFile(root + "/" + program,
                               "#!/bin/sh\necho \"" + fs::path(program).filename().string() + " $*\" >> '" + calls +
                                   "'\n[ ! -e '" + unresumable + "' ]\n");
        ::chmod((root + "/" + program).c_str(), 0755);
    }
    const std::string updater = root + "/home/root/application/sbin/quor_update";
    fs::create_directories(fs::path(updater).parent_path());
    const auto record = [](const std::string& state, int n, const std::string& module) {
        return R"({"state":")" + state + R"(","size":)" + std::to_string(n) + R"(,"received":)" +
               std::to_string(n) + R"(,"module":")" + module + "\"}\n";
    };
    struct Case {
        const char* what;
        std::string script, record, calls;
    };
    const std::string rebooting = record("done", 9, "Rebooting");
    const std::string resumed = record("failed", 9, "Receiver resumed");
    const std::string refusedPackage = record("failed", 9, "Package refused: part base was changed");
    for (const Case& c : std::vector<Case>{
             {"rebooted", "printf '" + rebooting + "' > '" + progress + "'\n", rebooting, ""},
             {"resumed by itself", "printf '" + resumed + "' > '" + progress + "'\nexit 16\n", resumed, ""},
             {"its package refused", "printf '" + refusedPackage + "' > '" + progress + "'\nexit 1\n",
              refusedPackage, ""},
             {"failed", "printf '" + record("failed", 9, "") + "' > '" + progress + "'\nexit 65\n",
              record("failed", 0, "Receiver resumed: quor_update ended with 65"),
              "kestrin --resume brandel\n"},
             {"killed while upgrading", "kill -9 $$\n",
              record("failed", 0, "Receiver resumed: quor_update ended with 137"),
              "kestrin --resume brandel\n"},
             {"failed, the receiver not resumed",
              "touch '" + unresumable + "'\nprintf '" + record("failed", 9, "") + "' > '" + progress + "'\nexit 65\n",
              record("failed", 0,
                     "the receiver could not be resumed: quor_update ended with 65 (kestrin --resume brandel ended "
                     "with 1)"),
              "kestrin --resume brandel\nkestrin --resume brandel\nkestrin --resume brandel\n"},
             {"killed before its reboot",
              "printf '" + record("done", 9, "") + "' > '" + progress + "'\nkill -9 $$\n",
              record("done", 9, "Rebooting: quor_update ended with 137 before its reboot"), "reboot \n"}}) {
        fs::remove(calls);
        fs::remove(unresumable);
        // A copy of a killed run's package: gone once the run ends.
        fs::create_directories(root + "/tmp/quor_update.Ab12Cd");
        testsupport::writeFile(updater, "#!/bin/sh\n" + c.script);
        ::chmod(updater.c_str(), 0755);
        ASSERT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").code, 200) << c.what;
        // The record that says the board reboots is written before the reboot is called (a start
        // after it must not reboot again), and the copy may be gone before either: the call is
        // waited for too.
        const auto called = [&] { return fs::exists(calls) ? slurp(calls) : std::string(); };
        bool ended = false;
        for (int i = 0; i < 1200 && !ended; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = !fs::exists(root + "/tmp/quor_update.Ab12Cd") && slurp(progress) == c.record &&
                    called() == c.calls;
        }
        EXPECT_TRUE(ended) << c.what << ": " << slurp(progress);
        EXPECT_EQ(called(), c.calls) << c.what;
        EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, c.record) << c.what;
    }

    // One update at a time: while this calder's updater runs, another is refused with its state.
    const std::string hold = root + "/hold";
    testsupport::writeFile(hold, "");
    testsupport::writeFile(updater, "#!/bin/sh\nwhile [ -e '" + hold + "' ]; do sleep 0.05; done\nprintf '" +
                                        rebooting + "' > '" + progress + "'\n");
    ASSERT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").code, 200);
    const auto refused = ask("POST", "/receiver/utility/uploadfirmware", "");
    EXPECT_EQ(refused.code, 409);
    EXPECT_EQ(
        refused.details,
        R"(Another firmware update is running: {"state":"upgrading","size":0,"received":0,"module":""})");
    fs::remove(hold);
    for (int i = 0; i < 1200 && slurp(progress) != rebooting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Its end concluded, the next one starts.
    bool started = false;
    for (int i = 0; i < 200 && !started; ++i) {
        started = ask("POST", "/receiver/utility/uploadfirmware", "").code == 200;
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(started);
    for (int i = 0; i < 1200 && slurp(progress) != rebooting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// At start: an update that both calder and the updater left at "upgrading" is concluded as its end
// would have been; one whose updater still holds the update lock (not our child: an earlier
// calder, fld or a shell started it) is concluded as soon as that hold ends. What killed runs
// left goes.
TEST_F(ConfigurationFiles, AStartConcludesAnUpdateThatNoUpdaterRuns) {
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    const std::string folder = root + "/home/root/config/calder";
    const std::string progress = folder + "/update_progress.txt";
    const std::string upgrading = R"({"state":"upgrading","size":9,"received":3,"module":"GNSS firmware"})"
                                  "\n";
    // The end says how far the run had come.
    const std::string failed =
        R"({"state":"failed","size":0,"received":0,"module":"Receiver resumed: quor_update ended before it reported an end, during GNSS firmware with 3 of 9 bytes done"})"
        "\n";
    const auto resumes = [&] {
        std::size_t n = 0;
        for (const auto& command : runner.argumentVectors())
            n += command.size() == 5 && command[2] == "kestrin" && command[3] == "--resume" &&
                 command[4] == "brandel";
        return n;
    };
    const auto until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    };
    // An updater still runs: left to it while it holds the update lock, its folder and the
    // temporary of the progress record it is writing too.
    auto updater = std::make_unique<platform::UpdateLock>(platform::UpdateLock::take());
    ASSERT_TRUE(updater->held()) << updater->why();
    testsupport::writeFile(progress, upgrading);
    int lock = -1;
    const std::string running = zek::fs::make_held_folder(root + "/tmp/quor_update.XXXXXX", lock);
    ASSERT_FALSE(running.empty());
    testsupport::writeFile(folder + "/update_progress.txt.Wr1t3s", "{\"st");
    CConfigurationManager::concludeInterruptedUpdate();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(slurp(progress), upgrading);
    EXPECT_EQ(resumes(), 0u);
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(folder + "/update_progress.txt.Wr1t3s"));

    // It is killed: its folder goes, the record says failed, the receiver is resumed.
    ::close(lock);
    updater.reset();
    EXPECT_TRUE(until([&] { return slurp(progress) == failed && !fs::exists(running); })) << slurp(progress);
    EXPECT_TRUE(until([&] { return resumes() == 1; }));
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, failed);

    // A start removes the progress file's own temporaries, other names stay; a concluded update is
    // left as it is.
    testsupport::writeFile(folder + "/update_progress.txt.Ab12Cd", "{\"st");
    testsupport::writeFile(folder + "/update_progress.txt.keep", "x");
    const auto before = runner.argumentVectors().size();
    CConfigurationManager::concludeInterruptedUpdate();
    EXPECT_FALSE(fs::exists(folder + "/update_progress.txt.Ab12Cd"));
    EXPECT_TRUE(fs::exists(folder + "/update_progress.txt.keep"));
    EXPECT_EQ(runner.argumentVectors().size(), before);

    // A receiver an earlier conclusion could not resume: each start tries again (three times), and
    // the record says resumed only once it is.
    const std::string why = "quor_update ended with 65";
    const std::string unresumed =
        R"({"state":"failed","size":0,"received":0,"module":"the receiver could not be resumed: )" + why +
        R"x( (kestrin --resume brandel ended with 1)"})x" + "\n";
    testsupport::writeFile(progress, unresumed);
    runner.setStatus(1);
    std::size_t tried = resumes();
    CConfigurationManager::concludeInterruptedUpdate();
    EXPECT_EQ(resumes(), tried + 3);
    EXPECT_EQ(slurp(progress), unresumed);
    runner.setStatus(0);
    tried = resumes();
    CConfigurationManager::concludeInterruptedUpdate();
    EXPECT_EQ(resumes(), tried + 1);
    EXPECT_EQ(slurp(progress),
              R"({"state":"failed","size":0,"received":0,"module":"Receiver resumed: )" + why + "\"}\n");

    // While the earlier updater holds the lock, an update is refused with its state, and the
    // watch goes on: its end is concluded, then an update starts.
    updater = std::make_unique<platform::UpdateLock>(platform::UpdateLock::take());
    ASSERT_TRUE(updater->held());
    testsupport::writeFile(progress, upgrading);
    CConfigurationManager::concludeInterruptedUpdate();
    EXAMINED_PACKAGE_OR_SKIP();
    const auto refused = ask("POST", "/receiver/utility/uploadfirmware", "");
    EXPECT_EQ(refused.code, 409);
    EXPECT_EQ(refused.details,
              "Another firmware update is running: " + upgrading.substr(0, upgrading.size() - 1));
    EXPECT_EQ(slurp(progress), upgrading);
    // One that writes no record (the configuration pages' own upgrade): an earlier run's ended
    // record is not quoted as its state.
    const std::string ended = R"({"state":"done","size":9,"received":9,"module":"Rebooting"})"
                              "\n";
    testsupport::writeFile(progress, ended);
    EXPECT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").details,
              "Another firmware update is running");
    testsupport::writeFile(progress, upgrading);
    const auto resumed = resumes();
    updater.reset();
    EXPECT_TRUE(until([&] { return slurp(progress) == failed && resumes() == resumed + 1; }))
        << slurp(progress);
    // A lock that cannot be had at all: the refusal says why.
    const std::string run = root + "/var/run";
    fs::rename(run, run + ".away");
    testsupport::writeFile(run, "");
    const auto unlockable = ask("POST", "/receiver/utility/uploadfirmware", "");
    EXPECT_EQ(unlockable.code, 500);
    EXPECT_EQ(unlockable.details,
              "Unable to take the update lock: cannot open " + run + "/quor_update.lock: Not a directory");
    fs::remove(run);
    fs::rename(run + ".away", run);
    ASSERT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").code, 200);
    ASSERT_TRUE(until([&] { return slurp(progress).find("quor_update ended with 0") != std::string::npos; }));

    // A "done" that no updater followed with its reboot (killed in the wait before it; its writer
    // left the boot's marker): the board is rebooted, once. One written before the system's start
    // (no marker: every boot empties /var/run) had its reboot, whatever the clock says of either.
    const auto reboots = [&] {
        std::size_t n = 0;
        for (const auto& command : runner.argumentVectors())
            n += command.size() == 1 && command[0] == root + "/sbin/reboot";
        return n;
    };
    fs::create_directories(root + "/sbin");
    testsupport::writeFile(root + "/sbin/reboot", "#!/bin/sh\n");
    ::chmod((root + "/sbin/reboot").c_str(), 0755);
    const std::string done = R"({"state":"done","size":9,"received":9,"module":""})"
                             "\n";
    // As calder's start finds them: no watch of a calder that runs meets them first.
    const std::string marker = root + "/var/run/zek/quor_update.done";
    fs::create_directories(root + "/var/run/zek");
    CConfigurationManager::stopUpdateWatch();
    testsupport::writeFile(progress, done);
    testsupport::writeFile(marker, "");
    // Stamped far before the boot, as a clock set back after the write would show it.
    fs::last_write_time(progress, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10));
    CConfigurationManager::concludeInterruptedUpdate();
    EXPECT_EQ(reboots(), 1u);
    EXPECT_EQ(
        slurp(progress),
        R"({"state":"done","size":9,"received":9,"module":"Rebooting: quor_update ended before its reboot"})"
        "\n");
    CConfigurationManager::concludeInterruptedUpdate();
    EXPECT_EQ(reboots(), 1u);
    // The next boot: no marker, the record stamped after the boot as a clock behind at the start
    // would have it.
    CConfigurationManager::stopUpdateWatch();
    fs::remove(marker);
    testsupport::writeFile(progress, done);
    fs::last_write_time(progress, fs::file_time_type::clock::now() + std::chrono::hours(1));
    CConfigurationManager::concludeInterruptedUpdate();
    EXPECT_EQ(reboots(), 1u);
    EXPECT_EQ(slurp(progress), done);

    // A run that ended without its end where no watch saw it is concluded before the next starts.
    CConfigurationManager::stopUpdateWatch();
    testsupport::writeFile(progress, upgrading);
    const auto first = runner.argumentVectors().size();
    ASSERT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").code, 200);
    ASSERT_TRUE(until([&] { return slurp(progress).find("quor_update ended with 0") != std::string::npos; }));
    const auto commands = runner.argumentVectors();
    ASSERT_GE(commands.size(), first + 2);
    EXPECT_EQ(commands[first].back(), "brandel") << "the receiver resumed first";
    EXPECT_EQ(commands[first + 1][3], root + "/home/root/application/sbin/quor_update");
}

// The status file's path holding something else than a file is said for what it is; a start
// replaces it, a folder as well.
TEST_F(ConfigurationFiles, TheStatusPathAnsweredForWhatItHolds) {
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    const std::string progress = root + "/home/root/config/calder/update_progress.txt";
    fs::create_directories(fs::path(progress).parent_path());
    EXAMINED_PACKAGE_OR_SKIP();
    const auto make = [&](const std::string& kind) {
        fs::remove_all(progress);
        if (kind == "fifo")
            ASSERT_EQ(::mkfifo(progress.c_str(), 0600), 0);
        else if (kind == "dangling link")
            fs::create_symlink(root + "/nothing", progress);
        else
            fs::create_directories(progress + "/inside");
    };
    for (const auto& [kind, what] : std::vector<std::pair<std::string, std::string>>{
             {"fifo", "a FIFO"}, {"dangling link", "a link to nothing"}, {"folder", "a folder"}}) {
        make(kind);
        const auto status = ask("GET", "/receiver/utility/uploadFirmwareStatus", "");
        EXPECT_EQ(status.code, 500) << kind;
        EXPECT_EQ(status.details, "Unable to read update status file: its path holds " + what);
        EXPECT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").code, 200) << kind;
        for (int i = 0; i < 200 && slurp(progress).find("quor_update ended with 0") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(progress))) << kind;
        EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").code, 200) << kind;
    }
    fs::remove(progress);
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").details,
              "Unable to read update status file");
}

TEST(ConfigurationFilesDisk, AnUpdateOnAFullDiskIsRefusedAndTheLastStatusKept) {
    tmpfschild::expectPassesOnASmallTmpfs("ConfigurationFiles.DISABLED_FullDiskInTheChild");
}

// Runs only in the child that the test above starts: calder's configuration folder on a small
// tmpfs of its own, full.
TEST_F(ConfigurationFiles, DISABLED_FullDiskInTheChild) {
    const char* mounted = std::getenv(tmpfschild::kDirVariable);
    ASSERT_NE(mounted, nullptr) << "runs in the child only";
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    const std::string folder = root + "/home/root/config/calder";
    fs::remove_all(folder);
    fs::create_directory_symlink(mounted, folder);
    const std::string progress = folder + "/update_progress.txt";
    // A run that ended as it should (one without its end would be concluded first).
    const std::string last = R"({"state":"done","size":9,"received":9,"module":"Rebooting"})"
                             "\n";
    testsupport::writeFile(progress, last);
    EXAMINED_PACKAGE_OR_SKIP();
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, last);
    tmpfschild::fillUp(folder + "/fill");
    const auto started = runner.argumentVectors().size();

    const auto refused = ask("POST", "/receiver/utility/uploadfirmware", "");
    EXPECT_EQ(refused.code, 507);
    EXPECT_EQ(refused.details, "Not enough space");
    EXPECT_EQ(runner.argumentVectors().size(), started) << "the updater was started";
    EXPECT_EQ(slurp(progress), last);
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, last);
    for (const auto& entry : fs::directory_iterator(mounted))
        EXPECT_TRUE(entry.path().filename() == "fill" || entry.path().filename() == "update_progress.txt")
            << entry.path();

    // With room again the update starts at "upgrading".
    fs::remove(folder + "/fill");
    EXPECT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").code, 200);
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text.find("\"state\":\"done\""),
              std::string::npos);
    // The recorded updater ends at once; its conclusion still calls the runner, which ends here.
    for (int i = 0; i < 600 && slurp(progress).find("failed") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(slurp(progress).find("failed"), std::string::npos);
}

TEST(ConfigurationFilesDisk, AnUpdateEndTheFullDiskRefusesIsAnsweredAndWrittenWithRoomAgain) {
    tmpfschild::expectPassesOnASmallTmpfs("ConfigurationFiles.DISABLED_UnwrittenEndInTheChild");
}

// Runs only in the child that the test above starts, a process that has read no record yet:
// calder's configuration folder on a small tmpfs that the updater fills.
TEST_F(ConfigurationFiles, DISABLED_UnwrittenEndInTheChild) {
    const char* mounted = std::getenv(tmpfschild::kDirVariable);
    ASSERT_NE(mounted, nullptr) << "runs in the child only";
    platform::SystemCommandRunner runner;
    platform::setCommandRunner(&runner);
    const std::string folder = root + "/home/root/config/calder";
    fs::remove_all(folder);
    fs::create_directory_symlink(mounted, folder);
    const std::string progress = folder + "/update_progress.txt";
    const std::string calls = root + "/kestrin-calls";
    fs::create_directories(root + "/usr/bin");
    testsupport::writeFile(root + "/usr/bin/kestrin", "#!/bin/sh\necho \"$*\" >> '" + calls + "'\n");
    ::chmod((root + "/usr/bin/kestrin").c_str(), 0755);

    // A file without a record (an in-place write cut short) says nothing of how an update went.
    testsupport::writeFile(progress, "");
    const auto unknown = ask("GET", "/receiver/utility/uploadFirmwareStatus", "");
    EXPECT_EQ(unknown.code, 500);
    EXPECT_EQ(unknown.details, "Unable to read update status file");

    // The updater fills the disk, so that none of its records is taken, and ends saying so.
    const std::string updater = root + "/home/root/application/sbin/quor_update";
    fs::create_directories(fs::path(updater).parent_path());
    testsupport::writeFile(updater, "#!/bin/sh\nhead -c 4194304 /dev/zero > '" + std::string(mounted) +
                                        "/fill' 2>/dev/null\nexit 1\n");
    ::chmod(updater.c_str(), 0755);
    EXAMINED_PACKAGE_OR_SKIP();
    ASSERT_EQ(ask("POST", "/receiver/utility/uploadfirmware", "").code, 200);
    const std::string upgrading = R"({"state":"upgrading","size":0,"received":0,"module":""})"
                                  "\n";
    const std::string ended =
        R"({"state":"failed","size":0,"received":0,"module":"Receiver resumed: quor_update ended with 1"})"
        "\n";
    std::string status;
    for (int i = 0; i < 600 && status != ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text;
    }
    EXPECT_EQ(status, ended);
    EXPECT_EQ(slurp(progress), upgrading);  // whole: the record before the disk was full
    EXPECT_EQ(slurp(calls), "--resume brandel\n");

    // A start on the still full disk concludes the same way.
    CConfigurationManager::concludeInterruptedUpdate();
    const std::string before =
        R"({"state":"failed","size":0,"received":0,"module":"Receiver resumed: quor_update ended before it reported an end"})"
        "\n";
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, before);
    EXPECT_EQ(slurp(progress), upgrading);

    // With room again the file takes the end too.
    fs::remove(std::string(mounted) + "/fill");
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, before);
    EXPECT_EQ(slurp(progress), before);
    EXPECT_EQ(ask("GET", "/receiver/utility/uploadFirmwareStatus", "").text, before);
}

// Archives that bsdtar makes: only a plain fwinfo.json member is ever written.
class ArchiveMembers : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(work + "/src/pkg");
        fs::create_directories(work + "/out");
        testsupport::writeFile(work + "/src/fwinfo.json", R"({"version":"2.1"})");
        testsupport::writeFile(work + "/src/kernel.bin", std::string(30000, 'k'));
        testsupport::writeFile(work + "/src/pkg/fwinfo.json", "inner");
    }
    // bsdtar -c in src with the options and members; the archive path.
    std::string tar(const std::string& name, const std::string& options, const std::string& members) {
        const std::string archive = work + "/out/" + name;
        EXPECT_EQ(platform::commandRunner().runShell("cd " + platform::shellQuote(work + "/src") +
                                                     " && bsdtar -c " + options + " -f " +
                                                     platform::shellQuote(archive) + " " + members),
                  0);
        return archive;
    }
    int extract(const std::string& archive) {
        int result = 99;
        std::make_shared<ArchiveExtract>()->state_machine(archive, "fwinfo.json", result);
        return result;
    }
    testsupport::TempDir dir{"archive"};
    std::string work = dir.path();
};

TEST_F(ArchiveMembers, OnlyAPlainSmallMember) {
    PROGRAM_OR_SKIP(bsdtar, "bsdtar");
    const std::string out = work + "/out/fwinfo.json";
    EXPECT_EQ(extract(tar("good.tar", "--format ustar", "kernel.bin fwinfo.json pkg")), 0);
    EXPECT_EQ(slurp(out), R"({"version":"2.1"})");
    fs::remove(out);

    const struct {
        const char* name;
        std::string prepare;
        std::string options;
        std::string members;
        int result;
    } rows[] = {
        {"gzip.tar.gz", "", "-z", "fwinfo.json", -1},
        {"dotted.tar", "", "", "./fwinfo.json", 0},
        {"nested.tar", "", "", "pkg/fwinfo.json", 0},
        {"big.tar", "head -c 2097152 /dev/zero > fwinfo.json", "", "fwinfo.json", -1},
        {"symlink.tar", "rm -f fwinfo.json && ln -s ../../outside/x fwinfo.json", "", "fwinfo.json", -1},
        {"hardlink.tar", "rm -f fwinfo.json real && echo x > real && ln real fwinfo.json", "",
         "real fwinfo.json", -1},
    };
    fs::create_directories(work + "/outside");
    for (const auto& row : rows) {
        if (!row.prepare.empty()) {
            ASSERT_EQ(platform::commandRunner().runShell("cd " + platform::shellQuote(work + "/src") +
                                                         " && " + row.prepare),
                      0);
        }
        EXPECT_EQ(extract(tar(row.name, row.options, row.members)), row.result) << row.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << row.name;
        std::error_code ec;
        fs::remove(out, ec);
    }
    EXPECT_TRUE(fs::is_empty(work + "/outside"));
    EXPECT_FALSE(fs::exists(work + "/out/real"));
    EXPECT_EQ(extract(work + "/out/missing.tar"), -1);
    // An archive that ends in the member's data.
    testsupport::writeFile(work + "/src/fwinfo.json", std::string(20000, 'j'));
    const std::string whole = slurp(tar("cut.tar", "", "fwinfo.json"));
    testsupport::writeFile(work + "/out/cut2.tar", whole.substr(0, 5000));
    EXPECT_EQ(extract(work + "/out/cut2.tar"), -1);
}

TEST(LogSink, ReopensAtAnotherPath) {
    testsupport::TempDir dir{"logsink"};
    zek::log::log_config_t sink;
    sink.backend = zek::log::LOG_SINK_FILE;
    sink.level = zek::log::LOG_LEVEL_INFO;
    sink.pattern = "%l %v";
    sink.file_path = dir / "a.log";
    zek::log::init_logging(std::move(sink));
    zek::log::info(ZEK_LOG_LOC, "one");
    EXPECT_FALSE(zek::log::reopen_file(dir / "a.log/under/a/file"));
    zek::log::info(ZEK_LOG_LOC, "two");
    EXPECT_TRUE(zek::log::reopen_file(dir / "b.log"));
    zek::log::info(ZEK_LOG_LOC, "three");
    zek::log::debug(ZEK_LOG_LOC, "hidden");
    zek::log::init_logging(zek::log::get_null_config());
    EXPECT_EQ(slurp(dir / "a.log"), "info one\ninfo two\n");
    EXPECT_EQ(slurp(dir / "b.log"), "info three\n");
    EXPECT_FALSE(zek::log::reopen_file(dir / "c.log"));
}

}  // namespace
