#pragma once

// Independent truth of a survey pole, written apart from the engine: a rigid pole with the IMU in
// its head, the antenna at a lever arm from it and the tip 2 m below along the body z axis. It
// stands tilted, then repeats a walk to the next ground point and a stand there at a new tilt.
// The local frame (east, north, up) does not rotate and gravity is constant at the origin, as the
// engine models them.

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "imuSubsystem/ane/tests/XmScenario.h"

struct PoleTruth : LocalFrame {
    struct Stand {
        double tiltDeg;     // of the pole from the vertical
        double azimuthDeg;  // toward which the head leans, clockwise from north
        double spinDeg;     // of the body about the pole before it is tilted
    };

    double firstStand = 15.0;  // s
    double walk = 3.0;         // s
    double stand = 6.0;        // s
    Eigen::Vector3d tipFromImu{0.0, 0.0, -2.0};          // body frame
    Eigen::Vector3d lever{-0.0013, 0.0269, 0.0513};      // antenna from the IMU, body frame
    std::vector<Eigen::Vector3d> points{{0.0, 0.0, 0.0}, {3.6, 0.4, 0.0}, {1.5, 3.4, 0.0}};  // ENU tips
    std::vector<Stand> stands{{15, 40, 0},   {12, 160, 30}, {18, 280, -20}, {10, 100, 60},
                              {20, 220, 10}, {14, 340, -40}, {17, 10, 25}};
    PoleTruth(double latDeg, double lonDeg, double h) : LocalFrame(latDeg, lonDeg, h) {}

    Eigen::Matrix3d standAttitude(int k) const {
        const Stand& s = stands[static_cast<std::size_t>(k) % stands.size()];
        const double a = s.azimuthDeg * kScDeg;
        // The rotation axis up x (lean direction) tilts the body's z axis toward the azimuth.
        const Eigen::Vector3d axis(-std::cos(a), std::sin(a), 0.0);
        return (Eigen::AngleAxisd(s.tiltDeg * kScDeg, axis) *
                Eigen::AngleAxisd(s.spinDeg * kScDeg, Eigen::Vector3d::UnitZ()))
            .toRotationMatrix();
    }
    Eigen::Vector3d standTip(int k) const { return points[static_cast<std::size_t>(k) % points.size()]; }

    // Which phase t falls in: stand k (walking false), or the walk from stand k to k + 1, tau
    // seconds into it.
    void phase(double t, int& k, bool& walking, double& tau) const {
        if (t < firstStand) {
            k = 0;
            walking = false;
            tau = t;
            return;
        }
        const double cycle = walk + stand;
        k = static_cast<int>(std::floor((t - firstStand) / cycle));
        const double in = t - firstStand - k * cycle;
        walking = in < walk;
        tau = walking ? in : in - walk;
        if (!walking) {
            ++k;
        }
    }
    // Start of the phase containing t, and of the next one.
    void phaseBounds(double t, double& start, double& end) const {
        if (t < firstStand) {
            start = 0.0;
            end = firstStand;
            return;
        }
        const double cycle = walk + stand;
        const double base = firstStand + std::floor((t - firstStand) / cycle) * cycle;
        if (t < base + walk) {
            start = base;
            end = base + walk;
        } else {
            start = base + walk;
            end = base + cycle;
        }
    }
    bool standing(double t) const {
        int k;
        bool walking;
        double tau;
        phase(t, k, walking, tau);
        return !walking;
    }
    int standIndex(double t) const {
        int k;
        bool walking;
        double tau;
        phase(t, k, walking, tau);
        return walking ? -1 : k;
    }

    struct State {
        Eigen::Matrix3d c;  // body to ENU
        Eigen::Vector3d w{0, 0, 0}, wdot{0, 0, 0};  // body rate and its rate, body frame
        Eigen::Vector3d tip{0, 0, 0}, tipV{0, 0, 0}, tipA{0, 0, 0};
        Eigen::Vector3d rotationVector{0, 0, 0};  // of the walk, body frame (walks only)
        double u = 0.0;                           // walk progress
    };
    // A smooth progress from 0 to 1 whose rate and acceleration vanish at both ends.
    void progress(double tau, double& u, double& du, double& ddu) const {
        const double w = 2 * M_PI / walk;
        u = tau / walk - std::sin(w * tau) / (2 * M_PI);
        du = (1 - std::cos(w * tau)) / walk;
        ddu = w * std::sin(w * tau) / walk;
    }
    State at(double t) const {
        int k;
        bool walking;
        double tau;
        phase(t, k, walking, tau);
        State s;
        if (!walking) {
            s.c = standAttitude(k);
            s.tip = standTip(k);
            return s;
        }
        const Eigen::Matrix3d c0 = standAttitude(k), c1 = standAttitude(k + 1);
        const Eigen::AngleAxisd rel(c0.transpose() * c1);
        s.rotationVector = rel.angle() * rel.axis();
        double du, ddu;
        progress(tau, s.u, du, ddu);
        s.c = c0 * Eigen::AngleAxisd(rel.angle() * s.u, rel.axis()).toRotationMatrix();
        s.w = s.rotationVector * du;
        s.wdot = s.rotationVector * ddu;
        const Eigen::Vector3d d = standTip(k + 1) - standTip(k);
        s.tip = standTip(k) + d * s.u;
        s.tipV = d * du;
        s.tipA = d * ddu;
        return s;
    }

