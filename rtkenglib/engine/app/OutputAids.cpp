/*
 * Steadies positions around the engine output with a ring of past epochs, a position smoother, a
 * held fixed position that seeds later epochs, and a height filter. The smoother predicts with an
 * external increment and corrects with the measured position; filtringRtkPos decides whether an
 * epoch is smoothed, extrapolated or passed through. ExtraSeed::update anchors the seed on a fixed
 * output and carries it forward with aid increments, and predict hands it to the rover state while
 * it is young enough.
 */
#include "app/OutputAids.h"

#include <algorithm>
#include <cmath>

#include "core/DayTime.h"
#include "core/EpochData.h"

RecStateBuf::RecStateBuf(int count) : storage(new RecState[count > 0 ? count : 1]), capacity(count > 0 ? count : 1) {}

void RecStateBuf::insert(const RecState& epoch) {
    if (++lastIndex == capacity) {
        lastIndex = 0;
        full = true;
    }
    storage[lastIndex] = epoch;
}

// Goes from newest to oldest, so the newest of several epochs with equal time wins. The pointer
// leads into the ring, where a later insert can overwrite the epoch.
RecState* RecStateBuf::search(int timeMs) {
    if (empty())
        return nullptr;
    int i = lastIndex;
    for (int n = full ? capacity : lastIndex + 1; n > 0; --n) {
        if (storage[i].msOfDay == timeMs)
            return &storage[i];
        if (--i < 0)
            i = capacity - 1;
    }
    return nullptr;
}

// Lower bounds on the variance, matching sigmas of 0.1, 0.03 and 0.5, which keep the gain from
// fading away.
double FilterSA::getLim(const TYPES::SolutionType& type) {
    switch (type) {
        case TYPES::SolCode:
        case TYPES::SolFloat:
            return 0.01;
        case TYPES::SolFixed:
            return 0.0009;
        default:
            return 0.25;
    }
}

double FilterSA::reinit(const Vect3d& measured, int type, double s) {
    diffCount = nonDiffCount = corrCount = 0;
    corrected = restart = false;
    position = measured;
    lastType = type;
    variance = s * s;
    sigma = s;
    initialized = true;
    return s;
}

double FilterSA::update(const Vect3d& measured, const Vect3d& increment, TYPES::SolutionType type, double s,
                        double incrementSigma) {
    double c = s * s;
    if (type < TYPES::SolCode) {
        nonDiffCount = static_cast<uint8_t>(std::min<int>(nonDiffCount + 1, maxNonDiff));
        // After three differential epochs, the fourth non-differential one in a row trips
        // diffCount < nonDiffCount, if the caps allow it. The estimate then stays untouched until
        // a differential epoch restarts it.
        if (restart || !initialized || diffCount < nonDiffCount || lastType == TYPES::SolFixed) {
            restart = true;
            return s;
        }
    } else {
        nonDiffCount = 0;
        diffCount = static_cast<uint8_t>(std::min<int>(diffCount + 1, maxDiff));
        // Entering or leaving the fixed state restarts from the measurement instead of blending
        // two accuracy levels.
        const bool sameKind = (type == TYPES::SolFixed) == (lastType == TYPES::SolFixed);
        if (!initialized || restart || !sameKind)
            return reinit(measured, type, s);
    }
    lastType = type;
    const double h = variance + incrementSigma * incrementSigma;
    double r = h + c;
    const Vect3d v = measured - (position + increment);
    const double v2 = v * v;
    // Beyond three sigma the measurement gets a sigma of 3.5 times the miss, which holds the gain
    // under 1 percent. Once corrCount reaches maxCorr the test is skipped, so a lasting move is
    // finally accepted.
    if (9.0 * r < v2 && diffCount >= maxDiff && corrCount < maxCorr) {
        c = 12.25 * v2;
        corrected = true;
        ++corrCount;
        r = h + c;
    } else {
        corrected = false;
        corrCount = 0;
    }
    const double k = h / r;
    position += increment;
    position += Vect3d(k * v.x, k * v.y, k * v.z);
    // k * c is the variance after blending: h = 0.01 and c = 0.03 give k = 0.25 and 0.0075, which
    // a float solution raises to 0.01.
    variance = std::max(k * c, getLim(type));
    sigma = std::sqrt(variance);
    return sigma;
}

void FilterSA::Init(const Vect3d& p, TYPES::SolutionType type, double s) {
    restart = true;
    if (type >= TYPES::SolCode)
        reinit(p, type, s);
}

void FilterSA::clean() {
    initialized = false;
    diffCount = nonDiffCount = corrCount = 0;
    variance = 0.0;
    lastType = 0;
    corrected = false;
}

// The stored position does not move, so the next increment must again start at the last filtered
// epoch. Coasting after a down-weighted epoch uses up corrCount.
Vect3d FilterSA::extrapolateSmPos(const Vect3d& increment) {
    if (corrected)
        upDateNCorrEpochCounter();
    return position + increment;
}

void FilterSA::upDateEpochCounters(const TYPES::SolutionType& type) {
    if (type < TYPES::SolCode) {
        nonDiffCount = static_cast<uint8_t>(std::min<int>(nonDiffCount + 1, maxNonDiff));
    } else {
        nonDiffCount = 0;
        diffCount = static_cast<uint8_t>(std::min<int>(diffCount + 1, maxDiff));
    }
}

