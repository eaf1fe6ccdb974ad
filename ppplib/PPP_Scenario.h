#pragma once

#include "PPP_Tasks.h"
#include "mathlib/3dUtil.h"
#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/InputData.h"

class Seeding;
namespace mm {
class InputManager;
}
namespace pppTask {
class Solution;
}
namespace catchers {
class Solution;
}

// The processing chain of a PPP engine as its core sees it.
class ProcessingScenario {
  public:
    using ExternalTroposphere = bool (*)(int week, double seconds, double& estimate, double& variance);

    virtual ~ProcessingScenario() = default;
    // One epoch on the imported measurements; position (when given) is where the model was initialised.
    virtual bool run(Vect3d const* position) = 0;
    virtual void reset() = 0;
    virtual void fullReset() = 0;
    virtual void softReset() = 0;
    virtual bool hasValidSolution() const = 0;
    virtual void setValidSolution(bool valid) = 0;
    virtual Vect3d deltaPos() const = 0;
    virtual pppTask::Solution const& pppSolution() const = 0;
    virtual Vect3d getRoverPosition() const = 0;
    virtual int getErrorCode() const = 0;
    virtual bool exportSeeding(Seeding* s) = 0;
    virtual bool obtainStandAlone(double& clock, Vect3d& position) = 0;
    // A new input manager bound to this chain; the caller owns it.
    virtual mm::InputManager* createInput() = 0;
    virtual void regFrTropo(ExternalTroposphere fn) = 0;
};

namespace PPP_Connectors {

// The timed ambiguity groups through which the tasks hand sets to each other.
struct Ambiguities {
    explicit Ambiguities(mm::MeasurementManager const& manager);
    Ambiguities(Ambiguities const&) = delete;
    Ambiguities& operator=(Ambiguities const&) = delete;

    pppTask::AmbiguityGroup groups[8];
    int memory = 0;
};

}  // namespace PPP_Connectors

// The PPP chain: pre-processors, delta-phase position change, float filter with integer resolution and
// the self-seed engine, with the rover position carried from epoch to epoch.
class PPP_Scenario : public ProcessingScenario {
  public:
    // Error codes the chain writes into the float task.
    static constexpr int NO_DELTA_PHASE = 1;
    static constexpr int TOO_FAST = 2;
    static constexpr int BAD_TIME_STEP = 15;
    static constexpr double MAX_SPEED = 100.0;  // m/s

    PPP_Scenario(mm::MeasurementManager& manager, Seeding* seeding);
    ~PPP_Scenario() override = default;
    PPP_Scenario(PPP_Scenario const&) = delete;
    PPP_Scenario& operator=(PPP_Scenario const&) = delete;

    bool run(Vect3d const* position) override;
    void reset() override;
    void fullReset() override;
    void softReset() override;
    bool hasValidSolution() const override;
    void setValidSolution(bool valid) override;
    Vect3d deltaPos() const override;
    pppTask::Solution const& pppSolution() const override;
    Vect3d getRoverPosition() const override { return roverPosition; }
    int getErrorCode() const override;
    bool exportSeeding(Seeding* s) override;
    bool obtainStandAlone(double& clock, Vect3d& position) override;
    mm::InputManager* createInput() override;
    void regFrTropo(ExternalTroposphere fn) override;
    void boostConvergenceWLIF() {}

    // First epoch after a reset: the filters start at the rover position from the seeding.
    bool initializeEpoch();
    // Later epochs: time step, position change, prediction and update.
    bool processEpoch();

    int memory = 0;
    int epochCount = 0;
    Vect3d roverPosition;
    Vect3d previousPosition;
    Vect3d deltaPosition;
    int lastSolutionTime = 0;  // ms of day
    double lastClock = 0.0;    // s
    PPP_Tasks tasks;
    PPP_Connectors::Ambiguities ambiguities;
    pppTask::SeedRecord seedRecord;
    mm::MeasurementManager& manager;
    Seeding* seeding = nullptr;

  private:
    // Fuses the delta-phase change with the IMU's where the delta phase is weak; V is the delta-phase
    // position covariance.
    void fuseImu(catchers::Solution& S, Matrix3& V);
};
