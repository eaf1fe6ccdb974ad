// /par/lock: signal and satellite tracking as the module reports it, GLONASS from the settings.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestTerminal.h"

namespace {

// The nodes send commands to the module, and the scripted replies decide what they print. A test
// replaces one reply to change one input.
class PrintParLock : public ::testing::Test {
  protected:
    // Sets a reply for signals, satellites and health. The elevation command "gem" gets none here,
    // so tests that print the mask supply it themselves.
    void SetUp() override {
        printtest::loadConfig();
        module->answers["gnt"] = {"$R: gnt",
                                  "  SignalTracking, GPSL1CA+GPSL2PY+GPSL2C+GALE5a+GALE6BC+BDSB2a+QZSL5+GLOL2P"};
        // G33 stands between valid entries on purpose: it is outside 1 to 32, and the satellite
        // test relies on what happens to G07 behind it.
        module->answers["gst"] = {"$R: gst", "  SatelliteTracking, C01+E36+G01+G05+G33+G07+J01+J02+S120+S158"};
        module->answers["ghm"] = {"$R: ghm", "  HealthMask, Tracking, on", "  HealthMask, PVT, on"};
    }
    std::string answer(const std::string& path, int verbose = 0) { return printtest::printedAt(term, path, verbose); }

    TestTerminal term;
    printtest::ScriptedModuleApp app;
    printtest::ScriptedModuleApp::Module* module = app.module;
};

// Builds the expected text of a numbered list of y and n. For example, flags(3, {2}) gives
// "{1=n,2=y,3=n}", and first moves the numbering, so flags(7, {193, 194}, 193) runs from 193 to
// 199.
std::string flags(int count, const std::vector<int>& on, int first = 1) {
    std::string text = "{";
    for (int n = first; n < first + count; ++n) {
        text += (n == first ? "" : ",") + std::to_string(n) + "=" +
                (std::find(on.begin(), on.end(), n) != on.end() ? "y" : "n");
    }
    return text + "}";
}

}  // namespace

TEST_F(PrintParLock, SignalsOfEachConstellation) {
    // The pairs follow the reply: GPSL2C turns on the first l2c value and GPSL2PY the second pcode
    // value. No GPS L5 signal is listed, so both l5 values are off.
    EXPECT_EQ(answer("/par/lock/gps", 1),
              "0:={l1ca=on,l2c={on,off},l5={off,off},pcode={off,on},sat=" + flags(32, {1, 5}) + "}");
    // This leaf is accepted in both spellings, and the whole node prints it with the capital
    // letter.
    EXPECT_EQ(answer("/par/lock/galileo/E5"), "0:{on,off,off}");
    EXPECT_EQ(answer("/par/lock/galileo/e5"), "0:{on,off,off}");
    EXPECT_EQ(answer("/par/lock/galileo/e6"), "0:{off,on,off}");
    EXPECT_EQ(answer("/par/lock/beidou/signal", 1), "0:={b2={on,off,off}}");
    // The GLONASS pair shows GLOL2P although the reply lists no GLONASS L1 C/A signal. The L1 C/A
    // condition tested at the end is one of the GPS pair.
    EXPECT_EQ(answer("/par/lock/glo/pcode"), "0:{off,on}");
    EXPECT_EQ(answer("/par/lock/qzss/l5"), "0:{off,on}");
    EXPECT_EQ(answer("/par/lock/gps/l1c"), "3:");
    EXPECT_EQ(answer("/par/lock/gps/pcode/x"), "3:");
    EXPECT_EQ(answer("/par/lock/gps/l1ca/x"), "0:on");  // a condition leaf prints whatever follows it
    EXPECT_EQ(answer("/par/lock/xyz"), "3:");
    // Without L1 C/A the P-code pair is off whatever else is tracked.
    module->answers["gnt"] = {"$R: gnt", "  SignalTracking, GPSL1PY+GPSL2PY"};
    EXPECT_EQ(answer("/par/lock/gps/pcode"), "0:{off,off}");
}

