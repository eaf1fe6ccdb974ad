#pragma once

#include <cstdint>
#include <memory>

#include "atmlib/Atm.h"
#include "core/EngineTables.h"
#include "core/GgaCircle.h"
#include "core/ReceiverData.h"
#include "core/RtkSettings.h"
#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"
#include "recstate/RtkTypes.h"

class FreqData;
class SysData;
class Lambda;

// Values derived from the engine settings per system, frequency type and signal; rebuilt whenever
// the settings change.
class EpochDataSettings {
  public:
    explicit EpochDataSettings(bool variant = false);
    void fromRTKSettings(RTKSettings& s);

    uint8_t signalUse[4][5][2];
    uint8_t semiInteger[4][5][2];
    uint8_t semiIntegerPrev[4][5][2];
    double phaseZenithWeight[4][5][2];  // per metre
    double roverAntennaOffset[5][3];    // north, east, up (m)
    double baseAntennaOffset[5][3];
    uint8_t glnBiasKnown[4][5];
    double glnBias[4][5];
    uint8_t staticMode = 0;
};

// The per-epoch working state of one engine: the frequency and system records of the four systems,
// the positions and their frames, the atmosphere models, the shared work matrices, the GLONASS bias
// search and the channels reset in the epoch. Built once with fixed capacities; nothing allocates
// per epoch.
class EpochData {
  public:
    static constexpr int kSystems = ENGINE::kSystems;
    static constexpr int kFreqTypes = ENGINE::kFreqTypes;
    static constexpr int kRecords = kSystems * kFreqTypes;
    static constexpr int kDefaultChannels[kSystems] = {80, 18, 34, 21};
    static constexpr int kDefaultSlots[kSystems] = {158, 30, 63, 36};

    struct Time {
        int year = 0;
        int month = 0;
        int day = 0;
        // Day count of the date (origin near the start of 1980, as the atmosphere models take it).
        double doyInit() const;
    };

    EpochData(const int* channelCapacity, const int* slotCapacity, bool extendedTask, bool variant);
    EpochData(const EpochData&) = delete;
    EpochData& operator=(const EpochData&) = delete;
    ~EpochData();

    void init(Vect3d& pos, bool useStored);
    void update(Vect3d& pos);
    void rUpdateGeom(Vect3d& pos);
    void store();
    void checkAmbSize(Vect3d& pos);
    void iUpdate(Vect3d& pos, double tol);
    void tIUpdate(Vect3d& pos);
    void tryLastFix(Vect3d& pos);
    void updateBias(Vect3d& pos);
    void resetBias();
    void excludeSys(TYPES::SysType s);
    void excludeFreq(int type);
    void setUsing();
    void selectBest(int maxSats);
    bool compare();
    void resetAmbMem();
    void updaueAmbMem();
    void resetChan(TYPES::SysType s, int channel);
    void cleanRef();
    void checkTau();
    void updateMW();
    void resetMW();
    void syncResCor();
    void initLambda();
    void reset();
    void clean(bool clearLocks);

    // Slip, scintillation and spoofing detectors.
    void gfCatchFast();
    int bamCatchFast();
    void gfGetWindUp();
    void gfCatchSlow();
    void dpCatchFast();
    void dpCatchSlowRover();
    int scinFilterNew(TYPES::SolutionType sol);
    void scinDetector(TYPES::SolutionType sol);
    bool checkSpoofing(double& ratio);

    FreqData& freq(int sys, int type) { return *freqData[sys * kFreqTypes + type]; }
    SysData& sysOf(int sys) { return *sysData[sys]; }
    // Records the engine reads beyond the limit of its epoch counter.
    bool withinEpochLimit() const { return epochCount <= settings.epochLimit; }

    EpochDataSettings dataSettings;
    RTKSettings settings;

    RtkCircle circle;

    FreqData* freqData[kRecords] = {};
    SysData* sysData[kSystems] = {};
    Lambda* lambdaTables[kSystems] = {};
    int freqCount = kRecords;
    int sysCount = kSystems;

    Vect3d basePos, roverPos, baseLlh, roverLlh;
    Vect3d roverPosStored, roverPosGeom;
    Vect3d baseNeu[3], roverNeu[3];
    Vect3d seedPos;  // the rover position the engine is seeded with; the spoofing reference
    Vect3d shift;
    Vect3d stationShift;

