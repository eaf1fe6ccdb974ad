#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlantedShapes.h"
#include "TestSupport.h"
#include "apps/Startup.h"
#include "framework/Auth.h"
#include "framework/Log.h"
#include "framework/Service.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
namespace fs = std::filesystem;

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OrvelleAdvancedPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        fs::create_directories(dir.path() + "/var/run/orvelle/spool");
        service = std::make_unique<fw::Service>(fw::Settings::fromText(
            R"({"service": {"api": "fastcgi"}, "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"},
                "media_root": "media", "redis_port": )" +
            std::to_string(redisPort) + "}}"));
        service->setSpoolFolder(dir.path() + "/var/run/orvelle/spool");
        service->mountSynchronous(orvelle::apps::SitePages(), "/config(.*)", 1);
        // Recorders of the board's programs: arguments and standard input, a status as told.
        for (const char* program : {"/etc/nat_setup.sh", "/usr/sbin/lighttpd_set_passwd.sh", "/usr/sbin/chpasswd",
                                    "/etc/erase/erase-partition"})
            stub(program, "n=$(basename \"$0\"); echo \"$* $( [ \"$n\" = chpasswd ] && cat)\" >> \"" + dir.path() +
                              "/calls-$n\"; exit $(cat \"" + dir.path() + "/status-$n\" 2>/dev/null || echo 0)");
        stub("/usr/bin/cryptpw", "exec openssl passwd -6 -stdin");
    }
    void TearDown() override { platform::setRootDirForTesting(""); }

    void stub(const std::string& boardPath, const std::string& body) {
        const std::string path = dir.path() + boardPath;
        fs::create_directories(fs::path(path).parent_path());
        testsupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string calls(const std::string& name) const {
        const std::string path = dir.path() + "/calls-" + name;
        return fs::exists(path) ? testsupport::readFile(path) : std::string();
    }
    void clearCalls() {
        for (const char* n : {"nat_setup.sh", "lighttpd_set_passwd.sh", "chpasswd", "erase-partition"})
            fs::remove(dir.path() + "/calls-" + n);
    }

    fw::Context post(fw::FormValues values) {
        fw::Context c;
        c.request.method = "POST";
        c.request.path = "/config/settings/advanced";
        c.request.environment["REQUEST_URI"] = c.request.path;
        c.request.post = std::move(values);
        service->handle(c, &apps);
        return c;
    }

    testsupport::TempDir dir{"orvelle-advanced"};
    int redisPort = testsupport::freeLoopbackPort();
    std::unique_ptr<fw::Service> service;
    std::map<const void*, std::unique_ptr<fw::Application>> apps;
};

