#!/usr/bin/env bash
# The web side's listening ports through run.sh's stack, each held by another account (nobody):
# calder's TCP doors and nginx's web port, HTTPS front and pages' port, from before the start and in
# the gap after a KILL of calder and of nginx's master. Every program runs on (calder never ends for
# a taken port, run.sh never stops the stack), nginx reaches calder on its Unix sockets whatever
# holds the TCP ports, the doors not held answer, a held door says in one line why it is closed and
# serves within 10 s of the account letting go, and the account's listener takes no byte.
# Usage: run-sh-web-ports-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" != true ] || { echo "FAIL: another account's listener needs root, and CI runs as root"; exit 1; }
  echo "SKIP: another account's listener needs root"
  exit 0
fi
export ZEK_RUN_PORT_RETRY_MS=1000
. "$(dirname "$0")/run-sh-common.sh"
here=$(cd "$(dirname "$0")" && pwd)
out="$work/out-1.log"
calder_log="$root/home/root/log/calder/calder.log"
nginx_out="$root/tmp/nginx-web.out"
http=$ZEK_RUN_HTTP_PORT ws=$ZEK_RUN_WS_PORT web=$ZEK_RUN_WEB_PORT tls=$ZEK_RUN_TLS_PORT pages=$ZEK_RUN_ORVELLE_PORT
declare -A port=([http]=$http [ws]=$ws [web]=$web [tls]=$tls [pages]=$pages)
# Each door's line while another program holds it, and the file it is said in.
declare -A line=([http]="calder's HTTP server port 127.0.0.1:$http cannot be had"
  [ws]="calder's WebSocket server port 127.0.0.1:$ws cannot be had"
  [web]="nginx-start.sh: 127.0.0.1:$web (web) is held by another program"
  [tls]="nginx-start.sh: 127.0.0.1:$tls (tls) is held by another program"
  [pages]="nginx-start.sh: 127.0.0.1:$pages (pages) is held by another program")
declare -A said_in=([http]=$calder_log [ws]=$calder_log [web]=$nginx_out [tls]=$nginx_out [pages]=$nginx_out)
. "$here/squatter-common.sh"
# Each file's length before the round: the lines of this round are those after it.
declare -A since
mark() { local f; for f in "$calder_log" "$nginx_out"; do since[$f]=$(stat -c %s "$f" 2>/dev/null || echo 0); done; }
held_once() { # door
  local file=${said_in[$1]} n
  tail -c +$((${since[$file]:-0} + 1)) "$file" > "$work/recent"
  n=$(said "${line[$1]}" "$work/recent")
  [ "$n" = 1 ] || fail "$1: \"${line[$1]}\" said $n times, not once: $(grep -E "cannot be had|held by another" "$work/recent" | head -5)"
}
current() { sed -n "s/^$1 //p" "$pid_file" | tail -n 1; }
password() { sed -n 's/^admin_password = //p' "$root/etc/calder/calder.conf"; }
# The administrator's login at a URL: its HTTP status.
login_at() {
  curl -sk -o /dev/null -w '%{http_code}' -m 10 -H 'Content-Type: application/json' \
    --data-binary "{\"user\":\"admin\",\"password\":\"$(password)\"}" "$1/api/v2/openparams/doLogin" || true
}
api_over() { [ "$(login_at "$1")" = 200 ]; }
https_api() { api_over "https://127.0.0.1:$tls"; }
http_api() { api_over "http://127.0.0.1:$web"; }
calder_http() { api_over "http://127.0.0.1:$http"; }
# A WebSocket upgrade without a session is refused with calder's answer, directly or through nginx.
ws_refused() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' -m 10 -H 'Connection: Upgrade' -H 'Upgrade: websocket' \
    -H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "$1" || true)" = 401 ]
}
calder_ws() { ws_refused "http://127.0.0.1:$ws/ws"; }
nginx_ws() { ws_refused "http://127.0.0.1:$web/ws"; }
pages_answer() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' -m 10 --digest -u "admin:$(cat "$root/etc/orvelle/admin_password")" \
    "http://127.0.0.1:$pages/config/" || true)" = 200 ]
}
# The program named stays the same process for a few of calder's and nginx's tries.
runs_on() { # name pid
  sleep 3
  [ "$(current "$1")" = "$2" ] && alive "$2" || fail "$1 (pid $2) did not run on: $(tail -n 20 "$out")"
}

