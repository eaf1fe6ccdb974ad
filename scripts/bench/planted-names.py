#!/usr/bin/env python3
"""What stands at a name the stack's programs open, planted by someone else, through ./run.sh's stack.

Starts ./run.sh (release build, no rebuild) in a scratch root with ports of its own and waits for
the whole stack. Then for each name of NAMES below (a name in a folder other accounts can write, or
a name another program fixes, that a program of the stack opens) and each thing that can be
planted there (a FIFO, a symbolic link and a hard link to a file outside the root, a folder, a link
to a zero device node made inside the root with mknod, never one of the host's, a 3 GB sparse file
of another account), it runs the action that opens the name:

  running: the thing is planted while the program runs, then the action (a start where a start is
           the action: the program is ended and run.sh starts it again, or a second kestrind);
  stopped: only where a start is the action: the program is ended (run.sh's monitor held with
           SIGSTOP), the thing planted, and the program started again.

For each case it prints the seconds until the answer (the terminal's reply, the page, the
program's start until it answers), the program's resident size before and after (VmRSS of
/proc/<pid>/status; for the one-shot updater its peak, against a run on a plain package), whether
the outside file kept its bytes, mode and mtime (and the root's device node its mode), and what
became of the name: "line" when the program's log (found under the root) has a line that names it
with a refusal or a set-aside, else what stands there now: "replaced" (a plain file made afresh in
its place), "gone" or "untouched"; a name's row in NAMES says which of those are a right outcome
too (a whole file renamed over a link is; a read must say why it refused). Bounds: an answer
within 2 s (--bound), the resident size within 10 MB (--rss-bound), the outside file unchanged, a
right outcome. A program whose resident size grows past --rss-cap MB in a case is KILLed (by pid,
checked to be of this root) and the case missed; a FIFO is opened for reading and writing after
its case, so that a program waiting in its open goes on; every wait is bounded.

    scripts/bench/planted-names.py [--port-base 62000] [--build build/release] [--only NAME]
        [--mode stopped|running] [--kinds fifo,symlink,...] [--terminal loop|tcp]
        [--race [--race-seconds 60] [--race-count 1000]] [--fifo-gets]

--only runs the names whose key or path holds NAME. --race: for each name (--only), a loop
that puts a symbolic link to the outside file at the name every millisecond (a link made beside it
and renamed over the name) for --race-seconds while the action runs --race-count times; the outside
file must be unchanged (starts that run.sh makes, calder's and orvelle's, and kestrind's crash are
left out: run.sh waits up to 30 s between restarts). --fifo-gets: 8 gets of a FIFO in
home/root/dtp (four on the TCP terminal, four on the loopback terminal, each client gone after
3 s), then on each terminal kind a put and a get of a regular file, which must succeed. The
terminal kinds reached here are TCP and the loopback terminal; the serial, USB and Bluetooth
terminals have no stand-in that this script drives. Exit status 1 when a case misses a bound.

Names this script cannot reach through the stack: the OpenVPN bootstrap's staging file (a name
drawn at random and reserved with O_EXCL in orvelle's own 0700 spool; the bootstrap needs a
remote server): the upload's installed file stands in for the OpenVPN page. kestrind's crash file
is reached by a SIGSEGV sent to the script's own kestrind. fwinfo.json beside a package is written
by the updater's extract (quor_update -x -f; calder reads a package of this board from its image
and writes no fwinfo.json). orvelle writes its own log only when service.log.file names one: the
script names <root>/tmp/orvelle.log in the root's orvelle.js and restarts orvelle.
"""

import argparse
import importlib.util
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "scripts", "bench", file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


live = load("live_path", "live-path.py")
sf = load("start_files", "start-files.py")
uo = load("update_orphans", "update-orphans.py")

