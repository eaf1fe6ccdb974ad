#pragma once

#include "DayTime.h"
#include "mathlib/3dUtil.h"
#include "zest/zest/gnx/geophysics/gnx_PhaseWindUp.h"
#include "zest/zest/gnx/geophysics/gnx_SunMoonPosition.h"
#include "zest/zest/gnx/geophysics/gnx_Tides.h"
#include "ztk/main/ztk/measurements/collections/Satellite.h"
#include "ztk/main/ztk/measurements/rtkppp_utils.h"
#include "ztk/main/ztk/measurements/ztk_types.h"

// Relativistic path delay of a signal from a satellite to the receiver.
class GravDelay {
  public:
    virtual ~GravDelay() = default;
    double getGravDelay(const Vect3d& satellite) const;

    Vect3d receiverPosition;
};

// A satellite behind the earth within a cone around the anti-sun direction is eclipsed.
class EclipsedSatFilter {
  public:
    virtual ~EclipsedSatFilter() = default;
    virtual double getConeAngle() const { return coneAngle; }
    virtual bool setConeAngle(double a);
    virtual double getPostShadowPeriod() const { return postShadowPeriod; }
    virtual bool setPostShadowPeriod(double p);
    // True when usable; false (and eclipseTime = time) when eclipsed.
    virtual bool runEclipseSatFilter(const Vect3d& sun, const Vect3d& satellite, long time, long& eclipseTime) const;

    double coneAngle = 15.0;
    double postShadowPeriod = 10.0;
};

// Once per epoch: sun and moon, site displacement by the tides, wind-up set-up; per satellite the geometric
// correction (displacement along the line of sight minus relativistic delay and troposphere), the wind-up
// and the eclipse test.
class PPPMeasPrepare {
  public:
    using Switches = rtkppp_utils::BitSet<UsedCorrEnum, unsigned int>;

    PPPMeasPrepare() { reset(); }
    virtual ~PPPMeasPrepare() = default;

    virtual Vect3d getNominalPosition() const { return receiverPosition; }
    virtual Vect3d getL1pc() const { return L1pc; }
    virtual void setL1pc(const Vect3d& v) { L1pc = v; }
    virtual Vect3d getL2pc() const { return L2pc; }
    virtual void setL2pc(const Vect3d& v) { L2pc = v; }
    virtual Vect3d getL3pc() const { return L3pc; }
    virtual void setL3pc(const Vect3d& v) { L3pc = v; }
    virtual Vect3d getMonVect() const { return monVect; }
    virtual void setMonVect(const Vect3d& v) { monVect = v; }
    virtual Vect3d getExtraBias() const { return displacement; }
    virtual void setExtraBias(const Vect3d& v) { displacement = v; }
    virtual Vect3d getSunPos() const { return sunPosition; }
    virtual void setSunPos(const Vect3d& v) { sunPosition = v; }
    virtual Vect3d getMoonPos() const { return moonPosition; }
    virtual void setMoonPos(const Vect3d& v) { moonPosition = v; }

    void reset();
    void setSettings(const Switches& s) { switches = s; }
    void initGeometricCorr(const Vect3d& position, const DayTime& time, const double& poleX, const double& poleY,
                           double* ocean, bool initialized);
    double getGeometricCorr(types::System system, mm::Satellite& satellite, double* wavelengths);
    bool checkEclipseSat(mm::Satellite& satellite);
    static bool checkBlockIIR(int prn);

    GravDelay gravity;
    OceanTides oceanTides;
    PoleTides poleTides;
    SolidTides solidTides;
    Vect3d sunPosition;
    Vect3d moonPosition;
    DayTime time;
    PhaseWindUp windUp;
    EclipsedSatFilter eclipseFilter;
    double leapSeconds = 18.0;
    Vect3d receiverPosition;
    Vect3d L1pc, L2pc, L3pc;
    Vect3d monVect;
    Vect3d displacement;
    Vect3d north, east, up;
    bool initialized = false;
    bool valid = false;
    Switches switches;
};
