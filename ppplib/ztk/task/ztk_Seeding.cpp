/*
 * Turns position knowledge from four sources into whitened pseudo-observation rows for a position
 * solver. A source is armed by its importSeeding, which sets vflg; its apply writes H and Y
 * relative to the position passed in and disarms the source once the rows are delivered. Seeding
 * picks the source through a member function pointer: getReadyForReset selects the saved seed for
 * one call, after which the user's and external seeds take over.
 */
#include "ztk/task/ztk_Seeding.h"

#include <cmath>

#include "mtx/Matrix/routines/covariation.h"
#include "mtx/Matrix/routines/multReplace.h"

namespace ztk {

namespace {
constexpr std::int64_t kWeek = 604800000;
constexpr std::int64_t kHalfWeek = 302400000;
constexpr double kMinPositionVariance = 0.15;  // m^2, summed over the three axes
constexpr double kMinKinematicVariance = 0.16;  // m^2, P00 + P11
constexpr double kTropoRandomWalk = 0.01;       // m^2/s
constexpr double kInitialVariance = 10000.0;

double seedDistance(const phx::PosXYZ& a, const phx::PosXYZ& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}
}  // namespace

// now = 1000 and then = 604799000 differ by -604798000 ms; adding a week leaves 2000 ms, so the
// age is 2 s across the week change. A then later than now gives a negative age.
double SeedingAbstract::age(Time now, Time then) {
    std::int64_t d = now - then;
    if (d < -kHalfWeek) d += kWeek;
    if (d > kHalfWeek) d -= kWeek;
    return static_cast<double>(d) * 0.001;
}

// Static seed.

SeedingStatic::SeedingStatic() : covariation(4, 4) {}

void SeedingStatic::reset() {
    vflg = false;
    position = phx::PosXYZ();
    tropo = 0.0;
    covariation.reset(4, 4);
}

void SeedingStatic::importCovariation(const mtx::MatrixC& cov) {
    covariation = cov;
}

bool SeedingStatic::importSeeding(Time t, const phx::PosXYZ& pos, double tropoDelay, const mtx::MatrixC& cov) {
    if (cov.numRows() != 4 || cov.numCols() != 4) {
        vflg = false;
        return false;
    }
    time = t;
    position = pos;
    tropo = tropoDelay;
    importCovariation(cov);
    // A covariance that is not positive definite gives no usable rows: the seed is not armed.
    if (!mtx::routines::covariationToCholesskyInformation(covariation)) {
        vflg = false;
        return false;
    }
    const double trace = cov(0, 0) + cov(1, 1) + cov(2, 2);
    if (trace < kMinPositionVariance) covariation.scale(trace / kMinPositionVariance);
    vflg = true;
    return true;
}

bool SeedingStatic::importSeeding(Time t, const mtx::SliceC& x, const mtx::MatrixC& cov) {
    return importSeeding(t, phx::PosXYZ(x(0), x(1), x(2)), x(4), cov);
}

// The residual goes through the same factor that fills H, so the rows keep unit variance.
void SeedingStatic::makeRhs(const phx::VecXYZ& v, mtx::SliceR& Y) const {
    Y.redim(4);
    Y(0) = v.x;
    Y(1) = v.y;
    Y(2) = v.z;
    Y(3) = tropo;
    mtx::leftMultWithReplace(Y, covariation);
}

bool SeedingStatic::apply(Time t, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) {
    if (!vflg) return false;
    // A refusal leaves vflg set, so the seed can still serve a later call that is close enough and
    // in time.
    if (seedDistance(position, pos) > maxDistance) return false;
    if (age(t, time) > maxAge) return false;
    makeRhs(phx::VecXYZ(position.x - pos.x, position.y - pos.y, position.z - pos.z), Y);
    H.redim(4, H.numCols());
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) H(r, iPos + c) = covariation(r, c);
    }
    vflg = false;
    return true;
}

// Kinematic seed.

SeedingKinematic::SeedingKinematic() : H(4, 4), Y(4), filter(numFilterVariables) {
    zingerModel.correlationTime = 10.0;
    zingerModel.noiseRate = 3.0;
    filter.reset(4);
}

// Axis k owns the states k, 4 + k and 7 + k, for example 1, 5 and 8 for the second axis. State 3,
// the troposphere delay, only gains variance: 0.1 m^2 over 10 s.
void SeedingKinematic::predict(Time t) {
    const double dt = age(t, time);
    zingerModel.withTimeStep(dt);
    for (int k = 0; k < 3; ++k) {
        zingerModel.index1 = k;
        zingerModel.index2 = 4 + k;
        zingerModel.index3 = 7 + k;
        zingerModel.predict(filter);
    }
    filter.P(3, 3) += kTropoRandomWalk * dt;
}

bool SeedingKinematic::importSeeding(Time t, const phx::PosXYZ& pos, double tropo, const mtx::MatrixR& cov) {
    H.reset(1, 1);
    Y.redim(4);
    // The first fix starts the filter at its position with a wide variance, so the update below
    // follows it closely; later fixes first carry the state to their own time.
    if (counter == 0) {
        filter.reset(numFilterVariables);
        filter.x(0) = pos.x;
        filter.x(1) = pos.y;
        filter.x(2) = pos.z;
        filter.P.diag().fill(kInitialVariance);
    } else {
        predict(t);
    }
    // The state now stands at t, so time has to follow even if the update fails; otherwise the
    // next predict would count this interval twice.
    time = t;
    Y(0) = pos.x;
    Y(1) = pos.y;
    Y(2) = pos.z;
    Y(3) = tropo;
    H = cov;
    // A covariance that cannot be whitened gives no rows; the prediction stands.
    if (!mtx::routines::covariationToCholesskyInformation(H, Y)) return false;
    for (int r = 0; r < H.numRows(); ++r) filter.update(H.row(r), Y(r));
    vflg = true;
    // Rises only after a successful update, so a failed first fix makes the next import start
    // over.
    ++counter;
    return true;
}

