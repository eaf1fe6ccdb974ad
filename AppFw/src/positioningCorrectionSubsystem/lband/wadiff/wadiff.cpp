#include "positioningCorrectionSubsystem/lband/wadiff/wadiff.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

constexpr int kRingBytes = 1000;
constexpr int kMessageRingBytes = 1024;
constexpr int kBodyBytes = 512;
constexpr int kFrameBytes = 63;
constexpr int kPayloadBytes = 56;
constexpr int kStations = 40;
constexpr int kSlots = 18;
constexpr int kRows = 15;
constexpr unsigned kNoOffset = 449;
constexpr std::uint32_t kFreqLow = 1525000000u;
constexpr std::uint32_t kFreqHigh = 1525000000u + 34000000u;
constexpr std::int16_t kUnknown = 0x7FFF;
constexpr std::uint16_t kUnknownZ = 0x7FFF;

struct Candidate {
    bool used;
    std::uint8_t phase;
    int first;   // ring position, -1 none
    int second;  // ring position, -1 none
};

struct SatSlot {
    std::uint8_t udre, scale, iodeKnown, iode, form;
    std::int16_t prc, rrc, dprc, drrc;
};

struct CorrRecord {
    std::uint8_t format, type, health;
    std::uint16_t station;
    std::uint8_t maskKnown;
    std::uint32_t mask;
    std::uint8_t satellites;
    std::uint8_t refKnown;
    std::uint16_t refZ, zOffset;
    SatSlot slot[kSlots];
};

struct UsedBeam {
    std::uint32_t frequency;
    std::uint32_t dataRate;
    char name[9];
    char regionId[9];
};

enum class Step : std::uint8_t { Header, Body };

}  // namespace

struct wadiff_s {
    wadenv_s* env;
    unsigned lastDataTime;
    std::uint32_t serial;
    std::uint16_t resyncRequest;
    beamTable_s beams;
    UsedBeam used;
    std::uint8_t stations[wadiff::kStationListBytes];
    CorrRecord gps[kStations];
    CorrRecord glo[kStations];
    // RTCM 2 output, per stream.
    std::uint8_t lastParity[2];
    std::uint8_t sequence[2];
    std::uint8_t build[99];
    std::uint8_t out[168];
    std::uint32_t parityMask[6];
    // Frame layer.
    Candidate candidates[4];
    bool tracking;
    std::uint8_t lastPhase;
    std::uint8_t currentPhase;
    int lastSync[2];  // ring positions, -1 none
    std::uint8_t mismatches;
    std::uint16_t frames, syncMismatches, checkFailures;
    std::uint8_t mask[504];
    std::uint8_t frame[kFrameBytes];
    std::uint8_t accepted[61];
    // Message assembly.
    std::uint8_t copyMode;
    std::uint8_t messageRing[kMessageRingBytes];
    int messageWrite;
    int readPos;  // byte in the message ring, -1 none
    unsigned readBit;
    unsigned firstOffset;
    Step step;
    bool longFlag;
    unsigned kind;
    unsigned headerBits;
    unsigned bodyBits;
    std::uint8_t body[kBodyBytes];
    wadiff_status_s status;
    std::uint8_t ring[kRingBytes];
    int ringWrite;
    char overAir[768];
    std::uint8_t fidCount;
    std::uint8_t fid[8][5];  // Z, P, R, DP, DR
    unsigned last30;
    unsigned lastRate;
    std::uint8_t lastCorrType;
    std::int16_t beamId;
    wadenv_position_s position;
    unsigned positionAge;
};

namespace {

void report(wadiff_s* h) { wadenv_setStatus(h->env, &h->status); }

// Bits of a buffer, most significant first, from a 0-based bit position, wrapping at its end.
std::uint32_t bits(const std::uint8_t* buffer, std::size_t length, std::size_t position, unsigned count) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t bit = position + i;
        const std::size_t byte = (bit / 8) % length;
        v = (v << 1) | ((buffer[byte] >> (7 - bit % 8)) & 1u);
    }
    return v;
}

std::int16_t signExtend(std::uint32_t value, unsigned width) {
    if (width >= 1 && width <= 15) {
        const std::uint32_t sign = 1u << (width - 1);
        value &= (1u << width) - 1;
        return static_cast<std::int16_t>(static_cast<std::int32_t>(value ^ sign) - static_cast<std::int32_t>(sign));
    }
    return static_cast<std::int16_t>(value);
}

int diffptr(int from, int to, int length) {
    const int d = (to - from + length) % length;
    return d > length ? 0 : d;
}

int ringAt(int position, int offset, int length) { return ((position + offset) % length + length) % length; }

// ---- non-volatile blocks ----------------------------------------------------------------------

bool saveNv(wadiff_s* h, unsigned address, const std::uint8_t* block, unsigned length, unsigned checkAddress) {
    const std::uint16_t check = wadiff::nvCheckWord(block, length);
    const std::uint8_t word[2] = {static_cast<std::uint8_t>(check & 0xFF), static_cast<std::uint8_t>(check >> 8)};
    if (wadenv_writeNvData(h->env, address, block, length) != static_cast<int>(length))
        return false;
    return wadenv_writeNvData(h->env, checkAddress, word, 2) == 2;
}

bool restoreNv(wadiff_s* h, unsigned address, std::uint8_t* block, unsigned length, unsigned checkAddress) {
    std::uint8_t word[2] = {0, 0};
    if (wadenv_readNvData(h->env, address, block, length) != static_cast<int>(length))
        return false;
    if (wadenv_readNvData(h->env, checkAddress, word, 2) != 2)
        return false;
    const std::uint16_t stored = static_cast<std::uint16_t>(word[0] | (word[1] << 8));
    return stored == wadiff::nvCheckWord(block, length);
}

void saveBeamTable(wadiff_s* h) {
    std::uint8_t image[wadiff::kBeamTableBytes];
    wadiff::beamTableToBytes(h->beams, image);
    saveNv(h, wadiff::kNvBeamTable, image, sizeof image, wadiff::kNvBeamTableCheck);
}

void saveStations(wadiff_s* h) {
    saveNv(h, wadiff::kNvStations, h->stations, wadiff::kStationListBytes, wadiff::kNvStationsCheck);
}

// ---- reference stations -----------------------------------------------------------------------

unsigned stationNumber(const std::uint8_t* list, int i) { return list[2 + 4 * i] | (list[3 + 4 * i] << 8); }
std::uint8_t& stationFlags(std::uint8_t* list, int i) { return list[4 + 4 * i]; }

