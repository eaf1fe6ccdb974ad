#pragma once

// Plausible records of each system for the unit tests, and request times.

#include "ephemeris/BdsEph.h"
#include "ephemeris/GlnEph.h"
#include "ephemeris/KeplerEph.h"

namespace testrec {

inline util::DateTime gpsAt(int week, double sec) {
    return util::GpsWeekSecond(week, sec).toDateTime();
}
inline util::DateTime gloAt(int day, double sec) {
    return util::GloDaySecond(day, sec).toDateTime();
}

// A plausible GPS LNAV record: toe at second 7200 of week 2150.
inline GpsEphData gpsRecord() {
    GpsEphData r;
    r.week = 2150;
    r.rxTow = 0;
    r.toe = r.toc = 7200;
    r.iode = 45;
    r.iodc = 45;
    r.sqrtA = 5153.65;
    r.ecc = 0.0123;
    r.m0 = 1.2;
    r.deltaN = 4.5e-9;
    r.omega0 = -2.1;
    r.omegaDot = -8.1e-9;
    r.i0 = 0.96;
    r.idot = 3.0e-10;
    r.omega = 0.7;
    r.cuc = 1.2e-6;
    r.cus = 8.0e-6;
    r.crc = 220.0;
    r.crs = 25.0;
    r.cic = 1.0e-7;
    r.cis = -6.0e-8;
    r.af0 = 1.0e-4;
    r.af1 = 1.0e-12;
    r.af2 = 0.0;
    return r;
}

// A BeiDou GEO record: toe at second 7200 of BeiDou week 850.
inline BdsEphData bdsRecord() {
    BdsEphData r;
    r.week = 850;
    r.rxTow = 7000;
    r.toe = r.toc = 7200;
    r.sqrtA = 6493.5;  // GEO
    r.ecc = 0.0005;
    r.m0 = 0.3;
    r.deltaN = 1.0e-9;
    r.omega0 = 1.5;
    r.omegaDot = 1.0e-9;
    r.i0 = 0.05;
    r.idot = 1.0e-10;
    r.omega = 0.4;
    r.cuc = 1.0e-6f;
    r.cus = 2.0e-6f;
    r.crc = 100.0f;
    r.crs = -20.0f;
    r.cic = 5.0e-8f;
    r.cis = -3.0e-8f;
    r.af0 = 1.0e-4f;
    r.af1 = 1.0e-11f;
    r.aode = r.aodc = 1;
    return r;
}

// A GLONASS record at tb = 36000 s (10:00 Moscow) on day 100 of the interval.
inline GlnEphData glnRecord() {
    GlnEphData r;
    r.fcn = -4;
    r.tb = 36000;
    r.toe = 36000 + 18;
    r.nt = 100;
    r.tauN = -1.0e-5f;
    r.gammaN = 1.0e-12f;
    r.x = 10000.0;
    r.y = -20000.0;
    r.z = 10000.0;
    r.vx = 1.0;
    r.vy = 1.5;
    r.vz = 2.0;
    r.ax = 1.0e-9;
    return r;
}

}  // namespace testrec
