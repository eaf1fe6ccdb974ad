/*
 * Defines the interface through which ionosphere delays are requested in steps: time, receiver,
 * then target. The setters return the model so that calls chain, and the four-way call operators
 * run the whole chain. The shorter const operators set nothing and rely on a time and receiver
 * given earlier.
 */
#pragma once

#include "phx/3d/phx_types.h"
#include "phx/phx_Periodic.h"

namespace gnx {

// An ionosphere delay model: set the time and the receiver, then ask for the delay towards a
// satellite or along a direction (metres on GPS L1).
class IonosphereModel {
public:
    using Time = phx::DSecondsOfDay;

    virtual ~IonosphereModel() = default;
    virtual IonosphereModel& withTime(Time t) = 0;
    virtual IonosphereModel& withReceiver(const phx::PosXYZ& receiver) = 0;
    virtual double atSatellite(const phx::PosXYZ& satellite) const = 0;
    virtual double atDirection(const phx::VecXYZ& direction) const = 0;
    virtual double atDirection(const phx::VecENU& direction) const = 0;
    virtual double atDirection(const phx::VecDEA& direction) const = 0;

    // This goes through the non-const setters, so it replaces the time and receiver of an
    // implementation that stores them, and later short calls see the new ones.
    double operator()(Time t, const phx::PosXYZ& receiver, const phx::PosXYZ& satellite) {
        return withTime(t).withReceiver(receiver).atSatellite(satellite);
    }
    // The argument type alone separates a satellite position (PosXYZ) from a direction (VecXYZ),
    // though both carry x, y and z.
    double operator()(Time t, const phx::PosXYZ& receiver, const phx::VecXYZ& direction) {
        return withTime(t).withReceiver(receiver).atDirection(direction);
    }
    double operator()(Time t, const phx::PosXYZ& receiver, const phx::VecENU& direction) {
        return withTime(t).withReceiver(receiver).atDirection(direction);
    }
    double operator()(Time t, const phx::PosXYZ& receiver, const phx::VecDEA& direction) {
        return withTime(t).withReceiver(receiver).atDirection(direction);
    }
    // The short forms cover a satellite, ENU and DEA; for an XYZ direction call atDirection.
    double operator()(const phx::PosXYZ& satellite) const { return atSatellite(satellite); }
    double operator()(const phx::VecENU& direction) const { return atDirection(direction); }
    double operator()(const phx::VecDEA& direction) const { return atDirection(direction); }
};

}  // namespace gnx
