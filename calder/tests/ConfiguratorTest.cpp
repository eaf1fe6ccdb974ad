// The settings object: lookups with defaults and cache, identity, paths and the administrator
// password.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "Configurator.h"
#include "LogCapture.h"
#include "common.h"
#include "config/config.h"
#include "constants.h"

namespace {

// Runs the one process-wide settings object on a configuration written by each test. The settings
// get a plain pointer to it, so the fixture has to keep the configuration alive as long as they
// may use it.
class ConfiguratorTest : public ::testing::Test {
  protected:
    // Loads an INI text as the program's configuration and hands it to the settings object.
    void load(const std::string& ini) {
        testsupport::writeFile(dir / "calder.conf", ini);
        config = std::make_unique<zek::config>();
        // Kept in a named string so that the pointer in argv stays valid during init.
        const std::string path = dir / "calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config->init(3, argv, true);
        // Drops what earlier lookups or set_conf_value left behind. A second load in the same test
        // would otherwise be answered with old values.
        settings().clear();
        settings().set_config(config.get());
    }
    static Configurator& settings() { return Configurator::instance(); }
    // The configuration is destroyed with the fixture, while the settings object lives on and must
    // not keep pointing at it.
    void TearDown() override { settings().set_config(nullptr); }

    testsupport::TempDir dir{"calderconf"};
    std::unique_ptr<zek::config> config;
};

TEST_F(ConfiguratorTest, LookupsDefaultsAndTheCache) {
    load("[service]\nbad=80x\nplus=+80\nbig=4294967296\n[tolk]\nhost=127.0.0.1\n");
    LogCapture log;
    EXPECT_EQ(settings().get_int("service.http_port", 9003), 9003);
    EXPECT_EQ(settings().get_int("service.http_port", 9003), 9003);
    // Two lookups give two warnings, so falling back to the default does not silence later ones.
    EXPECT_EQ(log.count("warning Config key not found: service.http_port"), 2);
    // Digits followed by other text are refused as a whole: 80x gives the default 7, not 80. A
    // leading plus is accepted, and 4294967296 does not fit an int and gives the default too.
    EXPECT_EQ(settings().get_int("service.bad", 7), 7);
    EXPECT_EQ(log.count("error Exception: stoi: no conversion on 128 with 80x"), 1);
    EXPECT_EQ(settings().get_int("service.plus", 7), 80);
    EXPECT_EQ(settings().get_int("service.big", 7), 7);
    // A value set at run time is found although the file has no such key, and it wins over the
    // caller's default of 86400.
    settings().set_conf_value("CookieExpireTime", "600");
    EXPECT_EQ(settings().get_int("CookieExpireTime", 86400), 600);
    std::string host;
    EXPECT_TRUE(settings().get_string("tolk.host", host, "localhost"));
    EXPECT_EQ(host, "127.0.0.1");
    // The return value says whether the key was found; the output string is filled with the
    // default either way.
    EXPECT_FALSE(settings().get_string("tolk.none", host, "d"));
    EXPECT_EQ(host, "d");
    EXPECT_EQ(settings().getPathFromConfig("tolk.none"), "");
    settings().set_conf_value("files.ips_ctrl", "/does/not/exist");
    // The path is returned as configured, whether or not anything exists there.
    EXPECT_EQ(settings().getPathFromConfig("files.ips_ctrl"), "/does/not/exist");
    // Both sides are compared in canonical form, since the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(settings().getConfigFileAbsDir(), std::filesystem::canonical(dir.path()).string());
}

TEST_F(ConfiguratorTest, IdentityFromTheReceiverDescription) {
    // Without the receiver-id tool the id is "none" and the description is none.toml.
    testsupport::writeFile(dir / "none.toml",
                           "[receiver]\nname=\"A.1\"\nvendor=\"V\"\nserial_number=\"S1\"\n[system_board]\nrevision=\"2.0\"\n"
                           "[peripheral]\nradio=\"SATEL TR9\"\n");
    load("[params]\nrcv_model=Stellan Quor\n[folders]\nrcv_config=" + dir.path() + "\n");
    EXPECT_EQ(settings().get_receiver_id(), "none");
    // Name and revision are joined by an underscore and their dots become underscores too: "A.1"
    // and "2.0" give A_1_2_0.
    EXPECT_EQ(settings().get_board_model(), "A_1_2_0");
    EXPECT_EQ(settings().get_receiver_vendor(), "V");
    EXPECT_EQ(settings().get_sn(), "S1");
    EXPECT_TRUE(settings().isStellanQuor());
    EXPECT_EQ(zek::getModemModel(), "SATELTR489");

    std::filesystem::remove(dir / "none.toml");
    load("[folders]\nrcv_config=" + dir.path() + "\n");
    // With no description both parts are empty and just the joining underscore is left. The
    // earlier model is not remembered, because load clears the cache.
    EXPECT_EQ(settings().get_board_model(), "_");
    EXPECT_FALSE(settings().isStellanQuor());
}

TEST_F(ConfiguratorTest, CookieSecretIsConfiguredOrDrawnOncePerProcess) {
    load("[auth]\ncookie_secret=from-the-file\n");
    EXPECT_EQ(settings().get_cookie_secret(), "from-the-file");
    // A missing key and an empty one both count as not configured, so a secret is drawn in either
    // case.
    for (const char* ini : {"[auth]\n", "[auth]\ncookie_secret=\n"}) {
        load(ini);
        const std::string drawn = settings().get_cookie_secret();
        EXPECT_EQ(drawn.size(), 23u) << ini;
        EXPECT_NE(drawn, zek::calder::constants::DEFAULT_COOKIE_SECRET);
        // Both calls must agree; a secret drawn anew per call would not match anything made with
        // the one before.
        EXPECT_EQ(settings().get_cookie_secret(), drawn) << "one secret for the whole process";
    }
}

TEST_F(ConfiguratorTest, PasswordIsAHashAndNoneIsBuiltIn) {
    // No file configured: nothing is stored, and without a configured default no password logs in.
    load("[params]\n");
    // With no password file there is nowhere to store the password, so setting it reports failure.
    EXPECT_FALSE(settings().set_admin_password("new-one"));
    EXPECT_TRUE(settings().is_password_default());
    EXPECT_FALSE(settings().check_admin_password(""));
    EXPECT_FALSE(settings().check_admin_password("mirvex"));

    const std::string file = dir / "password";
    load("[params]\nadmin_password=first-pw\n[files]\npassword_location=" + file + "\n");
    // The file does not exist yet, so the configured password is the one in force and counts as
    // the default.
    EXPECT_TRUE(settings().is_password_default());
    EXPECT_TRUE(settings().check_admin_password("first-pw"));
    EXPECT_FALSE(settings().check_admin_password("other"));

    // An old MD5 file logs in once, then is a salted hash.
    testsupport::writeFile(file, zek::md5HashHex("old-pw"));
    EXPECT_FALSE(settings().is_password_default());
    EXPECT_FALSE(settings().check_admin_password("wrong"));
    // A failed login must leave the file as it is. Only the successful one below replaces the
    // digest.
    EXPECT_EQ(testsupport::readFile(file), zek::md5HashHex("old-pw"));
    EXPECT_TRUE(settings().check_admin_password("old-pw"));
    const std::string stored = testsupport::readFile(file);
    EXPECT_EQ(stored.front(), '$') << stored;
    EXPECT_EQ(stored.find(zek::md5HashHex("old-pw")), std::string::npos);
    EXPECT_TRUE(settings().check_admin_password("old-pw"));
    EXPECT_FALSE(settings().check_admin_password("old-pw2"));

    // The digest followed by a line end verifies nothing.
    testsupport::writeFile(file, zek::md5HashHex("first-pw") + "\n");
    EXPECT_FALSE(settings().check_admin_password("first-pw"));
    // It does not count as the default either, although the digest was made from the default
    // password.
    EXPECT_FALSE(settings().is_password_default());

    // Storing writes the whole file, owner-only.
    ASSERT_TRUE(settings().set_admin_password("first-pw"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps just the permission bits, as st_mode holds the file type as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The stored password equals the configured one, so it is the default again even though a file
    // now exists.
    EXPECT_TRUE(settings().is_password_default());
    // Asked on every request: hashed once per change of the file, not per call.
    const auto before = settings().hashChecks();
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(settings().is_password_default());
    }
    EXPECT_EQ(settings().hashChecks(), before);
    ASSERT_TRUE(settings().set_admin_password("changed"));
    EXPECT_FALSE(settings().is_password_default());
    EXPECT_FALSE(settings().is_password_default());
    // Storing "changed" costs no check, the first question after it costs one, and the second is
    // answered from the kept result.
    EXPECT_EQ(settings().hashChecks(), before + 1);
    EXPECT_TRUE(settings().check_admin_password("changed"));
}

}  // namespace

// A marker in /tmp is only read, never opened for writing: a regular file of ours that is no link,
// its first line. Whatever another account can put at its name in a folder everyone may write is
// refused with a line, at once, and never followed or waited on; a huge file is read only as far
// as one line may reach.
TEST_F(ConfiguratorTest, TheLogMediumMarkerIsReadByTheRuleOfTheSharedFolder) {
    namespace fs = std::filesystem;
    const std::string shared = dir / "tmp";
    // The mode is set separately because the process's umask may take bits away when a folder is
    // created. The sticky, world-writable mode is the usual one of /tmp.
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    const std::string marker = shared + "/logmedia";
    const std::string outside = dir / "outside";
    const std::string node = dir / "zero";
    LogCapture log;

    testsupport::writeFile(marker, "/home/root/log\r\nsecond\n");
    // The line ends before its carriage return, and the second line is ignored.
    EXPECT_EQ(Configurator::read_logmedia_file(marker), "/home/root/log");
    ::chmod(marker.c_str(), 0400);
    EXPECT_EQ(Configurator::read_logmedia_file(marker), "/home/root/log") << "read, not written";
    fs::remove(marker);
    EXPECT_EQ(Configurator::read_logmedia_file(marker), "");
    // A missing marker is logged without a reason in brackets, unlike the refusals below.
    EXPECT_EQ(log.count("warning File not Open: " + marker), 1);

    // Each row puts one unwanted thing at the marker's name and gives the reason expected in the
    // log. plant returns false when the setup is not possible, and the row is then skipped.
    const struct {
        const char* what;
        std::function<bool()> plant;
        const char* why;
    } rows[] = {
        {"a FIFO", [&] { return ::mkfifo(marker.c_str(), 0666) == 0; }, "is no regular file"},
        {"a link to a file outside", [&] { return ::symlink(outside.c_str(), marker.c_str()) == 0; },
         "is a symbolic link"},
        {"a second name of a file outside", [&] { return ::link(outside.c_str(), marker.c_str()) == 0; },
         "is linked to another name"},
        {"a folder", [&] { return fs::create_directory(marker); }, "is no regular file"},
        {"a link to a device node",
         [&] {
             return (fs::exists(node) || ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0) &&
                    ::symlink(node.c_str(), marker.c_str()) == 0;
         },
         "is a symbolic link"},
        {"another account's file",
         [&] {
             const passwd* nobody = ::getpwnam("nobody");
             testsupport::writeFile(marker, "/elsewhere\n");
             return ::geteuid() == 0 && nobody != nullptr && ::chown(marker.c_str(), nobody->pw_uid, 0) == 0;
         },
         "belongs to another account"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Written afresh for each row and its time noted afterwards, so that any write through a
        // link would show in the content or the time.
        testsupport::writeFile(outside, "/outside/folder\n");
        ::chmod(outside.c_str(), 0644);
        const auto outsideTime = fs::last_write_time(outside);
        fs::remove_all(marker);
        if (!row.plant()) {
            continue;  // a device node or another owner needs root
        }
        const std::string line = "warning File not Open: " + marker + " (" + row.why + ")";
        // Several rows share a reason, the FIFO and the folder for example, so the line may
        // already be in the log. The check is therefore for one more than before.
        const int before = log.count(line);
        // For the FIFO this also shows that the call does not wait: a blocking open for reading
        // would hang here, as nobody writes to it.
        EXPECT_EQ(Configurator::read_logmedia_file(marker), "");
        EXPECT_EQ(log.count(line), before + 1) << log.text();
        // symlink_status looks at the link itself, so a planted link counts as present whatever it
        // points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(marker))) << "left where it is";
        EXPECT_EQ(testsupport::readFile(outside), "/outside/folder\n");
        EXPECT_EQ(fs::last_write_time(outside), outsideTime);
        fs::remove_all(marker);
    }

    // 3 GB that hold no line end: one marker line's worth is read.
    testsupport::writeFile(marker, "/home/root/log");
    // Extending the file fills it with zero bytes, so no line end follows the path.
    fs::resize_file(marker, 3ull << 30);
    const std::string line = Configurator::read_logmedia_file(marker);
    EXPECT_EQ(line.rfind("/home/root/log", 0), 0u);
    EXPECT_LE(line.size(), 4096u);
}

TEST_F(ConfiguratorTest, MountPointsFromTheKernelsTable) {
    LogCapture log;
    EXPECT_TRUE(Configurator::is_mount_point("/proc"));
    // The name is compared as text: /proc is a mount point, but the same folder with a slash at
    // its end is not found.
    EXPECT_FALSE(Configurator::is_mount_point("/proc/"));
    EXPECT_FALSE(Configurator::is_mount_point("/no/such/mount"));
    EXPECT_EQ(log.count("warning Mount point not found /no/such/mount"), 1);
}
