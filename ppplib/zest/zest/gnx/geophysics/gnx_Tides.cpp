/*
 * Computes three independent displacements of a ground station, each returned as north, east, up,
 * and holds the two singletons that supply their inputs. The solid tide depends only on its
 * arguments, while the pole tide reads pole coordinates stored in its object. Ocean loading first
 * fills a static argument array and then sums over it. All OceanTides objects share that array, so
 * calls for different epochs must not overlap.
 */
#include "zest/zest/gnx/geophysics/gnx_Tides.h"

#include <cmath>

namespace {
constexpr double kTideDeg = 0.017453292519943;
constexpr double kTideTwoPi = 2.0 * M_PI;
}  // namespace

Vect3d SolidTides::getSolidTide(const DayTime&, const Vect3d& r, const Vect3d& sun, const Vect3d& moon) const {
    // Distance from the rotation axis; it divides the horizontal terms below, so the receiver must
    // not lie on the axis.
    const double p = std::sqrt(r.x * r.x + r.y * r.y);
    const double r2 = r * r;
    const double rn = std::sqrt(r2);
    double up = 0.0, north = 0.0, east = 0.0;
    const struct {
        const Vect3d* body;
        double K;
    } bodies[2] = {{&sun, 998838.1262399999}, {&moon, 0.036900103499999996}};
    for (const auto& b : bodies) {
        const Vect3d& B = *b.body;
        const double B2 = B * B;
        // The products below each bring back two powers of the body's distance, so the tide falls
        // off with its cube.
        const double L = b.K * r2 / std::pow(B2, 2.5);
        const double q = r * B;
        up += 0.5 * L * (q * q - B2 * r2 / 3.0);
        north += L * q * (B.z * p - (r.x * B.x + r.y * B.y) * r.z / p);
        east += L * q * (r.x * B.y - r.y * B.x) * rn / p;
    }
    return Vect3d(0.0847 * north, 0.0847 * east, 0.6078 * up);
}

Vect3d PoleTides::getPoleTide(const DayTime& time, const Vect3d& geodetic, const double& x, const double& y) {
    // The pair stays in the object, so later calls of the shorter overload reuse it.
    setXY(x, y);
    return getPoleTide(time, geodetic);
}

Vect3d PoleTides::getPoleTide(const DayTime& time, const Vect3d& geodetic) const {
    // Years since J2000, which move the mean pole that is subtracted from the given one.
    const double t = (time.getMJulianDate() - 51544.5) / 365.25;
    const double m1 = poleX - (0.024 + 0.00761 * t);
    // The sign is reversed against m1: mean minus actual.
    const double m2 = (0.359 - 0.00063 * t) - poleY;
    const double theta = M_PI / 2.0 - geodetic.x;
    const double lambda = geodetic.y;
    const double c = m1 * std::cos(lambda) + m2 * std::sin(lambda);
    return Vect3d(0.009 * std::cos(2 * theta) * c, 0.009 * std::cos(theta) * (m1 * std::sin(lambda) - m2 * std::cos(lambda)),
                  -0.033 * std::sin(2 * theta) * c);
}

double OceanTides::arguments[11] = {};

void OceanTides::getArg(const DayTime& time) {
    static const double speed[11] = {1.40519e-4, 1.45444e-4, 1.37880e-4, 1.45842e-4, 7.2921e-5, 6.7598e-5,
                                     7.2523e-5,  6.4959e-5,  5.3234e-6,  2.6392e-6,  3.982e-7};
    static const double coef[11][4] = {
        {2, -2, 0, 0},     {0, 0, 0, 0},  {2, -3, 1, 0}, {2, 0, 0, 0},  {1, 0, 0, 0.25}, {1, -2, 0, -0.25},
        {-1, 0, 0, -0.25}, {1, -3, 1, -0.25}, {0, 2, 0, 0}, {0, 1, -1, 0}, {2, 0, 0, 0},
    };
    const int Y = time.year;
    const double D = time.getDOY();
    const double s = time.msOfDay * 0.001;
    // The floor counts leap days since 1975: for 1977 it is 1, giving 365 x 2 + 1 = 731 days.
    const double T = (27392.500528 + 1.000000035 * (D + 365.0 * (Y - 1975) + std::floor((Y - 1973) / 4.0))) / 36525.0;
    const double h0 = (279.69668 + 36000.768930485 * T + 3.03e-4 * T * T) * kTideDeg;
    const double s0 = (270.434358 + 481267.88314137 * T - 0.001133 * T * T + 1.9e-6 * T * T * T) * kTideDeg;
    const double p0 = (334.329653 + 4069.0340329577 * T - 0.010325 * T * T - 1.2e-5 * T * T * T) * kTideDeg;
    for (int i = 0; i < 11; ++i) {
        double a = std::fmod(speed[i] * s + coef[i][0] * h0 + coef[i][1] * s0 + coef[i][2] * p0 + kTideTwoPi * coef[i][3],
                             kTideTwoPi);
        // fmod keeps the sign of its dividend, so negative angles are lifted into 0 to 2 pi.
        if (a < 0.0) {
            a += kTideTwoPi;
        }
        arguments[i] = a;
    }
}

Vect3d OceanTides::getOceanTides(const double* c, const DayTime& time) {
    getArg(time);
    double S[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 11; ++i) {
            // Amplitudes fill the first 33 values and phases the rest: the first south term pairs
            // c[22] with c[55].
            S[k] += c[k * 11 + i] * std::cos(arguments[i] - c[33 + k * 11 + i] * kTideDeg);
        }
    }
    // West and south change sign to become east and north.
    return Vect3d(-S[2], -S[1], S[0]);
}

namespace blq {
const double BlqEmptyProcessor::EMPTY_HARM[66] = {
    0.00223, 0.00077, 0.00048, 0.00025, 0.00122, 0.00108, 0.00041, 0.00017, 0.00057, 0.00031, 0.00023,
    0.00074, 0.00012, 0.00021, 0.00002, 0.00038, 0.00037, 0.00012, 0.00007, 0.00005, 0.00002, 0.00003,
    0.00050, 0.00015, 0.00009, 0.00005, 0.00025, 0.00014, 0.00008, 0.00001, 0.00002, 0.00001, 0.00001,
    -61.7,   -31.9,   -81.2,   -26.4,   -77.9,   -107.0,  -80.5,   -120.7,  4.1,     3.2,     1.8,
    33.0,    54.1,    11.9,    54.3,    98.9,    45.0,    94.2,    18.2,    -162.5,  -165.3,  -176.3,
    -127.7,  -116.6,  -158.0,  -93.4,   42.5,    -15.2,   39.5,    93.9,    -23.1,   11.8,    7.8,
};

int BlqEmptyProcessor::getOceanTidesParams(double* out66) {
    // The caller's buffer must hold 66 doubles.
    for (int i = 0; i < 66; ++i) {
        out66[i] = EMPTY_HARM[i];
    }
    return 0;
}

BlqProcessor& BlqProcessor::getStorage() {
    // Built on the first call and kept until the program ends, so callers may hold the reference
    // but must not delete it.
    static BlqEmptyProcessor instance;
    return instance;
}
}  // namespace blq

namespace erp {
ErpProcessor& ErpProcessor::getStorage() {
    static ErpPppLibProcessor instance;
    return instance;
}
}  // namespace erp
