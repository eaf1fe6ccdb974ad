#!/usr/bin/env python3
"""A busy module link through run.sh's stack, with the health monitor polling at its default: five
terminals at once with one command 10 s late, a module that trickles or floods bytes without a line
end, and `late` on every command, `lif` included.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, the module simulator's
control port open and the module link's and health monitor's loggers at debug level (so Brandel.log
shows each command sent and each poll skipped on a busy link). Five terminals ask prints that each
send one module command, over and over: the loopback terminal, three TCP terminals and the web's
terminal route. Logger a records PV, and the SBF logger runs as shipped: their files are counted
before and after each round (a restart would start new ones). The rounds:

- `late 10000 gem` (one print of it on the loopback terminal): every terminal answered meanwhile,
  each print within the documented 1.1 s (the turn, then the command's own 550 ms) plus --margin;
- `late 0-400`, fresh, on every command (lif's included, each within its wait): no restart;
- `junk 100 300 gem` (a byte every 0.3 s without a line end, 30 s) and `junk 100000000 gem` (100 MB
  at once), each first with one print of gem, then one print a second (Brandel's resident size
  before, at its peak meanwhile and after), then with the five terminals printing: each print answered within its bound,
  and a print of gem answered from its own reply after (the link back);
- last, `late 12000` on every command while the terminals print, then they stop: the polls skipped
  on the busy link, and the restart at the first poll whose own lif went out on a free link.

Every check prints what it saw and the script ends non-zero when one failed. Run it from the
project folder:

    scripts/bench/late-link.py [--build build/release] [--margin 0.3] [--rounds gem,every,trickle,flood,lif]
"""

import argparse
import importlib.util
import os
import re
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


health = load("late_health", "scripts/bench/late-health.py")
td = load("table_and_doors", "tests/scripts/table-and-doors.py")
live, late = health.live, health.late

PRINTS = health.PRINTS
BOUND = 1.1  # docs/receiver.md: a print's wait behind a slow command, its own included
failures = []


def check(ok, line):
    print(f"late-link: {'ok' if ok else 'FAIL'}: {line}", flush=True)
    if not ok:
        failures.append(line)


class Asker:
    """One terminal asking prints in a thread of its own; every answer's wait and status."""

    def __init__(self, name, terminal):
        self.name, self.terminal = name, terminal
        self.waits, self.errors, self.broken, self.first = [], 0, None, None

    def run(self, end, first=None, pause=0.0):
        k = 0
        try:
            if first:
                t0 = time.monotonic()
                self.first = self.terminal.ask(first)[-1][:2], time.monotonic() - t0
            while time.monotonic() < end:
                k += 1
                t0 = time.monotonic()
                status, _, _ = self.terminal.ask(PRINTS[k % len(PRINTS)])[-1]
                self.waits.append((t0, time.monotonic() - t0))
                self.errors += status != "RE"
                time.sleep(pause)
        except (SystemExit, OSError) as e:
            self.broken = str(e)


