/*
 * Evaluates broadcast Kepler orbits and holds the rules on how long and whether a GPS, Galileo or
 * NavIC record may be used. Seconds of week are first placed in the right week relative to
 * reception, and ages are measured from the times so found. The orbit evaluation solves for the
 * eccentric anomaly, then carries the angles and the radius along with their first and second time
 * derivatives, so velocity and acceleration come out analytically and not from differencing
 * positions.
 */
#include "ephemeris/KeplerEph.h"

#include <algorithm>

// A second of 0 received at 603000 gives d = -603000 and belongs to the next week. A second of
// 604000 received at 10 in week 0 belongs to the previous one, which wraps to modulus - 1.
util::GpsWeekSecond ephRefTime(int week, int modulus, int rxTow, int second) {
    int w = week % modulus;
    const int d = second - rxTow;
    if (d > 302400) {
        w = (w == 0) ? modulus - 1 : w - 1;
    } else if (d < -302400) {
        w = (w + 1) % modulus;
    }
    return util::GpsWeekSecond(w, second);
}

// Equality looks at week, issue numbers and reference times, whereas the order below looks at
// reception time alone. Two receptions of one issue can thus be equal and still have an order.
bool operator==(const GpsEphData& a, const GpsEphData& b) {
    return a.week == b.week && a.iodc == b.iodc && a.toc == b.toc && a.iode == b.iode && a.toe == b.toe;
}
bool operator<(const GpsEphData& a, const GpsEphData& b) {
    return receivedBefore(a, b);
}
bool operator==(const GalEphData& a, const GalEphData& b) {
    return a.toc == b.toc && a.toe == b.toe && a.week == b.week;
}
bool operator<(const GalEphData& a, const GalEphData& b) {
    return receivedBefore(a, b);
}
bool operator==(const IrnssEphData& a, const IrnssEphData& b) {
    return a.toc == b.toc && a.toe == b.toe && a.week == b.week;
}
bool operator<(const IrnssEphData& a, const IrnssEphData& b) {
    return receivedBefore(a, b);
}

void getIodData(const GpsEphData& r, IodData& out) {
    out.iod = r.iode;
    out.timeOfDay = r.rxTow % 86400;
    out.clockIssue = r.iode;
}
void getIodData(const GalEphData& r, IodData& out) {
    out.iod = r.iodNav;
    out.timeOfDay = r.rxTow % 86400;
    out.clockIssue = r.toc % 86400;
}
void getIodData(const IrnssEphData& r, IodData& out) {
    out.iod = r.iodec;
    out.timeOfDay = r.rxTow % 86400;
    out.clockIssue = r.toc % 86400;
}

