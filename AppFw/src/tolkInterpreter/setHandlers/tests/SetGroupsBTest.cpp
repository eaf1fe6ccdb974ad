/*
 * Feeds set command lines to the handlers that registerSetHandlersB installs and compares the
 * answered error number with what the line left behind. Effects show in three places: the commands
 * recorded in module.sent, the settings read with stored(), and owner objects such as the L-band
 * receiver, the Veripos service and the sleep calls. module.answer() scripts the module's reply,
 * which lets a test tell a refused command from one taken without a content line. Settings carry
 * over from line to line within a test, so the order of the lines matters.
 */
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SetConfig.h"
#include "SetFixture.h"
#include "config/WirelessRegSettings.h"
#include "tolkInterpreter/setHandlers/SetGroupsB.h"
#include "util/TimeConversion.h"

namespace {

using settest::errorOf;
using settest::isOk;

// One table row: the line to run, the error number it must answer (0 for success) and the exact
// command text the module must receive.
struct ModuleCase {
    const char* line;
    int error;
    const char* sent;  // empty: nothing sent
};

class SetGroupsB : public settest::SetFixture {
  protected:
    // The configuration is loaded before the base set-up and the handlers are registered last, so
    // a test body starts with both in place.
    void SetUp() override {
        loadConfig(settest::kSetConfig);
        SetFixture::SetUp();
        tolk::remote::set::registerSetHandlersB();
    }
    // Each line answers its error number and sends exactly its one module command (or none).
    void expectCases(std::initializer_list<ModuleCase> cases) {
        for (const auto& c : cases) {
            // Cleared for each row, so a command left by the row before cannot satisfy this one.
            // Settings are not reset, so a stored() check after the table sees the last accepted
            // value.
            module.sent.clear();
            EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
            // The whole list is compared, so an extra command fails the row just as a missing one
            // does. An empty text becomes an empty list, not a list holding one empty string.
            EXPECT_EQ(module.sent, std::string(c.sent).empty() ? std::vector<std::string>{}
                                                               : std::vector<std::string>{c.sent})
                << c.line;
        }
    }
};

TEST_F(SetGroupsB, RoverBaseChoicesAreExactWords) {
    EXPECT_TRUE(isOk(run("set,/par/rover/base/rcv/cur,\"fix\"")));
    EXPECT_EQ(stored("par.rover.base.rcv.cur"), "fix");
    // Case and blanks count, and the word must be quoted: a bare 1 or on is refused with the same
    // error 7 as a wrong word.
    for (const char* bad : {"\"Fix\"", "\" fix\"", "1", "on"}) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/rover/base/rcv/cur,") + bad)), 7) << bad;
    }
    EXPECT_EQ(stored("par.rover.base.rcv.cur"), "fix");

    // The antenna choice regenerates the parameter message, also when unchanged.
    EXPECT_TRUE(isOk(run("set,/par/rover/base/ant/cur,\"got\"")));
    EXPECT_TRUE(isOk(run("set,/par/rover/base/ant/cur,\"got\"")));
    EXPECT_EQ(owners->calls, (std::vector<std::string>{"pm", "pm"}));
    EXPECT_EQ(errorOf(run("set,/par/rover/base/ant/cur,\"other\"")), 7);
    // Still two calls: a refused antenna word does not regenerate the message.
    EXPECT_EQ(owners->calls.size(), 2u);
}

