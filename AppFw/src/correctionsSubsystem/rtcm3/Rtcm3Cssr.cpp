// Compact SSR (QZSS CLAS L6) wrapped in RTCM 3 message 4073.
#include <bitset>
#include <cmath>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "correctionsSubsystem/rtcm3/Rtcm3Records.h"

namespace {

using CssrMask = RTCM3_Decoder::SsrRecords::CssrMask;
// Stands for a value the sender marked as not available. It lies far outside what scaling can give
// here: the widest residual, 16 bits times 0.04, stays within about 1311.
constexpr float kInvalidF = -10000.0f;
constexpr double kInvalidD = -10000.0;

// The 21 bits that open the subtypes other than the mask, right behind the subtype. hourly is a
// second within the hour; cssrFullTime makes it a full time.
struct HourHeader {
    unsigned hourly = 0;
    std::uint8_t interval = 0;
    std::uint8_t mmi = 0;
    std::uint8_t iodSsr = 0;
};

HourHeader readHourHeader(BitReader& r) {
    HourHeader h;
    h.hourly = r.read_u(12);
    h.interval = static_cast<std::uint8_t>(r.read_u(4));
    h.mmi = static_cast<std::uint8_t>(r.read_u(1));
    h.iodSsr = static_cast<std::uint8_t>(r.read_u(4));
    return h;
}

// The raw code is compared before scaling. With -8192 as the invalid code and 0.05 as the scale,
// -8192 gives -10000 and -100 gives -5.
double scaled(int raw, int invalid, double scale) {
    return raw == invalid ? kInvalidD : raw * scale;
}

// Turns a signal's position in the 16-bit signal mask, counted from the highest bit, into the
// signal number put in the bias records. GPS 6 to 10 move up by one and 11 to 13 by three, so 12
// becomes 15; QZSS 4 to 9 move down by one. Positions without a rule, and systems not named here,
// pass through unchanged.
std::uint8_t signalIdOf(int system, int index) {
    if (system == SV_GPS) {
        if (index == 5) return 4;
        if (index >= 6 && index <= 10) return static_cast<std::uint8_t>(index + 1);
        if (index >= 11 && index <= 13) return static_cast<std::uint8_t>(index + 3);
    } else if (system == SV_QZSS) {
        if (index == 3) return 12;
        if (index >= 4 && index <= 9) return static_cast<std::uint8_t>(index - 1);
    } else if (system == SV_GALILEO) {
        if (index == 3) return 7;
        if (index == 5) return 10;
        if (index == 7 || index == 11 || index == 13) return 0;
    }
    return static_cast<std::uint8_t>(index);
}

// The residual of one grid point in the STEC table of subtype 12, by its size code.
float stecResidual(BitReader& r, unsigned size) {
    // The lowest number of each width means no value: with size 2, 5 bits are read, -16 gives
    // kInvalidF and 10 gives 1.6.
    static constexpr int widths[4] = {4, 4, 5, 7};
    static constexpr double scales[4] = {0.04, 0.12, 0.16, 0.24};
    const int w = widths[size & 3];
    const int v = r.read_s(w);
    return v == -(1 << (w - 1)) ? kInvalidF : static_cast<float>(v * scales[size & 3]);
}

// STEC polynomial of subtype 8 and 12: C00, then the terms the type carries.
void readStecPoly(BitReader& r, unsigned type, double* poly) {
    // Terms the type does not carry stay 0, while terms sent as invalid become -10000, so the two
    // can be told apart. Type 0 reads 14 bits, type 1 38, type 2 48 and type 3 64.
    for (int i = 0; i < 6; ++i) poly[i] = 0;
    poly[0] = scaled(r.read_s(14), -8192, 0.05);
    if (type >= 1) {
        poly[1] = scaled(r.read_s(12), -2048, 0.02);
        poly[2] = scaled(r.read_s(12), -2048, 0.02);
    }
    if (type >= 2) poly[3] = scaled(r.read_s(10), -512, 0.02);
    if (type >= 3) {
        poly[4] = scaled(r.read_s(8), -128, 0.005);
        poly[5] = scaled(r.read_s(8), -128, 0.005);
    }
}

}  // namespace

int RTCM3_Decoder::getSvType(int gnssId) {
    static constexpr int types[6] = {SV_GPS, SV_GLONASS, SV_GALILEO, SV_BEIDOU, SV_QZSS, SV_SBAS};
    return gnssId >= 0 && gnssId <= 5 ? types[gnssId] : -1;
}

int RTCM3_Decoder::getCssrSvType(int gnssId) {
    return gnssId >= 0 && gnssId <= 5 ? getSvType(gnssId) : 6;
}

