/*
 * Turns BeiDou ephemeris records into satellite clock and orbit inputs for the shared Kepler store
 * in SvEphGpsBase. Decoded B-CNAV1 records pass through convert, which scales angles to radians,
 * while D1/D2 records gain a checksum when wrapped as BdsEphDataEx. The two store classes supply
 * system time, group delay and axis values, then let the base compute a point. For geostationary
 * satellites that point is only intermediate, so transform must run afterwards, exactly once.
 */
#include "ephemeris/BdsEph.h"

#include <cmath>

#include "ephemeris/Crc24q.h"

namespace {
constexpr double kSemiCircle = 3.1415926535898;

// Most significant bit first into a zeroed byte buffer.
class BitPacker {
  public:
    explicit BitPacker(unsigned char* buf) : buf_(buf) {}
    // Rounds to the nearest step and keeps the two's complement low bits, so -1 step in 14 bits is
    // stored as 0x3FFF. The field width must stay below 64 for the mask shift to be defined, and
    // pos_ runs on between calls, so call order fixes the layout.
    void put(double value, double scale, int bits) {
        const double x = std::floor(value / scale + 0.5);
        // Only the field's low bits are kept; a value beyond 64 bits (or not a number) of a damaged
        // record has none to give.
        const int64_t v = std::fabs(x) < 9.0e18 ? static_cast<int64_t>(x) : 0;
        const uint64_t u = static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1);
        for (int i = bits - 1; i >= 0; --i) {
            if ((u >> i) & 1u) {
                buf_[pos_ / 8] |= static_cast<unsigned char>(0x80u >> (pos_ % 8));
            }
            ++pos_;
        }
    }

  private:
    unsigned char* buf_;
    int pos_ = 0;
};

// Rewrites in place the point the base has just computed, using the same record and time to get
// the age that sets the rotation angle. Applying it twice would tilt and rotate the point twice.
template <class Store, class Rec, class Point>
bool geoPoint(const Store& s, const Rec& r, const util::GpsWeekSecond& t, Point& out) {
    const double tk = s.getPosAge(r, t);
    Vect3d pos(out.pos), vel(out.vel), acc(out.acc);
    transform(tk, pos, vel, acc, s.getOmegaEarth());
    for (int i = 0; i < 3; ++i) {
        out.pos[i] = pos[i];
        out.vel[i] = vel[i];
        out.acc[i] = acc[i];
    }
    return true;
}
}  // namespace

BdsEphDataEx::BdsEphDataEx(const BdsEphData& r) : BdsEphData(r), iodCrc(calc_iod_crc(r)) {}

// Reception time and orbit contents play no part in equality, while ordering is left to
// receivedBefore. The two relations use different keys, so neither can be derived from the other.
bool operator==(const BdsEphData& a, const BdsEphData& b) {
    return a.toc == b.toc && a.toe == b.toe && a.week == b.week;
}
bool operator<(const BdsEphData& a, const BdsEphData& b) {
    return receivedBefore(a, b);
}
// Status takes part here, so a changed health or type bit makes two records with equal reference
// times differ.
bool operator==(const BdsEphDataCnav& a, const BdsEphDataCnav& b) {
    return a.toc == b.toc && a.toe == b.toe && a.status == b.status;
}
bool operator<(const BdsEphDataCnav& a, const BdsEphDataCnav& b) {
    return receivedBefore(a, b);
}

// The issue number counts 720 s steps of toe and wraps after two days: toe 176400 gives 245,
// stored as 5. SvEphBds::getIod uses the same formula, and the two must stay in step.
void getIodData(const BdsEphData& r, IodData& out) {
    out.iod = (r.toe / 720) % 240;
    out.timeOfDay = r.rxTow % 86400;
    out.clockIssue = r.toc % 86400;
}
void getIodData(const BdsEphDataCnav& r, IodData& out) {
    out.iod = r.iode;
    out.timeOfDay = r.rxTow % 86400;
    out.clockIssue = r.iodc;
}

