/*
 * Turns the broadcast base record into manufacturer data and back. Both directions walk the same
 * field order by hand, so a change to one needs the same change in the other. Parsing collects the
 * fields in locals and commits them after the last read succeeds, so a failed parse leaves the
 * defaults.
 */
#include "bluetoothSubsystem/BleFL2ExtAdvData.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bluetoothSubsystem/BtAirRecord.h"
#include "bluetoothSubsystem/BtEirData.h"

namespace zek::bluetooth::ble {

bool BleFL2ExtAdvData::parseFromArray(const void* data, unsigned len) {
    *this = BleFL2ExtAdvData();
    if (data == nullptr) {
        return false;
    }
    air::Reader r(static_cast<const std::uint8_t*>(data), len);
    std::uint16_t company = 0;
    std::uint8_t letter = 0;
    std::uint8_t type = 0;
    if (!r.u16(company) || !r.u8(letter) || !r.u8(type) || company != BtEirData::kCompanyId ||
        letter != static_cast<std::uint8_t>(BtEirData::kLetter) || type != kRecordType) {
        return false;
    }
    std::array<double, 6> values{};
    for (double& v : values) {
        if (!r.f64(v)) {
            return false;
        }
        if (std::isnan(v)) {
            v = 0;
        }
    }
    std::uint16_t rawId = 0;
    std::uint8_t commentLength = 0;
    std::string text;
    if (!r.u16(rawId) || !r.u8(commentLength) || !r.text(text, commentLength)) {
        return false;
    }
    position = values;
    // The id travels as unsigned 16 bits: -2 is sent as 0xFFFE and becomes -2 again here.
    id = static_cast<std::int16_t>(rawId);
    comment = std::move(text);
    return true;
}

bool BleFL2ExtAdvData::serializeToArray(void* buffer, unsigned* size) const {
    if (buffer == nullptr || size == nullptr || comment.size() > 255) {
        return false;
    }
    std::vector<std::uint8_t> out;
    air::putU16(out, BtEirData::kCompanyId);
    out.push_back(static_cast<std::uint8_t>(BtEirData::kLetter));
    out.push_back(kRecordType);
    for (double v : position) air::putDouble(out, v);
    air::putU16(out, static_cast<std::uint16_t>(id));
    out.push_back(static_cast<std::uint8_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    // The fixed fields take 4 + 48 + 2 + 1 = 55 bytes, so kMaxSize leaves 198 for the comment,
    // however large the buffer is.
    if (out.size() > std::min(*size, kMaxSize)) {
        return false;
    }
    std::copy(out.begin(), out.end(), static_cast<std::uint8_t*>(buffer));
    *size = static_cast<unsigned>(out.size());
    return true;
}

}  // namespace zek::bluetooth::ble
