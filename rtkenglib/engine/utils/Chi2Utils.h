#pragma once

// Chi-square quantiles for residual tests and ambiguity-contrast thresholds for the fix decision.
namespace CHI2_UTILS {

// Row r: r + 1 degrees of freedom; column k: the value exceeded with probability
// (0.1, 0.25, 0.5, 0.75, 0.9, 0.99)[k], rounded to eight decimals.
extern const double chi2invArr[100][6];
// Row n - 1: n ambiguities (the last row also for more); column k: probability level
// (0.9, 0.95, 0.98, 0.99, 0.995, 0.998, 0.999, 0.9995, 0.9998, 0.9999)[k].
extern const double chi2contrast[24][10];

double chi2inv(int StdValNum, int nDeg);
// Linear interpolation between the tabulated levels of row min(nDeg, 99).
double chi2inv(double Val, int nDeg);
double getPrbContrast(double contrast, int ambNum);
double chi2contr(int ambNum, int level);

}  // namespace CHI2_UTILS
