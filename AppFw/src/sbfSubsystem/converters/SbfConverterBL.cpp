#include "sbfSubsystem/converters/SbfConverterBL.h"

#include <bit>
#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace {
const util::notification::TYPE kBL = util::notification::TYPE(160);
}

SbfConverterBL::SbfConverterBL() : _logger(DebugLogger::getInstance().getLogger("SbfConverterBL")) {}

void SbfConverterBL::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationBaseVectorCart, SbfConverterBL>("BaseVectorCart", sbfCenter, _logger);
}

void SbfConverterBL::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationBaseVectorCart, SbfConverterBL>("BaseVectorCart", sbfCenter, _logger);
}

std::uint8_t SbfConverterBL::solutionType(std::uint8_t mode, std::uint32_t flags) {
    const std::uint8_t type = solTypeOfPvtMode(mode);
    if (flags & 0x1u)
        return type == 4 ? 13 : (type == 3 ? 14 : type);
    return type;
}

void SbfConverterBL::convertSbfBlock(const Poco::AutoPtr<SbfNotificationBaseVectorCart>& notification) {
    if (!acceptBlock(*notification, 4043, _logger, "SbfConverterBL::convertBaseVectorCartBlock"))
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterBL::convertSbfBlock - BaseVectorCart received!");
    convert(blockView(*notification), notification->flags);
}

void SbfConverterBL::convert(const sbf::BlockView& block, std::uint32_t flags) {
    const auto v =
        SbfBaseVector::first(block, _logger, _blockLines, "SbfConverterBL::convertBaseVectorCartBlock");
    if (!v) {
        invalidateCached(kBL);
        if (_logger.information())
            _logger.information("SbfConverterBL::convertBaseVectorCartBlock - There are no baseline available for "
                                "this epoch.");
        return;
    }
    const auto tow = block.tow();
    if (!tow) {
        // A second of week from the do-not-use value would be a plausible-looking lie.
        invalidateCached(kBL);
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_WARNING,
            "SbfConverterBL::convertBaseVectorCartBlock - BaseVectorCart without time: no baseline");
        return;
    }
    TOLK::BaseLine& d = _blMsg.data;
    d.x = v->dx;
    d.y = v->dy;
    d.z = v->dz;
    d.sigma = std::bit_cast<float>(std::uint32_t{0x7FC00000});
    d.solType = solutionType(v->mode, flags);
    d.time = static_cast<std::int32_t>(*tow / 1000u);
    _blMsg.generateZekMessage();
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK BL:   x: " << d.x << "  y: " << d.y << "  z: " << d.z << "  sigma: " << d.sigma
            << "  solType: " << unsigned(d.solType) << "  time: " << d.time << "  cs: " << unsigned(d.cs);
        _logger.debug(out.str());
    }
    switch (d.solType) {
    case 2:
    case 3:
    case 4:
    case 13:
    case 14:
        postZek<160>(_blMsg.zekMsg, _logger,
                     "SbfConverterBL::convertBaseVectorCartBlock - _zekNotifCenter is not available");
        return;
    default:
        invalidateCached(kBL);
    }
}
