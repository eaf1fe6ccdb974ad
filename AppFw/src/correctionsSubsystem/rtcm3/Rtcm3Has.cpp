// Galileo HAS messages wrapped in RTCM 3 message 4081.
#include <bitset>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "correctionsSubsystem/rtcm3/Rtcm3Records.h"

namespace {

using HasMask = RTCM3_Decoder::SsrRecords::HasMask;

// One bit per block, tested against the 6-bit flags field in decode_HAS_body. The blocks lie in
// the stream in the order of these bits, highest first, so flags 0x28 means a mask block followed
// directly by a full clock block.
constexpr unsigned kFlagMask = 0x20, kFlagOrbit = 0x10, kFlagClockFull = 0x08, kFlagClockSubset = 0x04,
                   kFlagCodeBias = 0x02, kFlagPhaseBias = 0x01;

// HAS signal index to the delivered signal identifier: GPS 0..13, Galileo from entry 14.
constexpr std::uint8_t hasTrackIdToSsr[29] = {0, 0, 0, 0, 2, 2, 11, 11, 11, 5, 0, 15, 15, 15,
                                              3, 3, 2, 7, 7, 13, 10, 10, 10, 0, 0, 0, 17, 17, 17};

int svTypeOf(unsigned gnss) {
    return gnss == 2 ? SV_GALILEO : SV_GPS;
}

// The range checks keep the table index inside its 29 entries: Galileo index 3 reads entry 17,
// index 14 the last one, 28. An index past a system's part of the table is handed on unchanged.
std::uint8_t signalId(unsigned gnss, int s) {
    if (gnss == 0 && s <= 13) return hasTrackIdToSsr[s];
    if (gnss == 2 && s <= 14) return hasTrackIdToSsr[14 + s];
    return static_cast<std::uint8_t>(s);
}

int bitsSet(std::uint64_t v) {
    return static_cast<int>(std::bitset<64>(v).count());
}

int satCount(const HasMask& m, unsigned gnss) {
    return bitsSet(m.satMask[gnss] & 0xFFFFFFFFFFull);
}

// Signal indices of mask satellite k of a system, in list order.
int satSignals(const HasMask& m, unsigned gnss, int k, int* out) {
    // One entry for every bit of the 16-bit signal mask. Bit 15 stands for index 0, so a mask of
    // 0x9000 gives the list 0, 3.
    int list[16];
    int n = 0;
    for (int bit = 15; bit >= 0; --bit) {
        if (m.sigMask[gnss] >> bit & 1u) list[n++] = 15 - bit;
    }
    // Without cell masks every satellite of the system carries every listed signal, and whatever
    // cellMask still holds from an earlier message is ignored.
    if (!m.cellFlag[gnss]) {
        for (int i = 0; i < n; ++i) out[i] = list[i];
        return n;
    }
    int count = 0;
    for (int i = 0; i < n; ++i) {
        // The cell mask was read as an n-bit number, so the first signal sits in bit n - 1. With
        // three signals, 0b101 picks list[0] and list[2].
        if (m.cellMask[gnss][k] >> (n - 1 - i) & 1u) out[count++] = list[i];
    }
    return count;
}

template <class Rec>
void hasHeader(Rec& rec, const RTCM3_Decoder::HAS_MT1_HEADER& h) {
    // Only the SSR_HEADER part is replaced. The records live in _ssr and are reused for each
    // system, so satellite entries keep their old content; the zero count is what takes them out
    // of use.
    static_cast<RTCM3_Decoder::SSR_HEADER&>(rec) = RTCM3_Decoder::SSR_HEADER();
    rec.epochTime = h.timeOfHour;
    rec.numSat = 0;
}

// C0 of the mask satellites whose subset bit is set; -4096 leaves a satellite out.
void readClocks(BitReader& r, RTCM3_Decoder::SSR_CLOCK_CORR& rec, const SV_ID* sats, int n, std::uint64_t subset,
                int multiplier) {
    rec.runningCount = 0;
    rec.messageNumber = 0;
    for (int k = 0; k < n; ++k) {
        // A satellite outside the subset has no bits in the stream, so nothing may be read for it.
        // The first satellite has the highest of the n bits.
        if (!(subset >> (n - 1 - k) & 1u)) continue;
        const int c0 = r.read_s(13);
        if (c0 == -4096) continue;
        RTCM3_Decoder::SSR_CLOCK_SAT& c = rec.sat[rec.numSat++];
        c = RTCM3_Decoder::SSR_CLOCK_SAT();
        c.sat = static_cast<std::int8_t>(sats[k].number);
        // The multiplier, 1 to 4, widens the range at the cost of resolution: a raw 100 with
        // multiplier 2 gives 0.5.
        c.c0 = c0 * 0.0025 * multiplier;
    }
}

}  // namespace

