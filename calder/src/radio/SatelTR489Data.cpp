/*
 * Builds the command texts for a Satel modem from one table keyed by id, each row holding a get
 * text and a set text. The generators, many of them stamped out by macros, look up their row and
 * append their arguments; nothing is sent here. genCmd in the header checks the id range and
 * enters through kindCmd where the kind alone decides, or through oneValueGet and oneValueSet,
 * which reach the generators by an array of member pointers indexed by id. A request without a
 * text gives an empty string. An id therefore has to agree between table, macro lines, switch and
 * handler array.
 */
#include "radio/SatelTR489Data.h"

#include <map>
#include <tuple>
#include <utility>

namespace {

using SatelEntry = std::tuple<std::string, std::string>;  // command text, description
using SatelRow = std::pair<SatelEntry, SatelEntry>;                 // get, set

// Filled once by the lambda while this file's statics are initialised and constant from then on,
// so the generators are for use after that point.
const std::map<radio::ESatelTR489Cmds, SatelRow> satelTable = [] {
    // Ids 18, 19, 21, 22 and 43 share one query: a get for a single address asks the modem for all
    // four.
    const char* const addrs = "Show all addresses (RX1, RX2, TX1, TX2)";
    // Ids 18 and 19 also share their set text, which by this description gives TX1 and TX2 one
    // common value. Different values need id 43.
    const char* const txSet =
        "Set transmit addresses (TX1, TX2) to a common value (value in hexadecimal [0000...ffff])";
    // The same holds for ids 21 and 22 with RX1 and RX2.
    const char* const rxSet =
        "Set receive addresses (RX1, RX2) to a common value (value in hexadecimal [0000...ffff]) ";
    // Columns are id, get text, its description, set text, its description. An empty text marks a
    // direction that does not exist: ids 0 to 5 have no set text, ids 37 to 41 no get text. A set
    // text that takes a value ends in its separator, because the value is appended directly:
    // "SL%F=" and 1 give "SL%F=1", "set,modem/fh/type," and 2 give "set,modem/fh/type,2".
    const std::tuple<int, const char*, const char*, const char*, const char*> rows[] = {
        {0, "SL%D?", "Get modem model", "", "Read only"},
        {1, "SL%C?", "Get product code", "", "Read only"},
        {2, "SL%S?", "Get serial number", "", "Read only"},
        {3, "SL!H?", "Get eHardware", "", "Read only"},
        {4, "SL%V?", "Get eFirmware", "", "Read only"},
        {5, "SL%B?", "Get baud rate", "", "Read only"},
        {6, "SL&M?", "Get UHF/HF mode", "SL&M=", "Set UHF/HF mode"},
        {7, "SL%F?", "Get satel FEC", "SL%F=", "Set satel FEC"},
        {8, "SL$F?", "Get active eChannel number", "SL$F=", "Set modem to eChannel number n in eChannel list"},
        {9, "SL@S?", "Get supported radio compatibility modes", "SL@S=", "Set supported radio compatibility modes"},
        {10, "SL%N?", "Get enabled radio states", "SL%N=", "Set enabled radio states 0 1"},
        {11, "SL@M?", "Get eRepeater function", "SL@M=", "Set eRepeater function"},
        {12, "SL@P?", "Get transmitter output ePower", "SL@P=", "Set transmitter output ePower (mW)"},
        {13, "SL%E?", "Get status of error check mode", "SL%E=", "Set error check mode. Value of n: 0 1 2 3 "},
        {14, "SL@T?", "Get current carrier sense eThreshold (dBm)", "SL@T=",
         "Set carrier sense eThreshold signal level in dBm"},
        {15, "SL@D?", "Get Rx delay (ms)", "SL@D=", "Set Rx delay (ms),"},
        {16, "SL&P?", "Get TX/RX priority", "SL&P=", "Set TX/RX priority. Value of n: 1 2"},
        {17, "SL#Q?", "Get TX address mode", "SL#Q=", "Set TX address ON/OFF. Value of n: 0 1"},
        {18, "SL#A?", addrs, "SL#T=", txSet},
        {19, "SL#A?", addrs, "SL#T=", txSet},
        {20, "SL#W?", "Get RX address mode", "SL#W=", "Set RX address ON/OFF. Value of n: 0 1"},
        {21, "SL#A?", addrs, "SL#R=", rxSet},
        {22, "SL#A?", addrs, "SL#R=", rxSet},
        {23, "SL@C?", "Get call sign settings", "SL@C=", "Read only"},
        {24, "print,modem/fh/type", "Get operation mode", "set,modem/fh/type,", "Set operation mode"},
        {25, "print,modem/fh/prot", "Get protocol", "set,modem/fh/prot,", "Set protocol"},
        {26, "print,modem/fh/rlink", "Get link rate for Wendal protocol", "set,modem/fh/rlink,",
         "Set link rate for Wendal protocol"},
        {27, "print,modem/fh/extrlink", "Get link rate for Wendal plus protocol", "set,modem/fh/extrlink,",
         "Set link rate for Wendal plus protocol"},
        {28, "print,modem/fh/loc", "Get location", "set,modem/fh/loc,", "Set location"},
        {29, "print,modem/fh/base", "Get channel FH", "set,modem/fh/base,", "Set channel FH"},
        {30, "print,modem/fh/power", "Get power for FH mode", "set,modem/fh/power,", "Set power for FH mode"},
        {31, "print,modem/fh/netid", "Get Net Id", "set,modem/fh/netid,", "Set Net Id"},
        {32, "print,modem/fh/repnetid", "Get Net Id Rep", "set,modem/fh/repnetid,", "Set Net Rep Id"},
        {33, "print,modem/fh/hotlock", "Get hot lock", "set,modem/fh/hotlock,", "Set hot lock"},
        {34, "print,modem/fh/savepower", "Get power saving mode", "set,modem/fh/savepower,",
         "Set power saving mode"},
        {35, "SL$L?", "Get eChannel information by number", "SL$L=",
         "Set eChannel information(number, tx|rx frequency, spacing, power)"},
        {36, "SL$C?", "Get number of channels", "SL$C=", "Set number of channels"},
        {37, "", "Set only", "SL**>", "Stores the current settings to Flash memory"},
        {38, "", "Set only", "++++", "Switches the modem to command mode FH"},
        {39, "", "Set only", "ATO", "Switches the modem to data mode FH"},
        {40, "", "Set only", "+++", "Switches the modem to command mode UHF"},
        {41, "", "Set only", "---", "Switches the modem to data mode UHF"},
        {42, "SL%Z?", "Get SL command mode", "SL%Z=", "Set SL command mode"},
        {43, "SL#A?", addrs, "SL#A=", "Set all addresses (RX1, RX2, TX1, TX2)"},
    };
    std::map<radio::ESatelTR489Cmds, SatelRow> table;
    for (const auto& [id, satelGetText, getDescr, satelSetText, setDescr] : rows) {
        // emplace keeps the first row of an id, so a second row with the same number would be
        // dropped without notice.
        table.emplace(static_cast<radio::ESatelTR489Cmds>(id), SatelRow{SatelEntry{satelGetText, getDescr}, SatelEntry{satelSetText, setDescr}});
    }
    return table;
}();

// An id without a row gives an empty text instead of an exception, and so does a set-only id such
// as 37; the caller cannot tell the two apart.
std::string satelGetText(int id) {
    const auto it = satelTable.find(static_cast<radio::ESatelTR489Cmds>(id));
    return it == satelTable.end() ? std::string() : std::get<0>(it->second.first);
}

// The counterpart for the set column: empty for an unknown id and for the read-only ids 0 to 5.
std::string satelSetText(int id) {
    const auto it = satelTable.find(static_cast<radio::ESatelTR489Cmds>(id));
    return it == satelTable.end() ? std::string() : std::get<0>(it->second.second);
}

// Appends the value in decimal, with its sign: id 14 and -110 give "SL@T=-110". Use it only for
// ids that have a set text, since id 0 with 5 would give a bare "5".
std::string satelSetWith(int id, int value) { return satelSetText(id) + std::to_string(value); }

// Zeros in front until the text is `width` long.
std::string padded(long long value, std::size_t width) {
    std::string s = std::to_string(value);
    // Longer text stays whole, never cut. The test also keeps the unsigned subtraction below from
    // wrapping round.
    if (s.size() < width) {
        s.insert(0, width - s.size(), '0');
    }
    return s;
}

// Integer arithmetic keeps each hertz: 433006250 splits into 433 and 6250, and the padding to six
// digits makes it "433.006250" instead of "433.6250". Expects zero or more, because the zeros
// would go in front of a minus sign.
std::string mhz(std::int32_t hz) { return std::to_string(hz / 1000000) + "." + padded(hz % 1000000, 6); }
// The same split by a thousand: 12500 becomes "12.500" and 25000 becomes "25.000".
std::string khz(std::int32_t hz) { return std::to_string(hz / 1000) + "." + padded(hz % 1000, 3); }

}  // namespace

