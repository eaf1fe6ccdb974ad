/*
 * Answers where a satellite stands in the sky by turning its computed orbit position into a
 * direction from the receiver. The calculator picks a compute object for each almanac it is given
 * and passes later questions to it by index. That object keeps its last satellite coordinates,
 * direction and receiver position, and reuses them while time and receiver stay within the
 * calculator's thresholds. The elevation trend compares the present elevation with those of two
 * shadow objects, one earlier and one later.
 */
#include "Calculators/AlmanacCalculator.h"

#include <cmath>

#include "Calculators/AlmanacOrbits.h"
#include "logger/log.h"

namespace pt = boost::posix_time;
using namespace almanac_data;

namespace {

// Special covers not_a_date_time and both infinities, none of which can be used in the time
// differences below.
bool isValidTime(pt::ptime const& t) { return !t.is_special(); }

// The squared distance of two Cartesian positions, compared in single precision as the
// receiver's own code does.
bool beyond(Position::_XYZ const& a, Position::_XYZ const& b, double quadThreshold) {
    // Squares are compared to spare the root. The test is strict: with the default threshold of
    // 10000 a move of 60, 80 and 0 metres gives exactly 10000 and does not count as beyond.
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const float quad = static_cast<float>(dx * dx + dy * dy + dz * dz);
    return static_cast<double>(quad) > quadThreshold;
}

}  // namespace

// The unset time marks an object that has not computed yet. The calculator is held by reference
// and must outlive this object.
CommonAlmCompute::CommonAlmCompute(std::shared_ptr<Almanac>& almanac_, CAlmanacCalculator const& calculator_)
    : almanac(almanac_), calculator(calculator_), lastCalcTime(pt::not_a_date_time) {}

// Without a valid earlier position there is nothing to compare with, so the receiver counts as
// moved.
bool CommonAlmCompute::movedBeyondThreshold(Position::Whole const& position) const {
    if (!lastPosition.XYZ.valid) return true;
    return beyond(position.XYZ, lastPosition.XYZ, calculator.getQuadDeltaRecomputeDistance());
}

// Works in two stages: satellite coordinates are renewed when the time has moved too far, the
// direction when that happened or the receiver moved. The time must not be a special value;
// callers check that first.
TSkyPosition CommonAlmCompute::getSkyPosition(Position::Whole const& position, pt::ptime const& t) {
    // The unset time is tested first, so no difference is taken with it. The difference counts in
    // both directions: at the default 20 seconds, a step of 20 reuses the coordinates and a step
    // of 21, forward or back, renews them.
    const bool recompute = lastCalcTime.is_not_a_date_time() || (t - lastCalcTime).abs() > calculator.getDeltaRecomputeTime();
    if (recompute) {
        calculator.countOrbitComputation();
        // lastCalcTime is left alone on failure, so the next call is judged against the last
        // successful computation.
        if (!calcSatCoord(t)) return std::nullopt;
        lastCalcTime = t;
    } else {
        if (!position.XYZ.valid) return std::make_pair(azimuth, elevation);
        if (!movedBeyondThreshold(position)) return std::make_pair(azimuth, elevation);
    }
    // The vector from receiver to satellite is turned into east, north and up at the receiver,
    // with latitude and longitude in radians. At latitude 0 and longitude 0 this gives east = dY,
    // north = dZ and up = dX.
    const double dX = satX - position.XYZ.x, dY = satY - position.XYZ.y, dZ = satZ - position.XYZ.z;
    const double sinPhi = std::sin(position.GEO.lat), cosPhi = std::cos(position.GEO.lat);
    const double sinLam = std::sin(position.GEO.lon), cosLam = std::cos(position.GEO.lon);
    const double e = -sinLam * dX + cosLam * dY;
    const double n = -sinPhi * cosLam * dX - sinPhi * sinLam * dY + cosPhi * dZ;
    const double u = cosPhi * cosLam * dX + cosPhi * sinLam * dY + sinPhi * dZ;
    double az = std::atan2(e, n);
    // atan2 gives -pi to pi, so western directions come out negative: due west is -pi/2 and
    // becomes 3 pi/2.
    if (az < 0) az += 2 * M_PI;
    const double el = std::atan2(u, std::sqrt(e * e + n * n));
    // A position that is not a number gives no direction.
    if (!std::isfinite(az) || !std::isfinite(el)) {
        zek::log::debug(ZEK_LOG_LOC, "Receiver position not finite");
        return std::nullopt;
    }
    // Stored only after the finite check, so a bad position does not overwrite the cached
    // direction. lastPosition is the position last used, not last asked about, so many small moves
    // add up until they pass the threshold.
    azimuth = az;
    elevation = el;
    lastPosition = position;
    return std::make_pair(azimuth, elevation);
}