int stationIndex(const std::uint8_t* list, unsigned number) {
    if (number < 1 || number > 4095)
        return -1;
    for (int i = 0; i < kStations; ++i) {
        const unsigned n = stationNumber(list, i);
        if (n == 0)
            return -1;
        if (n == number)
            return i;
    }
    return -1;
}

void clearRefList(std::uint8_t* list) {
    for (int i = 0; i < kStations; ++i) {
        list[2 + 4 * i] = list[3 + 4 * i] = 0;
        stationFlags(list, i) = 0;
    }
    list[1] = 0;
}

int updateRefList(std::uint8_t* list, unsigned number, int mode) {
    if (mode == 1) {
        for (int i = 0; i < kStations; ++i) {
            if (stationNumber(list, i) == 0) {
                list[2 + 4 * i] = static_cast<std::uint8_t>(number & 0xFF);
                list[3 + 4 * i] = static_cast<std::uint8_t>(number >> 8);
                return 0;
            }
        }
        return -1;
    }
    if (mode == 0) {
        const int at = stationIndex(list, number);
        if (at < 0)
            return -1;
        for (int i = at; i + 1 < kStations; ++i)
            for (int b = 0; b < 4; ++b)
                list[2 + 4 * i + b] = list[2 + 4 * (i + 1) + b];
        for (int b = 0; b < 4; ++b)
            list[2 + 4 * (kStations - 1) + b] = 0;
        return 0;
    }
    return -1;
}

// Up to four decimal digits from `text`, stopping at the first other character or the end.
unsigned fourDigits(const char* text) {
    unsigned n = 0;
    for (int i = 0; i < 4 && text[i] >= '0' && text[i] <= '9'; ++i)
        n = n * 10 + static_cast<unsigned>(text[i] - '0');
    return n;
}

// The four characters after a separator, or to the end when fewer remain.
const char* skipFour(const char* p) {
    for (int i = 0; i < 4 && *p != '\0'; ++i)
        ++p;
    return p;
}

int setStations(wadiff_s* h, int stream, const char* text) {
    if (stream != 1 && stream != 2)
        return 0;
    if (text == nullptr)
        text = "";
    const std::uint8_t bit = stream == 1 ? 1 : 2;
    wadenv_printf("wadiff_setStations: Stream number = %d,  Input string = %.199s\r\n", stream, text);
    std::uint8_t* list = h->stations;
    auto setBit = [&](unsigned number, bool on) {
        const int i = stationIndex(list, number);
        if (i < 0)
            return;
        if (on)
            stationFlags(list, i) |= bit;
        else
            stationFlags(list, i) &= static_cast<std::uint8_t>(~bit);
    };
    if (text[0] == '\0' || std::strncmp(text, "none", 4) == 0) {
        for (int i = 0; i < kStations; ++i)
            stationFlags(list, i) &= static_cast<std::uint8_t>(~bit);
    } else if (std::strncmp(text, "all", 3) == 0) {
        for (int i = 0; i < kStations && stationNumber(list, i) != 0; ++i)
            stationFlags(list, i) |= bit;
        for (const char* p = text + 3; *p != '\0';) {
            if (*p == '-') {
                setBit(fourDigits(p + 1), false);
                p = skipFour(p + 1);
            } else {
                ++p;
            }
        }
    } else {
        for (int i = 0; i < kStations; ++i)
            stationFlags(list, i) &= static_cast<std::uint8_t>(~bit);
        setBit(fourDigits(text), true);
        for (const char* p = skipFour(text); *p != '\0';) {
            if (*p == '+') {
                setBit(fourDigits(p + 1), true);
                p = skipFour(p + 1);
            } else {
                ++p;
            }
        }
    }
    saveStations(h);
    return 1;
}

int updateStreamContent(wadiff_s* h, int stream) {
    if (stream != 1 && stream != 2)
        return 0;
    char text[256] = {};
    int n = wadenv_getStations(h->env, stream, text, 255);
    if (n <= 0)
        return 0;
    if (n > 255)
        n = 255;
    text[n] = '\0';
    return setStations(h, stream, text);
}

int addStation(wadiff_s* h, unsigned number) {
    if (updateRefList(h->stations, number, 1) != 0)
        return 0;
    const int i = stationIndex(h->stations, number);
    h->stations[1] = static_cast<std::uint8_t>(h->stations[1] + 1);
    stationFlags(h->stations, i) = 0x10;
    updateStreamContent(h, 1);
    updateStreamContent(h, 2);
    h->status.changeFlags |= 0x02;
    report(h);
    return 1;
}

// ---- RTCM 2 output ----------------------------------------------------------------------------

void parityMasks(std::uint32_t out[6]) {
    // Data bits d1..d24 of each parity equation; d_k sits in bit 32 - k, D29* in bit 3, D30* in 2.
    static const int kEquations[6][16] = {
        {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23, -29, 0},
        {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24, -30, 0},
        {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22, -29, 0},
        {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23, -30, 0},
        {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24, -30},
        {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24, -29, 0, 0},
    };
    for (int i = 0; i < 6; ++i) {
        std::uint32_t m = 0;
        for (int k : kEquations[i]) {
            if (k > 0)
                m |= 1u << (32 - k);
            else if (k == -29)
                m |= 1u << 3;
            else if (k == -30)
                m |= 1u << 2;
        }
        out[i] = m;
    }
}

void initParityMask(wadiff_s* h) {
    parityMasks(h->parityMask);
    h->lastParity[0] = h->lastParity[1] = 0;
}

std::uint8_t rtcmParity(const std::uint32_t masks[6], std::uint32_t data, std::uint8_t previous) {
    const std::uint32_t v = ((data & 0xFFFFFFu) << 8) | (previous & 0x0Cu);
    std::uint8_t p = 0;
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t x = (v & masks[i]) >> 2;
        p |= static_cast<std::uint8_t>((__builtin_popcount(x) & 1) << (7 - i));
    }
    return p;
}

const std::uint32_t* defaultMasks() {
    static std::uint32_t masks[6];
    static const bool ready = (parityMasks(masks), true);
    (void)ready;
    return masks;
}

std::uint8_t reverse6(std::uint32_t g) {
    std::uint8_t r = 0;
    for (int i = 0; i < 6; ++i)
        if (g & (1u << i))
            r |= static_cast<std::uint8_t>(1u << (5 - i));
    return r;
}

