#include "radio/AlincoXe9030epData.h"

#include <map>
#include <utility>

#include "radio/AlincoRows.h"

namespace {

using XeEntry = std::pair<std::string, std::string>;  // command text, description
using XeRow = std::pair<XeEntry, XeEntry>;            // get, set

const std::map<radio::EAlincoXe9030epCmds, XeRow> xe9030epTable = [] {
    const char* const own[][5] = {
        {"4", "LINK CHAN", "Get currect channel", "LINK CHAN E", "Set channel"},
        {"13", "", "Set only", "LINK RST", "Reset modem"},
        {"14", "MODEM CERT", "Get certification number", "", "Read only"},
        {"15", "MODEM CSM", "Get call name", "", "Read only"},
    };
    std::map<radio::EAlincoXe9030epCmds, XeRow> table;
    const auto add = [&table](const auto& rows) {
        for (const auto& r : rows) {
            table.insert_or_assign(static_cast<radio::EAlincoXe9030epCmds>(std::stoi(r[0])),
                                   XeRow{{r[1], r[2]}, {r[3], r[4]}});
        }
    };
    add(radio::detail::alincoRows);
    add(own);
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