// Computes (3^cls * (1 + value / 4) - 1) / 1000: class 2 with value 3 gives (9 * 1.75 - 1) / 1000
// = 0.01475. The pairs 0/0 and 7/7 are special and give 9999.
float RTCM3_Decoder::decode_cssr_quality_stec(unsigned cls, unsigned value) {
    if ((cls == 0 && value == 0) || (cls == 7 && value == 7)) return 9999.0f;
    return static_cast<float>((std::pow(3.0, cls) * (1.0 + value / 4.0) - 1.0) / 1000.0);
}

float RTCM3_Decoder::decode_cssr_quality_trop(unsigned cls, unsigned value) {
    return decode_cssr_quality_stec(cls, value);
}

std::uint32_t RTCM3_Decoder::convert_cssr_time(int time, tSvType system) const {
    std::int64_t t = time;
    if (system == SV_GLONASS) {
        // GLONASS time is UTC plus three hours. Adding 86400 before the second remainder keeps the
        // result in 0 to 86399 even if the sum is negative. With 18 leap seconds, time 0 becomes
        // 10782.
        t = ((t + 10800 - RcvTimeScales::getGPS_UTC()) % 86400 + 86400) % 86400;
    } else if (system == SV_BEIDOU) {
        t -= 14;
    }
    return static_cast<std::uint32_t>(t);
}

// Expands the masks into a satellite list, by rising system id and from bit 39 down, where bit 39
// is satellite 1. Satellite blocks, cellMask and network masks are all matched to satellites by
// their place in this list, so its order must not change. QZSS numbers start at 193. Callers hand
// in arrays of 64, so kCssrSats must not exceed 64.
int RTCM3_Decoder::svmask2sat(const unsigned long long* masks, SV_ID* out) const {
    int n = 0;
    for (int g = 0; g < 16 && n < kCssrSats; ++g) {
        for (int j = 1; j <= 40 && n < kCssrSats; ++j) {
            if (!(masks[g] >> (40 - j) & 1u)) continue;
            out[n].system = getSvType(g);
            out[n].number = static_cast<std::int16_t>(g == 4 ? j + 192 : j);
            ++n;
        }
    }
    return n;
}

int RTCM3_Decoder::svmask2nsat(unsigned long long mask, unsigned n) const {
    // Shifting a 64-bit value by 64 is undefined, so n of 64 or more uses the whole mask. Binary
    // 1011 with n 2 counts the lowest two bits and gives 2.
    const unsigned long long low = n >= 64 ? mask : mask & ((1ull << n) - 1);
    return static_cast<int>(std::bitset<64>(low).count());
}

// Reads one bit per listed satellite. The first satellite is in bit n - 1, which is why callers
// test mask >> (n - 1 - k).
std::uint64_t RTCM3_Decoder::decode_net_sv_mask(unsigned n) {
    std::uint64_t mask = 0;
    if (n > 64) {
        mask = static_cast<std::uint64_t>(_reader.read_u(32)) << 32 | _reader.read_u(32);
    } else if (n > 32) {
        mask = static_cast<std::uint64_t>(_reader.read_u(static_cast<int>(n - 32))) << 32 | _reader.read_u(32);
    } else {
        mask = _reader.read_u(static_cast<int>(n));
    }
    const std::uint32_t total = _ssr->cssr.satTotal;
    // The result has room for 64 satellites, but the message has a bit for each satellite of the
    // mask. The surplus is read away in pieces of up to 32 bits, or the fields behind it would be
    // misread: satTotal 70 drops 6 bits.
    for (std::uint32_t rest = total > 64 ? total - 64 : 0; rest > 0 && !_reader.error;) {
        const int piece = static_cast<int>(rest > 32 ? 32 : rest);
        _reader.read_u(piece);
        rest -= static_cast<std::uint32_t>(piece);
    }
    return mask;
}

int RTCM3_Decoder::decode_CSSR_HEAD(unsigned char subtype, unsigned* epoch, unsigned char* interval,
                                    unsigned char* mmi, unsigned char* iodSsr, unsigned char* numGnss) {
    *epoch = _reader.read_u(subtype == 1 ? 20 : 12);
    *interval = static_cast<unsigned char>(_reader.read_u(4));
    *mmi = static_cast<unsigned char>(_reader.read_u(1));
    *iodSsr = static_cast<unsigned char>(_reader.read_u(4));
    if (subtype == 1 && numGnss != nullptr) *numGnss = static_cast<unsigned char>(_reader.read_u(4));
    return 1;
}

// The blocks carry no satellite numbers, so they make sense only with the mask they were built
// for; a different iodSsr means another mask. hourly has 12 bits and could reach 4095, so values
// from 3600 are refused unless checkHour is false, as in decode_CSSR_GRID.
bool RTCM3_Decoder::cssrAccepted(unsigned hourly, unsigned iodSsr, bool checkHour) {
    const CssrMask& m = _ssr->cssr;
    return (!checkHour || hourly < 3600) && m.valid && iodSsr == m.iodSsr && !_reader.error;
}

