/*
 * Gathers what is known about the reference station from several sources and joins it into the RP
 * message. DiffCorrIn brings RTCM 3 messages 1006, 1032 and 1033, PvtCartesian the solution type
 * and datum, BaseStation the position, and SbfConverterDL the data link texts. Each handler stores
 * its part first and then calls publishZekMessage, which chooses between the full RP, the empty RP
 * and silence. Some results also leave by side paths: 1033 texts go to TPBParRover under its
 * mutexes, and the position goes to MosaicDataCache.
 */
#include "sbfSubsystem/converters/SbfConverterRP.h"

#include <array>
#include <chrono>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/converters/RtcmTranslator.h"
#include "sbfSubsystem/converters/SbfConverterDL.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"
#include "tolkInterpreter/TPBParRover.h"

namespace {

constexpr const char* kEmptyRp = ",REFPAR,0,@";
// Serves two tests in publishZekMessage: the distance between two block times, and the age of the
// last DiffCorrIn on the monotonic clock.
constexpr std::int64_t kStaleMs = 10000;
constexpr std::int64_t k1032WindowMs = 20000;
// The module's do-not-use value of a BaseStation coordinate.
constexpr double kDnuCoordinate = -2e10;

// The steady clock does not jump when the system time is set, so differences between two readings
// are true durations. A single value has no calendar meaning.
std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Arrival times and the current time are all read through _clock, so they can be subtracted from
// each other.
SbfConverterRP::SbfConverterRP()
    : _logger(DebugLogger::getInstance().getLogger("SbfConverterRP")), _clock(monotonicMs) {}

void SbfConverterRP::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationDiffCorrIn, SbfConverterRP>("DiffCorrIn", sbfCenter, _logger);
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterRP>("PvtCartesian", sbfCenter, _logger);
    subscribeObserver<SbfNotificationBaseStation, SbfConverterRP>("BaseStation", sbfCenter, _logger);
    subscribeObserver<SbfNotificationInputLink, SbfConverterRP>("InputLink", sbfCenter, _logger);
}

void SbfConverterRP::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationDiffCorrIn, SbfConverterRP>("DiffCorrIn", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterRP>("PvtCartesian", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationBaseStation, SbfConverterRP>("BaseStation", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationInputLink, SbfConverterRP>("InputLink", sbfCenter, _logger);
}

void SbfConverterRP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView block = blockView(*notification);
    convertDiffCorrInBlock(block);
    SbfConverterRT::convertSbfToRT(block, &_diffCorrInTime);
    // Recorded for each DiffCorrIn block, even one whose frame was rejected, and before
    // publishing, so that the stale branch sees these corrections as just arrived.
    _lastDiffCorrIn = _clock();
    publishZekMessage();
}

void SbfConverterRP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView block = blockView(*notification);
    convertPvtCartesianBlock(block);
    SbfConverterRT::convertSbfToRT(block, &_pvtTime);
    publishZekMessage();
}

void SbfConverterRP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationBaseStation>& notification) {
    _timestamp = notification->timestamp;
    // This block leaves both times of the staleness test alone, so a new position by itself cannot
    // make stale data fresh.
    convertBaseStationBlock(blockView(*notification));
    publishZekMessage();
}

void SbfConverterRP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationInputLink>& notification) {
    _timestamp = notification->timestamp;
    // Nothing is read from the InputLink block; its arrival serves as the moment to look at the
    // shared link texts and publish again.
    getDataLinkIdentifier();
    publishZekMessage();
}