std::uint8_t formatWord(const std::uint32_t masks[6], std::uint32_t data, std::uint8_t previous, std::uint8_t* out) {
    const std::uint8_t p = rtcmParity(masks, data, previous);
    std::uint32_t d = data & 0xFFFFFFu;
    if (previous & 0x04u)
        d = ~d & 0xFFFFFFu;
    const std::uint32_t v = (d << 8) | p;
    for (int g = 0; g < 5; ++g)
        out[g] = static_cast<std::uint8_t>(0x40 | reverse6((v >> (26 - 6 * g)) & 0x3Fu));
    return p;
}

int rtcmOut(wadiff_s* h, const std::uint8_t* message, unsigned lengthBits, std::uint8_t flags) {
    if ((flags & 0x03) == 0)
        return 0;
    const unsigned n = lengthBits / 24;
    for (int s = 0; s < 2; ++s) {
        if ((flags & (1u << s)) == 0)
            continue;
        for (unsigned w = 0; w < n && w < 33; ++w) {
            std::uint32_t data = bits(message, sizeof h->build, 24 * w, 24);
            if (w == 1) {
                data = (data & ~0x700u) | (static_cast<std::uint32_t>(h->sequence[s] & 7) << 8);
                h->sequence[s] = static_cast<std::uint8_t>((h->sequence[s] + 1) & 7);
            }
            h->lastParity[s] = formatWord(h->parityMask, data, h->lastParity[s], h->out + 5 * w);
        }
        const unsigned bytes = 5 * (n < 33 ? n : 33);
        if (s == 0)
            wadenv_sendRTCM1(h->env, h->out, bytes);
        else
            wadenv_sendRTCM2(h->env, h->out, bytes);
    }
    return 1;
}

void initDgnssMessageVars(wadiff_s* h) {
    for (CorrRecord* records : {h->gps, h->glo}) {
        for (int i = 0; i < kStations; ++i) {
            CorrRecord& r = records[i];
            std::memset(&r, 0, sizeof r);
            r.refZ = kUnknownZ;
            for (SatSlot& s : r.slot)
                s.prc = s.rrc = kUnknown;
        }
    }
    h->sequence[0] = h->sequence[1] = 0;
    wadenv_printf("init_dgnss_message_vars: Reset issued\r\n");
}

void initializeFidTable(wadiff_s* h) {
    static const std::uint8_t kWidths[8][5] = {
        {13, 16, 8, 16, 8}, {13, 16, 8, 12, 8}, {13, 16, 8, 8, 6}, {13, 16, 8, 4, 4},
        {8, 12, 8, 16, 8},  {8, 12, 8, 12, 8},  {8, 12, 8, 8, 6},  {8, 12, 8, 4, 4},
    };
    h->fidCount = 8;
    std::memcpy(h->fid, kWidths, sizeof kWidths);
}

// A reader over the message body that refuses to run past its end.
struct BodyReader {
    const std::uint8_t* body;
    unsigned length;  // bits
    unsigned pos = 0;
    bool overrun = false;
    std::uint32_t take(unsigned count) {
        if (pos + count > length) {
            overrun = true;
            pos = length;
            return 0;
        }
        const std::uint32_t v = bits(body, kBodyBytes, pos, count);
        pos += count;
        return v;
    }
};

// The compressed message of the body into the station's record; true when it can be output.
bool parseDgnss(wadiff_s* h, int index) {
    BodyReader r{h->body, h->bodyBits};
    const unsigned format = r.take(4);
    const unsigned type = r.take(6);
    const unsigned health = r.take(3);
    h->lastCorrType = static_cast<std::uint8_t>(type);
    if (type != 1 && type != 31)
        return false;
    CorrRecord& rec = type == 1 ? h->gps[index] : h->glo[index];
    rec.format = static_cast<std::uint8_t>(format);
    rec.type = static_cast<std::uint8_t>(type);
    rec.health = static_cast<std::uint8_t>(health);
    if (format >= 8)
        return false;
    const std::uint8_t* w = h->fid[format];
    rec.station = static_cast<std::uint16_t>(r.take(12));
    if (r.take(1) != 0) {
        const std::uint32_t mask = r.take(32);
        if (r.overrun)
            return false;
        rec.mask = mask;
        rec.maskKnown = 1;
    } else if (rec.maskKnown == 0) {
        return false;
    }
    const unsigned full = r.take(1);
    const std::uint32_t z = r.take(w[0]);
    if (r.overrun)
        return false;
    if (full != 0) {
        rec.refZ = static_cast<std::uint16_t>(z);
        rec.refKnown = 1;
        rec.zOffset = 0;
    } else {
        if (rec.refKnown == 0)
            return false;
        rec.zOffset = static_cast<std::uint16_t>(z);
    }
    if (rec.mask == 0)
        return false;
    int n = 0;
    for (int bit = 31; bit >= 0; --bit) {
        if ((rec.mask & (1u << bit)) == 0)
            continue;
        if (n == kSlots)
            return false;
        SatSlot s = rec.slot[n];
        s.udre = static_cast<std::uint8_t>(r.take(2));
        s.scale = static_cast<std::uint8_t>(r.take(1));
        if (r.take(1) != 0) {
            s.iode = static_cast<std::uint8_t>(r.take(8));
            s.iodeKnown = 1;
        }
        s.form = static_cast<std::uint8_t>(r.take(1));
        if (s.form != 0) {
            s.prc = signExtend(r.take(w[1]), w[1]);
            s.rrc = signExtend(r.take(w[2]), w[2]);
            s.dprc = s.drrc = 0;
        } else {
            s.dprc = signExtend(r.take(w[3]), w[3]);
            s.drrc = signExtend(r.take(w[4]), w[4]);
        }
        // A block cut off by the end of the message is no correction.
        if (r.overrun)
            return false;
        rec.slot[n] = s;
        ++n;
    }
    rec.satellites = static_cast<std::uint8_t>(n);
    return true;
}

void putBits(std::uint8_t* buffer, unsigned position, unsigned count, std::uint32_t value) {
    for (unsigned i = 0; i < count; ++i) {
        const unsigned bit = position + i;
        const std::uint8_t m = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if ((value >> (count - 1 - i)) & 1u)
            buffer[bit / 8] |= m;
        else
            buffer[bit / 8] &= static_cast<std::uint8_t>(~m);
    }
}

