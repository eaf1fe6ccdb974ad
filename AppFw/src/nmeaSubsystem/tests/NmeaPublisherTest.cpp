/*
 * Runs NmeaNotificationPublisher against a real notification centre and checks the text, type,
 * stamp and marker of what observers receive. A test builds a Rig, sets the values of its
 * FakeSolution and feeds sentences straight into publish, so the results are in `posted` when the
 * call returns; one test goes through the queue and the publisher's thread instead. A ZDA sets the
 * stamp for the sentences after it, and that stamp decides what is joined and when an epoch
 * closes. The kinds that close an epoch are held in the EpochUtil singleton, so a test that adds
 * one has to take it out again.
 */
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ManualClock.h"
#include "NmeaTestUtil.h"
#include "nmeaSubsystem/NmeaNotificationPublisher.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "util/EpochUtil.h"

namespace {

// The publisher holds this object through a shared pointer, so a test can change a field between
// two sentences and the next rewrite sees the new value. The defaults describe a usable fix, from
// which a test spoils one value at a time.
struct FakeSolution : ReceiverSolutionIF {
    double lat = 0.8, lon = -0.02, alt = 100.5;
    unsigned sv = 12, solType = 4;
    float sog = 1.0f, hdop = 0.85f;
    std::string mode = "R";
    double getLat() const override { return lat; }
    double getLon() const override { return lon; }
    double getAlt() const override { return alt; }
    unsigned getNumberSV() const override { return sv; }
    unsigned getSolutionType() const override { return solType; }
    float getSOG() const override { return sog; }
    std::string getNMEAModeIndicator() const override { return mode; }
    float getHdop() const override { return hdop; }
    // Epochs by time when a test gives them.
    EpochSolutions* epochs = nullptr;
    // With no epochs set it answers none, as the base class does, and the publisher falls back to
    // the plain getters, the newest values.
    std::optional<EpochSolution> epochSolution(std::int64_t t,
                                               std::chrono::milliseconds wait) const override {
        return epochs ? epochs->at(t, wait) : std::nullopt;
    }
};

struct Posted {
    unsigned type;
    std::string text;
    long long stamp;
    // Taken from the notification's dynamic type, not from its number or text, so the tests can
    // check separately that a marker has type 0 and no text.
    bool marker;
};

// The NMEA centre with the cache observing it, as in the program, and a recorder.
struct Rig {
    // The order of the members matters: the observers bind to the cache and the recorder, and the
    // publisher is built from the centre, queue, cache and solution, so these have to be declared
    // before it. Destruction runs the other way, and the publisher goes first.
    std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();
    std::shared_ptr<Poco::NotificationQueue> queue = std::make_shared<Poco::NotificationQueue>();
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    std::shared_ptr<FakeSolution> solution = std::make_shared<FakeSolution>();
    std::vector<Posted> posted;
    Poco::NObserver<NotificationCacheSubsystem, MsgNotification> cacheObserver{
        *cache, &NotificationCacheSubsystem::handleNotification};
    Poco::NObserver<Rig, MsgNotification> recorder{*this, &Rig::record};
    NmeaNotificationPublisher publisher{centre, queue, cache.get(), solution};

