/*
 * Takes one RTCM 3 frame apart into header fields and five counted texts, and puts it together
 * again with up to three of the texts replaced. The constructor does the parsing and sets the
 * valid flag last, so an early return leaves a partly filled object that refuses to build.
 * Building writes the new texts into the same object, so a later build starts from them, and the
 * length, debug and CRC getters then reflect the rebuilt frame.
 */
#include "correctionsSubsystem/rtcm3/RTCMMessage1033Modifier.h"

#include <algorithm>

#include "correctionsSubsystem/rtcm3/Checksum.h"

namespace {

// Header (preamble, length) and CRC around the payload; the fixed payload fields (number, station,
// the five counters and the setup id) add 9 more.
constexpr std::size_t kHeader = 3;
constexpr std::size_t kCrc = 3;
constexpr std::size_t kFixedBytes = kHeader + kCrc + 9;

// Reads bytes in order, never past `end`.
class Cursor {
  public:
    Cursor(std::string_view bytes, std::size_t pos, std::size_t end) : _bytes(bytes), _pos(pos), _end(end) {}

    bool byte(std::uint8_t& out) {
        if (_pos >= _end) {
            return false;
        }
        out = static_cast<std::uint8_t>(_bytes[_pos++]);
        return true;
    }
    bool text(std::size_t count, std::string_view& out) {
        // The subtraction is unsigned and relies on _pos never passing _end, which both readers
        // keep by checking before they advance.
        if (count > _end - _pos) {
            return false;
        }
        out = _bytes.substr(_pos, count);
        _pos += count;
        return true;
    }

  private:
    std::string_view _bytes;
    std::size_t _pos;
    std::size_t _end;
};

}  // namespace

// A counter byte can announce up to 255 characters, but 31 are kept. The caller's counter stays
// untouched, so 40 received characters give length 31 beside counter 40.
void RTCMMessage1033Modifier::Text::hold(std::string_view s) {
    length = static_cast<std::uint8_t>(std::min(s.size(), kMaxText));
    std::copy_n(s.data(), length, chars);
    chars[length] = '\0';
}

RTCMMessage1033Modifier::RTCMMessage1033Modifier(std::string_view frame) {
    if (frame.size() < kHeader + kCrc) {
        return;
    }
    // The cast stops a byte above 0x7F from being sign-extended where char is signed, which would
    // spoil the shifts and ORs below.
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(frame[i]); };
    _preamble = at(0);
    _lengthField = static_cast<std::uint16_t>((at(1) << 8) | at(2));
    // The length is the low 10 bits; the upper 6 are masked off here. Bytes behind the CRC are
    // tolerated and ignored.
    const std::size_t payloadEnd = kHeader + (_lengthField & 0x3FFu);
    if (payloadEnd + kCrc > frame.size()) {
        return;
    }

    Cursor c(frame, kHeader, payloadEnd);
    std::uint8_t b[3];
    if (!c.byte(b[0]) || !c.byte(b[1]) || !c.byte(b[2])) {
        return;
    }
    // Two 12-bit fields share the middle byte: 0x40 0x92 0x34 gives number 0x409 (1033) and
    // station 0x234 (564).
    _messageNumber = static_cast<std::uint16_t>((b[0] << 4) | (b[1] >> 4));
    _stationId = static_cast<std::uint16_t>(((b[1] & 0x0Fu) << 8) | b[2]);

    auto readText = [&](Text& t) {
        std::string_view s;
        if (!c.byte(t.counter) || !c.text(t.counter, s)) {
            return false;
        }
        t.hold(s);
        return true;
    };
    // The short-circuit chain reads in wire order, since each text's position depends on the
    // counters before it.
    if (!readText(_antennaDescriptor) || !c.byte(_antennaSetupId) || !readText(_antennaSerialNumber) ||
        !readText(_receiverTypeDescriptor) || !readText(_firmwareVersion) || !readText(_receiverSerialNumber)) {
        return;
    }
    _crc = (static_cast<std::uint32_t>(at(payloadEnd)) << 16) | (static_cast<std::uint32_t>(at(payloadEnd + 1)) << 8) |
           at(payloadEnd + 2);
    _valid = true;
}

std::size_t RTCMMessage1033Modifier::getMsgSize() const {
    return kFixedBytes + _antennaDescriptor.length + _antennaSerialNumber.length + _receiverTypeDescriptor.length +
           _firmwareVersion.length + _receiverSerialNumber.length;
}

std::string RTCMMessage1033Modifier::buildZekVersion(const std::string& receiverType,
                                                     const std::string& firmwareVersion,
                                                     const std::string& receiverSerial) {
    if (!_valid) {
        return {};
    }
    auto replace = [](Text& t, const std::string& with) {
        if (!with.empty()) {
            t.hold(with);
        }
        // Also done for a kept text, so that a counter above 31 shrinks to the characters really
        // held.
        t.counter = t.length;
    };
    replace(_receiverTypeDescriptor, receiverType);
    replace(_firmwareVersion, firmwareVersion);
    replace(_receiverSerialNumber, receiverSerial);

    // Must follow the replacements, as it sums the held lengths. Texts totalling 33 characters
    // give 48 bytes and a length field of 42; the largest, 170 and 164, still fits 10 bits, and
    // the upper 6 bits go out as zero.
    const std::size_t size = getMsgSize();
    _lengthField = static_cast<std::uint16_t>(size - kHeader - kCrc);

    std::string out;
    out.reserve(size);
    auto put = [&](unsigned v) { out.push_back(static_cast<char>(v & 0xFFu)); };
    auto putText = [&](std::uint8_t counter, const Text& t) {
        put(counter);
        out.append(t.chars, t.length);
    };
    put(_preamble);
    put(_lengthField >> 8);
    put(_lengthField);
    put(_messageNumber >> 4);
    put(((_messageNumber & 0x0Fu) << 4) | (_stationId >> 8));
    put(_stationId);
    putText(_antennaDescriptor.counterToWrite(), _antennaDescriptor);
    put(_antennaSetupId);
    putText(_antennaSerialNumber.counterToWrite(), _antennaSerialNumber);
    putText(_receiverTypeDescriptor.counter, _receiverTypeDescriptor);
    putText(_firmwareVersion.counter, _firmwareVersion);
    putText(_receiverSerialNumber.counter, _receiverSerialNumber);

    // Covers everything from the preamble on, so it has to be taken before its own three bytes are
    // appended, high byte first.
    _crc = RTCMv3::checksum(out.data(), static_cast<unsigned>(out.size()));
    put(_crc >> 16);
    put(_crc >> 8);
    put(_crc);
    return out;
}

std::string RTCMMessage1033Modifier::getDebugString() const {
    std::string s = "\nRTCMMessage1033Modifier:";
    s += "\n Antenna Descriptor: ";
    s += antennaDescriptor();
    s += "\n Antenna Setup ID: ";
    // Converted to digits because appending the 8-bit value itself would add a raw character.
    s += std::to_string(_antennaSetupId);
    s += "\n Antenna Serial Number: ";
    s += antennaSerialNumber();
    s += "\n Receiver Type Descriptor: ";
    s += receiverTypeDescriptor();
    s += "\n Receiver Firmware Version: ";
    s += firmwareVersion();
    s += "\n Receiver Serial Number: ";
    s += receiverSerialNumber();
    return s;
}