// Puts hourly into the hour of the mask's epoch, or into the next hour if that would fall before
// the epoch. With mask epoch 7195, hourly 3598 gives 7198, and hourly 5 gives 3605, which becomes
// 7205.
std::uint32_t RTCM3_Decoder::cssrFullTime(unsigned hourly) const {
    const std::uint32_t epoch = _ssr->cssr.epoch;
    std::uint32_t t = 3600 * (epoch / 3600) + hourly;
    if (epoch > t) t += 3600;
    return t;
}

// Reads the subtype and hands on, with the reader placed behind those 4 bits. Subtype 1 stores the
// satellite and signal mask; the others are dropped until it has come, as cssrAccepted needs it.
// Results go to _client by system, or as one record for the STEC and grid data. Subtypes without a
// case are ignored, and the result is 1 either way.
int RTCM3_Decoder::decode_CSSR(int) {
    startReader();
    const unsigned subtype = _reader.read_u(4);
    switch (subtype) {
        case 1:
            return decode_CSSR_MASK();
        case 2:
            return decode_CSSR_ORBIT();
        case 3:
            return decode_CSSR_CLOCK();
        case 4:
        case 5:
        case 6:
            return decode_CSSR_BIAS(static_cast<unsigned char>(subtype));
        case 7:
            return decode_CSSR_URA();
        case 8:
            return decode_CSSR_STEC();
        case 9:
            return decode_CSSR_GRID();
        case 11:
            return decode_CSSR_COMBINED();
        case 12:
            return decode_CSSR_ATMOSPHERIC();
        default:
            return 1;
    }
}

// Builds the mask in a local copy and stores it only after a complete read, so a message cut short
// leaves the mask in use. Storing replaces all systems at once; nothing of the former mask is
// merged in.
int RTCM3_Decoder::decode_CSSR_MASK() {
    CssrMask m;
    unsigned epoch = 0;
    unsigned char interval = 0, mmi = 0, iod = 0, ngnss = 0;
    decode_CSSR_HEAD(1, &epoch, &interval, &mmi, &iod, &ngnss);
    m.epoch = epoch;
    m.iodSsr = iod;
    unsigned slot = 0;
    for (unsigned i = 0; i < ngnss; ++i) {
        const unsigned id = _reader.read_u(4);
        const std::uint64_t sats = static_cast<std::uint64_t>(_reader.read_u(8)) << 32 | _reader.read_u(32);
        const std::uint16_t sigs = static_cast<std::uint16_t>(_reader.read_u(16));
        const unsigned flag = _reader.read_u(1);
        m.satMask[id] = sats;
        m.sigMask[id] = sigs;
        m.cellFlag[id] = static_cast<std::uint8_t>(flag);
        const int nsat = static_cast<int>(std::bitset<64>(sats).count());
        const int nsig = static_cast<int>(std::bitset<16>(sigs).count());
        m.satTotal += static_cast<std::uint32_t>(nsat);
        for (int k = 0; k < nsat; ++k) {
            std::uint16_t cell = sigs;
            if (flag) {
                const unsigned bits = _reader.read_u(nsig);
                // A 0 in the i-th cell bit clears the i-th signal of the signal mask.
                int i2 = 0;
                for (int bit = 15; bit >= 0; --bit) {
                    if (!(sigs >> bit & 1u)) continue;
                    // With signals at bits 15, 13 and 10, cell bits 101 keep 15 and 10 and clear
                    // 13.
                    if (!(bits >> (nsig - 1 - i2) & 1u)) cell = static_cast<std::uint16_t>(cell & ~(1u << bit));
                    ++i2;
                }
            }
            // Satellites past the 64th are read but not kept. Readers look up cellMask by place in
            // the svmask2sat list, which goes by rising system id, so the two agree as long as the
            // ids are sent in rising order.
            if (slot < 64) m.cellMask[slot++] = cell;
        }
    }
    if (!readerOk()) return 1;
    m.valid = 1;
    _ssr->cssr = m;
    return 1;
}

namespace {

// Walks the satellite list: consecutive satellites of one system fill one record, reported when the
// system changes and at the end.
template <class Rec, class Report>
class SystemGroups {
  public:
    // Works on the caller's record, which has to outlive it. Callers run select before they pick
    // sat[numSat], because a change of system sets numSat back to 0, and flush once at the end for
    // the last group.
    SystemGroups(Rec& rec, Report report) : _rec(rec), _report(report) {}
    void select(int system) {
        if (system != _system) {
            flush();
            _system = system;
        }
    }
    void flush() {
        if (_system >= 0 && _rec.numSat > 0) _report(_rec, _system);
        _rec.numSat = 0;
    }

