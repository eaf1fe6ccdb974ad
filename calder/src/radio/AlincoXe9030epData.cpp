#include "radio/AlincoXe9030epData.h"

#include <map>
#include <utility>

namespace {

using XeEntry = std::pair<std::string, std::string>;  // command text, description
using XeRow = std::pair<XeEntry, XeEntry>;                // get, set

const std::map<radio::EAlincoXe9030epCmds, XeRow> xe9030epTable = [] {
    const char* const rows[][5] = {
        {"0", "MODEM SER", "Get serial number of modem", "", "Read only"},
        {"1", "MODEM VERR", "Get modem firmware", "", "Read only"},
        {"2", "MPORT RATE", "Get baud rate of modem connection", "", "Read only"},
        {"3", "LINK PROT", "Get operation mode of modem", "LINK PROT ", "Set operation mode of modem"},
        {"4", "LINK CHAN", "Get currect channel", "LINK CHAN E", "Set channel"},
        {"5", "LINK PWRB", "Get current power", "LINK PWRB ", "Set power"},
        {"6", "LINK BUFFSIZE", "Get size of modem buffer", "LINK BUFFSIZE ", "Set size of modem buffer"},
        {"7", "LINK FLOW", "Get state of flow control", "LINK FLOW ", "Set state of flow control"},
        {"8", "LINK UCODE", "Get net id", "LINK UCODE ", "Set net id"},
        {"9", "LINK SCAN", "Getsate of FCS mode", "LINK SCAN ", "Set FCS mode"},
        {"10", "", "Set only", "SAVE", "Stores the current settings to Flash memory"},
        {"11", "", "Set only", "++++", "Switches the modem to data mode"},
        {"12", "", "Set only", "++++", "Switches the modem to command mode"},
        {"13", "", "Set only", "LINK RST", "Reset modem"},
        {"14", "MODEM CERT", "Get certification number", "", "Read only"},
        {"15", "MODEM CSM", "Get call name", "", "Read only"},
    };
    std::map<radio::EAlincoXe9030epCmds, XeRow> table;
    for (const auto& r : rows) {
        table.emplace(static_cast<radio::EAlincoXe9030epCmds>(std::stoi(r[0])), XeRow{{r[1], r[2]}, {r[3], r[4]}});
    }
    return table;
}();

}  // namespace

std::string AlincoXe9030epData::getCMD(radio::EAlincoXe9030epCmds id) { return xe9030epTable.at(id).first.first; }

std::string AlincoXe9030epData::rawSetCmd(radio::EAlincoXe9030epCmds id) {
    return xe9030epTable.at(id).second.first;
}

std::string AlincoXe9030epData::setCMD(radio::EAlincoXe9030epCmds id, int value) {
    return xe9030epTable.at(id).second.first + std::to_string(value);
}

std::string AlincoXe9030epData::formatSetChCMD(radio::EAlincoXe9030epCmds id, int value) {
    std::string digits = std::to_string(value);
    if (digits.size() == 1) {
        digits.insert(0, 1, '0');
    }
    return xe9030epTable.at(id).second.first + digits;
}
