// Observation messages of RTCM 10403.3: legacy GPS and GLONASS (1001-1004, 1009-1012), the
// Multiple Signal Messages MSM1-MSM7 of every system, and the GLONASS biases of 1230.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

namespace {

constexpr double kLightSpeed = 299792458.0;                 // m/s
constexpr double kLightMs = kLightSpeed / 1000.0;           // m per ms
constexpr double kGlonassModulus = 2.0 * kLightMs;          // legacy and MSM ambiguity unit of GLONASS
constexpr std::uint32_t kBdsWeekMs = 604800000u;
// Lowest value of the 20-bit phase field, sent when there is no phase. The next constant is the
// same for the 14-bit L2 range difference.
constexpr int kLegacyPhaseInvalid = -524288;
constexpr int kLegacyL2Invalid = -8192;

// These numbers go into RawSatellite::system as they stand, so renumbering them changes what the
// client receives.
enum : int { kGps = 0, kGlonass = 1, kSbas = 2, kGalileo = 3, kBeidou = 4, kQzss = 5, kNavic = 6 };

// tSvType of the MSM groups 107x to 113x.
constexpr int kMsmSystems[7] = {kGps, kGlonass, kGalileo, kSbas, kQzss, kBeidou, kNavic};

struct Candidate {
    unsigned char id;
    float shift;
};
// One delivered band with the MSM signal IDs that can fill it, in order of preference. Only the
// first count candidates are in use; the rest of the five are zero.
struct SlotRule {
    int band;
    Candidate candidates[5];
    int count;
};
struct SystemRules {
    const SlotRule* slots;
    int count;
};

// Order matters twice: within a row the first ID present wins, and the first row that yields a
// pseudorange becomes the satellite's reference signal in decode_MSM. With IDs 2, 3 and 4 present,
// band 0 takes 2 and band 1 takes 4, while 3 is dropped.
constexpr SlotRule kGpsSlots[] = {
    {0, {{2, 0}}, 1},
    {1, {{4, 0.25f}, {3, 0.25f}}, 2},
    {2, {{10, 0}, {9, 0}}, 2},
    {3, {{17, -0.25f}, {16, -0.25f}, {15, -0.25f}}, 3},
    {4, {{24, 0}, {22, 0}, {23, 0}}, 3},
};
constexpr SlotRule kGlonassSlots[] = {
    {0, {{2, 0}}, 1},
    {1, {{3, 0.25f}}, 1},
    {3, {{8, 0}}, 1},
    {2, {{9, 0.25f}}, 1},
};
constexpr SlotRule kSbasSlots[] = {
    {0, {{2, 0}}, 1},
    {5, {{24, 0}, {22, 0}}, 2},
};
constexpr SlotRule kGalileoSlots[] = {
    {0, {{5, 0}, {4, 0}, {6, 0}, {3, 0}, {2, 0}}, 5},
    {3, {{11, 0}, {9, 0}, {8, 0}, {10, 0}, {12, 0}}, 5},
    {5, {{16, 0}, {14, 0}, {15, 0}}, 3},
    {6, {{20, 0}, {18, 0}, {19, 0}}, 3},
    {4, {{24, 0}, {22, 0}, {23, 0}}, 3},
};
constexpr SlotRule kBeidouSlots[] = {
    {0, {{4, 0}, {2, 0}, {3, 0}}, 3},
    {4, {{10, 0}, {8, 0}, {9, 0}}, 3},
    {3, {{16, 0}, {14, 0}, {15, 0}}, 3},
    {5, {{24, 0}, {22, 0}, {23, -0.25f}}, 3},
    {2, {{25, 0}}, 1},
    {1, {{32, 0}, {30, 0}, {31, 0}}, 3},
};
// The shift of IDs 16 and 17 is only a base value; decode_MSM adds _settings.qzssL2cPhaseShift to
// it.
constexpr SlotRule kQzssSlots[] = {
    {0, {{2, 0}}, 1},
    {3, {{17, -0.5f}, {16, -0.5f}, {15, 0}}, 3},
    {4, {{24, 0}, {22, 0}, {23, 0}}, 3},
};
constexpr SlotRule kNavicSlots[] = {
    {0, {{22, 0}}, 1},
};

// The counts are written by hand and must match the rows of the tables above. An unknown system
// gets no rows, so getSigList returns 0 for it.
SystemRules rulesOf(int system) {
    switch (system) {
        case kGps: return {kGpsSlots, 5};
        case kGlonass: return {kGlonassSlots, 4};
        case kSbas: return {kSbasSlots, 2};
        case kGalileo: return {kGalileoSlots, 5};
        case kBeidou: return {kBeidouSlots, 6};
        case kQzss: return {kQzssSlots, 3};
        case kNavic: return {kNavicSlots, 1};
        default: return {nullptr, 0};
    }
}

// ID 1 is the top bit and ID 32 the lowest. The range test comes first because ID 0 would shift a
// 32-bit value by 32, which is undefined.
bool present(unsigned mask, int id) {
    return id >= 1 && id <= 32 && ((mask >> (32 - id)) & 1u) != 0;
}

// A satellite owns signalCount consecutive entries of raw.sigs, starting at firstSignal. From its
// second entry on, the printed range is a difference from the first signal, not a range of its
// own.
void printRecords(const RTCM3_Decoder::RawData& raw) {
    for (int i = 0; i < raw.satCount; ++i) {
        const auto& s = raw.sats[i];
        std::printf("    sv=%3d  sys=%d", s.svNumber, s.system);
        if (s.system == kGlonass) std::printf("  fn=%2d", s.glnChannel);
        std::printf("\n");
        for (unsigned k = 0; k < s.signalCount; ++k) {
            const auto& g = raw.sigs[s.firstSignal + static_cast<int>(k)];
            std::printf("      id=%2d  pr=%13.3f  ph=%10.4f  sh=%5.2f  cn=%3d\n", g.signalId, g.pseudorange, g.phase,
                        g.phaseShift, g.cnr);
        }
    }
}

}  // namespace

