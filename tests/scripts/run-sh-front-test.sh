#!/usr/bin/env bash
# The web front through run.sh's stack against what an administrator can install, set or put there.
# - Each certificate pair that nginx's TLS library refuses, or that no client can use
#   (tests/scripts/make-refused-pairs.sh), is refused by installCertificate with the library's
#   reason; after each of those nginx refuses, a KILL of nginx, and a KILL of calder and nginx
#   together: the API over HTTP and HTTPS and the configuration pages answer again. Pairs of other
#   key types clients use (Ed25519, RSA-PSS) are installed and served: openssl s_client, Python's
#   ssl and curl make their handshakes, and after a KILL of nginx HTTPS answers within 10 s. After
#   each install, its restartNginx, an ipControl post and nginx-check.sh run by hand (no reload
#   after it): every folder under var/lib/nginx is the workers' account's, and 20 bodies of 225 KB
#   and 20 of 44 KB sent at once get no 500.
# - Each pair nginx refuses copied over the installed one by hand, then calder and nginx killed: the
#   last good pair is back, with a line, and the front answers.
# - Each client-address rule nginx's parser refuses: refused by ipControl in deny and in allow, the
#   file unchanged; put in the rule file by hand before a KILL of nginx: the last good rules are
#   back with a line and the front answers within 10 s. A FIFO at the rule file and at the pair
#   before a KILL of nginx: the front answers within 60 s.
# - A reload with nginx's processes in a pids cgroup at their count: run.sh's watch has nginx
#   serving again once the limit is lifted.
# - Then, the stack stopped: a pair nginx refuses, and the caster on at the web port, put in place
#   by hand, and the TCP terminal asking no login (set through the web's terminal route): a fresh
#   start brings the API, HTTPS, the pages and calder's link up, the caster's forward refused with
#   its line, and both values are set back through the web. With run.sh's worker watch off, as on
#   the board: a reload with nginx, calder and the reload's watcher in a pids cgroup at their count
#   is mended by the watcher within 10 s of the lift, and at two more restartNginx names the
#   refused fork.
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
https_answers() { [ "$(code -k "https://127.0.0.1:$ZEK_RUN_TLS_PORT/api/v2/openparams/config/connectionstatus")" = 200 ]; }
# Waits up to $1 seconds for HTTPS to answer; says how long it took.
https_back() {
  local from=$SECONDS
  while [ $((SECONDS - from)) -lt "$1" ]; do
    if https_answers; then
      echo "  HTTPS answers after $((SECONDS - from)) s"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
# A handshake from each client at its defaults (none verifies: the pairs are self-signed).
handshakes() {
  openssl s_client -brief -connect "127.0.0.1:$ZEK_RUN_TLS_PORT" -servername localhost < /dev/null 2>&1 |
    grep -q "^CONNECTION ESTABLISHED" || { echo "openssl s_client"; return 1; }
  python3 - "$ZEK_RUN_TLS_PORT" << 'PY' || { echo "Python's ssl"; return 1; }
import socket, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30) as raw:
    with context.wrap_socket(raw, server_hostname="localhost") as tls:
        tls.version()
PY
  [ "$(code -k "https://127.0.0.1:$ZEK_RUN_TLS_PORT/api/v2/openparams/config/connectionstatus")" = 200 ] ||
    { echo "curl"; return 1; }
}
rules="$root/home/root/config/calder/nginx-ips.conf"
# Every folder under the root's var/lib/nginx is the account nginx's workers run as, and 20 bodies
# of 225 KB and 20 of 44 KB sent at once right after $1's answer are all written by nginx (calder
# refuses them as JSON: 400); a 500 is nginx's own "Permission denied" on a folder it was given.
bodies_kept() {
  local account folder i codes bad senders=()
  account=$(ps -o user= -p "$(pgrep -P "$(current nginx)" | head -n 1)" 2> /dev/null) ||
    fail "$1: no worker of nginx"
  while read -r folder; do
    [ "$(stat -c %U "$folder")" = "$account" ] ||
      fail "$1: $folder is $(stat -c %U "$folder")'s, not the workers' ($account)"
  done < <(find "$root/var/lib/nginx" -mindepth 1 -type d)
  [ -s "$work/body-225k" ] || { head -c 230400 /dev/zero | tr '\0' x > "$work/body-225k"; head -c 45056 "$work/body-225k" > "$work/body-44k"; }
  for i in $(seq 40); do
    curl -s -m 60 -o /dev/null -w '%{http_code}\n' -b "$jar" -H 'Content-Type: application/json' \
      --data-binary "@$work/body-$([ "$i" -le 20 ] && echo 225k || echo 44k)" "$base/config/ipControl" > "$work/body-code.$i" &
    senders+=($!)
  done
  wait "${senders[@]}" || true
  codes=$(cat "$work"/body-code.* | sort | uniq -c | awk '{ printf " %s x %s", $1, $2 }')
  bad=$(cat "$work"/body-code.* | grep -vx '[1-4][0-9][0-9]' || true)
  rm -f "$work"/body-code.*
  [ -z "$bad" ] || fail "$1: bodies sent at once were answered$codes ($(grep -c 'Permission denied' "$root/var/log/nginx/web.error.log" || true) \"Permission denied\" in nginx's error log)"
  echo "  after $1: var/lib/nginx's folders $account's; 40 bodies at once answered$codes"
}
ip_control() {
  curl -s -m 60 -w ' %{http_code}' -b "$jar" -H 'Content-Type: application/json' --data-binary "$1" \
    "$base/config/ipControl"
}
fingerprint() { openssl x509 -noout -fingerprint -sha256 "$@" 2> /dev/null; }
# KILLs nginx's master and waits until run.sh has a new master up (the old workers serve on for a
# while) and the front serves, at most $1 s from the KILL; says how long it took.
kill_nginx() {
  local was now from=$SECONDS
  was=$(current nginx)
  kill -KILL "$was"
  for _ in $(seq $(($1 * 10))); do
    now=$(current nginx)
    if [ -n "$now" ] && [ "$now" != "$was" ] && alive "$now" &&
      tr '\0' '\n' < "/proc/$now/cmdline" 2> /dev/null | head -n 1 | grep -q '^nginx: master process' &&
      front_serves; then
      echo "  a new nginx serves $((SECONDS - from)) s after the KILL"
      return 0
    fi
    [ $((SECONDS - from)) -lt "$1" ] || break
    sleep 0.1
  done
  return 1
}
# What nginx's master and its workers are, for a failure's line (any of it may have gone meanwhile).
reload_facts() {
  local master=$1 facts worker
  facts="it serves $(served); restartNginx answered $answer; nginx: $(tail -n 5 "$root/tmp/nginx-web.out");"
  facts+=" its error log: $(tail -n 20 "$root/var/log/nginx/web.error.log"); its master $master (started at"
  facts+=" tick $(cut -d' ' -f22 "/proc/$master/stat"), $(grep -E '^(SigPnd|ShdPnd|SigBlk|SigIgn)' "/proc/$master/status" | tr '\n' ' '))"
  facts+=" its open logs: $(readlink /proc/"$master"/fd/* 2> /dev/null | sed -n '/log/p' | sort -u | tr '\n' ' ')"
  # A master that takes a HUP and logs nothing may be held in a call that the signal restarts.
  facts+=" its state: $(grep '^State' "/proc/$master/status" 2> /dev/null), waiting in $(cat "/proc/$master/wchan" 2> /dev/null)"
  facts+=" (syscall $(cut -d' ' -f1-3 "/proc/$master/syscall" 2> /dev/null)), its other open files:"
  facts+=" $(readlink /proc/"$master"/fd/* 2> /dev/null | grep -v 'socket:\|log' | sort -u | tr '\n' ' ')"
  facts+=" pid file $(cat "$root/var/run/nginx.pid" 2> /dev/null), now tick $(($(cut -d. -f1 /proc/uptime) * $(getconf CLK_TCK)));"
  for worker in $(pgrep -P "$master"); do
    facts+=" child $worker started at tick $(cut -d' ' -f22 "/proc/$worker/stat"): $(tr '\0' ' ' < "/proc/$worker/cmdline");"
  done
  facts+=" reload watchers: $(pgrep -af 'nginx-restart.sh watch' | grep -F "$root" || echo none);"
  # A worker whose master was killed serves on until it is ended: every nginx and its parent.
  facts+=" every nginx: $(ps -eo pid=,ppid=,args= | grep '[n]ginx: ' | sed 's/  */ /g' | tr '\n' ';')"
  facts+=" the pair: $(ls -l "$ssl" "$ssl/nginx.pair/" | tr '\n' ' ')"
  printf '%s' "$facts"
}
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

# Pairs that nginx loads and no client can use are refused at the install; nginx itself refuses
# the others, which are also put in place by hand below.
loaded() { case "$1" in "TLS handshake:"* | "certificate chain:"*) return 0 ;; esac; return 1; }
while read -r name reason; do
  answer=$(install "$name")
  case "$answer" in
    *"Invalid file requested: "*"$reason"*" 400") ;;
    *) fail "$name: installed or refused without the reason: $answer" ;;
  esac
  echo "$name: refused ($reason)"
  [ "$(served)" = "$first_pair" ] || fail "$name: nginx no longer serves the pair it had"
  loaded "$reason" && continue
  kill_and_back nginx
  kill_and_back calder nginx
  log_in
