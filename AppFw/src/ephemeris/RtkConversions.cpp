/*
 * Translates between the receiver's numbering and the RTK state's: satellite ids to system code
 * and number, signal numbers to observation slots, state records to SatId, and GPS time to other
 * system times. It also converts Earth-fixed coordinates to geodetic ones and back. xyz2geo and
 * geo2xyz take and give degrees and share one WGS84 converter, whose own methods work in radians.
 * The lookup table and that converter are built on first use and only read afterwards.
 */
#include "ephemeris/RtkConversions.h"

#include <cmath>
#include <map>

namespace rtkppp {

namespace {
constexpr double kPi = 3.141592653589793;

// Maps a signal number to band, kind, carrier in MHz and channel spacing. Band is a slot index,
// not a frequency: band 1 is 1227.6 MHz for signal 2 but 1278.75 MHz for signal 18. Spacing is
// nonzero only for signals sent on numbered channels: signal 8 on channel -7 lies at 1602 - 7 x
// 0.5625 = 1598.0625 MHz.
const std::map<SignalType_t, RtkSlot>& slotTable() {
    static const std::map<SignalType_t, RtkSlot> table = {
        {0, {0, 0, 1575.42, 0}},      {1, {0, 1, 1575.42, 0}},      {2, {1, 1, 1227.6, 0}},
        {3, {1, 0, 1227.6, 0}},       {4, {2, 0, 1176.45, 0}},      {6, {0, 0, 1575.42, 0}},
        {7, {1, 0, 1227.6, 0}},       {8, {0, 0, 1602.0, 0.5625}},  {9, {0, 1, 1602.0, 0.5625}},
        {10, {1, 1, 1246.0, 0.4375}}, {11, {1, 0, 1246.0, 0.4375}}, {12, {2, 0, 1202.025, 0}},
        {13, {0, 1, 1575.42, 0}},     {14, {1, 1, 1176.45, 0}},     {15, {2, 0, 1176.45, 0}},
        {16, {0, 0, 1575.42, 0}},     {17, {0, 0, 1575.42, 0}},     {18, {1, 0, 1278.75, 0}},
        {19, {1, 0, 1278.75, 0}},     {20, {2, 0, 1176.45, 0}},     {21, {0, 1, 1207.14, 0}},
        {22, {1, 1, 1191.795, 0}},    {24, {0, 0, 1575.42, 0}},     {25, {2, 0, 1176.45, 0}},
        {26, {2, 0, 1176.45, 0}},     {28, {0, 0, 1561.098, 0}},    {29, {1, 0, 1207.14, 0}},
        {30, {2, 0, 1268.52, 0}},     {34, {1, 0, 1207.14, 0}},
    };
    return table;
}

const CoordConverter& wgs84() {
    static const CoordConverter c(ELL_PARAMS{6378137.0, 298.257223563});
    return c;
}
}  // namespace

// Several systems own two separate id ranges, and the second continues the numbering of the first:
// 61 gives satellite 24 of code 6 and 63 gives 25. Ids in the gaps, such as 0, 62 or 107, keep
// code 16 and number 0, so callers must test the code.
SvIdInfo getSvId(unsigned char svid) {
    SvIdInfo out;
    out.svid = svid;
    const int s = svid;
    auto set = [&](int code, int number) {
        out.code = code;
        out.number = number;
    };
    if (s >= 1 && s <= 37) {
        set(5, s);
    } else if (s >= 38 && s <= 61) {
        set(6, s - 37);
    } else if (s >= 63 && s <= 68) {
        set(6, s - 38);
    } else if (s >= 71 && s <= 106) {
        set(8, s - 70);
    } else if (s >= 120 && s <= 140) {
        set(0, s);
    } else if (s >= 141 && s <= 180) {
        set(7, s - 140);
    } else if (s >= 181 && s <= 187) {
        set(4, s + 12);
    } else if (s >= 191 && s <= 197) {
        set(10, s - 190);
    } else if (s >= 198 && s <= 215) {
        set(0, s - 57);
    } else if (s >= 216 && s <= 222) {
        set(10, s - 208);
    } else if (s >= 223 && s <= 245) {
        set(7, s - 182);
    }
    return out;
}

// On false, out.number has already been overwritten while out.sys keeps its earlier value, so use
// out only after true.
bool getSatId(const SatObsState& obs, SatId& out) {
    const int n = obs.sv;
    out.number = n;
    switch (obs.system) {
        case 5:
            out.sys = SAT_GPS;
            return true;
        case 6:
            out.sys = SAT_GLONASS;
            return true;
        case 8:
            out.sys = SAT_GALILEO;
            return true;
        case 4:
            out.sys = SAT_QZSS;
            out.number = RecState::getGpsSV(n);
            return true;
        case 0:
        case 1:
        case 2:
        case 3:
        case 9:
            out.sys = SAT_SBAS;
            out.number = RecState::getGpsSV(n);
            return true;
        case 7:
            out.sys = SAT_BEIDOU;
            return true;
        case 11:
            out.sys = SAT_BEIDOU;
            out.number = RecState::getGpsSV(n) - 300;
            return true;
        case 10:
            out.sys = SAT_NAVIC;
            out.number = RecState::getGpsSV(n) - 168;
            return true;
        default:
            return false;
    }
}

// An unknown signal yields band and kind -1. Test for that before computing 2 x band + kind, which
// would give index -3.
RtkSlot getRtkSlot(SignalType_t signal) {
    const auto it = slotTable().find(signal);
    return it == slotTable().end() ? RtkSlot{} : it->second;
}

// Slots left in use: 0 and 4 for code 0; 0, 2 and 4 for code 4; all but 5 for codes 5 to 8; only 4
// for code 10. A code without a case uses every slot.
bool isUsedSlot(unsigned char system, int band, int kind) {
    switch (system) {
        case 0:
            return band != 1 && kind != 1;
        case 4:
            return kind == 0;
        case 5:
        case 6:
        case 7:
        case 8:
            return !(band == 2 && kind == 1);
        case 10:
            return band == 2 && kind == 0;
        default:
            return true;
    }
}

// The system code must be set first, since it decides which slots count as unused. Slots in use
// keep their existing observation states; only their bias and flag states change.
void markSlots(SatObsState& s) {
    for (int band = 0; band < rtkstate::kBands; ++band) {
        for (int kind = 0; kind < 2; ++kind) {
            const int slot = band * 2 + kind;
            s.bnState[slot] = s.fgState[slot] = rtkstate::kPresent;
            if (!isUsedSlot(s.system, band, kind)) {
                s.ttState[slot] = s.snState[slot] = s.dpState[slot] = s.prState[slot] = s.phState[slot] =
                    rtkstate::kPresent;
            }
        }
    }
}

// Returns receiver-state system codes, not SbasSys values: SDCM is 4 in the enum but 9 here,
// because code 4 is QZSS. An unrecognised service gives 16, which getSatId rejects.
int getSbasServiceId(int prn) {
    switch (SvEphManager::getSbasId(prn)) {
        case SBAS_WAAS:
            return 0;
        case SBAS_EGNOS:
            return 1;
        case SBAS_MSAS:
            return 2;
        case SBAS_GAGAN:
            return 3;
        case SBAS_SDCM:
            return 9;
        default:
            return 16;
    }
}

// Values 4 to 7 are the negative half: 5 gives -3 and 7 gives -1. Input wider than three bits
// gives 0.
int twosComplement3Bit(unsigned char v) {
    return v <= 3 ? v : (v <= 7 ? v - 8 : 0);
}
// Same scheme with five bits: 15 stays 15, 17 gives -15, and anything above 31 gives 0.
int twosComplement5Bit(unsigned char v) {
    return v <= 15 ? v : (v <= 31 ? v - 32 : 0);
}

// Expects GPS time. GLONASS time is UTC plus three hours, so with 18 leap seconds the shift is
// 10800 - 18 = 10782 s. BeiDou time runs a constant 14 s behind GPS and ignores leapSeconds.
util::DateTime getSysTime(const util::DateTime& t, int leapSeconds, TimeScale scale) {
    if (scale == TS_GLONASS) {
        return t.addSeconds(10800.0 - leapSeconds);
    }
    if (scale == TS_BEIDOU) {
        return t.addSeconds(-14.0);
    }
    return t;
}

util::DateTime getObsTime(const RecState& state, TimeScale scale) {
    util::Time tod;
    tod.fromMSecondOfDay(state.msOfDay);
    return getSysTime(util::DateTime(util::Date(state.year, state.month, state.day), tod), state.leapSeconds,
                      scale);
}

// svPos itself is left as it was, so readers must go by svPosValid. An iod of -1 stands for no
// issue.
void resetPosData(SatObsState& obs) {
    for (double& v : obs.svVel) {
        v = 0.0;
    }
    obs.dtsv = 0.0;
    obs.ddtsv = 0.0;
    obs.iod = -1;
    obs.svPosValid = false;
    obs.precise = false;
}

int posModeToSolType(unsigned char mode) {
    static const int table[16] = {0, 1, 2, 5, 4, 3, 2, 4, 3, 0, 17, 0, 0, 0, 0, 0};
    // The mask drops the upper four bits and keeps the index inside the table: 0x87 is looked up
    // as 7 and gives 4.
    return table[mode & 0x0F];
}

bool checkPosQuality(const double* xyz) {
    const double lim = 6878137.0;
    // Written as a negated "within limits" so that NaN, for which every comparison is false, is
    // rejected too. The limit is the equatorial radius plus 500 km.
    if (!(std::fabs(xyz[0]) <= lim && std::fabs(xyz[1]) <= lim && std::fabs(xyz[2]) <= lim)) {
        return false;
    }
    const double r = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
    return std::fabs(r - 6378137.0) <= 500000.0;
}

double xyz2geo(const double* xyz, double* geo) {
    // The origin gets a reserved result, because the general formula would give it a latitude of
    // 180 degrees. geo2xyz recognises exactly these three values and returns the origin, so the
    // round trip holds.
    if (xyz[0] == 0.0 && xyz[1] == 0.0 && xyz[2] == 0.0) {
        geo[0] = 0.0;
        geo[1] = 0.0;
        geo[2] = -6378137.0;
        return geo[2];
    }
    wgs84().XYZ_BLH(xyz[0], xyz[1], xyz[2], geo[0], geo[1], geo[2]);
    rad2deg(geo[0], geo[1]);
    return geo[2];
}

int geo2xyz(const double* geo, double* xyz) {
    if (geo[0] == 0.0 && geo[1] == 0.0 && geo[2] == -6378137.0) {
        xyz[0] = xyz[1] = xyz[2] = 0.0;
        return 0;
    }
    // Working copies, because deg2rad converts in place and the caller's geo must stay in degrees.
    double lat = geo[0], lon = geo[1];
    deg2rad(lat, lon);
    wgs84().BLH_XYZ(lat, lon, geo[2], xyz[0], xyz[1], xyz[2]);
    return 0;
}

void deg2rad(double& lat, double& lon) {
    lat *= kPi / 180.0;
    lon *= kPi / 180.0;
}

void rad2deg(double& lat, double& lon) {
    lat *= 180.0 / kPi;
    lon *= 180.0 / kPi;
}

// All other constants derive from a and invF here and nowhere else, so changing a public field
// later leaves the rest stale. invF must not be zero.
CoordConverter::CoordConverter(const ELL_PARAMS& ell) : a(ell.a), invF(ell.invF) {
    const double f = 1.0 / invF;
    b = a * (1.0 - f);
    e2 = f * (2.0 - f);
    e = std::sqrt(e2);
    ep2 = (a * a - b * b) / (b * b);
    ep = std::sqrt(ep2);
}

double CoordConverter::XYZ_BLH(double x, double y, double z, double& lat, double& lon, double& h) const {
    lon = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
    const double theta = std::atan2(a * z, b * p);
    const double st = std::sin(theta), ct = std::cos(theta);
    // Closed-form latitude from the auxiliary angle theta, with no iteration.
    lat = std::atan2(z + ep2 * b * st * st * st, p - e2 * a * ct * ct * ct);
    const double sl = std::sin(lat);
    const double N = a / std::sqrt(1.0 - e2 * sl * sl);
    // Adding e2 * N * sin(lat) measures z from where the ellipsoid normal meets the polar axis, so
    // the root below equals N + h. This also works at the poles, where dividing p by cos(lat)
    // would fail.
    const double zz = z + e2 * N * sl;
    h = std::sqrt(p * p + zz * zz) - N;
    return h;
}

void CoordConverter::BLH_XYZ(double lat, double lon, double h, double& x, double& y, double& z) const {
    const double sl = std::sin(lat), cl = std::cos(lat);
    const double N = a / std::sqrt(1.0 - e2 * sl * sl);
    x = (N + h) * cl * std::cos(lon);
    y = (N + h) * cl * std::sin(lon);
    // The factor 1 - e2 accounts for the flattening: at the pole with h = 0, z comes out as the
    // semi-minor axis b.
    z = (N * (1.0 - e2) + h) * sl;
}

// Rotates a difference vector only; no origin is subtracted. Forward turns Earth-fixed components
// into north, east, up: at latitude and longitude 0, (1, 0, 0) becomes (0, 0, 1). Inverse applies
// the transposed matrix. Angles are in radians, and since inputs are passed by value the outputs
// may be the same variables.
void CoordConverter::XYZ_NEU(double lat, double lon, double a1, double b1, double c1, double& o1, double& o2,
                             double& o3, bool inverse) const {
    const double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    if (!inverse) {
        o1 = -sp * cl * a1 - sp * sl * b1 + cp * c1;
        o2 = -sl * a1 + cl * b1;
        o3 = cp * cl * a1 + cp * sl * b1 + sp * c1;
    } else {
        o1 = -sp * cl * a1 - sl * b1 + cp * cl * c1;
        o2 = -sp * sl * a1 + cl * b1 + cp * sl * c1;
        o3 = cp * a1 + sp * c1;
    }
}

}  // namespace rtkppp
