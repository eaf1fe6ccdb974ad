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
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AdvancedBasicField/BeidouUsedSatellites.h"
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
#include "AdvancedMessageTemplates/PositionProperty.h"
#include "AdvancedMessageTemplates/SatelliteListProperty.h"
#include "BasicMessage/BasicMessageParser.h"
#include "Calculators/AlmanacCalculator.h"
#include "JsonText.h"
#include "LinkUnderTest.h"
#include "RinexReference.h"

namespace calderdecoders {

using namespace std::chrono_literals;

// The log's blocks of one SBF number, each with its time of week in milliseconds.
struct SbfBlock {
    std::uint32_t tow;
    std::string bytes;
};

std::vector<SbfBlock> sbfBlocks(const std::string& file, unsigned number) {
    const std::string bytes = testsupport::readFile(file);
    const auto u8 = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(u8(at) | u8(at + 1) << 8); };
    std::vector<SbfBlock> out;
    for (std::size_t at = 0; at + 14 <= bytes.size(); ++at) {
        if (bytes[at] != '$' || bytes[at + 1] != '@') continue;
        const std::size_t length = u16(at + 6);
        if (length < 14 || length % 4 != 0 || at + length > bytes.size()) continue;
        if ((u16(at + 4) & 0x1fff) != number) continue;
        std::uint32_t tow;
        std::memcpy(&tow, bytes.data() + at + 8, 4);
        out.push_back({tow, bytes.substr(at, length)});
        at += length - 1;
    }
    return out;
}

template <class T>
T field(const std::string& block, std::size_t at) {
    T v;
    std::memcpy(&v, block.data() + at, sizeof v);
    return v;
}

// The universal satellite index of a RINEX satellite name ("G05", "E11", "C23", "I02").
int usiOf(const std::string& sat) {
    const int n = std::stoi(sat.substr(1));
    switch (sat[0]) {
    case 'G': return almanac_data::satelliteToUsi(almanac_data::estGps, static_cast<unsigned short>(n));
    case 'E': return almanac_data::satelliteToUsi(almanac_data::estGalileo, static_cast<unsigned short>(n));
    case 'C': return almanac_data::satelliteToUsi(almanac_data::estBeiDou, static_cast<unsigned short>(n));
    case 'I': return almanac_data::satelliteToUsi(almanac_data::estIrnss, static_cast<unsigned short>(n));
    default: return 0;
    }
}

std::string nameOf(int usi) {
    switch (almanac_data::usiToSatelliteType(static_cast<unsigned short>(usi))) {
    case almanac_data::estGps: return fmt::format("G{:02}", usi);
    case almanac_data::estGalileo: return fmt::format("E{:02}", usi - 70);
    case almanac_data::estBeiDou:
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

class CalderDecoderTest : public ::testing::Test {
  protected:
    // Brandel on the simulator replaying log (or its built-in scenario when log is empty).
    void startReceiver(const std::string& log, const std::vector<std::string>& simExtra = {},
                       const std::function<void()>& beforeStart = {}) {
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();
        root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-port",
                                     std::to_string(tcpPort), "--tcp-password", "e2e-pw"});
        std::vector<std::string> extra;
        if (std::find(simExtra.begin(), simExtra.end(), "--pace") == simExtra.end()) extra = {"--pace", "1"};
        if (!log.empty()) extra.insert(extra.end(), {"--replay", log, "--replay-streams"});
        extra.insert(extra.end(), simExtra.begin(), simExtra.end());
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1, extra);
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        if (beforeStart) beforeStart();
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        testsupport::writeFile(dir / "calder.conf",
                               fmt::format("[tolk]\nhost=127.0.0.1\nport={}\npasswd=e2e-pw\ntimeout=5\nretry_min_ms=100\n"
                                           "retry_max_ms=1000\n[log]\nconsole=true\nseverity=warning\n",
                                           tcpPort));
        under.configure(dir / "calder.conf");
        under.start();
        ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected; }, 60s)) << under.status();
    }

    void TearDown() override {
        under.stop();
        if (brandel && brandel->running()) EXPECT_TRUE(brandel->stop().has_value());
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(10s);
        }
    }

    void em(const std::vector<std::string>& ids) {
        for (const auto& id : ids) under.link->pushRequest(fmt::format("em,/cur/term,rvs/{}:1\r\n", id), false);
    }

    // Hands one record to a decoder as the message manager does: the checksum byte goes first
    // for objects that carry the flag.
    static void feed(BasicMessage& m, const ReceiverResponse::Response& record) {
        const std::string text = record.text();
        std::vector<std::uint8_t> body(text.begin(), text.end());
        if (m.getChecksum() && !body.empty()) body.pop_back();
        if (!body.empty()) m.setValue(body);
    }

    testsupport::TempDir dir{"calder-decoders"};
    std::string root;
    int tcpPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    LinkUnderTest under;
};

