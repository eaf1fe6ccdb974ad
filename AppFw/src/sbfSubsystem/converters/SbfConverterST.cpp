#include "sbfSubsystem/converters/SbfConverterST.h"

#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace {

// PPP of the module or one of the receiver's own solutions marked in the flags word.
std::uint8_t stInitialSolType(unsigned mode, std::uint32_t flags) {
    if (mode != 10)
        return solTypeOfPvtMode(static_cast<std::uint8_t>(mode));
    if (flags & 0x04)
        return 15;
    if (flags & 0x08)
        return 16;
    if (flags & 0x10)
        return 17;
    if (flags & 0x20)
        return 18;
    return 17;
}

}  // namespace

SbfConverterST::SbfConverterST() : _logger(DebugLogger::getInstance().getLogger("SbfConverterST")) {}

void SbfConverterST::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterST>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterST::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterST>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterST::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    if (!acceptBlock(*notification, 4006, _logger, "SbfConverterST::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    if (!b.u1(84)) {  // the dump reads up to AlertFlag
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterST::convertSbfBlock - PVTCartesian too short", [&] {
                               return fmt::format(
                                   "SbfConverterST::convertSbfBlock - PVTCartesian too short: {} bytes",
                                   b.size());
                           });
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterST::convertSbfBlock - PVT Cartesian received!");
    if (_logger.debug())
        _logger.debug(sbfdump::pvt(b, false));
    const std::uint32_t flags = notification->flags;
    const unsigned mode = *b.u1(14) & 0x0Fu;
    const std::uint8_t initial = stInitialSolType(mode, flags);
    const std::uint32_t tow = *b.u4(8);
    const std::uint16_t wnc = *b.u2(12);
    _stMsg.time = (sbf::isDnu(tow) || sbf::isDnu(wnc)) ? 0xFFFFFFFFu : tow % 86400000u;
    const std::uint16_t age = *b.u2(78);
    if (initial == 0 || initial == 1) {
        _stMsg.ageGPS = _stMsg.ageGLN = 0;
    } else if (age > 2550) {
        _stMsg.ageGPS = _stMsg.ageGLN = 255;
    } else {
        _stMsg.ageGPS = _stMsg.ageGLN = static_cast<std::uint8_t>(age / 10);
        if (mode == 10 && !(flags & 0x40))
            _stMsg.ageGLN = 0;
    }
    _stMsg.solType = substitutedSolTypeWide(initial, flags);
    _stMsg.calcBodySize();
    _stMsg.generateZekMessage();
    if (_logger.information()) {
        std::ostringstream out;
        out << "TOLK ST  time: " << _stMsg.time << "  ageGPS: " << unsigned(_stMsg.ageGPS)
            << "  ageGLN: " << unsigned(_stMsg.ageGLN) << "  solType: " << unsigned(_stMsg.solType) << "  cs: 0x"
            << std::hex << unsigned(_stMsg.cs);
        _logger.information(out.str());
    }
    postZek<238>(_stMsg.zekMsg, _logger, "SbfConverterST::convertSbfBlock - _zekNotifCenter is not available");
}
