/*
 * Builds one temporary root with a fixed configuration for the print tests and runs prints from
 * the shared root of the tree. loadConfig() writes the XML texts and GPIO files, points the
 * platform root at them and initialises the ConfigUtil singleton; the fixtures call it from SetUp,
 * and the first call does the work. printedAt() then folds the result number and the text into one
 * string such as "0:on". Store and directory are shared by the whole process, so a test that
 * changes them must put them back.
 */
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/PrintTreeRoot.h"

namespace printtest {

// The configuration of the print tests; the store loads its files once per process.
inline const char* const kApp = R"(<config><flush_interval>0</flush_interval>
<product_toml><id><user_id>u42</user_id></id></product_toml>
<log><hid hide="on"/><hdir hide="on"/></log></config>)";

// Many tests compare against these values literally, so a change here shows up in expected texts
// elsewhere, above all in the print of the whole of /par. XML names cannot start with a digit,
// hence the underscore: _5 under grp is printed at /par/grp/5. The line breaks around "high" are
// deliberate input, as the leaf must print the bare word.
inline const char* const kTolk = R"(<config>
<par>
  <lpm>
    high  </lpm>
  <board><clock><corr><active><duration>3600</duration><delta>-12</delta><started>100</started></active>
    <reference><duration>0</duration><delta>0</delta><started>0</started></reference></corr></clock></board>
  <foo>7</foo>
  <grp><a>1</a><b hide="Y">2</b><_5>five</_5><sub><c>3</c></sub></grp>
  <pos><elm>5</elm><mode><cur>pd</cur><sp>on</sp><cd>off</cd></mode><cd><src><sbas>off</sbas></src></cd>
    <navsys><gps>on</gps><gln>off</gln></navsys><rtk><fullreset>off</fullreset></rtk>
    <gps><sat><_1>on</_1><_7>off</_7><_x>on</_x><_32>on</_32></sat></gps>
    <pd><reset>off</reset><textr>10</textr><nbeam><gain>100.000</gain><clb><num>300</num>
    <run_v><_1>on</_1><_4>off</_4></run_v>
    <sigma_v><_1><_0>0</_0><_3>0.0025</_3></_1><_2><_3>0.000004</_3></_2></sigma_v>
    <status_v><_1><_9>on</_9></_1></status_v></clb></nbeam></pd></pos>
  <rtcm3><msm><signals>def</signals></msm></rtcm3>
  <rover><base><rcv><cur>got</cur></rcv><ant><cur>got</cur></ant></base></rover>
  <wifi><psk>abc</psk><password>x</password><ssid>net</ssid></wifi>
  <attr>
    <q quot="on">on</q><yn asYN="true">on</yn><both quot="on" asYN="on">on</both>
    <sp space="on">v</sp><capOn asYN="on">On</capOn><hy hide="yes">x</hy><ht hide="TRUE">x</ht>
  </attr>
  <t><b hide="on"/></t>
  <dev><blk><a/><d/><cur/></blk></dev>
  <ntrip><caster><user>cu</user><passwd>cpw</passwd></caster><server><passwd>spw</passwd></server></ntrip>
  <bt><device><name>rx</name><mode>on</mode><pincode>4711</pincode></device><svc><a><pos><geo>{W84}</geo></pos></a></svc></bt>
  <wlan><ap><name>ap</name><passwd>wpw</passwd><ip>1.2.3.4</ip><mask>255.0.0.0</mask><hidessid>off</hidessid></ap>
    <client><passwd>wcpw</passwd></client></wlan>
</par>
<msg>
  <rvs><PV><period>1</period><phase>0.5</phase><count>0</count><flags>0</flags></PV>
    <PO><period>2</period><phase>0</phase><count>3</count><flags>255</flags></PO></rvs>
  <nmea><GGA><period>1</period><phase>0</phase><count>0</count><flags>16</flags></GGA></nmea>
  <rtcm/>
  <rtcm3><_1004><period>1</period><phase>0</phase><count>0</count><flags>0</flags></_1004></rtcm3>
  <cmr/>
  <def1><rvs><PV><period>5</period><phase>0</phase><flags>1</flags></PV><PO/></rvs><rtcm/>
    <nmea><GGA><period>10</period><phase>1</phase><count>2</count><flags>0</flags></GGA></nmea></def1>
  <other><rvs><PV><period>7</period></PV></rvs></other>
</msg>
<app><ntrip>
  <caster><mode>false</mode><usr><_1><name>un</name><passwd>upw</passwd></_1></usr></caster>
  <server><_2><mode>true</mode><user>su</user><passwd>s2pw</passwd></_2></server>
</ntrip>
<ble><device><pincode>4711</pincode><name>rx</name></device></ble></app>
</config>)";

inline void loadConfig() {
    // A static local is initialised once, so later calls only check the stored outcome. If the
    // first attempt fails, each later call fails as well; nothing is retried.
    static bool loaded = [] {
        // Static, because the directory must outlive this lambda: tests go on reading and writing
        // files in it.
        static testsupport::TempDir dir("printtree");
        // The root has to be in place before the configuration is initialised and before a test
        // asks for a rooted path.
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        testsupport::writeFile(dir / "app.xml", kApp);
        testsupport::writeFile(dir / "tolk.xml", kTolk);
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        // The power lines of the UHF radio and the modem as the board exports them: off.
        for (const char* line : {"171", "173", "187"}) {
            const std::string folder = dir.path() + "/sys/class/gpio/gpio" + line;
            std::filesystem::create_directories(folder);
            testsupport::writeFile(folder + "/value", "0\n");
        }
        ConfigUtil& c = ConfigUtil::getInstance();
        // The chain stops at the first part that does not return 0, so the later files are then
        // not loaded.
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    // A fatal assertion leaves just this function, but when it is raised within SetUp, GoogleTest
    // skips the test body.
    ASSERT_TRUE(loaded);
}

// "result:text" of a print command's walk of the root for `path` (with its leading "/").
inline std::string printedAt(TermFeedbackIF& term, const std::string& path, int verbose = 0,
                             const std::string& aux = "") {
    tolk::remote::print::TolkVerboseState state;
    state.verbose = verbose;
    state.path = path;
    state.aux = aux;
    std::string out;
    // The walk starts below the root, so the leading "/" is cut while the state keeps the full
    // path. The path must not be empty, as substr(1) would throw; "/" alone addresses the root
    // itself.
    const int result = tolk::remote::print::TPB_Top::getInstance().Print(path.substr(1), term, state, out);
    return std::to_string(result) + ":" + out;
}

}  // namespace printtest
