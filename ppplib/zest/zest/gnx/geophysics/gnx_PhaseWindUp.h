#pragma once

#include "mathlib/3dUtil.h"

// Carrier-phase wind-up (cycles) of a satellite in nominal yaw attitude seen by a receiver antenna aligned
// with local north and east, kept continuous between epochs.
class PhaseWindUp {
  public:
    virtual ~PhaseWindUp() = default;
    // Alternative form from the satellite and receiver azimuths (radians); no engine caller.
    virtual double getWindUp(const Vect3d& satellite, double& phase1, double& phase2, bool flip);
    // Replaces windUp by the wind-up nearest to it; false (windUp unchanged) before preProc or with the sun
    // along the satellite's body z axis.
    virtual bool getWindUp(const Vect3d& satellite, double& windUp);
    virtual Vect3d getNominalPosition() const { return receiverPosition; }
    virtual void preProc(const Vect3d& receiver, const Vect3d& geodetic, const Vect3d& sun);

    Vect3d receiverPosition;
    double latitude = 0.0;
    double longitude = 0.0;
    double height = 0.0;
    Vect3d sunPosition;
    Vect3d north;
    Vect3d east;
    bool prepared = false;
};