unsigned dgnssToRtcm24(wadiff_s* h, int index) {
    if (h->lastCorrType != 1 && h->lastCorrType != 31)
        return 0;
    const CorrRecord& rec = h->lastCorrType == 1 ? h->gps[index] : h->glo[index];
    std::uint8_t* b = h->build;
    std::memset(b, 0, sizeof h->build);
    b[0] = 0x66;
    b[1] = static_cast<std::uint8_t>(rec.type * 4 + ((rec.station >> 8) & 3));
    b[2] = static_cast<std::uint8_t>(rec.station & 0xFF);
    unsigned at = 6;
    unsigned s = 0;
    int n = 0;
    for (int bit = 31; bit >= 0 && n < rec.satellites; --bit) {
        if ((rec.mask & (1u << bit)) == 0)
            continue;
        const SatSlot& slot = rec.slot[n++];
        if (slot.iodeKnown == 0 || slot.prc == kUnknown || slot.rrc == kUnknown)
            continue;
        const unsigned sat = static_cast<unsigned>(32 - bit) % 32;
        const std::uint16_t prc = static_cast<std::uint16_t>(slot.prc + slot.dprc);
        const std::uint8_t rrc = static_cast<std::uint8_t>((slot.rrc + slot.drrc) & 0xFF);
        b[at++] = static_cast<std::uint8_t>(slot.scale * 128 + slot.udre * 32 + sat);
        b[at++] = static_cast<std::uint8_t>(prc >> 8);
        b[at++] = static_cast<std::uint8_t>(prc & 0xFF);
        b[at++] = rrc;
        b[at++] = slot.iode;
        ++s;
    }
    for (unsigned i = 0; i < s % 3; ++i)
        b[at++] = 0xAA;
    const unsigned words = (s / 3) * 5 + (s % 3) * 2;
    const unsigned z = (static_cast<unsigned>(rec.refZ) + rec.zOffset) % 8192;
    putBits(b, 24, 13, z);
    putBits(b, 37, 3, 0);
    putBits(b, 40, 5, words);
    putBits(b, 45, 3, rec.health & 7u);
    return 48 + 24 * words;
}

void compressedMessage(wadiff_s* h) {
    const unsigned station = bits(h->body, kBodyBytes, 13, 12);
    const int index = stationIndex(h->stations, station);
    if (index < 0 || h->bodyBits < 25)
        return;
    if (!parseDgnss(h, index))
        return;
    const unsigned length = dgnssToRtcm24(h, index);
    if (length > 0)
        rtcmOut(h, h->build, length, stationFlags(h->stations, index));
}

void rawMessage(wadiff_s* h) {
    const unsigned length = h->bodyBits;
    if (length < 30)
        return;
    const unsigned type = bits(h->body, kBodyBytes, 4, 12);
    const unsigned station = bits(h->body, kBodyBytes, 16, 12);
    const unsigned form = bits(h->body, kBodyBytes, 28, 2);
    if (form != 0 || type > 63)
        return;
    int index = stationIndex(h->stations, station);
    if (index < 0) {
        if (station == 0 || addStation(h, station) == 0)
            return;
        index = stationIndex(h->stations, station);
    }
    const unsigned data = length - 30;
    if (data % 24 != 0 || data < 24 || data > 768)
        return;
    std::uint8_t* b = h->build;
    b[0] = 0x66;
    b[1] = static_cast<std::uint8_t>(type * 4 + ((station >> 8) & 3));
    b[2] = static_cast<std::uint8_t>(station & 0xFF);
    for (unsigned i = 0; i < data / 8; ++i)
        b[3 + i] = static_cast<std::uint8_t>(bits(h->body, kBodyBytes, 30 + 8 * i, 8));
    rtcmOut(h, b, length - 6, stationFlags(h->stations, index));
}

// ---- unit-control messages ----------------------------------------------------------------------

// One section's header at `pos`; false when it, or its elements, run past `end`.
bool section(const std::uint8_t* buf, unsigned& pos, unsigned end, unsigned& count, unsigned& width) {
    if (pos + 16 > end)
        return false;
    count = bits(buf, kBodyBytes, pos, 8);
    width = bits(buf, kBodyBytes, pos + 8, 8);
    pos += 16;
    return pos + count * width <= end;
}

void beamTableUpdate(wadiff_s* h, const std::uint8_t* buf, unsigned pos, unsigned end, unsigned flags) {
    beamTable_s work = h->beams;
    if (flags & 0x80) {
        unsigned n = 0, w = 0;
        if (!section(buf, pos, end, n, w) || n < 1 || n > 15 || w < 8 || w > 64 || w % 8 != 0)
            return;
        for (unsigned row = 0; row < static_cast<unsigned>(kRows); ++row) {
            beamRow_s& r = work.row[row];
            std::memset(r.name, 0, sizeof r.name);
            std::memset(r.regionId, 0, sizeof r.regionId);
            if (row >= n)
                continue;
            for (unsigned c = 0; c < w / 8; ++c)
                r.name[c] = static_cast<char>(bits(buf, kBodyBytes, pos + row * w + 8 * c, 8));
            if (w / 8 == 8 && r.name[7] == ' ')
                r.name[7] = 0;
            r.regionId[0] = static_cast<char>('A' + row);
        }
        pos += n * w;
    }
    if (flags & 0x40) {
        unsigned n = 0, w = 0;
        if (!section(buf, pos, end, n, w) || n < 1 || n > 15 || w != 32)
            return;
        for (unsigned row = 0; row < static_cast<unsigned>(kRows); ++row) {
            std::uint32_t f = 0;
            if (row < n) {
                f = bits(buf, kBodyBytes, pos + row * 32, 32);
                if (f < kFreqLow || f > kFreqHigh)
                    return;
            }
            work.row[row].frequency = f;
        }
        pos += n * w;
    }
    if (flags & 0x20) {
        unsigned n = 0, w = 0;
        if (!section(buf, pos, end, n, w) || n < 1 || n > 15 || w != 2)
            return;
        for (unsigned row = 0; row < static_cast<unsigned>(kRows); ++row)
            work.row[row].dataRate = row < n ? 600u << bits(buf, kBodyBytes, pos + row * 2, 2) : 1200u;
        pos += n * w;
    }
    if (flags & 0x10) {
        unsigned n = 0, w = 0;
        if (!section(buf, pos, end, n, w) || n < 1 || n > 15 || w != 10)
            return;
        for (unsigned row = 0; row < static_cast<unsigned>(kRows); ++row) {
            float lon = 0.0f;
            if (row < n) {
                const std::int16_t deg = signExtend(bits(buf, kBodyBytes, pos + row * 10, 9), 9);
                const bool half = bits(buf, kBodyBytes, pos + row * 10 + 9, 1) != 0;
                lon = static_cast<float>(deg);
                if (half)
                    lon += deg >= 0 ? 0.5f : -0.5f;
            }
            work.row[row].longitude = lon;
        }
        pos += n * w;
    }
    wadenv_printf("process_unit_control_message: Beam Table Update message content ok\r\n");
    for (int row = 0; row < kRows; ++row) {
        beamRow_s& cur = h->beams.row[row];
        const beamRow_s& nw = work.row[row];
        if ((flags & 0x80) && std::memcmp(cur.name, nw.name, 8) != 0) {
            std::memcpy(cur.name, nw.name, 8);
            std::memcpy(cur.regionId, nw.regionId, 8);
            h->status.changeFlags |= 0x01;
        }
        if ((flags & 0x40) && cur.frequency != nw.frequency) {
            cur.frequency = nw.frequency;
            h->status.changeFlags |= 0x01;
        }
        if ((flags & 0x20) && cur.dataRate != nw.dataRate) {
            cur.dataRate = nw.dataRate;
            h->status.changeFlags |= 0x01;
        }
        if ((flags & 0x10) && cur.longitude != nw.longitude) {
            cur.longitude = nw.longitude;
            h->status.changeFlags |= 0x01;
        }
        cur.access = 1;
    }
    if (h->status.changeFlags & 0x01) {
        saveBeamTable(h);
        wadenv_updateBeamTable(h->env, &h->beams);
        wadenv_printf("process_unit_control_message: Beam Table has been updated\r\n");
    }
}