def ask_all(askers, seconds, first=None):
    """The terminals print for `seconds`, the first of them asking `first` before."""
    end = time.monotonic() + seconds
    for a in askers:
        a.waits, a.errors, a.first = [], 0, None
    threads = [threading.Thread(target=a.run, args=(end, first if i == 0 else None)) for i, a in enumerate(askers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def report_askers(askers, margin, since, until):
    """Each terminal answered in [since, until] (monotonic), none past the bound."""
    for a in askers:
        inside = [w for t0, w in a.waits if since <= t0 <= until]
        longest = max((w for _, w in a.waits), default=0)
        check(a.broken is None and inside and longest <= BOUND + margin,
              f"  {a.name}: {len(a.waits)} prints ({a.errors} errors), {len(inside)} asked while it lasted, "
              f"longest {longest:.2f} s{'; ' + a.broken if a.broken else ''}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--margin", type=float, default=0.3, help="seconds over the bound a terminal's own path may add")
    ap.add_argument("--rounds", default="gem,every,trickle,flood,lif", help="the rounds to run, in their order")
    args = ap.parse_args()
    rounds = args.rounds.split(",")

    work = tempfile.mkdtemp(prefix="late-link-")
    # nginx's workers reach calder's sockets through the root.
    os.chmod(work, 0o711)
    root = os.path.join(work, "root")
    config = os.path.join(root, "home", "root", "config")
    os.makedirs(config)
    with open(os.path.join(HERE, "AppFw", "etc", "Brandel", "DefAppFwConfig.xml")) as f:
        app = f.read()
    for name in ("MosaicController_subsystem_level", "MosaicHealthSubsystem_level"):
        app = re.sub(rf"<{name}>\d+<", f"<{name}>7<", app)
    with open(os.path.join(config, "AppFwConfig.xml"), "w") as f:
        f.write(app)
    control_port = live.free_ports(1)[0]
    web_ports = live.web_ports()
    run, ports, password, out = live.start_run(args.build, work, 1, 2000,
                                               extra_env=dict(web_ports, ZEK_RUN_MODULE_CONTROL_PORT=str(control_port)))
    log = os.path.join(root, "tmp", "Brandel.log")
    pid = None
    terminals = []

    def control(line):
        answer = late.control(control_port, line)
        check(answer == "OK", f"{line}: {answer}")

    def log_text():
        with open(log, "rb") as f:
            return f.read().decode(errors="replace")

    try:
        pid = live.await_brandel(run, out, 300, "late-link")
        print(f"late-link: Brandel pid {pid}, root {root}", flush=True)
        base = f"http://127.0.0.1:{web_ports['ZEK_RUN_WEB_PORT']}/api/v2"
        jar = os.path.join(work, "jar")
        deadline = time.monotonic() + 120
        while subprocess.run(["curl", "-s", "-m", "5", f"{base}/openparams/config/connectionstatus"],
                             capture_output=True, text=True).stdout != '"Connected"':
            if time.monotonic() > deadline:
                raise SystemExit("late-link: calder's link to the receiver is not up")
            time.sleep(0.5)
        subprocess.run(["bash", "-c", f". {HERE}/scripts/bench/bench-login.sh"], check=True,
                       env=dict(os.environ, root=root, base=base, jar=jar, new_password="late-link-1"))
        loop = td.Terminal(ports["LOOP"])
        terminals = [loop] + [td.Terminal(ports["TCP"], password) for _ in range(3)]
        askers = [Asker("loopback", loop)] + [Asker(f"TCP {i + 1}", t) for i, t in enumerate(terminals[1:])]
        askers.append(Asker("web", td.Web(base, jar)))
        for command in ("create,/msg/def/rvs/PV", "em,/cur/file/a,/msg/def:1"):
            loop.ask(command)
        time.sleep(3)
        files_at_start = health.logger_files(root)
        print(f"late-link: logger files {files_at_start}", flush=True)
        reboots_at_start = log_text().count("REBOOT DETECTED")

        def same_pid_and_files(what):
            files = health.logger_files(root)
            reboots = log_text().count("REBOOT DETECTED") - reboots_at_start
            check(health.alive(pid) and reboots == 0 and files == files_at_start,
                  f"{what}: pid {pid} {'runs' if health.alive(pid) else 'is gone'}, REBOOT DETECTED {reboots}, "
                  f"logger files {files}")

        if "gem" in rounds:
            # Five terminals at once, gem 10 s late: the loopback terminal asks gem first.
            control("late 10000 gem")
            start = time.monotonic()
            ask_all(askers, 25, first="print,/par/pos/elm")
            control("late 0")
            (status, body), waited = askers[0].first
            check(waited <= BOUND + args.margin, f"late 10000 gem: gem's print answered {status} {body!r} after {waited:.2f} s")
            print("late-link: late 10000 gem: the five terminals printing meanwhile (25 s):", flush=True)
            report_askers(askers, args.margin, start + 0.5, start + 10)
            same_pid_and_files("late 10000 gem")

        if "every" in rounds:
            # Every command late, lif's included, each within its wait.
            control("late 0-400")
            ask_all(askers, 30)
            control("late 0")
            print("late-link: late 0-400 on every command, 30 s:", flush=True)
            report_askers(askers, args.margin, 0, time.monotonic())
            same_pid_and_files("late 0-400")

        # A trickle and a flood without a line end in gem's reply: first with gem's print and then
        # one print a second on the loopback terminal (the resident size before, at its peak while
        # the bytes come, and after), then again while the five terminals print. Brandel reads a
        # reply still owed only while a command waits, and the simulator drops a connection that
        # takes nothing for 2 s: with no command at all the flood would end the module's link.
        for spec, seconds in [r for r in (("100 300", 35), ("100000000", 20))
                              if ("trickle" if r[1] == 35 else "flood") in rounds]:
            time.sleep(3)
            before = peak = live.resident_kib(pid)
            control(f"junk {spec} gem")
            start = time.monotonic()
            askers[0].waits, askers[0].errors = [], 0
            alone = threading.Thread(target=askers[0].run, args=(start + seconds, "print,/par/pos/elm", 1.0))
            alone.start()
            while time.monotonic() < start + seconds:
                peak = max(peak, live.resident_kib(pid))
                time.sleep(0.1)
            alone.join()
            after = live.resident_kib(pid)
            (status, body), waited = askers[0].first
            longest = max((w for _, w in askers[0].waits), default=0)
            check(waited <= BOUND + args.margin and longest <= BOUND + args.margin,
                  f"junk {spec} gem: gem's print answered {status} {body!r} after {waited:.2f} s, then "
                  f"{len(askers[0].waits)} prints one a second ({askers[0].errors} errors), longest {longest:.2f} s")
            check(after - before <= 2048, f"junk {spec} gem: resident {before} kB before, at most {peak} kB "
                                          f"meanwhile, {after} kB {seconds} s after ({after - before:+d} kB)")
            control(f"junk {spec} gem")
            start = time.monotonic()
            ask_all(askers, seconds, first="print,/par/pos/elm")
            (status, body), waited = askers[0].first
            check(waited <= BOUND + args.margin, f"junk {spec} gem: with the five terminals printing gem's print "
                                                 f"answered {status} {body!r} after {waited:.2f} s; the terminals:")
            report_askers(askers, args.margin, start + 0.5, start + seconds)
            time.sleep(5)
            status, body, _ = loop.ask("print,/par/pos/elm")[-1]
            check(status == "RE", f"junk {spec} gem: then gem's print answered {status} {body!r} (the link back)")
            same_pid_and_files(f"junk {spec} gem")

        if "lif" in rounds:
            # Every command 12 s late, lif's included: while replies are owed (the terminals' commands,
            # sent behind each other and answered in order, then until lateReplyLimitMs) the polls are
            # skipped; the first poll on a free link sends lif, which is late too, and misses.
            at = len(log_text())
            control("late 12000")
            ask_all(askers, 20)
            stopped = time.monotonic()
            deadline = stopped + 240
            while time.monotonic() < deadline and "REBOOT DETECTED" not in log_text()[at:]:
                time.sleep(0.5)
            waited = time.monotonic() - stopped
            control("late 0")
            text = log_text()[at:]
            restart = text.find("REBOOT DETECTED")
            before_restart = text[:restart] if restart >= 0 else text
            skipped = before_restart.count("Module link busy: health query skipped")
            failed = before_restart.count("Call to Mosaic Failed")
            on_busy = re.findall(r"Still no reply for [^;\n]*; sending lif", before_restart)
            forgotten = before_restart.count("no longer waiting for it")
            print(f"late-link: late 12000 on every command: {sum(len(a.waits) for a in askers)} prints in 20 s, then "
                  f"{skipped} polls skipped on the busy link, {forgotten} owed replies given up, "
                  f"{'a restart ' + format(waited, '.0f') + ' s after the prints stopped' if restart >= 0 else 'no restart in 240 s'}",
                  flush=True)
            check(restart >= 0 and failed >= 1 and not on_busy,
                  f"late 12000: the restart came at a poll whose own lif missed ({failed} failed queries), "
                  f"never sent behind an owed reply ({on_busy or 'none'})")
    finally:
        live.stop_run(run, pid, terminals)
    if failures:
        raise SystemExit(f"late-link: {len(failures)} checks failed")


if __name__ == "__main__":
    main()
