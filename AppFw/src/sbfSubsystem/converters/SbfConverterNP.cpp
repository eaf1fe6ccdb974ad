#include "sbfSubsystem/converters/SbfConverterNP.h"

#include <cmath>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfBlockValues.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"
#include "util/TimeConversion.h"

namespace {

// Nothing for NaN: the field is not available.
void appendFixedOrEmpty(std::string& out, double v, int precision, bool sign = false) {
    if (std::isnan(v))
        return;
    if (sign)
        fmt::format_to(std::back_inserter(out), "{:+.{}f}", v, precision);
    else
        fmt::format_to(std::back_inserter(out), "{:.{}f}", v, precision);
}

const char* datumName(unsigned datum) {
    switch (datum) {
        case 0: return "W84";
        case 19: return "BASE";
        case 30: return "ETRS89";
        case 31: return "NAD83(2011)";
        case 32: return "NAD83(PA11)";
        case 33: return "NAD83(MA11)";
        case 34: return "GDA94(2010)";
        case 35: return "GDA2020";
        case 36: return "JGD2011";
        case 250: return "USER1";
        case 251: return "USER2";
        default: return "";
    }
}

}  // namespace

SbfConverterNP::SbfConverterNP() : _logger(DebugLogger::getInstance().getLogger("SbfConverterNP")) {}

void SbfConverterNP::subscribe(std::shared_ptr<zek::NotificationCenter> c) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationDop, SbfConverterNP>("Dop", c, _logger);
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterNP>("PvtCartesian", c, _logger);
    subscribeObserver<SbfNotificationAttEuler, SbfConverterNP>("AttEuler", c, _logger);
    subscribeObserver<SbfNotificationPvtGeodetic, SbfConverterNP>("PvtGeodetic", c, _logger);
    subscribeObserver<SbfNotificationChannelStatus, SbfConverterNP>("ChannelStatus", c, _logger);
    subscribeObserver<SbfNotificationVelCovGeodetic, SbfConverterNP>("VelCovGeodetic", c, _logger);
    subscribeObserver<SbfNotificationPosCovGeodetic, SbfConverterNP>("PosCovGeodetic", c, _logger);
    subscribeObserver<SbfNotificationInputLink, SbfConverterNP>("InputLink", c, _logger);
}

void SbfConverterNP::unsubscribe(std::shared_ptr<zek::NotificationCenter> c) {
    unsubscribeObserver<SbfNotificationDop, SbfConverterNP>("Dop", c, _logger);
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterNP>("PvtCartesian", c, _logger);
    unsubscribeObserver<SbfNotificationAttEuler, SbfConverterNP>("AttEuler", c, _logger);
    unsubscribeObserver<SbfNotificationPvtGeodetic, SbfConverterNP>("PvtGeodetic", c, _logger);
    unsubscribeObserver<SbfNotificationChannelStatus, SbfConverterNP>("ChannelStatus", c, _logger);
    unsubscribeObserver<SbfNotificationVelCovGeodetic, SbfConverterNP>("VelCovGeodetic", c, _logger);
    unsubscribeObserver<SbfNotificationPosCovGeodetic, SbfConverterNP>("PosCovGeodetic", c, _logger);
    unsubscribeObserver<SbfNotificationInputLink, SbfConverterNP>("InputLink", c, _logger);
}

std::string SbfConverterNP::getPosVelModeFromSolType(unsigned char solutionType) {
    switch (solutionType) {
        case 2: return SbfConverterDL::getDataLinkTypeShared() == "R" ? "DD" : "CC";
        case 3: return "FF";
        case 4: return "RR";
        case 5: return "PP";
        case 6: return "GG";
        case 10: return "SS";
        case 11: return "XX";
        case 12: return "BB";
        case 15: return "ZZ";
        case 16: return "YY";
        case 17: return "WW";
        default: return "AA";
    }
}

std::string SbfConverterNP::radiansToDms(double angle, bool isLatitude) {
    std::string text;
    appendDms(text, angle, isLatitude);
    return text;
}

void SbfConverterNP::appendDms(std::string& out, double angle, bool isLatitude) {
    if (sbf::isDnu(angle))
        return;
    const double d = angle * 57.29577951308232;
    const double a = std::fabs(d);
    const int degrees = static_cast<int>(a);
    const double minutesValue = (a - degrees) * 60.0;
    const int minutes = static_cast<int>(minutesValue);
    const double seconds = (minutesValue - minutes) * 60.0;
    const char letter = isLatitude ? (d >= 0 ? 'N' : 'S') : (d >= 0 ? 'E' : 'W');
    fmt::format_to(std::back_inserter(out), "{}{:0{}d}o{:02d}'{:.6f}\"", letter, degrees, isLatitude ? 2 : 3, minutes,
                   seconds);
}