// Picks at most one signal per band for one satellite. sigIndex is a position in signalIds, not an
// ID, and cellIndex stays -1 until decode_MSM looks up the cell. The limit of 8 is the size of the
// caller's array.
int RTCM3_Decoder::getSigList(int system, unsigned presentMask, const unsigned char* signalIds, int signalCount,
                              SlotData* slots) {
    const SystemRules rules = rulesOf(system);
    int filled = 0;
    for (int k = 0; k < rules.count && filled < 8; ++k) {
        const SlotRule& rule = rules.slots[k];
        for (int c = 0; c < rule.count; ++c) {
            const int at = checkSigCode(signalIds, signalCount, presentMask, rule.candidates[c].id);
            if (at < 0) {
                continue;
            }
            slots[filled].sigIndex = at;
            slots[filled].cellIndex = -1;
            slots[filled].band = rule.band;
            slots[filled].phaseShift = rule.candidates[c].shift;
            ++filled;
            break;
        }
    }
    return filled;
}

// Both sat and sig are positions in the message's lists, not identifiers. The result also indexes
// the fine range, fine phase and signal strength arrays, which are filled in the same cell order.
int RTCM3_Decoder::getSigIndex(const cellElm* cells, int count, int sat, int sig) {
    for (int i = 0; i < count; ++i) {
        if (cells[i].sat == sat && cells[i].sig == sig) {
            return i;
        }
    }
    return -1;
}

int RTCM3_Decoder::findSignal(const unsigned char* list, int count, unsigned char id) {
    for (int i = 0; i < count; ++i) {
        if (list[i] == id) {
            return i;
        }
    }
    return -1;
}

int RTCM3_Decoder::checkSigCode(const unsigned char* list, int count, unsigned presentMask, int id) {
    if (!present(presentMask, id)) {
        return -1;
    }
    return findSignal(list, count, static_cast<unsigned char>(id));
}

// The client still learns whether more messages of the epoch follow, but only if the header was
// read far enough for that bit to be real.
void RTCM3_Decoder::obsOverrun(int stationId, bool headerRead, bool multiple) {
    ++_decodeErrors;
    if (headerRead && _client != nullptr) {
        _client->updateMultiFlag(stationId, multiple, _port);
    }
}