  private:
    Rec& _rec;
    Report _report;
    int _system = -1;
};

// Reports a group with its time converted for the group's system, then restores the GPS time.
template <class Rec, class Update>
auto convertedReport(const RTCM3_Decoder& d, std::uint32_t time, Update update) {
    // time is captured by value, so each group is converted from the same GPS time and not from
    // the time of the group before. The decoder is held by reference, so the callable must not
    // outlive it.
    return [&d, time, update](Rec& r, int system) {
        r.epochTime = d.convert_cssr_time(static_cast<int>(time), static_cast<tSvType>(system));
        update(r, system);
        r.epochTime = time;
    };
}

template <class Rec>
void cssrHeader(Rec& rec, const HourHeader& h, std::uint32_t time) {
    // Resets the header fields alone. Old satellite entries stay in place behind numSat 0, so
    // callers have to reset an entry or write the fields that count.
    static_cast<RTCM3_Decoder::SSR_HEADER&>(rec) = RTCM3_Decoder::SSR_HEADER();
    rec.epochTime = time;
    rec.updateInterval = h.interval;
    rec.multipleMessage = h.mmi;
    rec.iodSsr = h.iodSsr;
    rec.numSat = 0;
}

}  // namespace

int RTCM3_Decoder::decode_CSSR_ORBIT() {
    const HourHeader h = readHourHeader(_reader);
    if (!cssrAccepted(h.hourly, h.iodSsr, true)) return 1;
    SV_ID list[64];
    const int n = svmask2sat(_ssr->cssr.satMask, list);
    SSR_ORBIT_CORR& rec = _ssr->orbit;
    const std::uint32_t time = cssrFullTime(h.hourly);
    cssrHeader(rec, h, time);
    rec.datum = 1;
    SystemGroups groups(rec, convertedReport<SSR_ORBIT_CORR>(*this, time, [this](const SSR_ORBIT_CORR& r, int system) {
        if (_client != nullptr) _client->update_SSR_ORBIT(r, system);
    }));
    for (int k = 0; k < n; ++k) {
        // Galileo sends a 10-bit issue number, the others 8 bits; a wrong width would shift all
        // that follows.
        const unsigned iode = _reader.read_u(list[k].system == SV_GALILEO ? 10 : 8);
        const int radial = _reader.read_s(15);
        const int along = _reader.read_s(13);
        const int cross = _reader.read_s(13);
        // Each code is the lowest value of its width. One invalid component drops the satellite,
        // but after all four fields are read, so the next satellite starts at the right bit.
        if (radial == -16384 || along == -4096 || cross == -4096) continue;
        groups.select(list[k].system);
        SSR_ORBIT_SAT& o = rec.sat[rec.numSat++];
        o = SSR_ORBIT_SAT();
        o.sat = static_cast<std::int8_t>(list[k].number);
        o.iod = static_cast<std::uint16_t>(iode);
        o.radial = radial * 0.0016;
        o.along = along * 0.0064;
        o.cross = cross * 0.0064;
    }
    // Groups closed by a change of system have gone out by now; the check holds back the last one.
    if (readerOk()) groups.flush();
    return 1;
}

int RTCM3_Decoder::decode_CSSR_CLOCK() {
    const HourHeader h = readHourHeader(_reader);
    if (!cssrAccepted(h.hourly, h.iodSsr, true)) return 1;
    SV_ID list[64];
    const int n = svmask2sat(_ssr->cssr.satMask, list);
    SSR_CLOCK_CORR& rec = _ssr->clock;
    const std::uint32_t time = cssrFullTime(h.hourly);
    cssrHeader(rec, h, time);
    rec.runningCount = 0;
    rec.messageNumber = 0;
    SystemGroups groups(rec, convertedReport<SSR_CLOCK_CORR>(*this, time, [this](const SSR_CLOCK_CORR& r, int system) {
        if (_client != nullptr) _client->update_SSR_CLOCK(r, system);
    }));
    for (int k = 0; k < n; ++k) {
        const int c0 = _reader.read_s(15);
        if (c0 == -16384 || c0 == -10000) continue;
        groups.select(list[k].system);
        SSR_CLOCK_SAT& c = rec.sat[rec.numSat++];
        c = SSR_CLOCK_SAT();
        c.sat = static_cast<std::int8_t>(list[k].number);
        c.c0 = c0 * 0.0016;
    }
    if (readerOk()) groups.flush();
    return 1;
}

