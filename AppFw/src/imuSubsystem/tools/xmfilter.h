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
