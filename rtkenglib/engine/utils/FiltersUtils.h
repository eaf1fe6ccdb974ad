#pragma once

// Small per-quantity filters of the RTK engine. Times are milliseconds of the day; elapsed times
// cross midnight.

typedef int time_ms;

// Growing-memory alpha filter of a height, restarted when it strays from the input.
struct FilterHgt {
    struct Memory {
        double prevVal;
        double prevVel;
        int count;  // 0: empty
        int dCount;
        time_ms refTime;
        double avDelta;
    } mem;

    FilterHgt() { reset(); }
    void reset() { mem.count = 0; }
    double init(double value, time_ms time);
    double update(double value, time_ms time, int maxEpoch, double maxErr, int maxEpochAv, double maxErrAv);
};

// Growing-memory alpha-beta filter of an angle in [0, 2pi) over a time window.
struct FilterAngle {
    struct Memory {
        double prevVal;    // radians
        double prevVel;    // radians per ms
        time_ms keepTime;  // 0 empty, -1 just started, else the memory in ms
        time_ms refTime;
    } mem;

    FilterAngle() { reset(); }
    void reset() { mem.keepTime = 0; }
    double init(double value, time_ms time);
    // maxErr in degrees.
    double update(double value, time_ms time, time_ms maxTime, double maxErr);
};

// Running mean and variance of a Melbourne-Wuebbena combination.
struct FilterMW {
    double val;
    double sigma;
    int count;

    FilterMW() { reset(); }
    void reset() { count = 0; }
    bool init(double value, double weight);
    bool update(double value, double weight);
};
