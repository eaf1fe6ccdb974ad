/*
 * Feeds raw bytes straight into the simulated module's command interpreter and checks what it
 * answers, how it splits the answer into chunks, and what it asks for afterwards. A Module holds
 * what outlasts a connection: settings, firmware, version, uploads, error log and injected faults.
 * A CommandSession is one connection to it, with its own login and its own after() state. Most
 * tests log in first, because newer firmware refuses commands until then, and their tables run in
 * order on one session, so a row may depend on those before it. A session only reports that a
 * restart is due; the tests call reboot() themselves.
 */
#include <gtest/gtest.h>

#include "ModuleClient.h"
#include "gnsssim/Module.h"

using gnsssim::AfterReply;
using gnsssim::CommandSession;
using gnsssim::Firmware;
using gnsssim::Module;

namespace {

// Sets the two passwords and leaves the rest of LoginSettings at its defaults, which therefore
// have to match the user names in kLoginLine. Both passwords contain the same word, so one search
// of a reply finds either of them.
gnsssim::LoginSettings testLogin() {
    gnsssim::LoginSettings l;
    l.password1 = "first-secret";
    l.password2 = "second-secret";
    return l;
}

// The first CR ends the login and the CR LF after it ends an empty line. That empty line gets a
// prompt of its own, so a login sent this way draws two prompts, not one.
const std::string kLoginLine = "login, admin, first-secret, RxAdmin, second-secret\r\r\n";

// Joins the bytes of the chunks in order and drops their delay and fill. A test that looks at
// timing, at the number of chunks or at a flood calls receive() itself.
std::string send(CommandSession& s, const std::string& bytes) {
    std::string out;
    for (const auto& chunk : s.receive(bytes)) out += chunk.bytes;
    return out;
}

// Sends a command and returns the reply lines of the receiver's view, the prompt last.
std::vector<ModuleMessage> ask(CommandSession& s, const std::string& command) {
    // Adds exactly one line end, so an ordinary reply ends in exactly one prompt. Text after the
    // last line end that is no prompt is lost here, since no rest pointer is passed; tests that
    // need the raw bytes use send.
    return splitModuleOutput(send(s, command + "\r\n"));
}

TEST(ModuleLogin, EachFirmwareAnswersWithTheMessagesTheReceiverReads) {
    // Newer firmware: the first line, then three messages (a line and two prompts: the login's
    // and the one for the empty line the login ends with). Older firmware: "Too many arguments",
    // then two prompts. Update mode: only "Ready for SUF download ...".
    struct Case {
        Firmware firmware;
        std::vector<ModuleMessage> expected;
    };
    const Case cases[] = {
        {Firmware::Newer,
         {line("$R: login, admin, RxAdmin"), line("  Login, admin, RxAdmin"), prompt(), prompt()}},
        {Firmware::Older, {line("$R? login: Too many arguments!"), prompt(), prompt()}},
        {Firmware::Update, {line("Ready for SUF download ...")}},
    };
    for (const auto& c : cases) {
        // A new module for each case, since the firmware is chosen at construction and nothing of
        // one login may reach the next.
        Module module(testLogin(), c.firmware);
        CommandSession session(module, 0);
        const std::string reply = send(session, kLoginLine);
        // The whole list is compared, so a message too many fails as surely as a missing one: a
        // client that counts messages would get out of step with either.
        EXPECT_EQ(splitModuleOutput(reply), c.expected) << toString(c.firmware);
        EXPECT_EQ(reply.find("secret"), std::string::npos) << "a password was echoed";
    }
}

TEST(ModuleLogin, WrongCredentialsAreRefusedAndCommandsStayLocked) {
    Module module(testLogin(), Firmware::Newer);
    // In turn: a wrong first password beside a valid second pair, one user with the other user's
    // password, an unknown user, and a missing password. The first and third show that one valid
    // pair does not make up for a bad one in the long form.
    for (const std::string login : {"login, admin, wrong, RxAdmin, second-secret", "login, admin, second-secret",
                                    "login, root, first-secret, RxAdmin, second-secret", "login, admin"}) {
        // Each attempt gets a session of its own, so none starts from what an earlier one left.
        // The index 1 shows up in the prompt: IP11> here, IP10> for index 0.
        CommandSession session(module, 1);
        auto reply = ask(session, login);
        ASSERT_EQ(reply.size(), 2u) << login;
        EXPECT_EQ(reply[0].text.rfind("$R? login:", 0), 0u) << login;
        EXPECT_EQ(reply[1], prompt("IP11>"));
        // The refusal names the command that was sent, not the login, and the session stays usable
        // for another try.
        EXPECT_EQ(ask(session, "gsu")[0].text.rfind("$R? gsu:", 0), 0u) << login;
        EXPECT_FALSE(session.loggedIn());
    }
    // The two-argument form with one valid pair logs in.
    CommandSession session(module, 0);
    // The echo keeps the user name and leaves the password out.
    EXPECT_EQ(ask(session, "login, RxAdmin, second-secret")[0].text, "$R: login, RxAdmin");
    EXPECT_EQ(ask(session, "gsu")[0].text, "$R: gsu");
}

// The login's answer is an error on this firmware, yet commands work after it. A client must not
// take that error for a locked session, as it would be on newer firmware.
TEST(ModuleLogin, OlderFirmwareTakesCommandsAfterItsRefusedLogin) {
    Module module(testLogin(), Firmware::Older);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    EXPECT_EQ(ask(session, "gsu")[0].text, "$R: gsu");
}

TEST(ModuleLogin, UpdateModeLeavesOnlyThroughASoftReset) {
    // The third argument is the firmware that runs once update mode is left; the last check of
    // this test sees it after the restart.
    Module module(testLogin(), Firmware::Update, Firmware::Older);
    int reboots = 0;
    module.onReboot([&] { ++reboots; });
    CommandSession session(module, 0);
    EXPECT_EQ(send(session, kLoginLine), "Ready for SUF download ...\r\n");
    const auto reply = splitModuleOutput(send(session, "erst, soft, none\r\r\n"));
    // Only the echo matters here, so the number of messages after it is left open.
    ASSERT_GE(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "$R: erst, soft, none");
    EXPECT_EQ(session.after(), AfterReply::Reboot);
    // The reset command has so far only set after(). The callback runs and the firmware changes in
    // this call.
    module.reboot();
    EXPECT_EQ(reboots, 1);
    EXPECT_EQ(module.firmware(), Firmware::Older);
}

// The updater's road: the upgrade reset leads into upload mode; the bytes after the banner are
// the image; a whole image restarts the module with the new version, a cut one changes nothing.
TEST(ModuleUpload, AWholeImageRestartsWithTheNewVersionACutOneKeepsTheOld) {
    Module module(testLogin(), Firmware::Newer);
    // An upload counts as whole when it reaches this many bytes. The new version set on the next
    // line is shown only after such an upload and the restart that follows it.
    module.setUploadSizes({1000});
    module.setVersionAfterUpload("4.15.0");
    {
        CommandSession session(module, 0);
        // A lone CR ends the login here, so no empty line follows. In upload mode this matters,
        // because whatever comes after the login's line end already belongs to the image.
        send(session, "login, admin, first-secret, RxAdmin, second-secret\r");
        send(session, "exeResetReceiver, Upgrade, none\n");
        EXPECT_EQ(session.after(), AfterReply::Reboot);
        module.reboot();
    }
    EXPECT_EQ(module.firmware(), Firmware::Update);
    std::string image(1000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values. Byte 1 is 10 (LF) and byte 38
    // is 13 (CR), so an upload still handled as lines of text would not come out equal to the
    // image.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
    {
        CommandSession cut(module, 0);
        // Login and image bytes arrive in one read: the rest of the read after the login must be
        // counted as image, and the banner stays the whole answer.
        EXPECT_EQ(send(cut, "login, admin, first-secret, RxAdmin, second-secret\r" + image.substr(0, 600)),
                  "Ready for SUF download ...\r\n");
        EXPECT_EQ(cut.after(), AfterReply::Nothing);
    }
    // The cut session is gone by now with 600 of 1000 bytes received. The module keeps nothing of
    // it and stays in update mode, ready for another try.
    EXPECT_TRUE(module.uploads().empty());
    EXPECT_EQ(module.firmware(), Firmware::Update);
    EXPECT_EQ(module.version(), "4.14.4");
    {
        // Counting starts again with the new session. After the reads of 1 and 500 bytes it stands
        // at 501, so nothing happens yet; with the 600 bytes of the cut upload carried over it
        // would be 1101 and the restart would come too early.
        CommandSession whole(module, 0);
        send(whole, "login, admin, first-secret, RxAdmin, second-secret\r");
        send(whole, image.substr(0, 1));
        send(whole, image.substr(1, 500));
        EXPECT_EQ(whole.after(), AfterReply::Nothing);
        // The remaining 499 bytes bring the count to exactly 1000, which asks for the restart
        // without any end mark from the sender.
        send(whole, image.substr(501));
        EXPECT_EQ(whole.after(), AfterReply::Reboot);
        module.reboot();
    }
    ASSERT_EQ(module.uploads().size(), 1u);
    EXPECT_EQ(module.uploads()[0], image);
    EXPECT_EQ(module.firmware(), Firmware::Newer);
    EXPECT_EQ(module.version(), "4.15.0");
    // The restarted module runs the newer firmware again, so a new session has to log in before it
    // can ask for the identification.
    CommandSession after(module, 0);
    send(after, kLoginLine);
    const std::string identification = send(after, "lif,Identification\r\n");
    EXPECT_NE(identification.find("<firmware version=\"4.15.0\"/>"), std::string::npos) << identification;
}

TEST(ModuleSession, CrLfAndCrLfEachEndOneLineAlsoAcrossReads) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    // "gsu" ended by CR, "lai,Overview" by LF, an empty line by CR LF split over two reads.
    std::string out = send(session, "gsu\rlai,Overview\n\r");
    // This LF belongs to the CR that ended the previous read. Taken as a line end of its own it
    // would draw a fourth prompt.
    out += send(session, "\n");
    auto messages = splitModuleOutput(out);
    std::vector<std::string> firsts;
    int prompts = 0;
    // Keeps the echoes and counts the prompts; the other lines of a reply are passed over, so the
    // length of the overview does not matter. Searching backwards from position 0 makes rfind a
    // test for a prefix.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].prompt) {
            ++prompts;
        } else if (messages[i].text.rfind("$R", 0) == 0) {
            firsts.push_back(messages[i].text);
        }
    }
    EXPECT_EQ(firsts, (std::vector<std::string>{"$R: gsu", "$R: lai,Overview"}));
    EXPECT_EQ(prompts, 3);  // two replies and the empty line
}

