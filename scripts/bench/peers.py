#!/usr/bin/env python3
"""Our decoders and engines against RTKLIB and gpsd on the same input, side by side.

Each case runs our program and the peer interleaved, pinned to one core, for --pairs pairs, and
takes each process's whole CPU time (user + system, from wait4). It prints the medians and the
median of the per-pair ratios peer / ours (above 1: ours costs less). Our side is a release
benchmark program run for one iteration of a PeerRun benchmark (for the SBF logs a program of its
own that runs one pass without the benchmark harness), or in the receiver cases the real Brandel
under ./run.sh, timed over one whole pass of the replayed log; the script builds those programs
with the release preset when they are missing. From the project folder (after ./test.sh, which
installs the peers):

    scripts/bench/peers.py [--pairs 10] [--core N] [--receiver-core N] [--only TEXT] [--receiver-pace N]

In the receiver cases the stack (run.sh's programs) runs on a core of its own (--receiver-core),
the peer alone on --core: only Brandel and the module are stopped between measurements, and the
web side, the board stand-ins and the process monitor would otherwise share the peer's core.
"""

import argparse
import importlib.util
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.dirname(os.path.abspath(__file__))

PROGRAMS = {
    "sbf": "AppFw/src/sbfSubsystem/appfw_sbfPeerRun",
    "rtcm": "AppFw/src/correctionsSubsystem/appfw_correctionsSubsystem_bench",
    "rtk": "AppFw/src/positioningCorrectionSubsystem/appfw_rtkEngine_bench",
    "ppp": "ppplib/pppeng_facade_bench",
}

# What ./run.sh starts, for the receiver cases.
STACK = ["AppFw/Brandel", "platform/gnss-module-sim/gnss-module-sim", "platform/gnss-module-sim/gnss-module-forward",
         "platform/mcu-sim/zek_mcu_sim", "platform/imu-sim/zek_imu_sim", "platform/spc/spc",
         "platform/status-daemons/status-daemons", "tools/kestrind/kestrind", "calder/calder", "updater/quor_update",
         "WebApps/orvelle/orvelle"]


