#pragma once

#include <string>

#include "nmeaSubsystem/ReceiverSolution.h"

// The receiver's solution for the NMEA rewriting, read from what the PV, PG and DP converters keep
// (each value under its converter's own lock); an epoch's own values from the epochs the PG
// converter records.
class SbfReceiverSolution : public ReceiverSolutionIF {
  public:
    double getLat() const override;
    double getLon() const override;
    double getAlt() const override;
    unsigned getNumberSV() const override;
    unsigned getSolutionType() const override;
    float getSOG() const override;
    std::string getNMEAModeIndicator() const override;
    float getHdop() const override;
    std::optional<EpochSolution> epochSolution(std::int64_t gpsMsOfDay,
                                               std::chrono::milliseconds wait) const override;
};
