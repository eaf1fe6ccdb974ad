#!/usr/bin/env bash
# The web front through run.sh's stack against what an administrator can install or put there.
# Each certificate pair that nginx's TLS library refuses (tests/scripts/make-refused-pairs.sh) is
# refused by installCertificate with the library's reason; after each, a KILL of nginx, and a KILL
# of calder and nginx together: the API over HTTP and HTTPS and the configuration pages answer
# again. Each such pair copied over the installed one by hand, then calder and nginx killed: the
# last good pair is back, with a line, and the front answers; the same before a start of the whole
# stack. Last, nginx's processes in a pids cgroup at their count and nginx told to reload: the
# reload finds no process to spare and leaves the master alone; once the limit is lifted 5 s later
# run.sh's watch has nginx serving again.
# Usage: run-sh-front-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$(dirname "$0")/run-sh-common.sh"
base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
web="http://127.0.0.1:$ZEK_RUN_WEB_PORT"
jar="$work/jar"
new_password=front-test-1
ssl="$root/home/root/config/calder/ssl"
calder_log="$root/home/root/log/calder/calder.log"
pairs="$work/pairs"
mkdir -p "$pairs"
"$src/tests/scripts/make-refused-pairs.sh" "$pairs"

current() { sed -n "s/^$1 //p" "$pid_file" | tail -n 1; }
log_in() {
  rm -f "$jar"
  . "$src/scripts/bench/bench-login.sh"
}
code() { curl -s -o /dev/null -w '%{http_code}' -m 10 "$@" || true; }
# The API over HTTP and HTTPS and the configuration pages all answer.
front_serves() {
  [ "$(code "$base/openparams/config/connectionstatus")" = 200 ] &&
    [ "$(code -k "https://127.0.0.1:$ZEK_RUN_TLS_PORT/api/v2/openparams/config/connectionstatus")" = 200 ] &&
    [ "$(code --digest -u "admin:$(cat "$root/etc/orvelle/admin_password")" \
      "http://127.0.0.1:$ZEK_RUN_ORVELLE_PORT/config/")" = 200 ]
}
# Waits up to $1 seconds for the front to serve; says how long it took.
front_back() {
  local from=$SECONDS
  while [ $((SECONDS - from)) -lt "$1" ]; do
    if front_serves; then
      echo "  the front serves again after $((SECONDS - from)) s"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
fingerprint() { openssl x509 -noout -fingerprint -sha256 "$@" 2> /dev/null; }
served() {
  openssl s_client -connect "127.0.0.1:$ZEK_RUN_TLS_PORT" -servername localhost < /dev/null 2> /dev/null |
    fingerprint
}
install() {
  local f
  for f in key crt; do
    [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$pairs/$1.$f;filename=u.$f" "$web/updatessl")" = 200 ] ||
      fail "upload of $1.$f refused"
  done
  curl -s -w ' %{http_code}' -b "$jar" -H 'Content-Type: application/json' \
    --data-binary '{"key":"u.key","certificate":"u.crt"}' "$base/config/installCertificate"
}
# Ends the programs named ("calder nginx") with SIGKILL at once, and waits for run.sh to start each
# again and for the front to serve.
kill_and_back() {
  local i now was=()
  for i in "$@"; do was+=("$(current "$i")"); done
  kill -KILL "${was[@]}"
  for i in "${!was[@]}"; do
    for _ in $(seq 600); do
      now=$(current "${@:i+1:1}")
      [ -n "$now" ] && [ "$now" != "${was[i]}" ] && alive "$now" && break
      sleep 0.2
    done
  done
  front_back 120 || fail "after a KILL of $*: the front does not serve ($(tail -n 5 "$root/tmp/nginx-web.out"))"
}

out="$work/out-1.log"
# nginx's workers (www-data, when this runs as root) reach the pages' socket through the scratch folder.
chmod 755 "$work"
start_run_sh "$out"
log_in
front_serves || fail "the front does not serve at the start"
first_pair=$(served)

while read -r name reason; do
  answer=$(install "$name")
  case "$answer" in
    *"Invalid file requested: "*"$reason"*" 400") ;;
    *) fail "$name: installed or refused without the reason: $answer" ;;
  esac
  echo "$name: refused ($reason)"
  kill_and_back nginx
  kill_and_back calder nginx
  log_in
done < "$pairs/pairs"

# By hand: copied over the installed pair (cp follows the names into it), calder and nginx killed.
while read -r name reason; do
  answer=$(install good)
  [ "${answer##* }" = 200 ] || fail "the good pair was refused: $answer"
  cp "$pairs/$name.key" "$ssl/nginx.key"
  cp "$pairs/$name.crt" "$ssl/nginx.crt"
  calder_at=$(stat -c %s "$calder_log")
  nginx_at=$(stat -c %s "$root/tmp/nginx-web.out")
  echo "$name by hand:"
  kill_and_back calder nginx
  [ "$(served)" = "$first_pair" ] || fail "$name by hand: nginx serves $(served), not the last good pair $first_pair"
  # Whichever started first put it back: calder, or the check before nginx's start.
  said=$({ tail -c +$((calder_at + 1)) "$calder_log"; tail -c +$((nginx_at + 1)) "$root/tmp/nginx-web.out"; } |
    grep -c "refused (.*$reason.*the last good pair is back" || true)
  [ "$said" -ge 1 ] || fail "$name by hand: no line says the pair was put back"
  log_in
done < "$pairs/pairs"

# Before a start of the whole stack.
kill -TERM "$run_pid"
pids=("$run_pid")
expect_all_ended 120 "the stop"
cp "$pairs/rsa1024.key" "$ssl/nginx.key"
cp "$pairs/rsa1024.crt" "$ssl/nginx.crt"
calder_at=$(stat -c %s "$calder_log")
start_run_sh "$work/out-2.log"
front_back 120 || fail "after a start with a refused pair: the front does not serve"
[ -n "$(tail -c +$((calder_at + 1)) "$calder_log" | grep "refused (certificate: ee key too small)")" ] ||
  fail "the start did not say that it put a pair back"
now=$(served)
[ "$now" != "$(fingerprint -in "$pairs/rsa1024.crt")" ] || fail "nginx serves the refused pair"
echo "a start with a refused pair: the front serves ($now)"

# A reload with no process to spare.
cgroup=""
for base_dir in /sys/fs/cgroup/pids /sys/fs/cgroup; do
  if mkdir "$base_dir/zek-run-sh-$$" 2> /dev/null; then
    if [ -e "$base_dir/zek-run-sh-$$/pids.max" ]; then
      cgroup="$base_dir/zek-run-sh-$$"
      break
    fi
    rmdir "$base_dir/zek-run-sh-$$"
  fi
done
if [ -z "$cgroup" ]; then
  echo "PASS (no pids cgroup can be made here: the reload without a worker was not tried)"
  exit 0
fi
free_cgroup() {
  local pid
  for pid in $(cat "$cgroup/cgroup.procs" 2> /dev/null); do echo "$pid" > "${cgroup%/*}/cgroup.procs" 2> /dev/null || true; done
  rmdir "$cgroup" 2> /dev/null || true
}
trap 'free_cgroup; cleanup' EXIT
master=$(current nginx)
for pid in "$master" $(pgrep -P "$master"); do echo "$pid" > "$cgroup/cgroup.procs"; done
cat "$cgroup/pids.current" > "$cgroup/pids.max"
kill -HUP "$master"
sleep 5
[ "$(sed -n 's/^max //p' "$cgroup/pids.events")" -gt 0 ] || fail "the reload found a process to spare"
echo max > "$cgroup/pids.max"
echo "a reload without a process to spare, the limit lifted:"
front_back 120 || fail "nginx serves nobody after a reload that found no process to spare"
echo "PASS: refused pairs, kills and pairs by hand; the front always came back"
