#include "bluetoothSubsystem/BtEirData.h"

#include <algorithm>
#include <vector>

#include "bluetoothSubsystem/BtAirRecord.h"

namespace zek::bluetooth {

namespace {
constexpr std::uint8_t kShortenedName = 0x08;
constexpr std::uint8_t kCompleteName = 0x09;
constexpr std::uint8_t kManufacturerData = 0xFF;
}  // namespace

bool BtEirData::parseFromArray(const void* eir, unsigned size) {
    // A broken EIR reads as an empty one, never as half a record.
    if (!parseFields(eir, size)) {
        *this = BtEirData();
        return false;
    }
    return true;
}

bool BtEirData::parseFields(const void* eir, unsigned size) {
    *this = BtEirData();
    if (eir == nullptr) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(eir);
    const unsigned end = std::min(size, kSize);
    unsigned pos = 0;
    while (pos < end) {
        const unsigned length = bytes[pos];
        // A zero length ends the significant part; the rest is padding.
        if (length == 0) {
            return true;
        }
        if (pos + 1 + length > end) {
            return false;
        }
        const std::uint8_t type = bytes[pos + 1];
        const std::uint8_t* data = bytes + pos + 2;
        const unsigned dataLength = length - 1;
        if (type == kCompleteName || (type == kShortenedName && name.empty())) {
            name.assign(reinterpret_cast<const char*>(data), dataLength);
        } else if (type == kManufacturerData && dataLength >= 3 && air::getU16(data) == kCompanyId &&
                   data[2] == static_cast<std::uint8_t>(kLetter) && !hasMakerRecord()) {
            air::Reader r(data + 3, dataLength - 3);
            std::uint8_t flags = 0;
            if (!r.u8(flags)) {
                return false;
            }
            companyId = kCompanyId;
            letter = kLetter;
            baseFlag = (flags & kBaseFlag) != 0;
            if (baseFlag) {
                std::uint16_t rawId = 0;
                std::uint8_t commentLength = 0;
                const bool whole = r.f64(currentPosition[0]) && r.f64(currentPosition[1]) &&
                                   r.f64(currentPosition[2]) && r.u8(marker) && r.u8(freeSlots) &&
                                   r.f64(basePosition[0]) && r.f64(basePosition[1]) && r.f64(basePosition[2]) &&
                                   r.u16(rawId) && r.u8(commentLength) && r.text(comment, commentLength);
                if (!whole) {
                    return false;
                }
                id = static_cast<std::int16_t>(rawId);
            }
        }
        pos += 1 + length;
    }
    return true;
}

bool BtEirData::serializeToArray(void* buffer, unsigned* size) const {
    if (buffer == nullptr || size == nullptr) {
        return false;
    }
    std::vector<std::uint8_t> out;
    out.reserve(kSize);
    if (!name.empty()) {
        if (name.size() > 254) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(name.size() + 1));
        out.push_back(kCompleteName);
        out.insert(out.end(), name.begin(), name.end());
    }
    std::vector<std::uint8_t> record;
    air::putU16(record, kCompanyId);
    record.push_back(static_cast<std::uint8_t>(kLetter));
    record.push_back(baseFlag ? kBaseFlag : 0);
    if (baseFlag) {
        if (comment.size() > 255) {
            return false;
        }
        for (double v : currentPosition) air::putDouble(record, v);
        record.push_back(marker);
        record.push_back(freeSlots);
        for (double v : basePosition) air::putDouble(record, v);
        air::putU16(record, static_cast<std::uint16_t>(id));
        record.push_back(static_cast<std::uint8_t>(comment.size()));
        record.insert(record.end(), comment.begin(), comment.end());
    }
    if (record.size() > 254) {
        return false;
    }
    out.push_back(static_cast<std::uint8_t>(record.size() + 1));
    out.push_back(kManufacturerData);
    out.insert(out.end(), record.begin(), record.end());
    if (out.size() > std::min(*size, kSize)) {
        return false;
    }
    std::copy(out.begin(), out.end(), static_cast<std::uint8_t*>(buffer));
    *size = static_cast<unsigned>(out.size());
    return true;
}

}  // namespace zek::bluetooth
