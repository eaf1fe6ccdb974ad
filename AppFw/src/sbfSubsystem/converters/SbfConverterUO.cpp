#include "sbfSubsystem/converters/SbfConverterUO.h"

#include <fmt/format.h>

int SbfConverterUO::restoreWeekNumber(const gpUtc_1_0_t& body) {
    const int c = body.WNc & 0xFF;
    const int wnt = body.WN_t;
    int span = body.WNc >> 8;
    if (c > wnt && c - wnt > 240)
        span += 1;
    else if (wnt > c && wnt - c > 240)
        span -= 1;
    return (span & 3) * 256 + wnt;
}

gpUtc_1_0_t SbfConverterUO::readGpsUtc(const sbf::BlockView& block) {
    const SbfNavFields f{block};
    gpUtc_1_0_t u;
    u.TOW = f.u4(8);
    u.WNc = f.u2(12);
    u.PRN = f.u1(14);
    u.Reserved = f.u1(15);
    u.A_1 = f.f4(16);
    u.A_0 = f.f8(20);
    u.t_ot = f.u4(28);
    u.WN_t = f.u1(32);
    u.DEL_t_LS = static_cast<std::int8_t>(f.u1(33));
    u.WN_LSF = f.u1(34);
    u.DN = f.u1(35);
    u.DEL_t_LSF = static_cast<std::int8_t>(f.u1(36));
    return u;
}

SbfConverterUO::SbfConverterUO() : SbfNavConverter("SbfConverterUO") {}

void SbfConverterUO::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationGpsUtc, SbfConverterUO>("SbfConverterUO{SbfNotificationGpsUtc}", sbfCenter, _logger);
}

void SbfConverterUO::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationGpsUtc, SbfConverterUO>("SbfConverterUO{SbfNotificationGpsUtc}", sbfCenter,
                                                            _logger);
}

void SbfConverterUO::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsUtc>& notification) {
    const auto f = readable(*notification, 5894, kUtcBytes, "SbfConverterUO::convertSbfBlock");
    if (!f)
        return;
    const gpUtc_1_0_t u = readGpsUtc(f->b);
    // Without the current week the reference week cannot be placed; the receivers of UO keep
    // their previous offset rather than take a guessed week.
    if (sbf::isDnu(u.WNc)) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterUO::convertSbfBlock - GPSUtc without a valid WNc: no UO");
        return;
    }
    TOLK::UTCtoGPSTimeOffset& d = _uoMsg.data;
    d.a0 = u.A_0;
    d.a1 = u.A_1;
    d.tot = u.t_ot;
    d.wnt = static_cast<std::uint16_t>(restoreWeekNumber(u));
    d.dtls = u.DEL_t_LS;
    d.dn = u.DN;
    d.wnlsf = u.WN_LSF;
    d.dtlsf = u.DEL_t_LSF;
    _uoMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK UO:   a0: {}  a1: {}  tot: {}  wnt: {}  dtls: {}  dn: {}  wnlsf: {}  dtlsf: {}"
                                  "  cs: {}",
                                  d.a0, d.a1, d.tot, d.wnt, d.dtls, d.dn, d.wnlsf, d.dtlsf, d.cs));
    postZek<244>(_uoMsg.zekMsg, _logger, "SbfConverterUO::convertSbfBlock - _zekNotifCenter is not available");
}
