#!/usr/bin/env python3
"""A firmware writer whose updater ends first keeps every other update out until it ends, measured
through ./run.sh's stack (release build, no rebuild) in a scratch root with ports of its own.

The installer stand-in is slowed to 5 s an image (steps=10, pause=0.5 in etc/fwtool-sim.conf) and
the package holds a 1 MB boot loader and a 4 MB application signed with the root's key. Each try
starts an update from a FIRST route (web: POST uploadfirmware after the upload and fwInfo; fld on
the loopback terminal; hand: the updater from a shell as docs/updater.md starts it), waits until
the installer writes the boot loader or the application, and sends the updater a KILL or a TERM.
From that moment a SECOND route tries an update at once and again every 0.5 s for 10 s, until one
is accepted. /proc, the update lock (flock -n) and calder's status are sampled every 50 ms. A try
fails when two writers of the root run in one sample, when the lock is free or the status says
"Receiver resumed" while the orphaned writer still runs, or when the accepted update does not end
"done".

With --peripherals the package holds a radio modem image and a power microcontroller image instead,
and the root's barcode, product file, board revision (4), GPIO 25, radio_update and avrdude are stand-ins of this
script (each writer speaks on its output every 50 ms for 5 s); the updater, started from a shell,
is KILLed while each writes, and the second route is the web.

With --lock-shapes it puts a FIFO, a folder and a link to a file outside the root in turn at the
update lock's place and starts an update from each route: whether it started, the line that says
what was set aside (calder's log, Brandel's, the updater's standard error) and whether the link's
target kept its bytes, mode and time.

With --fld-tool the root's updater is made a file that is no program: fld's answer, Brandel's
line and the status; then the updater again: fld's answer and how the update ends.

    scripts/bench/update-orphans.py [--port-base 31100] [--build build/release]
        [--first web,fld,hand] [--second web,fld,hand] [--tries 20]
        [--peripherals | --lock-shapes | --fld-tool]

Tries alternate KILL and TERM, and the boot loader and the application, so that 20 tries of a pair
hold five of each kind.
"""

import argparse
import fcntl
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

WRITERS = ("fwtool", "radio_update", "avrdude")


def port_env(base):
    names = {"TCP": 0, "SHELL": 1, "LOOP": 2, "CORRECTIONS": 3, "BT_REMOTE": 4, "DTP": 5, "ORVELLE": 6,
             "REDIS": 7, "WEB": 8, "TLS": 9, "HTTP": 10, "WS": 11, "MODULE": 20, "NTRIP_FWD": 30}
    env = {f"ZEK_RUN_{n}_PORT": str(base + k) for n, k in names.items()}
    env["ZEK_RUN_SERIALD_SOCKET"] = f"@/update-orphans/{os.getpid()}/seriald"
    return env


