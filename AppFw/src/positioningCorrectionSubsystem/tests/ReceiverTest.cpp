#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Records.h"
#include "ephemeris/SvManager.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/tests/BaseEpochFeed.h"

namespace {

// A module that answers each command with its scripted lines and result, and counts the commands.
struct ScriptedModule : MosaicControllerIF {
    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool) override {
        sent.push_back(command);
        const auto it = answers.find(command);
        replies = it == answers.end() ? std::vector<std::string>{} : it->second;
        return result;
    }
    std::map<std::string, std::vector<std::string>> answers;
    std::vector<std::string> sent;
    int result = 0;
};

util::DateTime at(int h, int m, double s) { return util::DateTime(util::Date(2024, 6, 24), util::Time(h, m, s)); }

}  // namespace

TEST(Receiver, TimeScaleConversions) {
    struct Case {
        int from, to;
        double shift;  // s, with 18 leap seconds
    };
    using R = Receiver;
    const Case cases[] = {
        {R::GPS, R::GLONASS, 10782.0}, {R::GLONASS, R::UTC, -10800.0}, {R::BeiDou, R::Galileo, 14.0},
        {R::Galileo, R::NavIC, 0.0},   {R::UTC, R::BeiDou, 4.0},        {R::GPS, R::UTC, -18.0},
        {R::UTC, R::GPS, 18.0},        {R::GLONASS, R::GPS, -10782.0},  {R::UTC, R::GLONASS, 10800.0},
        {R::Galileo, R::GPS, 0.0},     {R::BeiDou, R::GPS, 14.0},       {R::GPS, R::BeiDou, -14.0},
        {R::GLONASS, R::Galileo, -10782.0}, {R::NavIC, R::BeiDou, -14.0}, {R::BeiDou, R::GLONASS, 10796.0},
        {R::UTC, R::UTC, 0.0},
    };
    const util::DateTime t = at(12, 0, 0.0);
    for (const Case& k : cases) {
        const util::DateTime r = Receiver::time2time(t, k.from, k.to, 18);
        EXPECT_NEAR(t.secondsTo(r), k.shift, 1e-9) << k.from << " -> " << k.to;
        // And back again.
        EXPECT_NEAR(r.secondsTo(Receiver::time2time(r, k.to, k.from, 18)), -k.shift, 1e-9) << k.from << " <- " << k.to;
    }
}

TEST(Receiver, GlonassNumbersSignalsAndActualTime) {
    auto store = std::make_shared<SvEphManager>(100);
    Receiver r(store);
    EXPECT_FALSE(r.hasActualTime());
    r.setActualTime(at(1, 2, 3.0));
    EXPECT_TRUE(r.hasActualTime());
    EXPECT_EQ(r.actualTime(), at(1, 2, 3.0));
    EXPECT_EQ(r.timeScale(), 0);

    // No frequency numbers known: nothing is chosen; without a store none is found.
    r.updateUsedGlo({3, 7});
    EXPECT_EQ(r.getUsedGloNum(-2), 0);
    int k = 99;
    EXPECT_FALSE(r.getGloFreq(3, k));
    Receiver none(nullptr);
    EXPECT_FALSE(none.getGloFreq(3, k));
    none.updateUsedGlo({3});
    EXPECT_EQ(none.getUsedGloNum(-2), 0);

    for (int s : {0, 1, 2, 3, 4, -1}) {
        r.setUseSignal(s, true);
        EXPECT_EQ(r.isUseSignal(s), s >= 0 && s < 4) << s;
    }
    r.setUseSignal(1, false);
    EXPECT_FALSE(r.isUseSignal(1));
    EXPECT_FALSE(r.ignoreSnr());
}

