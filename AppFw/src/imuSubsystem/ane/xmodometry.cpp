/*
 * Uses odometer readings in two Kalman filters that share one live NavState. XMOdomParamsEst
 * treats the GNSS-aided velocity as known and estimates seven parameters per channel. Once their
 * lever arm entries are certain enough, it sets odomParamsApplicableFlag. XMOdomCorrection accepts
 * a channel only with that flag set, then uses the reading, with zero sideways and vertical
 * velocity at the odometer point, to correct the 15 navigation errors. Both extrapolate a private
 * copy of the state to the odometer time and write their results back to the live state. opeInit
 * and odcInit must run first, since updates return early until then.
 */
#include "imuSubsystem/ane/xmodometry.h"

#include <cmath>

#include "imuSubsystem/tools/xmlog.h"

namespace {

// Reading of an unsigned channel takes the direction of the vehicle's forward velocity.
double odoSignedReading(double reading, bool unsignedData, double forward) {
    // A reading of 2.5 with forward velocity -1 becomes -2.5 on an unsigned channel and stays 2.5
    // on a signed one. A forward velocity of exactly zero gives a positive result.
    if (!unsignedData) {
        return reading;
    }
    const double m = std::fabs(reading);
    return forward < 0 ? -m : m;
}

}  // namespace

// A flag counts as on only when the configured value is exactly 1, so a 2 reads as off. The four
// encoders share one isUsed switch, while enabled and unsigned are set per channel. Channel 4
// takes element 0 of the velocity input's arrays.
void XMOdomChannelFlags::fromConfig(const XIMUCFG& cfg) {
    const OdomEncodersParams& e = cfg.odomEncodersParams;
    const OdomVeloParams& v = cfg.odomVeloParams;
    for (int c = 0; c < 4; ++c) {
        isUsed[c] = e.encoderIsUsedFlag == 1;
        enabled[c] = e.encoderEnabledFlags[c] == 1;
        unsignedData[c] = e.encoderDataIsUnsignedFlags[c] == 1;
    }
    isUsed[4] = v.veloIsUsedFlag == 1;
    enabled[4] = v.veloEnabledFlags[0] == 1;
    unsignedData[4] = v.veloDataIsUnsignedFlags[0] == 1;
}

// Both arguments are kept by reference, so the configuration and the live state must outlive this
// object.
XMOdomParamsEst::XMOdomParamsEst(const XIMUCFG& config, NavState& liveState)
    : savedState(&config), state(liveState), cfg(config) {}

// Resets the estimator and also writes starting parameters and covariances into the live state, so
// calling it again discards what was learned for all five channels.
void XMOdomParamsEst::opeInit() {
    for (int c = 0; c < XMOdomChannelFlags::kChannels; ++c) {
        for (double& d : dxParam[c]) {
            d = 0.0;
        }
        updated[c] = 0;
    }
    savedState.nsReset();
    gnssVeloGoodCount = 0;
    gnssVeloGood = 0;
    C_vb = mat33(cfg.imuParams.DCM_ImuBF2VehicleBF);
    flags.fromConfig(cfg);
    for (int c = 0; c < XMOdomChannelFlags::kChannels; ++c) {
        Qodom[c] = IMatrix<7, 7>();
        // Process noise is added at every update, which keeps Podom from shrinking to zero and the
        // gain from dying out.
        Qodom[c](0, 0) = 1e-8;
        IMatrix<7, 7>& P = state.Podom[c];
        P = IMatrix<7, 7>();
        for (int i = 0; i < 7; ++i) {
            if (i > 0) {
                Qodom[c](i, i) = 2.5e-7;
            }
            // Starting deviations are 0.1 for scale and the two angles, and 0.3 for dZ and the
            // three lever arm sums.
            P(i, i) = i < 3 ? 0.01 : 0.09;
        }
        const double* arm = c < 4 ? cfg.odomEncodersParams.encoder_imu_BF[c] : cfg.odomVeloParams.velo_imu_BF;
        state.Kw[c] = c < 4 ? cfg.odomEncodersParams.encoderAddSF[c] : 1.0;
        state.betaX[c] = state.betaY[c] = state.betaZ[c] = 0.0;
        state.dX[c] = arm[0];
        state.dY[c] = arm[1];
        state.dZ[c] = arm[2];
        const double bx = state.betaX[c], by = state.betaY[c];
        // The filter estimates these combinations instead of dX, dY and betaY, because the
        // velocity equations are linear in them. Example: dX 1, dY 2, dZ 0.5, betaX 0.01 and betaY
        // 0.02 give 0.99, 2.005 and 0.05.
        state.odom_dSum[c][0] = state.dX[c] - by * state.dZ[c];
        state.odom_dSum[c][1] = state.dY[c] + bx * state.dZ[c];
        state.odom_dSum[c][2] = by * state.dY[c] + state.dX[c] * bx;
    }
    initialized = 1;
}

