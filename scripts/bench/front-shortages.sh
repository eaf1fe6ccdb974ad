#!/usr/bin/env bash
# The front's client-address rules when the check of them cannot run. Starts ./run.sh's stack on
# the build given (free loopback ports, a scratch root: tests/scripts/run-sh-common.sh), sets the
# rules {"allow":["127.0.0.1","127.0.0.2"],"deny":["10.1.2.3"]} through ipControl and reloads, then
# tries each shortage in turn:
# - the root's nginx-check.sh in a pids cgroup at every pids.max from 1 up to the first at which it
#   ends 0 (cgroup v2 at /sys/fs/cgroup, or v1's pids hierarchy at /sys/fs/cgroup/pids);
# - nginx-check.sh with var/run a small tmpfs (its files copied in, then filled) in a mount
#   namespace of its own (unshare -m);
# - nginx-check.sh with nginx slow past the check's limit (a stub first on PATH that sleeps 30 s,
#   ZEK_NGINX_TEST_LIMIT=2);
# - nginx-check.sh with no timeout on PATH;
# - restartNginx through the web with calder (all its threads) in a pids cgroup at its task count
#   +0 ... +12;
# - calder KILLed 30 times while it writes the rules (four posts at once), then one start.
# After each: the rule file and nginx-ips.conf.last byte for byte as before (md5), and the answer
# says the check could not run (exit status 2 and "could not be tested"; 503 with the reason), or,
# with enough to spare, that it ran (0; 200). At the end, the shortage over and nginx KILLed (by
# pid; run.sh starts it again), a client from 127.0.0.2 must be let in over HTTP and HTTPS.
# Prints a table of what was tried and seen; ends 1 when any round changed a file or answered
# otherwise, 2 when this machine cannot make a shape (said as such in the table, never a pass).
#   scripts/bench/front-shortages.sh [BUILD_DIR]   (default build/debug; run as root)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$src/build/debug}")
[ -x "$build/calder/calder" ] || { echo "front-shortages.sh: no calder in $build" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "front-shortages.sh: cgroups and mount namespaces need root" >&2; exit 2; }
. "$src/tests/scripts/run-sh-common.sh"
base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
jar="$work/jar"
new_password=front-shortages-1
rules="$root/home/root/config/calder/nginx-ips.conf"
check="$root/etc/nginx/nginx-check.sh"
current() { sed -n "s/^$1 //p" "$pid_file" | tail -n 1; }
sums() { md5sum < "$rules" | cut -d' ' -f1; md5sum < "$rules.last" | cut -d' ' -f1; }

rows=()
faults=0
unmade=0
# A row of the table: shape, setting, what came back, the files.
row() { rows+=("$(printf '%-22s %-12s %-10s %s' "$1" "$2" "$3" "$4")"); }
# The round's files against the ones before: files says "kept" or "CHANGED".
look() {
  files=kept
  [ "$(sums | tr '\n' ' ')" = "$before_sums" ] || { files=CHANGED; faults=$((faults + 1)); }
}

start_run_sh "$work/out.log"
log_in
answer=$(curl -s -m 60 -w ' %{http_code}' -b "$jar" -H 'Content-Type: application/json' \
  --data-binary '{"allow":["127.0.0.1","127.0.0.2"],"deny":["10.1.2.3"]}' "$base/config/ipControl")
[ "${answer##* }" = 200 ] || fail "the rules were refused: $answer"
answer=$(curl -s -m 90 -w ' %{http_code}' -b "$jar" -X POST "$base/config/restartNginx")
[ "${answer##* }" = 200 ] || fail "restartNginx answered $answer"
cmp -s "$rules" "$rules.last" || fail "the rules nginx took are not the last good ones"
before_sums=$(sums | tr '\n' ' ')
echo "rules set and reloaded: $(tr '\n' ' ' < "$rules")(md5 $before_sums)"

make_pids_cgroup "zek-front-shortages-$$"
trap 'leave_cgroup; [ -z "$cgroup" ] || rmdir "$cgroup" 2> /dev/null || true; cleanup' EXIT
# Waits (10 s at most) until the cgroup charges nothing: the count of an ended task can lag behind
# its end here, and a round would start short by what the last one left.
settled() {
  for _ in $(seq 100); do [ "$(cat "$cgroup/pids.current")" = 0 ] && return 0; sleep 0.1; done
  return 1
}

