// calder's receiver message decoders against the real Brandel on the module simulator replaying
// a real log: each "rvs/<id>" record the link carries goes to its decoder as the message manager
// will hand it over, and what the decoders give is compared with the log's own blocks and with
// convbin's RINEX of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AdvancedBasicField/BeidouUsedSatellites.h"
#include "AdvancedBasicMessage/AlmanacBasicMessages.h"
#include "AdvancedBasicMessage/BluetoothMessages.h"
#include "AdvancedBasicField/CasterMonitor.h"
#include "AdvancedBasicField/NtripSourceTable.h"
#include "AdvancedBasicMessage/AlmanacBasicMessages.h"
#include "AdvancedBasicMessage/ModernizedRawMeasurements.h"
#include "AdvancedBasicMessage/PositionBasicMessages.h"
#include "AdvancedBasicMessage/RvsTextMessages.h"
#include "AdvancedBasicMessage/SatelliteBasicMessages.h"
#include "AdvancedBasicMessage/SpoofingData.h"
#include "AdvancedBasicMessage/TimeBasicMessages.h"
#include "AdvancedMessageTemplates/almanac_data.h"
#include "BrandelHarness.h"
#include "AdvancedMessageTemplates/AlmanacProperty.h"
#include "AdvancedMessageTemplates/DateTimeTemplate.h"
#include "AdvancedMessageTemplates/ElevationTrendProperty.h"
#include "AdvancedMessageTemplates/PositionProperty.h"
#include "AdvancedMessageTemplates/SatelliteListProperty.h"
#include "BasicMessage/BasicMessageParser.h"
#include "BtRemote.h"
#include "Calculators/AlmanacCalculator.h"
#include "JsonText.h"
#include "LinkUnderTest.h"
#include "RinexReference.h"
#include "gnsssim/Blocks.h"
#include "SbfBlocks.h"
#include "sbf/Sbf.h"

namespace calderdecoders {

using namespace std::chrono_literals;

// The universal satellite index of a RINEX satellite name ("G05", "E11", "C23", "I02").
int usiOf(const std::string& sat) {
    // stoi reads the digits after the system letter in base ten, so "G05" gives 5 and "E11" gives
    // 11. A name whose second character does not begin a number makes stoi throw, which fails the
    // test that passed it.
    const int n = std::stoi(sat.substr(1));
    // Four systems are mapped and any other letter gives 0, GLONASS's R included. The caller in
    // the satellite index comparison therefore drops R names before it calls, since a 0 put into
    // its expected set would match no list of real satellites.
    switch (sat[0]) {
    case 'G': return almanac_data::satelliteToUsi(almanac_data::estGps, static_cast<unsigned short>(n));
    case 'E': return almanac_data::satelliteToUsi(almanac_data::estGalileo, static_cast<unsigned short>(n));
    case 'C': return almanac_data::satelliteToUsi(almanac_data::estBeiDou, static_cast<unsigned short>(n));
    case 'I': return almanac_data::satelliteToUsi(almanac_data::estIrnss, static_cast<unsigned short>(n));
    default: return 0;
    }
}

// Goes the other way from usiOf, so that a decoder's satellite can be looked up in the RINEX
// epochs, which are keyed by name. Galileo 106 gives 106 - 70 = 36, so "E36". A type not listed
// gives an empty string, which finds no satellite in an epoch, and the callers then pass it over.
std::string nameOf(int usi) {
    switch (almanac_data::usiToSatelliteType(static_cast<unsigned short>(usi))) {
    case almanac_data::estGps: return fmt::format("G{:02}", usi);
    case almanac_data::estGalileo: return fmt::format("E{:02}", usi - 70);
    case almanac_data::estBeiDou:
        // The ranges are tested from the top down because an index of 203 or more would also pass
        // the test for 183. Index 225 gives 225 - 202 = 23, so "C23"; with the tests swapped it
        // would give 225 - 181 = 44.
        return fmt::format("C{:02}", usi >= 203 ? usi - 202 : usi >= 183 ? usi - 181 : usi - 69);
    case almanac_data::estIrnss: return fmt::format("I{:02}", usi - 168);
    default: return {};
    }
}

// rX signal codes of a system and their RINEX codes (NavIC 21 as 5A).
const std::map<std::pair<char, unsigned>, std::string> kRxCodes{
    {{'G', 1}, "1C"},  {{'G', 3}, "1W"},  {{'G', 9}, "2W"},  {{'G', 15}, "2L"}, {{'G', 22}, "5Q"},
    {{'G', 29}, "1L"}, {{'E', 1}, "1C"},  {{'E', 10}, "6C"}, {{'E', 22}, "5Q"}, {{'E', 14}, "7Q"},
    {{'E', 18}, "8Q"}, {{'C', 1}, "2I"},  {{'C', 13}, "7I"}, {{'C', 7}, "6I"},  {{'I', 21}, "5A"}};

// Fixture that runs the whole chain: the module simulator, Brandel connected to it, and calder's
// link connected to Brandel. A test calls startReceiver, asks for messages with em, waits until
// enough have been counted, and then feeds the recorded bodies to decoders of its own. Decoding
// happens in the test's thread after the wait, so what is checked does not depend on when the
// records came in. TearDown takes the chain apart from the calder end.
class CalderDecoderTest : public ::testing::Test {
  protected:
    // Brandel on the simulator replaying log (or its built-in scenario when log is empty).
    void startReceiver(const std::string& log, const std::vector<std::string>& simExtra = {},
                       const std::function<void()>& beforeStart = {}, const std::vector<std::string>& rootExtra = {}) {
        // The ports are picked before anything starts because two sides must name the same ones:
        // the command and SBF ports go to both the simulator and Brandel's root, and the TCP port
        // goes to Brandel's root and to calder.conf.
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();
        root = dir / "root";
        std::vector<std::string> rootArgs{"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                          std::to_string(sbfPort), "--shell-port",
                                          std::to_string(testsupport::freeLoopbackPort()), "--tcp-port",
                                          std::to_string(tcpPort), "--tcp-password", "e2e-pw"};
        // The caller's root arguments come after the standard ones; the Bluetooth test uses this
        // to hand Brandel the port of its remote side.
        rootArgs.insert(rootArgs.end(), rootExtra.begin(), rootExtra.end());
        testsupport::makeRoot(root, rootArgs);
        std::vector<std::string> extra;
        // A pace of 1 is the default and is left out when the caller brings its own, so the option
        // stands once on the simulator's command line. With {"--pace", "20"} in simExtra, extra
        // starts empty and receives the caller's pair below.
        if (std::find(simExtra.begin(), simExtra.end(), "--pace") == simExtra.end()) extra = {"--pace", "1"};
        if (!log.empty()) extra.insert(extra.end(), {"--replay", log, "--replay-streams"});
        extra.insert(extra.end(), simExtra.begin(), simExtra.end());
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1, extra);
        // Brandel is started only after the simulator has said it is ready, so the module's ports
        // are there when Brandel first looks for them. The function returns void because gtest's
        // ASSERT macros leave their function with a bare return.
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // Runs while brandel exists but its process does not, so a test can edit the configuration
        // files under its root or add to its environment and have the start below pick that up.
        if (beforeStart) beforeStart();
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        // The password must be the one given to Brandel's root as --tcp-password above, and the
        // port the one given as --tcp-port. The retry range of 100 to 1000 ms keeps reconnecting
        // quick while Brandel is still coming up.
        testsupport::writeFile(dir / "calder.conf",
                               fmt::format("[tolk]\nhost=127.0.0.1\nport={}\npasswd=e2e-pw\ntimeout=5\nretry_min_ms=100\n"
                                           "retry_max_ms=1000\n[log]\nconsole=true\nseverity=warning\n",
                                           tcpPort));
        under.configure(dir / "calder.conf");
        under.start();
        // Tests push their requests as soon as startReceiver returns, so it holds them back until
        // the link reports itself connected, for 60 s at most.
        ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected; }, 60s)) << under.status();
    }

    // Stops in the reverse order of the start: the link, then Brandel, then the simulator, so that
    // no part loses its peer while it is still running. gtest calls TearDown even when a test was
    // skipped or failed early, hence the checks for parts that were not created.
    void TearDown() override {
        under.stop();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(10s);
        }
    }

    // Asks for a message each time the module gives it: "PG" becomes "em,/cur/term,rvs/PG:1". The
    // command has no tag, so no answer can be matched to it; a test learns that it worked from the
    // messages that follow.
    void em(const std::vector<std::string>& ids) {
        for (const auto& id : ids) under.link->pushRequest(fmt::format("em,/cur/term,rvs/{}:1\r\n", id), false);
    }

    // Collects the replies that came under one request number, in their order of arrival. The link
    // keeps earlier replies, so a test must use a new number for each request, or an old answer
    // would end the wait for the new one at once.
    std::vector<ReceiverResponse::Response> repliesTo(int id) {
        std::vector<ReceiverResponse::Response> out;
        for (const auto& r : under.replies()) {
            if (r.sgsClientReqId == id) out.push_back(r);
        }
        return out;
    }
    // One tagged command over the link; true once it is answered with RE.
    bool request(int id, const std::string& line) {
        // The number goes out in the tag and comes back as the reply's sgsClientReqId: id 72 sends
        // "%72_1%set,/par/bt/inquiry/timeout,2" and the wait below looks for 72.
        under.link->pushRequest(fmt::format("%{}_1%{}\r\n", id, line), false);
        std::vector<ReceiverResponse::Response> replies;
        waitFor([&] { return !(replies = repliesTo(id)).empty(); }, 30s);
        // The first reply decides. No reply within 30 s and a reply of another kind than RE both
        // give false, so the callers can simply assert on the result.
        return !replies.empty() && replies.front().sgsId == "RE";
    }

    // Hands one record to a decoder as the message manager does: the checksum byte goes first
    // for objects that carry the flag.
    static void feed(BasicMessage& m, const ReceiverResponse::Response& record) {
        // These numbers serve the seed file alone and have no part in decoding. A kind that is not
        // in the table is fed just the same but leaves no seed.
        static const std::map<std::string, int> fuzzIndex{
            {"rvs/PO", 0},  {"rvs/PG", 1},  {"rvs/VG", 2},  {"rvs/SG", 3},  {"rvs/DP", 4},  {"rvs/UO", 6},
            {"rvs/RT", 7},  {"rvs/RD", 8},  {"rvs/SI", 9},  {"rvs/NN", 10}, {"rvs/GA", 11}, {"rvs/NA", 12},
            {"rvs/LA", 13}, {"rvs/BA", 14}, {"rvs/WA", 17}, {"rvs/rX", 18}, {"rvs/rS", 20}, {"rvs/X1", 22},
            {"rvs/DL", 23}, {"rvs/RP", 24}, {"rvs/TX", 25}, {"rvs/Bs", 29}, {"rvs/BD", 30}, {"rvs/SD", 31},
            {"rvs/BE", 32}};
        const std::string text = record.text();
        // Taken before the checksum byte is cut off below, so the seed holds the body as the link
        // delivered it.
        if (const auto i = fuzzIndex.find(record.sgsId); i != fuzzIndex.end()) keepSeed(record.sgsId, i->second, text);
        std::vector<std::uint8_t> body(text.begin(), text.end());
        // A body that held nothing but its checksum is empty after this and is not handed over,
        // nor is a body that came empty. The decoder then keeps what it had from the record
        // before.
        if (m.getChecksum() && !body.empty()) body.pop_back();
        if (!body.empty()) m.setValue(body);
    }

    // Hands a record to every decoder of a template that takes it, as the message manager will,
    // under the template's lock.
    static void feedTemplate(Template& t, const ReceiverResponse::Response& record) {
        // Held through the whole walk, so a record reaches all its decoders before anyone who
        // takes the same lock can render the template. Tests take the lock for rendering after
        // this function has returned.
        std::lock_guard lock(t.renderMutex());
        // A copy of the template's list used as a stack, so popping entries does not change the
        // template. Lists put their entries on the stack and pairs are the leaves; any other kind
        // of property is dropped.
        std::vector<std::shared_ptr<TemplateProperty>> pending = t.getPropertiesList();
        while (!pending.empty()) {
            auto entry = pending.back();
            pending.pop_back();
            if (auto list = std::dynamic_pointer_cast<TemplateList>(entry)) {
                for (const auto& e : list->getProperties()) pending.push_back(e);
            } else if (auto pair = std::dynamic_pointer_cast<TemplatePair>(entry)) {
                // Gives null for a basic object that is not a message decoder, and such a pair is
                // passed over. The walk does not end at the first match, because several pairs of
                // one template may decode the same message.
                auto* d = dynamic_cast<BasicMessage*>(pair->getBasicObject().get());
                if (d != nullptr && d->getName() == record.sgsId) feed(*d, record);
            }
        }
    }

    // With ZEK_CALDER_SEEDS naming a file, the first three distinct bodies of each kind go there as
    // seeds of the decoder fuzz target: its input number (as it orders its decoders and parsers),
    // then the body, in the escapes of its seed list.
    static void keepSeed(const std::string& kind, int fuzzInput, const std::string& body) {
        // Read once in the life of the process, and kept is static too, so the limit of three
        // bodies a kind holds over all tests of one run, not for each test.
        static const char* path = std::getenv("ZEK_CALDER_SEEDS");
        static std::map<std::string, std::set<std::string>> kept;
        // The order of the conditions matters: the count is checked before the insert, so a fourth
        // body is not stored. The insert itself tells a new body from a repeated one, and a
        // repeated one writes nothing.
        if (!path || kept[kind].size() >= 3 || !kept[kind].insert(body).second) return;
        std::string line = fmt::format("\\x{:02x}", fuzzInput);
        for (const unsigned char c : body) {
            // Printable characters stay as they are; the backslash is escaped as well, because it
            // begins the escapes. Input 18 with the body Z, line feed, backslash gives
            // \x12Z\x0a\x5c.
            line += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
        }
        // Opened for appending and closed at the end of the statement, so seeds of several tests
        // and runs gather in one file.
        std::ofstream(path, std::ios::app) << line << "\n";
    }

    // Declared first and therefore destroyed last: the link and the two processes that use files
    // in this directory are gone before it is.
    testsupport::TempDir dir{"calder-decoders"};
    std::string root;
    int tcpPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    // Declared last and therefore destroyed first, ahead of the Brandel process it talks to.
    LinkUnderTest under;
};

