#!/usr/bin/env python3
"""A start of a program is said as it went, and a killed updater leaves at most one temporary log,
measured through ./run.sh's stack (release build, no rebuild) in a scratch root with ports of its own.

--kills N (default 800): the root's updater (home/root/application/sbin/quor_update -f <package>,
started as from a shell, as update-orphans.py's "hand" route does) is KILLed early in its run, N
times: even tries at a random delay of 0 to 50 ms, odd tries as soon as its log's temporary
fw_quor_update.log.XXXXXX appears beside home/root/log/fw_quor_update.log (or at 50 ms). Then the
temporaries left beside the log are counted: the bound is at most one.

--pids: the caller in a pids cgroup of the script's own (cgroup v2 at /sys/fs/cgroup, or v1's
pids hierarchy at /sys/fs/cgroup/pids), pids.max set to its task count + K just before each try,
K = 0, 1 (a process, no thread), 2, --tries times each:
  fld       fld,<id>,/log/pkg.itb on the loopback terminal, Brandel in the cgroup: "started" is an
            RE answer; the program is quor_update.
  create    create,/support/techdump on the loopback terminal, Brandel in the cgroup: "started" is
            an RE answer; the program is techdump.sh, and it started a dump when it also wrote its
            name (tmp/techdump.txt made afresh during the try): the answer is that name.
  upload    the web's firmware upload (POST /update, fwInfo, POST uploadfirmware), calder in the
            cgroup: "started" is the 200 of uploadfirmware; the program is quor_update.
  restart   the network restart (POST config/restartNginx), calder in the cgroup: "started" is any
            answer but the one calder gives when it could not start the script (its log's
            "Unable to start '... restart'"); a script that ran and failed (its own children refused)
            still started; the program is nginx-restart.sh.
The terminal's connection is made before the limit is set, so that the try's room is the command's.
A thread of the script reads /proc/<caller>/task/*/children every millisecond or so and notes every
child whose argument words name the program. The package is signed with the root's key, one byte
of its 16 MB application part changed: the updater copies it, hashes it (tens of ms, long enough to
be seen) and refuses it before it stops anything, so that a try costs no update. Each row: tries,
"started" answers, programs seen, mismatches (said started and not seen, or seen and said not),
zombies (children of the caller in state Z once the programs are given 10 s to end). A restart
script that ends (its fork refused) between two looks is counted as seen when the answer holds its
own words ("nginx-restart.sh: ..."). A zombie or a
mismatch misses the bound.

    scripts/bench/detached-starts.py [--port-base 31400] [--build build/release] [--kills 800]
        [--pids] [--tries 100] [--routes fld,create,upload,restart] [--extras 0,1,2]

The serial, USB and Bluetooth terminals take fld and create too; the loopback terminal stands for
them here (the route to the start is the same command). orvelle's firmware page starts fwtool
--upgrade through its own start, not measured here. Exit status 1 when a bound is missed; every
wait is bounded; only this root's processes are signalled, by pid.
"""

import argparse
import importlib.util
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


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "scripts", "bench", file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


uo = load("update_orphans", "update-orphans.py")
live = uo.live

PROGRAMS = {"fld": "quor_update", "create": "techdump.sh", "upload": "quor_update", "restart": "nginx-restart.sh"}
CALLERS = {"fld": "Brandel", "create": "Brandel", "upload": "calder", "restart": "calder"}


def read(path, limit=1 << 16):
    try:
        with open(path, "rb") as f:
            return f.read(limit).decode(errors="replace")
    except OSError:
        return ""


def state(pid):
    text = read(f"/proc/{pid}/stat")
    return text.rsplit(")", 1)[1].split()[0] if ")" in text else "gone"


def children(pid):
    kids = set()
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return kids
    for tid in tasks:
        kids.update(int(w) for w in read(f"/proc/{pid}/task/{tid}/children").split())
    return kids


def pid_of(root, program):
    """The newest pid run.sh noted for the program, when it runs."""
    pids = []
    for line in read(os.path.join(root, "tmp", "run.sh.pids")).splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == program and words[1].isdigit():
            pids.append(int(words[1]))
    return pids[-1] if pids and state(pids[-1]) not in ("Z", "gone") else None


class Watch(threading.Thread):
    """Notes the children of `caller` whose words name `program`, until stopped."""

    def __init__(self, caller, program):
        super().__init__(daemon=True)
        self.caller, self.program = caller, program
        self.seen = set()
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            for kid in children(self.caller):
                if kid in self.seen:
                    continue
                words = uo.words(kid, "cmdline")
                if any(os.path.basename(w) == self.program for w in words[:3]):
                    self.seen.add(kid)
            time.sleep(0.001)


