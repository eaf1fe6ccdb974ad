/*
 * Converts between ECEF and a local east-north-up frame, and moves that frame along with a tracked
 * position. setOrigin derives the rotations from one ECEF point and the conversions only read
 * them, so the origin has to be set first. The tracker re-centres its frame when etUpdate finds
 * the position too far from the last origin.
 */
#include "imuSubsystem/ane/xmenuframe.h"

#include <cmath>

#include "imuSubsystem/tools/xmutils.h"

namespace {
constexpr int kTrackerPeriod = 2500;
constexpr double kTrackerDistance2 = 250000.0;  // (500 m)^2
}  // namespace

ENUframe::ENUframe() = default;

ENUframe::ENUframe(const double* ecef) { setOrigin(ecef); }

void ENUframe::setOrigin(const double* ecef) {
    for (int i = 0; i < 3; ++i) {
        originEcef[i] = ecef[i];
    }
    ecef2LLA(originEcef, originLLA);
    LLA2ENURotation(originLLA, R_e2n);
    R_n2e = R_e2n.transposed();
    const double phi = originLLA[0], lambda = originLLA[1];
    // Half angles, because they build a quaternion. At latitude and longitude 0 it is (0.5, 0.5,
    // 0.5, 0.5), which takes East to y, North to z and Up to x.
    const double sp = std::sin(phi / 2 + lambda / 2), cp = std::cos(phi / 2 + lambda / 2);
    const double sm = std::sin(phi / 2 - lambda / 2), cm = std::cos(phi / 2 - lambda / 2);
    qEnu2Ecef = Qua((cp + sm) / 2, (cm - sp) / 2, (cp - sm) / 2, (cm + sp) / 2);
    qEcef2Enu = qEnu2Ecef.conj();
    originSet = 1;
}

IMatrix<3, 1> ENUframe::getEnuCoord(const double* ecef) const {
    return R_e2n * vec3(ecef[0] - originEcef[0], ecef[1] - originEcef[1], ecef[2] - originEcef[2]);
}

IMatrix<3, 1> ENUframe::getEnuCoord(const IMatrix<3, 1>& ecef) const { return getEnuCoord(ecef.a); }

// Velocities are only rotated; the origin offset applies to positions alone.
IMatrix<3, 1> ENUframe::getEnuVelocity(const float* v) const { return R_e2n * vec3(v[0], v[1], v[2]); }

IMatrix<3, 1> ENUframe::getEnuVelocity(const IMatrix<3, 1>& v) const { return R_e2n * v; }

void ENUframe::getECEFCoord(const IMatrix<3, 1>& enu, double* ecef) const {
    const IMatrix<3, 1> d = R_n2e * enu;
    for (int i = 0; i < 3; ++i) {
        ecef[i] = originEcef[i] + d(i);
    }
}

void ENUframe::getLLACoord(const IMatrix<3, 1>& enu, double* lla) const {
    double ecef[3];
    getECEFCoord(enu, ecef);
    ecef2LLA(ecef, lla);
}

IMatrix<3, 1> ENUframe::getECEFVelocity(const IMatrix<3, 1>& v) const { return R_n2e * v; }

void ENUTracker::reset() {
    lastOrigin[0] = lastOrigin[1] = lastOrigin[2] = 0.0;
    // The next etUpdate then checks at once, and a point near the Earth's surface is far beyond
    // 500 m from the zeroed origin, so the frame moves.
    countdown = 0;
}

void ENUTracker::reset(const IMatrix<3, 1>& ecef) {
    countdown = kTrackerPeriod;
    frame.setOrigin(ecef.a);
    for (int i = 0; i < 3; ++i) {
        lastOrigin[i] = ecef(i);
    }
}

bool ENUTracker::etUpdate(const IMatrix<3, 1>& ecef) {
    if (countdown > 0) {
        --countdown;
        return false;
    }
    countdown = kTrackerPeriod;
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        d2 += (ecef(i) - lastOrigin[i]) * (ecef(i) - lastOrigin[i]);
    }
    // An offset of (300, 400, 0) gives exactly 250000 and already moves the frame. A true result
    // means coordinates taken in the old frame no longer match it.
    if (d2 < kTrackerDistance2) {
        return false;
    }
    frame.setOrigin(ecef.a);
    for (int i = 0; i < 3; ++i) {
        lastOrigin[i] = ecef(i);
    }
    return true;
}