// The simulator moves each pass of the 42-s log on by 43 s: the log's own time of a record's.
std::int64_t inLog(std::int64_t todMs, const convtest::RinexEpochs& rinex) {
    // Both sides are whole milliseconds and must meet exactly. If the log has an epoch at
    // 44600000, a record at 44686000 takes two steps of 43000 and returns 44600000. A time that
    // meets no epoch on the way down gives -1, which the caller asserts against.
    for (std::int64_t t = todMs; t >= 0; t -= 43000) {
        if (rinex.count(t) != 0) return t;
    }
    return -1;
}

// Gathers the messages first and then feeds them in their order of arrival. Most decoders publish
// through their signal into vectors that are compared with the log's blocks after the loop; X1,
// DL, rX and rS are checked inside it, because they are read from the decoder itself and the next
// record of the kind replaces what it holds.
TEST_F(CalderDecoderTest, RealLogMessagesDecodeAsTheLogsBlocksAndConvbinGiveThem) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    const auto rinex = convtest::readRinex(data + "/reference/sbf_mosaic_2020-09-18_all-streams_42s.convbin.obs");
    ASSERT_FALSE(rinex.empty());
    startReceiver(log);
    em({"PG", "PO", "DP", "RD", "RT", "SI", "NN", "rX", "rS", "X1", "DL"});
    // Forty of these two leave room for the limits of 30 matched records below.
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/DL") >= 40 && under.messageCount("rvs/rS") >= 40; }, 240s))
        << under.messageCount("rvs/DL") << " " << under.messageCount("rvs/rS");

    GeoPositionBasicMessage pg;
    XyzPositionBasicMessage po;
    DilutionOfPrecisionBasicMessage dp;
    ReceiverDateBasicMessage rd;
    ReceiverTimeBasicMessage rt;
    SatelliteIndicesBasicMessage si;
    GlonassNumberBasicMessage nn;
    ModernizedRawMeasurementsMessageRX rx;
    ModernizedSignalToNoiseBasicMessage snr;
    SpoofingData x1;
    DataLinkMessage dl;
    std::vector<almanac_data::Position::_GEO> geo;
    std::vector<almanac_data::Position::_XYZ> xyz;
    std::vector<almanac_data::Position::_DOP> dops;
    std::vector<boost::gregorian::date> dates;
    std::vector<int> times;
    std::vector<std::vector<int>> indices;
    std::vector<std::vector<int>> glonass;
    // The signals fire while feed runs, so the handlers must be connected before the first record
    // is fed. The vectors also show how many records were published, which the checks below hold
    // against the number matched.
    pg.m_signal.connect([&](const auto& r) { geo.push_back(r); });
    po.m_signal.connect([&](const auto& r) { xyz.push_back(r); });
    dp.m_signal.connect([&](const auto& r) { dops.push_back(r); });
    rd.m_signal.connect([&](const auto& d) { dates.push_back(d); });
    rt.m_signal.connect([&](const int& t) { times.push_back(t); });
    si.m_signal.connect([&](const std::vector<int>& l) { indices.push_back(l); });
    nn.m_signal.connect([&](const std::vector<int>& l) { glonass.push_back(l); });
    std::map<std::string, BasicMessage*> byId{{"rvs/PG", &pg}, {"rvs/PO", &po}, {"rvs/DP", &dp}, {"rvs/RD", &rd},
                                              {"rvs/RT", &rt}, {"rvs/SI", &si}, {"rvs/NN", &nn}, {"rvs/X1", &x1},
                                              {"rvs/DL", &dl}};

    // rX and rS: each rS is compared with the epoch of the rX next to it in arrival order.
    convtest::Stat rxStat, rsStat;
    int x1Bodies = 0, dlBodies = 0;
    std::int64_t epoch = -1;
    std::vector<TUsiSignalsMap> pendingRs;
    ModernizedSignalToNoiseBasicMessage::TSlotMap lastRs;
    // The decoder's signal strength counts 250 to one unit of RINEX's S value, so an S of 45
    // stands for 11250. Satellites or signals that RINEX does not have at this epoch are skipped
    // and do not count as differences.
    const auto compareRs = [&](const ModernizedSignalToNoiseBasicMessage::TSlotMap& sats, std::int64_t t) {
        const auto e = rinex.find(t);
        if (e == rinex.end()) return;
        for (const auto& [usi, slots] : sats) {
            const std::string name = nameOf(usi);
            const auto obs = e->second.find(name);
            if (obs == e->second.end()) continue;
            for (const auto& [slot, cn0] : slots) {
                // Three slots have a RINEX signal to be held against: slot 3 of GPS, and slots 4
                // and 5 of Galileo. The others get a null code and are passed over.
                const char* code = name[0] == 'G' && slot == 3   ? "S2L"
                                   : name[0] == 'E' && slot == 4 ? "S5Q"
                                   : name[0] == 'E' && slot == 5 ? "S7Q"
                                                                 : nullptr;
                if (!code) continue;
                const auto s = obs->second.find(code);
                if (s != obs->second.end()) rsStat.add(cn0 - s->second * 250);
            }
        }
    };
    // Together with epoch this pairs the two messages. epoch holds the time of an rX that no rS
    // has used yet, or -1; rsWaiting says that lastRs is still without its rX. For rX then rS, the
    // rS compares at once and clears epoch. For rS then rX, the rX compares, clears the flag and
    // leaves epoch at -1, so the next rS waits again and is not matched to an old epoch.
    bool rsWaiting = false;
    for (const auto& m : under.messages()) {
        if (const auto d = byId.find(m.sgsId); d != byId.end()) {
            feed(*d->second, m);
            if (m.sgsId == "rvs/X1") {
                ++x1Bodies;
                EXPECT_EQ(jsonText(x1), R"({"status":0,"interference":[]})") << m.text();
            }
            if (m.sgsId == "rvs/DL") {
                ++dlBodies;
                // This log's DL reports no links, so the count after the name is 0 and the
                // rendering must be an empty array.
                EXPECT_EQ(m.text().substr(0, 10), ",DLINK,0,@");
                EXPECT_EQ(jsonText(dl), "[]");
            }
        } else if (m.sgsId == "rvs/rS") {
            feed(snr, m);
            lastRs = snr.satelliteMap();
            // rS precedes or follows its epoch's rX: compared with the next rX unless one came just before.
            if (epoch >= 0 && !rsWaiting) {
                compareRs(lastRs, epoch);
                epoch = -1;
            } else {
                rsWaiting = true;
            }
        } else if (m.sgsId == "rvs/rX") {
            feed(rx, m);
            const std::string text = m.text();
            ASSERT_GE(text.size(), 4U);
            // The first four bytes hold the receiver's time in milliseconds below a top bit that
            // is not part of it. The bit is masked off and whole days are removed, so 86401000
            // becomes 1000.
            const std::int64_t tod = (field<std::uint32_t>(text, 0) & 0x7FFFFFFFU) % 86400000;
            const std::int64_t t = inLog(tod, rinex);
            ASSERT_GE(t, 0) << tod;
            const auto& e = rinex.at(t);
            for (const auto& [usi, signals] : rx.usiWithSignalsMap()) {
                const std::string name = nameOf(usi);
                const auto obs = e.find(name);
                if (obs == e.end()) continue;
                for (const auto& [code, cn0] : signals) {
                    // The system letter is part of the key because the same code means different
                    // signals in different systems: code 1 is 1C for GPS and Galileo but 2I for
                    // BeiDou.
                    const auto rinexCode = kRxCodes.find({name[0], static_cast<unsigned>(code)});
                    if (rinexCode == kRxCodes.end()) continue;
                    const auto s = obs->second.find("S" + rinexCode->second);
                    if (s != obs->second.end()) rxStat.add(static_cast<double>(cn0) - s->second * 250);
                }
            }
            // An rS that came first is compared with this epoch, and the epoch then counts as
            // used. Otherwise the epoch is kept for the rS that follows.
            if (rsWaiting) {
                compareRs(lastRs, t);
                rsWaiting = false;
                epoch = -1;
            } else {
                epoch = t;
            }
        }
    }

    // PG and PO against the log's PVTGeodetic and PVTCartesian blocks.
    const auto geodetic = sbfBlocks(log, 4007);
    const auto cartesian = sbfBlocks(log, 4006);
    int geoMatched = 0, xyzMatched = 0;
    for (const auto& r : geo) {
        for (const auto& b : geodetic) {
            // The record carries no time here, so it is looked for among all blocks of the log.
            // Latitude and longitude are doubles in radians, and 1e-12 rad is about 6 micrometres
            // on the ground, so in practice the value must have been passed on unchanged. The
            // height may differ by a millimetre.
            if (std::fabs(field<double>(b.bytes, 16) - r.lat) < 1e-12 && std::fabs(field<double>(b.bytes, 24) - r.lon) < 1e-12 &&
                std::fabs(field<double>(b.bytes, 32) - r.alt) < 1e-3) {
                ++geoMatched;
                break;
            }
        }
    }
    for (const auto& r : xyz) {
        for (const auto& b : cartesian) {
            if (std::fabs(field<double>(b.bytes, 16) - r.x) < 1e-3 && std::fabs(field<double>(b.bytes, 24) - r.y) < 1e-3 &&
                std::fabs(field<double>(b.bytes, 32) - r.z) < 1e-3) {
                ++xyzMatched;
                break;
            }
        }
    }
    EXPECT_GE(geoMatched, 30) << geo.size() << " PG";
    // The limit above shows that enough records came; this equality shows that not one of them
    // lacked its block.
    EXPECT_EQ(geoMatched, static_cast<int>(geo.size()));
    EXPECT_GE(xyzMatched, 30) << xyz.size() << " PO";
    EXPECT_EQ(xyzMatched, static_cast<int>(xyz.size()));

    // DP against the DOP blocks (hundredths).
    const auto dopBlocks = sbfBlocks(log, 4001);
    int dopMatched = 0;
    for (const auto& r : dops) {
        // The position value follows from the other two as the root of their squares: 0.6 and 0.8
        // give 1.0.
        EXPECT_NEAR(r.pdop, std::hypot(r.hdop, r.vdop), 1e-12);
        for (const auto& b : dopBlocks) {
            // The block holds whole hundredths, so 123 stands for 1.23, and the tolerance is one
            // such step.
            if (std::fabs(field<std::uint16_t>(b.bytes, 20) * 0.01 - r.hdop) < 0.01 &&
                std::fabs(field<std::uint16_t>(b.bytes, 22) * 0.01 - r.vdop) < 0.01) {
                ++dopMatched;
                break;
            }
        }
    }
    EXPECT_GE(dopMatched, 30) << dops.size() << " DP";
    EXPECT_EQ(dopMatched, static_cast<int>(dops.size()));

    // The date, and every time of day within the log's span, passes less.
    ASSERT_GE(dates.size(), 30U);
    for (const auto& d : dates) EXPECT_EQ(d, boost::gregorian::date(2020, 9, 18));
    for (const auto& m : under.messages("rvs/RD")) EXPECT_EQ(static_cast<unsigned char>(m.text()[4]), 0) << "base";
    ASSERT_GE(times.size(), 30U);
    for (const int t : times) {
        bool inSpan = false;
        // Goes back one pass at a time: second 44700 steps to 44657 and then to 44614, which lies
        // between 44591 and 44635. A time before 44591 does not enter the loop and fails.
        for (std::int64_t s = t / 1000; s >= 44591 && !inSpan; s -= 43) inSpan = s <= 44635;
        EXPECT_TRUE(inSpan) << t;
    }

    // SI and NN against convbin's satellites: an epoch's SI lists every G, E, C and I satellite
    // convbin has then, and E36, which convbin lacks.
    int siMatched = 0;
    for (const auto& list : indices) {
        std::set<int> others;
        // A multiset, so that a GLONASS index listed twice fails the comparison, which a plain set
        // would hide.
        std::multiset<int> glo;
        for (const int usi : list) {
            if (almanac_data::usiToSatelliteType(static_cast<unsigned short>(usi)) == almanac_data::estGlonass) {
                glo.insert(usi);
            } else {
                others.insert(usi);
            }
        }
        EXPECT_EQ(glo, (std::multiset<int>{38, 42, 49}));
        for (const auto& [tod, sats] : rinex) {
            // E36 has the index 70 + 36 = 106. The time of an SI record is not known here, so its
            // satellites are compared with those of each epoch until one epoch's set is equal; a
            // satellite too many or too few rules that epoch out.
            std::set<int> expected{106};
            for (const auto& [name, obs] : sats) {
                if (name[0] != 'R') expected.insert(usiOf(name));
            }
            if (expected == others) {
                ++siMatched;
                break;
            }
        }
    }
    EXPECT_GE(siMatched, 30) << indices.size() << " SI";
    ASSERT_GE(glonass.size(), 30U);
    for (const auto& l : glonass) EXPECT_EQ(std::multiset<int>(l.begin(), l.end()), (std::multiset<int>{14, 17, 18}));

    // Pairs without a counterpart in RINEX were skipped, so a small worst difference alone would
    // also come out if nothing had been compared. The counts rule that out. The worst allowed
    // difference is one unit, 1/250 of RINEX's.
    EXPECT_GE(rxStat.count, 500);
    EXPECT_LE(rxStat.worst, 1.0);
    EXPECT_GE(rsStat.count, 100);
    EXPECT_LE(rsStat.worst, 1.0);
    EXPECT_GE(x1Bodies, 30);
    EXPECT_GE(dlBodies, 30);
    std::cout << "PG " << geoMatched << ", PO " << xyzMatched << ", DP " << dopMatched << ", SI " << siMatched << ", rX "
              << rxStat.count << " (worst " << rxStat.worst << "), rS " << rsStat.count << " (worst " << rsStat.worst
              << ")\n";
}

