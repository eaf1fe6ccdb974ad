/*
 * Holds position seeds from several sources and turns them into whitened constraint rows for a
 * starting filter. An importSeeding call stores a position with its accuracy and raises vflg; a
 * successful apply writes A and b relative to the caller's position and lowers vflg again.
 * Seeding::apply goes through the member pointer seed: normally to the user and external seeds,
 * but for the one call after getReadyForReset to the static or kinematic source. The static source
 * keeps a ready information factor, while the kinematic one carries a filter forward and whitens
 * its covariance at apply.
 */
#include "ztk/main/ztk/task/ztk_Seeding.h"

#include <cmath>

#include "ztk/main/ztk/task/TaskTime.h"

namespace {

// Seconds from t0 to t, across midnight; the times may be epoch words of the week, which wrap at a week.
double secondsSince(long t0, long t) {
    long d = pppTask::timeOfDay(t) - pppTask::timeOfDay(t0);
    // From 86399000 to 1000 the raw difference is -86398000; adding a day gives 2000 ms, so 2 s.
    // Smaller negative differences stay negative, so a slightly earlier t is not taken for almost
    // a day later.
    if (d < -43200000) {
        d += pppTask::DAY_MS;
    }
    return 0.001 * static_cast<double>(d);
}

void prepare(Matrix3& M) {
    M.contiguousReset(0, 0);
    M.reset(M.maxNRow, M.maxNCol);
}

double length(Vect3d const& d) {
    return std::sqrt(d * d);
}

// A gets `rows` rows (its columns kept, all zero) with `block` in columns 1.. ; b gets rows x 1.
void constraint(Matrix3& A, Matrix3& b, Matrix3 const& block, int rows) {
    // Columns beyond the constrained states stay zero, so a wider state vector is left free there;
    // a narrower A is widened to hold the clock column plus the block.
    A.reset(rows, A.nCol < 1 + rows ? 1 + rows : A.nCol);
    b.reset(rows, 1);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < rows; ++j) {
            A(i, 1 + j) = block(i, j);
        }
    }
}

}  // namespace

// ---- static ----

SeedingStatic::SeedingStatic() {
    prepare(covariation);
    memory = covariation.memory();
}

void SeedingStatic::reset() {
    vflg = false;
    time = 0;
    position = Vect3d(0, 0, 0);
    tropo = 0.0;
    covariation.reset(4, 4);
}

void SeedingStatic::importCovariation(Matrix3 const& cov) {
    covariation.reset(4, 4);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            covariation(i, j) = cov(i, j);
        }
    }
    // From here on the member holds the information factor, not the covariance, so the accuracy
    // check below has to read cov.
    mtx::covariationToCholesskyInformation(covariation);
    // Never taken as more accurate than 0.15 m 3-D.
    const double s = std::sqrt(cov(0, 0) + cov(1, 1) + cov(2, 2));
    if (s < 0.15) {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // The factor goes with 1/sigma, so shrinking it enlarges the sigmas: s = 0.05
                // scales by 1/3 and triples them to 0.15 m. The troposphere is loosened by the
                // same ratio.
                covariation(i, j) *= s / 0.15;
            }
        }
    }
}

bool SeedingStatic::importSeeding(long t, Vect3d const& p, double tr, Matrix3 const& cov) {
    if (cov.nRow != 4 || cov.nCol != 4) {
        // A covariance of the wrong shape also drops the seed held before.
        vflg = false;
        return false;
    }
    time = static_cast<int32_t>(t);
    position = p;
    tropo = tr;
    importCovariation(cov);
    vflg = true;
    return true;
}

bool SeedingStatic::importSeeding(long t, Matrix3 const& state, Matrix3 const& cov) {
    // Row 3 of state is not read.
    return importSeeding(t, Vect3d(state(0, 0), state(1, 0), state(2, 0)), state(4, 0), cov);
}

void SeedingStatic::makeRhs(Vect3d const& d, Matrix3& b) const {
    // The position enters as a difference from the caller's position, the troposphere as its full
    // value, so state 4 must be the whole troposphere term and not a correction.
    const double v[4] = {d.x, d.y, d.z, tropo};
    b.reset(4, 1);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            b(i, 0) += covariation(i, j) * v[j];
        }
    }
}