TEST_F(SetGroupsB, RoverModeOffPutsEveryPortBackToCommands) {
    // Three different refusals: on is a switch value that this leaf does not take (5), 1 is not a
    // switch value (7), and without the slash after mode the path itself is unknown (3).
    EXPECT_EQ(errorOf(run("set,/par/rover/mode/,on")), 5);
    EXPECT_EQ(errorOf(run("set,/par/rover/mode/,1")), 7);
    EXPECT_EQ(errorOf(run("set,/par/rover/mode,off")), 3);
    // Read before the accepted line, to show that the three refusals left the port input on rtcm3
    // and that the change to cmd below comes from off alone.
    EXPECT_EQ(stored("par.dev.ser.a.imode"), "rtcm3");
    EXPECT_TRUE(isOk(run("set,/par/rover/mode/,off")));
    EXPECT_EQ(stored("par.dev.ser.a.imode"), "cmd");
    EXPECT_EQ(stored("par.dev.tcp.b.imode"), "cmd");
    // The output mode reads std and the event input off after the switch; the word cmd is expected
    // on the input modes only.
    EXPECT_EQ(stored("par.dev.ser.a.omode"), "std");
    EXPECT_EQ(stored("par.dev.event.a.in"), "off");
}

TEST_F(SetGroupsB, SbasModeGoesToTheModuleOnly) {
    // The number picks the module word: 0 gives Operational and 2 gives Test. Other values from
    // the accepted range, such as 1 and 99, succeed without a command, while -1 and 100 fall
    // outside it and answer 7. The msg0as leaf exists under waas/1 but not under waas/2 (error 3),
    // and ion answers 25 whatever kind of value it gets.
    expectCases({
        {"set,/par/waas/1/instead0,0", 0, "ssbc,,Operational"},
        {"set,/par/waas/2/instead0,2", 0, "ssbc,,Test"},
        {"set,/par/waas/1/msg0as,2", 0, "ssbc,,Test"},
        {"set,/par/waas/1/instead0,1", 0, ""},
        {"set,/par/waas/1/instead0,99", 0, ""},
        {"set,/par/waas/1/instead0,100", 7, ""},
        {"set,/par/waas/1/instead0,-1", 7, ""},
        {"set,/par/waas/1/instead0,\"0\"", 7, ""},
        {"set,/par/waas/2/msg0as,2", 3, ""},
        {"set,/par/waas/1/ion,0", 25, ""},
        {"set,/par/waas/2/ion,\"x\"", 25, ""},
    });
    // A refusal or a reply without its content line: not supported.
    module.answer("ssbc", 1);
    EXPECT_EQ(errorOf(run("set,/par/waas/1/instead0,0")), 25);
    module.answer("ssbc", 0, {});
    EXPECT_EQ(errorOf(run("set,/par/waas/1/instead0,2")), 25);
}