// The simulator moves each pass of the 42-s log on by 43 s: the log's own time of a record's.
std::int64_t inLog(std::int64_t todMs, const convtest::RinexEpochs& rinex) {
    for (std::int64_t t = todMs; t >= 0; t -= 43000) {
        if (rinex.count(t) != 0) return t;
    }
    return -1;
}

TEST_F(CalderDecoderTest, RealLogMessagesDecodeAsTheLogsBlocksAndConvbinGiveThem) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    const auto rinex = convtest::readRinex(data + "/reference/sbf_mosaic_2020-09-18_all-streams_42s.convbin.obs");
    ASSERT_FALSE(rinex.empty());
    startReceiver(log);
    em({"PG", "PO", "DP", "RD", "RT", "SI", "NN", "rX", "rS", "X1", "DL"});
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
    const auto compareRs = [&](const ModernizedSignalToNoiseBasicMessage::TSlotMap& sats, std::int64_t t) {
        const auto e = rinex.find(t);
        if (e == rinex.end()) return;
        for (const auto& [usi, slots] : sats) {
            const std::string name = nameOf(usi);
            const auto obs = e->second.find(name);
            if (obs == e->second.end()) continue;
            for (const auto& [slot, cn0] : slots) {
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
            const std::int64_t tod = (field<std::uint32_t>(text, 0) & 0x7FFFFFFFU) % 86400000;
            const std::int64_t t = inLog(tod, rinex);
            ASSERT_GE(t, 0) << tod;
            const auto& e = rinex.at(t);
            for (const auto& [usi, signals] : rx.usiWithSignalsMap()) {
                const std::string name = nameOf(usi);
                const auto obs = e.find(name);
                if (obs == e.end()) continue;
                for (const auto& [code, cn0] : signals) {
                    const auto rinexCode = kRxCodes.find({name[0], static_cast<unsigned>(code)});
                    if (rinexCode == kRxCodes.end()) continue;
                    const auto s = obs->second.find("S" + rinexCode->second);
                    if (s != obs->second.end()) rxStat.add(static_cast<double>(cn0) - s->second * 250);
                }
            }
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
    EXPECT_EQ(geoMatched, static_cast<int>(geo.size()));
    EXPECT_GE(xyzMatched, 30) << xyz.size() << " PO";
    EXPECT_EQ(xyzMatched, static_cast<int>(xyz.size()));

    // DP against the DOP blocks (hundredths).
    const auto dopBlocks = sbfBlocks(log, 4001);
    int dopMatched = 0;
    for (const auto& r : dops) {
        EXPECT_NEAR(r.pdop, std::hypot(r.hdop, r.vdop), 1e-12);
        for (const auto& b : dopBlocks) {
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
        for (std::int64_t s = t / 1000; s >= 44591 && !inSpan; s -= 43) inSpan = s <= 44635;
        EXPECT_TRUE(inSpan) << t;
    }

    // SI and NN against convbin's satellites: an epoch's SI lists every G, E, C and I satellite
    // convbin has then, and E36, which convbin lacks.
    int siMatched = 0;
    for (const auto& list : indices) {
        std::set<int> others;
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
        under.link->pushRequest(fmt::format("%{}_1%{}", id, lines.at(0)), false);
        EXPECT_TRUE(waitFor([&] { return !replies(id).empty(); }, 30s)) << id;
    };
    // A print of /par/pos comes as several records under its tag: read until both lists are in.
    const auto read = [&](int id) {
        ask(TBasicObject::ectPrint, "", id);
        std::vector<bool> flags;
        waitFor([&] {
            std::string text;
            for (const auto& r : replies(id)) text += r.text();
            field.setValue(text);
            TDocument doc;
            TValue v;
            field.getRapidJsonValue(doc, v);
            flags.clear();
            for (const auto& b : v.GetArray()) flags.push_back(b.GetBool());
            return flags.size() == 63;
        }, 30s);
        for (const auto& r : replies(id)) EXPECT_EQ(r.sgsId, "RE");
        return flags;
    };
    auto flags = read(51);
    ASSERT_EQ(flags.size(), 63U);
    // Write the first GEO and the first MEO satellite off, then read again.
    auto changed = flags;
    changed[0] = false;
    changed[5] = false;
    std::string value = "[";
    for (std::size_t i = 0; i < changed.size(); ++i) value += std::string(i ? "," : "") + (changed[i] ? "true" : "false");
    value += "]";
    ask(TBasicObject::ectSet, value, 52);
    // Brandel runs both sets of the line and answers it with one tagged RE.
    std::vector<std::string> answers;
    for (const auto& r : replies(52)) answers.push_back(r.sgsId);
    EXPECT_EQ(answers, std::vector<std::string>{"RE"});
    EXPECT_EQ(read(53), changed);
}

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

// A caster on loopback that answers every connection with its source table.
class SourceTableCaster {
  public:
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
                if (client < 0) return;
                char request[1024];
                [[maybe_unused]] const auto n = ::recv(client, request, sizeof request, 0);
                const std::string table =
                    "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                    "STR;MP1;Lab;RTCM 3.3;1005(10),1077(1);2;GPS;SNIP;DEU;50.1;8.6;0;0;sim;none;N;N;0;\r\n"
                    "STR;MP2;Roof;RTCM 3.2;1004(1);2;GPS+GLO;SNIP;DEU;50.2;8.7;1;0;sim;none;B;N;9600;x\r\n"
                    "CAS;caster.example;2101;Lab;Zek;0;DEU;50.1;8.6;\r\nENDSOURCETABLE\r\n";
                [[maybe_unused]] const auto sent = ::send(client, table.data(), table.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~SourceTableCaster() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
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
    startReceiver(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", {}, [&] {
        // The module reaches the caster through the forward's relay on loopback.
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<mosaic_config>",
                                     "<ntrip_fwd_addr>127.0.0.1</ntrip_fwd_addr><ntrip_fwd_port>" +
                                         std::to_string(forwardPort) + "</ntrip_fwd_port>"));
        const std::string path = brandel->config("TolkConfig.xml");
        std::string tolk = testsupport::readFile(path);
        const std::string from = "<caster><protocol>ntrip1</protocol><addr></addr><port>2101</port>";
        const auto at = tolk.find(from);
        ASSERT_NE(at, std::string::npos);
        tolk.replace(at, from.size(), "<caster><protocol>ntrip1</protocol><addr>127.0.0.1</addr><port>" +
                                          std::to_string(casterPort) + "</port>");
        testsupport::writeFile(path, tolk);
        brandel->extraEnv["ZEK_FORWARD_RELAY"] = GNSS_FORWARD_RELAY_PATH;
    });
    NtripSourceTable field;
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
        if (r.sgsClientReqId == 61) text = r.text();
    }
    field.setValue(text);
    TDocument doc;
    TValue v;
    field.getRapidJsonValue(doc, v);
    ASSERT_TRUE(v.IsArray()) << text;
    ASSERT_EQ(v.Size(), 2U) << text;
    for (const auto& row : v.GetArray()) {
        EXPECT_EQ(row.MemberCount(), 19U);
        EXPECT_STREQ(row["Caster"].GetString(), "STR");
    }
    EXPECT_STREQ(v[0]["Mountpoint"].GetString(), "MP1");
    EXPECT_STREQ(v[0]["Format"].GetString(), "RTCM 3.3");
    EXPECT_STREQ(v[0]["Misc"].GetString(), "");
    EXPECT_STREQ(v[1]["BitRate"].GetString(), "9600");
    EXPECT_STREQ(v[1]["Misc"].GetString(), "x");
}

