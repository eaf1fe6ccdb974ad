/*
 * Decodes GPS ephemeris blocks into a reused record and publishes the built message under the
 * satellite number. The field copy doubles as the consistency check: it refuses a block whose two
 * issue numbers differ, and the converter then logs and stops before anything is built or stored.
 * Message build, debug line and publish therefore see complete records only.
 */
#include "sbfSubsystem/converters/SbfConverterGE.h"

#include <fmt/format.h>

bool fillGpsEphemeris(const SbfNavFields& f, TOLK::GPSEphemeris& e) {
    // Compared before the first write, so on false the record still holds the values of the last
    // accepted block, possibly of another satellite, and must not be published.
    if (f.u1(24) != f.u1(25))
        return false;
    e.sv = f.u1(14);
    // Milliseconds to whole seconds; the division drops the remainder, so 345600999 gives 345600.
    e.tow = f.u4(8) / 1000;
    // Packs three fields into one byte: bit 0 from offset 26, bit 1 from offset 21, bits 2 and 3
    // from offset 18. Values 1, 0 and 2 give 1 | 0 | 8 = 9.
    e.flags = static_cast<std::uint8_t>((f.u1(26) & 1) | (f.u1(21) & 1) << 1 | (f.u1(18) & 3) << 2);
    // The unsigned 16-bit value is stored signed, so 65535 comes out as -1; the same holds for wn.
    e.iodc = static_cast<std::int16_t>(f.u2(22));
    e.toc = static_cast<std::int32_t>(f.u4(32));
    e.ura = static_cast<std::int8_t>(f.u1(19));
    e.healthS = f.u1(20);
    e.wn = static_cast<std::int16_t>(f.u2(16));
    e.tgd = f.f4(28);
    e.af2 = f.f4(36);
    e.af1 = f.f4(40);
    e.af0 = f.f4(44);
    e.toe = static_cast<std::int32_t>(f.u4(88));
    e.iode = f.u1(24);
    e.rootA = f.f8(80);
    e.ecc = f.f8(68);
    e.m0 = f.f8(56);
    e.omega0 = f.f8(96);
    e.inc0 = f.f8(108);
    e.argPer = f.f8(120);
    e.deln = f.f4(52);
    e.omegaDot = f.f4(128);
    // The furthest read: bytes 132 to 135, which is why kGpsNavBytesRead is 136. The two must
    // change together.
    e.incDot = f.f4(132);
    e.crc = f.f4(116);
    e.crs = f.f4(48);
    e.cuc = f.f4(64);
    e.cus = f.f4(76);
    e.cic = f.f4(92);
    e.cis = f.f4(104);
    return true;
}

SbfConverterGE::SbfConverterGE() : SbfNavConverter("SbfConverterGE") {}

void SbfConverterGE::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationGpsNav, SbfConverterGE>("SbfConverterGE{SbfNotificationGpsNav}", sbfCenter, _logger);
}

void SbfConverterGE::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationGpsNav, SbfConverterGE>("SbfConverterGE{SbfNotificationGpsNav}", sbfCenter,
                                                            _logger);
}

void SbfConverterGE::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsNav>& notification) {
    const auto f = readable(*notification, 5891, kGpsNavBytesRead, "SbfConverterGE::convertSbfBlock");
    if (!f)
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterGE::convertSbfBlock - GPS Nav received!");
    // A mixed ephemeris gives wrong positions without any sign downstream: the satellite keeps
    // its previous frame.
    if (!fillGpsEphemeris(*f, _geMsg.data)) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "GPSNav_1_ZEKMessageFormatter::formatMsg - DATA MISMATCH: Eph.IODE2 != Eph.IODE3");
        return;
    }
    _geMsg.generateZekMessage();
    const TOLK::GPSEphemeris& e = _geMsg.data;
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK GE:  sv: {}  tow: {}  flags: {}  iodc: {}  toc: {}  ura: {}  healthS: {}  wn: {}"
                                  "  toe: {}  iode: {}  rootA: {}  ecc: {}  cs: 0x{:x}",
                                  e.sv, e.tow, e.flags, e.iodc, e.toc, e.ura, e.healthS, e.wn, e.toe, e.iode,
                                  e.rootA, e.ecc, e.cs));
    storeAndPublish<187>(e.sv, _geMsg.zekMsg, "SbfConverterGE::convertSbfBlock - _zekNotifCenter is not available");
}
