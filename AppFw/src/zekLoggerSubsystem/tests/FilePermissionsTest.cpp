/*
 * Checks how permission texts, decimal numbers and std::filesystem::perms convert into each other,
 * and that setPermissions changes a file for a known text but leaves it alone for an unknown one.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zekLoggerSubsystem/FilePermissions.h"

using namespace zeklog;
namespace fs = std::filesystem;

TEST(FilePermissions, TextsOfTheTableAndOthers) {
    const struct {
        const char* text;
        // Zero bits mean that the text is refused. Matching is exact, so a missing leading zero, a
        // capital letter or a leading blank makes a text unknown.
        unsigned bits;
    } cases[] = {{"public_dir", 0775}, {"private_file", 0640}, {"private_dir", 0770}, {"public_file", 0664},
                 {"0600", 0600},       {"0640", 0},            {"755", 0},           {"0666", 0},
                 {"", 0},              {"Public_dir", 0},      {" 0644", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<unsigned>(stringToPerms(c.text)), c.bits) << c.text;
    }
    // Pins the number of entries, so adding or removing a text in the table means changing this
    // line too.
    EXPECT_EQ(getPermissionMap().size(), 11u);
}

TEST(FilePermissions, Renderings) {
    EXPECT_EQ(permsToOctal(fs::perms(0600)), "0600");
    // The result is a "0" followed by the octal digits without padding, so 0070 gives "070" and no
    // bits give "00". Bits above 0777 are dropped, as 04755 shows.
    EXPECT_EQ(permsToOctal(fs::perms(0070)), "070");
    EXPECT_EQ(permsToOctal(fs::perms(0007)), "07");
    EXPECT_EQ(permsToOctal(fs::perms::none), "00");
    EXPECT_EQ(permsToOctal(fs::perms(04755)), "0755");
    EXPECT_EQ(permsToString(fs::perms(0640)), "rw-r-----");
    EXPECT_EQ(permsToString(fs::perms(0775)), "rwxrwxr-x");
    EXPECT_EQ(permsToString(fs::perms::none), "---------");
    EXPECT_EQ(octalToPerms(770), fs::perms(0770));
    EXPECT_EQ(octalToPerms(1755), fs::perms(0755));
    // The decimal digits are read as octal digits, and a digit above 7 keeps its low three bits: 8
    // gives 0 and 9 gives 1.
    EXPECT_EQ(octalToPerms(8), fs::perms::none);
    EXPECT_EQ(octalToPerms(9), fs::perms(01));
    EXPECT_EQ(octalToPerms(640), fs::perms(0640));
}

TEST(FilePermissions, SetPermissionsAppliesKnownTextsAndRefusesOthers) {
    testsupport::TempDir dir{"perms"};
    const std::string file = dir / "f";
    testsupport::writeFile(file, "x");
    EXPECT_TRUE(setPermissions(file, "private_file"));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
    // An unknown text would clear every bit; it leaves the file as it was.
    EXPECT_FALSE(setPermissions(file, "0666"));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(setPermissions(dir / "missing", "public_file"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Error setting permissions: ", 0), 0u) << err;
    // A failure must print exactly one line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}