# The check's exit status and its line (a program's complaint may come before it), run as $@ wraps it.
run_check() {
  local status=0
  env -u ZEK_NGINX_TEST_LIMIT "$@" > "$work/check.out" 2>&1 || status=$?
  said=$({ grep -m 1 -e '^nginx-check.sh: ' -e 'Cannot fork' "$work/check.out" || head -n 1 "$work/check.out"; } | cut -c1-110)
  return "$status"
}
# A round of the check that could not run: exit 2 saying so.
unrun() {
  local status=$1 shape=$2 setting=$3
  case "$status:$said" in
    # The shell itself refused a process: it ends 2 with its own line, or, refused its very first
    # (whose complaint goes where that command's errors go), with none.
    "2:nginx-check.sh: the configuration could not be tested: "* | "2:"*"Cannot fork"*) ;;
    "2:") said="(nothing said: the shell could not start its first process)" ;;
    *) faults=$((faults + 1)); look; row "$shape" "$setting" "ANSWER $status" "$files: $said"; return ;;
  esac
  look
  row "$shape" "$setting" "exit 2" "$files: ${said#nginx-check.sh: the configuration could not be tested: }"
}

# The check in the pids cgroup at every count up to the one at which it ends 0.
if [ -n "$cgroup" ]; then
  ran=""
  for max in $(seq 64); do
    settled || { faults=$((faults + 1)); row "pids cgroup" "max $max" "NOT EMPTY" "$(cat "$cgroup/pids.current") tasks still charged"; break; }
    echo "$max" > "$cgroup/pids.max"
    status=0
    run_check sh -c 'echo $$ > "$1/cgroup.procs" && exec "$2"' sh "$cgroup" "$check" || status=$?
    leave_cgroup
    if [ "$status" = 0 ]; then
      look
      row "pids cgroup" "max $max" "exit 0" "$files: the check ran"
      ran=$max
      break
    fi
    unrun "$status" "pids cgroup" "max $max"
  done
  [ -n "$ran" ] || { faults=$((faults + 1)); row "pids cgroup" "max 1-64" "NEVER 0" "the check never ran"; }
else
  unmade=$((unmade + 1))
  row "pids cgroup" "-" "NOT MADE" "no pids cgroup can be made on this machine"
fi

# var/run full: a small tmpfs over it in a namespace of its own, what it held copied in, then filled.
if unshare -m true 2> /dev/null; then
  mkdir -p "$work/run-before"
  status=0
  run_check unshare -m sh -c '
    mount --make-rprivate / && mount --bind "$1/var/run" "$2" && mount -t tmpfs -o size=256k tmpfs "$1/var/run" || exit 99
    cp -a "$2/." "$1/var/run/" 2> /dev/null
    head -c 1048576 /dev/zero > "$1/var/run/zz-fill" 2> /dev/null
    [ "$(df --output=avail -k "$1/var/run" | tail -n 1 | tr -d " ")" = 0 ] || exit 98
    exec "$3"' sh "$root" "$work/run-before" "$check" || status=$?
  case "$status" in
    99 | 98) unmade=$((unmade + 1)); row "var/run full" "256k tmpfs" "NOT MADE" "the tmpfs could not be mounted or filled ($status)" ;;
    *) unrun "$status" "var/run full" "256k tmpfs" ;;
  esac
else
  unmade=$((unmade + 1))
  row "var/run full" "-" "NOT MADE" "no mount namespace can be made on this machine"
fi

# nginx slow past the limit.
mkdir -p "$work/slow"
printf '#!/bin/sh\nexec sleep 30\n' > "$work/slow/nginx"
chmod 755 "$work/slow/nginx"
status=0
run_check PATH="$work/slow:$PATH" ZEK_NGINX_TEST_LIMIT=2 "$check" || status=$?
unrun "$status" "nginx slow" "limit 2 s"

# No timeout on PATH: every other program the check runs, linked into a folder of its own.
mkdir -p "$work/no-timeout"
for program in sh id flock rm mktemp cat mkdir tail head sed cmp mv chmod sync readlink ln openssl hostname tr nginx; do
  found=$(command -v "$program" || PATH=/usr/sbin:/sbin command -v "$program") || continue
  ln -sf "$found" "$work/no-timeout/$program"
done
status=0
run_check PATH="$work/no-timeout" "$check" || status=$?
unrun "$status" "timeout missing" "PATH" 

