#!/usr/bin/env bash
# A receiver that stops answering calder's link, on a running ./run.sh (same ZEK_RUN_ROOT and
# ZEK_RUN_WEB_PORT as given to it): logs in (web-login.sh), stops Brandel (SIGSTOP) for SECONDS
# with a terminal request sent meanwhile, continues it, and prints how long after the SIGCONT the
# link says "Connected", the terminal route answers a print and /par/position answers 200.
#   scripts/bench/link-stop-recovery.sh [SECONDS] [ROUNDS]   (default 30 s, 3 rounds)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-30}
rounds=${2:-3}
. "$here/scripts/bench/web-login.sh"
brandel=$(sed -n 's/^Brandel //p' "$root/tmp/run.sh.pids" | tail -n 1)
[ -n "$brandel" ] && kill -0 "$brandel" || { echo "$(basename "$0"): no Brandel in $root/tmp/run.sh.pids" >&2; exit 1; }
trap 'kill -CONT "$brandel" 2> /dev/null; rm -f "$jar"' EXIT
now() { date +%s.%N; }
status() { curl -s -m 5 "$base/openparams/config/connectionstatus" || true; }
terminal() {
  curl -s -m 5 -o /dev/null -w '%{http_code}' -b "$jar" -H 'Content-Type: application/json' \
    --data-binary '"print,/par/rcv/ver"' "$base/receiver/terminal" || true
}
position() {
  curl -s -m 5 -o /dev/null -w '%{http_code}' -b "$jar" -X GET -H 'Content-Type: application/json' -d '{}' \
    "$base/par/position" || true
}
for ((r = 1; r <= rounds; r++)); do
  kill -STOP "$brandel"
  terminal > /dev/null &
  sleep "$seconds"
  kill -CONT "$brandel"
  from=$(now)
  linked="" answered="" read=""
  while [ -z "$linked" ] || [ -z "$answered" ] || [ -z "$read" ]; do
    [ -n "$linked" ] || { [ "$(status)" = '"Connected"' ] && linked=$(now); }
    [ -z "$linked" ] || [ -n "$answered" ] || { [ "$(terminal)" = 200 ] && answered=$(now); }
    [ -z "$linked" ] || [ -n "$read" ] || { [ "$(position)" = 200 ] && read=$(now); }
    if [ "$(echo "$(now) - $from > 120" | bc)" = 1 ]; then
      echo "round $r: not back within 120 s (link: $(status))"
      exit 1
    fi
    sleep 0.1
  done
  wait
  printf 'round %d: after %d s stopped: link up %.1f s, terminal route %.1f s, /par/position %.1f s after the SIGCONT\n' \
    "$r" "$seconds" "$(echo "$linked - $from" | bc)" "$(echo "$answered - $from" | bc)" "$(echo "$read - $from" | bc)"
done
