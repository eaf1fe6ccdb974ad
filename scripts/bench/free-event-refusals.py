#!/usr/bin/env python3
"""Refused Free Event values against what calder keeps, through nginx.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/template-store.py
does, logs in as the administrator, and PUTs one accepted value of each Free Event field to
/api/v2/par/events. Then, for each field, --retries PUTs of a value the receiver refuses (longer than
its command line, --bytes; its event command takes any other text); it prints the answers, whether GET /api/v2/par/events still reads byte for byte as before, and
whether free_events.json kept its bytes, its inode and its mtime. Then calder is killed (KILL), run.sh
starts it again, and the read is compared once more. Last, what the receiver answers for
{"antennaHeight":"abc"}. From the project folder after a release build:

    scripts/bench/free-event-refusals.py [--retries 1000] [--bytes 5000] [--build build/release]

The ports are free ones, unless the environment names them (as template-store.py takes them).
"""

import argparse
import importlib.util
import json
import os
import shutil
import signal
import sys
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("template_store",
                                               os.path.join(HERE, "scripts", "bench", "template-store.py"))
store_bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(store_bench)
ask, flood, live = store_bench.ask, store_bench.flood, store_bench.live

FIELDS = ["autoSend", "site", "description", "antenna", "antennaHeight", "dynamics"]
FIRST = {"autoSend": "false", "site": "Base1", "description": "first", "antenna": "ANT1 NONE",
         "antennaHeight": "1.500", "dynamics": "Static"}


def file_state(path):
    st = os.stat(path)
    with open(path, "rb") as f:
        return f.read(), st.st_ino, st.st_mtime_ns


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--retries", type=int, default=1000)
    ap.add_argument("--bytes", type=int, default=5000)
    ap.add_argument("--build", default="build/release")
    args = ap.parse_args()
    scratch, run, out, _ = store_bench.start_stack(args.build, "free-event-refusals")
    root = os.path.join(scratch, "root")
    try:
        port = flood.await_web(run, out, 300)
        password = "event-bench-pw"
        conn, cookie, _ = store_bench.first_login(root, port, password, "free-event-refusals")
        cookie = cookie.split(";")[0]
        status, body, _ = ask(conn, "PUT", "/api/v2/par/events", json.dumps(FIRST), cookie)
        if status != 200:
            sys.exit(f"free-event-refusals: the first values were refused ({status} {body[:200]})")
        _, before, _ = ask(conn, "GET", "/api/v2/par/events", "", cookie)
        store = os.path.join(root, "home", "root", "config", "calder", "free_events.json")
        kept = file_state(store)
        print(f"GET /api/v2/par/events: {before.strip()}")
        changed = []
        for field in FIELDS:
            body = json.dumps({field: "y" * args.bytes})
            answers = {}
            start = time.monotonic()
            for _ in range(args.retries):
                status, text, _ = ask(conn, "PUT", "/api/v2/par/events", body, cookie)
                answers.setdefault((status, text.strip()), [0])[0] += 1
            wall = time.monotonic() - start
            _, read, _ = ask(conn, "GET", "/api/v2/par/events", "", cookie)
            if read != before:
                changed.append(field)
            shown = "; ".join(f"{n[0]} x {st} {text}" for (st, text), n in answers.items())
            print(f"{field}: {args.retries} PUTs of {args.bytes} bytes in {wall:.1f} s: {shown}; "
                  f"GET {'the same' if read == before else 'CHANGED'}")
        now = file_state(store)
        print(f"free_events.json: {len(kept[0])} bytes; bytes {'the same' if now[0] == kept[0] else 'CHANGED'}, "
              f"inode {'the same' if now[1] == kept[1] else 'CHANGED'}, "
              f"mtime {'the same' if now[2] == kept[2] else 'CHANGED'}")
        pid = store_bench.calder_pid(root)
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + 120
        while True:
            try:
                new = store_bench.calder_pid(root) if time.monotonic() < deadline else None
            except SystemExit:
                new = None
            if new is not None and new != pid:
                status, read, _ = ask(conn, "GET", "/api/v2/par/events", "", cookie)
                if status == 200:
                    break
            if time.monotonic() > deadline:
                sys.exit("free-event-refusals: calder did not answer again after its KILL")
            time.sleep(0.5)
            conn.close()
        print(f"after a KILL of calder (pid {pid}) and its new start (pid {new}): GET "
              f"{'the same' if read == before else 'CHANGED: ' + read.strip()[:200]}")
        status, body, _ = ask(conn, "PUT", "/api/v2/par/events", json.dumps({"antennaHeight": "abc"}), cookie)
        print(f'PUT {{"antennaHeight":"abc"}}: {status} {body.strip()[:200]}')
        if changed:
            print("CHANGED by a refusal: " + ", ".join(changed))
    finally:
        live.stop_run(run, None, [])
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