// Field order, widths and scales define the checksum, so changing one changes the result for
// nearly every record. The fields fill 411 bits; the last 5 of the 416 stay zero but are still
// covered. Neither toe nor toc is included, so issues differing only in those times share a
// checksum.
uint32_t calc_iod_crc(const BdsEphData& r) {
    unsigned char buf[52] = {};
    BitPacker p(buf);
    const double sc = kSemiCircle;
    // Angles and angular rates are stored in radians, so dividing by the semicircle constant comes
    // before scaling to integer steps.
    p.put(r.idot / sc, std::ldexp(1.0, -43), 14);
    p.put(r.af2, std::ldexp(1.0, -66), 11);
    p.put(r.af1, std::ldexp(1.0, -50), 22);
    p.put(r.af0, std::ldexp(1.0, -33), 24);
    p.put(r.crs, std::ldexp(1.0, -6), 18);
    p.put(r.deltaN / sc, std::ldexp(1.0, -43), 16);
    p.put(r.m0 / sc, std::ldexp(1.0, -31), 32);
    p.put(r.cuc, std::ldexp(1.0, -31), 18);
    p.put(r.ecc, std::ldexp(1.0, -33), 32);
    p.put(r.cus, std::ldexp(1.0, -31), 18);
    p.put(r.sqrtA, std::ldexp(1.0, -19), 32);
    p.put(r.cic, std::ldexp(1.0, -31), 18);
    p.put(r.omega0 / sc, std::ldexp(1.0, -31), 32);
    p.put(r.cis, std::ldexp(1.0, -31), 18);
    p.put(r.i0 / sc, std::ldexp(1.0, -31), 32);
    p.put(r.crc, std::ldexp(1.0, -6), 18);
    p.put(r.omega / sc, std::ldexp(1.0, -31), 32);
    p.put(r.omegaDot / sc, std::ldexp(1.0, -43), 24);
    return crc24q(0, reinterpret_cast<const char*>(buf), 52 * 8);
}

void convert(const EphBdsCnav& in, BdsEphDataCnav& out) {
    out.prn = in.prn;
    out.status = in.status;
    out.iode = in.iode;
    out.iodc = in.iodc;
    out.week = in.week;
    out.rxTow = in.rxTow;
    out.toe = in.toe;
    out.toc = in.toc;
    out.a0 = in.a0;
    out.a1 = in.a1;
    out.a2 = in.a2;
    out.tgdB1Cp = in.tgdB1Cp;
    out.tgdB2ap = in.tgdB2ap;
    out.iscB1Cd = in.iscB1Cd;
    out.cuc = in.cuc;
    out.cus = in.cus;
    out.crc = in.crc;
    out.crs = in.crs;
    out.cic = in.cic;
    out.cis = in.cis;
    out.aDot = in.aDot;
    out.deltaA = in.deltaA;
    out.ecc = in.ecc;
    // Only angles and their rates are scaled; the harmonic terms cuc to cis and the eccentricity
    // above are copied unchanged.
    out.idot = in.idot * kSemiCircle;
    out.deltaNDot = in.deltaNDot * kSemiCircle;
    out.deltaN0 = in.deltaN0 * kSemiCircle;
    out.omegaDot = in.omegaDot * kSemiCircle;
    out.m0 = in.m0 * kSemiCircle;
    out.omega = in.omega * kSemiCircle;
    out.omega0 = in.omega0 * kSemiCircle;
    out.i0 = in.i0 * kSemiCircle;
}

// Tilts all three vectors by 5 degrees about x, then turns them about z by omegaE * tk. Velocity
// and acceleration gain the terms from differentiating that turning matrix. At tk = 0, a tilted
// point (r, 0, 0) moving at (0, omegaE * r, 0) ends with zero velocity.
void transform(double tk, Vect3d& pos, Vect3d& vel, Vect3d& acc, double omegaE) {
    const double c5 = 0.9961946980917455, s5 = 0.08715574274765817;
    auto tilt = [&](Vect3d& v) {
        const double y = v.y * c5 - v.z * s5;
        const double z = v.y * s5 + v.z * c5;
        v.y = y;
        v.z = z;
    };
    tilt(pos);
    tilt(vel);
    tilt(acc);
    const double phi = omegaE * tk, c = std::cos(phi), s = std::sin(phi);
    // Copies are needed because each set call overwrites an input that the later formulas still
    // use.
    const Vect3d p = pos, v = vel, a = acc;
    pos.set(c * p.x + s * p.y, -s * p.x + c * p.y, p.z);
    vel.set(c * v.x + s * v.y + omegaE * (-s * p.x + c * p.y),
            -s * v.x + c * v.y - omegaE * (c * p.x + s * p.y), v.z);
    acc.set(c * a.x + s * a.y + 2 * omegaE * (-s * v.x + c * v.y) - omegaE * omegaE * (c * p.x + s * p.y),
            -s * a.x + c * a.y - 2 * omegaE * (c * v.x + s * v.y) - omegaE * omegaE * (-s * p.x + c * p.y),
            a.z);
}

