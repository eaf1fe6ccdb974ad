/*
 * Steps the Chebyshev recurrence on a sliding pair of values, so the cost grows linearly with n
 * and no table is stored.
 */
#include "mtx/specfun/mtx_chebyshev_routines.h"

namespace mtx::specfun::routines {

double chebyshevT(int n, double x) {
    if (n <= 0) {
        return 1.0;
    }
    double t0 = 1.0, t1 = x;
    // n - 1 passes lead from T_1 to T_n, and n = 1 returns x untouched; n = 3 at x = 0.5 gives
    // -0.5, then -1.
    for (int k = 1; k < n; ++k) {
        const double t2 = 2 * x * t1 - t0;
        t0 = t1;
        t1 = t2;
    }
    return t1;
}

void chebyshevT_pair(int n, double x, double& Tn, double& Tn1) {
    if (n == 0) {
        Tn = 1.0;
        Tn1 = x;
        return;
    }
    Tn = x;
    Tn1 = 2 * x * x - 1;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * x * Tn1 - Tn;
        Tn = Tn1;
        Tn1 = t;
    }
    if (n < 0) {
        Tn = x;
        Tn1 = 2 * x * x - 1;
    }
}

void chebyshevA_pair(int n, double x, double& Pn, double& Pn1) {
    if (n == 0) {
        return;
    }
    double s0 = Pn, s1 = 2 * x * Pn - Pn1;
    for (int k = 0; k < n; ++k) {
        const double s2 = 2 * x * s1 - s0;
        s0 = s1;
        s1 = s2;
    }
    Pn = s0;
    Pn1 = s1;
}

}  // namespace mtx::specfun::routines