// The setter has no parameter and returns the empty set text of its row, so a set request for
// these ids gives an empty string. ETypeCmd can hold any int, which is why a kind other than get
// and set has its own empty result.
#define SATEL_READ_ONLY(name, id)                                                                   \
    std::string SatelTR489Data::gen##name##GetCmd() const { return satelGetText(id); }                   \
    std::string SatelTR489Data::gen##name##SetCmd() const { return satelSetText(id); }                   \
    std::string SatelTR489Data::gen##name##Cmd(radio::ETypeCmd kind) const {                        \
        return kind == radio::get ? gen##name##GetCmd() : kind == radio::set ? gen##name##SetCmd()  \
                                                                             : std::string();       \
    }
// The number ties each name to its table row: Modem with 0 gives "SL%D?" for a get.
SATEL_READ_ONLY(Modem, 0)
SATEL_READ_ONLY(Product, 1)
SATEL_READ_ONLY(Serial, 2)
SATEL_READ_ONLY(Hardware, 3)
SATEL_READ_ONLY(Firmware, 4)
SATEL_READ_ONLY(Baud, 5)
#undef SATEL_READ_ONLY

#define SATEL_GET_AND_KIND(name)                                                                    \
    std::string SatelTR489Data::gen##name##Cmd(radio::ETypeCmd kind, int value) const {             \
        return kind == radio::get ? gen##name##GetCmd()                                             \
                                  : kind == radio::set ? gen##name##SetCmd(value) : std::string();  \
    }
