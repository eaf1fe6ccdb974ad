#!/usr/bin/env python3
"""What init,/dev/blk/d leaves behind on ./run.sh's stack.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/log-top.py
does, sends init,/dev/blk/d on a TCP terminal once Brandel runs, then logs in to the web back end
(a line in calder's log) and, after --seconds, fetches GET /download/calderlog. Prints what the
data partition holds after the init, the error lines Brandel.log got since (by their masked text,
scripts/bench/log-top.py's counting) and whether the log archive holds what calder logged after
the init. Ends 1 when an error line came more than once or the archive lacks the login. From the
project folder after a build:

    scripts/bench/init-blk-d.py [--seconds 300] [--build build/release] [--keep]
"""

import argparse
import importlib.util
import io
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import time
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "scripts", "bench", file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=300)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    args = ap.parse_args()
    live = load("live_path", "live-path.py")
    top = load("log_top", "log-top.py")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))

    root = tempfile.mkdtemp(prefix="init-blk-d-")
    extra = {f"ZEK_RUN_{n}_PORT": str(p) for n, p in zip(["WEB", "TLS", "HTTP", "WS"], live.free_ports(4))}
    extra["ZEK_RUN_SERIALD_SOCKET"] = f"@/init-blk-d/{os.getpid()}/seriald"
    extra = {k: os.environ.get(k, v) for k, v in extra.items()}
    web = int(extra["ZEK_RUN_WEB_PORT"])
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=extra)
    pid = None
    terminals = []
    status = 0
    try:
        pid = live.await_brandel(run, out, 300, "init-blk-d")
        out.seek(0)
        admin = re.search(r'"user":"admin","password":"([^"]*)"', out.read())
        if not admin:
            sys.exit("init-blk-d: run.sh named no web password")
        partition = os.path.join(root, "root", "home", "root", "log")
        log = os.path.join(root, "root", "tmp", "Brandel.log")
        # calder is up once it has written its log.
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(partition, "calder", "calder.log")):
            if time.monotonic() > deadline:
                sys.exit("init-blk-d: calder wrote no log")
            time.sleep(0.5)
        time.sleep(5)
        log_at = os.path.getsize(log)
        line = live.Terminal(ports["TCP"], password, [], stream=False)
        terminals.append(line)
        # The tagged reply ends with its tag: RE005%i% when the partition was cleared.
        answer = line.ask("%i%init,/dev/blk/d", b"%i%")
        reply = re.search(rb"(\w+)%i%", answer)
        print(f"init-blk-d: Brandel pid {pid}, root {root}; init,/dev/blk/d answered "
              f"{reply.group(1).decode() if reply else answer!r}")
        time.sleep(2)
        print("init-blk-d: the data partition then: " + " ".join(sorted(os.listdir(partition))))

        body = json.dumps({"user": "admin", "password": admin.group(1)}).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{web}/api/v2/openparams/doLogin", data=body,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            cookie = reply.headers.get("Set-Cookie", "").split(";")[0]
            reply.read()
        logged_in_at = time.strftime("%Y-%m-%d %H:%M", time.localtime())

        end = time.monotonic() + args.seconds
        while time.monotonic() < end and run.poll() is None:
            time.sleep(1)
        request = urllib.request.Request(f"http://127.0.0.1:{web}/download/calderlog", headers={"Cookie": cookie})
        with urllib.request.urlopen(request, timeout=30) as reply:
            archive = reply.read()
        texts = []
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            for name in z.namelist():
                texts.append(z.read(name).decode(errors="replace"))
        logins = sum(t.count("User added in map") for t in texts)
        print(f"init-blk-d: /download/calderlog: {len(archive)} bytes, {len(texts)} files, "
              f"{logins} logins logged (the one at {logged_in_at} included)")
        if logins < 1:
            status = 1

        with open(log, "rb") as f:
            f.seek(log_at)
            after = f.read().decode(errors="replace").splitlines()
        counts = top.Counts()
        counts.add([ln for ln in after if "] [Error] " in ln or "] [Critical] " in ln or "] [Fatal] " in ln])
        most = counts.lines.most_common(5)
        print(f"init-blk-d: {len(after)} lines in Brandel.log since the init, "
              f"{sum(counts.lines.values())} at error or above in {args.seconds:.0f} s")
        for text, n in most:
            print(f"  {n:8d}  {text}")
        if most and most[0][1] > 1:
            print("init-blk-d: an error line repeats")
            status = 1
    finally:
        live.stop_run(run, pid, terminals)
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
