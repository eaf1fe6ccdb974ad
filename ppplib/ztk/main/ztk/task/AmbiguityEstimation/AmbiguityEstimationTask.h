/*
 * Keeps the whole state of a float positioning filter between epochs and declares the steps that
 * work on it. The task holds its filter, measurement model, accuracy model and integer resolution
 * by value, while settings, input and solution are plain pointers that start null and must be set
 * before anything reads them. Code and phase rows are formed as a MeasMatrix with a measurement
 * vector, the same pair that the private model update takes. Both nested row types derive from the
 * packed matrix of the sequential Kalman filter and offer it row products through multRowCol.
 */
#pragma once

#include "mathlib/3dUtil.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/InputData.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/IntegerResolution.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/PPPAzFilter.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/PPP_Filter.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/Solution.h"

// Used here only through pointers, so forward declarations are enough; a source file that calls
// into these classes has to include their headers itself.
class MelbourneWoubbenaProcessor;
class GeometryFreeProcessor_IF;
class Seeding;

// Settings of the float task, filled by the engine's settings import.
struct AmbiguityTaskSettings {
    double poleX = 0.0;
    double poleY = 0.0;
    // A squared speed, not a speed: 0.03 corresponds to about 0.17 m/s. It has the same unit as a
    // mean squared speed, so no root is needed to compare the two.
    double kinematicSpeedThreshold = 0.03;  // m^2/s^2
    // A standard deviation; squared it gives a variance of 0.0001 m^2. Take care not to pass it
    // where a variance is expected.
    double SeedSigma = 0.01;                // m
    double SeedPosition[3] = {0.0, 0.0, 0.0};
    bool UseL1only = false;
    bool useSSRiono = false;
    int slowTaskPeriod = 1000;  // ms
    bool isKinematic = true;
    bool adaptKinamtic = false;
    bool isSeeding = false;
    bool fastReconvergence = false;
    bool useExternalTropo = false;
    bool useKnownPos = false;
    bool isInteger = false;
    bool isModePPP = false;
    bool correctionsFlag = false;
    bool UseOceanTides = false;
    bool useSolidTides = true;
    bool usePoleTides = false;
    bool useSatWindUp = true;
    bool restrictToGivenDirection = false;
    bool useAzimuthSmoother = false;
    int correctionSource = 0;
    int minDeltaPhaseMeasurements = 8;
    int kinematicDopFactor = 3;
    bool correctionsFlagB = false;
    bool useCodeSmoothing = false;
    bool IsBaseEstimation = false;
    bool useContBaseEst = false;
    bool galileoBiasSwitch = false;
    // The three default limits agree with each other: 0.15 horizontal and 0.2 vertical combine to
    // sqrt(0.0225 + 0.04) = 0.25 in three dimensions. Keep that relation in mind when changing one
    // of them alone.
    double floatAccuracy3d = 0.25;
    double floatAccuracyHorizontal = 0.15;
    double floatAccuracyVertical = 0.2;
    double kinematicRmsFloor = 0.3;
    int minResolvedL1 = 4;
    bool estimateIfAmbiguities = true;
    bool useCodeReplacement = false;
    bool useWideLaneSeeding = false;
    int replacementSystems = 0;
    int wideLaneSystems = 0;
    int bandConfig = 0;
    double resolutionThresholdA = 0.05;
    double resolutionThresholdB = 0.2;
    int resolutionLevel = 2;
};

namespace pppTask {

// The engine's main estimator: a float PPP filter of clock, position correction, zenith wet troposphere,
// inter-system biases, phase offset and one ionosphere-free ambiguity per satellite (m), updated every
// epoch with code and phase, graded, and handed to integer resolution.
class PPP_AmbiguityEstimationTask {
  public:
    // Design rows as a dense block plus the inter-system bias and the per-row ambiguity column.
    class MeasMatrix final : public SequentialKalmanFilter::PackedMatrix {
      public:
        // Stores a reference, not a copy, so the design matrix must outlive this object, and later
        // changes to it show up in the products.
        explicit MeasMatrix(Matrix3& d) : design(d) {}
        double multRowCol(int row, Matrix3 const& m, int column) const override;
        double multRowCol(int row, double const* x) const override;

        Matrix3& design;
        int denseColumns = 0;
        // Columns and states are separate numberings, hence the pairs. -1 is no valid index in
        // either, so a pair counts as unset until both of its halves are filled in.
        int biasColumn = -1, biasState = -1;
        int rowColumn = -1, rowState = -1;
        int ambiguityColumn = -1, ambiguityState = -1;
    };

