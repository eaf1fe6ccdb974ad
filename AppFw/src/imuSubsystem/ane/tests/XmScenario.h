#pragma once

#include <Eigen/Geometry>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/NormalGravity.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "imuSubsystem/ane/xmrecords.h"

inline constexpr double kScDeg = M_PI / 180.0;

// Integral of a smooth vector function over [t0, t1] (Gauss-Legendre, 5 points: exact to rounding over
// one IMU period for the motions of these tests).
template <typename F>
Eigen::Vector3d gaussLegendre5(double t0, double t1, F&& f) {
    static const double x[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                0.9061798459386640};
    static const double w[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                0.4786286704993665, 0.2369268850561891};
    const double half = (t1 - t0) / 2, mid = (t1 + t0) / 2;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (int k = 0; k < 5; ++k) {
        sum += w[k] * half * f(mid + half * x[k]);
    }
    return sum;
}

// The truths' local frame at an origin: east, north, up to ECEF, and normal gravity there.
struct LocalFrame {
    double gamma = 0.0;
    Eigen::Matrix3d enu2ecef;
    Eigen::Vector3d origin;

    LocalFrame(double latDeg, double lonDeg, double h) {
        std::vector<double> rot(9);
        double x, y, z;
        GeographicLib::Geocentric::WGS84().Forward(latDeg, lonDeg, h, x, y, z, rot);
        for (int i = 0; i < 9; ++i) {
            enu2ecef(i / 3, i % 3) = rot[i];
        }
        origin = Eigen::Vector3d(x, y, z);
        double gy, gz;
        GeographicLib::NormalGravity::WGS84().Gravity(latDeg, h, gy, gz);
        gamma = std::hypot(gy, gz);
    }
};

// Independent truth, written apart from the engine's tools: a level vehicle (body = vehicle frame: x
// right, y forward, z up) stands, drives off with a smooth speed ramp onto a circle of radius R, drives
// it at speed V, may change speed on the way with the same ramps and may stop again. The local frame does not rotate (no Earth
// rate, as the engine models it) and gravity is a constant vector down at the origin.
struct ScenarioTruth : LocalFrame {
    double R = 50.0;
    double V = 10.0;
    double ramp = 10.0;
    double psi0 = 60.0 * kScDeg;  // initial heading, counter-clockwise from north
    double driveOff = 1e9;        // s
    double stopAt = 1e9;          // s: the ramp down begins
    struct SpeedChange {
        double after;  // s after the drive-off
        double delta;  // m/s
    };
    std::vector<SpeedChange> speedChanges;
    double latRad = 0.0;

