#pragma once

#include "zest/zest/gnx/geophysics/gnx_PPPMeasPrepare.h"
#include "ztk/main/ztk/measurements/InputManager.h"

class MelbourneWoubbenaProcessor;
class PPP_Scenario;
struct PPP_Tasks;
struct AmbiguityTaskSettings;
class Seeding;
namespace catchers {
struct ProcessorSettings;
}
namespace pppTask {
class PPP_AmbiguityEstimationTask;
}

namespace mm {

// The input manager of the PPP engine: geometric corrections, satellite tests and the correction of every
// imported measurement, and the settings import of the tasks.
class PPP_InputManager : public InputManager {
  public:
    explicit PPP_InputManager(MeasurementManager& manager);
    // Bound to a scenario: its catchers' masks, the float task's settings, the tasks and the seeding.
    explicit PPP_InputManager(PPP_Scenario& scenario);

    PPPMeasPrepare prepare;
    // The delta-phase catcher's settings, whose frequency masks the import sets; null without catchers.
    catchers::ProcessorSettings* catcherMasks = nullptr;
    // The float task's settings; without them no satellite is accepted.
    AmbiguityTaskSettings* taskSettings = nullptr;
    pppTask::PPP_AmbiguityEstimationTask* floatTask = nullptr;
    // Receive the configured signals; null without a scenario.
    PPP_Tasks* tasks = nullptr;
    // Takes the user's seed and the seed from each epoch's position.
    Seeding* seeding = nullptr;
    MelbourneWoubbenaProcessor* melbourneWubbena = nullptr;

    // Bias record (frequency kind) of the code and phase of kind i of a satellite of system s.
    void biasRecords(int s, int b, int kind, int channel, ppp::ExtSatObs const& ext, int& code,
                     int& phase) const;

  protected:
    void initializeCorrections(ppp::RecState const& epoch, Vect3d const& position) override;
    bool isValidSv(ppp::SatObsState const& record) override;
    bool checkSatellite(Satellite& satellite) override;
    bool applyCorrections(SatelliteSlice& s, ppp::ExtSatObs const* ext) override;
    bool correctsMeasurements() const override { return true; }
    void importTaskSettings(pppEngineParams const& p) override;

  private:
    bool correcting() const;
};

}  // namespace mm
