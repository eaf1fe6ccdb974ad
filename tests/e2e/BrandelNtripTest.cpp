// The NTRIP client set up over a logged-in TCP terminal: the simulated module fetches a real RTCM 3
// stream from str2str acting as the caster, and the client state in the configuration store follows
// the module's client status blocks.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "ModuleSimSettings.h"
#include "gnsssim/Simulator.h"

namespace {

using namespace std::chrono_literals;

class BrandelNtripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PROGRAM_OR_SKIP(str2str, "str2str");
        ZEK_SHARED_DATA_OR_SKIP(data);
        tcpPort = testsupport::freeLoopbackPort();
        casterPort = testsupport::freeLoopbackPort();
        feedPort = testsupport::freeLoopbackPort();

        // str2str relays what the test feeds it as the caster's mount point.
        caster = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{str2str, "-in", "tcpsvr://:" + std::to_string(feedPort), "-out",
                                     "ntripc://:" + std::to_string(casterPort) + "/RTCM3"},
            std::map<std::string, std::string>{}, dir.path());
        const std::string capture =
            testsupport::readFile(data + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3");
        feeding = std::thread([this, capture] {
            std::unique_ptr<e2e::TcpLine> feed;
            while (!feed && feedingOn) {
                try {
                    feed = std::make_unique<e2e::TcpLine>(feedPort);
                } catch (const std::exception&) {
                    std::this_thread::sleep_for(100ms);
                }
            }
            // About 20 kB/s, round and round.
            try {
                for (std::size_t pos = 0; feed && feedingOn; pos = (pos + 1000) % capture.size()) {
                    feed->send(capture.substr(pos, 1000));
                    std::this_thread::sleep_for(50ms);
                }
            } catch (const std::exception&) {
                // str2str went away: the test's checks say so.
            }
        });

        gnsssim::SimSettings s = e2e::moduleSimSettings();
        s.ntripRetry = 200ms;
        sim = std::make_unique<gnsssim::Simulator>(s);
        sim->start();

        const std::string root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim->commandPort()), "--sbf-port",
                                     std::to_string(sim->sbfPort()), "--tcp-port", std::to_string(tcpPort),
                                     "--tcp-password", "e2e-pw"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // No forwarding on this machine: the module dials the caster on loopback itself.
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<mosaic_config>",
                                     "<ntrip_fwd_addr>127.0.0.1</ntrip_fwd_addr><ntrip_fwd_port>" +
                                         std::to_string(casterPort) + "</ntrip_fwd_port>"));
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    }

    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->stop();
        }
        feedingOn = false;
        if (feeding.joinable()) {
            feeding.join();
        }
        if (caster) {
            caster->signal(SIGTERM);
            caster->wait(5s);
        }
    }

    void set(const std::string& path, const std::string& value) {
        const std::string tag = "%" + std::to_string(++tags) + "%";
        line->send(tag + "set," + path + "," + value + "\r\n");
        const std::string reply = line->take(tag);
        ASSERT_NE(reply.find("RE"), std::string::npos) << path << ": " << reply;
    }

    // par.ntrip.state and par.ntrip.error as the store last wrote them to its file: the client's
    // group is the ntrip element that opens with its mode.
    std::pair<std::string, std::string> storedState() {
        const std::string text = testsupport::readFile(brandel->config("TolkConfig.xml"));
        const auto value = [&](const std::string& tag, std::size_t from) {
            const auto open = text.find("<" + tag + ">", from);
            if (open == std::string::npos) {
                return std::string();
            }
            const auto start = open + tag.size() + 2;
            return text.substr(start, text.find('<', start) - start);
        };
        for (auto at = text.find("<ntrip>"); at != std::string::npos; at = text.find("<ntrip>", at + 1)) {
            const auto next = text.find_first_not_of(" \t\r\n", at + 7);
            if (next != std::string::npos && text.compare(next, 6, "<mode>") == 0) {
                return {value("state", next), value("error", next)};
            }
        }
        return {};
    }

    // Waits until the stored state is the wanted one; the store writes its file every few seconds.
    bool stateBecomes(const std::string& state, const std::string& error) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            const auto [s, e] = storedState();
            if (s == state && (error.empty() ? e != "none" && !e.empty() : e == error)) {
                return true;
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    bool fetched(std::uint64_t frames) {
        const auto before = sim->diffCorrInSent();
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (sim->diffCorrInSent() - before < frames && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        return sim->diffCorrInSent() - before >= frames;
    }

    std::string print(const std::string& path) {
        const std::string tag = "%" + std::to_string(++tags) + "%";
        line->send(tag + "print," + path + "\r\n");
        return line->take(tag + "\r\n", 10s);
    }

    // Until print,/par/ntrip shows the client on in that state and with that error. Its short form
    // lists caster, data port, error, mode, server and state.
    bool printedStateBecomes(const std::string& state, const std::string& error = "none") {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            const std::string shown = print("/par/ntrip");
            if (shown.find("," + error + ",on,") != std::string::npos &&
                shown.find("}," + state + "}") != std::string::npos)
                return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }

    // The client's connection as the module holds it.
    std::string moduleMode(const std::string& connection) {
        const auto settings = sim->module().ntripSettings();
        const auto found = settings.find(connection);
        return found == settings.end() ? std::string() : found->second.mode;
    }

    testsupport::TempDir dir{"brandelntrip"};
    int tcpPort = 0;
    int casterPort = 0;
    int feedPort = 0;
    int tags = 0;
    std::atomic<bool> feedingOn{true};
    std::thread feeding;
    std::unique_ptr<testsupport::ChildProcess> caster;
    std::unique_ptr<gnsssim::Simulator> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelNtripTest, TheModuleFetchesFromTheCasterAndTheStateFollowsItsStatus) {
    // A mount point the caster does not have: the module keeps failing and says so.
    set("/par/ntrip/caster/addr", "127.0.0.1");
    set("/par/ntrip/caster/port", std::to_string(casterPort));
    set("/par/ntrip/caster/mountpt", "NOPE");
    set("/par/ntrip/mode", "on");
    EXPECT_TRUE(stateBecomes("sleep", "")) << storedState().first << "/" << storedState().second << "\n"
                                           << brandel->output();

    set("/par/ntrip/caster/mountpt", "RTCM3");
    EXPECT_TRUE(fetched(20)) << caster->err();
    EXPECT_TRUE(stateBecomes("data", "none")) << storedState().first << "/" << storedState().second;

    set("/par/ntrip/mode", "off");
    EXPECT_TRUE(stateBecomes("off", "none")) << storedState().first << "/" << storedState().second;
    std::this_thread::sleep_for(1s);
    const auto after = sim->diffCorrInSent();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(sim->diffCorrInSent(), after) << "the module no longer fetches";
}

}  // namespace