// Repeats the time test of getSkyPosition without computing anything. A special time answers
// false.
bool CommonAlmCompute::isNeedRecalc(pt::ptime const& t) const {
    if (!isValidTime(t)) {
        zek::log::debug(ZEK_LOG_LOC, "Time.date().year() ==0 FAILED");
        return false;
    }
    if (lastCalcTime.is_not_a_date_time()) return true;
    return (t - lastCalcTime).abs() > calculator.getDeltaRecomputeTime();
}

// Keeps the last trend while neither time nor receiver moved beyond the thresholds. The time test
// has to come before getSkyPosition, which sets lastCalcTime and would make the trend look fresh.
EElevationTrend CommonAlmCompute::getElevationTrend(Position::Whole const& position, pt::ptime const& t) {
    if (!isValidTime(t)) return eetUnknown;
    if (trend != eetUnknown && !isNeedRecalc(t)) {
        if (!position.XYZ.valid) return trend;
        if (!movedBeyondThreshold(position)) return trend;
    }
    const TSkyPosition now = getSkyPosition(position, t);
    if (!now) {
        trend = eetUnknown;
        return trend;
    }
    // The shadows hold their own time and coordinates. Asking this object for the times 120
    // seconds away would overwrite its cache and, at the default step, force a new orbit
    // computation on each call.
    CommonAlmCompute* early = shadow(false);
    CommonAlmCompute* late = shadow(true);
    if (early == nullptr || late == nullptr) return trend;
    const TSkyPosition before = early->getSkyPosition(position, t - pt::seconds(120));
    const TSkyPosition after = late->getSkyPosition(position, t + pt::seconds(120));
    if (!before || !after) return trend;
    const double elNow = now->second, elBefore = before->second, elAfter = after->second;
    // Both differences must stay below 1e-5 radians. This is tested first, since the comparisons
    // below would name a direction for the smallest change.
    if (std::fabs(elNow - elBefore) < 1e-5 && std::fabs(elAfter - elNow) < 1e-5) {
        trend = eetGeostationary;
    } else if (elNow < elBefore) {
        trend = elNow > elAfter ? eetDescending : eetPit;
    } else {
        // Elevations 0.50, 0.52, 0.51 give eetApogee, and 0.50, 0.48, 0.49 give eetPit above. If
        // now equals after, the result is the turning point of its branch.
        trend = elNow < elAfter ? eetAscending : eetApogee;
    }
    return trend;
}

CAlmanacCalculator::CAlmanacCalculator() : deltaRecomputeTime(pt::seconds(20)) {}

// Only the square is stored, for the comparison in movedBeyondThreshold; the default 10000 gives
// 100 metres.
double CAlmanacCalculator::getDeltaRecomputeDistance() const { return std::sqrt(quadDeltaRecomputeDistance); }

