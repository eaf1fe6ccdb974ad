#!/usr/bin/env python3
"""Lines a minute that an idle receiver writes to Brandel.log at the shipped level.

Starts ./run.sh (release build, no rebuild, default configuration) in a scratch root with ports of
its own, as scripts/bench/live-path.py does, waits --settle seconds after the start, then counts the
lines Brandel.log gains in --seconds and prints their rate and the most frequent ones (numbers
masked). With --rtk-pair the module replays the RTK pair with its base frames
(ZEK_RUN_RTK_PAIR=1) and a terminal turns the own RTK fix on before the count; with --scenario it
runs its built-in scenario (no shared data). --keep leaves the scratch root and its whole log. Run
it from the project folder after a release build:

    scripts/bench/idle-log.py [--seconds 60] [--settle 30] [--rtk-pair | --scenario] [--keep] [--build build/release]
"""

import argparse
import collections
import importlib.util
import os
import re
import shutil
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--settle", type=float, default=30, help="seconds after the start before counting")
    ap.add_argument("--rtk-pair", action="store_true", help="the RTK pair replay with the own RTK fix on")
    ap.add_argument("--scenario", action="store_true", help="the module's built-in scenario in place of the log")
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    ap.add_argument("--top", type=int, default=12, help="how many of the most frequent lines to show")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="idle-log-")
    extra = {"ZEK_RUN_RTK_PAIR": "1"} if args.rtk_pair else {}
    if args.scenario:
        os.makedirs(os.path.join(root, "no-data"))
        extra["ZEK_SHARED_DATA"] = os.path.join(root, "no-data")
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=extra)
    terminals = []
    pid = None
    try:
        pid = live.await_brandel(run, out, 300, "idle-log")
        log = os.path.join(root, "root", "tmp", "Brandel.log")
        print(f"idle-log: Brandel pid {pid}, root {root}{', RTK pair' if args.rtk_pair else ''}")
        if args.rtk_pair:
            t = live.Terminal(ports["TCP"], password, [], stream=False)
            terminals.append(t)
            answer = t.ask("%rtk%set,/par/pos/rtk/internal,on", b"%rtk%")
            print(f"idle-log: own RTK fix on: {answer.strip()!r}")
        time.sleep(args.settle)
        start = os.path.getsize(log)
        time.sleep(args.seconds)
        with open(log, "rb") as f:
            f.seek(start)
            lines = f.read().decode("utf-8", "replace").splitlines()
        print(f"idle-log: {len(lines)} lines in {args.seconds:.0f} s: {60 * len(lines) / args.seconds:.1f} a minute")
        kinds = collections.Counter(re.sub(r"\d+", "#", line)[:160] for line in lines)
        for text, n in kinds.most_common(args.top):
            print(f"  {n:5d}  {text}")
    finally:
        live.stop_run(run, pid, terminals)
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