bool SeedingKinematic::apply(Time t, const phx::PosXYZ& pos, mtx::MatrixR& Hout, mtx::SliceR& Yout) {
    if (!vflg) return false;
    if (age(t, time) > maxAge) return false;
    predict(t);
    // The filter has moved to t even if the seed is refused below.
    time = t;
    const phx::PosXYZ predicted(filter.x(0), filter.x(1), filter.x(2));
    if (seedDistance(predicted, pos) > maxDistance) return false;
    H = filter.P.block(0, 4, 0, 4);
    Y.redim(4);
    Y(0) = predicted.x - pos.x;
    Y(1) = predicted.y - pos.y;
    Y(2) = predicted.z - pos.z;
    Y(3) = filter.x(3);
    const double horizontal = filter.P(0, 0) + filter.P(1, 1);
    // H is still a covariance here, so the floor multiplies it: a horizontal variance of 0.08
    // scales the whole block by 2. After the conversion below this would no longer hold.
    if (horizontal < kMinKinematicVariance) H.scale(kMinKinematicVariance / horizontal);
    if (!mtx::routines::covariationToCholesskyInformation(H, Y)) return false;
    Yout.redim(4);
    Hout.redim(4, Hout.numCols());
    // Clears the clock column and the other states the seed says nothing about.
    Hout.fill(0.0);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) Hout(r, iPos + c) = H(r, c);
        Yout(r) = Y(r);
    }
    vflg = false;
    return true;
}

// User seed.

void SeedingFromUser::importSeeding(const phx::PosXYZ& pos, double acc) {
    position = pos;
    // 250 cm becomes 2.5 m, and apply then weights each axis by 0.4.
    accuracy = acc * 0.01;
    vflg = true;
}

bool SeedingFromUser::apply(Time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) {
    if (!vflg) return false;
    // Used or refused, a user's seed is spent.
    vflg = false;
    if (seedDistance(position, pos) > maxDistance) return false;
    const double w = 1.0 / accuracy;
    Y.redim(3);
    H.redim(3, H.numCols());
    H.fill(0.0);
    Y(0) = (position.x - pos.x) * w;
    Y(1) = (position.y - pos.y) * w;
    Y(2) = (position.z - pos.z) * w;
    for (int i = 0; i < 3; ++i) H(i, iPos + i) = w;
    return true;
}

// External seed.

SeedingExtern::SeedingExtern() : covariation(3, 3) {}

void SeedingExtern::importSeeding(Time t, const phx::PosXYZ& pos, const mtx::MatrixR& cov) {
    time = t;
    position = pos;
    covariation = cov;
    vflg = mtx::routines::covariationToCholesskyInformation(covariation);
}

void SeedingExtern::importSeeding(Time t, const phx::PosXYZ& pos, double sigma) {
    time = t;
    position = pos;
    const double s = sigma < 0 ? 100000.0 : sigma;
    covariation.reset(3, 3);
    // The factor is written directly, sigma 2 giving 0.5 on the diagonal, so no conversion can
    // fail and the seed is armed at once.
    covariation.diag().fill(1.0 / s);
    vflg = true;
}

bool SeedingExtern::apply(Time, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) {
    // Neither distance nor age is checked for this source.
    if (!vflg) return false;
    Y.redim(3);
    H.redim(3, H.numCols());
    Y(0) = position.x - pos.x;
    Y(1) = position.y - pos.y;
    Y(2) = position.z - pos.z;
    mtx::leftMultWithReplace(Y, covariation);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) H(r, iPos + c) = covariation(r, c);
    }
    vflg = false;
    return true;
}

// Combination.

bool Seeding::apply(Time t, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) {
    if (!vflg) return false;
    ++counter;
    return (this->*seed)(t, pos, H, Y);
}

void Seeding::getReadyForReset(bool kinematic) {
    counter = 0;
    // Set together with onResetSeed, which dereferences seeder_ and would otherwise meet its
    // initial null pointer.
    seeder_ = kinematic ? static_cast<SeedingAbstract*>(&seedKinematic) : &seedStatic;
    seed = &Seeding::onResetSeed;
    vflg = true;
}

bool Seeding::onResetSeed(Time t, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) {
    // Switching before the call gives the saved seed a single try: even if it refuses, the next
    // call goes to defaultSeed.
    seed = &Seeding::defaultSeed;
    return seeder_->apply(t, pos, H, Y);
}

bool Seeding::defaultSeed(Time t, const phx::PosXYZ& pos, mtx::MatrixR& H, mtx::SliceR& Y) {
    // A user's seed that refuses falls through to the external one in the same call.
    if (seedFromUser.vflg && seedFromUser.apply(t, pos, H, Y)) return true;
    if (seedExtern.vflg) return seedExtern.apply(t, pos, H, Y);
    return false;
}

}  // namespace ztk
