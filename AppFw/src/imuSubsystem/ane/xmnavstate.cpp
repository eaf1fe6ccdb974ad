/*
 * Holds the navigation solution with its covariance and carries it through reset, copy, short
 * extrapolation and correction. Error vectors and P share one layout: 0-2 attitude, 3-5 velocity,
 * 6-8 position, 9-11 accelerometer bias, 12-14 gyro bias. nsReset() loads start values from the
 * configuration, feed() copies another state and moves it to a nearby time, and correct() adds an
 * estimated error. The rotation matrices are derived from the quaternion q, so a change of q must
 * be followed by refreshDcms().
 */
#include "imuSubsystem/ane/xmnavstate.h"

#include <cmath>

#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {

constexpr double kNsR2D = 57.29577951308232;
constexpr double kHalfDegree = 0.008726646259971639;
constexpr double kOneDegree = 0.017453292519943278;

void set3(double* d, double a, double b, double c) {
    d[0] = a;
    d[1] = b;
    d[2] = c;
}

void copy3(double* d, const double* s) { set3(d, s[0], s[1], s[2]); }

// Clamps component i of (a, b, c) to the limit and scales the other two alike.
bool clampComponent(double* abc, int i, double limit) {
    if (std::fabs(abc[i]) <= limit) {
        return false;
    }
    const double clamped = abc[i] > 0 ? limit : -limit;
    // k is positive and below 1, so the direction is kept and components that already fit stay
    // within their limits.
    const double k = clamped / abc[i];
    for (int j = 0; j < 3; ++j) {
        abc[j] = (j == i) ? clamped : abc[j] * k;
    }
    return true;
}

void nsLog(const std::string& s) { XmLogger::information(s); }

}  // namespace

void XMInertialIncrementsAuxData::init() {
    active = 0;
    startTs = 0;
    addedIncrementsCounter = 0;
    set3(posIncSum, 0, 0, 0);
    startVelPosCov = IMatrix<3, 3>();
    startVelCov = IMatrix<3, 3>::identity() * 1000.0;
    startGyroBiasCov = IMatrix<3, 3>::identity() * 1000.0;
}

NavState::NavState() : cfg(nullptr) { zeroAll(); }

NavState::NavState(const XIMUCFG* config) : cfg(config) { zeroAll(); }

// zeroAll() comes first because copyNavState() leaves bufAuxIncData as it finds it.
NavState::NavState(const NavState& other) : cfg(nullptr) {
    zeroAll();
    copyNavState(other);
}

NavState& NavState::operator=(const NavState& other) {
    copyNavState(other);
    return *this;
}

// Does not touch cfg. Scale factors become 0 here, so the state needs nsReset() or a copy before
// its scales mean anything.
void NavState::zeroAll() {
    q = Qua();
    Cnb = IMatrix<3, 3>();
    Cbn = IMatrix<3, 3>();
    for (int i = 0; i < 3; ++i) {
        x[i] = v[i] = bg[i] = ba[i] = accScale[i] = gyroScale[i] = 0.0;
        angularVelocity[i] = accelerationWithoutGravity[i] = accelerationEcef[i] = 0.0;
        incValid[i] = 0;
        for (int j = 0; j < 3; ++j) {
            dvHist[i][j] = dthetaHist[i][j] = dvNoGHist[i][j] = 0.0;
        }
    }
    P = IMatrix<15, 15>();
    zGyroScaleCov = 0.0;
    for (int k = 0; k < kOdomChannels; ++k) {
        odomParamsApplicableFlag[k] = 0;
        Kw[k] = betaX[k] = betaZ[k] = dZ[k] = betaY[k] = dX[k] = dY[k] = 0.0;
        set3(odom_dSum[k], 0, 0, 0);
        Podom[k] = IMatrix<7, 7>();
    }
    time = 0;
    ok = 0;
    solutionInfo = 0;
    ms = static_cast<ximu::MotionStatus>(0);
    bufAuxIncData.active = 0;
    bufAuxIncData.startTs = 0;
    bufAuxIncData.addedIncrementsCounter = 0;
    set3(bufAuxIncData.posIncSum, 0, 0, 0);
    bufAuxIncData.startVelPosCov = IMatrix<3, 3>();
    bufAuxIncData.startVelCov = IMatrix<3, 3>();
    bufAuxIncData.startGyroBiasCov = IMatrix<3, 3>();
}

