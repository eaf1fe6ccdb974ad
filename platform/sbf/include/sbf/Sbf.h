#pragma once

// Our own form of the module maker's SBF reading library: block framing and checks, the
// do-not-use values, field access at explicit offsets, block building and carrier wavelengths.
// Every multi-byte field is little-endian and read byte by byte, so the code is the same on the
// 32-bit board and on a 64-bit host.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sbf {

// ---- framing -----------------------------------------------------------------------------------

constexpr std::uint8_t kSync1 = '$';
constexpr std::uint8_t kSync2 = '@';
constexpr std::size_t kHeaderLength = 8;        // sync, CRC, ID, Length
constexpr std::size_t kTimeHeaderLength = 14;   // + TOW, WNc
constexpr std::size_t kMinBlockLength = 12;
constexpr std::size_t kMaxBlockLength = 65532;

constexpr std::size_t kOffsetCrc = 2;
constexpr std::size_t kOffsetId = 4;
constexpr std::size_t kOffsetLength = 6;
constexpr std::size_t kOffsetTow = 8;
constexpr std::size_t kOffsetWnc = 12;

// CRC-16-CCITT as SBF prescribes: polynomial 0x1021, initial value 0, no reflection, no final xor.
std::uint16_t CRC_compute16CCITT(const void* buffer, std::size_t count);
// True when the CRC over bytes 4..Length-1 equals the stored one. The caller guarantees that
// `block` holds at least the Length that its header states (checkBlock does).
bool CRCIsValid(const std::uint8_t* block);

constexpr std::uint16_t blockNumber(std::uint16_t id) { return id & 0x1FFF; }
constexpr std::uint8_t blockRevision(std::uint16_t id) { return static_cast<std::uint8_t>(id >> 13); }
constexpr std::uint16_t makeId(std::uint16_t number, std::uint8_t revision) {
    return static_cast<std::uint16_t>((number & 0x1FFF) | ((revision & 0x7) << 13));
}

enum class BlockCheck {
    Ok,
    NeedMore,    // a block starts here but fewer bytes than its Length are available
    NoSync,      // the first two bytes are not "$@"
    BadLength,   // Length not a multiple of 4, or too small
    BadCrc,
};
const char* toString(BlockCheck check);

// Checks the block that should start at `data`. On Ok, `length` (when given) receives its Length.
BlockCheck checkBlock(const std::uint8_t* data, std::size_t available, std::size_t* length = nullptr);

// ---- do-not-use values -------------------------------------------------------------------------

constexpr std::uint8_t kDnuU1 = 255;
constexpr std::uint16_t kDnuU2 = 65535;
constexpr std::uint32_t kDnuU4 = 4294967295u;
constexpr std::int8_t kDnuI1 = -128;
constexpr std::int16_t kDnuI2 = -32768;
constexpr std::int32_t kDnuI4 = -2147483647 - 1;
constexpr float kDnuF4 = -2e10f;
constexpr double kDnuF8 = -2e10;

constexpr bool isDnu(std::uint8_t v) { return v == kDnuU1; }
constexpr bool isDnu(std::uint16_t v) { return v == kDnuU2; }
constexpr bool isDnu(std::uint32_t v) { return v == kDnuU4; }
constexpr bool isDnu(std::int8_t v) { return v == kDnuI1; }
constexpr bool isDnu(std::int16_t v) { return v == kDnuI2; }
constexpr bool isDnu(std::int32_t v) { return v == kDnuI4; }
constexpr bool isDnu(float v) { return v == kDnuF4; }
constexpr bool isDnu(double v) { return v == kDnuF8; }

// ---- field access ------------------------------------------------------------------------------

