/*
 * Converts between the satellite numbers of each constellation and one shared index, and names
 * solution types. The index space is split into fixed ranges: satelliteToUsi adds an offset,
 * usiToSatelliteType finds the constellation from the range, and usiToSatelliteNumber uses that
 * type to choose what to subtract. GLONASS numbers are looked up in a list instead. No state is
 * kept, and unusable input gives 0, estNone or an empty string. Ranges and offsets are repeated
 * across the functions, so a change to one must be carried to the others.
 */
#include "AdvancedMessageTemplates/almanac_data.h"

namespace almanac_data {

namespace {
// Both bounds are inclusive.
bool in(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }
}  // namespace

unsigned short satelliteToUsi(ESatelliteType type, unsigned short number) {
    const unsigned n = number;
    if (n == 0) {
        return 0;
    }
    unsigned usi = 0;
    switch (type) {
    case estGps:
        usi = in(n, 1, 37) ? n : 0;
        break;
    case estGlonass:
        usi = in(n, 1, 24) ? n + 37 : 0;
        break;
    case estSbas:
        usi = in(n, 120, 158) ? n : 0;
        break;
    case estGalileo:
        usi = in(n, 1, 36) ? n + 70 : 0;
        break;
    case estBeiDou:
        // BeiDou is spread over four blocks: 1-37 become 203-239, 59-63 become 240-244, 38-50
        // become 107-119 and 51-58 become 245-252.
        usi = in(n, 1, 37) ? n + 202 : in(n, 59, 63) ? n + 181 : in(n, 38, 50) ? n + 69 : in(n, 51, 58) ? n + 194 : 0;
        break;
    case estQzss:
        usi = in(n, 183, 202) ? n : 0;
        break;
    case estIrnss:
        usi = in(n, 1, 14) ? n + 168 : 0;
        break;
    default:
        break;
    }
    return static_cast<unsigned short>(usi);
}

// The ranges do not overlap, so the order of the tests is free. Gaps such as 159-168, as well as 0
// and values above 252, give estNone.
ESatelliteType usiToSatelliteType(unsigned short usi) {
    const unsigned u = usi;
    if (in(u, 1, 37)) return estGps;
    if (in(u, 38, 70)) return estGlonass;
    if (in(u, 71, 106)) return estGalileo;
    if (in(u, 120, 158)) return estSbas;
    if (in(u, 169, 182)) return estIrnss;
    if (in(u, 183, 192)) return estSbas;
    if (in(u, 193, 202)) return estQzss;
    if (in(u, 203, 252) || in(u, 107, 119)) return estBeiDou;
    return estNone;
}

int usiToSatelliteNumber(int index, std::vector<int> const& usis, std::vector<int> const& glonassNumbers) {
    if (index < 0 || static_cast<std::size_t>(index) >= usis.size()) {
        return 0;
    }
    const int u = usis[static_cast<std::size_t>(index)];
    const auto low = static_cast<unsigned short>(u & 0xffff);
    switch (usiToSatelliteType(low)) {
    case estGps:
    case estSbas:
        return u;
    case estGalileo:
        return u - 70;
    case estBeiDou:
        if (in(low, 203, 239)) return u - 202;
        if (in(low, 240, 244)) return u - 181;
        if (in(low, 107, 119)) return u - 69;
        // What remains is 245-252, which maps back to 51-58.
        return u - 194;
    case estQzss:
        return u - 192;
    case estIrnss:
        return u - 168;
    case estGlonass: {
        // Counts the GLONASS satellites before this one to find its place in the list. With usis
        // {5, 40, 12, 52}, numbers {3, 17} and index 3, one precedes it, so the result is 17.
        std::size_t k = 0;
        for (int i = 0; i < index; ++i) {
            if (usiToSatelliteType(static_cast<unsigned short>(usis[static_cast<std::size_t>(i)] & 0xffff)) ==
                estGlonass) {
                ++k;
            }
        }
        // A number list that is too short, or not yet received, gives 0 instead of reading past
        // the end.
        return k < glonassNumbers.size() ? glonassNumbers[k] : 0;
    }
    default:
        return 0;
    }
}

std::string solutionTypeToString(ESolutionType type) {
    // Indexed by the enum value; the empty texts at 6 to 8 fill the gap before esoDion at 9 and
    // must stay in place.
    static const char* const texts[] = {"INVALID",    "STANDALONE",  "DGNSS",       "RTKFLOAT",       "RTKFIXED",
                                        "ENTEREDVALUE", "",          "",            "",               "DION",
                                        "OMNISTARHP", "OMNISTARTXP", "OMNISTARVBS", "VFIX",           "VFLOAT",
                                        "PPPCONVERGENCE", "PPPFLOAT", "PPPFIXED",   "PPPVARIABLE"};
    const int n = static_cast<int>(type);
    return n >= 0 && n < static_cast<int>(sizeof texts / sizeof texts[0]) ? texts[n] : "";
}

}  // namespace almanac_data