    Eigen::Vector3d imuEnu(double t) const {
        const State s = at(t);
        return s.tip - s.c * tipFromImu;
    }
    Eigen::Vector3d imuVelEnu(const State& s) const { return s.tipV - s.c * s.w.cross(tipFromImu); }
    Eigen::Vector3d imuAccEnu(const State& s) const {
        return s.tipA - s.c * (s.w.cross(s.w.cross(tipFromImu)) + s.wdot.cross(tipFromImu));
    }
    Eigen::Vector3d specificForce(double t) const {
        const State s = at(t);
        return s.c.transpose() * (imuAccEnu(s) + Eigen::Vector3d(0, 0, gamma));
    }
    // Exact increments over (t0, t1]: within a phase the rotation keeps one body axis, so the angle
    // increment is the rotation vector's share; the velocity increment integrates the specific force.
    void increments(double t0, double t1, Eigen::Vector3d& dv, Eigen::Vector3d& dth) const {
        dv.setZero();
        dth.setZero();
        double a = t0;
        while (a < t1 - 1e-12) {
            double start, end;
            phaseBounds(a + 1e-9, start, end);
            const double b = std::min(t1, end);
            dv += gaussLegendre5(a, b, [&](double t) { return specificForce(t); });
            const State sa = at(a + 1e-12), sb = at(b - 1e-12);
            if (!standing(0.5 * (a + b))) {
                dth += sa.rotationVector * (sb.u - sa.u);
            }
            a = b;
        }
    }

    Eigen::Matrix3d bodyToEcef(double t) const { return enu2ecef * at(t).c; }
    Eigen::Vector3d antennaEcef(double t) const {
        const State s = at(t);
        return origin + enu2ecef * (s.tip - s.c * tipFromImu + s.c * lever);
    }
    Eigen::Vector3d antennaVelEcef(double t) const {
        const State s = at(t);
        return enu2ecef * (imuVelEnu(s) + s.c * s.w.cross(lever));
    }
    Eigen::Vector3d tipEcef(double t) const { return origin + enu2ecef * at(t).tip; }

    // The board's true increments of every output period from `fromS` to `toS`.
    std::vector<std::array<double, 6>> boardIncrements(double fromS, double toS, double periodS) const {
        std::vector<std::array<double, 6>> out;
        const long n = std::lround((toS - fromS) / periodS);
        out.reserve(static_cast<std::size_t>(n));
        for (long i = 0; i < n; ++i) {
            Eigen::Vector3d dv, dth;
            increments(fromS + i * periodS, fromS + (i + 1) * periodS, dv, dth);
            out.push_back({dv(0), dv(1), dv(2), dth(0), dth(1), dth(2)});
        }
        return out;
    }
};

// Rotation error between an estimated and a true body-to-ECEF attitude, in local axes: the tilt
// error (horizontal part) and the heading error (about the vertical), in degrees.
inline void poleAttitudeError(const PoleTruth& truth, const Eigen::Matrix3d& estimated, const Eigen::Matrix3d& real,
                              double& tiltDeg, double& headingDeg) {
    const Eigen::AngleAxisd e(truth.enu2ecef.transpose() * estimated * real.transpose() * truth.enu2ecef);
    const Eigen::Vector3d phi = e.angle() * e.axis();
    tiltDeg = std::hypot(phi(0), phi(1)) / kScDeg;
    headingDeg = std::fabs(phi(2)) / kScDeg;
}

// A quaternion (scalar first) as a rotation matrix.
inline Eigen::Matrix3d poleQuaternionMatrix(const float* q) {
    return Eigen::Quaterniond(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
}
