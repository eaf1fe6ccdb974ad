#!/usr/bin/env bash
# One firmware update at a time whoever starts it, and every run concluded, measured through
# run.sh's stack in a scratch root of its own, with a package of a 1 MB boot loader and a 30 MB
# application signed with the root's key (the installer stand-in takes 2.5 s an image):
#  - two routes within a second, in five orders: the web (administrator login, /update, fwInfo,
#    POST uploadfirmware) and then fld of the same package on the loopback terminal; fld and then
#    the web; an updater started from a shell and then the web and fld; the configuration pages'
#    firmware upload (orvelle, whose own fwtool --upgrade installs it) and then the web, fld and a
#    shell; the web and then the configuration pages. /proc is sampled every 50 ms for the root's
#    quor_update and fwtool -u / --upgrade processes (update-sampler.py): the most installs in one
#    sample, and how long a second updater lived; then the root's kill and reboot stand-ins' calls,
#    each route's answer and how the update ended.
#  - an updater started from a shell and KILLed at each of its steps while calder runs: the time
#    from the kill until the web's status says how calder concluded it and no package copy is left.
# Usage: scripts/bench/update-routes.sh [BUILD_DIR] [PORT_BASE]
#   (default build/release and 34000; it takes the 40 ports from PORT_BASE on)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$here/build/release}")
port=${2:-34000}
for tool in mkimage curl python3; do
  command -v "$tool" > /dev/null || { echo "update-routes.sh: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$build/updater/quor_update" ] || { echo "update-routes.sh: no $build/updater/quor_update (build first)" >&2; exit 1; }
work=$(mktemp -d --tmpdir update-routes.XXXXXX)
chmod o+x "$work"
root="$work/root"
loop=$((port + 12))
export ZEK_RUN_NO_BUILD=1 ZEK_RUN_BUILD_DIR="$build" ZEK_RUN_ROOT="$root" ZEK_RUN_MODULE_PORT=$port \
  ZEK_RUN_NTRIP_FWD_PORT=$((port + 5)) ZEK_RUN_CORRECTIONS_PORT=$((port + 10)) ZEK_RUN_SHELL_PORT=$((port + 11)) \
  ZEK_RUN_LOOP_PORT=$loop ZEK_RUN_BT_REMOTE_PORT=$((port + 13)) ZEK_RUN_DTP_PORT=$((port + 14)) \
  ZEK_RUN_ORVELLE_PORT=$((port + 15)) ZEK_RUN_WEB_PORT=$((port + 16)) ZEK_RUN_TLS_PORT=$((port + 17)) \
  ZEK_RUN_HTTP_PORT=$((port + 18)) ZEK_RUN_WS_PORT=$((port + 19)) ZEK_RUN_REDIS_PORT=$((port + 20)) \
  ZEK_RUN_TCP_PORT=$((port + 21)) ZEK_RUN_SERIALD_SOCKET="@/update-routes/$$/seriald"
