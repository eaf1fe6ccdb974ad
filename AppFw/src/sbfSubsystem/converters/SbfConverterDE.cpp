/*
 * Joins the navigation block and the ionosphere block of one BeiDou satellite into a single
 * ephemeris message and publishes it. Each handler checks its block, keeps a raw copy under the
 * PRN byte and then searches the copies of the other kind for a partner. The two kinds may arrive
 * in either order: whichever comes second triggers the decoding, after which both copies are
 * dropped. Until then a repeated block replaces the copy held for its PRN.
 */
#include "sbfSubsystem/converters/SbfConverterDE.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "sbfSubsystem/converters/SbfConverterBA.h"

namespace {

// Group delay in ns; the do-not-use value stays absent rather than becoming -2e19 ns.
float delayNs(float seconds) {
    if (sbf::isDnu(seconds))
        return std::numeric_limits<float>::quiet_NaN();
    // The literal is a double, so the product is formed in double precision and narrowed once:
    // 5e-9 s gives 5 ns.
    return static_cast<float>(seconds * 1e9);
}

}  // namespace

SbfConverterDE::SbfConverterDE() : SbfNavConverter("SbfConverterDE") {}

void SbfConverterDE::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationBdsNav, SbfConverterDE>("SbfConverterDE{SbfNotificationBdsNav}", sbfCenter, _logger);
    subscribeNamed<SbfNotificationBdsIon, SbfConverterDE>("SbfConverterDE{SbfNotificationBdsIon}", sbfCenter, _logger);
}

void SbfConverterDE::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationBdsNav, SbfConverterDE>("SbfConverterDE{SbfNotificationBdsNav}", sbfCenter,
                                                            _logger);
    unsubscribeNamed<SbfNotificationBdsIon, SbfConverterDE>("SbfConverterDE{SbfNotificationBdsIon}", sbfCenter,
                                                            _logger);
}

// The caller must have checked that the block holds at least Size bytes, because byte 14 and the
// whole copy are read here without a further test. A known PRN is overwritten in its place; a new
// one is appended.
template <std::size_t Size>
void SbfConverterDE::replaceOrAdd(const sbf::BlockView& b, std::vector<Held<Size>>& held) {
    const std::uint8_t prn = *b.u1(14);
    Held<Size>* slot = nullptr;
    for (auto& h : held)
        if (h.prn == prn) {
            slot = &h;
            break;
        }
    if (!slot)
        slot = &held.emplace_back();
    slot->prn = prn;
    std::memcpy(slot->bytes.data(), b.data(), Size);
}

void SbfConverterDE::convertSbfBlock(const Poco::AutoPtr<SbfNotificationBdsNav>& notification) {
    const auto f = readable(*notification, 4081, kNavBytes, "SbfConverterDE::convertBdsNavBlock");
    if (!f)
        return;
    // Filed under another satellite, it would overwrite that satellite's ephemeris.
    if (beidouSatelliteNumber(f->u1(14)) == 0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL, "Beidou Nav PRN is out of range");
        return;
    }
    replaceOrAdd(f->b, _bdsNavBlocks);
    findMatchingBlocksAndPublish();
}

void SbfConverterDE::convertSbfBlock(const Poco::AutoPtr<SbfNotificationBdsIon>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView b = blockView(*notification);
    if (sbf::blockNumber(b.id().value_or(0)) != 4120) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterBdsIon::convertSbfBlock - Unknown BdsIon! NOT HANDLED PROPERLY!");
        return;
    }
    // Has to pass before byte 14 is dereferenced and before replaceOrAdd copies kIonBytes bytes
    // out of the block.
    if (!longEnough(b, kIonBytes, "SbfConverterDE::convertBdsIonBlock"))
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterDE::convertSbfBlock - BdsIon received!");
    if (beidouSatelliteNumber(*b.u1(14)) == 0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL, "Beidou Nav PRN is out of range");
        return;
    }
    replaceOrAdd(b, _bdsIonBlocks);
    findMatchingBlocksAndPublish();
}

