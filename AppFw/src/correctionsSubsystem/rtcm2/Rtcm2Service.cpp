// The L-band correction service's RTCM 2 messages (types 38, 39, 44, 48, 50 to 58).
#include <bitset>
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "correctionsSubsystem/rtcm2/RTCM_Decoder.h"

namespace {

// Walks the data bits d1..d24 of the frame's data words, fields back to back. Words the frame does
// not hold read as zero, so no count inside a message reaches beyond the frame.
class DataCursor {
  public:
    // Keeps a pointer to the words, so the array must outlive the cursor. `count` is the number of
    // data words, without the header.
    DataCursor(const int* dataWords, int count) : _words(dataWords), _count(count) {}

    // Moves to data bit `bit` (1..24) of data word `word` (1 = first data word).
    DataCursor& at(int word, int bit) {
        _pos = (word - 1) * 24 + (bit - 1);
        return *this;
    }
    void skip(int width) { _pos += width; }

    // Reads the next `width` bits, at most 32, first bit most significant, and moves on. The order
    // of calls in a decoder is therefore the message layout itself: swapping two reads shifts
    // everything behind them.
    std::uint32_t u(int width) {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i, ++_pos) {
            v = v << 1 | bitAt(_pos);
        }
        return v;
    }
    // Reads a two's complement field. For width 3, the bits 101 have the sign bit set, the upper
    // bits are filled with ones, and the result is -3.
    std::int32_t s(int width) {
        const std::uint32_t v = u(width);
        if (width < 32 && (v >> (width - 1)) & 1u) {
            return static_cast<std::int32_t>(v | ~((1u << width) - 1));
        }
        return static_cast<std::int32_t>(v);
    }
    std::uint64_t u64(int width) {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i, ++_pos) {
            v = v << 1 | bitAt(_pos);
        }
        return v;
    }

  private:
    std::uint32_t bitAt(int pos) const {
        const int word = pos / 24;
        if (word >= _count) {
            return 0;
        }
        // d1 sits in bit 29 and d24 in bit 6, so the parity bits below are never read. Position 24
        // is d1 of the second word.
        return (static_cast<std::uint32_t>(_words[word]) >> (29 - pos % 24)) & 1u;
    }

    const int* _words;
    int _count;
    int _pos = 0;
};

// The number of set bits is the number of values that follow a mask.
int setBits(std::uint64_t mask) {
    return static_cast<int>(std::bitset<64>(mask).count());
}

// Z-count in seconds: 1001 gives 600.6, which the rounded variant below turns into 601.
double zTime(const RTCM_HEADER& h) {
    return h.zCount * 0.6;
}

double zTimeRounded(const RTCM_HEADER& h) {
    return std::round(h.zCount * 0.6);
}

// Mask of types 53 and 54 (first mask): 64 bits for code 6, else 35.
std::uint64_t readMask53(DataCursor& c, int code) {
    return code == 6 ? c.u64(64) : c.u64(35);
}

// Mask of types 56 and 57.
std::uint64_t readMask56(DataCursor& c, int code, int sizeFlag, int& width) {
    if (code == 4) {
        // System code 4 is the one whose mask width depends on the flag in the message. Reading
        // the wrong width would misplace all values that follow.
        width = sizeFlag ? 10 : 4;
    } else if (code == 6) {
        width = 64;
    } else {
        width = 32;
    }
    return c.u64(width);
}

// Clock messages 39 and 51: version, source, spare bits, mask, one unscaled clock per set bit.
template <class Rec>
std::uint32_t readClocks(DataCursor& c, Rec& rec, int spareBits, int maskBits, int clockBits) {
    rec.version = static_cast<std::int32_t>(c.u(2));
    rec.source = static_cast<std::int32_t>(c.u(2));
    c.skip(spareBits);
    const std::uint32_t mask = c.u(maskBits);
    rec.mask = static_cast<std::int32_t>(mask);
    // At most `maskBits` values, so `rec.clk` must have at least that many entries: 24 for type 39
    // and 32 for type 51.
    const int n = setBits(mask);
    for (int i = 0; i < n; ++i) {
        rec.clk[i] = c.u(clockBits);
    }
    // Returned so that the caller can keep it for a later type 52.
    return mask;
}

