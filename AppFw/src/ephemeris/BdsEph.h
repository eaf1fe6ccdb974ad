#pragma once

#include <cstdint>

#include "ephemeris/KeplerEph.h"
#include "mathlib/3dUtil.h"

// BeiDou D1/D2 ephemeris. Angles in rad, rates in rad/s; group delays in ns.
struct BdsEphData {
    int32_t rxTow = 0;  // second of GPS week at reception
    int16_t week = 0;   // BeiDou week
    uint8_t ura = 0;
    uint8_t health = 0;  // SatH1, 0 = healthy
    double tgd1 = 0;
    uint8_t aodc = 0;
    int32_t toc = 0;
    float af0 = 0, af1 = 0, af2 = 0;
    uint8_t aode = 0;
    int32_t toe = 0;
    double sqrtA = 0, ecc = 0, omega = 0, deltaN = 0, m0 = 0, omega0 = 0, omegaDot = 0, i0 = 0, idot = 0;
    float cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    double tgd2 = 0;
};

// The stored form: the record with its issue checksum, which correction streams use to name it.
struct BdsEphDataEx : BdsEphData {
    BdsEphDataEx() = default;
    explicit BdsEphDataEx(const BdsEphData& r);
    uint32_t iodCrc = 0;
};

// BeiDou B-CNAV1 ephemeris as the store keeps it.
struct BdsEphDataCnav {
    uint8_t prn = 0;
    uint8_t status =
        0;  // bits 5-6 satellite type (1 GEO, 2 IGSO, 3 MEO), bits 3-4 health, bits 0-2 DIF/SIF/AIF
    uint8_t iode = 0;
    uint16_t iodc = 0;
    int16_t week = 0;
    int32_t rxTow = 0;
    int32_t toe = 0;
    int32_t toc = 0;
    float a0 = 0, a1 = 0, a2 = 0;
    float tgdB1Cp = 0, tgdB2ap = 0, iscB1Cd = 0;
    float cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    float aDot = 0;
    float deltaA = 0;
    double idot = 0, deltaNDot = 0, deltaN0 = 0, omegaDot = 0, m0 = 0;
    double ecc = 0;
    double omega = 0, omega0 = 0, i0 = 0;
};

struct BdsEphDataCnavEx : BdsEphDataCnav {
    BdsEphDataCnavEx() = default;
    explicit BdsEphDataCnavEx(const BdsEphDataCnav& r) : BdsEphDataCnav(r) {}
    uint8_t extension[16] = {};
};

// B-CNAV1 ephemeris as the navigation-data decoder delivers it (angles in semicircles).
struct EphBdsCnav {
    uint8_t prn = 0;
    uint8_t status = 0;
    uint8_t valid = 0;
    // Page type 1: SISMAI | SISAI_oe << 4 | SISAI_ocb << 9 | SISAI_oc1 << 14 | SISAI_oc2 << 17.
    uint32_t accuracy = 0;
    int32_t top = 0;  // s of week, page type 1
    uint8_t iode = 0;
    uint16_t iodc = 0;
    int16_t week = 0;
    int32_t rxTow = 0;
    int32_t toe = 0;
    int32_t toc = 0;
    float a0 = 0, a1 = 0, a2 = 0;
    float tgdB1Cp = 0, tgdB2ap = 0, iscB1Cd = 0;
    float cis = 0, cic = 0, cus = 0, cuc = 0;
    float crs = 0, crc = 0;
    float deltaA = 0;
    float aDot = 0;
    double deltaN0 = 0, deltaNDot = 0;
    double m0 = 0, omega = 0, omega0 = 0, i0 = 0;
    double idot = 0, omegaDot = 0;
    double ecc = 0;
};

constexpr int ephWeekModulus(const BdsEphData&) {
    return 8192;
}
constexpr int ephWeekModulus(const BdsEphDataCnav&) {
    return 8192;
}

bool operator==(const BdsEphData& a, const BdsEphData& b);
bool operator<(const BdsEphData& a, const BdsEphData& b);
bool operator==(const BdsEphDataCnav& a, const BdsEphDataCnav& b);
bool operator<(const BdsEphDataCnav& a, const BdsEphDataCnav& b);
void getIodData(const BdsEphData& r, IodData& out);
void getIodData(const BdsEphDataCnav& r, IodData& out);

