#pragma once

#include "mathlib/3dUtil.h"

// Smoothed horizontal speed and direction of motion of a moving receiver, one sample per epoch: a
// growing-memory speed smoother whose memory shrinks on outliers, and an azimuth smoother that freezes
// while standing, re-seeds when moving again, holds after a stop and takes extra noise on a turn.
class PPPAzFilter {
  public:
    void reset();
    void resetKalman();
    void init(Vect3d& v);
    void init(double speed, double azimuth);
    double getSmAz() const { return smoothedAzimuth; }
    double getSmVel() const { return smoothedSpeed; }
    // Radians; 100000 while the receiver is (nearly) standing.
    double getSmAzSigma() const { return smoothedSpeed > 0.1 ? speedSigma / smoothedSpeed : 100000.0; }
    double smVel(double speed, double sigma);
    double smAngle(Vect3d& v, double sigma, float interval);
    void smAngle(double speed, float scale, float interval, double azimuth);

    double azimuthNoise = 0.006;
    double turnNoise = 5.0;
    double stopSpeed = 0.06;
    double speedMemory = 5.0;
    double memoryShrink = 7.0;
    double turnThreshold = 7.0;
    double smoothedAzimuth = 0.0;
    double speedSigma = 0.0;
    double smoothedSpeed = 0.0;
    double speedEstimate = 0.0;
    double speedChange = 0.0;
    double interval = 0.0;
    bool moving = false;
    bool initPending = true;
    bool holding = false;
    bool stopped = false;
    double gainSum0 = 0.0, gainSum1 = 0.0, gainSum2 = 0.0, gainSum3 = 0.0;
    unsigned int holdCount = 0;
    double memoryCount = 1.0;

  private:
    // Steps after the speed smoother: hold, stop and the update; a is the measured azimuth.
    double update(double a, double holdLimit, double S, double sigma, double dt);
};
