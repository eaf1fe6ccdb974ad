/*
 * Runs updateMosaic against a simulated module on loopback, and checks its result, the reported
 * lines and what the simulator received. A test fills `settings` before start(), which makes the
 * simulator from them and points `link` at it; changes to `link` come after. upload() returns the
 * image's length on success and -1 on failure.
 */
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinesReporter.h"
#include "MosaicUpload.h"
#include "TestSupport.h"
#include "gnsssim/Simulator.h"

namespace {

using quortest::LinesReporter;

std::string image(std::size_t n) { return quortest::pattern(n, 11); }

class ModuleUpload : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free one, so start() asks the running simulator for its
        // command port.
        settings.commandPort = settings.sbfPort = settings.nmeaPort = 0;
        settings.login.password1 = "pw-one";
        settings.login.password2 = "pw-two";
    }
    void start() {
        sim = std::make_unique<gnsssim::Simulator>(settings);
        sim->start();
        link.address = "127.0.0.1";
        link.port = static_cast<std::uint16_t>(sim->commandPort());
        link.password1 = "pw-one";
        link.password2 = "pw-two";
    }
    // Every run adds to the same log, so a test with two runs clears the lines in between.
    std::int64_t upload(const std::string& bytes, const std::string& expected) {
        return quor::updateMosaic(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  static_cast<std::uint32_t>(bytes.size()), link, expected, log);
    }

    gnsssim::SimSettings settings;
    std::unique_ptr<gnsssim::Simulator> sim;
    quor::ModuleLink link;
    LinesReporter log;
};

TEST_F(ModuleUpload, TheModuleGetsTheImageByteForByteAndASecondRunSkipsIt) {
    const std::string firmware = image(200000);
    // The simulator has to know the length at which an upload is complete.
    settings.uploadSizes = {firmware.size()};
    settings.versionAfterUpload = "4.15.0";
    start();
    EXPECT_EQ(upload(firmware, "4.15.0"), static_cast<std::int64_t>(firmware.size()));
    EXPECT_TRUE(log.has("current mosaic fw 4.14.4"));
    EXPECT_EQ(log.count("sending start update command..."), 1u);
    EXPECT_TRUE(log.has("sent 200000/200000"));
    ASSERT_EQ(sim->module().uploads().size(), 1u);
    EXPECT_TRUE(sim->module().uploads()[0] == firmware);
    EXPECT_EQ(sim->module().version(), "4.15.0");
    // Nothing of the credentials reaches the log.
    for (const auto& line : log.lines) {
        // Both passwords start with "pw-", so one search covers them.
        EXPECT_EQ(line.find("pw-"), std::string::npos) << line;
    }

    log.lines.clear();
    // The module now reports the expected version. The skipped run still returns the full length,
    // so the upload count is what shows that nothing was sent again.
    EXPECT_EQ(upload(firmware, "4.15.0"), static_cast<std::int64_t>(firmware.size()));
    EXPECT_TRUE(log.has("mosaic fw of this version already written, skipping update"));
    EXPECT_EQ(sim->module().uploads().size(), 1u);
}

TEST_F(ModuleUpload, AModuleLeftInUploadModeTakesTheImageAtOnceAndNoVersionIsAskedWithoutOne) {
    const std::string antennas = image(5000);
    // The simulator begins in upload mode, which is why no start command is expected.
    settings.firmware = gnsssim::Firmware::Update;
    settings.uploadSizes = {antennas.size()};
    start();
    EXPECT_EQ(upload(antennas, ""), 5000);
    EXPECT_FALSE(log.has("sending start update command..."));
    EXPECT_FALSE(log.has("current mosaic fw"));
    EXPECT_EQ(sim->module().received("lif,Identification"), 0);
    ASSERT_EQ(sim->module().uploads().size(), 1u);
    EXPECT_TRUE(sim->module().uploads()[0] == antennas);
}

TEST_F(ModuleUpload, WithoutPasswordsNothingIsSent) {
    start();
    // This must follow start(), which fills in both passwords.
    link.password2.clear();
    EXPECT_EQ(upload(image(100), "4.15.0"), -1);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(sim->module().bootCount(), 0u);
}

// The module restarts after the length it expects while a longer image is still going out: the
// send fails and the updater lives on (no SIGPIPE).
TEST_F(ModuleUpload, AModuleClosingMidStreamFailsTheSendNotTheProcess) {
    struct sigaction old {};
    struct sigaction dfl {};
    // The default action ends the process, so a SIGPIPE raised by the send would kill the test run
    // even if the caller had it ignored. The old action is put back after the upload.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    settings.firmware = gnsssim::Firmware::Update;
    settings.uploadSizes = {1000};
    start();
    // 8388608 bytes go to a module that expects 1000, so most of the image is still unsent when it
    // closes.
    EXPECT_EQ(upload(image(8 * 1024 * 1024), ""), -1);
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_TRUE(log.has("sending data..."));
}

TEST_F(ModuleUpload, NoModuleMeansEveryAttemptFails) {
    // start() is not called, so the link is filled in by hand with a port that was found free.
    link.address = "127.0.0.1";
    link.port = static_cast<std::uint16_t>(testsupport::freeLoopbackPort());
    link.password1 = "a";
    link.password2 = "b";
    EXPECT_EQ(upload(image(10), ""), -1);
    // Each failed connect reports one line, so this also pins the number of attempts at 180.
    EXPECT_EQ(log.count("sendCmdToStartUpdate:connect error"), 180u);
}

}  // namespace
