// The /par nodes whose values the module keeps: each leaf asks it anew.
#include <vector>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintParNodes.h"

namespace tolk::remote::print {

namespace {

constexpr int kModuleWrongCommand = 1;

std::string moduleTrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The fields of "a,b,,c" as a stream reads them: a comma at the end gives no field after it.
std::vector<std::string> moduleCommaFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto comma = text.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

// The fields of the line between ", " separators; a last empty field is none.
std::vector<std::string> moduleBlankCommaFields(std::string line) {
    std::vector<std::string> fields;
    std::size_t at;
    while ((at = line.find(", ")) != std::string::npos) {
        fields.push_back(line.substr(0, at));
        line.erase(0, at + 2);
    }
    if (!line.empty()) {
        fields.push_back(line);
    }
    return fields;
}

}  // namespace

TPBParAjmWb::TPBParAjmWb() : TolkPathBase("/par/ajm", false) {
    _children[Key("wb")] = DirectPrint("/par/ajm/wb", &PrintParAjmWb);
}

int PrintParAjmWb(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string answer;
    std::vector<std::string> lines;
    if (TolkPathBase::SendMosaicCommand("gwbi", lines) == 0) {
        for (const auto& line : lines) {
            if (line.find("WBIMitigation, off") != std::string::npos) {
                answer = "off";
                break;
            }
            if (line.find("WBIMitigation, on") != std::string::npos) {
                answer = "on";
                break;
            }
        }
    }
    out = answer;
    return 0;
}

TPBParCmr::TPBParCmr() : TolkPathBase("/par/cmr", false) {
    _children[Key("base/stid")] = DirectPrint("/par/cmr/base/stid", &PrintParCmrBaseStid);
    _children[Key("base/desc")] = DirectPrint("/par/cmr/base/desc", &PrintParCmrBaseDesc);
}

int PrintParCmrBaseStid(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::vector<std::string> lines;
    if (const int failed = TolkPathBase::SendMosaicCommand("gc2f", lines)) {
        return failed;
    }
    // A one-line reply has no settings line: as for the description.
    if (lines.size() < 2) {
        return kModuleWrongCommand;
    }
    const auto comma = lines[1].find(',');
    if (comma == std::string::npos) {
        return kModuleWrongCommand;
    }
    out = lines[1].substr(comma + 1);
    return 0;
}

int PrintParCmrBaseDesc(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::vector<std::string> lines;
    if (const int failed = TolkPathBase::SendMosaicCommand("gc2m", lines)) {
        return failed;
    }
    if (lines.size() < 2) {
        return kModuleWrongCommand;
    }
    const auto comma = lines[1].find(',');
    if (comma == std::string::npos) {
        return kModuleWrongCommand;
    }
    std::vector<std::string> fields = moduleCommaFields(moduleTrimBlanks(lines[1].substr(comma + 1)));
    if (fields.size() != 3) {
        return kModuleWrongCommand;
    }
    for (auto& field : fields) {
        field = moduleTrimBlanks(field);
        if (!field.empty() && field.front() == '"' && field.back() == '"') {
            field = field.size() >= 2 ? field.substr(1, field.size() - 2) : "";
        }
        if (field == "Unknown") {
            field.clear();
        }
    }
    out = "{\"" + fields[0] + "\",\"" + fields[2] + "\",\"" + fields[1] + "\"}";
    return 0;
}

TPBParRaw::TPBParRaw() : TolkPathBase("/par/raw", false) {
    _children[Key("corr/ca/code")] = DirectPrint("/par/raw/corr/ca/code", &TPBParRawCorrCaCode);
    _children[Key("corr/ca/carrier")] = DirectPrint("/par/raw/corr/ca/carrier", &TPBParRawCorrCaCarrier);
}

namespace {

// Field `index` of the module's multipath line: "off" is "normal", anything else "mpnew".
int moduleMultipathField(std::size_t index, std::string& out) {
    std::vector<std::string> lines;
    if (const int failed = TolkPathBase::SendMosaicCommand("gmm", lines)) {
        return failed;
    }
    if (lines.size() < 2) {
        return kModuleWrongCommand;
    }
    const auto fields = moduleBlankCommaFields(lines[1]);
    if (fields.size() <= index) {
        return kModuleWrongCommand;
    }
    out = fields[index] == "off" ? "normal" : "mpnew";
    return 0;
}

}  // namespace

int TPBParRawCorrCaCode(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return moduleMultipathField(1, out);
}

int TPBParRawCorrCaCarrier(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return moduleMultipathField(2, out);
}

TPBParRtcmv2::TPBParRtcmv2() : TolkPathBase("/par/rtcm", false) {
    _children[Key("base/stid")] = DirectPrint("/par/rtcm/base/stid", &PrintParRtcmBaseStid);
    _children[Key("rover/ver")] = DirectPrint("/par/rtcm/rover/ver", &PrintParRtcmRoverVer);
    _children[Key("base/ver")] = DirectPrint("/par/rtcm/base/ver", &PrintParRtcmBaseVer);
    _children[Key("base/text/gps")] = DirectPrint("/par/rtcm/base/text/gps", &PrintParRtcmBaseTextGps);
}

int PrintParRtcmBaseStid(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::vector<std::string> lines;
    if (const int failed = TolkPathBase::SendMosaicCommand("gr2f", lines)) {
        return failed;
    }
    if (lines.size() < 2) {
        return kModuleWrongCommand;
    }
    const std::string& line = lines[1];
    const auto word = line.find("RTCMv2Formatting");
    const auto first = word == std::string::npos ? word : line.find(',', word);
    const auto second = first == std::string::npos ? first : line.find(',', first + 1);
    if (second == std::string::npos) {
        return kModuleWrongCommand;
    }
    out = line.substr(first + 1, second - first - 1);
    return 0;
}

int PrintParRtcmRoverVer(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    ConfigUtil::getInstance().getString("par.rtcm.rover.ver", out);
    return 0;
}

int PrintParRtcmBaseVer(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    ConfigUtil::getInstance().getString("par.rtcm.base.ver", out);
    return 0;
}

int PrintParRtcmBaseTextGps(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    ConfigUtil::getInstance().getString("par.rtcm.base.text.gps", out);
    out = "\"" + out + "\"";
    return 0;
}

}  // namespace tolk::remote::print
