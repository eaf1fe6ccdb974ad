/*
 * Estimates the errors of the live navigation state and corrects it from GNSS epochs. insUpdate
 * builds the transition from the newest increments and propagates the live covariance. TOV feeds
 * the live state to savedState at the epoch's time; gpsUpdate then gates the measurements, updates
 * savedState, and passes the summed correction and the covariance back to the live state. The
 * error states are ordered attitude, velocity, position, accelerometer bias, gyro bias, three
 * each. The error flag, once set, blocks prediction and updates until ekfInit clears it.
 */
#include "imuSubsystem/ane/xmekf2.h"

#include <cmath>

#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {

const char* const kEkfFile = "AppFw/src/imuSubsystem/ane/xmekf2";

void setBlock3(IMatrix<15, 15>& m, int r, int c, const IMatrix<3, 3>& b) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(r + i, c + j) = b(i, j);
        }
    }
}

void addBlock3(IMatrix<15, 15>& m, int r, int c, const IMatrix<3, 3>& b) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(r + i, c + j) += b(i, j);
        }
    }
}

void setGBlock(IMatrix<15, 12>& m, int r, int c, const IMatrix<3, 3>& b) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(r + i, c + j) = b(i, j);
        }
    }
}

IMatrix<3, 1> vecOf(const double* p) { return vec3(p[0], p[1], p[2]); }

// Three scalar updates of the saved state, each with the innovation of the state as corrected so far;
// then the sum corrects the live state, which takes the updated covariance.
template <typename Innovation>
void sequentialUpdates(EKF2& f, const double (&H)[3][15], const IMatrix<3, 1>& R, double (&sum)[15],
                       Innovation innovation) {
    for (double& d : sum) {
        d = 0.0;
    }
    for (int i = 0; i < 3; ++i) {
        // Evaluated again on each pass because sequentialCorrection has just moved savedState;
        // reusing the first innovation would count earlier corrections twice.
        const IMatrix<3, 1> zi = innovation();
        const IMatrix<15, 1> dx = f.sequentialCorrection(zi(i), H[i], R(i));
        for (int k = 0; k < 15; ++k) {
            sum[k] += dx(k);
        }
    }
    IMatrix<15, 1> total;
    for (int k = 0; k < 15; ++k) {
        total(k) = sum[k];
    }
    f.state.correct(total);
    f.state.P = f.savedState.P;
}

}  // namespace

EKF2::EKF2(const XIMUCFG& config, NavState& liveState) : savedState(&config), state(liveState), cfg(config) {
    prevGps.init();
}

bool EKF2::errorCheck(const char* file, unsigned line) {
    if (calculationErrorFlag || state.badP()) {
        // The flag latches: after one bad covariance this check keeps returning true, even if P
        // looks good again, until ekfInit.
        calculationErrorFlag = 1;
        XmLogger::error(format_string("errorCheck (EKF2): file %s, line %d\n", file, static_cast<int>(line)));
        return true;
    }
    return false;
}

void EKF2::ekfInit() {
    XmLogger::information("\n");
    XmLogger::information(format_string("EKF2::ekfInit || imudt = %4.3f\n", cfg.imuParams.imudt));
    XmLogger::information(format_string("EKF2::ekfInit || gpsdt = %4.3f\n", cfg.gpsParams.gpsdt));
    XmLogger::information(format_string("EKF2::ekfInit || cfg.visor.dt = %4.3f\n", cfg.visorParams.dt));
    XmLogger::information(format_string("\tEKF2::ekfInit: using veloRmsScale = %.3f\n", cfg.gpsParams.veloRmsScale));
    XmLogger::information("\n");
    tovActive = 0;
    stepsPending = 0;
    calculationErrorFlag = 0;
    insUpdateCount = 0;
    gnssUpdateCount = 0;
    posOutlierCounter = 0;
    prevGps.solType = 0;
    savedState.ok = 0;
    imudt = cfg.imuParams.imudt;
    gpsdt = cfg.gpsParams.gpsdt;
    s2ts = cfg.algParams.s2ts;
    veloRmsScale = cfg.gpsParams.veloRmsScale;
    F = IMatrix<15, 15>();
    G = IMatrix<15, 12>();
    for (int i = 0; i < 15; ++i) {
        dxPos[i] = dxVel[i] = 0.0;
    }
    for (int i = 0; i < 3; ++i) {
        leverArm[i] = cfg.imuParams.gps_imu[i];
    }
    // The lever arm, intervals and RMS scale are copies, so changed configuration values reach
    // them only through another ekfInit.
    leverArmCross = crossform(vecOf(leverArm));
}

