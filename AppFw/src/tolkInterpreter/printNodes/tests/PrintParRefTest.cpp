// /par/ref and /par/ref/avg: stored positions, the module's static position and antenna, and the
// averaging catalogue.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinkedNodesConfig.h"
#include "ScriptedModule.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "tolkInterpreter/printNodes/PrintParRef.h"

namespace {

using namespace tolk::remote::print;

class PrintParRef : public ::testing::Test {
  protected:
    void SetUp() override { linkedtest::loadConfig(); }
    std::string answer(const std::string& path, int verbose = 0) { return linkedtest::printed(term, path, verbose); }
    // Reads the store directly, so a test can tell what a print saved from what it merely
    // answered.
    static std::string stored(const std::string& key) {
        std::string value;
        ConfigUtil::getInstance().getString(key, value);
        return value;
    }
    // The ASSERT needs a function returning void and leaves only this helper when it fails; the
    // calling test goes on.
    static void store(const std::string& key, const std::string& value) {
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0u) << key;
    }

    TestTerminal term;
    printtest::ScriptedModuleApp app;
};

}  // namespace

TEST(RefTexts, GeodeticAndCartesian) {
    // 55.5 gives 30 minutes from 0.5 * 60, and -37.25 gives W with 15 minutes. For 47.123456789,
    // 0.123456789 * 60 = 7.40740734 minutes, and 0.40740734 * 60 = 24.444440 seconds. Latitude has
    // two degree digits and longitude three. Negative zero prints as N and E, so the letter must
    // not follow the sign bit.
    const struct {
        double lat, lon, h;
        const char* text;
    } cases[] = {
        {55.5, -37.25, 123.456, "{W84,N55d30m00.000000s,W037d15m00.000000s,+123.4560}"},
        {-5.25, 7.5, -0.5, "{W84,S05d15m00.000000s,E007d30m00.000000s,-0.5000}"},
        {0.0, 0.0, 0.0, "{W84,N00d00m00.000000s,E000d00m00.000000s,+0.0000}"},
        {-0.0, -0.0, 0.0, "{W84,N00d00m00.000000s,E000d00m00.000000s,+0.0000}"},
        {47.123456789, 8.5, 500.0, "{W84,N47d07m24.444440s,E008d30m00.000000s,+500.0000}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refGeodeticText(c.lat, c.lon, c.h), c.text);
    }
    EXPECT_EQ(refCartesianText(12.5, -3, 0), "{W84,+12.5000,-3.0000,+0.0000}");
}

TEST_F(PrintParRef, StaticPositionFromTheModuleIsStoredWhenItChanged) {
    auto& answers = app.module->answers;
    // The first line echoes the command. In the second, latitude, longitude and height follow two
    // name fields.
    answers["getStaticPosGeodetic"] = {"$R: gspg", "  StaticPosGeodetic, Geodetic1, 55.5, -37.25, 123.456, WGS84"};
    EXPECT_EQ(answer("/par/ref/arp/gps/geo"), "0:{W84,N55d30m00.000000s,W037d15m00.000000s,+123.4560}");
    // This print has a side effect: the position the module reports replaces the stored one.
    EXPECT_EQ(stored("par.ref.arp.gps.geo"), "{W84,N55d30m00.000000s,W037d15m00.000000s,+123.4560}");
    // A short reply or a piece that is not a number: "wrong command", nothing stored.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"$R: gspg"}, {"$R: gspg", "  StaticPosGeodetic, Geodetic1, 1.0, 2.0"},
          {"$R: gspg", "  StaticPosGeodetic, Geodetic1, x, 2.0, 3.0, WGS84"},
          {"$R: gspg", "  StaticPosGeodetic, Geodetic1, 1.0, 2.0q, 3.0, WGS84"}}) {
        // The pieces must be numbers as a whole, so "2.0q" is refused although it starts with one.
        answers["getStaticPosGeodetic"] = bad;
        EXPECT_EQ(answer("/par/ref/arp/gps/geo"), "1:") << bad.back();
    }
    EXPECT_EQ(stored("par.ref.arp.gps.geo"), "{W84,N55d30m00.000000s,W037d15m00.000000s,+123.4560}");

    // The origin means no static position: the stored one is printed and kept.
    answers["getStaticPosCartesian"] = {"$R: gspc", "  StaticPosCartesian, Cartesian1, 0.0000, 0.0000, 0.0000, WGS84"};
    EXPECT_EQ(answer("/par/ref/arp/gps/xyz"), "0:{W84,+6378137.0000,+0.0000,+0.0000}");
    // One coordinate other than zero is enough for the reply to count as a position.
    answers["getStaticPosCartesian"] = {"$R: gspc", "  StaticPosCartesian, Cartesian1, 0.0, -3, 0.0, WGS84"};
    EXPECT_EQ(answer("/par/ref/arp/gps/xyz"), "0:{W84,+0.0000,-3.0000,+0.0000}");
    EXPECT_EQ(stored("par.ref.arp.gps.xyz"), "{W84,+0.0000,-3.0000,+0.0000}");
    EXPECT_EQ(answer("/par/ref/arp/gps/xyz/x"), "3:");
    // The store outlives the test, so both positions are given plain values again for whatever
    // runs next.
    store("par.ref.arp.gps.xyz", "{W84,+6378137.0000,+0.0000,+0.0000}");
    store("par.ref.arp.gps.geo", "{W84,old}");
}

