#!/usr/bin/python3
"""Writes data/sun_moon_reference.csv, the reference of the sun, moon and nutation tests: for 200 epochs from
2000 to 2030, the sun and moon of astropy's built-in ephemeris in the mean equator and equinox of date
(PrecessedGeocentric, equinox = epoch), in GCRS and in ITRS (metres), and ERFA's IAU 1980 nutation (nut80,
radians). Debian python3-astropy 5.2.1 with python3-erfa 2.0.0.1; no IERS download (the bundled tables)."""
import csv
import math
import os

import erfa
import astropy.units as u
from astropy.coordinates import GCRS, ITRS, PrecessedGeocentric, get_body
from astropy.time import Time
from astropy.utils import iers

iers.conf.auto_download = False
iers.conf.iers_degraded_accuracy = "ignore"


def xyz(c):
    v = c.cartesian
    return [v.x.to_value(u.m), v.y.to_value(u.m), v.z.to_value(u.m)]


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "sun_moon_reference.csv")
    start = Time("2000-01-01T00:00:00", scale="utc")
    rows = []
    for k in range(200):
        # Spread over 30 years and over the hours of the day.
        utc = start + (k * 54.789 + 0.137) * u.day
        tt = utc.tt
        gps_minus_utc = float((utc.tai.mjd - utc.mjd) * 86400.0) - 19.0
        leap = round(gps_minus_utc)
        # GPS calendar epoch: seconds since 2000-01-01 12:00 and seconds of day.
        gps = Time(utc.mjd + leap / 86400.0, format="mjd", scale="utc")
        gps_mjd = utc.mjd + leap / 86400.0
        t = (gps_mjd - 51544.5) * 86400.0
        sod = (gps_mjd - math.floor(gps_mjd)) * 86400.0
        row = [gps.isot, leap, "%.3f" % t, "%.3f" % sod]
        for body in ("sun", "moon"):
            g = get_body(body, utc)
            of_date = g.transform_to(PrecessedGeocentric(equinox=utc, obstime=utc))
            gcrs = g.transform_to(GCRS(obstime=utc))
            itrs = g.transform_to(ITRS(obstime=utc))
            row += xyz(of_date) + xyz(gcrs) + xyz(itrs)
        dpsi, deps = erfa.nut80(tt.jd1, tt.jd2)
        row += [repr(float(dpsi)), repr(float(deps))]
        rows.append(row)
    header = ["gps_epoch", "leap", "t", "sod"]
    for body in ("sun", "moon"):
        for frame in ("date", "gcrs", "itrs"):
            header += ["%s_%s_%s" % (body, frame, c) for c in "xyz"]
    header += ["dpsi", "deps"]
    with open(out, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        for r in rows:
            w.writerow([x if isinstance(x, str) else ("%.6f" % x if isinstance(x, float) else x) for x in r])


if __name__ == "__main__":
    main()