void processUnitControlMessage(wadiff_s* h, const std::uint8_t* buf, unsigned position, unsigned length) {
    if (length <= 16 || position + length > static_cast<unsigned>(kBodyBytes) * 8)
        return;
    const unsigned covered = length - 16;
    if (wadiff::controlCrc(buf, kBodyBytes, position, covered) !=
        bits(buf, kBodyBytes, position + covered, 16))
        return;
    if (covered < 40)
        return;
    const std::uint32_t unit = bits(buf, kBodyBytes, position, 20) + (bits(buf, kBodyBytes, position + 24, 4) << 20);
    if (unit >= 16000000u) {
        wadenv_printf(">>> Received Unit ID is out of range <<<");
        return;
    }
    if (unit != 0 && unit != h->serial)
        return;
    const unsigned type = bits(buf, kBodyBytes, position + 28, 4);
    const unsigned flags = bits(buf, kBodyBytes, position + 32, 8);
    const unsigned end = position + covered;
    unsigned pos = position + 40;
    if (type == 4 || type == 11) {
        unsigned n = 0, w = 0;
        const unsigned most = type == 4 ? 129 : 130;
        if ((flags & 0x80) && section(buf, pos, end, n, w) && n >= 1 && n <= most && w == 8) {
            for (unsigned i = 0; i < n; ++i)
                h->overAir[i] = static_cast<char>(bits(buf, kBodyBytes, pos + 8 * i, 8));
            h->overAir[n] = '\0';
            h->status.changeFlags |= 0x08;
        }
    } else if (type == 3) {
        beamTableUpdate(h, buf, pos, end, flags);
    }
    report(h);
}

// ---- frame layer ------------------------------------------------------------------------------

void dropMessageStream(wadiff_s* h) {
    h->readPos = -1;
    h->step = Step::Header;
    h->headerBits = h->bodyBits = 0;
    h->messageWrite = 0;
    h->firstOffset = kNoOffset;
    h->copyMode = 0;
}

void rsSyncInit(wadiff_s* h) {
    for (Candidate& c : h->candidates)
        c = Candidate{false, 0, -1, -1};
    h->lastPhase = 0;
    h->currentPhase = 0xFF;
    h->tracking = false;
    h->mismatches = 0;
    h->copyMode = 0;
    h->ringWrite = 0;
    dropMessageStream(h);
    h->lastSync[0] = h->lastSync[1] = -1;
    h->beamId = 0;
    initDgnssMessageVars(h);
}

void resetFormatTracking(wadiff_s* h) {
    rsSyncInit(h);
    h->resyncRequest = 0;
    wadenv_printf("reset_format_tracking: Data format tracking reset\r\n");
}

std::uint32_t beamLock(const wadiff_s* h) {
    if (h->beamId >= 1 && h->beamId <= kRows) {
        const beamRow_s& r = h->beams.row[h->beamId - 1];
        if (r.frequency == h->used.frequency && r.dataRate == h->used.dataRate)
            return 2;
    }
    return 3;
}

// The 63 ring bytes from `start` descrambled with the row of `phase`; true when the check word agrees.
bool testFrame(wadiff_s* h, int start, int phase) {
    for (int k = 0; k < kFrameBytes; ++k)
        h->frame[k] = static_cast<std::uint8_t>(h->ring[ringAt(start, k, kRingBytes)] ^ h->mask[63 * phase + k]);
    ++h->frames;
    return wadiff::controlCrc(h->frame, kFrameBytes, 0, 488) == bits(h->frame, kFrameBytes, 488, 16);
}

void rsSyncSearch(wadiff_s* h) {
    const int w = h->ringWrite;
    const std::uint8_t c = h->ring[w];
    int p = -1;
    for (int i = 0; i < 8; ++i)
        if (wadiff::syncCharacter(i) == c)
            p = i;
    if (p < 0)
        return;
    for (Candidate& cand : h->candidates) {
        if (!cand.used) {
            cand = Candidate{true, static_cast<std::uint8_t>(p), w, -1};
            return;
        }
        const int d = diffptr(cand.first, w, kRingBytes);
        if (cand.second < 0) {
            if (d < 63)
                continue;
            if (d == 63 && c == wadiff::syncCharacter((cand.phase + 1) % 8))
                cand.second = w;
            else
                cand = Candidate{true, static_cast<std::uint8_t>(p), w, -1};
            return;
        }
        if (d < 126)
            continue;
        if (d > 126) {
            wadenv_printf("RS_sync_search: Unable to locate sync character within expected range\r\n");
            ++h->resyncRequest;
            return;
        }
        if (c != wadiff::syncCharacter((cand.phase + 2) % 8)) {
            wadenv_printf("RS_sync_search: Incorrect sync character in received data\r\n");
            ++h->resyncRequest;
            return;
        }
        const int phase = (cand.phase + 1) % 8;
        h->currentPhase = static_cast<std::uint8_t>(phase);
        if (testFrame(h, ringAt(cand.first, 7, kRingBytes), phase)) {
            std::memcpy(h->accepted, h->frame, sizeof h->accepted);
            h->lastPhase = static_cast<std::uint8_t>(phase);
            h->lastSync[0] = cand.second;
            h->lastSync[1] = w;
            h->copyMode = 0;
            h->resyncRequest = 0;
            h->beamId = static_cast<std::int16_t>(h->frame[57] >> 1);
            h->status.state = beamLock(h);
            report(h);
            wadenv_printf("RS_sync_search: Re-acquired sync in NEW_FORMAT\r\n");
            h->tracking = true;
            return;
        }
        wadenv_printf("RS_decode: Failed data CRC\r\n");
        h->copyMode = 0;
        ++h->checkFailures;
        cand.first = cand.second;
        cand.second = w;
        cand.phase = static_cast<std::uint8_t>(phase);
    }
}

