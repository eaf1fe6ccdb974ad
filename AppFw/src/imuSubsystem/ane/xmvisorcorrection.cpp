/*
 * Converts VHD angles to direction vectors and corrects the navigation state with each VHD record
 * through a Kalman update. vcInit must run first, as it loads the calibration, the scales and the
 * gate counter. vcUpdate then brings its own copy of the state to the record time, predicts
 * heading and inclination, tests the difference and applies the gain to the shared NavState.
 */
#include "imuSubsystem/ane/xmvisorcorrection.h"

#include <cmath>

#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {
const char* const kVisorFile = "AppFw/src/imuSubsystem/ane/xmvisorcorrection";
constexpr double kVisorTwoPi = 6.28318530717958;
constexpr double kVisorR2D = 57.29577951308232;
}  // namespace

// Gives a unit vector, with a measured from the second axis towards the first and b upwards. In
// ENU that makes a heading clockwise from north: 30 deg with b = 0 gives (0.5, 0.866, 0).
IMatrix<3, 1> visorVectorInBF(double a, double b) {
    return vec3(std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), std::sin(b));
}

IMatrix<3, 1> visorVectorInENU(const XVisorData& vhd) {
    return visorVectorInBF(vhd.heading, vhd.inclination);
}

// acos alone covers only half a turn, so the signs of C(1,0) and C(0,2) choose the half. C(1,1) =
// 0 with C(1,0) = -1 gives 270 deg. Requires |C(1,2)| below 1, otherwise both quotients are 0/0.
IMatrix<3, 1> visorAnglesFromDCM(const IMatrix<3, 3>& C) {
    double a = std::acos(C(1, 1) / std::sqrt(C(1, 1) * C(1, 1) + C(1, 0) * C(1, 0)));
    // A heading of exactly north stays 0, not 2 pi.
    if (C(1, 0) < 0) {
        a = kVisorTwoPi - a;
    }
    const double b = std::asin(C(1, 2));
    double c = std::acos(C(2, 2) / std::sqrt(C(0, 2) * C(0, 2) + C(2, 2) * C(2, 2)));
    if (C(0, 2) > 0) {
        c = -c;
    }
    return vec3(a, b, c);
}

XMVisorCorrection::XMVisorCorrection(const XIMUCFG& config, NavState& state)
    : ownState(&config), navState(state), cfg(config) {}

// vcUpdate uses the cached vector and its cross form, so the angles must be changed through this
// method and not in the fields.
void XMVisorCorrection::calibration(double a, double b) {
    fi1 = a;
    fi2 = b;
    vhdBF = visorVectorInBF(a, b);
    vhdBFCross = crossform2(vhdBF);
}

void XMVisorCorrection::vcInit() {
    s2ts = cfg.algParams.s2ts;
    XmLogger::information(format_string("XMVisorCorrection::vcInit || cfg.visor.dt = %4.3f\n", cfg.visorParams.dt));
    // A last status of 0 makes the first record with a positive status count as a restart in
    // vcUpdate.
    lastStatus = 0;
    lastTime = 0;
    gateHoldCount = static_cast<int>(restartWindow / cfg.visorParams.dt * 5);
    headingRmsScale = cfg.visorParams.headingRmsScale;
    inclinationRmsScale = cfg.visorParams.inclinationRmsScale;
    calibration(cfg.visorParams.fi1, cfg.visorParams.fi2);
    for (double& d : dx) {
        d = 0.0;
    }
    vcInitFlag = true;
    outlierFlag = false;
    correctionApplied = false;
    outlierCount = 0;
}

bool XMVisorCorrection::TOV(int time, bool flag) {
    if (!vcInitFlag) {
        assert_failed(kVisorFile, 277, "vcInitFlag");
    }
    return ownState.feed(navState, time, s2ts, flag);
}

// Compares the squared residual with 2.56 times the summed measurement and attitude variances. A
// sum of 0.00414 puts the limit near 0.103 rad: 0.12 is an outlier, 0.08 is not.
bool XMVisorCorrection::checkVisorSolution(const IMatrix<2, 1>& z, const IMatrix<2, 2>& R) const {
    if (gateHoldCount != 0) {
        return false;
    }
    const IMatrix<15, 15>& P = navState.P;
    return (R(0, 0) + R(1, 1) + P(0, 0) + P(1, 1) + P(2, 2)) * 2.5600000000000005 < z(0) * z(0) + z(1) * z(1);
}

// Keeps an outlier in the update but with little weight, by raising sigma to at least 16 times the
// residual. A residual of 0.1 rad gives a variance of 2.56; R is never lowered.
void XMVisorCorrection::correctVisorCovMatrix(IMatrix<2, 2>& R, const IMatrix<2, 1>& z) {
    R(0, 0) = std::fmax(R(0, 0), (16 * z(0)) * (16 * z(0)));
    R(1, 1) = std::fmax(R(1, 1), (16 * z(1)) * (16 * z(1)));
}