class Group:
    """A pids cgroup of this script's own; the processes put in it go back to the parent at the end."""

    def __init__(self):
        self.path = self.parent = None
        for base in ("/sys/fs/cgroup/pids", "/sys/fs/cgroup"):
            candidate = os.path.join(base, f"detached-starts-{os.getpid()}")
            try:
                os.mkdir(candidate)
            except OSError:
                continue
            if os.path.exists(os.path.join(candidate, "pids.max")):
                self.path, self.parent = candidate, base
                return
            os.rmdir(candidate)

    def write(self, name, value, folder=None):
        with open(os.path.join(folder or self.path, name), "w") as f:
            f.write(f"{value}\n")

    def add(self, pid):
        self.write("cgroup.procs", pid)

    def room(self, extra):
        self.write("pids.max", int(read(os.path.join(self.path, "pids.current")).strip() or 0) + extra)

    def unlimit(self):
        self.write("pids.max", "max")

    def close(self):
        if not self.path:
            return
        self.unlimit()
        for pid in read(os.path.join(self.path, "cgroup.procs")).split():
            try:
                self.write("cgroup.procs", pid, self.parent)
            except OSError:
                pass
        for _ in range(50):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.1)


def refused_package(stack):
    """A package of the root's key, one byte of its application part changed."""
    base = os.path.join(stack.scratch, "base.bin")
    with open(base, "wb") as f:
        f.write(os.urandom(16 << 20))
    path = uo.make_package(stack, [f"base={base}"], "refused.itb")
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0xFF]))
    return path


def hand_env(stack):
    return dict(os.environ, ZEK_ROOT=stack.root, TMPDIR=os.path.join(stack.root, "tmp"),
                PATH=":".join(stack.root + f for f in ("/usr/sbin", "/usr/bin", "/sbin", "/bin")) + ":" +
                os.environ["PATH"])


