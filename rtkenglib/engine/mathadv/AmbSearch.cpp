/*
 * Finds integer ambiguities with a lambdaMin search and tests how well they hold. AmbSearch takes
 * a triangular factor and float values in import(), keeps the best and second-best integers, then
 * leaves out one satellite per run() call to see whether the rest still agree; finalize() compares
 * them with another set. calcValidityCriteria() reads lambdaMin directly, so it belongs after
 * import() and before run() or finalize() searches again. Bootstrapper rounds ambiguities one at a
 * time, best determined first, and confirms the rounded subset with a search of its own.
 */
#include "mathadv/AmbSearch.h"

#include <cmath>
#include <cstdlib>

namespace {
constexpr double kSame = 0.001;

// Re-expresses the single differences of one group against the satellite of entry e; entry e then
// stands for the former reference.
void rebase(double* values, int begin, int end, int e) {
    // Saved first because the loop zeroes entry e. Values 3, 5, 8 with e on the 5 become -2, -5,
    // 3.
    const double v = values[e];
    for (int k = begin; k < end; ++k) {
        values[k] -= v;
    }
    values[e] = -v;
}
}  // namespace

AmbSearch::AmbSearch(int maxAmbNum, int freqNum_, int sysNum_)
    : mA(maxAmbNum, maxAmbNum, false),
      mX(maxAmbNum, 1, false),
      sA(maxAmbNum, maxAmbNum, false),
      sX(maxAmbNum, 1, false),
      lambdaMin(maxAmbNum, 2),
      freqNum(freqNum_),
      sysNum(sysNum_) {
    const int n = maxAmbNum > 0 ? maxAmbNum : 1;
    const int groups = freqNum * sysNum;
    amb = new double[n]();
    amb2 = new double[n]();
    isChecked = new bool[n]();
    ambId = new AmbId[n];
    refSN = new int[groups > 0 ? groups : 1]();
    // One entry more than there are groups: the last holds the total, so group s always spans
    // i0f[s] to i0f[s + 1].
    i0f = new int[groups + 1]();
    i0fc = new int[groups + 1]();
    memory = 29 * maxAmbNum + 12 * groups + 8 + lambdaMin.memory + mA.memory() + mX.memory() + sA.memory() +
             sX.memory() + 400;
}

AmbSearch::~AmbSearch() {
    delete[] amb;
    delete[] amb2;
    delete[] isChecked;
    delete[] ambId;
    delete[] refSN;
    delete[] i0f;
    delete[] i0fc;
}

// Needs the ids sorted by system, then frequency, since a group is recognised by a rise in either.
void AmbSearch::groupStarts(const AmbId* ids, int n, int* starts) const {
    const int groups = freqNum * sysNum;
    for (int k = 0; k < groups; ++k) {
        starts[k] = -1;
    }
    starts[groups] = n;
    if (n > 0) {
        starts[slot(ids[0])] = 0;
    }
    for (int j = 1; j < n; ++j) {
        if (ids[j].sys > ids[j - 1].sys || (ids[j].sys == ids[j - 1].sys && ids[j].freq > ids[j - 1].freq)) {
            starts[slot(ids[j])] = j;
        }
    }
    // Filled from the back so that a run of empty groups takes the next start and has zero length:
    // 0, -1, 3, 5 becomes 0, 3, 3, 5.
    for (int k = groups - 1; k >= 0; --k) {
        if (starts[k] == -1) {
            starts[k] = starts[k + 1];
        }
    }
}

void AmbSearch::import(const Matrix3& mA_, const Matrix3& mX_, const AmbId* ambId_, const int* refSN_) {
    mA = mA_;
    mX = mX_;
    ambNum = mX.nRow;
    isInit = ambNum != 0;
    if (ambNum == 0) {
        return;
    }
    nChecked = 0;
    const int groups = freqNum * sysNum;
    for (int k = 0; k < groups; ++k) {
        refSN[k] = 0;
    }
    for (int i = 0; i < ambNum; ++i) {
        ambId[i] = ambId_[i];
        const int s = slot(ambId[i]);
        // A group without ambiguities or without a positive reference stays at 0, which finalize()
        // treats as not comparable.
        if (refSN_[s] > 0) {
            refSN[s] = refSN_[s];
        }
    }
    groupStarts(ambId, ambNum, i0f);
    for (int i = 0; i < ambNum; ++i) {
        isChecked[i] = false;
    }
    // The search gets copies because run() starts each exclusion from the full mA and mX.
    sA = mA;
    sX = mX;
    lambdaMin.run(sA, sX, 2);
    for (int i = 0; i < ambNum; ++i) {
        // Copied out because later searches overwrite the lambdaMin results, while run() and
        // finalize() still compare with these.
        amb[i] = lambdaMin.amb[i];
        amb2[i] = lambdaMin.amb2[i];
    }
}

