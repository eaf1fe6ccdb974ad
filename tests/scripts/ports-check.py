#!/usr/bin/env python3
"""Checks the ports and Unix sockets of one run.sh stack against docs/ports.md.

    ports-check.py --doc docs/ports.md --root ROOT --stop FILE [--every SECONDS]

Looks at the sockets (ss -tanpu, ss -xanp) every --every seconds until FILE exists, keeping what
this run's processes listen on and dial, then fails naming each port or socket that has no row of
the list, each program a row does not name as its listener or dialer, and each row marked
`always` that nothing of the run listened on. The run's processes are told as run-sh-common.sh's
ours() tells them: ZEK_RUN_ROOT=ROOT in their environment, or nginx's master (ROOT on its command
line) and its workers. The ports of the rows come from this environment's ZEK_RUN_* values.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys
import time


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def tables(doc):
    """The two tables of the list: (TCP/UDP rows, Unix socket rows), each a list of dicts."""
    found = {}
    lines = open(doc, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-| ]+\|$", lines[i + 1]):
            head = [h.lower() for h in cells(lines[i])]
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                row = dict(zip(head, cells(lines[i])))
                row["line"] = i + 1
                rows.append(row)
                i += 1
            found[head[0]] = rows
        else:
            i += 1
    if "run.sh" not in found or "socket" not in found:
        sys.exit(f"ports-check: {doc} has no table of ports (first column run.sh) or of sockets (socket)")
    return found["run.sh"], found["socket"]


def programs(cell):
    return set(re.findall(r"`([^`]+)`", cell))


def ports_of(row):
    """This run's port numbers of a row, from its run.sh variable; empty when it has none here."""
    m = re.fullmatch(r"`(ZEK_RUN_\w+)(?:\+(\d+)(?:\.\.(\d+))?)?`", row["run.sh"])
    if not m:
        return []
    value = os.environ.get(m.group(1), "")
    if not value.isdigit():
        return []
    base = int(value)
    first = int(m.group(2) or 0)
    last = int(m.group(3) or first)
    return [base + n for n in range(first, last + 1)]


def socket_names(row, root):
    """The socket names a row stands for: paths as ss shows them, abstract names, globs."""
    names = []
    for name in re.findall(r"`([^`]+)`", row["socket"]):
        if name.startswith("ZEK_RUN_"):
            value = os.environ.get(name, "")
            if value:
                names.append(value)
        elif name.startswith("/") or name.startswith("@"):
            names.append(name)
        else:
            names.append(os.path.join(root, name))
    return names


def own_pid(pid, root):
    """As ours() of run-sh-common.sh."""
    def read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    environ = read(f"/proc/{pid}/environ")
    if environ is not None and f"ZEK_RUN_ROOT={root}".encode() in environ.split(b"\0"):
        return True
    cmdline = (read(f"/proc/{pid}/cmdline") or b"").replace(b"\0", b" ").decode(errors="replace")
    if f" -p {root} " in cmdline:
        return True
    stat = (read(f"/proc/{pid}/stat") or b"").decode(errors="replace")
    m = re.match(r".*\) \S+ (\d+) ", stat)
    if not m or m.group(1) in ("0", "1"):
        return False
    parent = (read(f"/proc/{m.group(1)}/cmdline") or b"").replace(b"\0", b" ").decode(errors="replace")
    return f" -p {root} " in parent


def program_name(pid):
    """The program a process runs: its argv[0]'s name, a script's own name, nginx for its titles."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return None
    if not argv:
        return None
    if argv[0].startswith("nginx:"):
        return "nginx"
    name = os.path.basename(argv[0])
    if name in ("bash", "sh", "dash", "python3", "python") and len(argv) > 1:
        script = [a for a in argv[1:] if not a.startswith("-")]
        if script:
            return os.path.basename(script[0])
    return name


def processes(text):
    return [int(p) for p in re.findall(r"pid=(\d+)", text)]


def split_address(address):
    """(host, port) of ss's address column: 127.0.0.1:8002, [::]:8002, *:8002."""
    host, _, port = address.rpartition(":")
    return host.strip("[]"), port


def loopback(host):
    return host.startswith("127.") or host in ("::1", "localhost") or host.startswith("::ffff:127.")