std::uint64_t delivered(std::uint64_t mask, int code) {
    // Bit 0 of a code 2 mask becomes bit 5 for the client. The number of set bits does not change,
    // so values can be counted before or after.
    return code == 2 ? mask << 5 : mask;
}

}  // namespace

// Needs a non-null `_client`, which `stateDecoding` ensures. Types without a case produce no
// message callback, just the status update.
void RTCM_Decoder::decodeMessage() {
    switch (_header.msgType) {
        case 38:
            decode38or48(false);
            break;
        case 48:
            decode38or48(true);
            break;
        case 39:
            decode39();
            break;
        case 44:
            decode44();
            break;
        case 50:
            decode50();
            break;
        case 51:
            decode51();
            break;
        case 52:
            decode52();
            break;
        case 53:
            decode53();
            break;
        case 54:
            decode54();
            break;
        case 55:
            decode55();
            break;
        case 56:
            decode56();
            break;
        case 57:
            decode57();
            break;
        case 58:
            decode58();
            break;
        default:
            break;
    }
}

// Types 38 and 48 share one bit layout. They differ in the record: 38 has a time and keeps the
// scale flag, 48 reports which entries were present.
void RTCM_Decoder::decode38or48(bool second) {
    DataCursor c(_words + 2, _header.length);
    // Zero-based index of the data word in which each entry ends. The head takes 32 bits and an
    // entry 65, so entry 0 ends with bit 97, in word 4, and the frame needs more than four words.
    // Entry 7 ends with bit 552, in word 22. A change of any field width requires new numbers
    // here.
    static constexpr int kLastWord[8] = {4, 6, 9, 12, 14, 17, 20, 22};
    auto fill = [&](auto& rec) {
        rec.version = static_cast<std::int32_t>(c.u(2));
        rec.source = static_cast<std::int32_t>(c.u(2));
        c.skip(4);
        rec.mask = static_cast<std::int32_t>(c.u(24));
        // Eight entries are read whatever the mask says; those beyond the frame come out as zero.
        for (int k = 0; k < 8; ++k) {
            rec.tb[k] = static_cast<std::int16_t>(c.u(7));
            const int dx = c.s(13), dy = c.s(13), dz = c.s(13);
            const int ddx = c.s(6), ddy = c.s(6), ddz = c.s(6);
            // The scale flag follows the values it applies to, so they are held as raw integers
            // until it is known.
            const unsigned sf = c.u(1);
            const double scale = sf ? 1.0 / 32 : 1.0 / 128;
            rec.dx[k] = dx * scale;
            rec.dy[k] = dy * scale;
            rec.dz[k] = dz * scale;
            // The factor is 1/8192 and does not depend on the scale flag.
            rec.ddx[k] = ddx * 0.0001220703125;
            rec.ddy[k] = ddy * 0.0001220703125;
            rec.ddz[k] = ddz * 0.0001220703125;
            // Each record type lacks the other's member, so the choice has to be made at compile
            // time.
            if constexpr (std::is_same_v<std::decay_t<decltype(rec)>, MSG_VEPOS_GLN38>) {
                rec.sf[k] = static_cast<std::uint8_t>(sf);
            } else {
                rec.present[k] = _header.length > kLastWord[k] ? 1 : 0;
            }
        }
    };
    if (second) {
        MSG_VEPOS_GLN48 rec;
        fill(rec);
        _client->update_Message_48(rec, _port);
    } else {
        MSG_VEPOS_GLN38 rec;
        rec.time = zTime(_header);
        fill(rec);
        _client->update_Message_38(rec, _port);
    }
}

