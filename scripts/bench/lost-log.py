#!/usr/bin/env python3
"""Brandel when its own log cannot be written, through ./run.sh (release, no rebuild).

Runs ./run.sh with ports of its own (--port-base B: B ... B+39) in a scratch root whose tmp folder,
where Brandel.log lives, is a tmpfs of --tmpfs-mb MB mounted for the run (root only), and waits
for calder's receiver link. Then, one after the other:

    folder     Brandel.log moved aside and a folder put at its name, then a KILL of Brandel
    full       the tmpfs filled to its last byte, then a KILL of Brandel
    reader     run.sh's log writer (scripts/log-writer.py) ended: Brandel's standard output and
               error a pipe whose reader has gone, Brandel left running

In each: the seconds from the KILL (or the writer's end) until each door answers (the TCP terminal
with its login, the login-free loopback terminal, the debug shell), Brandel's CPU share over the
--cpu-seconds after that, whether its pid stayed the same meanwhile; then the folder is removed or
the filler deleted, and whether the doors still answer and Brandel.log grows again. The third case
needs no room back: the writer is gone for good, as on a board whose monitor's pipe closed.

    sudo scripts/bench/lost-log.py [--port-base 36000] [--cpu-seconds 10] [--tmpfs-mb 64]
"""

import argparse
import importlib.util
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "scripts", "bench", file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


live = load("live_path", "live-path.py")
flood = load("tcp_login_flood", "tcp-login-flood.py")


def converse(port, send, want, timeout=3.0):
    """Sends the lines, reads until `want` arrives; True when it did."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            got = b""
            for part in send:
                if isinstance(part, bytes):
                    s.sendall(part)
                    continue
                while part.encode() not in got:
                    chunk = s.recv(4096)
                    if not chunk:
                        return False
                    got += chunk
            while want not in got:
                chunk = s.recv(4096)
                if not chunk:
                    return False
                got += chunk
            return True
    except OSError:
        return False


def doors(ports, password):
    """Which doors answer now."""
    return {
        "tcp": converse(ports["TCP"], ["Login: ", b"\r\n", "Password: ", password.encode() + b"\r\n", "Logged in",
                                       b"%m%print,/par/rcv/model\r\n"], b"%m%"),
        "loop": converse(ports["LOOP"], [b"%m%print,/par/rcv/model\r\n"], b"%m%"),
        "shell": converse(ports["SHELL"], [b"dl lstlg\n"], b"MainController"),
    }


def await_doors(ports, password, since, limit=60):
    """Seconds from `since` until each door first answered (None: not within the limit)."""
    first = {}
    while time.monotonic() - since < limit and len(first) < 3:
        for door, ok in doors(ports, password).items():
            if ok and door not in first:
                first[door] = round(time.monotonic() - since, 1)
        time.sleep(0.2)
    return {door: first.get(door) for door in ("tcp", "loop", "shell")}


def cpu_share(pid, seconds):
    start = live.stat(pid)["cpu"]
    time.sleep(seconds)
    return (live.stat(pid)["cpu"] - start) / seconds


def current_brandel(root, old=None, limit=60):
    """Brandel's pid from run.sh's list, once it is another than `old` and runs."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            pid = flood.brandel_pid(root)
            if pid != old and os.path.exists(f"/proc/{pid}"):
                return pid
        except (OSError, IndexError, ValueError):
            pass
        time.sleep(0.1)
    return None


def writer_pid(brandel):
    """The log writer reading Brandel's output: the process holding the read end of its stdout pipe."""
    target = os.readlink(f"/proc/{brandel}/fd/1")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == brandel:
            continue
        try:
            if os.readlink(f"/proc/{pid}/fd/0") == target and b"log-writer.py" in open(f"/proc/{pid}/cmdline", "rb").read():
                return int(pid)
        except OSError:
            pass
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port-base", type=int, default=36000)
    ap.add_argument("--cpu-seconds", type=float, default=10)
    ap.add_argument("--tmpfs-mb", type=int, default=64)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    scratch = os.path.join(HERE, "scratch")
    os.makedirs(scratch, exist_ok=True)
    root = tempfile.mkdtemp(prefix="lost-log-", dir=scratch)
    os.chmod(root, 0o711)
    tmp = os.path.join(root, "root", "tmp")
    os.makedirs(tmp)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={args.tmpfs_mb}m,mode=1777", "tmpfs", tmp], check=True)
    env = flood.port_env(args.port_base)
    env["ZEK_RUN_SERIALD_SOCKET"] = f"@/lost-log-{os.getpid()}/seriald/server"
    os.environ.update({k: v for k, v in env.items() if k.endswith("_PORT")})
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=env)
    log = os.path.join(tmp, "Brandel.log")
    filler = os.path.join(tmp, "filler")
    try:
        live.await_brandel(run, out, 300, "lost-log")
        calder_log = os.path.join(root, "root", "home", "root", "log", "calder", "calder.log")
        flood.wait_for("login of calder's receiver link", 120, lambda: flood.logged_in_count(calder_log) > 0)
        print(f"before: doors {doors(ports, password)}")
        for case in ("folder", "full", "reader"):
            pid = current_brandel(root)
            if case == "folder":
                os.replace(log, log + ".aside")
                os.mkdir(log)
            elif case == "full":
                with open(filler, "wb") as f:
                    try:
                        while True:
                            f.write(b"\0" * 65536)
                            f.flush()
                    except OSError:
                        pass
                    try:
                        os.fsync(f.fileno())
                    except OSError:
                        pass
            since = time.monotonic()
            if case == "reader":
                writer = writer_pid(pid)
                os.kill(writer, signal.SIGKILL)
                new = pid
            else:
                os.kill(pid, signal.SIGKILL)
            free = shutil.disk_usage(tmp).free
            first = await_doors(ports, password, since)
            if case != "reader":
                new = current_brandel(root, pid)
            share = cpu_share(new, args.cpu_seconds)
            kept = current_brandel(root) == new
            print(f"{case}: doors answered after {first} s; Brandel {new} at {share:.1%} of a core over "
                  f"{args.cpu_seconds:.0f} s, pid kept: {kept}; {free} bytes free on the log's disk")
            if case == "reader":
                continue
            size = os.path.getsize(log + ".aside" if case == "folder" else log)
            if case == "folder":
                os.rmdir(log)
                os.replace(log + ".aside", log)
            else:
                os.remove(filler)
            # Something for Brandel to say at the shipped levels: a wrong login, a notice.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and os.path.getsize(log) <= size:
                converse(ports["TCP"], ["Login: ", b"\r\n", "Password: ", b"wrong\r\n"], b"Incorrect")
                time.sleep(1)
            grew = os.path.getsize(log) > size
            lost = ""
            with open(log, "rb") as f:
                for line in f:
                    if b"bytes of output lost" in line:
                        lost = line.decode(errors="replace").strip()
            print(f"{case}, room again: doors {doors(ports, password)}; Brandel.log grows again: {grew}"
                  f"{'; ' + lost if lost else ''}; pid {current_brandel(root)}")
    finally:
        live.stop_run(run, None, [])
        subprocess.run(["umount", "-l", tmp])
        out.seek(0)
        text = out.read()
        for line in text.splitlines():
            if "log-writer.py" in line or "ended (status" in line:
                print("run.sh: " + line)


if __name__ == "__main__":
    main()
