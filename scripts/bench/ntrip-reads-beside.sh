#!/usr/bin/env bash
# Reads of /par/ntrip at once, with /par/position read beside them, on a running ./run.sh (same
# ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as given to it): logs in (web-login.sh), starts COUNT reads of
# /par/ntrip (the source table print among them), then one of /par/position, and prints each
# answer's path, status and time. The position read shows whether the receiver's other routes wait
# behind the NTRIP reads.
#   scripts/bench/ntrip-reads-beside.sh [COUNT] [ROUNDS]   (default 3 reads, 5 rounds)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-3}
rounds=${2:-5}
. "$here/scripts/bench/web-login.sh"
out=$(mktemp)
trap 'rm -f "$jar" "$out"' EXIT
get() {
  curl -s -o /dev/null -b "$jar" -X GET -H 'Content-Type: application/json' -d '{}' \
    -w "$1 %{http_code} %{time_total}\n" "$base$1"
}
for ((r = 0; r < rounds; r++)); do
  : > "$out"
  for ((i = 0; i < count; i++)); do get /par/ntrip >> "$out" & done
  get /par/position >> "$out" &
  wait
  echo "round $((r + 1)):"
  sort "$out" | awk '{ printf "  %-14s %s %6.1f ms\n", $1, $2, 1000 * $3 }'
done
# What the reads answered (the source table print's error when the caster has no address).
echo "/par/ntrip answers: $(curl -s -b "$jar" -X GET -H 'Content-Type: application/json' -d '{}' "$base/par/ntrip" | head -c 300)"
