#include "correctionsSubsystem/rtcm3/CoordinateTransformationMsg.h"

#include <fmt/format.h>

#include "zekMessages/ZekFrame.h"

namespace {

struct Item {
    const char* name;  // field, or one of the packed bytes below
    int bytes;
};

// Packed bytes of several fields.
std::int64_t packed(const CoordinateTransformationDataZekMsg& m, const std::string& name) {
    if (name == "IND") return (m.get("InvolvTransMes") & 0x3FF) | (m.get("PlateNmb") & 0x1F) << 10;
    if (name == "COMP") return (m.get("CompInd") & 0xF) | (m.get("HeigInd") & 3) << 4;
    if (name == "QUAL") return (m.get("Hrz7PQualInd") & 7) | (m.get("Vrt7PQualInd") & 7) << 3;
    if (name == "SHIFT") return (m.get("HrzntlShiftInd") & 1) | (m.get("VrtclShiftInd") & 1) << 1;
    if (name == "METHOD") return (m.get("HrzIntrpMthdInd") & 3) | (m.get("VrtIntrpMthdInd") & 3) << 2;
    if (name == "GQUAL") return (m.get("HrzGrdQualInd") & 7) | (m.get("VrtGridQualInd") & 7) << 3;
    if (name == "PROJ") return (m.get("Projection") & 0x3F) | (m.get("Rectif_Flg") & 1) << 6;
    return m.get(name);
}

const std::vector<Item>& bodyOf(int number) {
    static const std::vector<Item> helmert = {
        {"Fi_v", 4}, {"Lmbd_v", 4}, {"Delt_Fi_v", 2}, {"Delt_Lmbd_v", 2}, {"dX", 4}, {"dY", 4}, {"dZ", 4},
        {"R1", 4},   {"R2", 4},     {"R3", 4},        {"dS", 4},          {"add_a_s", 4}, {"add_b_s", 4},
        {"add_a_t", 4}, {"add_b_t", 4}, {"SysIdNmb", 1}, {"IND", 2}, {"COMP", 1}, {"QUAL", 1}, {"SRC", 0},
        {"TRG", 0}};
    static const std::vector<Item> badekas = {
        {"Fi_v", 4}, {"Lmbd_v", 4}, {"Delt_Fi_v", 2}, {"Delt_Lmbd_v", 2}, {"dX", 4}, {"dY", 4}, {"dZ", 4},
        {"R1", 4},   {"R2", 4},     {"R3", 4},        {"dS", 4},          {"add_a_s", 4}, {"add_b_s", 4},
        {"add_a_t", 4}, {"add_b_t", 4}, {"QUAL", 1}, {"IND", 2}, {"COMP", 1}, {"X_p2", 4}, {"Y_p2", 4},
        {"Z_p2", 4}, {"X_p1", 1}, {"Y_p1", 1}, {"Z_p1", 1}, {"SysIdNmb", 1}, {"SRC", 0}, {"TRG", 0}};
    static const std::vector<Item> ellipsoidal = {
        {"SysIdNmb", 1}, {"SHIFT", 1}, {"Fi_0", 4}, {"Lmbd_0", 4}, {"DeltFi", 2}, {"DeltLmbd", 2},
        {"MeanDeltFi", 1}, {"MeanDeltLmbd", 1}, {"MeanDeltH", 2}, {"GRID", 0}, {"METHOD", 1}, {"GQUAL", 1},
        {"MdfJulianDate", 2}};
    static const std::vector<Item> plane = {
        {"SysIdNmb", 1}, {"SHIFT", 1}, {"N_0", 4}, {"E_0", 4}, {"Delt_N", 2}, {"Delt_E", 2},
        {"MeanDelt_N", 2}, {"MeanDelt_E", 2}, {"MeanDelt_h", 2}, {"GRID", 0}, {"METHOD", 1}, {"GQUAL", 1},
        {"MdfJulianDate", 2}};
    static const std::vector<Item> projection = {{"LaNO2", 4}, {"LoNO2", 4}, {"add_SNO", 4}, {"FE2", 4},
                                                 {"FN2", 4},   {"SysIdNmb", 1}, {"Projection", 1},
                                                 {"LaNO1", 1}, {"LoNO1", 1}, {"FE1", 1}, {"FN1", 1}};
    static const std::vector<Item> lambert = {
        {"LaFO2", 4}, {"LoFO2", 4}, {"LaSP12", 4}, {"LaSP22", 4}, {"EFO2", 4}, {"NFO2", 4}, {"SysIdNmb", 1},
        {"Projection", 1}, {"LaFO1", 1}, {"LoFO1", 1}, {"LaSP11", 1}, {"LaSP21", 1}, {"EFO1", 1}, {"NFO1", 1}};
    static const std::vector<Item> mercator = {
        {"LaPC2", 4}, {"LoPC2", 4}, {"AzIL2", 4}, {"Diff_ARSG", 4}, {"Add_SIL", 4}, {"EPC2", 4}, {"NPC2", 4},
        {"SysIdNmb", 1}, {"PROJ", 1}, {"LaPC1", 1}, {"LoPC1", 1}, {"AzIL1", 4}, {"EPC1", 1}, {"NPC1", 1}};
    static const std::vector<Item> none;
    switch (number) {
        case 1021: return helmert;
        case 1022: return badekas;
        case 1023: return ellipsoidal;
        case 1024: return plane;
        case 1025: return projection;
        case 1026: return lambert;
        case 1027: return mercator;
        default: return none;
    }
}

void appendLe(std::string& out, std::int64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i) & 0xFF));
}

}  // namespace

std::int64_t CoordinateTransformationDataZekMsg::get(const std::string& name) const {
    for (const auto& f : fields) {
        if (f.first == name) return f.second;
    }
    return 0;
}

void CoordinateTransformationDataZekMsg::appendBody() {
    text.push_back(static_cast<char>((messageNumber + 24) & 0xFF));
    for (const Item& item : bodyOf(messageNumber)) {
        const std::string name = item.name;
        if (name == "SRC" || name == "TRG") {
            const std::string& s = name == "SRC" ? sourceName : targetName;
            text.push_back(static_cast<char>(s.size()));
            text += s;
        } else if (name == "GRID") {
            for (int i = 0; i < 16; ++i) {
                for (const char* part : {"res_a", "res_b", "res_h"}) appendLe(text, get(fmt::format("{}{}", part, i)), 2);
            }
        } else {
            appendLe(text, packed(*this, name), item.bytes);
        }
    }
}

const std::string& CoordinateTransformationDataZekMsg::build() {
    text = id + "000";
    appendBody();
    const std::string digits = fmt::format("{:03X}", (text.size() - 4) & 0xFFF);
    text.replace(2, 3, digits);
    text.push_back(static_cast<char>(TOLK::tolkChecksum(text)));
    text.push_back('\n');
    return text;
}
