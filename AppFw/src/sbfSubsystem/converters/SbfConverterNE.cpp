/*
 * Builds GLONASS ephemeris messages with the same two-block scheme as SbfConverterNA. A GloNav
 * block fills one slot's record, while N4, tgps and tauSys stay in _currentMsg from the last
 * GloTime, or at their defaults before one. An accepted GloNav stores its text and republishes the
 * stored set. The first GloTime completes the records kept in _slots; later ones just change what
 * following records carry.
 */
#include "sbfSubsystem/converters/SbfConverterNE.h"

#include <fmt/format.h>

SbfConverterNE::SbfConverterNE() : SbfNavConverter("SbfConverterNE") {}

void SbfConverterNE::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationGloNav, SbfConverterNE>("SbfConverterNE{SbfNotificationGloNav}", sbfCenter, _logger);
    subscribeNamed<SbfNotificationGloTime, SbfConverterNE>("SbfConverterNE{SbfNotificationGloTime}", sbfCenter,
                                                           _logger);
}

void SbfConverterNE::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationGloNav, SbfConverterNE>("SbfConverterNE{SbfNotificationGloNav}", sbfCenter,
                                                            _logger);
    unsubscribeNamed<SbfNotificationGloTime, SbfConverterNE>("SbfConverterNE{SbfNotificationGloTime}", sbfCenter,
                                                             _logger);
}

// Read with the revision 1 layout; an older block ends before C (offset 96) and gives health
// bit 3 = 0.
void SbfConverterNE::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGloNav>& notification) {
    // The minimum of 96 bytes ends right after the 16-bit field at offset 94, the last one that
    // both revisions hold.
    const auto f = readable(*notification, 4004, 96, "SbfConverterNE::convertGloNavBlock");
    if (!f)
        return;
    const std::uint8_t slot = glonassSlot(f->u1(14));
    if (slot == 0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL,
                           "SbfConverterNE::convertGloNavBlock - GLONASS SVID is out of range", [&] {
                               return fmt::format(
                                   "SbfConverterNE::convertGloNavBlock - GLONASS SVID is out of range: {}",
                                   f->u1(14));
                           });
        return;
    }
    TOLK::GLOEphemeris& e = _currentMsg.data;
    e.sv = slot;
    e.frqNum = static_cast<std::int8_t>(f->u1(15) - 8);
    // The block's single day number fills three payload fields, so they are equal in this message.
    const std::int16_t nT = f->i2(92);
    e.dne = nT;
    e.Na = nT;
    e.Nt = nT;
    // GPS time of week to seconds of the GLONASS day: three hours on, less a fixed 18 s.
    e.tk = static_cast<std::int32_t>((f->u4(76) + 10782u) % 86400u);
    // Minutes to seconds: 615 gives 36900.
    e.tb = static_cast<std::int32_t>(f->u2(86)) * 60;
    const std::uint8_t l = f->u1(90) & 1;
    // Bit 4 is set in every message, bit 3 comes from the byte at offset 96 and bit 0 is l. With
    // both inputs 1 the result is 0x19.
    e.health = static_cast<std::uint8_t>(0x10 | (f->u1(96) & 1) << 3 | l);
    e.age = f->u1(84);
    // The two low bits move to bits 4 and 5: 3 gives 0x30.
    e.flags = static_cast<std::uint8_t>((f->u1(85) & 3) << 4);
    // Three axes per vector: doubles from offset 16 in steps of 8, then two runs of floats from 40
    // and 52 in steps of 4.
    for (std::size_t i = 0; i < 3; ++i) {
        e.r[i] = f->f8(16 + 8 * i);
        e.v[i] = f->f4(40 + 4 * i);
        e.w[i] = f->f4(52 + 4 * i);
    }
    e.tau = f->f4(68);
    e.gamma = f->f4(64);
    // Bits 0-1 come from offset 89, bit 2 from 91, bits 3-4 from 88, and bit 5 repeats l. Inputs
    // 1, 1, 2 and l = 0 give 1 + 4 + 16 = 21.
    e.flags2 = static_cast<std::uint8_t>((f->u1(89) & 3) | (f->u1(91) & 1) << 2 | (f->u1(88) & 3) << 3 | l << 5);
    e.dtaun = f->f4(72);
    // Hundredths are cut to whole units, not rounded: 250 gives 2. The mask keeps the low 8 bits.
    e.Ft = static_cast<std::uint8_t>(static_cast<unsigned>(static_cast<float>(f->u2(94)) / 100.0f) & 0xFF);
    _currentMsg.generateZekMessage();
    _store.store(slot, _currentMsg.zekMsg);
    // This text still has the defaults for the GloTime fields, so the record is kept until they
    // are known.
    if (!_slots.timeReceived) {
        _slots.messages[slot - 1] = e;
        _slots.pending[slot - 1] = true;
    }
    publishZekMessage();
}

void SbfConverterNE::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGloTime>& notification) {
    const auto f = readable(*notification, 4036, 32, "SbfConverterNE::convertGloTimeBlock");
    if (!f)
        return;
    if (_logger.trace())
        _logger.trace("GloTimeBlock");
    TOLK::GLOEphemeris& current = _currentMsg.data;
    // These three are left alone by the GloNav handler, so they carry over into the ephemerides
    // that follow.
    current.N4 = f->u1(16);
    current.tgps = f->f4(20);
    current.tauSys = f->f8(24);
    if (_slots.timeReceived)
        return;
    _slots.timeReceived = true;
    TOLK::GLOEphemerisZekMsg rebuilt;
    for (std::size_t i = 0; i < _slots.pending.size(); ++i) {
        if (!_slots.pending[i])
            continue;
        _slots.pending[i] = false;
        // The kept record has its final orbit data; just the three GloTime fields are replaced
        // before the text is built again under the same slot.
        rebuilt.data = _slots.messages[i];
        rebuilt.data.N4 = current.N4;
        rebuilt.data.tgps = current.tgps;
        rebuilt.data.tauSys = current.tauSys;
        rebuilt.generateZekMessage();
        _store.store(rebuilt.data.sv, rebuilt.zekMsg);
    }
    // A GloTime before any ephemeris has nothing to complete: no empty text.
    if (!_store._messagesBySv.empty())
        publishZekMessage();
}

void SbfConverterNE::publishZekMessage() {
    _store.combine(_combinedText, _mutex);
    // After a GloTime this is still the last GloNav record with the new time fields, not one of
    // the rebuilt slots.
    const TOLK::GLOEphemeris& e = _currentMsg.data;
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK NE:   sv: {}  frqNum: {}  dne: {}  tk: {}  tb: {}  health: {}  age: {}"
                                  "  flags: {}  r[0]: {}  r[1]: {}  r[2]: {}  tauSys: {}  tau: {}  gamma: {}"
                                  "  flags2: {}  tgps: {}  dtaun: {}  Ft: {}  N4: {}  cs: 0x{:x}",
                                  e.sv, e.frqNum, e.dne, e.tk, e.tb, e.health, e.age, e.flags, e.r[0], e.r[1], e.r[2],
                                  e.tauSys, e.tau, e.gamma, e.flags2, e.tgps, e.dtaun, e.Ft, e.N4, e.cs));
    postZek<202>(_combinedText, _logger, "SbfConverterNE::convertSbfBlock - _zekNotifCenter is not available");
}