void EKF2::insUpdate(bool forward) {
    ++insUpdateCount;
    // The first call after ekfInit only counts; propagation starts with the second.
    if (insUpdateCount == 1) {
        return;
    }
    if (errorCheck(kEkfFile, 240)) {
        return;
    }
    const double sg = forward ? 1.0 : -1.0;
    const IMatrix<3, 1> A0 = vecOf(state.dvHist[0]);
    const IMatrix<3, 1> B0 = vecOf(state.dthetaHist[0]);
    // The sign flips for a backward pass. These blocks are added up because they depend on each
    // step's own increments and attitude; blocks that depend only on elapsed time are set in
    // propagateCovariance.
    addBlock3(F, 0, 0, crossform(B0) * sg);
    addBlock3(F, 3, 0, (state.Cbn * crossform(A0)) * sg);
    if (moving()) {
        addBlock3(F, 3, 9, state.Cbn * (-sg * imudt));
    }
    ++stepsPending;
    if (!errorCheck(kEkfFile, 110)) {
        propagateCovariance(forward);
    }
    errorCheck(kEkfFile, 298);
}

void EKF2::insChangeP(bool forward) {
    // A successful insUpdate has already propagated and left the count at zero, so nothing remains
    // to be done then.
    if (stepsPending == 0) {
        return;
    }
    if (calculationErrorFlag || state.badP()) {
        calculationErrorFlag = 1;
        XmLogger::error(format_string("errorCheck (EKF2): file %s, line %d\n", kEkfFile, 110));
        return;
    }
    propagateCovariance(forward);
}

void EKF2::propagateCovariance(bool forward) {
    const double sg = forward ? 1.0 : -1.0;
    const double T = stepsPending * imudt;
    const IMatrix<3, 3> I3 = IMatrix<3, 3>::identity();
    const bool mov = moving();
    setBlock3(F, 6, 3, I3 * (sg * T));
    if (mov) {
        setBlock3(F, 0, 12, I3 * (-sg * T));
        // Each bias decays towards zero with its time constant. Together with the sqrt(2T/tau)
        // noise below, a forward step holds its variance near the configured noise squared: T 0.01
        // and tau 100 take away about 0.0002 of the variance and add 0.0002 of the noise squared.
        setBlock3(F, 12, 12, I3 * (-sg * T / cfg.imuParams.tau_gyro));
        setBlock3(F, 9, 9, I3 * (-sg * T / cfg.imuParams.tau_acc));
    }
    setGBlock(G, 0, 0, I3 * (cfg.imuParams.gyroNoise * std::sqrt(T)));
    setGBlock(G, 3, 6, state.Cbn * (cfg.imuParams.accNoise * std::sqrt(T)));
    if (mov) {
        setGBlock(G, 12, 3, I3 * (cfg.imuParams.gyroBiasNoise * std::sqrt(2.0 * T / cfg.imuParams.tau_gyro)));
        setGBlock(G, 9, 9, I3 * (cfg.imuParams.accBiasNoise * std::sqrt(2.0 * T / cfg.imuParams.tau_acc)));
    }
    IMatrix<15, 15> Phi = F;
    for (int i = 0; i < 15; ++i) {
        Phi(i, i) += 1.0;
    }
    if (mov) {
        state.P = Phi * state.P * Phi.transposed() + G * G.transposed();
    } else {
        // Only the navigation block; the bias variances and their cross terms stay.
        IMatrix<9, 9> phi9, p9;
        IMatrix<9, 12> g9;
        for (int i = 0; i < 9; ++i) {
            for (int j = 0; j < 9; ++j) {
                phi9(i, j) = Phi(i, j);
                p9(i, j) = state.P(i, j);
            }
            for (int j = 0; j < 12; ++j) {
                g9(i, j) = G(i, j);
            }
        }
        const IMatrix<9, 9> np = phi9 * p9 * phi9.transposed() + g9 * g9.transposed();
        for (int i = 0; i < 9; ++i) {
            for (int j = 0; j < 9; ++j) {
                state.P(i, j) = np(i, j);
            }
        }
    }
    if (errorCheck(kEkfFile, 229)) {
        return;
    }
    // Cleared only after a good propagation; insUpdate adds the next step onto F, so old blocks
    // would otherwise count again.
    F = IMatrix<15, 15>();
    G = IMatrix<15, 12>();
    stepsPending = 0;
}

