#include "imuSubsystem/ane/xmassisttool.h"

#include "imuSubsystem/api/ximufmwlib.h"
#include "imuSubsystem/ane/xmximucfgsettings.h"
#include "imuSubsystem/calibration/xm_imu_passport.h"
#include "imuSubsystem/hardware/xmescfmwlib.h"
#include "imuSubsystem/hardware/xmescontroller.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imuSubsystem/hardware/xmimudriver.h"
#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imusim/SimulatedLiraImu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The IMU task's loop without its threads: the board, the driver's parsing and ticks, and one
// procedure step per 10 ms pass, on a clock of our own.
struct XmAssistRig {
    imusim::SimulatedLiraImu board;
    unsigned int now = 1000;
    std::function<void()> eachPass;

    XmAssistRig() {
        setSendImuDataCallback([this](unsigned char* d, int n) { board.receive(d, static_cast<std::size_t>(n)); });
        setGetTimeCallback([this] { return now; });
    }
    ~XmAssistRig() {
        setSendImuDataCallback({});
        setGetTimeCallback({});
        setGetPosMsIntCallback({});
    }
    void pass() {
        now += 10;
        board.advanceTo(now);
        std::vector<std::uint8_t> out = board.takeFrames(1000);
        XMImuDriver& d = xm_imu_controller__driver();
        while (!out.empty()) {
            d.receiveDataFromImu(out.data(), static_cast<int>(out.size()), now);
            while (d.parseReceivedData(0)) {
            }
            out = board.takeFrames(1000);
        }
        d.processRealTimeTick(now);
        if (eachPass) {
            eachPass();
        }
    }
    void initialiseBoard() {
        XMImuDriver& d = xm_imu_controller__driver();
        d.performImuParamsInit();
        for (int i = 0; i < 500 && !d.isImuParamsInitPerformed(); ++i) {
            pass();
        }
        ASSERT_TRUE(d.isImuParamsInitPerformed());
        d.extractSensorsCalibrationParameters();
    }
    // Steps a procedure until its state reaches one of the two end values.
    int runUntil(const int& state, int done, int failed, const std::function<void()>& step, int passes = 5000) {
        for (int i = 0; i < passes && state != done && state != failed; ++i) {
            step();
            pass();
        }
        return state;
    }
};