TEST_F(SetGroupsB, Rtcm2LeavesCommandTheModuleBeforeStoring) {
    // The station number ends at 1023, so 1024 and -1 answer 3, while a quoted number is the wrong
    // kind and answers 7. Base and rover use different commands, sr2f and sr2c, and the rover's
    // v2.2 goes out as v2.2orLater. A message text with a blank or a comma keeps its double quotes
    // on the way to the module; one that contains a double quote is refused.
    expectCases({
        {"set,/par/rtcm/base/ver,\"v2.2\"", 0, "sr2f, , Tb"},
        {"set,/par/rtcm/base/ver,\"v2.3\"", 0, "sr2f, , Tk"},
        {"set,/par/rtcm/base/ver,\"v2.4\"", 3, ""},
        {"set,/par/rtcm/rover/ver,\"v2.1\"", 0, "sr2c, , Tb, v2.1"},
        {"set,/par/rtcm/rover/ver,\"v2.2\"", 0, "sr2c, , Tb, v2.2orLater"},
        {"set,/par/rtcm/base/stid,1023", 0, "sr2f, 1023"},
        {"set,/par/rtcm/base/stid,1024", 3, ""},
        {"set,/par/rtcm/base/stid,-1", 3, ""},
        {"set,/par/rtcm/base/stid,\"5\"", 7, ""},
        {"set,/par/rtcm/base/text/gps,\"Base A\"", 0, "sr2m,\"Base A\""},
        {"set,/par/rtcm/base/text/gps,\"a,b\"", 0, "sr2m,\"a,b\""},
        {"set,/par/rtcm/base/text/gps,'say\"hi'", 7, ""},
        {"set,/par/rtcm/base/text/gps,12", 7, ""},
        {"set,/par/rtcm/base,1", 3, ""},
    });
    // v2.3 is the last accepted version; the refused v2.4 that followed did not replace it. The
    // text is stored without the quotes that were sent.
    EXPECT_EQ(stored("par.rtcm.base.ver"), "v2.3");
    EXPECT_EQ(stored("par.rtcm.rover.ver"), "v2.2");
    EXPECT_EQ(stored("par.rtcm.base.text.gps"), "a,b");

    // Ninety characters is the limit: this text passes, and the same text with one more character
    // answers 3 below. Having no blank or comma, it goes out without quotes.
    const std::string longest(90, 'x');
    EXPECT_EQ(errorOf(run("set,/par/rtcm/base/text/gps,\"" + longest + "\"")), 0);
    EXPECT_EQ(module.sent.back(), "sr2m," + longest);
    EXPECT_EQ(stored("par.rtcm.base.text.gps"), longest);
    EXPECT_EQ(errorOf(run("set,/par/rtcm/base/text/gps,\"" + longest + "y\"")), 3);

    // A refusal keeps the stored value; one echo line is enough for RTCM 2.
    module.answer("sr2", 1);
    // The one scripted answer for sr2 covers both sr2f and sr2m. The error depends on the leaf:
    // version and text report a refusal as 20, the station number as 25.
    EXPECT_EQ(errorOf(run("set,/par/rtcm/base/ver,\"v2.1\"")), 20);
    EXPECT_EQ(errorOf(run("set,/par/rtcm/base/text/gps,\"other\"")), 20);
    EXPECT_EQ(errorOf(run("set,/par/rtcm/base/stid,5")), 25);
    EXPECT_EQ(stored("par.rtcm.base.ver"), "v2.3");
    EXPECT_EQ(stored("par.rtcm.base.text.gps"), longest);
    module.answer("sr2", 0, {});
    EXPECT_EQ(errorOf(run("set,/par/rtcm/base/ver,\"v2.1\"")), 0);
    EXPECT_EQ(stored("par.rtcm.base.ver"), "v2.1");
}

TEST_F(SetGroupsB, Rtcm3LeavesWantTheContentLine) {
    // The station number is cut to 16 bits instead of being refused: 70000 - 65536 = 4464. For
    // svm, 0 is sent and stored as 128, yet 128 itself is refused, as is a negative number. The
    // text and dosed leaves are stored without a module command.
    expectCases({
        {"set,/par/rtcm3/base/stid,70000", 0, "sr3f, 4464"},
        {"set,/par/rtcm3/base/svm,0", 0, "sr3f,,,,,128"},
        {"set,/par/rtcm3/base/svm,128", 3, ""},
        {"set,/par/rtcm3/base/svm,-5", 3, ""},
        {"set,/par/rtcm3/base/svm,1.5", 7, ""},
        {"set,/par/rtcm3/msm/signals,\"all\"", 0, "sr3f,,all"},
        {"set,/par/rtcm3/msm/signals,\"ALL\"", 7, ""},
        {"set,/par/rtcm3/base/text,\"Quor base\"", 0, ""},
        {"set,/par/rtcm3/base/text,3", 7, ""},
        {"set,/par/rtcm3/base/dosed/batchsize,2.7", 0, ""},
        {"set,/par/rtcm3/base/dosed/port,5", 0, ""},
    });
    EXPECT_EQ(stored("par.rtcm3.base.stid"), "4464");
    EXPECT_EQ(stored("par.rtcm3.base.svm"), "128");
    EXPECT_EQ(stored("par.rtcm3.msm.signals"), "all");
    EXPECT_EQ(stored("par.rtcm3.base.text"), "Quor base");
    // The fraction is dropped, not rounded: 2.7 is stored as 2.
    EXPECT_EQ(stored("par.rtcm3.base.dosed.batchsize"), "2");
    EXPECT_EQ(stored("par.rtcm3.base.dosed.port"), "5");

    // The other end of the same 16-bit cut: -1 wraps to 65535. 127 is the highest svm that goes
    // through unchanged.
    expectCases({{"set,/par/rtcm3/base/stid,-1", 0, "sr3f, 65535"}, {"set,/par/rtcm3/base/svm,127", 0, "sr3f,,,,,127"}});
    EXPECT_EQ(stored("par.rtcm3.base.stid"), "65535");
    EXPECT_EQ(stored("par.rtcm3.base.svm"), "127");
    // The word def is spelled out as a signal list for the module, while the setting keeps the
    // short word, as the check after the refusals shows.
    expectCases({{"set,/par/rtcm3/msm/signals,\"def\"", 0,
                  "sr3f,,GPSL1CA+GPSL2PY+GPSL5+GLOL1CA+GLOL2CA+GALL1BC+GALE6BC+GALE5a+GEOL1+GEOL5+BDSB1I+BDSB2I+"
                  "BDSB3I+BDSB2a+QZSL1CA+QZSL2C+QZSL5+NAVICL5"}});

    // The echo line alone is a refusal here, and nothing is stored.
    module.answer("sr3f", 0, {});
    EXPECT_EQ(errorOf(run("set,/par/rtcm3/base/stid,7")), 25);
    EXPECT_EQ(errorOf(run("set,/par/rtcm3/base/svm,5")), 25);
    EXPECT_EQ(errorOf(run("set,/par/rtcm3/msm/signals,\"all\"")), 25);
    EXPECT_EQ(stored("par.rtcm3.base.stid"), "65535");
    EXPECT_EQ(stored("par.rtcm3.base.svm"), "127");
    EXPECT_EQ(stored("par.rtcm3.msm.signals"), "def");
    // A value of a kind the value type cannot read is the converter's error 1.
    EXPECT_EQ(errorOf(run("set,/par/rtcm3/base/dosed/port,on")), 1);
}

