#!/usr/bin/env bash
# The radio modem manager beside other clients, through nginx of a running
# `ZEK_RUN_RADIO=satel ./run.sh` (same ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as given to it): logs in
# as admin with curl (make-root's password, or ZEK_RADIO_BENCH_PASSWORD once it has been changed),
# connects the radio, times full reads of the UHF template (cached values marked stale before each) (the stand-in answers at once, so the
# radio's own pauses dominate), and measures another client's REST latency with wrk (p50, p99), first
# alone and then while the reads run.
#   scripts/bench/radio-bench.sh [READS] [SECONDS]   (defaults 10 and 20)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
reads=${1:-10}
seconds=${2:-20}
root="${ZEK_RUN_ROOT:-$here/scratch/root}"
web_port=${ZEK_RUN_WEB_PORT:-8080}
base="http://127.0.0.1:$web_port/api/v2"
new_password=${ZEK_RADIO_BENCH_PASSWORD:-bench-password-1}
jar=$(mktemp)
trap 'rm -f "$jar"; [ -z "${loop:-}" ] || kill "$loop" 2>/dev/null || true' EXIT
. "$here/scripts/bench/bench-login.sh"
cookie=$(awk -F '\t' '$6 == "User" { print "User=" $7 }' "$jar" | tail -n 1)
[ -n "$cookie" ] || { echo "radio-bench.sh: the login gave no session cookie" >&2; exit 1; }
connect=$(curl -s -b "$jar" -H 'Content-Type: application/json' -d '{"path":"dev/modem/a"}' "$base/config/modem/connect")
case "$connect" in *Success*) ;; *) echo "radio-bench.sh: connect answered $connect" >&2; exit 1 ;; esac

echo "radio-bench: $reads full reads of /modem/satel/uhf, seconds each:"
times=()
# Each read goes to the radio: the cached values are marked stale first.
stale() { curl -s -o /dev/null -b "$jar" -H 'Content-Type: application/json' -d 'true' "$base/config/cleanCache"; }
for _ in $(seq "$reads"); do
  stale
  times+=("$(curl -s -o /dev/null -w '%{time_total}' -b "$jar" -X GET "$base/modem/satel/uhf")")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1; s += $1 } END { printf "radio-bench:   median %.3f, mean %.3f, min %.3f, max %.3f\n", v[int((NR + 1) / 2)], s / NR, v[1], v[NR] }'

other() {
  wrk -t 2 -c 4 -d "${seconds}s" --latency -H "Cookie: $cookie" "$base/par/information" |
    awk -v what="$1" '/^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 } /Requests\/sec/ { rps = $2 }
      END { printf "radio-bench: REST latency %s: p50 %s, p99 %s, %s requests/s\n", what, p50, p99, rps }'
}
other "alone"
( while true; do stale; curl -s -o /dev/null -b "$jar" -X GET "$base/modem/satel/uhf"; done ) &
loop=$!
other "during the radio reads"
kill "$loop" 2>/dev/null || true
loop=""
curl -s -o /dev/null -b "$jar" -X POST -H 'Content-Type: application/json' -d '{}' "$base/config/modem/disconnect"