# restartNginx with calder, all its threads, in the pids cgroup at its task count + k.
if [ -n "$cgroup" ]; then
  for k in $(seq 0 12); do
    settled || { faults=$((faults + 1)); row "restartNginx" "+$k" "NOT EMPTY" "$(cat "$cgroup/pids.current") tasks still charged"; break; }
    calder=$(current calder)
    echo "$calder" > "$cgroup/cgroup.procs"
    tasks=$(cat "$cgroup/pids.current")
    echo $((tasks + k)) > "$cgroup/pids.max"
    answer=$(curl -s -m 120 -w ' %{http_code}' -b "$jar" -X POST "$base/config/restartNginx" || true)
    leave_cgroup
    code=${answer##* }
    reason=$(printf '%s' "$answer" | sed -n 's/.*"details":"\([^"]*\)".*/\1/p' | cut -c1-110)
    case "$code" in
      200) look; row "restartNginx" "tasks $tasks+$k" "200" "$files: the check ran, nginx reloaded" ;;
      503) [ -n "$reason" ] || faults=$((faults + 1))
        look
        row "restartNginx" "tasks $tasks+$k" "503" "$files: ${reason:-NO REASON}" ;;
      *) faults=$((faults + 1)); look; row "restartNginx" "tasks $tasks+$k" "ANSWER $code" "$files: ${answer:0:110}" ;;
    esac
  done
else
  unmade=$((unmade + 1))
  row "restartNginx" "-" "NOT MADE" "no pids cgroup can be made on this machine"
fi

# The shortage over: nginx KILLed, run.sh starts it again, and a client the rules let in is let in.
was=$(current nginx)
kill -KILL "$was"
let_in=""
for _ in $(seq 600); do
  now=$(current nginx)
  if [ -n "$now" ] && [ "$now" != "$was" ] && alive "$now"; then
    http=$(curl -s -o /dev/null -w '%{http_code}' -m 10 --interface 127.0.0.2 "$base/openparams/config/connectionstatus" || true)
    https=$(curl -s -k -o /dev/null -w '%{http_code}' -m 10 --interface 127.0.0.2 \
      "https://127.0.0.1:$ZEK_RUN_TLS_PORT/api/v2/openparams/config/connectionstatus" || true)
    [ "$http $https" = "200 200" ] && { let_in=yes; break; }
  fi
  sleep 0.2
done
if [ -n "$let_in" ]; then
  look
  row "after a KILL of nginx" "127.0.0.2" "200 200" "$files: let in over HTTP and HTTPS"
else
  faults=$((faults + 1))
  look
  row "after a KILL of nginx" "127.0.0.2" "${http:-?} ${https:-?}" "$files: NOT let in over HTTP and HTTPS"
fi

# calder KILLed 30 times while it writes the rules (four posts of the same rules at once, the KILL
# 0.1 to 0.5 s later; run.sh starts it again), then one start: no temporary of the rule files left.
post_rules() {
  curl -s -o /dev/null -w '%{http_code}' -m 30 -b "$jar" -H 'Content-Type: application/json' \
    --data-binary '{"allow":["127.0.0.1","127.0.0.2"],"deny":["10.1.2.3"]}' "$base/config/ipControl" || true
}
temporaries() { find "${rules%/*}" -maxdepth 1 -name 'nginx-ips.conf*.??????' | wc -l; }
seen=0
killed=0
for round in $(seq 30); do
  was=$(current calder)
  # A session lost with calder (or a web front still starting) is logged in again.
  # (In a subshell: the login ends its shell when it fails.)
  for _ in $(seq 100); do [ "$(post_rules)" = 200 ] && break; (log_in) > /dev/null 2>&1 || true; sleep 0.2; done
  posts=()
  for _ in 1 2 3 4; do post_rules > /dev/null & posts+=($!); done
  sleep "0.$((RANDOM % 5 + 1))"
  kill -KILL "$was" 2> /dev/null && killed=$((killed + 1))
  wait "${posts[@]}"
  seen=$((seen + $(temporaries)))
  for _ in $(seq 300); do
    now=$(current calder)
    [ -n "$now" ] && [ "$now" != "$was" ] && alive "$now" && break
    sleep 0.2
  done
done
for _ in $(seq 300); do [ "$(link_status)" = '"Connected"' ] && break; sleep 0.2; done
left=$(temporaries)
look
if [ "$left" -eq 0 ] && [ "$killed" -eq 30 ]; then
  row "calder KILLed" "30 x 4 posts" "$seen seen" "$files: none left after the start"
else
  faults=$((faults + 1))
  row "calder KILLed" "30 x 4 posts" "$killed KILLs" "$files: $left LEFT after the start ($seen seen)"
fi

printf '%-22s %-12s %-10s %s\n' "shortage" "setting" "answer" "rule file and .last: what was said"
printf '%s\n' "${rows[@]}"
if [ "$faults" -gt 0 ]; then
  echo "front-shortages.sh: $faults rounds changed a file or answered otherwise"
  exit 1
fi
if [ "$unmade" -gt 0 ]; then
  echo "front-shortages.sh: $unmade shapes could not be made on this machine (not tried, not passed)"
  exit 2
fi
echo "front-shortages.sh: every round kept both files and said the check could not run (or ran)"
