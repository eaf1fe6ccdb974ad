#pragma once

#include "filters/DynamicModels.h"
#include "filters/SequentialKalmanFilter.h"
#include "ztk/main/ztk/task/PositioningCatchers/catchers_DeltaPhaseFilter.h"
#include "ztk/main/ztk/task/PositioningCatchers/catchers_Estimators.h"

// Delta-phase processors that carry information from one epoch to the next. Each fits the delta-phase
// slot of a set in place of the plain processor: same records, interfaces and unknowns (wind-up, clock
// change, displacement).
namespace catchers {

// A receiver clock step of about a millisecond between epochs: the correction to subtract from every
// residual (0 without a step). previous and current are the receiver clock in metres, estimate the
// processor's clock estimate in metres.
double clockJumpCorrection(double previous, double current, double estimate);

// Least squares smoothed by five rate filters.
class VelocityProcessorFilter : public VelocityProcessor {
  public:
    VelocityProcessorFilter();

    bool initialize() override;
    bool estimate() override;
    virtual bool initFilterState() { return filterState; }

    // Feeds the epoch's solution to the filters; returns the filtered displacement.
    Vect3d filterLSMSolution(Matrix3& N);
    double getResidual(Matrix3 const& A, int row, double y) const;
    // Resets every measurement that misfits the filters; returns how many.
    int detectAndMarkAnomaly();

    DeltaPhaseFilter filters[5] = {DeltaPhaseFilter(0), DeltaPhaseFilter(1), DeltaPhaseFilter(2),
                                   DeltaPhaseFilter(3), DeltaPhaseFilter(4)};
    Matrix3 filteredDelta{5, 1, false};
    double residualThreshold = 3.0;  // whitened
    bool filterState = false;

  protected:
    void condition() override;
    bool update(Matrix3 const& x, Vect3d& dp) override;
    void finalize() override {}
    void applyChange(Matrix3 const& delta) override;
};

// Least squares in north, east, up with a prior on the five unknowns from the second epoch on.
class LocalDeltaPhaseProcessor : public Processor {
  public:
    LocalDeltaPhaseProcessor();

    Matrix3 prior{5, 1, false};
    Matrix3 priorWeights{9, 9, false};  // diagonal of the prior's weights in its leading 5 x 5
    double previousClock = 0.0;
    double clockJump = 0.0;

  protected:
    void condition() override;
    bool localRows() const override { return true; }
    // Takes the north-east-up change x[2..4]; false beyond the displacement limit.
    bool takeLocal(Matrix3 const& x);
    // The change of a removal is north, east, up as well.
    void applyChange(Matrix3 const& delta) override;

    bool priorAdded = false;
};

// Least squares in north, east, up with a 9-state Kalman filter's prediction as prior.
class VelocityProcessorFilter2 : public LocalDeltaPhaseProcessor {
  public:
    VelocityProcessorFilter2();

    void reset() override;
    bool initialize() override;
    bool estimate() override;
    virtual bool initFilterState() { return filterState; }

    Vect3d filterLSMSolution(Matrix3& N);
    double getResidual(Matrix3 const& A, int row, double y) const;
    int detectAndMarkAnomaly();

    SequentialKalmanFilter filter{9};
    PVZingerModel axis[3];
    PVZingerModel clockModel;
    bool filterState = false;
    bool useFilter = true;

  protected:
    bool adjust(mm::InterfaceAbstract& i, int j) override;
    int minDegreesOfFreedom() const override { return 0; }
    bool update(Matrix3 const& x, Vect3d& dp) override;
    void finalize() override;
    void removeSolutionTerms(mm::InterfaceAbstract& i, int j) override;
    void applyChange(Matrix3 const& delta) override;

  private:
    int iteration = 0;
};

// Least squares in north, east, up with residual screening and the previous solution as weak prior.
class VelocityProcessorAdaptive : public LocalDeltaPhaseProcessor {
  public:
    VelocityProcessorAdaptive();

    bool initialize() override;
    bool estimate() override;
    bool hasAnomaly() override;

    // Screens the residuals against half a cycle of motion per second; returns the measurements kept.
    int calcValideMeas(mm::MeasurementIterator& it, double jump);

    double previousValues[5] = {};
    bool dropWindUp = false;
    bool dropVertical = false;

  protected:
    Vect3d geometryPosition() const override { return solution->position + solution->dPos; }
    void beginIteration() override;
    bool update(Matrix3 const& x, Vect3d& dp) override;
    void finalize() override;
};

// A 12-state Kalman filter in place of the least squares, with its own global test and removal.
class VelocityProcessorWithKFFilter : public Processor {
  public:
    VelocityProcessorWithKFFilter();

    void reset() override;
    bool initialize() override;
    bool estimate() override;
    bool hasAnomaly() override;
    bool detectAndRemoveAnomalies() override;

    double varianceFactor = 1.0;
    double lastSumResidualSquares = 0.0;
    double previousClock = 0.0;
    double clockJump = 0.0;
    SequentialKalmanFilter filter{12};
    SequentialKalmanFilter backup{12};
    PVAZingerModel motion;
    PVModel clockModel;
    SequentialKalmanFilter::Updater updater{12};
    bool estimated = false;

  protected:
    bool update(Matrix3 const&, Vect3d&) override { return false; }

  private:
    void resetCovariance();
    void takeStates();
};

}  // namespace catchers
