// The radio through the web interface: calder behind nginx bridges Brandel's loopback terminal to
// the radio port, where the stand-in radio (radio-sim) answers; a second terminal on Brandel's TCP
// port watches the port's settings.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CalderWebHarness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRadioSuccess = R"([{"message":"Success","details":"","code":"200"}])";

std::string refusal(const std::string& message, const std::string& details) {
    return "[{\"message\":\"" + message + "\",\"details\":\"" + details + "\",\"code\":\"400\"}]";
}

class CalderRadio : public ::testing::Test {
  protected:
    bool start(const std::string& model, const std::string& product, const std::vector<std::string>& radioArgs = {}) {
        tcpPort = testsupport::freeLoopbackPort();
        stack.makeRootArgs = {"--tcp-port", std::to_string(tcpPort), "--tcp-loop-port",
                              std::to_string(testsupport::freeLoopbackPort())};
        stack.builtInScenario = true;
        stack.radioModel = model;
        stack.productRadio = product;
        stack.radioArgs = radioArgs;
        std::string problem;
        const auto outcome = stack.start(problem);
        if (outcome == e2e::CalderWebStack::Outcome::missing) {
            if (testsupport::runningInCi()) ADD_FAILURE() << problem;
            return false;
        }
        EXPECT_EQ(outcome, e2e::CalderWebStack::Outcome::started) << problem;
        if (outcome != e2e::CalderWebStack::Outcome::started) return false;
        EXPECT_TRUE(stack.login(problem)) << problem;
        terminal = std::make_unique<e2e::TcpLine>(tcpPort);
        EXPECT_TRUE(terminal->login("", "e2e-pw"));
        return true;
    }
    // Waits for every piece in the radio's record, in order.
    ::testing::AssertionResult radioGot(const std::vector<std::string>& pieces, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const std::string got = stack.radioReceived();
            std::size_t at = from;
            bool all = true;
            for (const auto& piece : pieces) {
                const auto found = got.find(piece, at);
                if (found == std::string::npos) {
                    all = false;
                    break;
                }
                at = found + piece.size();
            }
            if (all) return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "not in order in: " << got.substr(std::min(from, got.size()));
            std::this_thread::sleep_for(100ms);
        }
    }

    // The record's size once it has stopped growing (it is written every 50 ms).
    std::size_t settled() {
        std::size_t size = stack.radioReceived().size();
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(100ms);
            const std::size_t now = stack.radioReceived().size();
            quiet = now == size ? quiet + 1 : 0;
            size = now;
        }
        return size;
    }

    int tcpPort = 0;
    e2e::CalderWebStack stack;
    std::unique_ptr<e2e::TcpLine> terminal;
};

}  // namespace

