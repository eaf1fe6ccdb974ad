#pragma once

#include <cstdint>
#include <memory>

#include "core/EpochData.h"
#include "core/ExternData.h"
#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"
#include "recstate/RtkTypes.h"

struct CatchersSettings {
    bool multiFreq = false;
    int maxRounds = 2;  // -1: no limit
    double globalLimit = 1000.0;
    double globalLimitBase = 1000.0;
    bool noCatch = false;
    bool multiFreqDt = false;
};

// Single-epoch and time-differenced position solutions by iterated weighted least squares over all
// frequencies, with a chi-square test that removes the wrong measurement or satellite until the
// solution is consistent. Each frequency's clock and bias states are eliminated into a common block
// and its position rows stacked; the two are kept so that the full solution, its inverse normal
// matrix and the residual table can be formed. Everything is sized at construction; a run
// allocates nothing.
class Catchers {
  public:
    Catchers(EpochData& data, ExternPosData& externPos, bool heading, int maxAmb, bool extendedTask,
             bool matrixFlag);
    Catchers(const Catchers&) = delete;
    Catchers& operator=(const Catchers&) = delete;
    ~Catchers() = default;

    void init();
    void defineType(TYPES::CatchersType kind);
    void run(TYPES::CatchersType kind, int iterations, bool withResiduals);
    void Try(TYPES::CatchersType kind, int iterations);
    bool fastCatch(TYPES::CatchersType kind);
    double detectWrongMeas(Matrix3& factor, Matrix3& rhs);
    double detectWrongSat(TYPES::CatchersType kind, Matrix3& factor, Matrix3& rhs);
    bool prepare(bool phaseFlag, int freq);
    bool prepareBR(bool phaseFlag, int freq);
    bool prepareDT(int freq);
    bool prepareDTIC(int freq);
    bool prepareHeading(bool keepHeading, int freq);
    void getFullSolution();
    void getDimRes(Matrix3& factor, Matrix3& rhs);
    static bool isSingular(Matrix3& factor);
    void formVeloSolution(Matrix3& rhs);
    void useExternInfo(Matrix3& factor, Matrix3& rhs);
    void fillRes(Matrix3& fullSolution);
    bool check(int have, int need);
    bool srpRange(int item) const;

    // Position covariance of the last solution (index 0 the clock, 1 to 3 x, y, z).
    const Matrix3& covarianceMatrix() const { return covariance; }

    static constexpr double tieTolerance = 1e-4;

    const bool heading;
    CatchersSettings settings;
    RTKSettings& rtkSettings;
    EpochData& epochData;
    ExternPosData& externPos;

    int taskKind = 0;
    int chanKind = 0;
    TYPES::CatchersType kind = TYPES::CatchCode;

    Vect3d& position;  // the epoch data's rover position, moved by the iterations
    Vect3d solPosition;
    double delta[4] = {};
    Vect3d comparePosition;

    bool brMode = true;
    bool valid = false;
    bool finite = false;
    int satCount = 0;
    int redundancy = 0;
    double chi2 = 0.0;
    double chi2Excess = 0.0;
    double chi2Velocity = 0.0;
    double shapeRatio = 0.0;
    bool fewSats = false;

    double velocity[3] = {};
    int velocityCount = 0;
    MatrixRTK velocityCofactor{3, 3, false};

    // Clock change of the last valid time-differenced solution (m).
    double clockElement = 0.0;
    bool clockElementValid = false;

    int rounds = 0;
    bool secondCheckDone = false;
    bool multiFreqActive = false;
    bool memoryActive = false;
    bool withVelocity = false;

    bool headingPrior = false;
    double headingPriorWeight = 0.0;
    double headingPriorValue = 0.0;
    double headingWeight = 0.0;
    double headingValue = 0.0;

    // Reference time of the time-differenced solutions (ms of day, -1 none) and the factor by which
    // their age relaxes the test; both belong to the engine.
    int referenceTimeMs = -1;
    double ageFactor = 1.0;

    // Residual table of the last filled solution.
    int resCount = 0;
    std::unique_ptr<int32_t[]> resSlot;   // satellite slot + 1
    std::unique_ptr<uint8_t[]> resCode;   // system x 5 + frequency type
    std::unique_ptr<float[]> resValue;    // residual over its sigma

    // Per frequency of the epoch data: first state in the common block (-1 none) and state count.
    int clockIndex[EpochData::kRecords] = {};
    int clockCount[EpochData::kRecords] = {};
    bool twoBias[EpochData::kRecords] = {};

    int itemCount = 0;
    int suspectCount = 0;
    int memoryBytes = 0;

  private:
    // One row of the stacked system with the states it touches.
    struct Item {
        uint8_t freq;
        uint8_t channel;
        uint8_t system;
        int8_t biasCount;
        int16_t bias[3];  // common-block states
        double biasCoef[3];
        double pos[4];
        double rhs[2];
    };

    bool iterate(int iteration, int iterations);
    bool addFrequency(int f, bool phaseFlag);
    // Rows of one frequency with local states: biasCount own states, then the shared state (when
    // shared) and the position columns, taken from the frequency's design after the first
    // skipColumns columns.
    bool addRows(int f, int biasCount, bool shared, int skipColumns, int minRows);
    bool triangulateStack(bool count);
    bool solveStack(double* x);
    void appendExternRows();
    int freqMask(int f) const;
    bool needsTwoBias(const FreqData& d) const;
    void fullFactor();
    double itemResidual(const Item& it, const double* x) const;
    void itemRow(const Item& it, double* a) const;
    // a' inv a, with inv a left in g.
    double leverage(const Matrix3& inv, const double* a, double* g) const;
    void resetSuspects();
    void sortItems();
    bool rescue(int shortfall);
    bool globalExcess() const;
    void finishRun(bool withResiduals);
    void reformStatuses();

    const int itemCapacity;
    const int biasCapacity;
    const int stackCapacity;
    int posCols = 3;  // 4 in a heading task's code solution
    bool shared = false;
    int biasTotal = 0;
    int sharedIndex = -1;  // state of the shared clock in the full vector
    int stateCount = 0;
    int memoryErrors = 0;
    bool solvedWithExtern = false;
    bool heldBack[EpochData::kRecords] = {};

    std::unique_ptr<Item[]> items;
    std::unique_ptr<int[]> suspects;
    // Common block: one row per bias state (its own and later states, then shared and position).
    MatrixRTK block;
    MatrixRTK blockRhs;
    // Stacked system over the shared state (when any) and the position.
    MatrixRTK stack;
    MatrixRTK stackRhs;
    MatrixRTK stackCopy;
    MatrixRTK stackCopyRhs;
    MatrixRTK triangle;  // position triangle of the last solution
    // One frequency's rows.
    MatrixRTK local;
    MatrixRTK localRhs;
    // Full upper factor, its inverse normal matrix, and the full solution.
    MatrixRTK full;
    MatrixRTK inverse;
    MatrixRTK work;
    MatrixRTK solution;
    MatrixRTK solutionWork;
    MatrixRTK normal;
    MatrixRTK covariance;
};
