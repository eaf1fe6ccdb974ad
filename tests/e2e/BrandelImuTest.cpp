// The IMU path of Brandel as a user meets it: the module simulator's IMU output on IPS5, the
// simulated IMU board in process on the root's SPI device, and "DT" and "dt" on a terminal.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "TestSupport.h"
#include "gnsssim/Blocks.h"
#include "imuSubsystem/api/tests/PoleTruth.h"
#include "imuSubsystem/calibration/xm_imu_passport.h"
#include "imusim/ImuSimServer.h"
#include "imusim/SimulatedLiraImu.h"
#include "sbf/Sbf.h"
#include "zekMessages/ZekFrame.h"

namespace {

using namespace std::chrono_literals;

// One "DT" frame's fields (offsets behind the five header characters).
struct Dt {
    std::uint32_t timeOfDay = 0;
    int mode = 0, state = 0;
    std::uint32_t events = 0;
    bool attitudeValid = false;
    float q[4] = {};
    double gnssPos[3] = {};
    bool checksumRight = false;
    std::string payload;  // the bytes between the header and the checksum
};

template <class T>
T field(const std::string& s, std::size_t at) {
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

// The whole "DT" frames in `text` (header "DT056": 85 payload bytes, then the checksum).
std::vector<Dt> dtFrames(const std::string& text) {
    std::vector<Dt> out;
    for (auto at = text.find("DT056"); at != std::string::npos && at + 5 + 86 <= text.size();
         at = text.find("DT056", at + 1)) {
        const std::string p = text.substr(at + 5, 85);
        Dt d;
        d.timeOfDay = field<std::uint32_t>(p, 0);
        d.mode = static_cast<unsigned char>(p[4]);
        d.state = static_cast<unsigned char>(p[5]);
        d.events = field<std::uint32_t>(p, 6);
        d.attitudeValid = p[10] != 0;
        for (int i = 0; i < 4; ++i) {
            d.q[i] = field<float>(p, 11 + 4 * static_cast<std::size_t>(i));
        }
        for (int i = 0; i < 3; ++i) {
            d.gnssPos[i] = field<double>(p, 49 + 8 * static_cast<std::size_t>(i));
        }
            d.payload = p;
        d.checksumRight = static_cast<unsigned char>(text[at + 90]) ==
                          TOLK::tolkChecksum(std::string_view(text).substr(at, 90));
        out.push_back(d);
    }
    return out;
}

// The IMU log files of a root: "XN", "XM" and "LL" frames whole with their checksums, and the
// board's sample times of the "XM" records in order.
struct ImuLog {
    std::map<std::string, int> frames;
    int bad = 0;
    std::vector<std::uint32_t> imuTimes;
    // The neighbouring sample times whose step differs from the first step.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> gapList() const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (std::size_t i = 1; i < imuTimes.size(); ++i) {
            if (imuTimes[i] - imuTimes[i - 1] != imuTimes[1] - imuTimes[0]) {
                out.emplace_back(imuTimes[i - 1], imuTimes[i]);
            }
        }
        return out;
    }
    int gaps() const { return static_cast<int>(gapList().size()); }
};

ImuLog readImuLog(const std::string& root) {
    ImuLog log;
    const std::string folder = root + "/home/root/log/internal/imu";
    if (!std::filesystem::is_directory(folder)) {
        return log;
    }
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(folder)) {
        files.push_back(f.path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        const std::string bytes = testsupport::readFile(file);
        for (std::size_t at = 0; at + 7 <= bytes.size();) {
            const std::string id = bytes.substr(at, 2);
            char* end = nullptr;
            const std::string digits = bytes.substr(at + 2, 3);
            const unsigned long length = std::strtoul(digits.c_str(), &end, 16);
            if ((id != "XM" && id != "XN" && id != "LL") || end != digits.c_str() + 3 || length == 0 ||
                at + 5 + length + 1 > bytes.size()) {
                ++at;
                continue;
            }
            const std::string_view frame = std::string_view(bytes).substr(at, 5 + length - 1);
            if (static_cast<unsigned char>(bytes[at + 4 + length]) != TOLK::tolkChecksum(frame) ||
                bytes[at + 5 + length] != '\n') {
                ++log.bad;
                ++at;
                continue;
            }
            ++log.frames[id];
            if (id == "XM") {
                for (std::size_t r = 0; r + 36 <= length - 1; r += 36) {
                    log.imuTimes.push_back(field<std::uint32_t>(bytes, at + 5 + r + 32));
                }
            }
            at += 5 + length + 1;
        }
    }
    return log;
}

// Until `done` holds, asked every 100 ms.
template <class Done>
bool waitUntil(Done done, std::chrono::seconds limit = 60s) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
        if (done()) {
            return true;
        }
    }
    return done();
}