done < "$pairs/pairs"

# By hand: copied over the installed pair (cp follows the names into it), calder and nginx killed.
while read -r name reason; do
  loaded "$reason" && continue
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

# Key types that clients do use: installed, served, and every client makes its handshake.
while read -r name; do
  answer=$(install "$name")
  [ "${answer##* }" = 200 ] || fail "$name: not installed: $answer"
  bodies_kept "the install of $name"
  master=$(current nginx)
  old_workers=$(pgrep -P "$master" | tr '\n' ' ')
  answer=$(curl -s -m 90 -w ' %{http_code}' -b "$jar" -X POST "$base/config/restartNginx")
  [ "${answer##* }" = 200 ] || fail "$name: restartNginx answered $answer"
  bodies_kept "restartNginx"
  want=$(fingerprint -in "$pairs/$name.crt")
  # A reload's old worker accepts beside the new one until it has taken its QUIT (sent 100 ms
  # after the new worker starts, later on a loaded machine): served once the new pair is seen
  # and every worker from before the reload has ended.
  for _ in $(seq 300); do
    now=$(served)
    old_left=""
    for pid in $old_workers; do alive "$pid" && old_left+=" $pid"; done
    [ "$now" = "$want" ] && [ -z "$old_left" ] && break
    sleep 0.2
  done
  if [ "$now" != "$want" ] || [ -n "$old_left" ]; then
    facts=$(reload_facts "$master" || true)
    fail "$name: nginx does not serve it alone after its reload (workers from before it:${old_left:- none}): $facts"
  fi
  who=$(handshakes) || fail "$name: no handshake from $who"
  echo "$name: installed; openssl s_client, Python's ssl and curl make their handshakes"
  kill_nginx 10 || fail "$name: HTTPS does not answer within 10 s of a KILL of nginx"
  [ "$(served)" = "$(fingerprint -in "$pairs/$name.crt")" ] || fail "$name: not served after a KILL of nginx"
