/*
 * Turns GLONASS records into satellite positions by numerically integrating the broadcast state
 * vector. computePosition loads the state at tb in metres and hands it to predict, which picks the
 * integrator and the number of steps from the time gap. Both integrators evaluate the same
 * equations of motion with the broadcast acceleration held constant. Ages and ordering rest on
 * differences that wrap within the four-year interval, where day 0 and day 1461 count as the same
 * day.
 */
#include "ephemeris/GlnEph.h"

#include <cmath>

bool operator==(const GlnEphData& a, const GlnEphData& b) {
    return a.tb == b.tb && a.nt == b.nt && a.dataAge == b.dataAge;
}

// With nt 1461, tb 0 and toe 86382, d starts at 0, diff exceeds 43200, and the resulting day -1 is
// folded to 1460.
util::GloDaySecond glnRefEpoch(const GlnEphData& r) {
    int d = r.nt % 1461;
    const int diff = r.toe - r.tb;
    if (diff > 43200) {
        d -= 1;
    } else if (diff < -21600) {
        d += 1;
    }
    if (d < 0) {
        d += 1461;
    }
    return util::GloDaySecond(d % 1461, r.toe);
}

bool operator<(const GlnEphData& a, const GlnEphData& b) {
    return (glnRefEpoch(a) - glnRefEpoch(b)) < 0.0;
}

void getIodData(const GlnEphData& r, IodData& out) {
    out.iod = r.tb;
    out.timeOfDay = r.toe;
    out.clockIssue = r.tb / 900;
}

namespace {

struct State {
    double v[6];
};

// Equations of motion in the rotating PZ-90 frame: central term, J2, centrifugal and Coriolis terms
// and the broadcast luni-solar acceleration.
State rhs(const State& s, const double acc[3]) {
    const double mu = 3.986004418e14;
    const double K = 2.6332672512753784e25;
    const double w2x = 0.0001458423;
    const double ww = 5.3174941173225e-09;
    const double x = s.v[0], y = s.v[1], z = s.v[2];
    const double r2 = x * x + y * y + z * z;
    const double r = std::sqrt(r2);
    const double f = K / (r2 * r2 * r);
    // g holds what the x and y equations share: central term, J2 and centrifugal term. The z
    // equation below takes 2f off, which turns the J2 factor from 5z²/r² - 1 into 5z²/r² - 3, and
    // removes ww because nothing centrifugal acts along the rotation axis.
    const double g = -mu / (r2 * r) + (5.0 * z * z / r2 - 1.0) * f + ww;
    State d;
    d.v[0] = s.v[3];
    d.v[1] = s.v[4];
    d.v[2] = s.v[5];
    d.v[3] = w2x * s.v[4] + g * x + acc[0];
    d.v[4] = g * y - w2x * s.v[3] + acc[1];
    d.v[5] = (g - 2.0 * f - ww) * z + acc[2];
    return d;
}

// y0 + h * sum(c_i k_i)
State combine(const State& y0, double h, std::initializer_list<std::pair<double, const State*>> terms) {
    State out = y0;
    for (int i = 0; i < 6; ++i) {
        double s = 0.0;
        for (const auto& t : terms) {
            s += t.first * t.second->v[i];
        }
        out.v[i] += h * s;
    }
    return out;
}

State rk4(const State& y0, double h, const double acc[3]) {
    const State k1 = rhs(y0, acc);
    const State k2 = rhs(combine(y0, h, {{0.5, &k1}}), acc);
    const State k3 = rhs(combine(y0, h, {{0.5, &k2}}), acc);
    const State k4 = rhs(combine(y0, h, {{1.0, &k3}}), acc);
    return combine(y0, h / 6.0, {{1.0, &k1}, {2.0, &k2}, {2.0, &k3}, {1.0, &k4}});
}

// The coefficients of a stage sum to the fraction of the step it samples (k3 1/6, k4 1/2, k5 1),
// and the final weights sum to 1. k2 and k5 serve later stages only and have no weight in the
// result.
State sevenStage(const State& y0, double h, const double acc[3]) {
    const State k1 = rhs(y0, acc);
    const State k2 = rhs(combine(y0, h, {{0.00520833333333, &k1}}), acc);
    const State k3 = rhs(combine(y0, h, {{2.666666666667, &k2}, {-2.5, &k1}}), acc);
    const State k4 =
        rhs(combine(y0, h, {{26.166666666667, &k1}, {-27.2688172, &k2}, {1.602150538, &k3}}), acc);
    const State k5 =
        rhs(combine(y0, h, {{5.0, &k4}, {674.0645161, &k2}, {-33.06451613, &k3}, {-645.0, &k1}}), acc);
    const State k6 = rhs(combine(y0, h,
                                 {{97.76184787, &k2},
                                  {-93.54938272, &k1},
                                  {-4.527279968, &k3},
                                  {1.111111111111, &k4},
                                  {0.037037037037037, &k5}}),
                         acc);
    const State k7 = rhs(combine(y0, h,
                                 {{351.1190476, &k1},
                                  {-366.7956989, &k2},
                                  {18.42665131, &k3},
                                  {-0.214285714, &k5},
                                  {0.964285714, &k6},
                                  {-2.5, &k4}}),
                         acc);
    return combine(
        y0, h,
        {{0.046666666667, &k1}, {0.27, &k3}, {0.36666666667, &k4}, {0.27, &k6}, {0.046666666667, &k7}});
}

}  // namespace