void XMOdomParamsEst::opeGnssUpdate(const XGPSData& gps) {
    if (!initialized) {
        return;
    }
    lastGps = gps;
    const double rms = std::sqrt(gps.veloRms[0] * gps.veloRms[0] + gps.veloRms[1] * gps.veloRms[1] +
                                 gps.veloRms[2] * gps.veloRms[2]);
    // The division by the square root of 3 turns the vector sum into a per-axis figure: RMS values
    // of 0.5, 0 and 0 give 0.289 and pass. A NaN makes the comparison false and the epoch bad.
    const bool good = gps.solType != 0 && gps.hasVelo && rms / 1.7320508075688772 < 0.3;
    gnssVeloGoodCount = good ? gnssVeloGoodCount + 1 : 0;
    // One bad epoch restarts the count. With gpsdt 0.1 the count must exceed 100, so the 101st
    // good epoch in a row raises the flag.
    gnssVeloGood = gnssVeloGoodCount > 10.0 / cfg.gpsParams.gpsdt;
}

void XMOdomParamsEst::opeOdomUpdate(int c, const XOdomData& odom) {
    if (c < 0 || c >= XMOdomChannelFlags::kChannels) {
        XmLogger::error(
            "XMOdomParamsEst::opeOdomUpdate || odomChannelIndex out of range! Odom params not estimated!\n");
        return;
    }
    // Clearing the outputs before the checks means a refused reading leaves updated at 0 and no
    // stale correction behind.
    updated[c] = 0;
    for (double& d : dxParam[c]) {
        d = 0.0;
    }
    if (!initialized || !flags.isUsed[c] || !flags.enabled[c] || odom.status == 0 || odom.time < 1 ||
        state.solutionInfo != 11 || std::fabs(odom.velo) < 0.5 || !gnssVeloGood) {
        return;
    }
    // The reading has to be compared with the velocity of its own moment, so the live state is
    // copied and moved to odom.time. Success is read from savedState.ok, not from the return
    // value.
    savedState.feed(state, odom.time, cfg.algParams.s2ts, true);
    if (!savedState.ok) {
        XmLogger::warning(
            format_string("[%d] XMOdomParamsEst::opeOdomUpdate || savedState extrapolation failed! Odom "
                          "params not estimated! Odom timestamp = [%d]\n",
                          state.time, odom.time));
        return;
    }
    if (state.odomParamsApplicableFlag[c]) {
        return;
    }
    IMatrix<7, 7> P = state.Podom[c];
    // Entries 4 to 6 are the lever arm sums; scale and angles are not tested. The covariance is
    // the one left by the preceding update, and once the flag is set this channel's parameters
    // stay frozen here.
    if (std::sqrt(P(4, 4)) < 0.02 && std::sqrt(P(5, 5)) < 0.02 && std::sqrt(P(6, 6)) < 0.02) {
        XmLogger::information(
            format_string("\nXMOdomParamsEst::opeOdomUpdate || Odom params estimations for index %d "
                          "CONVERGED! Allow their usage!\n\n",
                          c));
        state.odomParamsApplicableFlag[c] = 1;
        return;
    }
    IMatrix<7, 1> p;
    p(0) = savedState.Kw[c];
    p(1) = savedState.betaX[c];
    p(2) = savedState.betaZ[c];
    p(3) = savedState.dZ[c];
    for (int i = 0; i < 3; ++i) {
        p(4 + i) = savedState.odom_dSum[c][i];
    }
    if (p(5) == 0.0) {
        XmLogger::information(
            format_string("[%d] WARNING : XMOdomParamsEst::opeOdomUpdate || x[XM_ODOM_LSM_dSum_INDEX + "
                          "1] == 0.0! Will make it very small instead! Odom timestamp = [%d]\n",
                          state.time, odom.time));
        // dXd and byd below divide by this entry, so an exact zero would give infinities or NaN.
        p(5) = 1e-6;
    }
    // Inverts the sums formed in opeInit. With 0.99, 2.005, 0.05, betaX 0.01 and dZ 0.5, dYd is
    // 2.005 - 0.005 = 2, dXd is (0.025 + 1.98) / 2.005 = 1 and byd is 0.0401 / 2.005 = 0.02.
    const double bx = p(1), dz = p(3), sx = p(4), sy = p(5), sz = p(6);
    const double dYd = sy - bx * dz;
    const double dXd = (sz * dz + dYd * sx) / sy;
    const double byd = (sz - sx * bx) / sy;

    const IMatrix<3, 1> v = C_vb * savedState.Cnb * vec3(savedState.v);
    const IMatrix<3, 1> w = C_vb * vec3(savedState.angularVelocity);
    const double V = odoSignedReading(odom.velo, flags.unsignedData[c], v(1));

    // dX and dY are not among the seven parameters, so their rotation term is computed from the
    // current estimates and moved to the measurement side.
    IMatrix<3, 1> z = vec3(v(0), v(1), v(2) + w(0) * dYd - w(1) * dXd);
    IMatrix<3, 7> H;
    H(0, 2) = v(1);
    H(0, 3) = -w(1);
    H(0, 5) = w(2);
    // Scale multiplies the reading: V 10 and Kw 1.02 predict 10.2 without rotation, so a forward
    // velocity of 10.3 leaves a residual of 0.1. Entries of H not set here rely on a new IMatrix
    // being zero.
    H(1, 0) = V;
    H(1, 3) = w(0);
    H(1, 4) = -w(2);
    H(2, 1) = -v(1);
    H(2, 6) = -w(2);
    const IMatrix<3, 1> y = z - H * p;
    const IMatrix<7, 3> Ht = H.transposed();
    IMatrix<3, 3> S = H * P * Ht;
    for (int i = 0; i < 3; ++i) {
        // Fixed noise of 0.08 squared per axis; odom.veloRms has no part in it.
        S(i, i) += 0.0064;
    }
    S.invSelf();
    const IMatrix<7, 3> K = P * Ht * S;
    const IMatrix<7, 1> dp = K * y;
    P = (IMatrix<7, 7>::identity() - K * H) * P + Qodom[c];
    // Copies the upper triangle over the lower, because rounding in the product above slowly
    // breaks the symmetry a covariance must have.
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < i; ++j) {
            P(i, j) = P(j, i);
        }
    }
    state.Podom[c] = P;
    for (int i = 0; i < 7; ++i) {
        dxParam[c][i] = dp(i);
    }
    state.correctOdomEstParams(c, dp);
    state.betaY[c] = byd;
    state.dX[c] = dXd;
    state.dY[c] = dYd;
    updated[c] = 1;
}

