#include "sbfSubsystem/converters/SbfConverterPI.h"

#include <sstream>

#include "loggers/DebugLogger.h"

SbfConverterPI::SbfConverterPI() : _logger(DebugLogger::getInstance().getLogger("SbfConverterPI")) {}

void SbfConverterPI::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterPI>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterPI::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterPI>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterPI::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    if (!acceptBlock(*notification, 4006, _logger, "SbfConverterPI::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    const auto wa = b.u1(75);  // WACorrInfo, after Mode
    if (!wa) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterPI::convertSbfBlock - PVTCartesian too short for WACorrInfo");
        return;
    }
    switch (*b.id()) {
        case 4006:
            if (_logger.trace())
                _logger.trace("PVT Cartesian v2");
            break;
        case 12198:
            if (_logger.trace())
                _logger.trace("PVT Cartesian v2 Revision 1");
            break;
        case 20390:
            if (_logger.trace())
                _logger.trace("PVT Cartesian v2 Revision 2");
            break;
        default:
            _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                               "SbfConverterPI::convertSbfBlock - Unknown PVT Cartesian! NOT HANDLED!");
            return;
    }
    const unsigned t = *b.u1(14) & 0x0Fu;
    _flag0 = t == 4 || t == 5 || t == 7 || t == 8;
    _flag9 = t == 6;
    _flag10 = t == 2;
    const unsigned w = (*wa >> 5) & 3u;
    if (w == 1)
        _flag0 = false;
    else if (w == 2)
        _flag0 = true;
    _flag4 = (notification->flags & 0x80u) != 0;
    publishZekMessage();
}

void SbfConverterPI::publishZekMessage() {
    TOLK::PosInfo& d = _posInfo.data;
    d.bfield = static_cast<std::uint16_t>(unsigned(_flag0) | unsigned(_flag4) << 4 | unsigned(_flag9) << 9 |
                                          unsigned(_flag10) << 10);
    _posInfo.generateZekMessage();
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK PI  bfield: " << d.bfield << "  cs: 0x" << std::hex << unsigned(d.cs);
        _logger.debug(out.str());
    }
    postZek<212>(_posInfo.zekMsg, _logger, "SbfConverterPI::convertSbfBlock - _zekNotifCenter is not available");
}
