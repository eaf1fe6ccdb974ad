#!/usr/bin/env python3
"""Brandel with something in the place of a file it writes, through ./run.sh's stack.

Starts ./run.sh (release build, no rebuild) in a scratch root with ports of its own and waits for
Brandel. Then, for each file Brandel writes at its start or in a save and each thing that can stand
in its place (a FIFO, a link to a FIFO, a folder, a link to a file outside the root, a link to a
device node made inside the root with mknod), once with Brandel stopped and once while it runs:

  stopped: holds run.sh's monitor (SIGSTOP), ends Brandel with a TERM (the seconds it took), puts
           every file back as the first start left it, puts the thing in place and lets run.sh
           start Brandel again;
  running: puts the thing in place while Brandel runs, asks a set (so that a save meets it),
           and KILLs Brandel; run.sh starts it again.

For each case it prints the seconds from the new start until every door answers (a command on the
TCP terminal after its login and on the loopback terminal, the debug shell, the transfer server's
accept), the seconds from a set on the TCP terminal until TolkConfig.xml holds the value and parses
whole, whether what the link leads to is as it was (bytes, mode, mtime), and whether the thing was
set aside with its line in Brandel.log (and stands at <name>.damaged). At the end, with a FIFO at
TolkConfig.xml.new and the settings folder made immutable (chattr +i) so that no save can be made,
a set and a TERM: the seconds Brandel took to end (run.sh's stop wait is 10 s). The host's
/dev/zero and /dev/null modes are read before and after; a change ends the script with status 1.

    scripts/bench/written-files.py [--port-base 61000] [--build build/release] [--only NAME]
        [--mode stopped|running] [--limit 30]

--only runs the cases whose file name holds NAME, --mode only that half. Exit status 1 when a case
misses any bound (doors within --limit s, the set saved within 40 s, the target unchanged, the line).
"""

import argparse
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "scripts", "bench", file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


live = load("live_path", "live-path.py")
sf = load("start_files", "start-files.py")

# What Brandel writes at its start or in a save (strace of a start, a set, a log rotation and a
# factory reset; docs/receiver.md lists them with their bounds), under the root.
FILES = [
    "home/root/config/TolkConfig.xml.new",
    "home/root/config/TolkConfig_bckp.xml.new",
    "home/root/config/TolkConfig_bckp.xml",
    "home/root/config/TolkConfig.xml",
    "home/root/config/VeriposNvRam.bin.new",
    "home/root/config/VeriposNvRam.bin",
    "home/root/config/wlan.conf.tmp",
    "home/root/config/wlan.conf",
    "home/root/log/spi_log.log",
    "home/root/log/configInitlog.log",
    "var/lib/spc/parameters.tmp",
    "var/lib/spc/parameters.lock",
    "var/lib/spc/parameters",
]
# The files put back before a stopped case, as the first start left them.
KEPT = sorted({f for f in FILES if not f.endswith((".new", ".tmp", ".lock"))})
KINDS = ["fifo", "link-to-fifo", "folder", "link-outside", "link-to-node"]
VICTIM = "the victim's own bytes\n"


def put(root, outside, path, kind):
    """Puts the thing in place; the file a link leads to (to check afterwards), or None."""
    sf.remove(path)
    sf.remove(path + ".damaged")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind in ("fifo", "link-to-fifo", "folder"):
        sf.put(path, kind, root)
        return None
    if kind == "link-outside":
        target = os.path.join(outside, "victim.txt")
        with open(target, "w") as f:
            f.write(VICTIM)
        os.chmod(target, 0o644)
    else:
        target = os.path.join(root, sf.ROOT_NODE)
    os.symlink(target, path)
    return target


def snapshot(target):
    if target is None:
        return None
    st = os.stat(target)
    data = None
    if os.path.isfile(target):
        with open(target, "rb") as f:
            data = f.read()
    return (st.st_mode, st.st_mtime_ns, data)


def saved(tolk, value):
    """Whether the settings file is a whole document holding the value."""
    try:
        if os.path.islink(tolk) or not os.path.isfile(tolk):
            return False
        with open(tolk, "rb") as f:
            doc = ET.fromstring(f.read())
        node = doc.find("par/com/c/id")
        return node is not None and node.text == value
    except (OSError, ET.ParseError):
        return False


def ask_set(port, password, value):
    t = live.Terminal(port, password, [], stream=False)
    try:
        return t.ask(f"%s%set,/par/com/c/id,{value}", b"%s%").decode(errors="replace")[-40:]
    finally:
        t.close()


