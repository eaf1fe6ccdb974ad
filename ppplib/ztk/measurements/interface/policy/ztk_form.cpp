/*
 * Builds H, Y and R for one estimation step from the residuals in the index set, as far as the
 * options ask for them. Both public variants run the same row builder, and form chooses between
 * them by the weighted option. Each matrix walks the same index, so row k belongs to the same
 * satellite in all of them.
 */
#include "ztk/measurements/interface/policy/ztk_form.h"

namespace ztk::policy {

namespace {
void formRows(MeasurementModelR& md, const gnx::ResidualsM& res, const utx::ArrayC<SatelliteGeometry>& sats,
              const gnx::WaveLength& waveLength, bool weighted) {
    const int n = res.index.count();
    if (md.has(MeasurementModelR::useH)) {
        const bool useL = md.has(MeasurementModelR::useL), useTropo = md.has(MeasurementModelR::useTropo);
        // Absent columns get -1, which also shifts the rest: with wind-up and troposphere the
        // order is wind-up 0, clock 1, direction 2..4, troposphere 5; with neither, clock 0 and
        // direction 1..3.
        const int iL = useL ? 0 : -1;
        const int iT = iL + 1, iX = iT + 1;
        const int iTrop = useTropo ? iX + 3 : -1;
        md.H.reset(n, 4 + (useL ? 1 : 0) + (useTropo ? 1 : 0));
        md.iClock = iT;
        md.iPos = iX;
        md.iWindUp = iL;
        md.iTropo = iTrop;
        int k = 0;
        for (int s : res.index) {
            const SatelliteGeometry& g = sats[s];
            // Y must be scaled by the same factor as its row: a residual of 0.3 with sigma 0.1
            // enters as 3.
            const double w = weighted ? res.data[s].inverseSigma() : 1.0;
            md.H(k, iT) = w;
            md.H(k, iX) = w * g.direction.x;
            md.H(k, iX + 1) = w * g.direction.y;
            md.H(k, iX + 2) = w * g.direction.z;
            if (useL) md.H(k, iL) = w * waveLength[s];
            if (useTropo) md.H(k, iTrop) = w * g.tropoWetMapFun;
            ++k;
        }
    }
    if (md.has(MeasurementModelR::useY)) {
        md.Y.reset(n, 1);
        int k = 0;
        for (int s : res.index) {
            const gnx::Residual& r = res.data[s];
            md.Y(k++, 0) = weighted ? r.value * r.inverseSigma() : r.value;
        }
    }
    if (!weighted && md.has(MeasurementModelR::useR)) {
        // Holds just the diagonal, as one column of variances.
        md.R.reset(n, 1);
        int k = 0;
        for (int s : res.index) {
            const double sigma = res.data[s].sigma;
            md.R(k++, 0) = sigma * sigma;
        }
    }
}
}  // namespace

// Weights whatever the weighted option says; that option is read in form alone.
void formWeighted(MeasurementModelR& md, const gnx::ResidualsM& res, const utx::ArrayC<SatelliteGeometry>& sats,
                  const gnx::WaveLength& waveLength) {
    formRows(md, res, sats, waveLength, true);
}

void formNatural(MeasurementModelR& md, const gnx::ResidualsM& res, const utx::ArrayC<SatelliteGeometry>& sats,
                 const gnx::WaveLength& waveLength) {
    formRows(md, res, sats, waveLength, false);
}

void form(MeasurementModelR& md, const gnx::ResidualsM& res, const utx::ArrayC<SatelliteGeometry>& sats,
          const gnx::WaveLength& waveLength) {
    if (md.has(MeasurementModelR::weighted)) {
        formWeighted(md, res, sats, waveLength);
    } else {
        formNatural(md, res, sats, waveLength);
    }
}

}  // namespace ztk::policy