int SvEphGln::stepsFor(double dt) {
    const double a = std::fabs(dt);
    if (a < 600.0) {
        return 1;
    }
    if (a < 900.0) {
        return 2;
    }
    return 12;
}

int SvEphGln::getSlot() const {
    // 0 is also a valid frequency channel, so the result alone does not tell an empty store apart.
    return issues.empty() ? 0 : static_cast<int>(issues.back().fcn);
}

double SvEphGln::getClockAge(const GlnEphData& r, const util::GloDaySecond& t) const {
    return t - util::GloDaySecond(r.nt % 1461, r.tb);
}

void SvEphGln::predict(const util::GloDaySecond& t, Point& point, Point& out) const {
    const double dt = t - point.time;
    State s;
    for (int i = 0; i < 3; ++i) {
        s.v[i] = point.pos[i];
        s.v[i + 3] = point.vel[i];
    }
    if (std::fabs(dt) < 60.0) {
        s = rk4(s, dt, point.acc);
    } else {
        const int n = stepsFor(dt);
        // h keeps the sign of dt, so earlier times are integrated backwards. A gap of 1800 s
        // becomes 12 steps of 150 s.
        const double h = dt / n;
        for (int k = 0; k < n; ++k) {
            s = sevenStage(s, h, point.acc);
        }
    }
    // The caller's point moves to t as well, so a following call integrates on from there and not
    // from the old epoch.
    point.time = t;
    for (int i = 0; i < 3; ++i) {
        point.pos[i] = s.v[i];
        point.vel[i] = s.v[i + 3];
    }
    out = point;
}

bool SvEphGln::computePosition(const GlnEphData& r, const util::GloDaySecond& t, Point& out) const {
    out.time = util::GloDaySecond(r.nt, r.tb).module();
    const double p[9] = {r.x, r.y, r.z, r.vx, r.vy, r.vz, r.ax, r.ay, r.az};
    for (int i = 0; i < 3; ++i) {
        out.pos[i] = p[i] * 1000.0;
        out.vel[i] = p[i + 3] * 1000.0;
        out.acc[i] = p[i + 6] * 1000.0;
    }
    Point scratch = freshPoint();
    // predict advances out itself; scratch just takes the second copy that its signature requires.
    predict(t, out, scratch);
    return true;
}

util::GloDaySecond SvEphGln::getSysTime(const util::DateTime& t) const {
    return util::GloDaySecond::fromDateTime(t).module();
}

util::GloDaySecond SvEphGln::getSysTime(const util::DateTime& t, const GlnEphData& r) const {
    return getSysTime(t).addSeconds(-r.timeOffset);
}

bool SvEphGln::checkPos(const GlnEphData& r) const {
    // The limits are in the record's own km and km/s: radius 19000 to 32000, speed 2 to 4. An
    // all-zero state vector therefore fails.
    const double p = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    const double v = std::sqrt(r.vx * r.vx + r.vy * r.vy + r.vz * r.vz);
    return std::fabs(p - 25500.0) <= 6500.0 && std::fabs(v - 3.0) <= 1.0;
}
