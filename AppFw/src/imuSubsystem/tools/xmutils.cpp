/*
 * Collects the numeric helpers of the library: conversions between earth-centred and geodetic
 * coordinates, rotations and covariances for local frames, gravity, rounding, interpolation, curve
 * fits, random numbers and a nearest-value search. Geodetic triples hold latitude, longitude and
 * height in that order, in radians and metres. The functions work on their arguments alone, except
 * for the random ones, which use the state of std::rand, and randgauss(), which also keeps a value
 * between calls.
 */
#include "imuSubsystem/tools/xmutils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imuSubsystem/tools/xmhost.h"

namespace {

const char* const kUtilsFile = "AppFw/src/imuSubsystem/tools/xmutils";
const char* const kUtilsMatrix2File = "AppFw/src/imuSubsystem/tools/xmatrix2";

// WGS 84 semi-axes in metres and values derived from them, such as kAE2 = kA * kE2 and kA2OverB =
// kA * kA / kB. They belong together: changing one means recomputing the others and the literals
// in ecef2LLA().
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314245179;
constexpr double kE2 = 0.00669437999014132;
constexpr double kOneMinusE2 = 0.9933056200098587;
constexpr double kOnePlusEp2 = 1.0067394967422765;
constexpr double kAE2 = 42697.67270717999;
constexpr double kBEp2 = 42841.31151331359;
constexpr double kAOneMinusE2 = 6335439.3272928195;
constexpr double kA2OverB = 6399593.625758492;

// Radius of curvature in the prime vertical: kA at the equator, growing to kA2OverB at the poles.
double primeVertical(double phi) {
    const double s = std::sin(phi);
    return kA / std::sqrt(1.0 - kE2 * s * s);
}

// The rows are the east, north and up unit vectors in earth-centred axes, so R times an
// earth-centred difference gives its local components. At latitude and longitude 0 they are
// (0,1,0), (0,0,1) and (1,0,0).
void enuRows(double phi, double lambda, IMatrix<3, 3>& R) {
    const double sp = std::sin(phi), cp = std::cos(phi), sl = std::sin(lambda), cl = std::cos(lambda);
    R(0, 0) = -sl;
    R(0, 1) = cl;
    R(0, 2) = 0.0;
    R(1, 0) = -sp * cl;
    R(1, 1) = -sp * sl;
    R(1, 2) = cp;
    R(2, 0) = cp * cl;
    R(2, 1) = cp * sl;
    R(2, 2) = sp;
}

// Shared iteration of the two iterative conversions; the height from the cosine when asked.
int iterateLatitude(const double* xyz, double* lla, bool heightFromCosine) {
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    const double p = std::sqrt(x * x + y * y);
    lla[1] = std::atan2(y, x);
    // Equals atan2(z / (1 - e2), p), the exact latitude for a point on the ellipsoid, so only the
    // height is left to correct.
    double phiPrev = std::atan2(z + (z / kAOneMinusE2) * kAE2, p);
    double N = kA;
    int steps = 0;
    while (true) {
        const double phi = std::atan2(z + N * kE2 * std::sin(phiPrev), p);
        N = primeVertical(phi);
        // Both forms give the same height in theory. The cosine form divides two values that go to
        // zero near the poles; the root form does not.
        const double h = heightFromCosine ? p / std::cos(phi) - N
                                          : std::sqrt(p * p + std::pow(z + N * kE2 * std::sin(phi), 2)) - N;
        lla[0] = phi;
        lla[2] = h;
        ++steps;
        // Stops when the latitude settles or after 20 rounds. A result of 20 can therefore mean
        // that the limit was hit, with the last estimate left in lla.
        if (std::fabs(phi - phiPrev) <= 1e-14 || steps >= 20) {
            return steps;
        }
        phiPrev = phi;
    }
}

// 2 means that g_gaussCached holds the unused second value of a pair; any other value makes
// randgauss() draw a new pair.
int g_gaussFlag = 1;
double g_gaussCached = 0.0;

}  // namespace