// Subtype 4 carries code biases, 5 phase biases, and 6 has flags for either plus an optional
// network mask. The two kinds alternate signal by signal, so they are first gathered in one
// CSSR_BIAS and then copied to the code and phase records, code first. Nothing is reported unless
// the whole message was read.
int RTCM3_Decoder::decode_CSSR_BIAS(unsigned char subtype) {
    const HourHeader h = readHourHeader(_reader);
    if (!cssrAccepted(h.hourly, h.iodSsr, true)) return 1;
    bool code = subtype != 5;
    bool phase = subtype != 4;
    bool network = false;
    CSSR_BIAS& b = _ssr->cssrBias;
    b = CSSR_BIAS();
    b.epochTime = cssrFullTime(h.hourly);
    b.updateInterval = h.interval;
    SV_ID list[64];
    const int n = svmask2sat(_ssr->cssr.satMask, list);
    if (subtype == 6) {
        code = _reader.read_u(1) != 0;
        phase = _reader.read_u(1) != 0;
        network = _reader.read_u(1) != 0;
        if (network) {
            b.networkId = static_cast<std::uint8_t>(_reader.read_u(5));
            if (b.networkId == 0) return 1;
            b.networkMask = decode_net_sv_mask(static_cast<unsigned>(n));
        }
    }
    b.networkFlag = network ? 1 : 0;
    for (int k = 0; k < n; ++k) {
        // Satellites outside the network have no bits in the message, so they are skipped without
        // reading. With 10 satellites, the first is tested at bit 9.
        if (network && !(b.networkMask >> (n - 1 - k) & 1u)) continue;
        const int s = b.numSat++;
        b.sv[s] = list[k];
        const std::uint16_t cell = _ssr->cssr.cellMask[k];
        for (int bit = 15; bit >= 0; --bit) {
            if (!(cell >> bit & 1u)) continue;
            const int j = b.numSignals[s]++;
            b.signal[s][j] = signalIdOf(list[k].system, 15 - bit);
            if (code) {
                const int v = _reader.read_s(11);
                b.codeBias[s][j] = v == -1024 ? kInvalidF : static_cast<float>(v * 0.02);
            }
            if (phase) {
                const int v = _reader.read_s(15);
                b.phaseBias[s][j] = v == -16384 ? kInvalidF : static_cast<float>(v * 0.001);
                b.discontinuity[s][j] = static_cast<std::uint8_t>(_reader.read_u(2));
            }
        }
    }
    if (!readerOk()) return 1;
    if (code && b.numSat > 0) fill_and_update_code_bias(b);
    if (phase && b.numSat > 0) fill_and_update_phase_bias(b);
    return 1;
}

void RTCM3_Decoder::fill_and_update_code_bias(const CSSR_BIAS& b) {
    SSR_CODE_BIAS& rec = _ssr->codeBias;
    static_cast<SSR_HEADER&>(rec) = SSR_HEADER();
    rec.epochTime = b.epochTime;
    rec.updateInterval = b.updateInterval;
    rec.networkFlag = b.networkFlag;
    rec.networkId = b.networkId;
    rec.numSat = 0;
    SystemGroups groups(rec, convertedReport<SSR_CODE_BIAS>(*this, b.epochTime, [this](const SSR_CODE_BIAS& r, int system) {
        if (_client != nullptr) _client->update_SSR_CODE_BIAS(r, system);
    }));
    for (int s = 0; s < b.numSat; ++s) {
        groups.select(b.sv[s].system);
        SSR_CODE_BIAS_SAT& out = rec.sat[rec.numSat++];
        out.sat = static_cast<std::uint8_t>(b.sv[s].number);
        out.numBiases = b.numSignals[s];
        for (int j = 0; j < b.numSignals[s]; ++j) {
            out.bias[j].signal = b.signal[s][j];
            out.bias[j].bias = b.codeBias[s][j];
        }
    }
    groups.flush();
}

void RTCM3_Decoder::fill_and_update_phase_bias(const CSSR_BIAS& b) {
    SSR_PHASE_BIAS& rec = _ssr->phaseBias;
    static_cast<SSR_HEADER&>(rec) = SSR_HEADER();
    rec.epochTime = b.epochTime;
    rec.updateInterval = b.updateInterval;
    rec.networkFlag = b.networkFlag;
    rec.networkId = b.networkId;
    rec.numSat = 0;
    rec.runningCount = 0;
    rec.messageNumber = 0;
    SystemGroups groups(rec, convertedReport<SSR_PHASE_BIAS>(*this, b.epochTime, [this](const SSR_PHASE_BIAS& r, int system) {
        if (_client != nullptr) _client->update_SSR_PHASE_BIAS(r, system);
    }));
    for (int s = 0; s < b.numSat; ++s) {
        groups.select(b.sv[s].system);
        SSR_PHASE_BIAS_SAT& out = rec.sat[rec.numSat++];
        out = SSR_PHASE_BIAS_SAT();
        out.sat = static_cast<std::uint8_t>(b.sv[s].number);
        out.numBiases = b.numSignals[s];
        for (int j = 0; j < b.numSignals[s]; ++j) {
            out.bias[j].signal = b.signal[s][j];
            // The message has no such indicators; both are set to 1 for each signal.
            out.bias[j].integerIndicator = 1;
            out.bias[j].wideLaneIndicator = 1;
            out.bias[j].discontinuity = b.discontinuity[s][j];
            out.bias[j].bias = b.phaseBias[s][j];
        }
    }
    groups.flush();
}

