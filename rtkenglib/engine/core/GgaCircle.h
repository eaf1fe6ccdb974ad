#pragma once

#include <cstdint>

#include "mathlib/3dUtil.h"

// The engine's NMEA helpers.
namespace RTK_UTILS {

constexpr int kGgaSize = 100;

void radToDegMin(double rad, int& deg, double& min, bool& positive);
// XOR of the characters of a zero-terminated text, '$', '!' and '*' left out.
int checkSum(const char* text);
// GGA sentence of an epoch into buf (kGgaSize bytes); returns the length of its checksum part. A sentence
// that would not fit leaves an empty text, since a cut one would carry a wrong checksum.
int formGGA(char* buf, int timeMs, signed char leapSeconds, Vect3d& position, int status, bool oldCorrections,
            int satellites, double hdop, int ageMs);

}  // namespace RTK_UTILS

// A known circle on which the rover antenna moves.
class RtkCircle {
  public:
    RtkCircle();
    void clear();

    bool isValidPosition(Vect3d p, double normalTol, double radialTol) const;
    // Moves a position onto the circle in its own direction from the centre.
    bool projectPosition(Vect3d& p) const;
    // Candidate positions for a fast fix: the last known angle, then the velocity direction and its
    // mirror; returns how many were written (up to 3).
    int getPointsFromVelocity(const Vect3d& v, Vect3d* points) const;

    uint8_t set = 0;
    double axes[3][3];  // rows 0 and 1 span the plane, row 2 is its normal
    double centre[3];
    double radius = -1.0;
    int32_t pointCount = 0;
    double quality[2] = {-1.0, -1.0};
    int32_t state = 0;
    float lastAngle = 0.0f;
    float angleSpread = 0.0f;
    int32_t lastIndex = -1;
    int32_t mode = 85;

  private:
    double along(int row, const double* d) const;
    Vect3d onCircle(double angle) const;
};