def doors_answer(ports, password, pid, limit):
    """Seconds until every door answers, or the doors that did not within limit."""
    t0 = time.monotonic()
    doors = {"tcp": False, "loop": False, "shell": False, "dtp": False}
    while not all(doors.values()) and time.monotonic() - t0 < limit and sf.state(pid) not in ("Z", "gone"):
        doors["dtp"] = doors["dtp"] or sf.accepts(ports["DTP"])
        doors["loop"] = doors["loop"] or sf.answers(ports["LOOP"], b"%m%print,/par/rcv/model\r\n", b"%m%")
        doors["shell"] = doors["shell"] or sf.answers(ports["SHELL"], b"dl lstlg\nquit\n", b"MainController")
        doors["tcp"] = doors["tcp"] or sf.tcp_answers(ports["TCP"], password)
        if not all(doors.values()):
            time.sleep(0.2)
    if all(doors.values()):
        return time.monotonic() - t0, ""
    return None, ",".join(d for d, ok in doors.items() if not ok)


def wait_gone(pid, limit):
    """Seconds until pid ended (a zombie counts), or None."""
    t0 = time.monotonic()
    while sf.state(pid) not in ("Z", "gone"):
        if time.monotonic() - t0 > limit:
            return None
        time.sleep(0.02)
    return time.monotonic() - t0


def wait_new_brandel(root, old, limit=120):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            pid = sf.brandel_pid(root)
        except (OSError, IndexError):
            pid = old
        if pid != old:
            return pid
        time.sleep(0.05)
    sys.exit("written-files: run.sh did not start Brandel again")


def log_since(log, offset):
    with open(log, errors="replace") as f:
        f.seek(offset)
        return f.read()