void dispatchBody(wadiff_s* h) {
    if (!h->longFlag)
        return;
    if (h->kind == 1) {
        compressedMessage(h);
    } else if (h->kind == 3) {
        const unsigned sub = bits(h->body, kBodyBytes, 0, 4);
        if (sub == 0) {
            rawMessage(h);
        } else if (sub == 2 && h->bodyBits > 6 && bits(h->body, kBodyBytes, 4, 2) == 0) {
            processUnitControlMessage(h, h->body, 6, h->bodyBits - 6);
        }
    }
}

void assemblyStep(wadiff_s* h) {
    if (h->firstOffset == kNoOffset)
        return;
    if (h->step == Step::Header) {
        if (h->readPos < 0) {
            if (h->firstOffset >= 448)
                return;
            h->readPos = static_cast<int>(h->firstOffset / 8);
            h->readBit = h->firstOffset % 8;
        }
        if (diffptr(h->readPos, h->messageWrite, kMessageRingBytes) < 4)
            return;
        const std::uint32_t head = bits(h->messageRing, kMessageRingBytes, h->readPos * 8u + h->readBit, 20);
        h->longFlag = (head >> 19) & 1u;
        h->kind = (head >> 17) & 3u;
        if (h->longFlag) {
            unsigned k = 0;
            while (k < 6 && ((head >> (16 - k)) & 1u) == 0)
                ++k;
            if (k == 6) {
                dropMessageStream(h);
                return;
            }
            if (k == 0) {
                h->headerBits = 11;
                h->bodyBits = (head >> 9) & 0x7Fu;
            } else {
                h->headerBits = 2 * k + 10;
                h->bodyBits = (head >> (20 - h->headerBits)) & ((1u << (k + 7)) - 1);
            }
        } else {
            if (h->kind != 0) {
                dropMessageStream(h);
                return;
            }
            h->headerBits = 3;
            h->bodyBits = 29;
        }
        h->step = Step::Body;
        return;
    }
    const unsigned total = h->readBit + h->headerBits + h->bodyBits;
    if (static_cast<unsigned>(diffptr(h->readPos, h->messageWrite, kMessageRingBytes)) <= total / 8)
        return;
    const std::size_t start = h->readPos * 8u + h->readBit + h->headerBits;
    std::memset(h->body, 0, sizeof h->body);
    for (unsigned i = 0; i < h->bodyBits; i += 8) {
        const unsigned n = h->bodyBits - i < 8 ? h->bodyBits - i : 8;
        h->body[i / 8] = static_cast<std::uint8_t>(bits(h->messageRing, kMessageRingBytes, start + i, n) << (8 - n));
    }
    h->readPos = ringAt(h->readPos, static_cast<int>(total / 8), kMessageRingBytes);
    h->readBit = total % 8;
    h->step = Step::Header;
    dispatchBody(h);
}

void acceptTrackedFrame(wadiff_s* h) {
    std::memcpy(h->accepted, h->frame, sizeof h->accepted);
    if (h->copyMode == 0) {
        std::memcpy(h->messageRing, h->frame, kPayloadBytes);
        h->messageWrite = kPayloadBytes;
        h->readPos = -1;
        h->step = Step::Header;
    } else {
        for (int k = 0; k < kPayloadBytes; ++k)
            h->messageRing[ringAt(h->messageWrite, k, kMessageRingBytes)] = h->frame[k];
        h->messageWrite = ringAt(h->messageWrite, kPayloadBytes, kMessageRingBytes);
    }
    h->beamId = static_cast<std::int16_t>(h->frame[57] >> 1);
    h->firstOffset = ((h->frame[57] & 1u) << 8) | h->frame[58];
    if (h->firstOffset < 448)
        h->copyMode = 1;
}

void rsTrack(wadiff_s* h) {
    const int w = h->ringWrite;
    const int d = diffptr(h->lastSync[0], w, kRingBytes);
    if (d != 126) {
        assemblyStep(h);
        return;
    }
    const int phase = (h->lastPhase + 1) % 8;
    h->currentPhase = static_cast<std::uint8_t>(phase);
    if (h->ring[w] == wadiff::syncCharacter((h->lastPhase + 2) % 8)) {
        h->mismatches = 0;
    } else {
        wadenv_printf("RS_track: data does not match expected sync character\r\n");
        if (++h->mismatches >= 2) {
            ++h->syncMismatches;
            ++h->resyncRequest;
            return;
        }
    }
    if (testFrame(h, ringAt(h->lastSync[0], 7, kRingBytes), phase)) {
        acceptTrackedFrame(h);
    } else {
        wadenv_printf("RS_decode: Failed data CRC\r\n");
        dropMessageStream(h);
        h->beamId = 0;
        initDgnssMessageVars(h);
        ++h->checkFailures;
    }
    h->lastPhase = static_cast<std::uint8_t>(phase);
    h->lastSync[0] = h->lastSync[1];
    h->lastSync[1] = w;
}

bool valid(wadiff_s* h) { return h != nullptr; }

}  // namespace

// ---- shared routines ----------------------------------------------------------------------------

std::uint16_t wadiff::nvCheckWord(const std::uint8_t* block, std::size_t length) {
    std::uint8_t x = 0x43;
    for (std::size_t i = 0; i < length; ++i)
        x ^= block[i];
    return x;
}

std::uint16_t wadiff::controlCrc(const std::uint8_t* buffer, std::size_t length, std::size_t position,
                                 std::size_t count) {
    std::uint16_t r = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t b = bits(buffer, length, position + i, 1);
        const bool f = ((r & 1u) ^ b) != 0;
        r = static_cast<std::uint16_t>(r >> 1);
        if (f)
            r ^= 0x9769;
    }
    return r;
}

