// Bluetooth in a running Brandel on the stand-in host stack: the shipped settings switch it on, the
// LED follows it, the link-status message comes on em, and mode off stops it; through the
// stand-in's remote side the test plays the phones, rovers and bases in range.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "BtRemote.h"
#include "TestSupport.h"
#include "TolkFrames.h"
#include "bluetoothSubsystem/BleProfile.h"
#include "bluetoothSubsystem/BtEirData.h"
#include "bluetoothSubsystem/BtSvcAuthKey.h"
#include "bluetoothSubsystem/BtUtils.h"
#include "bluetoothSubsystem/FarselHandshake.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBluetoothLed = 3;

class BrandelBluetoothTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        loopPort = testsupport::freeLoopbackPort();
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, testsupport::freeLoopbackPort());
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-loop-port",
                                     std::to_string(loopPort)});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        brandel->extraEnv = {{"ZEK_MCU_WAIT_SCALE", "0"}};
    }
    bool ledBecomes(int pattern, std::chrono::milliseconds limit = 15s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (brandel->mcu.ledPattern(kBluetoothLed) == pattern)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string ask(e2e::TcpLine& line, const std::string& tag, const std::string& command) {
        line.received.clear();
        line.send(tag + command + "\r\n");
        return line.take("\r\n", 10s);
    }

    testsupport::TempDir dir{"brandel-bt"};
    std::string root;
    int loopPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
};

TEST_F(BrandelBluetoothTest, TheShippedSettingsRunBluetoothAndModeOffStopsIt) {
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    // Discoverable without a link: blinking.
    EXPECT_TRUE(ledBecomes(1)) << brandel->mcu.ledPattern(kBluetoothLed) << brandel->output();
    e2e::TcpLine line(loopPort);
    EXPECT_EQ(ask(line, "%m%", "print,/par/bt/device/mode"), "RE008%m% bcsp\r\n");
    const std::string name = ask(line, "%n%", "print,/par/bt/device/name");
    EXPECT_EQ(name.rfind("RE", 0), 0u) << name;
    EXPECT_GT(name.size(), std::string("RE005%n%\r\n").size()) << "a generated name";
    const std::string addr = ask(line, "%a%", "print,/app/ble/device/addr");
    EXPECT_EQ(addr.find("00:00:00:00:00:00"), std::string::npos) << "the controller is up: " << addr;

    // The link-status message from the default configuration: no link, no entry.
    EXPECT_EQ(ask(line, "%e%", "em,/cur/term,/msg/rvs/Bs:1"), "RE003%e%\r\n");
    EXPECT_TRUE(line.readUntil("Bs002", 10s)) << line.received;
    // Link-status frames may come before the reply.
    const std::string dm = ask(line, "%d%", "dm,/cur/term,/msg/rvs/Bs");
    EXPECT_NE(dm.find("RE003%d%\r\n"), std::string::npos) << dm;
    line.readFor(1500ms);

    EXPECT_EQ(ask(line, "%o%", "set,/par/bt/device/mode,off"), "RE003%o%\r\n");
    EXPECT_TRUE(ledBecomes(0)) << brandel->mcu.ledPattern(kBluetoothLed);
    EXPECT_EQ(ask(line, "%s%", "print,/par/bt/cur/state"), "RE007%s% off\r\n");
    EXPECT_EQ(ask(line, "%b%", "set,/par/bt/device/mode,bcsp"), "RE003%b%\r\n");
    EXPECT_TRUE(ledBecomes(1)) << brandel->mcu.ledPattern(kBluetoothLed);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

}  // namespace

namespace {

class BrandelBluetoothRemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string root = dir / "root";
        loopPort = testsupport::freeLoopbackPort();
        btPort = testsupport::freeLoopbackPort();
        std::vector<std::string> args = rootExtra;
        args.insert(args.end(),
                    {"--shell-port", std::to_string(testsupport::freeLoopbackPort()), "--tcp-loop-port",
                     std::to_string(loopPort), "--bt-remote-port", std::to_string(btPort)});
        testsupport::makeRoot(root, args);
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // A long-range base waits 4 s, not 30, for its rovers to authenticate.
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<bluetooth_config>",
                                     "<farsel_auth_timeout_ms>4000</farsel_auth_timeout_ms>"));
        ASSERT_NO_FATAL_FAILURE(storeSettings());
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        terminal = std::make_unique<e2e::TcpLine>(loopPort);
    }
    void TearDown() override {
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
    }
    // Settings stored before the receiver starts.
    virtual void storeSettings() {}

    testsupport::TempDir dir{"brandelbt"};
    std::vector<std::string> rootExtra{"--no-module"};
    int loopPort = 0;
    int btPort = 0;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> terminal;
};

TEST_F(BrandelBluetoothRemoteTest, TheStandInsRemoteSideListensWhereTheRootSays) {
    // The adapter exists once anything asks for it.
    const std::string reply = e2e::ask(*terminal, "%a%print,/par/bt/device/addr");
    EXPECT_EQ(reply.substr(0, 2), "RE") << reply;
    e2e::BtRemote remote(btPort);
    ASSERT_TRUE(remote.command("channels")) << remote.lastError;
    EXPECT_TRUE(remote.channels().empty());
    EXPECT_FALSE(remote.command("connect 11:22:33:44:55:66 40"));
    EXPECT_EQ(remote.lastError, "no service on that channel");
    EXPECT_FALSE(remote.calls("hci_init").empty());
}

}  // namespace

