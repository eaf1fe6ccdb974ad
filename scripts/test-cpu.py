#!/usr/bin/env python3
"""CPU time of each test of a built tree: where a small machine's test run spends its cores.

Runs every test ctest lists (its command, working folder and environment), a few at a time, and
reads each test's user and system time with that of the processes it waited for (the programs a
process test starts and stops). Prints the tests that cost most CPU, the total, and the wall time.

  scripts/test-cpu.py [--build DIR] [--jobs N] [--top N] [--label-exclude REGEX] [-R REGEX]

The figures are only comparable between runs on the same machine and load; nothing is asserted.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor


def listed_tests(build, regex, label_exclude):
    out = subprocess.run(['ctest', '--show-only=json-v1'], cwd=build, check=True,
                         capture_output=True, text=True).stdout
    tests = []
    for t in json.loads(out)['tests']:
        if 'command' not in t:
            continue
        props = {p['name']: p['value'] for p in t.get('properties', [])}
        if props.get('DISABLED'):
            continue
        labels = props.get('LABELS', [])
        if label_exclude and any(re.search(label_exclude, l) for l in labels):
            continue
        if regex and not re.search(regex, t['name']):
            continue
        env = dict(os.environ)
        for kv in props.get('ENVIRONMENT', []):
            k, _, v = kv.partition('=')
            env[k] = v
        skip = props.get('SKIP_REGULAR_EXPRESSION', [])
        tests.append((t['name'], t['command'], props.get('WORKING_DIRECTORY', build), env,
                      float(props.get('TIMEOUT', 1500)), bool(props.get('RUN_SERIAL')),
                      [skip] if isinstance(skip, str) else skip))
    return tests


def run_one(test):
    name, command, cwd, env, timeout, _, skip = test
    start = time.monotonic()
    # The output only for ctest's skip patterns: a test that says it skipped has not failed.
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True)
        deadline = start + timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                os.killpg(proc.pid, 9)
            time.sleep(0.02)
        code = os.waitstatus_to_exitcode(status)
        if code != 0 and skip:
            out.seek(0)
            text = out.read().decode(errors='replace')
            if any(re.search(pattern, text) for pattern in skip):
                code = 0
    wall = time.monotonic() - start
    return name, usage.ru_utime + usage.ru_stime, wall, code


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--build', default='build/debug')
    ap.add_argument('--jobs', type=int, default=os.cpu_count())
    ap.add_argument('--top', type=int, default=30)
    ap.add_argument('--label-exclude', default='')
    ap.add_argument('-R', dest='regex', default='')
    args = ap.parse_args()
    if not os.path.isdir(args.build):
        sys.exit(f'test-cpu.py: no build folder {args.build}')
    tests = listed_tests(args.build, args.regex, args.label_exclude)
    print(f'test-cpu.py: {len(tests)} tests, {args.jobs} at a time', flush=True)
    start = time.monotonic()
    results = []
    # As ctest runs them: the tests that must run alone after the others, one at a time.
    parallel = [t for t in tests if not t[5]]
    serial = [t for t in tests if t[5]]
    with ThreadPoolExecutor(args.jobs) as pool:
        for i, r in enumerate(pool.map(run_one, parallel), 1):
            results.append(r)
            if i % 200 == 0:
                print(f'test-cpu.py: {i}/{len(tests)} at +{time.monotonic() - start:.0f} s', flush=True)
    for t in serial:
        results.append(run_one(t))
    total = sum(r[1] for r in results)
    failed = [r[0] for r in results if r[3] != 0]
    print(f'\nCPU {total:.0f} s in {len(results)} tests, wall {time.monotonic() - start:.0f} s; '
          f'{len(failed)} ended non-zero')
    print(f'{"cpu s":>8} {"wall s":>8}  test')
    for name, cpu, wall, code in sorted(results, key=lambda r: -r[1])[:args.top]:
        print(f'{cpu:8.1f} {wall:8.1f}  {name}{"" if code == 0 else f"  (exit {code})"}')
    # Tests grouped by program: where a cheaper fixture or build would pay most.
    progs = {}
    by_name = {t[0]: os.path.basename(t[1][0]) for t in tests}
    for name, cpu, _, _ in results:
        progs.setdefault(by_name[name], [0.0, 0])
        progs[by_name[name]][0] += cpu
        progs[by_name[name]][1] += 1
    print(f'\n{"cpu s":>8} {"tests":>6}  program')
    for prog, (cpu, n) in sorted(progs.items(), key=lambda kv: -kv[1][0])[:args.top]:
        print(f'{cpu:8.1f} {n:6d}  {prog}')
    for name in failed[:20]:
        print(f'non-zero: {name}')


if __name__ == '__main__':
    main()
