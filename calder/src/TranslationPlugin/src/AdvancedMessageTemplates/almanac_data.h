// The universal satellite index (one number for every satellite of every constellation) and the
// kinds of position solution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace almanac_data {

enum ESatelliteType : std::int32_t { estNone = 0, estGps = 1, estGlonass = 2, estSbas = 3, estGalileo = 4, estBeiDou = 5,
                      estQzss = 6, estIrnss = 7 };

enum ESolutionType : std::int32_t {
    esoInvalid = 0, esoStandalone = 1, esoDgnss = 2, esoRtkFloat = 3, esoRtkFixed = 4, esoEnteredValue = 5,
    esoDion = 9, esoOmnistarHp = 10, esoOmnistarXp = 11, esoOmnistarVbs = 12, esoVFix = 13, esoVFloat = 14,
    esoPppConvergence = 15, esoPppFloat = 16, esoPppFixed = 17, esoPppVariable = 18
};

// 0 for a number outside the constellation's range or an unknown type.
unsigned short satelliteToUsi(ESatelliteType type, unsigned short number);
ESatelliteType usiToSatelliteType(unsigned short usi);
// The satellite number of usis[index]; a GLONASS one is looked up in glonassNumbers, which lists
// the GLONASS satellites' numbers in the order they appear in usis.
int usiToSatelliteNumber(int index, std::vector<int> const& usis, std::vector<int> const& glonassNumbers);
std::string solutionTypeToString(ESolutionType type);

}  // namespace almanac_data