void RTCM_Decoder::decode39() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_GLN39 rec;
    rec.time = static_cast<std::int32_t>(zTimeRounded(_header));
    // Version, source and 20 spare bits fill the first word and the mask the second. The mask is
    // kept for type 52 with system code 1.
    _masks[1] = readClocks(c, rec, 20, 24, 18);
    _client->update_Message_39(rec, _port);
}

void RTCM_Decoder::decode44() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_GPS44 rec;
    rec.time = static_cast<std::int32_t>(zTimeRounded(_header));
    for (int k = 0; k < 8; ++k) {
        rec.iode[k] = static_cast<std::int16_t>(c.u(8));
        const int dx = c.s(11);
        // This message has no mask; every entry carries its own number, unchanged from its five
        // bits.
        rec.prn[k] = static_cast<std::int32_t>(c.u(5));
        const unsigned sfo = c.u(1);
        const int dy = c.s(11);
        const unsigned sfc = c.u(1);
        const int dz = c.s(11);
        const int dt = c.s(12);
        // `sfo` scales the three orbit values and `sfc` the clock value. `sfo` arrives after `dx`,
        // hence the scaling at the end.
        const double orbitScale = sfo ? 1.0 / 32 : 1.0 / 128;
        rec.dx[k] = dx * orbitScale;
        rec.dy[k] = dy * orbitScale;
        rec.dz[k] = dz * orbitScale;
        rec.dt[k] = dt * (sfc ? 1.0 / 16 : 1.0 / 128);
        const int i = k / 2;
        // An entry has 60 bits, so two fill five words. The even one of a pair ends in the middle
        // of the third word: entry 4 needs 13 words, entry 5 needs 15.
        const int needed = k % 2 == 0 ? 5 * i + 3 : 5 * i + 5;
        rec.present[k] = _header.length >= needed ? 1 : 0;
    }
    _client->update_Message_44(rec, _port);
}

void RTCM_Decoder::decode50() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_GPS50 rec;
    rec.time = zTime(_header);
    rec.version = static_cast<std::int32_t>(c.u(2));
    rec.source = static_cast<std::int32_t>(c.u(2));
    // Brings the head to 48 bits together with the mask, so the first entry starts at the third
    // data word.
    c.skip(12);
    rec.mask = static_cast<std::int32_t>(c.u(32));
    // The mask is passed on but does not limit the loop. Entries take 60 bits, so the eight end
    // after 22 words; in a shorter frame the missing bits read as zero.
    for (int k = 0; k < 8; ++k) {
        rec.iode[k] = static_cast<std::int16_t>(c.u(8));
        rec.sf[k] = static_cast<std::uint8_t>(c.u(1));
        const double scale = rec.sf[k] ? 1.0 / 32 : 1.0 / 128;
        rec.dx[k] = c.s(11) * scale;
        rec.dy[k] = c.s(11) * scale;
        rec.dz[k] = c.s(11) * scale;
        rec.dxDot[k] = c.s(6) * 0.0001220703125;
        rec.dyDot[k] = c.s(6) * 0.0001220703125;
        rec.dzDot[k] = c.s(6) * 0.0001220703125;
    }
    _client->update_Message_50(rec, _port);
}

void RTCM_Decoder::decode51() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_GPS51 rec;
    rec.time = static_cast<std::int32_t>(zTimeRounded(_header));
    // Kept in slot 0 for type 52 with system code 0.
    _masks[0] = readClocks(c, rec, 4, 32, 16);
    _client->update_Message_51(rec, _port);
}

