#pragma once

#include "RTKCore.h"
#include "pppRecState.h"
#include "ztk/main/ztk/measurements/InputManager.h"
#include "ztk/main/ztk/measurements/pppEngineParams.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/Solution.h"

// The PPP engine's one entry object: settings, correction callbacks, epochs, solution and resets. Every
// call runs on the caller's thread; the caller serialises them.
class pppLibInterface {
  public:
    pppLibInterface();
    // A null core is replaced by a new one that this object owns.
    pppLibInterface(RTKCore* core, bool borrowed);
    ~pppLibInterface();
    pppLibInterface(pppLibInterface const&) = delete;
    pppLibInterface& operator=(pppLibInterface const&) = delete;

    void importSettings(pppEngineParams const& params);
    void setInputSource(int source);
    // The epoch with the receiver clock offset (s) and velocity (ECEF, m/s).
    void importExtRoverMeasurements(ppp::RecState const& epoch, double clockOffset, Vect3d const& velocity);
    void setRoverPosition(Vect3d const& position) { core->roverPosition = position; }
    Vect3d getRoverPosition() const { return core->roverPosition; }

    void run() { core->run(); }
    void reset() { core->reset(); }
    void fullReset() { core->fullReset(); }

    bool hasValidSolution() const { return core->hasValidSolution(); }
    void setValidSolution(bool valid) { core->setValidSolution(valid); }
    bool hasValidPPPSolution() const { return core->hasValidPPPSolution; }
    int epochsProcessed() const { return core->epochsProcessed; }
    bool hasRawPosition() const { return core->rawPositionValid; }
    Vect3d rawPosition() const { return core->rawPosition; }
    // Valid until the next call into the library.
    pppTask::Solution const& pppSolution() const { return core->pppSolution(); }
    // The position change (ECEF, m) of the float filter's last time update.
    Vect3d deltaPos() const { return core->deltaPos(); }
    int getErrorCode() const { return core->getErrorCode(); }

    // Correction callbacks; an empty function disables that correction.
    void regTropo(mm::InputManager::TropoHook fn);
    void regTropoQual(mm::InputManager::TropoQualityHook fn);
    void regIono(mm::InputManager::IonoHook fn);
    void regIonoQual(mm::InputManager::IonoQualityHook fn);
    void regSatPCV(mm::InputManager::SatPcvHook fn);
    void regCalcGridData(mm::InputManager::CalcGridHook fn);
    void regPrepareSvPos(mm::InputManager::PrepareSvPosHook fn);
    void regTropoService(mm::InputManager::TropoServiceHook fn);
    void regFrTropo(RTKCore::ExternalTroposphere fn) { core->regFrTropo(fn); }

    RTKCore* core = nullptr;
    bool borrowed = false;
};
