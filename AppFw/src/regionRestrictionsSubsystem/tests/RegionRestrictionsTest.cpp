/*
 * Checks the path from a position line to the country code told to clients: the ring test, the
 * choice of feature, the distance threshold, refused country files, the injection port and the end
 * of the thread. Most tests set the shared settings, let a subsystem read them in its configure(),
 * then call processPGMessage directly, so that clients are told before the call returns; only the
 * tests that call init() involve the subsystem's thread. The last ones use the real country file,
 * once through the built-in self-test and once against shapely as an independent peer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notificationCacheSubsystem/MsgNotificationManager.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "regionRestrictionsSubsystem/PGmessageGenerator.h"
#include "regionRestrictionsSubsystem/RegionRestrictionsSubsystem.h"
#include "regionRestrictionsSubsystem/TestVectorGenerator.h"
#include "sbfSubsystem/converters/SbfConverterPG.h"

namespace {

using namespace std::chrono_literals;
using R = RegionRestrictionsSubsystem;
using testsupport::writeFile;
// Positions are written in degrees here, while the message holds radians.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Keeps each reported code in order, the empty one included. The lock matters where the
// subsystem's thread reports; tests that feed positions on their own thread read codes directly.
struct RecordingClient : R::RegionRestrictionsClient {
    std::vector<std::string> codes;
    void onCountryChanged(const std::string& code) override {
        std::lock_guard<std::mutex> guard(lock);
        codes.push_back(code);
    }
    // For codes reported by the subsystem's own thread: waits until count have come (or a generous
    // deadline passed) and gives a copy.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        // At most 1500 waits of 20 ms, 30 s in all. The lock is given up during each wait, or
        // onCountryChanged could not add the code waited for.
        for (int i = 0; i < 1500 && codes.size() < count; ++i) {
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            guard.lock();
        }
        return codes;
    }
    std::mutex lock;
};

// A PG line for a position in degrees.
std::string pg(double latitude, double longitude, double height = 1.0) {
    TOLK::GeoPosZekMsg msg;
    msg.data.lat = latitude * kDeg;
    msg.data.lon = longitude * kDeg;
    msg.data.alt = height;
    msg.data.pSigma = 1.0f;
    msg.data.solType = 1;
    // The text in zekMsg is built from the data fields, so this comes after all of them are set.
    msg.generateZekMessage();
    return msg.zekMsg;
}

// Two squares side by side, the second with a hole, and an overlapping third one.
constexpr const char* kCountries = R"({"type":"FeatureCollection","features":[
  {"type":"Feature","properties":{"A3":"PNT"},"geometry":{"type":"Point","coordinates":[1,1]}},
  {"type":"Feature","properties":{"A3":"AAA"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,1]]]}},
  {"type":"Feature","properties":{"A3":"BBB"},"geometry":{"type":"MultiPolygon","coordinates":[
     [[[1,0],[2,0],[2,1],[1,1],[1,0]],[[1.4,0.4],[1.6,0.4],[1.6,0.6],[1.4,0.6]]]]}},
  {"type":"Feature","properties":{"A3":42},"geometry":{"type":"Polygon","coordinates":[[[0,0],[5,0],[5,5],[0,5]]]}}
]})";

// The configuration store is one for the whole process, so a value set by one test is still there
// in the next. A test therefore sets what it depends on through configure() before its subsystem
// reads the settings, and puts back what configure() does not cover, such as the start delay.
class RegionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so that the folder stays until the process ends: root and the loaded settings
        // point into it.
        static testsupport::TempDir dir{"region"};
        root = dir.path();
        platform::setRootDirForTesting(root);
        writeFile(root + "/countries.json", kCountries);
        writeFile(root + "/tolk.xml",
                  "<config><par><regionrestrictions><enable>on</enable><geojsonFilepath></geojsonFilepath>"
                  "<pollingIntervalSec>360</pollingIntervalSec><distanceThresholdkm>10</distanceThresholdkm>"
                  "</regionrestrictions></par></config>");
        writeFile(root + "/app.xml",
                  "<config><regionRestrictions><startDelaySec>1</startDelaySec><PGinjectionTestPort>0"
                  "</PGinjectionTestPort><PGinjectionBindAddress>127.0.0.1</PGinjectionBindAddress>"
                  "</regionRestrictions></config>");
        // Both stores must be loaded before a test changes a value in them; 0 is success.
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(root + "/app.xml"), 0);
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(root + "/tolk.xml"), 0);
    }
    // The feature on, with this country file and injection port.
    static void configure(const std::string& file, unsigned port = 0, const std::string& bind = "127.0.0.1") {
        // A failed ASSERT leaves only this helper, not the test that called it.
        auto& c = ConfigUtil::getInstance();
        ASSERT_EQ(c.setBool("par.regionrestrictions.enable", true, false), 0);
        ASSERT_EQ(c.setString("par.regionrestrictions.geojsonFilepath", file, false), 0);
        ASSERT_EQ(c.setUInt("regionRestrictions.PGinjectionTestPort", port, false), 0);
        ASSERT_EQ(c.setString("regionRestrictions.PGinjectionBindAddress", bind, false), 0);
    }

    void selfTestOverTheRealCountryFile(bool everyRow);

    static inline std::string root;
    // The framework makes a new fixture for each test, so each has its own cache and sees no
    // message of an earlier test.
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
};

TEST_F(RegionTest, RingCrossings) {
    // The ring is not closed by repeating its first position: the edge from the last one back to
    // the first is implied. The x range of an edge is half open, so of two squares that share the
    // side x = 1 only the eastern one holds a point on it, and no point there is counted twice.
    const std::vector<R::Geopoint> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const struct {
        R::Geopoint p;
        std::vector<R::Geopoint> ring;
        bool inside;
    } cases[] = {
        {{0.5, 0.5}, square, true},        {{1.5, 0.5}, square, false}, {{0.5, 1.5}, square, false},
        {{0.0, 0.5}, square, true},         // the western end of the bottom and top edges' x range
        {{1.0, 0.5}, square, false},        // the eastern end: not
        {{0.5, 0.5}, {{0.5, 0.5}}, false},  // one position: its only edge is vertical
        {{0.5, 0.5}, {}, false},
    };
    // Copied, not referenced: isPointInsidePolygon takes its point by non-const reference, which
    // an element of the const array could not bind to.
    for (auto c : cases)
        EXPECT_EQ(R::isPointInsidePolygon(c.p, c.ring), c.inside) << c.p.x << "," << c.p.y;
}

TEST_F(RegionTest, FirstFeatureInFileOrderWinsAndHolesCountAsInside) {
    configure(root + "/countries.json");
    R region(cache.get());
    region.configure();
    Poco::JSON::Parser parser;
    // Hides the fixture's root, the folder path, from here on; configure() above still needed that
    // one.
    const auto root = parser.parse(kCountries).extract<Poco::JSON::Object::Ptr>();
    // Arguments are latitude first, while the file has longitude first. This position lies in AAA
    // and in the 5 by 5 square of 42, and AAA comes earlier in the file. The Point feature ahead
    // of both has no rings and must be passed over.
    EXPECT_EQ(region.findCountry(0.5, 0.5, root), "AAA");
    // Latitude 0.5, longitude 1.5 is inside the hole from 1.4 to 1.6, yet the outer ring already
    // holds it; 42 covers it too but comes later.
    EXPECT_EQ(region.findCountry(0.5, 1.5, root), "BBB");  // in the hole of BBB
    EXPECT_EQ(region.findCountry(3, 3, root), "42");       // a number as its text
    EXPECT_EQ(region.findCountry(6, 6, root), "");
    Poco::JSON::Parser broken;
    const auto noGeometry =
        broken.parse(R"({"features":[{"properties":{"A3":"X"}}]})").extract<Poco::JSON::Object::Ptr>();
    // A feature without a geometry is an error, kept apart from the empty code that means a
    // position in no country.
    EXPECT_THROW(region.findCountry(0, 0, noGeometry), Poco::Exception);
}

TEST_F(RegionTest, PositionsAreLookedUpAfterMovingBeyondTheThreshold) {
    configure(root + "/countries.json");
    R region(cache.get());
    region.configure();
    RecordingClient early, late;
    // No country is known yet, so joining reports nothing: the first code this client gets is that
    // of the look-up below.
    region.addClient(&early);
    region.processPGMessage(pg(0.5, 0.97));
    EXPECT_EQ(early.codes, std::vector<std::string>{"AAA"});
    EXPECT_FALSE(region.isPollingSubscribed());
    // 0.06° of longitude at 0.5° N is 6.7 km: no look-up, although it lies in another country.
    region.processPGMessage(pg(0.5, 1.03));
    // The look-up before left polling off; the first position that shows no significant move turns
    // it on.
    EXPECT_TRUE(region.isPollingSubscribed());
    EXPECT_EQ(region.currentCountryCode(), "AAA");
    region.processPGMessage(pg(0.5, 1.5));
    EXPECT_EQ(early.codes, (std::vector<std::string>{"AAA", "BBB"}));
    // The easternmost ring ends at longitude 5. Being in no country is a result of its own and is
    // reported like any other change.
    region.processPGMessage(pg(0.5, 6.5));  // outside every ring: the empty code
    region.addClient(&late);
    // A client that joins once the country is known gets the current code at once, here the empty
    // one, without waiting for the next change.
    EXPECT_EQ(late.codes, std::vector<std::string>{""});
    region.removeClient(&early);
    region.processPGMessage(pg(0.5, 0.5));
    // Still AAA, BBB and the empty code: a removed client hears of no further change.
    EXPECT_EQ(early.codes.size(), 3u);
    EXPECT_EQ(late.codes, (std::vector<std::string>{"", "AAA"}));

    // Outside input: too short, impossible or not finite, none of them a position.
    for (const std::string& bad : {std::string("PG01E\x01\x02"), pg(95, 0), pg(0, 200), pg(NAN, 0)}) {
        // Were 95° of latitude or 200° of longitude taken as a position, it would be far beyond 10
        // km from the last one and in no ring, and the code would change from AAA to the empty
        // one.
        region.processPGMessage(bad);
        EXPECT_EQ(region.currentCountryCode(), "AAA");
    }
}

TEST_F(RegionTest, AMissingCountryFileLeavesEverythingAsItWas) {
    configure(root + "/none.json");
    R region(cache.get());
    region.configure();
    RecordingClient client;
    region.addClient(&client);
    region.processPGMessage(pg(0.5, 0.5));
    region.processPGMessage(pg(0.5, 0.5));
    // Unknown differs from the empty code: a look-up that could not be made tells the clients
    // nothing, while one that finds no ring tells them the empty code.
    EXPECT_FALSE(region.isCountryKnown());
    EXPECT_TRUE(client.codes.empty());
}

// What is no country file at the configured name is refused with a line, without a wait on a
// FIFO or a read of a giant file into memory, and the look-up goes on once a real file is there.
TEST_F(RegionTest, AFifoAFolderOrAGiantFileAtTheCountryFileNameIsRefusedWithALine) {
    const std::string file = root + "/planted.json";
    const std::vector<std::pair<std::string, std::function<void()>>> shapes = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [&] { std::filesystem::create_directory(file); }},
        {"a 3 GB sparse file",
         [&] {
             // The size is set without writing the data, so the 3 GB take next to no disk space.
             writeFile(file, "{");
             std::filesystem::resize_file(file, 3ull << 30);
         }},
    };
    configure(file);
    for (const auto& [shape, plant] : shapes) {
        // Clears the shape of the previous round, be it a FIFO, a folder or a file; mkfifo fails
        // on a name that exists.
        std::filesystem::remove_all(file);
        plant();
        R region(cache.get());
        testsupport::LogCapture lines("RegionRestrictionsSubsystem");
        region.configure();
        RecordingClient client;
        region.addClient(&client);
        // Run on another thread so that a look-up that hangs shows up as a failure after 60 s
        // instead of stopping the whole suite.
        auto looked = std::async(std::launch::async, [&] { region.processPGMessage(pg(0.5, 0.5)); });
        if (looked.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << shape << ": the look-up waits";
            // A writer lets a reader held in the FIFO's open go.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            looked.wait();
        }
        // One line for each refused look-up, and it names the file, so that the log tells which
        // path to put right.
        EXPECT_EQ(lines.count("Exception: "), 1u) << shape << ": " << lines.all();
        EXPECT_NE(lines.all().find(file), std::string::npos) << shape;
        EXPECT_FALSE(region.isCountryKnown()) << shape;
        EXPECT_TRUE(client.codes.empty()) << shape;
        region.removeClient(&client);
    }
    // The giant file of the last round is still there.
    std::filesystem::remove_all(file);
    writeFile(file, kCountries);
    R region(cache.get());
    region.configure();
    region.processPGMessage(pg(0.5, 0.5));
    EXPECT_EQ(region.currentCountryCode(), "AAA");
    std::filesystem::remove(file);
}

// A country file nested past the board's bound (below the parser's own 128 levels, and far past
// them) is refused with a line like any file that does not parse; the look-up goes on once a
// real file is there.
TEST_F(RegionTest, ACountryFileNestedPastTheBoundIsRefusedWithALine) {
    const std::string file = root + "/deep.json";
    configure(file);
    // 100 levels would pass the parser's own limit of 128, so only the subsystem's bound can
    // refuse them; 100000 show that the check itself copes with extreme nesting.
    for (const std::size_t levels : {std::size_t{100}, std::size_t{100000}}) {
        // The brackets balance and the rest is valid, so the nesting is the only reason to refuse
        // the file.
        writeFile(file, R"({"type":"FeatureCollection","features":[],"x":)" + std::string(levels, '[') +
                            std::string(levels, ']') + "}");
        R region(cache.get());
        testsupport::LogCapture lines("RegionRestrictionsSubsystem");
        region.configure();
        region.processPGMessage(pg(0.5, 0.5));
        EXPECT_NE(lines.all().find("Exception: "), std::string::npos) << levels;
        // The reason must be the depth: another parse error would also give an "Exception: " line.
        EXPECT_NE(lines.all().find("depth"), std::string::npos) << levels << ": " << lines.all();
        EXPECT_FALSE(region.isCountryKnown()) << levels;
    }
    writeFile(file, kCountries);
    R region(cache.get());
    region.configure();
    region.processPGMessage(pg(0.5, 0.5));
    EXPECT_EQ(region.currentCountryCode(), "AAA");
    std::filesystem::remove(file);
}

TEST_F(RegionTest, WhenDisabledNothingStartsAndNothingIsQueued) {
    // Stays off in the shared store until the next configure() turns it on again.
    ASSERT_EQ(ConfigUtil::getInstance().setBool("par.regionrestrictions.enable", false, false), 0);
    R region(cache.get());
    region.configure();
    EXPECT_FALSE(region.isEnabled());
    // The manager is a temporary that lives to the end of the whole statement, so the generator's
    // reference to it holds through the publishing.
    PGmessageGenerator(
        *std::make_unique<MsgNotificationManager>(
            "x", [&](const Poco::AutoPtr<MsgNotification>& n) { region.receivePGMessage(n); }, cache.get()))
        .publishZekMessage(0, 0, 1);
}

TEST_F(RegionTest, GeneratedPositionMessageLayout) {
    std::vector<Poco::AutoPtr<MsgNotification>> written;
    MsgNotificationManager manager(
        "pg", [&](const Poco::AutoPtr<MsgNotification>& n) { written.push_back(n); }, cache.get());
    PGmessageGenerator(manager).publishZekMessage(0, 0, 1);
    // The message has arrived by the time publishZekMessage returns, so no wait is needed.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]->getType(), util::notification::RVS_PG);
    // 5 + 16 + 8 + 4 + 3 = 36 bytes. Both angles are 0, and the height of 1 is a double with its
    // lowest byte first. The lengths 8 and 4 are given because a string built from a plain literal
    // would end at its first zero byte.
    const std::string expected = std::string("PG01E") + std::string(16, '\0') +
                                 std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8) +
                                 std::string("\x00\x00\x80\x3F", 4) + "\x01\x28\n";
    EXPECT_EQ(written[0]->getMessage(), expected);
}

TEST_F(RegionTest, InjectedPositionsOnLoopbackReplaceTheLiveOnes) {
    const int port = testsupport::freeLoopbackPort();
    configure(root + "/countries.json", static_cast<unsigned>(port),
              "localhost");  // no address: the loopback
    R region(cache.get());
    region.configure();
    EXPECT_EQ(region.injectionPort(), port);
    region.init();
    RecordingClient client;
    region.addClient(&client);
    // Taken as a position, this would report AAA first; the codes expected below start with BBB.
    region.receivePGMessage(new ZekNotification<211>(pg(0.5, 0.5), Poco::Timestamp()));  // live: dropped

    Poco::Net::StreamSocket socket;
    // The thread listens only after its start delay of 1 s, so early attempts are refused; 100
    // tries 50 ms apart give it at least 5 s.
    for (int i = 0; i < 100; ++i) {
        try {
            socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
            break;
        } catch (const Poco::Exception&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    // A second program of the same account that asks to share the port cannot bind it.
    EXPECT_FALSE(testsupport::portShareable(port));
    std::string lines = pg(0.5, 1.5);
    // "short" must be skipped without losing the line after it. The last message is 36 bytes, and
    // 35 of them leave out the line feed, so only the end of the connection can complete it.
    lines += "short\n" + pg(0.5, 0.5).substr(0, 35);  // the last one without its line feed
    socket.sendBytes(lines.data(), static_cast<int>(lines.size()));
    // Ends the sending side only; this is what makes the subsystem handle the unfinished last
    // line.
    socket.shutdownSend();
    // The two positions are 1° of longitude apart, about 111 km, so the second is beyond the
    // threshold of 10 km and is looked up too.
    EXPECT_EQ(client.waitFor(2), (std::vector<std::string>{"BBB", "AAA"}));
    socket.close();
    // The client is declared after the subsystem and so is destroyed first; the thread has to end
    // before that, or it could call a client that is gone.
    region.uninitialize();
}

TEST_F(RegionTest, TheThreadEndsDuringItsStartDelay) {
    configure(root + "/countries.json");
    R region(cache.get());
    // A delay far beyond the test's time-out: a stop that waited it out would fail the test.
    ASSERT_EQ(ConfigUtil::getInstance().setInt("regionRestrictions.startDelaySec", 3600, false), 0);
    region.configure();
    // The subsystem took the 3600 s in its configure(), so the shared value can go back to 1 for
    // the later tests without shortening this delay.
    ASSERT_EQ(ConfigUtil::getInstance().setInt("regionRestrictions.startDelaySec", 1, false), 0);
    region.init();
    region.uninitialize();
}

// The real country file: the built-in table through the whole position path. Each row reads and
// parses the whole file again (a few seconds under the sanitizers), so the suite runs a fixed sample:
// every tenth row and the four rows whose verdict is a failure. Every row's look-up is also compared
// with shapely's below; DISABLED_SelfTestOverEveryRowOfTheRealCountryFile runs the whole table by hand.
void RegionTest::selfTestOverTheRealCountryFile(bool everyRow) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    // Board paths lie under the root folder: the file is linked in there.
    std::filesystem::remove(root + "/land.geo.json");
    std::filesystem::create_symlink(data + "/geo/countries-land-10km.geo.json", root + "/land.geo.json");
    configure(root + "/land.geo.json");
    auto& table = TestVectorGenerator::getInstance().testVectors;
    // The row numbers below are fixed positions in the table, so a table of another length must
    // stop the test here.
    ASSERT_EQ(table.size(), 155u);
    const std::vector<TestVectorGenerator::TestVector> whole = table;
    // The sample has 20 rows: 1, 11 and so on to 151 make 16, and 44, 83, 84 and 99 come on top.
    std::vector<int> rows;  // 1-based, as the self-test's printout counts them
    for (int row = 1; row <= static_cast<int>(whole.size()); ++row)
        if (everyRow || row % 10 == 1 || row == 44 || row == 83 || row == 84 || row == 99)
            rows.push_back(row);
    // The table is the one injectTestData reads, shared by the process. It is cut down for the run
    // and put back right after it, before any check can leave the function.
    table.clear();
    for (int row : rows)
        table.push_back(whole[static_cast<std::size_t>(row - 1)]);
    R region(cache.get());
    // The self-test needs the feature on, no injection port and no thread reading, hence port 0
    // and no init().
    region.configure();
    testing::internal::CaptureStdout();
    region.injectTestData();
    std::istringstream out(testing::internal::GetCapturedStdout());
    table = whole;
    std::vector<std::string> verdicts;
    for (std::string line; std::getline(out, line);)
        if (line.rfind(" **", 0) == 0)
            verdicts.push_back(line);
    // One verdict for each row, so that verdicts[i] belongs to rows[i] below.
    ASSERT_EQ(verdicts.size(), rows.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const int row = rows[i];
        if (row == 44 || row == 99)
            EXPECT_EQ(verdicts[i], " **FAILED** code ") << row;  // outside the 10-km land rings
        else if (row == 83 || row == 84)
            EXPECT_EQ(verdicts[i], " **FAILED** code XKX") << row;
        else
            EXPECT_EQ(verdicts[i], " ** PASSED **")
                << row << " " << whole[static_cast<std::size_t>(row - 1)].city;
    }
}

TEST_F(RegionTest, SelfTestOverTheRealCountryFile) {
    selfTestOverTheRealCountryFile(false);
}

TEST_F(RegionTest, DISABLED_SelfTestOverEveryRowOfTheRealCountryFile) {
    selfTestOverTheRealCountryFile(true);
}

// Our look-up against shapely's, on the table's positions and seeded points in the features' boxes.
TEST_F(RegionTest, LookUpsEqualTheShapelyPeer) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string python = "/usr/bin/python3";
    // The peer needs shapely: without it the test is skipped on a developer's machine but fails in
    // CI, where a skip could go unnoticed.
    if (platform::commandRunner().runProgram({python, "-c", "import shapely"}) != 0) {
        if (testsupport::runningInCi())
            FAIL() << "python3-shapely is missing";
        GTEST_SKIP() << "python3-shapely is missing";
    }
    const std::string file = data + "/geo/countries-land-10km.geo.json";
    std::ifstream in(file);
    Poco::JSON::Parser parser;
    const auto root = parser.parse(in).extract<Poco::JSON::Object::Ptr>();

    // Every ring in file order with its feature's code and bounding box.
    struct Ring {
        std::string code;
        std::vector<R::Geopoint> points;
    };
    // The file is parsed once and its rings kept flat, since findCountry would walk the JSON again
    // for each of some ten thousand points. What is compared is thus isPointInsidePolygon together
    // with the rule that the first ring in file order wins.
    std::vector<Ring> rings;
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    const auto features = root->getArray("features");
    for (std::size_t i = 0; i < features->size(); ++i) {
        const auto feature = features->getObject(static_cast<unsigned>(i));
        const auto geometry = feature->getObject("geometry");
        const std::string type = geometry->getValue<std::string>("type");
        std::vector<Poco::JSON::Array::Ptr> parts;
        const auto coordinates = geometry->getArray("coordinates");
        for (std::size_t p = 0; p < coordinates->size(); ++p) {
            // A Polygon's coordinates are its rings; any other type is read as a MultiPolygon, one
            // level deeper, with a list of rings for each polygon.
            if (type == "Polygon") {
                parts.push_back(coordinates->getArray(static_cast<unsigned>(p)));
            } else {
                const auto polygon = coordinates->getArray(static_cast<unsigned>(p));
                for (std::size_t r = 0; r < polygon->size(); ++r)
                    parts.push_back(polygon->getArray(static_cast<unsigned>(r)));
            }
        }
        // Starts inside out, so that the first position sets all four sides.
        Box box{1e9, 1e9, -1e9, -1e9};
        for (const auto& part : parts) {
            Ring ring{feature->getObject("properties")->getValue<std::string>("A3"), {}};
            for (std::size_t k = 0; k < part->size(); ++k) {
                const auto pos = part->getArray(static_cast<unsigned>(k));
                ring.points.push_back({pos->getElement<double>(0), pos->getElement<double>(1)});
                box = {std::min(box.x0, ring.points.back().x), std::min(box.y0, ring.points.back().y),
                       std::max(box.x1, ring.points.back().x), std::max(box.y1, ring.points.back().y)};
            }
            rings.push_back(std::move(ring));
        }
        boxes.push_back(box);
    }
    ASSERT_EQ(boxes.size(), 220u);

    std::vector<R::Geopoint> points;
    // The table has latitude and longitude, a Geopoint has longitude as x.
    for (const auto& row : TestVectorGenerator::getInstance().testVectors)
        points.push_back({row.longitude, row.latitude});
    // A fixed seed, so that a failing point comes back on the next run.
    std::mt19937 random(46);
    std::uniform_int_distribution<std::size_t> pick(0, boxes.size() - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 10000; ++i) {
        // The feature is picked first and the point within its box after, so a small country gets
        // as many points as a large one.
        const Box& b = boxes[pick(random)];
        points.push_back({b.x0 + unit(random) * (b.x1 - b.x0), b.y0 + unit(random) * (b.y1 - b.y0)});
    }
    testsupport::TempDir tmp{"region-peer"};
    {
        std::ofstream list(tmp / "points.txt");
        // 17 significant digits bring a double back exactly, so both sides judge the very same
        // point, even close to an edge.
        list.precision(17);
        for (const auto& p : points)
            list << p.y << ' ' << p.x << '\n';
    }
    // The list is closed by the end of the block above, so all of it is on disk before the peer
    // reads it.
    ASSERT_EQ(platform::commandRunner().runProgram({python,
                                                    testsupport::sourceDir() +
                                                        "/AppFw/src/regionRestrictionsSubsystem/tests/"
                                                        "country_peer.py",
                                                    file, tmp / "points.txt", tmp / "codes.txt"}),
              0);
    std::ifstream codes(tmp / "codes.txt");
    // Distance in degrees to the nearest edge of any ring. The nearest point of an edge is at t
    // along it, held between 0 and 1: for the edge (0,0) to (2,0) and the point (3,1), t is 6 / 4
    // = 1.5, becomes 1, and the distance is 1.41.
    auto edgeDistance = [&](R::Geopoint p) {
        double best = 1e9;
        for (const auto& ring : rings)
            for (std::size_t k = 0; k < ring.points.size(); ++k) {
                const auto a = ring.points[k], b = ring.points[(k + 1) % ring.points.size()];
                const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
                // A ring that repeats its first position has an edge of length 0 at its end, which
                // must not be divided by.
                const double t =
                    len == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len, 0.0, 1.0);
                best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
            }
        return best;
    };
    std::size_t compared = 0, onLand = 0;
    for (auto p : points) {
        std::string peer;
        ASSERT_TRUE(std::getline(codes, peer));
        // The peer writes one line for each point in the order of the list, with "-" for a point
        // in no country.
        std::string ours = "-";
        for (const auto& ring : rings)
            if (R::isPointInsidePolygon(p, ring.points)) {
                ours = ring.code;
                break;
            }
        if (ours != peer) {
            // Points practically on a border may fall to either side through rounding. 1e-9
            // degrees is about 0.1 mm on the ground, so any wider disagreement is a real one.
            EXPECT_LT(edgeDistance(p), 1e-9) << p.y << " " << p.x << " ours " << ours << " peer " << peer;
            continue;
        }
        ++compared;
        onLand += ours != "-";
    }
    // With the table's 155 rows there are 10155 points, so at most 165 may be set aside as border
    // cases.
    EXPECT_GE(compared, 9990u);
    // Guards against an agreement that proves nothing, such as both sides finding no country
    // anywhere.
    EXPECT_GT(onLand, points.size() / 2);
}

}  // namespace
