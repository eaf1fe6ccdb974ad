/*
 * Checks how the rover and base PPP parameter objects bound, store, print and reload their values,
 * and how mode strings switch them on and off. The shipped configuration is loaded once for the
 * suite into ConfigUtil, which the tests share, so a value written by one test is still there for
 * the next. The comparison with the shipped values therefore has to run before the tests that
 * write. The last two tests follow a seed position from its text to earth-centred coordinates and
 * back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "config/ConfigUtil.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "positioningCorrectionSubsystem/tests/TestConfigStore.h"
#include "TestSupport.h"

namespace {

std::string shippedTolk() {
    std::ifstream in(std::string(ZEK_SHIPPED_CONFIG_DIR) + "/DefTolkConfig.xml");
    return testsupport::readRest(in);
}

class PppParamsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testconfig::load("pppparams", shippedTolk()); }
    // A missing key gives a marker text, so it can be told from a key that holds an empty string.
    static std::string stored(const std::string& key) {
        std::string text;
        return ConfigUtil::getInstance().getString(key, text) == 0 ? text : "<none>";
    }
    static int set(ppp::PppParams& p, const std::string& name, const tolk::type& v) {
        // No expected code is -1, so a setPar that leaves err unwritten fails the comparison.
        int err = -1;
        p.setPar(name, v, err);
        return err;
    }
    // Joins return code and text, as in "0:15.000000". The last + takes out by reference and reads
    // it only after printPar has filled it.
    static std::string print(ppp::PppParams& p, const std::string& name) {
        std::string out;
        return std::to_string(p.printPar(name, out)) + ":" + out;
    }
};

TEST_F(PppParamsTest, EveryNameShipsWithItsResetValue) {
    ppp::PppRoverParams rover;
    ppp::PppBaseParams base;
    // The casts give both list entries one pointer type; without them the loop's list has no
    // common type to deduce.
    for (ppp::PppParams* p : {static_cast<ppp::PppParams*>(&rover), static_cast<ppp::PppParams*>(&base)}) {
        ppp::PppParams& fresh = *p;
        const std::vector<std::string> names = fresh.names();
        // Keeps the loop below from passing on an empty or badly shortened list.
        ASSERT_GE(names.size(), 40u);
        for (const std::string& n : names) {
            const std::string key = fresh.keyOf(n);
            ASSERT_NE(stored(key), "<none>") << key;
            // The stored text reads back as the reset value prints.
            std::string printed;
            ASSERT_EQ(fresh.printPar(n, printed), 0) << n;
            const std::string s = stored(key);
            char* end = nullptr;
            const double a = std::strtod(s.c_str(), &end);
            // Numbers are compared by value only if the whole stored text parses and the print has
            // a decimal point, so a stored "15" matches "15.000000". Integers, words and lists
            // must match as text.
            const bool numeric = end != s.c_str() && *end == '\0' && printed.find('.') != std::string::npos;
            if (numeric)
                EXPECT_NEAR(a, std::strtod(printed.c_str(), nullptr), 1e-9) << key;
            else
                EXPECT_EQ(s, printed) << key;
        }
    }
    // Slashes become dots, and a numeric part gets an underscore in front, as an XML element name
    // can't start with a digit. The two objects differ in prefix, so they never share a key.
    EXPECT_EQ(rover.keyOf("snr/gps/0"), "par.pos.ppp.snr.gps._0");
    EXPECT_EQ(base.keyOf("meteo/temp"), "par.pos.pppb.meteo.temp");
}

TEST_F(PppParamsTest, SetsBoundsErrorsAndPrints) {
    ppp::PppRoverParams p;
    struct Case {
        const char* name;
        tolk::type value;
        int err;
        const char* printed;  // afterwards; null: not printed
    };
    // The cases run in order on one object, so a refused value must leave the last accepted one:
    // elm takes 15, then 91 and "x" give 7 and it still prints 15. Code 7 is a wrong range or
    // type, 3 an unknown name. Types aren't converted: 2.5 is no weighting and 1 is no tropo
    // switch.
    const Case cases[] = {
        {"elm", tolk::type(15), 0, "0:15.000000"},
        {"elm", tolk::type(91), 7, "0:15.000000"},
        {"elm", tolk::type("x"), 7, "0:15.000000"},
        {"weighting", tolk::type(4), 7, "0:3"},
        {"weighting", tolk::type(2), 0, "0:2"},
        {"weighting", tolk::type(2.5), 7, "0:2"},
        {"period", tolk::type(9), 7, "0:1000"},
        {"attempts", tolk::type(10), 0, "0:10"},
        {"snr/gal/5", tolk::type(61), 7, "0:15"},
        {"snr/gal/5", tolk::type(33), 0, "0:33"},
        {"snr/gal/6", tolk::type(33), 3, nullptr},
        {"thr/a", tolk::type(1.5), 7, "0:0.050000"},
        {"source", tolk::type("ssr"), 0, "0:ssr"},
        {"source", tolk::type("SSR"), 7, "0:ssr"},
        {"source", tolk::type(1), 7, "0:ssr"},
        {"tropo", tolk::type(true), 0, "0:on"},
        {"tropo", tolk::type(1), 7, "0:on"},
        {"seed/sigma", tolk::type(0.0), 7, "0:0.000000"},
        {"seed/sigma", tolk::type(0.5), 0, "0:0.500000"},
        {"cont", tolk::type(true), 3, nullptr},  // base only
        {"nothere", tolk::type(1), 3, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(p, c.name, c.value), c.err) << c.name;
        if (c.printed != nullptr) {
            EXPECT_EQ(print(p, c.name), c.printed) << c.name;
        }
    }
    // Accepted values must reach both the store and the record handed to the engine; "snr/gal/5"
    // lands in row 3, column 5 of the mask.
    EXPECT_EQ(stored("par.pos.ppp.snr.gal._5"), "33");
    EXPECT_EQ(stored("par.pos.ppp.source"), "ssr");
    EXPECT_EQ(p.params().correctionSource, pppEngineParams::ssr);
    EXPECT_EQ(p.params().snrMask[3][5], 33);

    // The 3-D limit sets the other two, in the record and the store.
    EXPECT_EQ(set(p, "acc/3d", tolk::type(1.66)), 0);
    // 1.66 splits into 1.0 and 1.33. Their root sum of squares is about 1.664, so the split is
    // close to the 3-D limit but not exact.
    EXPECT_NEAR(p.params().floatAccuracyHorizontal, 1.0, 1e-12);
    EXPECT_NEAR(p.params().floatAccuracyVertical, 1.33, 1e-12);
    // Starts at 0 so that a read that leaves it untouched fails the check.
    double hor = 0.0;
    ConfigUtil::getInstance().getDouble("par.pos.ppp.acc.hor", hor);
    EXPECT_NEAR(hor, 1.0, 1e-9);

    std::string all;
    ASSERT_EQ(p.printPar(":on", all), 0);
    // rfind with position 0 tests for a prefix, so parameters listed further on don't matter here.
    // ":on" prints names with values, an empty name the values alone, both in the same order.
    EXPECT_EQ(all.rfind("{source=ssr,elm=15.000000,weighting=2,", 0), 0u) << all;
    ASSERT_EQ(p.printPar("", all), 0);
    EXPECT_EQ(all.rfind("{ssr,15.000000,2,", 0), 0u) << all;
    EXPECT_EQ(p.printPar("nothere", all), 3);
    ASSERT_EQ(p.listPar("meteo", all), 0);
    EXPECT_EQ(all, "{temp,press,hum,height}");

    // A second object reads the stored keys without the setters' bounds.
    ConfigUtil::getInstance().setInt("par.pos.ppp.weighting", 4, false);
    ppp::PppRoverParams loaded;
    loaded.loadParams();
    // setPar refused this same 4 with code 7 above.
    EXPECT_EQ(loaded.params().weighting, 4);
    EXPECT_EQ(loaded.params().snrMask[3][5], 33);
    // 1 goes with the stored "ssr"; after the reset below it is 0.
    EXPECT_EQ(loaded.source(), 1);
    EXPECT_TRUE(loaded.tropo());

    // Reset gives the reset values back.
    loaded.reset();
    EXPECT_EQ(loaded.params().weighting, 3);
    EXPECT_EQ(loaded.source(), 0);
}

TEST_F(PppParamsTest, ModesSwitchTheEngines) {
    ppp::PppRoverParams rover;
    ppp::PppBaseParams base;
    pppEngineParams out;
    // A new object counts as changed, and taking the change clears it, so the second call gives
    // false.
    EXPECT_TRUE(rover.takeChanged(out));
    EXPECT_FALSE(rover.takeChanged(out));
    EXPECT_TRUE(rover.setPppMode("pp"));
    // The full reset is asked for when the mode goes from off to on, and is also cleared by taking
    // it. A move between two modes that are both on, "pp" to "pr", doesn't ask for it.
    EXPECT_TRUE(rover.takeFullReset());
    EXPECT_FALSE(rover.takeFullReset());
    EXPECT_EQ(rover.mode(), "pp");
    ASSERT_TRUE(rover.takeChanged(out));
    EXPECT_TRUE(out.isModePPP);
    EXPECT_FALSE(out.IsBaseEstimation);
    EXPECT_TRUE(rover.setPppMode("pr"));
    EXPECT_FALSE(rover.takeFullReset());  // it was on already
    EXPECT_EQ(rover.mode(), "pr");
    // A mode the rover doesn't run returns false and also switches it off, leaving an empty mode
    // name.
    EXPECT_FALSE(rover.setPppMode("pd"));
    EXPECT_EQ(rover.mode(), "");
    EXPECT_FALSE(rover.isOn());

    // The base engine runs in "pr" but not in "pp", while the rover runs in both.
    EXPECT_FALSE(base.setPppMode("pp"));
    EXPECT_TRUE(base.setPppMode("pr"));
    EXPECT_TRUE(base.takeFullReset());
    ASSERT_TRUE(base.takeChanged(out));
    EXPECT_TRUE(out.IsBaseEstimation);
    EXPECT_TRUE(out.isModePPP);
    int err = -1;
    base.setPar("cont", tolk::type(false), err);
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(base.params().useContBaseEst);
    base.setPar("seed/use", tolk::type(true), err);
    EXPECT_EQ(err, 3);  // rover only
}

TEST_F(PppParamsTest, SeedThroughTheLentReader) {
    ppp::PppRoverParams p;
    const tolk::type seed(std::vector<tolk::type>{tolk::type("W84"), tolk::type("N45d00m00.0s"),
                                                  tolk::type("E010d00m00.0s"), tolk::type(100.0)});
    // The reader is shared by all parameter objects, not held by p. With none set, even a
    // well-formed seed is refused with 7.
    ppp::setCoordinateReader(nullptr);
    EXPECT_EQ(set(p, "seed/pos", seed), 7);
    // Stands in for the real parser: it looks at the first element only and returns a fixed
    // position, or its own code 44.
    ppp::setCoordinateReader([](const tolk::type& v, double& lat, double& lon, double& h, int& err) {
        if (v.list_val()[0].to_string() != "W84") {
            err = 44;
            return false;
        }
        lat = 45.0;
        lon = 10.0;
        h = 100.0;
        return true;
    });
    // The reader would answer 44 to this list, so 7 shows that a list of two is turned down before
    // the reader is asked.
    EXPECT_EQ(set(p, "seed/pos", tolk::type(std::vector<tolk::type>{tolk::type(1), tolk::type(2)})), 7);
    const tolk::type other(std::vector<tolk::type>{tolk::type("ETRS"), tolk::type("N45d00m00.0s"),
                                                   tolk::type("E010d00m00.0s"), tolk::type(100.0)});
    // The reader's own code comes through unchanged.
    EXPECT_EQ(set(p, "seed/pos", other), 44);
    ASSERT_EQ(set(p, "seed/pos", seed), 0);
    const Vect3d x = p.params().seedPosition;
    // 45 N, 10 E, 100 m on WGS-84.
    EXPECT_NEAR(x.x, 4449028.159, 0.01);
    EXPECT_NEAR(x.y, 784483.702, 0.01);
    EXPECT_NEAR(x.z, 4487419.120, 0.01);
    EXPECT_EQ(stored("par.pos.ppp.seed.pos"), seed.to_string());
    // Takes the stub out again so that later tests don't run with it.
    ppp::setCoordinateReader(nullptr);
}

// The stored seed is a position from the start: loadParams reads the text the setter wrote.
TEST_F(PppParamsTest, StoredSeedIsAPositionAtStart) {
    // Latitude and longitude are in degrees, south and west negative: S35d08m04.9164s is -(35 +
    // 8/60 + 4.9164/3600) = -35.134699. The refused texts have another datum, a latitude over 90,
    // seconds without the closing s, no height, and a height that is no number.
    struct Case {
        const char* text;
        bool ok;
        double lat, lon, h;
    } cases[] = {
        {"{W84,N45d00m00.0s,E010d00m00.0s,100.000000}", true, 45.0, 10.0, 100.0},
        {"{W84,S35d08m04.916400s,W136d58m39.270000s,+104.8570}", true, -35.134699, -136.977575, 104.857},
        {"{ETRS,N45d00m00.0s,E010d00m00.0s,100}", false, 0, 0, 0},
        {"{W84,N95d00m00.0s,E010d00m00.0s,100}", false, 0, 0, 0},
        {"{W84,N45d00m00.0,E010d00m00.0s,100}", false, 0, 0, 0},
        {"{W84,N45d00m00.0s,E010d00m00.0s}", false, 0, 0, 0},
        {"{W84,N45d00m00.0s,E010d00m00.0s,high}", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double geo[3] = {};
        ASSERT_EQ(ppp::readStoredSeed(c.text, geo), c.ok) << c.text;
        if (c.ok) {
            // 1e-6 degrees is about 0.1 m on the ground.
            EXPECT_NEAR(geo[0], c.lat, 1e-6) << c.text;
            EXPECT_NEAR(geo[1], c.lon, 1e-6) << c.text;
            EXPECT_NEAR(geo[2], c.h, 1e-9) << c.text;
        }
    }
    // Written straight to the store, past setPar, so only loadParams can turn the text into the
    // position checked below.
    ASSERT_EQ(ConfigUtil::getInstance().setString("par.pos.ppp.seed.pos", cases[0].text, true), 0);
    ppp::PppRoverParams p;
    p.loadParams();
    const Vect3d x = p.params().seedPosition;
    EXPECT_NEAR(x.x, 4449028.159, 0.01);
    EXPECT_NEAR(x.y, 784483.702, 0.01);
    EXPECT_NEAR(x.z, 4487419.120, 0.01);
    EXPECT_EQ(print(p, "seed/pos"), std::string("0:") + cases[0].text);
}

}  // namespace