std::string SbfConverterNP::formatAltitude(double height) {
    return sbf::isDnu(height) ? std::string() : fmt::format("{:+011.4f}", height);
}

bool SbfConverterNP::convertDopBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4001 || !b.u2(22)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterNP::convertDopBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.debug())
        _logger.debug(sbfdump::dop(b));
    _hdop = static_cast<float>(*b.u2(20)) / 100.0f;
    _vdop = static_cast<float>(*b.u2(22)) / 100.0f;
    return true;
}

bool SbfConverterNP::convertPvtCartesianBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4006 || !b.f4(52)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterNP::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterNP::convertSbfBlock - PVT Cartesian received!");
    if (_logger.debug())
        _logger.debug(sbfdump::pvt(b, false));
    const float vx = *b.f4(44), vy = *b.f4(48), vz = *b.f4(52);
    _hSpeed = (sbf::isDnu(vx) || sbf::isDnu(vy)) ? kNan : std::sqrt(vx * vx + vy * vy) * 3.6f;
    _vSpeed = sbf::isDnu(vz) ? kNan : vz * 3.6f;
    const std::uint32_t tow = *b.u4(8);
    const std::uint16_t wnc = *b.u2(12);
    if (sbf::isDnu(tow) || sbf::isDnu(wnc)) {
        _timeFlag = 'N';
        _utcTime = "000000.00";
    } else {
        _timeFlag = 'V';
        _utcTime = TimeConversion::convertTowWncToUtcHhmmss(tow, wnc);
    }
    sbfdump::logRevision(_logger, _blockLines, b, false, "SbfConverterNP");
    return true;
}

bool SbfConverterNP::convertAttEulerBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5938 || !b.f4(20)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterNP::convertAttEulerBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterNP::convertSbfBlock - AttEuler received!");
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOW: " << *b.u4(8) * 0.001 << " s\nWNc: " << *b.u2(12) << " week\nNrSV: " << unsigned(*b.u1(14))
            << "\nError: " << unsigned(*b.u1(15)) << "\nMode: " << *b.u2(16) << "\nHeading: " << *b.f4(20)
            << " deg\nPitch: " << b.f4(24).value_or(0) << " deg\nRoll: " << b.f4(28).value_or(0)
            << " deg\nPitchDot: " << b.f4(32).value_or(0) << " deg/s\nRollDot: " << b.f4(36).value_or(0)
            << " deg/s";
        _logger.debug(out.str());
    }
    // Heading is the float at 20 (24 holds Pitch).
    const float heading = *b.f4(20);
    _heading = sbf::isDnu(heading) ? kNan : heading;
    return true;
}

bool SbfConverterNP::convertPvtGeodeticBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification) {
    const sbf::BlockView b = blockView(*notification);
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4007 || !b.u1(73)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterNP::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterNP::convertSbfBlock - PVT Geodetic received!");
    if (_logger.debug())
        _logger.debug(sbfdump::pvt(b, true));
    // Written into the kept strings: their storage stays from one block to the next.
    _latitude.clear();
    appendDms(_latitude, *b.f8(16), true);
    _longitude.clear();
    appendDms(_longitude, *b.f8(24), false);
    _height = formatAltitude(*b.f8(32));
    const float undulation = *b.f4(40);
    _undulationFlag = sbf::isDnu(undulation) ? 'N' : 'V';
    _undulation = sbf::isDnu(undulation) ? kNan : undulation;
    _datum = datumName(*b.u1(73));
    _solType = solTypeOfPvtMode(*b.u1(14));
    sbfdump::logRevision(_logger, _blockLines, b, true, "SbfConverterNP");
    // Only revision 2 sets the state and the mode.
    if (sbf::blockRevision(*id) == 2) {
        _solType = substitutedSolType(_solType, notification->flags);
        _positionState = _solType == 0 ? 3 : 0;
        _modeText = getPosVelModeFromSolType(_solType);
    }
    return true;
}

bool SbfConverterNP::convertVelCovGeodeticBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5908 || !b.f4(24)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterNP::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterNP::convertSbfBlock - VelCovGeodetic received!");
    _hVelSigma = sbfvalue::rootSumOfVariances(b, {16, 20});
    _vVelSigma = sbfvalue::rootSumOfVariances(b, {24});
    return true;
}

