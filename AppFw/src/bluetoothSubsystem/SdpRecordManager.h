#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zek::bluetooth {

// The service records the receiver registers with SDP, as data element sequences: each created
// record replaces the earlier one of its type.
class SdpRecordManager {
  public:
    enum SERVICE_TYPE : std::uint32_t { SPP = 1, PAN = 2, GNSS = 3 };

    static SdpRecordManager& instance();
    SdpRecordManager() = default;
    SdpRecordManager(const SdpRecordManager&) = delete;
    SdpRecordManager& operator=(const SdpRecordManager&) = delete;

    // Serial port on an RFCOMM channel.
    const std::vector<std::uint8_t>& createSppSdpRecord(std::uint16_t channel, const std::string& name);
    // GNSS server on an RFCOMM channel; with alsoSerialPort it is listed as a serial port too,
    // for controllers that search for that class only.
    const std::vector<std::uint8_t>& createVelcorGnssSdpRecord(std::uint16_t channel, const std::string& name,
                                                               bool alsoSerialPort);
    // Network access point over BNEP.
    const std::vector<std::uint8_t>& createPanSdpRecord();
    // Empty until created.
    const std::vector<std::uint8_t>& getSdpRecord(SERVICE_TYPE type);

    // Record handles, one per type: the stack refuses a handle registered twice.
    static constexpr std::uint32_t recordHandle(SERVICE_TYPE type) { return 0x10000u + type; }

  private:
    const std::vector<std::uint8_t>& store(SERVICE_TYPE type, std::vector<std::uint8_t> record);

    std::mutex mutex;
    std::map<SERVICE_TYPE, std::vector<std::uint8_t>> records;
};

// Data elements as SDP writes them: a type and size octet, then big-endian contents.
namespace sdp {
class Writer {
  public:
    Writer& uint8(std::uint8_t value);
    Writer& uint16(std::uint16_t value);
    Writer& uint32(std::uint32_t value);
    Writer& uuid16(std::uint16_t value);
    Writer& text(const std::string& value);
    Writer& sequence(const Writer& contents);
    // An attribute: its identifier, then its value.
    Writer& attribute(std::uint16_t id, const Writer& value);
    const std::vector<std::uint8_t>& bytes() const { return _bytes; }

  private:
    void header(std::uint8_t type, std::size_t length);
    std::vector<std::uint8_t> _bytes;
};
}  // namespace sdp

}  // namespace zek::bluetooth
