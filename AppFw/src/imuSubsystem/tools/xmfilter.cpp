/*
 * Small sample-by-sample filters: a scalar Kalman estimate, a second-order low-pass with its
 * coefficient design, medians by compare-and-swap lists, and a running 3-vector mean. The design
 * function fills the arrays that qfInit copies, after which next takes one sample per call. State
 * lives in the objects without locking, while the median functions keep none and work inside the
 * caller's array.
 */
#include "imuSubsystem/tools/xmfilter.h"

#include <cmath>
#include <cstddef>

#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {

struct Exchange {
    unsigned char i, j;
};

template <std::size_t N>
void applyNetwork(double* v, const Exchange (&net)[N]) {
    // Pairs must run in list order, each leaving the smaller value at index i. Where i is the
    // higher index, as in {4, 2}, the smaller value goes to the higher position.
    for (const Exchange& e : net) {
        if (v[e.i] > v[e.j]) {
            const double t = v[e.i];
            v[e.i] = v[e.j];
            v[e.j] = t;
        }
    }
}

// For (5, 1, 3) the swaps give (1, 5, 3), then (1, 3, 5), and the last pair changes nothing; the
// middle holds 3.
const Exchange kMed3[] = {{0, 1}, {1, 2}, {0, 1}};
const Exchange kMed5[] = {{0, 1}, {3, 4}, {0, 3}, {1, 4}, {1, 2}, {2, 3}, {1, 2}};
const Exchange kMed7[] = {{0, 5}, {0, 3}, {1, 6}, {2, 4}, {0, 1}, {3, 5}, {2, 6},
                          {2, 3}, {3, 6}, {4, 5}, {1, 4}, {1, 3}, {3, 4}};
const Exchange kMed9[] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2}, {4, 5}, {7, 8}, {0, 3},
                          {5, 8}, {4, 7}, {3, 6}, {1, 4}, {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};
const Exchange kMed25[] = {
    {0, 1},   {3, 4},   {2, 4},   {2, 3},   {6, 7},   {5, 7},   {5, 6},   {9, 10},  {8, 10},  {8, 9},
    {12, 13}, {11, 13}, {11, 12}, {15, 16}, {14, 16}, {14, 15}, {18, 19}, {17, 19}, {17, 18}, {21, 22},
    {20, 22}, {20, 21}, {23, 24}, {2, 5},   {3, 6},   {0, 6},   {0, 3},   {4, 7},   {1, 7},   {1, 4},
    {11, 14}, {8, 14},  {8, 11},  {12, 15}, {9, 15},  {9, 12},  {13, 16}, {10, 16}, {10, 13}, {20, 23},
    {17, 23}, {17, 20}, {21, 24}, {18, 24}, {18, 21}, {19, 22}, {8, 17},  {9, 18},  {0, 18},  {0, 9},
    {10, 19}, {1, 19},  {1, 10},  {11, 20}, {2, 20},  {2, 11},  {12, 21}, {3, 21},  {3, 12},  {13, 22},
    {4, 22},  {4, 13},  {14, 23}, {5, 23},  {5, 14},  {15, 24}, {6, 24},  {6, 15},  {7, 16},  {7, 19},
    {13, 21}, {15, 23}, {7, 13},  {7, 15},  {1, 9},   {3, 11},  {5, 17},  {11, 17}, {9, 17},  {4, 10},
    {6, 12},  {7, 14},  {4, 6},   {4, 7},   {12, 14}, {10, 14}, {6, 7},   {10, 12}, {6, 10},  {6, 17},
    {12, 17}, {7, 17},  {7, 10},  {12, 18}, {7, 12},  {10, 18}, {12, 20}, {10, 20}, {10, 12}};
static_assert(sizeof(kMed25) / sizeof(kMed25[0]) == 99, "the 25-value network has 99 exchanges");

}  // namespace