// Both handlers call this after each block they store, and a pair is removed as soon as it is
// found. So at most one pair can be waiting, and the search may stop at the first match.
void SbfConverterDE::findMatchingBlocksAndPublish() {
    for (auto nav = _bdsNavBlocks.begin(); nav != _bdsNavBlocks.end(); ++nav) {
        for (auto ion = _bdsIonBlocks.begin(); ion != _bdsIonBlocks.end(); ++ion) {
            if (ion->prn != nav->prn)
                continue;
            // The two views point into the held copies, so the fields must be decoded before the
            // copies are erased.
            processMatchedBlock(SbfNavFields{sbf::BlockView(nav->bytes.data(), nav->bytes.size())},
                                SbfNavFields{sbf::BlockView(ion->bytes.data(), ion->bytes.size())});
            // Erasing invalidates the iterators of both loops; the return below is what keeps them
            // from being advanced afterwards.
            _bdsNavBlocks.erase(nav);
            _bdsIonBlocks.erase(ion);
            _deMsg.generateZekMessage();
            const TOLK::BDSEphemeris& d = _deMsg.data;
            if (_logger.debug())
                _logger.debug(fmt::format("TOLK DE:   Sv: {}  Sow: {}  WN: {}  URAI: {}  SatH1: {}  fTgd1: {}  IODC: {}"
                                          "  Toc: {}  IODE: {}  Toe: {}  RootA: {}  Ecc: {}  fTgd2: {}  cs: 0x{:x}",
                                          d.Sv, d.Sow, d.WN, d.URAI, d.SatH1, d.fTgd1, d.IODC, d.Toc, d.IODE, d.Toe,
                                          d.RootA, d.Ecc, d.fTgd2, d.cs));
            storeAndPublish<169>(d.Sv, _deMsg.zekMsg,
                                 "SbfConverterDE::convertSbfBlock - _zekNotifCenter is not available");
            return;
        }
    }
}

// Reads at fixed byte offsets that fit the held sizes: the last navigation field starts at 132 and
// ends at 136 of 140 bytes, the last ionosphere coefficient ends at 48 of 48. A field added
// further back needs a larger kNavBytes or kIonBytes.
void SbfConverterDE::processMatchedBlock(const SbfNavFields& n, const SbfNavFields& ion) {
    TOLK::BDSEphemeris& d = _deMsg.data;
    d.Sv = beidouSatelliteNumber(n.u1(14));
    // Milliseconds of the week are cut down to whole seconds: 345600999 becomes 345600.
    d.Sow = static_cast<std::int32_t>(n.u4(8) / 1000);
    d.WN = n.i2(16);
    d.URAI = n.u1(18);
    d.SatH1 = n.u1(19);
    d.IODC = n.u1(20);
    d.IODE = n.u1(21);
    d.fTgd1 = delayNs(n.f4(24));
    d.fTgd2 = delayNs(n.f4(28));
    d.Toc = static_cast<std::int32_t>(n.u4(32));
    d.A2 = n.f4(36);
    d.A1 = n.f4(40);
    d.A0 = n.f4(44);
    d.Crs = n.f4(48);
    d.Deln = n.f4(52);
    d.M0 = n.f8(56);
    d.Cuc = n.f4(64);
    d.Ecc = n.f8(68);
    d.Cus = n.f4(76);
    d.RootA = n.f8(80);
    d.Toe = static_cast<std::int32_t>(n.u4(88));
    d.Cic = n.f4(92);
    d.Omega0 = n.f8(96);
    d.Cis = n.f4(104);
    d.Incl0 = n.f8(108);
    d.Crc = n.f4(116);
    d.ArgPer = n.f8(120);
    d.OmegaDot = n.f4(128);
    d.IDOT = n.f4(132);
    // The four alpha values lie at 16, 20, 24 and 28, the four beta values directly behind them at
    // 32, 36, 40 and 44.
    for (std::size_t i = 0; i < 4; ++i) {
        d.fAlpha[i] = ion.f4(16 + 4 * i);
        d.fBeta[i] = ion.f4(32 + 4 * i);
    }
}