namespace {

TEST_F(BrandelNtripTest, TheClientIsOnAgainAfterEveryStart) {
    set("/par/ntrip/caster/addr", "127.0.0.1");
    set("/par/ntrip/caster/port", std::to_string(casterPort));
    set("/par/ntrip/caster/mountpt", "RTCM3");
    set("/par/ntrip/mode", "on");
    ASSERT_TRUE(fetched(20)) << caster->err();
    ASSERT_TRUE(stateBecomes("data", "none")) << storedState().first << "/" << storedState().second;
    ASSERT_TRUE(printedStateBecomes("data")) << print("/par/ntrip");

    // Killed, and stopped as the board stops it: the next start keeps the client on.
    for (const int sig : {SIGKILL, SIGTERM}) {
        line.reset();
        brandel->process().signal(sig);
        ASSERT_TRUE(brandel->process().wait(30s).has_value());
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
        ASSERT_TRUE(fetched(20)) << "signal " << sig << ": the module no longer fetches; its NTR1 is \""
                                 << moduleMode("NTR1") << "\"";
        EXPECT_EQ(moduleMode("NTR1"), "Client") << "signal " << sig;
        EXPECT_TRUE(printedStateBecomes("data")) << print("/par/ntrip");
    }
    // The caster gone: the client is on but not connected, and says why.
    caster->signal(SIGTERM);
    caster->wait(10s);
    EXPECT_TRUE(printedStateBecomes("sleep", "Connection error")) << print("/par/ntrip");
}

}  // namespace
