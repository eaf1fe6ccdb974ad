// The command texts of the Alinco XE9030EP radio: four generators that take the id. Texts carry
// no line end. An id outside 0 to 15 raises std::out_of_range; the dispatch refuses it first.
#pragma once

#include <string>
#include <type_traits>

#include "radio/SatelTR489Data.h"

class AlincoXe9030epData {
  public:
    std::string getCMD(radio::EAlincoXe9030epCmds id);
    std::string rawSetCmd(radio::EAlincoXe9030epCmds id);
    std::string setCMD(radio::EAlincoXe9030epCmds id, int value);
    // The value with at least two digits for 0 to 9.
    std::string formatSetChCMD(radio::EAlincoXe9030epCmds id, int value);

    // The text of an id, a kind and an argument list; empty outside ids 0 to 15.
    template <class... Args>
    std::string genCmd(radio::EAlincoXe9030epCmds id, radio::ETypeCmd kind, Args... args) {
        using L = radio::detail::ArgList<std::decay_t<Args>...>;
        const int n = static_cast<int>(id);
        if (n < 0 || n > radio::xe9030epLastCmd) {
            return {};
        }
        const bool valueSet = n >= 3 && n <= 9;
        if (!valueSet) {
            return kind == radio::set ? rawSetCmd(id) : getCMD(id);
        }
        if constexpr (radio::detail::sameArgs<int>(L{})) {
            if (kind == radio::set) {
                return n == radio::xe9030epChannel ? formatSetChCMD(id, args...) : setCMD(id, args...);
            }
        }
        return getCMD(id);
    }
};
