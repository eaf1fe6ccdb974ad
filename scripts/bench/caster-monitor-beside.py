#!/usr/bin/env python3
"""Reads of calder's caster monitor fields against a caster page that never answers, with every
other web route read beside them, through ./run.sh's stack and the real nginx.

Starts ./run.sh (no rebuild) in a scratch root with a free port for every ZEK_RUN_* variable, as
scripts/bench/outside-fetches.py does, switches the receiver's caster on with its port where this
script holds a socket that accepts and never answers, and adds a template of the monitor's fields
"Receiver/Ntrip/Caster/Monitor/Clients", ".../Statistics" and ".../Servers" (--fields names fewer).
Then, in rounds for --seconds,
--reads GETs of that template go at once while one poller a route reads each of the other routes
(outside-fetches.py's list: the pages with the digest login, calder's with the administrator's
session) every --gap seconds. It prints the slowest template read and what it answered, the
connections the silent caster got, each other route's worst latency (bound --bound s) and calder's
resident size before and after. Exit status 1 when a route misses the bound. From the project
folder after a build:

    scripts/bench/caster-monitor-beside.py [--build build/release] [--reads 6] [--seconds 30]
        [--gap 0.1] [--bound 1] [--fields Clients,Statistics,Servers]
"""

import argparse
import importlib.util
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("outside_fetches",
                                               os.path.join(HERE, "scripts", "bench", "outside-fetches.py"))
of = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(of)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--reads", type=int, default=6)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--gap", type=float, default=0.1)
    ap.add_argument("--bound", type=float, default=1)
    ap.add_argument("--fields", default="Clients,Statistics,Servers")
    args = ap.parse_args()
    stack = of.Stack(args.build, "caster-monitor-beside")
    poller = None
    try:
        stack.up()
        caster = of.Caster()
        template = {"/fetchbench": {"description": "d", "x-permission": {"admin": ["GET"]}, "properties": {
            field.lower(): {"field": "#/basic/Receiver/Ntrip/Caster/Monitor/" + field}
            for field in args.fields.split(",")}}}
        _, code, body = stack.api("POST", "/api/v2/config/parameters", json.dumps(template))
        if code != 200:
            sys.exit(f"caster-monitor-beside: the template was refused ({code} {body[:200]})")
        of.point_caster(stack, caster.port)
        time.sleep(2)
        before = stack.resident_mb("calder")
        poller = of.Poller(stack, args.gap, args.bound)
        poller.start()
        slowest, answers, rounds = of.monitor_reads(stack, args.reads, args.seconds)
        poller.stop()
        after = stack.resident_mb("calder")
        print(f"silent caster: {rounds} rounds of {args.reads} reads at once of the template ({args.fields}), slowest "
              f"{slowest * 1000:.0f} ms; the caster took {caster.connections} connections; calder {before:.1f} -> "
              f"{after:.1f} MB")
        for answer in sorted(answers):
            print(f"  answered: {answer[:200]}")
        ok = poller.report(f"other routes (worst, bound {args.bound:.0f} s):")
        print("PASS" if ok else "MISSED A BOUND")
        return 0 if ok else 1
    finally:
        if poller:
            poller.stop()
        stack.close()


if __name__ == "__main__":
    sys.exit(main())