done < "$pairs/taken"

# The rules nginx's parser refuses, of what inet_pton takes (scripts/nginx-rule-forms.py).
answer=$(ip_control '{"deny":["10.255.0.1"]}')
[ "${answer##* }" = 200 ] || fail "good rules refused: $answer"
bodies_kept "an ipControl post"
# The whole check by hand, as root, with no reload after it.
"$root/etc/nginx/nginx-check.sh" > "$work/check.out" 2>&1 || fail "nginx-check.sh by hand: $(cat "$work/check.out")"
bodies_kept "nginx-check.sh"
good_rules=$(cat "$rules")
[ "$(cat "$rules.last")" = "$good_rules" ] || fail "the rules nginx took are not kept as the last good ones"
refused_forms=("::ffff:255.255.255.255" "1:2:3:4:5:6:255.255.255.255" "1:2:3:4:5:6:7::" "a:b:c:d:e:f:1::/64"
  "64:ff9b::255.255.255.255/96")
for form in "${refused_forms[@]}"; do
  for body in "{\"deny\":[\"$form\"]}" "{\"allow\":[\"127.0.0.1\",\"::1\",\"$form\"]}"; do
    answer=$(ip_control "$body")
    case "$answer" in
      *"Invalid ip address: $form (nginx: invalid parameter"*" 400") ;;
      *) fail "$body: not refused with nginx's reason: $answer" ;;
    esac
    [ "$(cat "$rules")" = "$good_rules" ] || fail "$body: the rule file changed"
  done
