#include "sbfSubsystem/converters/SbfConverterDP.h"

#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

float SbfConverterDP::_hdop = 0.0f;
std::mutex SbfConverterDP::_hdopMutex;

SbfConverterDP::SbfConverterDP() : _logger(DebugLogger::getInstance().getLogger("SbfConverterDP")) {}

void SbfConverterDP::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationDop, SbfConverterDP>("SbfConverterDP{SbfNotificationDop}", sbfCenter, _logger);
    subscribeNamed<SbfNotificationPvtCartesian, SbfConverterDP>("SbfConverterDP{SbfNotificationPvtCartesian}",
                                                                sbfCenter, _logger);
}

void SbfConverterDP::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationDop, SbfConverterDP>("SbfConverterDP{SbfNotificationDop}", sbfCenter, _logger);
    unsubscribeNamed<SbfNotificationPvtCartesian, SbfConverterDP>("SbfConverterDP{SbfNotificationPvtCartesian}",
                                                                  sbfCenter, _logger);
}

float SbfConverterDP::getHdop() {
    std::lock_guard<std::mutex> lock(_hdopMutex);
    return _hdop;
}

void SbfConverterDP::setHdop(float hdop) {
    std::lock_guard<std::mutex> lock(_hdopMutex);
    _hdop = hdop;
}

bool SbfConverterDP::convertDopBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    // VDOP, the last field read, ends at byte 24.
    if (!id || sbf::blockNumber(*id) != 4001 || !b.u2(22)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterDP::convertDopBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.debug())
        _logger.debug(sbfdump::dop(b));
    TOLK::Dops& d = _dopsMsg.data;
    d.hdop = static_cast<float>(*b.u2(20)) / 100.0f;
    d.vdop = static_cast<float>(*b.u2(22)) / 100.0f;
    d.tdop = static_cast<float>(*b.u2(18)) / 100.0f;
    setHdop(d.hdop);
    return true;
}

bool SbfConverterDP::convertPvtCartesianBlock(const sbf::BlockView& b, std::uint32_t flags) {
    const auto solType = sbfepoch::solTypeOfPvtCartesian(b, _logger, _blockLines, "SbfConverterDP");
    if (!solType)
        return false;
    _dopsMsg.data.solType = substitutedSolTypeWide(*solType, flags);
    return true;
}

// A refused block ends here: running the gate for it would post the held values as a new epoch.
void SbfConverterDP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationDop>& notification) {
    _timestamp = notification->timestamp;
    if (!convertDopBlock(blockView(*notification)))
        return;
    if (_tags.tagAndMatch(kDop, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterDP", "SbfNotificationDop");
}

void SbfConverterDP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPvtCartesianBlock(blockView(*notification), notification->flags))
        return;
    if (_tags.tagAndMatch(kPvt, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterDP", "SbfNotificationPvtCartesian");
}

void SbfConverterDP::publishZekMessage() {
    _dopsMsg.generateZekMessage();
    const TOLK::Dops& d = _dopsMsg.data;
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK DP:   hdop: " << d.hdop << "  vdop: " << d.vdop << "  tdop: " << d.tdop
            << "  solType: " << unsigned(d.solType) << "  cs: 0x" << std::hex << unsigned(d.cs);
        _logger.debug(out.str());
    }
    if (d.solType == 0) {
        _logger.information("SbfConverterDP::publishZekMessage - Invalid solution type!");
        invalidateCached(util::notification::TYPE(172));
        return;
    }
    postZek<172>(_dopsMsg.zekMsg, _logger, "SbfConverterDP::publishZekMessage - _zekNotifCenter is not available!");
}
