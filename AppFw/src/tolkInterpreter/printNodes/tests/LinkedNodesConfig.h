#pragma once

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/printNodes/PrintParNet.h"

namespace linkedtest {

inline std::string tolkConfig() {
    std::string slots;
    for (int i = 0; i < 100; ++i) {
        const char* options = i == 0 ? "5" : i == 1 ? "1" : i == 2 ? "3" : "0";
        slots += fmt::format("<_{:02}><id>{}</id><name>pt{:02}</name><time>{}</time><pos><xyz>{}</xyz></pos>"
                             "<options>{}</options></_{:02}>",
                             i, i, i, i == 5 ? "1188396207" : "0", i == 5 ? "{W84,1.0,2.0,3.0}" : "{W84,0,0,0}",
                             options, i);
    }
    return R"(<config><par>
  <net>
    <tcp><port>8002</port><noauth>off</noauth><login>admin</login><pass>tpw</pass></tcp>
    <passwd>npw</passwd>
    <ip><addr>192.168.1.10</addr><mask>255.255.255.0</mask><hostname>quor</hostname><gw>192.168.1.1</gw>
      <dns>192.168.1.2</dns></ip>
    <http><port>80</port><userpasswd>upw</userpasswd><adminpasswd>apw</adminpasswd><sport>443</sport></http>
    <ftp><port>21</port><passwd>fpw</passwd></ftp>
  </net>
  <ntrip><mode>off</mode>
    <caster><addr>127.0.0.1</addr><port>2101</port><user>cu</user><passwd>cpw</passwd></caster>
    <server><passwd>spw</passwd></server></ntrip>
  <dev><thermo><out>0</out></thermo><event><a><in>off</in></a><b><in>off</in></b></event>
    <modem><a><imode>rtcm3</imode><omode>std</omode><echo>/dev/null</echo>
      <rvs><_0><mode>off</mode></_0></rvs></a></modem></dev>
  <vps><dec><bubble>off</bubble></dec></vps>
  <veripos><stlist1>1234+5678</stlist1><stlist2></stlist2></veripos>
  <ref>
    <pos><gps><xyz>{W84,+1.0000,+2.0000,+3.0000}</xyz><geo>{W84,gps}</geo></gps>
      <glo><xyz>{W84,glo}</xyz><geo>{W84,glogeo}</geo></glo></pos>
    <arp><gps><xyz>{W84,+6378137.0000,+0.0000,+0.0000}</xyz><geo>{W84,old}</geo></gps>
      <glo><xyz>{arp,glo}</xyz><geo>{arp,glogeo}</geo></glo></arp>
    <ant><arpoffs><de>0.1</de><dn>-0.2</dn><du>1.5</du></arpoffs></ant>
    <nbeam><cur>slf</cur><vrms_v><_1>0.01000</_1><_3>0.01500</_3></vrms_v><hrms_v><_1>0.02000</_1></hrms_v>
      <_1><xyz><fix>{W84,1}</fix><slf>{W84,1s}</slf></xyz></_1><_4><geo><slf>{W84,4s}</slf></geo></_4></nbeam>
    <avg><mode>off</mode>
      <list><curpnt><id>P1</id><pos><xyz>{W84,1.0,2.0,5.5}</xyz></pos></curpnt>
        <pnts><options>0</options>)" +
           slots + R"(</pnts></list></avg>
  </ref>
</par></config>)";
}

// One configuration for the process, with the linked /par nodes registered.
inline void loadConfig() {
    static bool loaded = [] {
        static testsupport::TempDir dir("printlinked");
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/application/sbin");
        testsupport::writeFile(dir.path() + MosaicForwarder::kScriptPath, "#!/bin/sh\n");
        testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval></config>");
        testsupport::writeFile(dir / "tolk.xml", tolkConfig());
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        tolk::remote::print::registerLinkedParNodes();
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    ASSERT_TRUE(loaded);
}

// "result:text" of the root's print walk for `path`.
inline std::string printed(TermFeedbackIF& term, const std::string& path, int verbose = 0) {
    tolk::remote::print::TolkVerboseState state;
    state.verbose = verbose;
    state.path = path;
    std::string out;
    const int result = tolk::remote::print::TPB_Top::getInstance().Print(path.substr(1), term, state, out);
    return std::to_string(result) + ":" + out;
}

// "result:text" of the root's list walk for `path`.
inline std::string listed(TermFeedbackIF& term, const std::string& path) {
    std::string out;
    const int result = tolk::remote::print::TPB_Top::getInstance().List(path.substr(1), term, out, path);
    return std::to_string(result) + ":" + out;
}

}  // namespace linkedtest