// The caster monitor's fetch against a local web server that serves admin pages by mode, and
// against a socket that accepts and never answers.
TEST(CalderCasterMonitor, PagesOfALocalServerRenderAndASilentOneGivesTheInvalidValueSoon) {
    testsupport::TempDir dir{"calder-caster"};
    const int port = testsupport::freeLoopbackPort();
    testsupport::writeFile(dir / "stats", "<html><body>default port 2101, uptime: 0 days, 1 hours, 2 minutes and 3 "
                                          "seconds<br>\r\nAdmins: (1)<br>Sources: (2)<br>Listeners: (3)<br>Total "
                                          "KBytes read: 42 kb<br>Average source connect time: 5 minutes<br></body></html>");
    testsupport::writeFile(dir / "listeners",
                           "<html><ul><li>[Id: 7] [Mountpoint /RTCM3] [IP: 127.0.0.1] [User agent: NTRIP test] "
                           "[Connected for: 2 minutes and 5 seconds]</li></ul></html>");
    testsupport::writeFile(dir / "sources",
                           "<html><table><tr><td>Mount</td></tr><tr><td>/RTCM3</td><td>4</td><td>base</td><td>NTRIP "
                           "x</td><td>05/Mar/2024:13:45:10</td><td>127.0.0.1</td><td>1</td><td>10</td><td>20</td>"
                           "<td>1</td><td>3 days</td></tr></table></html>");
    testsupport::writeFile(dir / "server.py",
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
    testsupport::ChildProcess server({"/usr/bin/python3", dir / "server.py", std::to_string(port), dir.path()}, {},
                                     dir.path());
    ASSERT_TRUE(server.waitForOutput("ready", 20s)) << server.err();

    ntrip::caster::monitor::Statistics stats;
    ntrip::caster::monitor::Clients clients;
    ntrip::caster::monitor::Servers servers;
    const std::string reply = fmt::format("/app/ntrip/caster={{mode=on,port=0,port={},}}", port);
    TDocument doc;
    TValue v;
    stats.setHost("127.0.0.1");
    stats.setValue(reply);
    ASSERT_TRUE(waitFor([&] {
        stats.getRapidJsonValue(doc, v);
        return v.IsObject() && v.HasMember("defaultPort") && v["defaultPort"].IsInt();
    }, 20s)) << jsonText(v);
    EXPECT_EQ(jsonText(v),
              R"({"defaultPort":2101,"uptime":"P0DT1H2M3S","admins":1,"sources":2,"listeners":3,"totalKBytesRead":42,"averageSourceConnectTime":"PT5M"})");
    clients.setHost("127.0.0.1");
    clients.setValue(reply);
    clients.getRapidJsonValue(doc, v);
    EXPECT_EQ(jsonText(v),
              R"([{"id":7,"mountPoint":"/RTCM3","ipAddress":"127.0.0.1","userAgent":"NTRIP test","connectedFor":"PT2M5S"}])");
    servers.setHost("127.0.0.1");
    servers.setValue(reply);
    servers.getRapidJsonValue(doc, v);
    ASSERT_EQ(v.Size(), 1U) << jsonText(v);
    EXPECT_STREQ(v[0]["timeOfConnect"].GetString(), "2024-03-05T13:45:10");
    EXPECT_EQ(v[0]["kbytesWritten"].GetInt(), 20);

    // A socket that accepts and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    stats.setValue(fmt::format("{{mode=on,port={},}}", ntohs(address.sin_port)));
    const auto start = std::chrono::steady_clock::now();
    stats.getRapidJsonValue(doc, v);
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(silent);
    EXPECT_EQ(v.MemberCount(), 14U);
    EXPECT_STREQ(v["lastSync"].GetString(), "none");
    // The transfer's own limit ends it (without it this call would never return).
    std::cout << "silent caster: invalid value after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    server.signal(SIGTERM);
    server.wait(10s);
}


// WGS-84 Earth-fixed coordinates of a geodetic position.
almanac_data::Position::Whole receiverAt(double lat, double lon, double height) {
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    almanac_data::Position::Whole p;
    p.GEO = {true, lat, lon, height, 0, almanac_data::esoStandalone};
    p.XYZ = {true, (n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
             (n * (1 - e2) + height) * std::sin(lat), 0, almanac_data::esoStandalone};
    return p;
}

// The almanac calculator over the base log's GPS and Galileo almanacs, as the link carries them,
// against the azimuth, elevation and rise/set bits of every ChannelStatus block of the log.
TEST_F(CalderDecoderTest, AlmanacCalculatorAgreesWithTheModulesSky) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf";
    // Each satellite's last almanac in the log, known by its mean anomaly, which Brandel copies.
    std::map<int, float> lastM0, lastRootA;
    for (const auto& b : sbfBlocks(log, 5892)) lastM0[static_cast<unsigned char>(b.bytes[14])] = field<float>(b.bytes, 44);
    for (const auto& b : sbfBlocks(log, 4003)) {
        lastM0[static_cast<unsigned char>(b.bytes[57])] = field<float>(b.bytes, 44);
        lastRootA[static_cast<unsigned char>(b.bytes[57])] = field<float>(b.bytes, 32);
    }
    ASSERT_GE(lastM0.size(), 55U);
    startReceiver(log, {"--pace", "20"});
    em({"GA", "LA"});

    GpsAlmanacBasicMessage ga;
    GalileoAlmanacBasicMessage la;
    std::map<int, std::shared_ptr<almanac_data::Almanac>> chosen;
    int chosenNow = 0;
    ga.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = static_cast<almanac_data::GpsAlmanac&>(*a)._Data;
        if (lastM0.count(d.sv) && std::memcmp(&lastM0[d.sv], &d.m0, 4) == 0) chosen[chosenNow = d.sv] = a;
    });
    la.m_signal.connect([&](std::shared_ptr<almanac_data::Almanac>& a) {
        const auto& d = static_cast<almanac_data::GalileoAlmanac&>(*a)._Data;
        const int usi = d.nSvNum + 70;
        if (lastM0.count(usi) && std::memcmp(&lastM0[usi], &d.fM0, 4) == 0) chosen[chosenNow = usi] = a;
    });
    std::size_t fed = 0;
    std::map<int, ReceiverResponse::Response> records;
    const auto drain = [&] {
        const auto all = under.messages();
        for (; fed < all.size(); ++fed) {
            chosenNow = 0;
            if (all[fed].sgsId == "rvs/GA") feed(ga, all[fed]);
            if (all[fed].sgsId == "rvs/LA") feed(la, all[fed]);
            if (chosenNow != 0) records.insert_or_assign(chosenNow, all[fed]);
        }
        return chosen.size() == lastM0.size();
    };
    ASSERT_TRUE(waitFor(drain, 300s)) << chosen.size() << " of " << lastM0.size();

    CAlmanacCalculator calculator;
    for (auto& [usi, a] : chosen) ASSERT_TRUE(calculator.addAlmanac(a)) << usi;
    const auto pvt = sbfBlocks(log, 4007);
    ASSERT_FALSE(pvt.empty());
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
        std::size_t at = 20;
        for (unsigned i = 0; i < n && at + sb1 <= x.size(); ++i) {
            const unsigned svid = static_cast<unsigned char>(x[at]);
            const auto azRise = field<std::uint16_t>(x, at + 4);
            const int el = static_cast<signed char>(x[at + 8]);
            const unsigned n2 = static_cast<unsigned char>(x[at + 9]);
            const unsigned azimuth = azRise & 0x1FF, rise = azRise >> 14;
            at += sb1 + n2 * sb2;
            Tally* tally = svid >= 1 && svid <= 37 ? &gps : svid >= 71 && svid <= 106 ? &gal : nullptr;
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
        EXPECT_GE(tally.trendsEqual, tally.trends * 98 / 100) << name;
    }

    // The same records through "/calder/almanacs": one element a satellite, the floats widened.
    auto almanacs = AlmanacTemplate::constructTemplate("/calder/almanacs");
    {
        std::lock_guard lock(almanacs->renderMutex());
        auto list = std::static_pointer_cast<TemplateList>(almanacs->getPropertiesList()[0]);
        for (const auto& [usi, record] : records) {
            for (const auto& entry : list->getProperties()) {
                auto* m = dynamic_cast<BasicMessage*>(std::static_pointer_cast<TemplatePair>(entry)->getBasicObject().get());
                if (m->getName() == record.sgsId) feed(*m, record);
            }
        }
    }
    std::lock_guard lock(almanacs->renderMutex());
    TDocument doc;
    const std::string text = almanacs->getJSON(doc, Permission::epgGuest);
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
    ASSERT_TRUE(doc.IsArray()) << text;
    EXPECT_EQ(doc.Size(), lastM0.size());
    int checked = 0;
    for (const auto& e : doc.GetArray()) {
        const auto& a = e["almanac"];
        const std::string constellation = a["constellation"].GetString();
        const int usi = a["sn"].GetInt() + (constellation == "GALILEO" ? 70 : 0);
        EXPECT_EQ(a["m0"].GetDouble(), static_cast<double>(lastM0.at(usi))) << usi;
        if (constellation == "GALILEO") {
            EXPECT_EQ(a["rootA"].GetDouble(),
                      static_cast<double>(static_cast<float>(lastRootA.at(usi) + 5440.7073988590855)))
                << usi;
        }
        ++checked;
    }
    EXPECT_GE(checked, 55);
}

