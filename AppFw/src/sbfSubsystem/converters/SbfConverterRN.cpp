/*
 * Takes the antenna and receiver descriptors of a reference station out of RTCM 3 message 1033 and
 * builds the RN message from them. DiffCorrIn blocks supply the frame and a block time, InputLink
 * blocks just a time, and either one triggers a publish. Publishing compares the two times, then
 * looks at the data link texts shared by SbfConverterDL, and picks the filled or the empty RN.
 * Station data outlives single blocks, so a 1033 seen once serves many later publishes.
 */
#include "sbfSubsystem/converters/SbfConverterRN.h"

#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/converters/RtcmTranslator.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"

// Leaves message() with a complete empty RN before the first block. _lastPosted is still blank, so
// that text does not yet count as posted.
SbfConverterRN::SbfConverterRN() : _logger(DebugLogger::getInstance().getLogger("SbfConverterRN")) {
    generateEmptyRNMsg();
}

void SbfConverterRN::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationDiffCorrIn, SbfConverterRN>("DiffCorrIn", sbfCenter, _logger);
    subscribeObserver<SbfNotificationInputLink, SbfConverterRN>("InputLink", sbfCenter, _logger);
}

void SbfConverterRN::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationDiffCorrIn, SbfConverterRN>("DiffCorrIn", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationInputLink, SbfConverterRN>("InputLink", sbfCenter, _logger);
}

void SbfConverterRN::convertSbfBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView block = blockView(*notification);
    convertDiffCorrInBlock(block);
    // The frame is read before publishing, so a new 1033 counts at once. This step runs even when
    // the frame was rejected: freshness depends on correction blocks arriving, not on their being
    // readable.
    SbfConverterRT::convertSbfToRT(block, &_diffCorrInTime);
    publishZekMessage();
}

void SbfConverterRN::convertSbfBlock(const Poco::AutoPtr<SbfNotificationInputLink>& notification) {
    _timestamp = notification->timestamp;
    SbfConverterRT::convertSbfToRT(blockView(*notification), &_inputLinkTime);
    publishZekMessage();
}

void SbfConverterRN::convertDiffCorrInBlock(const sbf::BlockView& block) {
    const std::uint16_t id = block.id().value_or(0);
    // The lower 13 bits hold the block number and the upper three the revision, so ID 14111 (8192
    // + 5919), revision 1, is accepted too.
    if ((id & 0x1FFF) != 5919) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterRN::convertSbfBlock - Unexpected block header ID", id);
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterRN::convertSbfBlock - DiffCorrIn received!");
    // The frame starts at byte 16; requiring more than 16 bytes guarantees that frame[0] exists
    // and that the size passed on is at least 1.
    if (block.u1(14).value_or(0) == 2 && block.size() > 16)
        getReferenceStationFromRTCM3(block.data() + 16, block.size() - 16);
}

void SbfConverterRN::getReferenceStationFromRTCM3(const unsigned char* frame, std::size_t size) {
    if (frame[0] != 0xD3) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterRN : preamble in DiffCorrIn is wrong.");
        return;
    }
    const auto length = RtcmTranslator::checkedFrameLength(frame, size);
    if (!length) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterRN : RTCM 3 frame damaged or cut off, not read");
        return;
    }
    if (_logger.information())
        _logger.information("SbfConverterRN : length of rtcm message is " + std::to_string(*length));
    // Three bytes of RTCM 3 framing, the preamble and the two that hold the length, come before
    // the message.
    const unsigned char* p = frame + 3;
    const std::size_t len = *length;
    const unsigned name = RtcmTranslator::getRTCMNameFromRTCMv3(p, len);
    if (_logger.information())
        _logger.information("SbfConverterRN : rtcm message name is " + std::to_string(name));
    if (name != 1033)
        return;
    if (!RtcmTranslator::fits1033(p, len)) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterRN : 1033 counters reach past the message, not read");
        return;
    }
    // Each counter sits behind the text of the one before, so n is needed to find m, and n and m
    // to find i.
    const auto n = RtcmTranslator::getAntennaDescriptorCounterFromRTCM1033(p, len);
    const auto m = RtcmTranslator::getAntennaSerialNumberCounterFromRTCM1033(p, len, n);
    const auto i = RtcmTranslator::getReceiverTypeDescriptorCounterFromRTCM1033(p, len, n, m);
    // The counted bytes go out as received: RN carries them with their counts.
    _antennaCount = n;
    _antenna = RtcmTranslator::getAntennaDescriptorFromRTCM1033(p, len, n);
    _receiverCount = i;
    _receiver = RtcmTranslator::getReceiverTypeDescriptorFromRTCM1033(p, len, n, m, i);
}