TEST_F(PrintParRef, StoredPositionsAndTheAntenna) {
    EXPECT_EQ(answer("/par/ref/pos", 1),
              "0:={glo={geo={W84,glogeo},xyz={W84,glo}},gps={geo={W84,gps},xyz={W84,+1.0000,+2.0000,+3.0000}}}");
    EXPECT_EQ(answer("/par/ref/arp/glo/xyz"), "0:{arp,glo}");
    EXPECT_EQ(answer("/par/ref/ant/arpoffs"), "0:{0.1000,-0.2000,1.5000}");
    // The verbose print calls the third value dh, while SetParRefAntArpoffs stores its third value
    // under a key ending in du.
    EXPECT_EQ(answer("/par/ref/ant/arpoffs", 1), "0:={de=0.1000,dn=-0.2000,dh=1.5000}");
    EXPECT_EQ(answer("/par/ref/ant/offs"), "0:{0.0000,0.0000,0.0000}");

    // One "gao" line feeds all three leaves: counted from 0, field 5 is the type, 6 the serial
    // number and 7 the setup. The id keeps its quotes and the serial number loses them, and a
    // serial of \"Unknown\" prints as empty. A line that lacks field 7 makes all three leaves
    // answer 1, even those whose own field is present.
    const struct {
        const char* line;
        const char* id;
        const char* sernum;
        const char* setup;
    } cases[] = {
        {"  AntennaOffset, Main, 0.0000, 0.0000, 0.0000, \"TRM57971.00     NONE\", \"Unknown\", 3",
         "0:\"TRM57971.00     NONE\"", "0:", "0:3"},
        {"  AntennaOffset, Main, 0.0, 0.0, 0.0, \"Unknown\", \"12345\", 0", "0:\"Unknown\"", "0:12345", "0:0"},
        // Without the blank the serial number stays as sent.
        {"AntennaOffset,Main,0,0,0,\"a\",\"Unknown\",1", "0:\"a\"", "0:\"Unknown\"", "0:1"},
        {"  AntennaOffset, Main, 0.0, 0.0, 0.0, \"a\", \"b\"", "1:", "1:", "1:"},
    };
    for (const auto& c : cases) {
        app.module->answers["gao"] = {"$R: gao", c.line};
        EXPECT_EQ(answer("/par/ref/ant/id"), c.id) << c.line;
        EXPECT_EQ(answer("/par/ref/ant/sernum"), c.sernum) << c.line;
        EXPECT_EQ(answer("/par/ref/ant/setup"), c.setup) << c.line;
    }
    app.module->answers["gao"] = {"$R: gao"};
    EXPECT_EQ(answer("/par/ref/ant/id"), "1:");
}

TEST_F(PrintParRef, CatalogueSettingsCountsAndDates) {
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/opt", 1), "0:={add=y,del=time,rewrite=y}");
    // All three settings come from this one number; 200 turns them from y, time and y to n, use
    // and n.
    store("par.ref.avg.list.pnts.options", "200");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/opt", 1), "0:={add=n,del=use,rewrite=n}");
    store("par.ref.avg.list.pnts.options", "x");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/opt/add"), "1:");
    store("par.ref.avg.list.pnts.options", "0");

    // The counts fit together: 3 used and 97 free make 100 slots, and 1 automatic and 2 manual
    // make the 3 used ones.
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/count", 1), "0:={auto=1,free=97,manual=2,protect=1,used=3}");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/05/date"), "0:\"25Y08M28D_14h03m27s\"");
    // Times count seconds from the start of 1988, so a stored 0 prints as 1 January of that year.
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/04/date"), "0:\"88Y01M01D_00h00m00s\"");
    store("par.ref.avg.list.pnts._04.time", "later");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/04/date"), "1:");
    store("par.ref.avg.list.pnts._04.time", "0");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/00/auto"), "0:y");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/01/auto"), "0:n");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/02/protect"), "0:y");
    EXPECT_EQ(answer("/par/ref/avg/list/curpnt/id"), "0:P1");

    AsplDot dot;
    // One second before the start of 1988 is the last second of 1987.
    dot.time = -1;
    EXPECT_EQ(dot.getTimeAsString(), "87Y12M31D_23h59m59s");
    // The largest signed 32-bit value, counted from 1988, falls in January 2056. The same moment
    // in Unix seconds is 2715477247, which no longer fits 32 signed bits.
    dot.time = 2147483647;  // past 2038
    EXPECT_EQ(dot.getTimeAsString(), "56Y01M19D_03h14m07s");
}