void AmbSearch::calcValidityCriteria(AmbValidityCriteria& out) const {
    if (!isInit) {
        out.init();
        return;
    }
    out.ADOP = lambdaMin.calculateADOP();
    out.rank = lambdaMin.getRank();
    out.firstMinNorm = lambdaMin.qf[0];
    out.badAmbFound = false;
    if (out.rank < 1) {
        out.contrast = 1.0;
        out.normTestVal = 100.0;
        return;
    }
    // For example, ADOP 0.1, a squared norm of 16 and rank 4 give 0.1 * sqrt(4) = 0.2.
    out.normTestVal = out.ADOP * std::sqrt(lambdaMin.qf[0] / out.rank);
    // Ratio of second-best to best norm: 2 and 10 give 5. The floor avoids division by zero on a
    // perfect fit, and a single candidate counts as no separation.
    out.contrast = lambdaMin.getNumOfCandidates() > 1
                       ? lambdaMin.qf[1] / (lambdaMin.qf[0] > 1e-10 ? lambdaMin.qf[0] : 1e-10)
                       : 1.0;
    int differing = 0;
    for (int i = 0; i < ambNum; ++i) {
        if (std::fabs(amb[i] - amb2[i]) > kSame) {
            ++differing;
        }
    }
    out.badAmbFound = differing == 1;
}

// Gives an index in the current entry order, or -1 when the two candidates differ in no entry or
// in several.
void AmbSearch::findBadSat(int& out_idx) const {
    out_idx = -1;
    int differing = 0, last = -1;
    for (int i = 0; i < ambNum; ++i) {
        if (std::fabs(amb[i] - amb2[i]) > kSame) {
            ++differing;
            last = i;
        }
    }
    if (differing == 1) {
        out_idx = last;
    }
}

// Returns 0 without imported data, -1 if leaving the satellite out changes an integer, 1 if the
// rest agree and more satellites remain, and 2 when the last one has been tried.
int AmbSearch::run() {
    if (!isInit) {
        return 0;
    }
    sA = mA;
    sX = mX;
    int sys = 0, sv = 0;
    for (int i = 0; i < ambNum; ++i) {
        if (!isChecked[i]) {
            sys = ambId[i].sys;
            sv = ambId[i].SVSN;
            break;
        }
    }
    // Marginalise every ambiguity of that satellite: roll it to the front, re-triangularise, drop it.
    int removed = 0;
    for (int i = 0; i < ambNum; ++i) {
        if (ambId[i].sys != sys || ambId[i].SVSN != sv) {
            continue;
        }
        // Earlier removals shift the later entries down: a satellite at entries 1 and 4 is removed
        // at 1, then at 3.
        const int p = i - removed;
        sA.rtRolColChol(0, p, nullptr);
        sA.delRowCol(0);
        sX.delRow(p);
        if (!isChecked[i]) {
            isChecked[i] = true;
            ++nChecked;
        }
        ++removed;
    }
    if (sX.nRow == 0) {
        return nChecked < ambNum ? 1 : 2;
    }
    lambdaMin.run(sA, sX, 1);
    bool differs = false;
    // i walks the full list and j the reduced result, so j advances on kept entries only.
    for (int i = 0, j = 0; i < ambNum; ++i) {
        if (ambId[i].sys == sys && ambId[i].SVSN == sv) {
            continue;
        }
        if (std::fabs(lambdaMin.amb[j] - amb[i]) > kSame) {
            differs = true;
        }
        ++j;
    }
    if (nChecked == ambNum) {
        // With all entries tried, another call returns 0 until the next import().
        isInit = false;
        return differs ? -1 : 2;
    }
    return differs ? -1 : 1;
}