void EKF2::TOV(int time, bool b) {
    if (!calculationErrorFlag && !state.badP()) {
        // Arms the next update. An epoch that uses the saved state also consumes it, so each one
        // needs its own call.
        tovActive = 1;
        savedState.feed(state, time, s2ts, b);
        return;
    }
    calculationErrorFlag = 1;
    XmLogger::error(format_string("errorCheck (EKF2): file %s, line %d\n", kEkfFile, 309));
}

bool EKF2::gpsUpdate(const XGPSData& gps, bool solTypeGainPauses) {
    if (errorCheck(kEkfFile, 451)) {
        return false;
    }
    bool both = false;
    if (gps.solType != 0) {
        if (!savedState.ok) {
            assert_failed(kEkfFile, 460, "savedState.ok");
        }
        if (gps.posRms[0] <= 1e-12) {
            assert_failed(kEkfFile, 461, "gpsData.pRMS[0] > DELTA_ZERO_1");
        }
        ++gnssUpdateCount;
        if (!tovActive || !savedState.ok) {
            XmLogger::information("KF2::gpsUpdate: no TOV\n");
        } else {
            // The counter holds back only the position gate, which needs it below 1. It stays at 1
            // outside ms 4 and until the epochs cover 30 s, about 150 of them at gpsdt 0.2. After
            // that, a gain in solution type (if requested) or a gap above 0.4 s restarts it, at 5
            // epochs for a pause of 1 s.
            if (state.ms != 4 || gnssUpdateCount * gpsdt < 30.0) {
                outlierPauseCounter = 1;
            } else if ((solTypeGainPauses && prevGps.solType != 0 && gps.solType > prevGps.solType) ||
                       (gps.time - prevGps.time) / s2ts > 0.4) {
                outlierPauseCounter = static_cast<int>(outlierPauseTime / gpsdt);
            } else if (outlierPauseCounter > 0) {
                --outlierPauseCounter;
            }
            const int onlyFixed = cfg.algParams.shouldUseOnlyRtkFixedForPosCorrFlag;
            bool posDone = false;
            bool velDone = false;
            // With the flag at 1, a position whose solType is not 4 is skipped. Its velocity may
            // still be used; without one the epoch ends here and the saved state is consumed.
            if (onlyFixed == 0 || (onlyFixed == 1 && gps.solType == 4)) {
                posDone = gpsUpdatePosition(gps);
            } else if (!gps.hasVelo) {
                tovActive = 0;
                savedState.ok = 0;
                errorCheck(kEkfFile, 534);
                prevGps = gps;
                return false;
            }
            if (gps.hasVelo) {
                if (gps.veloRms[0] > 1e-12 && gps.veloRms[1] > 1e-12 && gps.veloRms[2] > 1e-12) {
                    velDone = gpsUpdateVelocity(gps);
                } else {
                    assert_failed(kEkfFile, 508, "velocity RMS is not OK!");
                    XmLogger::information(format_string(
                        "WARNING: bad GPS solution data detected; V rms = [%f %f %f]; pcTime = %f [sec]\n",
                        gps.veloRms[0], gps.veloRms[1], gps.veloRms[2], gps.time / s2ts));
                }
            }
            tovActive = 0;
            savedState.ok = 0;
            errorCheck(kEkfFile, 534);
            // True only if position and velocity were both applied, epochs flagged as outliers
            // included.
            both = posDone && velDone;
        }
    }
    prevGps = gps;
    return both;
}

