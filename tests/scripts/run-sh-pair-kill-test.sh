#!/usr/bin/env bash
# The certificate pair and uploads through run.sh's stack when calder is killed mid-write: two
# pairs installed in turn, calder killed with SIGKILL at the first, second, third and fourth file
# event of the certificate folder after the install request, then at later events, ten kills in
# all; after each, once run.sh has started calder again, nginx -t passes on the stack's
# configuration and the folder holds no temporary. Three kills during 200 MB uploads, then a
# restart of the whole stack: nginx serves one of the two pairs and no ".unfinished" is left.
# Usage: run-sh-pair-kill-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$(dirname "$0")/run-sh-common.sh"
here=$src
base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
web="http://127.0.0.1:$ZEK_RUN_WEB_PORT"
jar="$work/jar"
new_password=pair-kill-test-1
ssl="$root/home/root/config/calder/ssl"

# Waits up to $1 seconds for calder (a pid other than $2) to answer on its HTTP port through nginx.
calder_back() {
  local _ now
  for _ in $(seq $(($1 * 5))); do
    now=$(sed -n 's/^calder //p' "$pid_file" | tail -n 1)
    if [ -n "$now" ] && [ "$now" != "$2" ] && alive "$now" &&
      [ "$(curl -s -o /dev/null -w '%{http_code}' "$base/openparams/config/connectionstatus")" = 200 ]; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}
nginx_test() { nginx -t -p "$root" -c etc/nginx/nginx.conf 2>&1; }
# Only the pair, its links and folders, and the uploads of cut installs.
no_temporaries() {
  local name current last
  current=$(readlink "$ssl/nginx.pair" || true)
  last=$(readlink "$ssl/nginx.pair.last" || true)
  for name in $(ls -A "$ssl"); do
    case "$name" in
      nginx.key | nginx.crt | nginx.pair | nginx.pair.last | one.key | one.crt | two.key | two.crt) ;;
      *) [ "$name" = "$current" ] || [ "$name" = "$last" ] || fail "$1: $name left in $ssl" ;;
    esac
  done
}
fingerprint() { openssl x509 -noout -fingerprint -sha256 "$@" 2> /dev/null; }
served() {
  openssl s_client -connect "127.0.0.1:$ZEK_RUN_TLS_PORT" -servername localhost < /dev/null 2> /dev/null |
    fingerprint
}
upload_pair() {
  local f
  for f in "$1.key" "$1.crt"; do
    [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$work/$f" "$web/updatessl")" = 200 ] ||
      fail "upload of $f refused"
  done
}
# The install request of pair $1, watched by kill-at-event.py: $2 the event to kill calder at (0: none).
install_watched() {
  "$src/tests/scripts/kill-at-event.py" "$ssl" "$2" "${3:-0}" curl -s -o /dev/null -w '%{http_code}\n' -b "$jar" \
    -H 'Content-Type: application/json' --data-binary "{\"key\":\"$1.key\",\"certificate\":\"$1.crt\"}" \
    "$base/config/installCertificate" | tail -n 1
}

for name in one two; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$name.key" -out "$work/$name.crt" -subj "/CN=$name" \
    -days 2 -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2> /dev/null
done
pairs="$(fingerprint -in "$work/one.crt") $(fingerprint -in "$work/two.crt")"

out="$work/out-1.log"
start_run_sh "$out"
log_in
# One install whole: how many events it makes.
upload_pair one
read -r steps _ < <(install_watched one 0)
[ "${steps:-0}" -ge 4 ] || fail "an install made ${steps:-0} events"

kills=0
for event in 1 2 3 4 5 6 7 8 9 10; do
  # Beyond the events of one install the kill lands at the last one.
  at=$((event > steps ? steps : event))
  name=$([ $((event % 2)) = 1 ] && echo two || echo one)
  upload_pair "$name"
  calder_pid=$(sed -n 's/^calder //p' "$pid_file" | tail -n 1)
  result=$(install_watched "$name" "$at" "$calder_pid" || true)
  case "$result" in *killed*) kills=$((kills + 1)) ;; *) fail "kill $event at event $at: not killed ($result)" ;; esac
  nginx_test > "$work/nginx-t.log" || fail "kill at event $at: nginx -t: $(cat "$work/nginx-t.log")"
  calder_back 120 "$calder_pid" || fail "kill at event $at: calder did not come back"
  nginx_test > "$work/nginx-t.log" || fail "after calder's start, kill at event $at: nginx -t: $(cat "$work/nginx-t.log")"
  no_temporaries "kill at event $at"
  echo "kill $event at event $at of $steps: nginx -t passes, no temporary"
  log_in
done
[ "$kills" = 10 ] || fail "$kills kills of 10"

# Three kills 2 s into 200 MB uploads.
truncate -s 200M "$work/big.bin"
for round in 1 2 3; do
  calder_pid=$(sed -n 's/^calder //p' "$pid_file" | tail -n 1)
  curl -s -o /dev/null -w '%{http_code}' --limit-rate 20M -b "$jar" -F "file=@$work/big.bin" \
    "$web/upload/media_flash" > "$work/upload-code" &
  upload=$!
  for _ in $(seq 600); do
    [ -n "$(find "$root/home/root/log" -name '*.unfinished' -print -quit)" ] && break
    sleep 0.1
  done
  if [ -z "$(find "$root/home/root/log" -name '*.unfinished' -print -quit)" ]; then
    { kill "$upload" 2> /dev/null && wait "$upload"; } || true
    fail "upload $round: no upload under way after 60 s (curl's answer: '$(cat "$work/upload-code")'; calder's log ends: $(tail -n 5 "$root/home/root/log/calder/calder.log"))"
  fi
  sleep 2
  kill -KILL "$calder_pid"
  wait "$upload" || true
  # Cut: never answered as stored, nor stored whole. Its temporary may already be gone: the calder
  # that run.sh starts again removes it, on a busy machine before curl has seen its connection end.
  [ "$(cat "$work/upload-code")" != 200 ] || fail "upload $round: answered as stored although cut"
  calder_back 120 "$calder_pid" || fail "upload $round: calder did not come back"
  [ -z "$(find "$root/home/root/log" -name big.bin -size 204800k -print -quit)" ] ||
    fail "upload $round: the cut upload was stored whole"
  log_in
done
left=$(find "$root/home/root/log" "$ssl" -name '*.unfinished' | wc -l)
[ "$left" = 0 ] || fail "$left .unfinished files left after calder's start"

# The whole stack again.
kill -TERM "$run_pid"
pids=("$run_pid")
expect_all_ended 120 "the stop"
start_run_sh "$work/out-2.log"
now=$(served)
case " $pairs " in *" $now "*) ;; *) fail "nginx serves $now, neither pair" ;; esac
[ -z "$(find "$root/home/root/log" "$ssl" -name '*.unfinished' -print -quit)" ] || fail ".unfinished left"
echo "PASS: $kills kills during installs and 3 during uploads; nginx serves one of the two pairs"
