/*
 * Turns the rover's epochs and RINEX navigation records into single SBF blocks, each returned as
 * its own byte vector for the caller to string together. Field offsets count from the start of the
 * block, and a satellite that has no SBF number is left out. Measurements are written as
 * differences from values already rounded to the block's resolution, so a reader adding them up
 * gets back the same figures. The position blocks share one set of fixed sigmas, so the accuracies
 * in the PVT and covariance blocks agree. Navigation records are first put in order by
 * transmission time and then converted one at a time, with the time supplied by the caller.
 */
#include "RoverSbf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "ephemeris/GloDaySecond.h"
#include "gnsssim/Blocks.h"
#include "sbf/Sbf.h"
#include "util/GnssTime.h"

namespace rtkpair {

namespace {

// The navigation message's value of pi, which turns radians into semicircles.
constexpr double kGpsPi = 3.1415926535898;

// Sigmas of the module's own standalone fix (north, east, up, clock) and of its velocity.
constexpr double kSigmaH = 0.9, kSigmaU = 2.0, kSigmaClock = 1.0, kSigmaVel = 0.05;

// Returns 0 for a satellite that cannot be numbered, and callers must test for it. The ranges are
// not contiguous: R24 gives 61 but R25 gives 63, and C40 gives 180 while C41 gives 223, because
// 181 to 190 belong to system J.
int svid(char sys, int prn) {
    switch (sys) {
        case 'G': return prn >= 1 && prn <= 37 ? prn : 0;
        case 'R': return prn >= 1 && prn <= 24 ? prn + 37 : (prn >= 25 && prn <= 30 ? prn + 38 : 0);
        case 'E': return prn >= 1 && prn <= 36 ? prn + 70 : 0;
        case 'C': return prn >= 1 && prn <= 40 ? prn + 140 : (prn >= 41 && prn <= 63 ? prn + 182 : 0);
        case 'J': return prn >= 1 && prn <= 10 ? prn + 180 : 0;
        default: return 0;
    }
}

// Steps are 0.25 dB-Hz, counted from 0 for signals 1 and 2 and from 10 dB-Hz for the others: 45
// dB-Hz becomes 180 on signal 1 and 140 on signal 5. The cap at 254 keeps 255 free, and a weak
// signal below the base is held at 0.
std::uint8_t cn0Code(int signal, double dbHz) {
    const double v = (signal == 1 || signal == 2) ? dbHz / 0.25 : (dbHz - 10.0) / 0.25;
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 254L));
}

// Type field and the ObsInfo bits beside it (GLONASS channel, or the signal number above 31).
void typeAndInfo(const SatObs& s, const SignalObs& o, std::uint8_t& type, std::uint8_t& info) {
    // The upper five bits of info serve two purposes, chosen by the signal number. Signal 33 is
    // written as type 31 with 1 in those bits (info 8), while a GLONASS signal of low number on
    // channel -3 stores 5 there (info 40). Bit 2 marks a half-cycle ambiguity in both cases.
    const int sig = o.kind->sbf;
    type = static_cast<std::uint8_t>(sig < 31 ? sig : 31);
    info = o.halfCycle ? 0x04 : 0x00;
    if (sig >= 31) {
        info |= static_cast<std::uint8_t>((sig - 32) << 3);
    } else if (s.sys == 'R') {
        info |= static_cast<std::uint8_t>((s.gloK + 8) << 3);
    }
}

double wavelength(const SignalObs& o) { return kLight / o.frequency; }

// The part of a phase beyond the code's cycles, in thousandths of a cycle, as the 24 bits of
// CarrierMSB and CarrierLSB carry it; false when it does not fit.
bool carrierOffset(const SignalObs& o, double codeM, std::int8_t& msb, std::uint16_t& lsb) {
    // The do-not-use pair is set before any test, so each early return leaves valid output and
    // callers may ignore the result. The pair reads as -8388608, which the range check below keeps
    // out of real values.
    msb = -128, lsb = 0;
    if (!o.hasPh) return false;
    // codeM has to be the code as the block states it, not the raw measurement, since the reader
    // adds the offset to that figure.
    const long long v = std::llround((o.ph - codeM / wavelength(o)) * 1000.0);
    if (v < -8388607 || v > 8388607) return false;
    // The high part keeps the sign and the low part is unsigned: -1500 splits into -1 and 64036,
    // and -1 * 65536 + 64036 is -1500 again.
    msb = static_cast<std::int8_t>(v >> 16);
    lsb = static_cast<std::uint16_t>(v & 0xFFFF);
    return true;
}

}  // namespace

