#include "sbfSubsystem/converters/SbfConverterWO.h"

#include <fmt/format.h>

SbfConverterWO::SbfConverterWO() : SbfNavConverter("SbfConverterWO") {}

void SbfConverterWO::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationGEONetworkTime, SbfConverterWO>("GEONetworkTime", sbfCenter, _logger);
}

void SbfConverterWO::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationGEONetworkTime, SbfConverterWO>("GEONetworkTime", sbfCenter, _logger);
}

void SbfConverterWO::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGEONetworkTime>& notification) {
    const auto f = readable(*notification, 5918, 34, "SbfConverterWO::convertSbfBlock");
    if (!f)
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterWO::convertSbfBlock - GEONetworkTime received!");
    TOLK::WAASTime& t = _woMsg.data;
    t.a0wnt = f->f8(20);
    t.a1wnt = f->f4(16);
    t.tot = f->u4(28);
    t.wnt = f->u1(32);
    t.dtls = static_cast<std::int8_t>(f->u1(33));
    t.tow = f->u4(8);
    t.wn = f->u2(12);
    _woMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK WO  a0wnt;: {}  a1wnt: {}  tot: {}  wnt: {}  dtls: {}  dn: {}  wnlsf: {}"
                                  "  dtlsf: {}  utcsi: {}  tow: {}  wn: {}  cs: 0x{:x}",
                                  t.a0wnt, t.a1wnt, t.tot, t.wnt, t.dtls, t.dn, t.wnlsf, t.dtlsf, t.utcsi, t.tow, t.wn,
                                  t.cs));
    postZek<249>(_woMsg.zekMsg, _logger, "SbfConverterWO::convertSbfBlock - _zekNotifCenter is not available");
}