void RTCM_Decoder::decode52() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_52 rec;
    rec.time = zTimeRounded(_header);
    rec.systemCode = static_cast<std::int32_t>(c.u(3));
    rec.refType = static_cast<std::int32_t>(c.u(6));
    rec.issue = static_cast<std::int32_t>(c.u(6));
    const int code = rec.systemCode;
    // Each system code must name the message type that supplied its mask: 51 for code 0, 39 for
    // code 1, 57 for codes 2 to 6. Code 7 matches nothing, which also keeps the index into
    // `_masks` in range.
    const bool matches = (code == 0 && rec.refType == 51) || (code == 1 && rec.refType == 39) ||
                         (code >= 2 && code <= 6 && rec.refType == 57);
    if (!matches) {
        return;
    }
    // This message carries no mask of its own. Its length comes from the latest clock message of
    // the same system, so that must be decoded first; until then the mask is zero and the record
    // goes out without values.
    std::uint64_t mask = _masks[code];
    if (code == 4) {
        // Ten bits is the widest mask read for code 4.
        mask &= 0x3FFu;
    } else if (code != 6) {
        mask &= 0xFFFFFFFFu;
    }
    const int n = setBits(mask);
    for (int i = 0; i < n; ++i) {
        // Raw signed nine-bit values, -256 to 255, passed on without scaling.
        rec.values[i] = static_cast<std::int16_t>(c.s(9));
    }
    _client->update_Message_52(rec, _port);
}

void RTCM_Decoder::decode53() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_53 rec;
    rec.time = zTimeRounded(_header);
    rec.version = static_cast<std::int32_t>(c.u(2));
    rec.systemCode = static_cast<std::int32_t>(c.u(3));
    rec.mode = static_cast<std::int32_t>(c.u(3));
    // Code 7 has no meaning here, so the message is dropped before its mask is read.
    if (rec.systemCode > 6) {
        return;
    }
    const std::uint64_t mask = readMask53(c, rec.systemCode);
    const int n = std::min(setBits(mask), 64);
    for (int i = 0; i < n; ++i) {
        // Twelve signed bits in steps of 0.025: -1 gives -0.025, and the range is -51.2 to 51.175.
        rec.values[i] = static_cast<float>(c.s(12) * 0.025);
    }
    rec.mask = delivered(mask, rec.systemCode);
    _client->update_Message_53(rec, _port);
}

void RTCM_Decoder::decode54() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_54 rec;
    rec.time = zTimeRounded(_header);
    rec.version = static_cast<std::int32_t>(c.u(2));
    rec.systemCode = static_cast<std::int32_t>(c.u(3));
    rec.mode = static_cast<std::int32_t>(c.u(3));
    if (rec.systemCode > 6) {
        return;
    }
    const std::uint64_t mask1 = readMask53(c, rec.systemCode);
    // Both masks precede the values, so the second has to be read even though the first alone sets
    // the count.
    const std::uint64_t mask2 = readMask53(c, rec.systemCode);
    const int n = std::min(setBits(mask1), 64);
    for (int i = 0; i < n; ++i) {
        // The two values of an entry are interleaved, 11 signed bits in thousandths and then four
        // unsigned bits unscaled.
        rec.values1[i] = static_cast<float>(c.s(11) / 1000.0);
        rec.values2[i] = static_cast<std::int16_t>(c.u(4));
    }
    rec.mask1 = delivered(mask1, rec.systemCode);
    rec.mask2 = delivered(mask2, rec.systemCode);
    _client->update_Message_54(rec, _port);
}

void RTCM_Decoder::decode55() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_55 rec;
    rec.time = zTime(_header);
    for (int k = 0; k < 8; ++k) {
        for (int f = 0; f < 6; ++f) {
            const int v = c.s(3);
            // Three signed bits, -4 to 3, become the odd numbers -7 to 7, so zero cannot occur.
            // The first three fields count in units of 2^-11, the other three in 2^-17. Bits
            // missing from a short frame read as v = 0 and so give one unit, not zero.
            rec.field[f][k] = (2 * v + 1) * std::ldexp(1.0, f < 3 ? -11 : -17);
        }
    }
    _client->update_Message_55(rec, _port);
}

