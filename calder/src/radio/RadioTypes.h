// The kinds and command ids shared by the radio command tables, their dispatch and the drivers.
// The ids are plain numbers of their family: a fixed int type, so that any number a modem
// definition holds is a valid value and the dispatch can refuse it by range.
#pragma once

namespace radio {

enum ETypeCmd : int { get = 0, set = 1 };

// Satel TR4+, TR9 and TR489, ids 0 to 43; the names are those the drivers and the MCF loader use.
enum ESatelTR489Cmds : int {
    satelCallsign = 23,
    satelChannelInfo = 35,
    satelChannelCount = 36,
    satelSaveSettings = 37,
    satelSLMode = 42,
    satelAllAddresses = 43,
};
constexpr int satelLastCmd = 43;

// Alinco XE9030P, ids 0 to 12.
enum EAlincoXe9030pCmds : int {};
constexpr int xe9030pLastCmd = 12;

// Alinco XE9030EP, ids 0 to 15.
enum EAlincoXe9030epCmds : int {
    xe9030epChannel = 4,
    xe9030epDataMode = 11,
    xe9030epCmdMode = 12,
    xe9030epReset = 13,
};
constexpr int xe9030epLastCmd = 15;

}  // namespace radio
