/*
 * Builds a configuration for the laser aid with a few keys left out, loads it once into the
 * ConfigUtil singleton, and checks how loadParams and the save functions move values between that
 * store and NBEAM_PARAMS. Loading and saving go on past a failure and report it in the return
 * value, so the tests look at both the code and the single fields. The tests of NBeamRecord share
 * one store and rely on running in the order written: the load test expects the values as built,
 * and the save test overwrites them.
 */
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"

#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"

namespace {

// The aid's keys of both prefixes as the default configuration ships them, with these left out.
const std::set<std::string> kMissing = {"angles._2", "wait._1", "clb.run_v._2", "clb.start_v._1._4", "list._3", "textr"};

// Returns nothing for a key in kMissing, so the element is absent from the file rather than empty.
// The key is compared relative to the nbeam node: path clb.start_v._1 with name _4 gives
// clb.start_v._1._4. attrs goes into the opening tag and must bring its own leading space.
std::string leaf(const std::string& path, const std::string& name, const std::string& value,
                 const std::string& attrs = "") {
    if (kMissing.count(path.empty() ? name : path + "." + name) != 0) {
        return {};
    }
    return fmt::format("<{0}{2}>{1}</{0}>", name, value, attrs);
}

// Both bounds are included. The enclosing element is written even when one of its items is left
// out, so only that item is missing from the group.
std::string numbered(const std::string& path, const std::string& name, int from, int to, const std::string& value) {
    std::string inner;
    for (int i = from; i <= to; ++i) {
        inner += leaf(path.empty() ? name : path + "." + name, fmt::format("_{}", i), value);
    }
    return fmt::format("<{0}>{1}</{0}>", name, inner);
}

// Transmitters count from 1 and sites from 0 in the keys, while both count from 0 in the record:
// sigma_v._4._9 is clbSigma[3][9].
std::string perSite(const std::string& group, const std::string& value) {
    std::string inner;
    for (int n = 1; n <= 4; ++n) {
        inner += numbered("clb." + group, fmt::format("_{}", n), 0, 9, value);
    }
    return fmt::format("<{0}>{1}</{0}>", group, inner);
}

std::string nbeamConfig() {
    const std::string xyz = "{W84,+0.0000,+0.0000,+0.0000}";
    // The same point as xyz: at latitude 0 and longitude 0, a height of minus the WGS-84
    // equatorial radius is the earth's centre, where all three coordinates are 0.
    const std::string geo = "{W84,N00d00m00.000000s,E000d00m00.000000s,-6378137.0000}";
    // A value with a set attribute is loaded as its position in the set, counted from 0: id 2
    // becomes 1, any all becomes 2 and port usbh becomes 1.
    std::string pd = leaf("", "mode", "on") + leaf("", "id", "2", R"( set="1|2|3|4|rcv|sens")") +
                     leaf("", "any", "all", R"( set="off|any|all")") + numbered("", "wait", 0, 1, "9.000000") +
                     numbered("", "angles", 0, 2, "1.5000") + numbered("", "rollpitchyaw", 0, 2, "0.5000") +
                     leaf("", "port", "usbh", R"( set="none|usbh")") + leaf("", "zoff", "0.2500") +
                     leaf("", "event", "off", R"( set="off|on")") + leaf("", "tcor", "3.0000") +
                     leaf("", "gain", "50.000") + leaf("", "pen", "0.5000");
    for (const char* b : {"af", "thrblock", "extr", "extrh"}) {
        pd += leaf("", b, "off");
    }
    pd += leaf("", "extthr", "1.2000") + leaf("", "angthr", "0.0100") + leaf("", "hthr", "0.0320") +
          leaf("", "gpsdw", "0.0000");
    for (const char* b : {"bridging", "velsubst", "modgga", "mod2gga", "chngga"}) {
        pd += leaf("", b, "on");
    }
    pd += leaf("", "type", "fade", R"( set="const|fade")");
    pd += "<clb>" + leaf("clb", "fixed", "off") + numbered("clb", "run_v", 1, 4, "on") + leaf("clb", "nsite", "261") +
          leaf("clb", "num", "200") + leaf("clb", "vert", "on") + perSite("start_v", "on") +
          perSite("status_v", "off") + perSite("numc_v", "7") + perSite("sigma_v", "0.00040000") +
          perSite("tet_v", "0.0000") + "</clb>";
    pd += leaf("", "surv", "on") + leaf("", "thr", "0.3000") + numbered("", "list", 1, 4, "off") +
          leaf("", "maxage", "0.20") + leaf("", "textr", "0.30");
    std::string ref = leaf("", "cur", "fix", R"( set="slf|fix")") + numbered("", "vrms_v", 1, 4, "2.00000") +
                      numbered("", "hrms_v", 1, 4, "3.00000");
    for (int n = 1; n <= 4; ++n) {
        ref += fmt::format("<_{0}><xyz><fix>{1}</fix><slf>{1}</slf></xyz><geo><fix>{2}</fix><slf>{2}</slf></geo></_{0}>",
                           n, xyz, geo);
    }
    ref += "<site>";
    for (int n = 1; n <= 4; ++n) {
        ref += fmt::format("<_{}>", n);
        for (int s = 0; s < 10; ++s) {
            ref += fmt::format("<_{0}><xyz>{1}</xyz><geo>{2}</geo></_{0}>", s, xyz, geo);
        }
        ref += fmt::format("</_{}>", n);
    }
    // The bridge position has two items where three are needed, which gives the load test its
    // first error. NjumpLength stands behind it to show that reading goes on.
    ref += "</site><jumpValue>0.5000</jumpValue><jumpNid>2</jumpNid><NbridgeXYZ>{1.0,2.0}</NbridgeXYZ>"
           "<NjumpLength>4.0000</NjumpLength>";
    return "<config><par><pos><pd><nbeam>" + pd + "</nbeam></pd></pos><ref><nbeam>" + ref +
           "</nbeam></ref></par></config>";
}

class NBeamRecord : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. The directory is static because the root path
    // and the singleton's files stay in use after this function returns.
    static void SetUpTestSuite() {
        static testsupport::TempDir dir("nbeamrecord");
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval></config>");
        testsupport::writeFile(dir / "tolk.xml", nbeamConfig());
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        ASSERT_EQ(c.ConfigInitialize(dir / "app.xml"), 0);
        ASSERT_EQ(c.TolkInitialize(dir / "tolk.xml"), 0);
        ASSERT_EQ(c.TolkPersistInitialize(dir / "persist.xml"), 0);
    }
    // Reads the text through ConfigUtil, not from the file, so a test sees what the store holds at
    // that moment. An unknown key fails the test and names itself.
    static std::string stored(const std::string& key) {
        std::string text;
        EXPECT_EQ(ConfigUtil::getInstance().getString(key, text), 0) << key;
        return text;
    }
};

