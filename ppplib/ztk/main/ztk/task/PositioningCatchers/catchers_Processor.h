#pragma once

#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"
#include "ztk/main/ztk/measurements/MeasurementManager.h"

// Outlier processors: iterated weighted least squares from one kind of measurement, a global chi-square
// test of the fit and, while it fails, removal of the single most suspicious measurement.
namespace catchers {

struct ProcessorSettings {
    int measurementMask[4] = {9, 9, 0, 0};  // bit k: single-band interface of slot band * 2 + kind
    int combinationMask[4] = {2, 2, 0, 0};  // bit k: two-band combination interface of slot k
    int maxIterations = 1;
    double convergenceThreshold = 0.1;  // m
    int maxAnomalies = 3;
    double minNoncentralProbability = 0.05;
    int confidenceLevel = 3;  // index of the chi-square table
    bool anomalyTestEnabled = false;
};

struct InputData {
    InputData() = default;
    InputData(InputData const&) = delete;
    InputData& operator=(InputData const&) = delete;
    ~InputData();

    double deltaTime = 0.0;  // s
    mm::MeasurementIterator iterator;
    mm::InterfaceMeasurements* measurements[4][6] = {};
    mm::InterfaceCombinations2* combinations[4][7] = {};
};

class Solution {
  public:
    enum Type : int {
        NONE = 0,
        CODE_STAND_ALONE = 1,
        DIFF_CODE = 2,
        DELTA_PHASE = 3,
        DELTA_DIFF_PHASE = 4,
        DIFF_PHASE_FLOAT = 5,
        DIFF_PHASE_FIXED = 6,
        PHASE_FIXED = 8,
    };
    // Room for the code processor's clock, position and three interface offsets.
    static constexpr int STATE_CAPACITY = 7;

    Solution();
    Solution(Solution const&) = delete;
    Solution& operator=(Solution const&) = delete;

    // Cofactor matrix of (clock, x, y, z) of the last accepted solve; false when singular.
    bool evaluateRMS(Matrix3& out) const;
    // Unit-weight matrix of (x, y, z, clock), each system's first interface in use only.
    bool evaluateDOP(Matrix3& out) const;
    // What every processor clears when an epoch starts.
    void clearEpoch() {
        valid = false;
        numAnomalies = numMeasurements = numVariables = degreesOfFreedom = 0;
    }

    int type = NONE;
    bool valid = false;
    Vect3d position;
    Vect3d dPos;
    double localDPos[3] = {0.0, 0.0, 0.0};
    double clockError = 0.0;  // m
    double windUp = 0.0;      // cycles
    double reserved[24] = {};
    int numAnomalies = 0;
    double falseNegativesProbability = 0.0;
    double falsePositivesProbability = 0.0;
    double threshold_sumResidualSquares = 0.0;
    Matrix3 state;
    Matrix3 stateCov;
    int numMeasurements = 0;
    int numVariables = 0;
    int degreesOfFreedom = 0;
    double sumResidualSquares = 0.0;
    int epochsProcessed = 0;
    mm::MeasurementIterator* measurements = nullptr;
    MeasurementModel* model = nullptr;
    int memory = 0;
};

// The least-squares matrices that every processor of one set shares.
struct Workspace {
    explicit Workspace(int maxSlots) : model(maxSlots, 7) {}

    Matrix3 normal{7, 7, false};  // N, then its Cholesky factor
    Matrix3 rhs{7, 1, false};     // b, then the solution
    Matrix3 candidate{7, 1, false};
    MeasurementModel model;
};

// Whether the first two unknowns of N are not totally correlated.
bool canObserveClockAndWindUp(Matrix3 const& N);

class Processor {
  public:
    Processor() = default;
    Processor(Processor const&) = delete;
    Processor& operator=(Processor const&) = delete;
    virtual ~Processor() = default;

    virtual void reset();
    virtual bool initialize() = 0;
    virtual bool estimate() = 0;
    virtual bool hasAnomaly();
    virtual bool detectAndRemoveAnomalies();

    // Estimates, then removes one measurement and estimates again while the global test fails; returns
    // the last estimate's result (read `valid` for the solution's).
    bool process();

    Solution* solution = nullptr;
    InputData* input = nullptr;
    Workspace* workspace = nullptr;
    ProcessorSettings* settings = nullptr;
    int memory = 0;

  protected:
    // Model column of the clock: 1 where a wind-up column (the wavelength) precedes it.
    unsigned char firstColumn = 0;
    // dbi code of the solve's printout; 0 for none. solveLine adds the line of the solved values.
    int debugCode = 0;
    bool solveLine = true;

    // One estimate of the common skeleton: `base` unknowns, up to maxIterations solves.
    bool solve(int base);
    // Takes interface k (the j-th in use) into the solve after its residuals are built: adjusts them, and
    // may add unknowns; false leaves it out.
    virtual bool adjust(mm::InterfaceAbstract& i, int j);
    virtual void addUnknowns(int j);
    virtual void condition() {}
    // Fewest degrees of freedom a solve accepts.
    virtual int minDegreesOfFreedom() const { return 1; }
    virtual Vect3d geometryPosition() const { return solution->position; }
    virtual void beginIteration() {}
    // Builds the interface's residuals; without any it is marked not in use and false returned.
    bool rebuildResiduals(mm::InterfaceAbstract& i);
    // Interfaces of the iterator marked in use.
    int interfacesInUse() const;
    // Takes the solution vector; writes the position correction; false ends the estimate as failed.
    virtual bool update(Matrix3 const& x, Vect3d& dp) = 0;
    virtual void finalize() {}
    virtual bool localRows() const { return false; }
    // Data snooping: removes the solution's terms from the rebuilt residuals of the j-th interface in use.
    virtual void removeSolutionTerms(mm::InterfaceAbstract& i, int j);
    // Copies row r's coefficients into a (sized numVariables x 1).
    virtual void snoopCoefficients(Matrix3 const& design, int r, int j, Matrix3& a) const;
    // An interface in use lost all its residuals during snooping.
    virtual void dropped(int j) { (void)j; }
    // Applies the parameter change of a removal.
    virtual void applyChange(Matrix3 const& delta);
    // Copies the factor's inverse into the solution's covariance and x into its state.
    void storeState(Matrix3 const& x);
    void formRows(mm::InterfaceAbstract& i);
    // Adds the ECEF form of a north-east-up change to the position and the displacement.
    void addLocalChange(double n, double e, double u);
};

}  // namespace catchers