void SbfConverterRP::convertPvtCartesianBlock(const sbf::BlockView& block) {
    getDataLinkIdentifier();
    const std::uint16_t id = block.id().value_or(0);
    if ((id & 0x1FFF) != 4006) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterRP::convertSbfBlock - Unexpected block header ID", id);
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterRP::convertSbfBlock - PVT Cartesian received!");
    const unsigned mode = block.u1(14).value_or(0);
    if (_logger.debug()) {
        std::ostringstream out;
        // The flags print as masked values, not as 0 or 1: a set 0x40 shows as 64 and a set 0x80
        // as 128.
        out << "TOW: " << block.u4(8).value_or(0) * 0.001 << " s\nWNc: " << block.u2(12).value_or(0)
            << " week\nMode: " << mode << "\nMode - PVT solution type: " << (mode & 0x0F)
            << "\nMode - Auto, in process: " << (mode & 0x40) << "\nMode - 2D: " << (mode & 0x80)
            << "\nError: " << unsigned(block.u1(15).value_or(0)) << "\nX: " << block.f8(16).value_or(0)
            << " m\nY: " << block.f8(24).value_or(0) << " m\nZ: " << block.f8(32).value_or(0)
            << " m\nDatum: " << unsigned(block.u1(73).value_or(0));
        _logger.debug(out.str());
    }
    const unsigned type = mode & 0x0F;
    // The upper mode bits are masked off first, so mode 0x45 gives type 5 and counts as RTK. The
    // result decides whether publishZekMessage ages the physical station.
    _rtk = type == 4 || type == 5 || type == 7 || type == 8;
    const auto datum = block.u1(73);
    // Another datum code, or a block too short to reach byte 73, gives an empty text, and that
    // holds back the full RP until a later PvtCartesian block brings one of these four codes.
    _datum = datum && (*datum == 0 || *datum == 19 || *datum == 250 || *datum == 251) ? "W84" : "";
}

void SbfConverterRP::convertDiffCorrInBlock(const sbf::BlockView& block) {
    const std::uint16_t id = block.id().value_or(0);
    if ((id & 0x1FFF) != 5919) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterRP::convertSbfBlock - Unexpected block header ID", id);
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterRP::convertSbfBlock - DiffCorrIn received!");
    if (_logger.debug()) {
        std::ostringstream out;
        out << "DiffCorrIn_1_0_t {\n  Header: {\n    Sync: " << block.u2(0).value_or(0)
            << "\n    CRC: " << block.u2(2).value_or(0) << "\n    ID: " << id
            << "\n    Length: " << block.u2(6).value_or(0) << "\n  }\n  TOW: " << block.u4(8).value_or(0)
            << "\n  WNc: " << block.u2(12).value_or(0) << "\n  Mode: " << unsigned(block.u1(14).value_or(0))
            << "\n  Source: " << unsigned(block.u1(15).value_or(0)) << "\n}";
        _logger.debug(out.str());
    }
    // More than 16 bytes are required so that at least one frame byte is there for the preamble
    // test.
    if (block.u1(14).value_or(0) == 2 && block.size() > 16)
        translateRTCMDataFromRTCM3(block.data() + 16, block.size() - 16);
}