def running(pid):
    """Alive and not a zombie that no one has reaped yet."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def words(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return [w.decode(errors="replace") for w in f.read().split(b"\0") if w]
    except OSError:
        return []


class Stack:
    def __init__(self, build, base, scratch):
        self.scratch = scratch
        self.env = port_env(base)
        self.run, ports, _, self.out = live.start_run(build, scratch, 1, 2000, extra_env=self.env)
        self.root = os.path.join(scratch, "root")
        self.mark = "ZEK_ROOT=" + self.root
        deadline = time.monotonic() + 600
        while True:
            self.out.seek(0)
            if "Press Ctrl-C to stop everything" in self.out.read():
                break
            if self.run.poll() is not None or time.monotonic() > deadline:
                self.out.seek(0)
                sys.exit("update-orphans: run.sh did not come up:\n" + self.out.read()[-3000:])
            time.sleep(0.2)
        self.loop = int(self.env["ZEK_RUN_LOOP_PORT"])
        self.base = f"http://127.0.0.1:{self.env['ZEK_RUN_WEB_PORT']}/api/v2"
        self.web = f"http://127.0.0.1:{self.env['ZEK_RUN_WEB_PORT']}"
        self.jar = os.path.join(scratch, "jar")
        self.updater = os.path.join(self.root, "home/root/application/sbin/quor_update")
        self.lock = os.path.join(self.root, "var/run/quor_update.lock")
        self.logs = os.path.join(self.root, "home/root/log/zek")
        os.makedirs(self.logs, exist_ok=True)
        with open(os.path.join(self.root, "etc/zek/device_id")) as f:
            self.id = f.readline().strip()
        self.login()

    def curl(self, *args, keep=False):
        # Only the login writes the jar: the sampler's requests run beside the others.
        jar = ["-c", self.jar] if keep else []
        return subprocess.run(["curl", "-s", "-b", self.jar, *jar, *args], capture_output=True, text=True).stdout

    def login(self):
        with open(os.path.join(self.root, "etc/calder/calder.conf")) as f:
            first = [line.split("=", 1)[1].strip() for line in f if line.startswith("admin_password")][0]
        new = "update-orphans-1"

        def attempt(password):
            return self.curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Content-Type: application/json",
                             "--data-binary", json.dumps({"user": "admin", "password": password}),
                             self.base + "/openparams/doLogin", keep=True)

        if attempt(first) == "200":
            if self.curl(self.base + "/openparams/config/isPasswordDefault") == '"True"':
                self.curl("-o", "/dev/null", "-X", "PUT", "-H", "Content-Type: application/json", "--data-binary",
                          json.dumps({"admin": {"old": first, "new": new, "confirm": new}}),
                          self.base + "/config/settings/users", keep=True)
        elif attempt(new) != "200":
            sys.exit("update-orphans: no login on the web API")

    def status(self):
        return self.curl(self.base + "/receiver/utility/uploadFirmwareStatus")

    def tolk(self, command):
        return subprocess.run([sys.executable, os.path.join(HERE, "scripts/bench/tolk-line.py"), str(self.loop),
                               command], capture_output=True, text=True).stdout.strip()

    def processes(self):
        """This root's updaters and writers: ([pids], [(pid, argv)])."""
        updaters, writers = [], []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            argv = words(pid, "cmdline")
            if not argv or self.mark not in words(pid, "environ"):
                continue
            names = [os.path.basename(w) for w in argv[:3]]
            if os.path.basename(argv[0]) == "quor_update":
                updaters.append(int(pid))
            elif ("fwtool" in names and "-u" in argv) or "radio_update" in names or "avrdude" in names:
                # A stand-in runs as "<interpreter> <path> ...": one writer, whatever it started.
                writers.append((int(pid), argv))
        return updaters, writers

    def lock_free(self):
        try:
            fd = os.open(self.lock, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
        except OSError:
            return True
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(fd)

    def brandel_answers(self):
        return "RE" in self.tolk("print,/par/rcv/model")

    def idle(self, limit=300):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            updaters, writers = self.processes()
            if not updaters and not writers and self.lock_free() and self.brandel_answers():
                return True
            time.sleep(0.2)
        return False

    def stop(self):
        live.stop_run(self.run, None, [])


class Sampler(threading.Thread):
    """Every 50 ms: the writers, the lock, calder's status; until stopped."""

    def __init__(self, stack):
        super().__init__(daemon=True)
        self.stack = stack
        self.samples = []  # (t, writer pids, lock free, resumed)
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            # The writers last: one seen then ran when the lock and the status were read.
            status = self.stack.status()
            free = self.stack.lock_free()
            _, writers = self.stack.processes()
            self.samples.append((time.monotonic(), [p for p, _ in writers], free,
                                 '"module":"Receiver resumed' in status))
            self.halt.wait(0.05)


def make_package(stack, parts, name):
    path = os.path.join(stack.scratch, name)
    subprocess.run([os.path.join(HERE, "updater/tools/make-package.sh"), "-k",
                    os.path.join(stack.root, "etc/quor_update/keys"), "-o", path, "-c", "9.9", *parts],
                   check=True, stdout=subprocess.DEVNULL)
    return path


class Routes:
    def __init__(self, stack, package):
        self.stack = stack
        self.package = package
        self.hands = []

    def place(self, route):
        """The package where the route takes it (the updater removes its package after the
        application's step)."""
        s = self.stack
        if route == "web":
            code = s.curl("-o", "/dev/null", "-w", "%{http_code}", "-F", f"file=@{self.package};filename=pkg.itb",
                          s.web + "/update")
            info = s.curl("-o", "/dev/null", "-w", "%{http_code}", s.base + "/config/fs/fwInfo/pkg.itb")
            if code != "200" or info != "200":
                print(f"  upload {code}, fwInfo {info}")
        else:
            # A new file, as an upload makes one.
            place = os.path.join(s.logs, "pkg3.itb") if route == "fld" else os.path.join(s.scratch, "hand.itb")
            shutil.copyfile(self.package, place + ".new")
            os.replace(place + ".new", place)

    def start(self, route):
        """Starts an update; (accepted, answer)."""
        s = self.stack
        if route == "web":
            answer = s.curl("-X", "POST", "-d", "", "-w", " %{http_code}", s.base + "/receiver/utility/uploadfirmware")
            return answer.endswith(" 200"), answer[-120:]
        if route == "fld":
            answer = s.tolk(f"fld,{s.id},/log/pkg3.itb")
            return answer.startswith("RE"), answer
        env = dict(os.environ, ZEK_ROOT=s.root, TMPDIR=os.path.join(s.root, "tmp"),
                   PATH=":".join(s.root + f for f in ("/usr/sbin", "/usr/bin", "/sbin", "/bin")) + ":" +
                   os.environ["PATH"])
        hand = subprocess.Popen([s.updater, "-f", os.path.join(s.scratch, "hand.itb")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            hand.wait(timeout=1.5)
        except subprocess.TimeoutExpired:
            self.hands.append(hand)
            return True, "running"
        # 254: another update holds the lock; 255: no package.
        return hand.returncode not in (254, 255), f"exit {hand.returncode}: {hand.stderr.read().strip()[:100]}"


def one_try(stack, routes, first, second, sig, writer_word, label):
    """One try; a line and whether it held."""
    if not stack.idle():
        return f"{label}: the stack did not come back idle", False
    routes.place(first)
    sampler = Sampler(stack)
    sampler.start()
    accepted, answer = routes.start(first)
    if not accepted:
        sampler.halt.set()
        return f"{label}: the first update was refused: {answer}", False
    orphan = None
    deadline = time.monotonic() + 120
    while orphan is None and time.monotonic() < deadline:
        _, writers = stack.processes()
        orphan = next((p for p, argv in writers if any(writer_word in w for w in argv)), None)
        time.sleep(0.02)
    updaters, _ = stack.processes()
    if orphan is None or not updaters:
        sampler.halt.set()
        return f"{label}: no {writer_word} writer seen", False
    os.kill(updaters[0], sig)
    killed = time.monotonic()
    routes.place(second)
    refused, second_at, second_answer, before = 0, None, "", ""
    orphan_end = None
    # At once and every 0.5 s for 10 s; past that (the orphan or the receiver's restart took
    # longer) on at the same pace, for two minutes at most.
    while time.monotonic() < killed + 120:
        if orphan_end is None and not running(orphan):
            orphan_end = time.monotonic() - killed
        before = stack.status()
        ok, second_answer = routes.start(second)
        if ok:
            second_at = time.monotonic() - killed
            break
        refused += 1
        time.sleep(max(0.0, killed + 0.5 * refused - time.monotonic()))
    while orphan_end is None and time.monotonic() < killed + 120:
        if not running(orphan):
            orphan_end = time.monotonic() - killed
        time.sleep(0.02)
    # The second run's own end: a record other than the one before it, with its end.
    done = False
    end = time.monotonic() + 180
    while second_at is not None and time.monotonic() < end:
        updaters, writers = stack.processes()
        status = stack.status()
        ended = '"module":"Rebooting' in status or '"module":"Receiver resumed' in status
        if not updaters and not writers and ended and status != before:
            done = '"state":"done"' in status
            break
        time.sleep(0.2)
    sampler.halt.set()
    sampler.join()
    for hand in routes.hands:
        hand.wait()
    routes.hands.clear()
    most = max((len(w) for _, w, _, _ in sampler.samples), default=0)
    alive = [s for s in sampler.samples if orphan in s[1]]
    free_while = sum(1 for s in alive if s[2])
    resumed_while = sum(1 for s in alive if s[3])
    held = most <= 1 and free_while == 0 and resumed_while == 0 and second_at is not None and done
    return (f"{label}: writer ended {orphan_end if orphan_end is None else round(orphan_end, 2)} s after the "
            f"signal; second refused {refused}x, accepted at "
            f"{'never' if second_at is None else round(second_at, 2)} s ({second_answer[:60]!r}); "
            f"writers at most {most} in {len(sampler.samples)} samples; lock free {free_while}x and "
            f"'Receiver resumed' {resumed_while}x while the writer ran; second update "
            f"{'done' if done else 'NOT done'}"), held


SPEAKER = """#!/bin/sh
# A slowed writer of update-orphans.py: speaks every 50 ms for 5 s.
PATH=/usr/bin:/bin
i=0
while [ $i -lt 100 ]; do echo "progress=$i"; sleep 0.05; i=$((i+1)); done
%s
"""


def plant_peripherals(stack):
    root = stack.root
    sbin = os.path.join(root, "home/root/application/sbin")
    with open(os.path.join(sbin, "radio_update"), "w") as f:
        f.write(SPEAKER % "echo 'progress=100'; echo 'Satel modem updated successfully'")
    with open(os.path.join(sbin, "avrdude"), "w") as f:
        f.write(SPEAKER % "echo 'avrdude: flash written'")
    barcode = os.path.join(root, "usr/bin/barcode")
    os.unlink(barcode)
    with open(barcode, "w") as f:
        f.write("#!/bin/sh\nprintf bench\n")
    with open(os.path.join(root, "home/root/config/bench.toml"), "w") as f:
        f.write('[peripheral]\nradio = "SATEL TR9"\n')
    for path in (barcode, os.path.join(sbin, "radio_update"), os.path.join(sbin, "avrdude")):
        os.chmod(path, 0o755)
    tty = os.path.join(root, "dev/ttyS3")
    if not os.path.exists(tty):
        open(tty, "w").close()
    # A board with the power microcontroller the programmer writes.
    os.makedirs(os.path.join(root, "proc"), exist_ok=True)
    with open(os.path.join(root, "proc/pcb_rev"), "w") as f:
        f.write("4\n")
    gpio = os.path.join(root, "sys/class/gpio/gpio25")
    os.makedirs(gpio, exist_ok=True)
    for name in ("value", "direction"):
        with open(os.path.join(gpio, name), "w") as f:
            f.write("0")


def lock_shapes(stack, routes):
    """Each shape at the lock's place, then an update from each route: (lines, all held)."""
    target = os.path.join(stack.scratch, "outside.txt")
    with open(target, "w") as f:
        f.write("someone else's\n")
    os.chmod(target, 0o640)
    before = os.stat(target)
    # Whoever takes the lock first sets it aside: the route's starter, or calder's watch of the lock.
    logs = [os.path.join(stack.root, "home/root/log/calder/calder.log"), os.path.join(stack.root, "tmp/Brandel.log")]
    lines, held = [], True
    for route in ("web", "fld", "hand"):
        for shape in ("fifo", "folder", "link"):
            if not stack.idle():
                return lines + [f"{route} {shape}: the stack did not come back idle"], False
            for path in (stack.lock, stack.lock + ".damaged"):
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                elif os.path.lexists(path):
                    os.unlink(path)
            if shape == "fifo":
                os.mkfifo(stack.lock, 0o600)
            elif shape == "folder":
                os.makedirs(os.path.join(stack.lock, "inside"))
            else:
                os.symlink(target, stack.lock)
            offsets = [os.path.getsize(log) if os.path.exists(log) else 0 for log in logs]
            routes.place(route)
            started, answer = routes.start(route)
            said = ""
            if route == "hand":
                hand = routes.hands.pop() if routes.hands else None
                if hand:
                    hand.wait()
                    said = hand.stderr.read()
                else:
                    said = answer
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and "set aside as" not in said:
                for log, offset in zip(logs, offsets):
                    with open(log, errors="replace") as f:
                        f.seek(offset)
                        said += f.read()
                time.sleep(0.1)
            line = next((x for x in said.splitlines() if "set aside as" in x), "")
            regular = os.path.isfile(stack.lock) and not os.path.islink(stack.lock)
            after = os.stat(target)
            kept = (after.st_mode, after.st_mtime_ns, after.st_size) == (before.st_mode, before.st_mtime_ns,
                                                                           before.st_size)
            with open(target) as f:
                kept = kept and f.read() == "someone else's\n"
            ok = started and bool(line) and regular and kept
            held = held and ok
            lines.append(f"{route} {shape}: {'started' if started else 'NOT started: ' + answer[:80]}; "
                         f"line: {line[line.find(']') + 1:].strip()[:150] or 'NONE'}; a plain lock file "
                         f"{'made' if regular else 'NOT made'}; the link's target {'unchanged' if kept else 'CHANGED'}")
    return lines, held


def fld_tool(stack, routes):
    """fld with a tool that cannot start, then with the updater: (lines, as it should be)."""
    if not stack.idle():
        return ["the stack did not come back idle"], False
    log = os.path.join(stack.root, "tmp/Brandel.log")
    tool = stack.updater
    real = os.readlink(tool) if os.path.islink(tool) else None
    os.rename(tool, tool + ".away")
    with open(tool, "w") as f:
        f.write("not a program\n")
    os.chmod(tool, 0o644)
    status = stack.status()
    offset = os.path.getsize(log)
    routes.place("fld")
    _, answer = routes.start("fld")
    time.sleep(1)
    with open(log, errors="replace") as f:
        f.seek(offset)
        said = next((x for x in f.read().splitlines() if "could not be started" in x), "")
    kept = stack.status() == status
    os.unlink(tool)
    os.rename(tool + ".away", tool)
    routes.place("fld")
    accepted, again = routes.start("fld")
    ended = ""
    deadline = time.monotonic() + 180
    while accepted and time.monotonic() < deadline:
        updaters, writers = stack.processes()
        ended = stack.status()
        if not updaters and not writers and ended != status and ('"module":"Rebooting' in ended or
                                                                 '"module":"Receiver resumed' in ended):
            break
        time.sleep(0.2)
    ok = answer.startswith("ER") and bool(said) and kept and accepted and '"state":"done"' in ended
    return [f"a tool that is no program ({real or 'the updater'} replaced): {answer!r}; "
            f"line: {said[said.find(']') + 1:].strip()[:160] or 'NONE'}; status {'unchanged' if kept else 'CHANGED'}",
            f"the updater again: {again!r}; the update ended {ended.strip()[:120]}"], ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port-base", type=int, default=31100)
    ap.add_argument("--build", default=os.path.join(HERE, "build/release"))
    ap.add_argument("--first", default="web,fld,hand")
    ap.add_argument("--second", default="web,fld,hand")
    ap.add_argument("--tries", type=int, default=20)
    ap.add_argument("--peripherals", action="store_true")
    ap.add_argument("--lock-shapes", action="store_true")
    ap.add_argument("--fld-tool", action="store_true")
    args = ap.parse_args()
    # A TERM or Ctrl-C stops the stack too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    scratch = tempfile.mkdtemp(prefix="update-orphans.")
    os.chmod(scratch, 0o755)
    stack = Stack(os.path.abspath(args.build), args.port_base, scratch)
    failures = total = 0
    try:
        with open(os.path.join(stack.root, "etc/fwtool-sim.conf"), "w") as f:
            f.write("steps=10\npause=0.5\n")
        uboot, base = os.path.join(scratch, "uboot.bin"), os.path.join(scratch, "base.bin")
        with open(uboot, "wb") as f:
            f.write(os.urandom(1 << 20))
        with open(base, "wb") as f:
            f.write(os.urandom(4 << 20))
        if args.peripherals:
            plant_peripherals(stack)
            radio, mcu = os.path.join(scratch, "radio.bin"), os.path.join(scratch, "mcu.hex")
            with open(radio, "wb") as f:
                f.write(os.urandom(60000))
            with open(mcu, "w") as f:
                f.write(":10000000" + "A" * 32 + "00\n:00000001FF\n")
            package = make_package(stack, [f"info.radio_fw_Satel_TR9={radio}", f"info.mcu328_fw={mcu}"], "p.itb")
            pairs = [("hand", "web")]
            kinds = [(signal.SIGKILL, "radio_update"), (signal.SIGKILL, "avrdude")]
        else:
            package = make_package(stack, [f"info.uboot={uboot}", f"base={base}"], "p.itb")
            pairs = [(f, s) for f in args.first.split(",") for s in args.second.split(",")]
            kinds = [(signal.SIGKILL, "uboot.itb"), (signal.SIGTERM, "uboot.itb"), (signal.SIGKILL, "package.itb"),
                     (signal.SIGTERM, "package.itb")]
        routes = Routes(stack, package)
        if args.lock_shapes or args.fld_tool:
            lines, held = (lock_shapes if args.lock_shapes else fld_tool)(stack, routes)
            for line in lines:
                print("  " + line, flush=True)
            failures, total = (0 if held else 1), 1
            pairs = []
        if pairs:
            print(f"update-orphans: {len(pairs)} route pair(s), {args.tries} tries each, root {stack.root}")
        for first, second in pairs:
            held_pair = 0
            for n in range(args.tries):
                sig, writer = kinds[n % len(kinds)]
                label = f"{first}->{second} #{n + 1} {signal.Signals(sig).name} during {writer}"
                line, held = one_try(stack, routes, first, second, sig, writer, label)
                print(("  " if held else "! ") + line, flush=True)
                held_pair += held
                total += 1
                failures += not held
            print(f"{first}->{second}: {held_pair} of {args.tries} tries held", flush=True)
    finally:
        stack.stop()
    print(f"update-orphans: {total - failures} of {total} {'runs' if args.lock_shapes or args.fld_tool else 'tries'} held")
    if failures == 0:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        print(f"update-orphans: the root is kept in {scratch}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
