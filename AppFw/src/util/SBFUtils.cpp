#include "util/SBFUtils.h"

#include <cstring>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"

namespace {

template <typename Record>
std::pair<bool, Record> copyBlock(const unsigned char* data, unsigned length, const char* blockName) {
    Record record;
    if (data == nullptr || length < Record::kFixedSize) {
        return {false, record};
    }
    std::memcpy(record.bytes.data(), data, Record::kFixedSize);
    const std::size_t announced = data[Record::kCountOffset];
    std::size_t copied = 0;
    while (copied < announced && copied < Record::kMaxEntries &&
           Record::kFixedSize + (copied + 1) * Record::kEntrySize <= length) {
        std::memcpy(record.bytes.data() + Record::kFixedSize + copied * Record::kEntrySize,
                    data + Record::kFixedSize + copied * Record::kEntrySize, Record::kEntrySize);
        ++copied;
    }
    bool valid = copied == announced;
    if (copied < announced && copied == Record::kMaxEntries) {
        // The bytes may all be there, but the record has no room for the rest.
        valid = Record::kFixedSize + announced * Record::kEntrySize <= length;
        DebugLogger::getInstance()
            .getLogger("SBFUtils")
            .warning(fmt::format("{} announces {} entries, only {} kept", blockName, announced, copied));
    }
    record.bytes[Record::kCountOffset] = static_cast<std::uint8_t>(copied);
    return {valid, record};
}

}  // namespace

std::uint32_t ReceiverStatusRecord::agcState(std::size_t i) const {
    const std::size_t at = kFixedSize + i * kEntrySize;
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t QualityIndRecord::indicator(std::size_t i) const {
    const std::size_t at = kFixedSize + i * kEntrySize;
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::pair<bool, ReceiverStatusRecord> SBFUtils::getRecieverStatusFromRawData(const unsigned char* data,
                                                                             unsigned length) {
    return copyBlock<ReceiverStatusRecord>(data, length, "ReceiverStatus");
}

std::pair<bool, QualityIndRecord> SBFUtils::getQualityIndicatorFromRawData(const unsigned char* data,
                                                                           unsigned length) {
    return copyBlock<QualityIndRecord>(data, length, "QualityInd");
}
