#pragma once

#include <cstdint>

#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"

// A position handed to an engine from outside its own run (another engine's solution), with the
// covariance it comes with; the catchers may let it into a fixed solution.
class ExternPosData {
  public:
    ExternPosData() { covariance.reset(3, 3); }
    ExternPosData(const ExternPosData& o) { copy(o); }
    ExternPosData& operator=(const ExternPosData& o) {
        copy(o);
        return *this;
    }

    // Takes over the fixed flag, and the rest only when the other record holds a fixed position.
    void copy(const ExternPosData& o) {
        fixed = o.fixed;
        if (!fixed)
            return;
        covariance = o.covariance;
        position = o.position;
        increment = o.increment;
        velocity = o.velocity;
        velocityValid = o.velocityValid;
        positionRms = o.positionRms;
        time = o.time;
        tag = o.tag;
        present = o.present;
        pdop = o.pdop;
    }

    uint8_t fixed = 0;
    MatrixRTK covariance{3, 3, false};
    Vect3d position;
    Vect3d increment;
    Vect3d velocity;
    uint8_t velocityValid = 0;
    double positionRms = 0.0;
    int32_t time = -1;  // ms of day
    int32_t tag = 0;
    uint8_t present = 0;
    double pdop = 0.0;
};