done
echo "rules nginx refuses: refused by ipControl in deny and allow, the file unchanged"
# By hand, before a KILL of nginx: the last good rules come back, said in a line.
for form in "${refused_forms[@]::3}"; do
  at=$(stat -c %s "$root/tmp/nginx-web.out")
  printf 'deny %s;\n' "$form" > "$rules"
  echo "rule \"$form\" by hand:"
  kill_nginx 10 || fail "$form by hand: the front does not answer within 10 s of a KILL of nginx"
  [ "$(cat "$rules")" = "$good_rules" ] || fail "$form by hand: the last good rules are not back: $(cat "$rules")"
  tail -c +$((at + 1)) "$root/tmp/nginx-web.out" | grep -q "the client-address rules in .* were refused (.*): the last good rules are back" ||
    fail "$form by hand: no line says the rules were put back"
done
# A FIFO at the rule file, then at the pair, before a KILL of nginx.
rm -f "$rules"
mkfifo "$rules"
echo "a FIFO at the rule file:"
kill_nginx 60 || fail "a FIFO at the rule file: the front does not answer within 60 s"
[ -f "$rules" ] && [ "$(cat "$rules")" = "$good_rules" ] || fail "a FIFO at the rule file: the rules are not back"
pair_file=$(readlink -f "$ssl/nginx.crt")
rm -f "$pair_file"
mkfifo "$pair_file"
echo "a FIFO at the pair's certificate:"
kill_nginx 60 || fail "a FIFO at the pair: the front does not answer within 60 s"
log_in

make_pids_cgroup "zek-run-sh-$$"
if [ -n "$cgroup" ]; then
  trap 'leave_cgroup; rmdir "$cgroup" 2> /dev/null || true; cleanup' EXIT
  join_cgroup() { local pid; for pid in "$@"; do echo "$pid" > "$cgroup/cgroup.procs"; done; }
  refused_forks() { sed -n 's/^max //p' "$cgroup/pids.events"; }
  # A reload with no process to spare, nginx's processes alone at their count: run.sh's watch mends it.
  master=$(current nginx)
  join_cgroup "$master" $(pgrep -P "$master")
  cat "$cgroup/pids.current" > "$cgroup/pids.max"
  before=$(refused_forks)
  kill -HUP "$master"
  sleep 5
  [ "$(refused_forks)" -gt "$before" ] || fail "the reload found a process to spare"
  echo max > "$cgroup/pids.max"
  echo "a reload without a process to spare, the limit lifted:"
  front_back 120 || fail "nginx serves nobody after a reload that found no process to spare"
  leave_cgroup
else
  echo "(no pids cgroup can be made here: the reloads without a process to spare are not tried)"
fi