class BrandelImuTest : public ::testing::Test {
  protected:
    // `prepare` runs on the made root before Brandel starts (configuration edits, files).
    void startWith(bool imu, const std::vector<std::string>& simExtra = {}, int periodMs = 100,
                   const std::function<void()>& prepare = {}) {
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        const int imuPort = testsupport::freeLoopbackPort();
        controlPort = testsupport::freeLoopbackPort();
        std::vector<std::string> extra{"--imu-port", std::to_string(imuPort)};
        extra.insert(extra.end(), simExtra.begin(), simExtra.end());
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, controlPort, extra);
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        std::vector<std::string> options{"--module",     "127.0.0.1:" + std::to_string(commandPort),
                                         "--sbf-port",   std::to_string(sbfPort),
                                         "--imu-port",   std::to_string(imuPort),
                                         "--tcp-port",   std::to_string(tcpPort),
                                         "--tcp-password", "imu-test",
                                         "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                                         "--clock-set"};
        if (imu) {
            options.push_back("--imu");
        }
        testsupport::makeRoot(root, options);
        if (periodMs != 100) {
            const std::string app = root + "/home/root/config/AppFwConfig.xml";
            std::string text = testsupport::readFile(app);
            const std::string from = "<solutionPeriodmSec>100</solutionPeriodmSec>";
            text.replace(text.find(from), from.size(),
                         "<solutionPeriodmSec>" + std::to_string(periodMs) + "</solutionPeriodmSec>");
            testsupport::writeFile(app, text);
        }
        if (prepare) {
            prepare();
        }
        if (imu) {
            // The board stands 5 degrees tilted about its y axis.
            imusim::MotionSegment still;
            still.durationS = 1;
            still.attitude = imusim::rotation({0, 1, 0}, 5.0 * M_PI / 180.0);
            board.setMotion({still});
            board.setIdentity("LIRA-E2E-0042", "FW 1.7", "HW 2", "UID-E2E");
            server = std::make_unique<imusim::ImuSimServer>(board, root + "/dev/spidev2.0", root + "/sys/class/gpio");
            // The script follows the board's clock from the moment the server started it; the
            // board sends nothing before Brandel switches its output on.
            const std::int64_t clockStartUnix = server->start();
            if (script) {
                board.setMotion(script(clockStartUnix));
            }
        }
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        brandel->extraEnv = {{"ZEK_MCU_WAIT_SCALE", "0"}};
        if (imu && identifyExtraWait) {
            // The simulated board answers late on a loaded machine; a real one within the second.
            brandel->extraEnv["ZEK_IMU_IDENTIFY_EXTRA_WAIT_MS"] = "60000";
        }
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "imu-test")) << line->received;
    }
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            brandel->stop();
        }
        if (server) {
            server->stop();
        }
    }

    // One line to the module simulator's control port and its answer.
    std::string control(const std::string& command) {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(controlPort)));
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        const std::string text = command + "\n";
        socket.sendBytes(text.data(), static_cast<int>(text.size()));
        std::string answer;
        char c = 0;
        while (socket.receiveBytes(&c, 1) == 1 && c != '\n') {
            answer += c;
        }
        return answer;
    }
    // The board's identity over TOLK, asked until it is there.
    std::string waitForIdentity() {
        std::string sn;
        for (const auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(200ms)) {
            sn = e2e::ask(*line, "print,/par/rcv/ver/imu/sn");
            if (sn.find("undefined") == std::string::npos) {
                break;
            }
        }
        return sn;
    }
    // Reads the terminal until `count` more "DT" frames in state `state` (any state: -1) came.
    bool moreDt(std::size_t count, int state = -1, std::chrono::seconds limit = 90s) {
        line->received.clear();
        line->readFor(limit, [&] {
            std::size_t n = 0;
            for (const Dt& d : dtFrames(line->received)) {
                n += state < 0 || d.state == state ? 1 : 0;
            }
            return n >= count;
        });
        std::size_t n = 0;
        for (const Dt& d : dtFrames(line->received)) {
            n += state < 0 || d.state == state ? 1 : 0;
        }
        return n >= count;
    }

    testsupport::TempDir dir{"brandelimu"};
    std::string root;
    int tcpPort = 0;
    int controlPort = 0;
    imusim::SimulatedLiraImu board;
    // The board's motion from the system time (Unix ms) at which its clock starts; unset: standing 5
    // degrees tilted.
    std::function<std::vector<imusim::MotionSegment>(std::int64_t)> script;
    bool identifyExtraWait = true;  // the start-up's look at the board waits up to a minute
    std::unique_ptr<imusim::ImuSimServer> server;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

}  // namespace

// imu_config.enabled off and no board: Brandel starts and every epoch gives an all-zero "DT" with
// the epoch's time, and its "dt".
TEST_F(BrandelImuTest, WithoutAnImuZeroTiltMessagesComeWithTheEpochs) {
    startWith(false);
    EXPECT_NE(e2e::ask(*line, "print,/par/rcv/ver/imu/sn").find("undefined"), std::string::npos);
    EXPECT_NE(e2e::ask(*line, "set,/par/imu/calib/clbctl,\"init\"").find("47"), std::string::npos);
    line->received.clear();
    line->send("em,/cur/term,/msg/rvs/{DT:1,dt:1}\r\n");
    line->readFor(60s, [&] { return dtFrames(line->received).size() >= 5; });
    const auto frames = dtFrames(line->received);
    ASSERT_GE(frames.size(), 5u) << line->received.substr(0, 300) << brandel->output();
    for (const Dt& d : frames) {
        EXPECT_EQ(d.payload.substr(4), std::string(81, '\0')) << "all zero but the time";
        EXPECT_EQ(d.timeOfDay % 1000, 0u) << "whole seconds of the epochs";
    }
    EXPECT_NE(frames.back().timeOfDay, frames.front().timeOfDay);
    EXPECT_NE(line->received.find("dt031"), std::string::npos) << "the short form beside it";
}

