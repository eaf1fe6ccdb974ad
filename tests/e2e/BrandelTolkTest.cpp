// A TOLK session over a TCP terminal of Brandel, with the module simulator replaying a real log:
// log in, set and print a value, a wrong path, messages switched on and off with em and dm, two
// terminals with messages of their own; and positions from the simulator's built-in scenario.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/Util/XMLConfiguration.h>
#include <Poco/XML/NamePool.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/LocalCartesian.hpp>

#include "BrandelHarness.h"
#include "HardValues.h"
#include "ModuleSimSettings.h"
#include "TolkFrames.h"
#include "gnsssim/Blocks.h"
#include "gnsssim/Simulator.h"
#include "rtkpair/RtkPair.h"
#include "sbf/Sbf.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

using e2e::cut;
using e2e::Received;

// Takes the reply holding the tag out of the replies received, into `found`; false while none has come.
bool takeReplyHolding(Received& received, const std::string& tag, std::string& found) {
    for (auto it = received.replies.begin(); it != received.replies.end(); ++it) {
        if (it->find(tag) != std::string::npos) {
            found = *it;
            received.replies.erase(it);
            return true;
        }
    }
    return false;
}

class BrandelTolkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> source;
        if (replay) {
            ZEK_SHARED_DATA_OR_SKIP(data);
            source = {"--replay", replayFile(data), "--replay-streams"};
        }
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        const int nmeaPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();
        loopPort = testsupport::freeLoopbackPort();
        const std::string root = dir / "root";
        testsupport::makeRoot(
            root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                   std::to_string(sbfPort), "--nmea-port", std::to_string(nmeaPort), "--shell-port",
                   std::to_string(testsupport::freeLoopbackPort()),
                   "--tcp-port", std::to_string(tcpPort), "--tcp-loop-port",
                   std::to_string(loopPort), "--tcp-password", "e2e-pw"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        config = brandel->config();
        ASSERT_NE(testsupport::readFile(config + "/TolkConfig.xml").find("<port>" + std::to_string(tcpPort)),
                  std::string::npos)
            << "the shipped configuration names the TCP terminal's port";
        // The module commands Brandel sends are logged at debug level.
        ASSERT_TRUE(e2e::insertAfter(config + "/AppFwConfig.xml", "<debug_config>",
                                     "<MosaicController_subsystem_level>7</MosaicController_subsystem_level>"));
        // Only the blocks of the streams the module was told to send are replayed.
        std::vector<std::string> args({GNSS_SIM_PATH, "--command-port", std::to_string(commandPort),
                                       "--sbf-port", std::to_string(sbfPort), "--nmea-port",
                                       std::to_string(nmeaPort), "--password1", "tivek", "--password2",
                                       "P4nd0rw1ck", "--pace", pace});
        args.insert(args.end(), source.begin(), source.end());
        sim = std::make_unique<ChildProcess>(args, std::map<std::string, std::string>{}, dir.path());
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    }

    virtual std::string replayFile(const std::string& data) {
        return data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    }

    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(10s);
        }
    }

    void send(const std::string& text) { line->send(text + "\r\n"); }

    // Reads for the given time, or until `until` says enough.
    void read(
        std::chrono::milliseconds time, const std::function<bool()>& until = [] { return false; }) {
        line->readFor(time, [&] {
            cut(line->received, received);
            return until();
        });
    }

    // Reads until a reply holding the tag has come; that reply, or empty after a time-out.
    std::string reply(const std::string& tag) {
        std::string found;
        read(30s, [&] { return takeReplyHolding(received, tag, found); });
        return found;
    }

    std::string ask(const std::string& line) {
        send(line);
        const auto open = line.find('%');
        return reply(line.substr(open, line.find('%', open + 1) - open + 1));
    }

    void login(const std::string& password = "e2e-pw") {
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        // The shipped login name is empty.
        ASSERT_TRUE(line->login("", password)) << line->received;
    }

    // The module commands Brandel has sent, in order.
    std::vector<std::string> moduleCommands() const { return e2e::moduleCommands(brandel->process().err()); }

    bool moduleGot(const std::string& command) const {
        for (const auto& c : moduleCommands()) {
            if (c.find(command) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::string pace = "1";  // of the replay
    bool replay = true;      // else the simulator's built-in scenario
    testsupport::TempDir dir{"brandel-tolk"};
    int tcpPort = 0;
    int loopPort = 0;
    std::string config;
    std::unique_ptr<ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
    Received received;
};

TEST_F(BrandelTolkTest, SetPrintAndMessagesSwitchedOnAndOff) {
    login();
    EXPECT_EQ(ask("%s1%set,/par/com/c/id,e2e"), "RE004%s1%");
    EXPECT_EQ(ask("%p1%print,/par/com/c/id"), "RE008%p1% e2e");
    EXPECT_EQ(ask("%p2%print,/par/com/c/id:on"), "RE015%p2%/par/com/c/id=e2e");
    EXPECT_EQ(ask("%s2%set,/par/nosuch/x,1"), "ER01C%s2%{3,,wrong 1st parameter}");
    EXPECT_EQ(ask("%p3%print,/par/nosuch/x"), "ER01C%p3%{3,,wrong 1st parameter}");
    // NTRIP fields go into module commands as they stand: one that would split a command is refused.
    EXPECT_EQ(ask("%n1%set,/par/ntrip/caster/user,\"a,b\""), "ER01C%n1%{7,,wrong 2nd parameter}");
    EXPECT_EQ(ask("%n2%set,/app/ntrip/caster/usr/1,{bob,\"p w\"}"), "ER01C%n2%{7,,wrong 2nd parameter}");
    EXPECT_EQ(ask("%n3%set,/par/ntrip/caster/user,e2e"), "RE004%n3%");

    // Positions once a second: the module is told to send the blocks they are made of.
    const std::string blocks = "PVTCartesian+PosCovCartesian+VelCovCartesian";
    // The module makes one epoch a second: whatever the load, the positions since the switch-on
    // cannot outnumber the seconds gone by since, plus the epoch under way.
    const auto switchedOn = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("%e%em,/cur/term,rvs/PV:1"), "RE003%e%");
    read(60s, [&] { return received.frames["PV"] >= 2; });
    read(3s);
    const int on = received.frames["PV"];
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - switchedOn).count();
    EXPECT_GE(on, 2) << "positions while switched on";
    EXPECT_LE(on, since + 2) << "no more than once a second";
    EXPECT_EQ(received.badFrames, 0);
    EXPECT_TRUE(moduleGot("setSBFOutput,") && moduleGot(blocks)) << brandel->process().err().substr(0, 20000);

    EXPECT_EQ(ask("%d%dm,/cur/term"), "RE003%d%");
    read(1s);  // frames already under way
    const int atOff = received.frames["PV"];
    read(4s);
    EXPECT_EQ(received.frames["PV"], atOff) << "no positions after dm";
    EXPECT_EQ(received.badFrames, 0);
    std::string off = blocks;
    for (auto& c : off) {
        c = c == '+' ? '-' : c;
    }
    EXPECT_TRUE(moduleGot("-" + off)) << "the module stops the blocks again";

    // A new password takes effect for the next login and is never stored in clear.
    EXPECT_EQ(ask("%pw%set,/par/net/tcp/pass,e2e-new"), "RE004%pw%");
    line.reset();
    received = {};
    login("e2e-new");
    EXPECT_EQ(ask("%p4%print,/par/com/c/id"), "RE008%p4% e2e");
    for (const auto* file : {"/TolkConfig.xml", "/TolkPersistConfig.xml"}) {
        EXPECT_EQ(testsupport::readFile(config + file).find("e2e-new"), std::string::npos) << file;
    }
}

TEST_F(BrandelTolkTest, NmeaSentencesComeOnWithEmFromTheShippedCatalogue) {
    login();
    EXPECT_EQ(ask("%e%em,/cur/term,nmea/{GGA,RMC,GSV}:1"), "RE003%e%");
    auto count = [&](const std::string& head) {
        return std::count_if(received.sentences.begin(), received.sentences.end(),
                             [&](const std::string& s) { return s.rfind(head, 0) == 0; });
    };
    read(15s, [&] { return count("$GPGGA,") >= 3 && count("$GPRMC,") >= 3; });
    EXPECT_GE(count("$GPGGA,"), 3) << received.sentences.size();
    EXPECT_GE(count("$GPRMC,"), 3);
    EXPECT_EQ(received.badSentences, 0);
    EXPECT_GE(count("$GPGSV,"), 3);
    // Only what was asked for: the ZDA that the module sends along stays with the receiver.
    EXPECT_EQ(count("$GPGGA,") + count("$GPRMC,") + count("$GPGSV,"), static_cast<long>(received.sentences.size()));
    std::string lastTime;
    for (const auto& s : received.sentences) {
        if (s.rfind("$GPGGA,", 0) == 0) {
            // Each epoch once, though its GSV comes in parts.
            const std::string time = s.substr(7, 9);
            EXPECT_GT(time, lastTime) << s;
            const bool first = lastTime.empty();
            lastTime = time;
            // The replay's first sentence can be rewritten before the receiver has converted any
            // geodetic position (it comes on its own connection): its position fields are empty.
            if (first && s.find(",,,,,") == 16) {
                continue;
            }
            // A position of the receiver's own solution.
            EXPECT_EQ(std::count(s.begin(), s.end(), ','), 14) << s;
            EXPECT_EQ(s.find(",0,"), std::string::npos) << s;
            EXPECT_NE(s.find(",N,"), std::string::npos) << s;
        }
    }
    EXPECT_TRUE(moduleGot("setNMEAOutput,Stream5,IPS2,")) << brandel->process().err().substr(0, 20000);

    EXPECT_EQ(ask("%d%dm,/cur/term"), "RE003%d%");
    read(1500ms);  // sentences already under way
    const auto atOff = received.sentences.size();
    read(3s);
    EXPECT_EQ(received.sentences.size(), atOff) << "no sentences after dm";
    const auto commands = moduleCommands();
    ASSERT_FALSE(commands.empty());
    const auto& last = commands.back();
    EXPECT_NE(last.find("setNMEAOutput,Stream5,IPS2,"), std::string::npos) << last;
    for (const char* off : {"-GGA", "-RMC", "-GSV", "-ZDA"}) {
        EXPECT_NE(last.find(off), std::string::npos) << last;
    }

    // Every NMEA kind of the catalogue can be asked for; the module is told its own names.
    const std::vector<std::string> kinds = {"ZDA", "DTM", "TFM", "RMC", "GLL", "GGA", "GNS", "LLQ", "VTG", "HDT",
                                            "THS", "ROT", "HRP", "AVR", "GSA", "GST", "GBS", "GSV", "GGK", "GGQ",
                                            "GFA", "LLK", "GMP", "SNC", "ALM", "TXT", "GRS", "RBD", "RBP", "RBV"};
    std::string all;
    for (const auto& k : kinds) {
        all += (all.empty() ? "" : ",") + k;
    }
    EXPECT_EQ(ask("%a%em,/cur/term,nmea/{" + all + "}:1"), "RE003%a%");
    // The command's log line can still be on its way from Brandel's standard error when the reply is.
    for (const auto& k : kinds) {
        const std::string word = "+" + (k == "TXT" ? std::string("TXTbase") : k);
        bool got = moduleGot(word);
        for (int i = 0; i < 50 && !got; ++i) {
            std::this_thread::sleep_for(100ms);
            got = moduleGot(word);
        }
        EXPECT_TRUE(got) << k;
    }
    EXPECT_EQ(ask("%d2%dm,/cur/term"), "RE004%d2%");
}