TEST(ModuleSession, AnOverlongLineIsRefusedNotCut) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    // A copy, since auto drops a reference, so the later comparison is with the state before the
    // command.
    const auto before = module.satelliteUsage();
    // Cut at any length, this would be a valid command.
    auto reply = ask(session, "ssu,G01" + std::string(5000, ' '));
    // The line is refused as a whole but still answered by the command's name. Had its start been
    // carried out, G01 would be the only satellite left in use.
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].text, "$R? ssu: Line too long!");
    EXPECT_EQ(module.satelliteUsage(), before);
    // The rest of the long line was thrown away up to its end, so the next command starts clean.
    EXPECT_EQ(ask(session, "gsu")[0].text, "$R: gsu");
}

TEST(ModuleCommands, AcceptsWhatTheReceiverSends) {
    Module module(testLogin(), Firmware::Newer);
    // One session runs the whole table, and rows build on each other. The first sets msec200,
    // which the third still reports although it leaves the interval out; the fourth takes
    // PVTGeodetic away and EndOfMeas remains. Likewise -GALILEO brings the satellites back to
    // G01+G02+R05.
    CommandSession session(module, 0);
    send(session, kLoginLine);
    // Each command with the second reply line it must give ("" when not checked).
    const std::pair<std::string, std::string> accepted[] = {
        {"setSBFOutput,Stream1,,,msec200", "  setSBFOutput, Stream1, none, none, msec200"},
        {"setNMEAOutput,Stream1,,,sec1", "  setNMEAOutput, Stream1, none, none, sec1"},
        {"setSBFOutput,Stream1,IPS1,+EndOfMeas+PVTGeodetic", "  setSBFOutput, Stream1, IPS1, EndOfMeas+PVTGeodetic, msec200"},
        {"setSBFOutput,Stream1,IPS1,-PVTGeodetic", "  setSBFOutput, Stream1, IPS1, EndOfMeas, msec200"},
        {"setNMEAOutput,Stream2,IPS2,+GGA+ZDA+TXTbase", "  setNMEAOutput, Stream2, IPS2, GGA+TXTbase+ZDA, off"},
        {"sso,Stream3,,+MeasExtra", ""},
        {"setRTCMv3Interval,RTCM1003|4,1.0", "  setRTCMv3Interval, RTCM1003|4, 1.0"},
        {"setRTCMv3Interval,MSM7,600.0", ""},
        {"setRTCMv3Output,IPS3,+RTCM1004", "  setRTCMv3Output, IPS3, RTCM1004"},
        {"setRTCMv3Output,NTR1,+RTCM1077", ""},
        {"setRTCMv2Interval,RTCM23|24,8", ""},
        {"setRTCMv2IntervalObs,RTCM18|19,1", ""},
        {"setRTCMv2Output,IPS3,+RTCM18|19", ""},
        {"setCMRv2Interval,CMR0,1.0", "  setCMRv2Interval, CMR0, 1.0"},
        {"setCMRv2Output,IPS3,-CMR0", ""},
        {"sao,Main,0.0000,0.0000,0.0000,\"\",\"\",0", "  setAntennaOffset, Main, 0.0000, 0.0000, 0.0000, \"\", \"\", 0"},
        {"sao,Main,0.1000,-0.2000,1.5000,\"TRM57971.00     NONE\",\"\",0", ""},
        {"setStaticPosGeodetic,Geodetic1,-35.134707705,-136.977577939,104.8530,WGS84", ""},
        {"sdca,,0.0,,", ""},
        {"sdca,0", "  setDiffCorrUsage, 0"},
        {"srl,on", ""},
        {"srl,mode1", ""},
        {"sr2c, , Tb, v2.1", ""},
        {"sr2c, , Tk, v2.2orLater", ""},
        {"sr2f, , Tb", ""},
        {"sr2m,\"\"", ""},
        {"sr2m,hello", ""},
        {"sr2m,\"two words\"", ""},
        {"setNMEAVersion, v4x", "  setNMEAVersion, v4x"},
        {"sr3f,,GPSL1CA+GPSL2PY+GPSL5+GLOL1CA+GLOL2CA+GALL1BC+GALE6BC+GALE5a+GEOL1+GEOL5+BDSB1I+BDSB2I+BDSB3I+"
         "BDSB2a+QZSL1CA+QZSL2C+QZSL5+NAVICL5",
         ""},
        {"sr3f,,all", ""},
        {"sc2m,\"base\",\"\",\"desc\"", ""},
        {"sntg,\"Stellan_Quor\"", "  setNetworkTag, \"Stellan_Quor\""},
        {"setDataInOut,IPS3,,+RTCMv3", ""},
        {"setDataInOut,IPR1,RTCMv3,none", "  setDataInOut, IPR1, RTCMv3, none"},
        {"sem, Tracking, 10", "  setElevationMask, Tracking, 10"},
        {"ssu,G01+G02+R05", "  setSatelliteUsage, G01+G02+R05"},
        {"gsu", "  SatelliteUsage, G01+G02+R05"},
        {"ssu, +GALILEO-E02", ""},
        {"ssu, -GALILEO", "  setSatelliteUsage, G01+G02+R05"},
        {"lai,overview", ""},
        {"lif, identification", ""},
        {"setNTRIPSettings,NTR1,Client,127.0.0.1,18000,user,pw,MOUNT,v1,auto", ""},
        {"setNTRIPSettings,NTR2,Server,localhost,2101,src,pw,BASE", ""},
        {"setNTRIPSettings,NTR2,off", "  setNTRIPSettings, NTR2, off"},
        {"setNtripCasterSettings,on,2101,Caster,2101", ""},
        {"setNtripCasterUsers,User1,rover,pw,all,10", ""},
        {"setNtripCasterMountPoints,MP1,on,BASE,No,src,pw,basic", ""},
        {"setNtripCasterMountPoints,MP2,off,\"\",No,\"\",\"\",basic", ""},
        {"setNtripCasterMPFormat,MP1,manual,RTCM1004,RTCM1004+RTCM1006", ""},
        {"setNtripCasterSettings,off", ""},
    };
    for (const auto& [command, second] : accepted) {
        auto reply = ask(session, command);
        // The least a reply can have is the echo and the prompt.
        ASSERT_GE(reply.size(), 2u) << command;
        // The echo; secrets in it are masked (checked below).
        EXPECT_EQ(reply.front().text.rfind("$R: " + command.substr(0, command.find(',')), 0), 0u) << command;
        // Comparing the last message with the prompt also shows that the reply is complete and
        // nothing trails it.
        EXPECT_EQ(reply.back(), prompt()) << command;
        if (!second.empty()) {
            // With a second line expected there must be three messages; otherwise reply[1] would
            // be the prompt. That line gives the long command name even when the short one was
            // sent, as sao is answered by setAntennaOffset.
            ASSERT_GE(reply.size(), 3u) << command;
            EXPECT_EQ(reply[1].text, second) << command;
        }
    }
    // The replies could be right while the module stored something else, so the stored settings
    // are checked too. The index is the stream's number: 1 is Stream1.
    auto streams = module.sbfStreams();
    EXPECT_EQ(streams[1].connection, "IPS1");
    EXPECT_EQ(streams[1].messages, (std::set<std::string>{"EndOfMeas"}));
    EXPECT_EQ(streams[3].messages, (std::set<std::string>{"MeasExtra"}));
    EXPECT_EQ(module.inputDecoder("IPR1"), "RTCMv3");
    EXPECT_EQ(module.ntripSettings()["NTR1"].mountPoint, "MOUNT");
    // NTR2 was first set up as a server and then switched off, so the later command has to win.
    EXPECT_EQ(module.ntripSettings()["NTR2"].mode, "off");
}

