// The almanac calculator: one compute object per satellite, keyed by its universal satellite
// index, answering azimuth, elevation and elevation trend from the satellite's almanac, with the
// UTC-to-GPS leap seconds per week that the GLONASS orbits need.
//
// Orbits are recomputed only when the time moved by more than the recompute time since the last
// computation; azimuth and elevation only then or when the receiver moved by more than the
// recompute distance. No lock: calls into one calculator must not overlap.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "AdvancedMessageTemplates/almanac_data.h"

namespace almanac_data {
enum EElevationTrend : std::int32_t { eetUnknown = 0, eetApogee = 1, eetAscending = 2, eetDescending = 3,
                                      eetGeostationary = 4, eetPit = 5 };
}  // namespace almanac_data

// The receiver position the calculator reads: its Cartesian and geodetic parts.
namespace almanac_data::Position {
struct Whole {
    _XYZ XYZ;
    _GEO GEO;
};
}  // namespace almanac_data::Position

class CAlmanacCalculator;

// Azimuth (0 to 2 pi from north through east) and elevation, radians.
using TSkyPosition = std::optional<std::pair<double, double>>;

class IAlmanacCompute {
  public:
    virtual TSkyPosition getSkyPosition(almanac_data::Position::Whole const& position, boost::posix_time::ptime const& t) = 0;
    virtual almanac_data::EElevationTrend getElevationTrend(almanac_data::Position::Whole const& position,
                                                            boost::posix_time::ptime const& t) = 0;
    virtual almanac_data::ESatelliteType getSatelliteType() const = 0;
    virtual ~IAlmanacCompute() = default;
};

class CommonAlmCompute : public IAlmanacCompute {
  public:
    CommonAlmCompute(std::shared_ptr<almanac_data::Almanac>& almanac, CAlmanacCalculator const& calculator);

    TSkyPosition getSkyPosition(almanac_data::Position::Whole const& position, boost::posix_time::ptime const& t) override;
    almanac_data::EElevationTrend getElevationTrend(almanac_data::Position::Whole const& position,
                                                    boost::posix_time::ptime const& t) override;
    // The object for 120 s before (false) or after (true), made on first use; null when the
    // almanac cannot make one.
    virtual CommonAlmCompute* shadow(bool after) = 0;
    virtual bool calcSatCoord(boost::posix_time::ptime const& t) = 0;

    bool isNeedRecalc(boost::posix_time::ptime const& t) const;
    std::shared_ptr<almanac_data::Almanac> const& getAlmanac() const { return almanac; }
    unsigned short getSatelliteNumber() const { return satelliteNumber; }

  protected:
    bool movedBeyondThreshold(almanac_data::Position::Whole const& position) const;

    std::shared_ptr<almanac_data::Almanac> almanac;
    CAlmanacCalculator const& calculator;
    unsigned short satelliteNumber = 0;
    almanac_data::Position::Whole lastPosition{};
    boost::posix_time::ptime lastCalcTime;
    almanac_data::EElevationTrend trend = almanac_data::eetUnknown;
    double satX = 0, satY = 0, satZ = 0;
    double azimuth = 0, elevation = 0;
    std::array<std::shared_ptr<CommonAlmCompute>, 2> shadows;
};

class CAlmanacCalculator {
  public:
    CAlmanacCalculator();
    // Compute objects keep a reference to their calculator.
    CAlmanacCalculator(const CAlmanacCalculator&) = delete;
    CAlmanacCalculator& operator=(const CAlmanacCalculator&) = delete;

    void setDeltaRecomputeTime(boost::posix_time::time_duration const& step) { deltaRecomputeTime = step; }
    boost::posix_time::time_duration const& getDeltaRecomputeTime() const { return deltaRecomputeTime; }
    void setDeltaRecomputeDistance(double const& metres) { quadDeltaRecomputeDistance = metres * metres; }
    double getDeltaRecomputeDistance() const;
    double const& getQuadDeltaRecomputeDistance() const { return quadDeltaRecomputeDistance; }

    // false when nothing was stored.
    bool addAlmanac(std::shared_ptr<almanac_data::Almanac>& almanac);
    void addUtcToGpsTimeOffset(unsigned short week, char offset);
    bool getUtcToGpsTimeOffset(unsigned short week, char& offset) const;
    std::shared_ptr<almanac_data::Almanac> getAlmanaccById(unsigned short usi);
    bool calculateAzimuthAndElevation(unsigned char usi, boost::posix_time::ptime const& t,
                                      almanac_data::Position::Whole const& position, double& azimuth,
                                      double& elevation) const;
    almanac_data::EElevationTrend calculateElevationTrend(unsigned short usi,
                                                          almanac_data::Position::Whole const& position,
                                                          boost::posix_time::ptime const& t);
    void clear() { computes.clear(); }

    // Orbit computations so far (every calcSatCoord of this calculator's objects and shadows).
    std::uint64_t orbitComputations() const { return m_orbitComputations; }
    void countOrbitComputation() const { ++m_orbitComputations; }

  private:
    std::map<unsigned short, std::shared_ptr<IAlmanacCompute>> computes;
    std::map<unsigned short, char> utcOffsets;
    double quadDeltaRecomputeDistance = 10000.0;
    boost::posix_time::time_duration deltaRecomputeTime;
    mutable std::uint64_t m_orbitComputations = 0;
};