#define SATEL_ONE_VALUE(name, id)                                                                   \
    std::string SatelTR489Data::gen##name##GetCmd() const { return satelGetText(id); }                   \
    std::string SatelTR489Data::gen##name##SetCmd(int value) const { return satelSetWith(id, value); }   \
    SATEL_GET_AND_KIND(name)
SATEL_ONE_VALUE(Fec, 7)
SATEL_ONE_VALUE(Channel, 8)
SATEL_ONE_VALUE(Protocol, 9)
SATEL_ONE_VALUE(RXonly, 10)
SATEL_ONE_VALUE(Power, 12)
SATEL_ONE_VALUE(CRC, 13)
SATEL_ONE_VALUE(Threshold, 14)
SATEL_ONE_VALUE(TXdelay, 15)
SATEL_ONE_VALUE(TxRxPriority, 16)
SATEL_ONE_VALUE(TXAddressMode, 17)
SATEL_ONE_VALUE(TX1Adress, 18)
SATEL_ONE_VALUE(TX2Adress, 19)
SATEL_ONE_VALUE(RXAddressMode, 20)
SATEL_ONE_VALUE(RX1Adress, 21)
SATEL_ONE_VALUE(RX2Adress, 22)
SATEL_ONE_VALUE(FhType, 24)
SATEL_ONE_VALUE(FhProtocol, 25)
SATEL_ONE_VALUE(FhRlink, 26)
SATEL_ONE_VALUE(FhExtrLink, 27)
SATEL_ONE_VALUE(FhLocation, 28)
SATEL_ONE_VALUE(FhBase, 29)
SATEL_ONE_VALUE(FhPower, 30)
SATEL_ONE_VALUE(FhNetId, 31)
SATEL_ONE_VALUE(FhRepNetId, 32)
SATEL_ONE_VALUE(FhHotLock, 33)
SATEL_ONE_VALUE(FhSavePower, 34)
SATEL_ONE_VALUE(ChannelSize, 36)
SATEL_ONE_VALUE(SLMode, 42)
#undef SATEL_ONE_VALUE

