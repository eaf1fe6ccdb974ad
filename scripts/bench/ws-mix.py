#!/usr/bin/env python3
"""WebSocket reads without a period beside another session's HTTPS reads, through nginx.

Starts ./run.sh (no rebuild) in a scratch root, as scripts/bench/template-store.py does, logs in
as the administrator with make-root's password and changes it. Then:

1. One WebSocket of one session sends --reads reads of /api/v2/message/calder/position whose body
   gives no period (`{}`) at once; it prints the answers that came within 10 s, how many were 409,
   and whether any came after the first of each read (a read without a period answers once).
2. --sockets WebSockets in two sessions each read the same without a period again and again (the
   next read once the last is answered), while a third session, from 127.0.0.2 over HTTPS, reads
   /api/v2/par/position --https-reads times, one after the other; it prints the HTTPS reads
   answered 200 within 2 s, the slowest, and the WebSocket answers by status.

Uses python3-websockets (with another python3 first on the PATH, PYTHONPATH naming a folder that
holds /usr/lib/python3/dist-packages/websockets). From the project folder after a release build:

    scripts/bench/ws-mix.py [--reads 40] [--sockets 14] [--https-reads 60] [--build build/release]

The ports are free ones, unless the environment names them (ZEK_RUN_WEB_PORT, ZEK_RUN_TLS_PORT,
ZEK_RUN_HTTP_PORT, ZEK_RUN_WS_PORT and those live-path.py takes).
"""

import argparse
import asyncio
import http.client
import importlib.util
import json
import os
import shutil
import ssl
import threading
import time

import websockets

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("template_store",
                                               os.path.join(HERE, "scripts", "bench", "template-store.py"))
store = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(store)
ask = store.ask

READ = json.dumps({"request": "GET", "url": "/api/v2/message/calder/position", "body": {}})


def status_of(text):
    """The answer's status: 200 for a success, else its first record's code."""
    try:
        answer = json.loads(text)
    except ValueError:
        return "bad"
    if answer.get("success"):
        return 200
    body = answer.get("body") or [{}]
    return int(body[0].get("code", 0)) if isinstance(body, list) else "bad"


async def burst(port, cookie, reads):
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", extra_headers={"Cookie": cookie},
                                  origin=f"http://127.0.0.1:{port}", max_size=None) as ws:
        for _ in range(reads):
            await ws.send(READ)
        answers = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                answers.append(status_of(await asyncio.wait_for(ws.recv(), deadline - time.monotonic())))
            except asyncio.TimeoutError:
                break
        return answers


async def reader(port, cookie, stop, counts):
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", extra_headers={"Cookie": cookie},
                                  origin=f"http://127.0.0.1:{port}", max_size=None) as ws:
        while not stop.is_set():
            await ws.send(READ)
            status = status_of(await asyncio.wait_for(ws.recv(), 60))
            counts[status] = counts.get(status, 0) + 1


def https_reads(tls, cookie, n, results):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    for _ in range(n):
        conn = http.client.HTTPSConnection("127.0.0.1", tls, timeout=60, context=context,
                                           source_address=("127.0.0.2", 0))
        start = time.monotonic()
        try:
            status, _, _ = ask(conn, "GET", "/api/v2/par/position", None, cookie)
        except OSError as e:
            status = str(e)
        results.append((status, time.monotonic() - start))
        conn.close()
        time.sleep(0.2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reads", type=int, default=40)
    ap.add_argument("--sockets", type=int, default=14)
    ap.add_argument("--https-reads", type=int, default=60)
    ap.add_argument("--build", default="build/release")
    args = ap.parse_args()
    scratch, run, out, env = store.start_stack(args.build, "ws-mix")
    tls = int(env["ZEK_RUN_TLS_PORT"])
    root = os.path.join(scratch, "root")
    try:
        port = store.flood.await_web(run, out, 300)
        _, _, login = store.first_login(root, port, "ws-mix-bench-pw", "ws-mix")
        sessions = [login("ws-mix-bench-pw")[2].split(";")[0] for _ in range(3)]
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        # The receiver's first position: the first read after a pause finds none yet.
        ask(conn, "GET", "/api/v2/par/position", None, sessions[2])
        time.sleep(3)

        answers = asyncio.run(burst(port, sessions[0], args.reads))
        conflicts = sum(1 for a in answers if a == 409)
        print(f"{args.reads} WebSocket reads without a period: {len(answers)} answers within 10 s "
              f"({conflicts} of them 409), by status {sorted((str(s), answers.count(s)) for s in set(answers))}")

        stop = threading.Event()
        counts = {}

        async def mix():
            tasks = [asyncio.create_task(reader(port, sessions[i % 2], stop, counts)) for i in range(args.sockets)]
            results = []
            await asyncio.to_thread(https_reads, tls, sessions[2], args.https_reads, results)
            stop.set()
            await asyncio.gather(*tasks, return_exceptions=True)
            return results

        results = asyncio.run(mix())
        timely = sum(1 for status, took in results if status == 200 and took <= 2)
        print(f"beside {args.sockets} WebSockets in two sessions reading without a period "
              f"({sum(counts.values())} answers, by status {sorted((str(k), v) for k, v in counts.items())}): "
              f"{timely} of {len(results)} HTTPS reads of /par/position from 127.0.0.2 answered 200 within 2 s, "
              f"the slowest {max(t for _, t in results):.2f} s")
    finally:
        store.live.stop_run(run, None, [])
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
