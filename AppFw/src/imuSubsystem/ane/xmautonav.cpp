/*
 * Integrates gyro and accelerometer increments into attitude, velocity and position. initAutoNav
 * loads the sample interval and lever arm, updateGvalue supplies gravity in ECEF axes, and
 * navigateSI then advances a NavState by one sample per call. The state carries its own increment
 * history, which the corrections for rotation during a sample depend on. While the state's
 * auxiliary accumulator is active, each step also adds the antenna's displacement to it.
 */
#include "imuSubsystem/ane/xmautonav.h"

#include <cmath>

#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

IMatrix<3, 1> asVec(const double* p) { return vec3(p[0], p[1], p[2]); }

void store(double* d, const IMatrix<3, 1>& v) {
    d[0] = v(0);
    d[1] = v(1);
    d[2] = v(2);
}

}  // namespace

void AutoNav2::initAutoNav() {
    dt = cfg.imuParams.imudt;
    // Gravity stays zero until updateGvalue runs, and steps taken before that integrate without
    // it.
    g[0] = g[1] = g[2] = 0.0;
    for (int i = 0; i < 3; ++i) {
        leverArm[i] = cfg.imuParams.gps_imu[i];
    }
}

void AutoNav2::updateGvalue(const ENUTracker& tracker) {
    const double gamma = normalgravity(tracker.frame.originLLA[0], tracker.frame.originLLA[2]);
    // Gravity points along negative Up in the local frame, so it is rotated into ECEF, where
    // navigateSI works.
    store(g, tracker.frame.R_n2e * vec3(0, 0, -gamma));
}

void AutoNav2::navigateSI(NavState& s, const XIMUData& d, bool forward, bool attitudeOnly) {
    const IMatrix<3, 1> gv = asVec(g);
    const IMatrix<3, 1> l = asVec(leverArm);
    const int tPrev = s.time;
    // Body-frame gravity and the antenna position are needed for the old attitude too, so both are
    // taken before refreshDcms changes it.
    const IMatrix<3, 1> gbOld = s.Cnb * gv;
    const IMatrix<3, 1> antOld = asVec(s.x) + s.Cbn * l;

    const IMatrix<3, 1> A1 = asVec(s.dvHist[0]);
    const IMatrix<3, 1> B1 = asVec(s.dthetaHist[0]);
    // Runs from the oldest slot down; going upwards would copy slot 0 into both older slots.
    for (int k = 2; k > 0; --k) {
        s.incValid[k] = s.incValid[k - 1];
        for (int i = 0; i < 3; ++i) {
            s.dvHist[k][i] = s.dvHist[k - 1][i];
            s.dthetaHist[k][i] = s.dthetaHist[k - 1][i];
            s.dvNoGHist[k][i] = s.dvNoGHist[k - 1][i];
        }
    }
    IMatrix<3, 1> A0, B0;
    for (int i = 0; i < 3; ++i) {
        // The samples are increments over dt while the biases are rates, hence the dt factor; the
        // scale applies after the bias is removed.
        A0(i) = (d.acc[i] - dt * s.ba[i]) * s.accScale[i];
        B0(i) = (d.gyro[i] - dt * s.bg[i]) * s.gyroScale[i];
    }
    store(s.dvHist[0], A0);
    store(s.dthetaHist[0], B0);
    const IMatrix<3, 1> dA = A0 - A1;
    const IMatrix<3, 1> dB = B0 - B1;

    // attitudeOnly skips computing these, yet they are still added below, so this relies on a
    // default IMatrix being zero.
    IMatrix<3, 1> dv, dp;
    if (!attitudeOnly) {
        const IMatrix<3, 1> bxa = cross(B0, A0);
        const IMatrix<3, 1> bbxa = cross(B0, bxa);
        // The last term equals (B1 x A0 + A1 x B0) / 12, the sculling correction from the previous
        // sample.
        const IMatrix<3, 1> dvb =
            A0 + bxa * 0.5 + bbxa * (1.0 / 6.0) + (cross(B0, dA) - cross(dB, A0)) * (1.0 / 12.0);
        const IMatrix<3, 1> dRb = A0 * (0.5 * dt) - dA * (dt / 12.0) + bxa * (dt / 6.0) -
                                  cross(dB, A0) * (dt / 24.0) + bbxa * (dt / 24.0);
        dv = s.Cbn * dvb + gv * dt;
        dp = asVec(s.v) * dt + s.Cbn * dRb + gv * (0.5 * dt * dt);
    }

    const double w = B0(0) * B0(0) + B0(1) * B0(1) + B0(2) * B0(2);
    // Series for the half-angle quaternion, plus coning. For 0.01 rad about x with dB zero, w is
    // 0.0001, the scalar part 0.9999875 and the x part about 0.005.
    const IMatrix<3, 1> qv = B0 * (0.5 - w / 48.0) + cross(B0, dB) * (1.0 / 24.0);
    const Qua qd(1.0 - w / 8.0, qv(0), qv(1), qv(2));
    const double sign = forward ? 1.0 : -1.0;
    for (int i = 0; i < 3; ++i) {
        s.x[i] += sign * dp(i);
        s.v[i] += sign * dv(i);
    }
    s.q = forward ? s.q * qd : s.q * qd.conj();
    s.q.normalize();
    s.refreshDcms();
    s.time = d.time;

    const IMatrix<3, 1> antNew = asVec(s.x) + s.Cbn * l;
    const IMatrix<3, 1> gbNew = s.Cnb * gv;
    const IMatrix<3, 1> dvNoG = A0 + (gbOld + gbNew) * (0.5 * dt);
    store(s.dvNoGHist[0], dvNoG);
    s.incValid[0] = 1;
    store(s.angularVelocity, B0 * (1.0 / dt));
    store(s.accelerationWithoutGravity, dvNoG * (1.0 / dt));
    store(s.accelerationEcef, dv * (1.0 / dt));

    if (s.bufAuxIncData.active) {
        accumulateIncrements(s, tPrev, antOld, antNew);
    }
}