// Reading a satellite list stops at the first entry that cannot be used. What was read before it
// stays valid, and what follows counts as not tracked.
TEST_F(PrintParLock, SatelliteLists) {
    // G33 is out of range: G07 after it is not read.
    EXPECT_EQ(answer("/par/lock/gps/sat/7"), "0:n");
    EXPECT_EQ(answer("/par/lock/gps/sat/5/x"), "3:");
    // QZSS entries are shifted by 192, so J01 is satellite 193 and J02 is 194. The range is 193 to
    // 199, and the numbers just outside it answer 3.
    EXPECT_EQ(answer("/par/lock/qzss/sat", 1), "0:" + std::string("=") + flags(7, {193, 194}, 193));
    EXPECT_EQ(answer("/par/lock/qzss/sat/192"), "3:");
    EXPECT_EQ(answer("/par/lock/qzss/sat/200"), "3:");
    const std::string waas = answer("/par/lock/waas/sat", 1);
    // SBAS entries keep their own numbers. Both ends of the range are tracked here, 120 and 158,
    // which makes 39 entries.
    EXPECT_EQ(waas, "0:=" + flags(39, {120, 158}, 120));
    EXPECT_EQ(answer("/par/lock/galileo/sat/36"), "0:y");
    // An entry without digits ends the list.
    module->answers["gst"] = {"$R: gst", "  SatelliteTracking, G01+Gx2+G03"};
    // "Gx2" ends the reading, so G03 behind it prints n while G01 before it keeps its y.
    EXPECT_EQ(answer("/par/lock/gps/sat/3"), "0:n");
    EXPECT_EQ(answer("/par/lock/gps/sat/1"), "0:y");
    // No reply, or no list in it: no satellites at all.
    module->answers["gst"] = {};
    EXPECT_EQ(answer("/par/lock/gps/sat"), "0:{}");
    // Without a list even satellite 1 is an unknown path and gives 3. A list that merely lacks a
    // satellite gives n.
    EXPECT_EQ(answer("/par/lock/gps/sat/1"), "3:");
    // GLONASS from the settings: missing keys print "n".
    const std::string fcn = answer("/par/lock/glo/fcn", 1);
    // The 21 channels run from -7 to 13, so the numbering starts below zero.
    EXPECT_EQ(fcn, "0:=" + flags(21, {}, -7));
    EXPECT_EQ(answer("/par/lock/glo/sat/30"), "0:n");
    EXPECT_EQ(answer("/par/lock/glo/sat/31"), "3:");
    EXPECT_EQ(answer("/par/lock/glo/sat/0"), "3:");
}

TEST_F(PrintParLock, ElevationMaskAndHealthTracking) {
    // The leaf takes the Tracking line and passes its number on as written: 1e-3 is not converted.
    // When that line is missing the result is still 0 and the text is "error", so a caller cannot
    // go by the number alone.
    const struct {
        std::vector<std::string> lines;
        const char* printed;
    } elm[] = {
        {{"$R: gem", "  ElevationMask, Tracking, 10", "  ElevationMask, PVT, 5"}, "0:10"},
        {{"$R: gem", "  ElevationMask,Tracking,-5"}, "0:-5"},
        {{"$R: gem", "  ElevationMask, Tracking, 1e-3"}, "0:1e-3"},
        // The number alone, not the comma and what follows it.
        {{"$R: gem", "  ElevationMask, Tracking, 10,PVT"}, "0:10"},
        {{"$R: gem", "  ElevationMask, PVT, 5"}, "0:error"},
        {{}, "0:error"},
    };
    for (const auto& c : elm) {
        module->answers["gem"] = c.lines;
        // The last case has no lines at all, so the message checks the size before reading the
        // second one.
        EXPECT_EQ(answer("/par/lock/elm"), c.printed) << (c.lines.size() > 1 ? c.lines[1] : "");
    }
    // The leaf is the opposite of the module's health mask for tracking: mask on prints off. A
    // reply without a mask line fails with 1.
    EXPECT_EQ(answer("/par/lock/notvis"), "0:off");
    module->answers["ghm"] = {"$R: ghm", "  HealthMask, Tracking, off"};
    EXPECT_EQ(answer("/par/lock/notvis"), "0:on");
    module->answers["ghm"] = {"$R: ghm"};
    EXPECT_EQ(answer("/par/lock/notvis"), "1:");
}

// Replies are not kept between leaves, so a print of the whole node costs 21 signal, 6 satellite,
// 1 health and 1 elevation command, 29 together. A change to the node that adds a query shows up
// in these counts.
TEST_F(PrintParLock, WholeNodeAsksTheModule29Times) {
    module->answers["gem"] = {"$R: gem", "  ElevationMask, Tracking, 10"};
    const std::string all = answer("/par/lock", 1);
    EXPECT_EQ(all.rfind("0:={beidou={b1c=off,b2=off,b3=off,sat=", 0), 0u) << all;
    const char* order[] = {"elm=10", "galileo={E5=", "glo={fcn=", "gps={l1ca=on", "irnss={sat=", "notvis=off",
                           "qzss={l1ca=off", "waas={l5=off"};
    // The search for a part starts where the previous one was found, which checks the order as
    // well. A missing part leaves the position alone, so the remaining parts are still looked for.
    std::size_t at = 0;
    for (const char* part : order) {
        const auto found = all.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << " in " << all;
        at = found == std::string::npos ? at : found;
    }
    // The counts must be read before the prints further down, which send more commands.
    EXPECT_EQ(module->timesSent("gnt"), 21);
    EXPECT_EQ(module->timesSent("gst"), 6);
    EXPECT_EQ(module->timesSent("ghm"), 1);
    EXPECT_EQ(module->timesSent("gem"), 1);
    // A module that answers nothing: the signal leaves miss their line.
    module->answers["gnt"] = {};
    // With no reply a single signal leaf fails with 6, while the Galileo E6 triple answers 0 with
    // its values off.
    EXPECT_EQ(answer("/par/lock/gps/l1ca"), "6:");
    EXPECT_EQ(answer("/par/lock/galileo/E6"), "0:{off,off,off}");
}