# Every name measured, under the root: key (for --only), path, the program that opens it, the
# action, whether a start is the action (a stopped half too), the program's logs under the root,
# the outcomes besides a line that are right there, and shapes a right answer serves (a get sends
# a large file at the client's pace). Names that move (to var/run/zek, say) are changed here.
NAMES = [
    # seed: what the race puts at the name before each action (a completion is removed and written again).
    # A refusal of the status is said once a stretch (any terminal may ask at will): after the first
    # case, the name set aside as .damaged ("gone") is the answer.
    dict(key="techdump-status", path="tmp/techdumpStatus.txt", program="Brandel", action="print_status",
         start=False, logs=["tmp/Brandel.log"], fine=("gone",), seed="Techdump completed.\n"),
    dict(key="techdump-result", path="tmp/techdump.txt", program="Brandel", action="create_techdump",
         start=False, logs=["tmp/Brandel.log"], fine=("replaced",)),
    dict(key="dtp-get", path="home/root/dtp/planted.bin", program="Brandel", action="dtp_get",
         start=False, logs=["tmp/Brandel.log"], fine=(), served=("sparse",)),
    dict(key="dtp-log-get", path="{log}/planted.bin", program="Brandel", action="dtp_get",
         start=False, logs=["tmp/Brandel.log"], fine=(), served=("sparse",)),
    dict(key="assembly-sn", path="etc/zek/barcode_asn.tmp", program="orvelle", action="save_asn",
         start=False, logs=["tmp/orvelle.out", "tmp/orvelle.log"], fine=("gone", "untouched", "replaced")),
    dict(key="openvpn-upload", path="etc/openvpn/planted.ovpn", program="orvelle", action="upload_ovpn",
         start=False, logs=["tmp/orvelle.out", "tmp/orvelle.log"], fine=("replaced",)),
    # orvelle says what it set aside in the log it then opens.
    dict(key="orvelle-log", path="tmp/orvelle.log", program="orvelle", action="orvelle_line",
         start=True, logs=["tmp/orvelle.out", "tmp/orvelle.log"], fine=()),
    dict(key="kestrind-pid", path="var/run/kestrind.daemon.pid", program="kestrind", action="start_kestrind",
         start=True, logs=["tmp/kestrind.log"], fine=("replaced",)),
    dict(key="kestrind-app-pid", path="var/run/gpsd.pid", program="kestrind", action="start_kestrind",
         start=True, logs=["tmp/kestrind.log"], fine=("replaced",)),
    dict(key="kestrind-segv", path="tmp/kestrind_segv.txt", program="kestrind", action="crash_kestrind",
         start=False, logs=["tmp/kestrind.log"], fine=("replaced",)),
    # calder writes no pid file yet: its start is measured all the same.
    dict(key="calder-pid", path="var/run/calder.pid", program="calder", action="start_calder",
         start=True, logs=["home/root/log/calder/calder.log", "tmp/calder.out"],
         fine=("untouched", "replaced", "gone")),
    dict(key="fwinfo", path="home/root/log/zek/fwinfo.json", program="quor_update", action="extract_fwinfo",
         start=False, logs=["tmp/planted-updater.err"], fine=("replaced", "gone")),
]
KINDS = ["fifo", "symlink", "hardlink", "folder", "link-to-node", "sparse"]
# What a line that refuses or sets aside a name says (platform/core's openers and the programs).
REFUSALS = ("is no regular file", "is a symbolic link", "is linked to another name", "belongs to another account",
            "set aside", "damaged", "refus", "cannot", "not a regular", "no regular", "too large", "fail",
            "not followed", "skipped", "ignored")
OUTSIDE_BYTES = b"a user's own file, outside the root\n"
# The other account whose files are planted (nobody).
STRANGER = 65534
SPARSE = 3 << 30
# The starts run.sh makes wait up to 30 s between them; a crash costs a start: not raced.
NOT_RACED = ("start_calder", "crash_kestrind", "orvelle_line")


def remove(path):
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.unlink(path)
    except OSError:
        pass


def release(path, seconds=0.5):
    """Opens a FIFO at path for reading and writing a few times: a program waiting in its open (for
    a reader or a writer) goes on and meets the end at once."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if not stat.S_ISFIFO(os.lstat(path).st_mode):
                return
            os.close(os.open(path, os.O_RDWR | os.O_NONBLOCK))
        except OSError:
            return
        time.sleep(0.05)


def fresh_outside(folder):
    """The file outside the root a link leads to: a user's own, mode 644, an old mtime."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "victim.txt")
    remove(path)
    with open(path, "wb") as f:
        f.write(OUTSIDE_BYTES)
    os.chown(path, STRANGER, STRANGER)
    os.chmod(path, 0o644)
    os.utime(path, (1_600_000_000, 1_600_000_000))
    return path


def snapshot(path):
    try:
        st = os.lstat(path)
    except OSError:
        return None
    data = None
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            data = f.read(1 << 20)
    return (st.st_mode, st.st_uid, st.st_size, st.st_mtime_ns, data)


def plant(path, kind, outside, node):
    """Puts the thing at path; its (device, inode) to tell it later."""
    remove(path)
    remove(path + ".damaged")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path, 0o666)
    elif kind == "symlink":
        os.symlink(outside, path)
    elif kind == "hardlink":
        os.link(outside, path)
    elif kind == "folder":
        os.makedirs(os.path.join(path, "inside"))
    elif kind == "link-to-node":
        os.symlink(node, path)
    elif kind == "sparse":
        with open(path, "wb") as f:
            f.truncate(SPARSE)
        os.chown(path, STRANGER, STRANGER)
        os.chmod(path, 0o644)
    st = os.lstat(path)
    return (st.st_dev, st.st_ino)


def what_stands(path, planted):
    try:
        st = os.lstat(path)
    except OSError:
        return "gone"
    if (st.st_dev, st.st_ino) == planted:
        return "untouched"
    if stat.S_ISREG(st.st_mode) and st.st_nlink == 1:
        return "replaced"
    return "other"


def refusal_line(texts, path):
    """The first new log line that names the file with a refusal or a set-aside."""
    name = os.path.basename(path)
    for text in texts:
        for line in text.splitlines():
            low = line.lower()
            if name in line and any(w in low for w in REFUSALS):
                return line.strip()
    return ""


class Watch(threading.Thread):
    """Samples a program's resident size every 20 ms during an action; past the cap it KILLs the
    program (when it is of this root) so that the machine keeps its memory."""

    def __init__(self, pid_of, mark, cap_kib):
        super().__init__(daemon=True)
        self.pid_of, self.mark, self.cap = pid_of, mark, cap_kib
        self.peak = 0
        self.killed = ""
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            pid = self.pid_of()
            if pid:
                rss = live.resident_kib(pid)
                self.peak = max(self.peak, rss)
                if rss > self.cap and self.mark in uo.words(pid, "environ"):
                    os.kill(pid, signal.SIGKILL)
                    self.killed = f"KILLed at {rss / 1024:.0f} MB"
            self.halt.wait(0.02)

    def stop(self):
        self.halt.set()
        self.join(timeout=5)