def kills(stack, package, count):
    """KILLs of the updater early in its run: (line, held)."""
    log = os.path.join(stack.root, "home/root/log/fw_quor_update.log")
    folder, prefix = os.path.dirname(log), os.path.basename(log) + "."
    os.makedirs(folder, exist_ok=True)

    def temporaries():
        return [n for n in os.listdir(folder) if n.startswith(prefix) and re.fullmatch(r"[A-Za-z0-9]{6}",
                                                                                       n[len(prefix):])]

    env = hand_env(stack)
    most, on_sight, lingered = 0, 0, 0
    for n in range(count):
        delay = random.uniform(0, 0.05)
        proc = subprocess.Popen([stack.updater, "-f", package], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        t0 = time.monotonic()
        before = set(temporaries())
        while time.monotonic() - t0 < (0.05 if n % 2 else delay):
            if n % 2 and set(temporaries()) - before:
                on_sight += 1
                break
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            lingered += 1
        most = max(most, len(temporaries()))
    left = temporaries()
    held = len(left) <= 1 and lingered == 0
    return (f"kills: {count} KILLs ({on_sight} as the temporary appeared): {len(left)} temporary log(s) left "
            f"beside {log} (at most {most} after any kill){'; ' + str(lingered) + ' updater(s) outlived 30 s' if lingered else ''}"), held


class Terminal:
    """The loopback terminal, connected before the limit is set."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.settimeout(0.2)
        time.sleep(0.3)

    def ask(self, command, limit=20):
        try:
            self.sock.sendall(b"%t%" + command.encode() + b"\r\n")
        except OSError as e:
            return f"({e})"
        data, end = b"", time.monotonic() + limit
        while time.monotonic() < end:
            at = data.find(b"%t%")
            if at >= 0 and b"\n" in data[at:]:
                break
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError as e:
                return f"({e})"
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace").strip()[-160:]

    def close(self):
        self.sock.close()


def place(stack, package):
    target = os.path.join(stack.logs, "pkg.itb")
    shutil.copyfile(package, target + ".new")
    os.replace(target + ".new", target)


def quiet(stack, caller, program, limit=60):
    """Waits until no child of the caller runs the program (nor this root's updater)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        busy = any(os.path.basename(w) == program for k in children(caller) for w in uo.words(k, "cmdline")[:3])
        if not busy and not stack.processes()[0]:
            return True
        time.sleep(0.05)
    return False


def one(stack, group, route, extra, package, caller, offsets):
    """One try: (said started, answer)."""
    s = stack
    if route in ("fld", "create"):
        if route == "fld":
            place(s, package)
        term = Terminal(s.loop)
        try:
            group.room(extra)
            answer = term.ask(f"fld,{s.id},/log/pkg.itb" if route == "fld" else "create,/support/techdump")
        finally:
            group.unlimit()
            term.close()
        line = next((x.strip() for x in answer.splitlines() if "%t%" in x), answer)
        return line.startswith("RE"), line
    if route == "upload":
        code = s.curl("-o", "/dev/null", "-w", "%{http_code}", "-F", f"file=@{package};filename=pkg.itb",
                      s.web + "/update")
        info = s.curl("-o", "/dev/null", "-w", "%{http_code}", s.base + "/config/fs/fwInfo/pkg.itb")
        if code != "200" or info != "200":
            return False, f"upload {code}, fwInfo {info}"
        group.room(extra)
        try:
            answer = s.curl("-X", "POST", "-d", "", "-w", " %{http_code}", "--max-time", "30",
                            s.base + "/receiver/utility/uploadfirmware")
        finally:
            group.unlimit()
        return answer.endswith(" 200"), answer[-160:]
    log = os.path.join(s.root, "home/root/log/calder/calder.log")
    offset = os.path.getsize(log) if os.path.exists(log) else 0
    group.room(extra)
    try:
        answer = s.curl("-X", "POST", "-d", "", "-w", " %{http_code}", "--max-time", "90",
                        s.base + "/config/restartNginx")
    finally:
        group.unlimit()
    # calder's line is written before its answer.
    with open(log, errors="replace") as f:
        f.seek(offset)
        said = f.read()
    return "Unable to start '" not in said, answer[-160:]


def identity(path):
    """What a fresh file at path would change: its device, inode and time (None when absent)."""
    try:
        st = os.lstat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_mtime_ns)


def pids_route(stack, group, route, extra, tries, package):
    """tries of a route at one K: (line, held)."""
    caller = pid_of(stack.root, CALLERS[route])
    if caller is None:
        return f"{route} +{extra}: {CALLERS[route]} does not run", False
    group.add(caller)
    program = PROGRAMS[route]
    started = seen = mismatches = unanswered = by_words = unnamed = 0
    first = ""
    examples = []
    for n in range(tries):
        if not quiet(stack, caller, program):
            return f"{route} +{extra}: {program} of an earlier try did not end within 60 s", False
        watch = Watch(caller, program)
        watch.start()
        before = identity(os.path.join(stack.root, "tmp/techdump.txt"))
        said, answer = one(stack, group, route, extra, package, caller, None)
        # The program's start follows the answer by little; a refused one never comes.
        time.sleep(0.5)
        quiet(stack, caller, program, limit=30)
        watch.halt.set()
        watch.join()
        # A script that ends within a look of /proc is known by its own words in the answer.
        told = route == "restart" and f"{program}: " in answer
        ran = bool(watch.seen) or told
        if route == "create" and ran and identity(os.path.join(stack.root, "tmp/techdump.txt")) == before:
            # A dump's answer is its name: a script that named none (its own forks refused) made
            # nothing to answer.
            ran = False
            unnamed += 1
        started += said
        seen += ran
        by_words += told and not watch.seen
        first = first or answer
        if not answer or answer.startswith("("):
            unanswered += 1
        if said != ran:
            mismatches += 1
            if len(examples) < 3:
                examples.append(f"#{n + 1} said {'started' if said else 'not'}, seen {len(watch.seen)}: {answer!r}")
        if pid_of(stack.root, CALLERS[route]) != caller:
            return f"{route} +{extra}: {CALLERS[route]} ended during try {n + 1}", False
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(state(k) == "Z" for k in children(caller)):
        time.sleep(0.1)
    zombies = sum(1 for k in children(caller) if state(k) == "Z")
    line = (f"{route:8} +{extra}: {tries} tries, {started} said started, {seen} programs seen, {mismatches} "
            f"mismatches, {zombies} zombies{', ' + str(unanswered) + ' unanswered' if unanswered else ''}"
            f"{f' ({by_words} known by the script words in the answer)' if by_words else ''}"
            f"{f' ({unnamed} scripts ran and named no dump: not started)' if unnamed else ''}; first answer "
            f"{first[:90]!r}")
    for e in examples:
        line += "\n      " + e
    return line, mismatches == 0 and zombies == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port-base", type=int, default=31400)
    ap.add_argument("--build", default=os.path.join(HERE, "build/release"))
    ap.add_argument("--kills", type=int, default=800)
    ap.add_argument("--pids", action="store_true")
    ap.add_argument("--tries", type=int, default=100)
    ap.add_argument("--routes", default="fld,create,upload,restart")
    ap.add_argument("--extras", default="0,1,2")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    group = Group() if args.pids else None
    if args.pids and not group.path:
        sys.exit("detached-starts: no pids cgroup can be made here (needs root and a pids controller)")
    scratch = tempfile.mkdtemp(prefix="detached-starts.")
    os.chmod(scratch, 0o755)
    stack = uo.Stack(os.path.abspath(args.build), args.port_base, scratch)
    held_all = True
    try:
        package = refused_package(stack)
        if args.kills:
            line, held = kills(stack, package, args.kills)
            print(("  " if held else "! ") + line, flush=True)
            held_all &= held
        if args.pids:
            for route in args.routes.split(","):
                for extra in (int(k) for k in args.extras.split(",")):
                    line, held = pids_route(stack, group, route, extra, args.tries, package)
                    print(("  " if held else "! ") + line, flush=True)
                    held_all &= held
    finally:
        if group:
            group.close()
        stack.stop()
    print(f"detached-starts: {'every bound held' if held_all else 'a bound was MISSED'}")
    if held_all:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        print(f"detached-starts: the root is kept in {scratch}")
    return 0 if held_all else 1


if __name__ == "__main__":
    sys.exit(main())
