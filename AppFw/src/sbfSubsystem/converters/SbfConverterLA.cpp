/*
 * Turns Galileo almanac blocks into "LA" messages, which also need a week count that arrives in a
 * different block, GALUtc. An almanac that passes its checks is either converted at once or, while
 * no count is known, kept as raw bytes under its satellite. The first GALUtc with a valid week
 * sets the count and sends the kept almanacs through the same processMatchedBlock(). The two
 * handlers share _haveUtc, _wnaCount and _pendingAlmBlocks.
 */
#include "sbfSubsystem/converters/SbfConverterLA.h"

#include <cstring>

#include <fmt/format.h>

// A group is a flag bit followed by two status bits, and the pairs are packed without their flags.
// For 0x01D the first pair gives 2, the second gives 1 shifted to 4, and the third flag is clear,
// so the result is 6. A clear flag leaves 0, the same as a status of 0.
std::uint8_t galileoAlmanacHealth(std::uint16_t h) {
    std::uint8_t out = 0;
    if (h & 0x001)
        out |= (h >> 1) & 0x3;
    if (h & 0x008)
        out |= ((h >> 4) & 0x3) << 2;
    if (h & 0x040)
        out |= ((h >> 7) & 0x3) << 4;
    return out;
}

SbfConverterLA::SbfConverterLA() : SbfNavConverter("SbfConverterLA") {}

void SbfConverterLA::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationGALAlm, SbfConverterLA>("SbfConverterLA{SbfNotificationGALAlm}", sbfCenter, _logger);
    subscribeNamed<SbfNotificationGALUtc, SbfConverterLA>("SbfConverterLA{SbfNotificationGALUtc}", sbfCenter, _logger);
}

void SbfConverterLA::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationGALAlm, SbfConverterLA>("SbfConverterLA{SbfNotificationGALAlm}", sbfCenter,
                                                            _logger);
    unsubscribeNamed<SbfNotificationGALUtc, SbfConverterLA>("SbfConverterLA{SbfNotificationGALUtc}", sbfCenter,
                                                            _logger);
}

void SbfConverterLA::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGALAlm>& notification) {
    const auto f = readable(*notification, 4003, kAlmBytes, "SbfConverterLA::convertGALAlmBlock");
    if (!f)
        return;
    if (f->u1(56) > 3) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL,
                           "SbfConverterLA::convertGALAlmBlock - WN_a value more 2 bits");
        return;
    }
    const std::uint8_t svid = f->u1(57);
    // Filed under another satellite, it would overwrite that satellite's almanac.
    if (svid < 71 || svid > 106) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL, "Galileo Alm SVID is out of range");
        return;
    }
    if (_haveUtc) {
        processMatchedBlock(*f);
        return;
    }
    // The range check above keeps the index within 0 to 35. A newer almanac of the same satellite
    // replaces the held one, and the bytes are copied so that they can be parsed after this
    // notification is gone.
    Held& h = _pendingAlmBlocks[svid - 71];
    h.held = true;
    std::memcpy(h.bytes.data(), f->b.data(), kAlmBytes);
}

void SbfConverterLA::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGALUtc>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView b = blockView(*notification);
    if (sbf::blockNumber(b.id().value_or(0)) != 4031) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterLA::convertSbfBlock - Unknown GALUtc! NOT HANDLED PROPERLY!");
        return;
    }
    if (_logger.trace())
        _logger.trace("GALUtcBlock");
    // Without a week the count would be (65535 - 1024) / 4: keep the previous one and keep holding.
    const auto wnc = b.wnc();
    if (!wnc) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterLA::convertGALUtcBlock - GALUtc without a valid WNc ignored");
        return;
    }
    // Whole groups of four weeks since GPS week 1024; nWNa, limited to 0 to 3, is sent beside it.
    // Week 2300 gives 1276 / 4 = 319.
    _wnaCount = static_cast<std::int16_t>((static_cast<int>(*wnc) - 1024) / 4);
    _haveUtc = true;
    // Once _haveUtc is set no more almanacs are held, so a later GALUtc just changes the count for
    // almanacs still to come.
    for (Held& h : _pendingAlmBlocks) {
        if (!h.held)
            continue;
        h.held = false;
        processMatchedBlock(SbfNavFields{sbf::BlockView(h.bytes.data(), h.bytes.size())});
    }
}

void SbfConverterLA::processMatchedBlock(const SbfNavFields& f) {
    TOLK::GalileoAlmanac& a = _laMsg.data;
    a.nSvNum = static_cast<std::uint8_t>(f.u1(57) - 70);
    a.fDelRootA = f.f4(32);
    a.fEcc = f.f4(16);
    a.fDeltai = f.f4(24);
    a.fOmega0 = f.f4(36);
    a.fOmegaDot = f.f4(28);
    a.fArgPer = f.f4(40);
    a.fM0 = f.f4(44);
    a.fAf0 = f.f4(52);
    a.fAf1 = f.f4(48);
    a.nHealS = galileoAlmanacHealth(f.u2(58));
    a.lToa = static_cast<std::int32_t>(f.u4(20));
    a.nIODa = f.u1(60);
    a.nWNa = f.u1(56);
    const std::uint8_t source = f.u1(15);
    // Sources 2 and 16 become 3 and 4, the same codes SbfConverterLE writes; other values pass
    // unchanged.
    a.nSignalFl = source == 2 ? 3 : source == 16 ? 4 : source;
    a.xWNaCnt = _wnaCount;
    _laMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK LA:   nSvNum: {}  fDelRootA: {}  fEcc: {}  nHealS: {}  lToa: {}  nIODa: {}"
                                  "  nWNa: {}  nSignalFl: {}  xWNaCnt: {}  cs: 0x{:x}",
                                  a.nSvNum, a.fDelRootA, a.fEcc, a.nHealS, a.lToa, a.nIODa, a.nWNa, a.nSignalFl,
                                  a.xWNaCnt, a.cs));
    storeAndPublish<195>(a.nSvNum, _laMsg.zekMsg, "SbfConverterLA::convertSbfBlock - _zekNotifCenter is not available");
}