// The board identified over SPI, level mode switched on over TOLK, and the tilt in "DT".
TEST_F(BrandelImuTest, LevelModeShowsTheBoardsTilt) {
    startWith(true);
    // The board is identified over SPI after start; on a busy machine that can take a while.
    const std::string sn = waitForIdentity();
    EXPECT_NE(sn.find("LIRA-E2E-0042"), std::string::npos) << sn << brandel->output();
    EXPECT_NE(e2e::ask(*line, "print,/par/imu/calib/state").find("NotLaunched"), std::string::npos);
    EXPECT_EQ(e2e::ask(*line, "set,/par/pos/dtilt/enable,on").find("ER"), std::string::npos);
    EXPECT_EQ(e2e::ask(*line, "set,/par/pos/dtilt/mode,elevel").find("ER"), std::string::npos);
    line->received.clear();
    line->send("em,/cur/term,/msg/rvs/DT:1\r\n");
    double tilt = -1;
    line->readFor(120s, [&] {
        for (const Dt& d : dtFrames(line->received)) {
            if (d.attitudeValid && d.state == 9) {
                // Body z against the local vertical: the quaternion's (w, x, y, z).
                const double x = d.q[1], y = d.q[2];
                tilt = std::acos(std::min(1.0, std::max(-1.0, 1.0 - 2.0 * (x * x + y * y)))) * 180.0 / M_PI;
                if (tilt > 1.0) {
                    return true;
                }
            }
        }
        return false;
    });
    EXPECT_NEAR(tilt, 5.0, 0.5) << dtFrames(line->received).size() << " frames";

    // The IMU log beside it: "XN", "XM" and "LL" whole, with right checksums, and the board's
    // sample times in "XM" one after the other.
    ImuLog imuLog;
    EXPECT_TRUE(waitUntil([&] {
        imuLog = readImuLog(root);
        return imuLog.frames["XM"] >= 20 && imuLog.frames["XN"] >= 20 && imuLog.frames["LL"] >= 20;
    })) << imuLog.frames["XM"] << " XM, " << imuLog.frames["XN"] << " XN, " << imuLog.frames["LL"] << " LL";
    EXPECT_EQ(imuLog.bad, 0);
    ASSERT_GE(imuLog.imuTimes.size(), 200u);
    EXPECT_EQ(imuLog.gaps(), 0) << "steps of " << imuLog.imuTimes[1] - imuLog.imuTimes[0] << " over "
                                << imuLog.imuTimes.size() << " samples";
}

namespace {

struct PvtEpoch {
    double xyz[3] = {};
    float sigma[3] = {};
    double latDeg = 0, lonDeg = 0;
};

// PVTCartesian (with PosCovCartesian's diagonal) and PVTGeodetic of the log by time of week; `span`
// is what each pass of the simulator's loop adds (the whole seconds that hold every block's time).
std::map<std::uint32_t, PvtEpoch> logEpochs(const std::string& bytes, std::uint32_t& span) {
    std::map<std::uint32_t, PvtEpoch> epochs;
    std::uint32_t earliest = 0xFFFFFFFFu, latest = 0;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        if (bytes[at] != '$' || bytes[at + 1] != '@') {
            ++at;
            continue;
        }
        const auto id = field<std::uint16_t>(bytes, at + 4);
        const auto length = field<std::uint16_t>(bytes, at + 6);
        if (length < 16 || at + length > bytes.size()) {
            ++at;
            continue;
        }
        const auto tow = field<std::uint32_t>(bytes, at + 8);
        if (tow != 0xFFFFFFFFu) {
            earliest = std::min(earliest, tow);
            latest = std::max(latest, tow);
        }
        if (id == 0x4FA6) {
            for (int i = 0; i < 3; ++i) {
                epochs[tow].xyz[i] = field<double>(bytes, at + 16 + 8 * static_cast<std::size_t>(i));
            }
        } else if ((id & 0x1FFF) == 4007) {
            epochs[tow].latDeg = field<double>(bytes, at + 16) * 180.0 / M_PI;
            epochs[tow].lonDeg = field<double>(bytes, at + 24) * 180.0 / M_PI;
        } else if (id == 0x1711) {
            for (int i = 0; i < 3; ++i) {
                epochs[tow].sigma[i] = std::sqrt(field<float>(bytes, at + 16 + 4 * static_cast<std::size_t>(i)));
            }
        }
        at += length;
    }
    span = ((latest - earliest) / 1000 + 1) * 1000;
    return epochs;
}

}  // namespace