TEST(ModuleCommands, QueriesAnswerWhatTheSettingsStored) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    // Returns the line between echo and prompt, or a marker when there is none, so that the prompt
    // is not mistaken for an answer. It also checks that the command was accepted, which covers
    // the rows with no expected text.
    auto second = [&](const std::string& command) {
        auto reply = ask(session, command);
        EXPECT_EQ(reply.front().text.rfind("$R: ", 0), 0u) << command;
        return reply.size() >= 3 ? reply[1].text : std::string("(none)");
    };
    // Defaults first, then what a setting changed.
    const std::pair<std::string, std::string> cases[] = {
        {"gwbi", "  WBIMitigation, off"},
        {"swbi,on", ""},
        {"gwbi", "  WBIMitigation, on"},
        {"gmm", "  MultipathMitigation, on, on"},
        {"smm,off,on", ""},
        {"gmm", "  MultipathMitigation, off, on"},
        // An empty or missing field keeps the module's value.
        {"smm,,off", "  setMultipathMitigation, off, off"},
        {"smm,on", "  setMultipathMitigation, on, off"},
        {"getNMEAVersion", "  NMEAVersion, v4x"},
        {"snv,v3x", ""},
        {"getNMEAVersion", "  NMEAVersion, v3x"},
        {"gsbc", "  SBASCorrections, auto, Operational"},
        {"ssbc,,Test", "  setSBASCorrections, auto, Test"},
        {"gsbc", "  SBASCorrections, auto, Test"},
        {"gc2f", "  CMRv2Formatting, 0"},
        {"sc2f,5", ""},
        {"gc2f", "  CMRv2Formatting, 5"},
        {"sc2m,\"name\",\"\",\"desc\"", ""},
        {"gc2m", "  CMRv2Message, \"name\", \"\", \"desc\""},
        {"sr2f, 123, Tk", ""},
        {"gr2f", "  RTCMv2Formatting, 123, Tk"},
        {"gr3f", "  RTCMv3Formatting, 0, all, , , 128"},
        {"sr3f, 1234", ""},
        {"sr3f,,,,,12", "  setRTCMv3Formatting, 1234, all, , , 12"},
        {"gr3f", "  RTCMv3Formatting, 1234, all, , , 12"},
        {"sao,Main,0.1000,0.2000,1.5000,\"TRM57971.00     NONE\",\"12345\",3", ""},
        {"gao", "  AntennaOffset, Main, 0.1000, 0.2000, 1.5000, \"TRM57971.00     NONE\", \"12345\", 3"},
        {"sao, Main,,,, \"ABC 123\", \"\", 0",
         "  setAntennaOffset, Main, 0.1000, 0.2000, 1.5000, \"ABC 123\", \"\", 0"},
        {"lai,Main", "---->"},
        {"gdca", "  DiffCorrMaxAge, 60, 10.0, 10.0, 10.0"},
        {"sdca,,12.5,,", ""},
        {"sdca,3600", ""},
        {"gdca", "  DiffCorrMaxAge, 3600, 12.5, 10.0, 10.0"},
        {"gnrc", "  NetworkRTKConfig, auto"},
        {"snrc,VRS", ""},
        {"gnrc", "  NetworkRTKConfig, VRS"},
        {"gpm", "  PVTMode, Rover, StandAlone+SBAS+DGPS+RTKFloat+RTKFixed, auto, auto"},
        {"spm,Static,,Geodetic1", ""},
        {"spm, , , Geodetic2", ""},
        {"gpm", "  PVTMode, Static, StandAlone+SBAS+DGPS+RTKFloat+RTKFixed, Geodetic2, auto"},
        {"spm,,StandAlone+DGPS", ""},
        {"gpm", "  PVTMode, Static, StandAlone+DGPS, Geodetic2, auto"},
        {"getStaticPosGeodetic", "  StaticPosGeodetic, Geodetic1, 0.000000000, 0.000000000, 0.0000, WGS84"},
        {"setStaticPosGeodetic,Geodetic1,35.134707705,136.977577939,104.8530,WGS84", ""},
        {"getStaticPosGeodetic",
         "  StaticPosGeodetic, Geodetic1, 35.134707705, 136.977577939, 104.8530, WGS84"},
        {"setStaticPosCartesian,Cartesian1,-3817681.1210,3562839.4310,3650159.1590", ""},
        {"getStaticPosCartesian",
         "  StaticPosCartesian, Cartesian1, -3817681.1210, 3562839.4310, 3650159.1590"},
    };
    // The order of the rows is part of the test. The difference ages start as 60, 10.0, 10.0,
    // 10.0; sdca,,12.5,, changes the second alone and sdca,3600 the first alone, so the query then
    // gives 3600, 12.5, 10.0, 10.0.
    for (const auto& [command, expected] : cases) {
        const std::string got = second(command);
        if (!expected.empty()) {
            EXPECT_EQ(got, expected) << command;
        }
    }
    // The elevation masks: one line per engine, "all" setting both.
    const auto masks = [&] {
        // Keeps the whole reply, so index 0 is the echo, 1 the Tracking mask, 2 the PVT mask, and
        // the prompt comes last.
        std::vector<std::string> lines;
        for (const auto& m : ask(session, "gem")) lines.push_back(m.text);
        return lines;
    };
    EXPECT_EQ(masks()[2], "  ElevationMask, PVT, 10");
    // Both masks become 7, then PVT alone becomes 12, so Tracking must still show 7. The
    // lower-case pvt is accepted as an argument, while command names must match in case.
    second("sem,all,7");
    second("sem,pvt,12");
    const std::vector<std::string> lines = masks();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "  ElevationMask, Tracking, 7");
    EXPECT_EQ(lines[2], "  ElevationMask, PVT, 12");
    // One engine asked for: its line alone (then the prompt), echoed as sent.
    const auto pvt = ask(session, "getElevationMask, PVT");
    ASSERT_EQ(pvt.size(), 3u);
    EXPECT_EQ(pvt[0].text, "$R: getElevationMask, PVT");
    EXPECT_EQ(pvt[1].text, "  ElevationMask, PVT, 12");
    EXPECT_EQ(second("gem, Tracking"), "  ElevationMask, Tracking, 7");

    // An antenna input's information is that of the antenna type its offsets were set with.
    const auto info = [&](const std::string& command) {
        // The echo repeats the command and would make two otherwise equal replies differ, which
        // the comparison at the end of this test relies on not happening.
        std::string text;  // without the echo
        const auto reply = ask(session, command);
        for (std::size_t i = 1; i < reply.size(); ++i)
            text += reply[i].text + "\n";
        return text;
    };
    EXPECT_NE(info("lai,Main").find("AntennaInfo, Main"), std::string::npos);  // "ABC 123" is unknown
    // The empty fields keep the offsets set before; just the antenna type changes, and with it
    // what lai reports for the input.
    second("sao, Main,,,, \"HXCGPS500       NONE\", \"\", 0");
    const std::string main = info("lai,Main");
    EXPECT_NE(main.find("<Antenna ID=\"HXCGPS500       NONE\">"), std::string::npos) << main;
    EXPECT_NE(main.find("<offset east=\"1.0\" north=\"-0.6\" up=\"48.0\"/>"), std::string::npos) << main;
    // Asking by input and asking by antenna type must give the same text.
    EXPECT_EQ(main, info("lai,\"HXCGPS500       NONE\""));
}