TEST_F(SetGroupsB, CanopySwitchesTheModuleAndBothPositioningKeys) {
    // One switch writes three settings: the canopy key itself, the environment and the aflevel.
    // Switching off must bring the last two back to open and high.
    expectCases({{"set,/par/rtk/canopy,on", 0, "setRAIMLevels,mode1"}});
    EXPECT_EQ(stored("par.pos.pd.env"), "forest");
    EXPECT_EQ(stored("par.pos.pd.aflevel"), "low");
    EXPECT_EQ(stored("par.rtk.canopy"), "on");
    // The argument on in the module command belongs to canopy off; canopy on sends mode1. The
    // switch must be a bare word, and nothing may follow canopy in the path.
    expectCases({
        {"set,/par/rtk/canopy,off", 0, "setRAIMLevels,on"},
        {"set,/par/rtk/canopy,\"on\"", 7, ""},
        {"set,/par/rtk/canopy/x,on", 3, ""},
    });
    EXPECT_EQ(stored("par.pos.pd.env"), "open");
    EXPECT_EQ(stored("par.pos.pd.aflevel"), "high");
    EXPECT_EQ(stored("par.rtk.canopy"), "off");
    // A module that does not take it changes nothing here.
    module.answer("setRAIMLevels", 4);
    // The module is asked before anything is stored, so its refusal leaves all the keys on their
    // old values and is reported as 27.
    EXPECT_EQ(errorOf(run("set,/par/rtk/canopy,on")), 27);
    EXPECT_EQ(stored("par.pos.pd.env"), "open");
    EXPECT_EQ(stored("par.rtk.canopy"), "off");
}

