// The orbit computations of the almanac calculator: Keplerian almanacs (GPS, Galileo, QZSS,
// BeiDou, NavIC), SBAS position and velocity, and the GLONASS almanac algorithm.
#pragma once

#include <array>
#include <memory>

#include "Calculators/AlmanacCalculator.h"

// The records' field structs (each record names its member after its type).
using GalileoData = decltype(almanac_data::GalileoAlmanac::_Data);
using BeiDouData = decltype(almanac_data::BeiDouAlmanac::_Data);
using IrnssData = decltype(almanac_data::IrnssAlmanac::_Data);
using WaasData = decltype(almanac_data::WaasAlmanac::_Data);
using GlonassData = decltype(almanac_data::GlonassAlmanac::_Data);

class InclOrbitCompute : public CommonAlmCompute {
  public:
    using CommonAlmCompute::CommonAlmCompute;
    // angles: node longitude, inclination, argument of latitude; false when not finite.
    bool setResultDirection(double const& r, std::array<double, 3> const& angles);
};

class KeplerCompute : public InclOrbitCompute {
  public:
    // Angles in semicircles, rates in semicircles per second.
    struct NormalizedAlmanac {
        double rootA = 0, ecc = 0, i0 = 0, m0 = 0, omega0 = 0, argPer = 0, deli = 0, omegaDot = 0;
        int wna = 0, toa = 0;
    };

    using InclOrbitCompute::InclOrbitCompute;
    bool calcSatCoord(boost::posix_time::ptime const& t) override;

    // The record's satellite number.
    virtual unsigned short normalizeAlmanac(NormalizedAlmanac& n) const = 0;
    virtual bool convertSysTime(boost::posix_time::ptime const& t, unsigned short& week, long& msOfWeek) const;
    virtual bool retEpoch(unsigned int week, long secondsOfWeek, NormalizedAlmanac const& n, double& tk) const;

    static bool isValid(unsigned short satelliteNumber, NormalizedAlmanac const& n);

    // Null when the almanac fails the validity rule.
    template <class Data, class Compute>
    static std::shared_ptr<CommonAlmCompute> create(std::shared_ptr<almanac_data::Almanac>& almanac,
                                                    CAlmanacCalculator const& calculator, Data const& data) {
        auto compute = std::make_shared<Compute>(almanac, calculator);
        compute->data = &data;
        compute->setUp();
        NormalizedAlmanac n;
        const unsigned short number = compute->normalizeAlmanac(n);
        if (!isValid(number, n)) return nullptr;
        return compute;
    }

    // weekModulus and satelliteNumber from the record.
    virtual void setUp() = 0;

  protected:
    virtual boost::posix_time::ptime epoch() const;

    int weekModulus = 1024;
};

// A Keplerian constellation over its record: the record and the shadows made from it.
template <class Data, class Self>
class KeplerOver : public KeplerCompute {
  public:
    using KeplerCompute::KeplerCompute;
    CommonAlmCompute* shadow(bool after) override {
        auto& slot = shadows[after ? 1 : 0];
        if (!slot && data != nullptr) slot = create<Data, Self>(almanac, calculator, *data);
        return slot.get();
    }
    Data const* data = nullptr;
};

#define ZEK_KEPLER_CONSTELLATION(Class, Data)                                 \
    class Class : public KeplerOver<Data, Class> {                            \
      public:                                                                 \
        using KeplerOver::KeplerOver;                                         \
        almanac_data::ESatelliteType getSatelliteType() const override;       \
        unsigned short normalizeAlmanac(NormalizedAlmanac& n) const override; \
        void setUp() override;                                                \
        ZEK_KEPLER_EXTRA                                                      \
    };
#define ZEK_KEPLER_EXTRA
ZEK_KEPLER_CONSTELLATION(GPSCompute, almanac_data::KeplerAlmanacData)
ZEK_KEPLER_CONSTELLATION(QZSSCompute, almanac_data::KeplerAlmanacData)
#undef ZEK_KEPLER_EXTRA
// Their own time scales; Galileo's almanac names its full week.
#define ZEK_KEPLER_EXTRA                                                                         \
    bool retEpoch(unsigned int week, long secondsOfWeek, NormalizedAlmanac const& n, double& tk) \
        const override;                                                                          \
                                                                                                 \
  protected:                                                                                     \
    boost::posix_time::ptime epoch() const override;
ZEK_KEPLER_CONSTELLATION(GalileoCompute, GalileoData)
#undef ZEK_KEPLER_EXTRA
#define ZEK_KEPLER_EXTRA \
  protected:             \
    boost::posix_time::ptime epoch() const override;
ZEK_KEPLER_CONSTELLATION(BeiDouCompute, BeiDouData)
ZEK_KEPLER_CONSTELLATION(IRNSSCompute, IrnssData)
#undef ZEK_KEPLER_EXTRA
#undef ZEK_KEPLER_CONSTELLATION

class SBAScompute : public CommonAlmCompute {
  public:
    using CommonAlmCompute::CommonAlmCompute;
    static std::shared_ptr<CommonAlmCompute> create(std::shared_ptr<almanac_data::Almanac>& almanac,
                                                    CAlmanacCalculator const& calculator,
                                                    WaasData const& data);
    almanac_data::ESatelliteType getSatelliteType() const override { return almanac_data::estSbas; }
    CommonAlmCompute* shadow(bool after) override;
    bool calcSatCoord(boost::posix_time::ptime const& t) override;
    WaasData const* data = nullptr;
};

class GLONASCompute : public InclOrbitCompute {
  public:
    using InclOrbitCompute::InclOrbitCompute;
    // Null when the record fails the validity rule.
    static std::shared_ptr<CommonAlmCompute> create(std::shared_ptr<almanac_data::Almanac>& almanac,
                                                    CAlmanacCalculator const& calculator,
                                                    GlonassData const& data);
    static bool isValid(GlonassData const& data);
    almanac_data::ESatelliteType getSatelliteType() const override { return almanac_data::estGlonass; }
    CommonAlmCompute* shadow(bool after) override;
    bool calcSatCoord(boost::posix_time::ptime const& t) override;
    // The day within the four-year interval and the time of day (s) of t; false when t cannot
    // be placed (invalid, before 1980-01-06, no leap seconds near its week).
    bool glonassDayAndTime(boost::posix_time::ptime const& t, int& day, float& seconds) const;
    GlonassData const* data = nullptr;
};