TEST_F(BrandelTolkTest, TwoTerminalsEachGetOnlyTheirOwnMessages) {
    login();
    // The login-free loopback terminal asks for geodetic positions, the logged-in one for
    // Cartesian ones.
    e2e::TcpLine other(loopPort);
    Received theirs;
    other.send("%e2%em,/cur/term,rvs/PG:1\r\n");
    other.readFor(30s, [&] {
        cut(other.received, theirs);
        return !theirs.replies.empty();
    });
    ASSERT_EQ(theirs.replies, std::vector<std::string>{"RE004%e2%"});
    EXPECT_EQ(ask("%e1%em,/cur/term,rvs/PV:1"), "RE004%e1%");

    // Both read side by side for a while.
    const auto end = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < end) {
        read(100ms);
        other.readFor(100ms, [&] {
            cut(other.received, theirs);
            return false;
        });
    }
    EXPECT_GE(received.frames["PV"], 2);
    EXPECT_GE(theirs.frames["PG"], 2);
    EXPECT_EQ(received.frames.size(), 1u) << "only positions in Cartesian coordinates here";
    EXPECT_EQ(theirs.frames.size(), 1u) << "only geodetic positions there";
    EXPECT_EQ(received.badFrames, 0);
    EXPECT_EQ(theirs.badFrames, 0);
}

TEST_F(BrandelTolkTest, EveryProducedMessageCanBeSwitchedOn) {
    login();
    // TOLK name and frame identifier of each message the replayed log gives once a second.
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"ET", "::"}, {"EE", "||"}, {"RT", "~~"}, {"RD", "RD"}, {"SS", "SS"}, {"SI", "SI"}, {"NN", "NN"},
        {"TT", "TT"}, {"PC", "PC"}, {"RC", "RC"}, {"DC", "DC"}, {"FC", "FC"}, {"TC", "TC"}, {"CP", "CP"},
        {"EC", "EC"}, {"pc", "pc"}, {"rc", "rc"}, {"cp", "cp"}, {"P1", "P1"}, {"R1", "R1"}, {"D1", "D1"},
        {"E1", "E1"}, {"p1", "p1"}, {"r1", "r1"}, {"1P", "1P"}, {"1R", "1R"}, {"1p", "1p"}, {"1r", "1r"},
        {"P2", "P2"}, {"R2", "R2"}, {"D2", "D2"}, {"E2", "E2"}, {"p2", "p2"}, {"r2", "r2"}, {"2P", "2P"},
        {"2R", "2R"}, {"2p", "2p"}, {"2r", "2r"}, {"E3", "E3"}, {"rS", "rS"}, {"EL", "EL"}, {"AZ", "AZ"},
        {"GT", "GT"}, {"DP", "DP"}, {"DO", "DO"}, {"PI", "PI"}, {"PO", "PO"}, {"ST", "ST"}, {"SP", "SP"},
        {"SV", "SV"}, {"VE", "VE"}, {"TO", "TO"}, {"rV", "rV"}, {"XX", "XX"}, {"xx", "xx"}, {"X1", "X1"},
        {"BB", "BB"}, {"rX", "rX"}, {"rD", "rD"}, {"WS", "WS"}, {"QS", "QS"}, {"LS", "LS"},
        {"BS", "BS"}, {"GS", "GS"}, {"NS", "NS"}, {"Is", "Is"}, {"AB", "AB"}, {"TX", "TX"}};
    // Switched on as well; the log has none of their blocks (geodetic velocity covariance,
    // attitude, events, base vectors, corrections); RN comes once, on a change. DL and RP arrive in
    // the corrections replay below.
    const std::vector<std::string> silent = {"SG", "VG", "ha", "XA", "XB", "NP", "BL", "RN"};
    std::string names;
    for (const auto& [name, id] : messages) {
        names += (names.empty() ? "" : ",") + name + ":1";
    }
    for (const auto& name : silent) {
        names += "," + name + ":1";
    }
    EXPECT_EQ(ask("%all%em,/cur/term,/msg/rvs/{" + names + "}"), "RE005%all%");
    const auto allArrived = [&] {
        for (const auto& [name, id] : messages) {
            if (received.frames[id] < 2) {
                return false;
            }
        }
        return true;
    };
    read(20s, allArrived);
    for (const auto& [name, id] : messages) {
        EXPECT_GE(received.frames[id], 2) << name << " arrives with a valid checksum";
    }
    EXPECT_EQ(received.badFrames, 0);
    // The raw records and status texts say truthfully what they carry: every satellite record the
    // count announces, and nothing after them.
    for (const auto& [id, frame] : received.sequence) {
        if (frame.empty())
            continue;
        // The sequence keeps the first byte (digit) of a two-byte (two-digit) checksum.
        const std::string payload = frame.substr(0, frame.size() - 1);
        const auto u16 = [&](std::size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(payload[at]) |
                                         static_cast<unsigned char>(payload[at + 1]) << 8);
        };
        if (id == "rX") {
            ASSERT_GE(payload.size(), 22u);
            EXPECT_EQ(u16(4) & 0xFFC0u, 0x6D00u);
            EXPECT_EQ(static_cast<unsigned char>(payload[3]) & 0x80u, 0x80u) << "reftime carries bit 31";
            std::size_t at = 22;
            for (unsigned sv = 0; sv < (u16(4) & 0x3Fu) && at + 10 <= payload.size(); ++sv)
                at += 10 + 14 * ((u16(at + 6) & 0xFu) + 1);
            EXPECT_EQ(at, payload.size()) << "rX length and satellite count agree";
        } else if (id == "rD") {
            ASSERT_GE(payload.size(), 16u);
            const unsigned flags1 = u16(8) | u16(10) << 16;
            EXPECT_EQ(flags1 & ~0x7E00000u, 0x8000u);
            std::size_t at = 16;
            for (unsigned sv = 0; sv < (flags1 >> 21 & 0x3Fu) && at + 6 <= payload.size(); ++sv)
                at += 6 + 14 * (static_cast<unsigned char>(payload[at + 5]) + 1u);
            EXPECT_EQ(at, payload.size()) << "rD length and satellite count agree";
        } else if (id == "GS" || id == "NS" || id == "WS") {
            const std::string header = id == "GS" ? ",GPSVST," : (id == "NS" ? ",GLSVST," : ",WSSVST,");
            EXPECT_EQ(payload.rfind(header, 0), 0u) << payload;
            EXPECT_EQ(payload.substr(payload.size() - 2), ",@") << payload;
        }
    }
    EXPECT_NE(std::find_if(received.sequence.begin(), received.sequence.end(),
                           [](const auto& f) { return f.first == "GS" && f.second.rfind(",GPSVST,00,@", 0) != 0; }),
              received.sequence.end())
        << "the replayed log's GPS satellites are listed";
    for (const char* block : {"MeasEpoch", "ChannelStatus", "PVTCartesian", "DOP", "PosCovCartesian",
                              "VelCovCartesian", "ReceiverStatus", "QualityInd", "RFStatus", "BBSamples",
                              "AttEuler", "ExtEvent", "InputLink", "BaseVectorCart", "DiffCorrIn"}) {
        EXPECT_TRUE(moduleGot(block)) << "the module is told to send " << block;
    }
}

// The module replays the navigation blocks of the collected-blocks log and of the X5 snippet with
// every SBAS block, one a second in their order (blocks that shared a time keep sharing it), each
// second closed by an EndOfMeas, at a hundred times that pace.
class BrandelNavTolkTest : public BrandelTolkTest {
  protected:
    BrandelNavTolkTest() { pace = "100"; }
    std::string replayFile(const std::string& data) override {
        static const std::set<std::string_view> navigation = {
            "GPSNav", "GPSAlm", "GPSIon", "GPSUtc", "GALNav",  "GALAlm",  "GALUtc", "GLONav",         "GLOAlm",
            "GLOTime", "BDSNav", "BDSAlm", "BDSIon", "QZSNav", "QZSAlm", "GEONav", "GEOAlm", "GEONetworkTime"};
        return restampedReplay(data,
                               {"/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf",
                                "/sbf/snippets-mosaic-x5/x5_constellations.sbf"},
                               navigation, "navigation.sbf");
    }

    // The blocks of the named kinds from the files, then the extra blocks, one epoch a second in
    // their order (blocks that shared a time keep sharing it), each second closed by an EndOfMeas.
    std::string restampedReplay(const std::string& data, const std::vector<const char*>& files,
                                const std::set<std::string_view>& kinds, const char* name,
                                std::vector<std::vector<std::uint8_t>> extra = {}) {
        std::string out;
        std::uint32_t tow = 100000000;
        std::int64_t previous = -1;
        // Messages go out at the epoch ends, which the module marks with EndOfMeas.
        const auto closeEpoch = [&] {
            if (previous < 0) {
                return;
            }
            const auto end = sbf::BlockWriter(5922, 0, tow, 2380).reserve(16).finish();
            out.append(end.begin(), end.end());
        };
        const auto add = [&](std::vector<std::uint8_t> block) {
            const sbf::BlockView v(block);
            const std::int64_t t = *v.wnc() * 604800000LL + *v.tow();
            if (t != previous) {
                closeEpoch();
                tow += 1000;
            }
            previous = t;
            sbf::putU4(block, sbf::kOffsetTow, tow);
            sbf::putU2(block, sbf::kOffsetWnc, 2380);
            sbf::restoreCrc(block);
            out.append(block.begin(), block.end());
        };
        for (const char* file : files) {
            const std::string bytes = testsupport::readFile(data + file);
            for (auto& p : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
                const sbf::BlockView v(p.bytes);
                if (p.isBlock && v.number() && kinds.count(sbf::blockName(*v.number())) && v.tow() && v.wnc()) {
                    add(std::move(p.bytes));
                }
            }
        }
        for (auto& block : extra) {
            add(std::move(block));
        }
        closeEpoch();
        const std::string path = dir / name;
        testsupport::writeFile(path, out);
        return path;
    }
};

TEST_F(BrandelNavTolkTest, EveryNavigationMessageCanBeSwitchedOn) {
    login();
    // The logs hold no QZSS block, so QE and QA have nothing to carry here.
    const std::vector<std::string> messages = {"GE", "IO", "GA", "BA", "DE", "LA", "NA",
                                               "NE", "LE", "UO", "WA", "WE", "WO"};
    std::string names;
    for (const auto& name : messages) {
        names += (names.empty() ? "" : ",") + name + ":1";
    }
    EXPECT_EQ(ask("%nav%em,/cur/term,/msg/rvs/{" + names + "}"), "RE005%nav%");
    const auto allArrived = [&] {
        for (const auto& id : messages) {
            if (received.frames[id] < 2) {
                return false;
            }
        }
        return true;
    };
    read(30s, allArrived);
    for (const auto& id : messages) {
        EXPECT_GE(received.frames[id], 2) << id << " arrives with a valid checksum";
    }
    EXPECT_EQ(received.badFrames, 0);
    for (const char* block : {"GPSNav", "GPSIon", "GPSUtc", "BDSIon", "GLOTime", "GEONetworkTime"}) {
        EXPECT_TRUE(moduleGot(block)) << "the module is told to send " << block;
    }
}

