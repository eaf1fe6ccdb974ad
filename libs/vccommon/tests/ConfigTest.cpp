#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/config.h"
#include "platform/RootPath.h"

namespace stdfs = std::filesystem;
using zek::config;

namespace {

// A working folder and a root folder of the test's own; the program is called "vcprobe".
class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd_ = stdfs::current_path();
        stdfs::create_directories(cwd_.path());
        stdfs::current_path(cwd_.path());
        platform::setRootDirForTesting(root_.path());
    }
    void TearDown() override {
        stdfs::current_path(oldCwd_);
        platform::setRootDirForTesting("");
    }

    int run(config& conf, std::vector<const char*> args, bool tine = false) {
        args.insert(args.begin(), "/opt/app/bin/vcprobe");
        return conf.init(static_cast<int>(args.size()), args.data(), tine);
    }
    std::string etcConf() {
        stdfs::create_directories(root_ / "etc/vcprobe");
        return root_ / "etc/vcprobe/vcprobe.conf";
    }

    testsupport::TempDir cwd_{"vccwd"};
    testsupport::TempDir root_{"vcroot"};
    stdfs::path oldCwd_;
};

}  // namespace

TEST_F(ConfigFixture, WithoutAnyFileTheTreeHoldsOptionsAndDefaults) {
    config conf;
    conf.add_option("-p", "--port", "port", 4000).add_option("-i", "--ip", "address", std::string("127.0.0.1"));
    conf.add_option("-f", "--file", "package").add_option("-x", "--extract", "extract only", false);
    EXPECT_EQ(run(conf, {"-f", "/tmp/a.fit"}), config::ACTION_START);
    EXPECT_EQ(conf.get<int>("port"), 4000);
    EXPECT_EQ(conf.get<std::string>("ip"), "127.0.0.1");
    EXPECT_EQ(conf.get<std::string>("file"), "/tmp/a.fit");
    EXPECT_FALSE(conf.get<bool>("extract"));
    EXPECT_EQ(conf.get<std::string>("opcode"), "start");
    EXPECT_FALSE(conf.has_value("log.path"));
    EXPECT_EQ(conf.get_conf_path(), "");
    EXPECT_FALSE(conf.tree().get_optional<std::string>("log.severity"));
}

TEST_F(ConfigFixture, OptionsLieOverTheFile) {
    testsupport::writeFile(cwd_ / "vcprobe.conf", "port=1\nname=file\n[log]\npath=/var/log\nseverity=info\n");
    config conf;
    conf.add_option("-p", "--port", "port", 4000).add_option("-n", "--name", "name");
    conf.add_option("-x", "--x", "flag", false);
    ASSERT_EQ(run(conf, {"-v", "debug", "-x"}, false), config::ACTION_START);
    EXPECT_EQ(conf.get_conf_path(), (stdfs::path(cwd_.path()) / "vcprobe.conf").string());
    EXPECT_EQ(conf.get<int>("port"), 4000);  // a default beats the file
    EXPECT_EQ(conf.get<std::string>("name"), "file");
    EXPECT_EQ(conf.get<std::string>("log.severity"), "debug");
    EXPECT_EQ(conf.get<std::string>("log.path"), "/var/log");
    EXPECT_TRUE(conf.get<bool>("x"));
}

TEST_F(ConfigFixture, StopLoadsNothing) {
    testsupport::writeFile(cwd_ / "vcprobe.conf", "a=1\n");
    for (const char* word : {"stop", "start", "restart"}) {
        config conf;
        const int action = run(conf, {word}, true);
        EXPECT_EQ(action, std::string(word) == "stop" ? config::ACTION_STOP : config::ACTION_START) << word;
        EXPECT_EQ(conf.has_value("a"), std::string(word) != "stop") << word;
    }
}