bool EKF2::gpsUpdatePosition(const XGPSData& gps) {
    if (errorCheck(kEkfFile, 596)) {
        return false;
    }
    NavState& S = savedState;
    const IMatrix<3, 1> l = vecOf(leverArm);
    const IMatrix<3, 3> cl = S.Cbn * leverArmCross;
    double H[3][15] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            H[i][j] = cl(i, j);
        }
        H[i][6 + i] = 1.0;
    }
    // Reads S by reference, so each call predicts the antenna from the state as corrected so far
    // and leaves the latest prediction in predAntPos.
    auto innovation = [&]() {
        const IMatrix<3, 1> pred = vecOf(S.x) + S.Cbn * l;
        for (int i = 0; i < 3; ++i) {
            predAntPos[i] = pred(i);
        }
        return vecOf(gps.pos) - pred;
    };
    const IMatrix<3, 1> z = innovation();
    static const double kPosFloor[5] = {100000.0, 1.0, 0.5, 0.5, 0.005};
    // The variance has a floor per solution type: for solType 4 a reported RMS of 0.002 is raised
    // to 0.005. Types above 4 get a floor of 2 squared.
    const double c = gps.solType <= 4 ? kPosFloor[gps.solType] * kPosFloor[gps.solType] : 4.0;
    IMatrix<3, 1> R;
    for (int i = 0; i < 3; ++i) {
        R(i) = std::fmax(gps.posRms[i] * gps.posRms[i], c);
    }
    const double spread = state.P(6, 6) + state.P(7, 7) + state.P(8, 8) + R(0) + R(1) + R(2);
    const double z2 = z(0) * z(0) + z(1) * z(1) + z(2) * z(2);
    // An 8-sigma test on the whole vector: variances summing to 0.01 allow an innovation up to 0.8
    // long.
    if (outlierPauseCounter < 1 && z2 > 64.0 * spread) {
        posOutlierFlag = 1;
        XmLogger::information(format_string(
            "[%d] EKF2::gpsUpdatePosition || checkMeasurementsQuality returned true for GNSS position\n", gps.time));
        ++posOutlierCounter;
        // Outliers are damped only briefly, so a lasting offset can still pull the state over.
        // With gpsdt 0.2 the first two are inflated; the third sets the counter to -2 and keeps
        // its normal variance, as do the next two, and then damping starts again. A good epoch
        // clears the flag but not the counter.
        const double tau = posOutlierCounter * gpsdt;
        if (tau > 0.0 && tau < 0.5) {
            incWrongCov(R, z);
        } else if (tau >= 0.5) {
            posOutlierCounter = static_cast<int>(-0.5 / gpsdt);
        }
    } else {
        posOutlierFlag = 0;
    }
    sequentialUpdates(*this, H, R, dxPos, innovation);
    errorCheck(kEkfFile, 691);
    return true;
}

bool EKF2::gpsUpdateVelocity(const XGPSData& gps) {
    if (errorCheck(kEkfFile, 701)) {
        return false;
    }
    NavState& S = savedState;
    const IMatrix<3, 1> l = vecOf(leverArm);
    const IMatrix<3, 1> w = vecOf(S.angularVelocity);
    const IMatrix<3, 1> wxl = cross(w, l);
    // The antenna's velocity includes w x l, so attitude errors act through that product and gyro
    // bias through the lever arm. The bias columns count only while moving, since
    // sequentialCorrection otherwise reads nine entries.
    const IMatrix<3, 3> a = S.Cbn * crossform(wxl);
    const IMatrix<3, 3> b = -(S.Cbn * leverArmCross);
    double H[3][15] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            H[i][j] = a(i, j);
            H[i][12 + j] = b(i, j);
        }
        H[i][3 + i] = 1.0;
    }
    auto innovation = [&]() {
        const IMatrix<3, 1> pred = vecOf(S.v) + S.Cbn * wxl;
        for (int i = 0; i < 3; ++i) {
            predAntVel[i] = pred(i);
        }
        return vecOf(gps.velo) - pred;
    };
    const IMatrix<3, 1> z = innovation();
    static const double kVelFloor[5] = {100.0, 0.03, 0.02, 0.02, 0.012};
    const double c = gps.solType <= 4 ? kVelFloor[gps.solType] * kVelFloor[gps.solType] : 0.0025000000000000005;
    IMatrix<3, 1> R;
    for (int i = 0; i < 3; ++i) {
        // The scale applies to the RMS, hence the square: 2 quadruples the variance, floor
        // included.
        R(i) = veloRmsScale * veloRmsScale * std::fmax(gps.veloRms[i] * gps.veloRms[i], c);
    }
    const double spread = state.P(3, 3) + state.P(4, 4) + state.P(5, 5) + R(0) + R(1) + R(2);
    const double z2 = z(0) * z(0) + z(1) * z(1) + z(2) * z(2);
    // A 6-sigma test with no pause or time limit, unlike the position gate: each flagged epoch
    // goes to incWrongCov.
    if (z2 > 36.0 * spread) {
        velOutlierFlag = 1;
        XmLogger::information(format_string(
            "[%d] EKF2::gpsUpdateVelocity || checkMeasurementsQuality returned true for GNSS velo\n", gps.time));
        incWrongCov(R, z);
    } else {
        velOutlierFlag = 0;
    }
    sequentialUpdates(*this, H, R, dxVel, innovation);
    errorCheck(kEkfFile, 793);
    return true;
}