// The module's antenna reply: offsets and pattern values per band between the band's tags; angles
// that are not 0, 5, ..., 90 stay in the working map only; a closing tag of the band not being
// read is ignored.
TEST(Receiver, AntennaByTypeReadsTheModulesReply) {
    ScriptedModule m;
    Receiver r(nullptr);
    r.setModuleInterface(&m);
    const std::string name = "TRM59800.00     SCIS";
    m.answers["lai,\"" + name + "\""] = {
        "$R: lai",
        "<antenna>",
        "<L1>",
        "  <offset north=\"0.1\" east=\"0.2\" up=\"0.3\"/>",
        "  <phase angle=\"0\" value=\"1.5\"/>",
        "  <phase angle=\"7\" value=\"9.0\"/>",
        "  <phase angle=\"90\" value=\"-2.25\"/>",
        "</L2>",
        "</L1>",
        "<L2>",
        "  <offset north=\"-0.4\" east=\"0.5\" up=\"60.1\"/>",
        "  <phase angle=\"45\" value=\"0.75\"/>",
        "  <phase angle=\"45\" value=\"0.5\"/>",
        "</L2>",
        "</antenna>",
    };
    ASSERT_TRUE(r.setAntennaByType(2, name.c_str()));
    const AntennaRecord* a = r.antenna(2);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, name.c_str());
    const double l1Offset[3] = {0.1, 0.2, 0.3}, l2Offset[3] = {-0.4, 0.5, 60.1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(a->l1Offset[i], l1Offset[i]);
        EXPECT_DOUBLE_EQ(a->l2Offset[i], l2Offset[i]);
    }
    for (int i = 0; i < 19; ++i) {
        EXPECT_DOUBLE_EQ(a->l1Pattern[i], i == 0 ? 1.5 : i == 18 ? -2.25 : 0.0) << i;
        EXPECT_DOUBLE_EQ(a->l2Pattern[i], i == 9 ? 0.5 : 0.0) << i;
    }
    // The same index and name again: no command.
    ASSERT_EQ(m.sent.size(), 1u);
    EXPECT_TRUE(r.setAntennaByType(2, name.c_str()));
    EXPECT_EQ(m.sent.size(), 1u);
    // Another name on the index: asked, and the record replaced (no lines: a zeroed record).
    EXPECT_TRUE(r.setAntennaByType(2, "LEIAR25.R4      LEIT"));
    EXPECT_EQ(m.sent.size(), 2u);
    EXPECT_STREQ(r.antenna(2)->name, "LEIAR25.R4      LEIT");
    EXPECT_EQ(r.antenna(2)->l1Offset[2], 0.0);
}

TEST(Receiver, AntennaByTypeFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> reply;
        int result;
        bool ok;
        int commands;  // sent
    };
    const Case cases[] = {
        {"module error", {}, 1, false, 1},
        {"time-out", {"<L1>"}, 10, false, 1},
        {"two offsets", {"<L1>", "<offset north=\"0.1\" east=\"0.2\"/>", "</L1>"}, 0, false, 1},
        {"no digits", {"<L1>", "<offset north=\"x\" east=\"0.2\" up=\"0.3\"/>", "</L1>"}, 0, false, 1},
        {"angle out of range", {"<phase angle=\"99999999999\" value=\"1\"/>"}, 0, false, 1},
        {"phase without value", {"<phase angle=\"5\"/>"}, 0, false, 1},
        {"nothing that matches", {"hello", "world"}, 0, true, 1},
    };
    for (const Case& k : cases) {
        ScriptedModule m;
        m.result = k.result;
        m.answers["lai,\"ANT\""] = k.reply;
        Receiver r(nullptr);
        r.setModuleInterface(&m);
        EXPECT_EQ(r.setAntennaByType(1, "ANT"), k.ok) << k.name;
        EXPECT_EQ(r.antenna(1) != nullptr, k.ok) << k.name;
        EXPECT_EQ(static_cast<int>(m.sent.size()), k.commands) << k.name;
    }
}

// A name is the base station's text: a double quote would end the module's argument, control and
// non-ASCII bytes are no antenna type. Nothing is sent or stored. A 25-character name is sent
// whole but kept to 20 characters, so it is asked again each time.
TEST(Receiver, AntennaNamesThatAreNotSent) {
    ScriptedModule m;
    Receiver r(nullptr);
    r.setModuleInterface(&m);
    for (const char* name : {"ANT\",reset", "ANT\r\nexe", "ANT\x7f", "ANT\xc3\xa9"}) {
        EXPECT_FALSE(r.setAntennaByType(4, name)) << name;
        EXPECT_EQ(r.antenna(4), nullptr);
    }
    EXPECT_TRUE(m.sent.empty());

    const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    EXPECT_TRUE(r.setAntennaByType(4, longName.c_str()));
    EXPECT_TRUE(r.setAntennaByType(4, longName.c_str()));
    ASSERT_EQ(m.sent.size(), 2u);
    EXPECT_EQ(m.sent[0], "lai,\"" + longName + "\"");
    EXPECT_STREQ(r.antenna(4)->name, "ABCDEFGHIJKLMNOPQRST");
}