// Writes one 20-byte sub-block for each usable satellite, directly followed by a 12-byte one for
// each further signal. A satellite with three coded signals takes 20 + 2 * 12 = 44 bytes, so if it
// is the first, the next begins at 64. The caller must set `signals` beforehand, since it is only
// added to.
Block measEpoch(const Epoch& e, int& signals) {
    sbf::BlockWriter w(sbf::block::MeasEpoch, 1, e.towMs, static_cast<std::uint16_t>(e.week));
    constexpr std::size_t sb1 = 20, sb2 = 12;
    std::size_t o = 20;
    int n1 = 0;
    for (const SatObs& s : e.sats) {
        const int id = svid(s.sys, s.prn);
        // The first signal with a code leads; the others are offsets from it.
        auto lead = std::find_if(s.signals.begin(), s.signals.end(), [](const SignalObs& x) { return x.hasPr; });
        // A satellite with phase or Doppler but no code at all is dropped here, as there is
        // nothing for the other fields to refer to.
        if (id == 0 || lead == s.signals.end()) continue;
        // The code is held in whole millimetres and needs more than 32 bits: 24,000,000 m is
        // 24,000,000,000 mm, written as 5 in the low four bits at o + 3 and 2525163520 at o + 4.
        // The phase and the other signals' offsets are taken from the rounded code1, so rounding
        // does not add up.
        const long long codeMm = std::llround(lead->pr * 1000.0);
        const double code1 = codeMm * 0.001;
        std::uint8_t type, info;
        typeAndInfo(s, *lead, type, info);
        std::int8_t cMsb;
        std::uint16_t cLsb;
        carrierOffset(*lead, code1, cMsb, cLsb);
        // Units are 0.0001 Hz. The marker for a missing Doppler is tested again below, because the
        // other signals' Dopplers are differences from this one.
        const std::int32_t doppler1 = lead->hasDp ? static_cast<std::int32_t>(std::lround(lead->dp * 10000.0)) : sbf::kDnuI4;
        // Lock time is in whole seconds and stops at 65534, because 65535 says there is no phase.
        // The count at o + 19 is left until the signals have been gone through.
        w.u1(o, static_cast<std::uint8_t>(s.channel >= 0 ? s.channel : n1 + 1))
            .u1(o + 1, type)
            .u1(o + 2, static_cast<std::uint8_t>(id))
            .u1(o + 3, static_cast<std::uint8_t>((codeMm >> 32) & 0x0F))
            .u4(o + 4, static_cast<std::uint32_t>(codeMm & 0xFFFFFFFF))
            .i4(o + 8, doppler1)
            .u2(o + 12, cLsb)
            .i1(o + 14, cMsb)
            .u1(o + 15, lead->hasSn ? cn0Code(lead->kind->sbf, lead->sn) : sbf::kDnuU1)
            .u2(o + 16, static_cast<std::uint16_t>(lead->hasPh ? std::min<std::uint64_t>(lead->lockMs / 1000, 65534) : 65535))
            .u1(o + 18, info);
        ++signals;
        std::size_t at = o + sb1;
        int n2 = 0;
        for (auto it = s.signals.begin(); it != s.signals.end(); ++it) {
            // Starting from the first signal rather than after the lead does no harm: those before
            // it have no code and are passed over by the next test.
            if (it == lead) continue;
            const SignalObs& x = *it;
            // A signal without a code has no offset to carry it.
            if (!x.hasPr) continue;
            // The offset is a signed 19-bit number of millimetres, so a signal more than about 262
            // m from the lead is left out entirely. Its low 16 bits go at + 6 and its top three at
            // + 3: -1500 gives 64036 and 7.
            const long long codeOff = std::llround((x.pr - code1) * 1000.0);
            if (codeOff < -262143 || codeOff > 262143) continue;
            // Rebuilds this signal's code from the rounded offset, as a reader will, before its
            // phase is compared with it.
            const double code2 = code1 + codeOff * 0.001;
            std::uint8_t type2, info2;
            typeAndInfo(s, x, type2, info2);
            std::int8_t c2Msb;
            std::uint16_t c2Lsb;
            carrierOffset(x, code2, c2Msb, c2Lsb);
            // This value lies one below the smallest offset accepted, so it cannot be mistaken for
            // a real one. It stays when either Doppler is missing or the difference does not fit
            // in 21 bits.
            long long dopOff = -16LL * 65536;  // do-not-use
            if (x.hasDp && doppler1 != sbf::kDnuI4) {
                // The lead's Doppler is scaled by the ratio of the frequencies, and only the
                // remainder is stored. With 1000 Hz at 1575.42 MHz, a signal at 1227.60 MHz is
                // expected at about 779.22 Hz, and a measured 779.30 leaves roughly 0.08 Hz.
                const long long v = std::llround((x.dp - x.frequency / lead->frequency * doppler1 * 0.0001) * 10000.0);
                if (v >= -1048575 && v <= 1048575) dopOff = v;
            }
            // Both offsets share the byte at + 3: the code's top three bits sit below the
            // Doppler's top five. The masks cut off the sign extension, which would otherwise
            // spill into the neighbouring field.
            const auto codeMsb = static_cast<std::uint8_t>((codeOff >> 16) & 0x07);
            const auto dopMsb = static_cast<std::uint8_t>((dopOff >> 16) & 0x1F);
            w.u1(at, type2)
                .u1(at + 1, static_cast<std::uint8_t>(x.hasPh ? std::min<std::uint64_t>(x.lockMs / 1000, 254) : 255))
                .u1(at + 2, x.hasSn ? cn0Code(x.kind->sbf, x.sn) : sbf::kDnuU1)
                .u1(at + 3, static_cast<std::uint8_t>(codeMsb | (dopMsb << 3)))
                .i1(at + 4, c2Msb)
                .u1(at + 5, info2)
                .u2(at + 6, static_cast<std::uint16_t>(codeOff & 0xFFFF))
                .u2(at + 8, c2Lsb)
                .u2(at + 10, static_cast<std::uint16_t>(dopOff & 0xFFFF));
            at += sb2;
            ++n2;
            ++signals;
        }
        w.u1(o + 19, static_cast<std::uint8_t>(n2));
        o = at;
        ++n1;
    }
    // The header's count is known only now. With no usable satellite, o is still 20 and the block
    // has a count of zero.
    w.u1(14, static_cast<std::uint8_t>(n1)).u1(15, sb1).u1(16, sb2).u1(17, 0).u1(18, 0).reserve(o);
    return w.finish();
}