void SbfConverterRP::translateRTCMDataFromRTCM3(const unsigned char* frame, std::size_t size) {
    if (frame[0] != 0xD3) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterRP : preamble in DiffCorrIn is wrong.");
        return;
    }
    // The frame comes from a base, caster or radio: only a whole, sound frame is read, and a
    // message only when every field taken from it lies inside.
    const auto length = RtcmTranslator::checkedFrameLength(frame, size);
    if (!length) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterRP : RTCM 3 frame damaged or cut off, not read");
        return;
    }
    if (_logger.information())
        _logger.information("SbfConverterRP : length of rtcm message is " + std::to_string(*length));
    const unsigned char* p = frame + 3;
    const std::size_t len = *length;
    const unsigned name = RtcmTranslator::getRTCMNameFromRTCMv3(p, len);
    if (_logger.information())
        _logger.information("SbfConverterRP : rtcm message name is " + std::to_string(name));
    if (name == 1033) {
        // Checked before a member is changed, so a rejected 1033 leaves the earlier station data
        // whole.
        if (!RtcmTranslator::fits1033(p, len)) {
            _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                               "SbfConverterRP : 1033 counters reach past the message, not read");
            return;
        }
        _referenceStation = static_cast<std::uint16_t>(RtcmTranslator::getReferenceStationIdentifierFromRTCM1033(p, len));
        if (_logger.information())
            _logger.information("SbfConverterRP : rtcm referenceStationIdentifier is " + std::to_string(_referenceStation));
        const auto n = RtcmTranslator::getAntennaDescriptorCounterFromRTCM1033(p, len);
        // Base texts go unquoted into RP and the print tree: cleaned of what would end a field.
        _antennaDescriptor = cleanBaseText(RtcmTranslator::getAntennaDescriptorFromRTCM1033(p, len, n), true);
        {
            // The print tree text is static and shared, so it is written under its own mutex; the
            // inner block releases the lock before the next field is parsed.
            std::lock_guard<std::mutex> lock(tolk::remote::print::TPBParRover::RTCMAntennaID_mutex);
            tolk::remote::print::TPBParRover::RTCMAntennaID = _antennaDescriptor;
        }
        const auto m = RtcmTranslator::getAntennaSerialNumberCounterFromRTCM1033(p, len, n);
        const auto i = RtcmTranslator::getReceiverTypeDescriptorCounterFromRTCM1033(p, len, n, m);
        _receiverTypeDescriptor =
            cleanBaseText(RtcmTranslator::getReceiverTypeDescriptorFromRTCM1033(p, len, n, m, i), true);
        {
            std::lock_guard<std::mutex> lock(tolk::remote::print::TPBParRover::RTCMReceiverType_mutex);
            tolk::remote::print::TPBParRover::RTCMReceiverType = classifyReceiverType(_receiverTypeDescriptor);
        }
        // The firmware text lies behind the antenna, serial number and receiver texts, which is
        // why its counter needs n, m and i.
        const auto j = RtcmTranslator::getFirmwareVersionCounterFromRTCM1033(p, len, n, m, i);
        const std::string quoted = RtcmTranslator::getFirmwareVersionFromRTCM1033(p, len, n, m, i, j);
        // The first and last characters, the quotes, are cut off before cleaning and put back
        // afterwards, so the cleaning sees just the text between them. An empty version stays as
        // two quotes.
        _firmwareVersion = "\"" + cleanBaseText(quoted.substr(1, quoted.size() - 2)) + "\"";
    } else if (name == 1032) {
        if (!RtcmTranslator::fits1032(len))
            return;
        // The flag and the arrival time work together in publishZekMessage: the time opens a 20 s
        // window, and the flag grants one more publish after it.
        _seen1032.store(true);
        _last1032 = _clock();
        _physicalStation = RtcmTranslator::getPhysicalReferenceStationIDFromRTCM1032(p, len);
    } else if (name == 1006) {
        if (!RtcmTranslator::fits1006(len))
            return;
        // Message 1006 is what turns the flag to V. Flag and height then stay until
        // resetBaseStationData puts back N and 0.
        _antennaHeightFlag = 'V';
        _antennaHeight = RtcmTranslator::getAntennaHeightFromRTCM1006(p, len);
    }
}