// Closed form after Bowring: one step from the auxiliary angle theta, without a loop. The two
// literals are kBEp2 and kAE2 with more digits.
void ecef2LLA(double* xyz, double* lla) {
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    const double p = std::sqrt(x * x + y * y);
    const double lambda = std::atan2(y, x);
    const double theta = std::atan2(z * kA, p * kB);
    const double st = std::sin(theta), ct = std::cos(theta);
    const double phi = std::atan2(z + 42841.311513313594 * st * st * st, p - 42697.672707179976 * ct * ct * ct);
    const double N = primeVertical(phi);
    const double c = z + N * kE2 * std::sin(phi);
    lla[0] = phi;
    lla[1] = lambda;
    lla[2] = std::sqrt(p * p + c * c) - N;
}

int ecef2LLAcombi(double* xyz, double* lla) { return iterateLatitude(xyz, lla, false); }

int ecef2LLA_Note_755_1(double* xyz, double* lla) { return iterateLatitude(xyz, lla, true); }

void ecef2LLArtk(const double* xyz, double* lla) {
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    const double p = std::sqrt(x * x + y * y);
    // Iterates on the tangent of the latitude near the equator and on its cotangent near the
    // poles. The starting ratio thus stays within -1 to 1 and the larger of p and |z| is the
    // divisor.
    const bool equatorial = p >= std::fabs(z);
    const double f = equatorial ? kOnePlusEp2 : kOneMinusE2;
    const double g = equatorial ? z / p : p / z;
    const double l = equatorial ? kBEp2 / p : -kAE2 / std::fabs(z);
    double r = g;
    bool converged = false;
    for (int k = 0; k < 16; ++k) {
        const double next = g + l * r / std::sqrt(f + r * r);
        const bool settled = std::fabs(next - r) < 1e-12;
        r = next;
        if (settled) {
            converged = true;
            break;
        }
    }
    if (!converged) {
        // Failure is reported only as three zeros. The earth's centre ends here too, since 0 / 0
        // gives a NaN that never settles.
        lla[0] = lla[1] = lla[2] = 0.0;
        return;
    }
    lla[1] = std::atan2(y, x);
    if (equatorial) {
        lla[0] = std::atan(r);
        lla[2] = (p - kA2OverB / std::sqrt(f + r * r)) * std::sqrt(1.0 + r * r);
    } else {
        // r is a cotangent here and has the sign of z, so the latitude is measured back from the
        // pole of that hemisphere.
        lla[0] = (z >= 0 ? M_PI / 2 : -M_PI / 2) - std::atan(r);
        lla[2] = (std::fabs(z) - 6378137.0 * kOneMinusE2 / std::sqrt(f + r * r)) * std::sqrt(1.0 + r * r);
    }
}

void LLA2ecef(double* lla, double* xyz) {
    const double phi = lla[0], lambda = lla[1], h = lla[2];
    const double N = primeVertical(phi);
    xyz[0] = (N + h) * std::cos(phi) * std::cos(lambda);
    xyz[1] = (N + h) * std::cos(phi) * std::sin(lambda);
    xyz[2] = (h + N * kOneMinusE2) * std::sin(phi);
}

void ecef2ENURotation(double* xyz, IMatrix<3, 3>& R) {
    double lla[3];
    ecef2LLA(xyz, lla);
    enuRows(lla[0], lla[1], R);
}

void LLA2ENURotation(double* lla, IMatrix<3, 3>& R) { enuRows(lla[0], lla[1], R); }

void ecef2NEDRotation(double* xyz, IMatrix<3, 3>& R) {
    double lla[3];
    ecef2LLA(xyz, lla);
    IMatrix<3, 3> enu;
    enuRows(lla[0], lla[1], enu);
    for (int j = 0; j < 3; ++j) {
        // North, east, down: the first two rows change places and the third changes sign, as in
        // ENU2NED().
        R(0, j) = enu(1, j);
        R(1, j) = enu(0, j);
        R(2, j) = -enu(2, j);
    }
}

void ENU2NED(const IMatrix<3, 1>& enu, IMatrix<3, 1>& ned) {
    // (1, 2, 3) becomes (2, 1, -3). The arguments must be different objects, because ned(0) is
    // written before enu(0) is read.
    ned(0) = enu(1);
    ned(1) = enu(0);
    ned(2) = -enu(2);
}