void RTCM_Decoder::decode56() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_56 rec;
    rec.time = zTime(_header);
    rec.version = static_cast<std::int32_t>(c.u(2));
    rec.systemCode = static_cast<std::int32_t>(c.u(3));
    rec.maskSizeFlag = static_cast<std::int32_t>(c.u(1));
    if (rec.systemCode < 2 || rec.systemCode > 6) {
        return;
    }
    int width = 0;
    const std::uint64_t mask = readMask56(c, rec.systemCode, rec.maskSizeFlag, width);
    // The record has eight slots, while the mask can have up to 64 bits set. The delivered mask is
    // not cut down, so a client must not expect a value for each set bit beyond the eighth.
    const int n = std::min(setBits(mask), 8);
    for (int k = 0; k < n; ++k) {
        rec.sf[k] = static_cast<std::uint8_t>(c.u(1));
        rec.iod[k] = static_cast<std::int16_t>(c.u(10));
        // The flag comes first here, so values can be scaled as they are read. When set, the step
        // is four times as coarse: a raw 1000 gives 4.0 instead of 1.0, and rates use 2^-14
        // instead of 2^-16.
        const double pos = rec.sf[k] ? 250.0 : 1000.0;
        const double rate = rec.sf[k] ? 16384.0 : 65536.0;
        rec.px[k] = c.s(14) / pos;
        rec.py[k] = c.s(14) / pos;
        rec.pz[k] = c.s(14) / pos;
        rec.rx[k] = c.s(9) / rate;
        rec.ry[k] = c.s(9) / rate;
        rec.rz[k] = c.s(9) / rate;
    }
    rec.mask = delivered(mask, rec.systemCode);
    _client->update_Message_56(rec, _port);
}

void RTCM_Decoder::decode57() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_57 rec;
    rec.time = zTimeRounded(_header);
    rec.version = static_cast<std::int32_t>(c.u(2));
    rec.systemCode = static_cast<std::int32_t>(c.u(3));
    rec.maskSizeFlag = static_cast<std::int32_t>(c.u(1));
    if (rec.systemCode < 2 || rec.systemCode > 6) {
        return;
    }
    int width = 0;
    const std::uint64_t mask = readMask56(c, rec.systemCode, rec.maskSizeFlag, width);
    // Stored as transmitted, before the shift for code 2, because type 52 limits and counts it in
    // that form. It replaces the mask of the previous type 57 for this system.
    _masks[rec.systemCode] = mask;
    const int n = std::min(setBits(mask), 64);
    for (int i = 0; i < n; ++i) {
        // Unsigned 16-bit clocks, unscaled as in types 39 and 51.
        rec.clk[i] = c.u(16);
    }
    rec.mask = delivered(mask, rec.systemCode);
    _client->update_Message_57(rec, _port);
}

void RTCM_Decoder::decode58() {
    DataCursor c(_words + 2, _header.length);
    MSG_VEPOS_58 rec;
    rec.time = zTime(_header);
    rec.kind = static_cast<std::int32_t>(c.u(3));
    rec.subKind = static_cast<std::int32_t>(c.u(3));
    rec.base = static_cast<std::int32_t>(c.u(7));
    rec.range = static_cast<std::int32_t>(c.u(7));
    rec.step = static_cast<std::int32_t>(c.u(4));
    // A step of zero would divide by zero below; kinds other than 0 are not decoded.
    if (rec.kind != 0 || rec.step == 0) {
        return;
    }
    // Both ends of the range count: range 20 with step 5 gives five values. Range 127 with step 1
    // would give 128, more than the record holds, and such a message is dropped whole rather than
    // cut short.
    const int n = rec.range / rec.step + 1;
    if (n > 64) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        // Signed eight-bit values, unscaled. The head fills exactly one word, so three of them
        // follow in each further word.
        rec.values[i] = static_cast<std::int16_t>(c.s(8));
    }
    _client->update_Message_58(rec, _port);
}