# (a) From before the start: calder's HTTP port, nginx's web port and the pages' port.
mark
squat "$work/squat-a.out" http=any web=6 pages=4
waitfor 30 "the account did not bind" grep -q "bound pages" "$work/squat-a.out"
grep -q "not bound" "$work/squat-a.out" && fail "the account could not bind: $(cat "$work/squat-a.out")"
start_run_sh "$out"
waitfor 10 "the API does not answer over HTTPS while the account holds the web port" https_api
waitfor 10 "calder's WebSocket door does not answer" calder_ws
calder_pid=$(current calder) nginx_pid=$(current nginx)
runs_on calder "$calder_pid"
runs_on nginx "$nginx_pid"
for door in http web pages; do held_once "$door"; done
release "$work/squat-a.out"
waitfor 10 "the web port does not serve once the account let go" http_api
waitfor 10 "nginx's /ws does not reach calder once the account let go" nginx_ws
waitfor 10 "the pages do not serve once the account let go" pages_answer
waitfor 10 "calder's HTTP port does not serve once the account let go" calder_http

# (b) In the gap after a KILL of calder: its HTTP and WebSocket ports.
mark
squat "$work/squat-b.out" --gap http=6 ws=4
sleep 0.5
kill -KILL "$calder_pid"
waitfor 30 "the account did not take calder's ports in the gap" grep -q "bound ws" "$work/squat-b.out"
grep -q "^bound http\$" "$work/squat-b.out" || fail "the account did not take calder's HTTP port: $(cat "$work/squat-b.out")"
waitfor 60 "calder did not start again" bash -c "[ \"\$(sed -n 's/^calder //p' '$pid_file' | tail -n 1)\" != $calder_pid ]"
calder_pid=$(current calder)
waitfor 30 "the API does not answer while the account holds calder's TCP ports" http_api
waitfor 10 "nginx's /ws does not reach calder while the account holds its TCP port" nginx_ws
runs_on calder "$calder_pid"
for door in http ws; do held_once "$door"; done
release "$work/squat-b.out"
waitfor 10 "calder's HTTP port does not serve once the account let go" calder_http
waitfor 10 "calder's WebSocket port does not serve once the account let go" calder_ws
runs_on calder "$calder_pid"

# (c) In the gap after a KILL of nginx's master: the HTTPS front and the pages' port.
mark
squat "$work/squat-c.out" --gap tls=any pages=6
sleep 0.5
kill -KILL "$nginx_pid"
waitfor 30 "the account did not take nginx's ports in the gap" grep -q "bound pages" "$work/squat-c.out"
grep -q "^bound tls\$" "$work/squat-c.out" || fail "the account did not take the HTTPS port: $(cat "$work/squat-c.out")"
waitfor 60 "nginx did not start again" bash -c "[ \"\$(sed -n 's/^nginx //p' '$pid_file' | tail -n 1)\" != $nginx_pid ]"
nginx_pid=$(current nginx)
waitfor 30 "the web port does not answer while the account holds the HTTPS and pages' ports" http_api
runs_on nginx "$nginx_pid"
for door in tls pages; do held_once "$door"; done
release "$work/squat-c.out"
waitfor 10 "the HTTPS port does not serve once the account let go" https_api
waitfor 10 "the pages do not serve once the account let go" pages_answer
runs_on nginx "$nginx_pid"
runs_on calder "$calder_pid"

# (d) An IPv6-only listener on [::] at nginx's three doors holds nothing of 127.0.0.1: after a KILL
# of nginx's master every door is served again, none left out.
mark
squat "$work/squat-d.out" web=6only tls=6only pages=6only
waitfor 30 "the account did not bind" grep -q "bound pages" "$work/squat-d.out"
grep -q "not bound" "$work/squat-d.out" && fail "the account could not bind: $(cat "$work/squat-d.out")"
kill -KILL "$nginx_pid"
waitfor 60 "nginx did not start again" bash -c "[ \"\$(sed -n 's/^nginx //p' '$pid_file' | tail -n 1)\" != $nginx_pid ]"
nginx_pid=$(current nginx)
waitfor 10 "the web port is not served beside an IPv6-only listener" http_api
waitfor 10 "the HTTPS port is not served beside an IPv6-only listener" https_api
waitfor 10 "the pages are not served beside an IPv6-only listener" pages_answer
for door in web tls pages; do
  tail -c +$((${since[$nginx_out]:-0} + 1)) "$nginx_out" > "$work/recent"
  [ "$(said "${line[$door]}" "$work/recent")" = 0 ] || fail "$door was left out for an IPv6-only listener"
done
release "$work/squat-d.out"

kill -TERM "$run_pid"
expect_all_ended 120 "SIGTERM"
echo "PASS"
