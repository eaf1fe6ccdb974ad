/*
 * Turns the low four bits of a PVT mode into a solution code or an NMEA letter, and lets
 * notification flags replace a code already found. The two switches group the modes alike, so a
 * mode added to one needs its place in the other.
 */
#include "sbfSubsystem/converters/SbfSolutionType.h"

std::uint8_t solTypeOfPvtMode(std::uint8_t mode) {
    switch (mode & 0x0F) {
        case 1:
            return 1;
        case 2:
        case 6:
            return 2;
        case 5:
        case 8:
            return 3;
        case 4:
        case 7:
            return 4;
        case 10:
            return 17;
        default:
            return 0;
    }
}

const char* nmeaModeOfPvtMode(std::uint8_t mode) {
    switch (mode & 0x0F) {
        case 1:
            return "A";
        case 2:
        case 6:
            return "D";
        case 4:
        case 7:
            return "R";
        case 5:
        case 8:
            return "F";
        case 10:
            return "P";
        default:
            return "N";
    }
}

std::uint8_t substitutedSolType(std::uint8_t solType, std::uint32_t flags) {
    // The lowest flag wins when several are set: 0x0C gives 15, not 16.
    if (flags & 0x04)
        return 15;
    if (flags & 0x08)
        return 16;
    if (flags & 0x10)
        return 17;
    return solType;
}

std::uint8_t substitutedSolTypeWide(std::uint8_t solType, std::uint32_t flags) {
    // 0x20 counts when 0x04, 0x08 and 0x10 are clear: 0x20 gives 18, 0x24 gives 15. Flag 0x01 is
    // looked at last, so 0x21 also gives 18.
    if (flags & 0x3C)
        return (flags & 0x1C) ? substitutedSolType(solType, flags) : 18;
    if (flags & 0x01) {
        if (solType == 3)
            return 14;
        if (solType == 4)
            return 13;
    }
    return solType;
}
