// The maker's message 4091 inside the kernel: the Nestrel subtype carries a whole RTCM 3 frame.
#include <cstring>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "ephemeris/Crc24q.h"

namespace {
constexpr int kNestrelSubtype = 111;
constexpr int kInnerStart = 8;  // frame header, message number, station id and subtype
}  // namespace

int RTCM3_Decoder::decode_Velcor() {
    startReader();
    _refId = static_cast<std::int16_t>(_reader.read_u(12));
    const unsigned low = _reader.read_u(8);
    const unsigned subtype = low + 256 * _reader.read_u(8);
    if (!readerOk() || subtype != kNestrelSubtype) {
        return 0;
    }
    return decode_VelcorNestrel();
}

int RTCM3_Decoder::decode_VelcorNestrel() {
    const int outerEnd = 3 + _length;  // end of the outer payload
    if (outerEnd - kInnerStart < 6 || _frameBytes[kInnerStart] != 0xD3) {
        return 0;
    }
    const unsigned char* inner = _frameBytes + kInnerStart;
    const int innerLength = ((inner[1] & 0x03) << 8) | inner[2];
    // The inner frame must lie within the outer payload and carry a valid CRC of its own.
    if (kInnerStart + innerLength + 6 > outerEnd) {
        ++_decodeErrors;
        return 0;
    }
    const unsigned crc = crc24q(0, reinterpret_cast<const char*>(inner), static_cast<unsigned>(innerLength + 3) * 8);
    const unsigned got = static_cast<unsigned>(inner[innerLength + 3]) << 16 |
                         static_cast<unsigned>(inner[innerLength + 4]) << 8 | inner[innerLength + 5];
    if (crc != got) {
        ++_decodeErrors;
        return 0;
    }
    _reserved = static_cast<std::uint8_t>(inner[1] >> 2);
    _length = static_cast<std::int16_t>(innerLength);
    if (innerLength >= 3) {
        _messageType = static_cast<std::int16_t>((inner[3] << 4) | (inner[4] >> 4));
        _refId = static_cast<std::int16_t>(((inner[4] & 0x0F) << 8) | inner[5]);
    } else {
        _messageType = 0;
    }
    const int outerLength = _frameLength;
    _frameLength = innerLength + 6;
    std::memmove(_frameBytes, _frameBytes + kInnerStart, static_cast<std::size_t>(outerLength - kInnerStart));
    std::memset(_frameBytes + _frameLength, 0, static_cast<std::size_t>(kRingSize - _frameLength));
    char2long(_frameLength);
    stateDecoding();
    return 1;
}

int RTCM3_Decoder::decode_VelcorPcv() {
    if (_reader.read_u(8) != 1) {
        return 0;
    }
    static constexpr std::uint8_t kSystems[8] = {0, 1, 3, 4, 5, 2, 255, 255};
    VELCOR_PCV rec;
    rec.system = kSystems[_reader.read_u(3)];
    rec.frequency = static_cast<std::uint8_t>(_reader.read_u(3));
    rec.satellite = static_cast<std::uint8_t>(_reader.read_u(7));
    rec.range = static_cast<std::uint8_t>(_reader.read_u(7));
    rec.step = static_cast<std::uint8_t>(_reader.read_u(4));
    // A step of 0 gives no table.
    if (rec.step == 0) {
        return 0;
    }
    const int n = rec.range / rec.step;
    if (n > 17) {
        return 0;
    }
    for (int i = 0; i <= n; ++i) {
        rec.values[i] = _reader.read_s(8);
    }
    if (!readerOk()) {
        return 0;
    }
    if (_client != nullptr) {
        _client->update_VelcorPcv(rec);
    }
    return 1;
}

double RTCM3_Decoder::decodeCoord(char& flags) {
    flags = static_cast<char>(_reader.read_u(2) & 3);
    const std::int32_t high = _reader.read_s(32);
    const std::uint32_t low = _reader.read_u(6);
    return high * 0.0064 + low * 0.0001;
}