TEST(ModuleCommands, IdentificationCarriesWhatThePrintTreeSearchesFor) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    // The lines are joined and searched for fragments, so the order of the elements and any
    // further content may change without failing the test.
    std::string all;
    for (const auto& m : ask(session, "lif, identification")) all += m.text + "\n";
    EXPECT_NE(all.find("mainboard type=\"mosaic-X5\""), std::string::npos);
    EXPECT_NE(all.find("firmware version=\"4.14.4\""), std::string::npos);
    EXPECT_NE(all.find("gnssfw version=\"4.14.4-sim\""), std::string::npos);
    EXPECT_NE(all.find("SN3900001"), std::string::npos);
}

TEST(ModuleCommands, RefusesWhatAModuleWouldRefuse) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    // Several rows sit just past a limit that another test or row shows from the inside: 600.1 is
    // refused where 600.0 is accepted, and 129 where the default is 128. Others have the right
    // form but name something unknown.
    const std::string refused[] = {
        "setSBFOutput",                              // too few arguments
        "setSBFOutput,Stream13,IPS1,+PVTGeodetic",   // no such stream
        "setSBFOutput,Stream1,IPX9,+PVTGeodetic",    // no such connection
        "setSBFOutput,Stream1,IPS1,+NoSuchBlock",
        "setSBFOutput,Stream1,,,sec3",               // not a module interval
        "setSBFOutput,Stream1,,,msec250",
        "setNMEAOutput,Stream1,IPS2,+XYZ",
        "setRTCMv3Interval,RTCM1004,1.0",            // 1004 shares the group RTCM1003|4
        "setRTCMv3Interval,RTCM1003|4,1",            // one decimal is required
        "setRTCMv3Interval,RTCM1003|4,600.1",
        "setRTCMv3Output,IPS3,+RTCM1003|4",
        "setRTCMv2IntervalObs,RTCM1,1",
        "setCMRv2Interval,CMR4,1.0",
        "sao,Main,a,0,0",
        "sao,Main,0,0,0,\"an antenna name that is far too long\",\"\",0",
        "setStaticPosGeodetic,Geodetic1,91.0,0,0,WGS84",
        "sdca,-1",
        "srl,maybe",
        "sr2c, , Tx, v2.1",
        "setNMEAVersion, v5x",
        "sr3f,,GPSL9",
        "sr3f,,,,,129",
        "sr3f, 4096",
        "sc2m,base,\"\",\"desc\"",
        "sem, Tracking",
        "ssu,G99",
        "ssbc,,Sometimes",
        "exeResetReceiver,warm,Config",
        "exeResetReceiver,hard,Everything",
        "lif,Nothing",
        "lcf,Boot",
        "setNTRIPSettings,NTR4,off",
        "setNTRIPSettings,NTR1,Client,127.0.0.1,0,u,p,M,v1,auto",
        "setNTRIPSettings,NTR1,Client,127.0.0.1,18000,u,p,M,v3,auto",
        "gsu,extra",
        "swbi,maybe",
        "smm,maybe",
        "sc2f,32",
        "setStaticPosCartesian,Cartesian6,0,0,0",
        "setsbfoutput,Stream1,,,sec1",               // names are case-sensitive
        "nonsense",
        "s",
    };
    for (const auto& command : refused) {
        auto reply = ask(session, command);
        // Exactly two messages, the error and the prompt: a refused command must not print a
        // settings line, and the session must be ready for the next one.
        ASSERT_EQ(reply.size(), 2u) << command;
        EXPECT_EQ(reply[0].text.rfind("$R? ", 0), 0u) << command << ": " << reply[0].text;
        EXPECT_EQ(reply[1], prompt()) << command;
    }
    // Nothing of the refused commands stuck.
    EXPECT_EQ(module.sbfStreams()[1].interval, "off");
    // G01 is in use by default, and the refused ssu,G99 must not have replaced that set.
    EXPECT_EQ(module.satelliteUsage().count("G01"), 1u);
}