// The epoch of a base buffer is current only once an actual time is known; rebuilt times land
// within 12 h of it, in the system's own scale.
TEST(Receiver, CurrentEpochAndRestoredTimes) {
    Receiver r(nullptr);
    EXPECT_EQ(r.getRoverMeasTime(CpdSv::GPS), -1);
    EXPECT_EQ(r.setBuffer(2), -1);  // nothing waits in the buffer
    EXPECT_FALSE(r.hasEpoch());
    r.setActualTime(testrec::gpsAt(2150, 86400.0 - 10.0));  // Monday 23:59:50 GPS
    EXPECT_TRUE(r.hasEpoch());
    EXPECT_EQ(r.setBuffer(-1), -1);
    EXPECT_FALSE(r.hasEpoch());
    RcvTimeScales::setGPS_UTC(18);

    EXPECT_EQ(r.getRoverMeasTime(CpdSv::GPS), 86390000);
    EXPECT_EQ(r.getRoverMeasTime(CpdSv::GLONASS), (86390000 + 10782000) % 86400000);
    EXPECT_EQ(r.getRoverMeasTime(CpdSv::Galileo), -1);

    struct Case {
        int ms, sys;
        double fromActual;  // s, in the system's scale
    };
    const Case cases[] = {
        {86390000, CpdSv::GPS, 0.0},
        {5000, CpdSv::GPS, 15.0},                              // after midnight: the next day
        {86390000 + 86400000, CpdSv::QZSS, 0.0},               // taken modulo one day
        {86390000 - 43100000, CpdSv::GPS, -43100.0},           // less than 12 h back: the same day
        {(86390000 + 10782000) % 86400000, CpdSv::GLONASS, 0.0},
        {86390000 - 14000 + 2000, CpdSv::BeiDou, 2.0},
    };
    for (const Case& k : cases) {
        const int scale = k.sys == CpdSv::GLONASS ? Receiver::GLONASS
                          : k.sys == CpdSv::BeiDou ? Receiver::BeiDou
                                                   : Receiver::GPS;
        const util::DateTime actual = Receiver::time2time(r.actualTime(), Receiver::GPS, scale, 18);
        EXPECT_NEAR(actual.secondsTo(r.restoreTime(k.ms, k.sys)), k.fromActual, 1e-6) << k.ms << " " << k.sys;
    }
    r.setActualTime(testrec::gpsAt(2150, 86400.0 + 5.0));  // Tuesday 00:00:05
    EXPECT_NEAR(r.actualTime().secondsTo(r.restoreTime(86395000, CpdSv::GPS)), -10.0, 1e-6);
}

