/*
 * Writes an epoch's position as a GGA sentence and tests or moves positions against a known
 * circle. The sentence grows piece by piece in one buffer, and its checksum is taken from the text
 * written so far. The circle is described by a centre, a radius and three axes, and its methods
 * work on offsets projected onto those axes. They ignore that geometry until set is non-zero.
 */
#include "core/GgaCircle.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace RTK_UTILS {

void radToDegMin(double rad, int& deg, double& min, bool& positive) {
    positive = rad >= 0.0;
    const double g = std::fabs(rad) * 180.0 / M_PI;
    deg = static_cast<int>(g);
    min = (g - deg) * 60.0;
}

int checkSum(const char* text) {
    int sum = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '$' && *c != '!' && *c != '*') {
            sum ^= static_cast<unsigned char>(*c);
        }
    }
    return sum;
}

namespace {
// Appends with bounds; false when the text does not fit.
__attribute__((format(printf, 4, 5))) bool append(char* buf, int& used, int& last, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + used, kGgaSize - used, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= kGgaSize - used) {
        return false;
    }
    used += n;
    last = n;
    return true;
}
}  // namespace

int formGGA(char* buf, int timeMs, signed char leapSeconds, Vect3d& position, int status, bool oldCorrections,
            int satellites, double hdop, int ageMs) {
    // Leap seconds turn the time of day into UTC, which may fall on the day before: 5000 ms with
    // 18 leap seconds gives -13000, wrapped to 23:59:47.
    int t = timeMs - 1000 * leapSeconds;
    if (t < 0) {
        t += 86400000;
    }
    Vect3d llh;
    position.xyzllh(llh);
    int latDeg, lonDeg;
    double latMin, lonMin;
    bool north, east;
    radToDegMin(llh.lat, latDeg, latMin, north);
    radToDegMin(llh.lon, lonDeg, lonMin, east);
    char quality = '0';
    // Old corrections override the status. Otherwise the status is an index: 3 becomes '5' and 4
    // becomes '4'.
    if (oldCorrections) {
        quality = '5';
    } else if (status >= 0 && status <= 4) {
        quality = "01254"[status];
    }
    const double height = quality == '0' ? 0.0 : llh.hgt;

    int used = 0, last = 0;
    // The && chain fixes the order, so checkSum() sees the sentence up to '*' before its own
    // digits are added.
    const bool ok =
        append(buf, used, last, "$GPGGA,%02d%02d%05.2f,", t / 3600000, (t % 3600000) / 60000, (t % 60000) * 0.001) &&
        append(buf, used, last, "%02d%010.7f,%c,", latDeg, latMin, north ? 'N' : 'S') &&
        append(buf, used, last, "%03d%010.7f,%c,", lonDeg, lonMin, east ? 'E' : 'W') &&
        append(buf, used, last, "%c,%02d,%.2f,%.4f,M,0.0,M,%.1f,0000*", quality, satellites, hdop, height,
               ageMs * 0.001) &&
        append(buf, used, last, "%02X\r\n", checkSum(buf));
    if (!ok) {
        buf[0] = '\0';
        return 0;
    }
    return last;
}

}  // namespace RTK_UTILS

RtkCircle::RtkCircle() {
    for (auto& row : axes) {
        row[0] = row[1] = row[2] = 0.0;
    }
    centre[0] = centre[1] = centre[2] = 0.0;
    clear();
}

// Axes, centre and radius keep their old values; set = 0 is what makes the other methods disregard
// them.
void RtkCircle::clear() {
    set = 0;
    state = 0;
    pointCount = 0;
    mode = 85;
    lastIndex = -1;
}

double RtkCircle::along(int row, const double* d) const {
    return axes[row][0] * d[0] + axes[row][1] * d[1] + axes[row][2] * d[2];
}

Vect3d RtkCircle::onCircle(double angle) const {
    const double c = radius * std::cos(angle), s = radius * std::sin(angle);
    return Vect3d(centre[0] + c * axes[0][0] + s * axes[1][0], centre[1] + c * axes[0][1] + s * axes[1][1],
                  centre[2] + c * axes[0][2] + s * axes[1][2]);
}

bool RtkCircle::isValidPosition(Vect3d p, double normalTol, double radialTol) const {
    if (!set) {
        return true;
    }
    const double d[3] = {p.x - centre[0], p.y - centre[1], p.z - centre[2]};
    const double h = std::hypot(along(0, d), along(1, d));
    // The tolerances form an ellipse around the circle's line: 0.03 off radially with 0.05 allowed
    // and 0.06 along the normal with 0.1 allowed gives 0.85, which passes.
    return std::hypot((h - radius) / radialTol, along(2, d) / normalTol) < 1.0;
}

bool RtkCircle::projectPosition(Vect3d& p) const {
    // The circle must rest on at least 60 points. Near the axis the direction is undefined, hence
    // the limit of 0.1 below.
    if (!set || pointCount <= 59) {
        return false;
    }
    const double d[3] = {p.x - centre[0], p.y - centre[1], p.z - centre[2]};
    const double x = along(0, d), y = along(1, d);
    const double h = std::hypot(x, y);
    if (h < 0.1) {
        return false;
    }
    const double f = radius / h;
    for (int i = 0; i < 3; ++i) {
        p[i] = centre[i] + f * (x * axes[0][i] + y * axes[1][i]);
    }
    return true;
}

int RtkCircle::getPointsFromVelocity(const Vect3d& v, Vect3d* points) const {
    if (!set) {
        return 0;
    }
    int n = 0;
    if (lastIndex >= 0 && angleSpread > 0.0f && angleSpread < 0.1f) {
        points[n++] = onCircle(lastAngle);
    }
    const double vx = along(0, v), vy = along(1, v);
    if (std::hypot(vx, vy) < 0.1) {
        return n;
    }
    // Motion on a circle is perpendicular to the radius, so the antenna sits 90 degrees from the
    // velocity direction, on one side or the other depending on the sense of rotation. A direction
    // of 0 gives 90 and 270 degrees.
    double theta = std::atan2(vy, vx) + M_PI / 2.0;
    if (theta > M_PI) {
        theta -= 2.0 * M_PI;
    }
    points[n++] = onCircle(theta);
    points[n++] = onCircle(theta + M_PI);
    return n;
}
