#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"

namespace tolktest {

// The TOLK configuration the tests of this folder share; the store loads a file once per
// process, so every test's keys live in this one file.
inline const char* const kTolkConfig = R"(<config>
<msg>
  <nmea>
    <GGA><period>1</period><phase>0</phase><count>0</count><flags>0</flags></GGA>
    <RMC><period>1</period></RMC>
    <GSV><period>5</period><flags>16</flags></GSV>
    <ZDA><period>x</period><count>3</count></ZDA>
  </nmea>
  <rtcm3><_1005><period>10</period></_1005></rtcm3>
  <rvs><PV><period>1</period></PV></rvs>
  <base>
    <rtcm3><_1005><period>2</period></_1005><_9999/></rtcm3>
    <nmea><GGA/></nmea>
  </base>
  <broken><nmea><GST/></nmea></broken>
</msg>
<par>
  <v>
    <b type="bool">off</b>
    <i type="int" range="-5:10">0</i>
    <iopen type="int" range=" :3">0</iopen>
    <u type="uint" range="0:100">0</u>
    <udef type="uint">0</udef>
    <f type="float" range="0.5:1.5">1</f>
    <e type="enum" set="off|on||auto">off</e>
    <eany type="enum">x</eany>
    <s type="string" range="2:4">ab</s>
    <sre type="string" regex="[a-z]+[0-9]">a1</sre>
    <sdef type="string">x</sdef>
    <l type="list"><_0 type="int" range="0:9"/><_1 type="enum" set="a|b"/></l>
    <lany type="list">x</lany>
    <lb type="listOfBools"><_0 type="bool">on</_0><_1 type="bool">on</_1><_2 type="bool">on</_2></lb>
    <lbmixed type="listOfBools"><_0 type="bool">on</_0><_1 type="int">1</_1></lbmixed>
    <ip type="ip4">1.2.3.4</ip>
    <host type="ip4host">a.bc</host>
    <mac type="mac">00:00:00:00:00:00</mac>
    <port type="port"/>
    <stream type="stream"/>
    <spec type="spec"/>
    <ospec type="optionSpec"/>
    <odd type="weird">0</odd>
    <untyped>0</untyped>
  </v>
  <pass type="string">secret</pass>
  <out>
    <cur><file><log1/></file></cur>
    <dev><ser><a/><b/></ser><bt/><tcp><_1/></tcp></dev>
  </out>
</par>
</config>)";

inline void loadConfig() {
    static bool loaded = [] {
        static testsupport::TempDir dir("tolkcfg");
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval></config>");
        testsupport::writeFile(dir / "tolk.xml", kTolkConfig);
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    ASSERT_TRUE(loaded);
}

}  // namespace tolktest