    // Covariance propagation of time-correlated code and phase errors: the accuracy scale of the
    // position over the convergence.
    class RMSModel {
      public:
        RMSModel();
        // Takes a variance, whereas getCoefficient takes the seed as a sigma; a seed of 0.01 m
        // would be 0.0001 here.
        void initialize(double positionVariance);
        double getCoefficient(double dt, double t, double positionNoise, double ambiguityNoise,
                              double seedSigma);

        int count = 0;
        double codeWeight = 1.0;
        // Read as inverse variances, a ratio of 10000 to the code weight means a phase sigma 100
        // times smaller than that of code.
        double phaseWeight = 10000.0;
        Matrix3 covariance{2, 2, false}, trueCovariance{2, 2, false}, crossCovariance{2, 2, false},
            work{2, 2, false}, information{2, 2, false}, gain{2, 2, false}, transition{2, 2, false};
    };

    using ExternalTroposphere = bool (*)(int week, double seconds, double& estimate, double& variance);

    // With ambiguities starting at index 9, 79 states leave indices 9 to 78 for them, 70 places.
    // The filter, the seed design and the integer resolution are all sized from this value, so
    // they grow together.
    static constexpr int STATES = 79;
    // Bounds the measurement model, the seeding matrices and the fixed weights array of the
    // decorrelated row type. The integer resolution is given the same number as a literal 35, so
    // change both together.
    static constexpr int ROWS = 35;

    PPP_AmbiguityEstimationTask(mm::MeasurementManager& manager,
                                MainAmbiguityTaskConnectors::InputConnectors inputs,
                                MainAmbiguityTaskConnectors::OutputConnectors outputs,
                                MelbourneWoubbenaProcessor const* melbourneWubbena,
                                GeometryFreeProcessor_IF const* geometryFree);
    virtual ~PPP_AmbiguityEstimationTask();
    // A memberwise copy would share the settings, input and solution pointers and the measurement
    // manager with the original, leaving two filters working on one set of records.
    PPP_AmbiguityEstimationTask(PPP_AmbiguityEstimationTask const&) = delete;
    PPP_AmbiguityEstimationTask& operator=(PPP_AmbiguityEstimationTask const&) = delete;

    void memAlloc(mm::MeasurementManager& manager);
    void fullReset();
    // Restart that keeps the troposphere and inter-system bias estimates for the next initialisation.
    void softReset();
    // New signals of a system: its ambiguity states go; returns the three-band phase interface.
    mm::InterfaceCombinations3* systemReset(types::System system, types::Signal const* signals);

    bool initializeEpoch(double clock, Vect3d const* initialPosition, Seeding* seeding);
    void predictFilter(double dt, Vect3d const& displacement, double clockStep, double phaseOffsetStep,
                       Matrix3 const* covariance);
    bool processEpoch(double dt, Seeding* seeding);
    void initialize();
    bool updateMeasurements();
    void checkSatellitesConstellation(PPP_Filter& f);
    void alignCodeReplacement(int system, AmbiguityGroup const* fixedSet);
    // z is a reference to a pointer, so the call can make it point at a matrix of its choosing;
    // read z only after the call returns.
    void formCodeMeasurementModel(mm::InterfaceAbstract& interface, MeasMatrix& M, Matrix3*& z);
    void formPhaseMeasurementModel(mm::InterfaceAbstract& interface, MeasMatrix& M, Matrix3*& z);
    // d and C are changed in place, so a caller that still needs the unrestricted displacement or
    // covariance has to copy them first.
    void restrictToDirection(Vect3d const& u, Vect3d& d, Matrix3& C, double sigma);
    double checkMillisecondCorrection(double clock);

    // Solution record, accuracy model and gates.
    void fillSolution(PPP_Filter const& f, int measurements);
    void fillSolutionFr();
    void fillSvUsingStatus();
    bool checkPosSolutionQuality();
    // Being const, it can only report the result; floatAccuracyAchieved has to be stored by the
    // caller.
    bool achievedFloatAccuracy(Matrix3 const& M, int n) const;
    bool tryIntegerResolution();

    // One decorrelated single-difference ambiguity observation row of fast reconvergence.
    class AmbSeedingMatrixDecorrelated final : public SequentialKalmanFilter::PackedMatrix {
      public:
        // Both arguments are kept by reference and must outlive the object. The row list is not
        // const, so moving through it here also moves it for whoever else holds it.
        AmbSeedingMatrixDecorrelated(mm::Residuals const& restored, rtkppp_utils::Iterator<int>& rowList)
            : restoredSet(restored), rows(rowList) {}
        double multRowCol(int row, Matrix3 const& m, int column) const override;
        double multRowCol(int row, double const* x) const override;