// Converts earth-centred metres to latitude and longitude in radians and height in metres with
// Bowring's closed formula, so there is no loop and no convergence test. The ellipsoid constants
// are those of WGS 84, whatever datum the BaseStation block names.
void SbfConverterRP::ecefToGeodetic(double x, double y, double z, double& latitude, double& longitude,
                                    double& height) {
    constexpr double a = 6378137.0, b = 6356752.314245179, e2 = 0.00669437999014132;
    double lambda = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
    // The auxiliary angle of the formula. The two long factors below are the second eccentricity
    // squared times b and e2 times a, so they must change together with a, b and e2.
    const double theta = std::atan2(z * a, p * b);
    const double s = std::sin(theta), c = std::cos(theta);
    double phi = std::atan2(z + 42841.311513313594 * s * s * s, p - 42697.672707179976 * c * c * c);
    // Brings the longitude into the range from -π to π. Adding 3π first keeps the fmod argument
    // positive: 90° becomes 630°, leaves 270° modulo 360°, and minus 180° is 90° again.
    lambda = std::fmod(lambda + 9.42477796076938, 6.283185307179586) - 3.141592653589793;
    double cosPhi, w;
    // atan2 passes ±π/2 when its second argument is negative, which can happen close to the
    // earth's axis. The latitude is then held at the pole, with cosPhi and w set to their values
    // there; cosPhi is tiny but not zero.
    if (phi > 1.5707963267948966 || phi < -1.5707963267948966) {
        phi = phi > 0 ? 1.5707963267948966 : -1.5707963267948966;
        cosPhi = 6.123233995736766e-17;
        w = std::sqrt(0.9933056200098587);
    } else {
        cosPhi = std::cos(phi);
        w = std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    }
    latitude = phi;
    longitude = lambda;
    // a / w is the radius of curvature in the prime vertical. On the equator at x = 6378137, y = z
    // = 0, both terms equal a and the height is 0.
    height = p / cosPhi - a / w;
}

// Writes an angle given in radians as hemisphere letter, degrees, minutes and seconds. The sign
// survives in the letter alone, so -0.5° of latitude becomes S00d30m00.000000s; zero counts as N
// or E.
std::string SbfConverterRP::dmsText(double angle, bool latitude) {
    const double degrees = std::fabs(angle * 57.29577951308232);
    // Rounded to the microsecond of arc once, so the seconds carry into minutes and degrees and
    // never read 60.
    const long long micro = std::llround(degrees * 3600e6);
    // A degree has 3600000000 of these units and a minute 60000000. For 12.5825° the total is
    // 45297000000, which splits into 12 degrees, 34 minutes and 57 seconds.
    const long long wholeDegrees = micro / 3600000000LL;
    const long long minutes = micro % 3600000000LL / 60000000LL;
    const double seconds = double(micro % 60000000LL) / 1e6;
    const char letter = latitude ? (angle >= 0 ? 'N' : 'S') : (angle >= 0 ? 'E' : 'W');
    // Latitude takes two digits for degrees and longitude three, padded with zeros. The seconds
    // field is nine characters wide, so 5 seconds reads 05.000000.
    return latitude ? fmt::format("{}{:02d}d{:02d}m{:09.6f}s", letter, wholeDegrees, minutes, seconds)
                    : fmt::format("{}{:03d}d{:02d}m{:09.6f}s", letter, wholeDegrees, minutes, seconds);
}

void SbfConverterRP::convertBaseStationBlock(const sbf::BlockView& block) {
    // The whole ID is compared, revision bits included, unlike the masked tests above. The offsets
    // below are therefore applied to revision 0 alone.
    if (block.id().value_or(0) != 5949) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterRP::convertSbfBlock - Unknown BaseStation revision, not handled");
        return;
    }
    const auto x = block.f8(20), y = block.f8(28), z = block.f8(36);
    if (_logger.debug()) {
        std::ostringstream out;
        out << "BaseStation received!\n  TOW: " << block.u4(8).value_or(0) * 0.001 << " s\n  WNc: "
            << block.u2(12).value_or(0) << " week\n  BaseStationID" << block.u2(14).value_or(0)
            << "\n  BaseType" << unsigned(block.u1(16).value_or(0)) << "\n  Source"
            << unsigned(block.u1(17).value_or(0)) << "\n  Datum" << unsigned(block.u1(18).value_or(0)) << "\n  X"
            << x.value_or(0) << "\n  Y" << y.value_or(0) << "\n  Z" << z.value_or(0);
        _logger.debug(out.str());
    }
    // One missing or do-not-use coordinate rejects all three, before the conversion could turn
    // -2e10 into a position. Latitude, longitude and height are thus replaced as a set or not at
    // all.
    if (!x || !y || !z || *x == kDnuCoordinate || *y == kDnuCoordinate || *z == kDnuCoordinate) {
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_WARNING,
            "SbfConverterRP::convertSbfBlock - BaseStation without a position, base position kept");
        return;
    }
    double phi, lambda, h;
    ecefToGeodetic(*x, *y, *z, phi, lambda, h);
    _latitude = dmsText(phi, true);
    _longitude = dmsText(lambda, false);
    // Narrowed to float, which near 1000 m still resolves about 0.06 mm, finer than the four
    // decimals in RP. The cache below receives this narrowed height but the full double
    // coordinates.
    _ellipsoidalHeight = static_cast<float>(h);
    if (_logger.information())
        _logger.information(fmt::format("Latitude: {}, Longitude: {}, Altitude: {:f}m", _latitude, _longitude,
                                        double(_ellipsoidalHeight)));
    MosaicDataCache::getInstance().SetBaseStation(*x, *y, *z, _latitude, _longitude, double(_ellipsoidalHeight));
}