bool SeedingStatic::apply(long t, Vect3d const& p, Matrix3& A, Matrix3& b) {
    if (!vflg) {
        return false;
    }
    const Vect3d d = position - p;
    // A refusal keeps vflg, so the same seed can still serve a later call that is close enough in
    // place and time.
    if (length(d) > 5.0 || secondsSince(time, t) > 30.0) {
        return false;
    }
    constraint(A, b, covariation, 4);
    makeRhs(d, b);
    vflg = false;
    return true;
}

// ---- kinematic ----

SeedingKinematic::SeedingKinematic() {
    zingerModel.setDynamics(10.0, 3.0);
    prepare(H);
    prepare(Y);
    reset();
    memory = H.memory() + Y.memory() + filter.memory;
}

void SeedingKinematic::reset() {
    vflg = false;
    counter = 0;
    filter.reset(10, 100500.0);
    filter.restrict(4);
}

// States are position 0..2, troposphere 3, velocity 4..6 and acceleration 7..9; the y axis, for
// example, uses 1, 5 and 8. The troposphere has no dynamics, only a variance growing by 0.01 per
// second.
void SeedingKinematic::predict(double dt) {
    zingerModel.initialize(dt);
    for (int k = 0; k < 3; ++k) {
        zingerModel.index[0] = k;
        zingerModel.index[1] = 4 + k;
        zingerModel.index[2] = 7 + k;
        zingerModel.predict(filter.x, filter.P);
    }
    filter.P(3, 3) += 0.01 * dt;
}

bool SeedingKinematic::whiten() {
    if (!H.cholUL()) {
        return false;
    }
    // Y needs the factor itself, so it is solved before H is inverted in place.
    H.bwSubs(Y);
    mtx::zerosTriL(H);
    return H.invertTriU();
}

bool SeedingKinematic::importSeeding(long t, Vect3d const& p, double tropo, Matrix3 const& cov) {
    if (counter > 0) {
        // The step is measured from the previous seed, so it must come before time is overwritten.
        predict(secondsSince(time, t));
    } else {
        filter.reset(10, 100.0);  // 10000 I
        filter.restrict(4);
        filter.x(0, 0) = p.x;
        filter.x(1, 0) = p.y;
        filter.x(2, 0) = p.z;
    }
    time = static_cast<int32_t>(t);
    Y.reset(4, 1);
    Y(0, 0) = p.x;
    Y(1, 0) = p.y;
    Y(2, 0) = p.z;
    Y(3, 0) = tropo;
    H.reset(4, 4);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            H(i, j) = cov(i, j);
        }
    }
    // If the covariance cannot be factored, the update is skipped and the reset or predicted state
    // stands as the seed.
    if (whiten()) {
        filter.update(H, Y);
    }
    vflg = true;
    ++counter;
    return true;
}

bool SeedingKinematic::apply(long t, Vect3d const& p, Matrix3& A, Matrix3& b) {
    if (!vflg) {
        return false;
    }
    const double dt = secondsSince(time, t);
    if (dt > 30.0) {
        return false;
    }
    // The prediction moves the filter to t, so time moves with it; otherwise the next step would
    // count this interval twice. This holds even if the distance check below refuses the seed.
    time = static_cast<int32_t>(t);
    predict(dt);
    const Vect3d d = Vect3d(filter.x(0, 0), filter.x(1, 0), filter.x(2, 0)) - p;
    if (length(d) > 5.0) {
        return false;
    }
    H.reset(4, 4);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            H(i, j) = filter.P(i, j);
        }
    }
    // Keeps the sum of the x and y variances at 0.16 or more. A sum of 0.04 multiplies the block
    // by 4 and so doubles the sigmas. Only the copy in H changes, not the filter's own P.
    const double tr = H(0, 0) + H(1, 1);
    if (tr < 0.16) {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                H(i, j) *= 0.16 / tr;
            }
        }
    }
    Y.reset(4, 1);
    Y(0, 0) = d.x;
    Y(1, 0) = d.y;
    Y(2, 0) = d.z;
    Y(3, 0) = filter.x(3, 0);
    // Whitening comes before constraint, so a failed factorization leaves A and b untouched.
    if (!whiten()) {
        return false;
    }
    constraint(A, b, H, 4);
    for (int i = 0; i < 4; ++i) {
        b(i, 0) = Y(i, 0);
    }
    vflg = false;
    return true;
}

