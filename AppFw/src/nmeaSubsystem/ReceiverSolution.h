#pragma once

#include <memory>
#include <string>

// The receiver's own solution as the SBF converters keep it (position from the geodetic PVT,
// count, type, speed and mode from the PVT, HDOP from the DOP converter). Each getter takes its
// converter's own lock.
class ReceiverSolutionIF {
  public:
    virtual ~ReceiverSolutionIF() = default;
    virtual double getLat() const = 0;  // radians; NaN unusable, 0 before the first position
    virtual double getLon() const = 0;  // radians
    virtual double getAlt() const = 0;  // ellipsoidal height, metres; NaN unusable
    virtual unsigned getNumberSV() const = 0;
    virtual unsigned getSolutionType() const = 0;  // 0 to 18
    virtual float getSOG() const = 0;              // metres per second
    virtual std::string getNMEAModeIndicator() const = 0;
    virtual float getHdop() const = 0;
};

// The process-wide source; until the SBF converters install theirs, a receiver without a solution.
std::shared_ptr<ReceiverSolutionIF> receiverSolution();
void setReceiverSolution(std::shared_ptr<ReceiverSolutionIF> source);