def live_path():
    """scripts/bench/live-path.py as a module: its start of ./run.sh and its TOLK terminal."""
    spec = importlib.util.spec_from_file_location("live_path", os.path.join(BENCH, "live-path.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def task_cpu(pid):
    """CPU seconds of every thread of a process, to the nanosecond (/proc/<pid>/stat counts ticks)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


class Receiver:
    """The real Brandel as ./run.sh starts it (release build, no rebuild), the module replaying `log`
    again and again `pace` times as fast as recorded, and one TCP terminal that asks for every
    receiver message kind at every epoch. Between measurements Brandel and the module are stopped,
    so that the peer runs alone; a measurement is Brandel's CPU from one end of a pass of the log
    (as the module counts them) to the next."""

    def __init__(self, build, log, data, tmp, pace):
        self.build, self.log, self.data, self.tmp, self.pace = build, log, data, tmp, pace
        self.run = self.pid = self.sim = self.control = self.terminal = None
        self.enabled, self.refused, self.measured, self.terminal_bytes, self.wall = 0, [], 0, 0, 0.0
        self.lp = live_path()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        self.root = root = tempfile.mkdtemp(prefix="receiver-", dir=self.tmp)
        # Ports the caller named stay; the rest are free ones.
        env = {k: v for k, v in os.environ.items()
               if k.startswith("ZEK_RUN_") and (k.endswith("_PORT") or k == "ZEK_RUN_SERIALD_SOCKET")}
        control = int(env.get("ZEK_RUN_MODULE_CONTROL_PORT", 0)) or self.lp.free_ports(1)[0]
        env.update(ZEK_SHARED_DATA=self.data, ZEK_RUN_REPLAY=self.log, ZEK_RUN_MODULE_CONTROL_PORT=str(control))
        # A pace the receiver keeps up with: at pace 0 the intake would hold the module back and a
        # pass would time the module's waits as well. Next to nothing of the module's correction output.
        self.run, ports, password, out = self.lp.start_run(self.build, root, self.pace, 1, extra_env=env)
        self.pid = self.lp.await_brandel(self.run, out, 300, "peers")
        with open(os.path.join(root, "root", "tmp", "run.sh.pids")) as f:
            self.sim = int(next(line.split()[1] for line in f if line.startswith("gnss-module-sim ")))
        self.control = socket.create_connection(("127.0.0.1", control), timeout=30).makefile("rw")
        t = self.lp.Terminal(ports["TCP"], password, [], stream=False)
        self.terminal = t
        # Every kind the receiver lists, at interval 0: every epoch. A few kinds a command keeps
        # each line short; a group that is refused goes kind by kind.
        kinds = self.kinds(t)
        self.refused = []
        for i in range(0, len(kinds), 16):
            if not self.enable(t, kinds[i:i + 16]):
                self.refused += [k for k in kinds[i:i + 16] if not self.enable(t, [k])]
        self.enabled = len(kinds) - len(self.refused)
        if self.enabled == 0:
            raise RuntimeError("no receiver message could be switched on")
        t.start()
        self.freeze()

    @staticmethod
    def enable(t, kinds):
        return t.ask("%e%em,/cur/term,/msg/rvs/{" + ",".join(kinds) + "}:0", b"%e%").endswith(b"RE003%e%")

    @staticmethod
    def kinds(t):
        """The receiver-message kinds of `list,/msg/rvs`, in its order."""
        t.ask("%l%list,/msg/rvs", b"%l%")
        # The marker command's answer closes the list's lines.
        text = t.ask("%m%print,/par/rcv/id", b"%m%").decode(errors="replace")
        text = re.sub(r"RE[0-9A-F]{3}%l%", "", text.rsplit("RE", 1)[0])
        return re.findall(r"[{,]\s*([A-Za-z0-9~=]{2})(?=\s*[,}])", text)

    def passes(self):
        self.control.write("status\n")
        self.control.flush()
        return int(re.search(r"replayed (\d+)", self.control.readline()).group(1))

    def freeze(self):
        # Short stops only: the module's replay clock runs on, and it catches up at once after.
        for pid in (self.sim, self.pid):
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                pass

    def thaw(self):
        # Each on its own: a stopped module left behind would never take run.sh's SIGTERM.
        for pid in (self.pid, self.sim):
            try:
                os.kill(pid, signal.SIGCONT)
            except (ProcessLookupError, TypeError):
                pass

    def cpu(self, core):
        """Brandel's CPU over one pass; the stack, started here the first time, is pinned to `core`."""
        if self.run is None:
            if os.sched_getaffinity(0) != {core}:
                os.sched_setaffinity(0, {core})
            self.start()
        self.thaw()
        try:
            deadline = time.monotonic() + 600
            first = self.passes()
            while (n := self.passes()) == first:
                self.wait(deadline)
            start, received, t0 = task_cpu(self.pid), self.terminal.received, time.monotonic()
            while self.passes() == n:
                self.wait(deadline)
            self.measured += 1
            self.terminal_bytes += self.terminal.received - received
            self.wall += time.monotonic() - t0
            return task_cpu(self.pid) - start
        finally:
            self.freeze()

    def wait(self, deadline):
        if not os.path.exists(f"/proc/{self.pid}"):
            with open(os.path.join(self.root, "root", "tmp", "Brandel.log"), errors="replace") as f:
                fatal = [line.strip() for line in f if "[Fatal]" in line and "log key:" not in line]
            raise RuntimeError("Brandel ended" + (f": {fatal[-1]}" if fatal else ""))
        if time.monotonic() > deadline or self.run.poll() is not None:
            raise RuntimeError("the module's replay did not move on")
        time.sleep(0.001)

    def check(self):
        if self.terminal.received == 0:
            raise RuntimeError("the terminal received nothing")

    def close(self):
        if self.run is None:
            return
        self.thaw()
        if self.control:
            self.control.close()
        self.lp.stop_run(self.run, self.pid, [self.terminal] if self.terminal else [])
        self.run = None


def build(build_dir, missing):
    env = dict(os.environ, CCACHE_BASEDIR=HERE,
               CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime")
    subprocess.run(["cmake", "--preset", "release"], cwd=HERE, env=env, check=True, stdout=subprocess.DEVNULL)
    targets = [os.path.basename(p) for p in missing]
    jobs = str(max(1, min(4, os.cpu_count() or 1)))
    subprocess.run(["cmake", "--build", "--preset", "release", "-j", jobs, "--target", *targets], cwd=HERE, env=env,
                   check=True)


def tail(path, lines=20):
    """The last lines of a program's output, for a report that outlives the scratch folder."""
    try:
        with open(path, errors="replace") as f:
            text = f.read().strip().splitlines()[-lines:]
    except OSError:
        return ""
    return "".join("\n    " + line for line in text)


def timed(argv, core, env=None, stdin=None, out=None, err=None):
    """Whole-process CPU seconds of one run, pinned to `core`; its output goes to `out`, its error
    stream to `err` when given (a peer's standard output, written to a file, would cost it more)."""
    # The child inherits the pinning: set in the child before exec it would run Python there, and
    # that time (about 2.5 ms a run) would be counted to both programs alike.
    if os.sched_getaffinity(0) != {core}:
        os.sched_setaffinity(0, {core})
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as fin, \
            open(out or os.devnull, "wb") as fout, open(err or os.devnull, "wb") as ferr:
        p = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=ferr if err else subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        # The scratch folder goes when the script ends: what the program said goes with the error.
        said = err or out
        raise RuntimeError(f"{argv[0]} exited with {p.returncode}" + ((tail(said) or ": no output") if said else ""))
    return usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=10)
    ap.add_argument("--core", type=int, default=(os.cpu_count() or 1) - 1)
    ap.add_argument("--receiver-core", type=int, default=None,
                    help="core of the receiver cases' stack (default: the one below --core)")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--only", default="", help="run the cases whose name holds this text")
    ap.add_argument("--receiver-pace", type=float, default=100,
                    help="replay speed of the receiver cases, times as recorded (Brandel must keep up: the "
                         "13-min log at 300 makes it abort on a shared core)")
    args = ap.parse_args()
    if args.receiver_core is None:
        args.receiver_core = args.core - 1 if args.core > 0 else args.core + 1
    if args.receiver_core == args.core:
        sys.exit("peers: the receiver's stack needs a core other than the peer's (--receiver-core)")

    data = os.environ.get("ZEK_SHARED_DATA", os.path.join(os.path.dirname(HERE), "shared", "data"))
    if not os.path.isdir(data):
        sys.exit(f"peers: no shared data at {data} (set ZEK_SHARED_DATA)")
    for peer in ("convbin", "gpsdecode", "rnx2rtkp"):
        if subprocess.run(["sh", "-c", f"command -v {peer}"], stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"peers: {peer} is not installed (scripts/install-deps.sh installs it)")
    prog = {k: os.path.join(args.build, v) for k, v in PROGRAMS.items()}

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

    def receiver(log):
        return Receiver(args.build, log, data, tmp, args.receiver_pace)

    # name, ours (argv and env, or the running receiver), peer argv, the peer's standard input
    cases = [
        ("13-min SBF base log: the receiver (Brandel, every message kind on a terminal) vs convbin RINEX 3.04",
         receiver(base_log), convbin(base_log, "base"), None),
        ("42-s SBF log: the receiver (Brandel, every message kind on a terminal) vs convbin RINEX 3.04",
         receiver(short_log), convbin(short_log, "short"), None),
        ("13-min SBF base log: intake and every converter vs convbin RINEX 3.04",
         bench("sbf", "PeerRun_LogThroughConverters", base_log), convbin(base_log, "base"), None),
        ("42-s SBF log: intake and every converter vs convbin RINEX 3.04",
         bench("sbf", "PeerRun_LogThroughConverters", short_log), convbin(short_log, "short"), None),
        ("RTCM 3 MSM7 x200 vs gpsdecode -j", bench("rtcm", "PeerRun_Rtcm3File", msm7), ["gpsdecode", "-j"], msm7),
        ("256 KiB of 0xD3 vs gpsdecode", bench("rtcm", "PeerRun_Rtcm3File", preambles), ["gpsdecode"], preambles),
        ("RTK mosaic pair G+E+J vs rnx2rtkp", bench("rtk", "peerRunPair/0"),
         ["rnx2rtkp", "-k", f"{BENCH}/rnx2rtkp-gej.conf", "-p", "2", "-f", "2", "-m", "15", "-h", "-t", *llh, "-o",
          f"{tmp}/gej.pos", *mosaic_files], None),
        # The G+E+J case's options, every system added: -sys adds to the file's systems.
        ("RTK mosaic pair all systems vs rnx2rtkp", bench("rtk", "peerRunPair/1"),
         ["rnx2rtkp", "-k", f"{BENCH}/rnx2rtkp-gej.conf", "-p", "2", "-f", "2", "-m", "15", "-sys", "G,R,E,J,C", "-h",
          "-t", *llh, "-o", f"{tmp}/all.pos", *mosaic_files], None),
        ("RTK GEONET pair vs rnx2rtkp", bench("rtk", "peerRunPair/2"),
         ["rnx2rtkp", "-p", "2", "-f", "2", "-m", "15", "-sys", "G", "-h", "-t", "-r", "-3978241.958", "3382840.234",
          "3649900.853", "-o", f"{tmp}/geonet.pos", f"{geonet}/07590920.05o", f"{geonet}/30400920.05o",
          f"{geonet}/30400920.05n"], None),
        ("PPP set GPS only vs rnx2rtkp ppp-static", bench("ppp", "BM_RecordedGpsOnly"),
         ["rnx2rtkp", "-k", f"{BENCH}/rnx2rtkp-ppp.conf", "-o", f"{tmp}/ppp.pos", f"{ppp}/SEPT078M.21O",
          f"{ppp}/SEPT078M.21P", f"{ppp}/COD0MGXFIN_20210780000_01D_05M_ORB.SP3"], None),
    ]
    cases = [c for c in cases if args.only in c[0]]
    if not cases:
        shutil.rmtree(tmp, ignore_errors=True)
        sys.exit(f"peers: no case matches --only {args.only!r}")
    # Only the programs of the chosen cases.
    needed = {ours[0][0] for _, ours, _, _ in cases if not isinstance(ours, Receiver)}
    if any(isinstance(ours, Receiver) for _, ours, _, _ in cases):
        needed |= {os.path.join(args.build, s) for s in STACK}
    missing = sorted(p for p in needed if not os.access(p, os.X_OK))
    try:
        if missing:
            build(args.build, missing)
        unmeasured = run_cases(cases, args, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if unmeasured:
        sys.exit(f"peers: {unmeasured} of {len(cases)} cases not measured")


def satellites(ours_out, pos):
    """Satellites a solution on both sides of an RTK or PPP case: ours from its benchmark's counters
    (used, and present in the epoch data), the peer's the mean of its solutions' ns column."""
    with open(ours_out, errors="replace") as f:
        text = f.read()
    used, present = re.search(r"satellites=([\d.]+)", text), re.search(r"present=([\d.]+)", text)
    with open(pos) as f:
        ns = [int(line.split()[6]) for line in f if line.strip() and not line.startswith("%")]
    if used and ns:
        print(f"  satellites a solution: ours {float(used.group(1)):.1f} used"
              + (f" of {float(present.group(1)):.1f}" if present else "") + f", peer {statistics.mean(ns):.1f}")


def run_cases(cases, args, tmp):
    """Measures each case and prints its figures; returns how many cases were not measured."""
    unmeasured = 0
    print(f"peers: {args.pairs} pairs a case on core {args.core} (the receiver's stack on core {args.receiver_core}); "
          "ratio = peer CPU / our CPU (median of the pairs)")
    for name, ours, peer, stdin in cases:
        log, peer_log = f"{tmp}/ours.out", f"{tmp}/peer.out"
        ratios, mine, theirs = [], [], []
        receiver = ours if isinstance(ours, Receiver) else None

        def measure():
            if receiver:
                return receiver.cpu(args.receiver_core)
            return timed(ours[0], args.core, ours[1], out=log)

        try:
            for i in range(args.pairs):
                # Alternate which goes first, so that neither always meets a warm cache.
                if i % 2 == 0:
                    a = measure()
                    b = timed(peer, args.core, stdin=stdin, err=peer_log)
                else:
                    b = timed(peer, args.core, stdin=stdin, err=peer_log)
                    a = measure()
                if receiver:
                    receiver.check()
                else:
                    with open(log, errors="replace") as f:
                        text = f.read()
                    if "ERROR OCCURRED" in text or "Failed to match" in text or ours[0][1][20:] not in text:
                        raise RuntimeError(f"{ours[0][0]} {ours[0][1]} did not run" + (tail(log) or ": no output"))
                mine.append(a)
                theirs.append(b)
                ratios.append(b / a if a > 0 else float("inf"))
        except RuntimeError as e:
            print(f"{name}: not measured: {e}")
            unmeasured += 1
            continue
        finally:
            if receiver:
                receiver.close()
        print(f"{name}: ours {1000 * statistics.median(mine):.1f} ms (spread {1000 * min(mine):.1f}-"
              f"{1000 * max(mine):.1f}), peer {1000 * statistics.median(theirs):.1f} ms, "
              f"ratio {statistics.median(ratios):.3g}")
        if "-o" in peer and peer[peer.index("-o") + 1].endswith(".pos"):
            satellites(log, peer[peer.index("-o") + 1])
        if receiver:
            print(f"  {receiver.enabled} message kinds on the terminal"
                  + (f" ({len(receiver.refused)} refused: {','.join(receiver.refused)})" if receiver.refused else "")
                  + f", {receiver.terminal_bytes / max(1, receiver.measured):.0f} bytes to it a pass; "
                  f"replay at {receiver.pace:g} times the recorded pace, "
                  f"{receiver.wall / max(1, receiver.measured):.2f} s a pass")
    return unmeasured


if __name__ == "__main__":
    main()