    Rig() {
        centre->addObserver(cacheObserver);
        centre->addObserver(recorder);
    }
    // The publisher stops first, since its thread could otherwise still post while the observers
    // are being removed. Most tests never start that thread, and one has already stopped it, so
    // stop has to work in those states too.
    ~Rig() {
        publisher.stop();
        centre->removeObserver(recorder);
        centre->removeObserver(cacheObserver);
    }
    // Runs on whichever thread posts and takes no lock, so a test that starts the publisher's
    // thread may read `posted` only after stop. Stamps are kept in microseconds: one second
    // between epochs is a difference of 1000000.
    void record(const Poco::AutoPtr<MsgNotification>& n) {
        posted.push_back({n->getType(), n->getMessage(), n->getTimestamp().epochMicroseconds(),
                          dynamic_cast<const NmeaNotification<27>*>(n.get()) != nullptr});
    }
    // The arrival time given here is not what the tests see as the stamp: that is zero until a ZDA
    // has been fed, then the time of the ZDA.
    void feed(const std::string& text) {
        Poco::AutoPtr<NmeaMsgNotification> s(new NmeaMsgNotification(text, Poco::Timestamp()));
        publisher.publish(*s);
    }
    // Returns the last text posted, or an empty string when the sentence was dropped. The tests
    // that use it feed no ZDA, so the stamp stays zero and repeated sentences of a kind are not
    // joined. If the sentence closed an epoch, the last text would be the marker's empty one.
    std::string rewritten(const std::string& text) {
        posted.clear();
        feed(text);
        return posted.empty() ? std::string() : posted.back().text;
    }
};

// Two ZDA sentences one second apart, enough to move the publisher from one epoch to the next.
const std::string kZda = withChecksum("$GPZDA,120000.00,17,12,2026,00,00");
const std::string kZda2 = withChecksum("$GPZDA,120001.00,17,12,2026,00,00");

}  // namespace

TEST(NmeaPublisher, JoinsSentencesOfAKindWithinTheEpoch) {
    Rig rig;
    const std::string g1 = withChecksum("$GPGSV,3,1,11"), g2 = withChecksum("$GPGSV,3,2,11"),
                      g3 = withChecksum("$GPGSV,3,3,11");
    rig.feed(g1);  // before any ZDA: zero stamp, never joined
    rig.feed(g2);
    ASSERT_EQ(rig.posted.size(), 2u);
    EXPECT_EQ(rig.posted[1].text, g2);
    EXPECT_EQ(rig.posted[1].stamp, 0);

    // The ZDA is posted too, at index 2 after the two unjoined sentences, so the three GSV parts
    // land at 3, 4 and 5.
    rig.feed(kZda);
    rig.feed(g1);
    rig.feed(g2);
    rig.feed(g3);
    ASSERT_EQ(rig.posted.size(), 6u);
    const long long epoch = rig.posted[2].stamp;
    EXPECT_NE(epoch, 0);
    EXPECT_EQ(rig.posted[2].type, 1u);
    EXPECT_EQ(rig.posted[3].text, g1);
    // The join grows with each part: the second post carries parts one and two, the third all
    // three. An observer that keeps only the latest GSV therefore has everything received so far
    // in the epoch.
    EXPECT_EQ(rig.posted[4].text, g1 + g2);
    EXPECT_EQ(rig.posted[5].text, g1 + g2 + g3);
    EXPECT_EQ(rig.posted[5].type, 18u);
    EXPECT_EQ(rig.posted[5].stamp, epoch);

    rig.feed(kZda2);  // a new epoch starts a new join
    rig.feed(g1);
    EXPECT_EQ(rig.posted.back().text, g1);
    EXPECT_EQ(rig.posted.back().stamp, epoch + 1000000);

    // Dropped means that nothing is posted at all, neither the raw text nor an empty notification.
    rig.posted.clear();
    rig.feed(withChecksum("$GNGGA,1,2"));  // other talkers are dropped
    rig.feed(withChecksum("$GPXYZ,1"));    // unknown kinds too
    EXPECT_TRUE(rig.posted.empty());
}

