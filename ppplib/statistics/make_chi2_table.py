#!/usr/bin/python3
"""Writes rtkmath_chi2table.cpp: chi-square quantiles for 1..100 degrees of freedom at the two-sided
normal levels of 0.1, 0.25, 0.5, 1, 2, 3, 4 and 5 sigma, rounded to eight decimals (Debian python3-scipy)."""
import math
import sys

from scipy.stats import chi2

SIGMAS = [0.1, 0.25, 0.5, 1, 2, 3, 4, 5]


def fmt(v):
    s = repr(round(v, 8))
    return s


def main(out):
    levels = [math.erf(k / math.sqrt(2.0)) for k in SIGMAS]
    lines = [
        "// Written by make_chi2_table.py: chi-square quantiles, row n - 1 for n degrees of freedom, column j for",
        "// the two-sided normal level of 0.1, 0.25, 0.5, 1, 2, 3, 4 and 5 sigma, rounded to eight decimals.",
        '#include "statistics/rtkmath.h"',
        "",
        "namespace rtkmath {",
        "",
        "const double chi2Quantiles[100][8] = {",
    ]
    for n in range(1, 101):
        row = [fmt(chi2.ppf(p, n)) for p in levels]
        lines.append("    {" + ", ".join(row) + "},")
    lines += ["};", "", "}  // namespace rtkmath", ""]
    with open(out, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "rtkmath_chi2table.cpp")