// A read-only view of one block (or any byte buffer). Every reader checks that the field lies
// inside the view and gives nullopt otherwise; `valueOf` also turns a do-not-use value into nullopt.
class BlockView {
public:
    BlockView() = default;
    BlockView(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    explicit BlockView(const std::vector<std::uint8_t>& bytes) : _data(bytes.data()), _size(bytes.size()) {}

    const std::uint8_t* data() const { return _data; }
    std::size_t size() const { return _size; }

    // Inline: the converters read every field of every block through these.
    std::optional<std::uint8_t> u1(std::size_t offset) const {
        if (!fits(offset, 1)) return std::nullopt;
        return _data[offset];
    }
    std::optional<std::uint16_t> u2(std::size_t offset) const {
        if (!fits(offset, 2)) return std::nullopt;
        return le2(_data + offset);
    }
    std::optional<std::uint32_t> u4(std::size_t offset) const {
        if (!fits(offset, 4)) return std::nullopt;
        return le4(_data + offset);
    }
    std::optional<std::uint64_t> u8(std::size_t offset) const {
        if (!fits(offset, 8)) return std::nullopt;
        return static_cast<std::uint64_t>(le4(_data + offset)) | (static_cast<std::uint64_t>(le4(_data + offset + 4)) << 32);
    }
    std::optional<std::int8_t> i1(std::size_t offset) const {
        if (!fits(offset, 1)) return std::nullopt;
        return static_cast<std::int8_t>(_data[offset]);
    }
    std::optional<std::int16_t> i2(std::size_t offset) const {
        if (!fits(offset, 2)) return std::nullopt;
        return static_cast<std::int16_t>(le2(_data + offset));
    }
    std::optional<std::int32_t> i4(std::size_t offset) const {
        if (!fits(offset, 4)) return std::nullopt;
        return static_cast<std::int32_t>(le4(_data + offset));
    }
    std::optional<float> f4(std::size_t offset) const {
        if (!fits(offset, 4)) return std::nullopt;
        float f;
        const std::uint32_t bits = le4(_data + offset);
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    std::optional<double> f8(std::size_t offset) const {
        if (!fits(offset, 8)) return std::nullopt;
        double d;
        const std::uint64_t bits =
            static_cast<std::uint64_t>(le4(_data + offset)) | (static_cast<std::uint64_t>(le4(_data + offset + 4)) << 32);
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A sub-view of `length` bytes; nullopt when it does not fit.
    std::optional<BlockView> sub(std::size_t offset, std::size_t length) const;

    // Header fields; nullopt when the view is shorter than the header.
    std::optional<std::uint16_t> id() const { return u2(kOffsetId); }
    std::optional<std::uint16_t> number() const;
    std::optional<std::uint8_t> revision() const;
    std::optional<std::uint16_t> length() const { return u2(kOffsetLength); }
    // Time of week in ms and week number, nullopt when missing or do-not-use.
    std::optional<std::uint32_t> tow() const { return valueOf(u4(kOffsetTow)); }
    std::optional<std::uint16_t> wnc() const { return valueOf(u2(kOffsetWnc)); }

    template <typename T>
    static std::optional<T> valueOf(std::optional<T> v) {
        if (!v || isDnu(*v)) return std::nullopt;
        return v;
    }

private:
    bool fits(std::size_t offset, std::size_t width) const {
        return offset <= _size && width <= _size - offset;
    }
    static std::uint16_t le2(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
    static std::uint32_t le4(const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    const std::uint8_t* _data = nullptr;
    std::size_t _size = 0;
};

// ---- building blocks ---------------------------------------------------------------------------

// Builds one block field by field. `finish` pads the body with zeros to a multiple of 4, writes
// Length and the CRC and returns the bytes.
class BlockWriter {
public:
    BlockWriter(std::uint16_t number, std::uint8_t revision, std::uint32_t tow, std::uint16_t wnc);

    BlockWriter& u1(std::size_t offset, std::uint8_t v);
    BlockWriter& u2(std::size_t offset, std::uint16_t v);
    BlockWriter& u4(std::size_t offset, std::uint32_t v);
    BlockWriter& i1(std::size_t offset, std::int8_t v) { return u1(offset, static_cast<std::uint8_t>(v)); }
    BlockWriter& i2(std::size_t offset, std::int16_t v) { return u2(offset, static_cast<std::uint16_t>(v)); }
    BlockWriter& i4(std::size_t offset, std::int32_t v) { return u4(offset, static_cast<std::uint32_t>(v)); }
    BlockWriter& f4(std::size_t offset, float v);
    BlockWriter& f8(std::size_t offset, double v);
    BlockWriter& bytes(std::size_t offset, const void* data, std::size_t count);
    // Makes the body at least this long (header included) before padding.
    BlockWriter& reserve(std::size_t length);

    std::vector<std::uint8_t> finish() const;

private:
    void grow(std::size_t end);
    std::vector<std::uint8_t> _bytes;
};

// Writes a little-endian field into a mutable block (for re-stamping); false when it does not fit.
bool putU2(std::vector<std::uint8_t>& block, std::size_t offset, std::uint16_t v);
bool putU4(std::vector<std::uint8_t>& block, std::size_t offset, std::uint32_t v);
// Recomputes and stores the CRC of a block whose Length matches its size.
void restoreCrc(std::vector<std::uint8_t>& block);

// ---- stream framing ----------------------------------------------------------------------------

// Splits a byte stream into CRC-valid blocks and the bytes between them (garbage, damaged
// blocks, console text), in order. The resynchronisation after a failed check moves on one byte.
class StreamSplitter {
public:
    struct Piece {
        bool isBlock = false;
        std::vector<std::uint8_t> bytes;
    };

    void feed(const std::uint8_t* data, std::size_t size);
    // Takes the next complete piece; nullopt when more input is needed.
    std::optional<Piece> next();
    // At the end of input: whatever is left is passed on as non-block bytes.
    std::optional<Piece> flush();

    std::uint64_t blocks() const { return _blocks; }
    std::uint64_t droppedBytes() const { return _dropped; }

private:
    std::vector<std::uint8_t> _buffer;
    std::size_t _pos = 0;
    std::uint64_t _blocks = 0;
    std::uint64_t _dropped = 0;
    bool _atEnd = false;
};

// Splits a whole buffer at once.
std::vector<StreamSplitter::Piece> splitStream(const std::vector<std::uint8_t>& bytes);

// ---- block numbers and names -------------------------------------------------------------------

namespace block {
constexpr std::uint16_t MeasEpoch = 4027;
constexpr std::uint16_t MeasExtra = 4000;
constexpr std::uint16_t DOP = 4001;
constexpr std::uint16_t PVTCartesian = 4006;
constexpr std::uint16_t PVTGeodetic = 4007;
constexpr std::uint16_t ChannelStatus = 4013;
constexpr std::uint16_t ReceiverStatus = 4014;
constexpr std::uint16_t NTRIPClientStatus = 4053;
constexpr std::uint16_t NTRIPServerStatus = 4122;
constexpr std::uint16_t GPSUtc = 5894;
constexpr std::uint16_t ReceiverTime = 5914;
constexpr std::uint16_t DiffCorrIn = 5919;
constexpr std::uint16_t EndOfPVT = 5921;
constexpr std::uint16_t EndOfMeas = 5922;
constexpr std::uint16_t BaseStation = 5949;
}  // namespace block

// Block number of an SBF block name ("PVTGeodetic"), nullopt for an unknown name.
std::optional<std::uint16_t> blockNumberOf(std::string_view name);
// Name of a block number, empty when unknown.
std::string_view blockName(std::uint16_t number);

// ---- ReceiverStatus (revision 1) and GPSUtc fields the stand-ins use --------------------------

namespace receiver_status {
constexpr std::size_t CPULoad = 14;
constexpr std::size_t UpTime = 16;
constexpr std::size_t RxState = 20;
constexpr std::size_t RxError = 24;
constexpr std::size_t Temperature = 31;
}  // namespace receiver_status

namespace gps_utc {
constexpr std::size_t DeltaTLs = 33;  // current leap seconds, i1
}  // namespace gps_utc

// ---- carrier wavelengths -----------------------------------------------------------------------

constexpr double kSpeedOfLight = 299792458.0;

// Carrier frequency in Hz of an SBF signal number; GLONASS FDMA signals use the frequency number
// k (-7..+6). 0 for a signal number without a carrier.
double carrierFrequency_Hz(int signal, int glonassFrequencyNumber);

// Carrier wavelength in metres of an SBF signal number; 0 for a signal number without a carrier.
double GetWavelength_m(int signal, int glonassFrequencyNumber);

}  // namespace sbf