namespace {

// The module's standalone fix in both PVT blocks.
void pvtTail(sbf::BlockWriter& w, std::uint8_t nrSv) {
    // The two accuracies are twice the sigmas, in centimetres: 2 * sqrt(2) * 0.9 m gives 255 for
    // the horizontal, where north and east combine, and 2 * 2.0 m gives 400 for the vertical.
    // Changing a sigma changes these and the covariances together.
    gnsssim::putPvtCommon(w, {1, nrSv, 37.0f, 0.0,
                              static_cast<std::uint16_t>(std::lround(2 * std::sqrt(2.0) * kSigmaH * 100)),
                              static_cast<std::uint16_t>(std::lround(2 * kSigmaU * 100))});
}

// `name` must be one that blockNumberOf knows, since the result is dereferenced at once. The terms
// are the four variances followed by the six covariances.
Block covariance(const char* name, const Epoch& e, const std::array<double, 10>& terms) {
    return gnsssim::covarianceBlock(*sbf::blockNumberOf(name), gnsssim::GpsTime::fromTotalMs(e.gpsMs()), 1, terms);
}

double degrees(double rad) { return rad * 180.0 / 3.14159265358979323846; }

}  // namespace

Block pvtCartesian(const Epoch& e, const Fix& f) {
    sbf::BlockWriter w(sbf::block::PVTCartesian, 2, e.towMs, static_cast<std::uint16_t>(e.week));
    w.f8(16, f.x).f8(24, f.y).f8(32, f.z);
    pvtTail(w, f.nrSv);
    return w.finish();
}

