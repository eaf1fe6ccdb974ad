#include "gnx/gnx_PhaseCenterVariation.h"

#include <cmath>
#include <limits>

namespace gnx {

namespace {
constexpr double factor = 1e-4;
constexpr int maxInd = 18;
constexpr double pi_2 = 1.57079632679489661923;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

double gridPosition(double elevation) { return (1.0 - elevation / pi_2) * maxInd; }
}  // namespace

PhaseCenterVariation::PhaseCenterVariation() : pcv_{} {}

void PhaseCenterVariation::set(const Stored* values) {
    for (int i = 0; i < size; ++i) pcv_[i] = values[i];
}

void PhaseCenterVariation::setReversed(const Stored* values) {
    for (int i = 0; i < size; ++i) pcv_[i] = values[maxInd - i];
}

double PhaseCenterVariation::operator()(const double& elevation) const {
    int index;
    double fraction;
    split(elevation, index, fraction);
    return (*this)(index, fraction);
}

bool PhaseCenterVariation::split(const double& elevation, int& index, double& fraction) {
    const double x = gridPosition(elevation);
    // Above the zenith (and a NaN elevation) the curve holds its zenith value; the comparisons come
    // before the conversion to int so that no out-of-range double is converted.
    if (!(x >= 0.0)) {
        index = 0;
        fraction = NaN;
        return false;
    }
    if (x >= maxInd) {
        index = maxInd;
        fraction = NaN;
        return false;
    }
    const int k = static_cast<int>(x);
    index = k;
    fraction = x - k;
    return true;
}

double PhaseCenterVariation::operator()(int index, const double& fraction) const {
    if (std::isnan(fraction)) return pcv_[index] * factor;
    return (pcv_[index] + (pcv_[index + 1] - pcv_[index]) * fraction) * factor;
}

}  // namespace gnx