TEST(NmeaPublisher, AnEpochEndingInPartsGetsOneMarkerAfterTheLastPart) {
    Rig rig;
    // Makes GSV the kind that closes the epoch. As GSV comes in parts, the marker has to wait for
    // the part whose number equals the total, such as 3 of 3.
    EpochUtil::getInstance().addMessageToEpoch(util::notification::NMEA_GSV, 1000);
    rig.feed(kZda);
    const struct {
        std::vector<std::string> parts;
        std::size_t markerAfter;  // parts before the one marker
    } cases[] = {
        {{"$GPGSV,3,1,11,01", "$GPGSV,3,2,11,02", "$GPGSV,3,3,11,03"}, 3},
        {{"$GPGSV,1,1,00"}, 1},
        // Part numbers that cannot be read end the epoch as any other sentence does.
        {{"$GPGSV,x,1,11"}, 1},
    };
    // The cases share one rig and one ZDA, so the later ones run under a stamp whose epoch has
    // already been closed once, and still each expects a marker of its own.
    for (const auto& c : cases) {
        rig.posted.clear();
        for (const auto& p : c.parts)
            rig.feed(withChecksum(p));
        std::vector<std::size_t> markers;
        for (std::size_t i = 0; i < rig.posted.size(); ++i)
            if (rig.posted[i].marker)
                markers.push_back(i);
        ASSERT_EQ(markers.size(), 1u) << c.parts[0];
        // Each part gives one post, so the marker's index equals the number of parts before it:
        // three parts take 0 to 2 and the marker is at 3.
        EXPECT_EQ(markers[0], c.markerAfter) << c.parts[0];
    }
    // The singleton outlives the test; left in, GSV would go on closing epochs and add markers to
    // the posts of later tests.
    EpochUtil::getInstance().removeMessageFromEpoch(util::notification::NMEA_GSV, 1000);
}

TEST(NmeaPublisher, EpochMarkerFollowsTheLastSentenceOfTheEpoch) {
    Rig rig;
    EpochUtil::getInstance().addMessageToEpoch(util::notification::NMEA_GSA, 1000);
    rig.feed(kZda);
    // Forgets the ZDA, so that index 0 is the GSA and index 1 the marker.
    rig.posted.clear();
    rig.feed(withChecksum("$GPGSA,A,3"));
    // Taken out before the checks, because a failing ASSERT returns from the test at once and
    // would leave the kind registered.
    EpochUtil::getInstance().removeMessageFromEpoch(util::notification::NMEA_GSA, 1000);
    ASSERT_EQ(rig.posted.size(), 2u);
    EXPECT_FALSE(rig.posted[0].marker);
    EXPECT_TRUE(rig.posted[1].marker);
    EXPECT_EQ(rig.posted[1].type, 0u);
    EXPECT_TRUE(rig.posted[1].text.empty());
    // The marker belongs to the epoch it closes, so it has to carry the same stamp as the sentence
    // before it.
    EXPECT_EQ(rig.posted[1].stamp, rig.posted[0].stamp);
}

TEST(NmeaPublisher, AnEpochWhoseClosingKindNeverComesIsClosedWhenTheNextBegins) {
    using namespace util::notification;
    Rig rig;
    // HDT closes the epoch by its number, but a single-antenna module sends none.
    EpochUtil::getInstance().addMessageToEpoch(NMEA_GGA, 1000);
    // With both kinds registered, GGA alone no longer closes the epoch: the publisher keeps
    // waiting for HDT.
    EpochUtil::getInstance().addMessageToEpoch(NMEA_HDT, 1000);
    const std::string gga = withChecksum("$GPGGA,120000.00,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.9,M,,");
    rig.feed(kZda);
    rig.feed(gga);
    rig.feed(kZda);  // the same epoch stamped again closes nothing
    const long long first = rig.posted.front().stamp;
    for (const auto& p : rig.posted)
        EXPECT_FALSE(p.marker);
    // The later stamp shows that the first epoch is over. Its marker goes out before this ZDA is
    // posted and still carries the first epoch's stamp.
    rig.feed(kZda2);
    rig.feed(gga);
    rig.feed(withChecksum("$GPHDT,90.0,T"));  // when it does come, it closes its own epoch
    // Begins a third epoch only to show that the second, already closed by its HDT, gets no late
    // marker as well.
    rig.feed(withChecksum("$GPZDA,120002.00,17,12,2026,00,00"));
    EpochUtil::getInstance().removeMessageFromEpoch(NMEA_HDT, 1000);
    EpochUtil::getInstance().removeMessageFromEpoch(NMEA_GGA, 1000);
    std::vector<std::pair<unsigned, long long>> seen;
    // Reduces each post to kind and stamp, with 0 for a marker, so that one comparison covers both
    // the order and the epoch of each.
    for (const auto& p : rig.posted)
        seen.emplace_back(p.marker ? 0u : p.type, p.stamp);
    const long long second = first + 1000000, third = first + 2000000;
    const std::vector<std::pair<unsigned, long long>> expected = {
        {NMEA_ZDA, first},  {NMEA_GGA, first},  {NMEA_ZDA, first}, {0, first},  // the late marker
        {NMEA_ZDA, second}, {NMEA_GGA, second}, {NMEA_HDT, second}, {0, second},
        {NMEA_ZDA, third},  // no second marker for the closed epoch
    };
    EXPECT_EQ(seen, expected);
}

