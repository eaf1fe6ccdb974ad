#!/usr/bin/env python3
"""Brandel converting the 13-minute SBF log replayed as fast as the socket takes it (pace 0).

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, with ZEK_RUN_PACE=0 and ZEK_RUN_REPLAY set to the shared 13-minute log, and measures over
--seconds: the blocks the dispatch converted (counted in the internal SBF log, which the dispatch
writes; the root's SBF logger gets a limit far above what a run writes, so that none of it is
removed), the CPU seconds of every Brandel process of the run (a Brandel that aborts is started
again by run.sh) and Brandel's share of a core, the blocks a CPU-second and Brandel's peak resident
memory. Over the whole run, from the first block on: the passes of the log (those between the
first and the last one logged, each whole, partial or missing), the lost SBF connections
("socket read failure") and the aborts (Brandel ends, each once). With --baseline BUILD the same
runs go interleaved on that build (main's, say), and the medians of both are printed. It ends
with status 1 when a count cannot be trusted (files of the SBF log removed, Brandel's log turned
over, nothing logged). From the project folder after a release build:

    scripts/bench/sbf-flood.py [--seconds 60] [--rounds 3] [--build build/release] [--baseline DIR]
"""

import argparse
import binascii
import glob
import importlib.util
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

LOG = "sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"
# The root's SBF logger keeps this much: more than a run writes at any rate the machine reaches.
SBF_LIMIT_MB = 20000
# Free space the runs need at the least: the logged blocks stay until the run's root goes.
FREE_NEEDED = 12 << 30
LOST = "SbfMessageReader::run() socket read failure"


def block_time(data, i):
    """GPS time of the block at i in ms, None when the block says it is not to be used."""
    tow = int.from_bytes(data[i + 8:i + 12], "little")
    wnc = data[i + 12] | data[i + 13] << 8
    return None if tow == 0xFFFFFFFF or wnc == 0xFFFF else wnc * 604800000 + tow