int RTCM3_Decoder::beginObservations() {
    startReader();
    const int station = static_cast<int>(_reader.read_u(12));
    _refId = static_cast<std::int16_t>(station);
    printHeader();
    // The decoders rely on cleared records: they skip absent fields, OR into valid and increment
    // signalCount. Without the reset, values of the previous message would show through.
    _rawData = RawData{};
    _rawData.refId = static_cast<std::int16_t>(station);
    return station;
}

int RTCM3_Decoder::decode_Obs(int m) {
    const bool glonass = m >= 1009;
    const bool dual = m == 1003 || m == 1004 || m == 1011 || m == 1012;
    const bool extended = m % 2 == 0;
    const int station = beginObservations();
    RawData& raw = _rawData;
    raw.time = static_cast<std::int32_t>(_reader.read_u(glonass ? 27 : 30));
    const unsigned sync = _reader.read_u(1);
    const bool headerRead = !_reader.error;
    const unsigned satellites = _reader.read_u(5);
    const unsigned smoothing = _reader.read_u(4);
    // Bit 0 is the multiple message flag, bit 1 GLONASS, bits 2 to 5 the smoothing, and bit 6
    // tells that msAmbiguity was sent. Message 1012 with sync 1 and no smoothing gives 0x43.
    // decode_MSM keeps this layout and adds bit 7.
    raw.flags = static_cast<std::uint8_t>(sync | (glonass ? 2u : 0u) | smoothing << 2 | (extended ? 0x40u : 0u));
    if (diagnostics()) {
        std::printf("\n  time=%9d  tot=%2u  multi=%u\n", raw.time, satellites, sync);
    }
    int sigCount = 0;
    int satCount = 0;
    for (unsigned n = 0; n < satellites && !_reader.error; ++n) {
        if (sigCount == kMaxRawSigs) {
            if (diagnostics()) std::printf("$$ERROR Obs count > max cnt=%zu max=%u!!!\n", std::size_t(sigCount), 64u);
            break;
        }
        RawSatellite& sat = raw.sats[satCount];
        const unsigned id = _reader.read_u(6);
        sat.svNumber = static_cast<std::uint8_t>(id);
        sat.system = glonass ? kGlonass : kGps;
        unsigned code = 0;
        if (glonass) {
            code = _reader.read_u(1);
            sat.glnChannel = static_cast<std::int8_t>(static_cast<int>(_reader.read_u(5)) - 7);
        } else {
            // SBAS satellites share the GPS messages under the IDs 40 to 58, which become 120 to
            // 138.
            if (id >= 40 && id <= 58) {
                sat.svNumber = static_cast<std::uint8_t>(id + 80);
                sat.system = kSbas;
            }
            code = _reader.read_u(1);
        }
        sat.firstSignal = sigCount;
        RawSignal& l1 = raw.sigs[sigCount];
        // The legacy code bit is turned into the IDs and bands of the MSM slot tables, so the
        // client sees one numbering: GPS code 1 becomes ID 4 in band 1.
        l1.signalId = static_cast<std::uint8_t>(code == 0 ? 2 : (glonass ? 3 : 4));
        l1.band = static_cast<std::int32_t>(code);
        l1.satIndex = satCount;
        // The field holds what is left of the range in metres after whole units of 1 ms of light
        // travel, or 2 ms for GLONASS. Only the extended messages send the number of units, as
        // msAmbiguity.
        l1.pseudorange = _reader.read_u(glonass ? 25 : 24) * 0.02;
        l1.valid = 1;
        // The phase arrives as a difference from the L1 pseudorange in steps of 0.5 mm. In valid,
        // bit 0 stands for the range and bit 1 for the phase.
        const int phase = _reader.read_s(20);
        if (phase != kLegacyPhaseInvalid) {
            l1.phase = phase * 0.0005;
            l1.valid |= 2;
        }
        l1.lockIndicator = static_cast<std::uint8_t>(_reader.read_u(7));
        if (extended) {
            sat.msAmbiguity = static_cast<std::uint8_t>(_reader.read_u(glonass ? 7 : 8));
            l1.cnr = static_cast<std::uint8_t>(_reader.read_u(8));
        }
        ++sigCount;
        sat.signalCount = 1;
        ++satCount;
        if (!dual) {
            continue;
        }
        // The L2 fields take up their bits even when L2 is missing, so all of them are read before
        // either skip.
        const unsigned code2 = _reader.read_u(2);
        const int difference = _reader.read_s(14);
        const int phase2 = _reader.read_s(20);
        const unsigned lock2 = _reader.read_u(7);
        const unsigned cnr2 = extended ? _reader.read_u(8) : 0;
        if (difference == kLegacyL2Invalid) {
            continue;
        }
        // SBAS sends no L2; bases that list SBAS satellites in 1003/1004 leave its fields zero.
        if (sat.system == kSbas && code2 == 0 && difference == 0 && phase2 == 0 && lock2 == 0 && cnr2 == 0) {
            continue;
        }
        if (sigCount == kMaxRawSigs) {
            if (diagnostics()) std::printf("$$ERROR Obs count > max cnt=%zu max=%u!!!\n", std::size_t(sigCount), 64u);
            break;
        }
        RawSignal& l2 = raw.sigs[sigCount];
        l2.signalId = static_cast<std::uint8_t>(code2 == 0 ? 8 : (glonass ? 9 : 10));
        l2.band = code2 == 0 ? 3 : 2;
        l2.satIndex = satCount - 1;
        l2.pseudorange = difference * 0.02;
        l2.valid = 1;
        if (phase2 != kLegacyPhaseInvalid) {
            l2.phase = phase2 * 0.0005;
            l2.valid |= 2;
        }
        l2.lockIndicator = static_cast<std::uint8_t>(lock2);
        l2.cnr = static_cast<std::uint8_t>(cnr2);
        ++sigCount;
        sat.signalCount = 2;
    }
    // A message that ran short delivers no observations at all, not even for the satellites that
    // were read completely.
    if (_reader.error) {
        obsOverrun(station, headerRead, sync != 0);
        return 0;
    }
    raw.satCount = static_cast<std::uint8_t>(satCount);
    if (diagnostics()) printRecords(raw);
    if (_client != nullptr) {
        _client->updateRtkData(raw, _port);
    }
    return 1;
}

