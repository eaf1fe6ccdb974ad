/*
 * Answers /par/waas and /par/nmea/ver by asking the module and translating its reply into the
 * receiver's own values. Both SBAS leaves go through sbasValue, which sends the query, checks the
 * second reply line and reduces it to one number. Nothing is kept between prints, and when a query
 * or its parsing fails, the print functions return a nonzero status without writing to out.
 */
#include <vector>

#include <fmt/format.h>

#include "tolkInterpreter/PrintTreeRoot.h"

namespace tolk::remote::print {

namespace {

std::string trimmedField(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    // Text that is empty or all blanks has to leave here, as substr throws when it is given npos
    // as its start.
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The module's SBAS mode as the receiver's value: 0 operational, 2 test. A reply without a
// second line counts as one without the settings.
int sbasValue(int& value) {
    std::vector<std::string> replies;
    if (const int failed = TolkPathBase::SendMosaicCommand("gsbc", replies)) {
        return failed;
    }
    if (replies.size() < 2 || replies[1].find("SBASCorrections") == std::string::npos) {
        return 1;
    }
    const std::string& line = replies[1];
    // The fields are cut at the commas. From "SBASCorrections, auto, Test, x" the satellite is
    // auto and the mode is Test, which gives 2. A third comma is optional: without it the mode
    // runs to the end of the line.
    const auto first = line.find(',');
    const auto second = first == std::string::npos ? std::string::npos : line.find(',', first + 1);
    if (second == std::string::npos) {
        return 1;
    }
    const auto third = line.find(',', second + 1);
    const std::string satellite = trimmedField(line.substr(first + 1, second - first - 1));
    const std::string mode = trimmedField(
        line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
    bool known = false;
    for (const char* name : {"auto", "EGNOS", "WAAS", "MSAS", "GAGAN", "SDCM"}) {
        known = known || satellite == name;
    }
    // Names must match exactly, including case. An unlisted satellite or mode is refused rather
    // than taken as operational.
    if (!known || (mode != "Operational" && mode != "Test")) {
        return 1;
    }
    value = mode == "Test" ? 2 : 0;
    return 0;
}

}  // namespace

TPBParWaas::TPBParWaas() : TolkPathBase("/par/waas", false) {
    _children = UserOrderedMap{
        {Key("1/msg0as"), DirectPrint("/par/waas/1/msg0as", &PrintParWaas1Msg0as)},
        {Key("1/instead0"), DirectPrint("/par/waas/1/instead0", &PrintParWaas1Instead0)},
    };
    // The ion leaves sit in the print-only map, apart from the ordinary children, and answer
    // through PrintNotSupported.
    _printOnlyChildren = UserOrderedMap{
        {Key("1/ion"), DirectPrint("/par/waas/1/ion", &TolkPathBase::PrintNotSupported)},
        {Key("2/ion"), DirectPrint("/par/waas/2/ion", &TolkPathBase::PrintNotSupported)},
    };
}

int PrintParWaas1Instead0(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    int value = 0;
    if (const int failed = sbasValue(value)) {
        return failed;
    }
    out = std::to_string(value);
    return 0;
}

int PrintParWaas1Msg0as(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    int value = 0;
    if (const int failed = sbasValue(value)) {
        return failed;
    }
    std::string text = "{";
    // The module has one mode for all satellites, so the same value is repeated for the 39 numbers
    // from 120 to 158. With value 2 the plain form begins {2,2 and the verbose form {120=2,121=2.
    for (int satellite = 120; satellite <= 158; ++satellite) {
        text += satellite == 120 ? "" : ",";
        text += state.verbose != 0 ? fmt::format("{}={}", satellite, value) : std::to_string(value);
    }
    out = text + "}";
    return 0;
}

int PrintParNmeaVer(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::vector<std::string> replies;
    if (TolkPathBase::SendMosaicCommand("getNMEAVersion", replies) != 0) {
        // Whatever error the command gives, the terminal sees 28.
        return 28;
    }
    // No second line: no version the receiver reports.
    if (replies.size() < 2) {
        return TolkPathBase::kNotSupported;
    }
    // The module names just the major version; each is mapped to one fixed release text, and a
    // reply with neither is reported as not supported.
    if (replies[1].find("v3x") != std::string::npos) {
        out = "v3.01";
        return 0;
    }
    if (replies[1].find("v4x") != std::string::npos) {
        out = "v4.11";
        return 0;
    }
    return TolkPathBase::kNotSupported;
}

}  // namespace tolk::remote::print
