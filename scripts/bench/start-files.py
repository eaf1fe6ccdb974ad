#!/usr/bin/env python3
"""Brandel's start with a damaged start file, through ./run.sh's stack.

Starts ./run.sh (release build, no rebuild) in a scratch root with ports of its own and waits for
Brandel. Then for each file Brandel reads at its start and each thing that can stand in its place
(a FIFO, a link to a FIFO, a folder, a link to a device node made inside the root (the zero device,
made with mknod; left out where no node can be made), and for the TOLK settings 20 000 nested
elements):
holds run.sh's monitor (SIGSTOP), stops Brandel with a TERM, puts every start file back as it was
after the first start, puts the damage in place, and lets run.sh start Brandel again. It prints,
for each case, the seconds from the new Brandel's start until every door answers (a TOLK command on
the TCP terminal after its login and on the loopback terminal, the debug shell's answer, the
transfer server's accept), Brandel's peak resident size (VmHWM) then, the largest file made or
changed by the start (run.sh's own logs under tmp/ aside) after a flush period, and whether the
file was set aside with a line in Brandel.log.

    scripts/bench/start-files.py [--port-base 33000] [--build build/release] [--only NAME]
        [--settle 12] [--limit 60]

--only runs the cases whose file name holds NAME. A case whose doors do not all answer within
--limit seconds is reported as such. No link to a host device is ever planted where a program
running as root may write: the modes of the host's /dev/zero and /dev/null are read before and
after, and a change ends the script with status 1.
"""

import argparse
import importlib.util
import os
import shutil
import signal
import socket
import stat
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

# The files Brandel reads before its doors answer, under the root.
FILES = [
    "home/root/config/TolkConfig.xml",
    "home/root/config/TolkPersistConfig.xml",
    "home/root/config/DefTolkConfig.xml",
    "home/root/config/AppFwConfig.xml",
    "home/root/config/bt_link_keys",
    "home/root/config/VeriposNvRam.bin",
    "home/root/log/configInitlog.log",
    "etc/zek/device_id",
    "var/lib/spc/parameters",
]
KINDS = ["fifo", "link-to-fifo", "folder", "link-to-node"]
# The host's devices that a link in a root once led to: never to change.
HOST_DEVICES = ["/dev/zero", "/dev/null"]
# The zero device made inside the root, where a link to a device node leads.
ROOT_NODE = "dev/bench-zero"


def port_env(base):
    names = {"TCP": 0, "SHELL": 1, "LOOP": 2, "CORRECTIONS": 3, "BT_REMOTE": 4, "DTP": 5, "ORVELLE": 6,
             "REDIS": 7, "WEB": 8, "TLS": 9, "HTTP": 10, "WS": 11, "MODULE": 20, "NTRIP_FWD": 30}
    return {f"ZEK_RUN_{n}_PORT": str(base + k) for n, k in names.items()}


def brandel_pid(root):
    with open(os.path.join(root, "tmp", "run.sh.pids")) as f:
        return int([line.split()[1] for line in f if line.split()[0] == "Brandel"][-1])


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def remove(path):
    if os.path.islink(path) or os.path.isfile(path) or (os.path.exists(path) and not os.path.isdir(path)):
        os.unlink(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


def host_devices():
    """Mode, owner and device numbers of the host's devices."""
    out = {}
    for d in HOST_DEVICES:
        st = os.stat(d)
        out[d] = (oct(st.st_mode), st.st_uid, st.st_gid, st.st_rdev)
    return out


def check_host_devices(before, who):
    after = host_devices()
    for d in HOST_DEVICES:
        print(f"{who}: {d} {before[d][0]} before, {after[d][0]} after", flush=True)
    if after != before:
        sys.exit(f"{who}: a host device changed: {before} -> {after}")


def make_root_node(root):
    """A zero device node inside the root; its path, or None where none can be made."""
    node = os.path.join(root, ROOT_NODE)
    os.makedirs(os.path.dirname(node), exist_ok=True)
    if os.path.lexists(node):
        os.unlink(node)
    try:
        os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 5))
    except OSError:
        return None
    return node


def put(path, kind, root=None):
    remove(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path, 0o600)
    elif kind == "link-to-fifo":
        remove(path + ".fifo")
        os.mkfifo(path + ".fifo", 0o600)
        os.symlink(path + ".fifo", path)
    elif kind == "folder":
        os.makedirs(os.path.join(path, "inside"))
    elif kind == "link-to-node":
        os.symlink(os.path.join(root, ROOT_NODE), path)
    elif kind == "nested":
        with open(path, "w") as f:
            f.write("<config>" + "<a>" * 20000 + "</config>")


def files_under(root):
    """Every regular file under the root (run.sh's own tmp/ aside) with its size and time."""
    out = {}
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == "tmp" or rel.startswith("tmp" + os.sep) or rel.startswith("proc"):
            dirs[:] = []
            continue
        for n in names:
            p = os.path.join(folder, n)
            try:
                st = os.lstat(p)
            except OSError:
                continue
            if os.path.isfile(p) and not os.path.islink(p):
                out[p] = (st.st_size, st.st_mtime_ns)
    return out


def largest_written(before, after):
    best = ("-", 0)
    for p, (size, mtime) in after.items():
        if before.get(p) != (size, mtime) and size > best[1]:
            best = (p, size)
    return best