// Returns 1 if the shared ambiguities agree, -1 at the first difference and 0 if nothing can be
// compared. Bringing both sets to a common reference rewrites the caller's ids and references as
// well as the stored ones.
int AmbSearch::finalize(const Matrix3& mA_, const Matrix3& mX_, AmbId* ambId_, int* refSN_) {
    sA = mA_;
    sX = mX_;
    const int a = sX.nRow;
    if (a == 0) {
        return 0;
    }
    const int groups = freqNum * sysNum;
    groupStarts(ambId_, a, i0fc);
    for (int s = 0; s < groups; ++s) {
        if (i0fc[s] == i0fc[s + 1] || refSN_[s] < 0) {
            refSN_[s] = 0;
        }
        // Both sides are zeroed together, so the loop below sees equal references and the
        // comparison skips the group.
        if (refSN_[s] == 0 || refSN[s] == 0) {
            refSN_[s] = 0;
            refSN[s] = 0;
        }
    }
    lambdaMin.run(sA, sX, 1);
    double* fresh = lambdaMin.amb;

    for (int s = 0; s < groups; ++s) {
        const int o = refSN[s], t = refSN_[s];
        if (o == t) {
            continue;
        }
        const int ob = i0f[s], oe = i0f[s + 1], nb = i0fc[s], ne = i0fc[s + 1];
        int hit = -1;
        for (int k = nb; k < ne && hit < 0; ++k) {
            if (ambId_[k].SVSN == o) {
                hit = k;
            }
        }
        // The old reference is an entry of the new set, so the new set moves to it. With new
        // reference 7 and values 2 for satellite 5 and 4 for satellite 9, old reference 5 gives -2
        // for satellite 7 and 2 for satellite 9.
        if (hit >= 0) {
            ambId_[hit].SVSN = t;
            refSN_[s] = o;
            rebase(fresh, nb, ne, hit);
            continue;
        }
        for (int k = ob; k < oe && hit < 0; ++k) {
            if (ambId[k].SVSN == t) {
                hit = k;
            }
        }
        // The mirror case: the new reference is an entry of the stored set, so the stored integers
        // move instead.
        if (hit >= 0) {
            ambId[hit].SVSN = o;
            refSN[s] = t;
            rebase(amb, ob, oe, hit);
            continue;
        }
        int eo = -1, en = -1;
        for (int k = ob; k < oe && eo < 0; ++k) {
            for (int q = nb; q < ne; ++q) {
                if (ambId[k] == ambId_[q]) {
                    eo = k;
                    en = q;
                    break;
                }
            }
        }
        if (eo >= 0) {
            // Neither reference occurs in the other set, so both move to a shared satellite. Its
            // number is read before the entry is relabelled with the former reference.
            const int common = ambId[eo].SVSN;
            ambId[eo].SVSN = o;
            ambId_[en].SVSN = t;
            refSN[s] = common;
            refSN_[s] = common;
            rebase(amb, ob, oe, eo);
            rebase(fresh, nb, ne, en);
        } else {
            // With no satellite in common the differences cannot be related, and 0 keeps the group
            // out of the comparison.
            refSN[s] = 0;
            refSN_[s] = 0;
        }
    }

    int compared = 0;
    for (int s = 0; s < groups; ++s) {
        if (refSN[s] == 0 || refSN[s] != refSN_[s] || i0f[s] == i0f[s + 1]) {
            continue;
        }
        for (int k = i0f[s]; k < i0f[s + 1]; ++k) {
            for (int q = i0fc[s]; q < i0fc[s + 1]; ++q) {
                if (ambId[k] == ambId_[q]) {
                    if (std::fabs(amb[k] - fresh[q]) >= kSame) {
                        return -1;
                    }
                    ++compared;
                }
            }
        }
    }
    return compared > 0 ? 1 : 0;
}

// Sorts in descending order; search() stores negated variances, so the smallest variance comes
// first.
int comparePairDouble(const void* a, const void* b) {
    const double va = static_cast<const PairIntDouble*>(a)->value;
    const double vb = static_cast<const PairIntDouble*>(b)->value;
    if (va < vb)
        return 1;
    if (va > vb)
        return -1;
    return 0;
}

int comparePairInt(const void* a, const void* b) {
    const int ia = static_cast<const PairIntDouble*>(a)->index;
    const int ib = static_cast<const PairIntDouble*>(b)->index;
    if (ia > ib)
        return 1;
    if (ia < ib)
        return -1;
    return 0;
}

namespace {
// Small but not zero, which keeps the divisors in the update positive even when an ambiguity has
// almost no variance left.
constexpr double kFixVariance = 1e-5;
// Wider than kSame because a fixed value only approaches its integer: a step of 0.2 at variance
// 0.01 moves it by about 0.1998.
constexpr double kCheckTolerance = 0.01;
}  // namespace

Bootstrapper::Bootstrapper(int n)
    : sqrtQ(n, n, false), gain(n, 1, false), xCheck(n, 1, false), xCond(n, 1, false), lambdaMin(n, 1) {
    const int nn = n > 0 ? n : 1;
    isFixed = new bool[nn]();
    order = new PairIntDouble[nn]();
    memory = sqrtQ.memory() + gain.memory() + xCheck.memory() + xCond.memory() + lambdaMin.memory + 17 * n;
}

