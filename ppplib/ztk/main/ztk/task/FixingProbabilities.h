#pragma once

// Probabilities of fixing a float ambiguity to a wrong integer, and ratio-test thresholds of a LAMBDA
// search by the number of ambiguities.
namespace pppTask {

double erf(double x);
double falsePositives(double a, double b);
double falsePositives_max(double a, double b);
double falsePositives_sum(double a, double b);
double truePositive(double a, double b);
double dnormpdf_(double a, double v);
double contrastThreshold(int n, int level);
double contrastThresholdExt(int n, bool relaxed, bool strict);

}  // namespace pppTask