namespace {

using e2e::connectWhenServed;
using e2e::stateOnceReady;

bool channelOpen(e2e::BtRemote& remote, std::uint16_t cid) {
    const auto open = remote.channels();
    return std::find(open.begin(), open.end(), cid) != open.end();
}

TEST_F(BrandelBluetoothRemoteTest, APhoneGetsATerminalWithoutAPinAndNoneOnceAPinIsSet) {
    // A phone pages a controller that is powered on: the stand-in would take it earlier.
    const std::string state = stateOnceReady(*terminal);
    ASSERT_NE(state.find(" ready"), std::string::npos) << state;
    e2e::BtRemote remote(btPort);
    const std::string phone = "11:22:33:44:55:66";
    const auto cid = connectWhenServed(remote, phone, 1);
    ASSERT_TRUE(cid) << remote.lastError;
    // The stand-in drops what a phone sends before the receiver accepted the channel.
    for (int i = 0; i < 100 && !channelOpen(remote, *cid); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(channelOpen(remote, *cid));
    remote.send(*cid, "print,/par/rcv/model\r\n");
    const std::string reply = remote.readUntil(*cid, "\r\n");
    EXPECT_EQ(reply.substr(0, 2), "RE") << reply;
    // A link: the LED is solid once the main controller runs.
    bool solid = false;
    for (int i = 0; i < 100 && !solid; ++i) {
        solid = brandel->mcu.ledPattern(3) == 2;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(solid) << int(brandel->mcu.ledPattern(3));

    // A PIN set while running drops the link; a phone without it gets no terminal, with it one.
    EXPECT_EQ(e2e::ask(*terminal, "%p%set,/par/bt/device/pincode,\"4711\""), "RE003%p%\r\n");
    for (int i = 0; i < 100 && channelOpen(remote, *cid); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(channelOpen(remote, *cid));
    std::optional<std::uint16_t> refused;
    for (int i = 0; i < 100; ++i) {
        refused = remote.connect(phone, 1, "0000");
        if (refused || remote.lastError != "no service on that channel") {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    if (refused) {
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(channelOpen(remote, *refused));
    }
    const auto paired = remote.connect(phone, 1, "4711");
    ASSERT_TRUE(paired) << remote.lastError;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(channelOpen(remote, *paired));
    for (const std::string& call : remote.calls()) {
        EXPECT_EQ(call.find("4711"), std::string::npos) << call;
    }
}

TEST_F(BrandelBluetoothRemoteTest, ABaseDropsAWrongKeyAtOnceAndASilentRoverAfterItsTimeOut) {
    EXPECT_EQ(e2e::ask(*terminal, "%b%set,/par/bt/svc/a/type,sb"), "RE003%b%\r\n");
    e2e::BtRemote remote(btPort);

    // A rover that signals its request, then sends a key of no time of the base's window.
    const auto wrong = connectWhenServed(remote, "11:22:33:44:55:66", 2);
    ASSERT_TRUE(wrong) << remote.lastError;
    ASSERT_TRUE(remote.command(fmt::format("modem {} 0x4C", *wrong)));
    // The base answers the request with its own set.
    const auto answered = std::chrono::steady_clock::now() + 10s;
    while (remote.command(fmt::format("modems {}", *wrong)).value_or("").find("8C") == std::string::npos &&
           std::chrono::steady_clock::now() < answered) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(remote.command(fmt::format("modems {}", *wrong)).value_or("").find("8C"), std::string::npos);
    remote.send(*wrong, std::string(16, '\x5A'));
    const auto sent = std::chrono::steady_clock::now();
    while (channelOpen(remote, *wrong) && std::chrono::steady_clock::now() - sent < 60s) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(channelOpen(remote, *wrong));
    // Closed by the key's check, not by the base's timer, which would close it as well.
    const std::string refusedLine = "FL base: Keys are NOT matching, refuse rover connection!";
    while (brandel->output().find(refusedLine) == std::string::npos && std::chrono::steady_clock::now() - sent < 60s) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(brandel->output().find(refusedLine), std::string::npos) << "a wrong key closes the link at once";

    // A rover that never asks: closed by the base's timer (shortened in this root to 4 s).
    const auto silent = remote.connect("11:22:33:44:55:67", 2);
    ASSERT_TRUE(silent) << remote.lastError;
    const auto opened = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(channelOpen(remote, *silent)) << "not before its time-out";
    while (channelOpen(remote, *silent) && std::chrono::steady_clock::now() - opened < 15s) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(channelOpen(remote, *silent));
    EXPECT_EQ(remote.read(*silent), "") << "no data on an unauthorised link";
}

}  // namespace

namespace {

double doubleAt(const std::string& bytes, std::size_t at) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = bits << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A base receiver replaying a recorded log: its EIR follows its own position.
class BrandelBluetoothBaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEK_SHARED_DATA_OR_SKIP(data);
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        const int nmeaPort = testsupport::freeLoopbackPort();
        loopPort = testsupport::freeLoopbackPort();
        btPort = testsupport::freeLoopbackPort();
        const std::string root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--nmea-port", std::to_string(nmeaPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-loop-port",
                                     std::to_string(loopPort), "--bt-remote-port", std::to_string(btPort)});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // The module commands Brandel sends are logged at debug level.
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<debug_config>",
                                     "<MosaicController_subsystem_level>7</MosaicController_subsystem_level>"));
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1,
                                  {"--pace", "1", "--replay", data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf",
                                   "--replay-streams"},
                                  nmeaPort);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        terminal = std::make_unique<e2e::TcpLine>(loopPort);
    }
    void TearDown() override {
        terminal.reset();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(10s);
        }
    }

    testsupport::TempDir dir{"brandelbtbase"};
    int loopPort = 0;
    int btPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> terminal;
};

TEST_F(BrandelBluetoothBaseTest, EirUpdatesCarryTheLatestPositionOfTheLog) {
    EXPECT_EQ(e2e::ask(*terminal, "%b%set,/par/bt/svc/a/type,sb"), "RE003%b%\r\n");
    // The positions as the receiver reports them, at the observer's pace.
    EXPECT_EQ(e2e::ask(*terminal, "%e%em,/cur/term,rvs/PG:5"), "RE003%e%\r\n");
    e2e::BtRemote remote(btPort);

    struct Seen {
        std::chrono::steady_clock::time_point at;
        std::array<double, 3> position;
    };
    std::vector<Seen> positions;
    std::vector<Seen> eirs;
    e2e::Received received;
    std::string lastEir;
    // The log runs 42 s; the EIR is refreshed every 10 s.
    const auto end = std::chrono::steady_clock::now() + 45s;
    while (std::chrono::steady_clock::now() < end && eirs.size() < 4) {
        terminal->readFor(200ms);
        e2e::cut(terminal->received, received);
        for (const auto& [id, body] : received.sequence) {
            if (id == "PG" && body.size() >= 24) {
                positions.push_back({std::chrono::steady_clock::now(),
                                     {doubleAt(body, 0), doubleAt(body, 8), doubleAt(body, 16)}});
            }
        }
        received.sequence.clear();
        const std::string eir = e2e::BtRemote::unhex(remote.command("eir").value_or(""));
        if (eir.empty() || eir == lastEir) {
            continue;
        }
        lastEir = eir;
        // Read back as a rover reads an inquiry result.
        zek::bluetooth::BtEirData rover;
        ASSERT_TRUE(rover.parseFromArray(eir.data(), static_cast<unsigned>(eir.size())));
        ASSERT_TRUE(rover.hasMakerRecord());
        if (rover.baseFlag && rover.currentPosition[0] != 0.0) {
            eirs.push_back({std::chrono::steady_clock::now(), rover.currentPosition});
        }
    }
    ASSERT_GE(eirs.size(), 3u) << "EIR updates with a position, of " << positions.size() << " PG";
    ASSERT_FALSE(positions.empty());
    // Each carries, to the bit, one of the last two positions reported before it was read (the
    // terminal's copy of the newest may still be on its way).
    unsigned compared = 0;
    for (const Seen& e : eirs) {
        std::vector<std::array<double, 3>> before;
        for (const Seen& p : positions) {
            if (p.at <= e.at + 500ms) before.push_back(p.position);
        }
        ASSERT_FALSE(before.empty());
        const bool latest = before.back() == e.position;
        const bool previous = before.size() > 1 && before[before.size() - 2] == e.position;
        EXPECT_TRUE(latest || previous) << "EIR latitude " << e.position[0] << ", last PG " << before.back()[0];
        ++compared;
    }
    EXPECT_GE(compared, 3u);
}