TEST_F(ConfigFixture, ExplicitConfigFile) {
    testsupport::writeFile(cwd_ / "vcprobe.conf", "searched=1\n");
    const std::string missing = cwd_ / "missing.conf";
    {
        config conf;
        try {
            run(conf, {"--config", missing.c_str()}, true);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to find configuration: " + missing);
        }
    }
    {
        config conf;
        EXPECT_EQ(run(conf, {"-c", missing.c_str()}, false), config::ACTION_START);
        EXPECT_FALSE(conf.has_value("searched"));  // no search after an explicit file
        EXPECT_EQ(conf.get<std::string>("config"), missing);
    }
    testsupport::writeFile(cwd_ / "broken.conf", "[unclosed\n");
    config conf;
    EXPECT_ANY_THROW(run(conf, {"-c", (cwd_ / "broken.conf").c_str()}, false));
}

TEST_F(ConfigFixture, SearchSkipsBrokenCandidatesAndEndsInEtc) {
    testsupport::writeFile(cwd_ / "vcprobe.conf", "[unclosed\n");
    testsupport::writeFile(etcConf(), "[s]\nk=etc\n");
    config conf;
    ASSERT_EQ(run(conf, {}, true), config::ACTION_START);
    EXPECT_EQ(conf.get_conf_path(), etcConf());
    EXPECT_EQ(conf.get<std::string>("s.k"), "etc");

    stdfs::remove(etcConf());
    config none;
    try {
        run(none, {}, true);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Unable to find configuration at: " + (cwd_ / "vcprobe.conf") + ", ", 0), 0u) << text;
        EXPECT_NE(text.find("/etc/vcprobe/vcprobe.conf, " + etcConf()), std::string::npos) << text;
    }
}

TEST_F(ConfigFixture, ParamsAndValues) {
    testsupport::writeFile(cwd_ / "vcprobe.conf", "top=1\nblank=\n[log]\npath=/l\nseverity=warn\n");
    config conf;
    run(conf, {});
    EXPECT_EQ(conf.get_params_map("log", false), (config::params_map_t{{"path", "/l"}, {"severity", "warn"}}));
    EXPECT_EQ(conf.get_params_map("log", true),
              (config::params_map_t{{"log.path", "/l"}, {"log.severity", "warn"}}));
    config::params_map_t out{{"path", "kept"}};
    EXPECT_EQ(conf.get_params("log", out, false), 1u);
    EXPECT_EQ(out.at("path"), "kept");
    EXPECT_EQ(conf.get_params("nothing", out, false), 0u);
    EXPECT_TRUE(conf.get_params_map("empty", true).empty());
    EXPECT_EQ(conf.get_params_map("", false).at("log.path"), "/l");
    EXPECT_TRUE(conf.has_value("log"));
    EXPECT_TRUE(conf.has_value("log.path"));
    EXPECT_TRUE(conf.has_value("blank"));  // an empty text
    EXPECT_FALSE(conf.has_value("log.nothing"));
    EXPECT_THROW(conf.get<int>("nothing"), std::exception);
    EXPECT_THROW(conf.get<int>("log.path"), std::exception);

    testsupport::writeFile(cwd_ / "vcprobe.conf", "top=2\n");
    EXPECT_EQ(conf.reinit(false), config::ACTION_START);
    EXPECT_EQ(conf.get<int>("top"), 2);
    EXPECT_FALSE(conf.has_value("log"));
}

TEST_F(ConfigFixture, ReinitNeedsAParsedCommandLine) {
    config conf;
    try {
        conf.reinit(false);
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Nothing parsed, no arguments are available.");
    }
}

