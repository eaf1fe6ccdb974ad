#!/usr/bin/env bash
# The lines that requests without a session add to calder's logs, on a running ./run.sh (same
# ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as given to it): wrk (one thread, four connections) sends
# requests for SECONDS to each of four routes that need no session to answer (a logout, a request
# with a cookie that holds no session token, a radio channel file upload, a login by GET), then one
# WebSocket connection with a made-up cookie tries to send five messages of 20000 keys before
# "request" (its upgrade is refused).
# Prints the requests of each route and the lines added to calder.log and the files rotated from it.
#   scripts/bench/stranger-log-lines.sh [SECONDS]   (default 3)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-3}
root="${ZEK_RUN_ROOT:-$here/scratch/root}"
web_port=${ZEK_RUN_WEB_PORT:-8080}
logs="$root/home/root/log/calder"
command -v wrk > /dev/null || { echo "stranger-log-lines.sh: wrk is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -d "$logs" ] || { echo "stranger-log-lines.sh: no calder log folder at $logs" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lines() { cat "$logs"/calder*.log 2> /dev/null | wc -l; }
before=$(lines)

# method path content-type [cookie]
route() {
  {
    echo "wrk.method = \"$1\""
    echo "wrk.headers[\"Content-Type\"] = \"$3\""
    [ $# -lt 4 ] || echo "wrk.headers[\"Cookie\"] = \"$4\""
  } > "$work/route.lua"
  wrk -t 1 -c 4 -d "${seconds}s" -s "$work/route.lua" "http://127.0.0.1:$web_port$2" |
    awk -v what="$1 $2" '/Requests\/sec/ { rps = $2 } /requests in/ { n = $1 }
      END { printf "stranger-log-lines: %s: %s requests, %s a second\n", what, n, rps }'
}
route POST /api/v2/openparams/doLogout application/json
route GET /api/v2/par/position application/json "foo=bar"
route POST /updateMCF "multipart/form-data; boundary=x"
route GET /api/v2/openparams/doLogin application/json
after_http=$(lines)

python3 - "$work/message.json" <<'PY'
import sys
keys = ",".join('"k%d":1' % i for i in range(20000))
open(sys.argv[1], "w").write("{" + keys + ',"request":"GET","url":"/api/v2/par/position","body":{}}')
PY
sends=()
for _ in 1 2 3 4 5; do sends+=(--send-file "$work/message.json"); done
# Debian's python3, with python3-websockets (scripts/install-deps.sh).
ws=$( (/usr/bin/python3 "$here/tests/e2e/ws_client.py" --url "ws://127.0.0.1:$web_port/ws" --cookie "User=none" \
  --answers 5 --timeout 120 "${sends[@]}" || true) | head -n 1)
echo "stranger-log-lines: WebSocket with a made-up cookie: $ws"
after=$(lines)
echo "stranger-log-lines: lines added: $((after_http - before)) by the requests, $((after - after_http)) by the messages"
