#include "utils/FiltersUtils.h"

#include <cmath>

namespace {
constexpr int kDayMs = 86400000;
constexpr int kHalfDayMs = 43200000;
constexpr double kTwoPi = 2.0 * M_PI;

// Elapsed time across the day change.
double elapsed(time_ms time, time_ms ref) {
    int dt = time - ref;
    if (dt < 0) {
        dt = -dt;
    }
    if (dt > kHalfDayMs) {
        dt = kDayMs - dt;
    }
    return dt;
}

double wrapPositive(double a) {
    a = std::fmod(a, kTwoPi);
    if (a < 0.0) {
        a += kTwoPi;
    }
    return a;
}

double wrapSigned(double h) {
    if (std::fabs(h) > M_PI) {
        h += h > 0.0 ? -kTwoPi : kTwoPi;
    }
    return h;
}
}  // namespace

double FilterHgt::init(double value, time_ms time) {
    mem.prevVal = value;
    mem.count = 1;
    mem.dCount = 0;
    mem.refTime = time;
    mem.avDelta = 0.0;
    mem.prevVel = 0.0;
    return value;
}

double FilterHgt::update(double value, time_ms time, int maxEpoch, double maxErr, int maxEpochAv,
                         double maxErrAv) {
    if (mem.count == 0) {
        return init(value, time);
    }
    if (time == mem.refTime) {
        return mem.prevVal;
    }
    if (mem.count < maxEpoch) {
        ++mem.count;
    }
    const double k = mem.count;
    const double pred = mem.prevVal + elapsed(time, mem.refTime) * mem.prevVel;
    if (mem.dCount < maxEpochAv) {
        ++mem.dCount;
    }
    mem.refTime = time;
    mem.prevVel = 0.0;
    const double alpha = 6.0 / (k + 1.0) - 2.0 / k;
    mem.prevVal = pred + alpha * (value - pred);
    const double d = std::fabs(mem.prevVal - value);
    mem.avDelta = (d + (mem.dCount - 1) * mem.avDelta) / mem.dCount;
    if (d > maxErr || mem.avDelta > maxErrAv) {
        mem.count = 0;
        return value;
    }
    return mem.prevVal;
}

double FilterAngle::init(double value, time_ms time) {
    mem.prevVal = value;
    mem.keepTime = -1;
    mem.refTime = time;
    mem.prevVel = 0.0;
    return value;
}

double FilterAngle::update(double value, time_ms time, time_ms maxTime, double maxErr) {
    value = wrapPositive(value);
    if (mem.keepTime == 0) {
        return init(value, time);
    }
    if (time == mem.refTime) {
        return mem.prevVal;
    }
    const double dt = elapsed(time, mem.refTime);
    double keep = dt + (mem.keepTime > 0 ? mem.keepTime : dt);
    if (keep > maxTime) {
        keep = maxTime;
    }
    mem.keepTime = static_cast<time_ms>(keep);
    const double T = mem.keepTime;
    const double p = mem.prevVal + mem.prevVel * dt;
    const double h = wrapSigned(value - p);
    mem.prevVal = wrapPositive(p + (6.0 / (dt + T) - 2.0 / T) * dt * h);
    mem.prevVel += h * 6.0 * dt / ((dt + T) * T);
    mem.refTime = time;
    if (std::fabs(wrapSigned(value - mem.prevVal)) > maxErr * M_PI / 180.0) {
        mem.keepTime = 0;
        return value;
    }
    return mem.prevVal;
}

bool FilterMW::init(double value, double weight) {
    count = 1;
    val = value;
    sigma = 0.25 / weight;
    return true;
}

bool FilterMW::update(double value, double weight) {
    // The weight only sets the starting variance.
    if (count == 0) {
        return init(value, weight);
    }
    const int n = count + 1;
    count = n;
    const double dy = value - val;
    val += dy / n;
    sigma = (n * sigma + (dy * dy - n * sigma) / n) / n;
    return true;
}