int xmCount(const std::string& log, const std::string& words) {
    int n = 0;
    for (std::size_t at = log.find(words); at != std::string::npos; at = log.find(words, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(XmAssistTool, PrestartSetupWithTheImuController) {
    XmAssistRig rig;
    ASSERT_EQ(XM_IMU_Config__Init(), 0);
    std::vector<std::uint8_t> psp(954);
    ASSERT_EQ(XM_Make_Empty_IMU_Calibration_Passport(psp.data(), "LIRA-SIM-0001", 0), 0);
    XM_IMU_Cubic_Thermo_Model models[3];
    models[1].c[1][2] = 2e-8;  // gyroscope drift on z, per sample
    double biases[3][3] = {};
    double dev[3][3][3] = {};
    dev[1][0][1] = 0.002;
    dev[0][2][2] = -0.001;
    const XM_Packed_Date_Time date{26, 1, 2, 3, 4, 5};
    ASSERT_EQ(XM_Add_Thermo_Model_To_IMU_Calibration_Passport(psp.data(), XM_IMU_Config__Get_Config(), models, &date),
              0);
    ASSERT_EQ(XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(psp.data(), XM_IMU_Config__Get_Config(), biases, dev,
                                                              nullptr, nullptr, &date),
              0);
    rig.board.setPassport(psp);
    rig.initialiseBoard();
    ASSERT_TRUE(xm_imu_controller__start_imu_measurements());
    rig.runUntil(xmPrestartSetupProcState, -1, -1, [] {}, 50);
    ASSERT_TRUE(rig.board.outputOn());

    struct Case {
        int interval;
        double gpsdt;  // 0: the configured one stays
        const char* words;
    };
    const Case cases[] = {
        {200, 0.2, "Set GNSS and VHD data periods: dt = 0.200 [s]"},
        {0, 0.0, "GNSS data interval = 0 [ms] is not positive! Keep configured GNSS and VHD data periods"},
    };
    for (const Case& c : cases) {
        XIMUCFG before;
        ximufmwlib_GetCopyOfConfig(before);
        setGetPosMsIntCallback([&c] { return c.interval; });
        xmPrestartSetupProcState = 0;
        std::string log = xmCapturedStdout([&] {
            rig.runUntil(xmPrestartSetupProcState, 5, 6,
                         [] { ximuAssistTool_imuPrestartSetupProc(kXMImuDataSource_ImuController, true); });
        });
        ASSERT_EQ(xmPrestartSetupProcState, 5) << log;
        EXPECT_NE(log.find("Imu data not detected! (Stopped successfully)"), std::string::npos);
        EXPECT_NE(log.find("Imu data detected! (Started successfully)"), std::string::npos);
        EXPECT_NE(log.find(c.words), std::string::npos) << log;
        EXPECT_TRUE(rig.board.outputOn());
        XIMUCFG cfg;
        ximufmwlib_GetCopyOfConfig(cfg);
        EXPECT_EQ(cfg.imuParams.imuType, kXMImuType_LIRA_IMU);
        EXPECT_DOUBLE_EQ(cfg.gpsParams.gpsdt, c.gpsdt > 0 ? c.gpsdt : before.gpsParams.gpsdt);
        EXPECT_DOUBLE_EQ(cfg.visorParams.dt, c.gpsdt > 0 ? c.gpsdt : before.visorParams.dt);
        EXPECT_EQ(cfg.imuParams.shouldApplyThermoModelsCoefsFlag, 1);
        EXPECT_NEAR(cfg.imuParams.DCM_GyroMisalign[1], 0.002, 1e-15);
        EXPECT_NEAR(cfg.imuParams.DCM_AccMisalign[8], 0.999, 1e-15);
        EXPECT_NEAR(cfg.imuParams.gyroThermoModelCoefs[2][2], 2e-8, 1e-20);
        EXPECT_EQ(cfg.imuParams.thermoModelsMinTemperature, -60.0);
        EXPECT_EQ(cfg.inclinometerParams.shouldApplyThermoModelCoefsFlag, 1);
    }

    // The storage procedures end at once with the IMU controller, which has no storage.
    xmReadCfgFromImuStorageProcState = 0;
    xmSaveCfgToImuStorageProcState = 0;
    std::string log = xmCapturedStdout([] {
        ximuAssistTool_readCfgFromImuStorageProc(kXMImuDataSource_ImuController, true);
        ximuAssistTool_saveCfgToImuStorageProc(kXMImuDataSource_ImuController);
    });
    EXPECT_EQ(xmReadCfgFromImuStorageProcState, 5);
    EXPECT_EQ(xmSaveCfgToImuStorageProcState, 6);
    EXPECT_NE(log.find("ximuReadCfgFromImuStorageProc || Current IMU does not have internal storage! Can not read "
                       "config!"),
              std::string::npos);
    EXPECT_NE(log.find("ximuSaveCfgToImuStorageProc || Current IMU does not have internal storage! Can not save "
                       "config!"),
              std::string::npos);

    // Samples that keep coming after every stop: ten stops per set-up, ten set-ups, then failure.
    rig.eachPass = [] {
        sExternalImuRawData s;
        xm_imu_controller__driver().processDataStructFromExternalSource(&s, EXTERNAL_IMU_RAW_DATA, 0);
    };
    xmPrestartSetupProcState = 0;
    log = xmCapturedStdout([&] {
        rig.runUntil(xmPrestartSetupProcState, 5, 6,
                     [] { ximuAssistTool_imuPrestartSetupProc(kXMImuDataSource_ImuController, true); }, 100000);
    });
    EXPECT_EQ(xmPrestartSetupProcState, 6);
    EXPECT_EQ(xmCount(log, "Imu data stop failed! Will begin prestart setup once again!"), 10);
    EXPECT_EQ(xmCount(log, "Run out of imu data stop attempts! Consider that imu data stop FAILED!"), 10);
    EXPECT_EQ(xmCount(log, "Imu data detected! Try to stop it one more time!"), 100);
    EXPECT_EQ(xmCount(log, "Run out of imu data stop attempts! Consider that prestart setup FAILED!"), 1);
}

// A board that goes silent once stopped: each start sub-procedure asks ten times, then the set-up
// begins again, ten times at most (the controller, still repeating its own start, refuses stops).
TEST(XmAssistTool, PrestartSetupAgainstABoardThatNeverStarts) {
    XmAssistRig rig;
    rig.initialiseBoard();
    rig.eachPass = [&rig] {
        if (xmPrestartSetupProcState == 3) {
            rig.board.injectFault(imusim::Fault::Silent);
        }
    };
    xmPrestartSetupProcState = 0;
    const std::string log = xmCapturedStdout([&] {
        rig.runUntil(xmPrestartSetupProcState, 5, 6,
                     [] { ximuAssistTool_imuPrestartSetupProc(kXMImuDataSource_ImuController, true); });
    });
    EXPECT_EQ(xmPrestartSetupProcState, 6);
    // Each start failure comes after its tenth request, refused or unanswered.
    const int startFailures = xmCount(log, "Run out of imu data start attempts! Consider that imu data start FAILED!");
    EXPECT_GE(startFailures, 1);
    EXPECT_EQ(xmCount(log, "Imu measurements are not detected! Try to start it one more time!") +
                  xmCount(log, "Failed to request imu data start! Try once again!"),
              10 * startFailures);
    EXPECT_EQ(xmCount(log, "Imu data start failed! Will begin prestart setup once again!"), startFailures);
    EXPECT_EQ(xmCount(log, "Imu data detected! (Started successfully)"), 0);
    EXPECT_EQ(xmCount(log, "Run out of imu data stop attempts! Consider that prestart setup FAILED!"), 1);
    rig.board.clearFaults();
}

TEST(XmAssistTool, StopWaitsMoreThan200Ms) {
    unsigned int now = 5000;
    setGetTimeCallback([&now] { return now; });
    ximuAssistTool_resetStopImuDataProc();
    xm_imu_controller__driver().reset();
    EXPECT_EQ(ximuAssistTool_stopImuDataProc(kXMImuDataSource_ImuController), 1);
    // The controller may still be busy from an earlier test's command: tick it free.
    int state = 1;
    for (int i = 0; i < 50 && state == 1; ++i) {
        now += 100;
        xm_imu_controller__driver().processRealTimeTick(now);
        state = ximuAssistTool_stopImuDataProc(kXMImuDataSource_ImuController);
    }
    ASSERT_EQ(ximuAssistTool_stopImuDataProc(kXMImuDataSource_ImuController), 2);
    const unsigned int requested = now;
    now = requested + 200;
    EXPECT_EQ(ximuAssistTool_stopImuDataProc(kXMImuDataSource_ImuController), 2);
    now = requested + 201;
    EXPECT_EQ(ximuAssistTool_stopImuDataProc(kXMImuDataSource_ImuController), 3);
    now += 201;
    EXPECT_EQ(ximuAssistTool_stopImuDataProc(kXMImuDataSource_ImuController), 4);
    setGetTimeCallback({});
}

namespace {

constexpr short kXmAssistPort = 9;

// A LiraImu on an external-sources port whose storage answers are played by the test: the port
// hook drops what the channel sends, so the test answers each read the channel starts.
struct XmEscStorageRig {
    unsigned int now = 50000;
    std::vector<std::uint8_t> storage;  // what the board's storage holds from address 0
    bool answer = true;
    unsigned int answerAfterMs = 0;  // a read is answered once it has run this long
    // When set, a storage write the channel starts leaves this configuration's block in the storage,
    // stamped as the procedure stamps its own in the same pass.
    const XIMUCFG* mirror = nullptr;
    std::function<void()> eachPass;
    // When the channel's controller began each storage write and read.
    std::vector<unsigned int> writeStarts;
    std::vector<unsigned int> readStarts;
    std::int32_t lastState = 0;

    XmEscStorageRig() {
        setGetTimeCallback([this] { return now; });
        escController().resetEsc();
        escController().establishPortConnection(kXmAssistPort, -1);
        const unsigned char lira = 4;
        escController().setModesToPort(kXmAssistPort, &lira, 1);
    }
    ~XmEscStorageRig() {
        // The controllers outlive a reset: let a read the board left unanswered run out.
        for (int i = 0; i < 1000 && lira().commandState() != 0; ++i) {
            now += 10;
            escController().processRealTimeTick(now);
        }
        escController().resetEsc();
        setGetTimeCallback({});
    }
    XMImuControllerLiraImu& lira() {
        return escController().channel(escController().seekChannelByPortInputID(kXmAssistPort)).liraImu();
    }
    // Notes the controller's command state as it changes (in the procedure's step or in a tick).
    void observe() {
        const std::int32_t state = lira().commandState();
        if (state != lastState && state == XMImuControllerLiraImu::DATASTORAGE_WRITE_PROCESSING) {
            writeStarts.push_back(now);
            if (mirror != nullptr) {
                XMXimuCfgSettings b;
                b.fillSettingsWithXimuCfg(*mirror);
                storage.assign(b.data(), b.data() + XMXimuCfgSettings::kSize);
            }
        }
        if (state != lastState && state == XMImuControllerLiraImu::DATASTORAGE_READ_PROCESSING) {
            readStarts.push_back(now);
        }
        lastState = state;
    }
    void pass() {
        observe();
        now += 10;
        escController().processRealTimeTick(now);
        observe();
        const std::int32_t after = lastState;
        if (answer && after == XMImuControllerLiraImu::DATASTORAGE_READ_PROCESSING &&
            storage.size() >= XMXimuCfgSettings::kSize && now - readStarts.back() >= answerAfterMs) {
            for (std::size_t at = 0; at < XMXimuCfgSettings::kSize; at += 251) {
                const std::size_t n = std::min<std::size_t>(251, XMXimuCfgSettings::kSize - at);
                auto f = imusim::SimulatedLiraImu::frame(0x46, std::vector<std::uint8_t>(storage.begin() + at,
                                                                                         storage.begin() + at + n));
                escController().receiveDataFromPort(f.data(), static_cast<int>(f.size()), kXmAssistPort, now);
                escController().parseReceivedData(0);
            }
        }
        if (eachPass) {
            eachPass();
        }
    }
    int run(const int& state, int done, int failed, const std::function<void()>& step) {
        for (int i = 0; i < 20000 && state != done && state != failed; ++i) {
            step();
            pass();
        }
        return state;
    }
    std::string read(bool apply = true) {
        xmReadCfgFromImuStorageProcState = 0;
        readStarts.clear();
        return xmCapturedStdout([&] {
            run(xmReadCfgFromImuStorageProcState, 4, 5,
                [apply] { ximuAssistTool_readCfgFromImuStorageProc(kXMImuDataSource_ExternalSources, apply); });
        });
    }
    std::string save() {
        xmSaveCfgToImuStorageProcState = 0;
        writeStarts.clear();
        readStarts.clear();
        return xmCapturedStdout([&] {
            run(xmSaveCfgToImuStorageProcState, 5, 6,
                [] { ximuAssistTool_saveCfgToImuStorageProc(kXMImuDataSource_ExternalSources); });
        });
    }
};

}  // namespace

TEST(XmAssistTool, StorageSaveAndReadThroughTheExternalSources) {
    XmEscStorageRig rig;
    XIMUCFG cfg;
    ximufmwlib_GetCopyOfConfig(cfg);
    // The board's storage then holds what was sent: the read-back matches. It starts once the
    // device's write time for 708 bytes has passed.
    rig.mirror = &cfg;
    std::string log = rig.save();
    ASSERT_EQ(xmSaveCfgToImuStorageProcState, 5) << log;
    EXPECT_NE(log.find("Saved params: size = 708 bytes, addr = 0"), std::string::npos);
    EXPECT_NE(log.find("Saved and read cfg coincided! Cfg save finished SUCCESSFULLY!"), std::string::npos);
    ASSERT_EQ(rig.writeStarts.size(), 1u);
    ASSERT_EQ(rig.readStarts.size(), 1u);
    EXPECT_GT(rig.readStarts[0] - rig.writeStarts[0], 5u * 708u);

    // A valid block, but not the one sent.
    XIMUCFG other = cfg;
    other.imuParams.gps_imu[0] += 0.25;
    rig.mirror = &other;
    log = rig.save();
    EXPECT_EQ(xmSaveCfgToImuStorageProcState, 6);
    EXPECT_NE(log.find("Saved and read cfg NOT coincided! Consider that cfg save FAILED!"), std::string::npos);

    // Reading with apply puts the stored configuration into the engine.
    rig.mirror = nullptr;
    log = rig.read();
    ASSERT_EQ(xmReadCfgFromImuStorageProcState, 4) << log;
    EXPECT_NE(log.find("Got valid cfg from IMU storage!"), std::string::npos);
    XIMUCFG applied;
    ximufmwlib_GetCopyOfConfig(applied);
    EXPECT_NEAR(applied.imuParams.gps_imu[0], other.imuParams.gps_imu[0], 1e-6);  // kept as float
    ximufmwlib_ApplyConfig(cfg);

    // Data that come only on the controller's own repeats, after the procedure's first look: the
    // procedure waits them out instead of spending its attempts on busy answers.
    rig.answerAfterMs = 2500;
    log = rig.read();
    ASSERT_EQ(xmReadCfgFromImuStorageProcState, 4) << log;
    EXPECT_EQ(rig.readStarts.size(), 1u);
    EXPECT_EQ(xmCount(log, "IMU storage is still busy with the previous read request!"), 2) << log;
    rig.answerAfterMs = 0;

    // An invalid block ends the read as finished, applying nothing.
    rig.storage.assign(XMXimuCfgSettings::kSize, 0x00);
    log = rig.read();
    EXPECT_EQ(xmReadCfgFromImuStorageProcState, 4);
    EXPECT_NE(log.find("Read cfg is not valid! Consider that cfg read FINISHED!"), std::string::npos);
}

namespace {

// Holds the channel's controller with a storage read of another client's, which the board does not
// answer, as soon as `state` reaches 2.
void xmHoldControllerAt(XmEscStorageRig& rig, const int& state, bool& held) {
    rig.answer = false;
    rig.eachPass = [&rig, &state, &held] {
        if (!held && state == 2) {
            XMEscDataStorageReadRequest other;
            other.address = 1000;
            other.length = 16;
            held = rig.lira().processExternalSourceCommand(ESC_CMD_DATA_STORAGE_READ, &other, sizeof other,
                                                           rig.now) == kEscResultAccepted;
        }
    };
}

}  // namespace

TEST(XmAssistTool, StorageRetryLimits) {
    {
        // Data that never come: five requests, each followed by more than a second of waiting (and
        // by the controller's own repeats, which answer busy), then failure.
        XmEscStorageRig rig;
        rig.answer = false;
        const std::string log = rig.read();
        EXPECT_EQ(xmReadCfgFromImuStorageProcState, 5);
        ASSERT_EQ(rig.readStarts.size(), 5u) << log;
        for (std::size_t i = 1; i < rig.readStarts.size(); ++i) {
            EXPECT_GT(rig.readStarts[i] - rig.readStarts[i - 1], 1000u);
        }
        EXPECT_GT(rig.now - rig.readStarts.back(), 1000u);
        EXPECT_EQ(xmCount(log, "No data received from IMU storage! Will try to read cfg once again!"),
                  5 + xmCount(log, "IMU storage is still busy with the previous read request!"));
        EXPECT_EQ(
            xmCount(log, "Run out of read config from IMU storage attempts! Consider that config read FAILED!"), 1);
        EXPECT_EQ(xmCount(log, "Failed to request config read from IMU storage!"), 0);
    }
    {
        // A controller held by another client's read: five refused write requests, one per pass,
        // then failure without a write.
        XmEscStorageRig rig;
        XIMUCFG cfg;
        ximufmwlib_GetCopyOfConfig(cfg);
        rig.mirror = &cfg;
        bool held = false;
        xmHoldControllerAt(rig, xmSaveCfgToImuStorageProcState, held);
        const unsigned int started = rig.now;
        const std::string log = rig.save();
        EXPECT_TRUE(held) << log;
        EXPECT_EQ(xmSaveCfgToImuStorageProcState, 6);
        EXPECT_EQ(xmCount(log, "Send request for save config to IMU"), 5);
        EXPECT_EQ(xmCount(log, "Failed to request config save to IMU storage! Will try once again!"), 5);
        EXPECT_EQ(
            xmCount(log, "Run out of save config to IMU storage attempts! Consider that config save FAILED!"), 1);
        EXPECT_TRUE(rig.writeStarts.empty());
        // The stop took its two waits of more than 200 ms; the attempts a pass each, with no wait.
        EXPECT_GT(rig.now - started, 400u);
        EXPECT_LT(rig.now - started, 600u);
    }
    {
        // Held at the first read request: that is not our read, so the attempts go as refused.
        XmEscStorageRig rig;
        bool held = false;
        xmHoldControllerAt(rig, xmReadCfgFromImuStorageProcState, held);
        const std::string log = rig.read();
        EXPECT_TRUE(held);
        EXPECT_EQ(xmReadCfgFromImuStorageProcState, 5);
        EXPECT_EQ(xmCount(log, "Failed to request config read from IMU storage! Will try once again!"), 5);
        EXPECT_EQ(rig.readStarts.size(), 1u);  // the other client's
    }
}