// Bit 39 is satellite 1 and bit 0 satellite 40, so 0x8000000001 yields 1 and 40. The caller's
// array needs room for 40 entries. Cell masks, subsets and corrections all count satellites in
// this ascending order.
int RTCM3_Decoder::HAS_svmask2sat(unsigned long long mask, unsigned gnssId, SV_ID* out) const {
    if (gnssId != 0 && gnssId != 2) {
        return 0;
    }
    int n = 0;
    for (int j = 1; j <= 40; ++j) {
        if (mask >> (40 - j) & 1u) {
            out[n].system = svTypeOf(gnssId);
            out[n].number = static_cast<std::int16_t>(j);
            ++n;
        }
    }
    return n;
}

int RTCM3_Decoder::decode_HAS() {
    startReader();
    return decode_HAS_body();
}

int RTCM3_Decoder::decode_HAS_body() {
    HAS_MT1_HEADER h;
    h.timeOfHour = _reader.read_u(12);
    h.flags = static_cast<std::uint8_t>(_reader.read_u(6));
    _reader.read_u(4);
    h.maskId = static_cast<std::uint8_t>(_reader.read_u(5));
    h.iodSetId = static_cast<std::uint8_t>(_reader.read_u(5));
    // The mask block has to be decoded first because it defines the satellites and signals for
    // which the later blocks merely list values.
    if ((h.flags & kFlagMask) && decode_HAS_MASK(h) == 0) {
        return 0;
    }
    const HasMask& m = _ssr->has;
    // The mask outlives its message: a message without a mask block is decoded with the stored
    // one, provided the IDs agree. Under another mask the values would be counted wrongly and
    // given to the wrong satellites.
    if (!m.valid || m.maskId != h.maskId) {
        return 0;
    }
    // Blocks carry no length, so the next one is found only by reading this one to its end; a
    // failed block therefore ends the message. Systems delivered before the failure stay
    // delivered.
    if ((h.flags & kFlagOrbit) && !decode_HAS_ORBIT(h)) return 0;
    if ((h.flags & kFlagClockFull) && !decode_HAS_CLOCK(h)) return 0;
    if ((h.flags & kFlagClockSubset) && !decode_HAS_CLOCK_SUBSET(h)) return 0;
    if ((h.flags & kFlagCodeBias) && !decode_HAS_CODE_BIASES(h)) return 0;
    if (h.flags & kFlagPhaseBias) decode_HAS_PHASE_BIASES(h);
    return 1;
}

int RTCM3_Decoder::decode_HAS_MASK(const HAS_MT1_HEADER& h) {
    HasMask& m = _ssr->has;
    const unsigned nsys = _reader.read_u(4);
    if (nsys > 3) {
        m.valid = 0;
        m.numSys = 0;
        return 0;
    }
    m.numSys = 0;
    for (unsigned i = 0; i < nsys; ++i) {
        const unsigned gnss = _reader.read_u(4);
        if (gnss != 0 && gnss != 2) {
            return 0;
        }
        m.gnss[i] = static_cast<std::uint8_t>(gnss);
        m.satMask[gnss] = static_cast<std::uint64_t>(_reader.read_u(8)) << 32 | _reader.read_u(32);
        m.sigMask[gnss] = static_cast<std::uint16_t>(_reader.read_u(16));
        m.cellFlag[gnss] = static_cast<std::uint8_t>(_reader.read_u(1));
        if (m.cellFlag[gnss]) {
            const int nsig = bitsSet(m.sigMask[gnss]);
            const int nsat = satCount(m, gnss);
            for (int k = 0; k < nsat; ++k) {
                m.cellMask[gnss][k] = static_cast<std::uint16_t>(_reader.read_u(nsig));
            }
        }
        _reader.read_u(3);
        m.numSys = i + 1;
    }
    _reader.read_u(6);
    // The ID is taken over only after the whole block has been read, so later messages cannot
    // match a truncated mask.
    if (!readerOk()) {
        m.valid = 0;
        return 0;
    }
    m.valid = 1;
    m.maskId = h.maskId;
    return 1;
}

