// /par/imu: the calibration as the IMU library reports it and the streams' statistics.
#include <string>

#include <Poco/Util/Application.h>
#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "TestTerminal.h"
#include "imuSubsystem/ImuSubsystem.h"
#include "tolkInterpreter/PrintParNodes.h"

namespace {

// The IMU nodes need a running application with the IMU subsystem in it, so the fixture builds
// both for each test. No sensor delivers samples here.
class PrintParImu : public ::testing::Test {
  protected:
    void SetUp() override {
        printtest::loadConfig();
        app.addSubsystem(imu);
    }
    std::string answer(const std::string& path, int verbose = 0) { return printtest::printedAt(term, path, verbose); }

    // Poco allows one Application object at a time and makes it reachable through
    // Application::instance(). As a fixture member it is gone before the next test creates its
    // own.
    struct App : Poco::Util::Application {};
    App app;
    ImuSubsystem* imu = new ImuSubsystem;  // owned by the application
    TestTerminal term;
};

}  // namespace

TEST_F(PrintParImu, CalibrationBeforeAnyProcedure) {
    // These are the values of a subsystem on which no calibration was started, hence the state
    // NotLaunched beside error=ok. The passport is 1272 equal letters and is built here to keep
    // the text readable.
    EXPECT_EQ(answer("/par/imu/calib", 1),
              "0:={cfg={alt=0.0,date=2000-01-01,lat=0.00000,mode=temp,rotang=360.000,time=12:00:00},error=ok,passport=" +
                  std::string(1272, 'A') +
                  ",psp={init=new},state=NotLaunched,usrbias=\"gyro = [0.000,0.000,0.000], accl = "
                  "[0.000,0.000,0.000], "
                  "incl = [0.000,0.000,0.000]\"}");
    const std::string all = answer("/par/imu", 1);
    // Compares positions in one text, which fixes the order of the two children: calib first.
    EXPECT_LT(all.find("calib="), all.find("test=")) << all;
}

// Checks the empty tree first, then the formatting of a record filled by hand, since the fixture
// has no way to feed a sample through the tree.
TEST_F(PrintParImu, StreamStatistics) {
    // Before the first sample every leaf is empty.
    EXPECT_EQ(answer("/par/imu/test/imu/received"), "0:");
    EXPECT_EQ(answer("/par/imu/test/incl/temperature"), "0:");
    // The inclinometer has no rotation leaf, so the path is unknown and gives 3, unlike a known
    // leaf without data, which gives 0 and no text.
    EXPECT_EQ(answer("/par/imu/test/incl/rotation"), "3:");
    EXPECT_EQ(answer("/par/imu/test/imu/rotation/x"), "3:");

    ImuSensorReader::ImuDebugInfo info;
    info.received = 120;
    info.lost = 2;
    info.twin = 1;
    info.delta = 15;
    // This is 4294967292, and srctime below is also above 2147483647. Printed as signed 32-bit
    // numbers the two would come out negative.
    info.rcvtime = 0xFFFFFFFCu;
    info.srctime = 4000000000u;
    info.rotation[0] = 0.5;
    info.rotation[1] = -1.25;
    // Too small for the five decimals of a vector leaf, so it must print as 0.00000 and not in
    // exponent form.
    info.rotation[2] = 1e-6;
    info.acceleration[2] = 9.80665;
    info.temperature = 36;
    info.noData = false;
    // The sensor reader's statistics as the leaves print them.
    struct Leaf {
        const char* name;
        const char* text;
    };
    for (const Leaf& leaf : {Leaf{"acceleration", "\"0.00000,0.00000,9.80665\""}, Leaf{"delta", "15"}, Leaf{"lost", "2"},
                             Leaf{"rcvtime", "4294967292"}, Leaf{"received", "120"},
                             Leaf{"rotation", "\"0.50000,-1.25000,0.00000\""}, Leaf{"srctime", "4000000000"},
                             Leaf{"temperature", "36.0"}, Leaf{"twin", "1"}}) {
        std::string out;
        // Calls the formatter directly with the record and the leaf's name; 0 means that the name
        // was known and out holds the text.
        EXPECT_EQ(tolk::remote::print::formatImuDebugLeaf(info, leaf.name, out), 0);
        EXPECT_EQ(out, leaf.text) << leaf.name;
    }
    // The record above was local to the test, so the tree still has no sample and prints an empty
    // leaf.
    EXPECT_EQ(answer("/par/imu/test/incl/received"), "0:");
}