Block pvtGeodetic(const Epoch& e, const Fix& f) {
    sbf::BlockWriter w(sbf::block::PVTGeodetic, 2, e.towMs, static_cast<std::uint16_t>(e.week));
    w.f8(16, f.lat).f8(24, f.lon).f8(32, f.h);
    pvtTail(w, f.nrSv);
    return w.finish();
}

// The sigmas are local (horizontal, up), so the covariance has to be turned into the Cartesian
// axes at the fix's latitude and longitude. The fix holds radians and is converted to degrees for
// that call.
Block posCovCartesian(const Epoch& e, const Fix& f) {
    return covariance("PosCovCartesian", e,
                      gnsssim::cartesianCovariance(kSigmaH * kSigmaH, kSigmaU * kSigmaU, kSigmaClock * kSigmaClock,
                                                   degrees(f.lat), degrees(f.lon)));
}

Block posCovGeodetic(const Epoch& e) {
    const double h = kSigmaH * kSigmaH;
    // In the local frame the errors are taken as independent, hence the six zeros after the
    // variances 0.81, 0.81, 4 and 1.
    return covariance("PosCovGeodetic", e, {h, h, kSigmaU * kSigmaU, kSigmaClock * kSigmaClock, 0, 0, 0, 0, 0, 0});
}

Block velCovCartesian(const Epoch& e, const Fix& f) {
    const double v = kSigmaVel * kSigmaVel;
    // The vertical variance is four times the horizontal one, that is, a sigma of 0.1 m/s against
    // 0.05.
    return covariance("VelCovCartesian", e, gnsssim::cartesianCovariance(v, 4 * v, v, degrees(f.lat), degrees(f.lon)));
}

// Values are in hundredths and fit one another: 0.60 horizontal and 0.92 vertical combine to
// sqrt(0.36 + 0.8464), about 1.10. Keep that relation when changing one of them.
Block dop(const Epoch& e, std::uint8_t nrSv) {
    // A good open site's geometry; the figures are not computed from the satellites.
    return sbf::BlockWriter(sbf::block::DOP, 0, e.towMs, static_cast<std::uint16_t>(e.week))
        .u1(14, nrSv)
        .u2(16, 110)  // PDOP
        .u2(18, 70)   // TDOP
        .u2(20, 60)   // HDOP
        .u2(22, 92)   // VDOP
        .f4(24, sbf::kDnuF4)
        .f4(28, sbf::kDnuF4)
        .finish();
}

// Each satellite takes 12 bytes of its own and 8 for its single antenna, so the third one written
// starts at 20 + 2 * 20 = 60.
Block channelStatus(const Epoch& e, const std::function<bool(const SatObs&, double&, double&)>& look) {
    constexpr std::size_t kSatInfo = 12, kStateInfo = 8;
    sbf::BlockWriter w(sbf::block::ChannelStatus, 0, e.towMs, static_cast<std::uint16_t>(e.week));
    w.u1(15, kSatInfo).u1(16, kStateInfo).reserve(20);
    std::size_t o = 20;
    std::uint8_t n = 0;
    // The count is a single byte, so writing stops after 255 satellites. It is n that is limited,
    // not i, as satellites without a number take no room.
    for (std::size_t i = 0; i < e.sats.size() && n < 255; ++i) {
        const SatObs& s = e.sats[i];
        const int id = svid(s.sys, s.prn);
        if (id == 0) continue;
        double az = 0.0, el = 0.0;
        // az and el are used only when this is true. An azimuth of 359.7 rounds to 360 and is
        // wrapped to 0, which keeps it in the range 0 to 359.
        const bool seen = look(s, az, el);
        // Azimuth in bits 0-8, rising (1) or setting (2) in bits 14-15: not known here.
        w.u1(o, static_cast<std::uint8_t>(id))
            .u1(o + 1, static_cast<std::uint8_t>(s.sys == 'R' ? s.gloK + 8 : 0))
            .u2(o + 2, 0)
            .u2(o + 4, seen ? static_cast<std::uint16_t>(std::lround(az) % 360) : 511)
            .u2(o + 6, 0)
            .i1(o + 8, seen ? static_cast<std::int8_t>(std::lround(el)) : static_cast<std::int8_t>(-128))
            .u1(o + 9, 1)
            .u1(o + 10, static_cast<std::uint8_t>(s.channel > 0 ? s.channel : n + 1))
            .u1(o + 11, 0);
        o += kSatInfo;
        // Antenna 0; tracking and used in the position on signal index 0.
        w.u1(o, 0).u1(o + 1, 0).u2(o + 2, 3).u2(o + 4, 2).u2(o + 6, 0);
        o += kStateInfo;
        ++n;
    }
    w.u1(14, n);
    return w.finish();
}