int RTCM3_Decoder::decode_HAS_ORBIT(const HAS_MT1_HEADER& h) {
    const HasMask& m = _ssr->has;
    SSR_ORBIT_CORR& rec = _ssr->orbit;
    _reader.read_u(4);
    SV_ID sats[40];
    for (unsigned i = 0; i < m.numSys; ++i) {
        const unsigned gnss = m.gnss[i];
        hasHeader(rec, h);
        rec.datum = 0;
        const int n = HAS_svmask2sat(m.satMask[gnss], gnss, sats);
        for (int k = 0; k < n; ++k) {
            // The issue-of-data field has 10 bits for Galileo and 8 for GPS; a wrong width would
            // shift everything after it.
            const unsigned iod = _reader.read_u(gnss == 2 ? 10 : 8);
            const int radial = _reader.read_s(13);
            const int along = _reader.read_s(12);
            const int cross = _reader.read_s(12);
            // The most negative value of each width marks a missing component, and one is enough
            // to drop the satellite. All four fields are read before the test so that the next
            // satellite starts at the right bit.
            if (radial == -4096 || along == -2048 || cross == -2048) {
                continue;
            }
            SSR_ORBIT_SAT& o = rec.sat[rec.numSat++];
            o = SSR_ORBIT_SAT();
            o.sat = static_cast<std::int8_t>(sats[k].number);
            o.iod = static_cast<std::uint16_t>(iod);
            // The delivered corrections have the opposite sign to the received ones: a radial of
            // 400 becomes -1.0, and so does an along of 125.
            o.radial = radial * -0.0025;
            o.along = along * -0.008;
            o.cross = cross * -0.008;
        }
        // Tested before the delivery, so a system whose data is cut short does not reach the
        // client.
        if (!readerOk()) return 0;
        if (rec.numSat > 0 && _client != nullptr) {
            _client->update_SSR_ORBIT(rec, svTypeOf(gnss));
        }
    }
    return 1;
}

int RTCM3_Decoder::decode_HAS_CLOCK(const HAS_MT1_HEADER& h) {
    const HasMask& m = _ssr->has;
    SSR_CLOCK_CORR& rec = _ssr->clock;
    _reader.read_u(4);
    int multiplier[3] = {1, 1, 1};
    // The multipliers of all systems stand together ahead of the first clock value, hence the
    // separate loop. The 2-bit field 0..3 means 1..4.
    for (unsigned i = 0; i < m.numSys; ++i) {
        multiplier[i] = static_cast<int>(_reader.read_u(2)) + 1;
    }
    SV_ID sats[40];
    for (unsigned i = 0; i < m.numSys; ++i) {
        const unsigned gnss = m.gnss[i];
        hasHeader(rec, h);
        const int n = HAS_svmask2sat(m.satMask[gnss], gnss, sats);
        readClocks(_reader, rec, sats, n, ~0ull, multiplier[i]);
        if (!readerOk()) return 0;
        if (rec.numSat > 0 && _client != nullptr) {
            _client->update_SSR_CLOCK(rec, svTypeOf(gnss));
        }
    }
    return 1;
}

int RTCM3_Decoder::decode_HAS_CLOCK_SUBSET(const HAS_MT1_HEADER& h) {
    const HasMask& m = _ssr->has;
    SSR_CLOCK_CORR& rec = _ssr->clock;
    _reader.read_u(4);
    const unsigned nsub = _reader.read_u(4);
    SV_ID sats[40];
    for (unsigned s = 0; s < nsub; ++s) {
        const unsigned gnss = _reader.read_u(4);
        // The width of the subset is the satellite count of the mask, so a system can be read only
        // if the mask lists it. The test also keeps gnss in range before it indexes satMask.
        bool inMask = false;
        for (unsigned i = 0; i < m.numSys; ++i) inMask = inMask || m.gnss[i] == gnss;
        if (!inMask) break;
        const int multiplier = static_cast<int>(_reader.read_u(2)) + 1;
        const int n = HAS_svmask2sat(m.satMask[gnss], gnss, sats);
        std::uint64_t subset = 0;
        // Four satellites with the bits 1, 0, 1, 0 give 0b1010, for which readClocks reads values
        // for sats[0] and sats[2].
        for (int k = 0; k < n; ++k) subset = subset << 1 | _reader.read_u(1);
        hasHeader(rec, h);
        readClocks(_reader, rec, sats, n, subset, multiplier);
        if (!readerOk()) return 0;
        if (rec.numSat > 0 && _client != nullptr) {
            _client->update_SSR_CLOCK(rec, svTypeOf(gnss));
        }
    }
    return readerOk() ? 1 : 0;
}