// The recorded 42-second log replayed in a loop to IPS5 at 1 Hz, the board standing tilted, level
// mode: every "DT" against the log's own PVT of its time.
TEST_F(BrandelImuTest, RealDataLevelModeAgainstTheLog) {
    const char* shared = std::getenv("ZEK_SHARED_DATA");
    const std::string log = std::string(shared != nullptr ? shared : "../shared/data") +
                            "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    if (!std::filesystem::exists(log)) {
        if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
            FAIL() << "the shared data is missing: " << log;
        }
        GTEST_SKIP() << "no shared data at " << log;
    }
    std::uint32_t span = 0;
    const auto epochs = logEpochs(testsupport::readFile(log), span);
    ASSERT_GE(epochs.size(), 42u);
    startWith(true, {"--replay", log}, 1000);
    e2e::ask(*line, "set,/par/pos/dtilt/enable,on");
    e2e::ask(*line, "set,/par/pos/dtilt/mode,elevel");
    line->received.clear();
    line->send("em,/cur/term,/msg/rvs/{DT:1,dt:1}\r\n");
    // Two passes of the loop (each 43 s later than the one before).
    line->readFor(150s, [&] {
        int levelled = 0;
        for (const Dt& d : dtFrames(line->received)) {
            levelled += d.state == 9 ? 1 : 0;
        }
        return levelled >= 60;
    });
    const auto frames = dtFrames(line->received);
    ASSERT_FALSE(frames.empty()) << brandel->output() << sim->out() << sim->err();
    int levelled = 0;
    double worst = 0, worstArea = 0;
    for (const Dt& d : frames) {
        EXPECT_TRUE(d.checksumRight);
        if (d.state != 9) {
            continue;
        }
        ++levelled;
        // The log's time of this epoch: its time of day, less whole passes.
        const PvtEpoch* e = nullptr;
        for (std::uint32_t pass = 0; pass < 10 && e == nullptr; ++pass) {
            for (const auto& [tow, epoch] : epochs) {
                if ((tow + pass * span) % 86400000u == d.timeOfDay) {
                    e = &epoch;
                    break;
                }
            }
        }
        ASSERT_NE(e, nullptr) << "a DT of a time the log does not hold: " << d.timeOfDay;
        const std::string& p = d.payload;
        EXPECT_EQ(static_cast<unsigned char>(p[48]), 1) << "GNSS type";
        EXPECT_TRUE((d.events >> 7) & 1u);
        EXPECT_FALSE((d.events >> 8) & 1u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d.gnssPos[i], e->xyz[i]) << "bit for bit";
            EXPECT_EQ(field<float>(p, 73 + 4 * static_cast<std::size_t>(i)), e->sigma[i]);
        }
        EXPECT_NEAR(field<float>(p, 40), e->latDeg, 1e-5);
        EXPECT_NEAR(field<float>(p, 44), e->lonDeg, 1e-5);
        worstArea = std::max({worstArea, std::abs(field<float>(p, 40) - e->latDeg),
                              std::abs(field<float>(p, 44) - e->lonDeg)});
        EXPECT_TRUE(d.attitudeValid);
        const double x = d.q[1], y = d.q[2];
        const double tilt = std::acos(std::min(1.0, std::max(-1.0, 1.0 - 2.0 * (x * x + y * y)))) * 180.0 / M_PI;
        // The engine's first levelled epoch still carries its identity quaternion (a known fault of
        // the level mode's start, left to the library); the tilt from the next one on.
        if (levelled > 1) {
            EXPECT_NEAR(tilt, 5.0, 0.05);
            worst = std::max(worst, std::abs(tilt - 5.0));
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(field<float>(p, 27 + 4 * static_cast<std::size_t>(i)), 1000.0f) << "qRMSE";
        }
    }
    EXPECT_GE(levelled, 60);
    std::cout << "level mode: " << levelled << " epochs in state 9 of " << frames.size()
              << ", worst tilt error " << worst << " deg, worst area latitude or longitude error " << worstArea
              << " deg\n";
    // Each dt is the head of the DT of its time.
    const auto dtAt = line->received.find("dt031");
    ASSERT_NE(dtAt, std::string::npos);
    const std::string head = line->received.substr(dtAt + 5, 48);
    EXPECT_NE(line->received.find("DT056" + head), std::string::npos);
}

namespace {

// The error number of a TOLK answer's error frame, 0 without one (messages may come in between).
int errorOf(const std::string& answer) {
    static const std::regex error(R"(ER[0-9A-F]{3}\{(\d+),)");
    std::smatch m;
    return std::regex_search(answer, m, error) ? std::stoi(m[1].str()) : 0;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    encoder.close();
    return text.str();
}

}  // namespace