TEST_F(OrvelleAdvancedPageTest, SwitchesWriteOnlyWhatChangedAndRunTheRulesOnceForRemoteAccess) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> stored;
        fw::FormValues ticked;
        std::map<std::string, std::string> after;
        bool rules;
        bool reboot;
    };
    const std::vector<Case> cases = {
        {"nothing changes", {{"system/remote/ssh_enabled", "yes"}}, {{"remoteSshEnabled", "y"}},
         {{"system/remote/ssh_enabled", "yes"}, {"system/remote/icmp_enabled", "<none>"}}, false, false},
        {"only the persistent log", {}, {{"persistentSysLog", "y"}},
         {{"syslogd/persistent", "yes"}, {"system/remote/ssh_enabled", "<none>"}}, false, true},
        {"SSH and ICMP", {}, {{"remoteSshEnabled", "y"}, {"remoteIcmpEnabled", "y"}},
         {{"system/remote/ssh_enabled", "yes"}, {"system/remote/icmp_enabled", "yes"}, {"system/remote/web_enabled", "<none>"}},
         true, false},
        {"upper-case YES is off and stays unwritten", {{"system/remote/ssh_enabled", "YES"}}, {},
         {{"system/remote/ssh_enabled", "YES"}}, false, false},
        {"debug 3 counts as on; cleared it stores 0", {{"debug/seriald", "3"}}, {}, {{"debug/seriald", "0"}}, false, false},
        {"ticked it stores 5", {{"debug/seriald", "0"}}, {{"pellard", "y"}}, {{"debug/seriald", "5"}}, false, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir.path() + "/var/lib/spc");
        fs::remove(util::FlagFolder() + "/orvelle_reboot_flag");
        clearCalls();
        for (const auto& [k, v] : c.stored) {
            if (k == "debug/seriald")
                util::Spc::Set(k, std::stoi(v));
            else
                util::Spc::Set(k, v);
        }
        fw::FormValues values = c.ticked;
        values.push_back({"submit", "Save"});
        const std::string page = post(values).response.body;
        EXPECT_TRUE(holds(page, "Success: The form values were saved.")) << c.what;
        util::Spc::FlushReadCache();
        for (const auto& [k, v] : c.after) {
            std::string value;
            SPC_PAR_T type = 0;
            EXPECT_EQ(util::Spc::Get(k, value, type) ? value : "<none>", v) << c.what << ": " << k;
        }
        EXPECT_EQ(calls("nat_setup.sh"), c.rules ? "web_advanced \n" : "") << c.what;
        EXPECT_EQ(util::IsRebootRequired(), c.reboot) << c.what;
    }
    // The page shows what is stored: debug 3 ticks the box, "YES" does not.
    util::Spc::Set("debug/seriald", 3);
    util::Spc::Set("system/remote/web_enabled", "YES");
    const std::string page = post({{"submit", "nothing of ours"}}).response.body;
    EXPECT_TRUE(holds(page, "<h2 id=\"config_page_title\">Advanced Configuration Options</h2>"));
    EXPECT_FALSE(holds(page, "The form values were"));
    EXPECT_TRUE(holds(page, "Unknown data partition information"));  // not ext2/3/4 here
}

TEST_F(OrvelleAdvancedPageTest, WebPasswordStoresTheDigestAndRunsTheScriptsInOrder) {
    const std::string password = "se\"cr$`et";
    const std::string page =
        post({{"passwordWeb", password}, {"passwordConfirmWeb", password}, {"submit", "Save Web Password"}}).response.body;
    EXPECT_TRUE(holds(page, "Success: The form values were saved.")) << page;
    EXPECT_EQ(util::Spc::GetString("webman/digest/admin"),
              fw::DigestAuth::md5Hex("admin:Meshtra Configuration Tool:" + password));
    EXPECT_EQ(calls("lighttpd_set_passwd.sh"), " \n");
    EXPECT_EQ(calls("nat_setup.sh"), "web_advanced \n");
    EXPECT_FALSE(holds(page, password));

    clearCalls();
    struct Case {
        const char* what;
        std::string password, confirm, message, fieldError;
    };
    for (const Case& c : std::vector<Case>{
             {"differ", "abcdef", "abcdeg", "Invalid values: The form values were not saved.", "Passwords do not match"},
             {"four letters", "abcd", "abcd", "Invalid values: The form values were not saved.", "Invalid length; minimum 5"},
             {"both empty", "", "", "Invalid values: The form values were not saved.", "Invalid length; minimum 5"}}) {
        const std::string refused =
            post({{"passwordWeb", c.password}, {"passwordConfirmWeb", c.confirm}, {"submit", "Save Web Password"}})
                .response.body;
        EXPECT_TRUE(holds(refused, c.message)) << c.what;
        EXPECT_TRUE(holds(refused, "<span class=\"cppcms_error_msg\">" + c.fieldError)) << c.what;
        EXPECT_EQ(util::Spc::GetString("webman/digest/admin"),
                  fw::DigestAuth::md5Hex("admin:Meshtra Configuration Tool:" + password))
            << c.what;
    }
    EXPECT_EQ(calls("lighttpd_set_passwd.sh") + calls("nat_setup.sh"), "");
}

