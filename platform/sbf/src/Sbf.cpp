/*
 * Checks, builds and cuts out SBF blocks. On the reading side StreamSplitter tries checkBlock at
 * one position after another, and a block passes only when its CRC matches. On the writing side
 * BlockWriter collects fields in a growing buffer, and finish adds padding, Length and CRC in that
 * order. Both sides compute the CRC from the ID field to the block's end, with tables made at
 * compile time.
 */
#include "sbf/Sbf.h"

#include <array>
#include <cstring>

namespace sbf {

namespace {

// Entry i is the CRC of the single byte i. The byte starts in the top half and leaves bit by bit:
// for i = 1, seven shifts give 0x8000 and the eighth drops that bit and leaves 0x1021.
constexpr std::array<std::uint16_t, 256> makeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so that eight input
// bytes cost eight independent look-ups instead of a chain of eight.
constexpr std::array<std::array<std::uint16_t, 256>, 8> makeCrcSlices() {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    t[0] = makeCrcTable();
    for (std::size_t k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t prev = t[k - 1][i];
            // Appends one zero byte to the CRC in the previous table, so the tables must be filled
            // in rising k. For i = 1, 0x1021 becomes 0x2100 ^ t[0][0x10] = 0x3331.
            t[k][i] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
        }
    }
    return t;
}

constexpr auto kCrcSlices = makeCrcSlices();

std::uint16_t readU2(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::uint16_t CRC_compute16CCITT(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint16_t crc = 0;
    const auto& t = kCrcSlices;
    for (; count >= 8; count -= 8, p += 8) {
        // The 16-bit CRC so far overlaps only the first two bytes. p[0] has seven bytes after it
        // and so uses table 7, down to table 0 for p[7].
        const unsigned hi = ((crc >> 8) ^ p[0]) & 0xFF;
        const unsigned lo = (crc ^ p[1]) & 0xFF;
        crc = static_cast<std::uint16_t>(t[7][hi] ^ t[6][lo] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                         t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; count > 0; --count, ++p) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ *p) & 0xFF]);
    }
    return crc;
}

bool CRCIsValid(const std::uint8_t* block) {
    const std::uint16_t length = readU2(block + kOffsetLength);
    // Without this a Length below 4 would wrap the unsigned subtraction to a huge count.
    if (length < kOffsetId) return false;
    return CRC_compute16CCITT(block + kOffsetId, length - kOffsetId) == readU2(block + kOffsetCrc);
}

const char* toString(BlockCheck check) {
    switch (check) {
        case BlockCheck::Ok: return "ok";
        case BlockCheck::NeedMore: return "need more bytes";
        case BlockCheck::NoSync: return "no sync";
        case BlockCheck::BadLength: return "bad length";
        case BlockCheck::BadCrc: return "bad CRC";
    }
    return "?";
}

// The tests run in an order that reads no byte before it is known to be available. `length` is
// left untouched unless the result is Ok.
BlockCheck checkBlock(const std::uint8_t* data, std::size_t available, std::size_t* length) {
    if (available < 2) return BlockCheck::NeedMore;
    if (data[0] != kSync1 || data[1] != kSync2) return BlockCheck::NoSync;
    if (available < kHeaderLength) return BlockCheck::NeedMore;
    const std::uint16_t len = readU2(data + kOffsetLength);
    // Comes before the wait for more bytes, so an impossible Length is rejected at once. No upper
    // test is needed: the largest 16-bit multiple of 4 is 65532, which is kMaxBlockLength.
    if (len % 4 != 0 || len < kMinBlockLength) return BlockCheck::BadLength;
    if (available < len) return BlockCheck::NeedMore;
    if (!CRCIsValid(data)) return BlockCheck::BadCrc;
    if (length) *length = len;
    return BlockCheck::Ok;
}

// ---- BlockView ---------------------------------------------------------------------------------

std::optional<BlockView> BlockView::sub(std::size_t offset, std::size_t length) const {
    // The sub-view shares the bytes and does not copy them, so the underlying buffer must outlive
    // it.
    if (!fits(offset, length)) return std::nullopt;
    return BlockView(_data + offset, length);
}

std::optional<std::uint16_t> BlockView::number() const {
    auto v = id();
    if (!v) return std::nullopt;
    return blockNumber(*v);
}

std::optional<std::uint8_t> BlockView::revision() const {
    auto v = id();
    if (!v) return std::nullopt;
    return blockRevision(*v);
}

// ---- BlockWriter -------------------------------------------------------------------------------

BlockWriter::BlockWriter(std::uint16_t number, std::uint8_t revision, std::uint32_t tow, std::uint16_t wnc)
    : _bytes(kTimeHeaderLength, 0) {
    _bytes[0] = kSync1;
    _bytes[1] = kSync2;
    u2(kOffsetId, makeId(number, revision));
    u4(kOffsetTow, tow);
    u2(kOffsetWnc, wnc);
}

// Only ever enlarges, filling gaps with zeros, so fields can be written in any order.
void BlockWriter::grow(std::size_t end) {
    if (_bytes.size() < end) _bytes.resize(end, 0);
}

BlockWriter& BlockWriter::u1(std::size_t offset, std::uint8_t v) {
    grow(offset + 1);
    _bytes[offset] = v;
    return *this;
}

