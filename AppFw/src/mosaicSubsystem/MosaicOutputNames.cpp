/*
 * Translates notification TYPE numbers into the module's output names in two steps: toType maps a
 * number to an enumeration value, or to nothing when the class does not cover it, and toString
 * turns that value into the module's text. The numbers handled are 48 to 51 for CMR, 52 to 65 for
 * RTCM 2 and several ranges between 66 and 149 for RTCM 3. The tables are constant and indexed by
 * position, so their order has to match the enumerations in the header.
 */
#include "mosaicSubsystem/MosaicOutputNames.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace Mosaic {

namespace {

using util::notification::TYPE;

// The value itself is the index. A value outside the table gives an empty string instead of a read
// past the end.
template <class Enum, std::size_t N>
std::string nameOf(const std::array<std::string_view, N>& names, Enum value) {
    const int i = static_cast<int>(value);
    return i >= 0 && static_cast<std::size_t>(i) < N ? std::string(names[static_cast<std::size_t>(i)])
                                                     : std::string();
}

constexpr std::array<std::string_view, 4> kCmrNames = {"CMR0", "CMR1", "CMR2", "CMR3"};
constexpr std::array<std::string_view, 9> kRtcm2IntervalNames = {
    "RTCM1", "RTCM3", "RTCM9", "RTCM16", "RTCM17", "RTCM22", "RTCM23|24", "RTCM31", "RTCM32"};
constexpr std::array<std::string_view, 2> kRtcm2ObsNames = {"RTCM18|19", "RTCM20|21"};
constexpr std::array<std::string_view, 11> kRtcm2OutputNames = {
    "RTCM1",     "RTCM3",  "RTCM9",     "RTCM16", "RTCM17", "RTCM18|19",
    "RTCM20|21", "RTCM22", "RTCM23|24", "RTCM31", "RTCM32"};
constexpr std::array<std::string_view, 23> kRtcm3IntervalNames = {
    "RTCM1001|2", "RTCM1003|4", "RTCM1005|6", "RTCM1007|8", "RTCM1009|10", "RTCM1011|12",
    "RTCM1013",   "RTCM1019",   "RTCM1020",   "RTCM1029",   "RTCM1033",    "RTCM1042",
    "RTCM1044",   "RTCM1045",   "RTCM1046",   "RTCM1230",   "MSM1",        "MSM2",
    "MSM3",       "MSM4",       "MSM5",       "MSM6",       "MSM7"};

// RTCM 2 TYPEs 52 to 65 (messages 1, 3, 9, 16, 17, 18 ... 21, 22, 23, 24, 31, 32); the observation
// messages 18 to 21 have their interval in the observation class.
constexpr std::array<Rtcm2OutputMsg::Type, 14> kRtcm2Outputs = {
    Rtcm2OutputMsg::RTCM1,     Rtcm2OutputMsg::RTCM3,     Rtcm2OutputMsg::RTCM9,
    Rtcm2OutputMsg::RTCM16,    Rtcm2OutputMsg::RTCM17,    Rtcm2OutputMsg::RTCM18_19,
    Rtcm2OutputMsg::RTCM18_19, Rtcm2OutputMsg::RTCM20_21, Rtcm2OutputMsg::RTCM20_21,
    Rtcm2OutputMsg::RTCM22,    Rtcm2OutputMsg::RTCM23_24, Rtcm2OutputMsg::RTCM23_24,
    Rtcm2OutputMsg::RTCM31,    Rtcm2OutputMsg::RTCM32};
// The four RTCM1 entries in the middle only keep the later ones at index TYPE minus 52: 61 has to
// find RTCM22 at index 9.
constexpr std::array<Rtcm2IntervalMsg::Type, 14> kRtcm2Intervals = {
    Rtcm2IntervalMsg::RTCM1,  Rtcm2IntervalMsg::RTCM3,     Rtcm2IntervalMsg::RTCM9,
    Rtcm2IntervalMsg::RTCM16, Rtcm2IntervalMsg::RTCM17,    Rtcm2IntervalMsg::RTCM1,
    Rtcm2IntervalMsg::RTCM1,  Rtcm2IntervalMsg::RTCM1,     Rtcm2IntervalMsg::RTCM1,
    Rtcm2IntervalMsg::RTCM22, Rtcm2IntervalMsg::RTCM23_24, Rtcm2IntervalMsg::RTCM23_24,
    Rtcm2IntervalMsg::RTCM31, Rtcm2IntervalMsg::RTCM32};  // 57 to 60 never read

// TYPE and RTCM 3 message number of every output value, in value order.
struct Rtcm3Output {
    std::uint32_t type;
    int message;
};

// Fills 13 + 8 + 49 + 1 = 71 entries at compile time, exactly the array size. One more would index
// past the end and not compile; one fewer would leave a zero entry at the end. The index of an
// entry becomes its output value, so entries must stay in ascending message order.
constexpr std::array<Rtcm3Output, 71> makeRtcm3Outputs() {
    std::array<Rtcm3Output, 71> t{};
    std::size_t n = 0;
    for (int i = 0; i <= 12; ++i)
        t[n++] = {static_cast<std::uint32_t>(66 + i), 1001 + i};
    t[n++] = {82, 1019};
    t[n++] = {83, 1020};
    t[n++] = {91, 1029};
    t[n++] = {92, 1033};
    t[n++] = {96, 1042};
    t[n++] = {97, 1044};
    t[n++] = {98, 1045};
    t[n++] = {99, 1046};
    // Seven blocks of seven: TYPEs 100 to 148 for messages 1071 to 1077, 1081 to 1087 and so on up
    // to 1137. With k = 2 and j = 3 the entry is TYPE 117, message 1094.
    for (int k = 0; k < 7; ++k)
        for (int j = 0; j < 7; ++j)
            t[n++] = {static_cast<std::uint32_t>(100 + 7 * k + j), 1071 + 10 * k + j};
    t[n++] = {149, 1230};
    return t;
}

constexpr std::array<Rtcm3Output, 71> kRtcm3Outputs = makeRtcm3Outputs();

}  // namespace