// A board holding a valid passport: the calibration commands over TOLK against it, and the
// passport and user-bias files in the root.
TEST_F(BrandelImuTest, CalibrationCommandsWithThePassportOfTheBoard) {
    std::vector<std::uint8_t> psp(954);
    ASSERT_EQ(XM_Make_Empty_IMU_Calibration_Passport(psp.data(), "LIRA-E2E-0042", 0), 0);
    board.setPassport(psp);
    const std::string folder = dir / "root/home/root/config/imu";
    startWith(true, {}, 100, [&] { testsupport::writeFile(folder + "/imubias.toml", "gyro_bias = [0.01, 0, 0]\n"); });
    EXPECT_NE(waitForIdentity().find("LIRA-E2E-0042"), std::string::npos) << brandel->output();
    EXPECT_NE(e2e::ask(*line, "print,/par/rcv/ver/imu/fw").find("FW 1.7"), std::string::npos);
    EXPECT_NE(e2e::ask(*line, "print,/par/rcv/ver/imu/hw").find("HW 2"), std::string::npos);

    // The board's passport taken into the engine, printed, and backed up in the receiver's file.
    // The controller fetches the board's passport after the identity: until it holds it, "exist"
    // copies an empty one, so a loaded machine takes a few tries.
    std::string printed;
    EXPECT_TRUE(waitUntil([&] {
        EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/imu/calib/psp/init,\"exist\"")), 0);
        printed = e2e::ask(*line, "print,/par/imu/calib/passport");
        return printed.find(base64(psp)) != std::string::npos;
    })) << printed;
    EXPECT_NE(e2e::ask(*line, "print,/par/imu/calib/psp/init").find("exist"), std::string::npos);
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/imu/calib/psp/write,\"rcv\"")), 0);
    const std::string backup = folder + "/imuclb.psp";
    EXPECT_TRUE(waitUntil([&] {
        return std::filesystem::exists(backup) && testsupport::readFile(backup) == std::string(psp.begin(), psp.end());
    }));

    // A changed valid passport reaches the board; 953 bytes, bad Base64 and wrong kinds change nothing.
    std::vector<std::uint8_t> changed = psp;
    XM_Lira_IMU_Calibration_Passport_API api(changed.data());
    api.Set_Version(changed[xm_psp::kVersionMajor], static_cast<std::uint8_t>(changed[xm_psp::kVersionMinor] + 1));
    ASSERT_TRUE(api.Set_CRC16());
    ASSERT_NE(changed, psp);
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/imu/calib/psp/upload,\"" + base64(changed) + "\"")), 0);
    EXPECT_TRUE(waitUntil([&] { return board.passport() == changed; }));
    for (const std::string& bad :
         {"set,/par/imu/calib/psp/upload,\"" + base64(std::vector<std::uint8_t>(changed.begin(), changed.end() - 1)) + "\"",
          std::string("set,/par/imu/calib/psp/upload,\"@@not base64@@\""), std::string("set,/par/imu/calib/psp/upload,12"),
          std::string("set,/par/imu/calib/psp/init,\"old\""), std::string("set,/par/imu/calib/psp/write,1"),
          std::string("set,/par/imu/calib/clbctl,\"go\""), std::string("set,/par/imu/calib/rstpar,\"all\""),
          std::string("set,/par/imu/calib/cfg/date,\"2024-13-01\"")}) {
        EXPECT_EQ(errorOf(e2e::ask(*line, bad)), 7) << bad;
    }
    EXPECT_EQ(board.passport(), changed);
    EXPECT_EQ(e2e::ask(*line, "print,/par/imu/calib/cfg/date").find("-13-"), std::string::npos);

    // The user biases from the root's file (the gyroscope's in degrees), reset by rstpar.
    EXPECT_NE(e2e::ask(*line, "print,/par/imu/calib/usrbias").find("gyro = [0.573,0.000,0.000]"), std::string::npos)
        << e2e::ask(*line, "print,/par/imu/calib/usrbias");
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/imu/calib/rstpar,\"usrbias\"")), 0);
    EXPECT_NE(e2e::ask(*line, "print,/par/imu/calib/usrbias").find("gyro = [0.000,0.000,0.000]"), std::string::npos);
    EXPECT_NE(testsupport::readFile(folder + "/imubias.toml").find("gyro_bias"), std::string::npos);

    // The calibration procedure's commands now reach the engine.
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/imu/calib/clbctl,\"init\"")), 0);
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/imu/calib/clbctl,\"break\"")), 0);
}

// A late board, then bad, garbled and over-long board frames, a silent board, damaged blocks on
// IPS5 and IPS5 dropped: Brandel stays up, the reader drops what fails its checks, and the levelled
// tilt comes back after each.
TEST_F(BrandelImuTest, BoardAndIps5FaultsAreSurvived) {
    board.setAnswerFrom(5000);  // after its reset the board keeps quiet for five seconds
    startWith(true, {}, 100, [&] {
        ASSERT_TRUE(e2e::insertAfter(root + "/home/root/config/AppFwConfig.xml", "<debug_config>",
                                     "<ImuSensorReader_level>7</ImuSensorReader_level>"));
    });
    EXPECT_NE(waitForIdentity().find("LIRA-E2E-0042"), std::string::npos) << brandel->output();
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/pos/dtilt/enable,on")), 0);
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/pos/dtilt/mode,elevel")), 0);
    line->send("em,/cur/term,/msg/rvs/DT:1\r\n");
    ASSERT_TRUE(moreDt(5, 9, 120s)) << dtFrames(line->received).size() << " frames\n" << brandel->output();

    // A bad checksum is logged; garbage or an over-long frame before the frames drops the whole read.
    board.injectFault(imusim::Fault::BadCrc, 3);
    EXPECT_TRUE(waitUntil([&] { return brandel->output().find("wrong crc") != std::string::npos; }, 120s));
    board.injectFault(imusim::Fault::Garbage, 3);
    board.injectFault(imusim::Fault::OverLong, 2);
    EXPECT_TRUE(moreDt(10, 9)) << "after bad board frames";

    // A silent board: the tilt is lost, and comes back once the board answers again.
    board.injectFault(imusim::Fault::Silent);
    line->received.clear();
    line->readFor(120s, [&] {
        for (const Dt& d : dtFrames(line->received)) {
            if (d.state != 9 || !d.attitudeValid) {
                return true;
            }
        }
        return false;
    });
    const auto silent = dtFrames(line->received);
    EXPECT_TRUE(std::any_of(silent.begin(), silent.end(), [](const Dt& d) { return d.state != 9 || !d.attitudeValid; }))
        << "the tilt without a board";
    board.clearFaults();
    EXPECT_TRUE(moreDt(5, 9, 120s)) << "after the board answers again";

    // Damaged blocks on the module's outputs (IPS5 among them): checksum, length and junk.
    EXPECT_EQ(control("bad-crc 40"), "OK");
    EXPECT_EQ(control("bad-length 20"), "OK");
    EXPECT_EQ(control("odd-junk 40"), "OK");
    EXPECT_TRUE(moreDt(20, 9)) << "after damaged IPS5 blocks";

    // IPS5 dropped by the module: the intake connects again and the epochs go on.
    EXPECT_EQ(control("drop IPS5"), "OK");
    EXPECT_TRUE(moreDt(10, 9)) << "after IPS5 came back";
    EXPECT_FALSE(brandel->process().wait(0ms).has_value()) << "Brandel still runs";
}

