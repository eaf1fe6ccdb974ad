#pragma once

#include "phx/3d/phx_types.h"
#include "phx/phx_Periodic.h"

namespace gnx {
class TroposphereModel;
class IonosphereModel;
}  // namespace gnx

namespace ztk {

namespace slot {
struct SatellitePV {
    phx::PosXYZ position;
    phx::VecXYZ velocity;
};
struct SatelliteClock {
    double clockBias = 0.0;
    double clockDrift = 0.0;
};
struct SatelliteIodJump {
    double distanceJump = 0.0;
    double velocityJump = 0.0;
};
struct SatelliteIonosphere {
    double ionoDelay = 0.0;
};
struct SatelliteGeometry {
    phx::VecXYZ direction;  // unit vector from the satellite towards the receiver
    double elevation = 0.0;
    double azimuth = 0.0;  // from east towards north
    double sinElevation = 0.0;
    double windUp = 0.0;
    double tropoDryMapFun = 0.0;
    double tropoWetMapFun = 0.0;
};
}  // namespace slot

struct Satellite : slot::SatellitePV, slot::SatelliteClock, slot::SatelliteIodJump {};

struct Receiver {
    int epochCounter = 0;
    double clockError = 0.0;
    double windUp = 0.0;
    phx::Axes3d<phx::XYZ, phx::ENU> axes{};
    phx::MillisecondsOfDay time;
    bool valid_ = false;
    phx::PosXYZ positionXYZ_;
    phx::VecXYZ velocityXYZ_;
    phx::PosBLH positionBLH_;
    phx::Axes3d<phx::XYZ, phx::ENU> axesENU_{};
    gnx::TroposphereModel* tropo_ = nullptr;
    gnx::IonosphereModel* iono_ = nullptr;

    // Both setters fill the position in both forms and the local axes.
    void setPositionXYZ(const phx::PosXYZ& p);
    void setPositionBLH(const phx::PosBLH& p);
};

struct SatelliteGeometry : slot::SatelliteGeometry, slot::SatelliteIonosphere {
    void compute(const Satellite& s, const Receiver& r, phx::VecENU& enu, phx::VecDEA& dea);
    void compute(const Satellite& s, const Receiver& r, phx::VecENU& enu, double& distance);
    void compute(const Satellite& s, const Receiver& r, phx::VecENU& enu);
    void compute(const Satellite& s, const Receiver& r, double& distance);
    void compute(const Satellite& s, const Receiver& r);
    // For a receiver position too poor for a local horizon: the satellite counts as overhead.
    void compute_ReceiverInaccurate(const Satellite& s, const Receiver& r, double& distance);
};

// Rotates the satellite's state by the Earth's rotation during the signal's flight to the receiver.
void applyEarthRotation(const phx::PosXYZ& receiver, Satellite& satellite);
// Rotates the satellite's state about Z by +angle.
void applyEarthRotation(double angle, Satellite& satellite);

}  // namespace ztk