// The module replays the correction, base-station and position blocks of the collected blocks log
// and the X5 snippets, one a second, over and over. Each pass ends with the log's InputLink, to
// which one input is added (NTRIP client C carrying RTCM 3), and an RTK fixed position in WGS-84:
// a data link in use for DL and the x5 base in RP.
class BrandelCorrectionsTolkTest : public BrandelNavTolkTest {
  protected:
    BrandelCorrectionsTolkTest() { pace = "10"; }
    std::string replayFile(const std::string& data) override {
        std::vector<std::uint8_t> link;
        const std::string log = testsupport::readFile(data + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf");
        for (auto& p : sbf::splitStream(std::vector<std::uint8_t>(log.begin(), log.end()))) {
            if (p.isBlock && sbf::blockName(*sbf::BlockView(p.bytes).number()) == std::string_view("InputLink")) {
                link = p.bytes;
            }
        }
        EXPECT_EQ(link.size(), 16u + 3 * 20) << "the log's InputLink: three sub-blocks of 20 bytes";
        link.resize(16 + 4 * 20, 0);
        link[14] = 4;
        link[76] = 130;  // connection descriptor: NTRIP client C
        link[77] = 97;   // RTCM 3
        sbf::putU2(link, 6, static_cast<std::uint16_t>(link.size()));
        sbf::putU2(link, 78, 1);   // age of the last message
        sbf::putU4(link, 88, 10);  // messages received
        sbf::putU4(link, 92, 10);  // and accepted
        const auto fixed =
            sbf::BlockWriter(4006, 2, *sbf::BlockView(link).tow(), *sbf::BlockView(link).wnc()).u1(14, 4).u1(73, 0).reserve(96).finish();
        return restampedReplay(data,
                               {"/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf",
                                "/sbf/snippets-mosaic-x5/x5_basestation.sbf",
                                "/sbf/snippets-mosaic-x5/x5_diffcorrin_rtcm3-1127.sbf"},
                               {"DiffCorrIn", "BaseStation", "PVTCartesian"}, "corrections.sbf", {link, fixed});
    }
};

TEST_F(BrandelCorrectionsTolkTest, DataLinkAndReferencePositionCanBeSwitchedOn) {
    login();
    EXPECT_EQ(ask("%dl%em,/cur/term,/msg/rvs/{DL:1,RP:1}"), "RE004%dl%");
    const auto count = [&](const char* id, const std::string& start) {
        return std::count_if(received.sequence.begin(), received.sequence.end(),
                             [&](const auto& f) { return f.first == id && f.second.rfind(start, 0) == 0; });
    };
    // The station is the x5 base's once its BaseStation has come.
    const std::string link = ",DLINK,1,{n,T,", ntrip = link + "0025,001,0010,0000,100.00,E},@";
    const std::string base = ",REFPAR,1,{W84,N53d20m41.289731s,W002d38m25.776217s,88.5114,";
    read(30s, [&] { return count("DL", ntrip) >= 2 && count("RP", base) >= 2; });
    EXPECT_GE(count("DL", ntrip), 2) << "DL of the NTRIP input arrives with a valid checksum";
    EXPECT_GE(count("RP", base), 2) << "RP of the x5 base arrives with a valid checksum";
    EXPECT_EQ(received.badFrames, 0);
    // Before the x5 base has come RP may be empty; once it is there, the link listed in every
    // InputLink keeps it (the log's own sub-blocks, command connections, list no corrections).
    bool full = false;
    for (const auto& [id, payload] : received.sequence) {
        if (id == "DL") {
            EXPECT_EQ(payload.rfind(link, 0), 0u) << payload;
        } else if (id == "RP" && payload.rfind(base, 0) == 0) {
            full = true;
        } else if (id == "RP") {
            EXPECT_EQ(payload.rfind(",REFPAR,0,@", 0), 0u) << payload;
            EXPECT_FALSE(full) << "an empty RP after the full one";
        }
    }
    for (const char* block : {"InputLink", "DiffCorrIn", "BaseStation", "PVTCartesian"}) {
        EXPECT_TRUE(moduleGot(block)) << "the module is told to send " << block;
    }
}

// The module replays the 42-second log at ten times its pace, over and over.
class BrandelTolkLoopTest : public BrandelTolkTest {
  protected:
    BrandelTolkLoopTest() { pace = "10"; }
};

TEST_F(BrandelTolkLoopTest, PositionsEverySecondOnEveryPassOfALoopedReplay) {
    // The log's positions, one a second: each position's X names its epoch (time of week, ms).
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string bytes = testsupport::readFile(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    std::map<double, std::int64_t> epochOfX;
    for (const auto& p : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        sbf::BlockView v(p.bytes);
        if (p.isBlock && v.number() == sbf::block::PVTCartesian) {
            epochOfX[*v.f8(16)] = *v.tow();
        }
    }
    ASSERT_EQ(epochOfX.size(), 42u) << "the log's inventory";

    login();
    EXPECT_EQ(ask("%e%em,/cur/term,rvs/PV:1"), "RE003%e%");
    // Each pass moves time on by the 43 whole seconds that hold the log (476592000 to 476634001 ms
    // of the week). A pass starts where the epochs go back in the log; the pass under way when the
    // positions were switched on is left out, and the three after it are counted.
    constexpr std::int64_t kPass = 43000;
    std::vector<std::int64_t> times;  // of the positions, moved on by their pass
    int pass = 0, unknown = 0;
    std::int64_t previousEpoch = -1;
    std::size_t used = 0;
    read(120s, [&] {
        for (; used < received.sequence.size() && pass < 4; ++used) {
            const auto& [id, payload] = received.sequence[used];
            if (id != "PV" || payload.size() < 8) {
                continue;
            }
            double x = 0;
            std::uint64_t raw = 0;
            for (int i = 7; i >= 0; --i) {
                raw = raw << 8 | static_cast<unsigned char>(payload[static_cast<std::size_t>(i)]);
            }
            std::memcpy(&x, &raw, sizeof x);
            const auto found = epochOfX.find(x);
            if (found == epochOfX.end()) {
                ++unknown;
                continue;
            }
            if (previousEpoch >= 0 && found->second <= previousEpoch) {
                ++pass;
            }
            previousEpoch = found->second;
            if (pass >= 1 && pass <= 3) {
                times.push_back(found->second + pass * kPass);
            }
        }
        return pass >= 4;
    });
    ASSERT_GE(pass, 4) << "three whole passes within the time; positions in the passes seen: " << times.size();
    EXPECT_EQ(unknown, 0) << "positions that are not the log's";
    std::map<std::int64_t, int> perPass;
    for (std::size_t i = 0; i < times.size(); ++i) {
        ++perPass[(times[i] - 476592000) / kPass];
        if (i > 0) {
            EXPECT_GT(times[i], times[i - 1]);
            EXPECT_EQ((times[i] - times[i - 1]) % 1000, 0) << times[i];
        }
    }
    ASSERT_EQ(perPass.size(), 3u);
    std::string counts;
    for (const auto& [n, count] : perPass) {
        EXPECT_GE(count, 41) << "pass " << n;
        EXPECT_LE(count, 43) << "pass " << n;
        counts += (counts.empty() ? "" : " ") + std::to_string(count);
    }
    RecordProperty("positions_per_pass", counts);
    EXPECT_EQ(received.badFrames, 0);
}

// The module simulator runs its built-in scenario: no log, as on a machine without the shared data.
class BrandelTolkScenarioTest : public BrandelTolkTest {
  protected:
    BrandelTolkScenarioTest() { replay = false; }
};

// A little-endian float or double of a frame's payload.
template <class T>
T valueAt(const std::string& payload, std::size_t offset) {
    using Raw = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    Raw raw = 0;
    for (std::size_t i = sizeof raw; i-- > 0;) {
        raw = raw << 8 | static_cast<unsigned char>(payload[offset + i]);
    }
    T v{};
    std::memcpy(&v, &raw, sizeof v);
    return v;
}

TEST_F(BrandelTolkScenarioTest, PositionsEverySecondFromTheBuiltInScenario) {
    login();
    EXPECT_EQ(ask("%e%em,/cur/term,rvs/{PG,PV}:1"), "RE003%e%");
    read(3s);  // the module takes up the blocks
    received.sequence.clear();
    received.frames.clear();
    // One epoch a second from the module: at least five of each, never more than the seconds gone
    // by (plus the epoch under way), however the load stretches the wait.
    const auto counted = std::chrono::steady_clock::now();
    read(120s, [&] { return received.frames["PG"] >= 5 && received.frames["PV"] >= 5; });
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - counted).count();
    EXPECT_GE(received.frames["PG"], 5) << "a geodetic position a second";
    EXPECT_LE(received.frames["PG"], since + 2);
    EXPECT_GE(received.frames["PV"], 5) << "an Earth-centred position a second";
    EXPECT_LE(received.frames["PV"], since + 2);
    EXPECT_EQ(received.badFrames, 0);

    // The scenario's place, the same in both, with one sigma: the covariances agree.
    const gnsssim::ScenarioSettings scenario;
    double x = 0, y = 0, z = 0;
    gnsssim::geodeticToEcef(scenario.latitudeDeg, scenario.longitudeDeg, scenario.heightM, x, y, z);
    int checked = 0;
    float geodeticSigma = -1, cartesianSigma = -2;
    for (const auto& [id, payload] : received.sequence) {
        if (id == "PG") {
            ASSERT_EQ(payload.size(), 29u);
            EXPECT_NEAR(valueAt<double>(payload, 0) * 180 / M_PI, scenario.latitudeDeg, 1e-9);
            EXPECT_NEAR(valueAt<double>(payload, 8) * 180 / M_PI, scenario.longitudeDeg, 1e-9);
            EXPECT_NEAR(valueAt<double>(payload, 16), scenario.heightM, 1e-3);
            geodeticSigma = valueAt<float>(payload, 24);
            EXPECT_EQ(static_cast<int>(payload[28]), 4) << "RTK fixed, as the PVT's mode says";
            ++checked;
        } else if (id == "PV") {
            ASSERT_EQ(payload.size(), 45u);
            EXPECT_NEAR(valueAt<double>(payload, 0), x, 1e-3);
            EXPECT_NEAR(valueAt<double>(payload, 8), y, 1e-3);
            EXPECT_NEAR(valueAt<double>(payload, 16), z, 1e-3);
            cartesianSigma = valueAt<float>(payload, 24);
            for (std::size_t o : {28u, 32u, 36u}) {
                EXPECT_EQ(valueAt<float>(payload, o), 0.0f) << "at rest";
            }
            EXPECT_GT(valueAt<float>(payload, 40), 0.0f) << "a velocity sigma";
            EXPECT_LT(valueAt<float>(payload, 40), 0.1f);
            EXPECT_EQ(static_cast<int>(payload[44]), 4);
            ++checked;
        }
    }
    EXPECT_GE(checked, 10);
    EXPECT_GT(geodeticSigma, 0.5f);
    EXPECT_LT(geodeticSigma, 2.0f);
    EXPECT_NEAR(cartesianSigma, geodeticSigma, 1e-4) << "one covariance in either frame";
}

// The laser sensor on the USB host port: a pseudo-terminal linked where the port opens its adapter
// (the root's /dev/ttyUSB0, announced by its /sys entry), sending an NB message every 100 ms and
// keeping what the receiver writes to it.
class LaserSensor {
  public:
    explicit LaserSensor(const std::string& root) : root(root) {
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        std::filesystem::create_directories(root + "/dev");
        std::filesystem::remove(root + "/dev/ttyUSB0");
        std::filesystem::create_symlink(name, root + "/dev/ttyUSB0");
        std::filesystem::create_directories(root + "/sys/class/tty/ttyUSB0");
        testsupport::writeFile(root + "/sys/class/tty/ttyUSB0/dev", "188:0\n");
        worker = std::thread([this] { run(); });
    }
    ~LaserSensor() {
        stopping = true;
        worker.join();
        ::close(master);
        ::close(slave);
        std::filesystem::remove(root + "/dev/ttyUSB0");
    }

    // The beam angle of transmitter 1 in degrees; NaN sends nothing.
    void setAngle(double degrees) { angle = degrees; }
    // Bytes sent once, before the next NB message.
    void inject(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        pending += bytes;
    }
    std::string commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    int sent() const { return nbSent; }

