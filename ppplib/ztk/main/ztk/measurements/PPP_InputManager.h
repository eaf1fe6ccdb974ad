#pragma once

#include "zest/zest/gnx/geophysics/gnx_PPPMeasPrepare.h"
#include "ztk/main/ztk/measurements/InputManager.h"

class MelbourneWoubbenaProcessor;
namespace catchers {
struct ProcessorSettings;
}

namespace mm {

// The input manager of the PPP engine: geometric corrections, satellite tests and the correction of every
// imported measurement, and the settings import of the tasks.
class PPP_InputManager : public InputManager {
  public:
    explicit PPP_InputManager(MeasurementManager& manager);

    PPPMeasPrepare prepare;
    // The delta-phase catcher's settings, whose frequency masks the import sets; null without catchers.
    catchers::ProcessorSettings* catcherMasks = nullptr;
    MelbourneWoubbenaProcessor* melbourneWubbena = nullptr;

  protected:
    void importTaskSettings(pppEngineParams const& p) override;
};

}  // namespace mm