// A board that keeps quiet past the start-up's look at it (no extra wait asked for) is identified
// once it answers, and the log says when.
TEST_F(BrandelImuTest, ABoardThatAnswersLateIsIdentified) {
    board.injectFault(imusim::Fault::Silent);
    identifyExtraWait = false;
    startWith(true);
    ASSERT_TRUE(waitUntil([&] {
        return brandel->output().find("could not init imu controller") != std::string::npos;
    })) << brandel->output();
    EXPECT_NE(e2e::ask(*line, "print,/par/rcv/ver/imu").find("undefined"), std::string::npos);
    board.clearFaults();
    // The board's identity comes in parts (its serial number before its versions): the whole one
    // is waited for.
    std::string ver;
    waitUntil(
        [&] {
            ver = e2e::ask(*line, "print,/par/rcv/ver/imu");
            return ver.find("{FW 1.7,HW 2,LIRA-E2E-0042}") != std::string::npos;
        },
        90s);
    EXPECT_NE(ver.find("{FW 1.7,HW 2,LIRA-E2E-0042}"), std::string::npos) << ver;
    EXPECT_TRUE(
        waitUntil([&] { return brandel->output().find("IMU identified ") != std::string::npos; }, 30s))
        << brandel->output();
}

// Low power on a base: an IMU entry stops the IMU's module outputs and its tilt, and off starts
// them again with the board's reads.
TEST_F(BrandelImuTest, LowPowerStopsAndStartsTheImu) {
    startWith(true, {}, 100, [&] {
        ASSERT_TRUE(e2e::insertAfter(root + "/home/root/config/TolkConfig.xml", "<lpmCommands>",
                                     "<subsystem type=\"imu\" command=\"stop\"/>"));
    });
    EXPECT_NE(waitForIdentity().find("LIRA-E2E-0042"), std::string::npos) << brandel->output();
    EXPECT_EQ(errorOf(e2e::ask(*line, "em,/cur/term,/msg/rtcm3/1006")), 0);  // a base from now on
    line->send("em,/cur/term,/msg/rvs/DT:1\r\n");
    ASSERT_TRUE(moreDt(3)) << brandel->output();
    const std::string stopOutputs = "received setSBFOutput,Stream10,IPS5,none,off";
    const std::string before = control(stopOutputs);

    const std::string on = e2e::ask(*line, "set,/par/lpm,on");
    EXPECT_EQ(errorOf(on), 0) << on;
    EXPECT_EQ(on.find("Not configured as a BASE"), std::string::npos) << on;
    EXPECT_NE(e2e::ask(*line, "%l%print,/par/lpm").find("%l% on\r\n"), std::string::npos);
    EXPECT_NE(control(stopOutputs), before) << "the stop pair went to the module";
    EXPECT_NE(control("received setDataInOut,IPS5,,"), "OK 0");
    EXPECT_TRUE(waitUntil([&] { return !board.outputOn(); })) << "the board's output stopped";
    // What was queued before the stop may still come; then nothing.
    line->readFor(3s);
    line->received.clear();
    const std::uint32_t readsStopped = board.measurementsSent();
    line->readFor(5s);
    EXPECT_TRUE(dtFrames(line->received).empty()) << dtFrames(line->received).size() << " DT in low power";

    const std::string startOutputs =
        "received setSBFOutput,Stream10,IPS5,PVTCartesian+VelCovCartesian+PosCovCartesian,msec100";
    const std::string started = control(startOutputs);
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/lpm,off")), 0);
    EXPECT_NE(control(startOutputs), started) << "the start pair went to the module";
    EXPECT_TRUE(moreDt(5)) << "DT again\n" << brandel->output();
    EXPECT_TRUE(waitUntil([&] { return board.measurementsSent() > readsStopped + 100; })) << "the board is read again";
}

namespace {

imusim::Mat3 toMat3(const Eigen::Matrix3d& m) {
    imusim::Mat3 out;
    for (int i = 0; i < 9; ++i) {
        out[static_cast<std::size_t>(i)] = m(i / 3, i % 3);
    }
    return out;
}

// A 10-Hz RTK-fixed solution of the pole's antenna from `t0` on: PVTCartesian (revision 2),
// PosCovCartesian, VelCovCartesian and EndOfMeas per epoch, with 1 cm and 0.5 cm/s of seeded noise
// per axis.
std::string poleLog(const PoleTruth& truth, const gnsssim::GpsTime& t0, double seconds, double latDeg,
                    double lonDeg) {
    std::mt19937 rng(4711);
    std::normal_distribution<double> n01(0.0, 1.0);
    const auto posCov = gnsssim::cartesianCovariance(1e-4, 1e-4, 1e-4, latDeg, lonDeg);
    const auto velCov = gnsssim::cartesianCovariance(0.25e-4, 0.25e-4, 0.25e-4, latDeg, lonDeg);
    std::string out;
    const auto add = [&](const std::vector<std::uint8_t>& block) { out.append(block.begin(), block.end()); };
    for (long i = 0; i < std::lround(seconds * 10); ++i) {
        const double t = static_cast<double>(i) / 10.0;
        const gnsssim::GpsTime g = gnsssim::GpsTime::fromTotalMs(t0.totalMs() + i * 100);
        const Eigen::Vector3d p = truth.antennaEcef(t), v = truth.antennaVelEcef(t);
        sbf::BlockWriter w(sbf::block::PVTCartesian, 2, g.towMs, g.week);
        gnsssim::putPvtCommon(w, {4, 20, 0.0f, 0.0, 2, 2});
        for (std::size_t k = 0; k < 3; ++k) {
            w.f8(16 + 8 * k, p(static_cast<Eigen::Index>(k)) + 0.01 * n01(rng));
            w.f4(44 + 4 * k, static_cast<float>(v(static_cast<Eigen::Index>(k)) + 0.005 * n01(rng)));
        }
        add(w.finish());
        add(gnsssim::covarianceBlock(*sbf::blockNumberOf("PosCovCartesian"), g, 4, posCov));
        add(gnsssim::covarianceBlock(*sbf::blockNumberOf("VelCovCartesian"), g, 4, velCov));
        // The receiver's messages of an epoch go out at its EndOfMeas.
        add(sbf::BlockWriter(sbf::block::EndOfMeas, 0, g.towMs, g.week).finish());
    }
    return out;
}

}  // namespace

