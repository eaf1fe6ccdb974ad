#!/usr/bin/env python3
"""One module command answered late, with the health monitor polling at its default: does Brandel
keep its pid, and how long does a print wait meanwhile?

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/late-replies.py
does, with the module simulator's control port open and the shipped health poll (10 s). For each
lateness of --late (ms, or MIN-MAX drawn by the simulator), it has the simulator hold back the replies of one command (`late N gem`),
asks one print of that command on a TCP terminal, then keeps --terminals terminals printing other
module values until the late reply has come and two polls have passed, and reports Brandel's pid,
every "REBOOT DETECTED" in Brandel.log, the files of the SBF logger and of logger a (started on
PV: a restart would start new ones) and the longest wait of a print. Last, `late 60000 lif`
alone: the monitor's own query misses on a free link, and Brandel restarts at that poll. Run it
from the project folder:

    scripts/bench/late-health.py [--late 9000,12000,20000,30000,60000,0-60000] [--terminals 3]
"""

import argparse
import importlib.util
import os
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("late_replies", os.path.join(HERE, "scripts", "bench", "late-replies.py"))
late = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(late)
live = late.live

# Prints that each send the module one command of their own (gem's is the late one).
PRINTS = ["print,/par/ajm/wb", "print,/par/raw/corr/ca/code", "print,/par/cmr/base/stid"]


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def logger_files(root):
    """The files of logger a and of the SBF logger, each folder's names in order."""
    log = os.path.join(root, "home", "root", "log")
    return {name: sorted(os.listdir(os.path.join(log, folder))) if os.path.isdir(os.path.join(log, folder)) else []
            for name, folder in (("a", os.path.join("zek", "a")), ("sbf", os.path.join("internal", "sbf")))}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--late", default="9000,12000,20000,30000,60000")
    ap.add_argument("--terminals", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    import tempfile
    root = tempfile.mkdtemp(prefix="late-health-")
    control_port = live.free_ports(1)[0]
    run, ports, password, out = live.start_run(args.build, root, 1, 2000,
                                               extra_env=dict(live.web_ports(), ZEK_RUN_MODULE_CONTROL_PORT=str(control_port)))
    terminals = []
    pid = None
    log = os.path.join(root, "root", "tmp", "Brandel.log")
    try:
        pid = live.await_brandel(run, out, 300, "late-health")
        print(f"late-health: Brandel pid {pid}, root {root}", flush=True)
        time.sleep(5)
        for _ in range(args.terminals):
            t = live.Terminal(ports["TCP"], password, [], stream=False)
            t.sock.settimeout(120)
            terminals.append(t)
        for command in ("create,/msg/def/rvs/PV", "em,/cur/file/a,/msg/def:1"):
            terminals[0].ask(f"%l%{command}", b"%l%")
        time.sleep(3)
        files_at_start = logger_files(os.path.join(root, "root"))
        reboots_at_start = open(log, "rb").read().count(b"REBOOT DETECTED")
        n = 0
        # A lateness is N or MIN-MAX (the simulator draws one per reply); the wait is for the longest.
        for spec in args.late.split(","):
            ms = int(spec.split("-")[-1])
            print(f"late-health: late {spec} gem: {late.control(control_port, f'late {spec} gem')}", flush=True)
            n += 1
            start = time.monotonic()
            tag = f"%g{n}%"
            answer = terminals[0].ask(tag + "print,/par/pos/elm", tag.encode())
            first = time.monotonic() - start
            waits = []
            end = start + ms / 1000 + 25

            def keep_asking(i, t):
                k = 0
                while time.monotonic() < end:
                    k += 1
                    tg = f"%t{i}x{k}%"
                    t0 = time.monotonic()
                    t.ask(tg + PRINTS[k % len(PRINTS)], tg.encode())
                    waits.append(time.monotonic() - t0)

            threads = [threading.Thread(target=keep_asking, args=(i, t)) for i, t in enumerate(terminals)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            late.control(control_port, "late 0")
            reboots = open(log, "rb").read().count(b"REBOOT DETECTED") - reboots_at_start
            print(f"late-health: late {spec}: gem's print answered after {first:.2f} s, {len(waits)} prints beside, "
                  f"longest {max(waits):.2f} s; pid {pid} {'runs' if alive(pid) else 'is gone'}, "
                  f"REBOOT DETECTED {reboots}, logger files "
                  f"{'as before' if logger_files(os.path.join(root, 'root')) == files_at_start else logger_files(os.path.join(root, 'root'))}",
                  flush=True)
        print(f"late-health: late 60000 lif: {late.control(control_port, 'late 60000 lif')}", flush=True)
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and open(log, "rb").read().count(b"REBOOT DETECTED") == reboots_at_start:
            time.sleep(0.5)
        late.control(control_port, "late 0")
        reboots = open(log, "rb").read().count(b"REBOOT DETECTED") - reboots_at_start
        print(f"late-health: late 60000 lif: REBOOT DETECTED {reboots} within 40 s", flush=True)
    finally:
        live.stop_run(run, pid, terminals)


if __name__ == "__main__":
    main()
