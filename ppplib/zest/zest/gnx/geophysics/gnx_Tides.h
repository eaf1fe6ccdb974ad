#pragma once

#include "DayTime.h"
#include "mathlib/3dUtil.h"

// Site displacements (north, east, up; metres) by the solid-earth tide, the pole tide and ocean loading.

class SolidTides {
  public:
    virtual ~SolidTides() = default;
    // Degree-2 in-phase tide with nominal Love and Shida numbers; receiver, sun and moon in ECEF metres.
    Vect3d getSolidTide(const DayTime& time, const Vect3d& receiver, const Vect3d& sun, const Vect3d& moon) const;
};

class PoleTides {
  public:
    virtual ~PoleTides() = default;
    // x, y: pole coordinates (arcseconds); geodetic: latitude, longitude (radians), height.
    Vect3d getPoleTide(const DayTime& time, const Vect3d& geodetic, const double& x, const double& y);
    Vect3d getPoleTide(const DayTime& time, const Vect3d& geodetic) const;
    void setXY(double x, double y) {
        poleX = x;
        poleY = y;
    }

    double poleX = 0.0;
    double poleY = 0.0;
};

class OceanTides {
  public:
    virtual ~OceanTides() = default;
    // Astronomical arguments of M2, S2, N2, K2, K1, O1, P1, Q1, Mf, Mm, Ssa (radians) into `arguments`.
    virtual void getArg(const DayTime& time);
    // coefficients: amplitudes (m) of radial, west, south x 11 constituents, then the phase lags (degrees).
    Vect3d getOceanTides(const double* coefficients, const DayTime& time);

    static double arguments[11];
};

namespace blq {
// Supplies the site's ocean-loading coefficients (66 values).
class BlqProcessor {
  public:
    virtual ~BlqProcessor() = default;
    virtual int getOceanTidesParams(double* out66) = 0;
    static BlqProcessor& getStorage();
};
class BlqEmptyProcessor : public BlqProcessor {
  public:
    static const double EMPTY_HARM[66];
    int getOceanTidesParams(double* out66) override;
};
}  // namespace blq

namespace erp {
// Supplies the pole coordinates of an epoch.
class ErpProcessor {
  public:
    virtual ~ErpProcessor() = default;
    virtual int getPolarTidesParams(const DayTime& time, double& x, double& y) = 0;
    static ErpProcessor& getStorage();
};
class ErpPppLibProcessor : public ErpProcessor {
  public:
    int getPolarTidesParams(const DayTime&, double&, double&) override { return 0; }
};
}  // namespace erp