TEST_F(BrandelBluetoothBaseTest, AnSrLinkGetsGgaWithoutACommandAndItsSubscriptionEndsAtClose) {
    EXPECT_EQ(e2e::ask(*terminal, "%t%set,/par/bt/svc/a/type,sr"), "RE003%t%\r\n");
    const std::string state = stateOnceReady(*terminal);
    ASSERT_NE(state.find(" ready"), std::string::npos) << state;
    e2e::BtRemote remote(btPort);
    // The GNSS service on channel 3.
    const auto cid = connectWhenServed(remote, "11:22:33:44:55:77", 3);
    ASSERT_TRUE(cid) << remote.lastError;

    // The phone sends nothing: GGA sentences come once a second.
    std::string bytes;
    std::vector<std::string> sentences;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (sentences.size() < 3 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        bytes += remote.read(*cid);
        for (auto nl = bytes.find("\r\n"); nl != std::string::npos; nl = bytes.find("\r\n")) {
            const std::string line = bytes.substr(0, nl);
            bytes.erase(0, nl + 2);
            if (line.rfind("$GPGGA,", 0) == 0) {
                EXPECT_TRUE(e2e::nmeaChecksumHolds(line)) << line;
                EXPECT_EQ(std::count(line.begin(), line.end(), ','), 14) << line;
                sentences.push_back(line);
            } else {
                // The fed command's own reply is all else the link carries.
                EXPECT_EQ(line.substr(0, 2), "RE") << line;
            }
        }
    }
    ASSERT_GE(sentences.size(), 3u) << bytes;
    EXPECT_NE(sentences[0].substr(7, 9), sentences[2].substr(7, 9)) << "a new epoch each time";
    const std::string out = e2e::ask(*terminal, "%o%print,/par/out/dev/btsvc/a:on");
    EXPECT_NE(out.find("nmea/GGA"), std::string::npos) << out;
    const auto modules = e2e::moduleCommands(brandel->process().err());
    ASSERT_FALSE(modules.empty());
    EXPECT_NE(modules.back().find("+GGA"), std::string::npos) << modules.back();

    // At close the port is given dm: its subscription ends, and the module stops the sentences.
    ASSERT_TRUE(remote.command("disconnect " + std::to_string(*cid))) << remote.lastError;
    std::string after;
    for (int i = 0; i < 100; ++i) {
        after = e2e::ask(*terminal, "%o%print,/par/out/dev/btsvc/a:on");
        if (after.find("nmea/GGA") == std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(after, "RE01A%o%/par/out/dev/btsvc/a={}\r\n");
    // The module command's log line can still be on its way from Brandel's standard error.
    std::string last;
    for (int i = 0; i < 100; ++i) {
        last = e2e::moduleCommands(brandel->process().err()).back();
        if (last.find("-GGA") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(last.find("setNMEAOutput,"), std::string::npos) << last;
    EXPECT_NE(last.find("-GGA"), std::string::npos) << last;
    EXPECT_NE(last.find("-ZDA"), std::string::npos) << last;
}

}  // namespace

namespace {

// A BLE app on the streaming service's values (the receiver's fixed GATT layout).
constexpr const char* kRxValue = "0x0012";
constexpr const char* kTxValue = "0x0014";
constexpr const char* kTxCccd = "0x0015";

// The notifications of the TX value until the reply line has come; each must fit the MTU less 3.
std::string notifiedReply(e2e::BtRemote& remote, const std::string& handle, std::size_t largest,
                          std::chrono::milliseconds limit = 10s) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const auto answer = remote.command("notifications " + handle + " " + kTxValue);
        if (!answer) {
            break;
        }
        std::size_t start = 0;
        while (start < answer->size()) {
            const std::size_t end = std::min(answer->find(' ', start), answer->size());
            const std::string piece = e2e::BtRemote::unhex(answer->substr(start, end - start));
            EXPECT_LE(piece.size(), largest);
            text += piece;
            start = end + 1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return text;
}

// The streaming service's UUID as advertising data carries it, least significant byte first.
constexpr const char* kServiceUuidOnAir = "F1E8D4C0A7521E9B2A4D4B3C01009E6F";

// Once it finds the service advertised, a BLE app connects, takes an MTU and enables notifications.
std::optional<std::string> bleAppConnects(e2e::BtRemote& remote, int mtu) {
    std::optional<std::string> handle;
    for (int i = 0; i < 200 && !handle; ++i) {
        const auto seen = remote.command("advertising");
        if (seen && seen->find(kServiceUuidOnAir) != std::string::npos) {
            handle = remote.command("att-connect 5A:01:02:03:04:05");
        }
        if (!handle) {
            std::this_thread::sleep_for(50ms);
        }
    }
    if (!handle || !remote.command(fmt::format("att-mtu {} {}", *handle, mtu)) ||
        !remote.command(fmt::format("att-write {} {} 0100", *handle, kTxCccd))) {
        return std::nullopt;
    }
    return handle;
}

// What a peer got after a stall: a run of whole reply lines, none cut.
void expectWholeReplies(const std::string& all) {
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.compare(all.size() - 2, 2, "\r\n"), 0);
    for (std::size_t at = 0; at < all.size();) {
        ASSERT_EQ(all.compare(at, 2, "RE"), 0) << "a reply cut before " << at << ": " << all.substr(at, 80);
        const auto stop = all.find("\r\n", at);
        ASSERT_NE(stop, std::string::npos);
        at = stop + 2;
    }
}

TEST_F(BrandelBluetoothRemoteTest, ABleAppGetsItsRepliesAsNotificationsWithinTheMtu) {
    EXPECT_EQ(e2e::ask(*terminal, "%b%set,/app/ble/device/enable,on"), "RE003%b%\r\n");
    e2e::BtRemote remote(btPort);
    const auto handle = bleAppConnects(remote, 23);
    ASSERT_TRUE(handle) << remote.lastError;
    ASSERT_TRUE(remote.command(
        fmt::format("att-write {} {} {}", *handle, kRxValue, e2e::BtRemote::hex("print,/par/bt\r\n"))));
    const std::string reply = notifiedReply(remote, *handle, 20);
    EXPECT_EQ(reply.substr(0, 2), "RE") << reply;
    EXPECT_GT(reply.size(), 20u) << "several notifications, none cut: " << reply;
    EXPECT_NE(reply.find("{ready}"), std::string::npos) << reply;
}

// A BLE app that takes no notification while it keeps asking: the replies wait up to the
// queue's bound and beyond it are dropped whole, said once; once it takes them again, what
// arrives is a run of whole replies, no more than the bound.
TEST_F(BrandelBluetoothRemoteTest, ABleAppThatTakesNothingGetsWholeRepliesUpToTheBound) {
    EXPECT_EQ(e2e::ask(*terminal, "%b%set,/app/ble/device/enable,on"), "RE003%b%\r\n");
    e2e::BtRemote remote(btPort);
    const auto handle = bleAppConnects(remote, 23);
    ASSERT_TRUE(handle) << remote.lastError;
    ASSERT_TRUE(remote.command("att-stall on")) << remote.lastError;
    const std::string ask =
        fmt::format("att-write {} {} {}", *handle, kRxValue, e2e::BtRemote::hex("print,/par/bt\r\n"));
    // Each reply is some hundred bytes: together far beyond the bound.
    constexpr int kAsks = 600;
    for (int i = 0; i < kAsks; ++i) {
        ASSERT_TRUE(remote.command(ask)) << remote.lastError;
    }
    const std::string dropped = "Bluetooth LE notification queue: the peer does not take what is sent";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (brandel->output().find(dropped) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    // The grant comes after every ask the stand-in holds: all are answered by then.
    ASSERT_TRUE(remote.command("att-stall off")) << remote.lastError;
    std::string all;
    const auto end = std::chrono::steady_clock::now() + 120s;
    for (int quiet = 0; (all.empty() || quiet < 6) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(500ms);
        const auto answer = remote.command(fmt::format("notifications {} {}", *handle, kTxValue));
        ASSERT_TRUE(answer) << remote.lastError;
        std::string more;
        for (std::size_t start = 0; start < answer->size();) {
            const std::size_t stop = std::min(answer->find(' ', start), answer->size());
            more += e2e::BtRemote::unhex(answer->substr(start, stop - start));
            start = stop + 1;
        }
        quiet = more.empty() ? quiet + 1 : 0;
        all += more;
    }
    const std::string out = brandel->output();
    const auto first = out.find(dropped);
    EXPECT_NE(first, std::string::npos) << "no drop said";
    if (first != std::string::npos) {
        EXPECT_EQ(out.find(dropped, first + 1), std::string::npos) << "said more than once";
    }
    EXPECT_LE(all.size(), 64u * 1024);
    expectWholeReplies(all);
}

// Another receiver's streaming service, to which our BLE client (blec_a) connects: the service
// at 64..69, its RX value (our writes) at 66, its TX value (our notifications) at 68.
class BrandelBleClientTest : public BrandelBluetoothRemoteTest {
  protected:
    static constexpr const char* kPeer = "00:1A:7D:00:00:02";
    // The sanitizer's quarantine of freed memory would grow with any traffic: small, so that what
    // grows is the program's own.
    void storeSettings() override {
        brandel->extraEnv["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=4";
    }
    // The client's link once it has subscribed to the TX value.
    std::optional<std::string> clientStreams(e2e::BtRemote& remote) {
        std::string uuid;
        for (const std::uint8_t b : zek::bluetooth::ble::profile::kStreamingServiceUuid) {
            uuid += fmt::format("{:02X}", b);
        }
        if (!remote.command(fmt::format("gatt-peer {} 23 64:69:{}", kPeer, uuid))) {
            return std::nullopt;
        }
        EXPECT_EQ(e2e::ask(*terminal, fmt::format("%a%set,/app/ble/client/addr,\"{}\"", kPeer)),
                  "RE003%a%\r\n");
        EXPECT_EQ(e2e::ask(*terminal, "%e%set,/app/ble/client/enable,on"), "RE003%e%\r\n");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto handle = remote.command(fmt::format("gatt-connection {}", kPeer));
            if (handle && *handle != "65535" &&
                remote.command(fmt::format("gatt-config {} 68", *handle)) == "1") {
                return handle;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }
    // Our writes to the peer since the last look, put together.
    std::string written(e2e::BtRemote& remote, const std::string& handle) {
        const auto answer = remote.command(fmt::format("gatt-writes {} 66", handle));
        EXPECT_TRUE(answer) << remote.lastError;
        std::string text;
        for (std::size_t start = 0; answer && start < answer->size();) {
            const std::size_t stop = std::min(answer->find(' ', start), answer->size());
            const std::string piece = e2e::BtRemote::unhex(answer->substr(start, stop - start));
            EXPECT_LE(piece.size(), 20u);
            text += piece;
            start = stop + 1;
        }
        return text;
    }
    void ask(e2e::BtRemote& remote, const std::string& handle, const std::string& command) {
        ASSERT_TRUE(
            remote.command(fmt::format("gatt-notify {} 68 {}", handle, e2e::BtRemote::hex(command + "\r\n"))))
            << remote.lastError;
    }
};

// The peer our BLE client streams to grants no write while it asks for megabytes of replies:
// the receiver goes on answering its other terminals, its memory stays where it was, the log
// says the drops once, and once the peer grants again it gets a run of whole replies no longer
// than the bound.
TEST_F(BrandelBleClientTest, APeerThatGrantsNoWriteCostsOnlyTheBound) {
    e2e::BtRemote remote(btPort);
    const auto handle = clientStreams(remote);
    ASSERT_TRUE(handle) << remote.lastError << brandel->output();
    // Replies flow while the peer grants.
    ask(remote, *handle, "print,/msg");
    std::string reply;
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         reply.find("}}\r\n") == std::string::npos && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        reply += written(remote, *handle);
    }
    ASSERT_GT(reply.size(), 1000u) << reply;
    const long before = testsupport::residentKiB(brandel->process().pid());

    ASSERT_TRUE(remote.command("gatt-stall on")) << remote.lastError;
    // Some 5 KB a reply: 10 MB in all, in pieces of 20 bytes.
    constexpr int kAsks = 2000;
    for (int i = 0; i < kAsks; ++i) {
        ask(remote, *handle, "print,/msg");
        if (i % 500 == 0) {
            EXPECT_EQ(e2e::ask(*terminal, "%m%print,/par/bt/device/mode"), "RE008%m% bcsp\r\n");
        }
    }
    // The client's port takes its commands in order: once the last has taken effect, every
    // reply before it has been handed to the client.
    ask(remote, *handle, "set,/par/bt/inquiry/nres,7");
    const auto setTookEffect = [this] {
        return e2e::ask(*terminal, "%n%print,/par/bt/inquiry/nres") == "RE005%n% 7\r\n";
    };
    long highest = 0;
    for (const auto end = std::chrono::steady_clock::now() + 180s;
         !setTookEffect() && std::chrono::steady_clock::now() < end;) {
        highest = std::max(highest, testsupport::residentKiB(brandel->process().pid()));
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(setTookEffect());
    highest = std::max(highest, testsupport::residentKiB(brandel->process().pid()));
    EXPECT_TRUE(written(remote, *handle).empty()) << "nothing is written without a grant";
    // Held whole, the replies would cost some 50 MB in pieces.
    EXPECT_LT(highest - before, 24 * 1024) << "KiB grown from " << before;

    ASSERT_TRUE(remote.command("gatt-stall off")) << remote.lastError;
    std::string all;
    const auto end = std::chrono::steady_clock::now() + 120s;
    for (int quiet = 0; (all.empty() || quiet < 6) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(500ms);
        const std::string more = written(remote, *handle);
        quiet = more.empty() ? quiet + 1 : 0;
        all += more;
    }
    const std::string dropped = "Bluetooth LE client write queue: the peer does not take what is sent";
    EXPECT_EQ(testsupport::occurrences(brandel->output(), dropped), 1u) << "said once";
    EXPECT_LE(all.size(), 64u * 1024);
    EXPECT_GT(all.size(), 60u * 1024);
    expectWholeReplies(all);
}

// BLE streaming stored on: the service starts with the stack, before the controller reset that
// the first power-on of every boot makes to apply the shipped transmit-power limit.
class BrandelBluetoothBleAtBootTest : public BrandelBluetoothRemoteTest {
  protected:
    void storeSettings() override {
        const std::string path = brandel->config("TolkConfig.xml");
        std::string text = testsupport::readFile(path);
        const std::string off = "<device><name></name><enable>off</enable><pincode></pincode></device>";
        const std::size_t at = text.find(off);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, off.size(), "<device><name></name><enable>on</enable><pincode></pincode></device>");
        testsupport::writeFile(path, text);
    }
};

TEST_F(BrandelBluetoothBleAtBootTest, ABleAppFindsTheServiceAfterTheBootsControllerReset) {
    e2e::BtRemote remote(btPort);
    const auto powerOns = [&] { return remote.calls("hci_power_control 1").size(); };
    for (int i = 0; i < 300 && powerOns() < 2; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(powerOns(), 2u) << "the boot's reset";
    const auto handle = bleAppConnects(remote, 23);
    ASSERT_TRUE(handle) << remote.lastError << "\n" << remote.command("advertising").value_or("");
    ASSERT_TRUE(remote.command(fmt::format("att-write {} {} {}", *handle, kRxValue,
                                           e2e::BtRemote::hex("print,/par/rcv/model\r\n"))));
    EXPECT_EQ(notifiedReply(remote, *handle, 20).substr(0, 2), "RE");
}

// The receiver writes its working settings back indented with tabs; make-root run again on that
// root, as ./run.sh does at every start, still gives the remote side its port.
TEST(BrandelBluetoothRoot, MakeRootRunAgainOnATabbedFileKeepsItsPorts) {
    testsupport::TempDir dir{"btroot"};
    const std::string root = dir / "root";
    testsupport::makeRoot(root, {"--no-module", "--bt-remote-port", "29999", "--nmea-port", "29997"});
    const std::string app = root + "/home/root/config/AppFwConfig.xml";
    std::string tabbed;
    bool leading = true;
    for (const char c : testsupport::readFile(app)) {
        leading = c == '\n' || (leading && c == ' ');
        if (!(leading && c == ' ')) {
            tabbed += c;
        } else if (tabbed.empty() || tabbed.back() != '\t') {
            tabbed += '\t';
        }
    }
    testsupport::writeFile(app, tabbed);
    testsupport::makeRoot(root, {"--no-module", "--bt-remote-port", "29998", "--nmea-port", "29996"});
    const std::string text = testsupport::readFile(app);
    EXPECT_NE(text.find("<standin_remote_port>29998</standin_remote_port>"), std::string::npos);
    EXPECT_EQ(text.find("29999"), std::string::npos);
    // The module's NMEA port is inserted the same way.
    EXPECT_NE(text.find("<number>29996</number>"), std::string::npos);
    EXPECT_EQ(text.find("29997"), std::string::npos);
}

TEST_F(BrandelBluetoothRemoteTest, OurClientConnectsAgainAfterThePinChangesReset) {
    e2e::BtRemote remote(btPort);
    ASSERT_TRUE(remote.command("server 11:22:33:44:55:77 1")) << remote.lastError;
    for (const std::string set :
         {"set,/par/bt/client/addr,\"11:22:33:44:55:77\"", "set,/par/bt/client/enable,on"}) {
        EXPECT_EQ(e2e::ask(*terminal, "%c%" + set), "RE003%c%\r\n") << set;
    }
    const auto openChannel = [&](std::optional<std::uint16_t> old, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            const auto open = remote.channels();
            if (!open.empty() && open.front() != old) {
                return std::optional<std::uint16_t>(open.front());
            }
        }
        return std::optional<std::uint16_t>();
    };
    const auto first = openChannel(std::nullopt, 15s);
    ASSERT_TRUE(first) << "the client's link";
    EXPECT_EQ(e2e::ask(*terminal, "%p%set,/par/bt/device/pincode,\"4711\""), "RE003%p%\r\n");
    EXPECT_TRUE(openChannel(first, 15s)) << "a new link after the reset";
}

TEST_F(BrandelBluetoothRemoteTest, WithABlePasskeyOnlyAnAppPairedWithItGetsReplies) {
    EXPECT_EQ(e2e::ask(*terminal, "%p%set,/app/ble/device/pincode,\"246810\""), "RE003%p%\r\n");
    EXPECT_EQ(e2e::ask(*terminal, "%b%set,/app/ble/device/enable,on"), "RE003%b%\r\n");
    e2e::BtRemote remote(btPort);
    const auto handle = bleAppConnects(remote, 100);
    ASSERT_TRUE(handle) << remote.lastError;
    const std::string command = e2e::BtRemote::hex("print,/par/rcv/model\r\n");
    ASSERT_TRUE(remote.command(fmt::format("att-write {} {} {}", *handle, kRxValue, command)));
    EXPECT_EQ(notifiedReply(remote, *handle, 97, 2s), "") << "unpaired: not heard";
    ASSERT_TRUE(remote.command(fmt::format("le-pair {} 135790", *handle)));
    ASSERT_TRUE(remote.command(fmt::format("att-write {} {} {}", *handle, kRxValue, command)));
    EXPECT_EQ(notifiedReply(remote, *handle, 97, 2s), "") << "a wrong passkey: not heard";

    ASSERT_TRUE(remote.command(fmt::format("le-pair {} 246810", *handle)));
    ASSERT_TRUE(remote.command(fmt::format("att-write {} {} {}", *handle, kRxValue, command)));
    EXPECT_EQ(notifiedReply(remote, *handle, 97).substr(0, 2), "RE");
    EXPECT_EQ(brandel->output().find("246810"), std::string::npos) << "the passkey reaches no log";

    // Taken off again, although the passkey held only digits: an app that never paired is heard.
    EXPECT_EQ(e2e::ask(*terminal, "%q%set,/app/ble/device/pincode,\"\""), "RE003%q%\r\n");
    const auto other = remote.command("att-connect 5A:01:02:03:04:06");
    ASSERT_TRUE(other) << remote.lastError;
    ASSERT_TRUE(remote.command(fmt::format("att-mtu {} 100", *other)));
    ASSERT_TRUE(remote.command(fmt::format("att-write {} {} 0100", *other, kTxCccd)));
    ASSERT_TRUE(remote.command(fmt::format("att-write {} {} {}", *other, kRxValue, command)));
    EXPECT_EQ(notifiedReply(remote, *other, 97).substr(0, 2), "RE");
}

// Two devices one after the other, with a PIN on the SPP port and a passkey on the BLE one: whatever
// the first left without a line end (a byte, a line's start, more than a command line holds), the
// second's first command is answered as it sent it.
TEST_F(BrandelBluetoothRemoteTest, EachDeviceStartsOnAnEmptyLine) {
    const std::string state = stateOnceReady(*terminal);
    ASSERT_NE(state.find(" ready"), std::string::npos) << state;
    EXPECT_EQ(e2e::ask(*terminal, "%p%set,/par/bt/device/pincode,\"4711\""), "RE003%p%\r\n");
    EXPECT_EQ(e2e::ask(*terminal, "%q%set,/app/ble/device/pincode,\"246810\""), "RE003%q%\r\n");
    EXPECT_EQ(e2e::ask(*terminal, "%b%set,/app/ble/device/enable,on"), "RE003%b%\r\n");
    e2e::BtRemote remote(btPort);
    const std::string start = "set,/par/com/c/vname,";
    const auto leftover = [&](std::size_t n) {
        return n <= start.size() ? start.substr(0, n) : start + std::string(n - start.size(), 'L');
    };
    // A phone with the PIN, once the port is served again after the PIN's reset.
    const auto phone = [&](const std::string& address) {
        std::optional<std::uint16_t> cid;
        for (int i = 0; i < 200 && !cid; ++i) {
            cid = remote.connect(address, 1, "4711");
            if (!cid)
                std::this_thread::sleep_for(100ms);
        }
        for (int i = 0; cid && i < 100 && !channelOpen(remote, *cid); ++i)
            std::this_thread::sleep_for(50ms);
        return cid;
    };
    // A BLE app paired with the passkey, its writes within its MTU.
    const auto app = [&](const std::string& address) {
        std::optional<std::string> handle;
        for (int i = 0; i < 200 && !handle; ++i) {
            handle = remote.command("att-connect " + address);
            if (!handle)
                std::this_thread::sleep_for(50ms);
        }
        if (!handle || !remote.command(fmt::format("att-mtu {} 247", *handle)) ||
            !remote.command(fmt::format("att-write {} {} 0100", *handle, kTxCccd)) ||
            !remote.command(fmt::format("le-pair {} 246810", *handle)))
            return std::optional<std::string>();
        return handle;
    };
    const auto write = [&](const std::string& handle, const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += 244)
            ASSERT_TRUE(remote.command(fmt::format("att-write {} {} {}", handle, kRxValue,
                                                   e2e::BtRemote::hex(bytes.substr(at, 244)))))
                << remote.lastError;
    };
    for (const std::size_t left : {std::size_t{1}, std::size_t{100}, std::size_t{10000}}) {
        SCOPED_TRACE(left);
        const auto first = phone("11:22:33:44:55:01");
        ASSERT_TRUE(first) << remote.lastError;
        remote.send(*first, leftover(left));
        ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *first))) << remote.lastError;
        const auto second = phone("11:22:33:44:55:02");
        ASSERT_TRUE(second) << remote.lastError;
        remote.send(*second, fmt::format("%s%set,/par/com/c/vname,spp{}\r\n", left));
        EXPECT_EQ(remote.readUntil(*second, "\r\n"), "RE003%s%\r\n");
        ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *second))) << remote.lastError;
        const std::string vname = e2e::ask(*terminal, "print,/par/com/c/vname");
        EXPECT_NE(vname.find(fmt::format(" spp{}\r\n", left)), std::string::npos) << vname;

        const auto firstApp = app("5A:01:02:03:04:05");
        ASSERT_TRUE(firstApp) << remote.lastError;
        ASSERT_NO_FATAL_FAILURE(write(*firstApp, leftover(left)));
        ASSERT_TRUE(remote.command("att-disconnect " + *firstApp)) << remote.lastError;
        const auto secondApp = app("5A:01:02:03:04:06");
        ASSERT_TRUE(secondApp) << remote.lastError;
        ASSERT_NO_FATAL_FAILURE(write(*secondApp, fmt::format("%s%set,/par/com/c/vname,ble{}\r\n", left)));
        EXPECT_EQ(notifiedReply(remote, *secondApp, 244), "RE003%s%\r\n");
        ASSERT_TRUE(remote.command("att-disconnect " + *secondApp)) << remote.lastError;
        const std::string set = e2e::ask(*terminal, "print,/par/com/c/vname");
        EXPECT_NE(set.find(fmt::format(" ble{}\r\n", left)), std::string::npos) << set;
    }
}

}  // namespace