TEST_F(NBeamRecord, DefaultsResetAndBridgeEnd) {
    NBEAM_PARAMS p;
    EXPECT_EQ(p.id, 5);
    EXPECT_EQ(p.wait[0], 4.0);
    EXPECT_EQ(p.wait[1], 60.0);
    EXPECT_EQ(p.list, 15);
    EXPECT_EQ(p.clbNum, 300);
    EXPECT_EQ(p.clbNsite, 3);
    EXPECT_EQ(p.vrms[3], 1000.0);
    EXPECT_EQ(p.hrms[0], 1000.0);
    // Compared with a float literal, since 1e-8 as a double is not equal to the nearest float.
    EXPECT_EQ(p.clbSigma[3][9], 1e-8f);
    EXPECT_EQ(p.jumpNid, 999);
    EXPECT_TRUE(p.surv && p.extr && p.clbFixed);

    p.bridging = true;
    p.type = 1;
    p.jumpValue = 2.5f;
    p.jumpNid = 1;
    p.nbridgeXyz[2] = 7.0;
    p.njumpLength = 3.0;
    // Clears only the data of the current bridge: jump value, transmitter number, position and
    // length. The settings bridging and type stay, whereas reset further down returns them to
    // their defaults too.
    p.resetBridge();
    EXPECT_TRUE(p.bridging);
    EXPECT_EQ(p.type, 1u);
    EXPECT_EQ(p.jumpValue, 0.0f);
    EXPECT_EQ(p.jumpNid, 999);
    EXPECT_EQ(p.nbridgeXyz[2], 0.0);
    EXPECT_EQ(p.njumpLength, 0.0);

    p.gain = 1.0;
    p.siteXyz[1][2][0] = 5.0;
    p.reset();
    const NBEAM_PARAMS fresh;
    EXPECT_EQ(p.gain, fresh.gain);
    EXPECT_EQ(p.siteXyz[1][2][0], 0.0);
    EXPECT_EQ(p.bridging, fresh.bridging);
}

