/*
 * Joins the position and velocity covariances of one epoch into a single message of RMS values and
 * solution type. Each block fills its own part of the held record and then tags its epoch; the
 * block that completes the pair publishes, so either may arrive first. The solution type comes
 * from the position block alone, and a zero there stops the message and withdraws the cached one.
 * Blocks that fail the check change nothing in the record and are not tagged.
 */
#include "sbfSubsystem/converters/SbfConverterSG.h"

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfBlockValues.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

SbfConverterSG::SbfConverterSG() : _logger(DebugLogger::getInstance().getLogger("SbfConverterSG")) {}

void SbfConverterSG::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationVelCovGeodetic, SbfConverterSG>("VelCovGeodetic", sbfCenter, _logger);
    subscribeObserver<SbfNotificationPosCovGeodetic, SbfConverterSG>("PosCovGeodetic", sbfCenter, _logger);
}

void SbfConverterSG::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationVelCovGeodetic, SbfConverterSG>("VelCovGeodetic", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationPosCovGeodetic, SbfConverterSG>("PosCovGeodetic", sbfCenter, _logger);
}

bool SbfConverterSG::convertVelCovGeodeticBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    // Offset 52 holds the last of the ten covariances, so one successful read there proves the
    // block long enough for the others.
    if (!id || sbf::blockNumber(*id) != 5908 || !b.f4(52)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterSG::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterSG::convertSbfBlock - VelCovGeodetic received!");
    if (_logger.debug()) {
        static const char* const labels[10] = {"Cov_VnVn: ", "Cov_VeVe: ", "Cov_VuVu: ", "Cov_DtDt: ", "Cov_VnVe: ",
                                               "Cov_VnVu: ", "Cov_VnDt: ", "Cov_VeVu: ", "Cov_VeDt: ", "Cov_VuDt: "};
        static const int order[10] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
        _logger.debug(sbfdump::covariance(b, labels, order, " m^2/s^2"));
    }
    // Offsets 16 and 20 hold the north and east variances, which share one horizontal value; 24
    // holds the up variance.
    _rmsMsg.data.hvelRms = sbfvalue::rootSumOfVariances(b, {16, 20});
    _rmsMsg.data.vvelRms = sbfvalue::rootSumOfVariances(b, {24});
    return true;
}

bool SbfConverterSG::convertPosCovGeodeticBlock(const sbf::BlockView& b, std::uint32_t flags) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5906 || !b.f4(52)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterSG::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterSG::convertSbfBlock - PosCovGeodetic received!");
    if (_logger.debug()) {
        static const char* const labels[10] = {"Cov_LatLat: ", "Cov_LonLon: ", "Cov_AltAlt: ", "Cov_tt: ",
                                               "Cov_LatLon: ", "Cov_LatAlt: ", "Cov_Latt: ",   "Cov_Lont: ",
                                               "Cov_Altt: ",   "Cov_LonAlt: "};
        // The offsets follow the labels, not the block: Cov_LonAlt is printed last but stored at
        // 28, ahead of Cov_Lont at 32 and Cov_Altt at 36. Change a label and its offset together.
        static const int order[10] = {0, 4, 8, 12, 16, 20, 24, 32, 36, 28};
        _logger.debug(sbfdump::covariance(b, labels, order, " m^2"));
    }
    TOLK::Rms& d = _rmsMsg.data;
    d.hposRms = sbfvalue::rootSumOfVariances(b, {16, 20});
    d.vposRms = sbfvalue::rootSumOfVariances(b, {24});
    // Byte 14 is the Mode. The flags travel in the notification, not in the block, and can replace
    // the type derived from it.
    d.solType = substitutedSolTypeWide(solTypeOfPvtMode(*b.u1(14)), flags);
    return true;
}

// A refused block ends here: running the gate for it would post the held values as a new epoch.
void SbfConverterSG::convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovGeodetic>& notification) {
    _timestamp = notification->timestamp;
    if (!convertVelCovGeodeticBlock(blockView(*notification)))
        return;
    // Tagging comes after the record is filled, since a match publishes at once with what the
    // record holds.
    if (_tags.tagAndMatch(kVelCov, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterSG", "SbfNotificationVelCovGeodetic");
}

void SbfConverterSG::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovGeodetic>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPosCovGeodeticBlock(blockView(*notification), notification->flags))
        return;
    if (_tags.tagAndMatch(kPosCov, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterSG", "SbfNotificationPosCovGeodetic");
}

void SbfConverterSG::publishZekMessage() {
    _rmsMsg.generateZekMessage();
    // solType starts at 0 and is set by the position block only, so a record without a usable
    // position solution ends here.
    if (_rmsMsg.data.solType == 0) {
        if (_logger.information())
            _logger.information("SbfConverterSG::publishZekMessage - Data is not ready to publish: invalid solution type!");
        // The type number must be the one posted below; otherwise an earlier epoch's message would
        // stay cached as if it were current.
        invalidateCached(util::notification::TYPE(234));
        return;
    }
    postZek<234>(_rmsMsg.zekMsg, _logger, "SbfConverterSG::convertSbfBlock - _zekNotifCenter is not available");
}
