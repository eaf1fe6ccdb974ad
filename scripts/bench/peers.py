#!/usr/bin/env python3
"""Our decoders and engines against RTKLIB and gpsd on the same input, side by side.

Each case runs our program and the peer interleaved, pinned to one core, for --pairs pairs, and
takes each process's whole CPU time (user + system, from wait4). It prints the medians and the
median of the per-pair ratios peer / ours (above 1: ours costs less). Our side is a release
benchmark program run for one iteration of a PeerRun benchmark (for the SBF logs a program of its
own that runs one pass without the benchmark harness); the script builds those programs
with the release preset when they are missing. From the project folder (after ./test.sh, which
installs the peers):

    scripts/bench/peers.py [--pairs 10] [--core N] [--only TEXT]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.dirname(os.path.abspath(__file__))

PROGRAMS = {
    "sbf": "AppFw/src/sbfSubsystem/appfw_sbfPeerRun",
    "rtcm": "AppFw/src/correctionsSubsystem/appfw_correctionsSubsystem_bench",
    "rtk": "AppFw/src/positioningCorrectionSubsystem/appfw_rtkEngine_bench",
    "ppp": "ppplib/pppeng_facade_bench",
}


def build(build_dir, missing):
    env = dict(os.environ, CCACHE_BASEDIR=HERE,
               CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime")
    subprocess.run(["cmake", "--preset", "release"], cwd=HERE, env=env, check=True, stdout=subprocess.DEVNULL)
    targets = [os.path.basename(p) for p in missing]
    jobs = str(max(1, min(4, os.cpu_count() or 1)))
    subprocess.run(["cmake", "--build", "--preset", "release", "-j", jobs, "--target", *targets], cwd=HERE, env=env,
                   check=True)


def timed(argv, core, env=None, stdin=None, out=None):
    """Whole-process CPU seconds of one run, pinned to `core`."""
    # The child inherits the pinning: set in the child before exec it would run Python there, and
    # that time (about 2.5 ms a run) would be counted to both programs alike.
    if os.sched_getaffinity(0) != {core}:
        os.sched_setaffinity(0, {core})
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as fin, \
            open(out or os.devnull, "wb") as fout:
        p = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError(f"{argv[0]} exited with {p.returncode}" + (f", see {out}" if out else ""))
    return usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=10)
    ap.add_argument("--core", type=int, default=(os.cpu_count() or 1) - 1)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--only", default="", help="run the cases whose name holds this text")
    args = ap.parse_args()

    data = os.environ.get("ZEK_SHARED_DATA", os.path.join(os.path.dirname(HERE), "shared", "data"))
    if not os.path.isdir(data):
        sys.exit(f"peers: no shared data at {data} (set ZEK_SHARED_DATA)")
    for peer in ("convbin", "gpsdecode", "rnx2rtkp"):
        if subprocess.run(["sh", "-c", f"command -v {peer}"], stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"peers: {peer} is not installed (scripts/install-deps.sh installs it)")
    prog = {k: os.path.join(args.build, v) for k, v in PROGRAMS.items()}
    missing = [p for p in prog.values() if not os.access(p, os.X_OK)]
    if missing:
        build(args.build, missing)

    tmp = tempfile.mkdtemp(prefix="peers-")
    base_log = f"{data}/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"
    short_log = f"{data}/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf"
    msm7 = f"{tmp}/msm7x200.rtcm3"
    with open(f"{data}/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3", "rb") as f:
        one = f.read()
    with open(msm7, "wb") as f:
        f.write(one * 200)
    preambles = f"{tmp}/preambles.bin"
    with open(preambles, "wb") as f:
        f.write(b"\xd3" * (256 << 10))
    mosaic = f"{data}/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m"
    geonet = f"{data}/rinex/rtk_geonet-0759-3040_2005-04-02_gps-l1l2"
    ppp = f"{data}/rinex/ppp_mosaic-x5_2021-03-19_15min"
    mosaic_files = [f"{mosaic}/rover_mosaic-x5_2024-06-24_1Hz.obs", f"{mosaic}/base_mosaic-x5_2024-06-24_1Hz.obs",
                    f"{mosaic}/base_mosaic-x5_2024-06-24.nav"]
    llh = ["-l", "35.134707705", "136.977577939", "104.853"]

    def bench(kind, name, file=None):
        env = dict(os.environ, ZEK_SHARED_DATA=data)
        if file:
            env["ZEK_PEER_FILE"] = file
        return [prog[kind], f"--benchmark_filter=^{name}/"], env

    def convbin(log, tag):
        return ["convbin", "-r", "sbf", "-v", "3.04", "-o", f"{tmp}/{tag}.obs", "-n", f"{tmp}/{tag}.nav", log]

    # name, ours (argv, env), peer argv, the peer's standard input, figure before, target
    cases = [
        ("13-min SBF base log: intake and every converter vs convbin RINEX 3.04",
         bench("sbf", "PeerRun_LogThroughConverters", base_log), convbin(base_log, "base"), None, "1.54", ">= 5"),
        ("42-s SBF log: intake and every converter vs convbin RINEX 3.04",
         bench("sbf", "PeerRun_LogThroughConverters", short_log), convbin(short_log, "short"), None, "0.65", ">= 2"),
        ("RTCM 3 MSM7 x200 vs gpsdecode -j", bench("rtcm", "PeerRun_Rtcm3File", msm7), ["gpsdecode", "-j"], msm7,
         "7.6", ""),
        ("256 KiB of 0xD3 vs gpsdecode", bench("rtcm", "PeerRun_Rtcm3File", preambles), ["gpsdecode"], preambles,
         "1/1000", ">= 0.1"),
        ("RTK mosaic pair G+E+J vs rnx2rtkp", bench("rtk", "peerRunPair/0"),
         ["rnx2rtkp", "-k", f"{BENCH}/rnx2rtkp-gej.conf", "-p", "2", "-f", "2", "-m", "15", "-h", "-t", *llh, "-o",
          f"{tmp}/gej.pos", *mosaic_files], None, "2.3", ""),
        ("RTK mosaic pair all systems vs rnx2rtkp", bench("rtk", "peerRunPair/1"),
         ["rnx2rtkp", "-p", "2", "-f", "2", "-m", "15", "-sys", "G,E,J", "-h", "-t", *llh, "-o", f"{tmp}/all.pos",
          *mosaic_files], None, "7.3", ""),
        ("RTK GEONET pair vs rnx2rtkp", bench("rtk", "peerRunPair/2"),
         ["rnx2rtkp", "-p", "2", "-f", "2", "-m", "15", "-sys", "G", "-h", "-t", "-r", "-3978241.958", "3382840.234",
          "3649900.853", "-o", f"{tmp}/geonet.pos", f"{geonet}/07590920.05o", f"{geonet}/30400920.05o",
          f"{geonet}/30400920.05n"], None, "4.3", ""),
        ("PPP set GPS only vs rnx2rtkp ppp-static", bench("ppp", "BM_RecordedGpsOnly"),
         ["rnx2rtkp", "-k", f"{BENCH}/rnx2rtkp-ppp.conf", "-o", f"{tmp}/ppp.pos", f"{ppp}/SEPT078M.21O",
          f"{ppp}/SEPT078M.21P", f"{ppp}/COD0MGXFIN_20210780000_01D_05M_ORB.SP3"], None, "1.6", ""),
    ]
    cases = [c for c in cases if args.only in c[0]]
    try:
        run_cases(cases, args, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run_cases(cases, args, tmp):
    print(f"peers: {args.pairs} pairs a case on core {args.core}; ratio = peer CPU / our CPU (median of the pairs)")
    for name, (ours, env), peer, stdin, before, target in cases:
        log = f"{tmp}/ours.out"
        ratios, mine, theirs = [], [], []
        try:
            for i in range(args.pairs):
                # Alternate which goes first, so that neither always meets a warm cache.
                if i % 2 == 0:
                    a = timed(ours, args.core, env, out=log)
                    b = timed(peer, args.core, stdin=stdin)
                else:
                    b = timed(peer, args.core, stdin=stdin)
                    a = timed(ours, args.core, env, out=log)
                with open(log, errors="replace") as f:
                    text = f.read()
                if "ERROR OCCURRED" in text or "Failed to match" in text or ours[1][20:] not in text:
                    raise RuntimeError(f"{ours[0]} {ours[1]} did not run: " + text.strip().splitlines()[-1])
                mine.append(a)
                theirs.append(b)
                ratios.append(b / a if a > 0 else float("inf"))
        except RuntimeError as e:
            print(f"{name}: not measured: {e}")
            continue
        print(f"{name}: ours {1000 * statistics.median(mine):.1f} ms, peer {1000 * statistics.median(theirs):.1f} ms, "
              f"ratio {statistics.median(ratios):.3g} (before {before}{', target ' + target if target else ''})")


if __name__ == "__main__":
    main()
