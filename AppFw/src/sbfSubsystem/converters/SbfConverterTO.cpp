#include "sbfSubsystem/converters/SbfConverterTO.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"

SbfConverterTO::SbfConverterTO() : _logger(DebugLogger::getInstance().getLogger("SbfConverterTO")) {}

void SbfConverterTO::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterTO>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterTO::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterTO>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterTO::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    if (!acceptBlock(*notification, 4006, _logger, "SbfConverterTO::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    if (!b.u1(84)) {  // the dump reads up to AlertFlag
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterTO::convertSbfBlock - PVTCartesian too short", [&] {
                               return fmt::format(
                                   "SbfConverterTO::convertSbfBlock - PVTCartesian too short: {} bytes",
                                   b.size());
                           });
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterTO::convertSbfBlock - PVT Cartesian received!");
    if (_logger.debug())
        _logger.debug(sbfdump::pvt(b, false));
    const double bias = *b.f8(60);
    TOLK::RcvTimeOffset& d = _toMsg.data;
    d.val = sbf::isDnu(bias) ? std::numeric_limits<double>::quiet_NaN() : bias * 0.001;
    _toMsg.generateZekMessage();
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK TO  val: " << d.val << " s  cs: 0x" << std::hex << unsigned(d.cs);
        _logger.debug(out.str());
    }
    if (!_zekNotifCenter) {
        _logger.critical("SbfConverterTO::convertSbfBlock - _zekNotifCenter is not available");
        return;
    }
    if (std::isnan(d.val)) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterTO::convertSbfBlock - TO value is unknown");
        invalidateCached(util::notification::TYPE(241));
        return;
    }
    postZek<241>(_toMsg.zekMsg, _logger, "SbfConverterTO::convertSbfBlock - _zekNotifCenter is not available");
}