int RTCM3_Decoder::decode_CSSR_URA() {
    const HourHeader h = readHourHeader(_reader);
    if (!cssrAccepted(h.hourly, h.iodSsr, true)) return 1;
    SV_ID list[64];
    const int n = svmask2sat(_ssr->cssr.satMask, list);
    SSR_URA& rec = _ssr->ura;
    cssrHeader(rec, h, cssrFullTime(h.hourly));
    SystemGroups groups(rec, [&](SSR_URA& r, int system) {
        if (_client != nullptr) _client->update_SSR_URA(r, system);
    });
    for (int k = 0; k < n; ++k) {
        groups.select(list[k].system);
        SSR_URA_SAT& u = rec.sat[rec.numSat++];
        u.sat = static_cast<std::uint8_t>(list[k].number);
        // No value is filtered out here: each satellite of the list gets an entry with its raw
        // 6-bit index.
        u.ura = _reader.read_u(6);
    }
    if (readerOk()) groups.flush();
    return 1;
}

int RTCM3_Decoder::decode_CSSR_STEC() {
    const HourHeader h = readHourHeader(_reader);
    if (!cssrAccepted(h.hourly, h.iodSsr, true)) return 1;
    SV_ID list[64];
    const int n = svmask2sat(_ssr->cssr.satMask, list);
    CSSR_STEC& rec = _ssr->cssrStec;
    rec = CSSR_STEC();
    rec.epochTime = cssrFullTime(h.hourly);
    rec.updateInterval = h.interval;
    rec.multipleMessage = h.mmi;
    rec.iodSsr = h.iodSsr;
    rec.stecType = static_cast<std::uint8_t>(_reader.read_u(2));
    rec.networkId = static_cast<std::int32_t>(_reader.read_u(5));
    rec.networkMask = decode_net_sv_mask(static_cast<unsigned>(n));
    for (int k = 0; k < n; ++k) {
        if (!(rec.networkMask >> (n - 1 - k) & 1u)) continue;
        const unsigned cls = _reader.read_u(3);
        const unsigned val = _reader.read_u(3);
        double poly[6];
        readStecPoly(_reader, rec.stecType, poly);
        // Satellites beyond the table are read and not stored.
        if (rec.numSat >= kStecSats) continue;
        const int s = rec.numSat++;
        rec.sv[s] = list[k];
        rec.quality[s] = decode_cssr_quality_stec(cls, val);
        for (int i = 0; i < 6; ++i) rec.poly[s][i] = poly[i];
    }
    if (readerOk() && _client != nullptr) _client->update_CSSR_IONO(rec);
    return 1;
}

// Gathers the grid points of a network over several messages. While mmi is 1 the points are
// appended to the shared record and kept; mmi 0 reports the lot and empties it. Network 0 or more
// than kGridPoints points also empty it, without a report.
int RTCM3_Decoder::decode_CSSR_GRID() {
    const HourHeader h = readHourHeader(_reader);
    if (!cssrAccepted(h.hourly, h.iodSsr, false)) return 1;
    CSSR_GRID& g = _ssr->cssrGrid;
    const unsigned tropType = _reader.read_u(2);
    const unsigned range = _reader.read_u(1);
    const int netId = static_cast<int>(_reader.read_u(5));
    if (netId == 0) {
        g.numGridPoints = 0;
        g.epochTime = 0;
        return 1;
    }
    SV_ID list[64];
    const int n = svmask2sat(_ssr->cssr.satMask, list);
    const std::uint32_t time = cssrFullTime(h.hourly);
    if (g.numGridPoints > 0 && netId != g.networkId && time != g.epochTime) {
        g.numGridPoints = 0;
        g.epochTime = 0;
    }
    g.networkId = netId;
    g.networkMask = decode_net_sv_mask(static_cast<unsigned>(n));
    g.epochTime = time;
    g.updateInterval = h.interval;
    g.multipleMessage = h.mmi;
    g.iodSsr = h.iodSsr;
    g.providerId = 0;
    g.solutionId = 0;
    g.subtype = 9;
    g.tropoType = static_cast<std::uint8_t>(tropType);
    g.numSat = n;
    const unsigned cls = _reader.read_u(3);
    const unsigned val = _reader.read_u(3);
    g.tropoQuality = decode_cssr_quality_trop(cls, val);
    // With 20 points held and 15 sent, the new ones take places 20 to 34. The count is raised only
    // after a complete read, so points of a broken message are overwritten by the next one.
    const int first = g.numGridPoints;
    const int added = static_cast<int>(_reader.read_u(6));
    if (first + added > kGridPoints) {
        g.numGridPoints = 0;
        g.epochTime = 0;
        return 1;
    }
    for (int p = first; p < first + added; ++p) {
        if (tropType == 1) {
            const int hydro = _reader.read_s(9);
            const int wet = _reader.read_s(8);
            g.hydro[p] = hydro == -256 ? -10000 : hydro;
            g.wet[p] = wet == -128 ? -10000 : wet;
        } else {
            g.hydro[p] = 0;
            g.wet[p] = 0;
        }
        for (int k = 0; k < n; ++k) {
            float residual = kInvalidF;
            // System 7 with number 0 marks a satellite outside the network, for which no bits were
            // sent.
            SV_ID id{7, 0};
            if (g.networkMask >> (n - 1 - k) & 1u) {
                // Both widths share the scale 0.04. With 7 bits, -64 means no value and 25 gives
                // 1.
                const int w = range ? 16 : 7;
                const int v = _reader.read_s(w);
                residual = v == -(1 << (w - 1)) ? kInvalidF : static_cast<float>(v * 0.04);
                id = list[k];
            }
            if (k < kStecSats) g.stec[p][k] = residual;
            g.sv[p][k] = id;
        }
    }
    if (!readerOk()) {
        g.numGridPoints = first;
        return 1;
    }
    g.numGridPoints = first + added;
    if (h.mmi == 0) {
        if (_client != nullptr) _client->update_CSSR_TROPO(g);
        g.numGridPoints = 0;
        g.epochTime = 0;
    }
    return 1;
}