    // One NB message: the angle in 1/36000 degree, the transmitter number and two battery bytes,
    // with the rotate-and-xor checksum written out here, independent of the receiver's.
    static std::string nb(double degrees, std::uint8_t transmitter) {
        std::string m = "NB013";
        const auto le = [&m](std::uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                m.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        le(0, 1);
        le(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(degrees * 36000.0))), 4);
        le(transmitter, 1);
        m.append(1 + 8, '\0');  // channel, four offsets
        le(5, 1);  // transmitter battery
        le(6, 1);  // sensor battery
        le(0, 1);
        m.push_back(static_cast<char>(checksum(m)));
        return m;
    }
    // An NB whose length says 10 bytes, its checksum right.
    static std::string shortNb() {
        std::string m = "NB00A" + std::string(9, '\0');
        m.push_back(static_cast<char>(checksum(m)));
        return m;
    }
    static unsigned char checksum(const std::string& bytes) {
        unsigned c = 0;
        for (unsigned char b : bytes)
            c = (((c << 2) | (c >> 6)) & 0xFF) ^ b;
        return static_cast<unsigned char>(((c << 2) | (c >> 6)) & 0xFF);
    }

  private:
    void run() {
        auto next = std::chrono::steady_clock::now();
        while (!stopping) {
            if (std::chrono::steady_clock::now() >= next) {
                next += 100ms;
                std::string out;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    out.swap(pending);
                }
                const double a = angle;
                if (!std::isnan(a)) {
                    out += nb(a, 1);
                    ++nbSent;
                }
                if (!out.empty() && ::write(master, out.data(), out.size()) < 0)
                    continue;
            }
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buf[512];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex);
                    received.append(buf, static_cast<std::size_t>(n));
                }
            }
        }
    }

    std::string root;
    int master = -1, slave = -1;
    std::atomic<double> angle{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<int> nbSent{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::string pending, received;
    std::thread worker;
};

// A transmitter set up 50 m from a rover (30 m east, 40 m north), its beam origin 1.5 m lower, and
// the beam angle that puts the sensor `below` metres under the rover: GeographicLib's local frame
// about the transmitter.
struct LaserGeometry {
    LaserGeometry(double latDeg, double lonDeg, double h, double below) {
        const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
        const GeographicLib::LocalCartesian atRover(latDeg, lonDeg, h, earth);
        double lat, lon, height;
        atRover.Reverse(30, 40, -1.5, lat, lon, height);
        earth.Forward(lat, lon, height, site[0], site[1], site[2]);
        const GeographicLib::LocalCartesian atSite(lat, lon, height, earth);
        double e, n, u;
        atSite.Forward(latDeg, lonDeg, h, e, n, u);
        angleDeg = std::atan2(u - below, std::hypot(e, n)) * 180 / M_PI;
        earth.Forward(latDeg, lonDeg, h - below, aided[0], aided[1], aided[2]);
    }
    // The sensor on the USB host port, transmitter 1 at the site, chosen by the receiver, the aid on.
    std::vector<std::string> settings() const {
        char text[128];
        std::snprintf(text, sizeof text, "{W84,%+.4f,%+.4f,%+.4f}", site[0], site[1], site[2]);
        return {"/par/dev/usbh/a/imode,rvs", "/par/pos/pd/nbeam/port,usbh", std::string("/par/ref/nbeam/1/xyz/fix,") + text,
                "/par/ref/nbeam/cur,fix",    "/par/pos/pd/nbeam/id,rcv",    "/par/pos/pd/nbeam/mode,on"};
    }
    double site[3] = {};
    double aided[3] = {};  // the rover moved down to the laser height, ECEF
    double angleDeg = 0;
};

// The DL entry of the laser sensor's link, {u,K,station,age,received,corrupted,quality,flag}.
struct SensorLink {
    bool seen = false;
    int received = 0, corrupted = 0;
    std::string entry;
    void read(const std::string& payload) {
        const auto at = payload.find("{u,K,");
        if (at == std::string::npos)
            return;
        entry = payload.substr(at, payload.find('}', at) - at + 1);
        std::vector<std::string> f;
        std::stringstream in(entry.substr(1, entry.size() - 2));
        for (std::string x; std::getline(in, x, ',');)
            f.push_back(x);
        if (f.size() == 8u) {
            seen = true;
            received = std::stoi(f[4]);
            corrupted = std::stoi(f[5]);
        }
    }
};

// The laser height aid on the module's own fix (the block route): the sensor on the USB host port in
// rvs input mode, transmitter 1 entered and chosen by the receiver; PG, PV and SG carry the height
// 3 cm lower and its narrowed variance, ND reports it; bad sensor bytes harm nothing.
TEST_F(BrandelTolkScenarioTest, LaserAidOnTheModulesFix) {
    const std::string root = dir / "root";
    LaserSensor sensor(root);
    login();
    // DL stays off here: on the scenario's module its blocks hold the outputs back.
    ASSERT_EQ(ask("%e%em,/cur/term,rvs/{PG,PV,SG,ND}:1").rfind("RE", 0), 0u);
    const gnsssim::ScenarioSettings scenario;
    double x0 = 0, y0 = 0, z0 = 0;
    gnsssim::geodeticToEcef(scenario.latitudeDeg, scenario.longitudeDeg, scenario.heightM, x0, y0, z0);
    // The unaided epochs first.
    float pgSigma0 = 0, pvSigma0 = 0, sgHeight0 = 0;
    read(60s, [&] {
        for (const auto& [id, payload] : received.sequence) {
            if (id == "PG" && payload.size() == 29u)
                pgSigma0 = valueAt<float>(payload, 24);
            else if (id == "PV" && payload.size() == 45u)
                pvSigma0 = valueAt<float>(payload, 24);
            else if (id == "SG" && payload.size() == 17u)
                sgHeight0 = valueAt<float>(payload, 4);
        }
        received.sequence.clear();
        return pgSigma0 > 0 && pvSigma0 > 0 && sgHeight0 > 0;
    });
    ASSERT_GT(sgHeight0, 0.1f) << "the scenario's height sigma; frames: " << [&] {
        std::string f;
        for (const auto& [id, n] : received.frames)
            f += id + ":" + std::to_string(n) + " ";
        return f;
    }();
    EXPECT_EQ(received.frames["ND"], 0) << "no ND while the aid is off";

    const LaserGeometry g(scenario.latitudeDeg, scenario.longitudeDeg, scenario.heightM, 0.03);
    for (const std::string& set : g.settings()) {
        const std::string reply = ask("%s%set," + set);
        ASSERT_EQ(reply.rfind("RE", 0), 0u) << set << ": " << reply << "\n" << brandel->output();
    }
    sensor.setAngle(g.angleDeg);

    // The receiver chooses transmitter 1, the only one entered, and tells the sensor.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (sensor.commands().find("%NSP>R%a,1,@26\r\n") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "select text; the sensor got: " << sensor.commands()
                                                         << "\n" << brandel->output();
        read(200ms);
    }

    const double radius = 6378137.0, latRad = scenario.latitudeDeg * M_PI / 180;
    // Every PG is either the module's own fix or the aided one: an epoch the aid leaves out (a
    // sensor message too old) keeps the GNSS height and sigma, never a third value.
    int aidedPg = 0, aidedPv = 0, aidedSg = 0, nd = 0, plainPg = 0, plainAfterAid = 0;
    received.sequence.clear();
    read(120s, [&] {
        for (const auto& [id, payload] : received.sequence) {
            if (id == "PG" && payload.size() == 29u) {
                const double h = valueAt<double>(payload, 16);
                if (std::fabs(h - (scenario.heightM - 0.03)) > 1e-3) {
                    ++plainPg;
                    plainAfterAid += aidedPg > 0 ? 1 : 0;
                    EXPECT_NEAR(h, scenario.heightM, 1e-3) << "neither the GNSS nor the laser height";
                    EXPECT_NEAR((valueAt<double>(payload, 0) - latRad) * radius, 0, 1e-3);
                    EXPECT_NEAR(valueAt<float>(payload, 24), pgSigma0, 1e-4f) << "the unaided sigma";
                    continue;
                }
                ++aidedPg;
                EXPECT_NEAR((valueAt<double>(payload, 0) - latRad) * radius, 0, 1e-3) << "north unchanged";
                EXPECT_NEAR((valueAt<double>(payload, 8) - scenario.longitudeDeg * M_PI / 180) * radius * std::cos(latRad),
                            0, 1e-3)
                    << "east unchanged";
                EXPECT_LT(valueAt<float>(payload, 24), pgSigma0) << "the height's share of the sigma is gone";
                EXPECT_EQ(payload[28], 4);
            } else if (id == "PV" && payload.size() == 45u) {
                if (std::fabs(valueAt<double>(payload, 16) - g.aided[2]) > 1e-3)
                    continue;
                ++aidedPv;
                EXPECT_NEAR(valueAt<double>(payload, 0), g.aided[0], 1e-3);
                EXPECT_NEAR(valueAt<double>(payload, 8), g.aided[1], 1e-3);
                EXPECT_LT(valueAt<float>(payload, 24), pvSigma0);
            } else if (id == "SG" && payload.size() == 17u) {
                // PosCovGeodetic's height variance: the laser's, a few millimetres.
                aidedSg += valueAt<float>(payload, 4) < 0.01f ? 1 : 0;
            } else if (id == "ND" && payload.size() == 49u) {
                if (payload[36] != 2)
                    continue;  // an angle before the first aided epoch
                ++nd;
                EXPECT_NEAR(valueAt<double>(payload, 24), scenario.heightM - 0.03, 1e-3) << "the laser height";
                EXPECT_NEAR(valueAt<double>(payload, 16), scenario.heightM, 1e-3) << "the GNSS height";
                EXPECT_GT(valueAt<float>(payload, 32), 0.0f);
                EXPECT_LT(valueAt<float>(payload, 32), 0.01f);
                EXPECT_EQ(payload[37], 5) << "the transmitter's battery";
                EXPECT_EQ(payload[38], 6) << "the sensor's battery";
                EXPECT_EQ(payload[48], 1) << "transmitter 1";
            }
        }
        received.sequence.clear();
        return aidedPg >= 3 && aidedPv >= 3 && aidedSg >= 3 && nd >= 3;
    });
    EXPECT_GE(aidedPg, 3) << brandel->output();
    // Once on, the aid holds: the epochs it leaves out are the exception.
    EXPECT_LT(plainAfterAid, aidedPg) << plainPg << " unaided PG in all";
    EXPECT_GE(aidedPv, 3);
    EXPECT_GE(aidedSg, 3);
    EXPECT_GE(nd, 3);
    EXPECT_EQ(received.badFrames, 0) << "ND and the others pass their checksum";

    // A short NB and random bytes between the messages: the aid goes on.
    sensor.inject(LaserSensor::shortNb() + "\x01\x7f garbage \xff\xfe\r\n" + LaserSensor::shortNb());
    int stillAided = 0;
    read(60s, [&] {
        for (const auto& [id, payload] : received.sequence)
            if (id == "PG" && payload.size() == 29u &&
                std::fabs(valueAt<double>(payload, 16) - (scenario.heightM - 0.03)) < 1e-3)
                ++stillAided;
        received.sequence.clear();
        return stillAided >= 3;
    });
    EXPECT_GE(stillAided, 3);

    // Off: the scenario's own height again, and no ND (none is made, the cached one is gone).
    ASSERT_EQ(ask("%o%set,/par/pos/pd/nbeam/mode,off").rfind("RE", 0), 0u);
    int own = 0, ndAfter = 0;
    read(60s, [&] {
        for (const auto& [id, payload] : received.sequence) {
            if (id == "PG" && payload.size() == 29u && std::fabs(valueAt<double>(payload, 16) - scenario.heightM) < 1e-3)
                ++own;
            else if (id == "ND" && own > 0)
                ++ndAfter;
        }
        received.sequence.clear();
        return own >= 4;
    });
    EXPECT_GE(own, 4);
    EXPECT_EQ(ndAfter, 0);
    EXPECT_EQ(received.badFrames, 0);
    RecordProperty("nb_sent", std::to_string(sensor.sent()));
}

