#pragma once

#include <cstdint>
#include <memory>

#include "core/Catchers.h"
#include "core/DataOut.h"
#include "core/EpochData.h"
#include "core/ExternData.h"
#include "core/RmsModel.h"
#include "core/SlowTask.h"
#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"
#include "recstate/RtkTypes.h"

// One RTK positioning engine: turns the rover and base epoch loaded into its epoch data into a
// code, float or fixed position in its output record. Slow engines resolve ambiguities; extended
// engines carry a slow engine's solution forward with time-differenced phase.
class RTKEngine : public EpochData {
  public:
    RTKEngine(TYPES::TaskType task, bool heading, bool variant, bool halfCapacity, bool wideLaneOnly);
    RTKEngine(const RTKEngine&) = delete;
    RTKEngine& operator=(const RTKEngine&) = delete;
    ~RTKEngine();

    int run(AmbData* amb);
    void getFrom(EngineExchangeData& x);
    bool getCell(TYPES::ReceiverType rcv, TYPES::SysType sys, int sat, int freqParam, uint8_t svClass);

    // Quality figures.
    double getDop();
    double getDopExtended();
    void setVeloData();
    double IonRms();
    int runTest();

    void init();
    bool check(int code);
    void reset();
    void externReset();
    void tryPos(Vect3d& candidate);
    void tryInitCircle();
    void tryLastFix();
    void initCoOp();
    void setErrorCode(int code) {
        if (errorCode == 0)
            errorCode = code;
    }
    void updateRms(UserData::DataOut& out);
    void setDataOut();
    bool resolutionNeed() const;

    ExternPosData externPos;
    UserData::ChanData chan;
    UserData::DataOut out;
    Catchers catchers;
    RtkRmsManager rmsManager;
    MatrixRTK dopMatrix{7, 7, false};
    std::unique_ptr<SlowTask> slowTask;

    const TYPES::TaskType taskType;
    int status = 0;
    int32_t errorCode = 0;
    int fixLevel = 0;
    int lastRunTime = -1;
    int lastAcceptTime = -1;
    int lastResolutionTime = 0;
    int sinceResolution = 0;
    bool resolutionDue = false;
    int epochsWithoutFix = 0;
    int runCount = 0;
    int floatFailures = 0;
    static constexpr int maxFloatFailures = 5;
    bool skipEpoch = false;
    bool needInit = true;
    bool initialisedNow = false;
    bool resetPending = false;
    bool codeOnly = false;
    bool catcherFiveOnly = false;
    bool fixReached = false;
    bool fixPending = false;
    bool tryLastFixAllowed = true;
    bool compareFailed = false;
    int compareCredit = 0;
    int jumpStartTime = -1;
    bool velocityValid = false;
    Vect3d velocity;
    double velocityResidualSum = 0.0;
    int velocityCount = 0;
    MatrixRTK velocityCovariance{3, 3, false};
    double pdop = 0.0;
    double hdop = 0.0;
    bool fixConsistent = true;
    int bamResult = 1;
    bool spoofingFlag = false;
    double spoofingValue = 0.0;
    int timeSpanMs = 0;
    bool timeForward = true;

    // Loaded with the epoch by the controller.
    Vect3d standAlonePos;
    bool standAloneValid = false;
    Vect3d extendedShift;
    int correctionAge = 0;  // ms
    uint8_t developerKnown = 0;
    int roverDeveloper = 0;
    uint8_t basePosValid = 0;
    int16_t refStationId = -1;
    double dpThreshold = -1.0;

    // Handed over from the slow engine to an extended one.
    Vect3d exchangedBaseArp;
    Vect3d exchangedPositionShift;
    Vect3d exchangedConstraintShift;
    bool fixHeld = false;
    Vect3d extendedSolution;

    int prevTestTime = -1;
    int lastTestTime = -1;

  private:
    int elapsedMs(int a, int b) const;
    int sinceLastRun() const;
    void setMultiFreqMode();
    // A code pass unless the last pass was one; true when a code solution exists.
    bool codeFallback();
    int runComplex(AmbData* amb);
    int runExtended();
    int runExtendedBAM();
    int runCoOp();
    int fixedBranch(AmbData* amb, const Vect3d& floatPosition);
    int floatBranch(const Vect3d& floatPosition);
    int afterPhasePass(const Vect3d& floatPosition);
    void endHold();
    void dropFixedChannels();
    double dopFromMatrix(int columns);
    // Adds the rows of the channels whose state reaches the threshold; returns how many counted.
    int accumulateDop(int threshold, bool clockPerSystem);
    double noDop();
    void fillChannels();
    void baselineChecks(Vect3d& knownBaseline);

    bool residualAtStart = false;
    uint16_t prevL1ReferenceMode = 0;
    Vect3d jumpReference;
    double clockChange = 0.0;
    double baselineMean = 0.0;
    int baselineCount = 0;
};