// Orbit and clock in one message, each optional, with an optional network mask. Unlike in
// decode_CSSR_ORBIT, an invalid component does not drop the satellite: it alone becomes -10000.
int RTCM3_Decoder::decode_CSSR_COMBINED() {
    const HourHeader h = readHourHeader(_reader);
    if (!cssrAccepted(h.hourly, h.iodSsr, true)) return 1;
    CSSR_COMBINED& rec = _ssr->cssrCombined;
    rec = CSSR_COMBINED();
    rec.epochTime = cssrFullTime(h.hourly);
    rec.updateInterval = h.interval;
    rec.multipleMessage = h.mmi;
    rec.iodSsr = h.iodSsr;
    rec.orbitFlag = static_cast<std::uint8_t>(_reader.read_u(1));
    rec.clockFlag = static_cast<std::uint8_t>(_reader.read_u(1));
    rec.networkFlag = static_cast<std::uint8_t>(_reader.read_u(1));
    SV_ID list[64];
    const int n = svmask2sat(_ssr->cssr.satMask, list);
    if (rec.networkFlag) {
        rec.networkId = static_cast<std::int32_t>(_reader.read_u(5));
        if (rec.networkId == 0) return 1;
        rec.networkMask = decode_net_sv_mask(static_cast<unsigned>(n));
    }
    for (int k = 0; k < n; ++k) {
        if (rec.networkFlag && !(rec.networkMask >> (n - 1 - k) & 1u)) continue;
        CSSR_COMBINED_SAT& s = rec.sat[rec.numSat++];
        s.sv = list[k];
        s.iode = 0;
        // Parts the flags leave out keep these marks, so a missing correction is not taken for a
        // correction of 0.
        s.radial = s.along = s.cross = s.c0 = kInvalidD;
        if (rec.orbitFlag) {
            s.iode = static_cast<std::uint16_t>(_reader.read_u(list[k].system == SV_GALILEO ? 10 : 8));
            s.radial = scaled(_reader.read_s(15), -16384, 0.0016);
            s.along = scaled(_reader.read_s(13), -4096, 0.0064);
            s.cross = scaled(_reader.read_s(13), -4096, 0.0064);
        }
        if (rec.clockFlag) s.c0 = scaled(_reader.read_s(15), -16384, 0.0016);
    }
    if (readerOk()) fill_and_update_combine_cssr(rec);
    return 1;
}

void RTCM3_Decoder::fill_and_update_combine_cssr(CSSR_COMBINED& all) {
    // Each system's satellites go out as one record, the time converted for that system.
    CSSR_COMBINED group = all;
    const std::uint32_t time = all.epochTime;
    // group starts as a copy of all, which gives it the header fields. It has to be a separate
    // object: each group is written from entry 0 on while the entries of all are still being read.
    group.numSat = 0;
    SystemGroups groups(group, convertedReport<CSSR_COMBINED>(*this, time, [this](const CSSR_COMBINED& r, int system) {
        if (_client != nullptr) _client->update_CSSR_COMBINED(r, system);
    }));
    for (int s = 0; s < all.numSat; ++s) {
        groups.select(all.sat[s].sv.system);
        group.sat[group.numSat++] = all.sat[s];
    }
    groups.flush();
}