TEST_F(ConfigFixture, NumberForms) {
    struct Case {
        const char* text;
        int expected;
    } ints[] = {{"42", 42}, {"0x1F", 31}, {"0X10", 16}, {"0b101", 5}, {"0B11", 3}, {"017", 15}, {"0", 0}, {"-8", -8}};
    for (const auto& c : ints) {
        config conf;
        conf.add_option("-n", "--num", "n", 1);
        run(conf, {"-n", c.text});
        EXPECT_EQ(conf.get<int>("num"), c.expected) << c.text;
    }
    for (const char* bad : {"12a", "0x", "09", "0b2", "99999999999", "1.5"}) {
        config conf;
        conf.add_option("-n", "--num", "n", 1);
        try {
            run(conf, {"-n", bad});
            ADD_FAILURE() << bad << " accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("Failed to parse '") + bad + "' as number"),
                      std::string::npos)
                << e.what();
        }
    }
    config reals;
    reals.add_option("-d", "--d", "d", 0.5).add_option("-f", "--f", "f", 1.5f);
    run(reals, {"-d", "2.5e3"});
    EXPECT_EQ(reals.get<double>("d"), 2500.0);
    EXPECT_EQ(reals.get<float>("f"), 1.5f);
    for (const char* bad : {"0x10", "0b1", "abc"}) {
        config conf;
        conf.add_option("-d", "--d", "d", 0.5);
        EXPECT_ANY_THROW(run(conf, {"-d", bad})) << bad;
    }
    config unknown;
    EXPECT_ANY_THROW(run(unknown, {"--nope"}));
}

namespace {

struct Probe {
    int status;
    std::string out;
};

Probe runProbe(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
               const std::string& root) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::TempDir outDir("vcprobeout");
    // The child starts in `cwd`: run it through a shell that changes folder first.
    std::string line = "cd " + cwd + " && exec";
    for (const auto& a : argv) {
        line += " '" + a + "'";
    }
    testsupport::ChildProcess child({"/bin/sh", "-c", line}, {{"ZEK_ROOT", root}, {"ASAN_OPTIONS", "detect_leaks=0"}}, outDir.path());
    const auto status = child.wait(std::chrono::seconds(60));
    return {status.value_or(-1), child.out()};
}

}  // namespace

TEST(VcConfigProcess, HelpAndVersionEndTheProgram) {
    testsupport::TempDir dir("vcprobe");
    const Probe help = runProbe(VCCOMMON_CONFIG_PROBE, {"--help"}, dir.path(), dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("shows help message and exits"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--log.severity"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("action="), std::string::npos) << help.out;

    const Probe version = runProbe(VCCOMMON_CONFIG_PROBE, {"--version"}, dir.path(), dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "1.0\n");
}

TEST(VcConfigProcess, FindsItsFileBesideTheExecutableFolder) {
    // bin/<name> finds etc/<name>/<name>.conf beside bin; the working folder wins over it and
    // it wins over <root>/etc.
    testsupport::TempDir dir("vcprobe");
    stdfs::create_directories(dir / "bin");
    stdfs::create_directories(dir / "etc/vcprobe");
    stdfs::create_directories(dir / "root/etc/vcprobe");
    stdfs::create_directories(dir / "work");
    stdfs::copy_file(VCCOMMON_CONFIG_PROBE, dir / "bin/vcprobe");
    testsupport::writeFile(dir / "etc/vcprobe/vcprobe.conf", "[from]\nwhere=exe\n");
    testsupport::writeFile(dir / "root/etc/vcprobe/vcprobe.conf", "[from]\nwhere=root\n");

    Probe p = runProbe(dir / "bin/vcprobe", {"-p", "0b11"}, dir / "work", dir / "root");
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.out.find("conf=" + (dir / "etc/vcprobe/vcprobe.conf")), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("from.where=exe\n"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("port=3\n"), std::string::npos) << p.out;

    testsupport::writeFile(dir / "work/vcprobe.conf", "[from]\nwhere=cwd\n");
    p = runProbe(dir / "bin/vcprobe", {}, dir / "work", dir / "root");
    EXPECT_NE(p.out.find("from.where=cwd\n"), std::string::npos) << p.out;

    stdfs::remove(dir / "work/vcprobe.conf");
    stdfs::remove(dir / "etc/vcprobe/vcprobe.conf");
    p = runProbe(dir / "bin/vcprobe", {}, dir / "work", dir / "root");
    EXPECT_NE(p.out.find("from.where=root\n"), std::string::npos) << p.out;
}