void FilterSA::upDateNCorrEpochCounter() { corrCount = static_cast<uint8_t>(std::min<int>(corrCount + 1, maxCorr)); }

double AdvFilterSA::filtringRtkPos(int ampMode, bool on, UserData::DataOut& out, const ExternPosData& ext, double x,
                                   int n) {
    if (ampMode != 0 || !on) {
        restart = true;
        return x;
    }
    restart = restart || !ext.fixed;
    // Without degrees of freedom the test value says nothing.
    const double e = n >= 1 ? std::sqrt(x / n) : 0.0;
    // Widens the increment's sigma when the fit is poor: x = 9 with n = 4 gives e = 1.5 and q = 6,
    // so 500 ms at pdop 2 yields 0.012.
    double q = std::max(4.0 * e, 1.0);
    double span = 0.0;
    if (out.status > 1) {
        if (!restart)
            span = 0.002 * ENGINE::elapsedOfDay(ext.time, ext.tag) * 0.001;
    } else if (!restart) {
        out.position = extrapolateSmPos(ext.increment);
        return x;
    }
    const double s = update(out.position, ext.increment, static_cast<TYPES::SolutionType>(out.status),
                            out.positionRms, span * ext.pdop * q);
    out.position = position;
    return s;
}

void ExtraSeed::reset() {
    lock.lock();
    seedTime = -1;
    seedVar = 0.0;
    seedAge = 0;
    seedPos = Vect3d();
    lock.unlock();
}

int ExtraSeed::getInc(Vect3d& inc, double& var, int from, int to, bool useImu) const {
    if (from == to) {
        inc = Vect3d();
        var = 0.0;
        return 1;
    }
    // `from` is the end and `to` the start. With from = 1000 and to = 2000, a forward-running
    // buffer stores the motion the other way round, so the times are swapped for the lookup and
    // the flag has the result negated.
    const bool inverted = incr::endsBefore(to, from);
    if (inverted && dpc != nullptr && !dpc->inverted())
        std::swap(from, to);
    if (imu != nullptr && useImu) {
        XMInertialIncrementsDataRtk r;
        if (imu->get(from, to, r, inverted)) {
            inc = incr::position(r);
            var = static_cast<double>(r.posCov[0]) + r.posCov[4] + r.posCov[8];
            return 1;
        }
    }
    if (dpc != nullptr) {
        DpcIncr r;
        if (dpc->get(from, to, r, inverted)) {
            inc = incr::position(r);
            var = r.var;
            return 1;
        }
    }
    return 0;
}

void ExtraSeed::update(const UserData::DataOut& out, const EngineParamsExtended& settings, bool seedFlag,
                       const Vect3d* offset) {
    if (!settings.extraSeedOn) {
        lock.lock();
        seedTime = -1;
        lock.unlock();
        return;
    }
    if (!seedFlag || !out.valid)
        return;
    const int t = out.epochData->epochTimeMs;
    lock.lock();
    if (out.status == TYPES::SolFixed) {
        seedPos = out.position;
        if (offset != nullptr)
            seedPos -= *offset;
        seedTime = t;
        seedAge = out.correctionAge;
        seedVar = out.covariance.trace(1, -1);
    } else if (seedTime != -1) {
        Vect3d inc;
        double var = 0.0;
        // When no aid covers the span, the seed stays at its old time and the next epoch tries the
        // longer span.
        if (getInc(inc, var, t, seedTime, settings.extraSeedUseImu)) {
            seedPos += inc;
            seedAge += ENGINE::elapsedOfDay(t, seedTime);
            seedTime = t;
            seedVar += var;
        }
    }
    lock.unlock();
}

void ExtraSeed::predict(RecState& rover, EngineParamsExtended& settings) {
    if (rover.pos.seeded || !settings.extraSeedOn)
        return;
    lock.lock();
    if (seedTime != -1) {
        const int d = ENGINE::elapsedOfDay(rover.msOfDay, seedTime);
        Vect3d inc;
        double var = 0.0;
        // A seed aged 2000 ms and predicted 3000 ms ahead just meets a limit of 5000. Past the
        // limit, or without an increment, it is dropped until the next fixed output.
        if (seedAge + d <= settings.extraSeedMaxAgeMs &&
            getInc(inc, var, rover.msOfDay, seedTime, settings.extraSeedUseImu)) {
            // The sigma is inflated tenfold: a summed variance of 0.0004 seeds with 0.2.
            rover.seed(seedPos + inc, 10.0 * std::sqrt(seedVar + var));
            settings.seedId = -1;
        } else {
            seedTime = -1;
        }
    }
    lock.unlock();
}

// Works in geodetic coordinates so that just the height is filtered; an epoch that is not fixed
// resets the filter.
void HeightFilterClient::update(const EngineParamsExtended& settings, int timeMs, bool fixed, Vect3d& pos) {
    if (!fixed || !settings.heightFilterOn) {
        reset();
        return;
    }
    Vect3d llh;
    pos.xyzllh(llh);
    llh.hgt = FilterHgt::update(llh.hgt, timeMs, settings.hgtMaxEpoch, settings.hgtMaxErr, settings.hgtMaxEpochAv,
                                settings.hgtMaxErrAv);
    llh.llhxyz(pos);
}