def wildcard(host):
    return host in ("0.0.0.0", "::", "*", "")


class Sample:
    def __init__(self):
        self.listening = {}  # (proto, port) -> {(program, host)}
        self.dials = {}  # (proto, port) -> {program}
        self.unix_listening = {}  # name -> {program}
        self.unix_dials = {}  # name -> {program}


def sample(root, owners, into):
    def owner(pids):
        """The program of the first of the run's processes that holds the socket, with its pid."""
        for pid in pids:
            if pid not in owners:
                owners[pid] = program_name(pid) if own_pid(pid, root) else None
            if owners[pid]:
                return f"{owners[pid]} (pid {pid})"
        return None

    inet = subprocess.run(["ss", "-tanpuH"], capture_output=True, text=True).stdout.splitlines()
    listen_ports = set()
    rows = []
    for line in inet:
        f = line.split()
        if len(f) < 6:
            continue
        proto, state, local, peer = f[0], f[1], f[4], f[5]
        rows.append((proto, state, local, peer, processes(line)))
        if state in ("LISTEN", "UNCONN"):
            listen_ports.add((proto, split_address(local)[1]))
    for proto, state, local, peer, pids in rows:
        name = owner(pids)
        if not name:
            continue
        host, port = split_address(local)
        if state in ("LISTEN", "UNCONN"):
            into.listening.setdefault((proto, int(port)), set()).add((name, host))
        elif state == "ESTAB":
            peer_host, peer_port = split_address(peer)
            # The side a listener of ours accepted is that listener's; the other side dialled.
            if (proto, port) in listen_ports or not loopback(peer_host) or not peer_port.isdigit():
                continue
            into.dials.setdefault((proto, int(peer_port)), set()).add(name)

    unix = subprocess.run(["ss", "-xanpH"], capture_output=True, text=True).stdout.splitlines()
    by_inode = {}
    entries = []
    for line in unix:
        f = line.split()
        if len(f) < 8:
            continue
        state, path, inode, peer = f[1], f[4], f[5], f[7]
        by_inode[inode] = path
        entries.append((state, path, inode, peer, processes(line)))
    for state, path, inode, peer, pids in entries:
        name = owner(pids)
        if not name:
            continue
        if state == "LISTEN" or (state == "UNCONN" and path != "*"):
            into.unix_listening.setdefault(path, set()).add(name)
        elif state == "ESTAB" and path == "*":
            target = by_inode.get(peer, "*")
            if target != "*":
                into.unix_dials.setdefault(target, set()).add(name)


def program(holder):
    return holder.split(" (pid ")[0]