TEST(NmeaPublisher, RewritesGga) {
    Rig rig;
    // Worked through: 0.8 rad is 45.8366236 degrees, or 45 degrees and 50.1974166 minutes, printed
    // 4550.1974166. The longitude of -0.02 rad becomes 00108.7549354 with W for the sign. The
    // height is above the geoid: 100.5 less the sentence's own separation of 48.2 gives 52.3000.
    const std::string original =
        withChecksum("$GPGGA,123519.00,4807.0380000,N,01131.0000000,E,1,08,0.9,545.4,M,48.2,M,,");
    EXPECT_EQ(rig.rewritten(original),
              withChecksum("$GPGGA,123519.00,4550.1974166,N,00108.7549354,W,4,12,0.9,52.3000,M,48.2,M,,"));

    // An unusable height empties both the value and its unit, while the position and quality stay.
    // The separation is passed on as it came, even when it is not a number.
    rig.solution->alt = NAN;
    rig.solution->sv = 7;
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGGA,1,a,N,b,E,1,08,0.9,545.4,M,xx,M,,")),
              withChecksum("$GPGGA,1,4550.1974166,N,00108.7549354,W,4,7,0.9,,,xx,M,,"));

    // The height is usable again, so its empty field in the next result comes from the missing
    // position alone.
    rig.solution->alt = 100.5;
    rig.solution->lat = 0;  // no position yet
    // A null fix: no quality and no height without a place.
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGGA,1,a,N,b,E,1,08,0.9,545.4,M,geoid,M,,")),
              withChecksum("$GPGGA,1,,,,,0,7,0.9,,,geoid,M,,"));

    // Minutes that print as 60 carry into the degrees.
    rig.solution->lat = 45.99999999999 / 57.29577951308232;
    rig.solution->lon = 0.02;
    // The latitude's minutes are 59.9999999994, which seven decimals round to 60.0000000; without
    // the carry the field would read 4560.0000000, not a valid angle. The empty separation takes
    // nothing off the height, so the full 100.5 is printed.
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGGA,1,a,N,b,E,1,08,0.9,545.4,M,,M,,")),
              withChecksum("$GPGGA,1,4600.0000000,N,00108.7549354,E,4,7,0.9,100.5000,M,,M,,"));

    // Solution types the table maps to quality 0, and short sentences, pass unchanged.
    for (unsigned type : {0u, 25u}) {
        // 25 lies beyond the range the source promises, so the lookup has to cope with numbers
        // past the end of the table.
        rig.solution->solType = type;
        EXPECT_EQ(rig.rewritten(original), original) << type;
    }
    // Back to a type that is rewritten, so that the short sentence passes unchanged because of its
    // length and not its quality.
    rig.solution->solType = 4;
    const std::string shortGga = withChecksum("$GPGGA,1,2,3");
    EXPECT_EQ(rig.rewritten(shortGga), shortGga);
}

// GPS time of day of 12:00:00 UTC with the default 18 leap seconds.
constexpr std::int64_t kNoonGps = 12 * 3600000LL + 18000;

// The mode follows the type, R for 4 and A otherwise, so a rewritten GLL or RMC shows by its last
// field which epoch it took.
EpochSolution epochAt(std::int64_t t, double lat, unsigned type) {
    EpochSolution e;
    e.gpsMsOfDay = t;
    e.lat = lat;
    e.lon = 0.2;
    e.alt = 50;
    e.numberSV = 9;
    e.solutionType = type;
    e.sog = 0.5f;
    e.mode = type == 4 ? "R" : "A";
    return e;
}

