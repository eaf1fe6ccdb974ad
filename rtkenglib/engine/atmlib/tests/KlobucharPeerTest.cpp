// The broadcast ionosphere against RTKLIB's implementation of the same model (Debian's libRTKLib).
// RTKLIB ships no header in Debian; the two functions used are declared here from its C API.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <random>

#include "atmlib/Atm.h"

extern "C" {
struct gtime_t {
    time_t time;
    double sec;
};
gtime_t gpst2time(int week, double sec);
double ionmodel(gtime_t t, const double* ion, const double* pos, const double* azel);

// Progress callbacks the library expects its program to supply.
int showmsg(const char*, ...) {
    return 0;
}
void settspan(gtime_t, gtime_t) {}
void settime(gtime_t) {}
}

namespace {

constexpr double kLight = 299792458.0;

TEST(KlobucharPeer, AgreesWithRtklib) {
    std::mt19937 rng(2718);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int compared = 0, daytime = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        ATM::IonoModel m;
        double ion[8];
        // Broadcast-like coefficients around typical values; never all zero (RTKLIB would substitute
        // its defaults), float-representable as the broadcast record holds them.
        const double scaleA[4] = {3e-8, 3e-8, 1e-7, 1e-7}, baseB[4] = {1.2e5, -1e5, -2e5, 5e5};
        for (int i = 0; i < 4; ++i) {
            m.alpha[i] = static_cast<float>(scaleA[i] * (2 * u(rng) - 0.5));
            m.beta[i] = static_cast<float>(baseB[i] * (0.5 + u(rng)));
            ion[i] = m.alpha[i];
            ion[4 + i] = m.beta[i];
        }
        const float el = static_cast<float>((2 + 86 * u(rng)) * M_PI / 180);
        const double az = 2 * M_PI * u(rng);
        const double lat = (u(rng) - 0.5) * M_PI * 0.98, lon = (2 * u(rng) - 1) * M_PI;
        const double tow = 604800 * u(rng);
        Vect3d neu(std::cos(az), std::sin(az), 0.2), llh(lat, lon, 100.0);
        const double ours = kLight * m.getIonoDelay(tow, el, neu, llh);
        const double pos[3] = {lat, lon, 100.0}, azel[2] = {az, el};
        const double theirs = ionmodel(gpst2time(2300, tow), ion, pos, azel);
        ASSERT_NEAR(ours, theirs, 1e-9 * (1 + std::fabs(theirs))) << "trial " << trial;
        ++compared;
        daytime += ours > kLight * 5.2e-9 * (1 + 16 * std::pow(0.53 - el / M_PI, 3));
    }
    EXPECT_EQ(compared, 2000);
    EXPECT_GT(daytime, 200);  // the daytime cosine branch is exercised, not only the night floor
}

}  // namespace
