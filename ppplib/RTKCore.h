#pragma once

#include "mathlib/3dUtil.h"
#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/task/ztk_Seeding.h"

class PPP_Scenario;
namespace mm {
class InputManager;
}
namespace pppTask {
class Solution;
}

// The PPP library's core: the measurement model, the seeding store, the processing chain and the epoch
// importer of one engine, and what is carried from one epoch to the next.
class RTKCore {
  public:
    using ExternalTroposphere = bool (*)(int week, double seconds, double& estimate, double& variance);

    RTKCore();
    virtual ~RTKCore();
    RTKCore(RTKCore const&) = delete;
    RTKCore& operator=(RTKCore const&) = delete;

    // One epoch from the last imported record; a failure restarts the estimation.
    void run();
    // Soft reset: the next start keeps the troposphere and biases and takes the own last solution as seed.
    void reset();
    void fullReset();

    // True when the receiver moves faster than 0.06 m/s.
    bool isKinematic() const;
    bool exportExternSeeding(SeedingKinematic::ExternStore& store) const;
    bool importExternSeeding(SeedingKinematic::ExternStore const& store);
    void regFrTropo(ExternalTroposphere fn);

    pppTask::Solution const& pppSolution() const;
    bool hasValidSolution() const;
    void setValidSolution(bool valid);
    Vect3d deltaPos() const;
    int getErrorCode() const;

    bool hasValidPPPSolution = false;
    Vect3d roverPosition;
    int epochsProcessed = 0;
    int memory = 0;
    PPP_Scenario* scenario = nullptr;
    mm::MeasurementManager manager;
    mm::InputManager* input = nullptr;
    Seeding* seeding = nullptr;
    // No operation sets these.
    bool rawPositionValid = false;
    Vect3d rawPosition;
};
