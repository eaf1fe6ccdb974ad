// The radio command tables, their dispatch and the command frame.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "radio/RadioData.h"

namespace {

using radio::ESatelTR489Cmds;
using radio::ETypeCmd;

std::string satel(int id, int kind) {
    SatelTR489Data d;
    return d.genCmd(static_cast<ESatelTR489Cmds>(id), static_cast<ETypeCmd>(kind));
}
std::string satel(int id, int kind, int value) {
    SatelTR489Data d;
    return d.genCmd(static_cast<ESatelTR489Cmds>(id), static_cast<ETypeCmd>(kind), value);
}

TEST(RadioSatelTable, EveryIdGetAndSetWithOneValue) {
    // id, get text, set text with the value 7 (empty: none).
    const std::tuple<int, const char*, const char*> rows[] = {
        {0, "SL%D?", ""}, {1, "SL%C?", ""}, {2, "SL%S?", ""}, {3, "SL!H?", ""}, {4, "SL%V?", ""}, {5, "SL%B?", ""},
        {6, "SL&M?", ""},  // only 1 and 3
        {7, "SL%F?", "SL%F=7"}, {8, "SL$F?", "SL$F=7"}, {9, "SL@S?", "SL@S=7"}, {10, "SL%N?", "SL%N=7"},
        {11, "SL@M?", "SL@M=R"}, {12, "SL@P?", "SL@P=7"}, {13, "SL%E?", "SL%E=7"}, {14, "SL@T?", "SL@T=7"},
        {15, "SL@D?", "SL@D=7"}, {16, "SL&P?", "SL&P=7"}, {17, "SL#Q?", "SL#Q=7"}, {18, "SL#A?", "SL#T=7"},
        {19, "SL#A?", "SL#T=7"}, {20, "SL#W?", "SL#W=7"}, {21, "SL#A?", "SL#R=7"}, {22, "SL#A?", "SL#R=7"},
        {23, "SL@C?", "SL@C?"},  // the one-number list reaches only the getter
        {24, "print,modem/fh/type", "set,modem/fh/type,7"}, {25, "print,modem/fh/prot", "set,modem/fh/prot,7"},
        {26, "print,modem/fh/rlink", "set,modem/fh/rlink,7"},
        {27, "print,modem/fh/extrlink", "set,modem/fh/extrlink,7"}, {28, "print,modem/fh/loc", "set,modem/fh/loc,7"},
        {29, "print,modem/fh/base", "set,modem/fh/base,7"}, {30, "print,modem/fh/power", "set,modem/fh/power,7"},
        {31, "print,modem/fh/netid", "set,modem/fh/netid,7"},
        {32, "print,modem/fh/repnetid", "set,modem/fh/repnetid,7"},
        {33, "print,modem/fh/hotlock", "set,modem/fh/hotlock,7"},
        {34, "print,modem/fh/savepower", "set,modem/fh/savepower,7"},
        {35, "SL$L?7", "SL$L?7"},  // index 7 through the one-number list
        {36, "SL$C?", "SL$C=7"}, {37, "", "SL**>"}, {38, "", "++++"}, {39, "", "ATO"}, {40, "", "+++"},
        {41, "", "---"}, {42, "SL%Z?", "SL%Z=7"}, {43, "SL#A?", "SL#A?"},
    };
    for (const auto& [id, get, set] : rows) {
        SCOPED_TRACE(id);
        const bool kindPassed = id <= 5 || (id >= 37 && id <= 41);
        EXPECT_EQ(kindPassed ? satel(id, 0) : satel(id, 0, 7), get);
        EXPECT_EQ(kindPassed ? satel(id, 1) : satel(id, 1, 7), set);
        // Every kind switch and every get-or-set form: kind 2 is empty or the get text.
        EXPECT_EQ(kindPassed ? satel(id, 2) : satel(id, 2, 7), kindPassed ? "" : get);
    }
}

TEST(RadioSatelTable, GeneratorsOfTheirOwn) {
    SatelTR489Data d;
    EXPECT_EQ(d.genBaudCmd(radio::set), "");
    EXPECT_EQ(d.genBaudCmd(radio::get), "SL%B?");
    EXPECT_EQ(d.genTypeSetCmd(3), "SL&M=3");
    EXPECT_EQ(d.genTypeSetCmd(1), "SL&M=1");
    for (int v : {0, 2, 4}) {
        EXPECT_EQ(d.genTypeSetCmd(v), "");
    }
    EXPECT_EQ(d.genRepeaterSetCmd(1), "SL@M=R");
    EXPECT_EQ(d.genRepeaterSetCmd(5), "SL@M=R");
    EXPECT_EQ(d.genRepeaterSetCmd(0), "SL@M=O");
    EXPECT_EQ(d.genTX1AdressSetCmd(255), "SL#T=255");
    EXPECT_EQ(d.genTX2AdressSetCmd(255), "SL#T=255");
    EXPECT_EQ(d.genRX2AdressSetCmd(255), "SL#R=255");
    EXPECT_EQ(d.genCmdModeFhCmd(radio::set), "++++");
    EXPECT_EQ(d.genCmdModeFhCmd(radio::get), "");
    EXPECT_EQ(d.genFhPowerSetCmd(2), "set,modem/fh/power,2");
    EXPECT_EQ(d.genPowerSetCmd(-1), "SL@P=-1");
    EXPECT_EQ(d.genCallsignSetCmd(false, 15, "ABCDEF"), "SL@C=0,15,ABCDEF");
    EXPECT_EQ(d.genCallsignSetCmd(true, 15, ""), "SL@C=1,15,");
    EXPECT_EQ(d.genRx1Tx1Rx2Tx2SetCmd("", "", "", ""), "SL#A=,,,");
    EXPECT_EQ(d.genRx1Tx1Rx2Tx2SetCmd("0001", "0002", "0003", "0004"), "SL#A=0001,0002,0003,0004");
    EXPECT_EQ(d.genChannelInfoGetCmd(3), "SL$L?3");
}

TEST(RadioSatelTable, ChannelInfoText) {
    SatelTR489Data d;
    EXPECT_EQ(d.genChannelInfoSetCmd(0, {1, 438125000, 438125000, 12500, 500}),
              "SL$L=I0,N1,FT438.125000,FR438.125000,W12.500,P500");
    EXPECT_EQ(d.genChannelInfoSetCmd(2, {3, 400000000, 869525000, 6250, 1}),
              "SL$L=I2,N3,FT400.000000,FR869.525000,W6.250,P1");
    EXPECT_EQ(d.genChannelInfoSetCmd(1, {1, 1, 1, 25000, 1}), "SL$L=I1,N1,FT0.000001,FR0.000001,W25.000,P1");
}

TEST(RadioDispatch, ArgumentListsChooseTheForm) {
    SatelTR489Data d;
    const SatelTR489Data::ChannelInfoData ch{1, 438125000, 438125000, 12500, 500};
    const auto id = [](int n) { return static_cast<ESatelTR489Cmds>(n); };
    for (int bad : {44, -1, 1000}) {
        EXPECT_EQ(d.genCmd(id(bad), radio::get), "");
        EXPECT_EQ(d.genCmd(id(bad), radio::set, 5), "");
    }
    EXPECT_EQ(d.genCmd(id(6), radio::set, 3), "SL&M=3");
    EXPECT_EQ(d.genCmd(id(6), radio::set), "SL&M?");
    EXPECT_EQ(d.genCmd(id(6), radio::set, 3, ch), "SL&M?");
    EXPECT_EQ(d.genCmd(id(23), radio::get, true, 15, std::string("ABC")), "SL@C=1,15,ABC");
    EXPECT_EQ(d.genCmd(id(23), radio::set, 5), "SL@C?");
    EXPECT_EQ(d.genCmd(id(35), radio::set, 3), "SL$L?3");
    EXPECT_EQ(d.genCmd(id(35), radio::get, 0, ch), "SL$L=I0,N1,FT438.125000,FR438.125000,W12.500,P500");
    EXPECT_EQ(d.genCmd(id(35), radio::set), "");
    EXPECT_EQ(d.genCmd(id(35), radio::set, std::string("a"), std::string("b"), std::string("c"), std::string("d")),
              "");
    const std::string a = "1";
    EXPECT_EQ(d.genCmd(id(43), radio::set, a, a, a, a), "SL#A=1,1,1,1");
    EXPECT_EQ(d.genCmd(id(43), radio::set, "1", "2", "3", "4"), "SL#A=1,2,3,4");
    EXPECT_EQ(d.genCmd(id(43), radio::set, a, "", "", ""), "SL#A=1,,,");
    const char* null = nullptr;
    EXPECT_EQ(d.genCmd(id(43), radio::get, null, null, null, null), "SL#A?");
    EXPECT_EQ(d.genCmd(id(8), radio::set, null, null, null, null), "SL$F?");
    EXPECT_THROW(d.genCmd(id(43), radio::set, "1", null, "3", "4"), std::logic_error);
    EXPECT_THROW(d.genCmd(id(43), radio::set, a, "", null, ""), std::logic_error);
    EXPECT_EQ(d.genCmd(id(8), radio::set, a, a, a, a), d.genCmd(id(8), radio::set));
    EXPECT_EQ(d.genCmd(id(0), static_cast<ETypeCmd>(2)), "");
}

TEST(RadioXe9030pTable, EveryIdAndKind) {
    AlincoXe9030pData d;
    const auto id = [](int n) { return static_cast<radio::EAlincoXe9030pCmds>(n); };
    const char* const get[] = {"MODEM SER", "MODEM VERR", "MPORT RATE", "LINK PROT", "LINK CHAN", "LINK PWRB",
                               "LINK BUFFSIZE", "LINK FLOW", "LINK UCODE", "LINK SCAN", "", "", ""};
    const char* const set[] = {"", "", "", "LINK PROT 7", "LINK CHAN 7", "LINK PWRB 7", "LINK BUFFSIZE 7",
                               "LINK FLOW 7", "LINK UCODE 7", "LINK SCAN 7", "SAVE", "++++", "++++"};
    for (int n = 0; n <= 12; ++n) {
        SCOPED_TRACE(n);
        const bool kindPassed = n <= 2 || n >= 10;
        EXPECT_EQ(kindPassed ? d.genCmd(id(n), radio::get) : d.genCmd(id(n), radio::get, 7), get[n]);
        EXPECT_EQ(kindPassed ? d.genCmd(id(n), radio::set) : d.genCmd(id(n), radio::set, 7), set[n]);
        EXPECT_EQ(d.genCmd(id(n), static_cast<ETypeCmd>(2)), kindPassed ? "" : get[n]);
    }
    EXPECT_EQ(d.genCmd(id(3), radio::set), "LINK PROT");
    EXPECT_EQ(d.genCmd(id(13), radio::set), "");
    EXPECT_EQ(d.genCmd(id(-1), radio::get), "");
    EXPECT_EQ(d.genChannelSetCmd(0), "LINK CHAN 0");
    EXPECT_EQ(d.genChannelSetCmd(-12), "LINK CHAN -12");
    EXPECT_EQ(d.genOperModeCmd(radio::get, 9), "LINK PROT");
    EXPECT_EQ(d.genPowerCmd(static_cast<ETypeCmd>(2), 9), "");
    EXPECT_EQ(d.genSaveSettingsCmd(radio::get), "");
}

TEST(RadioXe9030epTable, GeneratorsAndDispatch) {
    AlincoXe9030epData d;
    const auto id = [](int n) { return static_cast<radio::EAlincoXe9030epCmds>(n); };
    const char* const get[] = {"MODEM SER", "MODEM VERR", "MPORT RATE", "LINK PROT", "LINK CHAN", "LINK PWRB",
                               "LINK BUFFSIZE", "LINK FLOW", "LINK UCODE", "LINK SCAN", "", "", "", "",
                               "MODEM CERT", "MODEM CSM"};
    const char* const raw[] = {"", "", "", "LINK PROT ", "LINK CHAN E", "LINK PWRB ", "LINK BUFFSIZE ",
                               "LINK FLOW ", "LINK UCODE ", "LINK SCAN ", "SAVE", "++++", "++++", "LINK RST", "", ""};
    for (int n = 0; n <= 15; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(d.getCMD(id(n)), get[n]);
        EXPECT_EQ(d.rawSetCmd(id(n)), raw[n]);
        EXPECT_EQ(d.genCmd(id(n), radio::get, 5), get[n]);
        const bool valueSet = n >= 3 && n <= 9;
        EXPECT_EQ(d.genCmd(id(n), radio::set, 5),
                  n == 4 ? "LINK CHAN E05" : valueSet ? std::string(raw[n]) + "5" : std::string(raw[n]));
        EXPECT_EQ(d.genCmd(id(n), radio::set), valueSet ? get[n] : raw[n]);
    }
    EXPECT_EQ(d.setCMD(id(0), 5), "5");
    EXPECT_EQ(d.setCMD(id(13), 5), "LINK RST5");
    EXPECT_EQ(d.setCMD(id(4), 5), "LINK CHAN E5");
    EXPECT_EQ(d.formatSetChCMD(id(4), 0), "LINK CHAN E00");
    EXPECT_EQ(d.formatSetChCMD(id(4), 10), "LINK CHAN E10");
    EXPECT_EQ(d.formatSetChCMD(id(4), -1), "LINK CHAN E-1");
    EXPECT_EQ(d.formatSetChCMD(id(3), 7), "LINK PROT 07");
    for (int bad : {16, -1}) {
        EXPECT_THROW(d.getCMD(id(bad)), std::out_of_range);
        EXPECT_THROW(d.formatSetChCMD(id(bad), 1), std::out_of_range);
        EXPECT_EQ(d.genCmd(id(bad), radio::set, 1), "");
    }
}

// Each family through all seven argument lists: only the list its set form takes reaches it.
TEST(RadioDispatch, SevenListsPerFamily) {
    const SatelTR489Data::ChannelInfoData ch{};
    const std::string t = "9";
    const char* p = "9";
    const auto lists = [&](auto gen) {
        return std::vector<std::string>{gen(), gen(5), gen(5, ch), gen(true, 5, t), gen(t, t, t, t), gen(p, p, p, p),
                                        gen(t, p, p, p)};
    };
    using V = std::vector<std::string>;
    RadioData satel("SATELTR489");
    RadioData xp("XE9030P");
    RadioData ep("XE9030EP");
    const auto on = [](RadioData& d, int id) {
        return [&d, id](auto... a) { return d.generateCmd(id, radio::set, a...); };
    };
    EXPECT_EQ(lists(on(satel, 12)), (V{"SL@P?", "SL@P=5", "SL@P?", "SL@P?", "SL@P?", "SL@P?", "SL@P?"}));
    EXPECT_EQ(lists(on(satel, 43)),
              (V{"SL#A?", "SL#A?", "SL#A?", "SL#A?", "SL#A=9,9,9,9", "SL#A=9,9,9,9", "SL#A=9,9,9,9"}));
    EXPECT_EQ(lists(on(satel, 37)), V(7, "SL**>"));
    EXPECT_EQ(lists(on(xp, 5)), (V{"LINK PWRB", "LINK PWRB 5", "LINK PWRB", "LINK PWRB", "LINK PWRB", "LINK PWRB",
                                   "LINK PWRB"}));
    EXPECT_EQ(lists(on(xp, 10)), V(7, "SAVE"));
    EXPECT_EQ(lists(on(ep, 4)), (V{"LINK CHAN", "LINK CHAN E05", "LINK CHAN", "LINK CHAN", "LINK CHAN", "LINK CHAN",
                                   "LINK CHAN"}));
    EXPECT_EQ(lists(on(ep, 13)), V(7, "LINK RST"));
    for (const auto& [d, past] : {std::pair{&satel, 44}, std::pair{&xp, 13}, std::pair{&ep, 16}}) {
        for (int bad : {-1, past, 1000}) {
            EXPECT_EQ(lists(on(*d, bad)), V(7, "")) << d->getModel() << " " << bad;
        }
    }
}

TEST(RadioFrame, ModelSelectsTheFamily) {
    RadioData satel("SATELTR489");
    EXPECT_EQ(satel.generateCmd(0, radio::get), "SL%D?");
    EXPECT_EQ(satel.generateCmd(36, radio::set, 5), "SL$C=5");
    EXPECT_EQ(satel.generateCmd(0, static_cast<ETypeCmd>(2)), "");
    EXPECT_EQ(satel.generateCmd(43, radio::set, std::string("AB"), "", "", ""), "SL#A=AB,,,");
    RadioData p("XE9030P");
    EXPECT_EQ(p.generateCmd(4, radio::set, 7), "LINK CHAN 7");
    EXPECT_EQ(p.generateCmd(radio::satelChannelCount, radio::set, 5), "");
    RadioData ep("XE9030EP");
    EXPECT_EQ(ep.generateCmd(radio::xe9030epReset, radio::set), "LINK RST");
    for (const char* model : {"PavrinUHF", "", "sateltr489", "SATELTR4"}) {
        RadioData none(model);
        for (int n = -1; n <= 44; ++n) {
            EXPECT_EQ(none.generateCmd(n, radio::get, 0), "") << model << " " << n;
            EXPECT_EQ(none.generateCmd(n, radio::set, 1), "") << model << " " << n;
        }
    }
}

}  // namespace
