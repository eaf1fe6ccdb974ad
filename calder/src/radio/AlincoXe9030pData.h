// The command texts of the Alinco XE9030P radio. Texts carry no line end.
#pragma once

#include <string>
#include <type_traits>

#include "radio/SatelTR489Data.h"

class AlincoXe9030pData {
  public:
#define XE9030P_READ_ONLY(name)                                                                     \
    std::string gen##name##GetCmd() const;                                                          \
    std::string gen##name##SetCmd();                                                                \
    std::string gen##name##Cmd(radio::ETypeCmd kind);
    XE9030P_READ_ONLY(Serial)
    XE9030P_READ_ONLY(Firmware)
    XE9030P_READ_ONLY(Baud)
#undef XE9030P_READ_ONLY

#define XE9030P_ONE_VALUE(name)                                                                     \
    std::string gen##name##GetCmd() const;                                                          \
    std::string gen##name##SetCmd(int value);                                                       \
    std::string gen##name##Cmd(radio::ETypeCmd kind, int value);
    XE9030P_ONE_VALUE(OperMode)
    XE9030P_ONE_VALUE(Channel)
    XE9030P_ONE_VALUE(Power)
    XE9030P_ONE_VALUE(BufferMode)
    XE9030P_ONE_VALUE(FlowControl)
    XE9030P_ONE_VALUE(NetId)
    XE9030P_ONE_VALUE(FCSMode)
#undef XE9030P_ONE_VALUE

    std::string genSaveSettingsCmd(radio::ETypeCmd kind);
    std::string genDataModeCmd(radio::ETypeCmd kind);
    std::string genCmdModeCmd(radio::ETypeCmd kind);

    // The text of an id, a kind and an argument list; empty outside ids 0 to 12.
    template <class... Args>
    std::string genCmd(radio::EAlincoXe9030pCmds id, radio::ETypeCmd kind, Args... args) {
        using L = radio::detail::ArgList<std::decay_t<Args>...>;
        const int n = static_cast<int>(id);
        if (n < 0 || n > radio::xe9030pLastCmd) {
            return {};
        }
        if (n <= 2 || n >= 10) {
            return kindCmd(n, kind);
        }
        if constexpr (radio::detail::sameArgs<int>(L{})) {
            if (kind == radio::set) {
                return oneValueSet(n, args...);
            }
        }
        return oneValueGet(n);
    }

  private:
    std::string kindCmd(int id, radio::ETypeCmd kind);
    std::string oneValueGet(int id) const;
    std::string oneValueSet(int id, int value);
};
