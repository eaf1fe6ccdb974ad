/*
 * Drives the run, enable and per-epoch processing calls by hand and checks the layer state they
 * leave behind, then checks two conversions: a solution into a byte message and a host GNSS record
 * into a measurement. Requests such as ximuRun only mark a state; ximuFlagsProcessing and
 * ximuStateProcessing, called here directly, carry it forward. Engine, configuration and log
 * buffers are shared by the whole process, so the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <cstring>
#include <string>

#include "imuSubsystem/api/ximusettings.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/tools/rbuf.h"

namespace {

// Cleans up after a test, not before it: disables, stops, drops a pending save request and
// restores the default configuration. The output of the stop is captured to keep the test log
// quiet.
struct TasksFixture : testing::Test {
    void TearDown() override {
        xmCapturedStdout([] {
            ximuSetXimuEnabledFlag(false, false);
            ximuRun(kXMXimuEngineRunMode_Stop, false);
        });
        xmvEngine.needSaveConfigFlag = 0;
        xcfg.setDefault();
    }
};

}  // namespace

TEST_F(TasksFixture, RunSavesOnlyForTheModesThatSave) {
    // Makes the block invalid first, so that a valid block later proves that a run call collected
    // the settings.
    ximuSettingsBlock().init();
    ximuRun(kXMXimuEngineRunMode_ELevel, true);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerStartRequested);
    EXPECT_FALSE(ximuSettingsBlock().isValid()) << "mode 1 ignores the save option";
    ximuRun(kXMXimuEngineRunMode_Navigation, true);
    EXPECT_TRUE(ximuSettingsBlock().isValid());
    EXPECT_EQ(ximuSettingsBlock().ximuRunMode(), 2);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerStartRequested);

    // Puts one record into the log, otherwise the count of 0 after the stop would prove nothing.
    xmPutImuDataToLogBuf(xqm::QimuData{});
    ximuRun(kXMXimuEngineRunMode_Stop, false);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerIdle);
    EXPECT_EQ(xqQimuLogBuf.count(), 0) << "a stop clears the log buffers";
    EXPECT_EQ(xmvEngine.state, XMVEngine::idle);
}

TEST_F(TasksFixture, EnablingStartsOnlyWithARunMode) {
    ximuSetXimuEnabledFlag(true, false);
    EXPECT_TRUE(ximuGetXimuEnabledFlag());
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerIdle);
    ximuSetXimuEnabledFlag(false, false);
    // Sets the mode without requesting a run; it is the enable call after it that asks for the
    // start.
    setXimuRunMode(kXMXimuEngineRunMode_Navigation);
    ximuSetXimuEnabledFlag(true, false);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerStartRequested);
    ximuSetXimuEnabledFlag(true, false);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerStartRequested) << "also when already enabled";
    ximuSetXimuEnabledFlag(false, false);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerIdle);
}

TEST_F(TasksFixture, StartWhileDisabledReturnsToIdle) {
    // The start is requested although the enabled flag is off; the refusal comes one step later,
    // in ximuStateProcessing.
    ximuRun(kXMXimuEngineRunMode_Navigation, false);
    const std::string out = xmCapturedStdout([] { ximuStateProcessing(); });
    EXPECT_NE(out.find("ximuStateProcessing || ximu start....\n"), std::string::npos);
    EXPECT_NE(out.find("ximuStateProcessing || XIMU engine is NOT enabled! Can not start!\n"), std::string::npos);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerIdle);
}

TEST_F(TasksFixture, LaterRequestsOfAnEpochWin) {
    // Both a save and a read are pending before one flags pass. Both are announced, but the read
    // is handled later and its state is the one that remains.
    xmvEngine.needSaveConfigFlag = 1;
    ximuReadCfgFromImuStorage();
    const std::string out = xmCapturedStdout([] { ximuFlagsProcessing(); });
    EXPECT_NE(out.find("ximuFlagsProcessing || Initate saving config...\n"), std::string::npos);
    EXPECT_NE(out.find("ximuFlagsProcessing || Initiate read config from imu storage...\n"), std::string::npos);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerReadFromImuStorageRequested);
    EXPECT_EQ(xmvEngine.needSaveConfigFlag, 0);
    xmCapturedStdout([] { ximuStateProcessing(); });
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerReadingFromImuStorage);

    ximuPrint();
    const std::string printed = xmCapturedStdout([] {
        ximuFlagsProcessing();
        ximuFlagsProcessing();
    });
    // Equal first and last positions mean at most one match. The next check is needed because two
    // failed searches would also be equal.
    EXPECT_EQ(printed.find("ximu: state = 25\n"), printed.rfind("ximu: state = 25\n")) << "printed once";
    EXPECT_NE(printed.find("ximu: state = 25\n"), std::string::npos) << printed;
}

TEST_F(TasksFixture, Short3DCamMessage) {
    XMShort3DCamSolution s;
    s.init();
    s.lTime = 1000;
    s.bPosSolValid = 1;
    s.u1SolType = 4;
    s.dAntEcefPos_m[0] = 1.0;
    unsigned char m[150];
    // The message is 74 bytes: text header in 0 to 4, time in 5 to 8, two single bytes, then the
    // doubles from 11.
    ASSERT_EQ(ximuFormShort3DCamMsg(s, m), 74);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m), 5), "3D044");
    // 1000 is 0x3E8, so the low byte E8 comes first.
    const unsigned char t[4] = {0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(m + 5, t, 4), 0);
    EXPECT_EQ(m[9], 1);
    EXPECT_EQ(m[10], 4);
    // 1.0 is 0x3FF0000000000000; its top byte lands last, at offset 18.
    EXPECT_EQ(m[11 + 7], 0x3F) << "1.0 as a little-endian double";
    // The checksum covers bytes 0 to 71 and is followed by a closing line feed.
    EXPECT_EQ(m[72], CRC1::crc8(m, 72));
    EXPECT_EQ(m[73], 0x0A);
}

TEST_F(TasksFixture, GnssMeasurementFromTheHostRecord) {
    XMApiGnssData g;
    // The time names cross over: timeReq ends up in time and gnssTime in requestTime.
    g.timeReq = 345600000;
    g.gnssTime = -5;
    g.pos[1] = 2.5;
    g.vel[2] = 0.5f;
    g.posSigma[0] = 0.01f;
    g.velSigma[1] = 0.02f;
    g.solutionType = 4;
    g.solutionValid = 1;
    const XMGnssMeasurement m = ximuGnssMeasurementFromApi(g);
    EXPECT_EQ(m.time, 345600000);
    EXPECT_EQ(m.requestTime, -5) << "sign-extended";
    EXPECT_EQ(m.solType, 4);
    EXPECT_EQ(m.hasVelo, 1);
    EXPECT_EQ(m.antEcefPos[1], 2.5);
    EXPECT_EQ(m.antEcefVelo[2], 0.5f);
    EXPECT_EQ(m.posRms[0], 0.01f);
    EXPECT_EQ(m.veloRms[1], 0.02f);
}
