/*
 * Checks reading and writing of the sensor bias file and the calibration passport file in a
 * scratch root directory. The fixture points the platform root and the configuration at that
 * directory before each test, and the functions under test find their folder through both. The
 * tests then place good, broken, missing or special files there and compare return values, output
 * arrays and the files left behind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuCalibFiles.h"
#include "platform/RootPath.h"
#include "TestSupport.h"

namespace {

struct CalibFiles : testing::Test {
    testsupport::TempDir dir{"imufiles"};
    std::string folder;
    // The root must be set before the configuration is used, because the configured folder is an
    // absolute path that has to land under the scratch directory and not in the real file system.
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        const std::string app = dir / "AppFwConfig.xml";
        testsupport::writeFile(
            app, "<config><velcor_config><imu_config_dir>/home/root/config/imu</imu_config_dir></velcor_config></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
        folder = dir.path() + "/home/root/config/imu";
    }
    void TearDown() override { platform::setRootDirForTesting(""); }
    void biasFile(const std::string& text) {
        testsupport::writeFile(folder + "/imubias.toml", text);
    }
};

}  // namespace

TEST_F(CalibFiles, BiasFileCases) {
    struct Case {
        const char* file;
        XMImuSensorType sensor;
        bool ok;
        double values[3];
    };
    // A value that none of the files holds, so a refused read that still wrote part of its output
    // shows up.
    const double untouched = 42.0;
    // An array must have three elements: two, or a bare number, are refused. Inside a full array
    // an element that is no number reads as 0 and the read still succeeds, and integers are taken
    // as doubles.
    for (const Case& c : {
             Case{"gyro_bias = [0.001, -0.002, 0.0005]\n", kXMImuSensorType_Gyro, true, {0.001, -0.002, 0.0005}},
             Case{"gyro_bias = [0.001, -0.002, 0.0005]\n", kXMImuSensorType_Acc, false, {}},
             Case{"incl_bias = [0.1, 0.2]\n", kXMImuSensorType_Incl, false, {}},
             Case{"incl_bias = 0.1\n", kXMImuSensorType_Incl, false, {}},
             Case{"accl_bias = [0.5, \"x\", -0.25]\n", kXMImuSensorType_Acc, true, {0.5, 0.0, -0.25}},
             Case{"accl_bias = [1, 2, 3]\n", kXMImuSensorType_Acc, true, {1.0, 2.0, 3.0}},
             Case{"gyro_bias = [0.001, \n", kXMImuSensorType_Gyro, false, {}},
             Case{"gyro_bias = [1.0, 2.0, 3.0]\n", static_cast<XMImuSensorType>(3), false, {}},
         }) {
        biasFile(c.file);
        double b[3] = {untouched, untouched, untouched};
        EXPECT_EQ(imufiles::readSensorBiases(c.sensor, b), c.ok) << c.file;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b[i], c.ok ? c.values[i] : untouched) << c.file << i;
        }
    }
}

TEST_F(CalibFiles, WritingABiasKeepsTheRestAndRefusesABrokenFile) {
    biasFile("gyro_bias = [0.001, -0.002, 0.0005]\n[other]\nkept = \"yes\"\n");
    const double acc[3] = {0.25, -0.5, 1.0};
    ASSERT_TRUE(imufiles::writeSensorBiases(kXMImuSensorType_Acc, acc));
    double b[3];
    ASSERT_TRUE(imufiles::readSensorBiases(kXMImuSensorType_Gyro, b));
    // The gyro values survive a write of the accelerometer ones, so the write merges into the file
    // instead of replacing it.
    EXPECT_EQ(b[1], -0.002);
    ASSERT_TRUE(imufiles::readSensorBiases(kXMImuSensorType_Acc, b));
    EXPECT_EQ(b[2], 1.0);
    EXPECT_NE(testsupport::readFile(folder + "/imubias.toml").find("kept = "), std::string::npos);

    // A file that does not parse is refused and stays byte for byte as it was, since rewriting it
    // would lose whatever it still holds.
    const std::string broken = "gyro_bias = [0.001,\n";
    biasFile(broken);
    EXPECT_FALSE(imufiles::writeSensorBiases(kXMImuSensorType_Acc, acc));
    EXPECT_EQ(testsupport::readFile(folder + "/imubias.toml"), broken);

    std::filesystem::remove(folder + "/imubias.toml");
    ASSERT_TRUE(imufiles::writeSensorBiases(kXMImuSensorType_Incl, acc)) << "a missing file is created";
    ASSERT_TRUE(imufiles::readSensorBiases(kXMImuSensorType_Incl, b));
    EXPECT_EQ(b[0], 0.25);
    EXPECT_FALSE(imufiles::writeSensorBiases(static_cast<XMImuSensorType>(7), acc));
}

TEST_F(CalibFiles, Passport) {
    // The pattern i * 7 modulo 256 repeats after 256 bytes, so neighbouring bytes differ and a
    // shifted or cut copy would not compare equal; byte 37, for instance, is 259 - 256 = 3.
    std::vector<unsigned char> psp(954);
    for (std::size_t i = 0; i < psp.size(); ++i) {
        psp[i] = static_cast<unsigned char>(i * 7);
    }
    unsigned char buffer[1024];
    EXPECT_EQ(imufiles::readCalibPassportFile(buffer, sizeof buffer), 0u) << "no file";
    EXPECT_FALSE(imufiles::writeCalibPassportFile(psp.data(), 954)) << "the folder does not exist";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(imufiles::writeCalibPassportFile(psp.data(), 954));
    ASSERT_EQ(imufiles::readCalibPassportFile(buffer, sizeof buffer), 954u);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 954), psp);
    // A buffer smaller than the file limits the read to its own size, and the count returned is
    // what was stored, not the file's length.
    EXPECT_EQ(imufiles::readCalibPassportFile(buffer, 100), 100u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/imuclb.psp.tmp"));
}

// A FIFO at the passport's side file, or at the bias file itself, holds no write or read.
TEST_F(CalibFiles, AFifoAtTheirNamesHoldsNothing) {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder + "/imuclb.psp.tmp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder + "/imubias.toml").c_str(), 0600), 0);
    const unsigned char psp[4] = {1, 2, 3, 4};
    double biases[3] = {1.0, 2.0, 3.0};
    // Opening a FIFO for one direction normally blocks until the other end is opened, so the calls
    // run on another thread where the test can time their wait.
    auto done = std::async(std::launch::async, [&] {
        return std::make_pair(imufiles::writeCalibPassportFile(psp, 4),
                              imufiles::readSensorBiases(kXMImuSensorType_Gyro, biases));
    });
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
        // On Linux, opening a FIFO for both reading and writing supplies both ends at once, which
        // releases a blocked open. Without it the get() below would hang, and so would the
        // future's destructor, which waits for its task. The descriptors stay open until the task
        // has ended.
        const int a = ::open((folder + "/imuclb.psp.tmp").c_str(), O_RDWR | O_NONBLOCK);
        const int b = ::open((folder + "/imubias.toml").c_str(), O_RDWR | O_NONBLOCK);
        done.get();
        ::close(a);
        ::close(b);
        FAIL() << "it waited on a FIFO";
    }
    const auto [written, read] = done.get();
    EXPECT_TRUE(written);
    EXPECT_FALSE(read);
    unsigned char back[8] = {};
    EXPECT_EQ(imufiles::readCalibPassportFile(back, sizeof back), 4u);
}

TEST_F(CalibFiles, NoFolderKeyTouchesNothing) {
    const std::string app = dir / "Empty.xml";
    testsupport::writeFile(app, "<config/>");
    // Loading a second configuration replaces the one from SetUp, so the folder key is gone for
    // the calls below.
    ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
    double b[3] = {1, 2, 3};
    const double z[3] = {0, 0, 0};
    unsigned char buffer[8];
    EXPECT_FALSE(imufiles::readSensorBiases(kXMImuSensorType_Gyro, b));
    EXPECT_FALSE(imufiles::writeSensorBiases(kXMImuSensorType_Gyro, z));
    EXPECT_FALSE(imufiles::writeCalibPassportFile(buffer, 8));
    EXPECT_EQ(imufiles::readCalibPassportFile(buffer, 8), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder));
}
