#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "PlantedShapes.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "zek_util/Daemon.h"
#include "zek_util/GlobalLock.h"
#include "zek_util/System.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Shape;

class ZekUtilFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root());
        platform::setRootDirForTesting(root());
    }
    void TearDown() override { platform::setRootDirForTesting(""); }
    std::string root() const { return dir.path() + "/root"; }

    testsupport::TempDir dir{"zek-util"};
    testsupport::Outside outside{dir.path() + "/elsewhere"};
};

// The Assembly SN is written afresh beside its file and renamed: whatever stands at either name
// goes aside with a line, nothing waits on it and nothing outside the root is written.
TEST_F(ZekUtilFilesTest, TheAssemblySnSaveSetsAsideWhatStandsAtItsNames) {
    const std::string file = root() + "/etc/zek/barcode_asn";
    int serial = 0;
    for (const std::string& at : {file + ".tmp", file}) {
        for (const Shape shape : testsupport::plantedShapes()) {
            SCOPED_TRACE(testsupport::shapeName(shape) + " at " + at);
            fs::remove_all(root() + "/etc/zek");
            if (!outside.plant(shape, at))
                continue;  // no device node without the right to make one
            const std::string asn = "SQ7777777" + std::to_string(serial++);
            std::string note;
            EXPECT_TRUE(testsupport::withoutWaiting(
                [&] { return zek_util::system::SetBarcodeASN(asn, &note); }, {at}));
            EXPECT_EQ(zek_util::system::GetBarcodeASN(), asn);
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            EXPECT_NE(note.find(at + " "), std::string::npos) << note;
            EXPECT_NE(note.find("set aside as " + at + ".damaged"), std::string::npos) << note;
            outside.expectUntouched();
        }
    }
    std::string note = "kept";
    EXPECT_FALSE(zek_util::system::SetBarcodeASN("two\nlines", &note));
    EXPECT_EQ(note, "an assembly SN is one line");
}

// The daemon's pid file is made afresh too; what stood there is never written through.
TEST_F(ZekUtilFilesTest, ThePidFileIsWrittenAfreshWhateverStandsAtItsName) {
    const std::string file = root() + "/var/run/probe.daemon.pid";
    for (const Shape shape : testsupport::plantedShapes()) {
        SCOPED_TRACE(testsupport::shapeName(shape));
        fs::remove_all(root() + "/var/run");
        if (!outside.plant(shape, file))
            continue;
        char name[] = "probe";
        char* argv[] = {name, nullptr};
        zek_util::Daemon daemon(1, argv);
        daemon.pidfile("probe");
        EXPECT_TRUE(testsupport::withoutWaiting([&] { return daemon.runningOk(false); }, {file}));
        EXPECT_EQ(zek_util::readPidNumber(file), static_cast<long>(::getpid()));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        outside.expectUntouched();
    }
}

// A lock at a fixed name in a folder every account can write: what another account put there is
// refused with a line, never waited on, followed or written, and left as it stands.
TEST_F(ZekUtilFilesTest, ALockInASharedFolderIsTakenOnlyOnARegularFileOfItsOwn) {
    fs::create_directories(root() + "/tmp");
    ASSERT_EQ(::chmod((root() + "/tmp").c_str(), 01777), 0);
    const std::string file = root() + "/tmp/modem.lock";
    for (const Shape shape : testsupport::plantedShapes()) {
        SCOPED_TRACE(testsupport::shapeName(shape));
        fs::remove_all(file);
        if (!outside.plant(shape, file))
            continue;
        const fs::file_type planted = fs::symlink_status(file).type();
        zek_util::GlobalLock lock("/tmp/modem.lock");
        EXPECT_FALSE(testsupport::withoutWaiting([&] { return lock.lock(); }, {file}));
        EXPECT_EQ(lock.note().rfind(file + " ", 0), 0u) << lock.note();
        EXPECT_NE(lock.note().find(": no lock taken"), std::string::npos) << lock.note();
        EXPECT_EQ(fs::symlink_status(file).type(), planted);
        outside.expectUntouched();
    }
    fs::remove_all(file);
    zek_util::GlobalLock fresh("/tmp/modem.lock");
    EXPECT_TRUE(fresh.lock());
    EXPECT_EQ(fresh.note(), "");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