XMOdomCorrection::XMOdomCorrection(const XIMUCFG& config, NavState& liveState)
    : savedState(&config), state(liveState), cfg(config) {}

void XMOdomCorrection::odcInit() {
    C_vb = mat33(cfg.imuParams.DCM_ImuBF2VehicleBF);
    flags.fromConfig(cfg);
    for (int c = 0; c < XMOdomChannelFlags::kChannels; ++c) {
        for (double& d : dxOdom[c]) {
            d = 0.0;
        }
        updated[c] = 0;
    }
    initialized = 1;
}

// Corrects the live state from one reading. Unlike opeOdomUpdate it asks for neither good GNSS
// velocity nor a minimum speed, only for parameters marked applicable.
void XMOdomCorrection::odcUpdate(int c, const XOdomData& odom) {
    if (c < 0 || c >= XMOdomChannelFlags::kChannels) {
        XmLogger::error(
            "XMOdomCorrection::odcUpdate || odomChannelIndex out of range! Correction not applied!\n");
        return;
    }
    updated[c] = 0;
    for (double& d : dxOdom[c]) {
        d = 0.0;
    }
    if (!initialized || !flags.isUsed[c] || !flags.enabled[c] || odom.status == 0 || odom.time < 1 ||
        !state.odomParamsApplicableFlag[c]) {
        return;
    }
    savedState.feed(state, odom.time, cfg.algParams.s2ts, true);
    if (!savedState.ok) {
        XmLogger::information(
            format_string("[%d] WARNING : XMOdomCorrection::odcUpdate || savedState extrapolation "
                          "failed! Correction not applied! Odom timestamp = [%d]\n",
                          state.time, odom.time));
        return;
    }
    const double Kw = savedState.Kw[c], bx = savedState.betaX[c], bz = savedState.betaZ[c],
                 dZ = savedState.dZ[c];
    const double sx = savedState.odom_dSum[c][0], sz = savedState.odom_dSum[c][2];
    double sy = savedState.odom_dSum[c][1];
    if (sy == 0.0) {
        XmLogger::information(
            format_string("[%d] WARNING : XMOdomCorrection::odcUpdate || odom_imu_BF_y_sum == 0.0! "
                          "Will make it very small instead! Odom timestamp = [%d]\n",
                          state.time, odom.time));
        sy = 1e-6;
    }
    const double dYd = sy - bx * dZ;
    const double dXd = (sz * dZ + dYd * sx) / sy;
    const IMatrix<3, 1> vb = savedState.Cnb * vec3(savedState.v);
    const IMatrix<3, 1> v = C_vb * vb;
    const IMatrix<3, 1> w = C_vb * vec3(savedState.angularVelocity);
    const double V = odoSignedReading(odom.velo, flags.unsignedData[c], v(1));

    IMatrix<3, 1> z;
    // The modelled sideways and vertical velocities should be zero, so their residuals are the
    // negated model values. The middle one is in reading units: v(1) 10.2 and Kw 1.02 predict 10,
    // and a reading of 10.1 leaves 0.1.
    z(0) = -(v(0) - bz * v(1) + w(1) * dZ - w(2) * sy);
    z(1) = V - (v(1) + w(2) * sx - w(0) * dZ) / Kw;
    z(2) = -(v(2) + bx * v(1) + w(0) * dYd - w(1) * dXd + w(2) * sz);

    const IMatrix<3, 3> A = C_vb * crossform2(vb);
    const IMatrix<3, 3> B = C_vb * savedState.Cnb;
    const IMatrix<3, 3>& C = C_vb;
    // Columns follow the error state: 0 to 2 attitude, 3 to 5 velocity, 12 to 14 gyro bias.
    // Position and accelerometer bias columns stay zero, so those states move only through their
    // correlations in P.
    IMatrix<3, 15> H;
    for (int j = 0; j < 3; ++j) {
        H(0, j) = A(0, j) - bz * A(1, j);
        H(0, 3 + j) = B(0, j) - bz * B(1, j);
        H(0, 12 + j) = sy * C(2, j) - dZ * C(1, j);
        H(1, j) = A(1, j) / Kw;
        H(1, 3 + j) = B(1, j) / Kw;
        H(1, 12 + j) = (dZ * C(0, j) - sx * C(2, j)) / Kw;
        H(2, j) = A(2, j) + bx * A(1, j);
        H(2, 3 + j) = B(2, j) + bx * B(1, j);
        H(2, 12 + j) = dXd * C(1, j) - dYd * C(0, j) - sz * C(2, j);
    }
    IMatrix<15, 1> dx;
    if (state.ms >= 4) {
        const IMatrix<15, 3> Ht = H.transposed();
        IMatrix<3, 3> S = H * state.P * Ht;
        for (int i = 0; i < 3; ++i) {
            S(i, i) += 0.0064;
        }
        S.invSelf();
        const IMatrix<15, 3> K = state.P * Ht * S;
        dx = K * z;
        state.P = (IMatrix<15, 15>::identity() - K * H) * state.P;
    } else {
        // Standing: the bias states are left alone.
        IMatrix<3, 9> H9;
        // The gain is built from the leading 9 by 9 block alone (attitude, velocity, position),
        // and only that block of P is written back. Elements 9 to 14 of dx keep their initial
        // zeros.
        IMatrix<9, 9> P9;
        for (int i = 0; i < 9; ++i) {
            for (int r = 0; r < 3; ++r) {
                H9(r, i) = H(r, i);
            }
            for (int j = 0; j < 9; ++j) {
                P9(i, j) = state.P(i, j);
            }
        }
        const IMatrix<9, 3> Ht = H9.transposed();
        IMatrix<3, 3> S = H9 * P9 * Ht;
        for (int i = 0; i < 3; ++i) {
            S(i, i) += 0.0064;
        }
        S.invSelf();
        const IMatrix<9, 3> K = P9 * Ht * S;
        const IMatrix<9, 1> dx9 = K * z;
        P9 = (IMatrix<9, 9>::identity() - K * H9) * P9;
        for (int i = 0; i < 9; ++i) {
            dx(i) = dx9(i);
            for (int j = 0; j < 9; ++j) {
                state.P(i, j) = P9(i, j);
            }
        }
    }
    for (int i = 0; i < 15; ++i) {
        dxOdom[c][i] = dx(i);
    }
    state.correct(dx);
    for (int i = 0; i < 15; ++i) {
        for (int j = 0; j < i; ++j) {
            state.P(i, j) = state.P(j, i);
        }
    }
    updated[c] = 1;
}