namespace {

// The fields of one MSM message, read before any record is made.
struct MsmFields {
    int satCount = 0;
    int sigCount = 0;
    int cellCount = 0;
    unsigned char satIds[64] = {};
    unsigned char sigIds[32] = {};
    // Same bit layout as the signal mask of the message, but for one satellite: ID 1 is bit 31.
    unsigned presence[64] = {};
    RTCM3_Decoder::cellElm cells[64];
    unsigned wholeMs[64] = {};
    unsigned extended[64] = {};
    unsigned rough[64] = {};
    int finePr[64] = {};
    int finePh[64] = {};
    unsigned cnr[64] = {};
};

}  // namespace

int RTCM3_Decoder::decode_MSM(int m) {
    const int type = m % 10;
    if (type < 1 || type > 7) {
        return 0;
    }
    // 1074 gives group 0, GPS, and 1127 gives group 5, BeiDou. A number outside the seven groups
    // leaves -1, which is acted on only after the multiple message bit has been read.
    const int group = m / 10 - 107;
    const int system = group >= 0 && group < 7 ? kMsmSystems[group] : -1;
    const int station = beginObservations();
    RawData& raw = _rawData;
    std::uint32_t time = _reader.read_u(30);
    unsigned day = 0;
    // GLONASS packs the day of the week into the top 3 of the 30 bits and the milliseconds of the
    // day into the lower 27.
    if (system == kGlonass) {
        day = time >> 27;
        time &= 0x7FFFFFFu;
    } else if (system == kBeidou) {
        // 604 800 000 itself stays: the client reads it as the end of the week.
        time += 14000;
        // The added 14 s turn BeiDou time into GPS time, which can pass the end of the week: 604
        // 790 000 becomes 604 804 000 and wraps to 4 000.
        if (time > kBdsWeekMs) time -= kBdsWeekMs;
    }
    raw.time = static_cast<std::int32_t>(time);
    const unsigned multiple = _reader.read_u(1);
    const bool headerRead = !_reader.error;
    if (system < 0) {
        if (!headerRead) {
            ++_decodeErrors;
            return 0;
        }
        if (diagnostics()) std::printf("$$msm unknown sys. MultiFlag=%i\n", static_cast<int>(multiple));
        if (_client != nullptr) _client->updateMultiFlag(station, multiple != 0, _port);
        return 0;
    }
    const unsigned iods = _reader.read_u(3);
    _reader.read_u(7);
    const unsigned clockSteering = _reader.read_u(2);
    const unsigned externalClock = _reader.read_u(2);
    const unsigned smoothingOn = _reader.read_u(1);
    const unsigned smoothingInterval = _reader.read_u(3);
    const std::uint64_t satMask = static_cast<std::uint64_t>(_reader.read_u(32)) << 32 | _reader.read_u(32);
    const unsigned sigMask = _reader.read_u(32);
    if (_reader.error) {
        obsOverrun(station, headerRead, multiple != 0);
        return 0;
    }
    if (diagnostics()) {
        std::printf("  iods=%d  clocksteer=%d  extclock=%d  smooth=%d  smoothint=%d\n", iods, clockSteering,
                    externalClock, smoothingOn, smoothingInterval);
    }
    MsmFields f;
    for (int id = 1; id <= 64; ++id) {
        if ((satMask >> (64 - id)) & 1u) f.satIds[f.satCount++] = static_cast<unsigned char>(id);
    }
    for (int id = 1; id <= 32; ++id) {
        if ((sigMask >> (32 - id)) & 1u) f.sigIds[f.sigCount++] = static_cast<unsigned char>(id);
    }
    // A message without satellites can still end an epoch, so its multiple message flag is passed
    // on.
    if (f.satCount == 0) {
        if (diagnostics()) {
            if (multiple) {
                std::printf("$$ error: in mask is not SVs! (satMask=<%lx>) MultiFlag=%i\n", 0ul, 1);
            } else {
                std::printf("$$msm has not SV!. MultiFlag=%i\n", 0);
            }
        }
        if (_client != nullptr) _client->updateMultiFlag(station, multiple != 0, _port);
        return 0;
    }
    if (f.sigCount == 0) {
        return 0;
    }
    // The per-cell arrays have 64 entries, so the product is checked before any cell is stored: 12
    // satellites with 5 signals pass, 13 with 5 do not.
    if (f.satCount * f.sigCount > 64) {
        if (diagnostics()) std::printf("$$Error in cellDim=%i !!!\n", f.satCount * f.sigCount);
        return 0;
    }
    for (int i = 0; i < f.satCount; ++i) {
        for (int j = 0; j < f.sigCount; ++j) {
            if (_reader.read_u(1) == 0) continue;
            f.cells[f.cellCount].sat = static_cast<std::uint8_t>(i);
            f.cells[f.cellCount].sig = static_cast<std::uint8_t>(j);
            ++f.cellCount;
            f.presence[i] |= 1u << (32 - f.sigIds[j]);
        }
    }
    const bool withWholeMs = type >= 4;
    const bool withExtras = type == 5 || type == 7;
    const bool fine = type >= 6;
    // From here the data is stored field by field: one field for all satellites or cells, then the
    // next. Fields that are not kept must still be read at their exact width, or the following
    // ones would be misaligned.
    if (withWholeMs) {
        for (int i = 0; i < f.satCount; ++i) f.wholeMs[i] = _reader.read_u(8);
    }
    if (withExtras) {
        for (int i = 0; i < f.satCount; ++i) f.extended[i] = _reader.read_u(4);
    }
    for (int i = 0; i < f.satCount; ++i) f.rough[i] = _reader.read_u(10);
    if (withExtras) {
        for (int i = 0; i < f.satCount; ++i) _reader.read_u(14);
    }
    // The lowest value of each field width means "not available". It is also filled in for a field
    // that the message type does not send, so the later tests need a single comparison.
    const int prInvalid = fine ? -524288 : -16384;
    const int phInvalid = fine ? -8388608 : -2097152;
    const bool withPr = type != 2;
    const bool withPh = type >= 2;
    for (int c = 0; c < f.cellCount; ++c) f.finePr[c] = withPr ? _reader.read_s(fine ? 20 : 15) : prInvalid;
    for (int c = 0; c < f.cellCount; ++c) f.finePh[c] = withPh ? _reader.read_s(fine ? 24 : 22) : phInvalid;
    if (withPh) {
        for (int c = 0; c < f.cellCount; ++c) _reader.read_u(fine ? 10 : 4);
        for (int c = 0; c < f.cellCount; ++c) _reader.read_u(1);
    }
    if (type >= 4) {
        for (int c = 0; c < f.cellCount; ++c) f.cnr[c] = _reader.read_u(fine ? 10 : 6);
    }
    if (withExtras) {
        for (int c = 0; c < f.cellCount; ++c) _reader.read_u(15);
    }
    if (_reader.error) {
        obsOverrun(station, headerRead, multiple != 0);
        return 0;
    }

    raw.flags = static_cast<std::uint8_t>(0x80u | multiple | (system == kGlonass ? 2u : 0u) | smoothingInterval << 2 |
                                          smoothingOn << 5 | (withWholeMs ? 0x40u : 0u));
    // The raw units are binary fractions of a millisecond, turned into metres here. A range step
    // is about 17.9 mm in MSM1 to MSM5 and about 0.56 mm in MSM6 and MSM7.
    const double prScale = (fine ? std::ldexp(1.0, -29) : std::ldexp(1.0, -24)) * kLightMs;
    const double phScale = (fine ? std::ldexp(1.0, -31) : std::ldexp(1.0, -29)) * kLightMs;
    const double modulus = system == kGlonass ? kGlonassModulus : kLightMs;
    int satCount = 0;
    int sigCount = 0;
    bool full = false;
    for (int i = 0; i < f.satCount && !full; ++i) {
        if (satCount == kMaxRawSats) {
            if (diagnostics()) std::printf("$$ERROR SV count > max cnt=%zu max=%u!!!\n", std::size_t(satCount), 31u);
            break;
        }
        unsigned sv = f.satIds[i];
        if (system == kSbas) sv += 119;
        // ID 1 becomes 193. ID 64 would be 256, which does not fit the byte; it wraps to 0 and is
        // left out.
        if (system == kQzss) {
            sv = (sv + 192) % 256;
            if (sv == 0) continue;
        }
        RawSatellite& sat = raw.sats[satCount];
        sat.svNumber = static_cast<std::uint8_t>(sv);
        sat.system = system;
        sat.firstSignal = sigCount;
        // Values 0 to 13 stand for the channels -7 to 6; higher ones leave the channel at its
        // cleared value.
        if (system == kGlonass && withExtras && f.extended[i] < 14) {
            sat.glnChannel = static_cast<std::int8_t>(static_cast<int>(f.extended[i]) - 7);
        }
        const int index = satCount++;
        // 255 marks a missing range. The satellite record stays, but without signals.
        if (withWholeMs && f.wholeMs[i] == 255) {
            continue;
        }
        // Both parts are brought to units of 1/1024 ms: 70 ms and a rough part of 512 give 72192,
        // which is 0.0705 s or 21135368.289 m. Without whole milliseconds the range is known only
        // modulo 1 ms.
        const double r = (withWholeMs ? f.wholeMs[i] * 1024.0 : 0.0) + f.rough[i];
        const double w = r / 1024000.0 * kLightSpeed;
        SlotData slots[8];
        const int slotCount = getSigList(system, f.presence[i], f.sigIds, f.sigCount, slots);
        int recordOf[8];
        for (int k = 0; k < slotCount; ++k) {
            slots[k].cellIndex = getSigIndex(f.cells, f.cellCount, i, slots[k].sigIndex);
            const unsigned char id = f.sigIds[slots[k].sigIndex];
            if (system == kQzss && (id == 16 || id == 17)) slots[k].phaseShift += _settings.qzssL2cPhaseShift;
            recordOf[k] = -1;
        }
        // Two passes are needed because the phases are expressed against the first signal's range,
        // which is known only after this loop. A signal without a valid pseudorange gets no
        // record, and its phase is dropped with it.
        for (int k = 0; k < slotCount; ++k) {
            const int c = slots[k].cellIndex;
            if (c < 0 || f.finePr[c] == prInvalid) continue;
            if (sigCount == kMaxRawSigs) {
                if (diagnostics()) std::printf("$$ERROR Obs count > max cnt=%zu max=%u!!!\n", std::size_t(sigCount), 64u);
                full = true;
                break;
            }
            RawSignal& g = raw.sigs[sigCount];
            g.signalId = f.sigIds[slots[k].sigIndex];
            g.band = slots[k].band;
            g.satIndex = index;
            g.pseudorange = w + f.finePr[c] * prScale;
            g.valid = 1;
            recordOf[k] = sigCount++;
            ++sat.signalCount;
        }
        if (sat.signalCount == 0) continue;
        RawSignal& first = raw.sigs[sat.firstSignal];
        // The full range is kept because the other ranges and the phases are taken relative to it,
        // not to the reduced value. For GPS, 21135368.289 m leaves 149896.229 m and an ambiguity
        // of 70; for GLONASS the same remainder comes with 35.
        const double q = first.pseudorange;
        if (withWholeMs) {
            // A range below zero (a negative fine part on 0 ms) or beyond the byte has no
            // whole-millisecond count to take off: it stays as sent.
            const double whole = std::clamp(std::floor(q / modulus), 0.0, 255.0);
            first.pseudorange = q - whole * modulus;
            sat.msAmbiguity = static_cast<std::uint8_t>(whole);
        }
        for (unsigned k = 1; k < sat.signalCount; ++k) raw.sigs[sat.firstSignal + static_cast<int>(k)].pseudorange -= q;
        for (int k = 0; k < slotCount; ++k) {
            if (recordOf[k] < 0) continue;
            RawSignal& g = raw.sigs[recordOf[k]];
            const int c = slots[k].cellIndex;
            if (f.finePh[c] != phInvalid) {
                g.phase = w + f.finePh[c] * phScale - q;
                g.phaseShift = slots[k].phaseShift;
                g.valid |= 2;
            }
            // Zero means no strength was sent. The output counts quarters of a dB-Hz: 45 dB-Hz
            // arrives as 720 in MSM6 and MSM7 or as 45 in MSM4 and MSM5, and leaves as 180 either
            // way.
            if (f.cnr[c] != 0) {
                // 1023 would round to 256, which the byte would carry as 0 (absent).
                g.cnr = fine ? static_cast<std::uint8_t>(std::min(255, static_cast<int>(0.25 + f.cnr[c] / 4.0)))
                             : static_cast<std::uint8_t>(f.cnr[c] * 4);
            }
        }
    }
    raw.satCount = static_cast<std::uint8_t>(satCount);
    if (diagnostics()) {
        std::printf("\n  time=%9d  tot=%2d  multi=%d", raw.time, satCount, static_cast<int>(multiple));
        if (system == kGlonass) std::printf("  day=%d", day);
        std::printf("\n");
        printRecords(raw);
    }
    if (_client != nullptr) {
        _client->updateRtkData(raw, _port);
    }
    return 1;
}

int RTCM3_Decoder::decode_GlnBias() {
    startReader();
    _refId = static_cast<std::int16_t>(_reader.read_u(12));
    printHeader();
    const unsigned indicator = _reader.read_u(1);
    _reader.read_u(3);
    const unsigned mask = _reader.read_u(4);
    double bias[4];
    for (int k = 0; k < 4; ++k) {
        bias[k] = RTCM3_GLN_BIAS::kAbsent;
        // Only biases whose mask bit is set occupy 16 bits in the stream. Mask 0b1001 reads two
        // values, for bias[0] and bias[3], and the others stay kAbsent, as does one sent as
        // -32768. A raw 50 gives 1.0 m.
        if ((mask >> (3 - k)) & 1u) {
            const int v = _reader.read_s(16);
            if (v != -32768) bias[k] = v * 0.02;
        }
    }
    if (!readerOk()) {
        return 0;
    }
    if (diagnostics()) {
        std::printf("\n  ind=%d  mask=%d  ca=%7.2f  p1=%7.2f  l2c=%7.2f  p2=%7.2f\n", indicator, mask, bias[0], bias[1],
                    bias[2], bias[3]);
    }
    return 1;
}
