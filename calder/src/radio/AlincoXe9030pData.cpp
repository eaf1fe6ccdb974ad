#include "radio/AlincoXe9030pData.h"

#include <map>
#include <utility>

#include "radio/AlincoRows.h"

namespace {

using XpEntry = std::pair<std::string, std::string>;  // command text, description
using XpRow = std::pair<XpEntry, XpEntry>;            // get, set

const std::map<radio::EAlincoXe9030pCmds, XpRow> xe9030pTable = [] {
    std::map<radio::EAlincoXe9030pCmds, XpRow> table;
    for (const auto& r : radio::detail::alincoRows) {
        table.emplace(static_cast<radio::EAlincoXe9030pCmds>(std::stoi(r[0])), XpRow{{r[1], r[2]}, {r[3], r[4]}});
    }
    return table;
}();

const std::string& xpGetText(int id) { return xe9030pTable.at(static_cast<radio::EAlincoXe9030pCmds>(id)).first.first; }
const std::string& xpSetText(int id) {
    return xe9030pTable.at(static_cast<radio::EAlincoXe9030pCmds>(id)).second.first;
}

}  // namespace

#define XE9030P_READ_ONLY(name, id)                                                                 \
    std::string AlincoXe9030pData::gen##name##GetCmd() const { return xpGetText(id); }                \
    std::string AlincoXe9030pData::gen##name##SetCmd() { return xpSetText(id); }                      \
    std::string AlincoXe9030pData::gen##name##Cmd(radio::ETypeCmd kind) {                           \
        return kind == radio::get ? gen##name##GetCmd() : kind == radio::set ? gen##name##SetCmd()  \
                                                                             : std::string();       \
    }
XE9030P_READ_ONLY(Serial, 0)
XE9030P_READ_ONLY(Firmware, 1)
XE9030P_READ_ONLY(Baud, 2)
#undef XE9030P_READ_ONLY

#define XE9030P_ONE_VALUE(name, id)                                                                 \
    std::string AlincoXe9030pData::gen##name##GetCmd() const { return xpGetText(id); }                \
    std::string AlincoXe9030pData::gen##name##SetCmd(int value) { return xpSetText(id) + std::to_string(value); } \
    std::string AlincoXe9030pData::gen##name##Cmd(radio::ETypeCmd kind, int value) {                \
        return kind == radio::get   ? gen##name##GetCmd()                                           \
               : kind == radio::set ? gen##name##SetCmd(value)                                      \
                                    : std::string();                                                \
    }
XE9030P_ONE_VALUE(OperMode, 3)
XE9030P_ONE_VALUE(Channel, 4)
XE9030P_ONE_VALUE(Power, 5)
XE9030P_ONE_VALUE(BufferMode, 6)
XE9030P_ONE_VALUE(FlowControl, 7)
XE9030P_ONE_VALUE(NetId, 8)
XE9030P_ONE_VALUE(FCSMode, 9)
#undef XE9030P_ONE_VALUE

std::string AlincoXe9030pData::genSaveSettingsCmd(radio::ETypeCmd kind) {
    return kind == radio::set ? xpSetText(10) : std::string();
}
std::string AlincoXe9030pData::genDataModeCmd(radio::ETypeCmd kind) {
    return kind == radio::set ? xpSetText(11) : std::string();
}
std::string AlincoXe9030pData::genCmdModeCmd(radio::ETypeCmd kind) {
    return kind == radio::set ? xpSetText(12) : std::string();
}

std::string AlincoXe9030pData::kindCmd(int id, radio::ETypeCmd kind) {
    switch (id) {
    case 0: return genSerialCmd(kind);
    case 1: return genFirmwareCmd(kind);
    case 2: return genBaudCmd(kind);
    case 10: return genSaveSettingsCmd(kind);
    case 11: return genDataModeCmd(kind);
    case 12: return genCmdModeCmd(kind);
    default: return {};
    }
}

std::string AlincoXe9030pData::oneValueGet(int id) const {
    switch (id) {
    case 3: return genOperModeGetCmd();
    case 4: return genChannelGetCmd();
    case 5: return genPowerGetCmd();
    case 6: return genBufferModeGetCmd();
    case 7: return genFlowControlGetCmd();
    case 8: return genNetIdGetCmd();
    case 9: return genFCSModeGetCmd();
    default: return {};
    }
}

std::string AlincoXe9030pData::oneValueSet(int id, int value) {
    switch (id) {
    case 3: return genOperModeSetCmd(value);
    case 4: return genChannelSetCmd(value);
    case 5: return genPowerSetCmd(value);
    case 6: return genBufferModeSetCmd(value);
    case 7: return genFlowControlSetCmd(value);
    case 8: return genNetIdSetCmd(value);
    case 9: return genFCSModeSetCmd(value);
    default: return {};
    }
}