base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
web="http://127.0.0.1:$ZEK_RUN_WEB_PORT"
jar="$work/jar"
new_password=update-routes-1
run_pid=""
sampler=""
cleanup() {
  [ -z "$sampler" ] || kill -TERM "$sampler" 2> /dev/null || true
  if [ -n "$run_pid" ]; then
    kill -TERM "$run_pid" 2> /dev/null || true
    for _ in $(seq 300); do kill -0 "$run_pid" 2> /dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$here/run.sh" > "$work/run.out" 2>&1 &
run_pid=$!
for _ in $(seq 900); do
  grep -q "Press Ctrl-C to stop everything" "$work/run.out" && break
  kill -0 "$run_pid" 2> /dev/null || { cat "$work/run.out"; echo "update-routes.sh: run.sh ended" >&2; exit 1; }
  sleep 0.2
done
grep -q "Press Ctrl-C to stop everything" "$work/run.out" || { echo "update-routes.sh: run.sh did not come up" >&2; exit 1; }
. "$here/scripts/bench/bench-login.sh"

head -c $((1 << 20)) /dev/urandom > "$work/uboot.bin"
head -c $((30 << 20)) /dev/urandom > "$work/base.bin"
"$here/updater/tools/make-package.sh" -k "$root/etc/quor_update/keys" -o "$work/pkg.itb" \
  info.uboot="$work/uboot.bin" base="$work/base.bin" > /dev/null
printf 'steps=5\npause=0.5\n' > "$root/etc/fwtool-sim.conf"
id=$(head -n 1 "$root/etc/zek/device_id" | tr -d ' ')
logs="$root/home/root/log/zek"
mkdir -p "$logs"
updater="$root/home/root/application/sbin/quor_update"
now() { date +%s.%N; }
since() { python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$(now)"; }
calls() {
  local n=0
  [ ! -f "$root/var/log/$1-calls" ] || n=$(grep -c -- "${2:-}" "$root/var/log/$1-calls" || true)
  echo "$n"
}
status() { curl -s -b "$jar" "$base/receiver/utility/uploadFirmwareStatus"; }
copies() { find "$root/tmp" -maxdepth 1 -name 'quor_update.*' | wc -l; }
updaters() { pgrep -f "^$updater " > /dev/null; }
installs() { pgrep -f "$root/usr/bin/fwtool -u" > /dev/null; }
upgrades() { pgrep -f "$root/usr/bin/fwtool --upgrade" > /dev/null; }
pages="http://127.0.0.1:$ZEK_RUN_ORVELLE_PORT/config/settings/firmware"
pages_login="admin:$(cat "$root/etc/orvelle/admin_password")"
# The configuration pages' firmware upload of the package, as the page's form posts it: the
# message the page answered.
pages_upload() {
  local token
  token=$(curl -s --digest -u "$pages_login" "$pages" | sed -n 's/.*name="csrf_token" value="\([^"]*\)".*/\1/p' | head -n 1)
  curl -s --digest -u "$pages_login" -F "csrf_token=$token" -F "fwupload=@$work/pkg.itb;type=application/octet-stream" \
    -F "_1=Load Firmware" "$pages" |
    grep -o "Please wait while firmware is upgraded\|Another firmware update is running; try again when it has ended\|Firmware package refused[^<]*\|Firmware upgrade not started[^<]*" |
    head -n 1
}
tolk() { python3 "$here/scripts/bench/tolk-line.py" "$loop" "$1"; }
# The updater as docs/updater.md starts it from a shell, in the background; its status in $1.status.
by_hand() {
  cp "$work/pkg.itb" "$work/hand.itb"
  (
    s=0
    ZEK_ROOT="$root" TMPDIR="$root/tmp" PATH="$root/usr/sbin:$root/usr/bin:$root/sbin:$root/bin:$PATH" \
      "$updater" -f "$work/hand.itb" 2> "$1.err" || s=$?
    echo "$s" > "$1.status"
  ) 2> /dev/null &
  echo $! > "$1.pid"
}
route() {
  case $1 in
    web) curl -s -b "$jar" -X POST -d '' -w ' %{http_code}' "$base/receiver/utility/uploadfirmware" | cut -c 1-160 ;;
    fld) tolk "fld,$id,/log/pkg3.itb" ;;
    orvelle) echo "page: $(pages_upload)" ;;
    hand)
      by_hand "$work/second"
      while [ ! -f "$work/second.status" ]; do sleep 0.05; done
      echo "exit $(cat "$work/second.status"): $(cat "$work/second.err")"
      rm -f "$work/second.status"
      ;;
  esac
}
wait_idle() {
  for _ in $(seq 1800); do
    ! updaters && ! installs && ! upgrades && [ "$(copies)" = 0 ] && break
    sleep 0.1
  done
}

echo "== two routes within a second (package $(stat -c %s "$work/pkg.itb") bytes)"
for order in "web fld" "fld web" "hand web fld" "orvelle web fld hand" "web orvelle"; do
  read -r -a names <<< "$order"
  wait_idle
  # Each route's package where it takes it: the update folder (uploaded, examined), the log folder.
  [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$work/pkg.itb" "$web/update")" = 200 ] || echo "upload refused"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" "$base/config/fs/fwInfo/pkg.itb")" = 200 ] || echo "fwInfo refused"
  cp "$work/pkg.itb" "$logs/pkg3.itb"
  kills=$(calls killall) reboots=$(calls reboot) resumes=$(grep -c "resuming the receiver" "$root/home/root/log/calder/calder.log" || true)
  python3 "$here/scripts/bench/update-sampler.py" "$root" "$work/samples" &
  sampler=$!
  start=$(now)
  first=${names[0]}
  if [ "$first" = hand ]; then
    rm -f "$work/first.status"
    by_hand "$work/first"
    answer="started"
  else
    answer=$(route "$first")
  fi
  echo "$first first: $answer"
  sleep 0.3
  # The others at once, each answer with the time it came.
  asked=()
  for second in "${names[@]:1}"; do
    (answer=$(route "$second"); echo "  $second sent at 0.3 s, answered at $(since "$start") s: $answer" > "$work/answer-$second") &
    asked+=($!)
  done
  wait "${asked[@]}" || true
  for second in "${names[@]:1}"; do cat "$work/answer-$second"; done
  for _ in $(seq 1800); do
    ! updaters && ! upgrades && break
    sleep 0.1
  done
  sleep 1
  kill -TERM "$sampler"
  wait "$sampler" || true
  sampler=""
  echo "  $(python3 "$here/scripts/bench/update-sampler.py" --summary "$work/samples")"
  echo "  killall calls $(($(calls killall) - kills)), reboot calls $(($(calls reboot) - reboots)), resumed by calder $(($(grep -c "resuming the receiver" "$root/home/root/log/calder/calder.log" || true) - resumes)), ended after $(since "$start") s"
  [ "$first" != hand ] || echo "  the shell's updater ended $(cat "$work/first.status")"
  echo "  status: $(status)"
