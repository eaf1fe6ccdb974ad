/*
 * Holds a Kalman filter for the visor heading and the scale of its rate, and a levelling helper
 * that turns low-passed accelerations into a quaternion. The heading filter predicts from attitude
 * samples in imu() and corrects in visor(), which also starts it and restarts it after an outage.
 * zsfInit has to run before that, as it sets the noise, the measurement matrix and the first
 * covariance.
 */
#include "imuSubsystem/ane/xmzscalefilter.h"

#include <cmath>

#include "imuSubsystem/ane/xmvisorcorrection.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {

constexpr double kZsfTwoPi = 6.28318530717958;

}  // namespace

ZScaleFilter::ZScaleFilter(const XIMUCFG& config) : cfg(config) {
    I = IMatrix<2, 2>::identity();
    F = IMatrix<2, 2>::identity();
}

bool ZScaleFilter::vhdFlagsSet() const {
    const VisorParams& v = cfg.visorParams;
    return v.visorPresentedFlag && v.visorEnabledFlag && v.visorZsfEstIsUsedFlag;
}

void ZScaleFilter::zsfInit() {
    imudt = cfg.imuParams.imudt;
    s2ts = cfg.algParams.s2ts;
    lastImuTime = lastVhdTime = 0;
    heading_ = 0.0;
    headingRate_ = 0.0;
    running = outage = false;
    Q = IMatrix<2, 2>();
    Q(0, 0) = 5e-09;
    Q(1, 1) = 2.5e-05;
    F = IMatrix<2, 2>::identity();
    I = IMatrix<2, 2>::identity();
    H = IMatrix<1, 2>();
    // State 0 is the scale and state 1 the heading. Only the heading is measured; the scale is
    // corrected through the covariance that F(1, 0) builds up in imu().
    H(0, 1) = 1.0;
    Ht = H.transposed();
    R = 0.027925268031909273;
    zsfCalibration(cfg.visorParams.fi1, cfg.visorParams.fi2, cfg.visorParams.visorCalibrated != 0);
    scale_ = cfg.imuParams.gyroScale[2];
    P = IMatrix<2, 2>();
    P(0, 0) = 0.0625;
    P(1, 1) = 0.007615435494667714;
}

void ZScaleFilter::zsfCalibration(double fi1, double fi2, bool isCalibrated) {
    calibrated = isCalibrated;
    vhdBF = isCalibrated ? visorVectorInBF(fi1, fi2) : visorVectorInBF(0, 0);
}

void ZScaleFilter::start(const XVisorData& vhd) {
    if (!vhdFlagsSet()) {
        zsfInit();
        return;
    }
    if (vhd.status == 0) {
        XmLogger::warning(
            format_string("[%d] ZScaleFilter::start(...) || Called for visor solution with 0 status! Can not "
                          "start filter!\n",
                          vhd.time));
        return;
    }
    if (running) {
        XmLogger::warning(
            format_string("[%d] ZScaleFilter::start(...) || Try to start filter that is already working! "
                          "Filter will proceed working without restart!\n",
                          vhd.time));
        return;
    }
    // Only heading, times and flags are set; scale_ and P carry over, so a restart after an outage
    // keeps what was learnt. A zero lastImuTime stops the old gap from counting as a new outage.
    heading_ = vhd.heading;
    lastVhdTime = vhd.time;
    lastImuTime = 0;
    running = true;
    outage = false;
}

void ZScaleFilter::imu(const NavState& nav, const ENUframe& frame) {
    if (!vhdFlagsSet()) {
        running = false;
        return;
    }
    if (!running || outage || !frame.originSet) {
        return;
    }
    const int t = nav.time;
    // Times are in ticks, s2ts per second: with imudt 0.01 and s2ts 1000 a gap above 35 ticks is
    // an outage.
    if (lastImuTime && t - lastImuTime > imudt * 3.5 * s2ts) {
        outage = true;
        XmLogger::warning(format_string("[%d] ZScaleFilter::imu(...) || Imu data outage detected\n", t));
        return;
    }
    lastImuTime = t;
    if (t - lastVhdTime > s2ts * 128.0) {
        outage = true;
        XmLogger::warning(format_string("[%d] ZScaleFilter::imu(...) || Visor data outage detected\n", t));
        return;
    }
    const IMatrix<3, 3> A = frame.R_e2n * nav.Cbn;
    const IMatrix<3, 1> omega = vec3(nav.angularVelocity[0], nav.angularVelocity[1], nav.angularVelocity[2]);
    const IMatrix<3, 1> u = A * vhdBF;
    const IMatrix<3, 1> w = A * cross(omega, vhdBF);
    const double hu = std::hypot(u(0), u(1));
    const double hw = std::hypot(w(0), w(1));
    if (hu >= 1e-12) {
        headingRate_ = hw / hu;
        // Heading grows clockwise from north: with u = (0, 1) and w = (1, 0), a turn from north to
        // east, the z part is -1 and the rate stays positive.
        if (cross(u, w)(2) > 0) {
            headingRate_ = -headingRate_;
        }
    } else {
        headingRate_ = 0.0;
    }
    heading_ += imudt * headingRate_;
    F(1, 0) = headingRate_ / scale_ * imudt;
    P = F * P * F.transposed() + Q;
}

