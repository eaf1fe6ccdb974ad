/*
 * Fixes ambiguity differences to integers one at a time, best candidate first, and lets each fix
 * sharpen the reference for the next. The entry at valid[0] is the reference throughout. The
 * fixing loop expects standard2native to have run, which turns the other values into differences
 * to the reference and sigmas into variances. Afterwards native2standard restores absolute values,
 * while native2correction keeps the differences and zeroes the reference.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/Bootstrapping.h"

#include <cmath>

#include "ztk/main/ztk/task/FixingProbabilities.h"

namespace pppTask::bootstrapping {

namespace {
constexpr unsigned short kFixed = mm::Residuals::FIXED;
constexpr unsigned short kReference = mm::Residuals::REFERENCE;

bool fixed(mm::Residuals const& res, int i) {
    return (res.status[i] & kFixed) != 0;
}
}  // namespace

void standard2native(mm::Residuals& res) {
    if (res.valid.count == 0) {
        return;
    }
    const int r = res.valid[0];
    const double a = res.value[r];
    res.sigma[r] *= res.sigma[r];
    for (int k = 1; k < res.valid.count; ++k) {
        const int i = res.valid[k];
        res.value[i] -= a;
        res.sigma[i] *= res.sigma[i];
    }
}

int native2standard(mm::Residuals& res) {
    if (res.valid.count == 0) {
        return 0;
    }
    const int r = res.valid[0];
    const double a = res.value[r];
    res.sigma[r] = std::sqrt(res.sigma[r]);
    int n = 1;
    // Entries are picked by non-zero status here, not through the valid list. The reference is
    // skipped because its value is the offset itself.
    for (int i = 0; i < res.capacity(); ++i) {
        if (i == r || res.status[i] == 0) {
            continue;
        }
        res.value[i] += a;
        res.sigma[i] = std::sqrt(res.sigma[i]);
        ++n;
    }
    return n;
}

void native2correction(mm::Residuals& res) {
    if (res.valid.count == 0) {
        return;
    }
    const int r = res.valid[0];
    res.value[r] = 0.0;
    res.sigma[r] = 0.0;
    for (int k = 1; k < res.valid.count; ++k) {
        const int i = res.valid[k];
        res.sigma[i] = std::sqrt(res.sigma[i]);
    }
}

double dnormpdf(double a, double v) {
    return dnormpdf_(a, v);
}

double criterion(mm::Residuals const& res) {
    if (res.valid.count < 2) {
        return 0.0;
    }
    double q = 0.0;
    for (int k = 1; k < res.valid.count; ++k) {
        const int i = res.valid[k];
        if (fixed(res, i)) {
            // sigma holds a variance here. A fix with fraction 0 has 1e-8 and adds 1e8; one with
            // fraction 0.25 has 1.1e-7 and adds about 9.1e6.
            q += 1.0 / res.sigma[i];
        }
    }
    return q;
}

double sumRes(mm::Residuals const& fixedSet, mm::Residuals const& floating) {
    double sum = 0.0;
    int n = 0;
    if (fixedSet.valid.count > 0) {
        const double c = floating.value[fixedSet.valid[0]];
        for (int k = 1; k < fixedSet.valid.count; ++k) {
            const int i = fixedSet.valid[k];
            if (!fixed(fixedSet, i)) {
                continue;
            }
            // floating must hold undifferenced values: 8.3 - 5.2 against a fixed 3 leaves 0.1.
            const double d = floating.value[i] - c - fixedSet.value[i];
            sum += d * d / floating.sigma[i];
            ++n;
        }
    }
    return sum / n;  // 0/0 when nothing is fixed
}

BestAmb findBest(mm::Residuals const& res) {
    BestAmb best;
    if (res.valid.count == 0) {
        return best;
    }
    const double a = res.sigma[res.valid[0]];
    for (int k = 1; k < res.valid.count; ++k) {
        const int i = res.valid[k];
        if (fixed(res, i)) {
            continue;
        }
        const double b = res.value[i];
        const double c = std::round(b);
        const double e = std::fabs(b - c);
        const double w = a + res.sigma[i];
        if (e > 0.25 || dnormpdf_(e, w) > 0.001) {
            continue;
        }
        // The reference variance is common to all candidates, so their own variance and the
        // distance to the integer decide: w = 0.01 with e = 0.1 scores 0.011.
        const double score = w + 0.1 * e * e;
        if (best.score > score) {
            best = {score, b, c, e, i};
        }
    }
    return best;
}

double roundBootstrapping(mm::Residuals& res, BestAmb const& best, double x) {
    const int r = res.valid[0];
    const double c = res.sigma[best.index];
    const double d = res.sigma[r];
    const double den = c + d + x;
    res.sigma[r] = c * d / den;
    // The reference takes the share of the misfit that its old variance d has in the total. With c
    // = 0.03, d = 0.01, negligible x and a misfit of 0.2, delta is 0.05 and the reference variance
    // falls to 0.0075.
    const double delta = (best.nearestInteger - best.value) * d / den;
    res.value[r] -= delta;
    double t = 0.0;
    for (int k = 1; k < res.valid.count; ++k) {
        const int j = res.valid[k];
        if (fixed(res, j)) {
            continue;
        }
        const double e = res.value[j];
        t = (e - std::round(e)) * delta;
        // A negative t means the shift leads towards the nearest integer and is applied in full;
        // otherwise one percent is applied the opposite way. With delta 0.05, 3.9 becomes 3.95 and
        // 3.1 becomes 3.0995.
        if (t < 0.0) {
            res.value[j] += delta;
        } else {
            res.value[j] -= 0.01 * delta;
        }
    }
    return t;
}

int fixBootstrapping_NativeRepresentation(mm::Residuals& res) {
    if (res.valid.count < 2) {
        return 0;
    }
    const int r = res.valid[0];
    res.status[r] |= kReference;
    int count = 0;
    for (;;) {
        const BestAmb best = findBest(res);
        if (best.index < 0) {
            break;
        }
        const double v = 1e-8 + 1.6e-6 * best.fraction * best.fraction;
        // Has to come before the entry is overwritten, since it needs the float variance. It also
        // shifts this still unfixed entry, which the next line replaces by the integer. Marking it
        // fixed keeps findBest from choosing it again, so the loop ends.
        roundBootstrapping(res, best, v);
        res.value[best.index] = best.nearestInteger;
        res.status[best.index] |= kFixed;
        res.sigma[best.index] = v;
        ++count;
    }
    if (count > 0) {
        res.status[r] |= kFixed;
    }
    return count;
}

}  // namespace pppTask::bootstrapping