// bufAuxIncData belongs to the destination and is not taken from the source. Assignment and copy
// construction both go through here, so a new field must be added to this list as well as to
// zeroAll().
void NavState::copyNavState(const NavState& o) {
    if (&o == this) {
        return;
    }
    const XMInertialIncrementsAuxData keep = bufAuxIncData;
    q = o.q;
    Cnb = o.Cnb;
    Cbn = o.Cbn;
    copy3(x, o.x);
    copy3(v, o.v);
    copy3(bg, o.bg);
    copy3(ba, o.ba);
    P = o.P;
    copy3(accScale, o.accScale);
    copy3(gyroScale, o.gyroScale);
    zGyroScaleCov = o.zGyroScaleCov;
    for (int k = 0; k < kOdomChannels; ++k) {
        odomParamsApplicableFlag[k] = o.odomParamsApplicableFlag[k];
        Kw[k] = o.Kw[k];
        betaX[k] = o.betaX[k];
        betaZ[k] = o.betaZ[k];
        dZ[k] = o.dZ[k];
        copy3(odom_dSum[k], o.odom_dSum[k]);
        Podom[k] = o.Podom[k];
        betaY[k] = o.betaY[k];
        dX[k] = o.dX[k];
        dY[k] = o.dY[k];
    }
    for (int i = 0; i < 3; ++i) {
        incValid[i] = o.incValid[i];
        copy3(dvHist[i], o.dvHist[i]);
        copy3(dthetaHist[i], o.dthetaHist[i]);
        copy3(dvNoGHist[i], o.dvNoGHist[i]);
    }
    copy3(angularVelocity, o.angularVelocity);
    copy3(accelerationWithoutGravity, o.accelerationWithoutGravity);
    copy3(accelerationEcef, o.accelerationEcef);
    time = o.time;
    ok = o.ok;
    solutionInfo = o.solutionInfo;
    ms = o.ms;
    cfg = o.cfg;
    bufAuxIncData = keep;
}

void NavState::refreshDcms() {
    Cbn = q.rotation();
    Cnb = Cbn.transposed();
}

void NavState::setAttitude(const Qua& attitude) {
    q = attitude;
    refreshDcms();
}

void NavState::nsReset() {
    const XIMUCFG* keepCfg = cfg;
    zeroAll();
    cfg = keepCfg;
    Cnb = IMatrix<3, 3>::identity();
    Cbn = IMatrix<3, 3>::identity();
    set3(accScale, 1, 1, 1);
    set3(gyroScale, 1, 1, 1);
    zGyroScaleCov = 0.0625;
    for (int k = 0; k < kOdomChannels; ++k) {
        Kw[k] = 1.0;
    }
    bufAuxIncData.init();
    ms = static_cast<ximu::MotionStatus>(3);
    // Without a configuration the state keeps unit scales, zero biases and the P that zeroAll()
    // left.
    if (cfg == nullptr) {
        return;
    }
    resetPmatrix(cfg->p0);
    // Configured biases are opt-in, while the configured scales below are taken regardless.
    if (cfg->algParams.useAccBiasFromConfig) {
        copy3(ba, cfg->imuParams.accBias);
    }
    if (cfg->algParams.useGyroBiasFromConfig) {
        copy3(bg, cfg->imuParams.gyroBias);
    }
    copy3(accScale, cfg->imuParams.accScale);
    copy3(gyroScale, cfg->imuParams.gyroScale);
    for (int k = 0; k < kOdomChannels; ++k) {
        // Channels 0 to 3 have their own encoder arm and scale; any later one takes the velocity
        // sensor's arm and a scale of 1.
        const double* arm = k < 4 ? cfg->odomEncodersParams.encoder_imu_BF[k] : cfg->odomVeloParams.velo_imu_BF;
        Kw[k] = k < 4 ? cfg->odomEncodersParams.encoderAddSF[k] : 1.0;
        dX[k] = arm[0];
        dY[k] = arm[1];
        dZ[k] = arm[2];
        set3(odom_dSum[k], dX[k], dY[k], 0.0);
    }
}

