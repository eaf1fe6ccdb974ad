// Client paths on the storage media: the checks, the resolution through the marker files, the
// containment of links, the protected targets, the file search and the update folder helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "Configurator.h"
#include "ErrorStruct.h"
#include "SettingsFile.h"
#include "TestSupport.h"
#include "common.h"
#include "config/config.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;

namespace {

// A board root with media_flash and media_sd mounted, and no USB medium.
class MediaTree : public ::testing::Test {
  protected:
    // The tree holds one example of each kind of link the checks must tell apart. Tests add or
    // replace markers on top of it, and since the fixture is built anew for each test, such
    // changes do not carry over.
    void SetUp() override {
        // The old root has to be read before it is replaced below, because TearDown puts this
        // value back for the tests that follow in the same process.
        oldRoot = platform::rootDir();
        // The temporary folder may itself be reached through a link. Expected paths are built from
        // this string and compared with resolved ones, so it must be in resolved form from the
        // start.
        root = fs::canonical(dir.path()).string();
        platform::setRootDirForTesting(root);
        for (const char* d : {"tmp", "mnt/flash/logs", "mnt/sd/a", "etc"}) fs::create_directories(root + "/" + d);
        // A marker holds the path as the board sees it, without the test root. The code under test
        // puts the root in front, so "/mnt/sd" resolves to root + "/mnt/sd".
        marker("media_flash", "/mnt/flash\n");
        marker("media_sd", "/mnt/sd\n");
        testsupport::writeFile(root + "/etc/passwd", "x");
        // This link leaves the test root altogether and points to the machine's real /etc. The
        // next one stays below the root but leaves the medium, so a check against the root alone
        // would let it through.
        fs::create_directory_symlink("/etc", root + "/mnt/sd/etc_link");
        fs::create_directory_symlink(root + "/etc", root + "/mnt/sd/root_etc");
        fs::create_directory_symlink(root + "/mnt/flash", root + "/mnt/sd/to_flash");
        fs::create_directory_symlink(root + "/mnt/sd/a", root + "/mnt/sd/to_a");
    }
    void TearDown() override { platform::setRootDirForTesting(oldRoot); }
    // Writes a marker file, replacing its text if it exists. The mode is set by an explicit chmod
    // because the umask would otherwise decide it, and the write bits for group and others
    // determine whether a marker is accepted.
    void marker(const std::string& name, const std::string& text, mode_t mode = 0644) {
        const std::string path = root + "/tmp/" + name;
        testsupport::writeFile(path, text);
        ::chmod(path.c_str(), mode);
    }
    std::string sd() const { return root + "/mnt/sd"; }

