#!/usr/bin/env python3
"""Brandel's own cost on the live path, from /proc/<pid>/stat.

Starts ./run.sh (release build, no rebuild) in a scratch root with ports of its own, the module
simulator replaying the 42-s log at 20 epochs a second and its correction output at 40 kB/s. It
measures Brandel idle (no terminal asks for anything), then with two TCP terminals streaming PV,
GGA and the RTCM 3 1077 frames every 0.05 s, and prints CPU per epoch, share of one core, RSS and
threads for each. Run it from the project folder after a release build:

    scripts/bench/live-path.py [--seconds 60] [--pace 20] [--build build/release] [--perf F] [--perf-idle F] [--switches]
"""

import argparse
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def free_ports(n):
    """n distinct free loopback ports, each with the eight after it free too (run.sh derives ports
    from the module's and NTRIP's), below the kernel's range for outgoing connections, where a busy
    machine's clients would take them before the stack listens."""
    def bindable(p):
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", p))
            return True
        except OSError:
            return False
        finally:
            s.close()
    ports = []
    for base in random.sample(range(20000, 32000, 10), 1200):
        if all(bindable(p) for p in range(base, base + 9)):
            ports.append(base)
            if len(ports) == n:
                return ports
    sys.exit("no free loopback ports with their neighbours below 32000")


def web_ports():
    """Free ports for the web front's doors too, unless the environment names them."""
    names = ["WEB", "TLS", "HTTP", "WS"]
    return {f"ZEK_RUN_{n}_PORT": os.environ.get(f"ZEK_RUN_{n}_PORT") or str(p)
            for n, p in zip(names, free_ports(len(names)))}


def status_kib(pid, field):
    """A figure in kB of /proc/<pid>/status (VmRSS, VmHWM, ...), -1 when the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def resident_kib(pid):
    """The process's resident memory (VmRSS), -1 when it is gone."""
    return status_kib(pid, "VmRSS")


def stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields after the command: state is 3, so utime (14) is index 11, stime 12, threads (20) 17, rss (24) 21.
    return {
        "cpu": (int(fields[11]) + int(fields[12])) / TICKS,
        "threads": int(fields[17]),
        "rss": int(fields[21]) * PAGE,
    }


