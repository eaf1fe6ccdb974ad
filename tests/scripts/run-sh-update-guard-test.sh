#!/usr/bin/env bash
# A firmware update through run.sh's stack (upload, fwInfo, uploadfirmware, up to "done" and the
# reboot) calls no program outside the root's own: run.sh runs with a guard first on its PATH, a
# link for every program name of the other PATH folders. Called by anyone else, the guard runs the
# program itself; called by the updater (a program its root does not stand in for, found on
# calder's PATH), it runs nothing, records the call and fails the test.
# Usage: run-sh-update-guard-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
for tool in mkimage dumpimage; do
  if ! command -v "$tool" > /dev/null; then
    [ "${CI:-}" = true ] && { echo "FAIL: $tool missing while CI=true (scripts/install-deps.sh installs u-boot-tools)"; exit 1; }
    echo "SKIP: $tool missing"
    exit 0
  fi
done
. "$(dirname "$0")/run-sh-common.sh"
base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
web="http://127.0.0.1:$ZEK_RUN_WEB_PORT"
jar="$work/jar"
new_password=update-guard-test-1

guard="$work/guard"
caught="$work/guard-caught"
mkdir -p "$guard"
cat > "$guard/.guard" <<SH
#!/bin/sh
name=\${0##*/}
if [ "\$(/bin/cat /proc/\$PPID/comm 2>/dev/null)" = quor_update ]; then
  echo "\$name \$*" >> '$caught'
  exit 127
fi
IFS=:
for folder in \$PATH; do
  [ "\$folder" = '$guard' ] && continue
  [ -x "\$folder/\$name" ] && exec "\$folder/\$name" "\$@"
done
echo "guard: \$name not found" >&2
exit 127
SH
chmod 755 "$guard/.guard"
IFS=: read -r -a folders <<< "$PATH"
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  for program in "$folder"/*; do
    name=${program##*/}
    [ -x "$program" ] && [ ! -d "$program" ] && [ ! -e "$guard/$name" ] && ln -s .guard "$guard/$name"
  done
done
export PATH="$guard:$PATH" QUOR_UPDATE_TIME_SCALE=0.2

start_run_sh "$work/out-1.log"
. "$src/scripts/bench/bench-login.sh"
"$src/updater/tools/make-package.sh" -k "$root/etc/quor_update/keys" -o "$work/pkg.itb" > /dev/null
[ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$work/pkg.itb" "$web/update")" = 200 ] ||
  fail "upload refused"
[ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" "$base/config/fs/fwInfo/pkg.itb")" = 200 ] || fail "fwInfo refused"
started=$(curl -s -b "$jar" -X POST -d '' "$base/receiver/utility/uploadfirmware")
case "$started" in *Success*) ;; *) fail "uploadfirmware: $started" ;; esac
status=""
for _ in $(seq 600); do
  status=$(curl -s -b "$jar" "$base/receiver/utility/uploadFirmwareStatus")
  case "$status" in *'"module":"Rebooting'* | *'"module":"Receiver resumed'*) break ;; esac
  sleep 0.2
done
[ ! -s "$caught" ] || fail "the updater called programs outside the root: $(cat "$caught")"
case "$status" in *'"state":"done"'*'"module":"Rebooting"'*) ;; *) fail "the update ended $status" ;; esac
for _ in $(seq 300); do [ -s "$root/var/log/reboot-calls" ] && break; sleep 0.1; done
[ -s "$root/var/log/reboot-calls" ] || fail "the root's reboot stand-in was not called"
for program in killall pkill; do
  [ -s "$root/var/log/$program-calls" ] || fail "the root's $program stand-in was not called"
done
kill -TERM "$run_pid"
pids=("$run_pid")
expect_all_ended 120 "the stop"
echo "PASS: the update ended $status, calling only the root's programs"
