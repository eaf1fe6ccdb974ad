#include <algorithm>
#include <cmath>

#include "positioningCorrectionSubsystem/nbeam/NBeamClient.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
}

unsigned NBeamClient::siteCount() const {
    // The stored site count is not checked against the site tables.
    return std::min<unsigned>(params.clbNsite, nbeam::kSiteCount);
}

void NBeamClient::transmCalib(double t, bool fixed, const Vect3d& pos, double covTrace) {
    const unsigned d = params.id <= 3 ? params.id : getId();
    if (d > 3)
        return;
    const unsigned n = siteCount();
    int site = -1;
    for (unsigned k = 0; k < n; ++k)
        if (params.clbStart[d][k])
            site = static_cast<int>(k);
    double alpha = 0.0;
    if (site >= 0 && (fixed || !params.clbFixed) && angleKF[d].last(alpha, t, 0.21) && std::fabs(alpha) < 80.0) {
        const unsigned k = static_cast<unsigned>(site);
        params.lock();
        const std::int32_t c = ++params.clbNumc[d][k];
        const double w = 1.0 / c;
        for (int i = 0; i < 3; ++i)
            params.siteXyz[d][k][i] = (1.0 - w) * params.siteXyz[d][k][i] + w * pos[i];
        params.clbTet[d][k] = (1.0 - w) * params.clbTet[d][k] + w * alpha;
        params.clbSigma[d][k] = static_cast<float>((1.0 - w) * params.clbSigma[d][k] + w * 0.3 * covTrace);
        if (c >= params.clbNum) {
            params.clbStart[d][k] = false;
            params.clbStatus[d][k] = true;
            if (params.clbNum > 0) {
                const double f = std::min(0.7 + 0.3 * params.clbNum, 18.7) / params.clbNum;
                params.clbSigma[d][k] *= static_cast<float>(f);
            }
            params.clbTet[d][k] = std::tan(-params.clbTet[d][k] * kDegToRad);
        }
        params.unlock();
        params.saveState(d, k);
    }
    if (params.clbRun[d]) {
        params.lock();
        calibration(d);
        params.unlock();
        params.saveCalibration(d);
    }
}

void NBeamClient::calibration(unsigned d) {
    const unsigned n = siteCount();
    for (double& c : params.slfXyz[d])
        c = 0.0;
    for (unsigned k = 0; k < n; ++k) {
        if (!params.clbStatus[d][k])
            return;
        siteUp[k] = Vect3d(params.siteXyz[d][k]).neudxyz(Vect3d(0.0, 0.0, 1.0));
    }
    params.clbRun[d] = false;
    Vect3d x;
    for (unsigned k = 0; k < n; ++k)
        x += Vect3d(params.siteXyz[d][k]);
    if (n > 0)
        x /= static_cast<double>(n);
    Vect3d g;
    for (int iteration = 0; iteration < 20; ++iteration) {
        const double fi = calcFI(x, g, clbNormal, d);
        for (int i = 0; i < 3; ++i)
            *clbStep(i, 0) = g[i];
        if (!(*clbNormal(0, 0) > 0.0))
            return;
        bool factored = false;
        for (int attempt = 0; attempt < 21 && !factored; ++attempt) {
            factored = clbNormal.chol(clbFactor);
            if (!factored)
                for (int i = 0; i < 3; ++i)
                    *clbNormal(i, i) += 1.0;
        }
        if (!factored)
            return;
        clbFactor.invFromChol(clbStep);
        const Vect3d dx(*clbStep(0, 0), *clbStep(1, 0), *clbStep(2, 0));
        const double dec = dx * g;
        Vect3d next;
        if (std::fabs(dec) < 1e-7) {
            next = x - dx;
            calcFI(next, g, clbNormal, d);
        } else {
            double m = 1.0;
            bool accepted = false;
            for (int step = 0; step < 20; ++step) {
                next = x - dx * m;
                const double f = calcFI(next, g, clbNormal, d);
                if (f - fi < -0.005 * m * dec) {
                    accepted = true;
                    break;
                }
                m *= 0.5;
            }
            if (!accepted)
                return;
        }
        x = next;
        if (g.norm2() < 1e-7 || std::fabs(dec) < 1e-7) {
            clbCovariance.ident();
            clbFactor.invFromChol(clbCovariance);
            const Vect3d& u = siteUp[0];
            double sv = 0.0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    sv += u[i] * *clbCovariance(i, j) * u[j];
            params.vrms[d] = std::sqrt(sv);
            params.hrms[d] = std::sqrt(*clbCovariance(0, 0) + *clbCovariance(1, 1) + *clbCovariance(2, 2) - sv);
            for (int i = 0; i < 3; ++i)
                params.slfXyz[d][i] = x[i];
            return;
        }
    }
}

double NBeamClient::calcFI(const Vect3d& x, Vect3d& g, MatNB& H, unsigned d) {
    sensorMutex.lock();
    curOffsets = txInfo[d];
    sensorMutex.unlock();
    const double hyp = std::hypot(curOffsets.x, curOffsets.y);
    const double H0 = params.zoff + curOffsets.z;
    g.set(0.0, 0.0, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j)
            *H(i, j) = 0.0;
    const unsigned n = siteCount();
    if (n == 0)
        return 0.0;
    double phi = 0.0;
    const Vect3d F(params.fixXyz[d]);
    const bool tie = params.clbVert && F.normInf() > 1e-10;
    const double pw = std::max(static_cast<double>(params.pen), 10.0);
    for (unsigned k = 0; k < n; ++k) {
        const Vect3d s(params.siteXyz[d][k]);
        const Vect3d& u = siteUp[k];
        double P[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                P[i][j] = (i == j ? 1.0 : 0.0) - u[i] * u[j];
        const double tk = params.clbTet[d][k];
        const double w = 1.0 / (params.clbSigma[d][k] + nrms2(x, s, false, false));
        const Vect3d r = x - s;
        const double v = u * r;
        const Vect3d hv = r - u * v;
        const double hd = std::sqrt(std::max(hv * hv, 1e-12));
        const double rho = (hd - hyp) * tk - (H0 + v);
        const Vect3d J = hv * (tk / hd) - u;
        g += J * (w * rho);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j)
                *H(i, j) += w * (J[i] * J[j] + rho * tk * (P[i][j] - hv[i] * hv[j] / (hd * hd)) / (hd - hyp));
        phi += w * rho * rho;
        if (tie) {
            const Vect3d dx = x - F;
            Vect3d e;
            for (int i = 0; i < 3; ++i)
                e[i] = P[i][0] * dx.x + P[i][1] * dx.y + P[i][2] * dx.z;
            g += e * pw;
            phi += pw * (e * e);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j <= i; ++j)
                    *H(i, j) += pw * P[i][j];
        }
    }
    return phi / 2.0;
}
