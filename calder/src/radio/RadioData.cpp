#include "radio/RadioData.h"

#include <array>

namespace {
// The XE9030P read commands, by command id.
const std::array<std::string, 13>& xe9030pReadTable() {
    static const std::array<std::string, 13> table{};
    return table;
}
}  // namespace

std::string RadioData::generateCmd(int, radio::ETypeCmd, long) { return {}; }

std::string RadioData::generateCmd(int, radio::ETypeCmd, const std::string&, const std::string&, const std::string&,
                                   const std::string&) {
    return {};
}

std::string RadioData::readCmd(int id) {
    if (m_model == "XE9030P") {
        return id >= 0 && id <= 12 ? xe9030pReadTable()[static_cast<std::size_t>(id)] : std::string();
    }
    if (m_model == "SATELTR489" || m_model == "XE9030EP") {
        return generateCmd(id, radio::get, 0L);
    }
    return {};
}
