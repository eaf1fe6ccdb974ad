#pragma once

#include <cstdint>

#include "ephemeris/EphTime.h"
#include "recstate/RecState.h"
#include "ephemeris/SvEphManager.h"

// SBF signal number.
using SignalType_t = int;

namespace rtkppp {

// Observation slot of a signal: slot = 2 x band + kind. Frequencies in MHz; the spacing is per
// GLONASS frequency channel.
struct RtkSlot {
    int32_t band = -1;
    int32_t kind = -1;
    double carrier = 0.0;
    double spacing = 0.0;
};

struct SatId {
    SatSys sys = SAT_NONE;
    int32_t number = 0;
};

struct SvIdInfo {
    uint8_t svid = 0;
    int32_t number = 0;
    int32_t code = 16;  // receiver-state system code
};

struct ELL_PARAMS {
    double a;
    double invF;
};

SvIdInfo getSvId(unsigned char svid);
bool getSatId(const SatObsState& obs, SatId& out);
RtkSlot getRtkSlot(SignalType_t signal);
bool isUsedSlot(unsigned char system, int band, int kind);
// A new satellite record's slot marks: bias and flag states present, and the slots its system does
// not use marked present-not-to-use.
void markSlots(SatObsState& s);
int getSbasServiceId(int prn);
int twosComplement3Bit(unsigned char v);
int twosComplement5Bit(unsigned char v);
util::DateTime getSysTime(const util::DateTime& t, int leapSeconds, TimeScale scale);
util::DateTime getObsTime(const RecState& state, TimeScale scale);
void resetPosData(SatObsState& obs);
int posModeToSolType(unsigned char mode);
bool checkPosQuality(const double* xyz);
double xyz2geo(const double* xyz, double* geo);
int geo2xyz(const double* geo, double* xyz);
void deg2rad(double& lat, double& lon);
void rad2deg(double& lat, double& lon);

class CoordConverter {
  public:
    explicit CoordConverter(const ELL_PARAMS& ell);

    double XYZ_BLH(double x, double y, double z, double& lat, double& lon, double& h) const;
    void BLH_XYZ(double lat, double lon, double h, double& x, double& y, double& z) const;
    void XYZ_NEU(double lat, double lon, double a, double b, double c, double& o1, double& o2, double& o3,
                 bool inverse) const;

    double a, b, invF, e, e2, ep, ep2;
};

}  // namespace rtkppp