def main():
    # A TERM ends the run as Ctrl-C does: the stack it started is stopped on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port-base", type=int, default=61000, help="above the ephemeral range and the tests' ports")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--only", default="")
    ap.add_argument("--mode", choices=["stopped", "running", ""], default="")
    ap.add_argument("--limit", type=float, default=30, help="seconds for every door after a start")
    args = ap.parse_args()

    env = sf.port_env(args.port_base)
    env["ZEK_RUN_SERIALD_SOCKET"] = f"@/written-files-{os.getpid()}/seriald/server"
    os.environ.update({k: v for k, v in env.items() if k.endswith("_PORT")})
    devices = sf.host_devices()
    for attempt in range(5):
        scratch = tempfile.mkdtemp(prefix="written-files-", dir=os.path.join(HERE, "scratch")
                                   if os.path.isdir(os.path.join(HERE, "scratch")) else None)
        os.chmod(scratch, 0o711)
        run, ports, password, out = live.start_run(args.build, scratch, 1, 2000, extra_env=env)
        while run.poll() is None:
            out.seek(0)
            if "Brandel is running" in out.read():
                break
            time.sleep(0.5)
        if run.poll() is None:
            break
        # A port of the stack taken as the source port of another program's connection: again.
        out.seek(0)
        print(f"written-files: the stack did not come up ({out.read().strip().splitlines()[-2:]}); again",
              flush=True)
        time.sleep(10)
    outside = os.path.join(scratch, "outside")
    os.makedirs(outside)
    root = os.path.join(scratch, "root")
    log = os.path.join(root, "tmp", "Brandel.log")
    tolk = os.path.join(root, "home/root/config/TolkConfig.xml")
    config = os.path.dirname(tolk)
    modes = [args.mode] if args.mode else ["stopped", "running"]
    cases = [(m, f, k) for m in modes for f in FILES for k in KINDS if args.only in f]
    missed = 0
    terms = []
    try:
        live.await_brandel(run, out, 300, "written-files")
        node = sf.make_root_node(root)
        if node is None:
            print("written-files: no device node can be made in the root: the link-to-node cases are left out")
            cases = [c for c in cases if c[2] != "link-to-node"]
        node_mode = os.stat(node).st_mode if node else None
        # Past a flush, so that the backups and the NV image stand as a board in use has them.
        time.sleep(12)
        kept = os.path.join(scratch, "kept")
        for f in KEPT:
            src = os.path.join(root, f)
            if os.path.isfile(src):
                os.makedirs(os.path.dirname(os.path.join(kept, f)), exist_ok=True)
                shutil.copy2(src, os.path.join(kept, f))
        print(f"{'mode':8s} {'file':38s} {'in its place':13s} {'doors':>7s} {'saved':>7s} {'target':>9s}  set aside",
              flush=True)
        n = 0
        queue = [(c, 0) for c in cases]
        taken = 0
        while queue:
            (mode, f, kind), tries = queue.pop(0)
            n += 1
            path = os.path.join(root, f)
            value = f"w{os.getpid()}x{n}"
            old = sf.brandel_pid(root)
            if mode == "stopped":
                os.kill(run.pid, signal.SIGSTOP)
                os.kill(old, signal.SIGTERM)
                took = wait_gone(old, 60)
                terms.append(took if took is not None else float("inf"))
                for g in FILES:
                    p = os.path.join(root, g)
                    sf.remove(p)
                    sf.remove(p + ".damaged")
                    sf.remove(p + ".fifo")
                    if os.path.isfile(os.path.join(kept, g)):
                        shutil.copy2(os.path.join(kept, g), p)
                log_start = os.path.getsize(log)
                target = put(root, outside, path, kind)
                before = snapshot(target)
                os.kill(run.pid, signal.SIGCONT)
            else:
                log_start = os.path.getsize(log)
                target = put(root, outside, path, kind)
                before = snapshot(target)
                try:
                    ask_set(ports["TCP"], password, value + "r")
                except (OSError, RuntimeError):
                    pass
                time.sleep(2)
                os.kill(old, signal.SIGKILL)
            pid = wait_new_brandel(root, old)
            answered, not_answered = doors_answer(ports, password, pid, args.limit)
            took_save = None
            if answered is not None:
                try:
                    ask_set(ports["TCP"], password, value)
                    t0 = time.monotonic()
                    while time.monotonic() - t0 < 40 and not saved(tolk, value):
                        time.sleep(0.2)
                    if saved(tolk, value):
                        took_save = time.monotonic() - t0
                except (OSError, RuntimeError):
                    pass
            same = before == snapshot(target) if target else None
            text = log_since(log, log_start)
            # A door's port taken meanwhile as the source port of another program's connection
            # (it lies in the machine's ephemeral range): no measure of the receiver; once again.
            if answered is None and "Address already in use" in text and tries < 2:
                print(f"{mode:8s} {f:38s} {kind:13s} a door's port was taken by another program; again",
                      flush=True)
                taken += 1
                queue.insert(0, ((mode, f, kind), tries + 1))
                continue
            said = f"{path} is no regular file: set aside as {path}.damaged" in text and \
                os.path.lexists(path + ".damaged")
            ok = answered is not None and took_save is not None and same is not False and said
            missed += 0 if ok else 1
            doors = f"{answered:6.1f}s" if answered is not None else "not " + not_answered
            save = f"{took_save:6.1f}s" if took_save is not None else "NOT"
            tgt = "-" if same is None else ("same" if same else "CHANGED")
            print(f"{mode:8s} {f:38s} {kind:13s} {doors:>7s} {save:>7s} {tgt:>9s}  {'yes' if said else 'NO'}",
                  flush=True)
            if node and os.stat(node).st_mode != node_mode:
                print(f"written-files: the root's device node changed mode: {oct(node_mode)} -> "
                      f"{oct(os.stat(node).st_mode)}")
                missed += 1

        if taken:
            print(f"written-files: {taken} cases ran again for a door's port taken by another program")
        # No save can be made: a FIFO at the side file and the settings folder immutable.
        pid = sf.brandel_pid(root)
        fifo = tolk + ".new"
        sf.remove(fifo)
        os.mkfifo(fifo, 0o600)
        frozen = subprocess.run(["chattr", "+i", config], capture_output=True).returncode == 0
        try:
            answer = ask_set(ports["TCP"], password, "frozen") if frozen else "-"
            os.kill(run.pid, signal.SIGSTOP)
            os.kill(pid, signal.SIGTERM)
            took = wait_gone(pid, 60)
        finally:
            if frozen:
                subprocess.run(["chattr", "-i", config])
            os.kill(run.pid, signal.SIGCONT)
        if frozen:
            print(f"no save can be made (FIFO at TolkConfig.xml.new, folder immutable): set answered "
                  f"{answer.strip()!r}; TERM ended Brandel in {took:.2f} s" if took is not None else
                  "no save can be made: TERM did NOT end Brandel within 60 s", flush=True)
            missed += 0 if took is not None and took < 10 else 1
        else:
            print("written-files: chattr +i is refused here: the case without a possible save is left out")
        finite = [t for t in terms if t != float("inf")]
        if terms:
            print(f"TERM at each stopped case: {len(finite)} of {len(terms)} ended, slowest "
                  f"{max(finite) if finite else float('nan'):.2f} s", flush=True)
            missed += sum(1 for t in terms if t >= 10)
    finally:
        if run.poll() is None:
            os.kill(run.pid, signal.SIGCONT)
        live.stop_run(run, None, [])
        sf.check_host_devices(devices, "written-files")
    print(f"written-files: {len(cases)} cases, {missed} missed a bound")
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