TEST_F(CalderRadio, ASatelRadioIsConnectedReadSetLoadedAndGivenBack) {
    if (!start("satel", "SATEL TR489")) return;
    // The port's settings before the bridge: they are back after it.
    const std::string set = e2e::ask(*terminal, "%s%set,/par/dev/modem/a/imode,rtcm3");
    ASSERT_NE(set.find("RE003%s%"), std::string::npos) << set << e2e::ask(*terminal, "print,/par/dev/modem/a/imode");
    for (const char* out : {"rvs/PG:1", "nmea/GGA:1", "nmea/RMC:2"})
        e2e::ask(*terminal, std::string("em,/dev/modem/a,") + out);
    const std::string before = e2e::ask(*terminal, "print,/par/out/dev/modem/a");

    // A port name that would run further commands is refused, and nothing changes.
    EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/connect", R"({"path":"dev/modem/a;set,/par/dev/modem/a/imode,echo"})")
                  .body,
              refusal("Modem connection error", "Incorrect radio modem TOLK port name"));
    EXPECT_NE(e2e::ask(*terminal, "print,/par/dev/modem/a/imode").find("rtcm3"), std::string::npos)
        << e2e::ask(*terminal, "print,/par/dev/modem/a/imode");

    EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/connect", R"({"path":"dev/modem/a"})").body, kRadioSuccess);
    EXPECT_TRUE(radioGot({"+", "+", "+", "+", "\r\n", "SL+++\r\n", "SL%Z=3\r\n"}));
    EXPECT_EQ(stack.request("GET", "/api/v2/config/modem/isConnected").body, "\"true\"");

    const auto uhf = stack.request("GET", "/api/v2/modem/satel/uhf");
    EXPECT_EQ(uhf.status, 200) << uhf.body;
    for (const char* part : {"\"power\":1000", "\"callSign\":\"ABC\"", "\"rx1\":\"0001\"", "\"number\":2",
                             "\"rxFrequency\":438.125"})
        EXPECT_NE(uhf.body.find(part), std::string::npos) << part << " in " << uhf.body;
    std::size_t mark = stack.radioReceived().size();
    EXPECT_EQ(stack.request("POST", "/api/v2/modem/satel/uhf", R"({"power":500})").body, kRadioSuccess);
    EXPECT_TRUE(radioGot({"SL@P=500\r\n", "SL**>\r\n"}, mark));
    EXPECT_NE(stack.request("GET", "/api/v2/modem/satel/fh").body.find("\"type\":1"), std::string::npos);
    mark = settled();
    EXPECT_EQ(stack.request("POST", "/api/v2/modem/satel/uhf", R"({"addresses":"0001,#OFF#,0003,0004"})").body,
              refusal("Cannot satisfy the request", "Wrong payload"));

    // A channel file through the upload route is applied and removed.
    const std::string file = stack.root() + "/channels.mcf";
    testsupport::writeFile(file, R"(<MCF Version="1.1"><CallSign>BASE1</CallSign><Channels>
        <Channel Number="1" TXFrequency="438125000" RXFrequency="438125000" Spacing="12500" Power="1000"/>
        <Channel Number="2" TXFrequency="438150000" RXFrequency="438150000" Spacing="12500" Power="500"/>
        </Channels></MCF>)");
    EXPECT_EQ(settled(), mark) << "the refused address reached the radio";
    const std::string out = stack.root() + "/upload-reply";
    testsupport::ChildProcess curl({"/usr/bin/curl", "-s", "--max-time", "120", "-H", "Cookie: " + stack.cookie(), "-F",
                                    "file=@" + file, "-o", out, stack.url() + "/updateMCF"},
                                   {}, stack.root());
    EXPECT_EQ(curl.wait(180s), std::optional<int>(0)) << curl.err();
    EXPECT_EQ(testsupport::readFile(out), kRadioSuccess);
    EXPECT_TRUE(radioGot({"SL$C=0\r\n", "SL$C=2\r\n", "SL$L=I0,", "SL$L=I1,", "SL@C=1,15,BASE1\r\n"}, mark));
    const fs::path mcf = stack.root() + "/var/run/zek/calder-update/mcf";
    EXPECT_TRUE(fs::is_empty(mcf));
    // A client's own applyMcf of another file is refused and the file stays.
    EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/applyMcf", R"({"path":")" + file + "\"}").body,
              refusal("File not found", "Can not apply the file"));
    EXPECT_TRUE(fs::exists(file));

    mark = stack.radioReceived().size();
    EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/disconnect").body, kRadioSuccess);
    EXPECT_TRUE(radioGot({"SL++O\r\n", "-", "-", "-", "\r\n", "ATO\r\n"}, mark));
    EXPECT_NE(e2e::ask(*terminal, "print,/par/dev/modem/a/imode").find("rtcm3"), std::string::npos)
        << e2e::ask(*terminal, "print,/par/dev/modem/a/imode");
    EXPECT_EQ(e2e::ask(*terminal, "print,/par/out/dev/modem/a"), before);
}

TEST_F(CalderRadio, ASilentRadioFailsTheConnectWithoutHoldingOtherClients) {
    if (!start("satel", "SATEL TR489", {"--silent"})) return;
    auto connect = std::async(std::launch::async, [&] {
        return stack.request("POST", "/api/v2/config/modem/connect", R"({"path":"dev/modem/a"})");
    });
    // Sent once the connect is at work on the radio.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (stack.calderLog().find("Setting daisy chain on port=dev/modem/a succeeded") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const auto other = stack.request("GET", "/api/v2/par/information");
    // The silent radio holds the connect for its reply time-outs: still under way once the other is answered.
    const bool connectStillWaits = connect.wait_for(0s) != std::future_status::ready;
    const auto reply = connect.get();
    EXPECT_EQ(reply.body, refusal("Modem connection error", "Failed set radio setting after daisy chain"));
    EXPECT_EQ(other.status, 200) << other.body;
    EXPECT_TRUE(connectStillWaits) << "the other client waited for the radio";
}

TEST_F(CalderRadio, ATermEndsCalderWhileTheRadioWorkerWaitsOnTheRadio) {
    // A radio that never answers, each exchange waited for ten minutes: the worker holds the
    // manager's lock that the orderly stop needs, until the stop abandons the radio link.
    stack.calderSettings["radio.reply_timeout_ms"] = "600000";
    stack.calderSettings["service.stop_limit_s"] = "3";
    if (!start("satel", "SATEL TR489", {"--silent"}))
        return;
    auto connect = std::async(std::launch::async, [&] {
        return stack.request("POST", "/api/v2/config/modem/connect", R"({"path":"dev/modem/a"})");
    });
    ASSERT_TRUE(e2e::eventually(
        [&] {
            return stack.calderLog().find("Setting daisy chain on port=dev/modem/a succeeded") !=
                   std::string::npos;
        },
        60s))
        << stack.calderLog();
    stack.calder().signal(SIGTERM);
    const auto status = stack.calder().wait(60s);
    ASSERT_TRUE(status.has_value()) << "calder did not end within 60 s of SIGTERM: " << stack.calderLog();
    EXPECT_TRUE(*status == 0 || *status == 70) << *status << stack.calderLog();
    EXPECT_NE(connect.get().status, 200);
}