void wadiff::descramblingMask(std::uint8_t mask[504]) {
    static const std::uint8_t kSeed[12] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1};
    std::uint8_t s[4032];
    std::memcpy(s, kSeed, sizeof kSeed);
    for (int n = 12; n < 4032; ++n)
        s[n] = static_cast<std::uint8_t>(s[n - 6] ^ s[n - 8] ^ s[n - 11] ^ s[n - 12]);
    for (int i = 0; i < 504; ++i) {
        std::uint8_t b = 0;
        for (int k = 0; k < 8; ++k)
            b = static_cast<std::uint8_t>((b << 1) | s[8 * i + k]);
        mask[i] = b;
    }
}

std::uint8_t wadiff::syncCharacter(int phase) {
    static const std::uint8_t kSync[8] = {0x34, 0xF1, 0xAF, 0xD3, 0xD5, 0x37, 0x44, 0xF4};
    return kSync[phase & 7];
}

void wadiff::beamTableToBytes(const beamTable_s& table, std::uint8_t out[512]) {
    std::memset(out, 0, 512);
    for (int r = 0; r < 16; ++r) {
        std::uint8_t* p = out + 32 * r;
        const beamRow_s& row = table.row[r];
        std::uint32_t lon = 0;
        std::memcpy(&lon, &row.longitude, 4);
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<std::uint8_t>(row.frequency >> (8 * i));
            p[4 + i] = static_cast<std::uint8_t>(row.dataRate >> (8 * i));
            p[24 + i] = static_cast<std::uint8_t>(lon >> (8 * i));
        }
        std::memcpy(p + 8, row.name, 8);
        std::memcpy(p + 16, row.regionId, 8);
        p[28] = row.access;
    }
}

void wadiff::beamTableFromBytes(const std::uint8_t in[512], beamTable_s& table) {
    std::memset(&table, 0, sizeof table);
    for (int r = 0; r < 16; ++r) {
        const std::uint8_t* p = in + 32 * r;
        beamRow_s& row = table.row[r];
        std::uint32_t lon = 0;
        for (int i = 3; i >= 0; --i) {
            row.frequency = (row.frequency << 8) | p[i];
            row.dataRate = (row.dataRate << 8) | p[4 + i];
            lon = (lon << 8) | p[24 + i];
        }
        std::memcpy(&row.longitude, &lon, 4);
        std::memcpy(row.name, p + 8, 8);
        std::memcpy(row.regionId, p + 16, 8);
        row.access = p[28];
    }
}

void wadiff::initializeBeamTable(beamTable_s& table) {
    struct Default {
        const char* name;
        const char* region;
        std::uint32_t frequency;
        float longitude;
    };
    static const Default kDefaults[8] = {
        {"AORE", "A", 1545855000u, -15.5f}, {"AORW", "B", 1545845000u, -54.0f},  {"IOR", "C", 1545865000u, 64.5f},
        {"POR", "D", 1545905000u, 178.0f},  {"25E", "E", 1545825000u, 25.0f},    {"143.5E", "F", 1545835000u, 143.5f},
        {"98W", "G", 1545865000u, -98.0f},  {"SID08", "H", 1525000000u, 0.0f},
    };
    std::memset(&table, 0, sizeof table);
    for (int r = 0; r < kRows; ++r) {
        beamRow_s& row = table.row[r];
        if (r < 8) {
            row.frequency = kDefaults[r].frequency;
            row.dataRate = 1200;
            std::strncpy(row.name, kDefaults[r].name, sizeof row.name);
            std::strncpy(row.regionId, kDefaults[r].region, sizeof row.regionId);
            row.longitude = kDefaults[r].longitude;
        }
        row.access = 1;
    }
}

std::uint8_t wadiff::formatRtcmWord(std::uint32_t data, std::uint8_t previousParity, std::uint8_t out[5]) {
    return formatWord(defaultMasks(), data, previousParity, out);
}

// ---- entry points -------------------------------------------------------------------------------

std::size_t wadiff_stateSize(void) { return sizeof(wadiff_s); }

wadiff_s* wadiff_open(wadenv_s* environment, void* workArea, std::size_t* size) {
    if (size == nullptr)
        return nullptr;
    if (*size < sizeof(wadiff_s) || workArea == nullptr ||
        reinterpret_cast<std::uintptr_t>(workArea) % alignof(wadiff_s) != 0) {
        wadenv_printf(
            "wadiff_open: Insufficient memory allocated by GNSS Receiver. Allocated = %zu, Required = %zu\r\n", *size,
            sizeof(wadiff_s));
        if (*size < sizeof(wadiff_s))
            *size = sizeof(wadiff_s);
        return nullptr;
    }
    std::memset(workArea, 0, sizeof(wadiff_s));
    wadiff_s* h = new (workArea) wadiff_s;
    std::memset(h, 0, sizeof *h);
    h->env = environment;
    h->overAir[0] = '\0';
    unsigned serial = 0;
    wadenv_getSerialNumber(h->env, &serial);
    h->serial = serial;
    wadenv_printf("wadiff_open: Serial Number = %lu\r\n", static_cast<unsigned long>(serial));
    std::strcpy(h->used.name, "INVALID");
    std::strcpy(h->used.regionId, "INVALID");
    std::uint8_t image[wadiff::kBeamTableBytes];
    if (restoreNv(h, wadiff::kNvBeamTable, image, sizeof image, wadiff::kNvBeamTableCheck)) {
        wadiff::beamTableFromBytes(image, h->beams);
    } else {
        wadenv_printf("wadiff_open: Unable to restore satellite Beam Table from non-volatile memory\r\n");
        wadiff::initializeBeamTable(h->beams);
        saveBeamTable(h);
        wadenv_updateBeamTable(h->env, &h->beams);
    }
    if (restoreNv(h, wadiff::kNvStations, h->stations, wadiff::kStationListBytes, wadiff::kNvStationsCheck)) {
        updateStreamContent(h, 1);
        updateStreamContent(h, 2);
    } else {
        wadenv_printf("wadiff_open: Unable to restore Station List from non-volatile memory\r\n");
        std::memset(h->stations, 0, sizeof h->stations);
        clearRefList(h->stations);
        saveStations(h);
    }
    initParityMask(h);
    wadiff::descramblingMask(h->mask);
    initializeFidTable(h);
    resetFormatTracking(h);
    report(h);
    return h;
}

int wadiff_close(wadiff_s*) { return 0; }