def switches(pid):
    """Every thread by thread id: name, voluntary switches (it slept and was woken), preemptions,
    CPU seconds."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                times = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out[tid] = (fields["Name"].strip(), int(fields["voluntary_ctxt_switches"]),
                    int(fields["nonvoluntary_ctxt_switches"]), (int(times[11]) + int(times[12])) / TICKS)
    return out


def report_switches(before, after, wall, epochs_per_s):
    """Wake-ups, preemptions and CPU a second per thread name, threads of one name added up;
    threads that kept the program's name are shown one by one with their id (match them in a
    profile)."""
    rows = {}
    for tid, (name, vol, invol, cpu) in after.items():
        _, vol0, invol0, cpu0 = before.get(tid, (name, 0, 0, 0.0))
        if name == "Brandel":
            name = f"Brandel/{tid}"
        r = rows.setdefault(name, [0, 0, 0, 0.0])
        r[0] += 1
        r[1] += vol - vol0
        r[2] += invol - invol0
        r[3] += cpu - cpu0
    total = sum(r[1] + r[2] for r in rows.values())
    print(f"switches   {total / wall:.0f} a second; by thread: wake-ups/s, preempted/s, CPU ms per epoch")
    for name, (n, vol, invol, cpu) in sorted(rows.items(), key=lambda kv: (-kv[1][3], -(kv[1][1] + kv[1][2]))):
        if vol + invol >= wall or cpu > 0:
            print(f"  {name:18s} x{n:<2d} {vol / wall:7.1f} {invol / wall:7.1f} {1000 * cpu / (wall * epochs_per_s):8.3f}")


def measure(pid, seconds):
    start, t0 = stat(pid), time.monotonic()
    peak_rss, peak_threads = start["rss"], start["threads"]
    while time.monotonic() - t0 < seconds:
        time.sleep(1)
        s = stat(pid)
        peak_rss, peak_threads = max(peak_rss, s["rss"]), max(peak_threads, s["threads"])
    end, t1 = stat(pid), time.monotonic()
    return {"cpu": end["cpu"] - start["cpu"], "wall": t1 - t0, "rss": peak_rss, "threads": peak_threads}


class Terminal:
    """A TOLK terminal over TCP that logs in, asks for messages and reads everything (with
    stream=False it waits for start(), so that ask() can read answers first)."""

    def __init__(self, port, password, commands, stream=True, on_data=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.received = 0
        self.on_data = on_data  # called with each read of the stream
        self.buf = b""
        self._wait(b"Login:")
        self.sock.sendall(b"\r\n")
        self._wait(b"Password:")
        self.sock.sendall(password.encode() + b"\r\n")
        time.sleep(0.5)
        for c in commands:
            self.sock.sendall(c.encode() + b"\r\n")
        self.stop = False
        self.thread = None
        if stream:
            self.start()

    def ask(self, command, until):
        """Sends a command and returns what came up to and including `until`."""
        self.sock.sendall(command.encode() + b"\r\n")
        self._wait(until)
        end = self.buf.index(until) + len(until)
        answer, self.buf = self.buf[:end], self.buf[end:]
        return answer

    def start(self):
        self.sock.settimeout(1)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _wait(self, token):
        deadline = time.monotonic() + 30
        while token not in self.buf:
            if time.monotonic() > deadline:
                raise RuntimeError(f"terminal: no {token!r} (got {self.buf[-200:]!r})")
            self.buf += self.sock.recv(4096)

    def _read(self):
        while not self.stop:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            self.received += len(data)
            if self.on_data:
                self.on_data(data)

    def close(self):
        self.stop = True
        if self.thread:
            self.thread.join(timeout=5)
        self.sock.close()


def report(name, m, epochs_per_s):
    epochs = m["wall"] * epochs_per_s
    print(f"{name:10s} cpu {m['cpu']:.2f} s in {m['wall']:.0f} s: {100 * m['cpu'] / m['wall']:.2f} % of a core, "
          f"{1000 * m['cpu'] / epochs:.3f} ms per epoch, rss {m['rss'] / 1048576:.1f} MiB, "
          f"threads {m['threads']}")


def record(pid, file, seconds):
    if not file:
        return None
    # Call graphs unwound from the stack copies (DWARF, .eh_frame): the release build keeps no frame
    # pointers, and needs no debug information for this.
    return subprocess.Popen(["perf", "record", "-F", "2000", "--call-graph", "dwarf,16384", "-p", str(pid), "-o", file,
                             "--", "sleep", str(seconds)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def require_log(root, name):
    """Stops the script unless the module replays the 42-s log: without the shared data beside the
    project run.sh falls back to the built-in scenario, whose few satellites would make every figure
    far too low."""
    with open(os.path.join(root, "root", "tmp", "gnss-module-sim.log")) as f:
        source = next((line.strip() for line in f if "source " in line), "")
    print(f"{name}: {source or 'the module named no source'}")
    if "sbf_mosaic_2020-09-18_all-streams_42s.sbf" not in source:
        sys.exit(f"{name}: the module does not replay the 42-s log; set ZEK_SHARED_DATA to the shared "
                 "data folder (run.sh looks beside the project by default)")


def rtcm3_terminal(port, password, who):
    """A TCP terminal switched to RTCM 3 input (the script ends when the receiver refuses)."""
    line = Terminal(port, password, [], stream=False)
    # The tagged reply holds the tag; RE says the terminal now takes RTCM 3.
    answer = line.ask("%r3%set,/par/cur/term/imode,rtcm3", b"%r3%")
    line.sock.settimeout(1)
    try:
        answer += line.sock.recv(4096)
    except socket.timeout:
        pass
    if b"RE" not in answer:
        line.close()
        sys.exit(f"{who}: the terminal did not take RTCM 3 input: {answer!r}")
    return line


def start_run(build, root, pace, corr_rate, run_out=None, extra_env=None):
    """./run.sh on the build (no rebuild) in `root`, every port a free one unless the environment names
    it, the module replaying the 42-s log at `pace`; returns the run, the ports, the TCP terminals'
    password and run.sh's output. `extra_env` comes last (another log, a port of the caller's)."""
    names = ["TCP", "SHELL", "LOOP", "MODULE", "CORRECTIONS", "NTRIP_FWD", "BT_REMOTE", "DTP", "ORVELLE", "REDIS"]
    ports = dict(zip(names, free_ports(len(names))))
    # Ports the caller's environment names (ZEK_RUN_<NAME>_PORT, as for run.sh) are kept.
    ports.update({n: int(os.environ[f"ZEK_RUN_{n}_PORT"]) for n in names if os.environ.get(f"ZEK_RUN_{n}_PORT")})
    password = "bench" + str(os.getpid())
    env = dict(os.environ, ZEK_RUN_NO_BUILD="1", ZEK_RUN_BUILD_DIR=build, ZEK_RUN_ROOT=root + "/root",
               ZEK_TCP_PASSWORD=password, ZEK_RUN_PACE=str(pace), ZEK_RUN_CORR_RATE=str(corr_rate))
    for n, p in ports.items():
        env[f"ZEK_RUN_{n}_PORT"] = str(p)
    env.update(extra_env or {})
    for n in ports:
        ports[n] = int(env[f"ZEK_RUN_{n}_PORT"])
    out = open(run_out or os.path.join(root, "run.out"), "w+")
    run = subprocess.Popen([os.path.join(HERE, "run.sh")], cwd=HERE, env=env, stdout=out, stderr=subprocess.STDOUT,
                           start_new_session=True)
    return run, ports, password, out


def await_brandel(run, out, seconds, who):
    """Brandel's pid once run.sh says it runs; ends the script when run.sh does not get there."""
    deadline = time.monotonic() + seconds
    while True:
        if run.poll() is not None or time.monotonic() > deadline:
            out.seek(0)
            sys.exit(f"{who}: run.sh did not bring Brandel up:\n" + out.read()[-3000:])
        time.sleep(0.5)
        out.seek(0)
        m = re.search(r"Brandel is running \(pid (\d+)\)", out.read())
        if m:
            return int(m.group(1))


