#include "sbfSubsystem/converters/SbfConverterPG.h"

#include <cmath>
#include <limits>

#include "loggers/DebugLogger.h"
#include "nmeaSubsystem/ReceiverSolution.h"
#include "sbfSubsystem/converters/SbfConverterPV.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace {

double orNan(std::optional<double> v) {
    return sbf::isDnu(*v) ? std::numeric_limits<double>::quiet_NaN() : *v;
}

}  // namespace

double SbfConverterPG::_lat = 0.0;
double SbfConverterPG::_lon = 0.0;
double SbfConverterPG::_alt = 0.0;
std::mutex SbfConverterPG::_latMutex;
std::mutex SbfConverterPG::_lonMutex;
std::mutex SbfConverterPG::_altMutex;

SbfConverterPG::SbfConverterPG() : _logger(DebugLogger::getInstance().getLogger("SbfConverterPG")) {}

void SbfConverterPG::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationPvtGeodetic, SbfConverterPG>("PvtGeodetic", sbfCenter, _logger);
    subscribeObserver<SbfNotificationPosCovGeodetic, SbfConverterPG>("PosCovGeodetic", sbfCenter, _logger);
}

void SbfConverterPG::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationPvtGeodetic, SbfConverterPG>("PvtGeodetic", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationPosCovGeodetic, SbfConverterPG>("PosCovGeodetic", sbfCenter, _logger);
}

double SbfConverterPG::getLat() {
    std::lock_guard<std::mutex> lock(_latMutex);
    return _lat;
}
double SbfConverterPG::getLon() {
    std::lock_guard<std::mutex> lock(_lonMutex);
    return _lon;
}
double SbfConverterPG::getAlt() {
    std::lock_guard<std::mutex> lock(_altMutex);
    return _alt;
}
void SbfConverterPG::setLat(double v) {
    std::lock_guard<std::mutex> lock(_latMutex);
    _lat = v;
}
void SbfConverterPG::setLon(double v) {
    std::lock_guard<std::mutex> lock(_lonMutex);
    _lon = v;
}
void SbfConverterPG::setAlt(double v) {
    std::lock_guard<std::mutex> lock(_altMutex);
    _alt = v;
}

bool SbfConverterPG::convertPvtGeodeticBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification) {
    const sbf::BlockView b = blockView(*notification);
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4007 || !b.f8(32)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterPG::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterPG::convertSbfBlock - PVT Geodetic received!");
    if (_logger.debug())
        _logger.debug(sbfdump::pvt(b, true));
    TOLK::GeoPos& d = _geoPos.data;
    d.lat = orNan(b.f8(16));
    d.lon = orNan(b.f8(24));
    d.alt = orNan(b.f8(32));
    setLat(d.lat);
    setLon(d.lon);
    setAlt(d.alt);
    d.solType = solTypeOfPvtMode(*b.u1(14));
    const unsigned revision = sbf::blockRevision(*id);
    if (revision <= 2) {
        if (_logger.trace())
            _logger.trace(revision == 0 ? "PVT Geodetic v2"
                                        : (revision == 1 ? "PVT Geodetic v2 Revision 1" : "PVT Geodetic v2 Revision 2"));
        if (revision > 0 && _logger.debug())
            _logger.debug(sbfdump::pvtRevision(b, revision));
    } else {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterPG::convertSbfBlock - Unknown PVT Geodetic! NOT HANDLED PROPERLY!");
    }
    return true;
}

bool SbfConverterPG::convertPosCovGeodeticBlock(const Poco::AutoPtr<SbfNotificationPosCovGeodetic>& notification) {
    const sbf::BlockView b = blockView(*notification);
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5906 || !b.f4(24)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterPG::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterPG::convertSbfBlock - PosCovGeodetic received!");
    if (_logger.debug()) {
        static const char* const labels[10] = {"Cov_LatLat: ", "Cov_LonLon: ", "Cov_AltAlt: ", "Cov_LatLon: ",
                                               "Cov_LatAlt: ", "Cov_Latt: ",   "Cov_LonAlt: ", "Cov_Lont: ",
                                               "Cov_Altt: ",   "Cov_tt: "};
        static const int order[10] = {0, 4, 8, 16, 20, 24, 28, 32, 36, 12};
        _logger.debug(sbfdump::covariance(b, labels, order, " m^2"));
    }
    float sum = 0;
    for (std::size_t off : {16u, 20u, 24u}) {
        const float v = *b.f4(off);
        if (!sbf::isDnu(v))
            sum += v;
    }
    _geoPos.data.pSigma = std::sqrt(sum);
    return true;
}

// The epoch's position for the NMEA sentences of the same time; the PVT converter has taken the
// epoch's Cartesian block before it (the module sends it first, replaced or not).
void SbfConverterPG::recordEpoch(const sbf::BlockView& b) {
    const auto tow = b.tow();
    if (!tow || *tow == sbf::kDnuU4)
        return;
    EpochSolution e;
    e.gpsMsOfDay = static_cast<std::int64_t>(*tow % 86400000u);
    e.lat = _geoPos.data.lat;
    e.lon = _geoPos.data.lon;
    e.alt = _geoPos.data.alt;
    e.numberSV = SbfConverterPV::getNumberSV();
    e.solutionType = SbfConverterPV::getSolutionType();
    e.sog = SbfConverterPV::getSOG();
    e.mode = SbfConverterPV::getNMEAModeIndicator();
    epochSolutions().record(e);
}

// A block of another number is ignored entirely: running the gate for it could post held
// values under a new epoch.
void SbfConverterPG::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPvtGeodeticBlock(notification))
        return;
    _geoPos.data.solType = substitutedSolType(_geoPos.data.solType, notification->flags);
    recordEpoch(blockView(*notification));
    tagEpoch(*notification->block, _tags.tags[kPvt]);
    publishZekMessage();
}

void SbfConverterPG::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovGeodetic>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPosCovGeodeticBlock(notification))
        return;
    tagEpoch(*notification->block, _tags.tags[kPosCov]);
    publishZekMessage();
}

void SbfConverterPG::publishZekMessage() {
    if (!_tags.tags[kPvt].hasEqualData(_tags.tags[kPosCov])) {
        if (_logger.debug())
            _logger.debug("SbfConverterPG::publishZekMessage - Data is not ready to publish: timestamp mismatch!");
        return;
    }
    _geoPos.generateZekMessage();
    const TOLK::GeoPos& d = _geoPos.data;
    if (std::isnan(d.lat) || std::isnan(d.lon) || std::isnan(d.alt) || d.solType == 0) {
        if (_logger.information())
            _logger.information(
                "SbfConverterPG::publishZekMessage - Data is not ready to publish: not valid lat lon alt value");
        invalidateCached(util::notification::TYPE(211));
        return;
    }
    postZek<211>(_geoPos.zekMsg, _logger, "SbfConverterPG::convertSbfBlock - _zekNotifCenter is not available");
}
