#include "sbfSubsystem/converters/SbfConverterWE.h"

#include <fmt/format.h>

SbfConverterWE::SbfConverterWE() : SbfNavConverter("SbfConverterWE") {}

void SbfConverterWE::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationGEONav, SbfConverterWE>("GEONav", sbfCenter, _logger);
}

void SbfConverterWE::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationGEONav, SbfConverterWE>("GEONav", sbfCenter, _logger);
}

void SbfConverterWE::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGEONav>& notification) {
    const auto f = readable(*notification, 5896, 104, "SbfConverterWE::convertSbfBlock");
    if (!f)
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterWE::convertSbfBlock - GEONav received!");
    const std::uint8_t svid = f->u1(14);
    TOLK::WAASEphemeris& e = _weMsg.data;
    e.WAAS_PRN = svid;
    e.GPS_PRN = svid;
    e.iod = static_cast<std::uint8_t>(f->u2(16));
    e.acc = static_cast<std::uint8_t>(f->u2(18));
    e.tod = f->u4(20);
    e.xg = f->f8(24);
    e.yg = f->f8(32);
    e.zg = f->f8(40);
    e.vxg = static_cast<float>(f->f8(48));
    e.vyg = static_cast<float>(f->f8(56));
    e.vzg = static_cast<float>(f->f8(64));
    e.vvxg = static_cast<float>(f->f8(72));
    e.vvyg = static_cast<float>(f->f8(80));
    e.vvzg = static_cast<float>(f->f8(88));
    e.agf0 = f->f4(96);
    e.agf1 = f->f4(100);
    e.tow = f->u4(8) / 1000;
    e.wn = f->u2(12) & 0x3FF;
    _weMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK WE  wn: {}  tow: {}  WAAS_PRN: {}  GPS_PRN: {}  iod: {}  acc: {}  tod: {}  xg: {}"
                                  "  yg: {}  zg: {}  agf0: {}  agf1: {}  cs: 0x{:x}",
                                  e.wn, e.tow, e.WAAS_PRN, e.GPS_PRN, e.iod, e.acc, e.tod, e.xg, e.yg, e.zg, e.agf0,
                                  e.agf1, e.cs));
    storeAndPublish<248>(svid, _weMsg.zekMsg, "SbfConverterWE::convertSbfBlock - _zekNotifCenter is not available");
}
