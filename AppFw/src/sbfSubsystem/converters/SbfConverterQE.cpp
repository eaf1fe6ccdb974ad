/*
 * Turns each QZSS navigation block into a QE ephemeris record and files it by satellite index.
 * Decoding goes into a local record that replaces _currentMsg only when the satellite number and
 * the issue-of-data check have passed. One block makes one message, with no waiting for other
 * blocks.
 */
#include "sbfSubsystem/converters/SbfConverterQE.h"

#include <limits>

#include <fmt/format.h>

#include "sbfSubsystem/converters/SbfConverterRT.h"

SbfConverterQE::SbfConverterQE() : SbfNavConverter("SbfConverterQE") {}

void SbfConverterQE::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationQZSNav, SbfConverterQE>("SbfConverterQE{SbfNotificationQZSNav}", sbfCenter, _logger);
}

void SbfConverterQE::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationQZSNav, SbfConverterQE>("SbfConverterQE{SbfNotificationQZSNav}", sbfCenter,
                                                            _logger);
}

void SbfConverterQE::convertSbfBlock(const Poco::AutoPtr<SbfNotificationQZSNav>& notification) {
    // The layout is shared with the GPS navigation block, so the GPS length and fillGpsEphemeris
    // serve here too.
    const auto f = readable(*notification, 4095, kGpsNavBytesRead, "SbfConverterQE::convertSbfBlock");
    if (!f)
        return;
    const std::uint8_t prn = f->u1(14);
    // Filed under another satellite, it would overwrite that satellite's ephemeris.
    if (prn < 181 || prn > 187) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL, "QZSS PRN is out of range");
        return;
    }
    TOLK::QZSSEphemeris next;
    // A mismatch means the parts of the ephemeris come from different issues; mixing them would
    // give a wrong orbit, so the block is dropped and the stored ephemeris stays.
    if (!fillGpsEphemeris(*f, next)) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "QZSNav_1_ZEKMessageFormatter::formatMsg - DATA MISMATCH: Eph.IODE2 != Eph.IODE3");
        return;
    }
    // Unlike QA, which numbers satellites 1 to 7, this key is the receiver's index.
    next.sv = SbfConverterSI::convertSvidToUsi(prn);
    // Replaced so that the do-not-use number is not taken for a real group delay.
    if (sbf::isDnu(next.tgd))
        next.tgd = std::numeric_limits<float>::quiet_NaN();
    _currentMsg.data = next;
    _currentMsg.generateZekMessage();
    const TOLK::QZSSEphemeris& e = _currentMsg.data;
    if (_logger.debug())
        _logger.debug(fmt::format("QZSNav_1_0_t {{\n  sv: {}  tow: {}  flags: {}  iodc: {}  toc: {}  ura: {}"
                                  "  healthS: {}  wn: {}  toe: {}  iode: {}",
                                  e.sv, e.tow, e.flags, e.iodc, e.toc, e.ura, e.healthS, e.wn, e.toe, e.iode));
    storeAndPublish<218>(e.sv, _currentMsg.zekMsg,
                         "SbfConverterQE::convertSbfBlock - _zekNotifCenter is not available");
}