namespace {

std::string eirOf(const std::string& name, int kind) {
    zek::bluetooth::BtEirData e;
    e.name = name;
    e.baseFlag = kind == 2;
    if (e.baseFlag) {
        e.currentPosition = {0.82, 0.14, 500.0};
        e.basePosition = {0.82, 0.14, 499.5};
        e.marker = 1;
        e.freeSlots = 3;
        e.id = 7;
        e.comment = name;
    }
    if (kind == 0) {
        // A phone: its name only.
        return std::string(1, static_cast<char>(name.size() + 1)) + "\x09" + name;
    }
    std::string bytes(zek::bluetooth::BtEirData::kSize, '\0');
    unsigned size = zek::bluetooth::BtEirData::kSize;
    EXPECT_TRUE(e.serializeToArray(bytes.data(), &size));
    bytes.resize(size);
    return bytes;
}

TEST_F(BrandelBluetoothRemoteTest, AnInquiryForReceiversKeepsTheFirstThreeAndDescribesTheBases) {
    e2e::BtRemote remote(btPort);
    // Bases, a receiver that is no base, and a phone; four of them are receivers of this kind.
    const struct {
        const char* address;
        const char* name;
        int kind;  // 0 phone, 1 receiver, 2 base
    } devices[] = {{"C0:FF:EE:00:00:01", "BASE-A", 2}, {"C0:FF:EE:00:00:02", "PHONE", 0},
                   {"C0:FF:EE:00:00:03", "BASE-B", 2}, {"C0:FF:EE:00:00:04", "ROVER-C", 1},
                   {"C0:FF:EE:00:00:05", "BASE-E", 2}};
    for (const auto& d : devices) {
        ASSERT_TRUE(remote.command(fmt::format("responder {} 0x1F00 -55 {}", d.address,
                                               e2e::BtRemote::hex(eirOf(d.name, d.kind)))))
            << remote.lastError;
    }
    for (const char* set : {"set,/par/bt/inquiry/filter/type,sr", "set,/par/bt/inquiry/nres,3",
                            "set,/par/bt/inquiry/timeout,2"}) {
        EXPECT_EQ(e2e::ask(*terminal, std::string("%s%") + set), "RE003%s%\r\n") << set;
    }
    EXPECT_EQ(e2e::ask(*terminal, "%e%em,/cur/term,/msg/rvs/BD"), "RE003%e%\r\n");
    EXPECT_EQ(e2e::ask(*terminal, "%f%em,/cur/term,/msg/rvs/SD"), "RE003%f%\r\n");
    terminal->send("%r%set,/par/bt/inquiry/run,on\r\n");

    e2e::Received received;
    std::vector<std::string> bd, sd;
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Until the closing SD, whose record is its valid flag 0 alone.
    while (std::chrono::steady_clock::now() < end && (sd.empty() || sd.back().size() != 1)) {
        terminal->readFor(200ms);
        e2e::cut(terminal->received, received);
        for (const auto& [id, body] : received.sequence) {
            (id == "BD" ? bd : sd).push_back(body);
        }
        received.sequence.clear();
    }
    ASSERT_EQ(bd.size(), 3u);
    // The first three receivers in the order they answered: the phone is filtered out.
    const char* names[] = {"BASE-A", "BASE-B", "ROVER-C"};
    for (std::size_t i = 0; i < bd.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(bd[i][0]), 3u) << "count";
        EXPECT_EQ(static_cast<unsigned char>(bd[i][1]), i + 1) << "index";
        EXPECT_NE(bd[i].find(names[i]), std::string::npos) << i;
    }
    ASSERT_EQ(sd.size(), 3u) << "an SD per base among them and the closing one";
    EXPECT_EQ(sd[0][0], 1);
    EXPECT_NE(sd[0].find("BASE-A"), std::string::npos);
    EXPECT_NE(sd[1].find("BASE-B"), std::string::npos);
    EXPECT_EQ(sd[2], std::string(1, '\0'));
}

}  // namespace