bool SbfConverterNP::convertPosCovGeodeticBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5906 || !b.f4(24)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterNP::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterNP::convertSbfBlock - PosCovGeodetic received!");
    _hPosSigma = sbfvalue::rootSumOfVariances(b, {16, 20});
    _vPosSigma = sbfvalue::rootSumOfVariances(b, {24});
    return true;
}

void SbfConverterNP::tag(Input input, const SbfNotification& n) {
    SbfConverter::tagEpoch(*n.block, _tags.tags[input]);
}

void SbfConverterNP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationDop>& n) {
    _timestamp = n->timestamp;
    if (convertDopBlock(blockView(*n)))
        tag(kDop, *n);
}

void SbfConverterNP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& n) {
    _timestamp = n->timestamp;
    if (convertPvtCartesianBlock(blockView(*n)))
        tag(kPvtCartesian, *n);
}

void SbfConverterNP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationAttEuler>& n) {
    _timestamp = n->timestamp;
    if (convertAttEulerBlock(blockView(*n)))
        tag(kAttEuler, *n);
}

void SbfConverterNP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& n) {
    _timestamp = n->timestamp;
    if (convertPvtGeodeticBlock(n))
        tag(kPvtGeodetic, *n);
}

void SbfConverterNP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& n) {
    _timestamp = n->timestamp;
    if (_counts.convertChannelStatusBlock(blockView(*n), n->statusBytes, _solType))
        tag(kChannelStatus, *n);
}

void SbfConverterNP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovGeodetic>& n) {
    _timestamp = n->timestamp;
    if (convertVelCovGeodeticBlock(blockView(*n)))
        tag(kVelCov, *n);
}

void SbfConverterNP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovGeodetic>& n) {
    _timestamp = n->timestamp;
    if (convertPosCovGeodeticBlock(blockView(*n)))
        tag(kPosCov, *n);
}

void SbfConverterNP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationInputLink>& n) {
    if (!acceptBlock(*n, 4090, _logger, "SbfConverterNP::convertSbfBlock"))
        return;
    if (_tags.tagAndMatch(kInputLink, *n->block))
        publishZekMessage();
    else
        SbfEpochTags<8>::logMismatch(_logger, "SbfConverterNP", "SbfNotificationChannelStatus");
}

void SbfConverterNP::publishZekMessage() {
    // Written in place into the message's body.
    std::string& body = _npMsg.body;
    body.clear();
    const auto out = std::back_inserter(body);
    if (_positionState == 3) {
        fmt::format_to(out, ",NAVPOS,{},{},{},@", _timeFlag, _utcTime, _positionState);
    } else {
        const float quality = SbfConverterDL::getDataLinkQualityShared();
        const unsigned age = SbfConverterDL::getCorrectionAgeShared();
        const auto& c = _counts.counts();
        fmt::format_to(out, ",NAVPOS,{},{},{},{},", _timeFlag, _utcTime, _positionState, _modeText);
        if (c[0] || c[1] || c[2] || c[3] || c[4])
            fmt::format_to(out, "{{{:02d},{:02d},{:02d},{:02d},{:02d}}}", c[0], c[1], c[2], c[3], c[4]);
        fmt::format_to(out, ",{},{},{},{},{},", _datum, _latitude, _longitude, _height, _undulationFlag);
        if (!std::isnan(_undulation))
            fmt::format_to(out, "{:+09.4f}", _undulation);
        fmt::format_to(out, ",{:.2f},{:.2f},", _hdop, _vdop);
        appendFixedOrEmpty(body, _hPosSigma, 3);
        body += ',';
        appendFixedOrEmpty(body, _vPosSigma, 3);
        body += ',';
        appendFixedOrEmpty(body, _hSpeed, 4);
        body += ',';
        appendFixedOrEmpty(body, _vSpeed, 4, true);
        body += ',';
        appendFixedOrEmpty(body, _heading, 3);
        body += ",N,,";
        appendFixedOrEmpty(body, _hVelSigma, 3);
        body += ',';
        appendFixedOrEmpty(body, _vVelSigma, 3);
        fmt::format_to(out, ",{:.2f},{:03d},@", quality, age);
    }
    _npMsg.setLengthFromBody();
    if (!_npMsg.generateZekMessage())
        return;
    if (!_zekNotifCenter) {
        _logger.critical("SbfConverterNP::publishZekMessage - _zekNotifCenter is not available!");
        return;
    }
    postZek<204>(_npMsg.zekMsg, _logger, "SbfConverterNP::publishZekMessage - _zekNotifCenter is not available!");
}
