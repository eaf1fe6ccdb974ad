#!/usr/bin/env bash
# run.sh with the module replaying the 13-minute log as fast as the socket takes it
# (ZEK_RUN_PACE=0): Brandel converts faster input than it can by holding the module back, not by
# aborting or losing the connection. Every block of every pass between the first and the last one
# logged reaches the converters (counted in the internal SBF log, which the dispatch writes), none
# of those passes is missing, the SBF connection is never lost and Brandel is never started again.
# Usage: run-sh-sbf-flood-test.sh SOURCE_DIR BUILD_DIR [PASSES]
set -euo pipefail
src=$1
build=$2
passes=${3:-10}
data="${ZEK_SHARED_DATA:-$src/../shared/data}"
replay="$data/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"
if [ ! -f "$replay" ]; then
  if [ "${CI:-}" = true ]; then echo "FAIL: no $replay (ZEK_SHARED_DATA)"; exit 1; fi
  echo "SKIP: the shared 13-minute log is not there (ZEK_SHARED_DATA)"
  exit 0
fi
export ZEK_SHARED_DATA="$data"
. "$(dirname "$0")/run-sh-common.sh"
export ZEK_RUN_PACE=0 ZEK_RUN_REPLAY="$replay"

# Walks the SBF blocks of files: with --check the CRC-valid ones of the log (its count, its earliest
# time and the shift of a pass, which moves the log's times on by the whole seconds it spans);
# without, the blocks of the internal SBF log, which the dispatch writes whole and checked, counted
# per pass: of the passes between the first and the last one seen (those two are cut by the start
# and by the look), how many came whole, and each one that did not with its count (0: missing).
sbf_blocks() {
  python3 - "$@" << 'PY'
import glob, os, sys

def crc16(b):
    crc = 0
    for x in b:
        crc ^= x << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc

def times(data, check):
    i = 0
    while i + 8 <= len(data):
        if data[i] == 0x24 and data[i + 1] == 0x40:
            n = data[i + 6] | data[i + 7] << 8
            if n >= 16 and n % 4 == 0 and i + n <= len(data) and (
                    not check or crc16(data[i + 4:i + n]) == (data[i + 2] | data[i + 3] << 8)):
                yield int.from_bytes(data[i + 12:i + 14], "little") * 604800000 + int.from_bytes(
                    data[i + 8:i + 12], "little")
                i += n
                continue
        i += 1

if sys.argv[1] == "--check":
    t = list(times(open(sys.argv[2], "rb").read(), True))
    print(len(t), min(t), ((max(t) - min(t)) // 1000 + 1) * 1000)
else:
    earliest, shift, expected = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    per_pass = {}
    for f in sorted(glob.glob(os.path.join(sys.argv[1], "*.sbf"))):
        for t in times(open(f, "rb").read(), False):
            per_pass[(t - earliest) // shift] = per_pass.get((t - earliest) // shift, 0) + 1
    between = range(min(per_pass) + 1, max(per_pass)) if per_pass else range(0)
    short = [f"{k}:{per_pass.get(k, 0)}" for k in between if per_pass.get(k, 0) != expected]
    print(len(between) - len(short), " ".join(short))
PY
}
read -r expected earliest shift < <(sbf_blocks --check "$replay")

out="$work/out-flood.log"
start_run_sh "$out"
log="$root/tmp/Brandel.log"
deadline=$((SECONDS + 900))
while :; do
  read -r whole short < <(sbf_blocks "$root/home/root/log/internal/sbf" "$earliest" "$shift" "$expected")
  echo "whole passes $whole of $expected blocks each; others (pass:blocks) ${short:-none}"
  # The reader holds the module back rather than losing its connection.
  ! grep -q "socket read failure" "$log" || fail "the SBF connection was lost: $(grep -m3 'socket read failure' "$log")"
  [ -z "$short" ] || fail "passes not whole between those that reached the converters (pass:blocks of the log's" \
    "$expected, 0 for one missing): $short"
  grep -q "Brandel.*ended\|started again" "$out" && fail "Brandel ended under the flood: $(grep -m3 'Fatal\|ended' "$log" "$out")"
  [ "$whole" -ge "$passes" ] && break
  [ $SECONDS -lt $deadline ] || fail "only $whole whole passes in 900 s"
  sleep 5
done
! grep -q "Generating core file" "$log" || fail "Brandel aborted: $(grep -m3 'Generating core file\|has taken none' "$log")"
kill -TERM "$run_pid"
expect_all_ended 60 "SIGTERM"
echo "PASS: $whole whole passes of $expected blocks each at pace 0"
