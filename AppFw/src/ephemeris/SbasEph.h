#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ephemeris/SvEph.h"

// SBAS GEO navigation message (type 9) with its reception time.
struct SbasEphData {
    int32_t extra = 0;  // free for the producer; nothing here reads it
    int32_t ura = 0;
    int32_t t0 = 0;  // time of applicability, second of the GPS day
    double x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    float ax = 0, ay = 0, az = 0;
    float agf0 = 0;
    float agf1 = 0;
    int32_t rxTow = 0;
    int32_t week = 0;
};

bool operator==(const SbasEphData& a, const SbasEphData& b);
bool operator<(const SbasEphData& a, const SbasEphData& b);
void getIodData(const SbasEphData& r, IodData& out);
// t0 placed on the reception day nearest to it, in GPS week and second.
util::GpsWeekSecond sbasRefTime(const SbasEphData& r);

class SvEphSbas : public SvEphStored<SbasEphData, util::GpsWeekSecond> {
  public:
    explicit SvEphSbas(int maxCount) : SvEphStored(maxCount) {}

    double getEphAge(const SbasEphData& r, const util::GpsWeekSecond& t) const override;
    double getClockAge(const SbasEphData& r, const util::GpsWeekSecond& t) const override {
        return t - sbasRefTime(r);
    }
    double getPosAge(const SbasEphData& r, const util::GpsWeekSecond& t) const override {
        return t - sbasRefTime(r);
    }
    // Every request evaluates the polynomial afresh.
    void predict(const util::GpsWeekSecond&, Point&, Point&) const override {}
    bool computePosition(const SbasEphData& r, const util::GpsWeekSecond& t, Point& out) const override;
    util::GpsWeekSecond getSysTime(const util::DateTime& t) const override {
        return util::GpsWeekSecond::fromDateTime(t).module();
    }
    bool checkHealth(const SbasEphData& r) const override { return r.ura <= 14; }
    double computeTimeCor(const SbasEphData& r, double dt) const override {
        return static_cast<double>(r.agf0) + static_cast<double>(r.agf1) * dt;
    }
    double computeTimeCorDt(const SbasEphData& r, double) const override { return r.agf1; }
    int getIod(const SbasEphData& r) const override { return r.t0 % 86400; }
    double getMaxClockAge(const SbasEphData&) const override { return 1800.0; }
    double getMaxPosAge(const SbasEphData&) const override { return 1800.0; }
    float getRangeRMS(const SbasEphData& r) const override;
};

// SBAS service of a PRN.
enum SbasSys { SBAS_WAAS = 0, SBAS_EGNOS = 1, SBAS_MSAS = 2, SBAS_GAGAN = 3, SBAS_SDCM = 4, SBAS_OTHER = 5 };

struct SbasTag {
    SbasSys sys;
    std::string name;

    // The built-in table by PRN, built once per process.
    static const std::map<int, SbasTag>& getInfo();
    // Service of a PRN; SBAS_OTHER for a PRN the table does not know.
    static SbasSys getDefId(int prn);
};
