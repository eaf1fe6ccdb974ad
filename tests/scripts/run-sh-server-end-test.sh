#!/usr/bin/env bash
# calder and the configuration pages through run.sh's stack when one of their servers can no longer
# serve. calder under an address-space cap: a template read that needs more than it leaves is
# answered (or its connection closed), calder keeps running and the administrator logs in within
# 2 s right after. Then calder's HTTP server and the pages' request threads are ended by force
# (SIGUSR2 with ZEK_TEST_END_SERVER_ON_SIGUSR2 set): each program ends non-zero, and run.sh starts it
# again, which then serves. Last, nginx's master is killed: run.sh ends its workers and starts it
# again, which serves over HTTP and HTTPS.
# Usage: run-sh-server-end-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
export ZEK_TEST_END_SERVER_ON_SIGUSR2=http
. "$(dirname "$0")/run-sh-common.sh"
base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
jar="$work/jar"
new_password=server-end-test-1
out="$work/out-1.log"

current() { sed -n "s/^$1 //p" "$pid_file" | tail -n 1; }
# A fresh administrator login through nginx, given $1 seconds: its HTTP status (000: none in time).
admin_login() {
  curl -s -o /dev/null -w '%{http_code}' -m "$1" -H 'Content-Type: application/json' \
    --data-binary "{\"user\":\"admin\",\"password\":\"$new_password\"}" "$base/openparams/doLogin" || true
}
# Waits up to $2 seconds for run.sh to say that $1 (pid $3) ended; its status.
ended_status() {
  local line
  for _ in $(seq $(($2 * 5))); do
    line=$(grep -o "run.sh: $1 (pid $3) ended (status [0-9]*)" "$out" || true)
    [ -n "$line" ] && { echo "$line" | sed 's/.*status \([0-9]*\))/\1/'; return 0; }
    sleep 0.2
  done
  return 1
}
# Waits up to $2 seconds for a $1 other than pid $3 that $4 (a command) finds serving.
back() {
  local now
  for _ in $(seq $(($2 * 5))); do
    now=$(current "$1")
    if [ -n "$now" ] && [ "$now" != "$3" ] && alive "$now" && "$4"; then return 0; fi
    sleep 0.2
  done
  return 1
}
calder_serves() { [ "$(admin_login 10)" = 200 ]; }
pages_serve() {
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' -m 10 --digest -u "admin:$(cat "$root/etc/orvelle/admin_password")" \
    "http://127.0.0.1:$ZEK_RUN_ORVELLE_PORT/config/" || true)
  echo "pages: $code" >> "$work/pages.log"
  [ "$code" = 200 ]
}
# A parameter template: $2 entries naming field $3, its description padded to about $4 bytes.
template() {
  python3 - "$@" <<'PY'
import json, sys
name, entries, field, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
head = {name: {"description": "", "x-permission": {"admin": ["GET"]},
               "properties": {f"m{i}": {"field": field} for i in range(entries)}}}
text = json.dumps(head, separators=(",", ":"))
print(text.replace('"description":""', '"description":"' + "d" * max(1, size - len(text)) + '"'))
PY
}
post() { curl -s -o /dev/null -w '%{http_code}' -m 60 -b "$jar" -X "$1" -H 'Content-Type: application/json' --data-binary "$2" "$base$3"; }

# nginx's workers (www-data, when this runs as root) reach the pages' socket through the scratch folder.
chmod 755 "$work"
start_run_sh "$out"
log_in
pages_serve || fail "the pages do not answer at the start: $(cat "$work/pages.log"); $(tail -n 20 "$root/tmp/orvelle.out")"

# A read that needs more memory than calder may take: templates that name templates, each level
# 24 times the one before. An add refused as too large leaves the chain shorter.
# Under AddressSanitizer a failed allocation aborts the program instead of throwing: only a build
# without it (the release build) shows what calder does then.
if grep -q __asan_init "$build/calder/calder"; then
  echo "the read under an address-space cap is left out: this calder is built with AddressSanitizer"
  calder_pid=$(current calder)