TEST(ModuleCommands, SecretsNeverComeBack) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    // The three commands that carry a password, each at a different place among its arguments.
    for (const std::string command : {"setNTRIPSettings,NTR1,Client,127.0.0.1,18000,user,hunter2,M,v2,auto",
                                      "setNtripCasterUsers,User1,rover,hunter2,all,10",
                                      "setNtripCasterMountPoints,MP1,on,BASE,No,src,hunter2,basic"}) {
        const std::string out = send(session, command + "\r\n");
        // The command must have been accepted; a refusal could lack the password simply because it
        // shows no arguments.
        EXPECT_EQ(out.rfind("$R: ", 0), 0u) << out;
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    }
    // The masking is in the output alone: the stored password is the real one.
    EXPECT_EQ(module.ntripSettings()["NTR1"].password, "hunter2");
    // The configuration listing neither.
    const std::string listing = send(session, "lcf,Current\r\n");
    // Finding the user first proves that the listing covers this setting, so the missing password
    // in the next check means something.
    EXPECT_NE(listing.find("User1"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("hunter2"), std::string::npos) << listing;
}

TEST(ModuleCommands, ResetAnswersStopAndEndsTheConnection) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    auto reply = ask(session, "exeResetReceiver,hard,Config+SatData+PVTData");
    // Echo, one more line, then STOP in the place of the usual prompt. A client that waits for a
    // prompt after this command would wait in vain.
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[2].text.find("STOP"), 0u);
    EXPECT_EQ(session.after(), AfterReply::Reboot);
    // Once the restart is due the session answers nothing, not even a prompt, although the module
    // has not been restarted yet.
    EXPECT_TRUE(send(session, "gsu\r\n").empty());
}