# Before a start of the whole stack: a pair nginx refuses and the caster on at the web port, put in
# place by hand; the TCP terminal set through the web to ask for no login, and a login name, which
# the receiver refuses while calder's link needs none.
answer=$(terminal "set,/par/net/tcp/login,bob")
case "$answer" in ER*) ;; *) fail "set,/par/net/tcp/login,bob was taken: $answer" ;; esac
answer=$(terminal "set,/par/net/tcp/noauth,on")
case "$answer" in RE*) ;; *) fail "set,/par/net/tcp/noauth,on refused: $answer" ;; esac
kill -TERM "$run_pid"
pids=("$run_pid")
expect_all_ended 120 "the stop"
cp "$pairs/rsa1024.key" "$ssl/nginx.key"
cp "$pairs/rsa1024.crt" "$ssl/nginx.crt"
python3 - "$root/home/root/config/TolkConfig.xml" "$ZEK_RUN_WEB_PORT" << 'PY'
import re, sys
path, port = sys.argv[1:]
text = open(path).read()
block = re.search(r"(<app>.*?<ntrip>\s*<caster>)(.*?)(</caster>)", text, re.S)
inner = re.sub(r"<mode>[^<]*</mode>", "<mode>on</mode>", block.group(2), count=1)
inner = re.sub(r"(<_1>\s*<port>)[^<]*(</port>)", r"\g<1>" + port + r"\g<2>", inner, count=1)
open(path, "w").write(text[:block.start(2)] + inner + text[block.end(2):])
PY
grep -q "<port>$ZEK_RUN_WEB_PORT</port>" "$root/home/root/config/TolkConfig.xml" || fail "the caster's port was not put in TolkConfig.xml"
calder_at=$(stat -c %s "$calder_log")
brandel_at=$(stat -c %s "$root/tmp/Brandel.log")
# As on the board: no look of run.sh's for a master without a worker. The reload below waits for
# the test's limits before it is sent.
export ZEK_RUN_NGINX_WATCH=0 ZEK_TEST_NGINX_RELOAD_HOLD="$work/reload-hold"
start_run_sh "$work/out-2.log"
front_back 60 || fail "after a start with a refused pair, the caster at the web port and no TCP login: the front does not serve"
https_back 10 || fail "after a fresh start: HTTPS does not answer within 10 s"
[ -n "$(tail -c +$((calder_at + 1)) "$calder_log" | grep "refused (certificate: ee key too small)")" ] ||
  fail "the start did not say that it put a pair back"
now=$(served)
[ "$now" != "$(fingerprint -in "$pairs/rsa1024.crt")" ] || fail "nginx serves the refused pair"
echo "a start with a refused pair: the front serves ($now)"
for _ in $(seq 300); do [ "$(link_status)" = '"Connected"' ] && break; sleep 0.2; done
[ "$(link_status)" = '"Connected"' ] || fail "calder's link is not up with a terminal that asks no login: $(link_status)"
# "Connected" comes with the login-free try; the line with the first reply to it.
# (grep -c reads to the end: an early exit of grep -q would fail the pipe.)
logged_in_free() { tail -c +$((calder_at + 1)) "$calder_log" | grep -c "Receiver link logged in (the terminal asks for no login)" > /dev/null; }
for _ in $(seq 300); do logged_in_free && break; sleep 0.2; done
logged_in_free || fail "calder's log does not say its link logged in without a login"
tail -c +$((brandel_at + 1)) "$root/tmp/Brandel.log" |
  grep -c "the caster's port is not forwarded: port $ZEK_RUN_WEB_PORT is one of the board's own" > /dev/null ||
  fail "no line says the caster's port was not forwarded"
echo "a start with the caster at the web port and no TCP login: the front and calder's link serve"
log_in
answer=$(terminal "set,/app/ntrip/caster/1/port,$ZEK_RUN_WEB_PORT")
case "$answer" in ER*) ;; *) fail "the caster's port took the web port through the terminal route: $answer" ;; esac
answer=$(terminal "set,/app/ntrip/caster/1/port,2101")
case "$answer" in RE*) ;; *) fail "the caster's port could not be set back: $answer" ;; esac
answer=$(terminal "set,/par/net/tcp/noauth,off")
case "$answer" in RE*) ;; *) fail "noauth could not be set back: $answer" ;; esac
echo "both set back through the web"