// The radio knows only the UHF (1) and HF (3) modes.
std::string SatelTR489Data::genTypeGetCmd() const { return satelGetText(6); }
// Other modes are refused with an empty text: 1 gives "SL&M=1", 2 gives "".
// RadioManager::writeToModem does not hold an empty text back, it then sends the line end alone.
std::string SatelTR489Data::genTypeSetCmd(int value) const {
    return value == 1 || value == 3 ? satelSetWith(6, value) : std::string();
}
// Only the kind switch is stamped out here, since the setter above is written by hand.
// SATEL_ONE_VALUE would define a second setter without the check.
SATEL_GET_AND_KIND(Type)

std::string SatelTR489Data::genRepeaterGetCmd() const { return satelGetText(11); }
// Takes a flag, not a number to pass on: 0 gives "SL@M=O" with the letter O, any other value
// "SL@M=R".
std::string SatelTR489Data::genRepeaterSetCmd(int value) const { return satelSetText(11) + (value != 0 ? "R" : "O"); }
SATEL_GET_AND_KIND(Repeater)
#undef SATEL_GET_AND_KIND

std::string SatelTR489Data::genCallsignGetCmd() const { return satelGetText(radio::satelCallsign); }
// Joins flag, number and call sign with commas: true, 5 and "AB1" give "SL@C=1,5,AB1". The call
// sign goes in as it stands, so a comma inside it would read as one more field, and an empty one
// leaves the text ending in a comma.
std::string SatelTR489Data::genCallsignSetCmd(bool on, int number, const std::string& callsign) const {
    return satelSetText(radio::satelCallsign) + (on ? "1," : "0,") + std::to_string(number) + "," + callsign;
}
// A get ignores the three settings, but they still have to be passed.
std::string SatelTR489Data::genCallsignCmd(radio::ETypeCmd kind, bool on, int number,
                                           const std::string& callsign) const {
    return kind == radio::get   ? genCallsignGetCmd()
           : kind == radio::set ? genCallsignSetCmd(on, number, callsign)
                                : std::string();
}

// The index follows the question mark directly: 3 gives "SL$L?3".
std::string SatelTR489Data::genChannelInfoGetCmd(int index) const {
    return satelGetText(radio::satelChannelInfo) + std::to_string(index);
}
// Each field carries its own letter prefix. Index 2, number 2, both frequencies 433125000, spacing
// 12500 and power 1000 give "SL$L=I2,N2,FT433.125000,FR433.125000,W12.500,P1000". Frequencies go
// out in MHz and the spacing in kHz, while index, number and power are written unconverted. No
// field is checked for its range.
std::string SatelTR489Data::genChannelInfoSetCmd(int index, ChannelInfoData c) const {
    return satelSetText(radio::satelChannelInfo) + "I" + std::to_string(index) + ",N" + std::to_string(c.number) +
           ",FT" + mhz(c.txFrequency) + ",FR" + mhz(c.rxFrequency) + ",W" + khz(c.spacing) + ",P" +
           std::to_string(c.power);
}
// For a get only the index counts; the channel may then be a default one.
std::string SatelTR489Data::genChannelInfoCmd(radio::ETypeCmd kind, int index, ChannelInfoData channel) const {
    return kind == radio::get   ? genChannelInfoGetCmd(index)
           : kind == radio::set ? genChannelInfoSetCmd(index, channel)
                                : std::string();
}