// On a false return other than the self-feed, the copy and the new time stay in place, so the
// caller has to check the result or ok.
bool NavState::feed(const NavState& s, int ts, double s2ts, bool) {
    // With s being this object, setting time below would also overwrite s.time and the time
    // difference would come out as zero.
    if (&s == this) {
        XmLogger::error("NavState::feed(...) || Try to call feed(...) to itself! Can not complete operation!\n");
        return false;
    }
    copyNavState(s);
    time = ts;
    if (!ok) {
        return false;
    }
    // In microseconds: with s2ts = 1000, 20 ticks give 20 / 0.001 = 20000, so dt = 0.02 s. A
    // negative value extrapolates backwards. Below 2 the plain copy is good enough; above 50000,
    // that is 50 ms, the state is marked not ok.
    const double delta = (ts - s.time) / (s2ts / 1000000.0);
    if (std::fabs(delta) < 2.0) {
        return true;
    }
    if (std::fabs(delta) > 50000.0) {
        XmLogger::error(format_string(
            "ERROR in NavState::feed() || Too big extrapolation time: dt = %.1f [mcs] (ts=%d; s.time=%d; delta = %d)\n",
            delta, ts, s.time, ts - s.time));
        ok = 0;
        return false;
    }
    const double dt = delta * 1e-6;
    for (int i = 0; i < 3; ++i) {
        // The position step needs the velocity from before the update, because its acceleration
        // term already covers the change.
        const double v0 = v[i];
        v[i] += accelerationEcef[i] * dt;
        x[i] += v0 * dt + accelerationEcef[i] * dt * dt / 2.0;
    }
    const IMatrix<3, 1> phi = vec3(angularVelocity[0], angularVelocity[1], angularVelocity[2]) * dt;
    const double p2 = phi(0) * phi(0) + phi(1) * phi(1) + phi(2) * phi(2);
    // Series for half-angle sine and cosine, which needs no division by the angle and so works at
    // zero rate. At 1 rad/s over 0.02 s, p2 = 0.0004, the scalar part is 0.99995 and k is
    // 0.4999917.
    const double k = 0.5 - p2 / 48.0;
    q = q * Qua(1.0 - p2 / 8.0, k * phi(0), k * phi(1), k * phi(2));
    q.normalize();
    refreshDcms();
    ok = 1;
    return true;
}

// Velocity and position are always corrected; attitude and biases follow only if the step is small
// enough.
void NavState::correct(const IMatrix<15, 1>& dx) {
    double dv2 = 0.0, dp2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        v[i] += dx(3 + i);
        x[i] += dx(6 + i);
        dv2 += dx(3 + i) * dx(3 + i);
        dp2 += dx(6 + i) * dx(6 + i);
    }
    // The limits are 0.1 in position and 10 in velocity. The negated form also returns when a sum
    // is NaN, as such a comparison is false.
    if (!(dp2 < 0.010000000000000002 && dv2 < 100.0)) {
        return;
    }
    Qua dq(0.0, dx(0), dx(1), dx(2));
    const bool clamped = boundAngleCorrection(dq);
    const Qua qdq = q * dq;
    // First-order update q + 0.5 * q * dq, with dq holding full angles, not half angles.
    q = Qua(q.q0 + 0.5 * qdq.q0, q.q1 + 0.5 * qdq.q1, q.q2 + 0.5 * qdq.q2, q.q3 + 0.5 * qdq.q3);
    const double e = 1.0 - (q.q0 * q.q0 + q.q1 * q.q1 + q.q2 * q.q2 + q.q3 * q.q3);
    if (std::fabs(e) > 1e-12) {
        // 1 + e / 2 approximates the inverse of the norm, which suffices because the bounded step
        // changes a unit q only slightly. A squared norm of 1.00002 gives e = -0.00002 and a
        // factor of 0.99999.
        q = (1.0 + e / 2.0) * q;
    }
    refreshDcms();
    // The biases were estimated together with the full attitude step, so they are held back when
    // that step was cut.
    if (!clamped) {
        for (int i = 0; i < 3; ++i) {
            ba[i] += dx(9 + i);
            bg[i] += dx(12 + i);
        }
    }
}