// Propagates the covariance as J * C * Jt, with J the derivatives of latitude, longitude and
// height by x, y and z. lla must belong to the same point as xyz; only its latitude is used. The
// point must lie off the earth's axis, since p is a divisor.
void recalcCoordinatesCovMatrixfromECEFtoLLA(IMatrix<3, 1>& xyz, IMatrix<3, 1>& lla, IMatrix<3, 3>& cEcef,
                                             IMatrix<3, 3>& cLla) {
    const double x = xyz(0), y = xyz(1), z = xyz(2);
    const double phi = lla(0);
    const double p2 = x * x + y * y;
    const double p = std::sqrt(p2);
    const double c = z + primeVertical(phi) * kE2 * std::sin(phi);
    const double m = 1.0 / (1.0 + (c / p) * (c / p));
    const double rho = std::sqrt(p2 + c * c);
    const double p3 = p2 * p;
    IMatrix<3, 3> J;
    J(0, 0) = -m * x * c / p3;
    J(0, 1) = -m * y * c / p3;
    J(0, 2) = m / p;
    // Longitude does not depend on z, so J(1, 2) has to be 0 and is left as IMatrix constructs it.
    J(1, 0) = -y / p2;
    J(1, 1) = x / p2;
    J(2, 0) = x / rho;
    J(2, 1) = y / rho;
    J(2, 2) = c / rho;
    cLla = J * cEcef * J.transposed();
}

void recalcCovMatrixfromECEFtoENU(IMatrix<3, 3>& R, IMatrix<3, 3>& cEcef, IMatrix<3, 3>& cEnu) {
    cEnu = (R * cEcef) * R.transposed();
}

// Series in the squared sine of the latitude plus a height correction, in m/s2: 9.7803267715 at
// the equator and about 9.83219 at the pole, both at height 0.
double normalgravity(double latitude, double height) {
    const double s2 = std::sin(latitude) * std::sin(latitude);
    return 9.7803267715 * (1 + 0.0052790414 * s2 + 0.0000232718 * s2 * s2) +
           (-0.000003087691089 + 0.000000004397731 * s2) * height + 0.000000000000721 * height * height;
}

// An exact half goes down, unlike with std::lround: 2.5 gives 2, -2.5 gives -3 and 2.6 gives 3.
// The result must fit the return type.
std::int32_t roundX(double x) {
    const double f = std::floor(x);
    return static_cast<std::int32_t>(x - f > 0.5 ? std::ceil(x) : f);
}

std::int64_t roundXL(long double x) {
    // Narrowing to double comes first, so beyond 2^53 not every integer is kept.
    const double d = static_cast<double>(x);
    const double f = std::floor(d);
    return static_cast<std::int64_t>(d - f > 0.5 ? std::ceil(d) : f);
}

// Lays a parabola through three samples at 0, h and 2h and integrates it over the second interval,
// from h to 2h. With h = 1 and samples 0, 1, 4, B is 0, C is 1 and the result 7/3. h must not be
// 0.
double paraint(double h, double y0, double y1, double y2) {
    const double B = (4.0 * y1 - 3.0 * y0 - y2) / (2.0 * h);
    const double C = (y2 - y0 - 2.0 * B * h) / (4.0 * h * h);
    return y0 * h + 1.5 * B * h * h + 2.3333333333333335 * C * h * h * h;
}

// Subtracts as integers before converting, so large values such as time stamps lose no digits. x0
// and x1 must differ; an x outside them extrapolates.
double linInterp(long long x0, long long x1, long long x, double y0, double y1) {
    return y0 + static_cast<double>(x - x0) * (y1 - y0) / static_cast<double>(x1 - x0);
}

double linInterp(double x0, double x1, double x, double y0, double y1) {
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

IMatrix<3, 1> linInterp(const IMatrix<3, 1>& a, const IMatrix<3, 1>& b, double k) { return a * (1.0 - k) + b * k; }

// Least-squares line with the slope in out[0] and the offset in out[1]. Points (0,1), (1,3), (2,5)
// give d = 6, slope 2 and offset 1. At least two different x are needed, or d is 0.
void linear_appr(double* x, double* y, int n, double* out) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    out[0] = (n * sxy - sx * sy) / d;
    out[1] = (sy * sxx - sxy * sx) / d;
}

