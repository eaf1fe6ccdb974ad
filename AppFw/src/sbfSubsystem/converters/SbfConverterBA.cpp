/*
 * Converts each BeiDou almanac block into a message for one satellite and hands it on for storing
 * and publishing under that satellite's number. The block is checked for length and the satellite
 * number for range before anything is written, so a refused block leaves the message data of the
 * previous one untouched.
 */
#include "sbfSubsystem/converters/SbfConverterBA.h"

#include <cmath>

#include <fmt/format.h>

// Two separate PRN ranges map onto one unbroken numbering: 141 to 180 become 1 to 40, and 223 to
// 245 become 41 to 63. 0 is never a satellite number and marks all other PRNs.
std::uint8_t beidouSatelliteNumber(std::uint8_t prn) {
    if (prn >= 141 && prn <= 180)
        return static_cast<std::uint8_t>(prn - 140);
    if (prn >= 223 && prn <= 245)
        return static_cast<std::uint8_t>(prn - 182);
    return 0;
}

SbfConverterBA::SbfConverterBA() : SbfNavConverter("SbfConverterBA") {}

void SbfConverterBA::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationBdsAlm, SbfConverterBA>("SbfConverterBA{SbfNotificationBdsAlm}", sbfCenter, _logger);
}

void SbfConverterBA::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationBdsAlm, SbfConverterBA>("SbfConverterBA{SbfNotificationBdsAlm}", sbfCenter,
                                                            _logger);
}

void SbfConverterBA::convertSbfBlock(const Poco::AutoPtr<SbfNotificationBdsAlm>& notification) {
    // 58 bytes reach to the end of the last field read, the 2-byte value at offset 56. Reading a
    // field further on means raising this minimum.
    const auto f = readable(*notification, 4119, 58, "SbfConverterBA::convertSbfBlock");
    if (!f)
        return;
    const std::uint8_t sv = beidouSatelliteNumber(f->u1(14));
    // Republishing the unchanged store would send nothing new, or an empty text.
    if (sv == 0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL, "Beidou Almanac PRN is out of range");
        return;
    }
    TOLK::BDSAlmanac& a = _baMsg.data;
    a.Sv = sv;
    a.Toa = static_cast<std::int32_t>(f->u4(16));
    a.RootA = f->f4(20);
    a.Ecc = f->f4(24);
    a.ArgPer = f->f4(28);
    a.M0 = f->f4(32);
    a.Omega0 = f->f4(36);
    a.OmegaDot = f->f4(40);
    a.Deltai = f->f4(44);
    a.A0 = f->f4(48);
    a.A1 = f->f4(52);
    a.WNa = f->u1(15);
    a.Hea = f->i2(56);
    // Rounds up: week 2300 gives 2.25 and so 3, while 2048 gives exactly 2. Dividing a 16-bit
    // value by 1024 is exact in float, and the largest result, 64, fits the byte.
    a.WNaCnt = static_cast<std::uint8_t>(std::ceil(static_cast<float>(f->u2(12)) / 1024.0f));
    _baMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK BA:   Sv: {}  Toa: {}  RootA: {}  Ecc: {}  ArgPer: {}  M0: {}  Omega0: {}"
                                  "  OmegaDot: {}  Deltai: {}  A0: {}  A1: {}  WNa: {}  Hea: {}  WNaCnt: {}  cs: {}",
                                  a.Sv, a.Toa, a.RootA, a.Ecc, a.ArgPer, a.M0, a.Omega0, a.OmegaDot, a.Deltai, a.A0,
                                  a.A1, a.WNa, a.Hea, a.WNaCnt, a.cs));
    storeAndPublish<155>(sv, _baMsg.zekMsg, "SbfConverterBA::convertSbfBlock - _zekNotifCenter is not available");
}
