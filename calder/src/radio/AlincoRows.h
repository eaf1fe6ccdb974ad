// The commands both Alinco radios share, ids 0 to 12: id, get text, get description, set text,
// set description. The XE9030EP differs in the set text of its channel and adds ids 13 to 15.
#pragma once

namespace radio::detail {

inline constexpr const char* alincoRows[13][5] = {
    {"0", "MODEM SER", "Get serial number of modem", "", "Read only"},
    {"1", "MODEM VERR", "Get modem firmware", "", "Read only"},
    {"2", "MPORT RATE", "Get baud rate of modem connection", "", "Read only"},
    {"3", "LINK PROT", "Get operation mode of modem", "LINK PROT ", "Set operation mode of modem"},
    {"4", "LINK CHAN", "Get currect channel", "LINK CHAN ", "Set channel"},
    {"5", "LINK PWRB", "Get current power", "LINK PWRB ", "Set power"},
    {"6", "LINK BUFFSIZE", "Get size of modem buffer", "LINK BUFFSIZE ", "Set size of modem buffer"},
    {"7", "LINK FLOW", "Get state of flow control", "LINK FLOW ", "Set state of flow control"},
    {"8", "LINK UCODE", "Get net id", "LINK UCODE ", "Set net id"},
    {"9", "LINK SCAN", "Getsate of FCS mode", "LINK SCAN ", "Set FCS mode"},
    {"10", "", "Set only", "SAVE", "Stores the current settings to Flash memory"},
    {"11", "", "Set only", "++++", "Switches the modem to data mode"},
    {"12", "", "Set only", "++++", "Switches the modem to command mode"},
};

}  // namespace radio::detail
