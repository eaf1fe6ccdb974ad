/*
 * Turns one epoch of observations into RTCM 3 MSM7 frames, and a station's equipment names into a
 * 1033 frame. For each system, satFields splits a satellite's ranges and rates into a rough value
 * shared by its signals and a fine remainder per signal, msm7Frames groups the satellites into
 * messages, and msm7 writes the fields bit by bit. The grouping is finished for the whole epoch
 * before the first frame is written, because the multiple-message bit depends on what follows.
 * Fine values that do not fit keep their do-not-use value and are tallied in the caller's Counts.
 */
#include "BaseRtcm3.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "gnsssim/Rtcm.h"

namespace rtkpair {

namespace {

// Most significant bit first, as RTCM 3 packs its fields.
class Bits {
public:
    // Appends the low width bits of value and starts a new zero byte whenever the bit count is a
    // multiple of 8. Unused bits of the last byte therefore stay zero: put(5, 3) on an empty
    // object leaves the single byte 0xA0.
    void put(std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (_count % 8 == 0) _bytes.push_back(0);
            if ((value >> i) & 1u) _bytes.back() |= static_cast<std::uint8_t>(0x80u >> (_count % 8));
            ++_count;
        }
    }
    // The conversion keeps the two's complement pattern and put drops the bits above width, so -1
    // in 14 bits is written as fourteen ones.
    void putSigned(std::int64_t value, int width) { put(static_cast<std::uint64_t>(value), width); }
    const std::vector<std::uint8_t>& bytes() const { return _bytes; }

private:
    std::vector<std::uint8_t> _bytes;
    std::size_t _count = 0;
};

constexpr double kMsToM = kLight / 1000.0;

struct SystemMsm {
    char sys;
    int message;
};
constexpr SystemMsm kSystems[] = {{'G', 1077}, {'R', 1087}, {'E', 1097}, {'C', 1127}, {'J', 1117}};

int satelliteId(char sys, int prn) { return sys == 'J' ? prn : prn; }  // QZSS: RINEX J01 is PRN 193, id 1

// Epoch time field of a system's MSM header (30 bits).
std::uint32_t epochField(char sys, const Epoch& e, int leapSeconds) {
    // BeiDou time runs 14 s behind GPS time. The week is added first because towMs is unsigned:
    // 5000 ms into the GPS week becomes 604791000, near the end of the BeiDou week before.
    if (sys == 'C') return (e.towMs + 604800000u - 14000u) % 604800000u;
    if (sys == 'R') {
        // Day of week (0 Sunday) and milliseconds of the GLONASS day (UTC + 3 h).
        const std::int64_t ms = (static_cast<std::int64_t>(e.towMs) - leapSeconds * 1000LL + 10800000LL + 604800000LL) % 604800000LL;
        const std::uint32_t dow = static_cast<std::uint32_t>(ms / 86400000LL);
        // The low 27 bits have room for the 86400000 ms of a day. With 18 leap seconds the start
        // of a GPS week gives day 0 and 10782000 ms, which is 02:59:42 GLONASS time.
        return (dow << 27) | static_cast<std::uint32_t>(ms % 86400000LL);
    }
    return e.towMs;
}

// Fields of one cell.
struct Cell {
    // The signed defaults are the most negative values of their fields. satFields accepts only
    // values above them, so a default cannot be mistaken for a measurement.
    std::int64_t finePr = -524288;      // 2^-29 ms, do-not-use
    std::int64_t finePh = -8388608;     // 2^-31 ms
    unsigned lock = 0;
    unsigned half = 0;
    unsigned cnr = 0;                   // 2^-4 dB-Hz
    std::int64_t fineRate = -16384;     // 0.0001 m/s
};

struct SatFields {
    int id;
    unsigned roughInt = 255;  // ms, 255: invalid
    unsigned roughMod = 0;    // 2^-10 ms
    std::int64_t roughRate = -8192;
    unsigned extInfo = 0;
    std::vector<std::pair<int, Cell>> cells;  // MSM signal id -> cell
};

// Without a usable range the result keeps roughInt at 255 and has no cells, which makes msm7Frames
// drop the satellite.
SatFields satFields(const SatObs& s, Counts& counts) {
    SatFields f;
    f.id = satelliteId(s.sys, s.prn);
    f.extInfo = s.sys == 'R' ? static_cast<unsigned>(s.gloK + 7) : 0u;
    // The rough range: the middle of the satellite's codes, to 2^-10 ms.
    double lo = 1e30, hi = -1e30;
    for (const SignalObs& o : s.signals) {
        // A signal without a code contributes its phase, converted from cycles to metres. The
        // midpoint of the extremes keeps the largest fine remainder as small as it can be.
        const double m = o.hasPr ? o.pr : (o.hasPh ? o.ph * kLight / o.frequency : NAN);
        if (std::isnan(m)) continue;
        lo = std::min(lo, m), hi = std::max(hi, m);
    }
    if (lo > hi) return f;
    // The range in units of 2^-10 ms, split into whole milliseconds and the rest: 77.5 ms gives
    // 79360, so 77 and 512.
    const long long rough = std::llround((lo + hi) / 2 / kMsToM * 1024.0);
    if (rough < 0 || rough >= 255 * 1024) return f;
    f.roughInt = static_cast<unsigned>(rough / 1024);
    f.roughMod = static_cast<unsigned>(rough % 1024);
    const double roughMs = rough / 1024.0;
    // The rough rate: the first signal's phase-range rate.
    for (const SignalObs& o : s.signals) {
        if (o.hasDp) {
            // The Doppler is positive for an approaching satellite, the range rate negative. 1000
            // Hz on GPS L1 is -190.2937 m/s: -190 goes here and the remaining -0.2937 m/s becomes
            // a fine rate of -2937.
            f.roughRate = std::llround(-o.dp * kLight / o.frequency);
            break;
        }
    }
    for (const SignalObs& o : s.signals) {
        if (!o.hasPr && !o.hasPh) continue;
        Cell c;
        if (o.hasPr) {
            const long long v = std::llround((o.pr / kMsToM - roughMs) * 536870912.0);
            // The fine code reaches 2^-10 ms, about 293 m, to either side of the rough range, and
            // the fine phase below 2^-8 ms, about 1171 m.
            if (v > -524288 && v < 524288) c.finePr = v;
            else ++counts.invalidFineRanges;
        }
        if (o.hasPh) {
            const long long v = std::llround((o.ph * kLight / o.frequency / kMsToM - roughMs) * 2147483648.0);
            if (v > -8388608 && v < 8388608) c.finePh = v;
            else ++counts.invalidFineRanges;
            c.lock = msmLockIndicator(o.lockMs);
            c.half = o.halfCycle ? 1 : 0;
        }
        // Zero means no value in this field, so a measured strength is held at 1 or more; 45 dB-Hz
        // becomes 720.
        if (o.hasSn) c.cnr = static_cast<unsigned>(std::clamp(std::lround(o.sn * 16.0), 1L, 1023L));
        if (o.hasDp && f.roughRate != -8192) {
            const long long v = std::llround((-o.dp * kLight / o.frequency - f.roughRate) * 10000.0);
            if (v > -16384 && v < 16384) c.fineRate = v;
            else ++counts.invalidFineDopplers;
        }
        f.cells.emplace_back(o.kind->msm, c);
    }
    std::sort(f.cells.begin(), f.cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return f;
}

std::vector<std::uint8_t> msm7(int message, std::uint16_t station, std::uint32_t epoch, bool more,
                               const std::vector<SatFields>& sats) {
    std::set<int> signals;
    for (const SatFields& s : sats)
        for (const auto& [sig, c] : s.cells) signals.insert(sig);
    Bits b;
    b.put(static_cast<unsigned>(message), 12);
    b.put(station, 12);
    b.put(epoch, 30);
    b.put(more ? 1 : 0, 1);
    b.put(0, 3);  // IODS
    b.put(0, 7);  // reserved
    b.put(0, 2);  // clock steering
    b.put(0, 2);  // external clock
    b.put(0, 1);  // divergence-free smoothing
    b.put(0, 3);  // smoothing interval
    std::uint64_t satMask = 0;
    // Satellite 1 takes the highest bit, which put sends first. The shift needs ids from 1 to 64,
    // which msm7Frames ensures by its check of the prn.
    for (const SatFields& s : sats) satMask |= 1ULL << (64 - s.id);
    b.put(satMask, 64);
    std::uint32_t sigMask = 0;
    for (int sig : signals) sigMask |= 1u << (32 - sig);
    b.put(sigMask, 32);
    std::vector<const Cell*> cells;
    // The cell mask has a row per satellite and a column per signal in ascending order. The
    // present cells are gathered in the same walk, because a decoder matches the cell fields below
    // to the mask bits by position alone.
    for (const SatFields& s : sats) {
        for (int sig : signals) {
            const auto it = std::find_if(s.cells.begin(), s.cells.end(), [&](const auto& c) { return c.first == sig; });
            b.put(it != s.cells.end() ? 1 : 0, 1);
            if (it != s.cells.end()) cells.push_back(&it->second);
        }
    }
    // Each field is written for all satellites, or all cells, before the next field begins.
    for (const SatFields& s : sats) b.put(s.roughInt, 8);
    for (const SatFields& s : sats) b.put(s.extInfo, 4);
    for (const SatFields& s : sats) b.put(s.roughMod, 10);
    for (const SatFields& s : sats) b.putSigned(s.roughRate, 14);
    for (const Cell* c : cells) b.putSigned(c->finePr, 20);
    for (const Cell* c : cells) b.putSigned(c->finePh, 24);
    for (const Cell* c : cells) b.put(c->lock, 10);
    for (const Cell* c : cells) b.put(c->half, 1);
    for (const Cell* c : cells) b.put(c->cnr, 10);
    for (const Cell* c : cells) b.putSigned(c->fineRate, 15);
    return gnsssim::rtcm3Frame(b.bytes());
}

}  // namespace

unsigned msmLockIndicator(std::uint64_t lockMs) {
    const std::uint64_t t = lockMs;
    if (t < 64) return static_cast<unsigned>(t);
    // From 64 ms on each doubling of the lock time takes 32 steps of twice the resolution before.
    unsigned base = 64;
    std::uint64_t lo = 64;
    // At the top of round k, lo is the start of a range that is twice as long as the one before,
    // and base its first indicator. 100 ms gives 64 + (36 >> 1) = 82, and 200 ms gives 96 + (72 >>
    // 2) = 114; from 67108864 ms on the result is 704.
    for (unsigned k = 1; k <= 20; ++k, base += 32, lo *= 2) {
        if (t < 2 * lo) return base + static_cast<unsigned>((t - lo) >> k);
    }
    return 704;
}

std::vector<std::uint8_t> rtcm1033(std::uint16_t stationId, const std::string& antenna, const std::string& receiver,
                                   const std::string& firmware, const std::string& serial) {
    Bits b;
    b.put(1033, 12);
    b.put(stationId, 12);
    auto text = [&](const std::string& s) {
        // Longer texts are cut to 31 characters, so the length written always matches the
        // characters that follow it.
        const std::size_t n = std::min<std::size_t>(s.size(), 31);
        b.put(n, 8);
        for (std::size_t i = 0; i < n; ++i) b.put(static_cast<unsigned char>(s[i]), 8);
    };
    text(antenna);
    b.put(0, 8);  // antenna setup id
    text("");     // antenna serial number
    text(receiver);
    text(firmware);
    text(serial);
    return gnsssim::rtcm3Frame(b.bytes());
}

std::vector<std::vector<std::uint8_t>> msm7Frames(const Epoch& e, std::uint16_t stationId, int leapSeconds,
                                                  Counts& counts) {
    struct Message {
        int number;
        std::uint32_t epoch;
        std::vector<SatFields> sats;
    };
    std::vector<Message> messages;
    for (const SystemMsm& sys : kSystems) {
        std::vector<SatFields> all;
        for (const SatObs& s : e.sats) {
            if (s.sys != sys.sys || s.prn < 1 || s.prn > 64) continue;
            SatFields f = satFields(s, counts);
            if (f.roughInt == 255 || f.cells.empty()) continue;
            all.push_back(std::move(f));
        }
        std::sort(all.begin(), all.end(), [](const SatFields& a, const SatFields& b) { return a.id < b.id; });
        // Satellites in order, as many to a message as keep satellites times signals within 64.
        std::vector<SatFields> current;
        std::set<int> signals;
        for (SatFields& f : all) {
            std::set<int> with = signals;
            for (const auto& [sig, c] : f.cells) with.insert(sig);
            // The product counts the whole mask, absent cells included. With 5 signals 12
            // satellites make 60; a thirteenth would make 65 and opens a new message, whose signal
            // set starts again from that satellite alone.
            if (!current.empty() && (current.size() + 1) * with.size() > 64) {
                messages.push_back({sys.message, epochField(sys.sys, e, leapSeconds), std::move(current)});
                current.clear();
                with.clear();
                for (const auto& [sig, c] : f.cells) with.insert(sig);
            }
            signals = std::move(with);
            current.push_back(std::move(f));
        }
        if (!current.empty()) messages.push_back({sys.message, epochField(sys.sys, e, leapSeconds), std::move(current)});
    }
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        frames.push_back(msm7(messages[i].number, stationId, messages[i].epoch, i + 1 < messages.size(), messages[i].sats));
        ++counts.baseMessages;
        for (const SatFields& s : messages[i].sats) counts.baseCells += static_cast<int>(s.cells.size());
    }
    return frames;
}

}  // namespace rtkpair
