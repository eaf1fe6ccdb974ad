/*
 * Prepares one epoch and then corrects satellites one by one. initGeometricCorr runs first: it
 * stores the sun, the site displacement and the time, and sets valid. getGeometricCorr and
 * checkEclipseSat read that state, and while valid is false they answer 0.0 and true without
 * touching the satellite.
 */
#include "zest/zest/gnx/geophysics/gnx_PPPMeasPrepare.h"

#include <cmath>

#include "ztk/main/ztk/measurements/LocalFrame.h"

double GravDelay::getGravDelay(const Vect3d& s) const {
    const double R = std::sqrt(receiverPosition * receiverPosition);
    const double S = std::sqrt(s * s);
    const Vect3d d = s - receiverPosition;
    const double rho = std::sqrt(d * d);
    // By the triangle inequality rho cannot exceed R + S, so the logarithm's argument is at least
    // 1 and the delay is not negative.
    return 0.00887005608 * std::log((R + S + rho) / (R + S - rho));
}

bool EclipsedSatFilter::setConeAngle(double a) {
    // Written as a negated range test so that NaN is refused too.
    if (!(a >= 0.0 && a < 90.0)) {
        return false;
    }
    coneAngle = a;
    return true;
}

bool EclipsedSatFilter::setPostShadowPeriod(double p) {
    if (!(p >= 0.0)) {
        return false;
    }
    postShadowPeriod = p;
    return true;
}

bool EclipsedSatFilter::runEclipseSatFilter(const Vect3d& sun, const Vect3d& sat, long time, long& eclipseTime) const {
    // coneAngle is the full opening in degrees. The default 15 gives a half angle of 7.5, so a
    // satellite 172.5 degrees or more from the sun's direction (cosine <= -0.9914) is eclipsed.
    const double c = std::cos(M_PI - coneAngle * 0.5 * 0.017453292519943);
    const double cosAngle = (sat / std::sqrt(sat * sat)) * (sun / std::sqrt(sun * sun));
    if (c >= cosAngle) {
        eclipseTime = time;
        return false;
    }
    return true;
}

void PPPMeasPrepare::reset() {
    sunPosition = moonPosition = displacement = receiverPosition = Vect3d();
    L1pc = L2pc = L3pc = monVect = Vect3d();
    switches.assign(USED_CORR_RESET);
}

void PPPMeasPrepare::initGeometricCorr(const Vect3d& position, const DayTime& t, const double& poleX,
                                       const double& poleY, double* ocean, bool init) {
    receiverPosition = position;
    // A position at the earth's centre has no local vertical, so the epoch is marked invalid
    // before any frame or tide is computed.
    if (std::sqrt(position * position) < 0.001) {
        valid = false;
        return;
    }
    Vect3d geodetic;
    position.xyzllh(geodetic);
    mm::localFrame(geodetic.x, geodetic.y, north, east, up);
    time = t;
    initialized = init;

    DayTime j2000;
    j2000.setTime(2000, 1, 43200000, 1);
    const double seconds = t - j2000;
    SunMoonPosition().getPos(seconds, static_cast<long>(t.msOfDay * 0.001), leapSeconds, &sunPosition, &moonPosition);
    gravity.receiverPosition = position;
    if (switches.test(USED_CORR_WIND_UP)) {
        windUp.preProc(position, geodetic, sunPosition);
    }
    // Collects the negated tides as north, east and up components, which the local axes then turn
    // into the frame of position.
    Vect3d d;
    if (switches.test(USED_CORR_POLE_TIDE)) {
        d -= poleTides.getPoleTide(t, geodetic, poleX, poleY);
    }
    if (switches.test(USED_CORR_SOLID_TIDE)) {
        d -= solidTides.getSolidTide(t, position, sunPosition, moonPosition);
    }
    if (switches.test(USED_CORR_OCEAN_LOADING)) {
        d -= oceanTides.getOceanTides(ocean, t);
    }
    displacement = north * d.x + east * d.y + up * d.z;
    valid = true;
}

double PPPMeasPrepare::getGeometricCorr(types::System, mm::Satellite& s, double*) {
    if (!valid) {
        return 0.0;
    }
    // The flag is set only when a new wind-up was computed; otherwise s.windUp keeps its earlier
    // value.
    if (switches.test(USED_CORR_WIND_UP) && windUp.getWindUp(s.position, s.windUp)) {
        s.status |= mm::Satellite::WIND_UP;
    }
    const double g = gravity.getGravDelay(s.position);
    s.status |= mm::Satellite::GEOMETRIC_CORRECTION;
    return displacement * s.lineOfSight - g - s.troposphere;
}

bool PPPMeasPrepare::checkEclipseSat(mm::Satellite& s) {
    if (!valid) {
        return true;
    }
    return eclipseFilter.runEclipseSatFilter(sunPosition, s.position, time.msOfDay, s.eclipseTime);
}

bool PPPMeasPrepare::checkBlockIIR(int prn) {
    return prn == 2 || prn == 5 || prn == 7 || (prn >= 11 && prn <= 23) || prn == 28 || prn == 29 || prn == 31;
}
