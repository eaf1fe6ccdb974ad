#!/usr/bin/env python3
"""CPU time (user + system) of the GNSS module simulator replaying a log, as the process tests
start it: from its start to its "ready" line, then with one SBF client for a few seconds, ended by
SIGTERM. Programs named on the command line are measured in turn, interleaved, ROUNDS times each;
the median of each is printed.

  scripts/bench/sim-replay-cpu.py LOG SIM [SIM...] [--rounds N] [--seconds S] [--base-port P]
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import time


def one(sim, log, seconds, port):
    argv = [sim, '--command-port', str(port), '--sbf-port', str(port + 1), '--nmea-port', str(port + 2),
            '--password1', 'tivek', '--password2', 'P4nd0rw1ck', '--replay', log, '--pace', '1']
    env = dict(os.environ, ASAN_OPTIONS='detect_leaks=0')
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    for line in proc.stdout:
        if 'gnss-module-sim: ready' in line:
            break
    with socket.create_connection(('127.0.0.1', port + 1)) as sink:
        sink.settimeout(0.2)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                sink.recv(1 << 16)
            except socket.timeout:
                pass
    proc.send_signal(signal.SIGTERM)
    _, _, usage = os.wait4(proc.pid, 0)
    return usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('log')
    ap.add_argument('sims', nargs='+')
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--seconds', type=float, default=5)
    ap.add_argument('--base-port', type=int, default=25100)
    args = ap.parse_args()
    cpu = {sim: [] for sim in args.sims}
    for r in range(args.rounds):
        for i, sim in enumerate(args.sims):
            cpu[sim].append(one(sim, args.log, args.seconds, args.base_port + 10 * i))
    for sim in args.sims:
        print(f'{statistics.median(cpu[sim]):6.3f} s CPU (median of {args.rounds})  {sim}')


if __name__ == '__main__':
    main()