// Reads the satellite flags, writes two of them changed in one command, and reads them back. Each
// step has a request number of its own (51, 52, 53), because the replies to earlier steps stay in
// the link.
TEST_F(CalderDecoderTest, BeidouSatellitesReadFromPosAndAWriteOfOneLineChangesBothLists) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    startReceiver(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    BeidouUsedSatellites field;
    std::string tag, error;
    const auto replies = [&](int id) {
        std::vector<ReceiverResponse::Response> out;
        for (const auto& r : under.replies()) {
            if (r.sgsClientReqId == id) out.push_back(r);
        }
        return out;
    };
    const auto ask = [&](TBasicObject::ECommandType type, const std::string& value, int id) {
        const auto lines = field.getTOLKString(type, "", value, "", tag, error, "", "", "");
        EXPECT_EQ(lines.size(), 1U);
        // The command is sent as the field wrote it, behind the tag; unlike in request, no line
        // end is added here.
        under.link->pushRequest(fmt::format("%{}_1%{}", id, lines.at(0)), false);
        EXPECT_TRUE(waitFor([&] { return !replies(id).empty(); }, 30s)) << id;
    };
    // A print of /par/pos comes as several records under its tag: read until both lists are in.
    const auto read = [&](int id) {
        ask(TBasicObject::ectPrint, "", id);
        std::vector<bool> flags;
        // Each try joins all replies received so far and decodes them anew, since one record alone
        // does not hold both lists. The 63 flags are the sign that they are complete. If that does
        // not happen in 30 s, the last partial result is returned, and the caller's check of the
        // size or the values fails.
        waitFor([&] {
            std::string text;
            for (const auto& r : replies(id)) text += r.text();
            field.setValue(text);
            TDocument doc;
            TValue v;
            field.getRapidJsonValue(doc, v);
            flags.clear();
            for (const auto& b : v.GetArray()) flags.push_back(b.GetBool());
            if (flags.size() == 63) keepSeed("pos", 161, text);
            return flags.size() == 63;
        }, 30s);
        for (const auto& r : replies(id)) EXPECT_EQ(r.sgsId, "RE");
        return flags;
    };
    auto flags = read(51);
    ASSERT_EQ(flags.size(), 63U);
    // Write the first GEO and the first MEO satellite off, then read again.
    auto changed = flags;
    // One flag from each of the two lists, so that a single written line has to change both.
    changed[0] = false;
    changed[5] = false;
    std::string value = "[";
    // Builds the JSON text that the field takes as its new value, such as [false,true,true], with
    // a comma before each element but the first.
    for (std::size_t i = 0; i < changed.size(); ++i) value += std::string(i ? "," : "") + (changed[i] ? "true" : "false");
    value += "]";
    ask(TBasicObject::ectSet, value, 52);
    // Brandel runs both sets of the line and answers it with one tagged RE.
    std::vector<std::string> answers;
    for (const auto& r : replies(52)) answers.push_back(r.sgsId);
    // Compared as a whole list, so an error reply or a second answer under the same tag would fail
    // too.
    EXPECT_EQ(answers, std::vector<std::string>{"RE"});
    // The flags are read back from the receiver under a new number and compared in full, which
    // also shows that the other 61 were left alone.
    EXPECT_EQ(read(53), changed);
}

// Complements the 42-s log, whose X1 records render an empty interference list: here each record
// must give exactly one entry with the same band and status. The simulator runs at pace 20, so
// that 30 records of the longer log come well within the wait.
TEST_F(CalderDecoderTest, RfStatusOfALogWithOneBandRendersItsEntry) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    startReceiver(data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", {"--pace", "20"});
    em({"X1"});
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/X1") >= 30; }, 240s)) << under.messageCount("rvs/X1");
    SpoofingData x1;
    int rendered = 0;
    for (const auto& m : under.messages("rvs/X1")) {
        feed(x1, m);
        TDocument doc;
        TValue v;
        x1.getRapidJsonValue(doc, v);
        // Checked with ASSERT before the members are read, because rapidjson must not be asked for
        // a member of a value that is not an object.
        ASSERT_TRUE(v.IsObject() && v.HasMember("interference")) << m.text();
        EXPECT_EQ(v["status"].GetUint(), 0U) << m.text();
        ASSERT_EQ(v["interference"].Size(), 1U) << m.text();
        const auto& e = v["interference"][0];
        EXPECT_TRUE(e["frequency"].GetUint() == 1270554000U || e["frequency"].GetUint() == 1270558000U) << m.text();
        EXPECT_EQ(e["band"].GetUint(), 60U);
        EXPECT_EQ(e["status"].GetUint(), 66U);
        ++rendered;
    }
    EXPECT_GE(rendered, 30);
}

// A replay the test writes: blocks restamped one epoch a second (blocks that shared a time keep
// sharing it), each second closed by an EndOfMeas, as the module marks its epochs.
class RestampedReplay {
  public:
    // The start is given in seconds and kept in milliseconds. nextEpoch moves the time on before
    // any block is added, so a replay started at 300000 s has its first blocks at 300001000 ms.
    RestampedReplay(std::uint16_t week, std::uint32_t towS) : m_week(week), m_towMs(towS * 1000) {}
    // Closes the running second before the time moves, because the closing block must carry the
    // time of the blocks it closes. Call it before the first add: blocks added earlier would carry
    // the start time and have no closing block.
    void nextEpoch() {
        close();
        m_towMs += 1000;
        m_open = true;
    }
    void add(std::vector<std::uint8_t> block) {
        sbf::putU4(block, sbf::kOffsetTow, m_towMs);
        sbf::putU2(block, sbf::kOffsetWnc, m_week);
        // Must come after both stamps, as the CRC covers the bytes they change. It also means that
        // a caller may hand in a block whose contents it has edited without mending the CRC
        // itself.
        sbf::restoreCrc(block);
        m_bytes.append(block.begin(), block.end());
    }
    std::string write(const std::string& path) {
        // The last second has no following nextEpoch to close it, so it is closed here. The path
        // is returned so that the call can stand directly as startReceiver's log argument.
        close();
        testsupport::writeFile(path, m_bytes);
        return path;
    }

  private:
    void close() {
        // Does nothing unless a second is open, so the first nextEpoch writes no stray closing
        // block and a second write adds no further one.
        if (!m_open) return;
        const auto end = sbf::BlockWriter(sbf::block::EndOfMeas, 0, m_towMs, m_week).reserve(16).finish();
        m_bytes.append(end.begin(), end.end());
        m_open = false;
    }
    std::uint16_t m_week;
    std::uint32_t m_towMs;
    bool m_open = false;
    std::string m_bytes;
};

std::vector<std::vector<std::uint8_t>> blocksOf(const std::string& file, const std::set<std::string_view>& kinds) {
    const std::string bytes = testsupport::readFile(file);
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& p : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        const sbf::BlockView v(p.bytes);
        // The block number is optional and is read only after it has been found present, so the
        // order of the conditions matters. Blocks without a time or week are left out too, which
        // lets the callers read both without a check. The bytes are moved out last, when the view
        // on them is no longer needed.
        if (p.isBlock && v.number() && kinds.count(sbf::blockName(*v.number())) && v.tow() && v.wnc()) {
            out.push_back(std::move(p.bytes));
        }
    }
    return out;
}

template <class T>
T blockValue(const std::vector<std::uint8_t>& block, std::size_t offset) {
    T v;
    // Copied byte by byte because a field may lie at an address not aligned for its type. The
    // bounds are not checked: the caller must know that the block reaches offset + sizeof(T).
    std::memcpy(&v, block.data() + offset, sizeof v);
    return v;
}
double f4At(const std::vector<std::uint8_t>& block, std::size_t offset) { return blockValue<float>(block, offset); }

// Compares every VG and SG record with one set of blocks, so it rests on the built-in scenario
// giving the same velocity and variances at all times; the time passed to the blocks below need
// not be that of any record.
TEST_F(CalderDecoderTest, VelocityAndErrorsOfTheBuiltInScenarioAreWhatItsBlocksGive) {
    startReceiver("");
    em({"VG", "SG"});
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/VG") >= 10 && under.messageCount("rvs/SG") >= 10; }, 120s))
        << under.messageCount("rvs/VG") << " " << under.messageCount("rvs/SG");
    // The simulator's blocks of that scenario: velocities from PVTGeodetic, variances from the
    // geodetic covariance blocks.
    const gnsssim::ScenarioBlocks scenario{gnsssim::ScenarioSettings{}};
    const gnsssim::GpsTime t{2000, 1000};
    const auto pvt = scenario.block("PVTGeodetic", t, 0, {}, {});
    const auto pos = scenario.block("PosCovGeodetic", t, 0, {}, {});
    const auto vel = scenario.block("VelCovGeodetic", t, 0, {}, {});
    GeoVelocityBasicMessage vg;
    PositionErrorsBasicMessage sg;
    int velocities = 0, errors = 0;
    vg.m_signal.connect([&](const almanac_data::Position::_VEL& r) {
        EXPECT_NEAR(r.lat, f4At(pvt, 44), 1e-4);
        EXPECT_NEAR(r.lon, f4At(pvt, 48), 1e-4);
        EXPECT_NEAR(r.alt, f4At(pvt, 52), 1e-4);
        // The blocks give variances and the messages give their roots. The overall value is the
        // root of the sum of three: variances of 1, 4 and 4 give 3. The horizontal ones below use
        // the first two of them and the vertical ones the third.
        EXPECT_NEAR(r.sigma, std::sqrt(f4At(vel, 16) + f4At(vel, 20) + f4At(vel, 24)), 1e-4);
        EXPECT_EQ(r.solType, almanac_data::esoRtkFixed);
        ++velocities;
    });
    sg.m_signal.connect([&](const almanac_data::Position::_RMS& r) {
        EXPECT_NEAR(r.hpos, std::sqrt(f4At(pos, 16) + f4At(pos, 20)), 1e-4);
        EXPECT_NEAR(r.vpos, std::sqrt(f4At(pos, 24)), 1e-4);
        EXPECT_NEAR(r.hvel, std::sqrt(f4At(vel, 16) + f4At(vel, 20)), 1e-4);
        EXPECT_NEAR(r.vvel, std::sqrt(f4At(vel, 24)), 1e-4);
        ++errors;
    });
    for (const auto& m : under.messages("rvs/VG")) feed(vg, m);
    for (const auto& m : under.messages("rvs/SG")) feed(sg, m);
    // The checks sit in the handlers, so if no signal had fired none would have run; these counts
    // make sure that they did.
    EXPECT_GE(velocities, 10);
    EXPECT_GE(errors, 10);
    // If the scenario's variance were zero, the comparisons above would say little, as a decoder
    // that gives 0 would pass them.
    EXPECT_GT(std::sqrt(f4At(vel, 16)), 0.0) << "a velocity sigma to compare";
}