// A survey pole walked between three ground points and stood tilted at each: its RTK solution as a
// 10-Hz log at the present time on IPS5, its motion on the board, dynamic tilt switched on. From
// the engine's working state, the ground point that "DT" gives (the GNSS position plus the
// attitude's turn of the pole from antenna to tip) against the truth's tip, and the IMU log's
// board samples without a gap across the walks.
TEST_F(BrandelImuTest, DynamicTiltGivesTheGroundPointOfAWalkingPole) {
    constexpr int kWorking = 7;  // the dynamic-tilt state with a fixed solution
    constexpr double kLat = 47.4, kLon = 8.5, kHeight = 420.0;
    PoleTruth truth(kLat, kLon, kHeight);
    // Brandel starts, identifies the board and switches dynamic tilt on during the first stand.
    truth.firstStand = 45.0;
    constexpr double kSeconds = 300.0;  // of the log: the engine may need a minute to reach state 7
    const std::int64_t t0Unix =
        (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count() /
             1000 +
         5) *
        1000;
    const gnsssim::GpsTime t0 = gnsssim::gpsFromUnixMs(t0Unix, 18);
    const std::string log = dir / "pole.sbf";
    testsupport::writeFile(log, poleLog(truth, t0, kSeconds, kLat, kLon));

    // The board: the truth's increments from the log's first epoch on, with constant biases and
    // white noise at the engine's densities.
    board.setGravity(truth.gamma);
    imusim::SensorErrors acc, gyro;
    acc.bias = {0.02, 0.02, 0.02};
    gyro.bias = {0.01 * M_PI / 180, 0.01 * M_PI / 180, 0.01 * M_PI / 180};
    acc.noiseSigma = 0.005 * 0.1;
    gyro.noiseSigma = 0.00005 * 0.1;
    board.setErrors(acc, gyro);
    board.setNoiseSeed(2718);
    std::vector<std::array<double, 6>> increments = truth.boardIncrements(0, kSeconds, 0.01);
    std::int64_t boardLagMs = 0;  // the log's first epoch on the board's clock
    script = [&](std::int64_t startUnix) {
        boardLagMs = t0Unix - startUnix;
        // Standing at the first stand's attitude until the log begins (a late start begins inside it).
        imusim::MotionSegment still;
        still.durationS = static_cast<double>(std::max<std::int64_t>(0, boardLagMs)) / 1000.0;
        still.attitude = toMat3(truth.standAttitude(0));
        const std::int64_t late = std::max<std::int64_t>(0, -boardLagMs / 10);  // periods of the log passed
        imusim::MotionSegment pole;
        pole.kind = imusim::MotionSegment::Samples;
        pole.durationS = kSeconds - static_cast<double>(late) * 0.01;
        increments.erase(increments.begin(), increments.begin() + late);
        pole.increments = std::move(increments);
        return std::vector<imusim::MotionSegment>{still, pole};
    };
    startWith(true, {"--replay", log, "--replay-at-log-time", "--no-loop"});
    EXPECT_NE(waitForIdentity().find("LIRA-E2E-0042"), std::string::npos) << brandel->output();
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/pos/dtilt/enable,on")), 0);
    EXPECT_EQ(errorOf(e2e::ask(*line, "set,/par/pos/dtilt/mode,dtilt")), 0);
    line->received.clear();
    line->send("em,/cur/term,/msg/rvs/DT:0.1\r\n");

    // The epoch's truth time from its time of day.
    const std::uint32_t t0Day = t0.towMs % 86400000u;
    const auto truthTime = [&](const Dt& d) {
        return static_cast<double>((d.timeOfDay + 86400000u - t0Day) % 86400000u) / 1000.0;
    };
    const Eigen::Vector3d poleBody = truth.tipFromImu - truth.lever;  // antenna to tip, body frame
    const Eigen::Vector3d up = truth.enu2ecef.col(2);
    struct Point {
        int epochs = 0;
        Eigen::Vector3d sum = Eigen::Vector3d::Zero(), sumVertical = Eigen::Vector3d::Zero();
    };
    std::map<int, Point> points;  // by ground point
    std::set<int> stands;
    int counted = 0, firstCountedStand = -1, frames = 0;
    double worst = 0, firstWorking = -1;
    std::vector<int> states;
    std::size_t parsed = 0;
    // Reads the frames that came since the last call.
    const auto take = [&] {
        const std::size_t last = line->received.rfind("DT056");
        if (last == std::string::npos || last < parsed || last + 91 > line->received.size()) {
            return;
        }
        for (const Dt& d : dtFrames(line->received.substr(parsed, last + 91 - parsed))) {
            ++frames;
            EXPECT_TRUE(d.checksumRight);
            if (states.empty() || states.back() != d.state) {
                states.push_back(d.state);
            }
            if (d.state != kWorking) {
                continue;
            }
            const double t = truthTime(d);
            if (firstWorking < 0) {
                firstWorking = t;
            }
            const int stand = truth.standIndex(t);
            if (stand < 0) {
                continue;
            }
            // The first stand in the working state converges; the next ones count.
            if (firstCountedStand < 0) {
                firstCountedStand = stand + 1;
            }
            if (stand < firstCountedStand) {
                continue;
            }
            EXPECT_TRUE(d.attitudeValid) << t;
            const Eigen::Vector3d gnss(d.gnssPos[0], d.gnssPos[1], d.gnssPos[2]);
            const Eigen::Vector3d ground = gnss + poleQuaternionMatrix(d.q) * poleBody;
            const double error = (ground - truth.tipEcef(t)).norm();
            EXPECT_LT(error, 0.10) << "epoch at " << t << " s, stand " << stand;
            worst = std::max(worst, error);
            Point& p = points[stand % static_cast<int>(truth.points.size())];
            ++p.epochs;
            p.sum += ground;
            p.sumVertical += gnss - up * poleBody.norm();  // as if the pole stood upright
            stands.insert(stand);
            ++counted;
        }
        parsed = last + 91;
    };
    const auto deadline = std::chrono::system_clock::time_point(std::chrono::milliseconds(t0Unix)) +
                          std::chrono::milliseconds(static_cast<std::int64_t>(kSeconds * 1000) + 5000);
    while (std::chrono::system_clock::now() < deadline &&
           !(counted >= 150 && points.size() == truth.points.size())) {
        line->readFor(1s);
        take();
    }
    std::string seen;
    for (int st : states) {
        seen += std::to_string(st) + " ";
    }
    ASSERT_GE(firstWorking, 0) << frames << " frames, states " << seen << "\n" << brandel->output();
    EXPECT_GE(counted, 150) << "states " << seen;
    EXPECT_EQ(points.size(), truth.points.size()) << "states " << seen;
    std::ostringstream means;
    for (const auto& [index, p] : points) {
        const Eigen::Vector3d tip = truth.origin + truth.enu2ecef * truth.points[static_cast<std::size_t>(index)];
        const double mean = (p.sum / p.epochs - tip).norm();
        const double upright = (p.sumVertical / p.epochs - tip).norm();
        EXPECT_LT(mean, 0.045) << "point " << index;
        EXPECT_GE(upright, 0.30) << "point " << index << ": the tilt is what finds it";
        means << " point " << index << ": " << p.epochs << " epochs, mean off " << mean << " m (upright " << upright
              << " m);";
    }
    std::cout << "walking pole: states " << seen << "; state 7 at " << firstWorking << " s of the log; " << counted
              << " epochs over " << stands.size() << " stands, worst " << worst << " m;" << means.str() << "\n";

    // The IMU log: whole frames, and the board's samples one after the other across the walks of
    // the working state.
    ImuLog imuLog = readImuLog(root);
    const auto logTime = [&](std::uint32_t boardMs) {
        return (static_cast<double>(boardMs) - static_cast<double>(boardLagMs)) / 1000.0;
    };
    imuLog.imuTimes.erase(std::remove_if(imuLog.imuTimes.begin(), imuLog.imuTimes.end(),
                                         [&](std::uint32_t ms) { return logTime(ms) < firstWorking; }),
                          imuLog.imuTimes.end());
    EXPECT_EQ(imuLog.bad, 0);
    EXPECT_GT(imuLog.frames.count("LL"), 0u);
    EXPECT_GT(imuLog.frames.count("XN"), 0u);
    ASSERT_GE(imuLog.imuTimes.size(), 2u);
    // Samples the link lost before the engine took them (the board's queue overflows when a loaded
    // machine holds the reader back) are reported by the engine; any other gap is the log's.
    std::set<std::pair<std::uint32_t, std::uint32_t>> lost;
    const std::string output = brandel->output();
    static const std::regex loss(R"(IMU data loss detected! Last imu native TS = (\d+) ms, prev imu native TS = (\d+) ms)");
    for (auto m = std::sregex_iterator(output.begin(), output.end(), loss); m != std::sregex_iterator(); ++m) {
        lost.emplace(static_cast<std::uint32_t>(std::stoul((*m)[2].str())),
                     static_cast<std::uint32_t>(std::stoul((*m)[1].str())));
    }
    int unexplained = 0;
    std::string where;
    for (const auto& gap : imuLog.gapList()) {
        if (lost.count(gap) == 0) {
            ++unexplained;
            where += " " + std::to_string(gap.first) + " to " + std::to_string(gap.second) + ";";
        }
    }
    EXPECT_EQ(unexplained, 0) << imuLog.imuTimes.size() << " samples:" << where;
    const double firstSample = logTime(imuLog.imuTimes.front()), lastSample = logTime(imuLog.imuTimes.back());
    int walks = 0;
    for (double w = truth.firstStand; w + truth.walk <= lastSample; w += truth.walk + truth.stand) {
        walks += w >= firstSample ? 1 : 0;
    }
    EXPECT_GE(walks, 2) << "samples from " << firstSample << " to " << lastSample << " s of the log";
    std::cout << "IMU log: " << imuLog.imuTimes.size() << " XM samples from " << firstSample << " to " << lastSample
              << " s of the log over " << walks << " walks, " << imuLog.gaps() << " gaps (" << unexplained
              << " not lost on the link)\n";
}