    ScenarioTruth(double latDeg, double lonDeg, double h) : LocalFrame(latDeg, lonDeg, h), latRad(latDeg * kScDeg) {}
    // Distance, speed and its rate tau seconds into a smooth ramp of the speed from 0 to 1.
    void unitRamp(double tau, double& s, double& v, double& a) const {
        const double w = M_PI / ramp;
        if (tau <= 0) {
            s = v = a = 0.0;
        } else if (tau < ramp) {
            v = (1 - std::cos(w * tau)) / 2;
            a = w / 2 * std::sin(w * tau);
            s = (tau - std::sin(w * tau) / w) / 2;
        } else {
            v = 1.0;
            a = 0.0;
            s = ramp / 2 + (tau - ramp);
        }
    }
    // Arc length, speed and its rate at t: the sum of the ramps (drive-off, stop, speed changes).
    void motion(double t, double& s, double& v, double& a) const {
        s = v = a = 0.0;
        auto add = [&](double at, double dv) {
            double s1, v1, a1;
            unitRamp(t - at, s1, v1, a1);
            s += dv * s1;
            v += dv * v1;
            a += dv * a1;
        };
        add(driveOff, V);
        add(stopAt, -V);
        for (const SpeedChange& c : speedChanges) {
            add(driveOff + c.after, c.delta);
        }
    }
    Eigen::Matrix3d bodyToEnu(double t) const {
        double s, v, a;
        motion(t, s, v, a);
        return Eigen::AngleAxisd(psi0 + s / R, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    }
    Eigen::Vector3d posEnu(double t) const {
        double s, v, a;
        motion(t, s, v, a);
        const double th = s / R;
        return Eigen::AngleAxisd(psi0, Eigen::Vector3d::UnitZ()) *
               Eigen::Vector3d(R * std::cos(th) - R, R * std::sin(th), 0);
    }
    Eigen::Vector3d velEnu(double t) const {
        double s, v, a;
        motion(t, s, v, a);
        const double th = s / R;
        return Eigen::AngleAxisd(psi0, Eigen::Vector3d::UnitZ()) *
               Eigen::Vector3d(-v * std::sin(th), v * std::cos(th), 0);
    }
    Eigen::Vector3d bodyRate(double t) const {
        double s, v, a;
        motion(t, s, v, a);
        return Eigen::Vector3d(0, 0, v / R);
    }
    Eigen::Vector3d specificForce(double t) const {
        double s, v, a;
        motion(t, s, v, a);
        return Eigen::Vector3d(-v * v / R, a, gamma);
    }
    // Exact increments over (t0, t1]: the rotation is about one fixed axis, so the angle increment is the
    // arc turned; the velocity increment integrates the body-frame specific force. With earthRate, the
    // Earth's rate as the body axes see it is added to the angle increment.
    void increments(double t0, double t1, bool earthRate, Eigen::Vector3d& dv, Eigen::Vector3d& dth) const {
        const Eigen::Vector3d omegaEnu(0, 7.292115e-5 * std::cos(latRad), 7.292115e-5 * std::sin(latRad));
        dv = gaussLegendre5(t0, t1, [&](double t) { return specificForce(t); });
        const Eigen::Vector3d earth =
            earthRate ? gaussLegendre5(t0, t1, [&](double t) { return Eigen::Vector3d(bodyToEnu(t).transpose() * omegaEnu); })
                      : Eigen::Vector3d::Zero();
        double s0, s1, v, a;
        motion(t0, s0, v, a);
        motion(t1, s1, v, a);
        dth = Eigen::Vector3d(0, 0, (s1 - s0) / R) + earth;
    }
    Eigen::Matrix3d bodyToEcef(double t) const { return enu2ecef * bodyToEnu(t); }
    Eigen::Vector3d antennaEcef(double t, const Eigen::Vector3d& lever) const {
        return origin + enu2ecef * posEnu(t) + bodyToEcef(t) * lever;
    }
    Eigen::Vector3d antennaVelEcef(double t, const Eigen::Vector3d& lever) const {
        return enu2ecef * velEnu(t) + bodyToEcef(t) * bodyRate(t).cross(lever);
    }
};

// IMU samples and RTK-fixed GNSS epochs of the truth with constant biases and seeded white noise.
struct ScenarioFeed {
    const ScenarioTruth& truth;
    Eigen::Vector3d lever;
    double imudt;
    bool earthRate = false;
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Constant(0.02 * kScDeg);
    Eigen::Vector3d accBias = Eigen::Vector3d::Constant(0.02);
    double sigmaDth;
    double sigmaDv;
    double sigmaP = 0.01;
    double sigmaV = 0.02;
    std::mt19937 rng;
    std::normal_distribution<double> n01{0.0, 1.0};

    ScenarioFeed(const ScenarioTruth& tr, const double* leverArm, double dt, double gyroNoise,
                 double accNoise, unsigned seed)
        : truth(tr),
          lever(leverArm[0], leverArm[1], leverArm[2]),
          imudt(dt),
          sigmaDth(gyroNoise * std::sqrt(dt)),
          sigmaDv(accNoise * std::sqrt(dt)),
          rng(seed) {}

    // The sample of the period that ends at tMs.
    XMImuMeasurement imu(int tMs) {
        const double ts = tMs / 1000.0;
        Eigen::Vector3d dv, dth;
        truth.increments(ts - imudt, ts, earthRate, dv, dth);
        XMImuMeasurement m{};
        m.time = tMs;
        for (int i = 0; i < 3; ++i) {
            m.deltaVelocity[i] = static_cast<float>(dv(i) + accBias(i) * imudt + sigmaDv * n01(rng));
            m.deltaAngle[i] = static_cast<float>(dth(i) + gyroBias(i) * imudt + sigmaDth * n01(rng));
        }
        return m;
    }
    // An epoch at tMs; without a solution as the GNSS intake sends a missing one.
    XMGnssMeasurement gnss(int tMs, bool solution = true) {
        const double ts = tMs / 1000.0;
        const Eigen::Vector3d ant = truth.antennaEcef(ts, lever);
        const Eigen::Vector3d vel = truth.antennaVelEcef(ts, lever);
        XMGnssMeasurement g{};
        g.time = tMs;
        g.requestTime = tMs;
        g.solType = solution ? 4 : 0;
        g.hasVelo = solution ? 1 : 0;
        for (int i = 0; i < 3; ++i) {
            g.antEcefPos[i] = ant(i) + sigmaP * n01(rng);
            g.antEcefVelo[i] = static_cast<float>(vel(i) + sigmaV * n01(rng));
            g.posRms[i] = static_cast<float>(sigmaP);
            g.veloRms[i] = static_cast<float>(sigmaV);
        }
        return g;
    }
};
