/*
 * Turns each accepted RFStatus block into one X1 message, while QualityInd blocks are merely
 * logged and post nothing. Both converters follow the same path: subscribing registers the handler
 * with the SBF center, acceptBlock filters the blocks, and the debug dumps share one header
 * printer. The X1 text is rebuilt for every accepted block and posted without comparing it with
 * the one before.
 */
#include "sbfSubsystem/converters/SbfConverterRFStatus.h"

#include <sstream>

#include "loggers/DebugLogger.h"

namespace {

// Byte offset at which the band records begin, not a count of bands; it is also the smallest block
// size that is converted.
constexpr std::size_t kRfBands = 20;
constexpr std::size_t kRfBandStride = 8;

// "<Name> {" with the header, then the given fields, as the nested dumps of the status blocks.
void statusDumpHead(std::ostringstream& out, const char* name, const sbf::BlockView& b) {
    // A field beyond the end of the block prints as 0, so a short block can still be dumped. The
    // closing brace is left to the caller, which may add fields first.
    out << name << " {\n  Header: {\n    Sync: " << b.u2(0).value_or(0) << "\n    CRC: " << b.u2(2).value_or(0)
        << "\n    ID: " << b.u2(4).value_or(0) << "\n    Length: " << b.u2(6).value_or(0)
        << "\n  }\n  TOW: " << b.u4(8).value_or(0) << "\n  WNc: " << b.u2(12).value_or(0)
        << "\n  N: " << unsigned(b.u1(14).value_or(0));
}

}  // namespace

SbfConverterRFStatus::SbfConverterRFStatus()
    : _logger(DebugLogger::getInstance().getLogger("SbfConverterRFStatus")) {}

void SbfConverterRFStatus::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationRFStatus, SbfConverterRFStatus>("SbfConverterRFStatus{SbfNotificationRFStatus}",
                                                                  sbfCenter, _logger);
}

void SbfConverterRFStatus::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationRFStatus, SbfConverterRFStatus>("SbfConverterRFStatus{SbfNotificationRFStatus}",
                                                                    sbfCenter, _logger);
}

void SbfConverterRFStatus::convertSbfBlock(const Poco::AutoPtr<SbfNotificationRFStatus>& notification) {
    if (!acceptBlock(*notification, 4092, _logger, "SbfConverterRFStatus::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    // This check must come first: bytes 15 and 16 are dereferenced below without a test, and a
    // smaller size would make the unsigned subtraction wrap to a huge band count.
    if (b.size() < kRfBands) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterRFStatus::convertSbfBlock - RFStatus too short", [&] {
                               return fmt::format(
                                   "SbfConverterRFStatus::convertSbfBlock - RFStatus too short: {} bytes",
                                   b.size());
                           });
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterRFStatus::convertSbfBlock - RFStatus received!");
    if (_logger.debug()) {
        std::ostringstream out;
        statusDumpHead(out, "RFStatus_1_0_t", b);
        out << "\n  SBLength: " << unsigned(*b.u1(15)) << "\n  Flags: " << unsigned(*b.u1(16)) << "\n}";
        _logger.debug(out.str());
    }
    // Only band records wholly inside the block are written.
    const std::size_t whole = (b.size() - kRfBands) / kRfBandStride;
    // The division drops a partial record at the end: 45 bytes give (45 - 20) / 8 = 3 bands, so 20
    // + 24 = 44 bytes are passed on. A block of exactly 20 bytes passes on no band.
    _x1Msg.generateZekMessage(*b.sub(0, kRfBands + whole * kRfBandStride));
    postZek<251>(_x1Msg.zekMsg, _logger, "SbfConverterRFStatus::convertSbfBlock - _zekNotifCenter is not available");
}

SbfConverterQualityInd::SbfConverterQualityInd()
    : _logger(DebugLogger::getInstance().getLogger("SbfConverterQualityInd")) {}

void SbfConverterQualityInd::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationQualityInd, SbfConverterQualityInd>(
        "SbfConverterQualityInd{SbfNotificationQualityInd}", sbfCenter, _logger);
}

void SbfConverterQualityInd::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationQualityInd, SbfConverterQualityInd>(
        "SbfConverterQualityInd{SbfNotificationQualityInd}", sbfCenter, _logger);
}

void SbfConverterQualityInd::convertSbfBlock(const Poco::AutoPtr<SbfNotificationQualityInd>& notification) {
    if (!acceptBlock(*notification, 4082, _logger, "SbfConverterQualityInd::convertSbfBlock"))
        return;
    if (_logger.trace())
        _logger.trace("SbfConverterQualityInd::convertSbfBlock - QualityInd received!");
    if (_logger.debug()) {
        std::ostringstream out;
        // No size check is needed here, since the printer supplies 0 for absent fields and nothing
        // else of the block is read.
        statusDumpHead(out, "QualityInd_1_0_t", blockView(*notification));
        out << "\n}";
        _logger.debug(out.str());
    }
}
