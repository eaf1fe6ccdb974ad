#!/usr/bin/env bash
# A firmware update through run.sh's stack (upload, fwInfo, uploadfirmware, up to "done" and the
# reboot) calls no program outside the root's own: run.sh runs with a guard first on its PATH, a
# link for every program name of the other PATH folders. Called by anyone else, the guard runs the
# program itself; called by the updater (a program its root does not stand in for, found on
# calder's PATH), it runs nothing, records the call and fails the test. Nor does a second updater
# run beside it: while the web's update installs its boot loader (the root's installer stand-in held
# there), fld of the same package and an updater started from a shell are refused, and the root's
# stand-ins of the installer, killall and reboot are called by one updater only.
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
head -c 20000 /dev/urandom > "$work/uboot.bin"
head -c 60000 /dev/urandom > "$work/base.bin"
"$src/updater/tools/make-package.sh" -k "$root/etc/quor_update/keys" -o "$work/pkg.itb" \
  info.uboot="$work/uboot.bin" base="$work/base.bin" > /dev/null
[ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$work/pkg.itb" "$web/update")" = 200 ] ||
  fail "upload refused"
[ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" "$base/config/fs/fwInfo/pkg.itb")" = 200 ] || fail "fwInfo refused"
# The installer holds before its last status line until $work/go exists.
printf 'steps=2\npause=0.1\nhold=%s\n' "$work/go" > "$root/etc/fwtool-sim.conf"
python3 "$src/scripts/bench/update-sampler.py" "$root" "$work/samples" &
sampler=$!
started+=("$sampler")
answer=$(curl -s -b "$jar" -X POST -d '' "$base/receiver/utility/uploadfirmware")
case "$answer" in *Success*) ;; *) fail "uploadfirmware: $answer" ;; esac
for _ in $(seq 600); do grep -q -- "-u " "$root/var/log/fwtool-calls" 2> /dev/null && break; sleep 0.2; done
grep -q -- "-u " "$root/var/log/fwtool-calls" || fail "the web's updater did not reach its boot loader's install"
# fld on the login-free loopback terminal, of the same package where a terminal's put leaves it.
id=$(head -n 1 "$root/etc/zek/device_id" | tr -d ' ')
mkdir -p "$root/home/root/log/zek"
cp "$work/pkg.itb" "$root/home/root/log/zek/pkg.itb"
reply=$(python3 "$src/scripts/bench/tolk-line.py" "$loop" "fld,$id,/log/pkg.itb")
[ "$reply" = "ER01E%t%{22,,operation in progress}" ] || fail "fld beside the web's update: $reply"
hand=0
ZEK_ROOT="$root" TMPDIR="$root/tmp" PATH="$root/usr/sbin:$root/usr/bin:$root/sbin:$root/bin:$PATH" \
  "$root/home/root/application/sbin/quor_update" -f "$work/pkg.itb" 2> "$work/hand.err" || hand=$?
[ "$hand" = 254 ] || fail "an updater from a shell beside the web's update ended $hand: $(cat "$work/hand.err")"
touch "$work/go"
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
kill -TERM "$sampler"
wait "$sampler" || true
for program in killall reboot; do
  [ "$(wc -l < "$root/var/log/$program-calls")" = 1 ] || fail "$program called by more than one updater: $(cat "$root/var/log/$program-calls")"
done
[ "$(grep -c -- "-u " "$root/var/log/fwtool-calls")" = 2 ] || fail "more installs than the package's two: $(cat "$root/var/log/fwtool-calls")"
sampled=$(python3 "$src/scripts/bench/update-sampler.py" --summary "$work/samples")
echo "sampled every 50 ms: $sampled"
case "$sampled" in *" installs_max=1 "*) ;; *) fail "two installs at once: $sampled" ;; esac
kill -TERM "$run_pid"
pids=("$run_pid")
expect_all_ended 120 "the stop"
echo "PASS: the update ended $status, calling only the root's programs"