// Returns the receiver maker in quotes. A known prefix wins, so NOVA 5 gives NOV; otherwise the
// text before the first blank is used, so ABC 12 gives ABC. ABC12, with neither a known prefix nor
// a blank, gives UNKNOWN.
std::string SbfConverterRP::classifyReceiverType(const std::string& descriptor) const {
    // Maker prefixes: the system maker's own brands, then other GNSS receiver makers.
    static const std::array<const char*, 12> kMakers = {"STELLAN", "QUOR", "2STELLAN", "2QUOR",
                                                        "TRIMBLE", "LEICA",    "SEPT",  "NOV",
                                                        "TPS",     "JAVAD",    "ASHTECH", "CHC"};
    std::string result = "UNKNOWN";
    for (const char* key : kMakers) {
        // Prefixes match at position 0 and with exact case, which is why the names starting with 2
        // have entries of their own.
        if (descriptor.compare(0, std::char_traits<char>::length(key), key) == 0 &&
            descriptor.size() >= std::char_traits<char>::length(key)) {
            result = key;
            break;
        }
    }
    const auto blank = descriptor.find(' ');
    if (result == "UNKNOWN" && blank != std::string::npos)
        result = descriptor.substr(0, blank);
    return "\"" + result + "\"";
}

// Keeps the first character of each shared text, as RP carries it. An empty text stays empty,
// because substr(0, 1) is valid on an empty string.
void SbfConverterRP::getDataLinkIdentifier() {
    _dataLinkType = SbfConverterDL::getDataLinkTypeShared().substr(0, 1);
    _dataLinkIdentifier = SbfConverterDL::getDataLinkIdentifierShared().substr(0, 1);
}

// Once this has run, latitude, longitude and datum must all be filled again before a full RP can
// go out, which takes both a new BaseStation and a new PvtCartesian block.
void SbfConverterRP::resetBaseStationData() {
    _datum.clear();
    _latitude.clear();
    _longitude.clear();
    _antennaHeightFlag = 'N';
    _fixedFlag = 'N';
    _ellipsoidalHeight = 0;
    _antennaHeight = 0;
    _fixed1 = _fixed2 = 0;
    _dataLinkType.clear();
    _dataLinkIdentifier.clear();
    _referenceStation = 0;
    _antennaDescriptor.clear();
    _receiverTypeForRp.clear();
    _firmwareVersion.clear();
    _physicalStation.clear();
}

// Returns true just when a changed text was handed on. publishZekMessage relies on this to forget
// the station once, with the first empty RP, and not on each repeat.
bool SbfConverterRP::post() {
    if (!_zekNotifCenter) {
        _logger.critical("SbfConverterRP::convertSbfBlock - _zekNotifCenter is not available");
        return false;
    }
    if (_rpMsg.zekMsg == _lastPosted) {
        if (_logger.information())
            _logger.information("SbfConverterRP::convertSbfBlock - Same RP message, not publishing");
        return false;
    }
    postZek<226>(_rpMsg.zekMsg, _logger, "SbfConverterRP::convertSbfBlock - _zekNotifCenter is not available");
    // Set after posting; without a center this is not reached, so the same text is tried again at
    // the next publish.
    _lastPosted = _rpMsg.zekMsg;
    return true;
}

