#pragma once

#include "filters/DynamicModels.h"
#include "filters/SequentialKalmanFilter.h"
#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"

// Prior information on the receiver position (and troposphere) for a restarting float filter, delivered
// once as whitened constraints A x = b (unit variance per row) on the filter's states: column 0 the clock
// (never constrained), 1..3 the position correction, 4 the troposphere.
class SeedingAbstract {
  public:
    virtual ~SeedingAbstract() = default;
    // time: ms of day; position: ECEF m. True when a seed was given (a source gives it at most once).
    virtual bool apply(long time, Vect3d const& position, Matrix3& A, Matrix3& b) = 0;
};

// The engine's own last solution, for a static receiver.
class SeedingStatic final : public SeedingAbstract {
  public:
    SeedingStatic();
    bool apply(long time, Vect3d const& position, Matrix3& A, Matrix3& b) override;
    bool importSeeding(long time, Vect3d const& position, double tropo, Matrix3 const& cov);
    // Position from rows 0..2 of state, troposphere from row 4.
    bool importSeeding(long time, Matrix3 const& state, Matrix3 const& cov);
    void importCovariation(Matrix3 const& cov);
    void makeRhs(Vect3d const& d, Matrix3& b) const;
    void reset();

    int memory = 0;
    Matrix3 covariation{4, 4, false};
    bool vflg = false;
    int32_t time = 0;
    Vect3d position;
    double tropo = 0.0;
};

// The last solutions carried forward by a position-velocity-acceleration filter, for a moving receiver.
class SeedingKinematic final : public SeedingAbstract {
  public:
    struct ExternStore {
        bool vflg = false;
        int32_t time = 0;
        int32_t epochCounter = 0;
        Matrix3 covariance{10, 10, false};
        Matrix3 state{10, 1, false};
        int size = 0;
        int restrictBegin = 0, restrictEnd = 0;
    };

    SeedingKinematic();
    bool apply(long time, Vect3d const& position, Matrix3& A, Matrix3& b) override;
    bool importSeeding(long time, Vect3d const& position, double tropo, Matrix3 const& cov);
    void reset();

    int memory = 0;
    int32_t time = 0;
    PVAZingerModel zingerModel;
    Matrix3 H{4, 10, false};
    Matrix3 Y{4, 1, false};
    SequentialKalmanFilter filter{10};
    bool vflg = false;
    int counter = 0;

  private:
    void predict(double dt);
    // H := U^-1 of the factor of the 4 x 4 covariance in H, Y := U^-1 Y.
    bool whiten();
};

// A position given by another source with its information factor.
class SeedingExtern final : public SeedingAbstract {
  public:
    SeedingExtern();
    bool apply(long time, Vect3d const& position, Matrix3& A, Matrix3& b) override;
    void importSeeding(long time, Vect3d const& position, Matrix3 const& cov);
    // sigma < 0: weight 1e-5 per metre.
    void importSeeding(long time, Vect3d const& position, double sigma);

    bool vflg = false;
    int32_t time = -1;
    Matrix3 covariation{3, 3, false};
    Vect3d position;
};

// A position the user gives, with its accuracy.
class SeedingFromUser final : public SeedingAbstract {
  public:
    bool apply(long time, Vect3d const& position, Matrix3& A, Matrix3& b) override;
    // An accuracy that is not a positive finite number is taken as 0.01 m.
    void importSeeding(Vect3d const& position, double accuracy);

    bool vflg = false;
    int32_t time = 0;
    Vect3d position;
    double accuracy = 1e10;
};

// All seed sources of one engine: the user's and another source's seeds serve any start; a soft reset arms
// the static or the kinematic source for the next start only.
class Seeding final : public SeedingAbstract {
  public:
    Seeding();
    bool apply(long time, Vect3d const& position, Matrix3& A, Matrix3& b) override {
        return (this->*seed)(time, position, A, b);
    }
    void getReadyForReset(bool kinematic);
    bool onResetSeed(long time, Vect3d const& position, Matrix3& A, Matrix3& b);
    bool defaultSeed(long time, Vect3d const& position, Matrix3& A, Matrix3& b);
    void fullReset();
    // After an invalid solution: the own sources are dropped, the user's and the external seed stay.
    void invalidSolution();

    int memory = 0;
    SeedingStatic seedStatic;
    SeedingKinematic seedKinematic;
    SeedingFromUser seedFromUser;
    SeedingExtern seedExtern;
    SeedingAbstract* seeder_ = nullptr;
    bool (Seeding::*seed)(long, Vect3d const&, Matrix3&, Matrix3&) = &Seeding::defaultSeed;
};
