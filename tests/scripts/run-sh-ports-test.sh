#!/usr/bin/env bash
# The stack as run.sh starts it, under umask 000, with an account of its own (uid 65534) trying all
# the while to hold every lock file of the root:
# - every port and Unix socket its processes listen on and dial has its row in docs/ports.md, and
#   every row marked always is listened on (tests/scripts/ports-check.py, looking every 0.2 s while
#   the web, the pages, two firmware updates and a start of the process monitor pass);
# - an update by the web and one by fld end done, and the process monitor started again runs;
# - the account could open no lock file, and none of the root's lock files afterwards;
# - every file and folder of the root has the mode docs/shared-folders.md gives, and only the shared
#   folders and nginx's sockets are writable by others (tests/scripts/modes-check.py).
# Without root there is no other account: that part is skipped, unless CI=true.
# Usage: run-sh-ports-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
stranger=""
if [ "$(id -u)" = 0 ]; then
  stranger=1
elif [ "${CI:-}" = true ]; then
  echo "FAIL: CI=true and not root: no account of its own can try the lock files"
  exit 1
else
  echo "run-sh-ports-test: not root: the lock files are not tried by another account (SKIP of that part)"
fi
updates=1
for tool in mkimage dumpimage; do
  if ! command -v "$tool" > /dev/null; then
    [ "${CI:-}" = true ] && { echo "FAIL: $tool missing while CI=true (scripts/install-deps.sh installs u-boot-tools)"; exit 1; }
    echo "run-sh-ports-test: $tool missing: no firmware update is tried (SKIP of that part)"
    updates=""
  fi
done
. "$(dirname "$0")/run-sh-common.sh"
here=$(cd "$(dirname "$0")" && pwd)
# The process monitor this test starts again is ended as the board ends it, so that the program it
# watches goes with it, before the clean-up ends what is left.
kestrind=""
stop_kestrind() {
  [ -n "$kestrind" ] && alive "$kestrind" || return 0
  kill -TERM "$kestrind" 2> /dev/null || true
  for _ in $(seq 300); do alive "$kestrind" || return 0; sleep 0.1; done
}
trap 'stop_kestrind; cleanup' EXIT
export QUOR_UPDATE_TIME_SCALE=0.2
base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
web="http://127.0.0.1:$ZEK_RUN_WEB_PORT"
jar="$work/jar"
new_password=ports-test-1

# The whole stack under a mask that takes nothing away: no mode may come from it.
umask 000
start_run_sh "$work/out-1.log"
umask 022
# What this script runs from here on is no process of the run.
export -n ZEK_RUN_ROOT

stop_ports="$work/stop-ports"
python3 "$here/ports-check.py" --doc "$src/docs/ports.md" --root "$root" --stop "$stop_ports" > "$work/ports.out" 2>&1 &
ports_check=$!
helpers=("$ports_check")
if [ -n "$stranger" ]; then
  python3 "$here/lock-stranger.py" hold "$root" > "$work/stranger.out" 2> "$work/stranger.err" &
  helpers+=("$!")
fi
# Started without the run's root in their environment, so the common clean-up does not know them as
# the run's: they are ended here, whichever way the script ends.
trap 'kill -TERM "${helpers[@]}" 2> /dev/null || true; stop_kestrind; cleanup' EXIT

# The web, over HTTP and HTTPS, and the configuration pages.
. "$src/scripts/bench/bench-login.sh"
[ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" "$base/openparams/config/connectionstatus")" = 200 ] ||
  fail "the API does not answer"
curl -sk -o /dev/null "https://127.0.0.1:$ZEK_RUN_TLS_PORT/api/v2/openparams/config/connectionstatus" ||
  fail "HTTPS does not answer"
curl -s -o /dev/null "http://127.0.0.1:$ZEK_RUN_ORVELLE_PORT/" || fail "the pages do not answer"