// Takes the reply holding the tag out of the replies received; false while none has come.
bool takeReply(Received& received, const std::string& tag) {
    std::string found;
    return takeReplyHolding(received, tag, found);
}

// One terminal of a test, with what it received cut into replies, frames and sentences.
struct Terminal {
    explicit Terminal(int port) : line(port) {}
    void readFor(std::chrono::milliseconds time, const std::function<bool()>& until = [] { return false; }) {
        line.readFor(time, [&] {
            cut(line.received, received);
            return until();
        });
    }
    // Sends a tagged command; true when its reply came within the limit.
    bool answered(const std::string& tag, const std::string& command, std::chrono::milliseconds limit) {
        line.send("%" + tag + "%" + command + "\r\n");
        bool found = false;
        readFor(limit, [&] { return found = takeReply(received, "%" + tag + "%"); });
        return found;
    }
    long count(const std::string& head) const {
        return std::count_if(received.sentences.begin(), received.sentences.end(),
                             [&](const std::string& s) { return s.rfind(head, 0) == 0; });
    }
    e2e::TcpLine line;
    Received received;
};

TEST_F(BrandelTolkScenarioTest, SetsAndPrintsOnTwoTerminalsAreAllAnswered) {
    login();
    Terminal printer(loopPort);
    // Every re-initialisation notice reaches every port; a print that posts one while a set posts
    // another must not leave either waiting for the other's port.
    std::atomic<bool> stop{false};
    std::atomic<int> printsAnswered{0};
    std::string printFailure;
    std::thread prints([&] {
        for (int i = 0; !stop; ++i) {
            if (!printer.answered("p" + std::to_string(i), "print,/par/sess/stat/time/next", 5s)) {
                printFailure = "print " + std::to_string(i) + " unanswered";
                stop = true;
                return;
            }
            ++printsAnswered;
        }
    });
    // Sets go on until both sides have had this many answers: a count, not a time, so that a slow
    // machine meets as many crossings as a fast one.
    constexpr int kAnswers = 1000;
    int setsAnswered = 0;
    std::string setFailure;
    for (int i = 0; (setsAnswered < kAnswers || printsAnswered < kAnswers) && !stop; ++i) {
        const std::string mode = i % 2 ? "cmd" : "none";
        send("%s" + std::to_string(i) + "%set,/par/dev/tcp/f/imode," + mode);
        const std::string tag = "%s" + std::to_string(i) + "%";
        bool found = false;
        read(5s, [&] { return found = takeReply(received, tag); });
        if (!found) {
            setFailure = "set " + std::to_string(i) + " (" + mode + ") unanswered";
            break;
        }
        ++setsAnswered;
    }
    stop = true;
    prints.join();
    EXPECT_EQ(setFailure, "");
    EXPECT_EQ(printFailure, "");
    EXPECT_GE(setsAnswered, kAnswers);
    EXPECT_GE(printsAnswered.load(), kAnswers);
    // And a set still works afterwards.
    EXPECT_EQ(ask("%last%set,/par/dev/tcp/f/imode,cmd"), "RE006%last%");
}

TEST_F(BrandelTolkScenarioTest, NmeaOfEveryKindTheModuleSendsComesThoughSomeKindsNeverCome) {
    login();
    Terminal other(loopPort);
    const std::vector<std::string> kinds = {"ZDA", "DTM", "TFM", "RMC", "GLL", "GGA", "GNS", "LLQ", "VTG", "HDT",
                                            "THS", "ROT", "HRP", "AVR", "GSA", "GST", "GBS", "GSV", "GGK", "GGQ",
                                            "GFA", "LLK", "GMP", "SNC", "ALM", "TXT", "GRS", "RBD", "RBP", "RBV"};
    std::string all;
    for (const auto& k : kinds) {
        all += (all.empty() ? "" : ",") + k;
    }
    EXPECT_EQ(ask("%a%em,/cur/term,nmea/{" + all + "}:1"), "RE003%a%");
    ASSERT_TRUE(other.answered("b", "em,/cur/term,nmea/{" + all + "}:1", 30s));
    received.sentences.clear();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        read(100ms);
        other.readFor(100ms);
    }
    // Sentences of one kind; a GSV epoch is counted by its first part.
    const auto epochs = [](const Received& r, const std::string& kind) {
        const std::string head = "$GP" + kind + ",";
        return std::count_if(r.sentences.begin(), r.sentences.end(), [&](const std::string& s) {
            if (s.rfind(head, 0) != 0) {
                return false;
            }
            return kind != "GSV" || s.compare(s.find(',', head.size()), 3, ",1,") == 0;
        });
    };
    // The kinds the simulator's scenario sends.
    for (const char* kind : {"ZDA", "RMC", "GLL", "GGA", "GNS", "VTG", "GSA", "GST", "GSV"}) {
        EXPECT_GE(epochs(received, kind), 55) << kind << " on the TCP terminal";
        EXPECT_GE(epochs(other.received, kind), 55) << kind << " on the loopback terminal";
    }
    EXPECT_EQ(received.badSentences, 0);
    EXPECT_EQ(other.received.badSentences, 0);
}

}  // namespace

namespace {

// The made RTK pair: the module replays the rover log at twice its pace; a terminal in RTCM 3 input
// gets each epoch's base frames once ET shows that epoch, the module echoes them in DiffCorrIn
// blocks, and the receiver's own engine fixes on them.
class BrandelOwnRtkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEK_SHARED_DATA_OR_SKIP(data);
        pairDir = rtkpair::rinexPairDir(data);
        rtkpair::PairSettings settings;
        settings.rinexDir = pairDir;
        pair = rtkpair::makePair(settings);
        rtkpair::writePair(pair, dir / "pair");
        for (const auto& be : pair.baseEpochs) {
            baseByTimeOfDay[be.gpsMs % 86400000] = &be;
        }
        {
            std::istringstream in(testsupport::readFile(pairDir + "/rover_position_llh.txt"));
            in >> truth[0] >> truth[1] >> truth[2];
        }

        const int correctionsPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();
        loopPort = testsupport::freeLoopbackPort();
        gnsssim::SimSettings s = e2e::moduleSimSettings();
        s.correctionsPort = correctionsPort;
        s.correctionsRetry = 100ms;
        s.replayFile = dir / "pair" + "/" + rtkpair::kRoverFile;
        s.pace = 2;  // slow runs keep up in the sanitizer build on a shared machine
        s.loop = false;
        s.replayStreams = true;
        s.replayHeld = true;
        sim = std::make_unique<gnsssim::Simulator>(s);
        sim->start();

