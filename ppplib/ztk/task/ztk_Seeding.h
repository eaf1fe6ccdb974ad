#pragma once

#include <cstdint>

#include "mtx/KalmanFilter/KalmanFilter.h"
#include "mtx/Matrix/containers/Matrix.h"
#include "phx/3d/phx_types.h"

namespace ztk {

using MillisecondsOfWeek = std::int64_t;

// A seed: pseudo-observations written as whitened rows of H (state columns: 0 clock, 1..3 position,
// 4 troposphere) and Y, to be used with unit variance.
class SeedingAbstract {
public:
    using Time = MillisecondsOfWeek;
    using Ator = utx::allocation::SlowMemory<utx::any_ator>;

    virtual ~SeedingAbstract() = default;
    virtual bool apply(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) = 0;
    bool operator()(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) {
        return apply(time, pos, H, Y);
    }

    // Seconds from then to now, the difference wrapped into half a week.
    static double age(Time now, Time then);

    static constexpr double maxDistance = 5.0;  // m
    static constexpr double maxAge = 30.0;      // s
};

// A position, troposphere and covariance kept from an earlier run.
class SeedingStatic : public SeedingAbstract {
public:
    enum IVariables { iPos = 1, iTropo = 4, numVariables = 4 };

    SeedingStatic();
    bool apply(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) override;
    bool importSeeding(Time t, const phx::PosXYZ& pos, double tropo, const mtx::MatrixC& cov);
    // Position from x(0..2), troposphere from x(4).
    bool importSeeding(Time t, const mtx::SliceC& x, const mtx::MatrixC& cov);
    void reset();

    mtx::Matrix covariation;  // information factor
    bool vflg = false;
    Time time = -1;
    phx::PosXYZ position;
    double tropo = 0.0;

private:
    void importCovariation(const mtx::MatrixC& cov);
    void makeRhs(const phx::VecXYZ& v, mtx::SliceR& Y) const;
};

// A small filter following imported fixes, predicted to the requested time.
class SeedingKinematic : public SeedingAbstract {
public:
    enum IVariables { iPos = 1, iTropo = 4, numVariables = 4, numFilterVariables = 10 };

    SeedingKinematic();
    bool apply(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) override;
    bool importSeeding(Time t, const phx::PosXYZ& pos, double tropo, const mtx::MatrixR& cov);

    Time time = -1;
    mtx::kalman::GaussMarkov<3> zingerModel;
    mtx::Matrix H;
    mtx::Slice Y;
    mtx::kalman::KalmanFilterA<Ator> filter;
    bool vflg = false;
    int counter = 0;

private:
    void predict(Time t);
};

// A typed-in position with its accuracy.
class SeedingFromUser : public SeedingAbstract {
public:
    enum IVariables { iPos = 1, numVariables = 3 };

    bool apply(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) override;
    // The accuracy is given in centimetres.
    void importSeeding(const phx::PosXYZ& pos, double accuracy);

    bool vflg = false;
    Time time = -1;
    phx::PosXYZ position;
    double accuracy = 1e10;  // m
};

// A position from an outside source with a covariance or one sigma.
class SeedingExtern : public SeedingAbstract {
public:
    enum IVariables { iPos = 1, numVariables = 3 };

    SeedingExtern();
    bool apply(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) override;
    void importSeeding(Time t, const phx::PosXYZ& pos, const mtx::MatrixR& cov);
    // A negative sigma counts as 100 km.
    void importSeeding(Time t, const phx::PosXYZ& pos, double sigma);

    bool vflg = false;
    Time time = 604799999;
    mtx::Matrix covariation;
    phx::PosXYZ position;
};

// The four sources combined: after a reset the saved (static or kinematic) seed once, otherwise the
// user's seed, else the external one.
class Seeding : public SeedingAbstract {
public:
    using SeedFunction = bool (Seeding::*)(Time, const phx::PosXYZ&, mtx::MatrixR&, mtx::SliceR&);

    Seeding() = default;
    bool apply(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) override;
    void getReadyForReset(bool kinematic);

    SeedingStatic seedStatic;
    SeedingKinematic seedKinematic;
    SeedingFromUser seedFromUser;
    SeedingExtern seedExtern;
    bool vflg = true;
    int counter = 0;
    SeedingAbstract* seeder_ = nullptr;
    SeedFunction seed = &Seeding::defaultSeed;

private:
    bool defaultSeed(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y);
    bool onResetSeed(Time time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y);
};

}  // namespace ztk