void SbfConverterRP::publishZekMessage() {
    const std::int64_t now = _clock();
    // Times of day compared across midnight; the arrival window on a monotonic clock.
    if (SbfConverterRT::timeOfDayDistance(_pvtTime.data.timeOfDay, _diffCorrInTime.data.timeOfDay) >= kStaleMs) {
        // The data is dropped before the arrival test, so it is gone even when nothing is posted.
        resetBaseStationData();
        // Corrections that still arrive hold back the empty RP although the block times disagree.
        // With the last DiffCorrIn 4 s ago the previous RP stands; at 11 s, or if none ever came,
        // the empty one goes out.
        if (_lastDiffCorrIn && now - *_lastDiffCorrIn <= kStaleMs)
            return;
        _rpMsg.setBody(kEmptyRp);
        _rpMsg.generateZekMessage();
        post();
        return;
    }
    // Read again here because the shared texts may have changed since the last block and a reset
    // clears the local copies.
    getDataLinkIdentifier();
    if (_dataLinkType.empty() && _dataLinkIdentifier.empty()) {
        _rpMsg.setBody(kEmptyRp);
        _rpMsg.generateZekMessage();
        // A repeated empty RP does not reset, so data collected while there is no link is kept and
        // the full RP can follow as soon as a link appears.
        if (post())
            resetBaseStationData();
        return;
    }
    // An incomplete station posts nothing, neither a partial nor an empty RP, and the last message
    // stands.
    if (_latitude.empty() || _longitude.empty() || _datum.empty())
        return;
    if (_rtk) {
        // Outside the window the flag allows one grace pass. With the last 1032 at 0 s, a publish
        // at 21 s keeps the physical station and lowers the flag; the next one without a new 1032
        // clears it.
        if (!_last1032 || now - *_last1032 > k1032WindowMs) {
            if (!_seen1032.load())
                _physicalStation.clear();
            _seen1032.store(false);
        }
        // A physical station belongs to the reference station it came with, so a changed station
        // number drops it until another 1032 arrives.
        if (_lastPublishedStation != _referenceStation)
            _physicalStation.clear();
    }
    const std::string& d = _receiverTypeDescriptor;
    // Removes one surrounding pair of quotes. The size test keeps a lone quote from counting as
    // both ends; that case becomes an empty text, and text without the pair passes unchanged.
    _receiverTypeForRp = d.size() >= 2 && d.front() == '"' && d.back() == '"' ? d.substr(1, d.size() - 2)
                         : d == "\""                                          ? std::string()
                                                                              : d;
    // The braces are passed as arguments because fmt reads them as syntax in the format string.
    // The station number is padded to four digits, so 7 reads 0007, and the heights carry four
    // decimals. Arguments must keep the order of the placeholders.
    _rpMsg.setBody(fmt::format(",REFPAR,{:0>1},{}{},{},{},{:.4f},{},{:.4f},{},{:.4f},{:.4f},{},{},{:0>4},{},{},{},{}{},@",
                               _formatDigit, '{', _datum, _latitude, _longitude, double(_ellipsoidalHeight),
                               _antennaHeightFlag, double(_antennaHeight), _fixedFlag, double(_fixed1),
                               double(_fixed2), _dataLinkType, _dataLinkIdentifier, _referenceStation,
                               _antennaDescriptor, _receiverTypeForRp, _firmwareVersion, _physicalStation, '}'));
    // The text must be generated after setBody and before post, which compares and sends zekMsg.
    _rpMsg.generateZekMessage();
    post();
    // Updated even when post sends nothing, so the next comparison is with the station of the last
    // full RP that was built.
    _lastPublishedStation = _referenceStation;
}
