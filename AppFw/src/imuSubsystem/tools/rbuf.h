/*
 * Declares a byte ring with free functions to fill and drain it, and two running checksums. A ring
 * needs initByteRoundBuf before use, and its storage must outlive it. The checksum classes start
 * at zero and take data in pieces, with start() to begin again and static one-shot forms.
 */
#pragma once

#include <cstdint>

// Byte ring buffer over caller-owned memory; a full buffer overwrites its oldest bytes.
struct ByteRoundBuf {
    unsigned char* buf = nullptr;
    int rd = 0;
    int wr = 0;
    // Bytes held, 0 to size; needed because rd == wr means either empty or full.
    int num = 0;
    int size = 0;
    // Counts each byte overwritten by put_rb, but one per overflowing put_rb_s call.
    int overflows = 0;
};

void initByteRoundBuf(ByteRoundBuf* rb, unsigned char* storage, int capacity);
void resetByteRoundBuf(ByteRoundBuf* rb);
int get_num(const ByteRoundBuf* rb);
void put_rb(ByteRoundBuf* rb, unsigned char b);
void put_rb_s(ByteRoundBuf* rb, const unsigned char* src, int length);
int get_rb(ByteRoundBuf* rb, unsigned char* out);
int get_rb_1(ByteRoundBuf* rb);
int get_rb_s(ByteRoundBuf* rb, unsigned char* dst, int maximum);
int peek_rb(const ByteRoundBuf* rb, int position);

// 8-bit rotate-and-XOR checksum.
class CRC1 {
public:
    CRC1() = default;
    void start() { _state = 0; }
    void update(const unsigned char* data, int length);
    unsigned char crc() const;
    static unsigned char crc8(const unsigned char* data, int length);

private:
    unsigned char _state = 0;
};

unsigned char getTLcs(const unsigned char* data, int length);

// CRC-16, polynomial 0x1021, most significant bit first, no final inversion.
class CRC2 {
public:
    CRC2() = default;
    void start() { _state = 0; }
    void update(unsigned char b);
    void update(const unsigned char* data, int length);
    unsigned short crc() const { return _state; }
    static unsigned short crc16(unsigned short initial, const void* data, int length);

private:
    unsigned short _state = 0;
};
