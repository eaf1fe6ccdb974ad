// Status flags of the L-band and correction services: flag name to a value with that flag's bit
// set (bit 31 the most negative value).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zek::calder::constants {

// Shifts in unsigned arithmetic because bit 31 does not fit a positive int32. flagBit(11) is 2048
// and flagBit(31) is -2147483648, so test a flag with "& value" against zero, not with "> 0". The
// bit must lie in 0 to 31; a shift beyond that is undefined.
constexpr std::int32_t flagBit(int bit) { return static_cast<std::int32_t>(std::uint32_t{1} << bit); }

// Bits 12 to 15 and 21 to 25 have no name here. Flags combine: a status of 12 holds ERR_LINK (8)
// and ERR_WET (4). Iteration runs in name order, not bit order.
inline const std::map<std::string, std::int32_t> omniStarHpStatusNames{
    {"WARN_NEED_UPDATE", flagBit(31)},
    {"WARN_DATUMS_UPDATED", flagBit(30)},
    {"WARN_ELLIPSOIDS_UPDATED", flagBit(29)},
    {"WARN_GLOBAL_BEAMS_UPDATED", flagBit(28)},
    {"WARN_SATELLITES_UPDATED", flagBit(27)},
    {"WARN_STATIC_INIT_MODE", flagBit(26)},
    {"WARN_NO_L1_CORRECTIONS", flagBit(20)},
    {"WARN_NO_L1_MAPPING_MSG", flagBit(19)},
    {"WARN_NO_L1_DATUM_MSG", flagBit(18)},
    {"WARN_NO_L1_ALMANAC", flagBit(17)},
    {"WARN_NO_L1_STATIONS", flagBit(16)},
    {"ERR_ALTITUDE", flagBit(11)},
    {"ERR_NO_MAPPING_MSG", flagBit(10)},
    {"ERR_NO_STATIONS", flagBit(9)},
    {"ERR_VELOCITY", flagBit(8)},
    {"ERR_NO_TIME", flagBit(7)},
    {"ERR_NO_POSITION", flagBit(6)},
    {"ERR_NO_EPHEMERIS", flagBit(5)},
    {"ERR_NO_MEASUREMENTS", flagBit(4)},
    {"ERR_LINK", flagBit(3)},
    {"ERR_WET", flagBit(2)},
    {"ERR_REGION", flagBit(1)},
    {"ERR_EXPIRATION", flagBit(0)},
};
// Its bits differ from the OmniStar tables even under equal names: ERR_REGION is bit 8 here and
// bit 1 there, ERR_NO_POSITION bit 4 against bit 6. A status must therefore be read with the table
// of its own service. Bits 14 to 19 have no name.
inline const std::map<std::string, std::int32_t> vantelStatusNames{
    {"MESSAGE_RECEIVED", flagBit(31)},
    {"ACCESS_CHANGED", flagBit(30)},
    {"STATION_UPDATED", flagBit(29)},
    {"BEAM_UPDATED", flagBit(28)},
    {"BUBBLE_TEST", flagBit(27)},
    {"RESETED_CHAN", flagBit(26)},
    {"SPEED_GEOGATING_DISABLED", flagBit(25)},
    {"GEOGATING_DISABLED", flagBit(24)},
    {"USER_OUT_LOCAL_AREA", flagBit(23)},
    {"EXTENDED_GEOGATING", flagBit(22)},
    {"LOCAL_AREA_POSITION_TOO_OLD", flagBit(21)},
    {"LOCAL_AREA_WAITING_POSITION", flagBit(20)},
    {"ERR_VELOCITY_ERROR", flagBit(13)},
    {"ERR_WAITING_FOR_VELOCITY", flagBit(12)},
    {"ERR_SPEED_GATING_LIMIT", flagBit(11)},
    {"ERR_SUBSCRIPTION_ERROR", flagBit(10)},
    {"ERR_LOCK_SIGNAL", flagBit(9)},
    {"ERR_REGION", flagBit(8)},
    {"ERR_GEOGATING_DISABLE", flagBit(7)},
    {"ERR_BAD_DATA", flagBit(6)},
    {"ERR_DATABASE_INVALID", flagBit(5)},
    {"ERR_NO_POSITION", flagBit(4)},
    {"ERR_LINK", flagBit(3)},
    {"ERR_WET", flagBit(2)},
    {"ERR_NO_ACCESS", flagBit(1)},
    {"ERR_EXPIRATION", flagBit(0)},
};
// Close to the HP table but not a subset of it: bit 5 is ERR_NO_ALMANAC here and ERR_NO_EPHEMERIS
// there, bit 4 ERR_NO_REMOTE_SITES against ERR_NO_MEASUREMENTS. WARN_WET (bit 23) and ERR_WET (bit
// 2) are separate flags.
inline const std::map<std::string, std::int32_t> omniStarVbsStatusNames{
    {"WARN_NEED_UPDATE", flagBit(31)},
    {"WARN_DATUMS_UPDATED", flagBit(30)},
    {"WARN_ELLIPSOIDS_UPDATED", flagBit(29)},
    {"WARN_GLOBAL_BEAMS_UPDATED", flagBit(28)},
    {"WARN_SATELLITES_UPDATED", flagBit(27)},
    {"WARN_WET", flagBit(23)},
    {"ERR_NO_TIME", flagBit(7)},
    {"ERR_NO_POSITION", flagBit(6)},
    {"ERR_NO_ALMANAC", flagBit(5)},
    {"ERR_NO_REMOTE_SITES", flagBit(4)},
    {"ERR_LINK", flagBit(3)},
    {"ERR_WET", flagBit(2)},
    {"ERR_REGION", flagBit(1)},
    {"ERR_EXPIRATION", flagBit(0)},
};

}  // namespace zek::calder::constants
