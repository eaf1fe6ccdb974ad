/*
 * Selects single-difference states from a Bootstrapping, copies them into a compact filter,
 * searches the integers and writes the accepted or last candidate back. The bit set selected ties
 * the steps together: its j-th set bit is the source state of row j in filter, search.amb and the
 * candidate matrix. The order is from, run, meetCriterions, updateTo, and runIteration drives it.
 * The factorization overwrites filter.P, so each new run needs a fresh from.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/Lambda.h"

#include <cmath>
#include <limits>

#include "ztk/main/ztk/task/FixingProbabilities.h"

namespace pppTask {

namespace {

// Marks adop as not computed. A comparison with NaN is false, so meetCriterions rejects a problem
// that was never run.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// f(j, i) for the j-th set bit i, lowest first.
template <typename F>
void forEachBit(StateSet const& set, F f) {
    int j = 0;
    for (int w = 0; w < StateSet::WORDS; ++w) {
        unsigned long long bits = set.words[w];
        while (bits != 0) {
            const int b = __builtin_ctzll(bits);
            f(j++, w * StateSet::WORD_BITS + b);
            // Clears the lowest set bit, so a word 1010b yields f(0, 1) and then f(1, 3).
            bits &= bits - 1;
        }
    }
}

int bitCount(StateSet const& set) {
    int n = 0;
    for (auto w : set.words) {
        n += __builtin_popcountll(w);
    }
    return n;
}

}  // namespace

template <typename Set>
void copy(SequentialKalmanFilter& dst, SequentialKalmanFilter const& src, Set const& set) {
    // The reset sets the new size first; the nested walk then overwrites every state and
    // covariance element. With set {4, 7}, dst.P(0, 1) comes from src.P(4, 7).
    dst.reset(bitCount(set), 100500.0);
    forEachBit(set, [&](int j, int i) {
        dst.x(j, 0) = src.x(i, 0);
        forEachBit(set, [&](int k, int l) { dst.P(j, k) = src.P(i, l); });
    });
}
// The template body is visible only here, so another Set type needs its own instantiation or it
// will not link.
template void copy<StateSet>(SequentialKalmanFilter&, SequentialKalmanFilter const&, StateSet const&);

Lambda::Lambda() : filter(CAPACITY), search(CAPACITY, 2), adop(kNaN) {
    memory = filter.memory + search.memory;
}

int Lambda::count() const {
    return bitCount(selected);
}

void Lambda::from(Bootstrapping const& b) {
    from(b, StateSet());
}

void Lambda::from(Bootstrapping const& b, StateSet const& excluded) {
    selected.clear();
    int c = 0;
    for (int s = 0; s < 4; ++s) {
        // The map is cleared before the reference check, so a skipped system keeps an empty map
        // and no pairs of the previous epoch.
        systemMap[s] = systemMapSpare[s] = ztk::MapSatelliteToVariable{0, c, 0};
        Reference const& r = b.reference[s];
        if (r.slot == -1 || r.state == -1) {
            continue;
        }
        b.converted[s].forEach([&](int k, int v, int) {
            // The reference differenced with itself is no unknown, so it gets no row.
            if (k == r.slot || excluded.test(static_cast<unsigned>(v))) {
                return;
            }
            // Offsets count from the system's first compact state: if system 0 gave three, system
            // 1 starts at 3 and its first satellite has offset 0. Numbering follows visiting order
            // while copy follows rising state index, so states must rise from system to system for
            // the two to agree.
            systemMap[s].add(k, c - systemMap[s].firstVariable);
            selected.set(static_cast<unsigned>(v));
            ++c;
        });
    }
    // More ambiguities than the search holds: the attempt fails with nothing selected.
    if (c > CAPACITY) {
        selected.clear();
    }
    copy(filter, b.filter, selected);
    adop = kNaN;
}

int Lambda::run() {
    if (!selected.any()) {
        return 0;
    }
    Matrix3& R = filter.P;
    if (!mtx::covariationToCholesskyInformation(R)) {
        return 0;
    }
    const int n = R.nRow;
    double sumLog = 0.0;
    for (int j = 0; j < n; ++j) {
        sumLog += std::log(R(j, j));
    }
    // R is a triangular factor of the inverse covariance, so this is the determinant of the
    // covariance to the power 1/(2n), in cycles. Diagonals 10 and 40 give 1/sqrt(400) = 0.05.
    adop = std::exp(-sumLog / n);
    search.run(R, filter.x, -1);
    return 1;
}

bool Lambda::meetCriterions(bool relaxed) const {
    const int n = count();
    const double q0 = search.qf[0], q1 = search.qf[1];
    // Needs the results of run. The first test scales adop by the misfit of the best candidate: q0
    // = 4, n = 4 and adop = 0.12 give 0.12, which passes. The second asks that the runner-up be
    // clearly worse.
    return std::sqrt(q0 / n) * adop < 0.25 && q1 / q0 > contrastThresholdExt(filter.size, relaxed, strict);
}

StateSet Lambda::obtainMismatches(StateSet const& set, Matrix3 const& cands) const {
    StateSet result;
    forEachBit(set, [&](int j, int i) {
        for (int c = 1; c < cands.nCol; ++c) {
            // Candidates are integers held as doubles, so half a cycle separates equal from
            // different: 12 against 13 is a mismatch.
            if (std::fabs(cands(j, c) - cands(j, 0)) > 0.5) {
                result.set(static_cast<unsigned>(i));
                return;
            }
        }
    });
    return result;
}

void Lambda::updateTo(Bootstrapping& b, double variance) const {
    forEachBit(selected, [&](int j, int v) { b.filter.update(v, search.amb[j], variance); });
    for (int s = 0; s < 4; ++s) {
        ztk::MapSatelliteToVariable& fixedMap = b.resolved[s];
        b.converted[s].forEach([&](int k, int v, int) {
            if (selected.test(static_cast<unsigned>(v))) {
                // The mask undoes the wrap of forEach: with firstVariable 250, offset 10 appears
                // as state 4, and (4 - 250) & 0xFF is 10 again.
                fixedMap.add(k, (v - fixedMap.firstVariable) & 0xFF);
            }
        });
    }
}

bool Lambda::runIteration(Bootstrapping& b, bool relaxed, double variance) {
    StateSet excluded;
    from(b);
    bool ok = false;
    bool searched = false;
    for (int attempt = 1; attempt <= 8; ++attempt) {
        // Nothing to search or no factor: a repeat would search the same problem.
        searched = run() != 0;
        if (!searched) {
            break;
        }
        ok = meetCriterions(relaxed);
        // The last attempt stops before from is called again, so selected still matches search.amb
        // when updateTo reads them.
        if (ok || attempt == 8) {
            break;
        }
        search.prepareCandidates();
        const StateSet mismatches = obtainMismatches(selected, search.candidates());
        for (int w = 0; w < StateSet::WORDS; ++w) {
            // Exclusions accumulate because from starts again from the full set in b, which stays
            // unchanged until updateTo.
            excluded.words[w] |= mismatches.words[w];
        }
        if (bitCount(excluded) > 8) {
            break;
        }
        from(b, excluded);
    }
    // Also a failed validation leaves its candidate in b (the caller discards it); without a search there
    // is no candidate.
    if (searched) {
        updateTo(b, variance);
    }
    return ok;
}

}  // namespace pppTask