// Type and age depend on `messages`, not on `bytes`. With no message yet, the type is 0 and the
// age is do-not-use whatever ageS says, so a caller may pass 0 for it. The totals are written
// twice because all that is received also counts as accepted.
Block inputLink(const Epoch& e, std::uint32_t bytes, std::uint32_t messages, std::uint16_t ageS) {
    constexpr std::uint8_t kCorrectionsInput = 160;  // the module's IP receive connection
    constexpr std::uint8_t kRtcm3 = 97;  // the Type the data-link converter reads as RTCM 3
    sbf::BlockWriter w(*sbf::blockNumberOf("InputLink"), 0, e.towMs, static_cast<std::uint16_t>(e.week));
    w.u1(14, 1).u1(15, 20);
    w.u1(16, kCorrectionsInput)
        .u1(17, messages > 0 ? kRtcm3 : 0)
        .u2(18, messages > 0 ? ageS : sbf::kDnuU2)
        .u4(20, bytes)
        .u4(24, bytes)
        .u4(28, messages)
        .u4(32, messages);
    return w.finish();
}

Block gpsIon(const Epoch& e, const rinex::NavFile& nav) {
    sbf::BlockWriter w(*sbf::blockNumberOf("GPSIon"), 0, e.towMs, static_cast<std::uint16_t>(e.week));
    w.u1(14, 1).u1(15, 0);
    // The two sets of four coefficients are filled side by side: gpsA at 16 to 28 and gpsB at 32
    // to 44.
    for (int i = 0; i < 4; ++i) w.f4(16 + 4 * i, static_cast<float>(nav.gpsA[i])).f4(32 + 4 * i, static_cast<float>(nav.gpsB[i]));
    return w.finish();
}

// Brings each system's time to one GPS scale so that records can be compared. BeiDou time starts
// at GPS week 1356 and runs 14 s behind: week 900, second 100 becomes week 2256, second 114. For
// GLONASS the week comes from the record's epoch and the leap seconds turn UTC into GPS time.
std::int64_t transmissionMs(const rinex::NavRecord& r, int leapSeconds) {
    double week = 0, sow = 0;
    switch (r.sys) {
        case 'G':
        case 'E':
            week = r.v[21], sow = r.v[27];
            break;
        case 'C':
            week = r.v[21] + 1356, sow = r.v[27] + 14.0;
            break;
        case 'R':
            week = util::GpsWeekSecond::fromDateTime(r.epoch).week(), sow = r.v[2] + leapSeconds;
            break;
        default:
            return -1;
    }
    // Adding week and seconds as one total carries over the week's end by itself: BeiDou second
    // 604795 plus 14 lands 9 s into the next week.
    return std::llround((week * 604800.0 + sow) * 1000.0);
}