// ---- external and user seeds ----

SeedingExtern::SeedingExtern() {
    prepare(covariation);
}

void SeedingExtern::importSeeding(long t, Vect3d const& p, Matrix3 const& cov) {
    time = static_cast<int32_t>(t);
    position = p;
    covariation.reset(3, 3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            covariation(i, j) = cov(i, j);
        }
    }
    mtx::covariationToCholesskyInformation(covariation);
    vflg = true;
}

void SeedingExtern::importSeeding(long t, Vect3d const& p, double sigma) {
    time = static_cast<int32_t>(t);
    position = p;
    covariation.reset(3, 3);
    // With sigma 2 each axis gets weight 0.5; the axes stay uncorrelated.
    const double w = sigma < 0.0 ? 1.0 / 100000.0 : 1.0 / sigma;
    for (int i = 0; i < 3; ++i) {
        covariation(i, i) = w;
    }
    vflg = true;
}

// Neither age nor distance is checked, unlike in the engine's own sources.
bool SeedingExtern::apply(long, Vect3d const& p, Matrix3& A, Matrix3& b) {
    if (!vflg) {
        return false;
    }
    const Vect3d d = position - p;
    const double v[3] = {d.x, d.y, d.z};
    constraint(A, b, covariation, 3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Adds onto the zeros that constraint has just put into b.
            b(i, 0) += covariation(i, j) * v[j];
        }
    }
    vflg = false;
    return true;
}

void SeedingFromUser::importSeeding(Vect3d const& p, double a) {
    position = p;
    // A known position without a usable accuracy would weigh infinitely.
    accuracy = std::isfinite(a) && a > 0.0 ? a : 0.01;
    vflg = true;
}

bool SeedingFromUser::apply(long, Vect3d const& p, Matrix3& A, Matrix3& b) {
    if (!vflg) {
        return false;
    }
    // An accuracy of 0.01 gives weight 100, so an offset of 0.5 m becomes 50 in b.
    const double w = 1.0 / accuracy;
    const Vect3d d = position - p;
    A.reset(3, A.nCol < 4 ? 4 : A.nCol);
    b.reset(3, 1);
    const double v[3] = {d.x, d.y, d.z};
    for (int i = 0; i < 3; ++i) {
        A(i, 1 + i) = w;
        b(i, 0) = w * v[i];
    }
    vflg = false;
    return true;
}

// ---- the store ----

Seeding::Seeding() {
    memory = seedStatic.memory + seedKinematic.memory;
}

void Seeding::getReadyForReset(bool kinematic) {
    seeder_ = kinematic ? static_cast<SeedingAbstract*>(&seedKinematic) : &seedStatic;
    seed = &Seeding::onResetSeed;
}

bool Seeding::onResetSeed(long time, Vect3d const& position, Matrix3& A, Matrix3& b) {
    // Switched back before the source is asked, so the arming covers one call even when the source
    // refuses; the user and external seeds are not tried in that call.
    seed = &Seeding::defaultSeed;
    return seeder_ && seeder_->apply(time, position, A, b);
}

bool Seeding::defaultSeed(long time, Vect3d const& position, Matrix3& A, Matrix3& b) {
    // The user's seed goes first. An external seed waiting beside it stays valid for a later call.
    if (seedFromUser.vflg) {
        return seedFromUser.apply(time, position, A, b);
    }
    if (seedExtern.vflg) {
        return seedExtern.apply(time, position, A, b);
    }
    return false;
}

void Seeding::fullReset() {
    seedExtern.vflg = false;
    seedFromUser.vflg = false;
    seedKinematic.reset();
    seedStatic.reset();
}

void Seeding::invalidSolution() {
    // Besides dropping the seeds, this zeroes the kinematic counter, so the next import restarts
    // that filter instead of predicting from the bad solution.
    seedStatic.reset();
    seedKinematic.reset();
}
