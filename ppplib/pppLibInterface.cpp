/*
 * Forwards settings, rover epochs and correction callbacks to the input object of one RTKCore,
 * which is either created here or handed in by the caller. Each callback is moved into a hook of
 * that input object. No processing starts here; the header's run() passes that request to the same
 * core.
 */
#include "pppLibInterface.h"

#include <utility>

// borrowed keeps its default of false, so the destructor deletes this core.
pppLibInterface::pppLibInterface() : core(new RTKCore()) {}

pppLibInterface::pppLibInterface(RTKCore* c, bool b) : core(c), borrowed(b) {
    if (core == nullptr) {
        core = new RTKCore();
        // The caller's flag no longer applies: this object holds the new core, and with borrowed
        // still true the destructor would leak it.
        borrowed = false;
    }
}

pppLibInterface::~pppLibInterface() {
    if (!borrowed) {
        delete core;
    }
}

void pppLibInterface::importSettings(pppEngineParams const& params) { core->input->importSettings(params); }

void pppLibInterface::setInputSource(int source) { core->input->inputSource = source; }

void pppLibInterface::importExtRoverMeasurements(ppp::RecState const& epoch, double clockOffset,
                                                 Vect3d const& velocity) {
    core->input->importExtRoverMeasurements(epoch, clockOffset, velocity);
}

void pppLibInterface::regTropo(mm::InputManager::TropoHook fn) { core->input->tropoHook = std::move(fn); }
void pppLibInterface::regTropoQual(mm::InputManager::TropoQualityHook fn) {
    core->input->tropoQualityHook = std::move(fn);
}
void pppLibInterface::regIono(mm::InputManager::IonoHook fn) { core->input->ionoHook = std::move(fn); }
void pppLibInterface::regIonoQual(mm::InputManager::IonoQualityHook fn) {
    core->input->ionoQualityHook = std::move(fn);
}
void pppLibInterface::regSatPCV(mm::InputManager::SatPcvHook fn) { core->input->satPcvHook = std::move(fn); }
void pppLibInterface::regCalcGridData(mm::InputManager::CalcGridHook fn) {
    core->input->gridHook = std::move(fn);
}
void pppLibInterface::regPrepareSvPos(mm::InputManager::PrepareSvPosHook fn) {
    core->input->prepareSvPosHook = std::move(fn);
}
void pppLibInterface::regTropoService(mm::InputManager::TropoServiceHook fn) {
    core->input->tropoServiceHook = std::move(fn);
}
