#pragma once

// Chebyshev polynomials of the first kind and their three-term recurrence.

namespace mtx::specfun::routines {

// T_n(x).
double chebyshevT(int n, double x);
// (T_0, T_1) for n = 0, (T_(n+1), T_(n+2)) for n >= 1, (T_1, T_2) for n < 0.
void chebyshevT_pair(int n, double x, double& Tn, double& Tn1);
// Advances a three-term Chebyshev recurrence n steps from (Pn, Pn1).
void chebyshevA_pair(int n, double x, double& Pn, double& Pn1);

}  // namespace mtx::specfun::routines
