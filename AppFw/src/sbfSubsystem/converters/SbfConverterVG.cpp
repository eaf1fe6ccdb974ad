#include "sbfSubsystem/converters/SbfConverterVG.h"

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfBlockValues.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

SbfConverterVG::SbfConverterVG() : _logger(DebugLogger::getInstance().getLogger("SbfConverterVG")) {}

void SbfConverterVG::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationPvtGeodetic, SbfConverterVG>("PvtGeodetic", sbfCenter, _logger);
    subscribeObserver<SbfNotificationVelCovGeodetic, SbfConverterVG>("VelCovGeodetic", sbfCenter, _logger);
}

void SbfConverterVG::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationPvtGeodetic, SbfConverterVG>("PvtGeodetic", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationVelCovGeodetic, SbfConverterVG>("VelCovGeodetic", sbfCenter, _logger);
}

bool SbfConverterVG::convertPvtGeodeticBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification) {
    const sbf::BlockView b = blockView(*notification);
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4007 || !b.f4(52)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterVG::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterVG::convertSbfBlock - PVT Geodetic received!");
    if (_logger.debug())
        _logger.debug(sbfdump::pvt(b, true));
    TOLK::GeoVel& d = _geoVelMsg.data;
    const auto zeroIfDnu = [](float v) { return sbf::isDnu(v) ? 0.0f : v; };
    d.lat = zeroIfDnu(*b.f4(44));
    d.lon = zeroIfDnu(*b.f4(48));
    d.alt = zeroIfDnu(*b.f4(52));
    const std::uint8_t table = solTypeOfPvtMode(*b.u1(14));
    std::uint32_t flags = notification->flags;
    sbfdump::logRevision(_logger, _blockLines, b, true, "SbfConverterVG");
    // Only revision 2 marks RTK from the receiver's own engine (0x01); the own-solution marks
    // override every revision.
    if (sbf::blockRevision(*id) != 2)
        flags &= ~0x01u;
    d.solType = substitutedSolTypeWide(table, flags);
    return true;
}

bool SbfConverterVG::convertVelCovGeodeticBlock(const Poco::AutoPtr<SbfNotificationVelCovGeodetic>& notification) {
    const sbf::BlockView b = blockView(*notification);
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5908 || !b.f4(52)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterVG::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterVG::convertSbfBlock - VelCovGeodetic received!");
    if (_logger.debug()) {
        static const char* const labels[10] = {"Cov_VnVn: ", "Cov_VeVe: ", "Cov_VuVu: ", "Cov_DtDt: ", "Cov_VnVe: ",
                                               "Cov_VnVu: ", "Cov_VnDt: ", "Cov_VeVu: ", "Cov_VeDt: ", "Cov_VuDt: "};
        static const int order[10] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
        _logger.debug(sbfdump::covariance(b, labels, order, " m^2/s^2"));
    }
    _geoVelMsg.data.sigma = sbfvalue::rootSumOfVariances(b, {16, 20, 24});
    return true;
}

// A refused block ends here: running the gate for it would post the held values as a new epoch.
void SbfConverterVG::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPvtGeodeticBlock(notification))
        return;
    if (_tags.tagAndMatch(kPvt, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterVG", "SbfNotificationPvtGeodetic");
}

void SbfConverterVG::convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovGeodetic>& notification) {
    _timestamp = notification->timestamp;
    if (!convertVelCovGeodeticBlock(notification))
        return;
    if (_tags.tagAndMatch(kVelCov, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterVG", "SbfNotificationVelCovGeodetic");
}

void SbfConverterVG::publishZekMessage() {
    _geoVelMsg.generateZekMessage();
    postZek<246>(_geoVelMsg.zekMsg, _logger, "SbfConverterVG::convertSbfBlock - _zekNotifCenter is not available");
}
