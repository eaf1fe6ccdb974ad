#!/usr/bin/env python3
"""What a thread wake-up alone costs on this machine, as a floor for the live path.

Compiles scripts/bench/wake-cost.cpp (c++ -O2) into a scratch folder and runs it at each given
rate: one thread sleeps to a timer deadline and wakes another through a condition variable, with
no work around it; it prints the CPU of one wake-up (user and system time of the process, both
threads). Multiply by the wake-ups a second that `live-path.py --switches` shows for Brandel to see
what the wake-ups alone cost an epoch. Pin it as the live path is pinned:

    taskset -c 2,3 scripts/bench/wake-cost.py [--seconds 10] [rate ...]
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("rates", nargs="*", type=int, default=[100, 500, 800], help="events a second")
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--pace", type=int, default=20, help="epochs a second, for the per-epoch figure")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="wake-cost-") as tmp:
        prog = os.path.join(tmp, "wake-cost")
        subprocess.run(["c++", "-O2", "-pthread", "-o", prog, os.path.join(HERE, "wake-cost.cpp")], check=True)
        for rate in args.rates:
            out = subprocess.run([prog, str(rate), str(args.seconds)], check=True, capture_output=True, text=True)
            line = out.stdout.strip()
            us = float(line.rsplit(",", 1)[1].split()[0])
            # Two wake-ups an event: the timer's and the condition variable's.
            per_epoch = 2 * rate * us / args.pace / 1000
            print(f"{line}; {2 * rate} wake-ups a second cost {per_epoch:.3f} ms an epoch at {args.pace} a second")
    return 0


if __name__ == "__main__":
    sys.exit(main())
