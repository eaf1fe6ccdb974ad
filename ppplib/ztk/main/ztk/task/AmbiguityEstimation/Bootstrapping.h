#pragma once

#include "ztk/main/ztk/measurements/collections/Residuals.h"

// Integer bootstrapping of the differences held in one residual set, without a filter. The functions
// work in the native representation: the first listed slot is the reference with its own value, every
// other listed slot holds its difference to the reference, and the sigma array holds variances.
namespace pppTask::bootstrapping {

struct BestAmb {
    double score = 1e10;
    double value = 0.0;           // float difference
    double nearestInteger = 0.0;  // its nearest integer
    double fraction = 0.0;        // |value - nearestInteger|
    int index = -1;               // slot, -1 for none
};

void standard2native(mm::Residuals& res);
// Also restores slots that carry a status without being listed; returns the number of slots restored.
int native2standard(mm::Residuals& res);
// Values stay differences, the reference reads 0 with sigma 0.
void native2correction(mm::Residuals& res);
double dnormpdf(double a, double v);
// Summed information of the fixed differences.
double criterion(mm::Residuals const& res);
double sumRes(mm::Residuals const& fixed, mm::Residuals const& floating);
BestAmb findBest(mm::Residuals const& res);
double roundBootstrapping(mm::Residuals& res, BestAmb const& best, double x);
// Fixes as many differences as possible; returns their number.
int fixBootstrapping_NativeRepresentation(mm::Residuals& res);

}  // namespace pppTask::bootstrapping
