#include "sbfSubsystem/converters/SbfConverterBBSamples.h"

#include <sstream>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"

namespace {
constexpr std::size_t kBbSamples = 28;
}

SbfConverterBBSamples::SbfConverterBBSamples()
    : _logger(DebugLogger::getInstance().getLogger("SbfConverterBBSamples")) {}

void SbfConverterBBSamples::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationBBSamples, SbfConverterBBSamples>("SbfConverterBBSamples{SbfNotificationBBSamples}",
                                                                    sbfCenter, _logger);
}

void SbfConverterBBSamples::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationBBSamples, SbfConverterBBSamples>(
        "SbfConverterBBSamples{SbfNotificationBBSamples}", sbfCenter, _logger);
}

void SbfConverterBBSamples::convertSbfBlock(const Poco::AutoPtr<SbfNotificationBBSamples>& notification) {
    if (!acceptBlock(*notification, 4040, _logger, "SbfConverterBBSamples::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    const std::size_t n = b.u2(14).value_or(0);
    if (b.size() < kBbSamples || kBbSamples + 2 * n > b.size()) {
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_ERROR,
            "SbfConverterBBSamples::convertSbfBlock - samples do not fit their block", [&] {
                return fmt::format(
                    "SbfConverterBBSamples::convertSbfBlock - {} samples do not fit a block of {} bytes", n,
                    b.size());
            });
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterBBSamples::convertSbfBlock - BBSamples received!");
    if (_logger.debug()) {
        std::ostringstream out;
        out << "BBSamples_1_0_t {\n  Header: {\n    Sync: " << *b.u2(0) << "\n    CRC: " << *b.u2(2)
            << "\n    ID: " << *b.u2(4) << "\n    Length: " << *b.u2(6) << "\n  }\n  TOW: " << *b.u4(8)
            << "\n  WNc: " << *b.u2(12) << "\n  N: " << n << "\n  Info: " << unsigned(*b.u1(16))
            << "\n  SampleFreq: " << *b.u4(20) << "\n  LOFreq: " << *b.u4(24) << "\n}";
        _logger.debug(out.str());
    }
    std::size_t kept = n;
    if (kept > kMaxSamples) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterBBSamples::convertSbfBlock - more samples than sent", [&] {
                               return fmt::format(
                                   "SbfConverterBBSamples::convertSbfBlock - {} samples, the first {} sent",
                                   n, kMaxSamples);
                           });
        kept = kMaxSamples;
    }
    _bbMsg.Lead = 1;
    _bbMsg.TOW = *b.u4(8);
    _bbMsg.Info = *b.u1(16);
    _bbMsg.SampleFreq = *b.u4(20);
    _bbMsg.LOFreq = *b.u4(24);
    _bbMsg.Fixed1 = 1;
    _bbMsg.Fixed0 = 0;
    _bbMsg.N = static_cast<std::uint16_t>(kept);
    _bbMsg.samples.resize(kept);
    // Up to 2038 samples a block, several blocks an epoch: read them straight from the bytes, whose
    // length was checked above, rather than one checked read each.
    const std::uint8_t* at = b.data() + kBbSamples;
    for (std::size_t i = 0; i < kept; ++i, at += 2)
        _bbMsg.samples[i] = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
    _bbMsg.calcBodySize();
    _bbMsg.generateZekMessage();
    postZek<156>(_bbMsg.zekMsg, _logger, "SbfConverterBBSamples::convertSbfBlock - _zekNotifCenter is not available");
}
