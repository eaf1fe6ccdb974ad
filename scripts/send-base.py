#!/usr/bin/env python3
"""Sends a base station's RTCM 3 stream to a TCP terminal of the receiver, epoch by epoch.

Logs in, turns the receiver's own RTK engine on, subscribes GGA, puts the terminal into RTCM 3
input and sends each epoch's base frames once a GGA of that second has come, as a base's radio
link would deliver them. Prints every GGA's time and quality.
  scripts/send-base.py --port 8002 --password PW scratch/rtk-pair/base.rtcm3
--fixed N ends with status 0 once N GGA of quality 4 (the own fixed solution) have come, and
with status 1 when the stream is used up or --limit seconds pass first.
"""
import argparse
import socket
import sys
import time

LEAP_SECONDS = 18  # GPS - UTC since 2017


def frames(data):
    """The CRC-checked RTCM 3 frames of a file, in order."""
    out, i = [], 0
    while i + 6 <= len(data):
        if data[i] != 0xD3 or data[i + 1] & 0xFC:
            i += 1
            continue
        length = (data[i + 1] & 0x03) << 8 | data[i + 2]
        end = i + 3 + length + 3
        if end > len(data):
            break
        if crc24q(data[i:end - 3]) == int.from_bytes(data[end - 3:end], "big"):
            out.append(data[i:end])
            i = end
        else:
            i += 1
    return out


def crc24q(data):
    crc = 0
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def bits(frame, start, count):
    value = int.from_bytes(frame[3:-3], "big")
    total = (len(frame) - 6) * 8
    return (value >> (total - start - count)) & ((1 << count) - 1)


def epochs(data):
    """(UTC second of day, bytes) per base epoch: the frames from one 1005/1006 to the next, timed
    by the GPS MSM (1071-1077) among them."""
    groups = []
    for frame in frames(data):
        number = bits(frame, 0, 12)
        if number in (1005, 1006) or not groups:
            groups.append([None, b""])
        groups[-1][1] += frame
        if 1071 <= number <= 1077 and groups[-1][0] is None:
            tow_ms = bits(frame, 24, 30)
            groups[-1][0] = ((tow_ms // 1000) - LEAP_SECONDS) % 86400
    return [(second, payload) for second, payload in groups if second is not None]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("stream", help="RTCM 3 file of the base (1005/1006, MSM)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True, help="the receiver's TCP terminal")
    parser.add_argument("--login", default="", help="login name (the terminal's par.net.tcp.login)")
    parser.add_argument("--password", default=None, help="the terminal's password; none for a login-free one")
    parser.add_argument("--fixed", type=int, default=0, help="end once this many fixed GGA have come")
    parser.add_argument("--limit", type=float, default=600, help="seconds before giving up")
    args = parser.parse_args()

    by_second = dict(epochs(open(args.stream, "rb").read()))
    if not by_second:
        sys.exit(f"send-base.py: no base epochs in {args.stream}")
    link = socket.create_connection((args.host, args.port), timeout=30)
    received = b""

    def read_until(text, limit=30):
        nonlocal received
        end = time.monotonic() + limit
        while text not in received:
            if time.monotonic() > end:
                sys.exit(f"send-base.py: no {text!r} from the receiver: {received[-200:]!r}")
            chunk = link.recv(65536)
            if not chunk:
                sys.exit("send-base.py: the receiver closed the terminal")
            received += chunk
        at = received.index(text) + len(text)
        before, received = received[:at], received[at:]
        return before

    if args.password is not None:
        read_until(b"Login: ")
        link.sendall(args.login.encode() + b"\r\n")
        read_until(b"Password: ")
        link.sendall(args.password.encode() + b"\r\n")
        read_until(b"Logged in")
    for tag, command in (("i", "set,/par/pos/rtk/internal,on"), ("g", "em,/cur/term,nmea/GGA:1"),
                         ("r", "set,/par/cur/term/imode,rtcm3")):
        link.sendall(f"%{tag}%{command}\r\n".encode())
        marker = f"%{tag}%".encode()
        reply = read_until(marker)
        # The reply's header: RE or ER and three hexadecimal digits of length before the tag.
        if reply[-len(marker) - 5:-len(marker) - 3] != b"RE":
            sys.exit(f"send-base.py: {command} refused: {reply[-60:]!r}")

    fixed, sent = 0, set()
    end = time.monotonic() + args.limit
    link.settimeout(1)
    while time.monotonic() < end:
        try:
            chunk = link.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            sys.exit("send-base.py: the receiver closed the terminal")
        received += chunk
        while b"\r\n" in received:
            line, received = received.split(b"\r\n", 1)
            start = line.find(b"$")
            if start < 0 or line[start + 3:start + 6] != b"GGA":
                continue
            fields = line[start:].decode(errors="replace").split(",")
            if len(fields) < 7 or len(fields[1]) < 6:
                continue
            hms = fields[1]
            second = int(hms[0:2]) * 3600 + int(hms[2:4]) * 60 + int(hms[4:6])
            quality = fields[6]
            print(f"send-base.py: GGA {hms} quality {quality}", flush=True)
            if quality == "4":
                fixed += 1
                if args.fixed and fixed >= args.fixed:
                    print(f"send-base.py: {fixed} fixed epochs", flush=True)
                    return 0
            if second in by_second and second not in sent:
                sent.add(second)
                link.sendall(by_second[second])
            if len(sent) == len(by_second):
                end = min(end, time.monotonic() + 5)
    print(f"send-base.py: {fixed} fixed epochs of {len(sent)} base epochs sent", flush=True)
    return 1 if args.fixed else 0


if __name__ == "__main__":
    sys.exit(main())