TEST_F(OrvelleAdvancedPageTest, RootPasswordHashGoesToChpasswdAndAFailureIsReported) {
    const std::string page =
        post({{"passwordRoot", "tr0ub4dor"}, {"passwordConfirmRoot", "tr0ub4dor"}, {"submit", "Save Root Password"}})
            .response.body;
    EXPECT_TRUE(holds(page, "Success: The form values were saved.")) << page;
    const std::string hash = util::Spc::GetString("system/digest/root");
    ASSERT_EQ(hash.rfind("$6$", 0), 0u) << hash;
    EXPECT_EQ(calls("chpasswd"), "--encrypted root:" + hash + "\n");
    EXPECT_EQ(calls("nat_setup.sh"), "web_advanced \n");
    // The hash verifies the typed password.
    const std::string salt = hash.substr(3, hash.find('$', 3) - 3);
    EXPECT_EQ(util::ShellCommand("echo tr0ub4dor | openssl passwd -6 -salt " + salt + " -stdin", 4096), hash + "\n");

    struct Case {
        const char* what;
        std::string password, confirm, message;
    };
    clearCalls();
    for (const Case& c : std::vector<Case>{
             {"four letters", "abcd", "abcd", "Invalid values: The form values were not saved."},
             {"last letter differs", "abcdef", "abcdeg", "Save error: The form values were not saved."}}) {
        const std::string refused =
            post({{"passwordRoot", c.password}, {"passwordConfirmRoot", c.confirm}, {"submit", "Save Root Password"}})
                .response.body;
        // The view shows only the web password's form: the root one's field errors stay unseen.
        EXPECT_TRUE(holds(refused, c.message)) << c.what;
    }
    EXPECT_EQ(calls("chpasswd"), "");
    EXPECT_EQ(util::Spc::GetString("system/digest/root"), hash);

    // chpasswd failing: the store keeps the new hash, the page says the save failed.
    testsupport::writeFile(dir.path() + "/status-chpasswd", "1\n");
    const std::string failed =
        post({{"passwordRoot", "second-one"}, {"passwordConfirmRoot", "second-one"}, {"submit", "Save Root Password"}})
            .response.body;
    EXPECT_TRUE(holds(failed, "Save error: The form values were not saved."));
    EXPECT_NE(util::Spc::GetString("system/digest/root"), hash);
    EXPECT_FALSE(calls("chpasswd").empty());
}

TEST_F(OrvelleAdvancedPageTest, BackupAndDownloadsAreAttachments) {
    fs::create_directories(dir.path() + "/etc/zek");
    testsupport::writeFile(dir.path() + "/etc/zek/barcode_asn", "123\n");
    util::Spc::Set("debug/seriald", 5);
    util::Spc::Set("gain", 1.5f);
    util::Spc::Set("net/hostname", "abc");
    const fw::Context backup = post({{"submit", "Backup Configuration"}});
    EXPECT_EQ(backup.response.header("Content-disposition"), "attachment; filename=\"Config_123.txt\"");
    EXPECT_EQ(backup.response.body.substr(0, backup.response.body.find("\"net/hostname\"")),
              "\"debug/seriald\",\"5\", i\n\"gain\",\"1.5\", f\n");
    EXPECT_TRUE(holds(backup.response.body, "\"net/hostname\",\"abc\", s\n"));

    // The system log, line by line with a last line feed; the host name in the file name.
    util::Spc::Set("net/hostname", "");
    fs::create_directories(dir.path() + "/var/log");
    testsupport::writeFile(dir.path() + "/var/log/messages", "one\ntwo");
    const fw::Context log = post({{"submit", "Download"}});
    EXPECT_EQ(log.response.header("Content-disposition"), "attachment; filename=\"stellanquor_syslog_.txt\"");
    EXPECT_EQ(log.response.body, "one\ntwo\n");

    // The deployer's archive byte for byte, then removed.
    const std::string archive = std::string("\x1f\x8b\x08\0bin\r\nary", 13);
    fs::create_directories(dir.path() + "/tmp");
    testsupport::writeFile(dir.path() + "/tmp/deployer.tgz", archive);
    stub("/usr/bin/logdeployer", "echo /tmp/deployer.tgz");
    const fw::Context sent = post({{"submit", "Download log"}});
    EXPECT_EQ(sent.response.header("Content-disposition"), "attachment; filename=\"deployer.tgz\"");
    EXPECT_EQ(sent.response.body, archive);
    EXPECT_FALSE(fs::exists(dir.path() + "/tmp/deployer.tgz"));
    stub("/usr/bin/logdeployer", "echo 'no logs <b>'");
    const std::string missing = post({{"submit", "Download log"}}).response.body;
    EXPECT_TRUE(holds(missing, "no logs &lt;b&gt;"));
}

