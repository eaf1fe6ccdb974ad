/*
 * Turns each accepted BaseVectorCart block into one text message and posts it. The first sub-block
 * is extracted by a separate function, which also decides whether there is a baseline at all;
 * convert then writes either the full or the short body, sets the length, frames the message and
 * posts it. The message object is reused from block to block, so its body has to be cleared before
 * each use.
 */
#include "sbfSubsystem/converters/SbfConverterAB.h"

#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "util/TimeConversion.h"

namespace {

constexpr double kDnuVector = -20000000000.0;

// Exact comparison works because the marker is a whole number that a double holds without
// rounding.
double vectorValue(double v) { return v == kDnuVector ? std::numeric_limits<double>::quiet_NaN() : v; }

}  // namespace

std::optional<SbfBaseVector> SbfBaseVector::first(const sbf::BlockView& block, Poco::Logger& logger,
                                                  SbfBlockLines& lines, const char* where) {
    // A block too short to hold N is treated like N = 0: no baseline and no warning.
    const std::uint8_t n = block.u1(14).value_or(0);
    if (n == 0)
        return std::nullopt;
    const std::uint8_t sbLength = block.u1(15).value_or(0);
    const auto sub = block.sub(16, sbLength);
    // 28 is the end of the last component read, an 8-byte value at offset 20. Longer sub-blocks
    // pass and their further fields are ignored. The unchecked dereferences below depend on this
    // test.
    if (sbLength < 28 || !sub) {
        lines.occurs(logger, Poco::Message::PRIO_WARNING, "BaseVectorCart sub-block too short: no baseline",
                     [&] {
                         return fmt::format(
                             "{} - BaseVectorCart with N = {} and a sub-block of {} bytes in a block of {}: "
                             "taken as holding no baseline",
                             where, n, sbLength, block.size());
                     });
        return std::nullopt;
    }
    SbfBaseVector v;
    v.mode = static_cast<std::uint8_t>(*sub->u1(2) & 0x0F);
    v.dx = vectorValue(*sub->f8(4));
    v.dy = vectorValue(*sub->f8(12));
    v.dz = vectorValue(*sub->f8(20));
    return v;
}

SbfConverterAB::SbfConverterAB() : _logger(DebugLogger::getInstance().getLogger("SbfConverterAB")) {}

void SbfConverterAB::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationBaseVectorCart, SbfConverterAB>("SbfConverterAB{SbfNotificationBaseVectorCart}",
                                                                  sbfCenter, _logger);
}

void SbfConverterAB::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationBaseVectorCart, SbfConverterAB>(
        "SbfConverterAB{SbfNotificationBaseVectorCart}", sbfCenter, _logger);
}

// Only the low four bits count, so a raw Mode byte may be passed: 0x47 is taken as 7 and gives
// 'R'. Values without a case, such as 0, 9 and 11 to 15, give 'N'.
char SbfConverterAB::modeLetter(std::uint8_t mode) {
    switch (mode & 0x0F) {
    case 1:
        return 'A';
    case 2:
    case 6:
        return 'C';
    case 3:
        return 'P';
    case 4:
    case 7:
        return 'R';
    case 5:
    case 8:
        return 'F';
    case 10:
        return 'Z';
    default:
        return 'N';
    }
}

void SbfConverterAB::convertSbfBlock(const Poco::AutoPtr<SbfNotificationBaseVectorCart>& notification) {
    if (!acceptBlock(*notification, 4043, _logger, "SbfConverterAB::convertSbfBlock"))
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterAB::convertSbfBlock - BaseVectorCart received!");
    convert(blockView(*notification));
}

void SbfConverterAB::convert(const sbf::BlockView& block) {
    const auto tow = block.tow();
    const auto wnc = block.wnc();
    // Time and baseline are judged separately: without TOW or WNc the message still goes out,
    // flagged 'N' with a zero time, and may carry a valid vector.
    const bool timeValid = tow && wnc;
    const std::string time = timeValid ? TimeConversion::convertTowWncToUtcHhmmss(*tow, *wnc) : "000000.00";
    const char flag = timeValid ? 'V' : 'N';
    const auto v = SbfBaseVector::first(block, _logger, _blockLines, "SbfConverterAB::convert");
    // Written into the message's own body, whose storage stays from one block to the next.
    std::string& body = _abMsg.body;
    body.clear();
    if (!v) {
        if (_logger.information())
            _logger.information("SbfConverterAB::convert - There are no baseline available for this epoch.");
        fmt::format_to(std::back_inserter(body), ",BASLIN,{},{},N,@", flag, time);
    } else {
        // A NaN stays unsigned: "nan", never "-nan".
        auto negated = [](double d) { return std::isnan(d) ? d : -d; };
        // Mode 4 with dx 1.5, dy -2 and an unknown dz ends in ",V,R,-1.5000,2.0000,nan,0.0000,@".
        // The last number is a constant, not a field of the block.
        fmt::format_to(std::back_inserter(body), ",BASLIN,{},{},V,{},{:.4f},{:.4f},{:.4f},{:.4f},@", flag, time,
                       modeLetter(v->mode), negated(v->dx), negated(v->dy), negated(v->dz), 0.0);
    }
    // The body's size changes with the form and the digits, so the length is set anew before the
    // message is framed.
    _abMsg.setLengthFromBody();
    _abMsg.generateZekMessage();
    postZek<153>(_abMsg.zekMsg, _logger, "SbfConverterAB::convert - _zekNotifCenter is not available");
}