TEST(ModuleCommands, ErrorLogReportsNewEntriesOnceFromTheFifthLine) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);
    auto quiet = ask(session, "lif,Error");
    ASSERT_GE(quiet.size(), 5u);  // four lines and the prompt
    EXPECT_EQ(quiet[3].text.find("NEW"), std::string::npos);

    // Entries go into the module's log, not the session's, and can arrive between two commands.
    module.logError("antenna short circuit");
    module.logError("overheat");
    auto fresh = ask(session, "lif,Error");
    // Four fixed lines, the two entries in the order they were logged, and the prompt. The mark
    // for new entries is on the fourth line, index 3.
    ASSERT_EQ(fresh.size(), 7u);
    EXPECT_NE(fresh[3].text.find("NEW"), std::string::npos);
    EXPECT_EQ(fresh[4].text, "  antenna short circuit");
    EXPECT_EQ(fresh[5].text, "  overheat");
    // Reading the log used up the mark, so the same entries are not reported as new again.
    EXPECT_EQ(ask(session, "lif,Error")[3].text.find("NEW"), std::string::npos);
}

TEST(ModuleCommands, InjectedReplyFaults) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);

    gnsssim::Faults f;
    f.refuseCommand = "sem";
    module.setFaults(f);
    // The command is well formed, so the refusal comes from the fault alone.
    auto refused = ask(session, "sem, PVT, 10");
    EXPECT_EQ(refused[0].text.rfind("$R? sem:", 0), 0u);
    f.replyDelay = std::chrono::milliseconds(600);
    f.extraPrompt = true;
    module.setFaults(f);
    // Taken as chunks, since send would drop the delay. The refusal set above is still in f but
    // names another command, so it does not touch this one.
    auto chunks = session.receive("gsu\r\n");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].delay, std::chrono::milliseconds(600));  // the prompt comes late
    EXPECT_EQ(chunks[1].bytes, "IP10>");
    EXPECT_EQ(chunks[2].bytes, "IP10>");                          // and once more

    // Starts from no faults; otherwise the delay and the extra prompt would still apply.
    f = {};
    f.closeMidReply = true;
    module.setFaults(f);
    // The reply stops after the echo: the settings line and the prompt never come, and the session
    // asks for the connection to be closed, not for a restart.
    EXPECT_EQ(send(session, "gsu\r\n"), "$R: gsu\r\n");
    EXPECT_EQ(session.after(), AfterReply::Close);
}