TEST_F(NBeamRecord, LoadTakesWhatCanBeReadAndKeepsIncompleteGroups) {
    NBEAM_PARAMS p;
    // The first failure in processing order is the two-item bridge position.
    EXPECT_EQ(loadParams(p, nullptr), 6);
    EXPECT_EQ(p.cur, 1);
    EXPECT_EQ(p.vrms[3], 2.0);
    EXPECT_EQ(p.hrms[0], 3.0);
    EXPECT_EQ(p.jumpValue, 0.5f);
    EXPECT_EQ(p.jumpNid, 2);
    // The first item, 1.0, could be read, but a position is taken whole or not at all.
    EXPECT_EQ(p.nbridgeXyz[0], 0.0);
    EXPECT_EQ(p.njumpLength, 4.0);
    EXPECT_TRUE(p.mode);
    EXPECT_EQ(p.id, 1);
    EXPECT_EQ(p.any, 2);
    EXPECT_EQ(p.port, 1);
    EXPECT_EQ(p.type, 1u);
    EXPECT_EQ(p.gain, 50.0);
    EXPECT_EQ(p.pen, 0.5f);
    EXPECT_TRUE(p.velsubst);
    EXPECT_FALSE(p.clbFixed);
    // Only the low byte is kept: 261 - 256 = 5.
    EXPECT_EQ(p.clbNsite, 261 & 0xff);
    EXPECT_EQ(p.clbNum, 200);
    EXPECT_EQ(p.maxage, 0.2);
    // Groups read as a whole keep every old value when one item is missing.
    EXPECT_EQ(p.angles[0], 0.0);
    // wait._0 is there with 9.0, but wait._1 is missing, so the default 4.0 stays. rollpitchyaw is
    // complete and is therefore taken.
    EXPECT_EQ(p.wait[0], 4.0);
    EXPECT_EQ(p.rollpitchyaw[2], 0.5);
    EXPECT_EQ(p.list, 15);
    // Item by item: transmitter 1 loaded, the rest after the missing second kept.
    EXPECT_TRUE(p.clbRun[0]);
    // run_v._3 and run_v._4 are on in the store but stay unread, because the loop ends at the
    // missing second item.
    EXPECT_FALSE(p.clbRun[1]);
    EXPECT_FALSE(p.clbRun[2]);
    // Sites of transmitter 1 up to the missing site 4; transmitter 2 from site 0.
    for (unsigned s = 0; s < 10; ++s) {
        // A missing site ends the reading for its own transmitter only: sites 4 to 9 of the first
        // stay false, while the second is read from site 0 again.
        EXPECT_EQ(p.clbStart[0][s], s < 4) << s;
        EXPECT_TRUE(p.clbStart[1][s]) << s;
    }
    EXPECT_EQ(p.clbNumc[3][9], 7);
    EXPECT_FLOAT_EQ(p.clbSigma[2][5], 0.0004f);
}

// An "inf" left by an older set: read as the reset variance and written back, and the sites
// after it still read.
TEST_F(NBeamRecord, AVarianceNoFloatHoldsReadsAsTheResetValueAndIsMended) {
    ConfigUtil& c = ConfigUtil::getInstance();
    const std::string key = "par.pos.pd.nbeam.clb.sigma_v._1._3";
    // 1e40 is a valid double but exceeds the largest float, about 3.4e38, so it would turn into
    // infinity in the float field.
    for (const char* text : {"inf", "-inf", "nan", "1e40"}) {
        ASSERT_EQ(c.setString(key, text, false), 0);
        NBEAM_PARAMS p;
        // The result is not checked here: the missing keys make every load of this store report an
        // error.
        loadParams(p, nullptr);
        EXPECT_EQ(p.clbSigma[0][3], 1e-8f) << text;
        EXPECT_FLOAT_EQ(p.clbSigma[0][4], 0.0004f) << text;
        EXPECT_FLOAT_EQ(p.clbSigma[0][9], 0.0004f) << text;
        // The load itself changes the store: the reset value 1e-8 is written with eight decimals.
        EXPECT_EQ(stored(key), "0.00000001") << text;
    }
    // Puts the configured variance back, since the store is shared with the next test.
    ASSERT_EQ(c.setString(key, "0.00040000", false), 0);
}

