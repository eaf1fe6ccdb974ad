/*
 * Turns one ChannelStatus block into elevation and azimuth messages listed in the satellite order
 * that LastEpochData holds, then posts the block's time. convertSbfBlock drives it:
 * convertChannelRecord decodes the block into _channelData, and buildOutputRecord rearranges that
 * into _outputData, from which the texts are posted. The records, the layout and the order are
 * members refilled for each block, so the steps depend on running in this sequence. The
 * measurement epoch has to be converted before its channel status, or the rows follow an older
 * order.
 */
#include "sbfSubsystem/converters/SbfConverterFromChannelStatus.h"

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"

namespace {

constexpr const char* kChannelStatusWhere = "SbfConverterFromChannelStatus::convertSbfBlock";
constexpr const char* kNoCentre = "SbfConverterFromChannelStatus::convertSbfBlock - _zekNotifCenter is not available";
// The values of a satellite the module gives no elevation or azimuth for.
constexpr signed char kNoElevation = 127;
// Azimuths go out in steps of two degrees, so one below 360 gives at most 179 and cannot be taken
// for this mark.
constexpr unsigned char kNoAzimuth = 255;

}  // namespace

SbfConverterFromChannelStatus::SbfConverterFromChannelStatus()
    : _logger(DebugLogger::getInstance().getLogger("SbfConverterFromChannelStatus")) {}

void SbfConverterFromChannelStatus::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationChannelStatus, SbfConverterFromChannelStatus>(
        "SbfConverterFromChannelStatus{SbfNotificationChannelStatus}", sbfCenter, _logger);
}

void SbfConverterFromChannelStatus::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationChannelStatus, SbfConverterFromChannelStatus>(
        "SbfConverterFromChannelStatus{SbfNotificationChannelStatus}", sbfCenter, _logger);
}

bool SbfConverterFromChannelStatus::convertChannelRecord(const sbf::BlockView& b) {
    if (sbf::blockRevision(b.id().value_or(0)) != 0) {
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_ERROR,
            "ChannelStatus_1_ZEKMessageFormatter::formatMsg - Unknown ChannelStatus! NOT HANDLED!");
        // An empty record instead of a refusal: the caller carries on, and the satellites of the
        // epoch go out with the "no value" marks.
        TOLK::renewRecord(_channelData, 0);
        return true;
    }
    // Into a kept layout: its room serves every block.
    const sbfepoch::ChannelStatusLayout* layout = &_layout;
    if (!sbfepoch::channelStatusLayout(b, _logger, _blockLines, kChannelStatusWhere, _layout))
        return false;
    sbfepoch::logChannelStatusReceived(_logger, *layout, _noSatellites);
    const auto count = static_cast<unsigned char>(layout->satellites.size());
    TOLK::renewRecord(_channelData, count);
    TOLK::ChannelStatusConvertedData& rec = *_channelData;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t o = layout->satellites[k];
        // The reads here are dereferenced untested, so they rely on the layout listing only
        // offsets whose fields lie inside the block.
        const std::uint8_t usi = SBFtoZEKConverter::convertSVID2USI(*b.u1(o));
        ConvertSatID(usi, *b.u1(o + 1), rec.siMsg.data[k], rec.nnMsg.data[k]);
        // -128 stands for "no elevation" in the block and becomes 127 in the message; other values
        // pass unchanged.
        const std::int8_t el = *b.i1(o + 8);
        rec.elMsg.data[k] = el == -128 ? kNoElevation : el;
        // The low nine bits are degrees, with 511 for none. Halving makes them fit a byte, so 271
        // is sent as 135, and the mask drops the bits above the nine.
        const std::uint16_t az = *b.u2(o + 4);
        rec.azMsg.data[k] = (az & 0x1FF) == 511 ? kNoAzimuth : static_cast<unsigned char>((az >> 1) & 0xFF);
    }
    return true;
}

void SbfConverterFromChannelStatus::buildOutputRecord(
    const TOLK::SatDataType<unsigned char>::SatDataZekMsgType& order) {
    const TOLK::ChannelStatusConvertedData& in = *_channelData;
    TOLK::renewRecord(_outputData, order.numSats);
    TOLK::ChannelStatusConvertedData& out = *_outputData;
    out.siMsg = order;
    // A satellite of the epoch that the block does not list has neither elevation nor azimuth.
    std::fill(out.elMsg.data.begin(), out.elMsg.data.end(), kNoElevation);
    std::fill(out.azMsg.data.begin(), out.azMsg.data.end(), kNoAzimuth);
    for (std::size_t a = 0; a < order.numSats; ++a) {
        // Matches by satellite index. The first match wins if the block lists an index twice, and
        // a satellite that is not in the order is dropped.
        for (std::size_t p = 0; p < in.numSats; ++p) {
            if (in.siMsg.data[p] == order.data[a]) {
                out.elMsg.data[a] = in.elMsg.data[p];
                out.azMsg.data[a] = in.azMsg.data[p];
                break;
            }
        }
    }
    out.elMsg.generateZekMessage();
    out.azMsg.generateZekMessage();
}

void SbfConverterFromChannelStatus::convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView b = blockView(*notification);
    const std::uint16_t id = b.id().value_or(0);
    if (sbf::blockNumber(id) != 4013) {
        _blockLines.occursWithId(
            _logger, Poco::Message::PRIO_ERROR,
            "SbfConverterFromChannelStatus::convertSbfBlock - Unexpected block header ID", id);
        return;
    }
    // A block whose counts and lengths do not fit is not this epoch's: nothing goes out for it.
    if (!convertChannelRecord(b))
        return;

    LastEpochData::getInstance().getMeasEpochSatIndexSatData(_order);
    const auto& order = _order;
    if (order.numSats > 0)
        buildOutputRecord(order);

    TOLK::RcvTimeZekMsg scratch;
    SbfConverterRT::convertSbfToRT(b, &scratch);

    // _outputData is renewed just when the order has satellites; otherwise it is stale or still
    // null and must not be read.
    if (order.numSats > 0) {
        if (_zekNotifCenter) {
            postZek<182>(_outputData->elMsg.text, _logger, kNoCentre);
            postZek<154>(_outputData->azMsg.text, _logger, kNoCentre);
        } else {
            _logger.critical(kNoCentre);
        }
    } else {
        invalidateCached(util::notification::TYPE(182));
        invalidateCached(util::notification::TYPE(154));
        invalidateCached(util::notification::TYPE(203));
    }

    // The time is posted even when the order is empty, and a field that cannot be read is replaced
    // by its "do not use" value.
    _gtMsg.data.tow = b.u4(sbf::kOffsetTow).value_or(sbf::kDnuU4);
    // The week is sent modulo 1024: week 2300 becomes 252.
    _gtMsg.data.week = static_cast<std::uint16_t>(b.u2(sbf::kOffsetWnc).value_or(sbf::kDnuU2) & 0x3FF);
    _gtMsg.generateZekMessage();
    postZek<189>(_gtMsg.zekMsg, _logger, kNoCentre);
}