void SbfConverterRN::generateEmptyRNMsg() {
    _rnMsg.antennaCount = 0;
    _rnMsg.antenna.clear();
    _rnMsg.receiverCount = 0;
    _rnMsg.receiver.clear();
    _rnMsg.calcBodySize();
    _rnMsg.generateZekMessage();
}

void SbfConverterRN::resetBaseStationData() {
    _antenna.clear();
    _antennaCount = 0;
    _receiver.clear();
    _receiverCount = 0;
}

void SbfConverterRN::publishZekMessage() {
    // Both are block times, so two silent sources do not turn stale by themselves; the test runs
    // when a block arrives. At exactly 10000 ms the empty RN is chosen, but the stored descriptors
    // stay and are used again once the times agree and a link is known.
    if (SbfConverterRT::timeOfDayDistance(_inputLinkTime.data.timeOfDay, _diffCorrInTime.data.timeOfDay) >= 10000) {
        generateEmptyRNMsg();
        logAndNotifyRNMsg();
        return;
    }
    const std::string type = SbfConverterDL::getDataLinkTypeShared();
    const std::string identifier = SbfConverterDL::getDataLinkIdentifierShared();
    if (!type.empty() || !identifier.empty()) {
        _rnMsg.antennaCount = _antennaCount;
        _rnMsg.antenna.assign(_antenna.begin(), _antenna.end());
        _rnMsg.receiverCount = _receiverCount;
        _rnMsg.receiver.assign(_receiver.begin(), _receiver.end());
        _rnMsg.calcBodySize();
        _rnMsg.generateZekMessage();
        logAndNotifyRNMsg();
        return;
    }
    // No data link: the station is forgotten once the empty RN has gone out.
    generateEmptyRNMsg();
    // Tested before the call because posting makes the two texts equal. When the empty RN was
    // already out, nothing is reset, so a 1033 received without a link is kept until a link
    // appears.
    if (_zekNotifCenter && _rnMsg.zekMsg != _lastPosted) {
        logAndNotifyRNMsg();
        resetBaseStationData();
    } else {
        logAndNotifyRNMsg();
    }
}

void SbfConverterRN::logAndNotifyRNMsg() {
    if (_logger.debug()) {
        std::ostringstream out;
        // The counts come from the message but the names from the stored station, so an empty RN
        // can show count 0 beside a name.
        out << "TOLK RN  ant: " << unsigned(_rnMsg.antennaCount) << "  aname: " << _antenna
            << "  rcv: " << unsigned(_rnMsg.receiverCount) << "  rname: " << _receiver << "  cs: 0x" << std::hex
            << unsigned(_rnMsg.cs);
        _logger.debug(cleanBaseText(out.str()));
    }
    // Returning before _lastPosted is set lets the same text go out once a center is there.
    if (!_zekNotifCenter) {
        _logger.critical("SbfConverterRN::convertSbfBlock - _zekNotifCenter is not available");
        return;
    }
    if (_rnMsg.zekMsg == _lastPosted) {
        if (_logger.information())
            _logger.information("SbfConverterRN::convertSbfBlock - Same RN message, not publishing");
        return;
    }
    postZek<225>(_rnMsg.zekMsg, _logger, "SbfConverterRN::convertSbfBlock - _zekNotifCenter is not available");
    _lastPosted = _rnMsg.zekMsg;
}