// Finds the satellite system by trying the almanac types in turn. A null pointer or an unknown
// type fails every cast and returns false.
bool CAlmanacCalculator::addAlmanac(std::shared_ptr<Almanac>& almanac) {
    zek::log::debug(ZEK_LOG_LOC, "ADDING ALMANAC: ");
    std::shared_ptr<CommonAlmCompute> compute;
    const auto added = [](const char* text, unsigned number) {
        zek::log::debug(ZEK_LOG_LOC, "{} Satellite SN: {} has been added to the almanac calculator", text, number);
    };
    if (auto* gps = dynamic_cast<GpsAlmanac*>(almanac.get())) {
        added("GPS", gps->_Data.sv);
        compute = KeplerCompute::create<KeplerAlmanacData, GPSCompute>(almanac, *this, gps->_Data);
    } else if (auto* glo = dynamic_cast<GlonassAlmanac*>(almanac.get())) {
        added("GLONASS", glo->_Data.sn);
        compute = GLONASCompute::create(almanac, *this, glo->_Data);
    } else if (auto* gal = dynamic_cast<GalileoAlmanac*>(almanac.get())) {
        added("Galileo", gal->_Data.nSvNum);
        compute = KeplerCompute::create<GalileoData, GalileoCompute>(almanac, *this, gal->_Data);
    } else if (auto* bds = dynamic_cast<BeiDouAlmanac*>(almanac.get())) {
        added("BeiDou", bds->_Data.Sv);
        compute = KeplerCompute::create<BeiDouData, BeiDouCompute>(almanac, *this, bds->_Data);
    } else if (auto* sbas = dynamic_cast<WaasAlmanac*>(almanac.get())) {
        added("WAAS", sbas->_Data.WAAS_PRN);
        compute = SBAScompute::create(almanac, *this, sbas->_Data);
    } else if (auto* qzss = dynamic_cast<QzssAlmanac*>(almanac.get())) {
        added("QZSS", qzss->_Data.sv);
        compute = KeplerCompute::create<KeplerAlmanacData, QZSSCompute>(almanac, *this, qzss->_Data);
    } else if (auto* irnss = dynamic_cast<IrnssAlmanac*>(almanac.get())) {
        added("IRNSS", irnss->_Data.nPRN);
        compute = KeplerCompute::create<IrnssData, IRNSSCompute>(almanac, *this, irnss->_Data);
    } else {
        return false;
    }
    if (!compute) return false;
    const unsigned short usi = satelliteToUsi(compute->getSatelliteType(), compute->getSatelliteNumber());
    // Index 0 means that type and number do not name a known satellite, so the object is dropped.
    if (usi == 0) {
        zek::log::debug(ZEK_LOG_LOC, "RECEIVED INVALID ALMANAC DATA");
        return false;
    }
    zek::log::debug(ZEK_LOG_LOC, "ALMANAC DATA RECEIVED - USI: {}", usi);
    // A newer almanac replaces the whole compute object, and with it the cached coordinates,
    // direction and trend of the old one.
    computes[usi] = compute;
    return true;
}

void CAlmanacCalculator::addUtcToGpsTimeOffset(unsigned short week, char offset) {
    zek::log::debug(ZEK_LOG_LOC, "UTC TIME OFFSET RECEIVED - week: {} deltaTime: {}", week,
                    static_cast<unsigned>(static_cast<unsigned char>(offset)));
    utcOffsets[week] = offset;
}

// Tries the week itself, then the one before, then the one after, on a circle of 1024 weeks: week
// 0 looks at 0, 1023 and 1. When none is stored, offset is left unchanged.
bool CAlmanacCalculator::getUtcToGpsTimeOffset(unsigned short week, char& offset) const {
    const unsigned short w = week % 1024;
    for (const unsigned short key : {w, static_cast<unsigned short>(w == 0 ? 1023 : w - 1),
                                     static_cast<unsigned short>((w + 1) % 1024)}) {
        const auto found = utcOffsets.find(key);
        if (found != utcOffsets.end()) {
            offset = found->second;
            return true;
        }
    }
    return false;
}

std::shared_ptr<Almanac> CAlmanacCalculator::getAlmanaccById(unsigned short usi) {
    const auto found = computes.find(usi);
    if (found == computes.end()) return nullptr;
    // The downcast holds because addAlmanac is the only place that fills the map, and it stores
    // CommonAlmCompute objects.
    return static_cast<CommonAlmCompute*>(found->second.get())->getAlmanac();
}

bool CAlmanacCalculator::calculateAzimuthAndElevation(unsigned char usi, pt::ptime const& t,
                                                      Position::Whole const& position, double& az,
                                                      double& el) const {
    // getSkyPosition does not check for special times itself, so they are stopped here.
    if (!isValidTime(t)) {
        zek::log::debug(ZEK_LOG_LOC, "INPUT DATA FAILED");
        return false;
    }
    const auto found = computes.find(static_cast<unsigned short>(usi));
    if (found == computes.end()) return false;
    const TSkyPosition sky = found->second->getSkyPosition(position, t);
    if (!sky) return false;
    // The outputs are written only on success; after false they hold what the caller put there.
    az = sky->first;
    el = sky->second;
    return true;
}

// A special time needs no check here, since getElevationTrend answers eetUnknown for it, the same
// answer as for an index without an almanac.
EElevationTrend CAlmanacCalculator::calculateElevationTrend(unsigned short usi, Position::Whole const& position,
                                                            pt::ptime const& t) {
    const auto found = computes.find(usi);
    if (found == computes.end()) return eetUnknown;
    return found->second->getElevationTrend(position, t);
}
