#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Parses an RTCM 3 message 1033 (antenna and receiver descriptors) and rebuilds it with other
// receiver texts, so that the frames we send name this receiver rather than the GNSS module.
class RTCMMessage1033Modifier {
  public:
    // The longest text the message format allows.
    static constexpr std::size_t kMaxText = 31;

    // Reads only within the frame's payload: a frame whose counters run past it (or that is
    // shorter than its length field) is not valid and is never rebuilt.
    explicit RTCMMessage1033Modifier(std::string_view frame);

    bool valid() const { return _valid; }

    // Length in bytes of the frame that the held fields make.
    std::size_t getMsgSize() const;

    // The rebuilt frame with a new length and CRC; an empty argument keeps the received text, longer
    // ones are cut to 31 characters. Empty when the parsed frame was not valid.
    std::string buildZekVersion(const std::string& receiverType, const std::string& firmwareVersion,
                                const std::string& receiverSerial);

    std::string getDebugString() const;

    unsigned stationId() const { return _stationId; }
    unsigned antennaSetupId() const { return _antennaSetupId; }
    std::uint32_t crc() const { return _crc; }
    std::string_view antennaDescriptor() const { return _antennaDescriptor.view(); }
    std::string_view antennaSerialNumber() const { return _antennaSerialNumber.view(); }
    std::string_view receiverTypeDescriptor() const { return _receiverTypeDescriptor.view(); }
    std::string_view firmwareVersion() const { return _firmwareVersion.view(); }
    std::string_view receiverSerialNumber() const { return _receiverSerialNumber.view(); }

  private:
    struct Text {
        std::uint8_t counter = 0;  // as received; may exceed the held length
        std::uint8_t length = 0;
        char chars[kMaxText + 1] = {};

        std::string_view view() const { return {chars, length}; }
        void hold(std::string_view s);
        // The counter that a rebuilt frame carries: the received one unless it broke the format.
        std::uint8_t counterToWrite() const { return counter > kMaxText ? length : counter; }
    };

    std::uint8_t _preamble = 0;
    std::uint16_t _lengthField = 0;
    std::uint16_t _messageNumber = 0;
    std::uint16_t _stationId = 0;
    Text _antennaDescriptor;
    std::uint8_t _antennaSetupId = 0;
    Text _antennaSerialNumber;
    Text _receiverTypeDescriptor;
    Text _firmwareVersion;
    Text _receiverSerialNumber;
    std::uint32_t _crc = 0;
    bool _valid = false;
};