namespace {

// SISA index of a signal-in-space accuracy in metres (255: no accuracy prediction).
std::uint8_t sisaIndex(double m) {
    // The index grows in steps of 1, 2, 4 and then 16 cm, so that small accuracies are finer: 3.12
    // m is 312 cm and gives 100 + 112 / 16 = 107. Above 6 m there is no index and 255 is returned,
    // as for a negative input.
    if (m < 0) return 255;
    const double cm = m * 100;
    if (cm < 50) return static_cast<std::uint8_t>(std::lround(cm));
    if (cm < 100) return static_cast<std::uint8_t>(50 + std::lround((cm - 50) / 2));
    if (cm < 200) return static_cast<std::uint8_t>(75 + std::lround((cm - 100) / 4));
    if (cm <= 600) return static_cast<std::uint8_t>(100 + std::lround((cm - 200) / 16));
    return 255;
}

std::uint16_t weekOf(std::int64_t gpsMs) { return static_cast<std::uint16_t>(gpsMs / 604800000LL); }
std::uint32_t towOf(std::int64_t gpsMs) { return static_cast<std::uint32_t>(gpsMs % 604800000LL); }

// The orbit of the GPS and BeiDou blocks, which share one layout from C_rs on.
void keplerOrbit(sbf::BlockWriter& w, const std::vector<double>& v) {
    w.f4(48, static_cast<float>(v[4]))
        .f4(52, static_cast<float>(v[5] / kGpsPi))
        .f8(56, v[6] / kGpsPi)
        .f4(64, static_cast<float>(v[7]))
        .f8(68, v[8])
        .f4(76, static_cast<float>(v[9]))
        .f8(80, v[10])
        .u4(88, static_cast<std::uint32_t>(std::lround(v[11])))
        .f4(92, static_cast<float>(v[12]))
        .f8(96, v[13] / kGpsPi)
        .f4(104, static_cast<float>(v[14]))
        .f8(108, v[15] / kGpsPi)
        .f4(116, static_cast<float>(v[16]))
        .f8(120, v[17] / kGpsPi)
        .f4(128, static_cast<float>(v[18] / kGpsPi))
        .f4(132, static_cast<float>(v[19] / kGpsPi));
}

std::uint32_t secondOfWeek(const util::DateTime& t, int offsetS) {
    const util::GpsWeekSecond g = util::GpsWeekSecond::fromDateTime(t).addSeconds(offsetS);
    return static_cast<std::uint32_t>(std::lround(g.second()));
}

}  // namespace

