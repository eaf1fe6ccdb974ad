/*
 * Stores bytes in a ring over memory that the caller provides, and computes an 8-bit and a 16-bit
 * checksum. Writers advance wr and readers advance rd, both modulo size, while num tells an empty
 * ring from a full one, as rd equals wr in both cases. Failed checks are reported through
 * assert_failed, after which the code returns or carries on with repaired or capped values. There
 * is no locking, so threads that share a ring must serialise their calls.
 */
#include "imuSubsystem/tools/rbuf.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "imuSubsystem/tools/xmhost.h"

namespace {

const char* const kRbufFile = "AppFw/src/imuSubsystem/tools/rbuf";

// Reports and returns, so the caller must still leave or repair its state. The number is a fixed
// label of the check.
void rbCheck(unsigned int line, const char* text) { assert_failed(kRbufFile, line, text); }

// Entry i is what eight shifts make of i placed in the high byte. For i = 1, seven shifts give
// 0x8000 and the eighth drops that bit and XORs in 0x1021, so t[1] = 0x1021.
constexpr std::array<unsigned short, 256> makeCrc16Table() {
    std::array<unsigned short, 256> t{};
    for (int i = 0; i < 256; ++i) {
        unsigned short v = static_cast<unsigned short>(i << 8);
        for (int k = 0; k < 8; ++k) {
            v = static_cast<unsigned short>((v & 0x8000) ? (v << 1) ^ 0x1021 : (v << 1));
        }
        t[i] = v;
    }
    return t;
}

constexpr std::array<unsigned short, 256> kCrc16Table = makeCrc16Table();

// x is widened to int before the shift, so the mask must cut the bits above 7: 0x81 gives 0x04 |
// 0x02 = 0x06.
unsigned char rotl2(unsigned char x) { return static_cast<unsigned char>(((x << 2) | (x >> 6)) & 0xFF); }

}  // namespace

void initByteRoundBuf(ByteRoundBuf* rb, unsigned char* storage, int capacity) {
    rb->buf = storage;
    rb->size = capacity;
    resetByteRoundBuf(rb);
}

// Only the indices and counters are cleared; old bytes stay in the storage but can no longer be
// read through the ring.
void resetByteRoundBuf(ByteRoundBuf* rb) {
    rb->rd = 0;
    rb->wr = 0;
    rb->num = 0;
    rb->overflows = 0;
}

int get_num(const ByteRoundBuf* rb) { return rb->num; }

void put_rb(ByteRoundBuf* rb, unsigned char b) {
    if (rb == nullptr || rb->buf == nullptr || rb->size <= 0) {
        rbCheck(36, "put_rb #1");
        return;
    }
    rb->buf[rb->wr] = b;
    // Unequal indices mean neither empty nor full, so the count just grows. When full, the new
    // byte has replaced the oldest, so rd moves on: size 3 holding a, b, c with rd = wr = 0, then
    // d, leaves b, c, d with rd = wr = 1.
    if (rb->wr != rb->rd) {
        ++rb->num;
    } else if (rb->num == 0) {
        rb->num = 1;
    } else {
        if (rb->num != rb->size) {
            rbCheck(45, " put_rb ");
        }
        rb->rd = (rb->rd + 1) % rb->size;
        ++rb->overflows;
    }
    rb->wr = (rb->wr + 1) % rb->size;
}

void put_rb_s(ByteRoundBuf* rb, const unsigned char* src, int length) {
    if (length > rb->size) {
        rbCheck(117, "put_rb_s #1");
    }
    if (length <= 0) {
        rbCheck(118, "put_rb_s #1.1");
        return;
    }
    // Room up to the end of the storage, not free space. With size 8, wr 6 and length 5, two bytes
    // go to the end, three to the start, and wr becomes 11 - 8 = 3.
    const int room = rb->size - rb->wr;
    int stored;
    if (length <= room) {
        std::memcpy(rb->buf + rb->wr, src, static_cast<size_t>(length));
        stored = length;
    } else {
        std::memcpy(rb->buf + rb->wr, src, static_cast<size_t>(room));
        const int second = std::min(length - room, rb->wr);
        std::memcpy(rb->buf, src + room, static_cast<size_t>(second));
        stored = room + second;
    }
    if (stored > rb->size) {
        rbCheck(137, "put_rb_s #3");
    }
    rb->wr += stored;
    if (rb->wr >= rb->size) {
        rb->wr -= rb->size;
    }
    // On overflow the oldest byte left is the one at the new wr. Size 8 with 6 bytes held and 5
    // added loses 3 and ends full; overflows rises by one for the call, not per byte.
    if (rb->num + stored > rb->size) {
        rb->rd = rb->wr;
        rb->num = rb->size;
        ++rb->overflows;
    } else {
        rb->num += stored;
    }
}