    testsupport::TempDir dir{"calderpaths"};
    std::string root, oldRoot;
};

// The exact detail texts that clients receive. The checks compare them whole, so rewording a
// message in the code needs the same change here.
const std::string kMount = "Invalid parameters: path should start with mountpoint";
const std::string kDot = "Invalid parameters: invalid field . or end /";
const std::string kDotDot = "Invalid parameters: invalid field ..";

TEST(PathValidity, ElementRules) {
    // An empty second value means the path is accepted. The first element must be a known name in
    // exact case, without a leading slash; an empty element, as in "media_sd//x" or after a
    // closing slash, is reported like a single dot.
    const std::pair<std::string, std::string> rows[] = {
        {"media_sd", ""},          {"media_sd/logs/day1", ""}, {"default/x", ""},
        {"media_sd/", kDot},       {"media_sd/./x", kDot},     {"media_sd//x", kDot},
        {"media_sd/a/../b", kDotDot}, {"/media_sd/x", kMount}, {"Media_SD/x", kMount},
        {"", kMount},              {"logmedia/x", kMount},      {"media_sd/..", kDotDot},
    };
    for (const auto& [path, details] : rows) {
        ErrorStructVector errors;
        EXPECT_EQ(checkPathValidity(path, errors), details.empty()) << path;
        if (details.empty()) {
            EXPECT_TRUE(errors.empty()) << path;
        } else {
            // ASSERT stops the test here if the list is empty, since errors[0] below would then
            // read past its end. The exact count also shows that a path is refused with one
            // record, not one for each broken rule.
            ASSERT_EQ(errors.size(), 1u) << path;
            EXPECT_EQ(errors[0].code, calder_errors::eBadRequest);
            EXPECT_EQ(errors[0].message, "Cannot satisfy the request");
            EXPECT_EQ(errors[0].details, details) << path;
        }
    }
}

// sanitizePath turns a client path into a real one in place. Elements that do not exist yet are
// allowed, since a client may name a file to be created; links are judged by the deepest folder
// that does exist.
TEST_F(MediaTree, SanitizeResolvesAndKeepsLinksInsideTheirMedium) {
    const std::string notAvailable = "Invalid parameters: mount point not available";
    const std::string invalid = "Invalid parameters: invalid path";
    // Only the first line of a marker counts. It is empty here, so the usable path on the second
    // line must not be picked up.
    marker("media_usb", "\n/mnt/usb\n");
    struct Row {
        std::string path, want, details;
    };
    const Row rows[] = {
        {"media_sd", sd(), ""},
        {"media_sd/a/new/file", sd() + "/a/new/file", ""},
        {"media_flash/logs", root + "/mnt/flash/logs", ""},
        {"default/x", root + "/tmp/x", ""},
        {"media_sd/to_a/x", sd() + "/to_a/x", ""},          // a link that stays inside
        {"media_sd/etc_link", sd() + "/etc_link", ""},      // the last element itself may be a link
        {"media_sd/etc_link/passwd", "", invalid},          // ... but nothing below it
        {"media_sd/root_etc/passwd", "", invalid},
        {"media_sd/root_etc/missing/deeper", "", invalid},  // deepest existing folder outside
        {"media_sd/to_flash/logs", "", invalid},            // another medium
        {"media_usb/x", "", notAvailable},                  // empty first line
    };
    for (const auto& row : rows) {
        ErrorStructVector errors;
        // A copy, because sanitizePath rewrites its argument on success and the row is still
        // needed for the comparison and the messages.
        std::string path = row.path;
        // Every row has to pass the syntax check first, so that a refusal below can only come from
        // the resolution.
        ASSERT_TRUE(checkPathValidity(path, errors)) << row.path;
        EXPECT_EQ(sanitizePath(path, errors), row.details.empty()) << row.path;
        if (row.details.empty()) {
            EXPECT_EQ(path, row.want);
        } else {
            EXPECT_EQ(path, row.path) << "a refused path stays as it was";
            ASSERT_EQ(errors.size(), 1u) << row.path;
            EXPECT_EQ(errors[0].details, row.details) << row.path;
        }
    }
    // An endpoint that reads through a final link tests it itself.
    EXPECT_FALSE(isInsideMedium("media_sd", sd() + "/etc_link"));
    // Unlike sanitizePath, isInsideMedium follows the last element too: to_a ends in a folder of
    // the same medium and passes, while etc_link does not.
    EXPECT_TRUE(isInsideMedium("media_sd", sd() + "/to_a"));
    EXPECT_TRUE(isInsideMedium("media_sd", sd()));
    // Resolved, this is root + "/mnt/sdcard", which begins with the same characters as root +
    // "/mnt/sd". Comparing plain string prefixes would accept it, so the comparison has to go by
    // whole path elements.
    EXPECT_FALSE(isInsideMedium("media_sd", sd() + "/../sdcard"));
    // No media_usb marker exists in this test, and without a mount point nothing counts as inside.
    EXPECT_FALSE(isInsideMedium("media_usb", sd()));
    EXPECT_TRUE(isInsideMedium("default", root + "/tmp/x"));
}

// Each row spoils the marker in one way and expects the medium to be treated as not mounted.
TEST_F(MediaTree, MarkersAreTrustedOnlyInTheirSafeForm) {
    struct Row {
        const char* name;
        std::function<void()> make;
    };
    const std::string sdText = "/mnt/sd\n";
    const Row rows[] = {
        {"missing", [&] { fs::remove(root + "/tmp/media_sd"); }},
        {"a link", [&] {
             // The link leads to a regular file with a valid text, so being a link is the only
             // reason left to refuse it.
             testsupport::writeFile(root + "/elsewhere", sdText);
             fs::remove(root + "/tmp/media_sd");
             fs::create_symlink(root + "/elsewhere", root + "/tmp/media_sd");
         }},
        {"a relative path", [&] { marker("media_sd", "mnt/sd\n"); }},
        {"group-writable", [&] { marker("media_sd", sdText, 0664); }},
        {"world-writable", [&] { marker("media_sd", sdText, 0646); }},
        {"a folder", [&] {
             fs::remove(root + "/tmp/media_sd");
             fs::create_directory(root + "/tmp/media_sd");
         }},
    };
    for (const auto& row : rows) {
        // The row before may have left a link or a folder under this name. Without the removal,
        // the next marker() would write through the link into the other file, or fail on the
        // folder.
        fs::remove_all(root + "/tmp/media_sd");
        row.make();
        // The start value shows that the call really empties the string. The return value is true
        // even without a usable marker, so callers must test the folder for emptiness instead.
        std::string folder = "unchanged";
        EXPECT_TRUE(getMountPointFromWildCard("media_sd", folder));
        EXPECT_EQ(folder, "") << row.name;
        ErrorStructVector errors;
        std::string path = "media_sd/x";
        EXPECT_FALSE(sanitizePath(path, errors)) << row.name;
    }
    // Names that are not plain find no marker, whatever lies there.
    std::string folder;
    EXPECT_EQ(getMountPointContentFromWildCard("../etc/passwd", folder), "");
    marker("logmedia", "/home/root/log\n");
    // Both the return value and the output argument carry the mount point, with the root in front.
    // The folder named in the marker does not exist here, so the lookup does not require it to.
    EXPECT_EQ(getMountPointContentFromWildCard("logmedia", folder), root + "/home/root/log");
    EXPECT_EQ(folder, root + "/home/root/log");
    EXPECT_EQ(getMountPointContentFromWildCard("default", folder), "") << "no special case for default";
}

TEST_F(MediaTree, MarkerOfAnotherUserIsNotTrusted) {
    // Only root may give a file away, so the test is skipped for ordinary users instead of
    // failing.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    marker("media_sd", "/mnt/sd\n");
    // Text and mode stay as in an accepted marker, which leaves the foreign owner as the only
    // difference.
    ASSERT_EQ(::chown((root + "/tmp/media_sd").c_str(), 65534, 65534), 0);
    std::string folder;
    getMountPointFromWildCard("media_sd", folder);
    EXPECT_EQ(folder, "");
}

// Protected are the marker files, the tmp folder that holds them and the mount points themselves,
// but not what lies below a mount point. A marker name is protected even while no such file
// exists, as media_usb shows.
TEST_F(MediaTree, ProtectedTargets) {
    marker("logmedia", "/mnt/flash\n");
    // A link on the medium that ends at a marker. Judged by its own location it would be an
    // ordinary file, so the check has to look at where it leads.
    fs::create_symlink(root + "/tmp/media_sd", sd() + "/marker_link");
    const std::pair<std::string, bool> rows[] = {
        {root + "/tmp/media_sd", true},     {root + "/tmp/media_usb", true},  {root + "/tmp/default", true},
        {root + "/tmp/logmedia", true},     {root + "/tmp/media_flash", true}, {root + "/tmp", true},
        {root + "/tmp/", true},             {sd(), true},                      {sd() + "/", true},
        {root + "/mnt/flash", true},        {sd() + "/a/../../sd", true},      {sd() + "/a", false},
        {root + "/tmp/x", false},           {sd() + "/marker_link", true},    {"", false},
    };
    // Spelling must not matter: "/a/../../sd" below the medium goes up to mnt and back down to sd,
    // the mount point itself. Closing slashes are ignored in the same way.
    for (const auto& [path, want] : rows) EXPECT_EQ(isProtectedPath(path), want) << path;
}

TEST_F(MediaTree, MatchedFiles) {
    const std::string logs = root + "/mnt/flash/logs";
    testsupport::writeFile(logs + "/calder.log", "x");
    testsupport::writeFile(logs + "/calder.log.old", "x");
    fs::create_directories(logs + "/sub");
    testsupport::writeFile(logs + "/sub/calder2.log", "x");
    testsupport::writeFile(root + "/etc/calder9.log", "x");
    // A link to a file is reported under its target's path, so the result can name a file outside
    // the searched folder. Callers that need containment have to test the results themselves.
    fs::create_symlink(root + "/etc/calder9.log", logs + "/calder_link.log");
    // The name of this link fits the pattern, but it leads to a folder. It must neither be listed
    // nor entered, or the recursive search would report calder2.log a second time.
    fs::create_directory_symlink(logs + "/sub", logs + "/calder_dir.log");
    const boost::regex pattern("^calder.*\\.log$");
    auto flat = zek::getMatchedFiles(logs, pattern, false);
    // Folders are read in no defined order, so the list is sorted before the comparison. The entry
    // below etc comes first because "/etc" sorts before "/mnt".
    flat.sort();
    EXPECT_EQ(flat, (std::list<fs::path>{root + "/etc/calder9.log", logs + "/calder.log"}));
    auto tree = zek::getMatchedFiles(logs, pattern, true);
    tree.sort();
    EXPECT_EQ(tree, (std::list<fs::path>{root + "/etc/calder9.log", logs + "/calder.log", logs + "/sub/calder2.log"}));
    EXPECT_TRUE(zek::getMatchedFiles(logs, boost::regex("calder"), false).empty()) << "the whole name must match";
    // A missing folder gives an empty list and no exception.
    EXPECT_TRUE(zek::getMatchedFiles(root + "/none", pattern, true).empty());
}

TEST(PathHelpers, InternalFlashAndBlanks) {
    EXPECT_TRUE(checkIsInternalFlash("media_sd/defaults/x"));
    EXPECT_TRUE(checkIsInternalFlash("default/x"));
    EXPECT_FALSE(checkIsInternalFlash("media_sd/x"));
    // Each blank gets a backslash of its own: the two between c and d become two escaped blanks,
    // not one.
    EXPECT_EQ(replaceEmptyValueOnPath("/a b/c  d"), fs::path("/a\\ b/c\\ \\ d"));
    EXPECT_EQ(replaceEmptyValueOnPath("/ab"), fs::path("/ab"));
    // Order is part of the comparison, so adding or moving a mount name means changing this line
    // as well.
    EXPECT_EQ(get_mount_points(), (std::vector<std::string>{"media_flash", "media_sd", "media_usb", "default"}));
}

// Adds a settings file to the media tree. The folder getters take no path and depend on the loaded
// settings, so load() comes first; the absolute paths in them end up below the test root.
class UpdateFolder : public MediaTree {
  protected:
    void load(const std::string& ini) { settings.load(dir / "calder.conf", ini); }
    SettingsFile settings;
};

// Asking for the folder also creates it, so the stat below needs no preparation.
TEST_F(UpdateFolder, CreatedPrivateAndSearchedByName) {
    load("[update]\nfolder = /tmp/calder-update\n[folders]\nssl = /home/root/ssl\n");
    const fs::path folder = getUpdateFolderPath();
    EXPECT_EQ(folder, fs::path(root + "/tmp/calder-update"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Group and others get no rights at all, so other users can neither list nor replace the
    // packages.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    testsupport::writeFile(folder / "pkg.itb", "x");
    fs::create_directories(folder / "sub");
    testsupport::writeFile(folder / "sub/inner.itb", "x");
    // A name is looked up as given below the update folder, and failing that by its last element
    // alone. "sub/inner.itb" is found as given; "sub/pkg.itb" is not, and falls back to "pkg.itb"
    // at the top. Paths that lead outside, absolute or through "..", are therefore reduced to a
    // name within the folder. The last row shows that a folder can be the result too.
    const std::pair<std::string, std::string> rows[] = {
        {"pkg.itb", "pkg.itb"},        {"sub/pkg.itb", "pkg.itb"},  {"/etc/pkg.itb", "pkg.itb"},
        {"../pkg.itb", "pkg.itb"},     {"sub/inner.itb", "sub/inner.itb"}, {"..", ""},
        {"none.itb", ""},              {"../sub", "sub"},
    };
    for (const auto& [name, want] : rows) {
        const auto found = findUpdateFile(name);
        EXPECT_EQ(found.has_value(), !want.empty()) << name;
        if (found) {
            EXPECT_EQ(*found, folder / want) << name;
        }
    }
    fs::path ssl;
    EXPECT_TRUE(getSSLCertificateFolder(ssl));
    EXPECT_EQ(ssl, fs::path(root + "/home/root/ssl"));
}

// The shipped folder lies in the board's own (root's, 0700): what stood there in its place, a link
// to a folder elsewhere or a folder open to others, is set aside before anything is made in it.
TEST_F(UpdateFolder, InTheBoardsOwnFolderOnlyOnceThatIsOurs) {
    // Two levels have to be right here, the zek folder and the update folder in it. The case with
    // tmp as parent does not exercise the upper one.
    load("[update]\nfolder = /var/run/zek/calder-update\n");
    const std::string own = root + "/var/run/zek";
    const fs::path expected = own + "/calder-update";
    fs::create_directories(root + "/elsewhere");
    fs::create_directories(root + "/var/run");
    // Three starting states for the zek folder: a link to elsewhere, a real folder that everyone
    // may write to and that already holds an update folder, and nothing at all. All three must end
    // in the same result.
    const std::function<void()> plants[] = {
        [&] { fs::create_directory_symlink(root + "/elsewhere", own); },
        [&] {
            // The inner folder is made before the mode is opened, so what is set aside is not
            // empty. The chmod is needed because the umask would normally take away the write bits
            // for others.
            fs::create_directories(own + "/calder-update");
            ::chmod(own.c_str(), 0777);
        },
        [] {},
    };
    for (const auto& plant : plants) {
        // remove_all deletes a link itself and not its target, so the elsewhere folder survives
        // for the check at the end of the round. The ".damaged" sibling goes too, so that no round
        // starts with leftovers of the one before.
        fs::remove_all(own);
        fs::remove_all(own + ".damaged");
        plant();
        EXPECT_EQ(getUpdateFolderPath(), expected);
        for (const std::string& folder : {own, expected.string()}) {
            struct stat st {};
            // lstat does not follow links. With stat, a link left in place would look like the
            // folder it points to and could pass the checks below.
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
            // The wider mask also covers the set-id and sticky bits, so the mode must be exactly
            // 0700.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        }
        // Anything found here would have been created through the planted link before it was set
        // aside.
        EXPECT_TRUE(fs::is_empty(root + "/elsewhere"));
    }
}

TEST_F(UpdateFolder, UnusableFolderFallsBackToTmp) {
    // A regular file in the place of a parent folder makes creation fail for root as well, which
    // missing write permission would not do.
    testsupport::writeFile(root + "/blocker", "x");
    load("[update]\nfolder = /blocker/update\n");
    EXPECT_EQ(getUpdateFolderPath(), fs::path(root + "/tmp"));
    // No ssl folder is configured in this test. The start value proves that the failed call
    // empties the path, so a caller that ignores the result does not go on with an old one.
    fs::path ssl = "x";
    EXPECT_FALSE(getSSLCertificateFolder(ssl));
    EXPECT_TRUE(ssl.empty());
}

}  // namespace
