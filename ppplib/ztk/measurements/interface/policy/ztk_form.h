#pragma once

#include "gnx/gnx_Residuals.h"
#include "mtx/Matrix/containers/Matrix.h"
#include "utx/Array.h"
#include "ztk/measurements/ztk_Satellite.h"
#include "ztk/measurements/ztk_WaveLength.h"

namespace ztk {

// The matrices of one least-squares or Kalman step.
struct MeasurementModelR {
    enum OptionEnum { useH = 0, useY = 1, useL = 2, useR = 3, useB = 4, useTropo = 5, weighted = 6 };

    mtx::MatrixR H, Y, L, R, B;
    int iClock = -1, iPos = -1, iWindUp = -1, iTropo = -1;  // columns of H
    unsigned option = 0;

    bool has(OptionEnum e) const { return (option >> e) & 1u; }
    MeasurementModelR& with(OptionEnum e) {
        option |= 1u << e;
        return *this;
    }
};

namespace policy {
// Rows in ascending slot order: clock, direction (x, y, z), optionally a wind-up column holding the
// channel wavelength and a wet troposphere mapping column; Y the residuals; R the variances.
void form(MeasurementModelR& md, const gnx::ResidualsM& res, const utx::ArrayC<SatelliteGeometry>& sats,
          const gnx::WaveLength& waveLength);
// Rows and residuals scaled by the inverse sigma (unit variance, no R).
void formWeighted(MeasurementModelR& md, const gnx::ResidualsM& res, const utx::ArrayC<SatelliteGeometry>& sats,
                  const gnx::WaveLength& waveLength);
void formNatural(MeasurementModelR& md, const gnx::ResidualsM& res, const utx::ArrayC<SatelliteGeometry>& sats,
                 const gnx::WaveLength& waveLength);
}  // namespace policy

}  // namespace ztk