if [ -n "$updates" ]; then
  head -c 20000 /dev/urandom > "$work/uboot.bin"
  head -c 60000 /dev/urandom > "$work/base.bin"
  "$src/updater/tools/make-package.sh" -k "$root/etc/quor_update/keys" -o "$work/pkg.itb" \
    info.uboot="$work/uboot.bin" base="$work/base.bin" > /dev/null
  printf 'steps=2\npause=0.1\n' > "$root/etc/fwtool-sim.conf"
  # By the web: upload, check, install, up to the reboot.
  [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$work/pkg.itb" "$web/update")" = 200 ] ||
    fail "the upload was refused"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" "$base/config/fs/fwInfo/pkg.itb")" = 200 ] ||
    fail "fwInfo was refused"
  answer=$(curl -s -b "$jar" -X POST -d '' "$base/receiver/utility/uploadfirmware")
  case "$answer" in *Success*) ;; *) fail "uploadfirmware: $answer" ;; esac
  status=""
  for _ in $(seq 900); do
    status=$(curl -s -b "$jar" "$base/receiver/utility/uploadFirmwareStatus")
    case "$status" in *'"module":"Rebooting'* | *'"module":"Receiver resumed'* | *'"state":"failed"'*) break ;; esac
    sleep 0.2
  done
  case "$status" in *'"state":"done"'*'"module":"Rebooting"'*) ;; *) fail "the web's update ended $status" ;; esac
  for _ in $(seq 300); do [ -s "$root/var/log/reboot-calls" ] && break; sleep 0.1; done
  [ "$(wc -l < "$root/var/log/reboot-calls" 2> /dev/null)" = 1 ] || fail "the web's update did not reboot"
  # By fld on the loopback terminal, once the web's updater has ended.
  for _ in $(seq 300); do flock -n "$root/var/run/quor_update.lock" true && break; sleep 0.2; done
  id=$(head -n 1 "$root/etc/zek/device_id" | tr -d ' ')
  mkdir -p "$root/home/root/log/zek"
  cp "$work/pkg.itb" "$root/home/root/log/zek/fld.itb"
  reply=$(python3 "$src/scripts/bench/tolk-line.py" "$loop" "fld,$id,/log/fld.itb")
  case "$reply" in RE*) ;; *) fail "fld: $reply" ;; esac
  for _ in $(seq 900); do [ "$(wc -l < "$root/var/log/reboot-calls")" = 2 ] && break; sleep 0.2; done
  [ "$(wc -l < "$root/var/log/reboot-calls")" = 2 ] || fail "fld's update did not reach its reboot: $(tail -n 5 "$root/home/root/log/fw_quor_update.log")"
  grep -q "Rebooting" "$root/home/root/log/fw_quor_update.log" || fail "fld's update did not end done"
  echo "updates by the web and by fld ended done and rebooted"
fi

# A technical dump, so that its lock and its archive are made under the same mask.
reply=$(python3 "$src/scripts/bench/tolk-line.py" "$loop" "create,/support/techdump")
case "$reply" in RE*) ;; *) fail "create,/support/techdump: $reply" ;; esac
for _ in $(seq 600); do
  done_yet=$(python3 "$src/scripts/bench/tolk-line.py" "$loop" "print,/support/techdump/status")
  case "$done_yet" in *completed* | *failed*) break ;; esac
  sleep 0.2
done
case "$done_yet" in *completed*) ;; *) fail "the technical dump: $done_yet" ;; esac
echo "technical dump: $done_yet"

# The process monitor ended and started again as run.sh starts it: it runs, and answers.
first=$(sed -n 's/^kestrind //p' "$pid_file" | tail -n 1)
[ -n "$first" ] || fail "no kestrind in $(cat "$pid_file")"
kill -TERM "$first"
for _ in $(seq 300); do alive "$first" || break; sleep 0.1; done
! alive "$first" || fail "kestrind did not end"
ZEK_RUN_ROOT="$root" ZEK_ROOT="$root" setsid "$build/tools/kestrind/kestrind" --debug > "$work/kestrind.log" 2>&1 &
kestrind=$!
started+=("$kestrind")
for _ in $(seq 300); do grep -q "Meshtra Daemon Monitor Started" "$work/kestrind.log" && break; alive "$kestrind" || break; sleep 0.1; done
grep -q "Meshtra Daemon Monitor Started" "$work/kestrind.log" || fail "kestrind did not start again: $(cat "$work/kestrind.log")"
ZEK_ROOT="$root" "$root/usr/bin/kestrin" --print > "$work/kestrin.out" 2>&1 || fail "kestrin --print: $(cat "$work/kestrin.out")"
grep -q gpsd "$work/kestrin.out" || fail "the new kestrind does not watch what the first did: $(cat "$work/kestrin.out")"
echo "kestrind started again (pid $kestrind)"

touch "$stop_ports"
ports=0
wait "$ports_check" || ports=$?
cat "$work/ports.out"
[ "$ports" = 0 ] || fail "the ports of the run are not as docs/ports.md says"

if [ -n "$stranger" ]; then
  [ ! -s "$work/stranger.out" ] || fail "another account held lock files: $(cat "$work/stranger.out")"
  mapfile -t locks < <(find "$root" -name '*.lock' -type f)
  [ "${#locks[@]}" -ge 3 ] || fail "the run made only ${#locks[@]} lock files: ${locks[*]}"
  python3 "$here/lock-stranger.py" check "${locks[@]}" || fail "another account can open lock files"
  echo "another account could open none of ${#locks[@]} lock files: ${locks[*]#"$root/"}"
fi

python3 "$here/modes-check.py" --doc "$src/docs/shared-folders.md" --root "$root" > "$work/modes.out" || {
  cat "$work/modes.out"
  fail "modes of the root are not as docs/shared-folders.md gives"
}
tail -n 1 "$work/modes.out"

kill -TERM "$run_pid"
pids=("$run_pid")
expect_all_ended 120 "the stop"
echo "PASS"
