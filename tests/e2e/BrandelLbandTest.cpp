// The L-band correction service in the running receiver: set over a TCP terminal, the simulated
// module's demodulator is tuned, locks and delivers the service's stream, the decoder keeps its
// beams and stations in the non-volatile file, and an over-air beam-table update shows in the
// satellite list, also after a restart.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "ModuleSimSettings.h"
#include "gnsssim/LbandStream.h"
#include "gnsssim/Simulator.h"

namespace {

using namespace std::chrono_literals;

std::uint16_t nvCheck(const std::string& image, std::size_t from, std::size_t length) {
    std::uint8_t x = 0x43;
    for (std::size_t i = from; i < from + length; ++i)
        x ^= static_cast<std::uint8_t>(image[i]);
    return x;
}

class BrandelLbandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tcpPort = testsupport::freeLoopbackPort();
        sim = std::make_unique<gnsssim::Simulator>(e2e::moduleSimSettings());
        sim->start();
        root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim->commandPort()), "--sbf-port",
                                     std::to_string(sim->sbfPort()), "--tcp-port", std::to_string(tcpPort),
                                     "--tcp-password", "e2e-pw"});
        ASSERT_NO_FATAL_FAILURE(startBrandel());
    }
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim)
            sim->stop();
    }
    void startBrandel() {
        // The simulated MCU of the last run goes first: the new one serves the same device paths.
        brandel.reset();
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    }
    // One command; its reply.
    std::string command(const std::string& text) {
        const std::string tag = "%t" + std::to_string(++tags) + "%";
        line->send(tag + text + "\r\n");
        return line->take(tag, 60s);
    }
    // Polls a print until its reply holds the text.
    bool printShows(const std::string& path, const std::string& text, std::chrono::seconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (command("print," + path).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(500ms);
        }
        return false;
    }
    bool moduleReceived(const std::string& text, std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (sim->module().received(text) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    std::string nvFile() const { return root + "/home/root/config/VeriposNvRam.bin"; }

    testsupport::TempDir dir{"e2e-lband"};
    std::string root;
    int tcpPort = 0;
    int tags = 0;
    std::unique_ptr<gnsssim::Simulator> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelLbandTest, TunesLocksDecodesAndKeepsItsBeams) {
    ASSERT_NE(command("set,/par/lband/service,terra").find("RE"), std::string::npos);
    ASSERT_NE(command("set,/par/lband/sat,\"AORE\"").find("RE"), std::string::npos);
    EXPECT_TRUE(moduleReceived("slbb, User1, 1545855000, baud1200, , , Enabled"));
    EXPECT_TRUE(moduleReceived("slcs, 974c, 1d2f, on"));
    EXPECT_TRUE(moduleReceived("slsm, manual, Inmarsat, User1, User2"));
    // The demodulator's lock and C/N0 from the module's tracker status.
    EXPECT_TRUE(printShows("/par/lband/stat/lock", "on")) << brandel->output();
    EXPECT_TRUE(printShows("/par/lband/stat/snr", "45.2"));
    EXPECT_TRUE(printShows("/par/lband/cursat/sid", "974c"));

    // The decoder's non-volatile file with good check words, the simulated station listed. The
    // decoder writes a block and then its check word: until both have landed they disagree.
    const auto whole = [](const std::string& image) {
        return image.size() >= 678 && static_cast<unsigned char>(image[512]) == nvCheck(image, 0, 512) &&
               image[513] == 0 && static_cast<unsigned char>(image[676]) == nvCheck(image, 514, 162) &&
               image[677] == 0;
    };
    const auto end = std::chrono::steady_clock::now() + 120s;
    std::string image;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(nvFile()))
            image = testsupport::readFile(nvFile());
        if (whole(image) && static_cast<unsigned char>(image[516]) == 100)
            break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_GE(image.size(), 678u);
    EXPECT_TRUE(whole(image)) << "both blocks with their check words";
    EXPECT_EQ(static_cast<unsigned char>(image[516]), 100) << "station 100 of the simulated service";

    // An over-air beam-table update adds a beam to the satellite list.
    namespace lb = gnsssim::lband;
    sim->queueLbandMessage(lb::longMessage(
        3, lb::beamTableUpdate({"AORE", "AORW", "IOR", "POR", "25E", "143.5E", "98W", "NEWSAT"},
                               {1545855000u, 1545845000u, 1545865000u, 1545905000u, 1545825000u, 1545835000u,
                                1545865000u, 1545875000u},
                               {1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200},
                               {-15.5, -54, 64.5, 178, 25, 143.5, -98, 100.5})));
    EXPECT_TRUE(printShows("/par/lband/satlist", "\"NEWSAT\",100.5")) << command("print,/par/lband/satlist");

    // "auto" at the scenario's 137 degrees east: 143.5E, once the receiver has its position.
    ASSERT_NE(command("set,/par/pos/rtk/internal,on").find("RE"), std::string::npos);
    const auto tuned = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < tuned &&
           sim->module().received("slbb, User1, 1545835000, baud1200, , , Enabled") == 0) {
        command("set,/par/lband/sat,\"auto\"");
        std::this_thread::sleep_for(1s);
    }
    EXPECT_GT(sim->module().received("slbb, User1, 1545835000, baud1200, , , Enabled"), 0);
    EXPECT_TRUE(printShows("/par/lband/selectedsat", "143.5E"));

    // A restart restores the beam table from the file.
    line.reset();
    ASSERT_TRUE(brandel->stop().has_value());
    ASSERT_NO_FATAL_FAILURE(startBrandel());
    EXPECT_TRUE(printShows("/par/lband/satlist", "\"NEWSAT\",100.5")) << command("print,/par/lband/satlist");
    const std::string after = testsupport::readFile(nvFile());
    ASSERT_GE(after.size(), 678u);
    EXPECT_EQ(static_cast<unsigned char>(after[516]), 100) << "the stations survive the restart";
}

}  // namespace