// Takes no argument, as the one query covers the four addresses.
std::string SatelTR489Data::genRx1Tx1Rx2Tx2GetCmd() const { return satelGetText(radio::satelAllAddresses); }
// The order sent is both receive addresses and then both transmit addresses, unlike the order in
// the method's name. "0001", "0002", "0003", "0004" give "SL#A=0001,0002,0003,0004". The texts are
// not padded or checked, so the caller formats them.
std::string SatelTR489Data::genRx1Tx1Rx2Tx2SetCmd(const std::string& rx1, const std::string& rx2,
                                                  const std::string& tx1, const std::string& tx2) const {
    return satelSetText(radio::satelAllAddresses) + rx1 + "," + rx2 + "," + tx1 + "," + tx2;
}
// Passes the addresses on in the same order, receive pair first; a get drops them.
std::string SatelTR489Data::genRx1Tx1Rx2Tx2Cmd(radio::ETypeCmd kind, const std::string& rx1, const std::string& rx2,
                                               const std::string& tx1, const std::string& tx2) const {
    return kind == radio::get   ? genRx1Tx1Rx2Tx2GetCmd()
           : kind == radio::set ? genRx1Tx1Rx2Tx2SetCmd(rx1, rx2, tx1, tx2)
                                : std::string();
}

// These actions have nothing to query, so a get returns an empty text rather than the command.
// That keeps a read from triggering the action.
std::string SatelTR489Data::genSaveSettingsCmd(radio::ETypeCmd kind) const {
    return kind == radio::set ? satelSetText(37) : std::string();
}
// Four plus signs, for the frequency-hopping mode; the UHF switch has three, so ids 38 and 40 must
// not be swapped.
std::string SatelTR489Data::genCmdModeFhCmd(radio::ETypeCmd kind) const {
    return kind == radio::set ? satelSetText(38) : std::string();
}
// The way back from command mode in FH, "ATO"; the UHF counterpart is "---".
std::string SatelTR489Data::genDataModeFhCmd(radio::ETypeCmd kind) const {
    return kind == radio::set ? satelSetText(39) : std::string();
}
// Three plus signs, the UHF form of the switch to command mode.
std::string SatelTR489Data::genCmdModeUhfCmd(radio::ETypeCmd kind) const {
    return kind == radio::set ? satelSetText(40) : std::string();
}
// Leaves command mode in UHF with "---".
std::string SatelTR489Data::genDataModeUhfCmd(radio::ETypeCmd kind) const {
    return kind == radio::set ? satelSetText(41) : std::string();
}

// Names the ids whose generator needs nothing but the kind: 5 and 37 pass, 6 and 36 do not. The
// set must match the cases of kindCmd. An id listed here without a case there would give an empty
// text, and a case missing here would never be reached from genCmd.
bool SatelTR489Data::kindPassed(int id) { return (id >= 0 && id <= 5) || (id >= 37 && id <= 41); }

// Id 0 with get runs through genModemCmd to "SL%D?"; id 37 with get ends empty, with set in
// "SL**>".
std::string SatelTR489Data::kindCmd(int id, radio::ETypeCmd kind) const {
    switch (id) {
    case 0: return genModemCmd(kind);
    case 1: return genProductCmd(kind);
    case 2: return genSerialCmd(kind);
    case 3: return genHardwareCmd(kind);
    case 4: return genFirmwareCmd(kind);
    case 5: return genBaudCmd(kind);
    case 37: return genSaveSettingsCmd(kind);
    case 38: return genCmdModeFhCmd(kind);
    case 39: return genDataModeFhCmd(kind);
    case 40: return genCmdModeUhfCmd(kind);
    case 41: return genDataModeUhfCmd(kind);
    default: return {};
    }
}