std::optional<CmrIntervalMsg::Type> CmrIntervalMsg::toType(TYPE type) {
    // The four numbers follow the order of the enumeration, so 50 becomes CMR2.
    if (type >= 48 && type <= 51)
        return static_cast<Type>(type - 48);
    return std::nullopt;
}

std::string CmrIntervalMsg::toString(Type value) {
    return nameOf(kCmrNames, value);
}

std::optional<Rtcm2IntervalMsg::Type> Rtcm2IntervalMsg::toType(TYPE type) {
    const std::uint32_t t = type;
    if (t < 52 || t > 65 || (t >= 57 && t <= 60))
        return std::nullopt;
    return kRtcm2Intervals[t - 52];
}

std::string Rtcm2IntervalMsg::toString(Type value) {
    return nameOf(kRtcm2IntervalNames, value);
}

std::optional<Rtcm2IntervalObsMsg::Type> Rtcm2IntervalObsMsg::toType(TYPE type) {
    const std::uint32_t t = type;
    if (t < 57 || t > 60)
        return std::nullopt;
    // 57 and 58 divide to 0, 59 and 60 to 1.
    return (t - 57) / 2 == 0 ? RTCM18_19 : RTCM20_21;
}

std::string Rtcm2IntervalObsMsg::toString(Type value) {
    return nameOf(kRtcm2ObsNames, value);
}

std::optional<Rtcm2OutputMsg::Type> Rtcm2OutputMsg::toType(TYPE type) {
    const std::uint32_t t = type;
    if (t < 52 || t > 65)
        return std::nullopt;
    // Two TYPEs can share one output: 57 and 58 both give RTCM18_19.
    return kRtcm2Outputs[t - 52];
}

std::string Rtcm2OutputMsg::toString(Type value) {
    return nameOf(kRtcm2OutputNames, value);
}

std::optional<Rtcm3IntervalMsg::Type> Rtcm3IntervalMsg::toType(TYPE type) {
    const std::uint32_t t = type;
    // Neighbouring messages share an interval: 68 and 69 (1003 and 1004) both divide to 1,
    // RTCM1003_4. 78 has no partner and is handled in the switch.
    if (t >= 66 && t <= 77)
        return static_cast<Type>((t - 66) / 2);
    // The remainder picks the MSM number whatever the block: 117 gives 17 % 7 = 3, MSM4, so
    // message 1094 shares its interval with 1074.
    if (t >= 100 && t <= 148)
        return static_cast<Type>(MSM1 + static_cast<int>((t - 100) % 7));
    switch (t) {
        case 78:
            return RTCM1013;
        case 82:
            return RTCM1019;
        case 83:
            return RTCM1020;
        case 91:
            return RTCM1029;
        case 92:
            return RTCM1033;
        case 96:
            return RTCM1042;
        case 97:
            return RTCM1044;
        case 98:
            return RTCM1045;
        case 99:
            return RTCM1046;
        case 149:
            return RTCM1230;
        default:
            return std::nullopt;
    }
}

std::string Rtcm3IntervalMsg::toString(Type value) {
    return nameOf(kRtcm3IntervalNames, value);
}

std::optional<Rtcm3OutputMsg::Type> Rtcm3OutputMsg::toType(TYPE type) {
    // The enumeration names no constants, so the table index found here is the value. A TYPE that
    // no entry holds, such as 79, gives nothing.
    for (std::size_t i = 0; i < kRtcm3Outputs.size(); ++i)
        if (kRtcm3Outputs[i].type == static_cast<std::uint32_t>(type))
            return static_cast<Type>(i);
    return std::nullopt;
}

int Rtcm3OutputMsg::messageNumber(Type value) {
    const int i = static_cast<int>(value);
    return i >= 0 && i < kCount ? kRtcm3Outputs[static_cast<std::size_t>(i)].message : 0;
}

std::string Rtcm3OutputMsg::toString(Type value) {
    const int message = messageNumber(value);
    return message == 0 ? std::string() : "RTCM" + std::to_string(message);
}

}  // namespace Mosaic
