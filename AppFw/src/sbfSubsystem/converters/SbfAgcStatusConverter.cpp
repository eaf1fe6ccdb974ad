/*
 * Turns two kinds of block, which arrive in separate notifications, into one status message. Each
 * handler checks its block, keeps a copy of the record together with its TOW, and then compares
 * that TOW with the one last kept for the other kind. Whichever block completes the pair triggers
 * the publishing, so the order of arrival does not matter. The message is built from the kept
 * records and posted under the template's TYPE. The two instantiations at the end share all of
 * this and differ in message class, TYPE, class name and whether a refused QualityInd is warned
 * about.
 */
#include "sbfSubsystem/converters/SbfAgcStatusConverter.h"

#include "loggers/DebugLogger.h"

template <class Msg, std::uint32_t TYPE>
SbfAgcStatusConverter<Msg, TYPE>::SbfAgcStatusConverter(const char* className, Msg msg, bool warnBadQuality)
    : _className(className),
      _logger(DebugLogger::getInstance().getLogger(className)),
      _msg(std::move(msg)),
      _warnBadQuality(warnBadQuality),
      _noCentreText(_className + "::convertSbfBlock - _zekNotifCenter is not available") {}

// The subscription names start with the class name, so the two instantiations subscribe under
// different names. unsubscribe builds the same texts again; a change to one has to be made in
// both.
template <class Msg, std::uint32_t TYPE>
void SbfAgcStatusConverter<Msg, TYPE>::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationReceiverStatus, SbfAgcStatusConverter>(
        _className + "{SbfNotificationReceiverStatus}", sbfCenter, _logger);
    subscribeNamed<SbfNotificationQualityInd, SbfAgcStatusConverter>(_className + "{SbfNotificationQualityInd}",
                                                                     sbfCenter, _logger);
}

template <class Msg, std::uint32_t TYPE>
void SbfAgcStatusConverter<Msg, TYPE>::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationReceiverStatus, SbfAgcStatusConverter>(
        _className + "{SbfNotificationReceiverStatus}", sbfCenter, _logger);
    unsubscribeNamed<SbfNotificationQualityInd, SbfAgcStatusConverter>(_className + "{SbfNotificationQualityInd}",
                                                                       sbfCenter, _logger);
}

template <class Msg, std::uint32_t TYPE>
void SbfAgcStatusConverter<Msg, TYPE>::convertSbfBlock(
    const Poco::AutoPtr<SbfNotificationReceiverStatus>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView b = blockView(*notification);
    // A block without a readable number counts as 0 and is left here without a log line, like one
    // of another number.
    if (b.number().value_or(0) != 4014)
        return;
    // The number alone does not tell the revision, so the whole ID is compared too: 0x2FAE is 4014
    // (0x0FAE) plus revision 1 in the bits from 13 up (0x2000). Another revision of the same block
    // is refused. A refused block leaves the kept record and TOW as they were.
    auto [valid, record] = SBFUtils::getRecieverStatusFromRawData(b.data(), static_cast<unsigned>(b.size()));
    if (!valid || b.id().value_or(0) != 0x2FAE) {
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_WARNING, "ReceiverStatus - Invalid data or Header.ID!", [&] {
                return _className +
                       "::convertSbfBlock<SbfNotificationReceiverStatus> - Invalid data or Header.ID!";
            });
        return;
    }
    // Dereferenced without a test of its own, so it relies on the refusal above for a block that
    // reaches past byte 11. TOW and record are replaced together; otherwise the comparison below
    // would vouch for a record of another epoch.
    _receiverStatusTow = *b.u4(8);
    // Refilled in place: a block a second needs no new record.
    if (_lastReceiverStatus)
        *_lastReceiverStatus = record;
    else
        _lastReceiverStatus = std::make_shared<ReceiverStatus_2_1_t>(record);
    // With a kept QualityInd of TOW 1000, a status of TOW 2000 is only stored; the QualityInd of
    // TOW 2000 then publishes the pair. A repeated block of the same TOW publishes again.
    if (_receiverStatusTow == _qualityIndTow)
        publishZekMessage();
    else if (_logger.debug())
        _logger.debug(_className +
                      "::convertSbfBlock<SbfNotificationReceiverStatus> - Data is not ready to publish: status mismatch!");
}

template <class Msg, std::uint32_t TYPE>
void SbfAgcStatusConverter<Msg, TYPE>::convertSbfBlock(const Poco::AutoPtr<SbfNotificationQualityInd>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView b = blockView(*notification);
    if (b.number().value_or(0) != 4082)
        return;
    // Revision 0 adds nothing to the ID, so here the whole ID equals the block number.
    auto [valid, record] = SBFUtils::getQualityIndicatorFromRawData(b.data(), static_cast<unsigned>(b.size()));
    if (!valid || b.id().value_or(0) != 4082) {
        if (_warnBadQuality)
            _blockLines.occurs(
                _logger, Poco::Message::PRIO_WARNING, "QualityInd - Invalid data or Header.ID!", [&] {
                    return _className +
                           "::convertSbfBlock<SbfNotificationQualityInd> - Invalid data or Header.ID!";
                });
        return;
    }
    _qualityIndTow = *b.u4(8);
    if (_lastQualityInd)
        *_lastQualityInd = record;
    else
        _lastQualityInd = std::make_shared<QualityInd_1_0_t>(record);
    if (_receiverStatusTow == _qualityIndTow)
        publishZekMessage();
    else if (_logger.debug())
        _logger.debug(_className +
                      "::convertSbfBlock<SbfNotificationQualityInd> - Data is not ready to publish: status mismatch!");
}

// Does not compare the TOWs itself: both handlers do so before the call, and any other caller
// would get whatever two records are kept.
template <class Msg, std::uint32_t TYPE>
void SbfAgcStatusConverter<Msg, TYPE>::publishZekMessage() {
    // Reached when the first QualityInd has TOW 0, which equals the initial status TOW before any
    // status was kept.
    if (!_lastReceiverStatus) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING, "Empty Reciever info");
        return;
    }
    // Both TOWs start at 0: a first ReceiverStatus of TOW 0 has no QualityInd to pair with.
    if (!_lastQualityInd)
        return;
    const sbf::BlockView status(_lastReceiverStatus->bytes.data(), _lastReceiverStatus->bytes.size());
    const sbf::BlockView quality(_lastQualityInd->bytes.data(), _lastQualityInd->bytes.size());
    if (!_msg.generateZekMessage(status, quality))
        return;
    if (_logger.trace())
        _logger.trace(_className + "::publishZekMessage - " + std::string(_msg.zekMsg, 0, 2) + " published");
    postZek<TYPE>(_msg.zekMsg, _logger, _noCentreText.c_str());
}

// The member templates are defined in this source file, so other units can link only against the
// pairs instantiated here. A further message class or TYPE needs its own line.
template class SbfAgcStatusConverter<TOLK::XXZekMsg, 255>;
template class SbfAgcStatusConverter<TOLK::xxZekMsg, 273>;

SbfConverterXX::SbfConverterXX(TOLK::XXZekMsg::UptimeText uptime)
    : SbfAgcStatusConverter("SbfConverterXX", TOLK::XXZekMsg(std::move(uptime)), true) {}

SbfConverterxx::SbfConverterxx(TOLK::XXZekMsg::UptimeText uptime)
    : SbfAgcStatusConverter("SbfConverterxx", TOLK::xxZekMsg(std::move(uptime)), false) {}
