/*
 * Joins two GPS blocks, ionosphere coefficients and UTC parameters, into one message. Each handler
 * checks its block, writes its own half of the shared record and then calls the gate, which
 * publishes once both halves have been seen and their epochs match. Either block may come first;
 * the one that completes the pair triggers the message.
 */
#include "sbfSubsystem/converters/SbfConverterIO.h"

#include <fmt/format.h>

namespace {

// An SBF ID carries the block number in its low 13 bits and the revision in the top 3, so revision
// 1 of the first block, 5893 + 8192 = 14085, does not equal this constant and is refused.
constexpr std::uint16_t kGpsIonRev0 = 5893;
constexpr std::uint16_t kGpsUtcRev0 = 5894;

// A block that cannot be placed in time must not pair with the other input's last epoch.
bool hasValidTime(const sbf::BlockView& b, Poco::Logger& logger, StretchedLine& noTime) {
    // The line is told of timed blocks as well as untimed ones, so that it can tell one stretch of
    // untimed blocks from the next.
    if (b.tow() && b.wnc()) {
        noTime.absent(logger);
        return true;
    }
    noTime.occurs(logger);
    return false;
}

}  // namespace

SbfConverterIO::SbfConverterIO() : SbfNavConverter("SbfConverterIO") {}

void SbfConverterIO::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationGpsIon, SbfConverterIO>("SbfConverterIO{SbfNotificationGpsIon}", sbfCenter, _logger);
    subscribeNamed<SbfNotificationGpsUtc, SbfConverterIO>("SbfConverterIO{SbfNotificationGpsUtc}", sbfCenter, _logger);
}

void SbfConverterIO::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationGpsIon, SbfConverterIO>("SbfConverterIO{SbfNotificationGpsIon}", sbfCenter,
                                                            _logger);
    unsubscribeNamed<SbfNotificationGpsUtc, SbfConverterIO>("SbfConverterIO{SbfNotificationGpsUtc}", sbfCenter,
                                                            _logger);
}

void SbfConverterIO::gate(Input input, const SbfNotification& n, const char* notificationName) {
    _recorded[input] = true;
    // tagAndMatch stands first because && stops at the first false: behind the _recorded tests,
    // the first half to arrive would never have its epoch tagged. That first half takes the else
    // branch, since the other flag is still false. No step here clears the flags, so once both
    // kinds have come, the epoch match alone decides.
    if (_tags.tagAndMatch(input, *n.block) && _recorded[kIon] && _recorded[kUtc])
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterIO", notificationName);
}

// A refused block (another revision, too short, no valid time) changes neither its half nor
// its epoch, so it can never publish the other half's old values under a new epoch.
void SbfConverterIO::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsIon>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView b = blockView(*notification);
    // A block without a readable ID counts as 0, which equals neither accepted number, so it is
    // refused like a foreign one.
    if (b.id().value_or(0) != kGpsIonRev0) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterIO::convertIOBlock - Unexpected block header ID",
                                 b.id().value_or(0));
        return;
    }
    // 48 bytes cover the eight 4-byte floats from offset 16, the last at 44. Length is tested
    // before time, so a short block never reaches the time check.
    if (!longEnough(b, 48, "SbfConverterIO::convertIOBlock") ||
        !hasValidTime(b, _logger, _noTime[kIon]))
        return;
    const SbfNavFields f{b};
    TOLK::IonoParams& d = _ioMsg.data;
    // Lists the fields in block order so that the index gives the offset: i = 4 reads offset 32
    // into beta0.
    float* const coefficients[8] = {&d.alpha0, &d.alpha1, &d.alpha2, &d.alpha3,
                                    &d.beta0,  &d.beta1,  &d.beta2,  &d.beta3};
    for (std::size_t i = 0; i < 8; ++i)
        *coefficients[i] = f.f4(16 + 4 * i);
    // Must follow the writes, as the gate may build and publish the record at once.
    gate(kIon, *notification, "SbfNotificationGpsIon");
}

void SbfConverterIO::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsUtc>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView b = blockView(*notification);
    if (b.id().value_or(0) != kGpsUtcRev0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterUO::convertSbfBlock - Unknown UTC ! NOT HANDLED PROPERLY!");
        return;
    }
    if (!longEnough(b, 33, "SbfConverterIO::convertUOBlock") ||
        !hasValidTime(b, _logger, _noTime[kUtc]))
        return;
    const SbfNavFields f{b};
    _ioMsg.data.tot = f.u4(28);
    // Kept as the 8-bit week read from the block, without the widening that the almanac week gets.
    _ioMsg.data.wn = f.u1(32);
    gate(kUtc, *notification, "SbfNotificationGpsUtc");
}

// Called by the gate once the epochs match, so the coefficients and the UTC values in the record
// belong together.
void SbfConverterIO::publishZekMessage() {
    _ioMsg.generateZekMessage();
    const TOLK::IonoParams& d = _ioMsg.data;
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK IO:   tot: {}  wn: {}  alpha0: {}  alpha1: {}  alpha2: {}  alpha3: {}"
                                  "  beta0: {}  beta1: {}  beta2: {}  beta3: {}  cs: 0x: {:x}",
                                  d.tot, d.wn, d.alpha0, d.alpha1, d.alpha2, d.alpha3, d.beta0, d.beta1, d.beta2,
                                  d.beta3, d.cs));
    postZek<193>(_ioMsg.zekMsg, _logger, "SbfConverterIO::convertSbfBlock - _zekNotifCenter is not available");
}
