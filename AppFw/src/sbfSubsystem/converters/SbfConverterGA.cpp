/*
 * Turns GPS almanac blocks into messages through one reused record and hands each on under its
 * satellite number. Orbit and clock are filled by a free function that other blocks of the same
 * layout can use; satellite, week, health and config are left to its caller. The message is built
 * only after the last field is set, because the published bytes come from that build.
 */
#include "sbfSubsystem/converters/SbfConverterGA.h"

#include <fmt/format.h>

// The span moves by 256 weeks only when the low bytes lie more than 240 apart, a sign of rollover
// between the two weeks. With wnc 2303 (low byte 255) and wnA 1, full becomes 2559, its masked
// bits give 256, and the result is 257, two weeks after 2303 modulo 1024 = 255.
std::int16_t almanacWeekModulo1024(std::uint16_t wnc, std::uint8_t wnA) {
    const int low = wnc % 256;
    std::uint16_t full = wnc;
    if (low - wnA > 240)
        full = static_cast<std::uint16_t>(wnc + 256);
    else if (wnA - low > 240)
        full = static_cast<std::uint16_t>(wnc - 256);
    // For wnc below 256 the subtraction wraps in 16 bits but leaves the masked bits right: wnc 1
    // with wnA 255 gives 768 + 255 = 1023.
    return static_cast<std::int16_t>(wnA + (full & 0x300));
}

void fillAlmanacOrbit(const SbfNavFields& f, TOLK::GPSAlm& a) {
    a.toa = static_cast<std::int32_t>(f.u4(20));
    a.af1 = f.f4(48);
    a.af0 = f.f4(52);
    a.rootA = f.f4(32);
    a.ecc = f.f4(16);
    a.m0 = f.f4(44);
    a.omega0 = f.f4(36);
    a.argPer = f.f4(40);
    a.deli = f.f4(24);
    a.omegaDot = f.f4(28);
}

SbfConverterGA::SbfConverterGA() : SbfNavConverter("SbfConverterGA") {}

void SbfConverterGA::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationGpsAlm, SbfConverterGA>("SbfConverterGA{SbfNotificationGpsAlm}", sbfCenter, _logger);
}

void SbfConverterGA::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationGpsAlm, SbfConverterGA>("SbfConverterGA{SbfNotificationGpsAlm}", sbfCenter,
                                                            _logger);
}

void SbfConverterGA::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsAlm>& notification) {
    // 60 is one past the highest offset read below, 59; a field read further on needs a larger
    // length here.
    const auto f = readable(*notification, 5892, 60, "SbfConverterGA::convertSbfBlock");
    if (!f)
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterGA::convertSbfBlock - GPS Alm received!");
    TOLK::GPSAlm& a = _gaMsg.data;
    a.sv = f->u1(14);
    a.wna = almanacWeekModulo1024(f->u2(12), f->u1(56));
    fillAlmanacOrbit(*f, a);
    a.healthA = f->u1(59);  // health6
    a.healthS = f->u1(58);  // health8
    a.config = f->u1(57);
    _gaMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK GA:   sv: {}  wna: {}  toa: {}  healthA: {}  healthS: {}  config: {}  af1: {}"
                                  "  af0: {}  rootA: {}  ecc: {}  m0: {}  omega0: {}  argPer: {}  deli: {}"
                                  "  omegaDot: {}  cs: {}",
                                  a.sv, a.wna, a.toa, a.healthA, a.healthS, a.config, a.af1, a.af0, a.rootA, a.ecc,
                                  a.m0, a.omega0, a.argPer, a.deli, a.omegaDot, a.cs));
    storeAndPublish<186>(a.sv, _gaMsg.zekMsg, "SbfConverterGA::convertSbfBlock - _zekNotifCenter is not available");
}