// "/calder/dateTime" and "/calder/position" on the 42-s log, fed as the link carries the
// records and rendered after each time of day.
TEST_F(CalderDecoderTest, DateTimeAndPositionTemplatesOnARealLog) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    startReceiver(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    em({"RD", "RT", "UO", "PO", "PG", "VG", "SG", "DP", "PI"});
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/RT") >= 10 && under.messageCount("rvs/PG") >= 10; }, 240s));
    auto dateTime = DateTimeTemplate::constructTemplate("/calder/dateTime");
    auto position = CalderPositionTemplate::constructTemplate("/calder/position");
    int rendered = 0;
    for (const auto& m : under.messages()) {
        for (auto* t : {dateTime.get(), position.get()}) {
            std::lock_guard lock(t->renderMutex());
            std::vector<std::shared_ptr<TemplateProperty>> pending = t->getPropertiesList();
            while (!pending.empty()) {
                auto entry = pending.back();
                pending.pop_back();
                if (auto list = std::dynamic_pointer_cast<TemplateList>(entry)) {
                    for (const auto& e : list->getProperties()) pending.push_back(e);
                } else if (auto* d = dynamic_cast<BasicMessage*>(
                               std::static_pointer_cast<TemplatePair>(entry)->getBasicObject().get());
                           d != nullptr && d->getName() == m.sgsId) {
                    feed(*d, m);
                }
            }
        }
        if (m.sgsId != "rvs/RT") continue;
        std::lock_guard a(dateTime->renderMutex());
        std::lock_guard b(position->renderMutex());
        TDocument doc;
        const std::string time = dateTime->getJSON(doc, Permission::epgUser);
        if (time.find("receiverTime") == std::string::npos) continue;
        EXPECT_EQ(time.rfind(R"({"receiverTime":"2020-09-18T)", 0), 0U) << time;
        EXPECT_NE(time.find(R"("utcOffset":)"), std::string::npos) << time;
        const std::string where = position->getJSON(doc, Permission::epgUser);
        EXPECT_EQ(where.rfind(R"({"position":{"solutionType":"No Solution"},"receiverTime":"2020-09-18T)", 0), 0U)
            << where;
        ++rendered;
    }
    EXPECT_GE(rendered, 8);
}

// The GLONASS orbits against the module's own sky, in process: the mega-test log's GLOAlm blocks
// taken as Brandel's NA records carry them, its GPSUtc leap seconds, and its one SatVisibility
// block, from the position that fits that block's GPS directions best.
TEST(CalderAlmanacCalculator, GlonassOrbitsAgreeWithTheModulesSatVisibility) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf";
    CAlmanacCalculator calculator;
    const auto utc = sbfBlocks(log, 5894);
    ASSERT_FALSE(utc.empty());
    const auto visibility = sbfBlocks(log, 4012);
    ASSERT_EQ(visibility.size(), 1U);
    const std::string& v = visibility[0].bytes;
    const auto week = field<std::uint16_t>(v, 12);
    calculator.addUtcToGpsTimeOffset(week % 1024, static_cast<char>(utc[0].bytes[33]));
    int almanacs = 0;
    for (const auto& b : sbfBlocks(log, 4005)) {
        auto a = std::make_shared<almanac_data::GlonassAlmanac>();
        auto& d = a->_Data;
        const unsigned svid = static_cast<unsigned char>(b.bytes[14]);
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
        std::shared_ptr<almanac_data::Almanac> record = a;
        if (calculator.addAlmanac(record)) ++almanacs;
    }
    ASSERT_GT(almanacs, 8);
    const double deg = M_PI / 180;
    const auto position = receiverAt(50.8463 * deg, 4.7445 * deg, 100);
    const auto t = boost::posix_time::ptime(boost::gregorian::date(1980, 1, 6)) +
                   boost::posix_time::hours(24 * 7 * week) + boost::posix_time::milliseconds(field<std::uint32_t>(v, 8));
    const unsigned n = static_cast<unsigned char>(v[14]), length = static_cast<unsigned char>(v[15]);
    int compared = 0;
    double maxEl = 0, maxAz = 0;
    for (unsigned i = 0; i < n && 16 + (i + 1) * length <= v.size(); ++i) {
        const std::size_t at = 16 + i * length;
        const unsigned svid = static_cast<unsigned char>(v[at]);
        const double az = field<std::uint16_t>(v, at + 2) * 0.01, el = field<std::int16_t>(v, at + 4) * 0.01;
        if (svid < 38 || svid > 61 || el < 5) continue;
        double a = 0, e = 0;
        if (!calculator.calculateAzimuthAndElevation(static_cast<unsigned char>(svid), t, position, a, e)) continue;
        const double dEl = std::fabs(e / deg - el);
        double dAz = std::fabs(a / deg - az);
        dAz = std::min(dAz, 360 - dAz);
        EXPECT_LE(dEl, 1.0) << svid;
        EXPECT_LE(dAz, 1.0) << svid;
        maxEl = std::max(maxEl, dEl);
        maxAz = std::max(maxAz, dAz);
        ++compared;
    }
    std::printf("GLONASS: %d compared, max |del| %.2f deg, max |daz| %.2f deg\n", compared, maxEl, maxAz);
    EXPECT_GE(compared, 8);
}

// "/calder/satelliteList" on the 42-s log with the shipped per-satellite messages: each epoch's
// rendering against the log's ChannelStatus blocks.
TEST_F(CalderDecoderTest, SatelliteListMatchesTheChannelStatusOfItsEpoch) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    // Per block: (constellation, number) -> (elevation, azimuth, frequency number); DNU as absent.
    struct Seen {
        int el, az, fcn;
    };
    std::vector<std::map<std::pair<std::string, int>, Seen>> blocks;
    for (const auto& b : sbfBlocks(log, 4013)) {
        const std::string& x = b.bytes;
        const unsigned n = static_cast<unsigned char>(x[14]), sb1 = static_cast<unsigned char>(x[15]),
                       sb2 = static_cast<unsigned char>(x[16]);
        auto& sats = blocks.emplace_back();
        std::size_t at = 20;
        for (unsigned i = 0; i < n && at + sb1 <= x.size(); ++i) {
            const int svid = static_cast<unsigned char>(x[at]);
            const int fcn = static_cast<unsigned char>(x[at + 1]) - 8;
            const int az = field<std::uint16_t>(x, at + 4) & 0x1FF;
            const int el = static_cast<signed char>(x[at + 8]);
            const unsigned n2 = static_cast<unsigned char>(x[at + 9]);
            at += sb1 + n2 * sb2;
            std::pair<std::string, int> key = svid <= 37   ? std::pair{std::string("GPS"), svid}
                                              : svid <= 61 ? std::pair{std::string("GLONASS"), svid - 37}
                                              : svid >= 71 && svid <= 106 ? std::pair{std::string("Galileo"), svid - 70}
                                              : svid >= 120 && svid <= 140 ? std::pair{std::string("SBAS"), svid}
                                              : svid >= 141 && svid <= 180 ? std::pair{std::string("BDS"), svid - 140}
                                              : svid >= 181 && svid <= 190 ? std::pair{std::string("QZSS"), svid - 180}
                                              : svid >= 191 && svid <= 197 ? std::pair{std::string("navIC"), svid - 190}
                                                                           : std::pair{std::string(), 0};
            sats[key] = {el == -128 ? 1000 : el, az == 511 ? 1000 : az, fcn};
        }
    }
    ASSERT_GE(blocks.size(), 40U);
    TBasicObjectMap registry;
    ASSERT_TRUE(BasicMessageParser::loadBasicMessages(std::string(CALDER_ETC_DIR) + "/basic_messages", registry));
    auto list = SatelliteListTemplate::constructTemplate("/calder/satelliteList", registry);
    startReceiver(log);
    em({"SI", "NN", "EL", "AZ"});
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/AZ") >= 40; }, 240s)) << under.messageCount("rvs/AZ");
    int matched = 0, renderings = 0;
    const auto check = [&] {
        std::lock_guard lock(list->renderMutex());
        TDocument doc;
        const std::string text = list->getJSON(doc, Permission::epgGuest);
        doc.Parse(text.c_str());
        if (!doc.IsArray() || doc.Empty()) return;
        ++renderings;
        for (const auto& sats : blocks) {
            bool all = doc.Size() >= 18;
            for (const auto& e : doc.GetArray()) {
                if (!e.HasMember("satelliteNumber")) {
                    all = false;
                    break;
                }
                const auto s = sats.find({e["constellation"].GetString(), e["satelliteNumber"].GetInt()});
                if (s == sats.end()) {
                    all = false;
                    break;
                }
                const Seen& seen = s->second;
                if (e.HasMember("fcn") && e["fcn"].GetInt() != seen.fcn) all = false;
                if (seen.el == 1000 ? e.HasMember("elevation") : !e.HasMember("elevation") || e["elevation"].GetInt() != seen.el)
                    all = false;
                if (seen.az == 1000 ? e.HasMember("azimuth")
                                    : !e.HasMember("azimuth") || std::abs(e["azimuth"].GetInt() - seen.az) > 2)
                    all = false;
                if (!all) break;
            }
            if (all) {
                ++matched;
                break;
            }
        }
    };
    for (const auto& m : under.messages()) {
        if (m.sgsId == "rvs/SI") check();  // the previous epoch's records are all in
        std::lock_guard lock(list->renderMutex());
        for (const auto& entry : std::static_pointer_cast<TemplateList>(list->getPropertiesList()[0])->getProperties()) {
            auto pair = std::dynamic_pointer_cast<TemplatePair>(entry);
            auto* d = pair ? dynamic_cast<BasicMessage*>(pair->getBasicObject().get()) : nullptr;
            if (d != nullptr && d->getName() == m.sgsId) feed(*d, m);
        }
    }
    std::printf("satellite list: %d of %d renderings match a ChannelStatus block\n", matched, renderings);
    EXPECT_GE(matched, 30);
}

}  // namespace calderdecoders