TEST_F(SetGroupsB, RegulatoryLimitsGoToTheWirelessSettings) {
    // The settings object is shared through instance(), so it keeps a value between lines, and a
    // refused line can be checked by the value it did not change.
    auto* radio = WirelessRegSettings::instance();
    // The first list element sets this power: {8,4} gives 8. Reading stops at the first character
    // that is not part of a number, so {12abc} gives 12, but {abc}, {-} and {} hold no number and
    // 99999999999 is too large. A bare 10 works without braces; a quoted one does not.
    const struct {
        const char* line;
        int error;
        int brEdr;  // expected afterwards
    } powers[] = {
        {"set,/par/spc/bttxpwr,{8,4}", 0, 8},     {"set,/par/spc/bttxpwr,{-3}", 0, -3},
        {"set,/par/spc/bttxpwr,{12abc}", 0, 12},  {"set,/par/spc/bttxpwr,{abc}", 7, 12},
        {"set,/par/spc/bttxpwr,{-}", 7, 12},      {"set,/par/spc/bttxpwr,{99999999999}", 7, 12},
        {"set,/par/spc/bttxpwr,{}", 7, 12},       {"set,/par/spc/bttxpwr,10", 0, 10},
        {"set,/par/spc/bttxpwr,\"10\"", 7, 10},
    };
    // The rows must run in this order: a refused row expects the value that the last accepted row
    // left, which is 12 for the four refusals after {12abc}.
    for (const auto& c : powers) {
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
        EXPECT_EQ(radio->getBluetoothBrEdrMaxTransmitPower(), c.brEdr) << c.line;
    }
    EXPECT_EQ(errorOf(run("set,/par/spc/bletxpwr,\"4\"")), 7);
    EXPECT_EQ(errorOf(run("set,/par/spc/bletxpwr,4")), 0);
    EXPECT_EQ(radio->getBluetoothLEMaxTransmitPower(), 4);
    // The loss takes whole numbers only; 1.5 is refused rather than cut to 1.
    EXPECT_EQ(errorOf(run("set,/par/spc/btfeloss,1.5")), 7);
    EXPECT_EQ(errorOf(run("set,/par/spc/btfeloss,2")), 0);
    EXPECT_EQ(radio->getBluetoothFeLoss(), 2);
    // An empty country code is a valid value and replaces the old one.
    EXPECT_EQ(errorOf(run("set,/par/spc/wifi_country,\"\"")), 0);
    EXPECT_EQ(radio->getWiFiCountryCode(), "");
    EXPECT_EQ(errorOf(run("set,/par/spc/wifi_country,\"global(00)\"")), 0);
    // Printed raw in replies: no double quote and no control character.
    EXPECT_EQ(errorOf(run("set,/par/spc/wifi_country,'D\"E'")), 7);
    EXPECT_EQ(errorOf(run("set,/par/spc/wifi_country,\"D\tE\"")), 7);
    EXPECT_EQ(errorOf(run("set,/par/spc/wifi_country,5")), 7);
    // The three refused codes above left the last accepted one in place.
    EXPECT_EQ(radio->getWiFiCountryCode(), "global(00)");
    EXPECT_EQ(errorOf(run("set,/par/spc/other,5")), 3);
}