// The deployer's archive is made in /tmp, every account's: what stands at the name it gives that is
// no regular file of its own is not sent (nor waited on, nor followed), and the page says so.
TEST_F(OrvelleAdvancedPageTest, TheDeployerArchiveIsSentOnlyAsItsOwnFile) {
    testsupport::TempDir elsewhere{"orvelle-elsewhere"};
    const testsupport::Outside outside(elsewhere.path());
    fs::create_directories(dir.path() + "/tmp");
    ASSERT_EQ(::chmod((dir.path() + "/tmp").c_str(), 01777), 0);
    const std::string archive = dir.path() + "/tmp/deployer.tgz";
    stub("/usr/bin/logdeployer", "printf /tmp/deployer.tgz");
    std::vector<std::string> said;
    fw::log::setSink(
        [&said](fw::log::Level, std::string_view, std::string_view text) { said.emplace_back(text); });
    for (const testsupport::Shape shape : testsupport::plantedShapes()) {
        SCOPED_TRACE(testsupport::shapeName(shape));
        fs::remove_all(archive);
        if (!outside.plant(shape, archive))
            continue;  // no device node without the right to make one
        said.clear();
        const fw::Context sent = testsupport::withoutWaiting(
            [&] {
                return post({{"submit", "Download log"}});
            },
            {archive});
        EXPECT_EQ(sent.response.header("Content-disposition"), "");
        EXPECT_TRUE(holds(sent.response.body, "/tmp/deployer.tgz")) << "the page shows the tool's answer";
        EXPECT_NE(std::find_if(said.begin(), said.end(),
                               [&](const std::string& l) {
                                   return holds(l, archive + " ") && holds(l, ": not sent");
                               }),
                  said.end());
        outside.expectUntouched();
    }
    fw::log::setSink(nullptr);
}

TEST_F(OrvelleAdvancedPageTest, ErasingPartitionsAndAllConfiguration) {
    const std::string partition = post({{"eraseWhich", "erase_data"}, {"submit", "ErasePartition"}}).response.body;
    EXPECT_TRUE(holds(partition, "Success: The data partition was erased. Reboot now."));
    EXPECT_EQ(calls("erase-partition"), "data \n");
    EXPECT_TRUE(util::IsRebootRequired());
    testsupport::writeFile(dir.path() + "/status-erase-partition", "3\n");
    EXPECT_TRUE(holds(post({{"eraseWhich", "erase_log"}, {"submit", "ErasePartition"}}).response.body,
                         "Error: Failure erasing log partition."));
    post({{"submit", "ErasePartition"}});
    EXPECT_EQ(calls("erase-partition"), "data \nlog \n");

    // "All": the store server at the port of our settings is told, in its own request form, to dump
    // into the board's own folder, then to quit; the dump files go.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(redisPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(listener, 4);
    std::string received;
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        bool answered = false;
        char buffer[512];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
            if (!answered)
                answered = ::write(fd, "+OK\r\n", 5) == 5;
        }
        ::close(fd);
    });
    fs::create_directories(dir.path() + "/home/root/config");
    testsupport::writeFile(dir.path() + "/home/root/config/dump.rdb", "x");
    const std::string all = post({{"eraseType", "erase_all"}, {"submit", "Erase"}}).response.body;
    server.join();
    ::close(listener);
    EXPECT_TRUE(holds(all, "Success: The form values were saved."));
    const std::string folder = dir.path() + "/var/run/zek";
    EXPECT_EQ(received, "*4\r\n$6\r\nCONFIG\r\n$3\r\nSET\r\n$3\r\ndir\r\n$" + std::to_string(folder.size()) +
                            "\r\n" + folder + "\r\n*1\r\n$4\r\nQUIT\r\n");
    EXPECT_FALSE(fs::exists(dir.path() + "/home/root/config/dump.rdb"));
}

}  // namespace