if [ -n "$cgroup" ]; then
  # A reload with nginx, calder and the reload's watcher each at its count (cgroups of their own,
  # so that a thread of calder's that ends gives nginx no process, and the watcher's own forks are
  # counted apart), as on the board, where run.sh looks for no master without a worker: the
  # watcher tries no fork at all, and alone brings a worker once the limits are lifted.
  calder_group="$cgroup-calder"
  watcher_group="$cgroup-watcher"
  mkdir "$calder_group" "$watcher_group"
  trap 'leave_cgroup; cgroup=$calder_group leave_cgroup; cgroup=$watcher_group leave_cgroup; rmdir "$cgroup" "$calder_group" "$watcher_group" 2> /dev/null || true; cleanup' EXIT
  rm -f "$ZEK_TEST_NGINX_RELOAD_HOLD"
  curl -s -m 120 -w ' %{http_code}' -b "$jar" -X POST "$base/config/restartNginx" > "$work/restart-1" &
  restart=$!
  watcher=""
  for _ in $(seq 600); do
    watcher=$(pgrep -f -- "$root/home/root/application/sbin/nginx-restart.sh watch " | head -n 1) || true
    [ -z "$watcher" ] || break
    alive "$restart" || break
    sleep 0.2
  done
  [ -n "$watcher" ] || fail "no reload watcher started (restartNginx: $(cat "$work/restart-1"))"
  master=$(current nginx)
  workers_before=" $(pgrep -P "$master" | tr '\n' ' ') "
  join_cgroup "$master" $(pgrep -P "$master")
  echo "$(current calder)" > "$calder_group/cgroup.procs"
  echo "$watcher" > "$watcher_group/cgroup.procs"
  cat "$cgroup/pids.current" > "$cgroup/pids.max"
  cat "$calder_group/pids.current" > "$calder_group/pids.max"
  cat "$watcher_group/pids.current" > "$watcher_group/pids.max"
  before=$(refused_forks)
  touch "$ZEK_TEST_NGINX_RELOAD_HOLD"
  wait "$restart" || true
  [ "$(sed 's/.* //' "$work/restart-1")" = 200 ] || fail "restartNginx answered $(cat "$work/restart-1")"
  # For 5 s none to spare: the old workers that end give their places back, and the limit follows.
  limited=$SECONDS
  while [ $((SECONDS - limited)) -lt 5 ]; do
    read -r now < "$cgroup/pids.current" && echo "$now" > "$cgroup/pids.max"
    sleep 0.02
  done
  [ "$(refused_forks)" -gt "$before" ] || fail "the reload found a process to spare"
  for worker in $(pgrep -P "$master"); do
    case "$workers_before" in *" $worker "*) ;; *) fail "nginx got a worker while it had no process to spare" ;; esac
  done
  alive "$watcher" || fail "the reload's watcher ended while nginx had no worker"
  [ "$(sed -n 's/^max //p' "$watcher_group/pids.events")" = 0 ] || fail "the reload's watcher tried to fork"
  echo max > "$cgroup/pids.max"
  echo max > "$calder_group/pids.max"
  echo max > "$watcher_group/pids.max"
  echo "a reload without a process to spare for nginx and the watcher, calder at its count, the limits lifted:"
  front_back 10 || fail "the watcher did not bring a worker within 10 s of the lift"
  # calder with two processes to spare: the restart script starts, and its check finds none for
  # nginx -t.
  cp "$rules" "$work/rules.before"
  echo $(($(cat "$calder_group/pids.current") + 2)) > "$calder_group/pids.max"
  answer=$(curl -s -m 120 -w ' %{http_code}' -b "$jar" -X POST "$base/config/restartNginx")
  echo max > "$calder_group/pids.max"
  cmp -s "$rules" "$work/rules.before" || fail "two processes to spare: the rule file was replaced ($answer)"
  case "$answer" in
    *"no nginx runs"*) fail "two processes to spare: restartNginx says no nginx runs: $answer" ;;
    # Could not be asked: 503, and nothing replaced.
    *"could not be tested"*" 503" | *[Ff]ork*" 503" | *"Resource temporarily unavailable"*" 503") ;;
    *) fail "two processes to spare: restartNginx does not say the check could not run: $answer" ;;
  esac
  echo "two processes to spare: restartNginx answers $answer"
  leave_cgroup
  cgroup=$calder_group leave_cgroup
  cgroup=$watcher_group leave_cgroup
  front_back 60 || fail "the front does not serve once the limits are gone"
fi
echo "PASS: refused pairs and rules, kills, pairs, rules and FIFOs by hand, hand-set ports and terminal values; the front always came back"
