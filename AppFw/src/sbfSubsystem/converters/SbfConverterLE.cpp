/*
 * Converts a Galileo ephemeris block into one satellite's "LE" record, builds its text and hands
 * that to storeAndPublish() under the satellite number. The free functions repack the health word
 * and reduce the week before the values enter the record. Blocks that fail readable() or the
 * satellite range check return before _currentMsg is touched.
 */
#include "sbfSubsystem/converters/SbfConverterLE.h"

#include <limits>

#include <fmt/format.h>

namespace {

// A do-not-use delay becomes NaN, so that the marker is not taken for a real delay.
float bgdOrNan(float v) { return sbf::isDnu(v) ? std::numeric_limits<float>::quiet_NaN() : v; }

}  // namespace

// A signal has four bits: a flag, a validity bit and two status bits. For 0xE73 the lowest group
// gives 0, the next gives 1 shifted to 4, and the top group is dropped because its flag is clear,
// so the result is 4.
std::uint8_t galileoHealthStatus(std::uint16_t h) {
    std::uint8_t out = 0;
    for (int group = 0; group < 3; ++group)
        if (h >> (4 * group) & 1)
            out |= ((h >> (4 * group + 2)) & 3) << (2 * group);
    return out;
}

// Uses the same groups as galileoHealthStatus() but takes the bit next to the flag: 0xE73 gives 1
// and 2 from its two flagged groups, so 3.
std::uint8_t galileoDataValidity(std::uint16_t h) {
    std::uint8_t out = 0;
    for (int group = 0; group < 3; ++group)
        if (h >> (4 * group) & 1)
            out |= ((h >> (4 * group + 1)) & 1) << group;
    return out;
}

// GPS week 2300 gives 1276; week 5120 gives 4096, which wraps to 0.
std::int16_t galileoWeek(std::uint16_t wnc) { return static_cast<std::int16_t>((static_cast<int>(wnc) - 1024) % 4096); }

SbfConverterLE::SbfConverterLE() : SbfNavConverter("SbfConverterLE") {}

void SbfConverterLE::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationGALNav, SbfConverterLE>("SbfConverterLE{SbfNotificationGALNav}", sbfCenter, _logger);
}

void SbfConverterLE::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationGALNav, SbfConverterLE>("SbfConverterLE{SbfNotificationGALNav}", sbfCenter,
                                                            _logger);
}

void SbfConverterLE::convertSbfBlock(const Poco::AutoPtr<SbfNotificationGALNav>& notification) {
    const auto f = readable(*notification, 4002, 144, "SbfConverterLE::convertSbfBlock");
    if (!f)
        return;
    const std::uint8_t svid = f->u1(14);
    // Filed under another satellite, it would overwrite that satellite's ephemeris.
    if (svid < 71 || svid > 106) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_CRITICAL, "Galileo Ephemeris SVID is out of range");
        return;
    }
    TOLK::GalileoEphemeris& e = _currentMsg.data;
    e.nSvNum = static_cast<std::uint8_t>(svid - 70);
    // Milliseconds to whole seconds with the fraction dropped: 345600500 gives 345600.
    e.lTow = static_cast<std::int32_t>(f->u4(8) / 1000);
    e.xWN = galileoWeek(f->u2(12));
    const std::uint16_t health = f->u2(130);
    e.nHealS = galileoHealthStatus(health);
    e.nDatValS = galileoDataValidity(health);
    e.fBGDE1E5a = bgdOrNan(f->f4(136));
    e.fBGDE1E5b = bgdOrNan(f->f4(140));
    e.lToc = static_cast<std::int32_t>(f->u4(104));
    e.dAf0 = f->f8(116);
    e.fAf1 = f->f4(112);
    e.fAf2 = f->f4(108);
    e.xIODnav = f->i2(128);
    e.dM0 = f->f8(24);
    e.fDeln = f->f4(72);
    e.dEcc = f->f8(32);
    e.dRootA = f->f8(16);
    e.dOmega0 = f->f8(56);
    e.dIncl0 = f->f8(40);
    e.dArgPer = f->f8(48);
    e.fOmegaDot = f->f4(64);
    e.fIDOT = f->f4(68);
    e.fCuc = f->f4(76);
    e.fCus = f->f4(80);
    e.fCrc = f->f4(84);
    e.fCrs = f->f4(88);
    e.fCic = f->f4(92);
    e.fCis = f->f4(96);
    e.lToe = static_cast<std::int32_t>(f->u4(100));
    const std::uint8_t source = f->u1(15);
    // The two sources have separate SISA bytes, so the code and the offset must be chosen
    // together.
    if (source == 2) {
        e.nSignalFl = 3;
        e.nSISA = f->u1(134);
    } else if (source == 16) {
        e.nSignalFl = 4;
        e.nSISA = f->u1(133);
    }
    _currentMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("GALNav_1_0_t {{\n  nSvNum: {}  lTow: {}  xWN: {}  nHealS: {}  nDatValS: {}  lToc: {}"
                                  "  xIODnav: {}  lToe: {}  nSISA: {}  nSignalFl: {}",
                                  e.nSvNum, e.lTow, e.xWN, e.nHealS, e.nDatValS, e.lToc, e.xIODnav, e.lToe, e.nSISA,
                                  e.nSignalFl));
    // The key is the satellite alone, so ephemerides from source 2 and source 16 share one entry
    // and the later one stays.
    storeAndPublish<197>(e.nSvNum, _currentMsg.zekMsg,
                         "SbfConverterLE::convertSbfBlock - _zekNotifCenter is not available");
}