// A base epoch packed from the buffer: the observation time, station data and observations of the
// measurement layer, the buffer's antenna on every band (L2's on L3), the base's dynamics, leap
// seconds of the receiver, and satellite states at emission time for the satellites that have a
// pseudorange and an ephemeris.
TEST(Receiver, PackObsFillsTheBaseEpoch) {
    using namespace testrec;
    auto store = std::make_shared<SvEphManager>(2);
    store->put(7, gpsRecord());
    store->approximation(gpsAt(2150, 7200), SAT_GPS);
    Receiver r(store);
    ScriptedModule m;
    m.answers["lai,\"ANT\""] = {"<L1>", "<offset n=\"1\" e=\"2\" u=\"3\"/>", "</L1>",
                                "<L2>", "<offset n=\"4\" e=\"5\" u=\"6\"/>", "<phase a=\"5\" v=\"0.5\"/>", "</L2>"};
    r.setModuleInterface(&m);
    RcvTimeScales::setGPS_UTC(18);

    RecState empty;
    r.packObs(empty);  // no buffer selected: reset and nothing else
    EXPECT_FALSE(empty.hasData);
    EXPECT_EQ(empty.towMs, -1);

    RecState base;
    base.year = 2021;
    base.month = 3;
    base.day = 22;
    base.msOfDay = 7300000;
    base.towMs = 7300000;
    base.physStationId = 12;
    base.pos.posValid = true;
    base.pos.xyz = Vect3d(-3947762.0, 3364400.0, 3699428.0);
    base.numSat = 3;
    base.sysStart[1] = base.sysStart[2] = base.sysStart[3] = 3;
    const int numbers[3] = {7, 9, 11};
    for (int i = 0; i < 3; ++i) {
        SatObsState& s = base.sat[i];
        s.reset();
        s.sv = numbers[i];
        s.system = 5;
        s.valid = true;
        s.pr[1] = 21000000.0 + i;
        s.prState[1] = i == 2 ? 0 : 1;  // present counts, even when not to be used
    }
    base.fillInd();

    const util::DateTime t = gpsAt(2150, 7300);
    r.setActualTime(t.addSeconds(0.4));
    ASSERT_TRUE(r.setAntennaByType(0, "ANT"));
    ASSERT_TRUE(publishBaseEpoch(r, base, true));
    RecState e;
    e.antenna.pco[0][0] = 99.0;
    r.packObs(e);
    ASSERT_TRUE(e.hasData);
    EXPECT_EQ(e.msOfDay, 7300000);
    EXPECT_EQ(e.towMs, 7300000);
    EXPECT_EQ(e.year, t.date().year());
    EXPECT_EQ(e.physStationId, 12);
    EXPECT_DOUBLE_EQ(e.pos.xyz.x, base.pos.xyz.x);
    EXPECT_EQ(e.numSat, 3);
    EXPECT_EQ(e.dynamics, 'D');
    EXPECT_EQ(e.developer, 0);
    EXPECT_EQ(e.leapSeconds, 18);
    for (int band = 0; band < 3; ++band) {
        EXPECT_DOUBLE_EQ(e.antenna.pco[band][2], band == 0 ? 3.0 : 6.0) << band;
        EXPECT_DOUBLE_EQ(e.antenna.pcv[band][1], band == 0 ? 0.0 : 0.5) << band;
    }

    // Satellite 7 at emission: the store's orbit at t - range/c - clock bias, not at t.
    ASSERT_TRUE(e.sat[0].svPosValid);
    SvClockOut clock;
    SvPosOut at, atT;
    const util::DateTime emission = t.addSeconds(-21000000.0 / kSpeedOfLight);
    ASSERT_EQ(store->svClock(SAT_GPS, 7, emission, clock, -1), 0);
    ASSERT_EQ(store->svPos(SAT_GPS, 7, emission.addSeconds(-clock.bias), at, clock.iod), 0);
    ASSERT_EQ(store->svPos(SAT_GPS, 7, t, atT, clock.iod), 0);
    EXPECT_NEAR(e.sat[0].svPos[0], at.pos[0], 1e-6);
    EXPECT_GT(std::fabs(e.sat[0].svPos[0] - atT.pos[0]) + std::fabs(e.sat[0].svPos[1] - atT.pos[1]), 50.0);
    EXPECT_NEAR(e.sat[0].dtsv, (clock.bias + clock.relCor) * kSpeedOfLight, 1e-6);
    EXPECT_EQ(e.sat[0].iod, clock.iod);
    EXPECT_FALSE(e.sat[1].svPosValid);  // no ephemeris
    EXPECT_FALSE(e.sat[2].svPosValid);  // no pseudorange

    // Without a base epoch from the layer the state stays reset.
    r.setBuffer(-1);
    r.packObs(e);
    EXPECT_FALSE(e.hasData);
    EXPECT_EQ(e.antenna.pco[1][2], 0.0);

    SvPosDataOut out;
    out.clkExtra = 5.0;
    out.extraFlag = true;
    EXPECT_EQ(r.svPosBroadcast(SAT_GPS, 9, t, Receiver::GPS, out, -1), 1);
    EXPECT_EQ(out.clkExtra, 0.0);
    EXPECT_FALSE(out.extraFlag);
    // No travel time: at t less the clock's offset.
    EXPECT_EQ(r.svPosBroadcast(SAT_GPS, 7, t, Receiver::GPS, out, -1), 0);
    ASSERT_EQ(store->svClock(SAT_GPS, 7, t, clock, -1), 0);
    ASSERT_EQ(store->svPos(SAT_GPS, 7, t.addSeconds(-clock.bias), atT, clock.iod), 0);
    EXPECT_NEAR(out.position[0], atT.pos[0], 1e-6);
}