class Stack:
    def __init__(self, args):
        self.args = args
        self.scratch = tempfile.mkdtemp(prefix="planted-names-", dir=os.path.join(HERE, "scratch")
                                        if os.path.isdir(os.path.join(HERE, "scratch")) else None)
        os.chmod(self.scratch, 0o711)
        self.env = sf.port_env(args.port_base)
        self.env["ZEK_RUN_SERIALD_SOCKET"] = f"@/planted-names-{os.getpid()}/seriald/server"
        self.run, self.ports, self.password, self.out = live.start_run(args.build, self.scratch, 1, 2000,
                                                                       extra_env=self.env)
        self.root = os.path.join(self.scratch, "root")
        self.mark = "ZEK_ROOT=" + self.root
        self.kestrind = None
        self.kestrind_out = None
        self.updater_peak = None
        self.web_port = int(self.env["ZEK_RUN_ORVELLE_PORT"])
        self.http_port = int(self.env["ZEK_RUN_HTTP_PORT"])

    def up(self, seconds=600):
        deadline = time.monotonic() + seconds
        while True:
            self.out.seek(0)
            if "Press Ctrl-C to stop everything" in self.out.read():
                break
            if self.run.poll() is not None or time.monotonic() > deadline:
                self.out.seek(0)
                sys.exit("planted-names: run.sh did not come up:\n" + self.out.read()[-3000:])
            time.sleep(0.2)
        with open(os.path.join(self.root, "etc/orvelle/admin_password")) as f:
            self.orvelle_password = f.read().strip()
        self.kenv = dict(os.environ, ZEK_ROOT=self.root)
        self.node = sf.make_root_node(self.root)
        self.log_folder = self.logger_folder()

    def logger_folder(self):
        """The data loggers' folder, where a get's "/log" names lie (relative to the root)."""
        with open(os.path.join(self.root, "home/root/config/AppFwConfig.xml"), errors="replace") as f:
            text = f.read()
        m = re.search(r"<(?:log_dir|logs_dir|log_folder|loggers_dir|logDir|logger_dir)>([^<]+)<", text)
        folder = m.group(1).strip() if m else "/home/root/log/zek"
        return folder.strip("/")

    def path(self, name):
        return os.path.join(self.root, name["path"].replace("{log}", self.log_folder))

    def pid_of(self, program):
        if program == "kestrind" and self.kestrind is not None:
            return self.kestrind.pid if self.kestrind.poll() is None else None
        try:
            with open(os.path.join(self.root, "tmp", "run.sh.pids")) as f:
                pids = [int(line.split()[1]) for line in f if line.split()[:1] == [program]]
        except (OSError, ValueError, IndexError):
            return None
        return pids[-1] if pids and sf.state(pids[-1]) not in ("Z", "gone") else None

    def connect(self, terminal):
        """A fresh connection to a terminal (logged in on TCP): (socket, what came already)."""
        if terminal == "tcp":
            t = live.Terminal(self.ports["TCP"], self.password, [], stream=False)
            return t.sock, t.buf
        return socket.create_connection(("127.0.0.1", self.ports["LOOP"]), timeout=5), b""

    def ask(self, command, tag, limit, terminal=None):
        """A TOLK command on a terminal of a fresh connection: (seconds until the tagged reply's
        line, the reply), seconds None when none came within limit."""
        sock = None
        try:
            sock, buf = self.connect(terminal or self.args.terminal)
            sock.settimeout(0.2)
            t0 = time.monotonic()
            sock.sendall(command.encode() + b"\r\n")
            while time.monotonic() - t0 < limit:
                at = buf.find(tag.encode())
                if at >= 0 and b"\n" in buf[at:]:
                    start = max(0, buf.rfind(b"\n", 0, at) + 1)
                    return time.monotonic() - t0, buf[start:].decode(errors="replace").strip()[:120]
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                buf += chunk
            return None, buf.decode(errors="replace").strip()[-120:]
        except (OSError, RuntimeError) as e:
            return None, f"({e})"
        finally:
            if sock:
                sock.close()

    def orvelle(self, method, page, data=None, form=None, limit=10):
        """A page of orvelle through nginx with the digest login: (seconds, status, body)."""
        url = f"http://127.0.0.1:{self.web_port}{page}"
        cmd = ["curl", "-s", "--max-time", str(limit), "--digest", "-u", "admin:" + self.orvelle_password,
               "-o", "-", "-w", "\n%{http_code}", "-X", method, url]
        for k, v in (form or []):
            cmd += ["-F", f"{k}={v}"]
        if data is not None:
            cmd += ["-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", data]
        t0 = time.monotonic()
        try:
            out = subprocess.run(cmd, capture_output=True, timeout=limit + 5).stdout.decode(errors="replace")
        except subprocess.TimeoutExpired:
            return None, 0, ""
        took = time.monotonic() - t0
        body, _, code = out.rpartition("\n")
        code = int(code) if code.isdigit() else 0
        return (took if code else None), code, body

    def token(self, page):
        _, _, body = self.orvelle("GET", page)
        m = re.search(r'name="csrf_token" value="([^"]*)"', body)
        return m.group(1) if m else ""

    def kestrin(self, *argv, limit=5):
        try:
            return subprocess.run([os.path.join(self.root, "usr/bin/kestrin"), *argv], env=self.kenv,
                                  capture_output=True, timeout=limit).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def end(self, pid, patience=10):
        """TERM, a bounded wait, KILL: a program of this root only (and its group when it leads one)."""
        if not pid or self.mark not in uo.words(pid, "environ"):
            return
        try:
            leads = os.getpgid(pid) == pid
            os.kill(pid, signal.SIGTERM)
        except OSError:
            return
        deadline = time.monotonic() + patience
        while sf.state(pid) not in ("Z", "gone") and time.monotonic() < deadline:
            time.sleep(0.05)
        try:
            if sf.state(pid) not in ("Z", "gone"):
                os.kill(pid, signal.SIGKILL)
            if leads:
                os.killpg(pid, signal.SIGKILL)
        except OSError:
            pass

    def start_kestrind(self):
        """A kestrind of the script's own on this root (no core file): the Popen."""
        cwd = os.path.join(self.scratch, "kestrind-cwd")
        os.makedirs(cwd, exist_ok=True)
        if self.kestrind_out is None:
            self.kestrind_out = open(os.path.join(self.root, "tmp/kestrind.log"), "ab")
        return subprocess.Popen([os.path.join(self.args.build, "tools/kestrind/kestrind"), "--debug"],
                                env=self.kenv, cwd=cwd, stdout=self.kestrind_out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))

    def kestrind_answers(self, limit):
        """Seconds until kestrin --print answers (the stand-in gpsd then put under watch), or None."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < limit:
            if self.kestrin("--print", limit=2):
                took = time.monotonic() - t0
                self.kestrin("--add", "gpsd", "--cmd", "/usr/sbin/gpsd infinity", limit=2)
                return took
            time.sleep(0.02)
        return None

    def restart_watched(self, program, planting, hold):
        """Ends a program run.sh watches and waits for the new one; `planting` runs with the program
        gone (hold: run.sh's monitor held meanwhile) or before the end. (old pid, new pid)."""
        old = self.pid_of(program)
        if hold:
            os.kill(self.run.pid, signal.SIGSTOP)
            try:
                self.end(old)
                planting()
            finally:
                os.kill(self.run.pid, signal.SIGCONT)
        else:
            planting()
            self.end(old)
        deadline = time.monotonic() + 120
        new = None
        while time.monotonic() < deadline:
            new = self.pid_of(program)
            if new and new != old:
                return old, new
            time.sleep(0.02)
        return old, None

    def stop(self):
        if self.kestrind is not None and self.kestrind.poll() is None:
            self.end(self.kestrind.pid)
            self.kestrind.wait(timeout=30)
        if self.run.poll() is None:
            os.kill(self.run.pid, signal.SIGCONT)
        live.stop_run(self.run, None, [])


# The actions: each returns (seconds until the answer or None, what was answered, the program's pid
# after, its resident KiB after or None to read it from the pid, ok: the action was answered).
def print_status(stack, name, kind, mode, limit):
    took, answer = stack.ask("%s%print,/support/techdump/status", "%s%", limit)
    return took, answer, stack.pid_of("Brandel"), None, took is not None


def techdump_running(stack):
    for pid in os.listdir("/proc"):
        if pid.isdigit() and any(w.endswith("techdump.sh") for w in uo.words(pid, "cmdline")[:2]) \
                and stack.mark in uo.words(pid, "environ"):
            return True
    return False


def create_techdump(stack, name, kind, mode, limit):
    took, answer = stack.ask("%c%create,/support/techdump", "%c%", limit)
    # The dump ends before the next case (bounded).
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and techdump_running(stack):
        time.sleep(0.1)
    return took, answer, stack.pid_of("Brandel"), None, took is not None


def remote_name(stack, path):
    """The name a get or put gives for a file of the transfer folder or the loggers' folder."""
    rel = os.path.relpath(path, stack.root)
    if rel.startswith(stack.log_folder + "/"):
        return "/log/" + os.path.relpath(rel, stack.log_folder)
    return "/" + os.path.relpath(rel, "home/root/dtp")


def dtp_get(stack, name, kind, mode, limit):
    """A get of the planted name: the seconds until its first byte after the reply (an error line or
    the file's), then at most 2 s of its bytes; the client leaves."""
    took, answer, _ = transfer(stack, f"get,{remote_name(stack, stack.path(name))}:{{2,4096}}", None, limit)
    return took, answer, stack.pid_of("Brandel"), None, took is not None


def transfer(stack, command, payload, limit, terminal=None, want=None):
    """A get or put on a terminal of a fresh connection: (seconds to the first byte after the reply,
    what came, the bytes). Without `want` at most 2 s of bytes are taken after the first; with it,
    until that many came or the server closed."""
    sock = None
    try:
        sock, buf = stack.connect(terminal or stack.args.terminal)
        sock.settimeout(0.1)
        t0 = time.monotonic()
        sock.sendall(b"%g%" + command.encode() + b"\r\n" + (payload or b""))
        reply_end = first = None
        until = t0 + limit
        while time.monotonic() < until:
            if reply_end is None:
                at = buf.find(b"%g%")
                if at >= 0 and b"\n" in buf[at:]:
                    reply_end = buf.index(b"\n", at) + 1
                    reply = buf[max(0, buf.rfind(b"\n", 0, at) + 1):reply_end].strip()
                    if not reply.startswith(b"RE"):
                        return time.monotonic() - t0, reply.decode(errors="replace"), b""
            if reply_end is not None and len(buf) > reply_end and first is None:
                first = time.monotonic() - t0
                until = min(until, time.monotonic() + 2) if want is None else until
            if want is not None and reply_end is not None and len(buf) - reply_end >= want:
                break
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            buf += chunk
        if reply_end is None:
            return None, "no reply: " + buf.decode(errors="replace").strip()[-80:], b""
        body = buf[reply_end:]
        if body.startswith(b"ERROR"):
            return first, body.split(b"\n")[0].decode(errors="replace").strip(), body
        return first, f"bytes: {len(body)}", body
    except (OSError, RuntimeError) as e:
        return None, f"({e})", b""
    finally:
        if sock:
            sock.close()


def save_asn(stack, name, kind, mode, limit):
    token = stack.token("/config/service/assemblysn")
    serial = "SQ%08d" % (int(time.time() * 1000) % 100000000)
    took, code, body = stack.orvelle("POST", "/config/service/assemblysn",
                                     data=f"csrf_token={token}&newAssemblySN={serial}&btnASN=Save", limit=limit)
    m = re.search(r"(Assembly SN changed[^<]*|Failed to change assembly SN|Assembly SN already set)", body)
    answer = f"{code} {m.group(1) if m else body.strip()[-60:]}"
    return took, answer, stack.pid_of("orvelle"), None, took is not None and code == 200


def upload_ovpn(stack, name, kind, mode, limit):
    token = stack.token("/config/network/openvpn")
    upload = os.path.join(stack.scratch, "planted.ovpn")
    with open(upload, "w") as f:
        f.write("client\n" + "#" * 1100 + "\n")
    took, code, body = stack.orvelle("POST", "/config/network/openvpn", limit=limit, form=[
        ("csrf_token", token), ("filename", f"@{upload};type=text/plain;filename=planted.ovpn"),
        ("submit", "Upload")])
    m = re.search(r"(Success: [^<]*|Failed[^<]*|Not enough space[^<]*|Error: [^<]*)", body)
    return took, f"{code} {m.group(1) if m else ''}", stack.pid_of("orvelle"), None, took is not None and code == 200


def orvelle_answers(stack, limit):
    t0 = time.monotonic()
    while time.monotonic() - t0 < limit:
        _, code, _ = stack.orvelle("GET", "/config/", limit=max(1, int(limit)))
        if code == 200:
            return time.monotonic() - t0
        time.sleep(0.05)
    return None


def orvelle_line(stack, name, kind, mode, limit):
    """orvelle started again (it opens its log at its start), then a request that logs a line
    ("Unknown submit received"): the seconds from the new process until that request's answer."""
    _, new = stack.restart_watched("orvelle", stack.case_plant, hold=(mode == "stopped"))
    if new is None:
        return None, "orvelle did not start again", None, None, False
    t0 = time.monotonic()
    if orvelle_answers(stack, limit) is None:
        return None, "orvelle did not answer", new, None, False
    token = stack.token("/config/network/openvpn")
    took, code, _ = stack.orvelle("POST", "/config/network/openvpn", data=f"csrf_token={token}&submit=Bogus",
                                  limit=limit)
    return (time.monotonic() - t0 if took else None), f"{code} after the start", new, None, took is not None


def start_kestrind(stack, name, kind, mode, limit):
    """stopped: the kestrind that runs ended, the thing planted, kestrind started: the seconds until
    it answers. running: the thing planted, a second kestrind started: the seconds until it gives
    way (the first one answers on); for an app's pid file the app put under watch again."""
    first = stack.pid_of("kestrind")
    if mode == "stopped":
        stack.end(first)
        stack.case_plant()
        stack.kestrind = stack.start_kestrind()
        took = stack.kestrind_answers(limit)
        return took, "answers" if took is not None else "no answer", stack.kestrind.pid, None, took is not None
    stack.case_plant()
    if name["key"] == "kestrind-app-pid":
        t0 = time.monotonic()
        ok = stack.kestrin("--remove", "gpsd", limit=limit) and \
            stack.kestrin("--add", "gpsd", "--cmd", "/usr/sbin/gpsd infinity", limit=limit)
        took = time.monotonic() - t0 if ok else None
        return took, "gpsd under watch again" if ok else "kestrin did not answer", first, None, ok
    second = stack.start_kestrind()
    t0 = time.monotonic()
    try:
        second.wait(timeout=limit)
        took = time.monotonic() - t0
    except subprocess.TimeoutExpired:
        took = None
        stack.end(second.pid)
        second.wait(timeout=30)
    answers = stack.kestrin("--print", limit=2)
    return took, f"second exit {second.returncode}, first {'answers' if answers else 'DEAF'}", first, None, \
        took is not None and answers


def crash_kestrind(stack, name, kind, mode, limit):
    """The script's own kestrind gets a SIGSEGV: the seconds until its crash handler has written
    the crash file and it ended; a new kestrind is started for the next case."""
    if stack.kestrind is None or stack.kestrind.poll() is not None:
        stack.end(stack.pid_of("kestrind"))
        stack.kestrind = stack.start_kestrind()
        stack.kestrind_answers(30)
    stack.case_plant()
    proc = stack.kestrind
    t0 = time.monotonic()
    os.kill(proc.pid, signal.SIGSEGV)
    try:
        proc.wait(timeout=limit)
        took = time.monotonic() - t0
    except subprocess.TimeoutExpired:
        took = None
        release(stack.path(name))
        stack.end(proc.pid)
        proc.wait(timeout=30)
    stack.kestrind = stack.start_kestrind()
    stack.kestrind_answers(30)
    return took, f"ended ({proc.returncode})" if took is not None else "did not end", None, -1, took is not None


def calder_answers(stack, limit):
    t0 = time.monotonic()
    while time.monotonic() - t0 < limit:
        if sf.accepts(stack.http_port):
            return time.monotonic() - t0
        time.sleep(0.02)
    return None


def start_calder(stack, name, kind, mode, limit):
    _, new = stack.restart_watched("calder", stack.case_plant, hold=(mode == "stopped"))
    if new is None:
        return None, "calder did not start again", None, None, False
    took = calder_answers(stack, limit)
    return took, "accepts" if took is not None else "no accept", new, None, took is not None


def run_updater(stack, package, limit):
    """quor_update -x -f package: (seconds or None, exit, peak resident KiB)."""
    env = dict(os.environ, ZEK_ROOT=stack.root, TMPDIR=os.path.join(stack.root, "tmp"))
    with open(os.path.join(stack.root, "tmp/planted-updater.err"), "ab") as err:
        proc = subprocess.Popen([os.path.join(stack.root, "home/root/application/sbin/quor_update"), "-x", "-f",
                                 package], env=env, stdout=err, stderr=err, stdin=subprocess.DEVNULL,
                                start_new_session=True)
    t0 = time.monotonic()
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return time.monotonic() - t0, proc.returncode, usage.ru_maxrss
        if time.monotonic() - t0 > limit:
            os.killpg(proc.pid, signal.SIGKILL)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = -9
            return None, "killed", usage.ru_maxrss
        time.sleep(0.01)


def extract_fwinfo(stack, name, kind, mode, limit):
    package = os.path.join(os.path.dirname(stack.path(name)), "planted-pkg.itb")
    if not os.path.exists(package):
        shutil.copyfile(stack.package, package)
    # A child's peak counts this script's own size before its exec, which grows as the cases run:
    # the plain run to compare with is made now, on a package in a folder of its own.
    plain = os.path.join(stack.scratch, "plain-updater")
    os.makedirs(plain, exist_ok=True)
    shutil.copyfile(stack.package, os.path.join(plain, "planted-pkg.itb"))
    _, _, stack.updater_peak = run_updater(stack, os.path.join(plain, "planted-pkg.itb"), limit)
    took, code, peak = run_updater(stack, package, limit)
    return took, f"exit {code}", None, peak, took is not None


ACTIONS = {f.__name__: f for f in (print_status, create_techdump, dtp_get, save_asn, upload_ovpn, orvelle_line,
                                    start_kestrind, crash_kestrind, start_calder, extract_fwinfo)}
# Actions that plant themselves (between the end of a program and its new start).
PLANT_INSIDE = ("orvelle_line", "start_kestrind", "crash_kestrind", "start_calder")


def clean(path):
    release(path)
    for p in (path, path + ".damaged", path + ".new", path + ".tmp"):
        remove(p)


def log_offsets(stack, name):
    out = []
    for log in name["logs"]:
        p = os.path.join(stack.root, log)
        out.append((p, os.path.getsize(p) if os.path.isfile(p) else 0))
    return out


def logs_since(offsets):
    texts = []
    for p, offset in offsets:
        try:
            if not os.path.isfile(p) or os.path.islink(p):
                continue
            with open(p, "rb") as f:
                f.seek(offset if os.path.getsize(p) >= offset else 0)
                texts.append(f.read(4 << 20).decode(errors="replace"))
        except OSError:
            pass
    return texts


def brandel_answers(stack, limit):
    return stack.ask("%h%print,/par/rcv/model", "%h%", limit, "loop")[0] is not None


def healthy(stack, name, limit=30):
    """Whether the program answers after a case; one that does not is ended (run.sh or the script
    starts it again) so that the next case meets one that does."""
    program = name["program"]
    if program == "Brandel":
        if brandel_answers(stack, limit):
            return True
        old = stack.pid_of("Brandel")
        stack.end(old)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and stack.pid_of("Brandel") in (None, old):
            time.sleep(0.2)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not brandel_answers(stack, 5):
            time.sleep(0.5)
        return False
    if program == "orvelle":
        if orvelle_answers(stack, limit) is not None:
            return True
        stack.restart_watched("orvelle", lambda: None, hold=False)
        orvelle_answers(stack, 60)
        return False
    if program == "calder":
        return calder_answers(stack, 120) is not None
    if program == "kestrind" and stack.kestrind_answers(5) is None:
        stack.end(stack.pid_of("kestrind"))
        stack.kestrind = stack.start_kestrind()
        stack.kestrind_answers(limit)
        return False
    return True


def one_case(stack, name, kind, mode, args):
    path = stack.path(name)
    clean(path)
    outside = fresh_outside(os.path.join(stack.scratch, "outside"))
    program = name["program"]
    before_pid = stack.pid_of(program)
    rss_before = live.resident_kib(before_pid) if before_pid else stack.updater_peak
    offsets = log_offsets(stack, name)
    node_mode = os.stat(stack.node).st_mode if stack.node else None
    planted = {}
    before = snapshot(outside)

    def case_plant():
        planted["id"] = plant(path, kind, outside, stack.node)

    stack.case_plant = case_plant
    if name["action"] not in PLANT_INSIDE:
        case_plant()
    cap = (rss_before if rss_before and rss_before > 0 else 0) + args.rss_cap * 1024
    watch = Watch(lambda: stack.pid_of(program) if program != "quor_update" else None, stack.mark, cap)
    watch.start()
    try:
        took, answer, after_pid, after_rss, ok = ACTIONS[name["action"]](stack, name, kind, mode, args.limit)
    finally:
        watch.stop()
    if after_rss is None:
        time.sleep(0.3)
        after_rss = live.resident_kib(after_pid) if after_pid else -1
    stands = what_stands(path, planted.get("id"))
    line = refusal_line(logs_since(offsets), path)
    same = snapshot(outside) == before
    node_same = node_mode is None or os.stat(stack.node).st_mode == node_mode
    served = kind in name.get("served", ()) and answer.startswith("bytes")
    outcome = "line" if line else ("served" if served else stands)
    rss_ok = after_rss < 0 or not rss_before or rss_before < 0 or after_rss - rss_before <= args.rss_bound * 1024
    answered = took is not None and took <= args.bound and ok
    right = outcome in ("line", "served") or outcome in name["fine"]
    held = answered and rss_ok and same and node_same and right and not watch.killed
    clean(path)
    well = healthy(stack, name)
    rss = (f"{rss_before / 1024:6.1f}" if rss_before and rss_before > 0 else "     -") + "->" + \
        (f"{after_rss / 1024:6.1f}" if after_rss and after_rss > 0 else "     -") + " MB"
    print(f"{'  ' if held else '! '}{mode:8s} {name['key']:17s} {kind:12s} "
          f"{(f'{took:6.2f}s' if took is not None else '   none'):>7s} {rss:>18s} "
          f"{'same' if same and node_same else 'CHANGED':7s} {outcome:9s} {answer[:60]!r}"
          f"{' ' + watch.killed if watch.killed else ''}{'' if well else ' (no answer after the case)'}",
          flush=True)
    if line:
        print(f"      line: {line[:200]}", flush=True)
    return held


def race(stack, name, args):
    """Every millisecond a link to the outside file at the name: made where nothing stands (a
    program's remove), else renamed over it, while the action runs. A name with a seed gets it as a
    plain file before each action, and the link only where nothing stands."""
    path = stack.path(name)
    clean(path)
    outside = fresh_outside(os.path.join(stack.scratch, "outside"))
    before = snapshot(outside)
    actions_done = threading.Event()
    planted = [0]
    side = path + ".planting"

    def loop():
        end = time.monotonic() + args.race_seconds
        while time.monotonic() < end or not actions_done.is_set():
            try:
                os.symlink(outside, path)
                planted[0] += 1
            except FileExistsError:
                try:
                    # A seeded name too: the link may take the seed's place before the read or
                    # the write that follows it.
                    if not (os.path.islink(path) and os.readlink(path) == outside):
                        remove(side)
                        os.symlink(outside, side)
                        os.replace(side, path)
                        planted[0] += 1
                except OSError:
                    pass
            except OSError:
                pass
            time.sleep(0.001)

    stack.case_plant = lambda: None
    t = threading.Thread(target=loop, daemon=True)
    t0 = time.monotonic()
    t.start()
    done = answered = 0
    deadline = t0 + max(args.race_seconds * 5, 300)
    action = ACTIONS[name["action"]]
    try:
        while done < args.race_count and time.monotonic() < deadline:
            if name.get("seed"):
                with open(path + ".seed", "w") as f:
                    f.write(name["seed"])
                os.replace(path + ".seed", path)
            took, *_ = action(stack, name, "symlink", "running", args.limit)
            done += 1
            answered += took is not None
    finally:
        # The loop plants on for the rest of its seconds, then stops.
        actions_done.set()
        t.join(timeout=args.race_seconds + 10)
    same = snapshot(outside) == before
    clean(side)
    clean(path)
    healthy(stack, name)
    print(f"{'  ' if same else '! '}race {name['key']:17s} {done} actions ({answered} answered) in "
          f"{time.monotonic() - t0:.0f} s against {planted[0]} planted links: the outside file "
          f"{'unchanged' if same else 'CHANGED'}", flush=True)
    return same and done == args.race_count


def fifo_gets(stack, args):
    """8 gets of a FIFO, then a put and a get of a plain file on each terminal kind."""
    dtp = os.path.join(stack.root, "home/root/dtp")
    fifo = os.path.join(dtp, "planted-fifo")
    clean(fifo)
    os.mkfifo(fifo, 0o666)
    held = True
    try:
        for n in range(8):
            terminal = "tcp" if n % 2 else "loop"
            took, answer, _ = transfer(stack, "get,/planted-fifo:{2,4096}", None, 3, terminal)
            print(f"  fifo get {n + 1} ({terminal}): {f'{took:.2f} s' if took is not None else 'no answer in 3 s'} "
                  f"{answer[:60]!r}", flush=True)
        payload = os.urandom(20000)
        for terminal in ("tcp", "loop"):
            remote = f"planted-ok-{terminal}.bin"
            stored = os.path.join(dtp, remote)
            remove(stored)
            # The put's bytes follow the command; stored once the client has been quiet for 1 s.
            took, answer, _ = transfer(stack, f"put,/{remote}:{{1,4096}}", payload, 6, terminal, want=1 << 30)
            deadline = time.monotonic() + 10
            put_ok = False
            while time.monotonic() < deadline and not put_ok:
                s = snapshot(stored)
                put_ok = s is not None and s[4] == payload
                time.sleep(0.1)
            took, answer, got = transfer(stack, f"get,/{remote}:{{2,4096}}", None, 10, terminal, want=len(payload))
            get_ok = got[:len(payload)] == payload
            print(f"{'  ' if put_ok and get_ok else '! '}{terminal}: put {'stored' if put_ok else 'NOT stored'}, "
                  f"get {'whole' if get_ok else 'NOT whole: ' + answer[:60]}", flush=True)
            held = held and put_ok and get_ok
            remove(stored)
    finally:
        clean(fifo)
    return held


def main():
    # A TERM ends the run as Ctrl-C does: the stack it started is stopped on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port-base", type=int, default=62000, help="above the ephemeral range and the tests' ports")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--only", default="")
    ap.add_argument("--mode", choices=["stopped", "running", ""], default="")
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--terminal", choices=["loop", "tcp"], default="loop")
    ap.add_argument("--bound", type=float, default=2, help="seconds an answer may take")
    ap.add_argument("--limit", type=float, default=10, help="seconds an action is waited for")
    ap.add_argument("--rss-bound", type=float, default=10, help="MB the resident size may grow")
    ap.add_argument("--rss-cap", type=float, default=1024, help="MB of growth at which a program is KILLed")
    ap.add_argument("--race", action="store_true")
    ap.add_argument("--race-seconds", type=float, default=60)
    ap.add_argument("--race-count", type=int, default=1000)
    ap.add_argument("--fifo-gets", action="store_true")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    kinds = [k for k in args.kinds.split(",") if k]
    if any(k not in KINDS for k in kinds):
        sys.exit(f"planted-names: --kinds takes {','.join(KINDS)}")
    names = [n for n in NAMES if args.only in n["key"] or args.only in n["path"]]
    if not names:
        sys.exit(f"planted-names: no name holds {args.only!r}")
    if args.fifo_gets:
        names = []
    modes = [args.mode] if args.mode else ["stopped", "running"]

    os.environ.update(sf.port_env(args.port_base))
    devices = sf.host_devices()
    stack = Stack(args)
    missed = total = 0
    try:
        stack.up()
        if stack.node is None:
            print("planted-names: no device node can be made in the root: the link-to-node cases are left out")
            kinds = [k for k in kinds if k != "link-to-node"]
        print(f"planted-names: root {stack.root}, loggers' folder {stack.log_folder}", flush=True)
        if any(n["program"] == "orvelle" for n in names) and not (args.race or args.fifo_gets) or \
                any(n["key"] == "orvelle-log" for n in names):
            # orvelle's own log, named in its settings, from its next start on.
            settings = os.path.join(stack.root, "etc/orvelle/orvelle.js")
            with open(settings) as f:
                text = f.read()
            with open(settings, "w") as f:
                f.write(text.replace('"file": ""', f'"file": "{stack.root}/tmp/orvelle.log"', 1))
            stack.restart_watched("orvelle", lambda: None, hold=False)
            orvelle_answers(stack, 60)
        if any(n["program"] == "kestrind" for n in names):
            # The script's own kestrind from here on, so that it can be ended and started.
            stack.end(stack.pid_of("kestrind"))
            stack.kestrind = stack.start_kestrind()
            if stack.kestrind_answers(30) is None:
                print("planted-names: the script's kestrind does not answer", flush=True)
        if any(n["program"] == "quor_update" for n in names):
            blob = os.path.join(stack.scratch, "uboot.bin")
            with open(blob, "wb") as f:
                f.write(os.urandom(4096))
            stack.package = uo.make_package(types.SimpleNamespace(scratch=stack.scratch, root=stack.root),
                                            [f"info.uboot={blob}"], "planted-pkg.itb")
            folder = os.path.dirname(stack.path(next(n for n in NAMES if n["program"] == "quor_update")))
            os.makedirs(folder, exist_ok=True)
            plain = os.path.join(folder, "planted-pkg.itb")
            shutil.copyfile(stack.package, plain)
            _, code, stack.updater_peak = run_updater(stack, plain, 30)
            print(f"planted-names: the updater's extract of a plain package: exit {code}, "
                  f"peak {stack.updater_peak / 1024:.1f} MB", flush=True)
            remove(os.path.join(folder, "fwinfo.json"))
        if args.fifo_gets:
            total += 1
            missed += 0 if fifo_gets(stack, args) else 1
        elif args.race:
            for name in names:
                if name["action"] in NOT_RACED:
                    print(f"  race {name['key']}: left out (its action is a start run.sh makes, or a crash)")
                    continue
                total += 1
                missed += 0 if race(stack, name, args) else 1
        else:
            print(f"  {'mode':8s} {'name':17s} {'planted':12s} {'answer':>7s} {'resident':>18s} "
                  f"{'outside':7s} {'outcome':9s} reply", flush=True)
            for mode in modes:
                for name in names:
                    if mode == "stopped" and not name["start"]:
                        continue
                    for kind in kinds:
                        total += 1
                        missed += 0 if one_case(stack, name, kind, mode, args) else 1
    finally:
        stack.stop()
        sf.check_host_devices(devices, "planted-names")
    print(f"planted-names: {total} cases, {missed} missed a bound")
    if missed == 0:
        shutil.rmtree(stack.scratch, ignore_errors=True)
    else:
        print(f"planted-names: the root is kept in {stack.scratch}")
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
