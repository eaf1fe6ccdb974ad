/*
 * Prints the L-band demodulator's leaves below /par/lband and the two station lists below
 * /par/vps/dec. A node's constructor fills _children with leaf printers and with factories of
 * deeper nodes; a leaf printer then reads its value when it is called, from the receiver or the
 * correction service, both reached through positioning(). A printer puts its text in out and
 * returns 0. The symbol-rate leaves can also fail: a rate outside the table returns an error code
 * and leaves out as it was.
 */
#include "tolkInterpreter/printNodes/PrintParLband.h"

#include <cstring>

#include <fmt/format.h>

#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "tolkInterpreter/RegisteredSubsystem.h"

namespace tolk::remote::print {

namespace {

// Returned by the srate leaves when the receiver's rate has no text in LBandTexts::symbolRate.
constexpr int kValueOutOfRange = 5;

// Looks the subsystem up on each call, so one that is registered later is found by the next print.
// Returning a reference spares the printers a null check of their own.
PositioningCorrectionSubsystem& positioning() {
    if (auto* subsystem = tolk::registeredSubsystem<PositioningCorrectionSubsystem>()) {
        return *subsystem;
    }
    // A program without the subsystem (tests, tools) sees one in its initial state.
    static PositioningCorrectionSubsystem* idle = new PositioningCorrectionSubsystem();
    // One idle object serves all such calls: the static is set up once, even when several threads
    // print, and it is never deleted, so the reference stays valid until the program ends.
    return *idle;
}

LBAND::QuorLBandReceiver& receiver() {
    return *positioning().getLBandReceiver();
}

// Cuts at the first NUL character or after 20 characters, whichever comes first: a 25-character
// name shows its first 20, and "AB" followed by NUL bytes shows "AB".
std::string upTo20(const std::string& text) {
    return text.substr(0, std::min<std::size_t>(std::strlen(text.c_str()), 20));
}

// Shared by cursat/srate and usersat/srate. The value 1 prints "1219" and returns 0; the value 7
// returns kValueOutOfRange with out untouched.
int symbolRateLeaf(int rate, std::string& out) {
    const char* text = LBandTexts::symbolRate(rate);
    if (text == nullptr) {
        return kValueOutOfRange;
    }
    out = text;
    return 0;
}

}  // namespace

// The rate is an index into the table, not a baud number: 2 gives "2438". A caller must test for
// null before it uses the text. The bounds test and the table's length have to change together.
const char* LBandTexts::symbolRate(int rate) {
    static const char* const kRates[] = {"609", "1219", "2438", "4876", "9752"};
    return rate >= 0 && rate <= 4 ? kRates[rate] : nullptr;
}

// The base constructor has already set _path here, so the leaf paths can be built from it. The
// three deeper nodes are stored as factories and are not built by this constructor.
TPBParLband::TPBParLband() : TolkPathBase("/par/lband", false) {
    const std::pair<const char*, PrintFunction> leaves[] = {
        {"service", &PrintParLbandService},
        {"stream", &PrintParLbandUseStream},
        {"crypt", &PrintParLbandUseCrypt},
        {"sat", &PrintParLbandSat},
        {"checkinterval", &PrintParLbandCheckInterval},
        {"selectedsat", &PrintParLbandSelectedSat},
        {"srchspan", &PrintParLbandSrchSpan},
        {"satlist", &PrintParLbandSatlist},
    };
    // The table's name serves twice, as the child's key and as the last part of its full path, so
    // the two cannot drift apart.
    for (const auto& [name, printer] : leaves) {
        _children[Key(name)] = getCustomPrintNode(printer, _path + "/" + name);
    }
    _children[Key("cursat")] = &getSubnode<TPBParLbandCurSat>;
    _children[Key("stat")] = &getSubnode<TPBParLbandStat>;
    _children[Key("usersat")] = &getSubnode<TPBParLbandUserSat>;
}

// These leaves read the receiver's getSatellite...Par values. The usersat node has the same four
// names but reads the getCustom...Par values.
TPBParLbandCurSat::TPBParLbandCurSat() : TolkPathBase("/par/lband/cursat", false) {
    _children[Key("freq")] = getCustomPrintNode(&PrintParLbandCurSatFreq, _path + "/freq");
    _children[Key("srate")] = getCustomPrintNode(&PrintParLbandCurSatSrate, _path + "/srate");
    _children[Key("sid")] = getCustomPrintNode(&PrintParLbandCurSatSid, _path + "/sid");
    _children[Key("scrv")] = getCustomPrintNode(&PrintParLbandCurSatScrv, _path + "/scrv");
}

TPBParLbandUserSat::TPBParLbandUserSat() : TolkPathBase("/par/lband/usersat", false) {
    _children[Key("freq")] = getCustomPrintNode(&PrintParLbandUserSatFreq, _path + "/freq");
    _children[Key("srate")] = getCustomPrintNode(&PrintParLbandUserSatSrate, _path + "/srate");
    _children[Key("sid")] = getCustomPrintNode(&PrintParLbandUserSatSid, _path + "/sid");
    _children[Key("scrv")] = getCustomPrintNode(&PrintParLbandUserSatScrv, _path + "/scrv");
}

// Unlike cursat and usersat, these leaves read what the receiver reports at the moment of the
// print.
TPBParLbandStat::TPBParLbandStat() : TolkPathBase("/par/lband/stat", false) {
    _children[Key("cfreq")] = getCustomPrintNode(&PrintParLbandStatCfreq, _path + "/cfreq");
    _children[Key("sq")] = getCustomPrintNode(&PrintParLbandStatSq, _path + "/sq");
    _children[Key("snr")] = getCustomPrintNode(&PrintParLbandStatSnr, _path + "/snr");
    _children[Key("ber")] = getCustomPrintNode(&PrintParLbandStatBer, _path + "/ber");
    _children[Key("sid")] = getCustomPrintNode(&PrintParLbandStatSid, _path + "/sid");
    _children[Key("lock")] = getCustomPrintNode(&PrintParLbandStatLock, _path + "/lock");
}

// The keys "sts/1" and "sts/2" span two path parts; this constructor adds no separate node for
// "sts".
TPBParVeripos::TPBParVeripos() : TolkPathBase("/par/vps/dec", false) {
    _children[Key("sts/1")] = getCustomPrintNode(&PrintParVeriposSts1, _path + "/sts/1");
    _children[Key("sts/2")] = getCustomPrintNode(&PrintParVeriposSts2, _path + "/sts/2");
}

// SERVICE_TERRA alone has a name of its own; each other service value prints "none".
int PrintParLbandService(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = receiver().getServicePar() == LBAND::SERVICE_TERRA ? "terra" : "none";
    return 0;
}

int PrintParLbandUseStream(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = receiver().useStream ? "on" : "off";
    return 0;
}

int PrintParLbandUseCrypt(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = receiver().useCrypt ? "on" : "off";
    return 0;
}

int PrintParLbandSat(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // A copy taken under the receiver's lock: set may rewrite it meanwhile.
    out = upTo20(receiver().getSatellitePar());
    return 0;
}

int PrintParLbandCheckInterval(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(receiver().getCheckInterval());
    return 0;
}

// The buffer holds 20 characters and the terminator. It starts zeroed, so a receiver that writes
// no name gives an empty text.
int PrintParLbandSelectedSat(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    char name[21] = {};
    receiver().getSelectedSat(name);
    out = name;
    return 0;
}

int PrintParLbandSrchSpan(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(receiver().getSearchSpanPar());
    return 0;
}

// Lists the decoder's beams by asking for index 0, 1, 2 and so on until it refuses one; that
// refusal is what ends the loop. It appends to out, where the other leaf printers here assign.
// With no decoder, or no beam at index 0, the text is "{}".
int PrintParLbandSatlist(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    LBAND::IVeriposSatSelectorInterface* decoder = positioning().getVeriposService()->getDecoderInterface();
    const bool verbose = state.verbose != 0;
    out += "{";
    // The variables are declared inside the loop, so a field that the decoder leaves unset shows
    // its default and not the previous beam's value.
    for (unsigned i = 0;; ++i) {
        char name[21] = {};
        unsigned frequency = 0;
        LBAND::SymbolRateEnum rate = LBAND::SYMBOL_RATE_609;
        unsigned short sid = 0;
        unsigned short scrambler = 0;
        float longitude = 0.0f;
        // The null test has to come first: it is what keeps the call behind the || from using a
        // null decoder.
        if (decoder == nullptr ||
            !decoder->getSatelliteParamsByIndex(static_cast<int>(i), name, frequency, rate, sid, scrambler, longitude)) {
            break;
        }
        if (i > 0) {
            out += ",";
        }
        // An unknown rate prints "bad" here instead of failing like the srate leaves, so one odd
        // beam does not lose the whole list.
        const char* rateText = LBandTexts::symbolRate(rate);
        // Verbose numbers the beams from 1 with two digits and labels the fields. Index 0 with
        // frequency 1500000000, rate 1, sid 0x1a2, scrambler 0x30, name A and longitude 25 gives
        // 01={freq=1500000000,srate=1219,sid=1a2,scrv=30,name="A",lon=25.0}; the short form is
        // {1500000000,1219,1a2,30,"A",25.0}. The hex fields are not padded, unlike those of cursat
        // and usersat.
        if (verbose) {
            out += fmt::format("{:02}={{freq={},srate={},sid={:x},scrv={:x},name=\"{}\",lon={:.1f}}}", i + 1, frequency,
                               rateText != nullptr ? rateText : "bad", sid, scrambler, name, longitude);
        } else {
            out += fmt::format("{{{},{},{:x},{:x},\"{}\",{:.1f}}}", frequency, rateText != nullptr ? rateText : "bad",
                               sid, scrambler, name, longitude);
        }
    }
    out += "}";
    return 0;
}

int PrintParLbandCurSatFreq(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(receiver().getSatelliteFrequencyPar());
    return 0;
}

int PrintParLbandCurSatSrate(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return symbolRateLeaf(receiver().getSatelliteSymbolRatePar(), out);
}

// Hexadecimal, padded with zeros to four digits: 26 prints "001a".
int PrintParLbandCurSatSid(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:04x}", receiver().getSatelliteSIDPar());
    return 0;
}