TEST_F(PrintParRef, DistanceAndListsOnlyWhenNamed) {
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/05/dist"), "0:2.500");
    const std::string slot = answer("/par/ref/avg/list/pnts/05", 1);
    EXPECT_EQ(slot.find("dist"), std::string::npos) << slot;
    EXPECT_NE(slot.find("date=\"25Y08M28D_14h03m27s\""), std::string::npos) << slot;
    // The distance is measured from the stored current point. That text must name W84 and hold
    // exactly three coordinates: another datum or a fourth number answers 1.
    store("par.ref.avg.list.curpnt.pos.xyz", "{WGS,1.0,2.0,5.5}");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/05/dist"), "1:");
    store("par.ref.avg.list.curpnt.pos.xyz", "{W84,1.0,2.0,5.5,6}");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/05/dist"), "1:");
    store("par.ref.avg.list.curpnt.pos.xyz", "{W84,1.0,2.0,5.5}");

    // Slot 00 is the automatic point and 01 is not, so just the first may appear in this list.
    const std::string autoList = answer("/par/ref/avg/list/pnts/auto");
    EXPECT_EQ(autoList.rfind("0:{{", 0), 0u) << autoList;
    EXPECT_NE(autoList.find("pt00"), std::string::npos) << autoList;
    EXPECT_EQ(autoList.find("pt01"), std::string::npos) << autoList;
    const std::string used = answer("/par/ref/avg/list/pnts/used", 1);
    // The verbose form keys the points by their two-digit slot; 00 to 02 appear, which agrees with
    // the count used=3.
    EXPECT_EQ(used.rfind("0:={00={", 0), 0u) << used;
    EXPECT_NE(used.find(",01={"), std::string::npos) << used;
    EXPECT_NE(used.find(",02={"), std::string::npos) << used;
    EXPECT_EQ(used.find("03={"), std::string::npos) << used;

    // A whole print lists the used points and leaves the named-only lists out.
    const std::string all = answer("/par/ref/avg/list/pnts", 1);
    EXPECT_EQ(all.find("auto={{"), std::string::npos) << all;
    EXPECT_EQ(all.find("all="), std::string::npos) << all;
    EXPECT_NE(all.find("used={00={"), std::string::npos) << all;

    // Below "used" only a used slot is reached.
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/used/01/name"), "0:pt01");
    // Slot 05 can be read directly, as its distance above shows, but it is not among the used
    // ones. The slot must also be written with two digits, so "1" does not reach 01.
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/used/05/name"), "1:");
    EXPECT_EQ(answer("/par/ref/avg/list/pnts/used/1/name"), "1:");
}

TEST_F(PrintParRef, WithoutTheAutomaticBaseTheStatusIsLeftOut) {
    EXPECT_EQ(answer("/par/ref/avg/status"), "7:");
    const std::string avg = answer("/par/ref/avg", 1);
    // With status left out, the node must begin with check or list; the test accepts either.
    EXPECT_EQ(avg.rfind("0:={check=", 0) == 0 || avg.rfind("0:={list=", 0) == 0, true) << avg;
    EXPECT_EQ(avg.find("status"), std::string::npos) << avg;
}

TEST_F(PrintParRef, LaserAidValuesAndSitesOfTheTransmitterInUse) {
    EXPECT_EQ(answer("/par/ref/nbeam/vrms"), "0:0.01000");
    EXPECT_EQ(answer("/par/ref/nbeam/hrms"), "0:0.02000");
    // An empty step between two slashes stands for the transmitter in use. Leaving the step out
    // altogether is refused with 3.
    EXPECT_EQ(answer("/par/ref/nbeam//xyz/fix"), "0:{W84,1}");
    EXPECT_EQ(answer("/par/ref/nbeam/xyz/fix"), "3:");
    // The names ending in _v are refused at every place tried here, also below a transmitter and
    // with the path going on.
    for (const char* stored : {"/par/ref/nbeam/vrms_v", "/par/ref/nbeam/1/hrms_v", "/par/ref/nbeam/x/vrms_v/y"}) {
        EXPECT_EQ(answer(stored), "3:") << stored;
    }
    EXPECT_EQ(answer("/par/ref/nbeam/vrms/x"), "3:");
    // The source is asked for the number of the transmitter in use, and the same paths then give
    // that transmitter's values.
    nbeam::setAidSource([] { return 2u; });
    EXPECT_EQ(answer("/par/ref/nbeam/vrms"), "0:0.01500");
    EXPECT_EQ(answer("/par/ref/nbeam/hrms"), "7:");  // never written for this transmitter
    nbeam::setAidSource([] { return 3u; });
    EXPECT_EQ(answer("/par/ref/nbeam//geo/slf"), "0:{W84,4s}");
    // The source is shared by the whole program, so it is emptied here; the lambdas would
    // otherwise act on later prints.
    nbeam::setAidSource({});
    const std::string whole = answer("/par/ref/nbeam", 1);
    EXPECT_EQ(whole.rfind("0:={1={xyz={fix={W84,1},slf={W84,1s}}},", 0), 0u) << whole;
    EXPECT_NE(whole.find(",hrms=0.02000,"), std::string::npos) << whole;
}