Bootstrapper::~Bootstrapper() {
    delete[] isFixed;
    delete[] order;
}

int Bootstrapper::search(const Matrix3& R, const Matrix3& x, double maxFrac) {
    sqrtQ = R;
    xCond = x;
    const int n = sqrtQ.nRow;
    if (n <= 2) {
        return 0;
    }
    // Q = S S^T with S the inverse of the information factor.
    sqrtQ.invertTriU();
    gain.softReset(n, 1);
    for (int i = 0; i < n; ++i) {
        isFixed[i] = false;
        order[i].index = i;
        // The inverse is still upper triangular here, so row i starts at column i and its sum of
        // squares is the variance.
        order[i].value = -sqrtQ.dotRow(i, i, i, n);
    }
    std::qsort(order, n, sizeof(PairIntDouble), comparePairDouble);
    int fixed = 0;
    // Each fix shifts the correlated values, so the scan restarts from the best determined one: an
    // ambiguity too far from an integer before may now be within maxFrac. The order itself keeps
    // the initial variances.
    while (fixed < n) {
        int b = -1;
        double d = 0.0;
        for (int k = 0; k < n; ++k) {
            const int i = order[k].index;
            if (isFixed[i]) {
                continue;
            }
            const double dd = std::round(xCond(i, 0)) - xCond(i, 0);
            if (std::fabs(dd) < maxFrac) {
                b = i;
                d = dd;
                break;
            }
        }
        if (b < 0) {
            break;
        }
        // Potter update with the pseudo-observation "ambiguity b is its integer".
        const double s2 = sqrtQ.dotRow(b, b, 0, n);
        for (int r = 0; r < n; ++r) {
            gain(r, 0) = sqrtQ.dotRow(r, b, 0, n) / (s2 + kFixVariance);
        }
        const double f = std::sqrt(kFixVariance / (s2 + kFixVariance));
        for (int r = 0; r < n; ++r) {
            // The state needs the full gain, so it is corrected before the gain is scaled down for
            // the factor update.
            xCond(r, 0) += d * gain(r, 0);
            gain(r, 0) /= 1.0 + f;
        }
        for (int l = 0; l < n; ++l) {
            // Read before the inner loop, which also changes row b.
            const double v = sqrtQ(b, l);
            for (int r = 0; r < n; ++r) {
                sqrtQ(r, l) -= v * gain(r, 0);
            }
        }
        isFixed[b] = true;
        ++fixed;
    }
    return fixed;
}

bool Bootstrapper::run(const Matrix3& R, const Matrix3& x, double maxFrac, double maxUnfixedRatio) {
    const int c = search(R, x, maxFrac);
    const int n = R.nRow;
    // Needs at least three fixed and a limited share left over: with 8 ambiguities and a ratio of
    // 0.25, two may stay unfixed but not three.
    if (n - c > n * maxUnfixedRatio || c <= 2) {
        return false;
    }
    return lambdaCheck(R, x);
}

// Integrates out the unfixed ambiguities and searches the fixed ones jointly; the rounding stands
// only if that search finds the same integers. Its result stays in lambdaMin for compare().
bool Bootstrapper::lambdaCheck(const Matrix3& R, const Matrix3& x) {
    sqrtQ = R;
    xCheck = x;
    const int n = sqrtQ.nRow;
    if (n == 0) {
        lambdaMin.run(sqrtQ, xCheck, 1);
        return true;
    }
    int removed = 0;
    for (int i = 0; i < n; ++i) {
        if (isFixed[i]) {
            continue;
        }
        const int p = i - removed;
        sqrtQ.rtRolColChol(0, p, nullptr);
        sqrtQ.delRowCol(0);
        xCheck.delRow(p);
        ++removed;
    }
    lambdaMin.run(sqrtQ, xCheck, 1);
    for (int i = 0, j = 0; i < n; ++i) {
        if (!isFixed[i]) {
            continue;
        }
        if (std::fabs(lambdaMin.amb[j] - xCond(i, 0)) > kCheckTolerance) {
            return false;
        }
        ++j;
    }
    return true;
}

// Expects z in the full order given to run(), while lambdaMin.amb holds just the fixed entries;
// unfixed ones are not compared.
bool Bootstrapper::compare(const double* z, int n) const {
    for (int k = 0, j = 0; k < n; ++k) {
        if (!isFixed[k]) {
            continue;
        }
        if (std::fabs(z[k] - lambdaMin.amb[j]) > kCheckTolerance) {
            return false;
        }
        ++j;
    }
    return true;
}