def variable_of(port):
    """Which of this environment's ZEK_RUN_* ports the number is (run.sh takes the module's next
    four and the NTRIP forwarding's next three from theirs), for a row to be written."""
    given = {name: int(value) for name, value in os.environ.items() if name.startswith("ZEK_RUN_") and value.isdigit()}
    for name, value in sorted(given.items()):
        if value == port:
            return name
    for name, after in (("ZEK_RUN_MODULE_PORT", 4), ("ZEK_RUN_NTRIP_FWD_PORT", 3)):
        if name in given and 0 < port - given[name] <= after:
            return f"{name}+{port - given[name]}"
    return "no ZEK_RUN_ variable of this run"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--doc", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--stop", required=True)
    parser.add_argument("--every", type=float, default=0.2)
    parser.add_argument("--limit", type=float, default=1800)
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    inet_rows, unix_rows = tables(args.doc)

    seen = Sample()
    owners = {}
    looks = 0
    deadline = time.monotonic() + args.limit
    while True:
        sample(root, owners, seen)
        looks += 1
        # Numbers are taken again by other processes: a process is looked up anew each round.
        owners.clear()
        if os.path.exists(args.stop) or time.monotonic() > deadline:
            break
        time.sleep(args.every)

    by_port = {}
    for row in inet_rows:
        for port in ports_of(row):
            by_port.setdefault((row["proto"], port), []).append(row)
    by_socket = []
    for row in unix_rows:
        for name in socket_names(row, root):
            by_socket.append((name, row))

    def socket_rows(name):
        return [row for pattern, row in by_socket if fnmatch.fnmatchcase(name, pattern)]

    problems = []
    used = set()
    for (proto, port), holders in sorted(seen.listening.items()):
        rows = by_port.get((proto, port), [])
        for name, host in sorted(holders):
            if not rows:
                problems.append(f"{name} listens on {proto} {host}:{port} ({variable_of(port)}): no row of "
                                f"{args.doc} has that port")
                continue
            row = rows[0]
            used.add(row["line"])
            if program(name) not in programs(row["listens"]):
                problems.append(f"{name} listens on {proto} {host}:{port}, which line {row['line']} gives to "
                                f"{', '.join(sorted(programs(row['listens']))) or 'nothing'}")
            where = row["address"]
            if (loopback(host) and "127.0.0.1" not in where) or (wildcard(host) and "all addresses" not in where):
                problems.append(f"{name} listens on {proto} {host}:{port}, line {row['line']} says {where}")
    for (proto, port), dialers in sorted(seen.dials.items()):
        rows = by_port.get((proto, port), [])
        for name in sorted(dialers):
            if not rows:
                problems.append(f"{name} dials {proto} port {port} ({variable_of(port)}): no row of {args.doc} "
                                f"has that port")
            elif program(name) not in programs(rows[0]["dialled by"]):
                problems.append(f"{name} dials {proto} port {port}: line {rows[0]['line']} does not name it "
                                f"among its dialers")
    for path, holders in sorted(seen.unix_listening.items()):
        rows = socket_rows(path)
        for name in sorted(holders):
            if not rows:
                problems.append(f"{name} listens on the Unix socket {path}: no row of {args.doc} has it")
                continue
            used.add(rows[0]["line"])
            if program(name) not in programs(rows[0]["listens"]):
                problems.append(f"{name} listens on the Unix socket {path}, which line {rows[0]['line']} gives to "
                                f"{', '.join(sorted(programs(rows[0]['listens']))) or 'nothing'}")
    for path, dialers in sorted(seen.unix_dials.items()):
        rows = socket_rows(path)
        for name in sorted(dialers):
            if not rows:
                problems.append(f"{name} dials the Unix socket {path}: no row of {args.doc} has it")
            elif program(name) not in programs(rows[0]["dialled by"]):
                problems.append(f"{name} dials the Unix socket {path}: line {rows[0]['line']} does not name it "
                                f"among its dialers")
    for row in inet_rows + unix_rows:
        if row.get("when") != "always" or row["line"] in used:
            continue
        what = row.get("run.sh") or row.get("socket")
        if row in inet_rows and not ports_of(row) or row in unix_rows and not socket_names(row, root):
            problems.append(f"line {row['line']} ({what}) is marked always but names nothing this run can have")
        else:
            problems.append(f"line {row['line']} ({what}) is marked always, but nothing of this run listened there")

    # What each row was seen doing, for whoever edits the list.
    for (proto, port), holders in sorted(seen.listening.items()):
        dialers = sorted({program(d) for d in seen.dials.get((proto, port), set())})
        rows = by_port.get((proto, port), [])
        what = f"line {rows[0]['line']}" if rows else "no row"
        print(f"ports-check: {proto} {port} ({variable_of(port)}, {what}): {', '.join(sorted({program(h) for h, _ in holders}))}"
              + (f", dialled by {', '.join(dialers)}" if dialers else ""))
    for path, holders in sorted(seen.unix_listening.items()):
        dialers = sorted({program(d) for d in seen.unix_dials.get(path, set())})
        shown = os.path.relpath(path, root) if path.startswith(root + "/") else path
        rows = socket_rows(path)
        what = f"line {rows[0]['line']}" if rows else "no row"
        print(f"ports-check: {shown} ({what}): {', '.join(sorted({program(h) for h in holders}))}"
              + (f", dialled by {', '.join(dialers)}" if dialers else ""))
    listening = len(seen.listening) + len(seen.unix_listening)
    dials = sum(len(v) for v in seen.dials.values()) + sum(len(v) for v in seen.unix_dials.values())
    for line in problems:
        print(f"ports-check: {line}")
    print(f"ports-check: {looks} looks, {listening} ports and sockets listened on, {dials} dials, "
          f"{len(problems)} not as {args.doc} says")
    return 1 if problems or listening == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