def stop_run(run, pid, terminals, patience=60):
    """Stops the whole stack through run.sh, as Ctrl-C does: run.sh starts a Brandel that ends
    again, so Brandel is never stopped on its own here. `pid` is Brandel's, for the callers' own use."""
    for t in terminals:
        t.close()
    if run.poll() is None:
        try:
            run.send_signal(signal.SIGTERM)
            run.wait(timeout=patience)
        except subprocess.TimeoutExpired:
            # run.sh leads its own group (start_new_session): take whatever is left with it.
            try:
                os.killpg(run.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            run.wait(timeout=60)


# What each of the two streaming terminals asks for.
STREAMING = ["em,/cur/term,rvs/PV:0.05", "em,/cur/term,nmea/GGA:0.05", "em,/cur/term,/msg/rtcm3/1077"]


def run_args(ap):
    """The options of a measured run that the scripts here share."""
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--pace", type=float, default=20)
    ap.add_argument("--corr-rate", type=int, default=40000)
    ap.add_argument("--settle", type=float, default=20, help="seconds after the start before measuring")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    run_args(ap)
    ap.add_argument("--perf", metavar="FILE",
                    help="also record a call-graph profile of the streaming run (perf; its cost shows in the figures)")
    ap.add_argument("--perf-idle", metavar="FILE", help="the same for the idle run")
    ap.add_argument("--switches", action="store_true",
                    help="also print the idle and the streaming run's context switches a second and CPU by thread")
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="live-path-")
    run, ports, password, out = start_run(args.build, root, args.pace, args.corr_rate)
    terminals = []
    pid = None
    try:
        pid = await_brandel(run, out, 180, "live-path")
        print(f"live-path: Brandel pid {pid}, root {root}, pace {args.pace}, corrections {args.corr_rate} B/s")
        require_log(root, "live-path")
        time.sleep(args.settle)
        perf = record(pid, args.perf_idle, args.seconds)
        before = switches(pid) if args.switches else None
        idle = measure(pid, args.seconds)
        after = switches(pid) if args.switches else None
        if perf:
            perf.wait()
        report("idle", idle, args.pace)
        if before is not None:
            report_switches(before, after, idle["wall"], args.pace)
        terminals = [Terminal(ports["TCP"], password, STREAMING) for _ in range(2)]
        time.sleep(5)
        perf = record(pid, args.perf, args.seconds)
        before = switches(pid) if args.switches else None
        streaming = measure(pid, args.seconds)
        after = switches(pid) if args.switches else None
        if perf:
            perf.wait()
        report("streaming", streaming, args.pace)
        if before is not None:
            report_switches(before, after, streaming["wall"], args.pace)
        for i, t in enumerate(terminals):
            print(f"live-path: terminal {i + 1} received {t.received} bytes")
            if t.received == 0:
                print("live-path: a terminal received nothing; the figures are not of the streaming path")
    finally:
        stop_run(run, pid, terminals)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
