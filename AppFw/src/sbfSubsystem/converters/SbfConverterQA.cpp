/*
 * Turns each QZSS almanac block into a QA record and files it by satellite number. The block is
 * checked for number, length and satellite range before the shared _currentMsg is touched, so a
 * refused block leaves the last record as it was. No epoch matching is involved: one block makes
 * one message.
 */
#include "sbfSubsystem/converters/SbfConverterQA.h"

#include <fmt/format.h>

SbfConverterQA::SbfConverterQA() : SbfNavConverter("SbfConverterQA") {}

void SbfConverterQA::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationQZSAlm, SbfConverterQA>("SbfConverterQA{SbfNotificationQZSAlm}", sbfCenter, _logger);
}

void SbfConverterQA::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationQZSAlm, SbfConverterQA>("SbfConverterQA{SbfNotificationQZSAlm}", sbfCenter,
                                                            _logger);
}

void SbfConverterQA::convertSbfBlock(const Poco::AutoPtr<SbfNotificationQZSAlm>& notification) {
    // The last byte read is healthS at offset 59, hence a minimum of 60 bytes.
    const auto f = readable(*notification, 4116, 60, "SbfConverterQA::convertSbfBlock");
    if (!f)
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterQA::convertSbfBlock - QZSS Alm received!");
    const std::uint8_t prn = f->u1(14);
    // Filed under another satellite, it would overwrite that satellite's almanac.
    if (prn < 181 || prn > 187) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL, "QZSS Almanac PRN is out of range");
        return;
    }
    TOLK::QZSSAlm& a = _currentMsg.data;
    // Maps 181 to 1 and 187 to 7; the range check above keeps the subtraction from wrapping.
    a.sv = static_cast<std::uint8_t>(prn - 180);
    a.wna = f->u1(56);
    fillAlmanacOrbit(*f, a);
    a.healthA = f->u1(58);  // health8, the other way round from GA
    a.healthS = f->u1(59);  // health6
    a.config = 1;
    // Must follow the last field assignment, since storeAndPublish sends the serialised zekMsg and
    // not the fields.
    _currentMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK QA:   Sv: {}  wna: {}  toa: {}  healthA: {}  healthS: {}  config: {}  cs: {}",
                                  a.sv, a.wna, a.toa, a.healthA, a.healthS, a.config, a.cs));
    storeAndPublish<217>(a.sv, _currentMsg.zekMsg,
                         "SbfConverterQA::convertSbfBlock - _zekNotifCenter is not available");
}