// WGS-84 Earth-fixed coordinates of a geodetic position.
almanac_data::Position::Whole receiverAt(double lat, double lon, double height) {
    // Latitude and longitude are in radians, the height in metres. n is the radius of curvature in
    // the prime vertical. At latitude 0, longitude 0 and height 0, n equals a and the result is x
    // = 6378137 with y and z 0; at the pole z is n * (1 - e2), about 6356752.
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    almanac_data::Position::Whole p;
    // Both forms of the position are filled in and marked valid, so the calculator finds the same
    // place whichever of the two it reads.
    p.GEO = {true, lat, lon, height, 0, almanac_data::esoStandalone};
    p.XYZ = {true, (n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
             (n * (1 - e2) + height) * std::sin(lat), 0, almanac_data::esoStandalone};
    return p;
}

// Per system, the satellites of the mega-test log's one SatVisibility block above 5 degrees that
// the calculator has an almanac of, against that block's azimuth and elevation. The position is
// the one that fits the block's GPS directions best (rms 0.02 degrees).
struct SkyTally {
    int compared = 0;
    // The largest differences found, in degrees, not the largest angles.
    double maxEl = 0, maxAz = 0;
};
std::map<std::string, SkyTally> compareWithSatVisibility(CAlmanacCalculator& calculator, const std::string& log) {
    std::map<std::string, SkyTally> out;
    const auto visibility = sbfBlocks(log, 4012);
    EXPECT_EQ(visibility.size(), 1U);
    // An empty result shows up at the callers as a count of 0 for each system, which fails their
    // checks as well.
    if (visibility.empty()) return out;
    const std::string& v = visibility[0].bytes;
    const double deg = M_PI / 180;
    const auto position = receiverAt(50.8463 * deg, 4.7445 * deg, 100);
    // GPS time: whole weeks since 6 January 1980 plus the milliseconds of the week, with no leap
    // seconds taken off.
    const auto t = boost::posix_time::ptime(boost::gregorian::date(1980, 1, 6)) +
                   boost::posix_time::hours(24 * 7 * field<std::uint16_t>(v, 12)) +
                   boost::posix_time::milliseconds(field<std::uint32_t>(v, 8));
    const unsigned n = static_cast<unsigned char>(v[14]), length = static_cast<unsigned char>(v[15]);
    // The entries begin at byte 16, with their number at byte 14 and their length at byte 15. The
    // second condition keeps a count that is too high from reading past the end: two entries of 8
    // bytes need a block of 32.
    for (unsigned i = 0; i < n && 16 + (i + 1) * length <= v.size(); ++i) {
        const std::size_t at = 16 + i * length;
        const unsigned svid = static_cast<unsigned char>(v[at]);
        // Both are hundredths of a degree. The elevation is signed, so a satellite below the
        // horizon comes out negative and falls to the limit of 5 degrees below.
        const double az = field<std::uint16_t>(v, at + 2) * 0.01, el = field<std::int16_t>(v, at + 4) * 0.01;
        // The block's SVID as calder numbers the satellite (BeiDou apart, the same).
        const auto [system, usi] =
            svid <= 37                     ? std::pair{"GPS", svid}
            : svid <= 61                   ? std::pair{"GLONASS", svid}
            : svid >= 71 && svid <= 106    ? std::pair{"Galileo", svid}
            : svid >= 120 && svid <= 140   ? std::pair{"SBAS", svid}
            : (svid >= 141 && svid <= 180) || (svid >= 223 && svid <= 245)
                ? std::pair{"BeiDou", unsigned{almanac_data::satelliteToUsi(
                                          almanac_data::estBeiDou,
                                          static_cast<unsigned short>(svid <= 180 ? svid - 140 : svid - 182))}}
                : std::pair{"", 0U};
        // Systems that are not compared were given index 0 above. A satellite without an almanac
        // is passed over in silence, which is why the callers check how many were compared.
        if (usi == 0 || el < 5 || !calculator.getAlmanaccById(static_cast<unsigned short>(usi))) continue;
        double a = 0, e = 0;
        EXPECT_TRUE(calculator.calculateAzimuthAndElevation(static_cast<unsigned char>(usi), t, position, a, e))
            << system << " " << svid;
        const double dEl = std::fabs(e / deg - el);
        double dAz = std::fabs(a / deg - az);
        // Azimuths wrap at north: 359.5 against 0.5 differs by 359, and the shorter way round is
        // 1.
        dAz = std::min(dAz, 360 - dAz);
        EXPECT_LE(dEl, 1.0) << system << " " << svid;
        EXPECT_LE(dAz, 1.0) << system << " " << svid;
        auto& tally = out[system];
        tally.maxEl = std::max(tally.maxEl, dEl);
        tally.maxAz = std::max(tally.maxAz, dAz);
        ++tally.compared;
    }
    for (const auto& [system, tally] : out) {
        std::printf("%s: %d compared, max |del| %.2f deg, max |daz| %.2f deg\n", system.c_str(), tally.compared,
                    tally.maxEl, tally.maxAz);
    }
    return out;
}

// The replay's records also go to one almanac calculator, whose sky must be the module's.
TEST_F(CalderDecoderTest, AlmanacsOfEverySatelliteAndTheUtcOfAReplayAreTheirBlocksAndGiveTheModulesSky) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf";
    const std::set<std::string_view> kinds{"GPSAlm", "GLOAlm", "GALAlm", "BDSAlm", "GEOAlm", "GPSUtc", "GALUtc", "GLOTime"};
    // Each almanac's satellite and eccentricity (or position) as its block gives them.
    using Key = std::vector<double>;
    std::map<std::string, std::set<Key>> expected;
    RestampedReplay replay(2367, 300000);
    // No block has this time, so the first one opens an epoch.
    std::int64_t previous = -1;
    for (auto& b : blocksOf(log, kinds)) {
        const std::string_view kind = sbf::blockName(*sbf::BlockView(b).number());
        const std::uint8_t svid = b[14];
        if (kind == "GPSAlm") expected["rvs/GA"].insert({double(svid), f4At(b, 16)});
        // The numbers are brought to the form in which the decoders give them: SVID 38 becomes
        // GLONASS satellite 1, and a frequency byte of 8 becomes channel 0. The Galileo satellite
        // is taken from byte 57, where its block keeps it.
        if (kind == "GLOAlm") expected["rvs/NA"].insert({double(svid - 37), double(b[15] - 8), f4At(b, 16)});
        if (kind == "GALAlm") expected["rvs/LA"].insert({double(b[57] - 70), f4At(b, 16)});
        if (kind == "BDSAlm") expected["rvs/BA"].insert({double(svid <= 180 ? svid - 140 : svid - 182), f4At(b, 24)});
        if (kind == "GEOAlm") {
            // The positions are cut to whole numbers towards zero, as the decoded ones are, so
            // -1234.9 is expected as -1234; rounding would give -1235 and fail.
            expected["rvs/WA"].insert({double(svid), std::trunc(blockValue<double>(b, 24)), std::trunc(blockValue<double>(b, 32)),
                                       std::trunc(blockValue<double>(b, 40))});
        }
        const sbf::BlockView v(b);
        const std::int64_t t = *v.wnc() * 604800000LL + *v.tow();
        // Blocks that shared a time in the log go into the same new second. The time is taken from
        // the block before add moves it away and stamps it anew.
        if (t != previous) replay.nextEpoch();
        previous = t;
        replay.add(std::move(b));
    }
    const std::map<std::string, std::size_t> satellites{{"rvs/GA", 31}, {"rvs/NA", 24}, {"rvs/LA", 27}, {"rvs/BA", 31}, {"rvs/WA", 3}};
    // Checked before the receiver is started: if the log gave other numbers of satellites, the
    // wait below could run its full 300 s without showing why.
    for (const auto& [id, n] : satellites) ASSERT_EQ(expected[id].size(), n) << id;

    startReceiver(replay.write(dir / "almanacs.sbf"), {"--pace", "2"});
    em({"GA", "NA", "LA", "BA", "WA", "UO"});
    // Until every satellite's almanac has come (each body starts with its satellite).
    ASSERT_TRUE(waitFor([&] {
        for (const auto& [id, n] : satellites) {
            std::set<char> first;
            // Counts satellites, not messages: a replay in passes sends the same satellite again,
            // and its first byte is then already in the set.
            for (const auto& m : under.messages(id)) first.insert(m.text().empty() ? 0 : m.text()[0]);
            if (first.size() < n) return false;
        }
        return under.messageCount("rvs/UO") >= 2;
    }, 300s));

    std::map<std::string, std::set<Key>> decoded;
    GpsAlmanacBasicMessage ga;
    GlonassAlmanacBasicMessage na;
    GalileoAlmanacBasicMessage la;
    BeiDouAlmanacBasicMessage ba;
    WaasAlmanacBasicMessage wa;
    UtcBasicMessage uo;
    CAlmanacCalculator sky;
    for (auto* d : std::initializer_list<AlmanacBasicMessageBase*>{&ga, &na, &la, &ba, &wa}) {
        // Each decoder has two handlers: this one fills the calculator, and the one connected
        // below records the values to be compared. Both see the same almanac object from one feed.
        d->m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) { sky.addAlmanac(a); });
    }
    ga.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = dynamic_cast<almanac_data::GpsAlmanac&>(*a)._Data;
        decoded["rvs/GA"].insert({double(d.sv), d.ecc});
    });
    na.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = dynamic_cast<almanac_data::GlonassAlmanac&>(*a)._Data;
        decoded["rvs/NA"].insert({double(d.sn), double(d.fcn), d.ecc});
    });
    la.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = dynamic_cast<almanac_data::GalileoAlmanac&>(*a)._Data;
        decoded["rvs/LA"].insert({double(d.nSvNum), d.fEcc});
    });
    ba.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = dynamic_cast<almanac_data::BeiDouAlmanac&>(*a)._Data;
        decoded["rvs/BA"].insert({double(d.Sv), d.Ecc});
    });
    wa.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = dynamic_cast<almanac_data::WaasAlmanac&>(*a)._Data;
        decoded["rvs/WA"].insert({double(d.WAAS_PRN), double(d.xg), double(d.yg), double(d.zg)});
    });
    int utc = 0;
    uo.m_signal.connect([&](unsigned short week, char leap) {
        // The week comes reduced modulo 1024: the replay's 2367 less 2 * 1024 is 319.
        EXPECT_EQ(week, 319);
        EXPECT_EQ(leap, 18);
        sky.addUtcToGpsTimeOffset(week, leap);
        ++utc;
    });
    std::map<std::string, BasicMessage*> byId{{"rvs/GA", &ga}, {"rvs/NA", &na}, {"rvs/LA", &la},
                                              {"rvs/BA", &ba}, {"rvs/WA", &wa}, {"rvs/UO", &uo}};
    for (const auto& m : under.messages()) {
        if (const auto d = byId.find(m.sgsId); d != byId.end()) feed(*d->second, m);
    }
    // Eccentricities pass as the block's float: equal within 1e-7.
    for (const auto& [id, n] : satellites) EXPECT_EQ(decoded[id], expected[id]) << id;
    EXPECT_GE(utc, 2);

    // Every satellite above 5 degrees with an almanac (BeiDou has six more without one).
    auto tallies = compareWithSatVisibility(sky, log);
    const std::map<std::string, int> required{{"GPS", 9}, {"GLONASS", 8}, {"Galileo", 9}, {"BeiDou", 7}, {"SBAS", 3}};
    // Exact numbers, not lower limits: an almanac that the calculator cannot use, or one it should
    // not have, changes the count of its system.
    for (const auto& [system, n] : required) EXPECT_EQ(tallies[system].compared, n) << system;
}

// The CRC-valid RTCM 3 frames of a stream, in order (CRC-24Q bit by bit).
std::vector<std::string> rtcm3Frames(const std::string& bytes) {
    const auto crc24q = [&](std::size_t from, std::size_t size) {
        std::uint32_t crc = 0;
        for (std::size_t i = from; i < from + size; ++i) {
            crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
            // Works through a byte from its top bit. The polynomial has bit 24 set, which cancels
            // the bit just shifted out of the 24-bit register; the mask on return clears what is
            // left above it.
            for (int bit = 0; bit < 8; ++bit) crc = (crc << 1) ^ ((crc & 0x800000) ? 0x1864CFB : 0);
        }
        return crc & 0xFFFFFF;
    };
    std::vector<std::string> out;
    // Six bytes are the shortest possible frame: three of header and three of CRC. The bound also
    // makes the two length bytes readable.
    for (std::size_t at = 0; at + 6 <= bytes.size();) {
        // The length has ten bits, the low two of the second byte and all of the third: 0x01 and
        // 0x2C give 300. It counts the payload alone, so the CRC starts at 3 + 300 from the
        // frame's start.
        const std::size_t length = (static_cast<unsigned char>(bytes[at + 1]) & 3U) << 8 | static_cast<unsigned char>(bytes[at + 2]);
        const std::size_t end = at + 3 + length;
        if (static_cast<unsigned char>(bytes[at]) != 0xD3 || end + 3 > bytes.size() ||
            crc24q(at, 3 + length) != (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[end])) << 16 |
                                       static_cast<unsigned char>(bytes[end + 1]) << 8 | static_cast<unsigned char>(bytes[end + 2]))) {
            // Moves on by one byte and not by the length found, because a 0xD3 inside other data
            // gives a false length that could jump over a real frame. A frame that passes is kept
            // whole, with header and CRC, and skipped in one step.
            ++at;
            continue;
        }
        out.push_back(bytes.substr(at, end + 3 - at));
        at = end + 3;
    }
    return out;
}

// A field of one line of gpsdecode's JSON, as text.
std::string gpsdecodeField(const std::string& line, const std::string& key) {
    const auto k = line.find("\"" + key + "\":");
    if (k == std::string::npos) return {};
    // Skips the key, its two quotes and the colon: for "type":1033 that is 4 + 3 characters. A
    // text value runs to its closing quote and any other to the next comma or brace. A key that is
    // not there gives an empty string.
    std::size_t v = k + key.size() + 3;
    if (line[v] == '"') return line.substr(v + 1, line.find('"', v + 1) - v - 1);
    return line.substr(v, line.find_first_of(",}", v) - v);
}