def tcp_answers(port, password):
    try:
        t = live.Terminal(port, password, [], stream=False)
        try:
            return b"RE" in t.ask("%m%print,/par/rcv/model", b"\r\n")
        finally:
            t.close()
    except (OSError, RuntimeError):
        return False


def answers(port, send, expect):
    """Whether a door without a login answers `send` with `expect`."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(send)
            got = b""
            while expect not in got:
                chunk = s.recv(4096)
                if not chunk:
                    return False
                got += chunk
            return True
    except OSError:
        return False


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port-base", type=int, default=33000)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--only", default="")
    ap.add_argument("--settle", type=float, default=12, help="seconds after the doors answer, past a flush")
    ap.add_argument("--limit", type=float, default=60)
    args = ap.parse_args()

    scratch = tempfile.mkdtemp(prefix="start-files-", dir=os.path.join(HERE, "scratch")
                               if os.path.isdir(os.path.join(HERE, "scratch")) else None)
    os.chmod(scratch, 0o711)
    env = port_env(args.port_base)
    env["ZEK_RUN_SERIALD_SOCKET"] = f"@/start-files-{os.getpid()}/seriald/server"
    os.environ.update({k: v for k, v in env.items() if k.endswith("_PORT")})
    devices = host_devices()
    run, ports, password, out = live.start_run(args.build, scratch, 1, 2000, extra_env=env)
    root = os.path.join(scratch, "root")
    log = os.path.join(root, "tmp", "Brandel.log")
    cases = [(f, k) for f in FILES for k in KINDS] + [("home/root/config/TolkConfig.xml", "nested")]
    cases = [c for c in cases if args.only in c[0]]
    try:
        live.await_brandel(run, out, 300, "start-files")
        node = make_root_node(root)
        if node is None:
            print("start-files: no device node can be made in the root: the link-to-node cases are left out")
            cases = [c for c in cases if c[1] != "link-to-node"]
        node_mode = os.stat(node).st_mode if node else None
        # What each start file holds after the first start, to put back before each case.
        time.sleep(args.settle)
        kept = os.path.join(scratch, "kept")
        os.makedirs(kept)
        for f in FILES:
            src = os.path.join(root, f)
            if os.path.isfile(src):
                os.makedirs(os.path.dirname(os.path.join(kept, f)), exist_ok=True)
                shutil.copy2(src, os.path.join(kept, f))
        print(f"{'file':40s} {'in its place':13s} {'answers':>8s} {'peak RSS':>9s} {'largest written':>16s}  set aside")
        for f, kind in cases:
            path = os.path.join(root, f)
            # run.sh's monitor held, so that it starts Brandel only once the damage is in place.
            os.kill(run.pid, signal.SIGSTOP)
            old = brandel_pid(root)
            os.kill(old, signal.SIGTERM)
            deadline = time.monotonic() + 60
            while state(old) not in ("Z", "gone") and time.monotonic() < deadline:
                time.sleep(0.1)
            for g in FILES:
                p = os.path.join(root, g)
                remove(p)
                remove(p + ".damaged")
                remove(p + ".fifo")
                if os.path.isfile(os.path.join(kept, g)):
                    shutil.copy2(os.path.join(kept, g), p)
            put(path, kind, root)
            log_start = os.path.getsize(log)
            before = files_under(root)
            os.kill(run.pid, signal.SIGCONT)
            deadline = time.monotonic() + 120
            while brandel_pid(root) == old and time.monotonic() < deadline:
                time.sleep(0.05)
            pid = brandel_pid(root)
            t0 = time.monotonic()
            doors = {"tcp": False, "loop": False, "shell": False, "dtp": False}
            while not all(doors.values()) and time.monotonic() - t0 < args.limit and state(pid) not in ("Z", "gone"):
                doors["dtp"] = doors["dtp"] or accepts(ports["DTP"])
                doors["loop"] = doors["loop"] or answers(ports["LOOP"], b"%m%print,/par/rcv/model\r\n", b"%m%")
                doors["shell"] = doors["shell"] or answers(ports["SHELL"], b"dl lstlg\nquit\n", b"MainController")
                doors["tcp"] = doors["tcp"] or tcp_answers(ports["TCP"], password)
                if not all(doors.values()):
                    time.sleep(0.2)
            answered = time.monotonic() - t0
            took = f"{answered:7.1f}s" if all(doors.values()) else \
                "not " + ",".join(d for d, ok in doors.items() if not ok)
            time.sleep(args.settle)
            peak = live.status_kib(pid, "VmHWM")
            where, size = largest_written(before, files_under(root))
            with open(log, errors="replace") as lf:
                lf.seek(log_start)
                said = f"{path} is " in lf.read() and os.path.lexists(path + ".damaged")
            print(f"{f:40s} {kind:13s} {took:>8s} {peak / 1024:7.1f}MB {size / 1024:13.1f} kB  "
                  f"{'yes' if said else 'NO'}   ({os.path.relpath(where, root) if where != '-' else '-'})",
                  flush=True)
            if node and os.stat(node).st_mode != node_mode:
                print(f"start-files: the root's device node changed mode: {oct(node_mode)} -> "
                      f"{oct(os.stat(node).st_mode)}", flush=True)
    finally:
        # A run.sh held by a case that broke off would keep a TERM pending.
        if run.poll() is None:
            os.kill(run.pid, signal.SIGCONT)
        live.stop_run(run, None, [])
        check_host_devices(devices, "start-files")


if __name__ == "__main__":
    main()