namespace {
using Getter = std::string (SatelTR489Data::*)() const;
using Setter = std::string (SatelTR489Data::*)(int) const;
// One entry of the dispatch array. Null in both pointers marks an id that is not served this way.
struct OneValue {
    Getter get = nullptr;
    Setter set = nullptr;
};

// The handlers of the one-value ids in id order; ids that are not one-value stay empty.
const std::array<OneValue, 44>& oneValueHandlers() {
    // Built on the first call, and the language guarantees that concurrent first calls build it
    // once. The 44 places are ids 0 to satelLastCmd, so a higher last id needs a larger array here
    // and in the return type.
    static const std::array<OneValue, 44> handlers = [] {
        std::array<OneValue, 44> h{};
        using S = SatelTR489Data;
        // The index is the id itself. Left empty are 0 to 5 and 37 to 41, which kindCmd serves,
        // and 23, 35 and 43, whose argument lists genCmd handles on its own.
        h[6] = {&S::genTypeGetCmd, &S::genTypeSetCmd};
        h[7] = {&S::genFecGetCmd, &S::genFecSetCmd};
        h[8] = {&S::genChannelGetCmd, &S::genChannelSetCmd};
        h[9] = {&S::genProtocolGetCmd, &S::genProtocolSetCmd};
        h[10] = {&S::genRXonlyGetCmd, &S::genRXonlySetCmd};
        h[11] = {&S::genRepeaterGetCmd, &S::genRepeaterSetCmd};
        h[12] = {&S::genPowerGetCmd, &S::genPowerSetCmd};
        h[13] = {&S::genCRCGetCmd, &S::genCRCSetCmd};
        h[14] = {&S::genThresholdGetCmd, &S::genThresholdSetCmd};
        h[15] = {&S::genTXdelayGetCmd, &S::genTXdelaySetCmd};
        h[16] = {&S::genTxRxPriorityGetCmd, &S::genTxRxPrioritySetCmd};
        h[17] = {&S::genTXAddressModeGetCmd, &S::genTXAddressModeSetCmd};
        // Ids 18 and 19 have separate methods but produce equal texts, as do 21 and 22 below.
        h[18] = {&S::genTX1AdressGetCmd, &S::genTX1AdressSetCmd};
        h[19] = {&S::genTX2AdressGetCmd, &S::genTX2AdressSetCmd};
        h[20] = {&S::genRXAddressModeGetCmd, &S::genRXAddressModeSetCmd};
        h[21] = {&S::genRX1AdressGetCmd, &S::genRX1AdressSetCmd};
        h[22] = {&S::genRX2AdressGetCmd, &S::genRX2AdressSetCmd};
        h[24] = {&S::genFhTypeGetCmd, &S::genFhTypeSetCmd};
        h[25] = {&S::genFhProtocolGetCmd, &S::genFhProtocolSetCmd};
        h[26] = {&S::genFhRlinkGetCmd, &S::genFhRlinkSetCmd};
        h[27] = {&S::genFhExtrLinkGetCmd, &S::genFhExtrLinkSetCmd};
        h[28] = {&S::genFhLocationGetCmd, &S::genFhLocationSetCmd};
        h[29] = {&S::genFhBaseGetCmd, &S::genFhBaseSetCmd};
        h[30] = {&S::genFhPowerGetCmd, &S::genFhPowerSetCmd};
        h[31] = {&S::genFhNetIdGetCmd, &S::genFhNetIdSetCmd};
        h[32] = {&S::genFhRepNetIdGetCmd, &S::genFhRepNetIdSetCmd};
        h[33] = {&S::genFhHotLockGetCmd, &S::genFhHotLockSetCmd};
        h[34] = {&S::genFhSavePowerGetCmd, &S::genFhSavePowerSetCmd};
        // Id 35 is skipped above because its set takes a whole channel record, not one int.
        h[36] = {&S::genChannelSizeGetCmd, &S::genChannelSizeSetCmd};
        h[42] = {&S::genSLModeGetCmd, &S::genSLModeSetCmd};
        return h;
    }();
    return handlers;
}
}  // namespace

// The array access does not check its index, so the id must lie in 0 to 43; genCmd has made sure
// of that before calling. Id 7 leads to genFecGetCmd and "SL%F?".
std::string SatelTR489Data::oneValueGet(int id) const {
    const auto& h = oneValueHandlers()[static_cast<std::size_t>(id)];
    // The brackets around this->*h.get are needed, because a call binds tighter than ->*.
    return h.get != nullptr ? (this->*h.get)() : std::string();
}

// Goes through the named setter instead of calling satelSetWith, so the special rules of ids 6 and
// 11 hold here too: 12 with 500 gives "SL@P=500", 11 with 5 gives "SL@M=R", and 6 with 2 gives an
// empty text. The range rule of oneValueGet applies as well.
std::string SatelTR489Data::oneValueSet(int id, int value) const {
    const auto& h = oneValueHandlers()[static_cast<std::size_t>(id)];
    return h.set != nullptr ? (this->*h.set)(value) : std::string();
}