// tow and wnc come from gpsMs, while the clock and orbit times come from the record. Each branch
// first checks that the record is long enough for the indices it reads; a short record, or a
// system without a branch such as J, falls through to the empty block, which the caller must skip.
Block navBlock(const rinex::NavRecord& r, int leapSeconds, std::int64_t gpsMs) {
    const std::vector<double>& v = r.v;
    const int id = svid(r.sys, r.prn);
    if (id == 0) return {};
    const std::uint32_t tow = towOf(gpsMs);
    const std::uint16_t wnc = weekOf(gpsMs);
    if (r.sys == 'G' && v.size() >= 29) {
        const int week = static_cast<int>(v[21]);
        sbf::BlockWriter w(5891, 0, tow, wnc);
        int ura = 0;
        static const double nominal[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
        while (ura < 15 && nominal[ura] < v[23] - 1e-6) ++ura;
        // The broadcast week has ten bits, so week 2300 is written as 252. The issue v[3] goes out
        // twice, as the message carries it in two subframes, and a fit interval above 4 hours sets
        // the flag at 26.
        w.u1(14, static_cast<std::uint8_t>(id))
            .u2(16, static_cast<std::uint16_t>(week % 1024))
            .u1(18, static_cast<std::uint8_t>(v[20]))
            .u1(19, static_cast<std::uint8_t>(ura))
            .u1(20, static_cast<std::uint8_t>(v[24]))
            .u1(21, static_cast<std::uint8_t>(v[22]))
            .u2(22, static_cast<std::uint16_t>(v[26]))
            .u1(24, static_cast<std::uint8_t>(v[3]))
            .u1(25, static_cast<std::uint8_t>(v[3]))
            .u1(26, v[28] > 4.0 ? 1 : 0)
            .f4(28, static_cast<float>(v[25]))
            .u4(32, secondOfWeek(r.epoch, 0))
            .f4(36, static_cast<float>(v[2]))
            .f4(40, static_cast<float>(v[1]))
            .f4(44, static_cast<float>(v[0]));
        keplerOrbit(w, v);
        // The clock's week is taken from the record's epoch and the orbit's from v[21], as the two
        // reference times can lie on either side of a week change.
        w.u2(136, static_cast<std::uint16_t>(util::GpsWeekSecond::fromDateTime(r.epoch).week() % 1024))
            .u2(138, static_cast<std::uint16_t>(week % 1024));
        return w.finish();
    }
    if (r.sys == 'C' && v.size() >= 29) {
        const int week = static_cast<int>(v[21]);
        sbf::BlockWriter w(4081, 0, tow, wnc);
        int ura = 0;
        static const double bound[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
        while (ura < 15 && bound[ura] < v[23] - 1e-6) ++ura;
        const util::GpsWeekSecond toc = util::GpsWeekSecond::fromDateTime(r.epoch);  // the epoch is in BDT
        w.u1(14, static_cast<std::uint8_t>(id))
            .u2(16, static_cast<std::uint16_t>(week))
            .u1(18, static_cast<std::uint8_t>(ura))
            .u1(19, static_cast<std::uint8_t>(v[24]))
            .u1(20, static_cast<std::uint8_t>(v[28]))
            .u1(21, static_cast<std::uint8_t>(v[3]))
            .f4(24, static_cast<float>(v[25]))
            .f4(28, static_cast<float>(v[26]))
            .u4(32, static_cast<std::uint32_t>(std::lround(toc.second())))
            .f4(36, static_cast<float>(v[2]))
            .f4(40, static_cast<float>(v[1]))
            .f4(44, static_cast<float>(v[0]));
        keplerOrbit(w, v);
        // The epoch went through the GPS calendar, so its week counts from the GPS start and 1356
        // is taken off to get the BeiDou week. The 14 s are not applied, since the second is
        // already BeiDou time.
        w.u2(136, static_cast<std::uint16_t>(toc.week() - 1356)).u2(138, static_cast<std::uint16_t>(week));
        return w.finish();
    }
    if (r.sys == 'E' && v.size() >= 28) {
        const int src = static_cast<int>(v[20]);
        // Bit 1 of the data source tells F/NAV from I/NAV. It decides the source code at 15, which
        // health bits are filled, which SISA slot gets the accuracy and whether the second group
        // delay is given.
        const bool fnav = (src & 0x02) != 0;
        const int h = static_cast<int>(v[24]);
        // RINEX: E1-B DVS bit 0, HS bits 1-2; E5a DVS 3, HS 4-5; E5b DVS 6, HS 7-8. SBF: E1-B
        // validity 0, DVS 1, HS 2-3; E5b 4, 5, 6-7; E5a 8, 9, 10-11, given for the signals it came on.
        unsigned health = 0;
        // With every status at zero, F/NAV gives 0x100 and I/NAV 0x011, so only the validity bits
        // are set. An I/NAV record with h = 2 has an E1-B health status of 1 and gives 0x015.
        if (fnav) {
            health |= 0x100u | (((h >> 3) & 1u) << 9) | (((h >> 4) & 3u) << 10);
        } else {
            health |= 0x001u | ((h & 1u) << 1) | (((h >> 1) & 3u) << 2);
            health |= 0x010u | (((h >> 6) & 1u) << 5) | (((h >> 7) & 3u) << 6);
        }
        // RINEX counts Galileo weeks in step with GPS weeks, while the block wants Galileo's own
        // count, which starts 1024 later: 2300 becomes 1276.
        const int weekGst = static_cast<int>(v[21]) - 1024;
        const util::GpsWeekSecond toc = util::GpsWeekSecond::fromDateTime(r.epoch);
        sbf::BlockWriter w(4002, 0, tow, wnc);
        w.u1(14, static_cast<std::uint8_t>(id))
            .u1(15, fnav ? 16 : 2)
            .f8(16, v[10])
            .f8(24, v[6] / kGpsPi)
            .f8(32, v[8])
            .f8(40, v[15] / kGpsPi)
            .f8(48, v[17] / kGpsPi)
            .f8(56, v[13] / kGpsPi)
            .f4(64, static_cast<float>(v[18] / kGpsPi))
            .f4(68, static_cast<float>(v[19] / kGpsPi))
            .f4(72, static_cast<float>(v[5] / kGpsPi))
            .f4(76, static_cast<float>(v[7]))
            .f4(80, static_cast<float>(v[9]))
            .f4(84, static_cast<float>(v[16]))
            .f4(88, static_cast<float>(v[4]))
            .f4(92, static_cast<float>(v[12]))
            .f4(96, static_cast<float>(v[14]))
            .u4(100, static_cast<std::uint32_t>(std::lround(v[11])))
            .u4(104, static_cast<std::uint32_t>(std::lround(toc.second())))
            .f4(108, static_cast<float>(v[2]))
            .f4(112, static_cast<float>(v[1]))
            .f8(116, v[0])
            .u2(124, static_cast<std::uint16_t>(weekGst))
            .u2(126, static_cast<std::uint16_t>(toc.week() - 1024))
            .u2(128, static_cast<std::uint16_t>(v[3]))
            .u2(130, static_cast<std::uint16_t>(health))
            .u1(132, 0)
            .u1(133, fnav ? sisaIndex(v[23]) : 255)
            .u1(134, fnav ? 255 : sisaIndex(v[23]))
            .u1(135, 255)
            .f4(136, static_cast<float>(v[25]))
            .f4(140, fnav ? sbf::kDnuF4 : static_cast<float>(v[26]))
            .f4(144, sbf::kDnuF4)
            .u1(148, 0);
        return w.finish();
    }
    if (r.sys == 'R' && v.size() >= 15) {
        const GlnEphData g = rinex::toGln(r, leapSeconds);
        // The ephemeris time: tb in GPS time.
        const util::DateTime gpsEpoch = r.epoch.addSeconds(leapSeconds);
        const util::GpsWeekSecond toe = util::GpsWeekSecond::fromDateTime(gpsEpoch);
        sbf::BlockWriter w(4004, 0, tow, wnc);
        // The channel is stored with 8 added, which makes -7 to 6 into 1 to 14. RINEX gives the
        // clock bias with its sign reversed, hence the minus before v[0]. Positions and velocities
        // stay in kilometres, and tb is divided by 60 to give minutes.
        w.u1(14, static_cast<std::uint8_t>(id))
            .u1(15, static_cast<std::uint8_t>(static_cast<int>(v[10]) + 8))
            .f8(16, v[3])
            .f8(24, v[7])
            .f8(32, v[11])
            .f4(40, static_cast<float>(v[4]))
            .f4(44, static_cast<float>(v[8]))
            .f4(48, static_cast<float>(v[12]))
            .f4(52, static_cast<float>(v[5]))
            .f4(56, static_cast<float>(v[9]))
            .f4(60, static_cast<float>(v[13]))
            .f4(64, static_cast<float>(v[1]))
            .f4(68, static_cast<float>(-v[0]))
            .f4(72, 0.0f)
            .u4(76, static_cast<std::uint32_t>(std::lround(toe.second())))
            .u2(80, static_cast<std::uint16_t>(toe.week()))
            .u1(82, 0)
            .u1(83, 0)
            .u1(84, static_cast<std::uint8_t>(v[14]))
            .u1(85, static_cast<std::uint8_t>(v[6]))
            .u2(86, static_cast<std::uint16_t>(g.tb / 60))
            .u1(88, 1)
            .u1(89, 0)
            .u1(90, 0)
            .u1(91, 0)
            .u2(92, static_cast<std::uint16_t>(g.nt))
            .u2(94, 0)
            .u1(96, 0);
        return w.finish();
    }
    return {};
}

// The result points into nav.records, so `nav` must outlive it and its records must not be moved.
std::vector<SentNav> navInSendOrder(const rinex::NavFile& nav, int leapSeconds, std::int64_t firstMs,
                                    std::int64_t lastMs, const std::function<bool(const rinex::NavRecord&)>& keep) {
    std::vector<SentNav> navs;
    std::map<std::string, SentNav> before;
    for (const rinex::NavRecord& r : nav.records) {
        if (!keep(r)) continue;
        const std::int64_t t = transmissionMs(r, leapSeconds);
        // Drops records of systems without a transmission time (-1) and those sent after the log's
        // end.
        if (t < 0 || t > lastMs) continue;
        if (t <= firstMs) {
            // The trailing F keeps a Galileo satellite's two message kinds apart, so E11 and E11F
            // each retain their newest record.
            const std::string key = std::string(1, r.sys) + std::to_string(r.prn) +
                                    (r.sys == 'E' && (static_cast<int>(r.v[20]) & 2) ? "F" : "");
            auto it = before.find(key);
            // The true time is kept here for comparison and replaced by firstMs only on output. On
            // equal times the later record in the file wins.
            if (it == before.end() || it->second.ms <= t) before[key] = {t, &r};
        } else {
            navs.push_back({t, &r});
        }
    }
    for (const auto& [key, nv] : before) navs.push_back({firstMs, nv.rec});
    // The retained records were added last but have the earliest time, so sorting puts them first.
    // A stable sort leaves records sent at the same moment in the order they were added.
    std::stable_sort(navs.begin(), navs.end(), [](const SentNav& x, const SentNav& y) { return x.ms < y.ms; });
    return navs;
}

}  // namespace rtkpair