TEST_F(SetGroupsB, LbandLeavesApplyToTheReceiverThenStore) {
    // A reference to the receiver object, so the checks after the loop see what the lines changed.
    const auto& rx = owners->lband;
    // The rows sit on the limits: the interval ends at 3600, the search span at 99, and the
    // frequency runs from 1525000000 to 1560000000 with both ends included. A symbol rate must be
    // a known one, so 2400 fails and 2438 passes. The satellite id is hexadecimal with at most
    // four digits, which rules out 12345 and 12G4. An empty scrambler vector means zero.
    const struct {
        const char* line;
        int error;
    } cases[] = {
        {"set,/par/lband/checkinterval,3600", 0}, {"set,/par/lband/checkinterval,3601", 3},
        {"set,/par/lband/checkinterval,-1", 3},   {"set,/par/lband/checkinterval,\"5\"", 7},
        {"set,/par/lband/srchspan,99", 0},        {"set,/par/lband/srchspan,100", 3},
        {"set,/par/lband/usersat/freq,1525000000", 0}, {"set,/par/lband/usersat/freq,1524999999", 3},
        {"set,/par/lband/usersat/freq,1560000001", 3}, {"set,/par/lband/usersat/freq,1560000000", 0},
        {"set,/par/lband/usersat/srate,2400", 3}, {"set,/par/lband/usersat/srate,2438", 0},
        {"set,/par/lband/usersat/sid,\"1A\"", 0}, {"set,/par/lband/usersat/sid,\"12345\"", 7},
        {"set,/par/lband/usersat/sid,\"12G4\"", 7}, {"set,/par/lband/usersat/scrv,\"\"", 0},
        {"set,/par/lband/stream,1", 3},           {"set,/par/lband/stream,on", 0},
        {"set,/par/lband/crypt,on", 0},           {"set,/par/lband/other,1", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
    }
    // The refused rows must not have reached the receiver. The frequency, for example, shows
    // 1560000000, which was accepted after 1560000001 had been turned down.
    EXPECT_EQ(rx.getCheckInterval(), 3600u);
    EXPECT_EQ(rx.getSearchSpanPar(), 99u);
    EXPECT_EQ(rx.getCustomFrequencyPar(), 1560000000u);
    EXPECT_EQ(rx.getCustomSymbolRatePar(), LBAND::SYMBOL_RATE_2438);
    EXPECT_EQ(rx.getCustomSIDPar(), 0x1A);
    EXPECT_EQ(rx.getCustomScramblerVectorPar(), 0);
    EXPECT_TRUE(rx.useStream);
    EXPECT_TRUE(rx.useCrypt);
    EXPECT_EQ(stored("par.lband.checkinterval"), "3600");
    EXPECT_EQ(stored("par.lband.usersat.srate"), "2438");
    // Both hexadecimal settings are stored padded to four digits: 1A becomes 001A and the empty
    // vector 0000.
    EXPECT_EQ(stored("par.lband.usersat.sid"), "001A");
    EXPECT_EQ(stored("par.lband.usersat.scrv"), "0000");
    EXPECT_EQ(stored("par.lband.stream"), "on");
}

TEST_F(SetGroupsB, LbandServiceAndSatellite) {
    const auto& rx = owners->lband;
    // Without the service a named satellite is kept only while the service is "none".
    EXPECT_EQ(errorOf(run("set,/par/lband/sat,\"AORE\"")), 0);
    EXPECT_EQ(stored("par.lband.sat"), "AORE");
    EXPECT_EQ(errorOf(run("set,/par/lband/service,\"off\"")), 0);
    EXPECT_EQ(stored("par.lband.service"), "off");
    // With the service off, a named satellite answers 47, but user is still accepted.
    EXPECT_EQ(errorOf(run("set,/par/lband/sat,\"POR\"")), 47);
    EXPECT_EQ(errorOf(run("set,/par/lband/sat,\"user\"")), 0);
    EXPECT_EQ(std::string(rx.getSatellitePar()), "user");
    // omni answers success and yet the stored service stays off, so the error number alone does
    // not show that a service was taken.
    EXPECT_EQ(errorOf(run("set,/par/lband/service,\"omni\"")), 0);
    EXPECT_EQ(stored("par.lband.service"), "off");
    EXPECT_EQ(errorOf(run("set,/par/lband/service,\"terra\"")), 0);
    EXPECT_EQ(rx.getServicePar(), LBAND::SERVICE_TERRA);
    // With terra active AORE is accepted, while POR still answers 47.
    EXPECT_EQ(errorOf(run("set,/par/lband/sat,\"AORE\"")), 0);
    EXPECT_EQ(std::string(rx.getSatellitePar()), "AORE");
    EXPECT_EQ(errorOf(run("set,/par/lband/sat,\"POR\"")), 47);
    EXPECT_EQ(errorOf(run("set,/par/lband/sat,\"auto\"")), 0);
    // A name of 21 characters answers 3 for its length; a number instead of a text answers 7.
    EXPECT_EQ(errorOf(run("set,/par/lband/sat,\"" + std::string(21, 'x') + "\"")), 3);
    EXPECT_EQ(errorOf(run("set,/par/lband/sat,5")), 7);
    EXPECT_EQ(stored("par.lband.sat"), "auto");
    run("set,/par/lband/service,\"none\"");
}

TEST_F(SetGroupsB, VeriposLeavesGoToTheServiceConfiguration) {
    auto& vps = owners->veripos;
    // The first line, reset off, succeeds without a call, so these six lines leave five entries in
    // the list below. The vpsdec path leads to the same beam call as a path under vps.
    for (const char* line : {"set,/par/vps/reset,off", "set,/par/vps/reset,on", "set,/par/vpsdec/dec/beam/cur,3",
                             "set,/par/vps/dec/bubble,on", "set,/par/vps/dec/sts/1,\"Aberdeen\"",
                             "set,/par/vps/dec/sts/2,\"Oslo\""}) {
        EXPECT_EQ(errorOf(run(line)), 0) << line;
    }
    EXPECT_EQ(vps.calls, (std::vector<std::string>{"reset", "beam 3", "bubble on", "station 1 Aberdeen",
                                                   "station 2 Oslo"}));
    // From here the service turns requests down. The beam leaf reports that as 3, the bubble and
    // station leaves as 31.
    vps.accept = false;
    EXPECT_EQ(errorOf(run("set,/par/vps/dec/beam/cur,3")), 3);
    EXPECT_EQ(errorOf(run("set,/par/vps/dec/bubble,off")), 31);
    EXPECT_EQ(errorOf(run("set,/par/vps/dec/sts/1,\"x\"")), 31);
    // Each line gives its leaf the wrong kind of value: a number for a station name or a switch, a
    // quoted switch, a switch for a beam number. The last one names no leaf at all.
    for (const char* line : {"set,/par/vps/dec/sts/1,5", "set,/par/vps/reset,1", "set,/par/vps/dec/bubble,\"on\"",
                             "set,/par/vps/dec/beam/cur,on", "set,/par/vps/dec,1"}) {
        EXPECT_EQ(errorOf(run(line)), 3) << line;
    }
}

TEST_F(SetGroupsB, SleepAtOnceOrUntilTheNextTimeOfASpecification) {
    // GPS week 2000, Tuesday 10:45:00 on the GPS scale; the system clock is 18 leap seconds behind.
    const std::int64_t gpsNow = 315964800LL + 2000LL * 604800 + 2 * 86400 + 10 * 3600 + 45 * 60;
    // The leap second count is shared by the whole process, so it is kept here and put back at the
    // end. The checks between are EXPECT, which does not leave the test early, so the restore is
    // reached after a failed one.
    const auto leap = TimeConversion::_leap_S.load();
    TimeConversion::_leap_S = 18;
    owners->now = static_cast<std::time_t>(gpsNow - 18);
    EXPECT_TRUE(isOk(run("set,/par/sleep,\"\"")));
    // 30m names minute 30 of an hour, not a delay or a half-hour step: from 10:45 the next such
    // time is 11:30, 45 minutes on. The target stays on the GPS scale, without taking off the 18
    // seconds. Whatever follows sleep in the path makes no difference.
    EXPECT_TRUE(isOk(run("set,/par/sleep,\"30m\"")));
    EXPECT_TRUE(isOk(run("set,/par/sleep/anything,\"30m\"")));
    const std::string until = "sleep until " + std::to_string(gpsNow + 45 * 60);
    EXPECT_EQ(owners->calls, (std::vector<std::string>{"sleep", until, until}));
    // Emptied so that the last check proves that none of the refused lines led to a sleep.
    owners->calls.clear();
    for (const char* bad : {"\"abc\"", "5", "\"5S\""}) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/sleep,") + bad)), 7) << bad;
    }
    // For these two only a refusal is required, not a particular error number.
    EXPECT_NE(errorOf(run("set,/par/sleep,on")), 0);
    EXPECT_NE(errorOf(run("set,/par/sleep,\"70s\"")), 0);
    EXPECT_TRUE(owners->calls.empty());
    TimeConversion::_leap_S = leap;
}

}  // namespace