// The early returns leave dx at zero and correctionApplied false, so a caller can tell that
// nothing was applied.
void XMVisorCorrection::vcUpdate(const XVisorData& vhd, const ENUframe& frame, bool floorRms) {
    correctionApplied = false;
    for (double& d : dx) {
        d = 0.0;
    }
    const VisorParams& vp = cfg.visorParams;
    if (!(vp.visorPresentedFlag && vp.visorEnabledFlag && vp.visorIsUsedFlag && vp.visorCalibrated) ||
        !frame.originSet) {
        return;
    }
    TOV(vhd.time, true);
    if (!vcInitFlag) {
        assert_failed(kVisorFile, 124, "vcInitFlag");
    }
    if (vhd.status == 0) {
        lastStatus = 0;
        return;
    }
    const double psi = vhd.heading, theta = vhd.inclination;
    // Near the vertical the heading is undefined and the division by cos(theta) below would blow
    // up.
    if (std::fabs(std::cos(theta)) < 1e-06) {
        XmLogger::warning(format_string("[time %d] XMVisorCorrection::vcUpdate: strange visor data; ksi = %.1f [deg]\n",
                                        vhd.time, theta * kVisorR2D));
        XmLogger::warning(format_string("\trms: [%f  %f] [deg]; status=%d; alpha = %.1f [deg]\n",
                                        vhd.headingRms * kVisorR2D, vhd.inclinationRms * kVisorR2D, vhd.status,
                                        psi * kVisorR2D));
        lastStatus = vhd.status;
        return;
    }
    const IMatrix<3, 3> A = frame.R_e2n * ownState.Cbn;
    const IMatrix<3, 1> v = A * vhdBF;
    double psiP = std::acos(v(1) / std::sqrt(v(0) * v(0) + v(1) * v(1)));
    if (v(0) < 0) {
        psiP = kVisorTwoPi - psiP;
    }
    double thetaP = std::asin(v(2));
    IMatrix<2, 1> z;
    z(0) = psi - psiP;
    // Brings the residual to the short way round. For 359 deg measured and 1 deg predicted, psiP
    // becomes 361 and the residual -2 instead of 358.
    if (std::fabs(z(0)) > 3.14159265358979) {
        psiP += psi > psiP ? kVisorTwoPi : -kVisorTwoPi;
        z(0) = psi - psiP;
    }
    z(1) = theta - thetaP;
    if (std::fabs(z(1)) > 3.14159265358979) {
        thetaP += theta > thetaP ? kVisorTwoPi : -kVisorTwoPi;
        z(1) = theta - thetaP;
    }
    // M is minus the derivative of heading and inclination with respect to the ENU direction. Its
    // sign belongs with those of crossform2 and navState.correct, so they can only change
    // together.
    const double k = -1.0 / std::cos(theta);
    IMatrix<2, 3> M;
    M(0, 0) = k * std::cos(psi);
    M(0, 1) = -k * std::sin(psi);
    M(1, 2) = k;
    const IMatrix<2, 3> Hatt = M * A * vhdBFCross;

    const double sh = vhd.headingRms * headingRmsScale;
    const double si = vhd.inclinationRms * inclinationRmsScale;
    IMatrix<2, 2> R;
    if (floorRms) {
        // The floors equal the thresholds squared, 0.4 deg for heading and 2.4 deg for
        // inclination, so the variance has no jump.
        R(0, 0) = sh < 0.006981317007977318 ? 4.873878716587338e-05 : sh * sh;
        R(1, 1) = si < 0.041887902047863905 ? 0.0017545963379714412 : si * si;
    } else {
        R(0, 0) = sh * sh;
        R(1, 1) = si * si;
    }
    // After a status rise or a gap over 0.4 s, records are accepted untested while the counter
    // runs down, so a drifted state can be pulled back.
    if (vhd.status > lastStatus || (vhd.time - lastTime) / s2ts > 0.4) {
        gateHoldCount = static_cast<int>(restartWindow / vp.dt);
    } else if (gateHoldCount > 0) {
        --gateHoldCount;
    }
    outlierFlag = false;
    if (gateHoldCount == 0) {
        outlierFlag = checkVisorSolution(z, R);
        if (outlierFlag) {
            ++outlierCount;
            correctVisorCovMatrix(R, z);
        }
    }

    IMatrix<15, 15>& P = navState.P;
    // With nine states in use, the remaining entries of dx stay zero.
    const int n = navState.ms < 4 ? 9 : 15;
    // K = P H^T S^-1 with H non-zero only in its first three columns.
    double PHt[15][2] = {};
    for (int i = 0; i < n; ++i) {
        for (int r = 0; r < 2; ++r) {
            for (int j = 0; j < 3; ++j) {
                PHt[i][r] += P(i, j) * Hatt(r, j);
            }
        }
    }
    IMatrix<2, 2> S = R;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            for (int j = 0; j < 3; ++j) {
                S(r, c) += Hatt(r, j) * PHt[j][c];
            }
        }
    }
    S.invSelf();
    double K[15][2] = {};
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            K[i][c] = PHt[i][0] * S(0, c) + PHt[i][1] * S(1, c);
        }
        dx[i] = K[i][0] * z(0) + K[i][1] * z(1);
    }
    // P = (I - K H) P over the used block: P -= K (H P), where (H P)(r, c) = PHt[c][r] by symmetry.
    IMatrix<15, 15> updated = P;
    // Results go to a copy because the first three rows of P are still read for every later row.
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < n; ++c) {
            double hp0 = 0.0, hp1 = 0.0;
            for (int j = 0; j < 3; ++j) {
                hp0 += Hatt(0, j) * P(j, c);
                hp1 += Hatt(1, j) * P(j, c);
            }
            updated(i, c) = P(i, c) - (K[i][0] * hp0 + K[i][1] * hp1);
        }
    }
    P = updated;
    IMatrix<15, 1> corr;
    for (int i = 0; i < 15; ++i) {
        corr(i) = dx[i];
    }
    navState.correct(corr);
    // Copies the upper triangle down, so rounding cannot make P drift away from symmetry.
    for (int i = 0; i < 15; ++i) {
        for (int j = 0; j < i; ++j) {
            P(i, j) = P(j, i);
        }
    }
    lastStatus = vhd.status;
    lastTime = vhd.time;
    correctionApplied = true;
}