void NavState::updateMS(ximu::MotionStatus status) {
    if (status == ms) {
        return;
    }
    // On the change from 3 or lower to 4 or higher, the biases are decoupled from the other states
    // and from each other. Their variances and the whole attitude, velocity and position block
    // stay.
    if (status >= 4 && ms <= 3) {
        for (int i = 0; i < 15; ++i) {
            for (int j = 0; j < 15; ++j) {
                if (i != j && (i >= 9 || j >= 9)) {
                    P(i, j) = 0.0;
                }
            }
        }
    }
    ms = status;
}

void NavState::resetPmatrix(const P0& p0) {
    P = IMatrix<15, 15>();
    const double* sigmas[5] = {p0.P0_orientation, p0.P0_velocity, p0.P0_coord, p0.P0_accBias, p0.P0_gyroBias};
    for (int i = 0; i < 15; ++i) {
        // i / 3 picks the group and i % 3 the axis: i = 7 reads P0_coord[1]. The configured values
        // are standard deviations, hence the square.
        const double s = sigmas[i / 3][i % 3];
        P(i, i) = s * s;
    }
}

// Restarts velocity and position uncertainty from a GNSS solution. Attitude and bias variances are
// kept, but the correlations go, as they no longer fit the replaced variances.
void NavState::changePmatrix(const XGPSData& gps) {
    if (gps.solType == 0) {
        assert_failed("AppFw/src/imuSubsystem/ane/xmnavstate", 553, "gpsData.status != 0");
        return;
    }
    for (int i = 0; i < 15; ++i) {
        for (int j = 0; j < 15; ++j) {
            if (i != j) {
                P(i, j) = 0.0;
            }
        }
    }
    const double floors[5] = {100000.0, 1.0, 1.0, 0.5, 0.01};
    // The floor keeps an optimistic receiver from making the position variance too small. With
    // solType 4 and a reported 0.004, the floor 0.01 applies and the variance is 0.016 squared, or
    // 0.000256.
    const double r = gps.solType <= 4 ? floors[gps.solType] : 1.0;
    for (int i = 0; i < 3; ++i) {
        const double sv = 1.6 * gps.veloRms[i];
        P(3 + i, 3 + i) = gps.hasVelo ? sv * sv : 1.0;
        const double sp = 1.6 * std::fmax(gps.posRms[i], r);
        P(6 + i, 6 + i) = sp * sp;
    }
}

// Sets only the diagonal; cross terms of the gyro bias stay as they are.
void NavState::changeGyroBiasCov(const IMatrix<3, 1>& sigma) {
    for (int i = 0; i < 3; ++i) {
        P(12 + i, 12 + i) = sigma(i) * sigma(i);
    }
}

void NavState::changeAccBiasCov(const IMatrix<3, 1>& sigma) {
    for (int i = 0; i < 3; ++i) {
        P(9 + i, 9 + i) = sigma(i) * sigma(i);
    }
}

bool NavState::badP() const {
    for (int i = 0; i < 15; ++i) {
        // A filter gone NaN must stop as well as one with a negative variance.
        if (P(i, i) < 0.0 || !std::isfinite(P(i, i))) {
            nsLog(format_string("NavState::badP() || P < 0 error; i = %d P(i, i)=%f \n", i, P(i, i)));
            return true;
        }
    }
    return false;
}

// dp is ordered Kw, betaX, betaZ, dZ and then the three parts of odom_dSum. betaY, dX and dY are
// not corrected here, and an unknown channel is ignored.
void NavState::correctOdomEstParams(int channel, const IMatrix<7, 1>& dp) {
    if (channel < 0 || channel >= kOdomChannels) {
        return;
    }
    Kw[channel] += dp(0);
    betaX[channel] += dp(1);
    betaZ[channel] += dp(2);
    dZ[channel] += dp(3);
    for (int i = 0; i < 3; ++i) {
        odom_dSum[channel][i] += dp(4 + i);
    }
}