        const std::string root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim->commandPort()), "--sbf-port",
                                     std::to_string(sim->sbfPort()), "--nmea-port", std::to_string(sim->nmeaPort()),
                                     "--corrections-port", std::to_string(correctionsPort), "--tcp-port",
                                     std::to_string(tcpPort), "--tcp-loop-port", std::to_string(loopPort),
                                     "--tcp-password", "e2e-pw"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // The engine's elevation mask is not set over a terminal; the made root carries 15 degrees.
        const std::string config = brandel->config("TolkConfig.xml");
        std::string text = testsupport::readFile(config);
        const auto rtk = text.find("<rtk>\n        <fullreset>");
        ASSERT_NE(rtk, std::string::npos);
        const auto elm = text.find("<elm>0</elm>", rtk);
        ASSERT_NE(elm, std::string::npos);
        text.replace(elm, 12, "<elm>15</elm>");
        testsupport::writeFile(config, text);
        ASSERT_TRUE(brandel->start(dir.path(), {"--loglevel", "6"})) << brandel->output();
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (brandel->process().err().find("Mosaic connected") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the module dials the corrections input\n"
                                                            << brandel->output();
            std::this_thread::sleep_for(50ms);
        }

        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
        EXPECT_EQ(ask("%m%set,/par/pos/rtk/elm,15"), "ER016%m%{25,,not supported}")
            << "set only from the configuration";
        ASSERT_EQ(ask("%i%set,/par/pos/rtk/internal,on").rfind("RE", 0), 0u);
        ASSERT_EQ(ask("%d%set,/par/pos/rtk/dynamic,kinematic").rfind("RE", 0), 0u);
        // XS asks the module for the ChannelStatus that the position status light follows.
        ASSERT_EQ(ask("%e%em,/cur/term,rvs/{ET,PG,DP,DL,XS}:1").rfind("RE", 0), 0u);
        ASSERT_EQ(ask("%g%em,/cur/term,nmea/{GGA,RMC,GLL}:1").rfind("RE", 0), 0u);

        base = std::make_unique<e2e::TcpLine>(loopPort);
        base->send("%r%set,/par/cur/term/imode,rtcm3\r\n");
        ASSERT_NE(base->take("%r%").find("RE"), std::string::npos) << base->received;
    }

    void TearDown() override {
        line.reset();
        base.reset();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->stop();
        }
    }

    void send(const std::string& text) { line->send(text + "\r\n"); }

    std::string ask(const std::string& command) {
        send(command);
        const auto open = command.find('%');
        const std::string tag = command.substr(open, command.find('%', open + 1) - open + 1);
        std::string found;
        line->readFor(30s, [&] {
            cut(line->received, received);
            return takeReplyHolding(received, tag, found);
        });
        return found;
    }

    // What one run saw from the first fix on.
    struct Run {
        int epochs = 0;         // PG from the first fix on, that one included
        int firstFix = -1;      // PG number of the first fix at the truth
        int goodPg = 0, dpRtk = 0, ggaRtk = 0;
        int maxGgaSatellites = 0, minGgaSatellites = 1000;
        int framesSent = 0, intactFramesSent = 0;
        // The base link's entry of the last DL: received and corrupted counts.
        int dlReceived = -1, dlCorrupted = -1;
        std::string dlEntry;
        // How far ET came behind the replay's pace (s), at most and at the last epoch.
        double maxLag = 0, lastLag = 0;
        // GGA against the PG of its own epoch: compared, disagreeing, and the first that did.
        int ggaCompared = 0, ggaDisagreeing = 0;
        std::string firstDisagreement;
        // RMC and GLL against the PG and the GGA of their own epoch, the same way.
        int rmcCompared = 0, gllCompared = 0, placeDisagreeing = 0;
        std::string firstPlaceDisagreement;
    };

    // PG of one epoch: latitude, longitude (degrees), height (m) and solution type.
    struct PgAt {
        double lat = 0, lon = 0, h = 0;
        int type = 0;
    };

    static std::vector<std::string> fieldsOf(const std::string& sentence) {
        std::vector<std::string> f;
        std::stringstream in(sentence.substr(0, sentence.find('*')));
        for (std::string x; std::getline(in, x, ',');)
            f.push_back(x);
        return f;
    }

    // GPS time of day (ms) of a sentence's "hhmmss.ss" field; -1 without one.
    static std::int64_t todOf(const std::string& t) {
        const std::int64_t leapMs = 18000;  // GPS - UTC in 2024, as the pair's navigation file says
        if (t.size() < 9u)
            return -1;
        const std::int64_t utc =
            ((std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(2, 2))) * 60 + std::stoi(t.substr(4, 2))) * 1000LL +
            std::stoi(t.substr(7, 2)) * 10;
        return (utc + leapMs) % 86400000;
    }

    // Degrees of the ddmm.mmmmmmm, N|S, dddmm.mmmmmmm, E|W fields from `at` on.
    static bool placeOf(const std::vector<std::string>& f, std::size_t at, double& lat, double& lon) {
        if (f.size() < at + 4 || f[at].size() < 4u || f[at + 2].size() < 5u)
            return false;
        lat = (std::stod(f[at].substr(0, 2)) + std::stod(f[at].substr(2)) / 60) * (f[at + 1] == "S" ? -1 : 1);
        lon = (std::stod(f[at + 2].substr(0, 3)) + std::stod(f[at + 2].substr(3)) / 60) * (f[at + 3] == "W" ? -1 : 1);
        return true;
    }

    // Each RMC and GLL against the PG of the epoch its time names (the same place to half a
    // millimetre, as GGA) and the GGA of that time (the same latitude and longitude fields), with
    // the status A and the mode R or F that PG's own fix gives.
    static void comparePlacesWithPg(const std::vector<std::string>& sentences, const std::vector<std::string>& ggas,
                                    const std::map<std::int64_t, PgAt>& pgByTod, Run& r) {
        constexpr double kRadius = 6378137.0;
        std::map<std::int64_t, std::vector<std::string>> ggaByTod;
        for (const std::string& gga : ggas) {
            auto f = fieldsOf(gga);
            if (f.size() > 5u && todOf(f[1]) >= 0)
                ggaByTod[todOf(f[1])] = {f[2], f[3], f[4], f[5]};
        }
        for (const std::string& sentence : sentences) {
            const auto f = fieldsOf(sentence);
            const bool rmc = sentence.compare(3, 4, "RMC,") == 0;
            const std::size_t timeAt = rmc ? 1 : 5, placeAt = rmc ? 3 : 1, statusAt = rmc ? 2 : 6,
                              modeAt = rmc ? 12 : 7;
            if (f.size() <= modeAt)
                continue;
            const std::int64_t tod = todOf(f[timeAt]);
            const auto pg = pgByTod.find(tod);
            const auto gga = ggaByTod.find(tod);
            if (tod < 0 || pg == pgByTod.end() || gga == ggaByTod.end() || (pg->second.type != 4 && pg->second.type != 5))
                continue;
            ++(rmc ? r.rmcCompared : r.gllCompared);
            double lat = 0, lon = 0;
            bool same = placeOf(f, placeAt, lat, lon);
            double dn = 0, de = 0;
            if (same) {
                dn = (lat - pg->second.lat) * M_PI / 180 * kRadius;
                de = (lon - pg->second.lon) * M_PI / 180 * kRadius * std::cos(lat * M_PI / 180);
                const std::vector<std::string> place(f.begin() + placeAt, f.begin() + placeAt + 4);
                same = std::hypot(dn, de) < 0.0005 && place == gga->second && f[statusAt] == "A" &&
                       f[modeAt] == (pg->second.type == 4 ? "R" : "F");
            }
            if (!same) {
                ++r.placeDisagreeing;
                if (r.firstPlaceDisagreement.empty())
                    r.firstPlaceDisagreement = sentence + " against PG type " + std::to_string(pg->second.type) +
                                               " " + std::to_string(dn) + " m north, " + std::to_string(de) +
                                               " m east";
            }
        }
    }

    // Each GGA (from the first PG on) against the PG of the epoch its time names: the same place to
    // half a millimetre (what the sentence prints), the height above the ellipsoid with the
    // sentence's own separation, and the quality that PG's solution type gives.
    static void compareGgaWithPg(const std::vector<std::string>& ggas,
                                 const std::map<std::int64_t, PgAt>& pgByTod, Run& r) {
        static const char* const quality[] = {"0", "1", "2", "5", "4", "7", "4", "1", "6", "8",
                                              "4", "5", "2", "4", "5", "2", "5", "4", "2"};
        constexpr double kRadius = 6378137.0;
        for (const std::string& gga : ggas) {
            const std::vector<std::string> f = fieldsOf(gga);
            if (f.size() < 12u || f[1].size() < 9u)
                continue;
            const auto pg = pgByTod.find(todOf(f[1]));
            if (pg == pgByTod.end())
                continue;
            ++r.ggaCompared;
            if (f[2].size() < 4u || f[4].size() < 5u || f[9].empty() || f[11].empty()) {
                ++r.ggaDisagreeing;
                if (r.firstDisagreement.empty())
                    r.firstDisagreement = gga + " without a position";
                continue;
            }
            double lat = 0, lon = 0;
            placeOf(f, 2, lat, lon);
            const double h = std::stod(f[9]) + std::stod(f[11]);
            const double dn = (lat - pg->second.lat) * M_PI / 180 * kRadius;
            const double de = (lon - pg->second.lon) * M_PI / 180 * kRadius * std::cos(lat * M_PI / 180);
            const bool same = std::hypot(dn, de) < 0.0005 && std::fabs(h - pg->second.h) < 0.0005 &&
                              pg->second.type >= 0 && pg->second.type < 19 &&
                              f[6] == quality[pg->second.type];
            if (!same) {
                ++r.ggaDisagreeing;
                if (r.firstDisagreement.empty())
                    r.firstDisagreement = gga + " against PG type " + std::to_string(pg->second.type) + " " +
                                          std::to_string(dn) + " m north, " + std::to_string(de) +
                                          " m east, " + std::to_string(h - pg->second.h) + " m up";
            }
        }
    }

    // Reads epochs until `epochsAfterFix` have come after the first fix (or the limit), sending
    // each epoch's base frames on the base terminal once ET shows it; `damage` may change a frame
    // and say whether it stayed whole.
    // `watch` sees every frame.
    Run runEpochs(int epochsAfterFix, std::chrono::seconds limit,
                  const std::function<std::string(int, const std::string&, bool&)>& damage = {},
                  const std::function<void(const std::string&, const std::string&)>& watch = {}) {
        Run r;
        constexpr double kRadius = 6378137.0;
        const std::size_t bytesBefore = line->bytesRead;
        std::size_t sentences = 0;
        std::int64_t firstTod = -1;
        std::chrono::steady_clock::time_point firstEt;
        int frameNumber = 0;
        bool seenFix = false;
        std::map<std::int64_t, PgAt> pgByTod;
        std::int64_t epochTod = -1;  // a port writes an epoch's messages in its list's order: "::" first
        std::vector<std::string> ggas, places;  // GGA; RMC and GLL
        const auto judge = [&] {
            cut(line->received, received);
            for (const auto& [id, payload] : received.sequence) {
                if (watch)
                    watch(id, payload);
                if (id == "::" && payload.size() == 4u) {
                    std::uint32_t tod = 0;
                    for (int i = 3; i >= 0; --i)
                        tod = tod << 8 | static_cast<unsigned char>(payload[i]);
                    const auto now = std::chrono::steady_clock::now();
                    if (firstTod < 0) {
                        firstTod = tod;
                        firstEt = now;
                    }
                    epochTod = tod;
                    r.lastLag = std::chrono::duration<double>(now - firstEt).count() - (tod - firstTod) / 2000.0;
                    r.maxLag = std::max(r.maxLag, r.lastLag);
                    const auto be = baseByTimeOfDay.find(tod);
                    if (be == baseByTimeOfDay.end() || !sentEpochs.insert(tod).second)
                        continue;
                    std::string bytes;
                    for (const auto& frame : be->second->frames) {
                        const std::string f(frame.begin(), frame.end());
                        bool whole = true;
                        bytes += damage ? damage(frameNumber, f, whole) : f;
                        ++frameNumber;
                        ++r.framesSent;
                        r.intactFramesSent += whole ? 1 : 0;
                    }
                    base->send(bytes);
                } else if (id == "PG" && payload.size() == 29u) {
                    const int solType = static_cast<unsigned char>(payload[28]);
                    const double dn = (valueAt<double>(payload, 0) * 180 / M_PI - truth[0]) * M_PI / 180 * kRadius;
                    const double de = (valueAt<double>(payload, 8) * 180 / M_PI - truth[1]) * M_PI / 180 *
                                      kRadius * std::cos(truth[0] * M_PI / 180);
                    const double du = valueAt<double>(payload, 16) - truth[2];
                    const bool good = solType == 4 && std::hypot(dn, de) < 0.02 && std::fabs(du) < 0.04;
                    if (epochTod >= 0)
                        pgByTod[epochTod] = PgAt{valueAt<double>(payload, 0) * 180 / M_PI,
                                                 valueAt<double>(payload, 8) * 180 / M_PI, valueAt<double>(payload, 16),
                                                 solType};
                    ++pgCount;
                    if (good && !seenFix) {
                        seenFix = true;
                        r.firstFix = pgCount;
                    }
                    if (seenFix) {
                        ++r.epochs;
                        r.goodPg += good ? 1 : 0;
                    }
                } else if (id == "DP" && payload.size() == 13u && seenFix) {
                    r.dpRtk += static_cast<unsigned char>(payload[12]) == 13 ? 1 : 0;
                } else if (id == "DL" && seenFix) {
                    // {Z,T,station,age,received,corrupted,quality,flag}: the loopback terminal's link.
                    const auto at = payload.find("{Z,");
                    if (at != std::string::npos) {
                        r.dlEntry = payload.substr(at, payload.find('}', at) - at + 1);
                        std::vector<std::string> fields;
                        std::stringstream in(r.dlEntry.substr(1, r.dlEntry.size() - 2));
                        for (std::string f; std::getline(in, f, ',');)
                            fields.push_back(f);
                        if (fields.size() == 8u && fields[1] == "T") {
                            r.dlReceived = std::stoi(fields[4]);
                            r.dlCorrupted = std::stoi(fields[5]);
                        }
                    }
                }
            }
            received.sequence.clear();
            for (; sentences < received.sentences.size(); ++sentences) {
                const std::string& gga = received.sentences[sentences];
                if (pgCount > 0 && (gga.compare(3, 4, "RMC,") == 0 || gga.compare(3, 4, "GLL,") == 0))
                    places.push_back(gga);
                if (gga.compare(3, 4, "GGA,") != 0)
                    continue;
                if (pgCount > 0)
                    ggas.push_back(gga);
                if (!seenFix)
                    continue;
                std::vector<std::string> fields;
                std::stringstream in(gga);
                for (std::string f; std::getline(in, f, ',');)
                    fields.push_back(f);
                if (fields.size() < 8u || fields[6] != "4")
                    continue;
                ++r.ggaRtk;
                const int n = std::atoi(fields[7].c_str());
                r.maxGgaSatellites = std::max(r.maxGgaSatellites, n);
                r.minGgaSatellites = std::min(r.minGgaSatellites, n);
            }
            return seenFix && r.epochs >= epochsAfterFix;
        };
        line->readFor(limit, judge);
        compareGgaWithPg(ggas, pgByTod, r);
        comparePlacesWithPg(places, ggas, pgByTod, r);
        if (line->ended) {
            ADD_FAILURE() << "the terminal's connection ended after " << r.epochs
                          << " epochs from the first fix\n"
                          << brandel->whyConnectionEnded();
        }
        RecordProperty("et_lag_max_s", std::to_string(r.maxLag));
        RecordProperty("et_lag_last_s", std::to_string(r.lastLag));
        std::cout << "ET behind the replay's pace: at most " << r.maxLag << " s, at the end " << r.lastLag
                  << " s; " << r.epochs << " epochs from the first fix (PG " << r.firstFix << "): PG fixed "
                  << r.goodPg << ", DP 13 " << r.dpRtk << ", GGA 4 " << r.ggaRtk << " (" << r.minGgaSatellites
                  << " to " << r.maxGgaSatellites << " satellites); " << r.framesSent << " frames sent ("
                  << r.intactFramesSent << " whole), DL " << r.dlEntry
                  << "; GGA against its epoch's PG: " << r.ggaCompared << " compared, " << r.ggaDisagreeing
                  << " disagreeing " << r.firstDisagreement << "; RMC " << r.rmcCompared << " and GLL "
                  << r.gllCompared << " against theirs: " << r.placeDisagreeing << " disagreeing "
                  << r.firstPlaceDisagreement << "; " << line->bytesRead - bytesBefore << " bytes read"
                  << std::endl;
        return r;
    }

    // The satellites of the pair's first epoch that both receivers saw.
    int commonSatellites() const {
        const auto satellites = [&](const std::string& file) {
            std::set<std::string> names;
            std::istringstream in(testsupport::readFile(pairDir + "/" + file));
            int epoch = 0;
            for (std::string l; std::getline(in, l);) {
                if (l.rfind(">", 0) == 0 && ++epoch > 1)
                    break;
                if (epoch == 1 && l.size() > 3 && l[0] != '>')
                    names.insert(l.substr(0, 3));
            }
            return names;
        };
        const auto rover = satellites("rover_mosaic-x5_2024-06-24_1Hz.obs");
        const auto base = satellites("base_mosaic-x5_2024-06-24_1Hz.obs");
        return static_cast<int>(std::count_if(rover.begin(), rover.end(), [&](const std::string& n) {
            return base.count(n) != 0;
        }));
    }

    testsupport::TempDir dir{"brandel-own-rtk"};
    std::string pairDir;
    rtkpair::Pair pair;
    std::map<std::uint32_t, const rtkpair::BaseEpoch*> baseByTimeOfDay;
    std::set<std::uint32_t> sentEpochs;
    double truth[3] = {};
    int tcpPort = 0, loopPort = 0;
    int pgCount = 0;
    std::unique_ptr<gnsssim::Simulator> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line, base;
    Received received;
};