TEST(ModuleCommands, JunkBeforeTheNamedReplyOnce) {
    Module module(testLogin(), Firmware::Newer);
    CommandSession session(module, 0);
    send(session, kLoginLine);

    gnsssim::Faults f;
    f.junkBytes = 3;
    f.junkEvery = std::chrono::milliseconds(300);
    // The fault holds the long name and still applies when the command is sent as gsu.
    f.junkCommand = "getSatelliteUsage";
    module.setFaults(f);
    // An ordinary reply is two chunks, the text and the prompt. This command neither gets the junk
    // nor uses it up.
    EXPECT_EQ(session.receive("gem\r\n").size(), 2u);  // another command's reply comes as ever
    auto trickled = session.receive("gsu\r\n");
    // Three junk bytes, each a chunk with its own delay, then the usual two chunks.
    ASSERT_EQ(trickled.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(trickled[i].delay, std::chrono::milliseconds(300));
        EXPECT_EQ(trickled[i].bytes, "x");
    }
    EXPECT_EQ(trickled[3].bytes.rfind("\r\n$R: gsu", 0), 0u);  // the junk is a line of its own
    EXPECT_EQ(session.receive("gsu\r\n").size(), 2u);          // once

    // 100 x 1048576 = 104857600 bytes. With no interval between them they come as a single chunk
    // that holds just their count in fill and leaves bytes empty, so the test never builds the
    // text.
    f.junkBytes = 100u << 20;
    f.junkEvery = {};
    // With no command named, the next command gets the junk, whichever it is. Setting the faults
    // again also arms the junk anew after its single use above.
    f.junkCommand.clear();
    module.setFaults(f);
    auto flood = session.receive("gem\r\n");
    ASSERT_EQ(flood.size(), 3u);
    EXPECT_EQ(flood[0].fill, 100u << 20);
    EXPECT_EQ(flood[0].bytes, "");
    EXPECT_EQ(flood[1].bytes.rfind("\r\n$R: gem", 0), 0u);
}

}  // namespace
