/*
 * Sums a spherical harmonic expansion of the ionosphere at one point, multiplying each basis value
 * by its coefficient as it is generated, so no basis array is stored. The two entry points differ
 * in coefficient type and scale.
 */
#include "gnx/ionosphere/gnx_iono_layer_ssr.h"

#include "mtx/specfun/mtx_spheric_routines.h"

namespace gnx {

namespace {
template <class T>
struct CoefficientFold {
    const T* c;
    double sum = 0.0;
    CoefficientFold& operator<<(double basis) {
        // Coefficients are consumed in emission order, so their array must match the generator's
        // order and length. Basis values 1, 2 with coefficients 3, 4 sum to 11.
        sum += basis * static_cast<double>(*c++);
        return *this;
    }
};

template <class T>
double fold(double lat, double lon, int N, int M, const T* coefficients) {
    if (N < 2) {
        // Only the mean term: the basis recurrences would still emit a sectoral pair for M = N + 1.
        return mtx::specfun::routines::kY00 * static_cast<double>(coefficients[0]);
    }
    CoefficientFold<T> sink{coefficients};
    mtx::specfun::routines::spheric_generate(lat, lon, N, M, sink);
    return sink.sum;
}
}  // namespace

double iono_layer_ssr_fold(double lat, double lon, int N, int M, const std::int16_t* ssr) {
    return fold(lat, lon, N, M, ssr) * ssr2tecu;
}

double iono_layer_ver_fold(double lat, double lon, int N, int M, const std::int32_t* data) {
    return fold(lat, lon, N, M, data) * ver2tecu;
}

}  // namespace gnx