namespace {

// Our receiver as a long-range rover: the remote side plays the base its client connects to,
// and the test answers the handshake as a base would.
constexpr const char* kBaseAddress = "BA:5E:00:00:00:01";

struct ClientEvent {
    int event = 0;
    std::string address;
    int reason = 0;
};

class BrandelBluetoothRoverTest : public BrandelBluetoothRemoteTest {
  protected:
    void SetUp() override {
        // The client events come on a terminal of their own, so that replies and frames do not mix.
        const int messagesPort = testsupport::freeLoopbackPort();
        rootExtra = moduleArgs;
        rootExtra.insert(rootExtra.end(),
                         {"--tcp-port", std::to_string(messagesPort), "--tcp-password", "e2e-pw"});
        BrandelBluetoothRemoteTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        remote = std::make_unique<e2e::BtRemote>(btPort);
        messages = std::make_unique<e2e::TcpLine>(messagesPort);
        ASSERT_TRUE(messages->login("", "e2e-pw")) << messages->received;
        ASSERT_EQ(e2e::ask(*messages, "%e%em,/cur/term,/msg/rvs/BE"), "RE003%e%\r\n");
        // The rover's own address, as its key names it.
        std::string reply;
        for (int i = 0; i < 200; ++i) {
            reply = e2e::ask(*terminal, "%a%print,/par/bt/device/addr");
            // RE...%a% "AA:BB:CC:DD:EE:FF"
            const auto at = reply.find('"');
            if (at != std::string::npos && reply.size() >= at + 18 &&
                reply.compare(at + 1, 17, "00:00:00:00:00:00")) {
                roverAddress = reply.substr(at + 1, 17);
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(roverAddress.empty()) << reply;
    }

    void startClient(const std::string& address) {
        for (const std::string& set :
             {"set,/par/bt/client/addr,\"" + address + "\"", std::string("set,/par/bt/client/mode,svc"),
              std::string("set,/par/bt/client/enable,on")}) {
            EXPECT_EQ(e2e::ask(*terminal, "%c%" + set), "RE003%c%\r\n") << set;
        }
    }

    // The next channel our client opens, other than `old`.
    std::optional<std::uint16_t> newChannel(std::optional<std::uint16_t> old,
                                            std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (std::uint16_t cid : remote->channels()) {
                if (cid != old) {
                    return cid;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // The modem statuses we sent on the channel once they are `expected` (V.24 signals in hex).
    std::string modemsBecome(std::uint16_t cid, const std::string& expected,
                             std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string seen;
        while ((seen = remote->command(fmt::format("modems {}", cid)).value_or("")) != expected &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        return seen;
    }

    std::string readBytes(std::uint16_t cid, std::size_t n, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string all;
        while (all.size() < n && std::chrono::steady_clock::now() < deadline) {
            const std::string more = remote->read(cid);
            if (more.empty()) {
                std::this_thread::sleep_for(50ms);
            }
            all += more;
        }
        return all;
    }

    // The base's half of the handshake up to the rover's key: answers the request set and
    // returns the 16 bytes the rover sent.
    std::string answerRequest(std::uint16_t cid) {
        // Opening set (ready to receive, ready to communicate), then the request with the marker.
        EXPECT_EQ(modemsBecome(cid, "0C4C"), "0C4C");
        EXPECT_TRUE(remote->command(fmt::format("modem {} 0x8C", cid)));
        return readBytes(cid, 16);
    }

    // BE events posted until `until` has come (or the limit).
    std::vector<ClientEvent> clientEventsUntil(int until, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline &&
               std::none_of(events.begin(), events.end(),
                            [until](const ClientEvent& e) { return e.event == until; })) {
            messages->readFor(100ms);
            e2e::cut(messages->received, received);
            for (const auto& [id, body] : received.sequence) {
                if (id == "BE" && body.size() >= 11) {
                    std::uint8_t bytes[6];
                    std::memcpy(bytes, body.data() + 4, 6);
                    events.push_back({static_cast<unsigned char>(body[3]),
                                      zek::bluetooth::utils::btaddr_to_str(bytes),
                                      static_cast<unsigned char>(body[10])});
                }
            }
            received.sequence.clear();
        }
        std::vector<ClientEvent> out;
        out.swap(events);
        return out;
    }

    std::array<std::uint8_t, 6> bytesOf(const std::string& text) {
        std::array<std::uint8_t, 6> bytes{};
        zek::bluetooth::utils::str_to_btaddr(text, bytes.data());
        return bytes;
    }

    // What a base at that time of day sends back for a rover's key, or nothing when it matches no
    // time of the base's window. Without a module the receiver under test has no time: 0.
    std::optional<std::string> confirmationFor(const std::string& key, unsigned baseTimeOfDay = 0) {
        const auto base = bytesOf(kBaseAddress);
        const auto rover = bytesOf(roverAddress);
        const auto matched = zek::bluetooth::farsel::matchRoverKey(
            zek::bluetooth::BtSvcAuthKey(reinterpret_cast<const std::uint8_t*>(key.data())), baseTimeOfDay,
            base.data(), rover.data());
        if (!matched) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes;
        zek::bluetooth::farsel::baseConfirmation(*matched, base.data(), rover.data()) >> bytes;
        return std::string(bytes.begin(), bytes.end());
    }

    std::vector<std::string> moduleArgs{"--no-module"};
    std::unique_ptr<e2e::BtRemote> remote;
    std::unique_ptr<e2e::TcpLine> messages;
    e2e::Received received;
    std::vector<ClientEvent> events;
    std::string roverAddress;
};

TEST_F(BrandelBluetoothRoverTest, AnAuthorisedBaseReachesTheClientPortsTerminalAndADropIsReconnected) {
    ASSERT_TRUE(remote->command(fmt::format("server {} 2", kBaseAddress))) << remote->lastError;
    startClient(kBaseAddress);
    const auto cid = newChannel(std::nullopt);
    ASSERT_TRUE(cid) << brandel->output();
    auto connected = clientEventsUntil(1);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].address, kBaseAddress);
    EXPECT_EQ(connected[0].reason, 0);

    const std::string key = answerRequest(*cid);
    ASSERT_EQ(key.size(), 16u);
    const auto confirmation = confirmationFor(key);
    ASSERT_TRUE(confirmation) << "the rover's key matches the base's time";
    // Before the confirmation the base's bytes are taken for one (a wrong one): no terminal hears them.
    remote->send(*cid, "print,/par/rcv/model\r\n");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(remote->read(*cid), "");
    remote->send(*cid, *confirmation);
    // The completion set: the marker clear.
    EXPECT_EQ(modemsBecome(*cid, "0C4C8C"), "0C4C8C");

    // The client port's shipped input mode is a TOLK terminal: the base's command is answered on the link.
    remote->send(*cid, "%m%print,/par/rcv/model\r\n");
    const std::string reply = remote->readUntil(*cid, "\r\n");
    EXPECT_EQ(reply.rfind("RE", 0), 0u) << reply;
    EXPECT_NE(reply.find("%m%"), std::string::npos) << reply;

    // The base drops the link: disconnected, and the client connects again 5 s later.
    const auto dropped = std::chrono::steady_clock::now();
    ASSERT_TRUE(remote->command(fmt::format("disconnect {}", *cid)));
    const auto gone = clientEventsUntil(2);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].event, 2);
    EXPECT_EQ(gone[0].address, kBaseAddress);
    EXPECT_EQ(gone[0].reason, 1);
    const auto again = newChannel(cid, 15s);
    ASSERT_TRUE(again);
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, 4500ms);
    EXPECT_EQ(clientEventsUntil(1).size(), 1u);
    // A new handshake on the new link.
    const std::string second = answerRequest(*again);
    const auto secondConfirmation = confirmationFor(second);
    ASSERT_TRUE(secondConfirmation);
    remote->send(*again, *secondConfirmation);
    EXPECT_EQ(modemsBecome(*again, "0C4C8C"), "0C4C8C");
    remote->send(*again, "%n%print,/par/rcv/model\r\n");
    EXPECT_NE(remote->readUntil(*again, "\r\n").find("%n%"), std::string::npos);
}

TEST_F(BrandelBluetoothRoverTest, AWrongOrMissingConfirmationKeepsTheBaseOutUntilItClosesTheLink) {
    // No base in range yet: the connection fails (page time-out) and is tried again every 5 s.
    const std::string lowercase = "ba:5e:00:00:00:01";
    startClient(lowercase);
    const auto failed = clientEventsUntil(3);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().event, 3);
    EXPECT_EQ(failed.back().address, kBaseAddress);
    EXPECT_EQ(failed.back().reason, 3);
    ASSERT_TRUE(remote->command(fmt::format("server {} 2", kBaseAddress))) << remote->lastError;
    const auto cid = newChannel(std::nullopt, 10s);
    ASSERT_TRUE(cid) << "retried once the base is in range";