// Returns 1 with the oldest byte in out, or 0 with out untouched when the ring is empty.
int get_rb(ByteRoundBuf* rb, unsigned char* out) {
    if (rb == nullptr || out == nullptr) {
        rbCheck(156, "get_rb #1");
        return 0;
    }
    if (rb->num == 0) {
        if (rb->rd != rb->wr) {
            rbCheck(158, "get_rb #2");
        }
        return 0;
    }
    if (rb->rd >= rb->size) {
        rbCheck(162, "");
        rb->rd = 0;
    }
    *out = rb->buf[rb->rd];
    rb->rd = (rb->rd + 1) % rb->size;
    --rb->num;
    return 1;
}

// An empty ring and a stored zero byte both give 0; get_num tells them apart.
int get_rb_1(ByteRoundBuf* rb) {
    unsigned char b = 0;
    if (rb == nullptr || rb->num == 0) {
        return 0;
    }
    get_rb(rb, &b);
    return b;
}

int get_rb_s(ByteRoundBuf* rb, unsigned char* dst, int maximum) {
    if (rb == nullptr || dst == nullptr || maximum <= 0) {
        rbCheck(67, "get_rb_s #1");
        return 0;
    }
    if (rb->num == 0) {
        return 0;
    }
    if (rb->rd >= rb->size) {
        rbCheck(190, "");
        rb->rd = 0;
    }
    // The first run ends at the storage end, the last held byte or the caller's limit, whichever
    // comes first. With size 8, rd 6, num 5 and maximum 10 it takes 2 bytes, and the second run
    // takes 3 from the start.
    const int first = std::min({rb->size - rb->rd, rb->num, maximum});
    std::memcpy(dst, rb->buf + rb->rd, static_cast<size_t>(first));
    if (first == maximum || first == rb->num) {
        rb->num -= first;
        rb->rd = (rb->rd + first) % rb->size;
        return first;
    }
    rb->num -= first;
    // Reached only when the first run stopped at the storage end with bytes still held, so the
    // rest lie from index 0 up to wr.
    const int second = std::min(maximum - first, rb->wr);
    if (second <= 0) {
        rbCheck(103, "get_rb_s #3");
        rb->rd = (rb->rd + first) % rb->size;
        return first;
    }
    std::memcpy(dst + first, rb->buf, static_cast<size_t>(second));
    rb->rd = second;
    rb->num -= second;
    return first + second;
}

// Position 0 is the oldest byte; nothing is consumed.
int peek_rb(const ByteRoundBuf* rb, int position) {
    if (position < 0 || position >= rb->num) {
        rbCheck(208, "peek_rb #1");
        return 0;
    }
    return rb->buf[(rb->rd + position) % rb->size];
}

void CRC1::update(const unsigned char* data, int length) {
    for (int i = 0; i < length; ++i) {
        _state = static_cast<unsigned char>(rotl2(_state) ^ data[i]);
    }
}

// Adds a last rotation without changing the state, so feeding can go on. Bytes 0x01, 0x02 give
// states 0x01 and 0x06, and a result of 0x18.
unsigned char CRC1::crc() const { return rotl2(_state); }

unsigned char CRC1::crc8(const unsigned char* data, int length) {
    if (length <= 0) {
        return 0;
    }
    CRC1 c;
    c.update(data, length);
    return c.crc();
}

unsigned char getTLcs(const unsigned char* data, int length) { return CRC1::crc8(data, length); }

void CRC2::update(unsigned char b) {
    // The high byte of the state XOR b picks the entry, and the cast drops the bits shifted above
    // 15. From state 0, byte 0x01 gives 0x1021.
    _state = static_cast<unsigned short>(kCrc16Table[((_state >> 8) ^ b) & 0xFF] ^ (_state << 8));
}

void CRC2::update(const unsigned char* data, int length) {
    for (int i = 0; i < length; ++i) {
        update(data[i]);
    }
}

// Passing an earlier result as initial continues it, so a block may be summed in pieces.
unsigned short CRC2::crc16(unsigned short initial, const void* data, int length) {
    CRC2 c;
    c._state = initial;
    c.update(static_cast<const unsigned char*>(data), length);
    return c._state;
}
