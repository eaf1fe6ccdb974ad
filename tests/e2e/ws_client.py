#!/usr/bin/python3
"""A WebSocket client of the web back end (python3-websockets): sends each --send message (and
the content of each --send-file, for messages longer than one argument may be) and prints every answer on a line of its own, until --answers have arrived in all.
Exit status 0 when they did, 2 on a time-out, 3 when the upgrade was refused (its HTTP status
printed as "refused <status>").
With --flood N it sends the messages N times over reading nothing, waits --hold seconds, then
reads the answers that come and prints their count and "closed" when the server ended the
connection, "open" when none came for --timeout seconds (exit 0 either way)."""
import argparse
import asyncio
import sys

import websockets


async def flood(ws, args):
    sent = 0
    answers = 0
    try:
        for _ in range(args.flood):
            for message in args.send:
                await ws.send(message)
                sent += 1
        print("sent %d" % sent, flush=True)
        await asyncio.sleep(args.hold)
        # Then it takes what the server still gives, until the server ends the connection.
        while True:
            await asyncio.wait_for(ws.recv(), args.timeout)
            answers += 1
    except websockets.exceptions.ConnectionClosed:
        print("answers %d" % answers, flush=True)
        print("closed", flush=True)
    except asyncio.TimeoutError:
        print("answers %d" % answers, flush=True)
        print("open", flush=True)
    return 0


async def main(args):
    headers = {}
    if args.cookie:
        headers["Cookie"] = args.cookie
    try:
        # A flood takes in at most one answer and sends no pings, so that it stops reading.
        flooding = {"max_queue": 1, "ping_interval": None} if args.flood else {}
        async with websockets.connect(args.url, extra_headers=headers, origin=args.origin,
                                      open_timeout=args.timeout, max_size=None, **flooding) as ws:
            if args.flood:
                return await flood(ws, args)
            for message in args.send:
                await ws.send(message)
            for path in args.send_file:
                with open(path, encoding="utf-8") as f:
                    await ws.send(f.read())
            for _ in range(args.answers):
                answer = await asyncio.wait_for(ws.recv(), args.timeout)
                if isinstance(answer, bytes):
                    answer = answer.decode("utf-8", "replace")
                print(answer, flush=True)
    except websockets.exceptions.InvalidStatusCode as e:
        print("refused %d" % e.status_code, flush=True)
        return 3
    except (asyncio.TimeoutError, websockets.exceptions.ConnectionClosed) as e:
        print("ended: %r" % e, flush=True)
        return 2
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--cookie", default="")
    parser.add_argument("--origin", default=None)
    parser.add_argument("--send", action="append", default=[])
    parser.add_argument("--send-file", action="append", default=[])
    parser.add_argument("--answers", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--flood", type=int, default=0)
    parser.add_argument("--hold", type=float, default=5)
    sys.exit(asyncio.run(main(parser.parse_args())))
