#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <Poco/Logger.h>

#include "sbfSubsystem/converters/SbfConverterBase.h"

// Reads the fields of a block already checked to be long enough for them.
struct SbfNavFields {
    sbf::BlockView b;
    std::uint8_t u1(std::size_t o) const { return b.u1(o).value_or(0); }
    std::uint16_t u2(std::size_t o) const { return b.u2(o).value_or(0); }
    std::uint32_t u4(std::size_t o) const { return b.u4(o).value_or(0); }
    std::int16_t i2(std::size_t o) const { return b.i2(o).value_or(0); }
    std::int32_t i4(std::size_t o) const { return b.i4(o).value_or(0); }
    float f4(std::size_t o) const { return b.f4(o).value_or(0); }
    double f8(std::size_t o) const { return b.f8(o).value_or(0); }
};

// Base of the navigation-data converters: one logger, the per-satellite store and the length
// check every one of them makes before it reads a field.
class SbfNavConverter : public SbfConverter {
  protected:
    explicit SbfNavConverter(const char* loggerName);

    // The block's fields when its number is `number` and it holds `needed` bytes; otherwise logs
    // (critical for another number, error for a short block) and gives nullopt.
    std::optional<SbfNavFields> readable(const SbfNotification& n, std::uint16_t number, std::size_t needed,
                                         const char* where);
    // Logs the refusal of a block shorter than `needed`; true when it is long enough.
    bool longEnough(const sbf::BlockView& b, std::size_t needed, const char* where);

    // Stores a satellite's frame and posts the whole store as one text.
    template <std::uint32_t TYPE>
    void storeAndPublish(unsigned char sv, const std::string& frame, const char* missingCenterText) {
        _store.store(sv, frame);
        _store.combine(_combinedText, _mutex);
        postZek<TYPE>(_combinedText, _logger, missingCenterText);
    }

    Poco::Logger& _logger;
    SbfSatFrameStore _store;
};
