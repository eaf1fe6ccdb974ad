#!/usr/bin/env bash
# Runs copies of one test program at once on two cores beside a busy loop on each, as a loaded
# suite leaves them, and counts the runs that failed: a test that holds only alone fails here.
#   scripts/copies-check.sh PROGRAM FILTER [COPIES [REPEAT [CORES]]]
# PROGRAM is a built gtest program (build/debug/tests/e2e/e2e_brandel_transfer_bytes_tests),
# FILTER its --gtest_filter; COPIES defaults to 10, REPEAT (--gtest_repeat) to 1, CORES to 4,5.
# Each copy's output is kept in a folder that the script names at the end. The loops end by
# themselves after ZEK_LOAD_SECONDS (default 3 hours), and the script stops them when it ends.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 PROGRAM FILTER [COPIES [REPEAT [CORES]]]" >&2
  exit 2
fi
program=$(realpath "$1")
filter=$2
copies=${3:-10}
repeat=${4:-1}
cores=${5:-4,5}
limit=${ZEK_LOAD_SECONDS:-10800}
for n in "$copies" "$repeat" "$limit"; do
  case "$n" in '' | *[!0-9]*) echo "copies-check.sh: COPIES, REPEAT and ZEK_LOAD_SECONDS take numbers" >&2; exit 2 ;; esac
done
out=$(mktemp -d "${TMPDIR:-/tmp}/copies-check.XXXXXX")

. "$(dirname "$0")/spinners.sh"
trap stop_load EXIT
trap 'exit 130' INT TERM
IFS=, read -r -a list <<< "$cores"
for core in "${list[@]}"; do
  start_spinner "$limit" taskset -c "$core"
done

runs=()
for i in $(seq 1 "$copies"); do
  taskset -c "$cores" "$program" --gtest_filter="$filter" --gtest_repeat="$repeat" > "$out/copy$i.log" 2>&1 &
  runs+=($!)
done
for pid in "${runs[@]}"; do
  wait "$pid" || true
done
stop_load

passed=$(cat "$out"/copy*.log | grep -c '^\[       OK \]' || true)
failed=$(cat "$out"/copy*.log | grep -c '^\[  FAILED  \] .* ms)$' || true)
echo "copies-check.sh: $passed passed, $failed failed ($copies copies x $repeat on cores $cores); logs in $out"
grep -h '^\[  FAILED  \] .* ms)$' "$out"/copy*.log | sed 's/ (.*//' | sort | uniq -c || true
[ "$failed" -eq 0 ]