TEST_F(BrandelOwnRtkTest, OwnFixReachesPgDpGgaAndGoesWhenSwitchedOff) {
    sim->releaseReplay();
    // 301 epochs at twice their pace; a generous limit for a loaded machine.
    const Run r = runEpochs(250, 600s);
    ASSERT_GE(r.firstFix, 1) << pgCount << " positions, none fixed at the truth";
    EXPECT_LE(r.firstFix, 20);
    EXPECT_GE(r.epochs, 250);
    EXPECT_GE(r.goodPg, 0.95 * r.epochs) << r.goodPg << " of " << r.epochs << " PG fixed at the truth";
    EXPECT_GE(r.dpRtk, 0.95 * r.epochs) << r.dpRtk << " of " << r.epochs << " DP with the own fix";
    EXPECT_GE(r.ggaRtk, 0.95 * r.epochs) << r.ggaRtk << " of " << r.epochs << " GGA with quality 4";
    // Each GGA carries the position, height and quality of its own epoch's PG.
    EXPECT_GE(r.ggaCompared, r.epochs - 5);
    EXPECT_EQ(r.ggaDisagreeing, 0) << r.firstDisagreement;
    // RMC and GLL carry the same place as GGA and PG (the module's own lies metres away), with
    // the status and mode of the own fix.
    EXPECT_GE(r.rmcCompared, 0.95 * r.epochs);
    EXPECT_GE(r.gllCompared, 0.95 * r.epochs);
    EXPECT_EQ(r.placeDisagreeing, 0) << r.firstPlaceDisagreement;
    // Satellites, not signals: at most those both receivers track, and most of those above 15
    // degrees (rnx2rtkp uses 42 on the pair).
    EXPECT_LE(r.maxGgaSatellites, commonSatellites());
    EXPECT_GE(r.minGgaSatellites, 35);
    // Every frame sent reached the base link's count; none corrupted (the counts lag by the epochs
    // still on their way).
    EXPECT_GE(r.dlReceived, r.framesSent - 40) << r.dlEntry << " after " << r.framesSent << " frames";
    EXPECT_LE(r.dlReceived, r.framesSent) << r.dlEntry;
    EXPECT_EQ(r.dlEntry.substr(0, 10), "{Z,T,0001,") << r.dlEntry;
    // The stat LED shows the own fix: pattern 3, RTK fixed (a float epoch shows 5 for a while).
    const auto statLedShows = [&](int pattern) {
        for (int i = 0; i < 300 && brandel->mcu.ledPattern(1) != pattern; ++i)
            std::this_thread::sleep_for(100ms);
        return brandel->mcu.ledPattern(1) == pattern;
    };
    EXPECT_TRUE(statLedShows(3)) << brandel->mcu.ledPattern(1);

    EXPECT_EQ(ask("%o%set,/par/pos/rtk/internal,off").rfind("RE", 0), 0u);
    int standalone = 0;
    line->readFor(120s, [&] {
        cut(line->received, received);
        for (const auto& [id, payload] : received.sequence)
            if (id == "PG" && payload.size() == 29u && payload[28] == 1)
                ++standalone;
        received.sequence.clear();
        return standalone >= 3;
    });
    EXPECT_GE(standalone, 3) << "the module's own fix again";
    // ... and the module's stand-alone fix again: pattern 5, a solution other than RTK fixed.
    EXPECT_TRUE(statLedShows(5)) << brandel->mcu.ledPattern(1);
    EXPECT_EQ(received.badFrames, 0);
}

// The laser aid on the receiver's own fix (the solution route): with `internal` on, each own RTK
// epoch is aided before it becomes the replaced blocks, so PG's and PV's height follows the laser,
// 3 cm under the pair's truth, and ND reports the fixed epochs. (The pair's log has no VelCovGeodetic,
// so SG, which shows PosCovGeodetic, is checked on the module's fix only.)
TEST_F(BrandelOwnRtkTest, LaserAidOnTheOwnFix) {
    LaserSensor sensor(dir / "root");
    const LaserGeometry g(truth[0], truth[1], truth[2], 0.03);
    for (const std::string& set : g.settings()) {
        const std::string reply = ask("%s%set," + set);
        ASSERT_EQ(reply.rfind("RE", 0), 0u) << set << ": " << reply << "\n" << brandel->output();
    }
    ASSERT_EQ(ask("%n%em,/cur/term,rvs/{ND,PV}:1").rfind("RE", 0), 0u);
    sensor.setAngle(g.angleDeg);
    sim->releaseReplay();
    std::vector<double> fixedHeights;
    int nd = 0, ndAtLaser = 0, pv = 0, pvAtLaser = 0;
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    SensorLink link;
    const auto watch = [&](const std::string& id, const std::string& payload) {
        if (id == "DL") {
            link.read(payload);
        } else if (id == "PG" && payload.size() == 29u && payload[28] == 4) {
            fixedHeights.push_back(valueAt<double>(payload, 16));
        } else if (id == "PV" && payload.size() == 45u && payload[44] == 4) {
            double lat, lon, h;
            earth.Reverse(valueAt<double>(payload, 0), valueAt<double>(payload, 8), valueAt<double>(payload, 16), lat,
                          lon, h);
            ++pv;
            pvAtLaser += std::fabs(h - (truth[2] - 0.03)) < 5e-3 ? 1 : 0;
        } else if (id == "ND" && payload.size() == 49u && payload[36] == 2) {
            ++nd;
            ndAtLaser += std::fabs(valueAt<double>(payload, 24) - (truth[2] - 0.03)) < 2e-3 ? 1 : 0;
            if (!std::isnan(valueAt<double>(payload, 24))) {
                EXPECT_EQ(payload[48], 1);
            }
        }
    };
    const Run r = runEpochs(60, 600s, {}, watch);
    ASSERT_GE(r.firstFix, 1) << pgCount << " positions, none fixed at the truth";
    // The sensor came while the receiver ran, after its first choice: the select text follows.
    EXPECT_NE(sensor.commands().find("%NSP>R%a,1,@26\r\n"), std::string::npos) << sensor.commands();
    int atLaser = 0;
    for (double h : fixedHeights)
        atLaser += std::fabs(h - (truth[2] - 0.03)) < 5e-3 ? 1 : 0;
    EXPECT_GE(atLaser, 0.9 * static_cast<double>(fixedHeights.size()))
        << atLaser << " of " << fixedHeights.size() << " fixed PG at the laser height";
    EXPECT_GE(fixedHeights.size(), 60u);
    EXPECT_GE(ndAtLaser, 0.9 * nd) << ndAtLaser << " of " << nd << " ND at the laser height";
    EXPECT_GE(nd, 30);
    EXPECT_GE(pvAtLaser, 0.9 * pv) << pvAtLaser << " of " << pv << " fixed PV at the laser height";
    EXPECT_GE(pv, 30);
    // DL counts the sensor's messages; a short NB and random bytes count as not valid.
    ASSERT_TRUE(link.seen) << "DL names the sensor link";
    EXPECT_GT(link.received, 0) << link.entry;
    EXPECT_EQ(link.corrupted, 0) << link.entry;
    sensor.inject(LaserSensor::shortNb() + "\x01\x7f garbage \xff\xfe\r\n" + LaserSensor::shortNb());
    const int before = link.corrupted;
    runEpochs(5, 120s, {}, [&](const std::string& id, const std::string& payload) {
        if (id == "DL")
            link.read(payload);
    });
    EXPECT_GT(link.corrupted, before) << link.entry;
    EXPECT_EQ(received.badFrames, 0);
}

// Every tenth frame cut short and garbage between frames: nothing crashes, the damaged frames are
// not decoded, and the fix goes on.
TEST_F(BrandelOwnRtkTest, DamagedBaseFramesAreNotDecodedAndFixingGoesOn) {
    sim->releaseReplay();
    const auto damage = [](int n, const std::string& frame, bool& whole) {
        const std::string garbage = "garbage\r\n\x01\x02\xff";
        whole = n % 10 != 9;
        return garbage + (whole ? frame : frame.substr(0, frame.size() / 2));
    };
    const Run r = runEpochs(120, 600s, damage);
    ASSERT_GE(r.firstFix, 1) << pgCount << " positions, none fixed at the truth";
    EXPECT_GE(r.epochs, 120);
    EXPECT_GE(r.goodPg, 0.8 * r.epochs) << r.goodPg << " of " << r.epochs << " PG fixed at the truth";
    // Decoded (received less corrupted) at most the whole frames sent.
    ASSERT_GE(r.dlReceived, 0) << r.dlEntry;
    EXPECT_LE(r.dlReceived - r.dlCorrupted, r.intactFramesSent) << r.dlEntry;
    EXPECT_GE(r.dlCorrupted, (r.framesSent - r.intactFramesSent) / 2) << r.dlEntry;
    EXPECT_EQ(received.badFrames, 0);
    EXPECT_EQ(ask("%p%print,/par/pos/rtk/internal").rfind("RE", 0), 0u) << "the receiver still answers";
}

}  // namespace

namespace {

// The stored configuration: more names than the parser's default pool holds.
Poco::AutoPtr<Poco::Util::XMLConfiguration> loadStored(const std::string& path) {
    Poco::AutoPtr<Poco::XML::NamePool> pool(new Poco::XML::NamePool(20011));
    Poco::XML::DOMParser parser(pool);
    Poco::AutoPtr<Poco::XML::Document> document = parser.parse(path);
    return new Poco::Util::XMLConfiguration(document);
}

// One leaf of the stored configuration and the values its kind or range refuses.
struct BadLeaf {
    std::string key;
    std::string held;
    std::vector<std::string> bad;
};

bool wholeNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos &&
           text.find_first_of("0123456789") != std::string::npos;
}

bool realNumber(const std::string& text) {
    if (text.empty() || text.find_first_of(".eE") == std::string::npos)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(v);
}