    // A wrong confirmation: logged, the link stays up unauthorised until the base's timer closes it.
    const std::string key = answerRequest(*cid);
    ASSERT_EQ(key.size(), 16u);
    ASSERT_TRUE(confirmationFor(key));
    remote->send(*cid, std::string(16, '\x5A'));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(channelOpen(*remote, *cid));
    EXPECT_EQ(remote->command(fmt::format("modems {}", *cid)).value_or(""), "0C4C") << "no completion";
    remote->send(*cid, "%w%print,/par/rcv/model\r\n");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(remote->read(*cid), "") << "an unauthorised base reaches no terminal";
    ASSERT_TRUE(remote->command(fmt::format("disconnect {}", *cid)));
    clientEventsUntil(2);

    // A silent base: the rover asks, sends no key without an answer, and hears nothing.
    const auto silent = newChannel(cid, 15s);
    ASSERT_TRUE(silent);
    EXPECT_EQ(modemsBecome(*silent, "0C4C"), "0C4C");
    remote->send(*silent, "%s%print,/par/rcv/model\r\n");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(remote->read(*silent), "");
    EXPECT_TRUE(channelOpen(*remote, *silent));
    ASSERT_TRUE(remote->command(fmt::format("disconnect {}", *silent)));
    const auto closed = clientEventsUntil(2);
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.back().event, 2);
    EXPECT_TRUE(newChannel(silent, 15s)) << "and connects again";
}

