#include "sbfSubsystem/converters/SbfConverterDO.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"

SbfConverterDO::SbfConverterDO() : _logger(DebugLogger::getInstance().getLogger("SbfConverterDO")) {}

void SbfConverterDO::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterDO>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterDO::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterDO>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterDO::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    if (!acceptBlock(*notification, 4006, _logger, "SbfConverterDO::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    const auto drift = b.f4(68);
    if (!drift) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterDO::convertSbfBlock - PVTCartesian too short for RxClkDrift");
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterDO::convertSbfBlock - PVT Cartesian received!");
    if (_logger.debug())
        _logger.debug(sbfdump::pvt(b, false));
    TOLK::RcvTimeOffsetDot& d = _doMsg.data;
    d.val = sbf::isDnu(*drift) ? std::numeric_limits<float>::quiet_NaN() : *drift * 1e-6f;
    _doMsg.generateZekMessage();
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK DO  val: " << d.val << " s/s  cs: 0x" << std::hex << unsigned(d.cs);
        _logger.debug(out.str());
    }
    if (!_zekNotifCenter) {
        _logger.critical("SbfConverterDO::convertSbfBlock - _zekNotifCenter is not available");
        return;
    }
    if (std::isnan(d.val)) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterDO::convertSbfBlock - DO value is unknown");
        invalidateCached(util::notification::TYPE(171));
        return;
    }
    postZek<171>(_doMsg.zekMsg, _logger, "SbfConverterDO::convertSbfBlock - _zekNotifCenter is not available");
}