int PrintParLbandCurSatScrv(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:04x}", receiver().getSatelliteScramblerVectorPar());
    return 0;
}

int PrintParLbandUserSatFreq(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(receiver().getCustomFrequencyPar());
    return 0;
}

int PrintParLbandUserSatSrate(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return symbolRateLeaf(receiver().getCustomSymbolRatePar(), out);
}

int PrintParLbandUserSatSid(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:04x}", receiver().getCustomSIDPar());
    return 0;
}

int PrintParLbandUserSatScrv(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:04x}", receiver().getCustomScramblerVectorPar());
    return 0;
}

int PrintParLbandStatCfreq(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(receiver().getCurrentFrequency());
    return 0;
}

// The "f" format gives six decimals, so 7.5 prints "7.500000".
int PrintParLbandStatSq(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:f}", receiver().getSignalQuality());
    return 0;
}

int PrintParLbandStatSnr(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:f}", receiver().getSignalNoiseRatio());
    return 0;
}

// The cast makes to_string print a whole number, whatever numeric type the getter has.
int PrintParLbandStatBer(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(static_cast<unsigned>(receiver().getBitErrorRate()));
    return 0;
}

// Decimal, while the sid leaves of cursat and usersat are hexadecimal: the same 26 is "26" here
// and "001a" there.
int PrintParLbandStatSid(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = std::to_string(receiver().getReceivedSID());
    return 0;
}

// Each status other than 0 counts as locked.
int PrintParLbandStatLock(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = receiver().getLockStatus() != 0 ? "on" : "off";
    return 0;
}

// The quotes are added here and the station text goes between them as it is, so an empty list
// prints as two quotes.
int PrintParVeriposSts1(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = "\"" + positioning().getVeriposService()->getConfigInterface()->getStation(1) + "\"";
    return 0;
}

int PrintParVeriposSts2(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = "\"" + positioning().getVeriposService()->getConfigInterface()->getStation(2) + "\"";
    return 0;
}

}  // namespace tolk::remote::print