// On the replayed log the rover keys its handshake on the log's GPS time, and its link shows in
// the link-status message, which the module's epochs pace.
class BrandelBluetoothRoverOnTheLogTest : public BrandelBluetoothRoverTest {
  protected:
    void SetUp() override {
        std::vector<std::string> simArgs{"--pace", "1"};
        if (replay) {
            ZEK_SHARED_DATA_OR_SKIP(data);
            simArgs.insert(simArgs.end(), {"--replay", data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf"});
        }
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1, simArgs);
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        moduleArgs = {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                      std::to_string(sbfPort)};
        BrandelBluetoothRoverTest::SetUp();
    }
    void TearDown() override {
        BrandelBluetoothRoverTest::TearDown();
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(10s);
        }
    }
    // The time of day of the last GT the messages terminal got (its time of week, ms, leads the body).
    std::optional<unsigned> lastTimeOfDay(std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::optional<unsigned> seen;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            messages->readFor(200ms);
            e2e::cut(messages->received, received);
            for (const auto& [id, body] : received.sequence) {
                if (id == "GT" && body.size() >= 4) {
                    std::uint32_t tow = 0;
                    for (int i = 3; i >= 0; --i)
                        tow = tow << 8 | static_cast<unsigned char>(body[i]);
                    seen = zek::bluetooth::farsel::timeOfDay(tow);
                }
                if (id == "Bs")
                    linkStatus = body;
            }
            received.sequence.clear();
        }
        return seen;
    }

    std::unique_ptr<testsupport::ChildProcess> sim;
    std::string linkStatus;
    bool replay = true;  // else the simulator's built-in scenario
};

class BrandelBluetoothRoverOnTheScenarioTest : public BrandelBluetoothRoverOnTheLogTest {
  public:
    BrandelBluetoothRoverOnTheScenarioTest() { replay = false; }
};

