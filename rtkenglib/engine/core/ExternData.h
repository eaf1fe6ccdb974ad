#pragma once

#include <cstdint>

#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"

namespace UserData {
class DataOut;
}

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

    // Takes an engine's output: fixed when it holds a valid fixed solution.
    void fill(UserData::DataOut& out, int tag);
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

// The channels an engine reset in its epoch, as system index and satellite number (slot + 1).
class ExternAnomalyData {
  public:
    static constexpr int kEntries = 116;
    void fill(UserData::DataOut& out);

    uint8_t valid = 0;
    int32_t count = 0;
    uint8_t system[kEntries] = {};
    int32_t satellite[kEntries] = {};
};

// The inertial subsystem's increment record, as far as the RTK path reads it: the lookup's result
// byte, the span, and three groups of a vector with its 3 x 3 matrix (row by row). The position
// increment with its covariance is summed over a chain of records; the velocity and attitude
// groups describe the newest record.
struct XMInertialIncrementsDataRtk {
    uint8_t status = 0;
    int32_t startMs = 0;
    int32_t endMs = 0;
    double posIncr[3] = {};
    float posCov[9] = {};
    double velIncr[3] = {};
    float velCov[9] = {};
    double attIncr[3] = {};
    float attCov[9] = {};
};

// An engine's output as the next runs and the debug packets take it: its position part, the
// channels it reset and the increments the application adds.
class ExternData : public ExternPosData {
  public:
    void fill(UserData::DataOut& out, int tag);
    void reset();

    uint8_t anomalyValid = 0;
    int32_t anomalyCount = 0;
    uint8_t anomalySystem[ExternAnomalyData::kEntries] = {};
    int32_t anomalySatellite[ExternAnomalyData::kEntries] = {};

    uint8_t incrValid = 0;
    Vect3d dpcIncrement;
    double incrQuality = -1.0;
    // Inertial increments between the two epochs; the first byte holds the lookup's result.
    XMInertialIncrementsDataRtk imuIncrement;
};