// One message with troposphere and STEC data for a network. In tropAvail, bit 0 stands for the
// polynomial and bit 1 for the residuals per grid point. The STEC part follows without a length or
// marker, so a failed read in the troposphere part, or polynomial type 3, ends the whole message.
int RTCM3_Decoder::decode_CSSR_ATMOSPHERIC() {
    const HourHeader h = readHourHeader(_reader);
    if (!cssrAccepted(h.hourly, h.iodSsr, true)) return 1;
    const unsigned tropAvail = _reader.read_u(2);
    const unsigned stecAvail = _reader.read_u(2);
    const int netId = static_cast<int>(_reader.read_u(5));
    const int points = static_cast<int>(_reader.read_u(6));
    if (netId == 0 || points > kGridPoints) return 1;
    const std::uint32_t time = cssrFullTime(h.hourly);
    if (tropAvail != 0) {
        CSSR_GRID& g = _ssr->cssrGrid;
        g.tropoType = static_cast<std::uint8_t>(tropAvail);
        g.subtype = 12;
        g.epochTime = time;
        g.updateInterval = h.interval;
        g.multipleMessage = h.mmi;
        g.iodSsr = h.iodSsr;
        g.networkId = netId;
        g.numGridPoints = points;
        const unsigned cls = _reader.read_u(3);
        const unsigned val = _reader.read_u(3);
        g.tropoQuality = decode_cssr_quality_trop(cls, val);
        g.t00 = g.t01 = g.t10 = g.t11 = 0;
        if (tropAvail & 1u) {
            const unsigned type = _reader.read_u(2);
            if (type == 3) return 1;
            // Type 0 carries t00, type 1 adds t01 and t10, type 2 also t11. A raw t00 of 100 gives
            // 0.4.
            g.t00 = static_cast<float>(scaled(_reader.read_s(9), -256, 0.004));
            if (type >= 1) {
                g.t01 = static_cast<float>(scaled(_reader.read_s(7), -64, 0.002));
                g.t10 = static_cast<float>(scaled(_reader.read_s(7), -64, 0.002));
            }
            if (type == 2) g.t11 = static_cast<float>(scaled(_reader.read_s(7), -64, 0.001));
        }
        g.tropoOffset = 0;
        // Clears the residuals of an earlier message, also in the places beyond points.
        for (int p = 0; p < kGridPoints; ++p) g.wet[p] = 0;
        if (tropAvail & 2u) {
            const int w = _reader.read_u(1) ? 8 : 6;
            g.tropoOffset = static_cast<float>(_reader.read_u(4) * 0.02);
            for (int p = 0; p < points; ++p) {
                const int v = _reader.read_s(w);
                g.wet[p] = v == -(1 << (w - 1)) ? -10000 : v;
            }
        }
        if (!readerOk()) return 1;
        if ((tropAvail & 1u) && _client != nullptr) _client->update_CSSR_TROPO(g);
    }
    if (stecAvail != 0) {
        CSSR_STEC& rec = _ssr->cssrStec;
        rec = CSSR_STEC();
        rec.epochTime = time;
        rec.updateInterval = h.interval;
        rec.multipleMessage = h.mmi;
        rec.iodSsr = h.iodSsr;
        rec.networkId = netId;
        rec.numGridPoints = points;
        rec.residualFlag = 1;
        SV_ID list[64];
        const int n = svmask2sat(_ssr->cssr.satMask, list);
        rec.networkMask = decode_net_sv_mask(static_cast<unsigned>(n));
        for (int k = 0; k < n; ++k) {
            if (!(rec.networkMask >> (n - 1 - k) & 1u)) continue;
            const unsigned cls = _reader.read_u(3);
            const unsigned val = _reader.read_u(3);
            const unsigned type = _reader.read_u(2);
            double poly[6];
            readStecPoly(_reader, type, poly);
            const unsigned size = _reader.read_u(2);
            // -1 marks a satellite for which the table is full. Its residuals are still read point
            // by point, since the next satellite's bits come right behind them.
            const int s = rec.numSat < kStecSats ? rec.numSat++ : -1;
            for (int p = 0; p < points; ++p) {
                const float v = stecResidual(_reader, size);
                if (s >= 0) rec.residual[p][s] = v;
            }
            if (s < 0) continue;
            rec.sv[s] = list[k];
            rec.quality[s] = decode_cssr_quality_stec(cls, val);
            for (int i = 0; i < 6; ++i) rec.poly[s][i] = poly[i];
        }
        if (readerOk() && _client != nullptr) _client->update_CSSR_IONO(rec);
    }
    return 1;
}
