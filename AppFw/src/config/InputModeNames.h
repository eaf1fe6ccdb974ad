#pragma once

#include <array>
#include <string_view>

// The input modes of a port by their setting names, numbered as the ports number them. The TOLK
// set handlers and the ports share this one table.
namespace inputmodes {

inline constexpr std::array<std::string_view, 10> kNames = {"cmd", "echo", "rtcm", "rtcm3", "cryp",
                                                            "cmr", "rvs",  "dtp",  "auto",  "none"};
inline constexpr int kRvs = 6;

// The number of a mode name; -1 for a name that is no mode.
inline constexpr int number(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace inputmodes