void collectBadLeaves(const Poco::Util::AbstractConfiguration& conf, const std::string& key,
                      std::vector<BadLeaf>& out) {
    Poco::Util::AbstractConfiguration::Keys children;
    conf.keys(key, children);
    if (!children.empty()) {
        for (const auto& child : children)
            collectBadLeaves(conf, key + "." + child, out);
        return;
    }
    // Leaves whose handlers take text whatever their shipped value looks like, and the antenna
    // supply state, which the module's ReceiverStatus writes ("normal" or "off"): its shipped "off"
    // says nothing of its kind.
    static const std::set<std::string> kText = {"par.wlan.mode", "par.button.auto", "par.veripos.stlist1",
                                                "par.ref.avg.list.curpnt.id", "par.ant.rcv.dc"};
    if (kText.count(key) != 0)
        return;
    const std::string held = conf.getString(key, "");
    const std::string type = conf.getString(key + "[@type]", "");
    const std::string range = conf.getString(key + "[@range]", "");
    BadLeaf leaf{key, held, {}};
    const bool number = type == "int" || type == "uint" || type == "float" ||
                        (type.empty() && (wholeNumber(held) || realNumber(held)));
    if (type == "bool" || (type.empty() && (held == "on" || held == "off"))) {
        leaf.bad = {"maybe", "5", "inf"};
    } else if (number) {
        leaf.bad = {"inf", "maybe", "1e999"};
        // Real by its handler though shipped as a whole number (the MCU saturates a large current).
        const bool real = key == "par.pwr.chdc";
        if (type == "int" || type == "uint" || (type.empty() && wholeNumber(held) && !real))
            leaf.bad.push_back("1e+20");
        if (type == "uint")
            leaf.bad.push_back("-5");
        if (const auto colon = range.find(':'); colon != std::string::npos && colon > 0) {
            leaf.bad.push_back(fmt::format("{}", std::strtod(range.c_str(), nullptr) - 1));
        }
    } else if (type == "enum" || !conf.getString(key + "[@set]", "").empty()) {
        leaf.bad = {"nosuchword"};
    }
    if (!leaf.bad.empty())
        out.push_back(std::move(leaf));
}

// What a refused value would look like once stored.
bool looksStored(const std::string& text, const std::vector<std::string>& bad) {
    for (const auto& b : bad) {
        if (text == b)
            return true;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size())
        return text == "maybe" || text == "inf";
    return !std::isfinite(v) || std::fabs(v) >= 1e19 ||
           (std::find(bad.begin(), bad.end(), "-5") != bad.end() && v == -5) ||
           (std::find(bad.begin(), bad.end(), "5") != bad.end() && v == 5);
}

}  // namespace

// Every settable leaf of the stored configuration, given values its kind or range refuses: each
// is refused, and none reaches the file.
TEST_F(BrandelTolkScenarioTest, ValuesOfTheWrongKindOrRangeAreRefusedAndNeverStored) {
    login();
    std::vector<BadLeaf> leaves;
    { collectBadLeaves(*loadStored(config + "/TolkConfig.xml"), "par", leaves); }
    ASSERT_GE(leaves.size(), 1000u) << "the walk found the tree";
    std::vector<std::string> accepted;
    std::size_t sent = 0;
    for (const auto& leaf : leaves) {
        std::string path = "/" + leaf.key;
        std::replace(path.begin(), path.end(), '.', '/');
        for (const auto& bad : leaf.bad) {
            const std::string tag = fmt::format("%b{}%", sent++);
            const std::string answer = ask(tag + "set," + path + "," + bad);
            ASSERT_FALSE(answer.empty()) << path << " " << bad << " unanswered";
            if (answer.rfind("RE", 0) == 0)
                accepted.push_back(path + "," + bad);
        }
    }
    EXPECT_GE(sent, 3000u);
    std::string list;
    for (std::size_t i = 0; i < accepted.size() && i < 80; ++i)
        list += accepted[i] + "\n";
    EXPECT_TRUE(accepted.empty()) << accepted.size() << " refused values taken, among them:\n" << list;

    // A clean stop writes the configuration: none of the values is in it.
    line.reset();
    ASSERT_TRUE(brandel->stop().has_value());
    const auto after = loadStored(config + "/TolkConfig.xml");
    std::vector<std::string> stored;
    for (const auto& leaf : leaves) {
        const std::string now = after->getString(leaf.key, leaf.held);
        if (now != leaf.held && looksStored(now, leaf.bad))
            stored.push_back(leaf.key + "=" + now);
    }
    list.clear();
    for (std::size_t i = 0; i < stored.size() && i < 80; ++i)
        list += stored[i] + "\n";
    EXPECT_TRUE(stored.empty()) << stored.size() << " stored, among them:\n" << list;
}

// Answered sets reach TolkConfig.xml within the flush period (docs/receiver.md); a kill right after a burst
// leaves a whole file that holds everything answered before the last flush.
TEST_F(BrandelTolkScenarioTest, AnsweredSetsSurviveAKillOnceTheFlushPeriodHasPassed) {
    login();
    const auto stored = [&]() -> std::string {
        try {
            return loadStored(config + "/TolkConfig.xml")->getString("par.com.c.id", "");
        } catch (const Poco::Exception&) {
            return "(unreadable)";
        }
    };
    constexpr int kBurst = 40;
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(ask(fmt::format("%a{}%set,/par/com/c/id,first-{}", i, i)).substr(0, 2), "RE") << i;
    }
    // Read once the last answer is in: a reading that comes late only shortens the span below.
    const auto answered = std::chrono::system_clock::now();
    const std::string last = fmt::format("first-{}", kBurst - 1);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (stored() != last && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(stored(), last) << "the first burst was written";
    // Within the flush period (10 s), by the file's own time stamp; the timer's thread may start late
    // on a loaded machine, hence the margin of another period.
    struct stat written{};
    ASSERT_EQ(::stat((config + "/TolkConfig.xml").c_str(), &written), 0);
    const auto writtenAt = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(written.st_mtim.tv_sec) + std::chrono::nanoseconds(written.st_mtim.tv_nsec)));
    EXPECT_LE(writtenAt - answered, 20s) << "the first burst was written within the flush period";
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(ask(fmt::format("%b{}%set,/par/com/c/id,second-{}", i, i)).substr(0, 2), "RE") << i;
    }
    brandel->process().signal(SIGKILL);
    ASSERT_TRUE(brandel->process().wait(30s).has_value());
    const std::string survived = stored();
    int ofSecond = 0;
    if (survived.rfind("second-", 0) == 0) {
        ofSecond = std::atoi(survived.c_str() + 7) + 1;
    } else {
        EXPECT_EQ(survived, last) << "whole, and nothing older than the last flush";
    }
    std::cout << "sets of the second burst on disk after the kill: " << ofSecond << " of " << kBurst << "\n";
}

namespace {

// A text as the inside of a TOLK quoted text: a quote, and a backslash a quote, a backslash or
// the end follows, get a backslash (the receiver keeps the inside as it came).
std::string quotedInside(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || (c == '\\' && (i + 1 == text.size() || text[i + 1] == '"' || text[i + 1] == '\\')))
            out += '\\';
        out += c;
    }
    return out;
}

// The value of a print's reply: what follows its tag and the blank after it.
std::string printed(const std::string& reply, const std::string& tag) {
    const auto at = reply.find(tag);
    if (reply.rfind("RE", 0) != 0 || at == std::string::npos)
        return "(" + reply + ")";
    std::string value = reply.substr(at + tag.size());
    return !value.empty() && value.front() == ' ' ? value.substr(1) : value;
}

}  // namespace

// Every hard value set on a text setting through the TCP terminal and the login-free loopback
// terminal prints back as it was sent (what stood between its quotes), or is refused with the
// set's error while the setting keeps its value; six settings left holding a backslash, quotes and
// characters outside the Basic Multilingual Plane print the same after each of three restarts,
// and the settings file keeps its size from one start to the next.
TEST_F(BrandelTolkScenarioTest, EveryTextPrintsBackAsSentOrIsRefusedAcrossThreeRestarts) {
    login();
    auto loop = std::make_unique<e2e::TcpLine>(loopPort);
    Received fromLoop;
    const auto askOn = [&](bool onLoop, const std::string& command, const std::string& tag) {
        if (!onLoop)
            return ask(command);
        loop->send(command + "\r\n");
        std::string found;
        loop->readFor(120s, [&] {
            e2e::cut(loop->received, fromLoop);
            return takeReplyHolding(fromLoop, tag, found);
        });
        return found;
    };
    const std::vector<std::string> keys = {"/par/rtcm3/base/text", "/par/bt/svc/a/comment",
                                           "/par/veripos/name",    "/par/bt/device/name",
                                           "/app/ble/device/name", "/par/wlan/client/username"};
    std::map<std::string, std::string> held;
    for (const auto& key : keys)
        held[key] = printed(askOn(false, "%h%print," + key, "%h%"), "%h%");
    const auto values = testsupport::hardValues();
    int n = 0;
    const auto setAndPrint = [&](const std::string& key, const testsupport::HardValue& v) {
        SCOPED_TRACE(key + ": " + v.name);
        const bool onLoop = n % 2 == 1;
        const std::string set = "%s" + std::to_string(n) + "%", print = "%p" + std::to_string(n) + "%";
        ++n;
        const std::string body = quotedInside(v.bytes);
        const std::string answer = askOn(onLoop, set + "set," + key + ",\"" + body + "\"", set);
        if (answer == "RE" + fmt::format("{:03X}", set.size()) + set) {
            held[key] = body;
        } else {
            EXPECT_EQ(answer.rfind("ER", 0), 0U) << answer.substr(0, 200);
            EXPECT_FALSE(v.textTakes) << "refused: " << answer;
        }
        EXPECT_EQ(printed(askOn(onLoop, print + "print," + key, print), print), held[key]);
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A carriage return belongs to the end of a terminal's line: no value holds one.
        if (values[i].bytes.find('\r') == std::string::npos)
            setAndPrint(keys[i % keys.size()], values[i]);
    }
    const auto restartAndRead = [&](const std::string& when) {
        SCOPED_TRACE(when);
        line.reset();
        received = {};
        ASSERT_TRUE(brandel->stop().has_value());
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        login();
        loop = std::make_unique<e2e::TcpLine>(loopPort);
        fromLoop = {};
        for (const auto& key : keys)
            EXPECT_EQ(printed(ask("%r%print," + key), "%r%"), held[key]) << key;
        EXPECT_EQ(brandel->output().find("did not serialise whole"), std::string::npos);
    };
    // What the table left in each setting.
    restartAndRead("a restart after the table");
    const std::vector<testsupport::HardValue> last = {
        {"backslash", "a\\b", true},          {"lone backslash", "\\", true},
        {"trailing backslash", "ab\\", true}, {"backslash quote", "a\\\"b", true},
        {"quote", "say \"hi\" now", true},    {"outside the BMP", "\xF0\x9F\x98\x80 \xF0\x90\x8D\x88", true}};
    for (std::size_t i = 0; i < keys.size(); ++i)
        setAndPrint(keys[i], last[i]);

    // The receiver keeps state of its own in the file (a modem report, counters): what must not
    // change is what the values put there, their backslashes first of all.
    std::size_t backslashes = 0;
    for (int restart = 1; restart <= 3; ++restart) {
        restartAndRead("restart " + std::to_string(restart));
        const std::string file = testsupport::readFile(config + "/TolkConfig.xml");
        const auto now = static_cast<std::size_t>(std::count(file.begin(), file.end(), '\\'));
        if (restart > 1)
            EXPECT_EQ(now, backslashes)
                << "the settings file's backslashes changed from one start to the next";
        backslashes = now;
    }
}