TEST_F(NBeamRecord, SaveWritesEveryKeyItCanAndBothPositionForms) {
    NBEAM_PARAMS p;
    p.gain = 12.34567;
    p.velsubst = true;
    p.id = 4;
    p.fixXyz[1][0] = 4000000.0;
    p.fixXyz[1][1] = 100000.0;
    p.fixXyz[1][2] = 4900000.0;
    p.clbSigma[3][9] = 0.0004f;
    p.nbridgeXyz[1] = -2.5;
    // textr and the missing items are not in the store: the save says so, the rest is written.
    EXPECT_NE(saveParams(p, nullptr), 0);
    // Saving rounds to the decimals of the key, three for gain, so the load further down gives
    // 12.346 and not 12.34567.
    EXPECT_EQ(stored("par.pos.pd.nbeam.gain"), "12.346");
    EXPECT_EQ(stored("par.pos.pd.nbeam.velsubst"), "on");
    EXPECT_EQ(stored("par.pos.pd.nbeam.id"), "rcv");
    EXPECT_EQ(stored("par.pos.pd.nbeam.clb.sigma_v._4._9"), "0.00040000");
    EXPECT_EQ(stored("par.pos.pd.nbeam.maxage"), "0.20");
    EXPECT_EQ(stored("par.ref.nbeam._2.xyz.fix"), "{W84,+4000000.0000,+100000.0000,+4900000.0000}");
    // rfind with position 0 matches only at the start of the text, so this tests the prefix and
    // leaves the digits open.
    EXPECT_EQ(stored("par.ref.nbeam._2.geo.fix").rfind("{W84,N", 0), 0u);
    EXPECT_EQ(stored("par.ref.nbeam._1.geo.fix"), "{W84,N00d00m00.000000s,E000d00m00.000000s,-6378137.0000}");
    EXPECT_EQ(stored("par.ref.nbeam.NbridgeXYZ"), "{0.0000,-2.5000,0.0000}");

    NBEAM_PARAMS back;
    loadParams(back, nullptr);
    EXPECT_TRUE(back.velsubst);
    EXPECT_EQ(back.gain, 12.346);
    EXPECT_EQ(back.id, 4);
    EXPECT_EQ(back.fixXyz[1][2], 4900000.0);
    // The save wrote all three items of the bridge position, so this load accepts it where the
    // configured two-item form was refused.
    EXPECT_EQ(back.nbridgeXyz[1], -2.5);

    // A Cartesian position out of the writable range leaves both keys as they were.
    p.slfXyz[0][0] = 7000000.0;
    // Index 0 is the key _1. The Cartesian and geodetic texts describe one point, so neither may
    // change when one cannot be written.
    EXPECT_EQ(saveCalibration(p, 0, nullptr), 5);
    EXPECT_EQ(stored("par.ref.nbeam._1.xyz.slf"), "{W84,+0.0000,+0.0000,+0.0000}");
    EXPECT_EQ(stored("par.ref.nbeam.vrms_v._1"), "1000.00000");
    p.clbTet[2][3] = 0.25;
    // The transmitter index is raised by one for the key and the site index is not: 2 and 3 give
    // tet_v._3._3.
    EXPECT_EQ(saveState(p, 2, 3, nullptr), 0);
    EXPECT_EQ(stored("par.pos.pd.nbeam.clb.tet_v._3._3"), "0.2500");
}

TEST(NbeamHelpers, ListsAndEnumerations) {
    double out[3];
    EXPECT_EQ(nbeam::getListReal({tolk::type(1), tolk::type(2.5)}, out, 2), 0);
    EXPECT_EQ(out[1], 2.5);
    // An item of the wrong type and a list that is too short give the same code 7. Asking for no
    // items from an empty list succeeds.
    EXPECT_EQ(nbeam::getListReal({tolk::type(1), tolk::type("x")}, out, 2), 7);
    EXPECT_EQ(nbeam::getListReal({tolk::type(1)}, out, 2), 7);
    EXPECT_EQ(nbeam::getListReal({}, out, 0), 0);
    // The command parser has no empty list; the readers still tell one apart.
    EXPECT_EQ(nbeam::getXYZ(std::vector<tolk::type>{}, out), 6);
    EXPECT_EQ(nbeam::getBLH(std::vector<tolk::type>{}, out), 6);
}

}  // namespace