// A radio that reports 20000 channels: the list reads the first of them up to the bound and holds
// no route that does not need the radio meanwhile; after a new start of calder (the list is kept
// once read), a TERM ends calder during one.
TEST_F(CalderRadio, ALongChannelListHoldsNoOtherRouteAndATermEndsCalderDuringIt) {
    stack.calderSettings["radio.queue_timeout_ms"] = "2000";
    // Each channel takes a pause of 0.3 s: a bound of 40 keeps the list long enough for the route
    // behind it to time out and for the TERM to come during it, and short enough to be read whole
    // (within the curl's 110 s, on a loaded machine too).
    stack.calderSettings["radio.max_channels"] = "40";
    if (!start("satel", "SATEL TR489", {"--channels", "20000"}))
        return;
    const auto listOnceConnected = [&] {
        EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/connect", R"({"path":"dev/modem/a"})").body,
                  kRadioSuccess);
        return std::async(std::launch::async, [&] {
            return stack.request("GET", "/api/v2/modem/satel/uhf", {}, {"--max-time", "110"});
        });
    };
    auto list = listOnceConnected();
    ASSERT_TRUE(radioGot({"SL$L?0\r\n"}));
    // A radio route behind the list is told at its queue's time-out; the others do not wait on it.
    const auto behind = stack.request("GET", "/api/v2/config/modem/isConnected");
    EXPECT_EQ(behind.status, 503) << behind.body;
    EXPECT_NE(behind.body.find("Radio busy"), std::string::npos) << behind.body;
    EXPECT_EQ(stack.request("GET", "/api/v2/par/information").status, 200);
    const auto read = list.get();
    EXPECT_EQ(read.status, 200) << read.body.substr(0, 300);
    EXPECT_EQ(testsupport::occurrences(read.body, "\"number\""), 40u) << read.body.substr(0, 300);
    const std::string asked = stack.radioReceived();
    EXPECT_EQ(testsupport::occurrences(asked, "SL$L?"), 40u);
    EXPECT_EQ(asked.find("SL$L?40\r\n"), std::string::npos);

    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, {}, SIGTERM)) << problem;
    const std::size_t from = settled();
    auto again = listOnceConnected();
    ASSERT_TRUE(radioGot({"SL$L?0\r\n"}, from));
    stack.calder().signal(SIGTERM);
    const auto status = stack.calder().wait(60s);
    ASSERT_TRUE(status.has_value()) << "calder did not end within 60 s of SIGTERM: " << stack.calderLog();
    EXPECT_EQ(*status, 0) << stack.calderLog();
    EXPECT_LT(testsupport::occurrences(stack.radioReceived().substr(from), "SL$L?"), 40u)
        << "the list was read whole before the TERM ended calder";
    again.get();
}

TEST_F(CalderRadio, AnAlincoRadioSwitchesToCommandModeAndReadsItsChannel) {
    if (!start("xe9030ep", "Alinco")) return;
    EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/connect", R"({"path":"dev/modem/a"})").body, kRadioSuccess);
    EXPECT_TRUE(radioGot({"++++\r\n"}));
    const auto read = stack.request("GET", "/api/v2/modem/alinco");
    EXPECT_NE(read.body.find("\"channel\":12"), std::string::npos) << read.body;
    // A write, then every later read answers the new channel, also after a new connect.
    EXPECT_EQ(stack.request("POST", "/api/v2/modem/alinco", R"({"channel":5})").body, kRadioSuccess);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2; ++i) {
            const auto again = stack.request("GET", "/api/v2/modem/alinco");
            EXPECT_NE(again.body.find("\"channel\":5"), std::string::npos) << round << " " << again.body;
        }
        if (round == 0) {
            EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/disconnect").body, kRadioSuccess);
            EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/connect", R"({"path":"dev/modem/a"})").body,
                      kRadioSuccess);
        }
    }
    // The other maker's page is refused, not answered with this radio's replies.
    const std::size_t before = settled();
    EXPECT_EQ(stack.request("GET", "/api/v2/modem/satel/uhf").body,
              refusal("Cannot satisfy the request", "The fitted radio is not of this maker"));
    EXPECT_EQ(settled(), before);
    EXPECT_EQ(stack.request("POST", "/api/v2/config/modem/disconnect").body, kRadioSuccess);
}
