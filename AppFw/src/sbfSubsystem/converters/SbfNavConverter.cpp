/*
 * Gates navigation blocks: the number is checked first, then the size, and only then is a field
 * reader handed out.
 */
#include "sbfSubsystem/converters/SbfNavConverter.h"

#include "loggers/DebugLogger.h"

SbfNavConverter::SbfNavConverter(const char* loggerName)
    : _logger(DebugLogger::getInstance().getLogger(loggerName)) {}

bool SbfNavConverter::longEnough(const sbf::BlockView& b, std::size_t needed, const char* where) {
    if (b.size() >= needed)
        return true;
    _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR, "Block too short", [&] {
        return fmt::format("{} - Block too short: {} bytes, {} needed", where, b.size(), needed);
    });
    return false;
}

// `needed` must cover the last byte the caller reads. SbfNavFields turns a read past the end into
// 0, so too small a value yields plausible zeros and no error.
std::optional<SbfNavFields> SbfNavConverter::readable(const SbfNotification& n, std::uint16_t number,
                                                      std::size_t needed, const char* where) {
    if (!acceptBlock(n, number, _logger, where))
        return std::nullopt;
    const sbf::BlockView b = blockView(n);
    if (!longEnough(b, needed, where))
        return std::nullopt;
    return SbfNavFields{b};
}