bool KeplerMotion::solve(double e, double M, double& E) const {
    E = M;
    double step = 0.0;
    for (int k = 0; k < maxIter; ++k) {
        // Newton step on E - e sin E - M = 0. For e below 1 the divisor stays positive.
        const double next = E - (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
        step = std::fabs(next - E);
        E = next;
        if (step <= tolerance) {
            return false;
        }
    }
    return true;
}

bool keplerPoint(const KeplerMotion& km, const KeplerElements& el, double tk, double pos[3], double vel[3],
                 double acc[3]) {
    const double e = el.ecc;
    double E = 0.0;
    if (km.solve(e, el.m0 + el.n * tk, E)) {
        // Leaves pos, vel and acc as the caller had them.
        return false;
    }
    const double sinE = std::sin(E), cosE = std::cos(E);
    const double D = 1.0 - e * cosE;
    const double q = std::sqrt(1.0 - e * e);
    const double Ed = el.n / D;
    const double Edd = -Ed * Ed * e * sinE / D;

    // Both arguments omit the common divisor D, which is positive for e below 1 and so does not
    // alter the angle or its quadrant.
    const double v = std::atan2(q * sinE, cosE - e);
    const double vd = q * Ed / D;
    const double vdd = q * (Edd / D - e * sinE * Ed * Ed / (D * D));

    const double phi = v + el.omega;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    // Harmonic correction h = cs sin 2phi + cc cos 2phi with its two time derivatives.
    auto harmonic = [&](double cs, double cc, double& h, double& hd, double& hdd) {
        h = cs * s2 + cc * c2;
        // k is half the derivative of h with respect to phi, hence the factor 2 in hd;
        // differentiating twice returns -4h, the last term of hdd.
        const double k = cs * c2 - cc * s2;
        hd = 2.0 * vd * k;
        hdd = 2.0 * vdd * k - 4.0 * vd * vd * h;
    };
    double du, dud, dudd, dr, drd, drdd, di, did, didd;
    harmonic(el.cus, el.cuc, du, dud, dudd);
    harmonic(el.crs, el.crc, dr, drd, drdd);
    harmonic(el.cis, el.cic, di, did, didd);

    const double u = phi + du, ud = vd + dud, udd = vdd + dudd;
    const double r = el.A * D + dr;
    const double rd = el.A * e * sinE * Ed + drd;
    const double rdd = el.A * e * (cosE * Ed * Ed + sinE * Edd) + drdd;
    const double inc = el.i0 + el.idot * tk + di, incd = el.idot + did, incdd = didd;
    // Longitude of the node in the Earth-fixed frame. omega1 already has the Earth's rate taken
    // off, so tk covers the rotation since toe, and the omegaEarth * toe term covers the rotation
    // from the start of the week to toe.
    const double Om = el.omega0 - el.omegaEarth * el.toe + el.omega1 * tk, Omd = el.omega1;

    const double cu = std::cos(u), su = std::sin(u);
    const double xp = r * cu, yp = r * su;
    const double xpd = rd * cu - r * su * ud;
    const double ypd = rd * su + r * cu * ud;
    const double xpdd = rdd * cu - 2.0 * rd * su * ud - r * cu * ud * ud - r * su * udd;
    const double ypdd = rdd * su + 2.0 * rd * cu * ud - r * su * ud * ud + r * cu * udd;

    const double ci = std::cos(inc), si = std::sin(inc);
    const double w = yp * ci;
    const double wd = ypd * ci - yp * si * incd;
    const double wdd = ypdd * ci - 2.0 * ypd * si * incd - yp * ci * incd * incd - yp * si * incdd;

    const double cO = std::cos(Om), sO = std::sin(Om);
    pos[0] = xp * cO - w * sO;
    pos[1] = xp * sO + w * cO;
    pos[2] = yp * si;
    // The order of assignment matters: vel reads the finished pos, and acc reads the finished vel,
    // for the terms that the turning node adds.
    vel[0] = xpd * cO - wd * sO - Omd * pos[1];
    vel[1] = xpd * sO + wd * cO + Omd * pos[0];
    vel[2] = ypd * si + yp * ci * incd;
    acc[0] = xpdd * cO - wdd * sO - Omd * (xpd * sO + wd * cO) - Omd * vel[1];
    acc[1] = xpdd * sO + wdd * cO + Omd * (xpd * cO - wd * sO) + Omd * vel[0];
    acc[2] = ypdd * si + 2.0 * ypd * ci * incd - yp * si * incd * incd + yp * ci * incdd;
    return true;
}

float uraNominal(int index) {
    static const float table[15] = {2.0f,  2.8f,  4.0f,   5.7f,   8.0f,   11.3f,  16.0f, 32.0f,
                                    64.0f, 128.f, 256.0f, 512.0f, 1024.f, 2048.f, 4096.f};
    return (index >= 0 && index <= 14) ? table[index] : 10000.0f;
}

float uraUpperBound(int index) {
    static const float table[15] = {2.4f,  3.4f,   4.85f,  6.85f,  9.65f,   13.65f,  24.0f,  48.0f,
                                    96.0f, 192.0f, 384.0f, 768.0f, 1536.0f, 3072.0f, 6144.0f};
    return (index >= 0 && index <= 14) ? table[index] : 10000.0f;
}

util::GpsWeekSecond SvEphGps::getSysTime(const util::DateTime& t) const {
    return util::GpsWeekSecond::fromDateTime(t).module();
}

float SvEphGps::getRangeRMS(const GpsEphData& r) const {
    return uraNominal(r.ura);
}

double SvEphGps::maxAge(const GpsEphData& r) {
    // 9300 s is half of 4 h plus 2100 s. The other results follow the same pattern: 16500 s stands
    // for 8 h, and the 12900 s at the end for 6 h.
    if (r.fitInterval == 0) {
        return 9300.0;
    }
    const int c = r.iodc;
    if (c < 0 || c > 1023) {
        return 9300.0;
    }
    if (c >= 240 && c <= 247) {
        return 16500.0;
    }
    if ((c >= 248 && c <= 255) || c == 496) {
        return 27300.0;
    }
    if ((c >= 497 && c <= 503) || (c >= 1021 && c <= 1023)) {
        return 48900.0;
    }
    if (c >= 504 && c <= 510) {
        return 92100.0;
    }
    if (c == 511 || (c >= 752 && c <= 756)) {
        return 135300.0;
    }
    if (c >= 757 && c <= 763) {
        return 178500.0;
    }
    if ((c >= 764 && c <= 767) || (c >= 1008 && c <= 1010)) {
        return 221700.0;
    }
    if (c >= 1011 && c <= 1020) {
        return 264900.0;
    }
    return 12900.0;
}

util::GpsWeekSecond SvEphGal::getSysTime(const util::DateTime& t) const {
    const util::GpsWeekSecond g = util::GpsWeekSecond::getGalileoTime(t);
    return util::GpsWeekSecond(g.week() % 4096, g.second());
}

bool SvEphGal::checkHealth(const GalEphData& r) const {
    int signal;
    // The lowest set source bit alone picks the signal to test. With navSource 0x02, signal is 1,
    // so health bits 2 and 3 and dvs bit 1 must be clear.
    if (r.navSource & 0x01) {
        signal = 0;
    } else if (r.navSource & 0x02) {
        signal = 1;
    } else if (r.navSource & 0x04) {
        signal = 2;
    } else {
        return false;
    }
    return ((r.health >> (2 * signal)) & 0x03) == 0 && ((r.dvs >> signal) & 0x01) == 0;
}

bool SvEphGal::isValidEph(const GalEphData& r) const {
    if ((r.navSource & 0x03) == 0) {
        return false;
    }
    // One I/NAV source with its own validity bit clear is enough; a record that came from F/NAV
    // only has been turned down above.
    return ((r.navSource & 0x01) && !(r.dvs & 0x01)) || ((r.navSource & 0x02) && !(r.dvs & 0x02));
}

util::GpsWeekSecond SvEphIrnss::getSysTime(const util::DateTime& t) const {
    return util::GpsWeekSecond::fromDateTime(t).module();
}

float SvEphIrnss::getRangeRMS(const IrnssEphData& r) const {
    return uraUpperBound(r.ura);
}

double SvEphIrnss::maxAge(const IrnssEphData& r) {
    const util::GpsWeekSecond rx = ephRxTime(r);
    // The limit grows with the distance from reception to the farther reference time. With toe and
    // toc both 7200 s from reception it is 7200 + 5700 = 12900 s.
    return std::max(std::fabs(rx - ephToeTime(r)), std::fabs(rx - ephTocTime(r))) + 5400.0 + 300.0;
}
