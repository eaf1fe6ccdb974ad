#pragma once

#include <cstdint>

// Scalar Kalman filter for a constant.
struct CEFilter {
    double estimate = 0.0;
    bool initialized = false;
    double variance = 0.0;
    double processNoise = 0.0;

    double feed(double z, double sigma);
};

// Second-order recursive filter (direct form I); a restart fills the history with the next sample.
struct QuickPolyFilter2 {
    std::int32_t restart = 1;
    double a1 = 0, a2 = 0;
    double b0 = 0, b1 = 0, b2 = 0;
    double x1 = 0, x2 = 0;
    double y1 = 0, y2 = 0;

    void qfInit(const double* a, const double* b);
    void qfReset() { restart = 1; }
    double next(double x);
};

// Low-pass Butterworth coefficients for cut-off fc and sampling rate fs (Hz): a[0..1], b[0..2].
bool calcSecondOrderButterworthFilterCoefs(double fc, double fs, double* a, double* b);

// Medians by fixed exchange networks; the array is partly reordered.
double opt_med3(double* v);
double opt_med5(double* v);
double opt_med7(double* v);
double opt_med9(double* v);
double opt_med25(double* v);

// Running mean of a 3-vector; past 50000 samples the sums fold into one sample worth the mean so far.
struct XMRunningMean3 {
    std::uint32_t count = 0;
    double sum[3] = {0, 0, 0};

    void clear();
    void add(const double* v);
    // Zeros (and a check report) when empty.
    void mean(double* out) const;
};

// Window over the last N values with a running sum, recomputed now and then against drift.
template <int N>
class XMSlidingWindow {
  public:
    void push(double v) {
        sum += v;
        if (count == N) {
            sum -= ring[start];
            ring[start] = v;
            start = (start + 1) % N;
            next = start;
            ++replacements;
            if (replacements > 100000) {
                replacements = 0;
                sum = 0.0;
                for (int i = 0; i < N; ++i) {
                    sum += ring[i];
                }
            }
        } else {
            ring[next] = v;
            next = (next + 1) % N;
            ++count;
        }
    }
    void clear() {
        count = 0;
        sum = 0.0;
        start = 0;
        next = 0;
        replacements = 0;
    }
    int size() const { return count; }
    double mean() const {
        if (count == 0) {
            xmFilterReport("T mean() error! \n");
            return 0.0;
        }
        return sum / count;
    }
    double getMaxElem() const { return extreme(true, "T getMaxElem() error! \n"); }
    double getMinElem() const { return extreme(false, "T getMinElem() error! \n"); }

  private:
    double extreme(bool max, const char* error) const {
        if (count == 0) {
            xmFilterReport(error);
            return 0.0;
        }
        double e = ring[start];
        for (int k = 1; k < count; ++k) {
            const double v = ring[(start + k) % N];
            e = max ? (v > e ? v : e) : (v < e ? v : e);
        }
        return e;
    }
    static void xmFilterReport(const char* text);

    double ring[N] = {};
    int start = 0;
    int next = 0;
    int count = 0;
    double sum = 0.0;
    unsigned replacements = 0;
};

void xmFilterError(const char* text);
template <int N>
void XMSlidingWindow<N>::xmFilterReport(const char* text) {
    xmFilterError(text);
}