else
  [ "$(post PUT "{\"description\":\"$(head -c 4000 /dev/zero | tr '\0' e)\"}" /par/events)" = 200 ] ||
    fail "the Free Event value was refused"
  [ "$(post POST "$(template /chc0 290 '#/basic/Receiver/Events/_DSC' 4000)" /config/parameters)" = 200 ] ||
    fail "the first template was refused"
  last=chc0
  for i in 1 2 3 4; do
    code=$(post POST "$(template "/chc$i" 24 "#/template/chc$((i - 1))" 1000)" /config/parameters)
    [ "$code" = 200 ] || { echo "the add of chc$i answered $code: the read is of $last"; break; }
    last=chc$i
  done
  calder_pid=$(current calder)
  alive "$calder_pid" || fail "calder (pid $calder_pid) ended during the adds"
  vm=$(awk '/^VmSize:/ {print $2}' "/proc/$calder_pid/status")
  prlimit --pid "$calder_pid" --as=$(((vm + 256 * 1024) * 1024)) || fail "no cap on calder (pid $calder_pid)"
  read_code=$(curl -s -o /dev/null -w '%{http_code}' -m 120 -b "$jar" "$base/$last" || true)
  login_code=$(admin_login 2)
  prlimit --pid "$calder_pid" --as=unlimited 2> /dev/null || true
  [ "$(current calder)" = "$calder_pid" ] && alive "$calder_pid" ||
    fail "calder ended at the read ($read_code): $(tail -n 30 "$root/tmp/calder.out"; grep -a 'Ex\]\|rror' "$root/home/root/log/calder/calder.log" | tail -n 10)"
  echo "the read of $last under a cap of $(((vm + 256 * 1024) / 1024)) MB of address space: $read_code;" \
    "failed allocations logged: $(grep -c 'bad_alloc' "$root/home/root/log/calder/calder.log" || true)"
  [ "$read_code" != 000 ] || fail "the read was neither answered nor closed within 120 s"
  [ "$login_code" = 200 ] || fail "the login right after the read answered $login_code within 2 s"
fi

# calder's HTTP server ended by force: calder ends non-zero and run.sh starts it again.
kill -USR2 "$calder_pid"
status=$(ended_status calder 60 "$calder_pid") || fail "calder did not end when its HTTP server did"
[ "$status" != 0 ] || fail "calder ended with status 0 when its HTTP server did"
back calder 120 "$calder_pid" calder_serves || fail "calder did not come back"
[ "$(admin_login 2)" = 200 ] || fail "no login within 2 s once calder was back"
echo "calder's HTTP server ended: calder ended with status $status and serves again"

# The pages' request threads ended by force: orvelle ends non-zero and run.sh starts it again.
orvelle_pid=$(current orvelle)
kill -USR2 "$orvelle_pid"
status=$(ended_status orvelle 60 "$orvelle_pid") || fail "orvelle did not end when its request threads did"
[ "$status" != 0 ] || fail "orvelle ended with status 0 when its request threads did"
back orvelle 120 "$orvelle_pid" pages_serve || fail "the pages did not come back"
echo "the pages' request threads ended: orvelle ended with status $status and serves again"

# nginx's master killed: its workers, which would keep the ports, end too, and run.sh starts nginx
# again, which serves over HTTP and HTTPS. ZEK_TEST_NGINX_KILLS rounds (3).
https_login() {
  curl -sk -o /dev/null -w '%{http_code}' -m "$1" -H 'Content-Type: application/json' \
    --data-binary "{\"user\":\"admin\",\"password\":\"$new_password\"}" \
    "https://127.0.0.1:$ZEK_RUN_TLS_PORT/api/v2/openparams/doLogin" || true
}
both_serve() { [ "$(admin_login 5)" = 200 ] && [ "$(https_login 5)" = 200 ]; }
for round in $(seq "${ZEK_TEST_NGINX_KILLS:-3}"); do
  nginx_pid=$(current nginx)
  workers=$(pgrep -P "$nginx_pid" || true)
  [ -n "$workers" ] || fail "round $round: nginx (pid $nginx_pid) has no worker"
  killed=$(date +%s%3N)
  kill -KILL "$nginx_pid"
  ended_status nginx 30 "$nginx_pid" > /dev/null || fail "round $round: run.sh did not see nginx (pid $nginx_pid) end"
  back nginx 60 "$nginx_pid" both_serve || fail "round $round: nginx did not come back: $(tail -n 5 "$root/tmp/nginx-web.out")"
  took=$(($(date +%s%3N) - killed))
  for worker in $workers; do
    ! alive "$worker" || fail "round $round: the killed master's worker $worker still runs"
  done
  echo "nginx's master killed (round $round): its workers ended, and it serves HTTP and HTTPS again $took ms after"
done
echo PASS