void AutoNav2::accumulateIncrements(NavState& s, int tPrev, const IMatrix<3, 1>& antOld,
                                    const IMatrix<3, 1>& antNew) {
    XMInertialIncrementsAuxData& inc = s.bufAuxIncData;
    const int t = s.time;
    bool okInc = s.ok != 0;
    const double nsdt = (t - tPrev) / cfg.algParams.s2ts;
    bool failed = false;
    if (!okInc) {
        XmLogger::error(format_string("[%d] AutoNav2::navigateSI() || inc calc || s.ok == false!\n", t));
    }
    if (nsdt <= 0.0) {
        XmLogger::error(format_string(
            "[%d] AutoNav2::navigateSI() || inc calc || ns_dt <= 0.0! s.time = %d, nsPrevTime = %d\n", t, t, tPrev));
        okInc = false;
    }
    if (std::fabs(nsdt) >= 2.0 * dt) {
        XmLogger::error(format_string(
            "[%d] AutoNav2::navigateSI() || inc calc || fabs(ns_dt) >= 2.0 * dt! s.time = %d, nsPrevTime = %d\n", t,
            t, tPrev));
        failed = true;
    } else if (inc.startTs < t) {
        if (okInc) {
            ++inc.addedIncrementsCounter;
            // The first counted step may straddle startTs, and only the part after it counts:
            // tPrev 100, startTs 104 and t 110 give 0.6.
            const double frac =
                tPrev < inc.startTs ? static_cast<double>(t - inc.startTs) / static_cast<double>(t - tPrev) : 1.0;
            for (int i = 0; i < 3; ++i) {
                inc.posIncSum[i] += (antNew(i) - antOld(i)) * frac;
            }
            return;
        }
        failed = true;
    } else {
        // A time at or before startTs ends the accumulation if increments were already summed;
        // with none summed, a good step just keeps waiting.
        if (okInc && inc.addedIncrementsCounter > 0) {
            XmLogger::error(format_string(
                "[%d] AutoNav2::navigateSI || Need to skip adding increments when "
                "[bufAuxIncData.addedIncrementsCounter > 0]!\n",
                t));
            inc.active = 0;
            return;
        }
        if (okInc) {
            return;
        }
        failed = true;
    }
    if (failed) {
        XmLogger::information(
            format_string("[%d] AutoNav2::navigateSI || Failed to add increments (safe check triggered)!\n", t));
        inc.active = 0;
    }
}