void ZScaleFilter::visor(const XVisorData& vhd) {
    if (!vhdFlagsSet()) {
        running = false;
        return;
    }
    if (vhd.status == 0) {
        return;
    }
    if (running && !outage) {
        // Refreshed before the gates below, so rejected readings still hold off the visor outage.
        lastVhdTime = vhd.time;
        const IMatrix<2, 1> PHt = P * Ht;
        const double S = PHt(1) + R;
        if (std::fabs(S) < 8.881784197001252e-16) {
            return;
        }
        K = PHt * (1.0 / S);
        double hp = heading_;
        if (lastImuTime) {
            hp = heading_ + (vhd.time - lastImuTime) * headingRate_ / s2ts;
        }
        double psi = vhd.heading;
        // heading_ isn't wrapped, so psi is brought to its turn: hp = 6.3 and psi = 0.05 give psi
        // = 6.333 and a difference of 0.033, not -6.25.
        while (psi + 0.25 < hp) {
            psi += kZsfTwoPi;
        }
        while (hp < psi - 0.25) {
            psi -= kZsfTwoPi;
        }
        const double z = psi - hp;
        if (std::fabs(z) > 0.8) {
            return;
        }
        scale_ += K(0) * z;
        heading_ += K(1) * z;
        P = (I - K * H) * P;
        P(0, 1) = P(1, 0);
    } else if (running) {
        // start() refuses while running is set, so the flag is cleared first.
        running = false;
        start(vhd);
    } else {
        start(vhd);
    }
}

// A whole turn stands for an unknown heading when the variance isn't positive, which also keeps
// sqrt off negative input.
double ZScaleFilter::headingRMS() const {
    return P(1, 1) <= 0 ? 6.283185307179586 : std::sqrt(P(1, 1));
}

double ZScaleFilter::heading() const {
    double h = heading_;
    while (h < 0) {
        h += kZsfTwoPi;
    }
    while (h > kZsfTwoPi) {
        h -= kZsfTwoPi;
    }
    return h;
}

XMElevel::XMElevel(const XIMUCFG& config) : cfg(config) {
    elvlInit();
}

void XMElevel::elvlInit() {
    imuQua = Qua(1, 0, 0, 0);
    inclQua = Qua(1, 0, 0, 0);
    imuCount = inclCount = 0;
    const char* const names[2] = {"IMU", "Incl"};
    const double fs[2] = {1.0 / cfg.imuParams.imudt, 1.0 / cfg.inclinometerParams.dt};
    for (int k = 0; k < 2; ++k) {
        double a[2], b[3];
        calcSecondOrderButterworthFilterCoefs(1.0, fs[k], a, b);
        for (int i = 0; i < 3; ++i) {
            // Filters 0 to 2 serve the IMU axes and 3 to 5 the inclinometer; each set is tuned to
            // its own sample rate, 100 Hz for a step of 0.01 s.
            filters[3 * k + i].qfInit(a, b);
        }
        XmLogger::information(
            format_string("XMElevel::elvlInit || Calc SO butterworth coefs for %s:\n\tfc = %4.3f\n\tfs = "
                          "%4.3f\n\ta[0] = %9.7f\n\ta[1] "
                          "= %9.7f\n\tb[0] = %9.7f\n\tb[1] = %9.7f\n\tb[2] = %9.7f\n",
                          names[k], 1.0, fs[k], a[0], a[1], b[0], b[1], b[2]));
    }
}

void XMElevel::imuData(const XIMUData& d) {
    lastImu = d;
    ++imuCount;
    for (int i = 0; i < 3; ++i) {
        // Dividing by the step treats acc as a velocity increment: 0.0981 over 0.01 s becomes
        // 9.81.
        imuAcc[i] = filters[i].next(d.acc[i] / cfg.imuParams.imudt);
    }
    imuQua = orientationFromAccelerations(vec3(imuAcc[0], imuAcc[1], imuAcc[2]));
}

void XMElevel::inclData(const XInclinometerData& d) {
    lastIncl = d;
    ++inclCount;
    for (int i = 0; i < 3; ++i) {
        inclAcc[i] = filters[3 + i].next(d.acc[i] / cfg.inclinometerParams.dt);
    }
    inclQua = orientationFromAccelerations(vec3(inclAcc[0], inclAcc[1], inclAcc[2]));
}

// One inclinometer sample is enough to make it win over the IMU from then on, until elvlInit
// clears the counts.
Qua XMElevel::getElevelQuat(int) const {
    if (inclCount) {
        return inclQua;
    }
    if (imuCount) {
        return imuQua;
    }
    return Qua(1, 0, 0, 0);
}