// Position sentences take the solution of their own epoch, not the newest one.
TEST(NmeaPublisher, PositionSentencesTakeTheirOwnEpochsSolution) {
    Rig rig;
    EpochSolutions epochs;
    // From here the fake answers by time. The getters still return its own fields, which are the
    // newest values the fallback cases expect.
    rig.solution->epochs = &epochs;
    epochs.record(epochAt(kNoonGps, 0.7, 1));
    epochs.record(epochAt(kNoonGps + 1000, 0.8, 4));  // the newest, as the latest values say
    // The sentence's UTC time is turned into GPS time of day before the lookup: 12:00:00 is
    // 43200000 ms, plus 18000 for the leap seconds gives 43218000, the first record. Its 0.7 rad
    // prints as 4006.4227395; the newer 0.8 would have given 4550.1974166.
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGGA,120000.00,a,N,b,E,1,08,0.9,545.4,M,0,M,,")),
              withChecksum("$GPGGA,120000.00,4006.4227395,N,01127.5493542,E,1,9,0.9,50.0000,M,0,M,,"));
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGLL,4916.45,N,12311.12,W,120000.00,A,R")),
              withChecksum("$GPGLL,4006.4227395,N,01127.5493542,E,120000.00,A,A"));
    // The speed comes from the same epoch: 0.5 m/s is 0.9719 knots.
    EXPECT_EQ(rig.rewritten(withChecksum("$GPRMC,120000.00,A,2,N,3,E,4,5.0,6,7,W,R")),
              withChecksum("$GPRMC,120000.00,A,4006.4227395,N,01127.5493542,E,0.9719,5.000,6,7.000,W,A"));
    // An epoch the source skipped, or a sentence without a time: the newest values.
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGLL,4916.45,N,12311.12,W,115959.00,A,A")),
              withChecksum("$GPGLL,4550.1974166,N,00108.7549354,W,115959.00,A,R"));
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGGA,,a,N,b,E,1,08,0.9,545.4,M,0,M,,")),
              withChecksum("$GPGGA,,4550.1974166,N,00108.7549354,W,4,12,0.9,100.5000,M,0,M,,"));
}

// A sentence that comes before its epoch's solution waits for it; one whose epoch the source has
// passed, or that lies between the recorded epochs, does not.
TEST(NmeaPublisher, EpochSolutionsWaitOnlyForAnEpochStillToCome) {
    EpochSolutions epochs;
    // The five minutes are far longer than the test should take, so a lookup that waited when it
    // should not would show as a stalled run.
    EXPECT_FALSE(epochs.at(kNoonGps, std::chrono::minutes(5)));  // nothing recorded: no source
    epochs.record(epochAt(kNoonGps, 0.7, 1));
    std::optional<EpochSolution> got;
    // The record below may come before or after this thread starts to wait. Both orders have to
    // give the epoch: it is either found at once or the wait is woken by the record.
    std::thread nmea([&] { got = epochs.at(kNoonGps + 1000, std::chrono::minutes(5)); });
    epochs.record(epochAt(kNoonGps + 1000, 0.8, 4));
    // The join also orders the write to `got` before the reads below.
    nmea.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->lat, 0.8);
    epochs.record(epochAt(kNoonGps + 3000, 0.9, 4));
    EXPECT_FALSE(epochs.at(kNoonGps + 2000, std::chrono::minutes(5)));  // skipped
    // The epochs so far lie on whole seconds, so a time 200 ms after the newest is not one the
    // source will produce, although it is still ahead.
    EXPECT_FALSE(epochs.at(kNoonGps + 3200, std::chrono::minutes(5)));  // between epochs
    ASSERT_TRUE(epochs.at(kNoonGps, std::chrono::minutes(5)));          // kept for a while
    EXPECT_EQ(epochs.at(kNoonGps, std::chrono::minutes(5))->lat, 0.7);
    // Across midnight.
    epochs.record(epochAt(86400000 - 1000, 0.1, 4));
    // The time of day starts again at 0, and this record has to count as one second after
    // 86399000, not as almost a day before it.
    epochs.record(epochAt(0, 0.2, 4));
    ASSERT_TRUE(epochs.at(86399000, std::chrono::minutes(5)));
    // Numerically 86398000 is ahead of the newest time, 0, yet it has been passed. A plain
    // comparison would wait here for the whole five minutes.
    EXPECT_FALSE(epochs.at(86398000, std::chrono::minutes(5)));
}