    int epochTimeMs = 0;
    double dayNumber = 0.0;
    Time date;
    int8_t leapSeconds = 18;  // of the rover epoch, for the GGA text
    // Raised by the engine chooser when this engine's fixed output and an assisting engine's have
    // disagreed for long enough; cleared at every start of a run.
    uint8_t conflictFlag = 0;

    MatrixRTK design{81, 7, false};
    MatrixRTK square{7, 7, false};
    MatrixRTK meas{81, 2, false};
    MatrixRTK wl{80, 1, false};

    Memory memory;

    ATM::Tropo tropoRover;
    ATM::Tropo tropoBase;
    ATM::IonoModel ionoModel;
    uint8_t tropoActive = 1;

    // Antenna offsets in ECEF (m) per frequency type and phase-centre variations per band (19 values
    // each, zenith to horizon), linked into the receiver halves of the frequency records.
    Vect3d roverAntennaEcef[kFreqTypes];
    Vect3d baseAntennaEcef[kFreqTypes];
    double roverPcv[3][19] = {};
    double basePcv[3][19] = {};

    int glnBiasVotes[6][6] = {};
    int glnBiasRow = -1;
    int glnBiasCol = -1;

    // Detector statistics.
    double gfMean = 0.0;
    double savedMean = 0.0;  // a mean saved before it is recomputed
    uint8_t windUpValid = 0;
    double dpVariance = -1.0;
    double scinMean = 0.0;
    uint8_t scinValid = 0;
    uint8_t scinDetected = 0;
    uint8_t scinLatched = 0;
    int prevScinTimeMs = -1;

    // Channels reset in this epoch, as (system, satellite slot).
    int resetCount = 0;
    std::unique_ptr<uint8_t[]> resetSystem;
    std::unique_ptr<int32_t[]> resetSlot;
    int resetCapacity = 0;

    // Zenith troposphere estimates of the ambiguity filter (m), which the phase tasks subtract.
    double zenithRoverEst = 0.0;
    double zenithBaseEst = 0.0;
    // Stop-and-go hold: the position is held while the receiver stands (set by the engine run).
    uint8_t floatHold = 0;

    uint8_t extendedTask;
    uint8_t settingsChanged = 1;
    uint8_t stored = 0;
    int bytesUsed = 0;

    // Epochs run since the last reset; the engine advances it, the limit of the settings stops the
    // size, integer and bias checks.
    int32_t epochCount = 0;
    // Set by the engine later in an epoch, cleared by clean.
    uint8_t epochMark = 0;

    // Galileo third-band signal variant at rover and base (-1 unknown), current and at the last store.
    int galVariantRover = -1;
    int galVariantBase = -1;
    int galVariantRoverPrev = -1;
    int galVariantBasePrev = -1;
    int storeTimeMs = -1;

  private:
    // A satellite competing for a place in selectBest.
    struct Candidate {
        uint8_t sys;
        uint8_t channel;
        int8_t status;
        uint8_t quality;
        int32_t lock;
    };
    std::unique_ptr<Candidate[]> candidates;  // one per channel of all systems
    std::unique_ptr<uint8_t[]> kept;

    // A value examined by a detector: weight in the mean and the deviation it may have.
    struct DetectorValue {
        double v;
        double w;
        double limit;
        uint8_t sys;
        uint8_t type;
        uint8_t channel;
        uint8_t live;
    };
    std::unique_ptr<DetectorValue[]> values;  // three bands of every channel
    int valueCount = 0;
    int valueCapacity = 0;
    std::unique_ptr<uint8_t[]> slotMark;  // per satellite slot of one system

    void addValue(int sys, int type, int channel, double v, double limit, double w = 1.0);
    // Means of the live values (one per system, or one common); returns how many are live.
    int liveMeans(bool perSystem, double* mean) const;
    // The live value farthest from its mean beyond its limit; -1 when none.
    int worstValue(bool perSystem, const double* mean) const;
    // Takes every value of the value's channel out, and resets the channel when asked.
    void dropChannel(int i, bool reset);
    // Takes out the value that stands out most until none does; returns how many remain. lastMean
    // follows the common mean of each round.
    int runOutlierLoop(bool perSystem, bool reset, bool wholeChannel, double* mean, double* lastMean);
    int collectWindUp(double limit);
    void windUpValidity(int remaining);
    void dpVarianceOf(bool perSystem);

    void link(int sys);
    void fromSettings();
    void roverFrame();
    void antennaToEcef(const double (&neu)[5][3], const Vect3d R[3], Vect3d* out);
    void markUsable();
    void wideLaneConsistency();
};