double CEFilter::feed(double z, double sigma) {
    const double r = sigma * sigma;
    // The first sample becomes the estimate, and its sigma fixes the process noise for good. With
    // sigma 1, samples 10 and 12 give a gain of about 0.5 and an estimate of about 11.
    if (!initialized) {
        initialized = true;
        processNoise = r * 1e-5;
        estimate = z;
        variance = r;
        return estimate;
    }
    // The added noise keeps the gain from fading to zero: under a constant sigma it settles near
    // 0.003, so the estimate can still follow a slow drift.
    const double m = variance + processNoise;
    const double k = m / (m + r);
    estimate += (z - estimate) * k;
    variance = (1.0 - k) * m;
    return estimate;
}

void QuickPolyFilter2::qfInit(const double* a, const double* b) {
    a1 = a[0];
    a2 = a[1];
    b0 = b[0];
    b1 = b[1];
    b2 = b[2];
    x1 = x2 = y1 = y2 = 0.0;
    restart = 1;
}

double QuickPolyFilter2::next(double x) {
    // Acting as if x had been the input and output all along avoids a start-up transient: with
    // coefficients of unit gain at zero frequency the first output equals x.
    if (restart) {
        x1 = x2 = y1 = y2 = x;
        restart = 0;
    }
    double y = x1 * b1;
    y += x * b0;
    y += x2 * b2;
    y -= y1 * a1;
    y -= y2 * a2;
    // The older slots are filled first, before x1 and y1 are overwritten.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

// k2 is tan^2(pi * fc / fs), taken from the cosine by the half-angle identity. For fc = fs / 4 the
// cosine is 0 and k2 is 1, giving a = (0, 0.1716) and b = (0.2929, 0.5858, 0.2929), whose sum
// equals 1 + a[0] + a[1], so constant input passes unchanged. fc must stay below fs / 2, where 1 +
// c reaches zero.
bool calcSecondOrderButterworthFilterCoefs(double fc, double fs, double* a, double* b) {
    const double c = std::cos(fc * 6.28318530717958 * (1.0 / fs));
    const double k2 = (1.0 - c) / (1.0 + c);
    const double k = std::sqrt(k2);
    const double sqrt2 = 1.4142135623730951;
    const double d = 1.0 + sqrt2 * k + k2;
    a[0] = 2.0 * (k2 - 1.0) / d;
    a[1] = (1.0 - sqrt2 * k + k2) / d;
    b[0] = k2 / d;
    b[1] = 2.0 * k2 / d;
    b[2] = k2 / d;
    return true;
}

double opt_med3(double* v) {
    applyNetwork(v, kMed3);
    return v[1];
}
double opt_med5(double* v) {
    applyNetwork(v, kMed5);
    return v[2];
}
double opt_med7(double* v) {
    applyNetwork(v, kMed7);
    return v[3];
}
double opt_med9(double* v) {
    applyNetwork(v, kMed9);
    return v[4];
}
double opt_med25(double* v) {
    applyNetwork(v, kMed25);
    return v[12];
}

void XMRunningMean3::clear() {
    count = 0;
    for (double& s : sum) {
        s = 0.0;
    }
}

void XMRunningMean3::add(const double* v) {
    ++count;
    for (int i = 0; i < 3; ++i) {
        sum[i] += v[i];
    }
    // Sample 50001 triggers the fold. The mean does not change at that moment, but the next sample
    // then weighs as much as the whole past.
    if (count > 50000) {
        for (double& s : sum) {
            s /= count;
        }
        count = 1;
    }
}

void XMRunningMean3::mean(double* out) const {
    if (count == 0) {
        assert_failed("AppFw/src/imuSubsystem/tools/xmfilter", 53, "");
        for (int i = 0; i < 3; ++i) {
            out[i] = 0.0;
        }
        return;
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = sum[i] / count;
    }
}

// Gives the XMSlidingWindow template in the header its way to the error log.
void xmFilterError(const char* text) {
    XmLogger::error(text);
}
