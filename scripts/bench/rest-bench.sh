#!/usr/bin/env bash
# REST requests a second and latency through nginx with a logged-in session, on a running ./run.sh
# (same ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as given to it): logs in (web-login.sh) and runs wrk on
# each path with the session cookie, a GET with the body {} as the pages send it. "/config/basicFields"
# is answered by calder alone, "/par/position" asks the receiver.
#   scripts/bench/rest-bench.sh [SECONDS] [PATH ...]   (default 10, /config/basicFields /par/position)
# ZEK_BENCH_CONNECTIONS sets wrk's open connections (default 10); ZEK_BENCH_HTTPS=1 runs wrk
# over HTTPS on ZEK_RUN_TLS_PORT (8443) with the same session. wrk's socket errors (connections
# that failed or were closed without an answer) are printed too.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
shift || true
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(/config/basicFields /par/position)
command -v wrk > /dev/null || { echo "rest-bench.sh: wrk is not installed (scripts/install-deps.sh)" >&2; exit 1; }
. "$here/scripts/bench/web-login.sh"
lua=$(mktemp --suffix=.lua)
trap 'rm -f "$jar" "$lua"' EXIT
cat > "$lua" <<LUA
wrk.method = "GET"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Cookie"] = "$cookie"
LUA
target=$base
if [ "${ZEK_BENCH_HTTPS:-0}" = 1 ]; then target="https://127.0.0.1:${ZEK_RUN_TLS_PORT:-8443}/api/v2"; fi
for path in "${paths[@]}"; do
  # Every answer must be 200, or the rate would be that of refusals.
  status=$(curl -sk -o /dev/null -w '%{http_code}' -b "$jar" -X GET -H 'Content-Type: application/json' -d '{}' "$target$path")
  [ "$status" = 200 ] || { echo "rest-bench.sh: $path answered $status" >&2; exit 1; }
  wrk -t 2 -c "${ZEK_BENCH_CONNECTIONS:-10}" -d "${seconds}s" --latency -s "$lua" "$target$path" |
    awk -v what="$target$path" '/^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 } /Requests\/sec/ { rps = $2 }
      /Non-2xx/ { bad = $NF } /Socket errors/ { errors = $0; sub(/^ *Socket errors: */, "", errors) }
      END { printf "rest-bench: %s: p50 %s, p99 %s, %s requests/s%s%s\n", what, p50, p99, rps,
              bad ? ", " bad " answers not 2xx" : "", errors ? ", socket errors: " errors : "" }'
done
