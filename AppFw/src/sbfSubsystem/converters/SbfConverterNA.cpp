/*
 * Builds GLONASS almanac messages from two blocks: GloAlm supplies the orbit data of one slot,
 * GloTime the system time correction tauSys. The almanac handler does not write tauSys, so a
 * record takes what the last GloTime left in _currentMsg, or NaN before that. Records made before
 * the first GloTime are also kept in _slots; that GloTime fills them in, replaces their texts in
 * _store and publishes the set once.
 */
#include "sbfSubsystem/converters/SbfConverterNA.h"

#include <fmt/format.h>

#include "sbfSubsystem/converters/SbfConverterRT.h"

// Callers use slot - 1 as an index into 30 entries, so they must test for 0 first. The limits on
// the satellite index keep the result within 1 to 30: 38 gives 1 and 67 gives 30. The separate
// SVID check refuses another system's satellite whatever index it maps to.
std::uint8_t glonassSlot(std::uint8_t svid) {
    const unsigned usi = SbfConverterSI::convertSvidToUsi(svid);
    if (svid < 38 || svid > 68 || usi < 38 || usi > 67)
        return 0;
    return static_cast<std::uint8_t>(usi - 37);
}

SbfConverterNA::SbfConverterNA() : SbfNavConverter("SbfConverterNA") {}

void SbfConverterNA::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationGloAlm, SbfConverterNA>("SbfConverterNA{SbfNotificationGloAlm}", sbfCenter, _logger);
    subscribeNamed<SbfNotificationGloTime, SbfConverterNA>("SbfConverterNA{SbfNotificationGloTime}", sbfCenter,
                                                           _logger);
}

void SbfConverterNA::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationGloAlm, SbfConverterNA>("SbfConverterNA{SbfNotificationGloAlm}", sbfCenter,
                                                            _logger);
    unsubscribeNamed<SbfNotificationGloTime, SbfConverterNA>("SbfConverterNA{SbfNotificationGloTime}", sbfCenter,
                                                             _logger);
}

void SbfConverterNA::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGloAlm>& notification) {
    const auto f = readable(*notification, 4005, 56, "SbfConverterNA::convertGloAlmBlock");
    if (!f)
        return;
    const std::uint8_t slot = glonassSlot(f->u1(14));
    if (slot == 0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL,
                           "SbfConverterNA::convertGloAlmBlock - GLONASS SVID is out of range", [&] {
                               return fmt::format(
                                   "SbfConverterNA::convertGloAlmBlock - GLONASS SVID is out of range: {}",
                                   f->u1(14));
                           });
        return;
    }
    TOLK::GLOAlm& a = _currentMsg.data;
    a.sv = slot;
    // The block carries the frequency number raised by 8: 1 means -7 and 8 means 0.
    a.frqNum = static_cast<std::int8_t>(f->u1(15) - 8);
    a.dna = f->i2(54);
    a.tlam = f->f4(32);
    a.health = f->u1(53);
    a.tauN = f->f4(48);
    a.ecc = f->f4(16);
    a.lambda = f->f4(28);
    a.argPer = f->f4(36);
    a.delT = f->f4(40);
    a.delTdt = f->f4(44);
    a.deli = f->f4(24);
    _currentMsg.generateZekMessage();
    _store.store(slot, _currentMsg.zekMsg);
    // The text just stored has NaN for tauSys, so the record is kept for a rebuild. A newer
    // almanac of the slot replaces it.
    if (!_slots.timeReceived) {
        _slots.messages[slot - 1] = a;
        _slots.pending[slot - 1] = true;
    }
    publishZekMessage();
}

void SbfConverterNA::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGloTime>& notification) {
    const auto f = readable(*notification, 4036, 32, "SbfConverterNA::convertGloTimeBlock");
    if (!f)
        return;
    if (_logger.trace())
        _logger.trace("GloTimeBlock");
    // Set before the early return, so that following almanacs carry the newest correction. Once
    // the first GloTime has been handled, stored texts keep the correction they were built with
    // until their slot's next almanac.
    _currentMsg.data.tauSys = f->f8(24);
    if (_slots.timeReceived)
        return;
    _slots.timeReceived = true;
    // A separate message leaves the last almanac in _currentMsg, which publishZekMessage() logs.
    TOLK::GLOAlmZekMsg rebuilt;
    for (std::size_t i = 0; i < _slots.pending.size(); ++i) {
        if (!_slots.pending[i])
            continue;
        _slots.pending[i] = false;
        rebuilt.data = _slots.messages[i];
        rebuilt.data.tauSys = _currentMsg.data.tauSys;
        rebuilt.generateZekMessage();
        _store.store(rebuilt.data.sv, rebuilt.zekMsg);
    }
    // A GloTime before any almanac has nothing to complete: no empty text.
    if (!_store._messagesBySv.empty())
        publishZekMessage();
}

void SbfConverterNA::publishZekMessage() {
    _store.combine(_combinedText, _mutex);
    const TOLK::GLOAlm& a = _currentMsg.data;
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK NA:   sv: {}  frqNum: {}  dna: {}  tlam: {}  health: {}  tauN: {}  tauSys: {}"
                                  "  ecc: {}  lambda: {}  argPer: {}  delT: {}  delTdt: {}  deli: {}  cs: 0x{:x}",
                                  a.sv, a.frqNum, a.dna, a.tlam, a.health, a.tauN, a.tauSys, a.ecc, a.lambda,
                                  a.argPer, a.delT, a.delTdt, a.deli, a.cs));
    postZek<201>(_combinedText, _logger, "SbfConverterNA::convertSbfBlock - _zekNotifCenter is not available");
}