// Takes what gpsdecode read from the same frames as the reference, wraps the frames into receiver
// blocks, and checks that the base's texts come through the receiver into three different
// messages.
TEST_F(CalderDecoderTest, TheBasesTextsOfRealFramesReachRpTxAndTheDataLinksStation) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string name = "rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25";
    const auto frames = rtcm3Frames(testsupport::readFile(data + "/rtcm3/" + name + ".rtcm3"));
    ASSERT_GT(frames.size(), 90U);
    // The base's texts as gpsdecode reads them.
    std::set<std::string> antennas, receivers, firmwares, texts;
    std::istringstream reference(testsupport::readFile(data + "/reference/" + name + ".gpsdecode.json"));
    for (std::string line; std::getline(reference, line);) {
        // Message 1033 carries the receiver and antenna descriptions; the others are of no use for
        // this comparison.
        if (gpsdecodeField(line, "type") != "1033") continue;
        EXPECT_EQ(gpsdecodeField(line, "station_id"), "278");
        antennas.insert(gpsdecodeField(line, "desc"));
        receivers.insert(gpsdecodeField(line, "receiver"));
        firmwares.insert(gpsdecodeField(line, "firmware"));
        texts.insert("ANT:" + gpsdecodeField(line, "desc") + ",SET:" + gpsdecodeField(line, "setup_id") +
                     ",SER:" + gpsdecodeField(line, "serial"));
    }
    // With a single antenna name, that name can serve further down as the mark of the records that
    // carry the base's texts.
    ASSERT_EQ(antennas.size(), 1U);

    // The log's InputLink with an NTRIP client input carrying RTCM 3 added, a fixed position, the
    // x5 base, and the frames in DiffCorrIn blocks, five a second.
    auto link = blocksOf(data + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf", {"InputLink"}).at(0);
    ASSERT_EQ(link.size(), 16U + 3 * 20);
    // The new entry is the fourth of 20 bytes, so it starts at 16 + 3 * 20 = 76 and is zero at
    // first. The count in byte 14 and the block length in bytes 6 and 7 must grow with it, or a
    // reader would stop after three entries. The CRC is mended when the replay adds the block.
    link.resize(16 + 4 * 20, 0);
    link[14] = 4;
    link[76] = 130;  // NTRIP client C
    link[77] = 97;   // RTCM 3
    sbf::putU2(link, 6, static_cast<std::uint16_t>(link.size()));
    sbf::putU2(link, 78, 1);
    sbf::putU4(link, 88, 10);
    sbf::putU4(link, 92, 10);
    // Time and week are 0 here because the replay stamps its own into each copy it adds.
    const auto fixed = sbf::BlockWriter(sbf::block::PVTCartesian, 2, 0, 0).u1(14, 4).u1(73, 0).reserve(96).finish();
    const auto station = blocksOf(data + "/sbf/snippets-mosaic-x5/x5_basestation.sbf", {"BaseStation"}).at(0);
    RestampedReplay replay(2088, 100000);
    // The last second takes what is left: 93 frames make 18 seconds of five and one of three. The
    // station's block goes in once, in the first second, while the position and the link status
    // are repeated in each.
    for (std::size_t i = 0; i < frames.size(); i += 5) {
        replay.nextEpoch();
        if (i == 0) replay.add(station);
        replay.add(fixed);
        replay.add(link);
        for (std::size_t j = i; j < std::min(i + 5, frames.size()); ++j) {
            replay.add(sbf::BlockWriter(sbf::block::DiffCorrIn, 0, 0, 0)
                           .u1(14, 2)
                           .u1(15, 0)
                           .bytes(16, reinterpret_cast<const std::uint8_t*>(frames[j].data()), frames[j].size())
                           .finish());
        }
    }
    startReceiver(replay.write(dir / "corrections.sbf"), {"--pace", "5"});
    em({"RP", "TX", "DL"});
    // The texts come with the second pass's 1033 at the latest.
    const auto has = [&](const char* id, const std::string& text) {
        // Looks in the raw bodies, so the wait does not depend on the decoders that are checked
        // afterwards.
        for (const auto& m : under.messages(id)) {
            if (m.text().find(text) != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return has("rvs/RP", *antennas.begin()) && has("rvs/TX", *antennas.begin()) &&
                                     has("rvs/DL", ",0278,"); }, 120s))
        << under.messageCount("rvs/RP") << " " << under.messageCount("rvs/TX") << " " << under.messageCount("rvs/DL");

    // Each record holding `mark` fed to its decoder and its rendering checked; how many there were.
    const auto eachRendering = [&](const char* id, const std::string& mark, BasicMessage& decoder,
                                   const std::function<void(const TValue&, const std::string&)>& check) {
        int n = 0;
        for (const auto& m : under.messages(id)) {
            // Records sent before the base's texts were known do not hold the mark and are left
            // out; the count returned shows how many were really checked.
            if (m.text().find(mark) == std::string::npos) continue;
            feed(decoder, m);
            TDocument doc;
            // Declared after doc, whose allocator owns the memory of the value, so it is also
            // destroyed before it. A new pair for each record keeps memory from piling up in one
            // document.
            TValue v;
            decoder.getRapidJsonValue(doc, v);
            EXPECT_TRUE(v.IsArray() && v.Size() >= 1) << m.text();
            // Called only for a filled array, because the checks read its first element.
            if (v.IsArray() && v.Size() >= 1) check(v, m.text());
            ++n;
        }
        return n;
    };
    RefStationMessage rp;
    TextMessage tx;
    DataLinkMessage dl;
    const int rps = eachRendering("rvs/RP", *antennas.begin(), rp, [&](const TValue& v, const std::string& text) {
        EXPECT_EQ(v.Size(), 1U) << text;
        EXPECT_EQ(antennas.count(v[0]["antennaId"].GetString()), 1U) << text;
        EXPECT_EQ(receivers.count(v[0]["receiverType"].GetString()), 1U) << text;
        EXPECT_EQ(firmwares.count(v[0]["fwVersion"].GetString()), 1U) << text;
        EXPECT_STREQ(v[0]["PhyRefStationID"].GetString(), "") << text;
    });
    // TX and DL render several blocks in one array, and it is enough that one of them holds the
    // wanted text.
    const auto anyBlock = [](const TValue& v, const char* member, const std::set<std::string>& wanted) {
        for (const auto& b : v.GetArray()) {
            if (wanted.count(b[member].GetString()) == 1) return true;
        }
        return false;
    };
    const int txs = eachRendering("rvs/TX", *antennas.begin(), tx, [&](const TValue& v, const std::string& text) {
        EXPECT_TRUE(anyBlock(v, "stringvalue", texts)) << text;
    });
    const int dls = eachRendering("rvs/DL", ",0278,", dl, [&](const TValue& v, const std::string& text) {
        EXPECT_TRUE(anyBlock(v, "referenceStation", {"0278"})) << text;
    });
    EXPECT_GE(rps, 1);
    EXPECT_GE(txs, 1);
    EXPECT_GE(dls, 1);
    std::cout << "RP " << rps << ", TX " << txs << ", DL " << dls << " with the base's texts\n";
}

// Plays two Bluetooth scenes against one receiver: an inquiry that finds two phones, then a
// connection to a base. The same port goes to Brandel's root and to the remote side, which acts
// out the other devices.
TEST_F(CalderDecoderTest, BluetoothInquiryAndOurLinkToABaseRenderAsTheRemoteSidePlaysThem) {
    const int btPort = testsupport::freeLoopbackPort();
    startReceiver("", {}, {}, {"--bt-remote-port", std::to_string(btPort)});
    e2e::BtRemote remote(btPort);
    // Two phones in range answer an inquiry with their names.
    const std::vector<std::pair<std::string, std::string>> phones{{"C0:FF:EE:00:00:02", "PHONE-A"},
                                                                  {"C0:FF:EE:00:00:0B", "PHONE-B"}};
    for (const auto& [address, name] : phones) {
        // One entry of an extended inquiry response: a length that counts the type and the name,
        // the type 0x09 for a complete local name, then the name. "PHONE-A" has 7 characters, so
        // its length byte is 8.
        const std::string eir = std::string(1, static_cast<char>(name.size() + 1)) + "\x09" + name;
        ASSERT_TRUE(remote.command(fmt::format("responder {} 0x5A020C -60 {}", address, e2e::BtRemote::hex(eir))))
            << remote.lastError;
    }
    // Subscribed before the inquiry is started, so its first results cannot be lost.
    ASSERT_TRUE(request(71, "em,/cur/term,/msg/rvs/{BD,SD,BE}"));
    ASSERT_TRUE(request(72, "set,/par/bt/inquiry/timeout,2"));
    ASSERT_TRUE(request(73, "set,/par/bt/inquiry/run,on"));
    const auto closed = [&] {
        for (const auto& m : under.messages("rvs/SD")) {
            // An SD record whose first byte is 0 marks the end of the inquiry. The check for an
            // empty body comes first.
            if (!m.text().empty() && m.text()[0] == 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(closed, 30s)) << under.messageCount("rvs/BD") << " BD";
    bt::BDMessage bd;
    bt::SDMessage sd;
    for (const auto& m : under.messages("rvs/BD")) feed(bd, m);
    std::set<std::pair<std::string, std::string>> found;
    TDocument doc;
    TValue v;
    bd.getRapidJsonValue(doc, v);
    for (const auto& e : v.GetArray()) found.insert({e["address"].GetString(), e["name"].GetString()});
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>(phones.begin(), phones.end()))) << jsonText(bd);
    for (const auto& m : under.messages("rvs/SD")) {
        // Looked at before each record is fed, so an SD that ends the inquiry too early is caught
        // at the next one. Only the last record may set the flag, which is checked after the loop.
        EXPECT_FALSE(sd.discoveryFinished);
        feed(sd, m);
    }
    EXPECT_TRUE(sd.discoveryFinished) << "the closing SD";
    sd.getRapidJsonValue(doc, v);
    EXPECT_EQ(v.Size(), 0U) << "no base among the phones";

    // Our client's link to a base played by the remote side: its connection event and the link status.
    const std::string base = "BA:5E:00:00:00:01";
    ASSERT_TRUE(remote.command(fmt::format("server {} 2", base))) << remote.lastError;
    em({"Bs"});
    ASSERT_TRUE(request(74, "set,/par/bt/client/addr,\"" + base + "\""));
    ASSERT_TRUE(request(75, "set,/par/bt/client/mode,svc"));
    // Switched on last, when the address and the mode are already in place.
    ASSERT_TRUE(request(76, "set,/par/bt/client/enable,on"));
    const auto linked = [&](const std::string& id, std::size_t size) {
        for (const auto& m : under.messages(id)) {
            // Shorter records come while there is no connection yet; the size tells them from
            // those that describe one. The loop over Bs below skips them by the same limit.
            if (m.text().size() >= size) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return linked("rvs/BE", 12) && linked("rvs/Bs", 12); }, 30s))
        << under.messageCount("rvs/BE") << " BE, " << under.messageCount("rvs/Bs") << " Bs";
    bt::BEMessage be;
    for (const auto& m : under.messages("rvs/BE")) feed(be, m);
    be.getRapidJsonValue(doc, v);
    ASSERT_GE(v.Size(), 1U);
    // The bytes BA 5E 00 00 00 01 are written as ba, 5e, 0, 0, 0 and 1, which join to ba5e0001.
    // The link status further down writes the same address in full with colons.
    EXPECT_STREQ(v[0]["address"].GetString(), "ba5e0001") << "each byte in hexadecimal, unpadded";
    EXPECT_STREQ(v[0]["eventType"].GetString(), "1: Connection established");
    EXPECT_STREQ(v[0]["code"].GetString(), "0: Connection success");
    bt::BsMessage bs;
    int statuses = 0;
    for (const auto& m : under.messages("rvs/Bs")) {
        if (m.text().size() < 12) continue;
        feed(bs, m);
        bs.getRapidJsonValue(doc, v);
        ASSERT_EQ(v.Size(), 1U) << jsonText(bs);
        EXPECT_STREQ(v[0]["address"].GetString(), base.c_str());
        EXPECT_EQ(v[0]["portType"].GetUint(), 1U) << "our client's link";
        ++statuses;
    }
    EXPECT_GE(statuses, 1);
}

// A caster on loopback that answers every connection with its source table.
class SourceTableCaster {
  public:
    // Binds and listens before it returns, so a client can connect as soon as the object exists.
    // The port is open on loopback alone. If it cannot be had, the constructor throws before the
    // thread is started.
    explicit SourceTableCaster(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 4) != 0) {
            throw std::runtime_error("caster: no port");
        }
        m_thread = std::thread([this] {
            for (;;) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                // accept fails once the destructor has shut the socket down, and this ends the
                // thread.
                if (client < 0) return;
                char request[1024];
                // The request is read but not looked at: whatever the client asks for, it gets the
                // table.
                [[maybe_unused]] const auto n = ::recv(client, request, sizeof request, 0);
                const std::string table =
                    "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                    "STR;MP1;Lab;RTCM 3.3;1005(10),1077(1);2;GPS;SNIP;DEU;50.1;8.6;0;0;sim;none;N;N;0;\r\n"
                    "STR;MP2;Roof;RTCM 3.2;1004(1);2;GPS+GLO;SNIP;DEU;50.2;8.7;1;0;sim;none;B;N;9600;x\r\n"
                    "CAS;caster.example;2101;Lab;Zek;0;DEU;50.1;8.6;\r\nENDSOURCETABLE\r\n";
                // MSG_NOSIGNAL matters when the client has already gone: without it the write
                // would raise SIGPIPE and end the test process. Closing the connection then tells
                // the client that the table is complete.
                [[maybe_unused]] const auto sent = ::send(client, table.data(), table.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~SourceTableCaster() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        // Must follow the shutdown, which wakes the waiting accept; without it the join could wait
        // for ever. A thread that was still joinable when the member is destroyed would end the
        // process.
        m_thread.join();
    }

  private:
    int m_fd = -1;
    std::thread m_thread;
};

TEST_F(CalderDecoderTest, TheClientsSourceTableRendersEveryStreamRecord) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const int casterPort = testsupport::freeLoopbackPort();
    const int forwardPort = testsupport::freeLoopbackPort();
    SourceTableCaster caster(casterPort);
    // The configuration is changed through beforeStart, since Brandel's files exist by then and
    // its process does not run yet.
    startReceiver(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", {}, [&] {
        // The module reaches the caster through the forward's relay on loopback.
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<mosaic_config>",
                                     "<ntrip_fwd_addr>127.0.0.1</ntrip_fwd_addr><ntrip_fwd_port>" +
                                         std::to_string(forwardPort) + "</ntrip_fwd_port>"));
        const std::string path = brandel->config("TolkConfig.xml");
        std::string tolk = testsupport::readFile(path);
        const std::string from = "<caster><protocol>ntrip1</protocol><addr></addr><port>2101</port>";
        const auto at = tolk.find(from);
        // The caster's entry is replaced by exact text, so the test says so here if the shipped
        // configuration has another form; replacing at npos would throw.
        ASSERT_NE(at, std::string::npos);
        tolk.replace(at, from.size(), "<caster><protocol>ntrip1</protocol><addr>127.0.0.1</addr><port>" +
                                          std::to_string(casterPort) + "</port>");
        testsupport::writeFile(path, tolk);
        brandel->extraEnv["ZEK_FORWARD_RELAY"] = GNSS_FORWARD_RELAY_PATH;
    });
    NtripSourceTable field;
    // Passed in and changed: getTOLKString adds its own mark to the tag, which becomes
    // %61_1_NTABLE%, and the changed tag must go out with the command. The replies are still known
    // by the number 61.
    std::string tag = "%61_1%", error;
    const auto lines = field.getTOLKString(TBasicObject::ectPrint, "", "", "", tag, error, "", "", "");
    ASSERT_EQ(tag, "%61_1_NTABLE%");
    for (const auto& line : lines) under.link->pushRequest(tag + line, false);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& r : under.replies()) {
            if (r.sgsClientReqId == 61) return true;
        }
        return false;
    }, 60s));
    std::string text;
    for (const auto& r : under.replies()) {
        // Each matching reply overwrites the one before, so the last one counts.
        if (r.sgsClientReqId == 61) text = r.text();
    }
    keepSeed("table", 165, text);
    field.setValue(text);
    TDocument doc;
    TValue v;
    field.getRapidJsonValue(doc, v);
    ASSERT_TRUE(v.IsArray()) << text;
    // The caster sends two STR lines and one CAS line, and the rows come from the STR lines alone.
    ASSERT_EQ(v.Size(), 2U) << text;
    for (const auto& row : v.GetArray()) {
        // As many members as an STR line has fields. The line of MP1 ends in a semicolon, so its
        // last field is there but empty; that of MP2 ends in x.
        EXPECT_EQ(row.MemberCount(), 19U);
        EXPECT_STREQ(row["Caster"].GetString(), "STR");
    }
    EXPECT_STREQ(v[0]["Mountpoint"].GetString(), "MP1");
    EXPECT_STREQ(v[0]["Format"].GetString(), "RTCM 3.3");
    EXPECT_STREQ(v[0]["Misc"].GetString(), "");
    EXPECT_STREQ(v[1]["BitRate"].GetString(), "9600");
    EXPECT_STREQ(v[1]["Misc"].GetString(), "x");
}

