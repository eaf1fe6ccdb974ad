#pragma once

#include <cstdint>

#include "core/Controller.h"
#include "core/DataOut.h"
#include "core/EngineParams.h"
#include "core/ExternData.h"
#include "recstate/CpdAux2.h"
#include "recstate/RecState.h"

// Drives the assisting slow engines beside the main one according to the second-engine mode
// (`sec`): gives them their own configuration, runs them after the main engine, and picks which
// engine's output becomes the slow result.
class AmpClient {
  public:
    // Second-engine modes (the configuration words off, auto, if, wl, vhd, brg, rare, wlif, ifif,
    // scint).
    enum Mode { Off = 0, Auto = 1, If = 2, Wl = 3, Vhd = 4, Brg = 5, Rare = 6, WlIf = 7, IfIf = 8, Scint = 9 };
    // Set in an output's solution flags when the chooser promoted it to fixed.
    static constexpr uint32_t kPromotedFix = 0x800;

    void initialize(Controller& main, Controller& second, Controller& third);
    void setup(const EngineParams& par);
    void setData(RecState& rover, RecState& base, const CpdAux2* aux, const ExternData& ext1,
                 const ExternData& ext2, const EngineParams& par, bool flag);
    void separateResolution();
    void run();
    // The chosen output, or none when nothing is pending; may raise resetRequest (modes 1 to 3
    // and 6 with `ampreset`).
    UserData::DataOut* chooseEng(bool& resetRequest);
    bool skipRareEpoch() const { return mode == Rare && !active; }
    void reset();
    void resetHistory();
    void resetSlowRunNum();
    int getMaxSlowRunNum() const;

    int mode = 0;
    bool active = false;
    int distClass = 0;
    int prevDistClass = 0;
    int lastSec = 0;
    Controller* engines[3] = {};
    UserData::DataOut* outs[3] = {};
    int fixCount = 0;
    int64_t rareCounter = -1;
    int lastConflictTime = -1;
    int conflictStart = -1;
    int16_t lastBaseId = -1;
    int minFix = 5;
    int message = 0;
    bool hardamp = false;
    bool ampreset = false;
    int nearConflictMs = 60000;
    int recentConflictMs = 300000;
    double mergeDistance = 0.5;
    int conflictHoldMs = 10000;
    double conflictDistance = 1.0;
    bool runPending = false;
    bool choosePending = false;
    bool shortBaseline = false;
    int separateMode = 0;
    bool separateToggle = true;
    bool initialized = false;

  private:
    static constexpr int kFixCountMax = 1000;

    // Code weights of the engine's settings divided by h (1 while fewer than minFix, else 3).
    void weakenCode(Controller& e) const;
    void runAssisting(int index, const char* label);
    UserData::DataOut* chooseScint();
    UserData::DataOut* chooseLane();
    UserData::DataOut* chooseAgreeing(bool& resetRequest);
    UserData::DataOut* chooseSecond(UserData::DataOut* o0, UserData::DataOut* o1);
};