// 24-bit CRC of an issue over its orbit and clock parameters packed at their broadcast scales.
uint32_t calc_iod_crc(const BdsEphData& r);
void convert(const EphBdsCnav& in, BdsEphDataCnav& out);
// Rotation of a GEO orbit point from the inclined reference frame into the Earth-fixed frame.
void transform(double tk, Vect3d& pos, Vect3d& vel, Vect3d& acc, double omegaE);

// Maximum ages of the D1/D2 AODE/AODC meaning.
double bdsAgeLimit(int v);

class SvEphBds : public SvEphGpsBase<BdsEphDataEx> {
  public:
    SvEphBds(int sv, int maxCount);

    bool isGeo() const { return geo; }
    void getCrc(unsigned& cur, unsigned& prev) const;

    util::GpsWeekSecond getSysTime(const util::DateTime& t) const override;
    bool checkHealth(const BdsEphDataEx& r) const override { return r.health == 0; }
    double computeTimeCor(const BdsEphDataEx& r, double dt) const override {
        return r.af0 + (r.af1 + r.af2 * dt) * dt;
    }
    double computeTimeCorDt(const BdsEphDataEx& r, double dt) const override {
        return r.af1 + 2.0 * r.af2 * dt;
    }
    int getIod(const BdsEphDataEx& r) const override { return (r.toe / 720) % 240; }
    double getMaxClockAge(const BdsEphDataEx& r) const override { return bdsAgeLimit(r.aodc); }
    double getMaxPosAge(const BdsEphDataEx& r) const override { return bdsAgeLimit(r.aode); }
    float getRangeRMS(const BdsEphDataEx& r) const override { return uraUpperBound(r.ura); }
    double getTgd(const BdsEphDataEx& r) const override { return r.tgd1; }
    double getMu() const override { return 3.986004418e14; }
    double getOmegaEarth() const override { return 7.292115e-5; }
    double getRelCoef() const override { return -4.442807633e-10; }
    double getOmega1(const BdsEphDataEx& r) const override {
        return geo ? r.omegaDot : r.omegaDot - getOmegaEarth();
    }
    bool computePosition(const BdsEphDataEx& r, const util::GpsWeekSecond& t, Point& out) const override;

  private:
    bool geo;
};

class SvEphBdsCnav : public SvEphGpsBase<BdsEphDataCnavEx> {
  public:
    explicit SvEphBdsCnav(int maxCount) : SvEphGpsBase(maxCount) {}

    // IODE and IODC of B-CNAV1 are issue numbers, not ages; issues serve this long around their
    // reference times.
    static constexpr double kMaxAge = 7200.0;

    static int satType(const BdsEphDataCnav& r) { return (r.status >> 5) & 0x03; }

    util::GpsWeekSecond getSysTime(const util::DateTime& t) const override;
    bool checkHealth(const BdsEphDataCnavEx& r) const override { return ((r.status >> 3) & 0x03) == 0; }
    double computeTimeCor(const BdsEphDataCnavEx& r, double dt) const override {
        return r.a0 + (r.a1 + r.a2 * dt) * dt - getTgd(r);
    }
    double computeTimeCorDt(const BdsEphDataCnavEx& r, double dt) const override {
        return r.a1 + 2.0 * r.a2 * dt;
    }
    int getIod(const BdsEphDataCnavEx& r) const override { return r.iode; }
    double getMaxClockAge(const BdsEphDataCnavEx&) const override { return kMaxAge; }
    double getMaxPosAge(const BdsEphDataCnavEx&) const override { return kMaxAge; }
    float getRangeRMS(const BdsEphDataCnavEx&) const override { return 1.0f; }
    double getTgd(const BdsEphDataCnavEx& r) const override;
    double getMu() const override { return 3.986004418e14; }
    double getOmegaEarth() const override { return 7.292115e-5; }
    double getRelCoef() const override { return -4.442807633e-10; }
    double getOmega1(const BdsEphDataCnavEx& r) const override {
        return satType(r) == 1 ? r.omegaDot : r.omegaDot - getOmegaEarth();
    }
    double getSqrt(const BdsEphDataCnavEx& r, double tk) const override;
    double getSqrtRef(const BdsEphDataCnavEx& r, double tk) const override;
    double getMeanMotion(const BdsEphDataCnavEx& r, double tk) const override {
        return r.deltaN0 + 0.5 * r.deltaNDot * tk;
    }
    bool computePosition(const BdsEphDataCnavEx& r, const util::GpsWeekSecond& t, Point& out) const override;
};