def replay_passes(path):
    """The CRC-valid blocks of the replayed log (as the reader passes them on): their count, the
    earliest time and the shift of a pass (the simulator moves each pass on by the whole seconds
    the log spans)."""
    with open(path, "rb") as f:
        data = f.read()
    i, n, times = 0, 0, []
    while i + 8 <= len(data):
        if data[i] == 0x24 and data[i + 1] == 0x40:
            length = data[i + 6] | data[i + 7] << 8
            if length >= 16 and length % 4 == 0 and i + length <= len(data) and \
                    binascii.crc_hqx(data[i + 4:i + length], 0) == data[i + 2] | data[i + 3] << 8:
                n += 1
                t = block_time(data, i)
                if t is not None:
                    times.append(t)
                i += length
                continue
        i += 1
    return n, min(times), ((max(times) - min(times)) // 1000 + 1) * 1000


def sizes(folder):
    """Bytes of each file of the internal SBF log now."""
    out = {}
    for f in glob.glob(os.path.join(folder, "*.sbf")):
        try:
            out[f] = os.stat(f).st_size
        except OSError:
            pass
    return out


def walk_log(folder, marks, earliest, shift):
    """The blocks of the internal SBF log, whole blocks one after another walked by their lengths:
    for each snapshot of sizes in `marks`, the blocks that lay within it, and the blocks of each
    pass of the replay."""
    below = [0] * len(marks)
    per_pass = {}
    for f in sorted(glob.glob(os.path.join(folder, "*.sbf"))):
        with open(f, "rb") as fh:
            data = fh.read()
        i = 0
        while i + 16 <= len(data):
            length = data[i + 6] | data[i + 7] << 8
            if data[i] != 0x24 or data[i + 1] != 0x40 or length < 16 or i + length > len(data):
                i += 1
                continue
            end = i + length
            for k, mark in enumerate(marks):
                if end <= mark.get(f, 0):
                    below[k] += 1
            t = block_time(data, i)
            if t is not None:
                p = (t - earliest) // shift
                per_pass[p] = per_pass.get(p, 0) + 1
            i = end
    return below, per_pass


def classify(per_pass, expected):
    """Whole, partial and missing passes between the first and the last one logged (those two are
    cut by the start and the end of the run)."""
    if len(per_pass) < 3:
        return 0, 0, 0
    first, last = min(per_pass), max(per_pass)
    whole = partial = missing = 0
    for p in range(first + 1, last):
        n = per_pass.get(p, 0)
        if n == 0:
            missing += 1
        elif n >= expected:
            whole += 1
        else:
            partial += 1
    return whole, partial, missing


def brandel_pids(root):
    pids = []
    try:
        with open(os.path.join(root, "root", "tmp", "run.sh.pids")) as f:
            for line in f:
                name, _, pid = line.strip().partition(" ")
                if name == "Brandel":
                    pids.append(int(pid))
    except OSError:
        pass
    return pids


def prepare_root(root):
    """The working AppFwConfig.xml of the root before run.sh makes the rest (it keeps a working
    file that is there): the shipped one, with the SBF logger's limit raised."""
    config = os.path.join(root, "root", "home", "root", "config")
    os.makedirs(config)
    with open(os.path.join(HERE, "AppFw", "etc", "Brandel", "DefAppFwConfig.xml")) as f:
        text = f.read()
    raised, n = re.subn(r"(<logger_sbf>.*?<afrm_total_size_mb>)\d+(</afrm_total_size_mb>)",
                        rf"\g<1>{SBF_LIMIT_MB}\g<2>", text, count=1, flags=re.S)
    if n != 1:
        sys.exit("sbf-flood: no afrm_total_size_mb of logger_sbf in DefAppFwConfig.xml")
    with open(os.path.join(config, "AppFwConfig.xml"), "w") as f:
        f.write(raised)


def one_run(build, data, seconds, settle, expected, earliest, shift):
    root = tempfile.mkdtemp(prefix="sbf-flood-")
    prepare_root(root)
    # Brandel's log is not turned over during the run, so that every line of it is counted.
    env = {"ZEK_SHARED_DATA": data, "ZEK_RUN_REPLAY": os.path.join(data, LOG),
           "ZEK_RUN_MODULE_PORT": str(live.free_ports(1)[0]), "ZEK_RUN_LOG_MAX_BYTES": str(4 << 30)}
    run, _, _, out = live.start_run(build, root, 0, 2000, extra_env=env)
    pid = None
    try:
        pid = live.await_brandel(run, out, 300, "sbf-flood")
        time.sleep(settle)
        folder = os.path.join(root, "root", "home", "root", "log", "internal", "sbf")
        brandel_log = os.path.join(root, "root", "tmp", "Brandel.log")
        first = sizes(folder)
        # CPU seconds by process at the start (0 for one started during the run) and at its last look.
        start_cpu, last_cpu, rss = {}, {}, 0
        for p in brandel_pids(root):
            try:
                start_cpu[p] = live.stat(p)["cpu"]
            except OSError:
                pass
        distrust = []
        seen = dict(first)
        t0 = time.monotonic()
        while time.monotonic() - t0 < seconds:
            for p in brandel_pids(root):
                try:
                    s = live.stat(p)
                except OSError:
                    continue
                start_cpu.setdefault(p, 0.0)
                last_cpu[p] = s["cpu"]
                rss = max(rss, s["rss"])
            now = sizes(folder)
            gone = [f for f in seen if now.get(f, -1) < seen[f]]
            if gone and not distrust:
                distrust.append(f"{len(gone)} file(s) of the SBF log removed or cut during the run")
            seen.update(now)
            time.sleep(0.5)
        wall = time.monotonic() - t0
        last = sizes(folder)
        used = sum(last_cpu[p] - start_cpu[p] for p in last_cpu)
        (at_start, at_end), per_pass = walk_log(folder, [first, last], earliest, shift)
        converted = at_end - at_start
        whole, partial, missing = classify(per_pass, expected)
        with open(brandel_log, errors="replace") as f:
            text = f.read()
        lost = text.count(LOST)
        if os.path.exists(brandel_log + ".1"):
            distrust.append("Brandel.log was turned over")
        if re.search(r"\[Notice\] .*removed .*/log/internal/sbf/", text):
            distrust.append("the SBF logger removed files")
        if converted <= 0:
            distrust.append("no block converted in the window")
        out.seek(0)
        # run.sh says it once for every Brandel that ended (and is started again).
        aborts = len(re.findall(r"run\.sh: Brandel \(pid \d+\) ended", out.read()))
        pid = (brandel_pids(root) or [pid])[-1]
        return {"blocks": converted, "cpu": used, "wall": wall, "rss": rss, "aborts": aborts, "lost": lost,
                "whole": whole, "partial": partial, "missing": missing, "starts": len(last_cpu),
                "distrust": distrust}
    finally:
        live.stop_run(run, pid, [])
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--settle", type=float, default=10, help="seconds after the start before measuring")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--baseline", help="another build tree, run interleaved with --build")
    args = ap.parse_args()
    data = os.environ.get("ZEK_SHARED_DATA", os.path.join(os.path.dirname(HERE), "shared", "data"))
    if not os.path.isfile(os.path.join(data, LOG)):
        sys.exit(f"sbf-flood: no {LOG} in {data} (ZEK_SHARED_DATA)")
    free = shutil.disk_usage(tempfile.gettempdir()).free
    if free < FREE_NEEDED:
        sys.exit(f"sbf-flood: {free >> 30} GiB free in {tempfile.gettempdir()}; the logged blocks of a run need "
                 f"{FREE_NEEDED >> 30}")
    expected, earliest, shift = replay_passes(os.path.join(data, LOG))
    builds = [("this", os.path.abspath(args.build))]
    if args.baseline:
        builds.append(("baseline", os.path.abspath(args.baseline)))
    results = {name: [] for name, _ in builds}
    untrusted = 0
    for r in range(args.rounds):
        for name, build in builds if r % 2 == 0 else builds[::-1]:
            for attempt in range(3):
                try:
                    m = one_run(build, data, args.seconds, args.settle, expected, earliest, shift)
                    break
                except SystemExit as e:
                    # Another program took a port between the pick and the listen: once more.
                    if attempt == 2:
                        raise
                    print(f"sbf-flood: run.sh did not come up ({str(e).splitlines()[0]}); again", flush=True)
            results[name].append(m)
            rate = m["blocks"] / m["cpu"] if m["cpu"] > 0 else 0
            print(f"round {r + 1} {name:8s} {m['blocks']} blocks in {m['wall']:.0f} s ({m['blocks'] / m['wall']:.0f}/s), "
                  f"cpu {m['cpu']:.1f} s ({100 * m['cpu'] / m['wall']:.0f} % of a core), {rate:.0f} blocks a CPU-second, "
                  f"rss {m['rss'] / 1048576:.1f} MiB; since the start: passes {m['whole']} whole, {m['partial']} partial, "
                  f"{m['missing']} missing ({expected} blocks each), lost connections {m['lost']}, aborts {m['aborts']}, "
                  f"Brandel processes {m['starts']}", flush=True)
            for reason in m["distrust"]:
                untrusted += 1
                print(f"round {r + 1} {name:8s} NOT TRUSTED: {reason}", flush=True)
    for name, ms in results.items():
        med = lambda key: statistics.median(m[key] for m in ms)
        rate = statistics.median(m["blocks"] / m["cpu"] if m["cpu"] > 0 else 0 for m in ms)
        share = statistics.median(100 * m["cpu"] / m["wall"] for m in ms)
        print(f"median {name:8s} {med('blocks') / args.seconds:.0f} blocks/s, {rate:.0f} blocks a CPU-second, "
              f"{share:.0f} % of a core, rss {med('rss') / 1048576:.1f} MiB; per run: passes {med('whole'):.0f} whole, "
              f"{med('partial'):.0f} partial, {med('missing'):.0f} missing, lost connections {med('lost'):.0f}, "
              f"aborts {med('aborts'):.0f}")
    if untrusted:
        sys.exit(f"sbf-flood: {untrusted} count(s) not to be trusted (above)")


if __name__ == "__main__":
    main()