done

echo "Brandel's log: $(grep -c "fld: not started" "$root/tmp/Brandel.log" || true) warning(s) \"fld: not started\", $(grep -c "fld refused while an update runs" "$root/tmp/Brandel.log" || true) count(s) of a stretch"
echo "== an updater from a shell KILLed at each step while calder runs"
# name | what shows the step (a line of the updater's log, a record, a stand-in's call)
points=(
  "the package's copy|copy"
  "its first record|record upgrading"
  "the receiver's suspension|log Stop brandel"
  "killall -9 Brandel|calls killall"
  "the boot loader's install|calls fwtool -u"
  "the boot loader installed|log update of u-boot done"
  "the application's install|log Start updateFirmware"
  "the application installed|log updateFirmware done"
  "the wait before the reboot|record done"
  "the web server's stop|calls pkill"
)
progress="$root/home/root/config/calder/update_progress.txt"
updater_log="$root/home/root/log/fw_quor_update.log"
# Starts the updater as by_hand does, watches for the step every 2 ms in what this run wrote only,
# and KILLs the updater there; prints the record the progress file held then ("ended" when the
# updater had ended first).
kill_at() {
  cp "$work/pkg.itb" "$work/hand.itb"
  python3 - "$root" "$1" "$2" "$progress" "$updater_log" "$updater" "$work/hand.itb" << 'PY'
import glob, os, signal, subprocess, sys, time
root, kind, what, progress, log, updater, package = sys.argv[1:8]
def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""
def calls():
    name, _, pattern = what.partition(" ")
    return sum(1 for line in read("%s/var/log/%s-calls" % (root, name)).splitlines() if pattern in line)
pre_progress, pre_log, pre_calls = read(progress), read(log), calls()
def seen():
    if kind == "copy":
        return bool(glob.glob(root + "/tmp/quor_update.*")) and read(progress) == pre_progress
    if kind == "record":
        text = read(progress)
        return text != pre_progress and '"state":"%s"' % what in text and '"size":0,' not in text
    if kind == "log":
        text = read(log)
        return text != pre_log and what in text
    return calls() > pre_calls
env = dict(os.environ, ZEK_ROOT=root, TMPDIR=root + "/tmp",
           PATH=":".join(root + f for f in ("/usr/sbin", "/usr/bin", "/sbin", "/bin")) + ":" + os.environ["PATH"])
child = subprocess.Popen([updater, "-f", package], env=env, stderr=subprocess.DEVNULL)
deadline = time.time() + 300
shown = "not seen"
while time.time() < deadline:
    if seen():
        shown = read(progress).strip() if child.poll() is None else "ended"
        child.send_signal(signal.SIGKILL)
        break
    if child.poll() is not None:
        shown = "ended"
        break
    time.sleep(0.002)
child.wait()
print(shown)
PY
}
for point in "${points[@]}"; do
  name=${point%%|*}
  read -r kind what <<< "${point#*|}"
  wait_idle
  shown=$(kill_at "$kind" "$what")
  killed=$(now)
  case "$shown" in ended | "not seen") echo "$name: $shown before the kill"; continue ;; esac
  concluded=""
  for _ in $(seq 600); do
    now_status=$(status)
    case "$now_status" in
      *'"module":"Rebooting'* | *'"module":"Receiver resumed'*)
        if [ "$(copies)" = 0 ] && { [ "$now_status" != "$shown" ] || [ "$kind" = copy ]; }; then concluded=$(since "$killed"); break; fi
        ;;
    esac
    sleep 0.05
  done
  module=$(sed -n 's/.*"module":"\([^"]*\)".*/\1/p' <<< "$now_status")
  echo "$name: killed at \"$(sed -n 's/.*"state":"\([^"]*\)".*"module":"\([^"]*\)".*/\1 \2/p' <<< "$shown")\"; concluded ${concluded:-not within 30} s later: \"$module\"; copies left $(copies)"
done
