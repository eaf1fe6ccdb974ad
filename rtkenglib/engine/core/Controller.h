#pragma once

#include <cstdint>

#include "core/EngineParams.h"
#include "core/ExternData.h"
#include "core/RtkEngine.h"
#include "recstate/CpdAux2.h"
#include "recstate/RecState.h"

// Network residual of one satellite as the corrections layer hands it with a base epoch (east and
// north components, metres).
namespace NrtkResiduals {
struct Value {
    bool valid = false;
    float east = 0.0f;
    float north = 0.0f;
};
}  // namespace NrtkResiduals

// An RTK engine with the loaders that put one rover and one base epoch into its per-satellite
// cells, the translation of the settings record into the engine's own, and the run.
class Controller : public RTKEngine {
  public:
    // engineFlag: the main engine of the application; the BeiDou B2 offsets are applied otherwise.
    // variant: the epoch data's variant layout (the application's extended engines).
    explicit Controller(TYPES::TaskType task = TYPES::TaskSlow, bool engineFlag = false, bool heading = false,
                        bool variant = false);

    void setData(RecState& rover, RecState& base, const EngineParams& par, const CpdAux2* aux,
                 const ExternData* ext, bool flag);
    void setReceiver(const RecState& state, TYPES::ReceiverType type, const CpdAux2* aux = nullptr,
                     bool auxFlag = false);
    void setSat(TYPES::ReceiverType type, const SatObsState& sat, int freqParam, TYPES::SysType system,
                const NrtkResiduals::Value* residual);
    void convert(const EngineParams& par, double baseDistance);
    int runExtended(EngineExchangeData& x);
    int run(AmbData* amb = nullptr) { return RTKEngine::run(amb); }
    void reset();
    void setEVFlg(RecState& rover, const ExternAnomalyData* anomaly, bool usable);
    void switchSet(int kind);
    // Leap seconds, time of day, day, month and year of the epoch; returns the whole days its
    // time holds.
    static int initTime(EpochData::Time& t, const RecState& s, int8_t* leapSeconds = nullptr,
                        int* timeOfDayMs = nullptr);

    // Carrier frequency (Hz) of a band (0..2) or of a band difference (3: 0-1, 4: 0-2) for the
    // GLONASS channel number, BeiDou B2 or Galileo E5 selector.
    static double carrier(TYPES::SysType system, int band, int param);

    bool engineFlag;
    bool refChanged = false;
    bool dataLoaded = false;
    bool skipThirdBand = false;
    int snrSet = 1;
    bool lockFromSet2 = false;
    bool codeOnlyAllowed = false;
    int maxNrtkResidualMm = 0;
    bool flagW = true;
    bool noSatPosOk = false;
    bool useObsField = false;
    int defaultLockMs[4] = {6000, 2000, 6000, 6000};
    int bandKind[2][4] = {};
    bool bandChanged[2][4] = {};
    int dualFreqCountdown = 0;
    int lastRoverTime = -1;
    int epochGapMs = 0;
    uint8_t lastLeapSec = 255;
    uint8_t epochSet = 0;
    uint8_t bothValid = 0;
    uint8_t roverMarker[4] = {};
    uint8_t measures[4][6] = {};
    int minSnr[4][6] = {};
    uint16_t message = 0;
    RecState::IonoParams iono;
    // Network residual length (m) of the last satellite loaded with one.
    double lastResidualLength = 0.0;

  private:
    void chooseBandKinds(const RecState& rover, const RecState& base, const EngineParams& par);
    void loadCombinations(TYPES::ReceiverType type, const SatObsState& sat, TYPES::SysType system,
                          const bool (&used)[6], const double (&freq)[5], int sys, int cell);
};
