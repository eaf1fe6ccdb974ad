#!/usr/bin/python3
"""Writes gnx_nutation_table.cpp from the IAU 1980 nutation series (iau1980_nutation.csv of the shared data
models): multipliers of l, l', F, D, Omega and the coefficients of the longitude sine and obliquity cosine
terms with their rates, in 0.1 mas, biggest term first."""
import csv
import sys


def main(src, out):
    rows = list(csv.DictReader(open(src)))
    assert len(rows) == 106
    lines = [
        "// Written by make_nutation_table.py from the IAU 1980 nutation series (106 terms, biggest first):",
        "// multipliers of l, l', F, D, Omega; dpsi = (A + B T) sin(arg), deps = (C + D T) cos(arg) in 0.0001\".",
        '#include "zest/zest/gnx/geophysics/gnx_SunMoonPosition.h"',
        "",
        "namespace gnxgeo {",
        "",
        "const NutationTerm NUTATION_IAU1980[106] = {",
    ]
    for r in rows:
        mult = ", ".join(r[k] for k in ("l", "lp", "F", "D", "Om"))
        coef = ", ".join(r[k] for k in ("psi_sin", "psi_sin_t", "eps_cos", "eps_cos_t"))
        lines.append("    {{%s}, %s}," % (mult, coef))
    lines += ["};", "", "}  // namespace gnxgeo", ""]
    open(out, "w").write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "gnx_nutation_table.cpp")
