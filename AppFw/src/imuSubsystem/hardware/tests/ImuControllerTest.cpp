/*
 * Takes the process-wide IMU interface from its untouched state to streaming samples, against a
 * simulated board in real time. A reader thread hands the board's frames to the interface,
 * commands travel back through the send callback, and samples are announced through registered
 * callbacks. The order is fixed: host callbacks before init, parameters before the start command,
 * and the stop command before the reader ends.
 */
#include "imuSubsystem/hardware/xmimucontroller.h"

#include "imusim/SimulatedLiraImu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Atomic because the callbacks update these counters while the test thread polls them.
std::atomic<int> gXmImuCallbackSamples{0};
std::atomic<int> gXmInclCallbackSamples{0};
std::atomic<int> gXmImuCallbackCalls{0};
std::atomic<int> gXmImuTaken{0};

// The count is raised before the samples are taken, so the number taken can trail it for a moment.
// The loop stops early if the queue runs empty.
void xmImuCallback(XMEscDataStructType kind, int n, void* arg) {
    EXPECT_EQ(kind, EXTERNAL_IMU_RAW_DATA);
    EXPECT_EQ(arg, &gXmImuCallbackSamples);
    gXmImuCallbackSamples += n;
    ++gXmImuCallbackCalls;
    sExternalImuRawData s;
    for (int i = 0; i < n && xm_imu_controller__get_imu_data(&s); ++i) {
        ++gXmImuTaken;
    }
}

void xmInclCallback(XMEscDataStructType kind, int n, void*) {
    EXPECT_EQ(kind, EXTERNAL_INCLINOMETER_RAW_DATA);
    gXmInclCallbackSamples += n;
}

// Registered to be replaced: if it stayed in place, the inclinometer count would remain 0.
void xmOtherCallback(XMEscDataStructType, int, void*) {}

// The application's SPI reader: the board's frames every 10 ms to the interface.
struct XmSpiReader {
    imusim::SimulatedLiraImu board;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread thread;

    // The board and the interface both run on this clock, so their times agree.
    unsigned int now() const {
        return static_cast<unsigned int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    void start() {
        setSendImuDataCallback([this](unsigned char* d, int n) { board.receive(d, static_cast<std::size_t>(n)); });
        setGetTimeCallback([this] { return now(); });
        thread = std::thread([this] {
            while (!stop) {
                board.advanceTo(now());
                std::vector<std::uint8_t> out = board.takeFrames(1000);
                // Empties the board in one pass, so a late wake-up leaves no backlog.
                while (!out.empty()) {
                    xm_imu_controller__process_data(out.data(), static_cast<int>(out.size()), now());
                    out = board.takeFrames(1000);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // The thread and the callbacks use this object, so the thread is joined before the callbacks
    // are cleared and the members go. The test joins by itself at its end, hence the joinable
    // check; when an assertion returns early, the join happens here.
    ~XmSpiReader() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
        setSendImuDataCallback({});
        setGetTimeCallback({});
    }
};

// Asks p until it holds (each ask may act, as a command does).
template <typename P>
bool xmWaitFor(P p, int ms) {
    // Makes ms / 10 attempts with a 10 ms pause after each failure, so 5000 allows 500. Time spent
    // in p comes on top.
    for (int i = 0; i < ms / 10; ++i) {
        if (p()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// The interface and its tasks are process-wide: one test walks them from start to samples.
TEST(XmImuController, TasksReportSamplesOnceTheBoardHasReportedItsParameters) {
    EXPECT_FALSE(xm_imu_controller__register_callback_for_imu_data(nullptr, nullptr));
    // The type is known without the board; the serial number has to come from it.
    EXPECT_EQ(xm_imu_controller__get_imu_type(), 5);
    EXPECT_STREQ(xm_imu_controller__get_sn(), "undefined");
    EXPECT_EQ(xm_imu_calibration__get_calib_proc_state(), 0);
    EXPECT_STREQ(xm_imu_calibration__get_calib_proc_error_description(), "ok");

    XmSpiReader reader;
    reader.board.setAnswerFrom(400);  // a board that starts late
    reader.start();
    ASSERT_EQ(xm_imu_controller__init(), 0);
    ASSERT_TRUE(xm_imu_controller__register_callback_for_imu_data(xmImuCallback, &gXmImuCallbackSamples));
    ASSERT_TRUE(xm_imu_controller__register_callback_for_imu_data(xmImuCallback, &gXmImuCallbackSamples));
    ASSERT_TRUE(xm_imu_controller__register_callback_for_incl_data(xmOtherCallback, nullptr));
    ASSERT_TRUE(xm_imu_controller__register_callback_for_incl_data(xmInclCallback, nullptr));
    ASSERT_EQ(xm_imu_controller__init(), 0);  // a second init keeps the callbacks

    ASSERT_TRUE(xmWaitFor([] { return xm_imu_controller__imu_params_ready(); }, 5000));
    EXPECT_STREQ(xm_imu_controller__get_sn(), "LIRA-SIM-0001");
    EXPECT_EQ(xm_imu_controller__get_output_data_rate_in_hz(), 100.0f);
    EXPECT_TRUE(xm_imu_controller__is_sensor_presented(kXMImuSensorType_Incl));
    // The callbacks have been registered for a while, but no sample arrives before the start
    // command.
    EXPECT_EQ(gXmImuCallbackCalls.load(), 0);

    // A command is refused while the controller is busy, so it is repeated until accepted.
    ASSERT_TRUE(xmWaitFor([] { return xm_imu_controller__start_imu_measurements(); }, 2000));
    ASSERT_TRUE(xmWaitFor([] { return gXmImuCallbackSamples.load() >= 50; }, 5000));
    // IMU and inclinometer samples are announced separately, so this count may lag behind the 50
    // just reached.
    EXPECT_GE(gXmInclCallbackSamples.load(), 40);
    // Allows for samples that were announced but not yet taken, or already overwritten in the
    // ten-deep queue.
    EXPECT_GE(gXmImuTaken.load(), gXmImuCallbackSamples.load() - 10);

    XMImuSensorCalibParameters p;
    EXPECT_TRUE(xm_imu_controller__get_calib_params_for_sensor(p, kXMImuSensorType_Acc));
    EXPECT_EQ(p.misalignmentDcm[0][0], 1.0);
    std::vector<unsigned char> psp(954);
    EXPECT_EQ(xm_imu_controller__provide_copy_of_calib_psp(psp.data(), 954), 954u);
    // The engine's own passport, made for the board's serial number.
    xm_imu_calibration__init_imu_calib_psp(kXMImuCalibPspInitMode_New);
    EXPECT_EQ(xm_imu_calibration__provide_copy_of_calib_psp(psp.data(), 954), 954u);
    // The serial number sits at byte 19; 14 bytes are its 13 characters and the terminating zero.
    EXPECT_EQ(std::memcmp(psp.data() + 19, "LIRA-SIM-0001", 14), 0);
    EXPECT_EQ(xm_imu_calibration__get_imu_calib_psp_init_mode(), kXMImuCalibPspInitMode_New);
    XMImuCalibEngineConfig cfg;
    xm_imu_calibration__get_calib_engine_cfg_copy(&cfg);
    EXPECT_EQ(cfg.rotationAngle, 360.0);

    ASSERT_TRUE(xmWaitFor([] { return xm_imu_controller__stop_imu_measurements(); }, 2000));
    // Ends the reader while the test is still running; its destructor then has just the callbacks
    // to clear.
    reader.stop = true;
    reader.thread.join();
}
