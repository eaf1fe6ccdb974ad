#include "AdvancedBasicField/NtripSourceTable.h"

#include <boost/algorithm/string.hpp>

#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

NtripSourceTable::NtripSourceTable() { setName("NtripSourceTable"); }

std::vector<std::string> NtripSourceTable::getTOLKString(ECommandType command, const std::string& objectName,
                                                         const std::string& value, const std::string& requestBody,
                                                         std::string& replyTag, std::string&, std::string,
                                                         const std::string& portPath, const std::string&) {
    zek::log::debug(ZEK_LOG_LOC, " command: {}, BF: {}, param: {}, body {}, opt: {}", static_cast<int>(command),
                    objectName, value, requestBody, portPath);
    const std::size_t last = replyTag.rfind(cst::DELIMITER_PREAM);
    if (last != std::string::npos) replyTag.erase(last, 1);
    replyTag += std::string(cst::DELIMITER_NUM) + cst::SOURCE_TABLE_ID + cst::DELIMITER_PREAM;
    return {"print,/par/ntrip/caster/table:on\r\n", "\r\n"};
}

void NtripSourceTable::getRapidJsonValue(TDocument& doc, TValue& value) {
    static const char* const keys[] = {"Caster",    "Mountpoint",  "Identifier", "Format",    "FormatDetails",
                                       "CarrierPhase", "GNSS",     "Network",    "CountryCode", "Latitude",
                                       "Longitude", "NMEA",        "Solution",   "Generator", "Compr",
                                       "Auth",      "Fee",         "BitRate",    "Misc"};
    std::vector<std::string> rows;
    const std::string text = getValue();
    boost::split(rows, text, boost::is_any_of(cst::DELIMITER_ROW_TABLE), boost::token_compress_off);
    rows.pop_back();
    value.SetArray();
    auto& a = doc.GetAllocator();
    for (const auto& row : rows) {
        std::vector<std::string> fields;
        // Brandel's reply puts one blank between the tag and the record: it is no part of it.
        const std::string record = !row.empty() && row[0] == ' ' ? row.substr(1) : row;
        boost::split(fields, record, boost::is_any_of(cst::DELIMITER_VALUE), boost::token_compress_off);
        TValue item(rapidjson::kObjectType);
        for (std::size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
            const std::string field = i < fields.size() ? fields[i] : std::string();
            item.AddMember(rapidjson::StringRef(keys[i]),
                           TValue(field.c_str(), static_cast<rapidjson::SizeType>(field.size()), a), a);
        }
        value.PushBack(item, a);
    }
    invalidateCache();
}