// A local web server serving a caster's admin pages by mode.
struct AdminPages {
    // Writes one file for each mode, under the name the server finds in the request's mode
    // parameter, and then starts the server on the folder. port already has its value here,
    // although it is declared further down, because members are initialised before the
    // constructor's body runs. The folder must outlive the object, as the pages are read from it
    // at each request.
    explicit AdminPages(const std::string& folder) {
        testsupport::writeFile(folder + "/stats",
                               "<html><body>default port 2101, uptime: 0 days, 1 hours, 2 minutes and 3 "
                               "seconds<br>\r\nAdmins: (1)<br>Sources: (2)<br>Listeners: (3)<br>Total "
                               "KBytes read: 42 kb<br>Average source connect time: 5 minutes<br></body></html>");
        testsupport::writeFile(folder + "/listeners",
                               "<html><ul><li>[Id: 7] [Mountpoint /RTCM3] [IP: 127.0.0.1] [User agent: NTRIP test] "
                               "[Connected for: 2 minutes and 5 seconds]</li></ul></html>");
        testsupport::writeFile(folder + "/sources",
                               "<html><table><tr><td>Mount</td></tr><tr><td>/RTCM3</td><td>4</td><td>base</td><td>NTRIP "
                               "x</td><td>05/Mar/2024:13:45:10</td><td>127.0.0.1</td><td>1</td><td>10</td><td>20</td>"
                               "<td>1</td><td>3 days</td></tr></table></html>");
        testsupport::writeFile(folder + "/server.py",
                               "import http.server, sys, os, urllib.parse\n"
                               "class H(http.server.BaseHTTPRequestHandler):\n"
                               "    def do_GET(self):\n"
                               "        q = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)\n"
                               "        body = open(os.path.join(sys.argv[2], q['mode'][0]), 'rb').read()\n"
                               "        self.send_response(200); self.send_header('Content-Length', str(len(body)))\n"
                               "        self.end_headers(); self.wfile.write(body)\n"
                               "    def log_message(self, *a): pass\n"
                               "print('ready', flush=True)\n"
                               "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n");
        server = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", folder + "/server.py", std::to_string(port), folder},
            std::map<std::string, std::string>{}, folder);
    }
    ~AdminPages() {
        server->signal(SIGTERM);
        server->wait(10s);
    }
    bool ready() { return server->waitForOutput("ready", 20s); }
    // The statistics page as the field renders it.
    static constexpr const char* kStatistics =
        R"({"defaultPort":2101,"uptime":"P0DT1H2M3S","admins":1,"sources":2,"listeners":3,"totalKBytesRead":42,"averageSourceConnectTime":"PT5M"})";
    // Durations are turned into ISO 8601 form, so "2 minutes and 5 seconds" on the page becomes
    // PT2M5S. The tests compare the whole text, so the order of the members and the types of the
    // values count as well.
    static constexpr const char* kClients =
        R"([{"id":7,"mountPoint":"/RTCM3","ipAddress":"127.0.0.1","userAgent":"NTRIP test","connectedFor":"PT2M5S"}])";

    int port = testsupport::freeLoopbackPort();
    std::unique_ptr<testsupport::ChildProcess> server;
};

// The caster monitor's fetch against a local web server that serves admin pages by mode, and
// against a socket that accepts and never answers.
TEST(CalderCasterMonitor, PagesOfALocalServerRenderAndASilentOneGivesTheInvalidValueSoon) {
    // Declared before the pages, so the folder is removed only after their server has been
    // stopped.
    testsupport::TempDir dir{"calder-caster"};
    AdminPages pages(dir.path());
    const int port = pages.port;
    ASSERT_TRUE(pages.ready()) << pages.server->err();

    ntrip::caster::monitor::Statistics stats;
    ntrip::caster::monitor::Clients clients;
    ntrip::caster::monitor::Servers servers;
    // The doubled braces are fmt's way of writing single ones, so the reply reads
    // {mode=on,port=0,port=N,}. The pages are served on the second port alone, so a field that
    // took the first would have nothing to show.
    const std::string reply = fmt::format("/app/ntrip/caster={{mode=on,port=0,port={},}}", port);
    TDocument doc;
    TValue v;
    stats.setHost("127.0.0.1");
    stats.setValue(reply);
    // Reading the value is what sets off the fetch, so the read is repeated until the page has
    // arrived; until then the field answers without a port number.
    ASSERT_TRUE(waitFor([&] {
        stats.getRapidJsonValue(doc, v);
        return v.IsObject() && v.HasMember("defaultPort") && v["defaultPort"].IsInt();
    }, 20s)) << jsonText(v);
    EXPECT_EQ(jsonText(v), AdminPages::kStatistics);
    clients.setHost("127.0.0.1");
    clients.setValue(reply);
    // The page is fetched beside the render: a loaded machine may show it at a later read.
    EXPECT_TRUE(waitFor(
        [&] {
            clients.getRapidJsonValue(doc, v);
            return jsonText(v) == AdminPages::kClients;
        },
        20s))
        << jsonText(v);
    servers.setHost("127.0.0.1");
    servers.setValue(reply);
    ASSERT_TRUE(waitFor(
        [&] {
            servers.getRapidJsonValue(doc, v);
            return v.IsArray() && v.Size() == 1U;
        },
        20s))
        << jsonText(v);
    // The page's 05/Mar/2024:13:45:10 comes out in ISO 8601 form.
    EXPECT_STREQ(v[0]["timeOfConnect"].GetString(), "2024-03-05T13:45:10");
    EXPECT_EQ(v[0]["kbytesWritten"].GetInt(), 20);

    // A socket that accepts and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one at bind; it is read back below to be
    // put into the field's value.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    // It takes every connection and holds it, counting them.
    std::atomic<int> connections{0};
    std::thread holding([&] {
        // Keeps the connections open until accept fails. Closing one at once would end the
        // client's transfer early, and the server would no longer be a silent one.
        std::vector<int> held;
        for (int fd; (fd = ::accept(silent, nullptr, nullptr)) >= 0;) {
            held.push_back(fd);
            ++connections;
        }
        for (const int fd : held)
            ::close(fd);
    });
    // From here on the field looks for its page at the silent socket, which accepts the connection
    // but sends nothing.
    stats.setValue(fmt::format("{{mode=on,port={},}}", ntohs(address.sin_port)));
    const auto start = std::chrono::steady_clock::now();
    // The first read after the port has changed. It must come back with the invalid value, and the
    // time it took is printed at the end.
    stats.getRapidJsonValue(doc, v);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(v.MemberCount(), 14U);
    EXPECT_STREQ(v["lastSync"].GetString(), "none");
    // Six reads of a silent page: they answer the invalid value from the one fetch in flight, none
    // waits for a fetch of its own (which would hold the receiver link's thread 3 s each).
    for (int i = 0; i < 5; ++i) {
        stats.getRapidJsonValue(doc, v);
        EXPECT_STREQ(v["lastSync"].GetString(), "none");
    }
    EXPECT_LE(connections.load(), 2) << "each read fetched the page itself";
    // While that page is being fetched, another field's first read (a page not read yet: the same
    // server by another name) waits for nothing on the receiver link's thread: it answers from its
    // reading, none yet, and shows the page once fetched beside it.
    ntrip::caster::monitor::Clients other;
    other.setHost("localhost");
    other.setValue(reply);
    other.getRapidJsonValue(doc, v);
    EXPECT_EQ(jsonText(v), "[]") << "the read waited for its own fetch while another page was being fetched";
    EXPECT_TRUE(waitFor(
        [&] {
            other.getRapidJsonValue(doc, v);
            return jsonText(v) == AdminPages::kClients;
        },
        20s))
        << jsonText(v);
    ::shutdown(silent, SHUT_RDWR);
    ::close(silent);
    // The thread uses connections by reference, so it must have ended before that goes out of
    // scope. The shutdown above makes its accept fail, and it then closes the connections it held.
    holding.join();
    // The transfer's own limit ends it (without it this call would never return).
    std::cout << "silent caster: invalid value after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

// The receiver's caster switched on with its port where a local server plays the caster's admin
// pages: the monitor fields find the port in the receiver's reply to their print.
TEST_F(CalderDecoderTest, TheCasterMonitorFindsTheReceiversCasterByItsPrint) {
    AdminPages pages(dir.path());
    ASSERT_TRUE(pages.ready()) << pages.server->err();
    startReceiver("");
    // The port is set before the caster is switched on, so it does not come up on another port
    // first.
    ASSERT_TRUE(request(81, fmt::format("set,/app/ntrip/caster/1/port,{}", pages.port)));
    ASSERT_TRUE(request(82, "set,/app/ntrip/caster/mode,on"));
    ntrip::caster::monitor::Statistics stats;
    ntrip::caster::monitor::Clients clients;
    std::string tag = "%83_1%", error;
    const auto lines = stats.getTOLKString(TBasicObject::ectPrint, "", "", "", tag, error, "", "", "");
    // The command is checked word for word, and the same text is sent again further down under
    // another number.
    ASSERT_EQ(lines, std::vector<std::string>{"print,/app/ntrip/caster:on\r\n"});
    under.link->pushRequest(tag + lines[0], false);
    ASSERT_TRUE(waitFor([&] { return !repliesTo(83).empty(); }, 30s));
    // The print comes as several records under its tag, which the request layer joins.
    const auto joined = [&](int id) {
        std::string text;
        waitFor([&] {
            text.clear();
            for (const auto& r : repliesTo(id)) text += r.text();
            // Either text shows that enough of the print has come: the users' part when the caster
            // is on, or its mode when it is off. After 10 s without one, whatever has arrived is
            // returned and the checks on it fail.
            return text.find("usr=") != std::string::npos || text.find("mode=off") != std::string::npos;
        }, 10s);
        return text;
    };
    const std::string text = joined(83);
    // The port closes its group, sorted after the mount points.
    EXPECT_NE(text.find(fmt::format("port={}}}", pages.port)), std::string::npos) << text;
    TDocument doc;
    TValue v;
    // Both fields are given the same joined reply, and each must find the port in it by itself.
    for (ntrip::caster::monitor::AbstractBase* field : std::initializer_list<ntrip::caster::monitor::AbstractBase*>{&stats, &clients}) {
        field->setHost("127.0.0.1");
        field->setValue(text);
    }
    stats.getRapidJsonValue(doc, v);
    EXPECT_EQ(jsonText(v), AdminPages::kStatistics) << text;
    clients.getRapidJsonValue(doc, v);
    EXPECT_EQ(jsonText(v), AdminPages::kClients) << text;

    // Switched off, the same print gives the invalid value.
    ASSERT_TRUE(request(84, "set,/app/ntrip/caster/mode,off"));
    under.link->pushRequest("%85_1%" + lines[0], false);
    ASSERT_TRUE(waitFor([&] { return !repliesTo(85).empty(); }, 30s));
    const std::string off = joined(85);
    stats.setValue(off);
    stats.getRapidJsonValue(doc, v);
    EXPECT_STREQ(v["lastSync"].GetString(), "none") << off;
}


// The almanac calculator over the base log's GPS and Galileo almanacs, as the link carries them,
// against the azimuth, elevation and rise/set bits of every ChannelStatus block of the log.
TEST_F(CalderDecoderTest, AlmanacCalculatorAgreesWithTheModulesSky) {
    // Works in two parts with the same records. The first puts each satellite's last almanac into
    // the calculator and compares its angles with the receiver's channel status; the second feeds
    // the records to the almanac template and compares its JSON with the blocks.
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf";
    // Each satellite's last almanac in the log, known by its mean anomaly, which Brandel copies.
    std::map<int, float> lastM0, lastRootA;
    // Later blocks overwrite earlier ones, so the last almanac of each satellite remains. GPS and
    // Galileo can share the map because their SVIDs do not overlap: Galileo's start at 71.
    for (const auto& b : sbfBlocks(log, 5892)) lastM0[static_cast<unsigned char>(b.bytes[14])] = field<float>(b.bytes, 44);
    for (const auto& b : sbfBlocks(log, 4003)) {
        lastM0[static_cast<unsigned char>(b.bytes[57])] = field<float>(b.bytes, 44);
        lastRootA[static_cast<unsigned char>(b.bytes[57])] = field<float>(b.bytes, 32);
    }
    ASSERT_EQ(lastM0.size(), 31U + 27U) << "GPS and Galileo satellites";
    startReceiver(log, {"--pace", "20"});
    em({"GA", "LA"});

    GpsAlmanacBasicMessage ga;
    GalileoAlmanacBasicMessage la;
    std::map<int, std::shared_ptr<almanac_data::Almanac>> chosen;
    int chosenNow = 0;
    ga.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = static_cast<almanac_data::GpsAlmanac&>(*a)._Data;
        // The four bytes are compared, not the numbers, so only an exact copy counts as the last
        // almanac. The assignment inside the index also notes the satellite in chosenNow, by which
        // drain knows that the record just fed was a wanted one.
        if (lastM0.count(d.sv) && std::memcmp(&lastM0[d.sv], &d.m0, 4) == 0) chosen[chosenNow = d.sv] = a;
    });
    la.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = static_cast<almanac_data::GalileoAlmanac&>(*a)._Data;
        // The decoder gives the Galileo satellite from 1 and the map is keyed by SVID: satellite
        // 36 is looked up as 106.
        const int usi = d.nSvNum + 70;
        if (lastM0.count(usi) && std::memcmp(&lastM0[usi], &d.fM0, 4) == 0) chosen[chosenNow = usi] = a;
    });
    // Counts the messages already handled. drain is called again and again by the wait, and
    // starting from this place it feeds a message once.
    std::size_t fed = 0;
    std::map<int, ReceiverResponse::Response> records;
    const auto drain = [&] {
        for (const auto& m : under.messagesFrom(fed)) {
            ++fed;
            // Cleared before each message, as the handlers set it during feed. If it is no longer
            // 0 afterwards, the raw record is kept for the template part; a later copy of the same
            // almanac replaces it.
            chosenNow = 0;
            if (m.sgsId == "rvs/GA") feed(ga, m);
            if (m.sgsId == "rvs/LA") feed(la, m);
            if (chosenNow != 0) records.insert_or_assign(chosenNow, m);
        }
        return chosen.size() == lastM0.size();
    };
    ASSERT_TRUE(waitFor(drain, 300s)) << chosen.size() << " of " << lastM0.size();

    CAlmanacCalculator calculator;
    for (auto& [usi, a] : chosen) ASSERT_TRUE(calculator.addAlmanac(a)) << usi;
    const auto pvt = sbfBlocks(log, 4007);
    ASSERT_FALSE(pvt.empty());
    // One position serves for the whole log, since the receiver is a base that does not move.
    const auto position = receiverAt(field<double>(pvt[0].bytes, 16), field<double>(pvt[0].bytes, 24),
                                     field<double>(pvt[0].bytes, 32));
    const boost::posix_time::ptime gpsEpoch(boost::gregorian::date(1980, 1, 6));
    struct Tally {
        int compared = 0, trends = 0, trendsEqual = 0;
        double maxEl = 0, maxAz = 0;
    } gps, gal;
    int blocks = 0;
    for (const auto& b : sbfBlocks(log, 4013)) {
        const std::string& x = b.bytes;
        const unsigned n = static_cast<unsigned char>(x[14]), sb1 = static_cast<unsigned char>(x[15]),
                       sb2 = static_cast<unsigned char>(x[16]);
        const auto t = gpsEpoch + boost::posix_time::hours(24 * 7 * field<std::uint16_t>(x, 12)) +
                       boost::posix_time::milliseconds(field<std::uint32_t>(x, 8));
        ++blocks;
        // The channel entries start at byte 20. Their number and the lengths of the two kinds of
        // entry were read from bytes 14 to 16.
        std::size_t at = 20;
        for (unsigned i = 0; i < n && at + sb1 <= x.size(); ++i) {
            const unsigned svid = static_cast<unsigned char>(x[at]);
            const auto azRise = field<std::uint16_t>(x, at + 4);
            const int el = static_cast<signed char>(x[at + 8]);
            const unsigned n2 = static_cast<unsigned char>(x[at + 9]);
            // One 16-bit value holds both: the low nine bits are the azimuth and the top two the
            // rise and set state. 0x405A gives azimuth 90 and state 1.
            const unsigned azimuth = azRise & 0x1FF, rise = azRise >> 14;
            // Moved on before the checks below, because they may leave this turn early and the
            // next one would then read the same entry again. A channel is followed by its nested
            // entries: lengths of 12 and 8 with two nested entries make a step of 28.
            at += sb1 + n2 * sb2;
            Tally* tally = svid >= 1 && svid <= 37 ? &gps : svid >= 71 && svid <= 106 ? &gal : nullptr;
            // 511 and -128 are the block's marks for an azimuth and an elevation it does not have.
            // Other systems and satellites without a chosen almanac are skipped too.
            if (!tally || azimuth == 511 || el == -128 || !chosen.count(static_cast<int>(svid))) continue;
            double az = 0, elev = 0;
            ASSERT_TRUE(calculator.calculateAzimuthAndElevation(static_cast<unsigned char>(svid), t, position, az, elev))
                << svid << " " << t;
            const double dEl = std::fabs(elev * 180 / M_PI - el);
            double dAz = std::fabs(az * 180 / M_PI - azimuth);
            dAz = std::min(dAz, 360 - dAz);
            EXPECT_LE(dEl, 1.0) << svid << " at " << t;
            EXPECT_LE(dAz, 1.0) << svid << " at " << t;
            tally->maxEl = std::max(tally->maxEl, dEl);
            tally->maxAz = std::max(tally->maxAz, dAz);
            ++tally->compared;
            // State 0 is setting and 1 is rising; the other two values say nothing about the
            // direction and are not counted.
            if (rise <= 1) {
                const auto trend = calculator.calculateElevationTrend(static_cast<unsigned short>(svid), position, t);
                ++tally->trends;
                if (trend == (rise == 1 ? almanac_data::eetAscending : almanac_data::eetDescending)) ++tally->trendsEqual;
            }
        }
    }
    EXPECT_GE(blocks, 70);
    for (const auto& [name, tally] : {std::pair{"GPS", gps}, {"Galileo", gal}}) {
        std::printf("%s: %d compared, max |del| %.2f deg, max |daz| %.2f deg, trends %d of %d equal\n", name,
                    tally.compared, tally.maxEl, tally.maxAz, tally.trendsEqual, tally.trends);
        EXPECT_GE(tally.trends, 650) << name;
        // Two in a hundred may differ. The division is in whole numbers: 650 trends need at least
        // 637 equal ones.
        EXPECT_GE(tally.trendsEqual, tally.trends * 98 / 100) << name;
    }

    // The same records through "/calder/almanacs": one element a satellite, the floats widened.
    auto almanacs = AlmanacTemplate::constructTemplate("/calder/almanacs");
    {
        std::lock_guard lock(almanacs->renderMutex());
        auto list = std::static_pointer_cast<TemplateList>(almanacs->getPropertiesList()[0]);
        for (const auto& [usi, record] : records) {
            for (const auto& entry : list->getProperties()) {
                // The static cast relies on this template's list holding nothing but pairs. m is
                // used without a check for null, so the basic objects in them must be message
                // decoders.
                auto* m = dynamic_cast<BasicMessage*>(std::static_pointer_cast<TemplatePair>(entry)->getBasicObject().get());
                if (m->getName() == record.sgsId) feed(*m, record);
            }
        }
    }
    // The lock of the feeding part was released at the end of its block, before it is taken again
    // here for rendering.
    std::lock_guard lock(almanacs->renderMutex());
    TDocument doc;
    const std::string text = almanacs->getJSON(doc, Permission::epgGuest);
    // rapidjson's quicker default parsing may be off in the last digits of a double. The values
    // below are compared for equality, so full precision is needed.
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
    ASSERT_TRUE(doc.IsArray()) << text;
    EXPECT_EQ(doc.Size(), lastM0.size());
    int checked = 0;
    for (const auto& e : doc.GetArray()) {
        const auto& a = e["almanac"];
        const std::string constellation = a["constellation"].GetString();
        // Galileo satellites are numbered from 1 in the JSON and get 70 added to meet the SVIDs of
        // lastM0, so both systems can be looked up in one map.
        const int usi = a["sn"].GetInt() + (constellation == "GALILEO" ? 70 : 0);
        EXPECT_EQ(a["m0"].GetDouble(), static_cast<double>(lastM0.at(usi))) << usi;
        if (constellation == "GALILEO") {
            // The block holds the difference from a nominal value and the JSON the sum. The
            // expected value is cut to float and widened again, because the decoder's value went
            // through float as well; the plain double sum would differ in its last digits.
            EXPECT_EQ(a["rootA"].GetDouble(),
                      static_cast<double>(static_cast<float>(lastRootA.at(usi) + 5440.7073988590855)))
                << usi;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 58);
}