TEST(NmeaPublisher, GgaQualityTable) {
    Rig rig;
    const std::string original = withChecksum("$GPGGA,1,a,N,b,E,1,08,0.9,545.4,M,0,M,,");
    const struct {
        unsigned type;
        const char* quality;
    } cases[] = {{1, "1"}, {3, "5"}, {4, "4"}, {9, "8"}, {17, "4"}, {18, "2"}};
    for (const auto& c : cases) {
        rig.solution->solType = c.type;
        std::string out = rig.rewritten(original);
        // Cuts off the six fields before the quality, from the address to the E of the longitude,
        // so the seventh is now at the front.
        for (int field = 0; field < 6; ++field)
            out.erase(0, out.find(',') + 1);
        EXPECT_EQ(out.substr(0, out.find(',')), c.quality) << c.type;
    }
}

TEST(NmeaPublisher, RewritesRmcThenVtgWithItsCourse) {
    Rig rig;
    const std::string vtg = withChecksum("$GPVTG,054.7,,034.4,,005.5,,010.2,,A");
    // The course comes from the last RMC and not from the VTG's own 054.7, so it is empty until
    // one has been seen. The speed of 1 m/s fills both fields, as 1.9438 knots and 3.6000 km/h;
    // the magnetic course of the module is kept and only printed anew.
    EXPECT_EQ(rig.rewritten(vtg), withChecksum("$GPVTG,,T,34.400,M,1.9438,N,3.6000,K,R"));  // no RMC yet

    EXPECT_EQ(
        rig.rewritten(withChecksum("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A")),
        withChecksum("$GPRMC,123519,A,4550.1974166,N,00108.7549354,W,1.9438,84.400,230394,3.100,W,R"));
    // The 84.4 of the RMC above was remembered and now fills the course.
    EXPECT_EQ(rig.rewritten(vtg), withChecksum("$GPVTG,84.400,T,34.400,M,1.9438,N,3.6000,K,R"));

    // An empty mode counts as no fix: the mode becomes N and the status V. A speed that is not a
    // number leaves its fields empty instead of printing nan.
    rig.solution->mode = "";
    rig.solution->sog = NAN;
    rig.solution->lat = 0;  // no position yet: the module's place stays
    EXPECT_EQ(rig.rewritten(withChecksum("$GPRMC,1,A,2,N,3,E,4,xx,5,yy,W,A")),
              withChecksum("$GPRMC,1,V,2,N,3,E,,,5,yy,W,N"));
    // The RMC just before had a course that could not be read, and that clears the remembered one;
    // otherwise the old 84.400 would appear here.
    EXPECT_EQ(rig.rewritten(withChecksum("$GPVTG,1,T,x,M,2,N,3,K,A")), withChecksum("$GPVTG,,T,,M,,N,,K,N"));
}

TEST(NmeaPublisher, RewritesGllPositionStatusAndMode) {
    Rig rig;
    // The status is derived from the solution's mode, so the module's V turns into A when the mode
    // is R.
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGLL,4916.45,N,12311.12,W,225444,V,A")),
              withChecksum("$GPGLL,4550.1974166,N,00108.7549354,W,225444,A,R"));
    // Mode N gives status V. One unusable coordinate keeps both of the module's, so a sentence
    // never mixes a latitude and a longitude from different sources.
    rig.solution->mode = "N";
    rig.solution->lon = std::nan("");  // unusable: the module's place stays
    EXPECT_EQ(rig.rewritten(withChecksum("$GPGLL,4916.45,S,12311.12,W,225444,A,A")),
              withChecksum("$GPGLL,4916.45,S,12311.12,W,225444,V,N"));
    // With its mode field empty the sentence passes whole: even the status stays A, although the
    // solution's mode N would make it V.
    const std::string emptyMode = withChecksum("$GPGLL,4916.45,N,12311.12,W,225444,A,");
    EXPECT_EQ(rig.rewritten(emptyMode), emptyMode);
}