// Fits a parabola to the rate so that its integrals over the last three sample intervals equal the
// stored increments, newest first in hist, and evaluates it at ts. It needs all three increments
// to be valid.
bool NavState::rateAt(int ts, const double (&hist)[3][3], IMatrix<3, 1>& out) const {
    if (!incValid[0] || !incValid[1] || !incValid[2] || cfg == nullptr) {
        return false;
    }
    const double dt = cfg->imuParams.imudt;
    const double e = (ts - time) / cfg->algParams.s2ts;
    // Covers the three stored intervals and at most one and a half periods beyond the newest;
    // farther out the parabola would run away.
    if (e < -3.0 * dt || e > 1.5 * dt) {
        return false;
    }
    // tau counts from the start of the newest interval, so ts equal to time gives tau = dt.
    const double tau = dt + e;
    for (int i = 0; i < 3; ++i) {
        const double i0 = hist[0][i], i1 = hist[1][i], i2 = hist[2][i];
        const double d1 = i0 - i1;
        const double d2 = i0 - 2.0 * i1 + i2;
        // With dt = 0.01 and increments 0.01, 0.02, 0.03 from old to new, d1 = 0.01 and d2 = 0. At
        // tau = dt this gives 2.5 + 1.0 = 3.5, half a step above the newest mean rate of 3.
        out(i) = (i0 - d1 / 2.0 - d2 / 6.0) / dt + d1 / (dt * dt) * tau + d2 / (2.0 * dt * dt * dt) * tau * tau;
    }
    return true;
}

bool NavState::getAngularVelocityForTimestampIfPossible(int ts, IMatrix<3, 1>& out) const {
    return rateAt(ts, dthetaHist, out);
}

bool NavState::getAccelerationWithoutGravityForTimestampIfPossible(int ts, IMatrix<3, 1>& out) const {
    return rateAt(ts, dvNoGHist, out);
}

void NavState::nsPrint(const ENUframe&) const {
    nsLog("\n============= NavState =============\n\n");
    nsLog(format_string("ts = %d [ms]\n", time));
    nsLog(format_string("ok = %d\n", ok));
    nsLog(format_string("sol info = %d\n", solutionInfo));
    nsLog(format_string("ms = %d\n", static_cast<int>(ms)));
    nsLog("\n");
    nsLog(format_string("q = [%.3f %.3f %.3f %.3f]\n", q.q0, q.q1, q.q2, q.q3));
    nsLog(format_string("x = [%.3f %.3f %.3f] [m]\n", x[0], x[1], x[2]));
    nsLog(format_string("v =  [%.2f %.2f %.2f] [m/s]\n", v[0], v[1], v[2]));
    nsLog(format_string("bg = [%.3f %.3f %.3f] [deg/s]\n", bg[0] * kNsR2D, bg[1] * kNsR2D, bg[2] * kNsR2D));
    nsLog(format_string("ba =  [%.2f %.2f %.2f] [m/s^2]\n", ba[0], ba[1], ba[2]));
    nsLog("\n");
    nsLog(format_string("acc scale =  [%.2f %.2f %.2f]\n", accScale[0], accScale[1], accScale[2]));
    nsLog(format_string("gyro scale =  [%.2f %.2f %.2f]\n", gyroScale[0], gyroScale[1], gyroScale[2]));
    nsLog("\n");
    for (int k = 0; k < kOdomChannels; ++k) {
        nsLog(format_string("Odom params of channel [%d]:\n", k));
        nsLog(format_string("\tParams applicable flag = %d\n", odomParamsApplicableFlag[k]));
        nsLog(format_string("\tKw = %.2f\n", Kw[k]));
        nsLog(format_string("\tbetaX = %.1f [deg]\n", betaX[k] * kNsR2D));
        nsLog(format_string("\tbetaY = %.1f [deg]\n", betaY[k] * kNsR2D));
        nsLog(format_string("\tbetaZ = %.1f [deg]\n", betaZ[k] * kNsR2D));
        nsLog(format_string("\tdX = %.3f [m]\n", dX[k]));
        nsLog(format_string("\tdY = %.3f [m]\n", dY[k]));
        nsLog(format_string("\tdZ = %.3f [m]\n", dZ[k]));
        nsLog(format_string("\todom_dSum[0] = %.3f [m]\n", odom_dSum[k][0]));
        nsLog(format_string("\todom_dSum[1] = %.3f [m]\n", odom_dSum[k][1]));
        nsLog(format_string("\todom_dSum[2] = %.3f [m]\n", odom_dSum[k][2]));
        nsLog("\n");
    }
    nsLog("\n====================================\n");
}

