/*
 * Gives the tests of this folder one common TOLK configuration and the function that loads it into
 * the ConfigUtil store. A fixture calls loadConfig() in its SetUp, and the keys of kTolkConfig can
 * then be used as definitions and values. Under par.v there are leaves for the kinds of rule a
 * parameter can have, with attributes for type, range, set and regex, and the tests tie their
 * expected results to them. Changing an attribute or a child there changes those results.
 */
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
    <fdef type="float">0</fdef>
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
  <sess><cmds><_0>em,/cur/term,nmea/GGA</_0><_1></_1><_2></_2><_3>print,/par/rcv/ver</_3><_4></_4><_5></_5><_6></_6><_7></_7><_8></_8><_9></_9><_10></_10><_11></_11><_12></_12><_13></_13><_14></_14><_15></_15></cmds></sess>
  <dev>
    <ser>
      <a><imode>cmd</imode><rvs>
        <_0><mode>cmd</mode><id>-1</id><skip>off</skip><port>/dev/ser/b</port></_0>
        <_1><mode>nscmd</mode><id>35</id><skip>on</skip><port></port></_1>
        <_2><mode>cmd</mode><id>255</id><skip>on</skip><port>/dev/blesvc/a</port></_2>
      </rvs></a>
      <b><imode>auto</imode></b>
      <c><imode>cmd</imode><rate>115200</rate><rvs>
        <_0><mode>cmd</mode><id>5</id><skip>off</skip><port></port></_0>
        <_1><mode>none</mode><id>-1</id><skip>on</skip><port></port></_1>
        <_2><mode>nscmd</mode><id>35</id><skip>on</skip><port></port></_2>
      </rvs></c>
      <d><imode>cmd</imode><rvs>
        <_0><mode>cmd</mode><id>-1</id><skip>off</skip><port></port></_0>
        <_1><mode>none</mode><id>-1</id><skip>on</skip><port></port></_1>
        <_2><mode>bad</mode><id>-1</id><skip>on</skip><port></port></_2>
      </rvs></d>
    </ser>
    <tcp><c><imode>rtcm3</imode><rvs>
      <_0><mode>cmd </mode><id>-1</id><skip>off</skip><port></port></_0>
      <_1><mode>nsecho</mode><id>32</id><skip>on</skip><port></port></_1>
      <_2><mode>none</mode><id>-1</id><skip>on</skip><port>x</port></_2>
    </rvs></c></tcp>
    <ntrip>
      <a><imode>cmd</imode></a>
      <_1><imode>cmd</imode><rvs>
        <_0><mode>echo</mode><id>-1</id><skip>off</skip><port>/dev/ser/a</port></_0>
        <_1><mode>rtcm3</mode><id>-1</id><skip>off</skip><port>/dev/foo/a</port></_1>
        <_2><mode>cmd</mode><id>-1</id><skip>on</skip></_2>
      </rvs></_1>
    </ntrip>
  </dev>
  <out>
    <cur><file><log1/></file></cur>
    <dev><ser><a/><b/></ser><bt/><tcp><_1/></tcp></dev>
  </out>
</par>
</config>)";

// As an inline function it has one static variable for the whole program, so the load runs once
// even when several test files include this header. Later calls only repeat the check of the first
// result. Values that a test stores are not put back by calling it again.
inline void loadConfig() {
    static bool loaded = [] {
        // Static, so that the folder and its files outlast the first test and stay for as long as
        // the store may use them.
        static testsupport::TempDir dir("tolkcfg");
        // Set before the store is initialised, so that the load already works with the temporary
        // root.
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval></config>");
        testsupport::writeFile(dir / "tolk.xml", kTolkConfig);
        // An empty par node: no persistent values are laid down for the tests.
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        // The files are loaded in this order, and the first failure ends the chain with false.
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    // ASSERT_TRUE needs a function that returns void. Called from SetUp, a failure here keeps the
    // test body from running.
    ASSERT_TRUE(loaded);
}

}  // namespace tolktest