// "/calder/dateTime" and "/calder/position" on the 42-s log, fed as the link carries the
// records and rendered after each time of day.
TEST_F(CalderDecoderTest, DateTimeAndPositionTemplatesOnARealLog) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    startReceiver(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    em({"RD", "RT", "UO", "PO", "PG", "VG", "SG", "DP", "PI"});
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/RT") >= 10 && under.messageCount("rvs/PG") >= 10; }, 240s));
    auto dateTime = DateTimeTemplate::constructTemplate("/calder/dateTime");
    // Both templates are fed from the same list of messages once it has been gathered, so they see
    // the records in the order in which the link delivered them.
    auto position = CalderPositionTemplate::constructTemplate("/calder/position");
    int rendered = 0;
    for (const auto& m : under.messages()) {
        feedTemplate(*dateTime, m);
        feedTemplate(*position, m);
        // The time of day is the moment to render. Both locks are taken for it, after feedTemplate
        // has released its own.
        if (m.sgsId != "rvs/RT") continue;
        std::lock_guard a(dateTime->renderMutex());
        std::lock_guard b(position->renderMutex());
        TDocument doc;
        const std::string time = dateTime->getJSON(doc, Permission::epgUser);
        // Until the records it needs have come, the template renders without the receiver's time.
        // Such early renderings are passed over, which is why the limit of 8 is below the 10
        // messages waited for.
        if (time.find("receiverTime") == std::string::npos) continue;
        EXPECT_EQ(time.rfind(R"({"receiverTime":"2020-09-18T)", 0), 0U) << time;
        EXPECT_NE(time.find(R"("utcOffset":)"), std::string::npos) << time;
        const std::string where = position->getJSON(doc, Permission::epgUser);
        // rfind with position 0 asks whether the text starts with this, so whatever follows the
        // date is left open.
        EXPECT_EQ(where.rfind(R"({"position":{"solutionType":"No Solution"},"receiverTime":"2020-09-18T)", 0), 0U)
            << where;
        ++rendered;
    }
    EXPECT_GE(rendered, 8);
}

// "/calder/position" on the simulator's built-in scenario, which sends every block the template
// waits for: its latitude and longitude turned back into degrees, and its height, are those of
// the scenario's PVTGeodetic block, which every epoch's PG carries.
TEST_F(CalderDecoderTest, PositionTemplateOfTheBuiltInScenarioIsItsGeodeticPosition) {
    startReceiver("");
    em({"RD", "RT", "PO", "PG", "VG", "SG", "DP", "PI"});
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/RT") >= 8; }, 120s)) << under.messageCount("rvs/RT");
    const gnsssim::ScenarioBlocks scenario{gnsssim::ScenarioSettings{}};
    const auto pvt = scenario.block("PVTGeodetic", gnsssim::GpsTime{2000, 1000}, 0, {}, {});
    const double lat = blockValue<double>(pvt, 16) * 180 / M_PI, lon = blockValue<double>(pvt, 24) * 180 / M_PI;
    const double height = blockValue<double>(pvt, 32);
    const auto degrees = [](const TValue& a, const char* negative) {
        // Puts the parts together again, with the sign taken from the orientation: 4 degrees, 30
        // minutes and 36 seconds west gives -4.51.
        const double d = a["deg"].GetInt() + a["min"].GetInt() / 60.0 + a["sec"].GetDouble() / 3600;
        return std::string(a["orient"].GetString()) == negative ? -d : d;
    };
    auto position = CalderPositionTemplate::constructTemplate("/calder/position");
    int compared = 0;
    for (const auto& m : under.messages()) {
        feedTemplate(*position, m);
        if (m.sgsId != "rvs/RT") continue;
        std::lock_guard lock(position->renderMutex());
        TDocument doc;
        const std::string text = position->getJSON(doc, Permission::epgUser);
        // Full precision matters here, as the angles are held to 1e-8 degree, about a millimetre
        // on the ground.
        doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
        ASSERT_TRUE(doc.IsObject() && doc.HasMember("position")) << text;
        const auto& p = doc["position"];
        // Records come one by one, so the first renderings may lack something the template needs
        // and show no solution. They are not compared; the count at the end makes sure that enough
        // others were.
        if (std::string(p["solutionType"].GetString()) == "No Solution") continue;
        EXPECT_STREQ(p["solutionType"].GetString(), "RTK Fixed") << text;
        EXPECT_NEAR(degrees(p["latitude"], "S"), lat, 1e-8) << text;
        EXPECT_NEAR(degrees(p["longitude"], "W"), lon, 1e-8) << text;
        EXPECT_NEAR(p["height"].GetDouble(), height, 1e-4) << text;
        ++compared;
    }
    EXPECT_GE(compared, 5);
}

// The GLONASS orbits against the module's own sky, in process: the mega-test log's GLOAlm blocks
// taken as Brandel's NA records carry them, and its GPSUtc leap seconds.
TEST(CalderAlmanacCalculator, GlonassOrbitsAgreeWithTheModulesSatVisibility) {
    // Needs no receiver: the almanacs are filled straight from the log's blocks into the structure
    // that the decoder would give, so a failure here points to the orbit calculation and not to
    // the link or the decoding.
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf";
    CAlmanacCalculator calculator;
    const auto utc = sbfBlocks(log, 5894);
    ASSERT_FALSE(utc.empty());
    const auto visibility = sbfBlocks(log, 4012);
    ASSERT_EQ(visibility.size(), 1U);
    // The week is given modulo 1024, as the UO message carries it, and the leap seconds come from
    // byte 33 of the GPSUtc block.
    calculator.addUtcToGpsTimeOffset(field<std::uint16_t>(visibility[0].bytes, 12) % 1024,
                                     static_cast<char>(utc[0].bytes[33]));
    int almanacs = 0;
    for (const auto& b : sbfBlocks(log, 4005)) {
        auto a = std::make_shared<almanac_data::GlonassAlmanac>();
        auto& d = a->_Data;
        const unsigned svid = static_cast<unsigned char>(b.bytes[14]);
        // 38 to 61 are the 24 GLONASS satellites that have a known number, and become 1 to 24.
        // Others have no place in the calculator's numbering.
        if (svid < 38 || svid > 61) continue;
        d.sn = static_cast<std::uint8_t>(svid - 37);
        d.fcn = static_cast<std::int8_t>(static_cast<unsigned char>(b.bytes[15]) - 8);
        d.dna = field<std::int16_t>(b.bytes, 54);
        d.tlam = field<float>(b.bytes, 32);
        d.health = static_cast<std::uint8_t>(b.bytes[53]);
        d.tauN = field<float>(b.bytes, 48);
        d.ecc = field<float>(b.bytes, 16);
        d.lambda = field<float>(b.bytes, 28);
        d.argPer = field<float>(b.bytes, 36);
        d.delT = field<float>(b.bytes, 40);
        d.delTdt = field<float>(b.bytes, 44);
        d.deli = field<float>(b.bytes, 24);
        // addAlmanac takes its argument as a reference to a pointer to the base type, and a
        // pointer to the derived type cannot be bound to that, so a variable of the base type is
        // needed.
        std::shared_ptr<almanac_data::Almanac> record = a;
        if (calculator.addAlmanac(record)) ++almanacs;
    }
    ASSERT_GT(almanacs, 8);
    EXPECT_GE(compareWithSatVisibility(calculator, log)["GLONASS"].compared, 8);
}

// "/calder/satelliteList" and "/calder/elevationTrend" on the 42-s log with the shipped
// per-satellite messages, rendered once each epoch's records are in, against the ChannelStatus
// block of that epoch, found by the receiver's time less the replay's whole passes.
TEST_F(CalderDecoderTest, SatelliteListAndElevationTrendFollowTheChannelStatusOfTheirEpoch) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    // Per block's time of day: (constellation, number) -> what it says; do-not-use as absent.
    struct Seen {
        int el, az, fcn, rise;
    };
    // Lies outside what the block can hold, an azimuth of at most 511 and a signed byte for the
    // elevation, so it cannot be taken for a real angle.
    constexpr int kAbsent = 1000;
    std::map<std::int64_t, std::map<std::pair<std::string, int>, Seen>> blocks;
    std::int64_t galileo106 = -1;  // the last block before the GALAlm of SVID 106
    for (const auto& b : blocksOf(log, {"ChannelStatus", "GALAlm"})) {
        const std::string x(b.begin(), b.end());
        const std::int64_t tod = *sbf::BlockView(b).tow() % 86400000;
        if (sbf::blockName(*sbf::BlockView(b).number()) == "GALAlm") {
            // blocks is ordered by time, so its last key is the latest channel status read so far,
            // which is the one before this almanac in the log. The test for -1 keeps the first
            // such almanac only.
            if (static_cast<unsigned char>(x[57]) == 106 && galileo106 < 0) galileo106 = blocks.rbegin()->first;
            continue;
        }
        const unsigned n = static_cast<unsigned char>(x[14]), sb1 = static_cast<unsigned char>(x[15]),
                       sb2 = static_cast<unsigned char>(x[16]);
        auto& sats = blocks[tod];
        std::size_t at = 20;
        for (unsigned i = 0; i < n && at + sb1 <= x.size(); ++i) {
            const int svid = static_cast<unsigned char>(x[at]);
            const int fcn = static_cast<unsigned char>(x[at + 1]) - 8;
            const auto azRise = field<std::uint16_t>(x, at + 4);
            const int az = azRise & 0x1FF, rise = azRise >> 14;
            const int el = static_cast<signed char>(x[at + 8]);
            const unsigned n2 = static_cast<unsigned char>(x[at + 9]);
            at += sb1 + n2 * sb2;
            // The number is counted within the system, as the template shows it: SVID 106 becomes
            // Galileo 36 and 141 BDS 1, while GPS and SBAS keep theirs. SVIDs of no listed range
            // share one entry with an empty name.
            std::pair<std::string, int> key = svid <= 37   ? std::pair{std::string("GPS"), svid}
                                              : svid <= 61 ? std::pair{std::string("GLONASS"), svid - 37}
                                              : svid >= 71 && svid <= 106 ? std::pair{std::string("Galileo"), svid - 70}
                                              : svid >= 120 && svid <= 140 ? std::pair{std::string("SBAS"), svid}
                                              : svid >= 141 && svid <= 180 ? std::pair{std::string("BDS"), svid - 140}
                                              : svid >= 181 && svid <= 190 ? std::pair{std::string("QZSS"), svid - 180}
                                              : svid >= 191 && svid <= 197 ? std::pair{std::string("navIC"), svid - 190}
                                                                           : std::pair{std::string(), 0};
            sats[key] = {el == -128 ? kAbsent : el, az == 511 ? kAbsent : az, fcn, rise};
        }
    }
    ASSERT_GE(blocks.size(), 40U);
    ASSERT_EQ(std::distance(blocks.begin(), blocks.find(galileo106)), 27) << "after the 28th epoch";
    // Steps back over whole passes of 43 s until a block has exactly that time, and gives end() if
    // it gets below the first block. The iterator is returned because the caller needs the time as
    // well as the satellites.
    const auto blockAt = [&](std::int64_t tod) {
        for (std::int64_t t = tod; t >= blocks.begin()->first; t -= 43000) {
            if (const auto b = blocks.find(t); b != blocks.end()) return b;
        }
        return blocks.end();
    };

    std::map<std::string, std::shared_ptr<TBasicObject>> registry;
    // The satellite list template is built from the registry, so the shipped messages must be
    // loaded into it first.
    ASSERT_TRUE(BasicMessageParser::loadBasicMessages(std::string(CALDER_ETC_DIR) + "/basic_messages", registry));
    auto list = SatelliteListTemplate::constructTemplate("/calder/satelliteList", registry);
    auto trend = ElevationTrendTemplate::constructTemplate("/calder/elevationTrend");
    startReceiver(log);
    em({"SI", "NN", "EL", "AZ", "RD", "RT", "PO", "PG", "GA", "NA", "LA", "UO"});
    // The first GALAlm of SVID 106 (its body starts with the satellite), then 16 epochs more.
    const auto isTheAlmanac = [](const ReceiverResponse::Response& m) {
        // The first byte of the body is the satellite's number within Galileo, so 36 here stands
        // for what the block calls 106.
        return m.sgsId == "rvs/LA" && !m.data.empty() && m.data[0] == 36;
    };
    const auto firstAlmanac = [&](const std::vector<ReceiverResponse::Response>& all) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (isTheAlmanac(all[i])) return i;
        }
        return all.size();
    };
    // Polled on the new messages only: the almanac's place once found, the SI count after it.
    std::size_t seen = 0, siAfterAlmanac = 0;
    bool almanacSeen = false;
    ASSERT_TRUE(waitFor([&] {
        // Reads on from the place reached at the last try. An SI counts only after the almanac has
        // been seen, which gives the epochs needed to follow the trend.
        for (const auto& m : under.messagesFrom(seen)) {
            ++seen;
            if (!almanacSeen && isTheAlmanac(m)) almanacSeen = true;
            if (almanacSeen && m.sgsId == "rvs/SI") ++siAfterAlmanac;
        }
        return under.messageCount("rvs/AZ") >= 40 && siAfterAlmanac >= 16;
    }, 240s)) << under.messageCount("rvs/AZ") << " " << under.messageCount("rvs/LA");

    const auto all = under.messages();
    const std::size_t almanacAt = firstAlmanac(all);
    SatelliteIndicesBasicMessage si;
    ReceiverTimeBasicMessage rt;
    std::vector<int> channels;
    int time = -1;
    // Two decoders of the test's own keep the channels and the time of the current epoch, so the
    // templates are checked against something other than themselves.
    si.m_signal.connect([&](const std::vector<int>& usis) { channels = usis; });
    rt.m_signal.connect([&](const int& ms) { time = ms; });
    bool xyz = false, geo = false;
    int renderings = 0, matched = 0, before = 0, after = 0, trendsEqual = 0;
    std::int64_t lastAfter = -1;
    const auto render = [&](std::size_t at) {
        const auto b = blockAt(time);
        // Before the first whole epoch there is no time or no channel list yet, and nothing is
        // rendered.
        if (time < 0 || b == blocks.end() || channels.empty()) return;
        TDocument doc;
        {
            std::lock_guard lock(list->renderMutex());
            const std::string text = list->getJSON(doc, Permission::epgGuest);
            doc.Parse(text.c_str());
        }
        if (doc.IsArray() && !doc.Empty()) {
            ++renderings;
            // A rendering counts as matched only if every satellite in it is in the block and
            // agrees with it. Renderings that fail are not errors by themselves; at least 30 have
            // to match.
            bool whole = doc.Size() >= 18 && doc.Size() <= 20;
            for (const auto& e : doc.GetArray()) {
                const auto s = e.HasMember("satelliteNumber")
                                   ? b->second.find({e["constellation"].GetString(), e["satelliteNumber"].GetInt()})
                                   : b->second.end();
                if (s == b->second.end()) {
                    whole = false;
                    break;
                }
                const Seen& seen = s->second;
                if (e.HasMember("fcn") && e["fcn"].GetInt() != seen.fcn) whole = false;
                // An angle the block does not have must be left out of the JSON, and one it has
                // must be there. The elevation has to be equal; the azimuth may differ by 2
                // degrees.
                if (seen.el == kAbsent ? e.HasMember("elevation")
                                       : !e.HasMember("elevation") || e["elevation"].GetInt() != seen.el)
                    whole = false;
                if (seen.az == kAbsent ? e.HasMember("azimuth")
                                       : !e.HasMember("azimuth") || std::abs(e["azimuth"].GetInt() - seen.az) > 2)
                    whole = false;
            }
            if (whole) ++matched;
        }
        // The trend depends on where the receiver is, so it is looked at once both forms of the
        // position have been fed.
        if (!xyz || !geo) return;
        {
            std::lock_guard lock(trend->renderMutex());
            const std::string text = trend->getJSON(doc, Permission::epgGuest);
            doc.Parse(text.c_str());
        }
        // One element for each channel, in the order of the SI list; the loop below relies on it
        // when it uses one index for both.
        ASSERT_TRUE(doc.IsArray() && doc.Size() == channels.size()) << jsonText(doc);
        // The epochs of the pass the almanac came in, after it.
        const bool inPass = at > almanacAt && b->first > galileo106 && b->first > lastAfter;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const auto& e = doc[static_cast<rapidjson::SizeType>(i)];
            // E36 is the one satellite whose almanac is expected from this log. Every other
            // channel must stay without a trend in all renderings, and 106 itself until its
            // almanac has been fed.
            if (channels[i] != 106 || at < almanacAt) {
                EXPECT_EQ(jsonText(e), R"({"trend":"unknown","almanac":null})") << channels[i];
                continue;
            }
            if (!inPass) continue;
            // Rises with each epoch counted. When the next pass begins, its epochs map to earlier
            // times again and no longer lie above it, so no epoch is counted twice.
            lastAfter = b->first;
            ++after;
            ASSERT_TRUE(e["almanac"].IsObject() && e.HasMember("trend")) << jsonText(e);
            EXPECT_EQ(e["almanac"]["sn"].GetInt(), 36);
            const int rise = b->second.at({"Galileo", 36}).rise;
            EXPECT_EQ(rise, 1) << "ascending in the block";
            // The calculated trend is held against the rise bit of the block of the same epoch,
            // not against a fixed word, so the count stays true to the log.
            if (e["trend"].GetString() == std::string(rise == 1 ? "ascending" : "descending")) ++trendsEqual;
        }
        if (at < almanacAt) ++before;
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& m = all[i];
        if (m.sgsId == "rvs/SI") render(i);  // the previous epoch's records are all in
        // Comes after the rendering, because feeding it replaces the channel list that belongs to
        // the epoch just rendered. The templates get the new SI at the end of this turn for the
        // same reason.
        if (m.sgsId == "rvs/SI") feed(si, m);
        if (m.sgsId == "rvs/RT") feed(rt, m);
        xyz = xyz || m.sgsId == "rvs/PO";
        geo = geo || m.sgsId == "rvs/PG";
        feedTemplate(*list, m);
        feedTemplate(*trend, m);
    }
    std::printf("satellite list: %d of %d renderings match their epoch's ChannelStatus block; "
                "elevation trend of E36: %d of %d epochs after its almanac as the blocks say, %d renderings before\n",
                matched, renderings, trendsEqual, after, before);
    EXPECT_GE(matched, 30);
    // 16 epochs were waited for after the almanac, so these limits leave a few to spare.
    EXPECT_GE(after, 12);
    EXPECT_GE(trendsEqual, 12);
    EXPECT_GE(before, 1);
}

}  // namespace calderdecoders
