#!/usr/bin/env bash
# The stack as run.sh wires it, no root file edited by hand: the NTRIP client switched on towards a
# caster on loopback reaches it through the forwarded ports, and reaches it again after a KILL and a
# TERM of Brandel and a cold start of run.sh on the same root; the print shows the client connected,
# and the source table print lists the caster's table. fld of a file below /log starts the updater
# where run.sh links it, and the factory reset by the power button erases the root's settings.
# Usage: run-sh-ntrip-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$(dirname "$0")/run-sh-common.sh"

# Waits up to $2 seconds until the caster's log holds more "get" lines than $1.
gets() { grep -c " get /MP1" "$caster_log" 2>/dev/null || true; }
wait_get() {
  local before=$1 limit=$2 since=$SECONDS
  for _ in $(seq $((limit * 5))); do
    if [ "$(gets)" -gt "$before" ]; then
      echo "the caster's GET came $((SECONDS - since)) s after the wait began"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
# Waits until print,/par/ntrip shows the client on and connected: its short form lists caster,
# data port, error, mode, server and state.
wait_connected() {
  local shown
  for _ in $(seq 60); do
    shown=$(tolk "print,/par/ntrip")
    case "$shown" in *",none,on,"*"},data}"*) return 0 ;; esac
    sleep 1
  done
  echo "$shown"
  return 1
}
# The connection stays: no stream of the caster ends for a few seconds (ZEK_TEST_NTRIP_HOLD, 5;
# 60 for the long check by hand).
stays() {
  local closed
  closed=$(grep -c " closed /MP1" "$caster_log" || true)
  sleep "${ZEK_TEST_NTRIP_HOLD:-5}"
  [ "$(grep -c " closed /MP1" "$caster_log" || true)" -eq "$closed" ]
}

# Waits up to 90 s until the caster has a stream open (more GETs than ended streams) that stays.
wait_streaming() {
  local since=$SECONDS
  while [ $((SECONDS - since)) -lt 90 ]; do
    if [ "$(gets)" -gt "$(grep -c " closed /MP1" "$caster_log" || true)" ] && stays; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

start_caster

start_run_sh "$work/out1.log"
for command in "set,/par/ntrip/caster/addr,127.0.0.1" "set,/par/ntrip/caster/port,$caster_port" \
  "set,/par/ntrip/caster/mountpt,MP1" "set,/par/ntrip/mode,on"; do
  reply=$(tolk "$command")
  case "$reply" in *RE*) ;; *) fail "$command: $reply" ;; esac
done
wait_get 0 60 || fail "the caster got no GET through the forwarded ports: $(grep -i "setNTRIPSettings" "$root/tmp/gnss-module-sim.log" | tail -n 3)"
wait_connected || fail "print,/par/ntrip does not show the client connected"
stays || fail "the caster's stream ended"
table=$(tolk "print,/par/ntrip/caster/table")
case "$table" in *"STR;MP1;Test;"*) ;; *) fail "the source table print lacks the caster's table: $table" ;; esac
# The print makes the client's forward anew (here the relayed stream ends with the old relay): the
# caster streams to the client again.
wait_streaming || fail "after the source table print the caster streams to no client; the forwards: $(ls "$root/var/run/zek/mosaic-forward" 2>&1 | tr '\n' ' '); the caster: $(tail -n 5 "$caster_log")"

# Brandel killed and stopped: run.sh starts it again and the client is on again.
for sig in KILL TERM; do
  read_pids
  brandel=$(sed -n 's/^Brandel \([0-9]*\)$/\1/p' "$pid_file" | tail -n 1)
  before=$(gets)
  kill -"$sig" "$brandel"
  for _ in $(seq 300); do
    [ "$(sed -n 's/^Brandel \([0-9]*\)$/\1/p' "$pid_file" | tail -n 1)" != "$brandel" ] && break
    sleep 0.2
  done
  wait_get "$before" 90 || fail "after a $sig of Brandel the caster got no new GET; the forwards: $(ls "$root/var/run/zek/mosaic-forward" 2>&1 | tr '\n' ' '); the module: $(grep -i "ntrip" "$root/tmp/gnss-module-sim.log" | tail -n 5); the caster: $(tail -n 5 "$caster_log")"
  wait_connected || fail "after a $sig: print,/par/ntrip does not show the client connected"
  stays || fail "after a $sig the caster's stream ended"
done

# A cold start of run.sh on the same root.
kill -TERM "$run_pid"
expect_all_ended 150 SIGTERM
before=$(gets)
start_run_sh "$work/out2.log"
wait_get "$before" 90 || fail "after a cold start the caster got no new GET"
wait_connected || fail "after a cold start: print,/par/ntrip does not show the client connected"
stays || fail "after a cold start the caster's stream ended"

# The caster gone: the print says the client is not connected, and an error.
kill -TERM "$caster_pid"
down=""
for _ in $(seq 60); do
  shown=$(tolk "print,/par/ntrip")
  case "$shown" in *",none,on,"* | *"},data}"*) ;; *",on,"*) down=1; break ;; esac
  sleep 1
done
[ -n "$down" ] || fail "with the caster down print,/par/ntrip still shows the client connected: $shown"

# fld of a package below /log starts the updater where run.sh links it (its stand-ins on PATH: it
# stops nothing of this machine); it refuses the package and says so in its log.
id=$(head -n 1 "$root/etc/zek/device_id" | tr -d ' ')
mkdir -p "$root/home/root/log/zek"
echo "not a package" > "$root/home/root/log/zek/fw.pkg"
reply=$(tolk "fld,$id,/log/fw.pkg")
case "$reply" in *RE*) ;; *) fail "fld: $reply" ;; esac
updater_log="$root/home/root/log/fw_quor_update.log"
for _ in $(seq 300); do [ -s "$updater_log" ] && break; sleep 0.2; done
[ -s "$updater_log" ] || fail "fld did not start the updater (no $updater_log)"
echo "the updater started by fld: $(head -n 3 "$updater_log")"

# The factory reset by the power button: the root's stored settings go, the defaults stay.
[ -f "$root/home/root/config/TolkConfig.xml" ] || fail "no TolkConfig.xml before the reset"
python3 -c 'import struct, sys; open(sys.argv[1], "wb").write(struct.pack("<I", 5))' "$root/dev/power_button" &
for _ in $(seq 150); do [ ! -e "$root/home/root/config/TolkConfig_bckp.xml" ] && break; sleep 0.2; done
[ ! -e "$root/home/root/config/TolkConfig_bckp.xml" ] || fail "the factory reset did not erase the settings"
[ -f "$root/home/root/config/DefTolkConfig.xml" ] || fail "the factory reset erased the defaults"
for _ in $(seq 100); do grep -q "reboot could not be started\|SYSTEM REBOOT INITIATED BY BRANDEL - Full" "$root/tmp/Brandel.log" && break; sleep 0.2; done
grep -q "Full Factory Reset done, but the reboot could not be started" "$root/tmp/Brandel.log" ||
  fail "the factory reset does not say what became of the reboot"

kill -TERM "$run_pid"
expect_all_ended 150 SIGTERM
echo "PASS"