TEST(NmeaPublisher, ThreadSurvivesOddInputAndStopsQuietly) {
    Rig rig;
    rig.publisher.start();
    rig.queue->enqueueNotification(new NmeaMsgNotification(kZda, Poco::Timestamp()));
    // Has to be skipped without ending the thread, or the sentences queued after it would never be
    // posted.
    rig.queue->enqueueNotification(new Poco::Notification());  // not a sentence
    rig.queue->enqueueNotification(
        new NmeaMsgNotification(withChecksum("$GPGGA,1,a,N,b,E,1,08,x,y,M,z,M,,"), Poco::Timestamp()));
    rig.queue->enqueueNotification(new NmeaMsgNotification(withChecksum("$GPGSV,1"), Poco::Timestamp()));
    // Waits five seconds at most. An empty queue shows that the last notification was taken, not
    // that it was posted, so `posted` is read only after stop.
    for (int i = 0; i < 500 && rig.queue->size() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rig.publisher.stop();
    // The ZDA, the GGA and the GSV: fields that cannot be read do not stop a sentence from being
    // posted, and the plain notification adds nothing.
    ASSERT_EQ(rig.posted.size(), 3u);
    EXPECT_EQ(rig.posted[2].type, 18u);
}

// Lines the module's sentences may cause in every epoch (another talker, a kind this receiver does
// not publish, GGA before the first fix, fields that do not read): once a stretch, and the count
// once sentences without them have come for a minute.
TEST(NmeaPublisher, LinesEverySentenceMayCauseAreSaidOnceAStretch) {
    testsupport::ManualClock clock;
    struct Case {
        const char* logger;
        const char* text;
        std::string bad;
        bool noPosition;  // the receiver has no position yet while the bad ones come
    };
    const std::string good = withChecksum("$GPGGA,1,a,N,b,E,1,08,0.9,545.4,M,48.2,M,,");
    const std::vector<Case> cases = {
        {"NmeaMsgNotification", "ERROR: Unknown NMEA msg", withChecksum("$GNGGA,1,2"), false},
        {"NmeaNotificationPublisher", "Did not find ID", withChecksum("$GPXYZ,1,2"), false},
        {"NmeaNotificationPublisher", "Invalid coordinates", good, true},
        {"NmeaNotificationPublisher", "Invalid geoidal separation in original GGA",
         withChecksum("$GPGGA,1,a,N,b,E,1,08,0.9,545.4,M,xx,M,,"), false},
        {"NmeaNotificationPublisher", "Failed to parse COG from field value",
         withChecksum("$GPRMC,1,A,2,N,3,E,4,xx,5,yy,W,A"), false},
    };
    // The bad stretch lasts 300 times 100 ms, or 30 s, and the good one 70 s, just past the minute
    // after which the count is logged.
    constexpr int kBad = 300, kGood = 700;  // a sentence every 100 ms
    for (const Case& k : cases) {
        Rig rig;
        testsupport::LogCapture log(k.logger);
        // For the no-position case the bad sentence is the good one; only the latitude of 0 makes
        // it log.
        rig.solution->lat = k.noPosition ? 0 : 0.8;
        for (int i = 0; i < kBad; ++i) {
            rig.feed(k.bad);
            clock.advance(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(log.count(k.text), 1u) << k.text << "\n" << log.all().substr(0, 2000);
        // With a position again, the good sentence causes none of the lines, so the quiet minute
        // can run.
        rig.solution->lat = 0.8;
        for (int i = 0; i < kGood; ++i) {
            rig.feed(good);
            clock.advance(std::chrono::milliseconds(100));
        }
        // The closing line repeats the text of the first and adds the count, hence two matches
        // here and one for the full text below.
        EXPECT_EQ(log.count(k.text), 2u) << k.text << "\n" << log.all().substr(0, 2000);
        EXPECT_EQ(log.count(std::string(k.text) + " (300 times since the first was logged)"), 1u)
            << log.all().substr(0, 2000);
    }
}
