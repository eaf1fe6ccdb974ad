#pragma once

#include <cstdint>

#include "ephemeris/GloDaySecond.h"
#include "ephemeris/SvEph.h"

// One broadcast GLONASS ephemeris (immediate information). Coordinates PZ-90 in km, km/s, km/s².
struct GlnEphData {
    int16_t fcn = 0;  // frequency channel -7 to +6
    int32_t toe = 0;  // reference epoch, second of the day on GPS time + 3 h
    int32_t tb = 0;   // second of the Moscow day
    int32_t nt = 0;   // day within the four-year interval, 1 to 1461
    float gammaN = 0;
    float tauN = 0;
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
    double ax = 0, ay = 0, az = 0;
    double timeOffset = 0;  // s subtracted from the evaluation time
    uint8_t dataAge = 0;
    uint8_t flags = 0;
    uint8_t health = 0;
};

bool operator==(const GlnEphData& a, const GlnEphData& b);
bool operator<(const GlnEphData& a, const GlnEphData& b);
void getIodData(const GlnEphData& r, IodData& out);
// Reference epoch of a record: the day of nt moved by one when toe and tb lie on different days.
util::GloDaySecond glnRefEpoch(const GlnEphData& r);

// GLONASS satellite motion integrated from the broadcast state vector.
class SvEphGln : public SvEphStored<GlnEphData, util::GloDaySecond> {
  public:
    explicit SvEphGln(int maxCount) : SvEphStored(maxCount, util::GloDaySecond(1, 0.0)) {}

    int getSlot() const override;

    double getEphAge(const GlnEphData& r, const util::GloDaySecond& t) const override {
        return t - glnRefEpoch(r);
    }
    double getClockAge(const GlnEphData& r, const util::GloDaySecond& t) const override;
    double getPosAge(const GlnEphData& r, const util::GloDaySecond& t) const override {
        return getClockAge(r, t);
    }
    void predict(const util::GloDaySecond& t, Point& point, Point& out) const override;
    bool computePosition(const GlnEphData& r, const util::GloDaySecond& t, Point& out) const override;
    util::GloDaySecond getSysTime(const util::DateTime& t) const override;
    util::GloDaySecond getSysTime(const util::DateTime& t, const GlnEphData& r) const override;
    bool checkHealth(const GlnEphData& r) const override { return r.health == 0; }
    bool checkClock(const GlnEphData& r) const override { return r.tauN != 0.0f || r.gammaN != 0.0f; }
    bool checkPos(const GlnEphData& r) const override;
    double computeTimeCor(const GlnEphData& r, double dt) const override {
        return -static_cast<double>(r.tauN) + static_cast<double>(r.gammaN) * dt;
    }
    double computeTimeCorDt(const GlnEphData& r, double) const override { return r.gammaN; }
    int getIod(const GlnEphData& r) const override { return r.tb; }
    double getMaxClockAge(const GlnEphData&) const override { return 2100.0; }
    double getMaxPosAge(const GlnEphData&) const override { return 2100.0; }
    float getRangeRMS(const GlnEphData& r) const override { return 7.5f + 3.0f * r.dataAge; }

    // Integration steps for a gap of dt seconds: one fourth-order step below 60 s, else this many
    // seven-stage steps.
    static int stepsFor(double dt);
};