int RTCM3_Decoder::decode_HAS_CODE_BIASES(const HAS_MT1_HEADER& h) {
    const HasMask& m = _ssr->has;
    SSR_CODE_BIAS& rec = _ssr->codeBias;
    _reader.read_u(4);
    SV_ID sats[40];
    int signals[16];
    for (unsigned i = 0; i < m.numSys; ++i) {
        const unsigned gnss = m.gnss[i];
        hasHeader(rec, h);
        rec.networkFlag = 0;
        rec.networkId = 0;
        const int n = HAS_svmask2sat(m.satMask[gnss], gnss, sats);
        for (int k = 0; k < n; ++k) {
            // An entry is made even if every bias turns out to be missing; it then goes out with
            // numBiases 0. Items beyond numBiases may be left over from earlier use and mean
            // nothing.
            SSR_CODE_BIAS_SAT& b = rec.sat[rec.numSat++];
            b.sat = static_cast<std::uint8_t>(sats[k].number);
            b.numBiases = 0;
            const int ns = satSignals(m, gnss, k, signals);
            for (int j = 0; j < ns; ++j) {
                const int v = _reader.read_s(11);
                if (v == -1024) continue;
                b.bias[b.numBiases].signal = signalId(gnss, signals[j]);
                b.bias[b.numBiases].bias = v * 0.02;
                ++b.numBiases;
            }
        }
        if (!readerOk()) return 0;
        if (rec.numSat > 0 && _client != nullptr) {
            _client->update_SSR_CODE_BIAS(rec, svTypeOf(gnss));
        }
    }
    return 1;
}

int RTCM3_Decoder::decode_HAS_PHASE_BIASES(const HAS_MT1_HEADER& h) {
    const HasMask& m = _ssr->has;
    SSR_PHASE_BIAS& rec = _ssr->phaseBias;
    _reader.read_u(4);
    SV_ID sats[40];
    int signals[16];
    for (unsigned i = 0; i < m.numSys; ++i) {
        const unsigned gnss = m.gnss[i];
        hasHeader(rec, h);
        rec.dispersiveConsistency = 0;
        rec.mwConsistency = 0;
        rec.networkFlag = 0;
        rec.networkId = 0;
        rec.runningCount = 0;
        rec.messageNumber = 0;
        const int n = HAS_svmask2sat(m.satMask[gnss], gnss, sats);
        for (int k = 0; k < n; ++k) {
            SSR_PHASE_BIAS_SAT& p = rec.sat[rec.numSat++];
            p = SSR_PHASE_BIAS_SAT();
            p.sat = static_cast<std::uint8_t>(sats[k].number);
            const int ns = satSignals(m, gnss, k, signals);
            for (int j = 0; j < ns; ++j) {
                const int v = _reader.read_s(11);
                // The discontinuity bits follow a missing bias too, so they are read before the
                // skip.
                const unsigned disc = _reader.read_u(2);
                if (v == -1024) continue;
                SSR_PHASE_BIAS_ITEM& b = p.bias[p.numBiases++];
                b.signal = signalId(gnss, signals[j]);
                b.integerIndicator = 1;
                b.wideLaneIndicator = 1;
                b.discontinuity = static_cast<std::uint8_t>(disc);
                b.bias = v * 0.01;  // cycles
            }
        }
        if (!readerOk()) return 0;
        if (rec.numSat > 0 && _client != nullptr) {
            _client->update_SSR_PHASE_BIAS(rec, svTypeOf(gnss));
        }
    }
    return 1;
}
