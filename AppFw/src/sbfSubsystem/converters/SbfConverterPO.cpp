/*
 * Builds the PO record, an ECEF position with its sigma and solution type, from two receiver
 * blocks that arrive separately. Both convertSbfBlock overloads decode their block into the shared
 * _posMsg and then tag their own slot in _tags with the block's epoch. Whichever block completes
 * the epoch triggers publishZekMessage, so arrival order does not matter. A block that fails
 * decoding changes neither the record nor the tags.
 */
#include "sbfSubsystem/converters/SbfConverterPO.h"

#include <cmath>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfBlockValues.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

SbfConverterPO::SbfConverterPO() : _logger(DebugLogger::getInstance().getLogger("SbfConverterPO")) {}

void SbfConverterPO::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterPO>("PvtCartesian", sbfCenter, _logger);
    subscribeObserver<SbfNotificationPosCovCartesian, SbfConverterPO>("PosCovCartesian", sbfCenter, _logger);
}

void SbfConverterPO::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterPO>("PvtCartesian", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationPosCovCartesian, SbfConverterPO>("PosCovCartesian", sbfCenter, _logger);
}

bool SbfConverterPO::convertPvtCartesianBlock(const sbf::BlockView& b) {
    // A block that reaches past offset 32 also holds X at 16 and Y at 24, so this one read vouches
    // for all three.
    if (!b.f8(32)) {  // Z, the last field read
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterPO::convertSbfBlock - Unexpected block header ID",
                                 b.id().value_or(0));
        return false;
    }
    // The type is settled before the first write to the record, so a refusal here leaves the
    // previous position whole.
    const auto solType = sbfepoch::solTypeOfPvtCartesian(b, _logger, _blockLines, "SbfConverterPO");
    if (!solType)
        return false;
    TOLK::PosCartesian& d = _posMsg.data;
    // A do-not-use coordinate is stored as NaN, which publishZekMessage tests for later.
    d.x = sbfvalue::nanIfDnu(b.f8(16));
    d.y = sbfvalue::nanIfDnu(b.f8(24));
    d.z = sbfvalue::nanIfDnu(b.f8(32));
    d.solType = *solType;
    return true;
}

bool SbfConverterPO::convertPosCovCartesianBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    // blockNumber leaves out the revision bits, so a newer revision of 5905 passes too. Offset 24
    // holds the last of the three variances used below.
    if (!id || sbf::blockNumber(*id) != 5905 || !b.f4(24)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterPO::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterPO::convertSbfBlock - PosCovCartesian received!");
    if (_logger.debug()) {
        static const char* const labels[10] = {"Cov_xx: ", "Cov_yy: ", "Cov_zz: ", "Cov_tt: ", "Cov_xy: ",
                                               "Cov_xz: ", "Cov_xt: ", "Cov_yz: ", "Cov_yt: ", "Cov_zt: "};
        static const int order[10] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
        _logger.debug(sbfdump::covariance(b, labels, order, " m^2"));
    }
    // The variances of x, y and z sit at 16, 20 and 24; values of 4, 4 and 1 m^2 give a sigma of 3
    // m.
    _posMsg.data.pSigma = sbfvalue::rootSumOfVariances(b, {16, 20, 24});
    return true;
}

// A refused block ends here: running the gate for it would post the held values as a new epoch.
void SbfConverterPO::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPvtCartesianBlock(blockView(*notification)))
        return;
    // Must precede the gate, because publishZekMessage may run at once and reads the solution type
    // from the record.
    _posMsg.data.solType = substitutedSolType(_posMsg.data.solType, notification->flags);
    if (_tags.tagAndMatch(kPvt, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterPO", "SbfNotificationPvtCartesian");
}

void SbfConverterPO::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovCartesian>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPosCovCartesianBlock(blockView(*notification)))
        return;
    if (_tags.tagAndMatch(kPosCov, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterPO", "SbfNotificationPosCovCartesian");
}

void SbfConverterPO::publishZekMessage() {
    // Serialised before the checks, so message() also reflects an epoch that is then withheld.
    _posMsg.generateZekMessage();
    const TOLK::PosCartesian& d = _posMsg.data;
    // One NaN coordinate or a solution type of 0 is enough to withhold the record; the cached 214
    // notification is then invalidated.
    if (std::isnan(d.x) || std::isnan(d.y) || std::isnan(d.z) || d.solType == 0) {
        if (_logger.information())
            _logger.information("SbfConverterPO::publishZekMessage - Data is not ready to publish: not valid x y z value");
        invalidateCached(util::notification::TYPE(214));
        return;
    }
    postZek<214>(_posMsg.zekMsg, _logger, "SbfConverterPO::convertSbfBlock - _zekNotifCenter is not available");
}