// Limits the step to half a degree about x and y and one degree about z, and reports whether it
// was cut.
bool boundAngleCorrection(Qua& dq) {
    double abc[3] = {dq.q1, dq.q2, dq.q3};
    bool clamped = clampComponent(abc, 0, kHalfDegree);
    // The call stands left of || so that it runs even when an earlier component was clamped;
    // swapped, it would be skipped.
    clamped = clampComponent(abc, 1, kHalfDegree) || clamped;
    clamped = clampComponent(abc, 2, kOneDegree) || clamped;
    dq.q1 = abc[0];
    dq.q2 = abc[1];
    dq.q3 = abc[2];
    return clamped;
}

// Finds the shortest rotation that turns the measured force onto the z axis. Heading cannot be
// observed this way, so the axis stays horizontal. f must not be zero, as it is divided by its
// length.
Qua orientationFromAccelerations(const IMatrix<3, 1>& f) {
    IMatrix<3, 1> u = f;
    const double n = std::sqrt(u(0) * u(0) + u(1) * u(1) + u(2) * u(2));
    u *= 1.0 / n;
    // Close to the z axis the cross product vanishes, and dividing by its length below would be
    // meaningless.
    if (std::fabs(u(2)) > 0.999999997) {
        return Qua();
    }
    IMatrix<3, 1> axis = cross(u, vec3(0, 0, 1));
    const double an = std::sqrt(axis(0) * axis(0) + axis(1) * axis(1) + axis(2) * axis(2));
    // The cross product has the sine of the tilt as its length, so dividing by it leaves a unit
    // axis to scale by the angle. For u = (0, 0.5, 0.866) this is 30 degrees about x.
    const IMatrix<3, 1> phi = axis * (std::acos(u(2)) / an);
    Qua result(phi, "lev");
    result.normalize();
    return result;
}

// Closed form of the Hamilton product of a turn by -a about z and a turn by b about x. Its length
// is 1 by construction, so no normalization follows.
Qua quaImu2VisorByCalibrationAngles(double a, double b) {
    const double ca = std::cos(a / 2), sa = std::sin(a / 2), cb = std::cos(b / 2), sb = std::sin(b / 2);
    return Qua(ca * cb, ca * sb, -sa * sb, -sa * cb);
}

IMatrix<3, 1> getBiasesFromThermoModel(double T, double minT, double maxT, const double coefs[3][4]) {
    IMatrix<3, 1> out;
    if (minT >= maxT) {
        XmLogger::error(format_string(
            "getBiasesForImuThermoModel() || maxTemp is lower or equal to minTemp! maxTemp = %3.2f, minTemp = %3.2f\n",
            maxT, minT));
        return out;
    }
    // The cubic is not extrapolated: with a range of -10 to 60, a T of 75 is evaluated at 60. A
    // NaN temperature ends up at minT, because fmax returns the other operand.
    const double t = std::fmin(std::fmax(T, minT), maxT);
    for (int i = 0; i < 3; ++i) {
        // Coefficients run from the cubic term down to the constant, one row per axis.
        out(i) = coefs[i][0] * t * t * t + coefs[i][1] * t * t + coefs[i][2] * t + coefs[i][3];
    }
    return out;
}