TEST_F(BrandelBluetoothRoverOnTheLogTest, TheRoverKeysOnTheLogsTimeAndItsLinkShowsInTheLinkStatus) {
    ASSERT_EQ(e2e::ask(*messages, "%g%em,/cur/term,rvs/GT:1"), "RE003%g%\r\n");
    // The rover reads the time from the epochs its client's start subscribes to: the base comes into
    // range once a few have passed, so that the first key is not built before any time came.
    startClient(kBaseAddress);
    ASSERT_TRUE(lastTimeOfDay());
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(remote->command(fmt::format("server {} 2", kBaseAddress))) << remote->lastError;
    const auto cid = newChannel(std::nullopt);
    ASSERT_TRUE(cid);
    const std::string key = answerRequest(*cid);
    ASSERT_EQ(key.size(), 16u);
    // A base on the same log: its own time of day, within the window of the rover's.
    const auto now = lastTimeOfDay();
    ASSERT_TRUE(now);
    EXPECT_NE(*now, 0u);
    // The GT on this terminal can lag the rover's own epoch under load: windows around it are tried,
    // which still tells the log's time from none or the machine's.
    std::optional<std::string> confirmation;
    for (int offset : {0, -6, 6, -12, 12}) {
        if (!confirmation) {
            confirmation = confirmationFor(key, static_cast<unsigned>((*now + 86400 + offset) % 86400));
        }
    }
    ASSERT_TRUE(confirmation) << "no time within 15 s of " << *now << " s of the day";
    remote->send(*cid, *confirmation);
    EXPECT_EQ(modemsBecome(*cid, "0C4C8C"), "0C4C8C");

    // The link status lists our client's link to the base (entry kind 1). GT keeps coming on this
    // terminal, so the reply is looked for among the frames.
    messages->send("%l%em,/cur/term,/msg/rvs/Bs:1\r\n");
    for (int i = 0; i < 20 && linkStatus.size() < 11; ++i) {
        lastTimeOfDay(500ms);
    }
    EXPECT_NE(std::find(received.replies.begin(), received.replies.end(), "RE003%l%"), received.replies.end());
    ASSERT_EQ(linkStatus.size(), 11u) << "a Bs with one entry";
    EXPECT_EQ(linkStatus[1], 1);
    std::uint8_t linked[6];
    std::memcpy(linked, linkStatus.data() + 3, 6);
    EXPECT_EQ(zek::bluetooth::utils::btaddr_to_str(linked), kBaseAddress);
}

// The long-range link reads the satellites' status every epoch: the epoch ends only once it has
// come, so a module that did not send it would stop every periodic message.
TEST_F(BrandelBluetoothRoverOnTheScenarioTest, PeriodicMessagesKeepTheirPaceWhileTheRoverRuns) {
    ASSERT_EQ(e2e::ask(*messages, "%p%em,/cur/term,rvs/{Bs,GT}:1"), "RE003%p%\r\n");
    ASSERT_TRUE(remote->command(fmt::format("server {} 2", kBaseAddress))) << remote->lastError;
    startClient(kBaseAddress);
    ASSERT_TRUE(newChannel(std::nullopt));
    messages->received.clear();
    std::map<std::string, int> count;
    const auto until = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < until) {
        messages->readFor(200ms);
        e2e::cut(messages->received, received);
        for (const auto& frame : received.sequence) {
            ++count[frame.first];
        }
        received.sequence.clear();
    }
    EXPECT_GE(count["Bs"], 4);
    EXPECT_GE(count["GT"], 4);
}

}  // namespace

namespace {

// A store of three bonds, so that a few phones show its bound.
class BrandelBluetoothBondsTest : public BrandelBluetoothRemoteTest {
  protected:
    void storeSettings() override {
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<bluetooth_config>",
                                     "<max_bonds>3</max_bonds>"));
    }

    // A phone on the terminal that takes no PIN as shipped sets one; then the first phone bonds
    // with it once the controller is back from its reset.
    void setPinAndBond(e2e::BtRemote& remote, const std::string& address) {
        const std::string state = stateOnceReady(*terminal);
        ASSERT_NE(state.find(" ready"), std::string::npos) << state;
        const auto first = connectWhenServed(remote, "11:22:33:44:55:66", 1);
        ASSERT_TRUE(first) << remote.lastError;
        remote.send(*first, "%p%set,/par/bt/device/pincode,\"0042\"\r\n");
        for (int i = 0; i < 100 && channelOpen(remote, *first); ++i) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(channelOpen(remote, *first)) << "the new PIN resets the controller";
        std::optional<std::uint16_t> cid;
        for (int i = 0; i < 100 && !(cid = remote.connect(address, 1, "0042")); ++i) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(cid) << remote.lastError;
        ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *cid)));
    }

    static std::string phone(int n) { return fmt::format("02:00:00:00:00:{:02X}", n); }
};

TEST_F(BrandelBluetoothBondsTest, PhonesBondingOneAfterAnotherKeepTheStoreAtItsBound) {
    e2e::BtRemote remote(btPort);
    ASSERT_NO_FATAL_FAILURE(setPinAndBond(remote, phone(1)));
    const std::string keys = brandel->config("bt_link_keys");
    std::optional<std::uint16_t> cid;
    for (int n = 2; n <= 10; ++n) {
        cid = remote.connect(phone(n), 1, "0042");
        ASSERT_TRUE(cid) << n << ": " << remote.lastError << brandel->output();
        ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *cid)));
        // Every bond rewrites a file of at most three lines.
        EXPECT_EQ(std::filesystem::file_size(keys), 53u * std::min(n, 3)) << n;
    }
    const std::string stored = testsupport::readFile(keys);
    EXPECT_EQ(stored.find(phone(10)), 2u * 53) << "the last bond is the most recent: " << stored;
    EXPECT_EQ(stored.find(phone(7)), std::string::npos) << stored;

    // The last phone comes back without the PIN; the first has lost its bond and gets no link.
    cid = remote.connect(phone(10), 1);
    ASSERT_TRUE(cid) << remote.lastError;
    ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *cid)));
    EXPECT_FALSE(remote.connect(phone(1), 1));
    EXPECT_TRUE(brandel->running());
    EXPECT_EQ(e2e::ask(*terminal, "%r%print,/par/bt/device/mode"), "RE008%r% bcsp\r\n");
}

TEST_F(BrandelBluetoothBondsTest, TheFullResetsForgetEveryBondSoAPhoneGivesThePinAgain) {
    e2e::BtRemote remote(btPort);
    ASSERT_NO_FATAL_FAILURE(setPinAndBond(remote, phone(1)));
    const std::string keys = brandel->config("bt_link_keys");
    int n = 1;
    for (const std::string location : {"/dev/nvm/a", "/factory"}) {
        // Bonded: the phone comes back without the PIN.
        auto cid = remote.connect(phone(n), 1);
        ASSERT_TRUE(cid) << location << ": " << remote.lastError;
        ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *cid)));
        ASSERT_TRUE(std::filesystem::exists(keys)) << location;

        // The reboot that follows only runs the board's script, so the same Brandel answers on.
        // Whether the module took its reset (a second one is refused) is no matter here.
        const std::string reply = e2e::ask(*terminal, "%i%init," + location);
        EXPECT_TRUE(reply == "RE005%i%  \r\n" || reply == "ER021%i%{27,,device is not accessible}\r\n")
            << location << ": " << reply;
        EXPECT_FALSE(std::filesystem::exists(keys)) << location;
        EXPECT_FALSE(remote.connect(phone(n), 1)) << location << ": the bond is gone, the PIN is asked";
        // With the PIN it bonds again, and the store holds that bond alone.
        cid = remote.connect(phone(n), 1, "0042");
        ASSERT_TRUE(cid) << location << ": " << remote.lastError;
        ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *cid)));
        EXPECT_EQ(testsupport::readFile(keys).find(phone(n)), 0u) << location;
        EXPECT_EQ(std::filesystem::file_size(keys), 53u) << location;
        // The next round bonds one more phone before its reset.
        ++n;
        cid = remote.connect(phone(n), 1, "0042");
        ASSERT_TRUE(cid) << location << ": " << remote.lastError;
        ASSERT_TRUE(remote.command(fmt::format("disconnect {}", *cid)));
    }
    EXPECT_TRUE(brandel->running());
}

}  // namespace
