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


// What the position decoders publish; each record they emit is valid.
namespace Position {
struct _XYZ {
    bool valid = false;
    double x = 0, y = 0, z = 0;
    double sigma = 0;
    ESolutionType solType = esoInvalid;
};
struct _GEO {
    bool valid = false;
    double lat = 0, lon = 0;
    double alt = 0;
    double sigma = 0;
    ESolutionType solType = esoInvalid;
};
struct _VEL {
    bool valid = false;
    float lat = 0, lon = 0, alt = 0, sigma = 0;
    ESolutionType solType = esoInvalid;
};
struct _RMS {
    bool valid = false;
    double hpos = 0, vpos = 0, hvel = 0, vvel = 0;
};
struct _DOP {
    bool valid = false;
    double pdop = 0, hdop = 0, vdop = 0;
};
// valid false: no technique information.
struct _PI {
    bool valid = false;
    std::uint16_t bfield = 0;
};
}  // namespace Position

// The almanac records: _Data holds the message's fields in body order, packed, so that byte k of
// _Data is byte k of the body (little-endian host).
struct Almanac {
    virtual ~Almanac() = default;
};

#pragma pack(push, 1)
// GPS and QZSS almanacs share one layout.
struct KeplerAlmanacData {
    std::uint8_t sv;
    std::int16_t wna;
    std::int32_t toa;
    std::uint8_t healthA, healthS, config;
    float af1, af0, rootA, ecc, m0, omega0, argPer, deli, omegaDot;
};
struct GpsAlmanac : Almanac {
    KeplerAlmanacData _Data{};
};
struct QzssAlmanac : Almanac {
    KeplerAlmanacData _Data{};
};
struct GlonassAlmanac : Almanac {
    struct _Data {
        std::uint8_t sn;
        std::int8_t fcn;
        std::int16_t dna;
        float tlam;
        std::uint8_t health;
        float tauN;
        double tauSys;
        float ecc, lambda, argPer, delT, delTdt, deli;
    } _Data{};
};
struct GalileoAlmanac : Almanac {
    struct _Data {
        std::uint8_t nSvNum;
        float fDelRootA, fEcc, fDeltai, fOmega0, fOmegaDot, fArgPer, fM0, fAf0, fAf1;
        std::uint8_t nHealS;
        std::int32_t lToa;
        std::uint8_t nIODa, nWNa, nSignalF1;
        std::int16_t xWNaCnt;
    } _Data{};
};
struct BeiDouAlmanac : Almanac {
    struct _Data {
        std::uint8_t Sv;
        std::int32_t Toa;
        float RootA, Ecc, ArgPer, M0, Omega0, OmegaDot, Deltai, A0, A1;
        std::uint8_t WNa;
        std::int16_t Hea;
        std::uint8_t WNaCnt;
    } _Data{};
};
struct IrnssAlmanac : Almanac {
    struct _Data {
        std::uint8_t nPRN;
        std::int16_t xWNa;
        std::int32_t lToa;
        float fAf0, fAf1, fISC, fOmegaDot, fOmega0, fM0, fEcc, fRootA, fArgPer, fInc10;
    } _Data{};
};
struct WaasAlmanac : Almanac {
    struct _Data {
        std::uint8_t WAAS_PRN, GPS_PRN, id, healthS;
        std::uint32_t tod;
        std::int32_t xg, yg, zg;
        float vxg, vyg, vzg;
        std::uint32_t tow;
        std::uint16_t wn;
    } _Data{};
};
#pragma pack(pop)
static_assert(sizeof(KeplerAlmanacData) == 46);
static_assert(sizeof(GlonassAlmanac::_Data) == 45 && sizeof(GalileoAlmanac::_Data) == 47);
static_assert(sizeof(BeiDouAlmanac::_Data) == 45 && sizeof(IrnssAlmanac::_Data) == 47);
static_assert(sizeof(WaasAlmanac::_Data) == 38);

// 0 for a number outside the constellation's range or an unknown type.
unsigned short satelliteToUsi(ESatelliteType type, unsigned short number);
ESatelliteType usiToSatelliteType(unsigned short usi);
// The satellite number of usis[index]; a GLONASS one is looked up in glonassNumbers, which lists
// the GLONASS satellites' numbers in the order they appear in usis.
int usiToSatelliteNumber(int index, std::vector<int> const& usis, std::vector<int> const& glonassNumbers);
std::string solutionTypeToString(ESolutionType type);

}  // namespace almanac_data