        mm::Residuals const& restoredSet;
        double weights[ROWS] = {};
        rtkppp_utils::Iterator<int>& rows;
        double u = 0.0, c = 0.0, g = 0.0;
        double restValue = 0.0, term = 0.0, restWeight = 0.0;
        int current = 0;
        int reference = -1;
        int base = 0;

      private:
        template <typename X>
        double product(X x) const;
    };

    // Seeding, troposphere seeding and fast reconvergence.
    bool applySeeding(Seeding* seeding);
    void captureTroposphereSeed();
    int tropoSeeding();
    void fillExternalTropoForFastReconvergence();
    void fillTropoForFastReconvergence();
    int tryFastReconvergence();
    // Replaces any earlier callback, and passing null removes it. The type is a plain function
    // pointer, so a lambda that captures state can't be registered.
    void regFrTropo(ExternalTroposphere callback) { frTropo = callback; }
    bool storeSelfSeeding(Vect3d const& position);
    void sendSeed();

    MainAmbiguityTaskConnectors::InputConnectors inputs;
    MainAmbiguityTaskConnectors::OutputConnectors outputs;
    Solution* solution = nullptr;
    InputData* input = nullptr;
    MeasurementModel model{ROWS, 9};
    int modelMemory = 0;
    Matrix3 dirInfo{9, 9, false}, dirGain{9, 1, false}, dirState{9, 1, false};
    int workspaceMemory = 0;
    AmbiguityTaskSettings* settings = nullptr;
    PPP_Filter filter{STATES};
    Vect3d displacement;
    double displacementTrace = 0.0;
    double phaseOffsetStep = 0.0;
    bool noSeed = true;
    bool reconvergencePending = true;
    int memoryTotal = 0;
    int fixedEpochs = 0;
    int errorCode = 0;
    bool fewSatellites = false;
    bool veryFewSatellites = false;
    unsigned char tropoSeedKind = 0;
    bool tropoSeeded = false;
    // Null until a callback is registered, so it needs a check before each call.
    ExternalTroposphere frTropo = nullptr;
    Matrix3 seedVector{ROWS, 1, false};
    Matrix3 seedDesign{ROWS, STATES, false};
    rtkppp_utils::Iterator<int> ambiguityIndexList;
    // Built with the task; fed only when useAzimuthSmoother is set, which no settings path does.
    PPPAzFilter azimuthFilter;
    double epochInterval = 1.0;
    double rmsSmoothed = 0.0;
    int reconvergenceEpochs = 0;
    bool allocated = false;
    Matrix3 savedCovariance{5, 5, false}, savedState{5, 1, false};
    int savedMemory = 0;
    int savedCount = 0;
    // Time of day restarts at midnight: a state saved at 86399000 and looked up at 1000 gives a
    // difference of -86398000, although only 2000 ms have passed. A full day of 86400000 ms fits
    // in an int.
    int savedTime = 0;  // ms of day
    bool savedValid = false, restorePending = false;
    RMSModel rmsModel;
    double convergenceTime = 0.0;
    PPP_IntegerResolution resolution{35, STATES};
    // One start index per system. The default 9 equals the dense column count of the measurement
    // model, so ambiguities begin right after states 0 to 8.
    int firstAmbiguity[4] = {9, 9, 9, 9};
    int modelParameters = 0;
    int measurementCount = 0;
    // Members are initialised in declaration order, so the initialisers of those above can't use
    // this reference yet. It is bound once at construction, and the manager must outlive the task.
    mm::MeasurementManager& manager;
    bool floatAccuracyAchieved = false;
    int speedWindow = 8;
    int speedCount = 0;
    double meanSquaredSpeed = 0.0;
    // These initial uncertainties are variances: 1e10 means a sigma of 100000, 10000 a sigma of
    // 100 and 0.25 a sigma of 0.5. Large values leave a state practically free, so the first
    // measurements determine it.
    double clockVariance0 = 1e10;
    double positionVariance0 = 2.9999999737806395;
    double tropoVariance0 = 0.25;
    double biasVariance0 = 10000.0;
    double ambiguityVariance0 = 1e10;
    double tropoSeed = 0.0, tropoSeedVariance = 0.0;
    int restoredAmbiguities = 0;
    double restoreQuality = 1000.0, restoreQualitySum = 0.0;
    int minimumFixedForReplacement = 3;

  private:
    int epochTimeOfDay() const;
    AmbiguityGroup const* countingFixedSet() const;
    void updateModel(MeasMatrix const& M, Matrix3 const& z);
    void removeFromResolution(int s, int slot);
    void captureOwnTroposphere();
};

}  // namespace pppTask
