#include "sbfSubsystem/converters/SbfConverterha.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "loggers/DebugLogger.h"

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kRadPerDeg2 = 0.00030461741978670857;
constexpr std::size_t kAttBlockSize = 40;  // both blocks end with their last float at 36

float angleOf(float degrees) {
    return sbf::isDnu(degrees) ? std::numeric_limits<float>::quiet_NaN()
                               : static_cast<float>(static_cast<double>(degrees) * kRadPerDeg);
}

float sigmaOfVariance(float variance) {
    if (sbf::isDnu(variance))
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(std::sqrt(static_cast<double>(variance) * kRadPerDeg2));  // NaN when negative
}

void headerDump(std::ostringstream& out, const sbf::BlockView& b) {
    out << "TOW: " << b.u4(8).value_or(0) * 0.001 << " s\nWNc: " << b.u2(12).value_or(0) << " week\n";
}

}  // namespace

SbfConverterha::SbfConverterha() : _logger(DebugLogger::getInstance().getLogger("SbfConverterha")) {}

void SbfConverterha::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationAttEuler, SbfConverterha>("SbfConverterha{SbfNotificationAttEuler}", sbfCenter,
                                                            _logger);
    subscribeNamed<SbfNotificationAttCovEuler, SbfConverterha>("SbfConverterha{SbfNotificationAttCovEuler}",
                                                               sbfCenter, _logger);
}

void SbfConverterha::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationAttEuler, SbfConverterha>("SbfConverterha{SbfNotificationAttEuler}", sbfCenter,
                                                              _logger);
    unsubscribeNamed<SbfNotificationAttCovEuler, SbfConverterha>("SbfConverterha{SbfNotificationAttCovEuler}",
                                                                 sbfCenter, _logger);
}

bool SbfConverterha::convertAttEulerBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5938 || b.size() < kAttBlockSize) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterha::convertAttEulerBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterha::convertSbfBlock - AttEuler received!");
    if (_logger.debug()) {
        std::ostringstream out;
        headerDump(out, b);
        out << "NrSV: " << unsigned(*b.u1(14)) << "\nError: " << unsigned(*b.u1(15)) << "\nMode: " << *b.u2(16)
            << "\nHeading: " << *b.f4(20) << " deg\nPitch: " << *b.f4(24) << " deg\nRoll: " << *b.f4(28)
            << " deg\nPitchDot: " << *b.f4(32) << " deg/s\nRollDot: " << *b.f4(36) << " deg/s\n";
        _logger.debug(out.str());
    }
    // Heading is the float at 20, Pitch the one at 24.
    _headPMsg.data.heading = angleOf(*b.f4(20));
    _headPMsg.data.pitch = angleOf(*b.f4(24));
    return true;
}

bool SbfConverterha::convertAttCovEulerBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5939 || b.size() < kAttBlockSize) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_ERROR,
                                 "SbfConverterha::convertAttCovEulerBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterha::convertSbfBlock - AttCovEuler received!");
    if (_logger.debug()) {
        std::ostringstream out;
        headerDump(out, b);
        out << "Error: " << unsigned(*b.u1(15)) << "\nCov_HeadHead: " << *b.f4(16)
            << "\nCov_PitchPitch: " << *b.f4(20) << "\nCov_RollRoll: " << *b.f4(24)
            << "\nCov_HeadPitch: " << *b.f4(28) << "\nCov_HeadRoll: " << *b.f4(32)
            << "\nCov_PitchRoll: " << *b.f4(36) << "\n";
        _logger.debug(out.str());
    }
    _headPMsg.data.hrms = sigmaOfVariance(*b.f4(16));
    _headPMsg.data.prms = sigmaOfVariance(*b.f4(20));
    return true;
}

// A refused block ends here: running the gate for it would post the held values as a new epoch.
void SbfConverterha::convertSbfBlock(const Poco::AutoPtr<SbfNotificationAttEuler>& notification) {
    _timestamp = notification->timestamp;
    if (!convertAttEulerBlock(blockView(*notification)))
        return;
    if (_tags.tagAndMatch(kAttEuler, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterha", "SbfNotificationAttEuler");
}

void SbfConverterha::convertSbfBlock(const Poco::AutoPtr<SbfNotificationAttCovEuler>& notification) {
    _timestamp = notification->timestamp;
    if (!convertAttCovEulerBlock(blockView(*notification)))
        return;
    if (_tags.tagAndMatch(kAttCovEuler, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterha", "SbfNotificationAttCovEuler");
}

void SbfConverterha::publishZekMessage() {
    _headPMsg.generateZekMessage();
    const TOLK::HeadP& d = _headPMsg.data;
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK ha:   heading: " << d.heading << "  pitch: " << d.pitch << "  hrms: " << d.hrms
            << "  prms: " << d.prms << "  cs: 0x" << std::hex << unsigned(d.cs) << "\n";
        _logger.debug(out.str());
    }
    postZek<258>(_headPMsg.zekMsg, _logger, "SbfConverterha::convertSbfBlock - _zekNotifCenter is not available");
}