int wadiff_processData(wadiff_s* h, const unsigned char* bytes, unsigned int count) {
    if (!valid(h))
        return 0;
    const unsigned now = wadenv_getTime();
    if (bytes == nullptr)
        count = 0;
    if (count > 0) {
        h->lastDataTime = now;
        if (h->status.state == 0) {
            h->status.state = 1;
            report(h);
        }
        for (unsigned i = 0; i < count; ++i) {
            if (h->resyncRequest != 0) {
                resetFormatTracking(h);
                h->status.state = 1;
                report(h);
            }
            h->ring[h->ringWrite] = bytes[i];
            if (h->tracking)
                rsTrack(h);
            else
                rsSyncSearch(h);
            h->ringWrite = (h->ringWrite + 1) % kRingBytes;
        }
        if (now - h->last30 >= 30) {
            unsigned age = 0;
            wadenv_getPosition(h->env, &h->position, &age);
            h->positionAge = age;
            const wadenv_position_s& p = h->position;
            wadenv_printf("wadiff_processData: GNSS Position & Timestamp = %2i,%2i,%2i%c, %3i,%2i,%2i%c, %i,  %lu\r\n",
                          p.lat_deg, p.lat_min, p.lat_sec, static_cast<char>(p.lat_hem), p.lon_deg, p.lon_min,
                          p.lon_sec, static_cast<char>(p.lon_hem), p.fix_type, static_cast<unsigned long>(age));
            wadenv_printf("wadiff_processData: Beam ID is %d\r\n", h->beamId);
            report(h);
            h->last30 = now;
        }
        if (h->status.changeFlags & 0x08) {
            wadenv_printf("wadiff_processData: Over-air message received\r\n");
            const std::size_t n = std::strlen(h->overAir);
            wadenv_sendMessage(h->env, h->overAir, static_cast<unsigned>(n));
            std::memset(h->overAir, 0, n);
            h->status.changeFlags &= static_cast<std::uint8_t>(~0x08);
            report(h);
        }
    }
    if (now - h->lastDataTime >= 30) {
        wadenv_printf("wadiff_processData: Data timeout > 30s\r\n");
        if (h->status.state != 0) {
            resetFormatTracking(h);
            h->status.state = 0;
            report(h);
        }
        h->lastDataTime = now;
    }
    if (now - h->lastRate >= 60) {
        const unsigned span = now - h->lastRate;
        const unsigned rate = static_cast<unsigned>(static_cast<unsigned long>(h->frames) * 504u / span);
        const unsigned quality =
            rate > 800 && h->frames > 0 ? (h->frames - h->checkFailures) * 100u / h->frames : 0u;
        h->status.quality = static_cast<std::uint8_t>(quality);
        report(h);
        wadenv_printf("Averaged data rate is %u,   Quality Figure is %u\r\n", rate, quality);
        h->frames = h->syncMismatches = h->checkFailures = 0;
        h->lastRate = now;
    }
    return 0;
}

int wadiff_setStations(wadiff_s* h, int stream, const char* text) {
    if (!valid(h))
        return 0;
    return setStations(h, stream, text);
}

int wadiff_getStationList(wadiff_s* h, char* buffer, unsigned int size) {
    if (!valid(h))
        return 0;
    h->status.changeFlags &= static_cast<std::uint8_t>(~0x02);
    report(h);
    char text[kStations * 31 + 1];
    unsigned n = 0;
    for (int i = 0; i < kStations && stationNumber(h->stations, i) != 0; ++i)
        n += static_cast<unsigned>(std::snprintf(text + n, sizeof text - n, "VeriposReferenceStation, %04u\r\n",
                                                 stationNumber(h->stations, i)));
    if (buffer != nullptr && n < size)
        std::memcpy(buffer, text, n);
    return static_cast<int>(n);
}

int wadiff_getVersion(wadiff_s* h, char* buffer, unsigned int size) {
    if (!valid(h))
        return 0;
    if (buffer != nullptr && size > 6) {
        std::memcpy(buffer, "07.300", 6);
        wadenv_printf("wadiff_getVersion: Firmware version = %s\r\n", "07.300");
    }
    return 6;
}

int wadiff_getMessage(wadiff_s* h, char* buffer, unsigned int size) {
    if (!valid(h))
        return 0;
    const std::size_t n = std::strlen(h->overAir);
    if (n == 0)
        return 0;
    if (buffer == nullptr || n >= size) {
        std::memset(h->overAir, 0, n);
        return 0;
    }
    std::memcpy(buffer, h->overAir, n);
    std::memset(h->overAir, 0, n);
    return static_cast<int>(n);
}

void wadiff_getBeamTable(wadiff_s* h, beamTable_s* destination) {
    if (!valid(h) || destination == nullptr)
        return;
    h->status.changeFlags &= static_cast<std::uint8_t>(~0x01);
    report(h);
    for (int r = 0; r < kRows; ++r) {
        const beamRow_s& s = h->beams.row[r];
        beamRow_s& d = destination->row[r];
        d.frequency = s.frequency;
        d.dataRate = s.dataRate;
        if (s.name[0] == 0)
            std::memset(d.name, 0, 8);
        else
            std::memcpy(d.name, s.name, 8);
        if (s.regionId[0] == 0)
            std::memset(d.regionId, 0, 8);
        else
            std::memcpy(d.regionId, s.regionId, 8);
        d.longitude = s.longitude;
        d.access = s.access;
    }
    wadenv_printf("wadiff_getBeamTable: Decoder Beam Table copied to GNSS environment\r\n");
}

void wadiff_setUsedBeam(wadiff_s* h, const beamRow_s* row) {
    if (!valid(h) || row == nullptr)
        return;
    const std::size_t newName = strnlen(row->name, 8);
    if (h->used.frequency != 0 && h->used.dataRate != 0 &&
        (row->frequency != h->used.frequency || row->dataRate != h->used.dataRate ||
         std::strncmp(h->used.name, row->name, newName) != 0))
        wadenv_printf("wadiff_setUsedBeam: Beam changed from %s\r\n", h->used.name);
    h->used.frequency = row->frequency;
    h->used.dataRate = row->dataRate;
    std::memset(h->used.name, 0, sizeof h->used.name);
    std::memset(h->used.regionId, 0, sizeof h->used.regionId);
    std::memcpy(h->used.name, row->name, newName);
    std::memcpy(h->used.regionId, row->regionId, strnlen(row->regionId, 8));
    wadenv_printf("wadiff_setUsedBeam: Selected beam = %s\r\n", h->used.name);
}
