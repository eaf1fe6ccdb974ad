// libFuzzer target: the maker's RTCM 3 decoder fed raw frames. The first byte picks the mode: the
// rest as one frame as it stands, or as a body given a valid header and CRC (so the field readers,
// not the frame check, see most inputs) under one of the handled message numbers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.h"
#include "ephemeris/Crc24q.h"

namespace {
constexpr std::uint16_t kNumbers[] = {4091, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1033, 1005};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static VelcorRtcm3Decoder decoder(Poco::Logger::get("fuzz"));
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    if (data[0] & 1) {
        decoder.decodeVelcor(rest);
        decoder.decode(rest);
        return 0;
    }
    const std::uint16_t number = kNumbers[data[1] % (sizeof kNumbers / sizeof kNumbers[0])];
    std::string frame = {'\xD3', 0, 0, static_cast<char>(number >> 4), static_cast<char>(number << 4)};
    frame += rest.substr(0, 1000);
    if (frame.size() > 5) frame[4] = static_cast<char>(frame[4] | (static_cast<unsigned char>(frame[5]) >> 4));
    const std::size_t payload = frame.size() - 3;
    frame[1] = static_cast<char>(payload >> 8);
    frame[2] = static_cast<char>(payload);
    const unsigned crc = crc24q(0, frame.data(), static_cast<unsigned>(frame.size()) * 8);
    frame += static_cast<char>(crc >> 16);
    frame += static_cast<char>(crc >> 8);
    frame += static_cast<char>(crc);
    if (number == 4091) {
        decoder.decodeVelcor(frame);
    } else {
        decoder.decode(frame);
    }
    return 0;
}