void parabola_appr(double* x, double* y, int n, double* out) {
    // s[k] sums the k-th powers of x, and t[k] the same powers times y.
    double s[5] = {0, 0, 0, 0, 0};
    double t[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        double xk = 1.0;
        for (int k = 0; k < 5; ++k) {
            s[k] += xk;
            if (k < 3) {
                t[k] += xk * y[i];
            }
            xk *= x[i];
        }
    }
    // Normal matrix [[s0 s1 s2] [s1 s2 s3] [s2 s3 s4]] times (c0 c1 c2) = t.
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    const double D = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
    // Fewer than three different x cannot fix a parabola, so a line is fitted with a zero square
    // term. The limit is absolute: three points 0.005 apart give D = 6.25e-14 and get a line as
    // well.
    if (std::fabs(D) < 1e-12) {
        double line[2];
        linear_appr(x, y, n, line);
        out[0] = 0.0;
        out[1] = line[0];
        out[2] = line[1];
        return;
    }
    const double c0 = det3(t[0], s[1], s[2], t[1], s[2], s[3], t[2], s[3], s[4]) / D;
    const double c1 = det3(s[0], t[0], s[2], s[1], t[1], s[3], s[2], t[2], s[4]) / D;
    const double c2 = det3(s[0], s[1], t[0], s[1], s[2], t[1], s[2], s[3], t[2]) / D;
    // The highest power goes first, the reverse of c0, c1, c2 but in line with linear_appr().
    out[0] = c2;
    out[1] = c1;
    out[2] = c0;
}

void logSpace(double* values, int n, double a, double b) {
    if (!(a > 0 && n > 0 && b > 0)) {
        assert_failed(kUtilsMatrix2File, 457, "logSpace");
        return;
    }
    values[0] = a;
    // Both ends are stored as given, free of rounding through log and exp. Between them the ratio
    // is constant: n = 3 from 1 to 100 gives 1, 10, 100.
    values[n - 1] = b;
    const double la = std::log(a), lb = std::log(b);
    for (int i = 1; i < n - 1; ++i) {
        values[i] = std::exp(la + i * (lb - la) / (n - 1));
    }
}

// The divisor is RAND_MAX of glibc, where the result covers 0 to 1 with both ends included.
double rand1() { return std::rand() / 2147483647.0; }
double rand2() { return std::rand() / 2147483647.0 - 0.5; }

// Marsaglia's polar method: a random point inside the unit circle gives two independent normal
// values, one returned now and one kept for the next call. The kept value has no lock, so calls
// from several threads must be serialised.
double randgauss() {
    if (g_gaussFlag != 2) {
        g_gaussFlag = 2;
        double u, w, s;
        do {
            u = 2.0 * std::rand() / 2147483647.0 - 1.0;
            w = 2.0 * std::rand() / 2147483647.0 - 1.0;
            s = u * u + w * w;
        } while (!(s < 1.0) || s == 0.0);
        const double k = std::sqrt(-2.0 * std::log(s) / s);
        g_gaussCached = w * k;
        return u * k;
    }
    g_gaussFlag = 1;
    return g_gaussCached;
}

double randgauss(double sigma) { return randgauss() * sigma; }

bool rcvIsNan(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    // Matches a single bit pattern, the default quiet NaN; a NaN with another sign or payload
    // gives false.
    return bits == 0x7FC00000u;
}

// Returns the index of the value nearest to x in v[i1] to v[i2], both ends included; v must ascend
// there. An x beyond an end gives that end.
long long findClosestPoint_1(long long i1, long long i2, double* v, double x) {
    if (v == nullptr) {
        assert_failed(kUtilsFile, 26, "v != 0");
        return 0;
    }
    if (!(i2 > i1)) {
        assert_failed(kUtilsFile, 29, "i2 > i1");
    }
    if (x >= v[i2]) {
        return i2;
    }
    if (x <= v[i1]) {
        return i1;
    }
    // Keeps v[i1] <= x < v[i2] while halving. For 0, 10, 20, 30 and x = 14 it ends with indices 1
    // and 2, and the closer value 10 gives 1.
    while (i1 + 1 < i2) {
        const long long m = (i1 + i2) >> 1;
        if (x < v[m]) {
            i2 = m;
        } else {
            i1 = m;
        }
    }
    if (i1 > i2) {
        assert_failed(kUtilsFile, 41, "");
    }
    if (x > v[i2]) {
        assert_failed(kUtilsFile, 43, "");
    }
    if (x < v[i1]) {
        assert_failed(kUtilsFile, 44, "");
    }
    // At equal distance the lower index wins.
    return (v[i2] - x < x - v[i1]) ? i2 : i1;
}