BlockWriter& BlockWriter::u2(std::size_t offset, std::uint16_t v) {
    grow(offset + 2);
    putU2(_bytes, offset, v);
    return *this;
}

BlockWriter& BlockWriter::u4(std::size_t offset, std::uint32_t v) {
    grow(offset + 4);
    putU4(_bytes, offset, v);
    return *this;
}

BlockWriter& BlockWriter::f4(std::size_t offset, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return u4(offset, bits);
}

BlockWriter& BlockWriter::f8(std::size_t offset, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The low half goes first to keep the field little-endian: 1.0 at offset 16 stores 0 at 16 and
    // 0x3FF00000 at 20.
    u4(offset, static_cast<std::uint32_t>(bits));
    return u4(offset + 4, static_cast<std::uint32_t>(bits >> 32));
}

BlockWriter& BlockWriter::bytes(std::size_t offset, const void* data, std::size_t count) {
    grow(offset + count);
    // memcpy must not get a null pointer even for zero bytes, so an empty source is skipped.
    if (count) std::memcpy(_bytes.data() + offset, data, count);
    return *this;
}

BlockWriter& BlockWriter::reserve(std::size_t length) {
    grow(length);
    return *this;
}

std::vector<std::uint8_t> BlockWriter::finish() const {
    std::vector<std::uint8_t> out = _bytes;
    // Rounds up to a multiple of 4: 14 becomes 16, 16 stays, 17 becomes 20. Length must be written
    // before the CRC, which covers it.
    out.resize((out.size() + 3) / 4 * 4, 0);
    putU2(out, kOffsetLength, static_cast<std::uint16_t>(out.size()));
    restoreCrc(out);
    return out;
}

bool putU2(std::vector<std::uint8_t>& block, std::size_t offset, std::uint16_t v) {
    // Subtracting after the first test avoids the overflow that offset + 2 could have.
    if (offset > block.size() || block.size() - offset < 2) return false;
    block[offset] = static_cast<std::uint8_t>(v);
    block[offset + 1] = static_cast<std::uint8_t>(v >> 8);
    return true;
}

bool putU4(std::vector<std::uint8_t>& block, std::size_t offset, std::uint32_t v) {
    if (offset > block.size() || block.size() - offset < 4) return false;
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return true;
}

void restoreCrc(std::vector<std::uint8_t>& block) {
    if (block.size() < kHeaderLength) return;
    putU2(block, kOffsetCrc, CRC_compute16CCITT(block.data() + kOffsetId, block.size() - kOffsetId));
}

// ---- StreamSplitter ----------------------------------------------------------------------------

void StreamSplitter::feed(const std::uint8_t* data, std::size_t size) {
    // Once everything is consumed the buffer restarts empty; otherwise unread bytes stay and the
    // new ones follow them.
    if (_pos > 0 && _pos == _buffer.size()) {
        _buffer.clear();
        _pos = 0;
    }
    _buffer.insert(_buffer.end(), data, data + size);
}

std::optional<StreamSplitter::Piece> StreamSplitter::next() {
    // Gather non-block bytes up to the next place where a valid block starts, or until the check
    // needs more input.
    std::size_t scan = _pos;
    while (scan < _buffer.size()) {
        std::size_t length = 0;
        BlockCheck check = checkBlock(_buffer.data() + scan, _buffer.size() - scan, &length);
        // Bytes from here on may be a block still arriving. A lone last byte also waits: "abc"
        // hands out "ab" and keeps "c".
        if (check == BlockCheck::NeedMore && !_atEnd) break;
        if (check == BlockCheck::Ok) {
            if (scan > _pos) break;  // hand out the junk before the block first
            Piece piece{true, {_buffer.begin() + _pos, _buffer.begin() + _pos + length}};
            _pos += length;
            ++_blocks;
            return piece;
        }
        // Stepping by one byte, not by the stated Length, finds a valid block that begins inside a
        // damaged one.
        ++scan;
    }
    if (scan > _pos) {
        Piece piece{false, {_buffer.begin() + _pos, _buffer.begin() + scan}};
        _dropped += scan - _pos;
        _pos = scan;
        return piece;
    }
    // Consumed bytes are erased only when no piece is ready, so a buffer with many blocks is
    // shifted once, not once per block.
    if (_pos > 0) {
        _buffer.erase(_buffer.begin(), _buffer.begin() + _pos);
        _pos = 0;
    }
    return std::nullopt;
}

std::optional<StreamSplitter::Piece> StreamSplitter::flush() {
    // No more input will come: a block cut short is junk, and the search goes on inside it.
    _atEnd = true;
    // Gives one piece per call, so call until nullopt. Resetting the flag lets the splitter be fed
    // again.
    auto piece = next();
    _atEnd = false;
    return piece;
}

// All input is present at once, so flush alone does the work; the pieces joined in order give back
// the input.
std::vector<StreamSplitter::Piece> splitStream(const std::vector<std::uint8_t>& bytes) {
    StreamSplitter splitter;
    splitter.feed(bytes.data(), bytes.size());
    std::vector<StreamSplitter::Piece> pieces;
    while (auto piece = splitter.flush()) pieces.push_back(std::move(*piece));
    return pieces;
}

}  // namespace sbf