IMatrix<15, 1> EKF2::sequentialCorrection(double z, const double* h, double r) {
    IMatrix<15, 15>& P = savedState.P;
    // While standing, the bias entries of dx are never written and the bias covariances are not
    // reduced.
    const int n = moving() ? 15 : 9;
    double u[15] = {};
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k) {
            u[j] += P(j, k) * h[k];
        }
    }
    // Noise is independent per axis, so one division replaces a matrix inverse. For a single state
    // with P 4, h 1, r 1 and z 5, s is 5, the correction 4 and the new P 0.8.
    double s = r;
    for (int j = 0; j < n; ++j) {
        s += h[j] * u[j];
    }
    double c = 1.0;
    if (std::fabs(s) > 8.881784197001252e-16) {
        c = 1.0 / s;
    } else {
        assert_failed(kEkfFile, 342, "false");
    }
    IMatrix<15, 1> dx;
    for (int j = 0; j < n; ++j) {
        dx(j) = u[j] * c * z;
    }
    // Only the upper triangle is computed; mirroring it below keeps P exactly symmetric despite
    // rounding.
    for (int j = 0; j < n; ++j) {
        for (int k = j; k < n; ++k) {
            P(j, k) -= u[j] * u[k] * c;
        }
    }
    for (int j = 0; j < 15; ++j) {
        for (int k = 0; k < j; ++k) {
            P(j, k) = P(k, j);
        }
    }
    savedState.correct(dx);
    errorCheck(kEkfFile, 360);
    return dx;
}

bool EKF2::checkMeasurementsQuality(const IMatrix<3, 1>& innov, const IMatrix<3, 1>& a, const IMatrix<3, 1>& b,
                                    double k, int pause) const {
    // Compares squares, which avoids a root; a positive pause turns the test off.
    const double z2 = innov(0) * innov(0) + innov(1) * innov(1) + innov(2) * innov(2);
    return pause <= 0 && z2 > k * k * (a(0) + a(1) + a(2) + b(0) + b(1) + b(2));
}

void EKF2::incWrongCov(IMatrix<3, 1>& r, const IMatrix<3, 1>& innov) const {
    double k = 5.0;
    const VisorParams& vp = cfg.visorParams;
    if (vp.visorPresentedFlag && vp.visorEnabledFlag && vp.visorCalibrated) {
        k = vp.visorIsUsedFlag ? 8.0 : 5.0;
    }
    for (int i = 0; i < 3; ++i) {
        // The variance is raised, never lowered: an innovation of 2 with k 5 gives at least 100,
        // so the axis still counts but with little weight.
        const double inflated = (k * innov(i)) * (k * innov(i));
        if (r(i) < inflated) {
            XmLogger::information(format_string("EKF2::incWrongCov || Increased covariance for axis with index: %d\n", i));
            r(i) = inflated;
        }
    }
}

// Needs ekfInit first, as gpsdt is zero until then. gpsUpdate can count down before the gate
// looks, so a count of 5 may let only four epochs through.
void EKF2::pauseOutlierCatcher() { outlierPauseCounter = static_cast<int>(outlierPauseTime / gpsdt); }

// Restarts the transition and the outlier handling but keeps P, the states and a latched error
// flag.
void EKF2::smallReset() {
    F = IMatrix<15, 15>();
    G = IMatrix<15, 12>();
    outlierPauseCounter = static_cast<int>(outlierPauseTime / gpsdt);
    posOutlierCounter = 0;
}
