#include "sbfSubsystem/converters/SbfConverterWA.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

std::int32_t truncatedMetres(double m) {
    if (std::isnan(m))
        return 0;
    if (m <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (m >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(m);
}

SbfConverterWA::SbfConverterWA() : SbfNavConverter("SbfConverterWA") {}

void SbfConverterWA::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationGEOAlm, SbfConverterWA>("GEOAlm", sbfCenter, _logger);
}

void SbfConverterWA::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationGEOAlm, SbfConverterWA>("GEOAlm", sbfCenter, _logger);
}

void SbfConverterWA::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGEOAlm>& notification) {
    const auto f = readable(*notification, 5897, 72, "SbfConverterWA::convertSbfBlock");
    if (!f)
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterWA::convertSbfBlock - GEOAlm received!");
    const std::uint8_t svid = f->u1(14);
    TOLK::WAASAlm& a = _waMsg.data;
    a.WAAS_PRN = svid >= 120 && svid <= 140 ? svid : static_cast<std::uint8_t>(svid - 57);
    a.GPS_PRN = 0;
    a.id = f->u1(16);
    a.healthS = 0;
    a.tod = f->u4(20) % 86400u;
    a.xg = truncatedMetres(f->f8(24));
    a.yg = truncatedMetres(f->f8(32));
    a.zg = truncatedMetres(f->f8(40));
    a.vxg = static_cast<float>(f->f8(48));
    a.vyg = static_cast<float>(f->f8(56));
    a.vzg = static_cast<float>(f->f8(64));
    a.tow = f->u4(8) / 1000;
    a.wn = f->u2(12) & 0x3FF;
    _waMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK WA  wn: {}  tow: {}  id: {}  tod: {}  xg: {} m  yg: {} m  zg: {} m  vxg: {} m/s"
                                  "  vyg: {} m/s  vzg: {} m/s  healthS: {}  GPS_PRN: {}  WAAS_PRN: {}  cs: 0x{:x}",
                                  a.wn, a.tow, a.id, a.tod, a.xg, a.yg, a.zg, a.vxg, a.vyg, a.vzg, a.healthS,
                                  a.GPS_PRN, a.WAAS_PRN, a.cs));
    storeAndPublish<247>(svid, _waMsg.zekMsg, "SbfConverterWA::convertSbfBlock - _zekNotifCenter is not available");
}