// Codes 1 to 24 count hours and 25 to 31 count days from 2 to 8, each with 300 s added: 24 gives
// 86700 s, 25 gives 173100 s. Anything outside 0 to 31 gets just the 300 s.
double bdsAgeLimit(int v) {
    if (v == 0) {
        return 3900.0;
    }
    if (v >= 1 && v <= 24) {
        return 300.0 + 3600.0 * v;
    }
    if (v >= 25 && v <= 31) {
        return 300.0 + 86400.0 * (v - 23);
    }
    return 300.0;
}

namespace {
// Reduces the week to the 8192 modulus that ephWeekModulus reports for both record types.
util::GpsWeekSecond beidouTime(const util::DateTime& t) {
    const util::GpsWeekSecond b = util::GpsWeekSecond::getBeidouTime(t);
    return util::GpsWeekSecond(b.week() % 8192, b.second());
}
}  // namespace

SvEphBds::SvEphBds(int sv, int maxCount)
    : SvEphGpsBase(maxCount), geo((sv >= 1 && sv <= 5) || (sv >= 59 && sv <= 63)) {}

// Zero stands for an absent issue: both outputs are zero when nothing is current, and prev is zero
// when the current issue is the first in the list.
void SvEphBds::getCrc(unsigned& cur, unsigned& prev) const {
    cur = 0;
    prev = 0;
    if (current >= 0) {
        cur = issues[current].iodCrc;
        if (current >= 1) {
            prev = issues[current - 1].iodCrc;
        }
    }
}

util::GpsWeekSecond SvEphBds::getSysTime(const util::DateTime& t) const {
    return beidouTime(t);
}

// The base must succeed first, since geoPoint reads its output. getOmega1 leaves Earth rotation
// out of the node rate for these same satellites, and transform brings it in.
bool SvEphBds::computePosition(const BdsEphDataEx& r, const util::GpsWeekSecond& t, Point& out) const {
    if (!SvEphGpsBase::computePosition(r, t, out)) {
        return false;
    }
    return !geo || geoPoint(*this, r, t, out);
}

util::GpsWeekSecond SvEphBdsCnav::getSysTime(const util::DateTime& t) const {
    return beidouTime(t);
}

// The weights mix the three delays into one, which computeTimeCor subtracts from the clock
// polynomial. The divisor is negative, about -0.793, so tgdB2ap = 1 with the others zero yields
// about -1.26.
double SvEphBdsCnav::getTgd(const BdsEphDataCnavEx& r) const {
    const double g = 1.7932703213610588;
    return (r.tgdB2ap - g * r.tgdB1Cp - g * r.iscB1Cd) / (1.0 - g);
}

namespace {
// deltaA is an offset from this reference axis, so the type bits must be right before any axis is
// formed. Types 0 and 3 both take the smaller value.
double cnavRefA(const BdsEphDataCnav& r) {
    const int type = SvEphBdsCnav::satType(r);
    return (type == 1 || type == 2) ? 42162200.0 : 27906100.0;
}
}  // namespace

double SvEphBdsCnav::getSqrt(const BdsEphDataCnavEx& r, double tk) const {
    return std::sqrt(cnavRefA(r) + r.deltaA + r.aDot * tk);
}

// Leaves out the aDot drift, giving the axis at the reference time whatever age is passed; getSqrt
// includes it.
double SvEphBdsCnav::getSqrtRef(const BdsEphDataCnavEx& r, double) const {
    return std::sqrt(cnavRefA(r) + r.deltaA);
}

bool SvEphBdsCnav::computePosition(const BdsEphDataCnavEx& r, const util::GpsWeekSecond& t,
                                   Point& out) const {
    if (!SvEphGpsBase::computePosition(r, t, out)) {
        return false;
    }
    // Type 2 shares the larger reference axis but is not rotated here; the type 1 test must match
    // the one in getOmega1.
    return satType(r) != 1 || geoPoint(*this, r, t, out);
}
