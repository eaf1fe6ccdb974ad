#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts the receiver in a scratch root
# folder. Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)

# A process group of our own, so that stopping ends everything started below, the relays that
# Brandel starts included. From an interactive shell run.sh leads its group already (and keeps
# the terminal for Ctrl-C); started by another program it moves to a new session.
if [ "$(ps -o pgid= -p $$ | tr -d ' ')" != "$$" ]; then
  exec setsid "$0" "$@"
fi

# ZEK_RUN_BUILD_DIR runs the programs of another build (its tests use the debug build), and
# ZEK_RUN_NO_BUILD=1 skips installing and building.
build="$(realpath -m "${ZEK_RUN_BUILD_DIR:-build/release}")"
if [ "${ZEK_RUN_NO_BUILD:-0}" != 1 ]; then
  ./scripts/install-deps.sh
  export CCACHE_BASEDIR="$here"
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  cmake --preset release
  cmake --build --preset release -j "$(nproc)"
fi

root="${ZEK_RUN_ROOT:-$here/scratch/root}"
# Brandel logs in to the module simulator and reads its SBF output on these ports.
# Every port can be moved (ZEK_RUN_*_PORT), so a second copy can run beside the first.
module_command_port=${ZEK_RUN_MODULE_PORT:-28784}
module_sbf_port=$((module_command_port + 1))
module_nmea_port=$((module_command_port + 2))
module_corr_output_port=$((module_command_port + 3))
# The module's IMU output (IPS5), which the IMU path reads.
module_imu_port=$((module_command_port + 4))
corrections_port=${ZEK_RUN_CORRECTIONS_PORT:-28790}
# The module's NTRIP client connects to the first of four forwarded ports, its servers to the next three.
ntrip_fwd_port=${ZEK_RUN_NTRIP_FWD_PORT:-18000}
shell_port=${ZEK_RUN_SHELL_PORT:-8042}
loop_port=${ZEK_RUN_LOOP_PORT:-19002}
# The Bluetooth stand-in's remote side: the devices in range, played by hand.
bt_remote_port=${ZEK_RUN_BT_REMOTE_PORT:-19004}
# The data-transfer server behind get and put, on loopback.
dtp_port=${ZEK_RUN_DTP_PORT:-6001}
# The configuration pages (orvelle behind nginx) on loopback.
orvelle_port=${ZEK_RUN_ORVELLE_PORT:-8090}
# The front web server (nginx), one for both: the web back end's port. calder's HTTP and WebSocket
# servers listen on Unix sockets, which nginx reaches; on TCP too only when their ports are given.
web_port=${ZEK_RUN_WEB_PORT:-8080}
tls_port=${ZEK_RUN_TLS_PORT:-8443}
# How long the HTTPS port waits for a connection's whole ClientHello (milliseconds; the shipped
# configuration's unless given): a loaded test machine wants seconds.
tls_hello_wait=${ZEK_RUN_TLS_HELLO_WAIT_MS:-}
calder_tcp=()
if [ -n "${ZEK_RUN_HTTP_PORT:-}${ZEK_RUN_WS_PORT:-}" ]; then
  calder_tcp=(--http-port "${ZEK_RUN_HTTP_PORT:-9003}" --ws-port "${ZEK_RUN_WS_PORT:-9002}")
fi
# How often a port another program holds is tried again (milliseconds; 3000 unless given).
port_retry=()
if [ -n "${ZEK_RUN_PORT_RETRY_MS:-}" ]; then port_retry=(--port-retry-ms "$ZEK_RUN_PORT_RETRY_MS"); fi
# The serial daemon's socket (abstract namespace, one per machine).
seriald_socket=${ZEK_RUN_SERIALD_SOCKET:-@/meshtra/seriald/server}
# The board's store server, which the configuration pages' erase of all configuration tells to move.
redis_port=${ZEK_RUN_REDIS_PORT:-6379}
# The TCP terminals' login: a fresh password each run unless one is given (the receiver keeps only its hash).
tcp_port=${ZEK_RUN_TCP_PORT:-8002}
tcp_password="${ZEK_TCP_PASSWORD:-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')}"
# The processes of a copy of run.sh on this root, one "name pid" a line. A live one (its run.sh
# gone after a hang-up, say) holds the ports and the root: never start over it.
pid_file="$root/tmp/run.sh.pids"
if [ -f "$pid_file" ]; then
  while read -r name pid; do
    [ -n "${pid:-}" ] || continue
    if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- "$name"; then
      echo "run.sh: an earlier copy still runs on $root: $name (pid $pid); stop it first" >&2
      exit 1
    fi
  done < "$pid_file"
fi
# ZEK_RUN_RADIO=satel or alinco: a stand-in UHF radio on the radio port, and that radio in the
# product file; the web interface reaches it through calder's radio modem manager.
# ZEK_RUN_RADIO_CHANNELS=N: the channels the stand-in Satel radio lists (a long list, say).
radio_args=()
radio_model=""
case "${ZEK_RUN_RADIO:-}" in
  "") ;;
  satel) radio_args=(--radio "SATEL TR489"); radio_model=satel ;;
  alinco) radio_args=(--radio "Alinco"); radio_model=xe9030ep ;;
  *) echo "run.sh: ZEK_RUN_RADIO takes satel or alinco" >&2; exit 2 ;;
esac
if [ -n "${ZEK_RUN_REPLAY:-}" ] && [ ! -f "$ZEK_RUN_REPLAY" ]; then
  echo "run.sh: ZEK_RUN_REPLAY names no file ($ZEK_RUN_REPLAY)" >&2
  exit 2
fi
# The board's /var/run starts empty at every boot.
rm -rf "$root/var/run"
./scripts/make-root.sh "$root" --module "127.0.0.1:$module_command_port" --sbf-port "$module_sbf_port" \
  --nmea-port "$module_nmea_port" --tcp-port "$tcp_port" --tcp-password "$tcp_password" \
  --kestrind "$build/tools/kestrind" --shell-port "$shell_port" --tcp-loop-port "$loop_port" \
  --corrections-port "$corrections_port" --corr-output-port "$module_corr_output_port" --clock-set \
  --ntrip-fwd-port "$ntrip_fwd_port" --bt-remote-port "$bt_remote_port" --dtp-port "$dtp_port" \
  --orvelle-port "$orvelle_port" --imu --imu-port "$module_imu_port" --seriald-socket "$seriald_socket" \
  --redis-port "$redis_port" --spc-tool "$build/platform/spc/spc" --web-port "$web_port" "${calder_tcp[@]}" \
  "${port_retry[@]}" --tls-port "$tls_port" ${tls_hello_wait:+--tls-hello-wait "$tls_hello_wait"} "${radio_args[@]}"
export ZEK_ROOT="$root"
config="$root/home/root/config"

pids=()
# What run.sh makes itself has its mode set here; the programs it starts keep the caller's mask,
# which none of them may depend on.
(umask 022 && echo "run.sh $$" > "$pid_file")
# Records a started process for stop_all and for a later run.sh's check. The simulated module and
# boards and the process monitor run in sessions of their own: Ctrl-C reaches only the script and
# the programs that use them, and stop_all ends them after those.
started() {
  pids+=("$2")
  echo "$1 $2" >> "$pid_file"
}
# The fields of /proc/PID/stat after the command name, which may hold blanks: state, parent, ...
stat_fields() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null; }
# True while the process runs (a zombie that waits for us to reap it has ended).
alive() {
  local state
  state=$(stat_fields "$1" | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
# False when a process of ours that ended has been reaped and its number is another program's now:
# the number is free only once its group has no member left, so one that holds it is a newcomer.
ours() {
  local ppid
  [ -e "/proc/$1" ] || return 0
  ppid=$(stat_fields "$1" | cut -d' ' -f2)
  [ -z "$ppid" ] || [ "$ppid" = $$ ]
}
# How long each program may take to end after SIGTERM before it gets SIGKILL.
stop_wait=${ZEK_RUN_STOP_WAIT:-10}
# Ends one program and what it started: its own process group when it leads one (those started
# with setsid), a bounded wait, then SIGKILL.
stop_one() {
  local pid=$1 i
  ours "$pid" || return 0
  kill -TERM -- "-$pid" 2>/dev/null || true
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < stop_wait * 10; i++)); do
    alive "$pid" || return 0
    sleep 0.1
  done
  echo "run.sh: pid $pid did not end within ${stop_wait} s of SIGTERM; killed" 2>/dev/null || true
  ours "$pid" || return 0
  kill -KILL -- "-$pid" 2>/dev/null || true
  kill -KILL "$pid" 2>/dev/null || true
}
stopping=0
stop_all() {
  local status=${1:-0}
  [ "$stopping" = 0 ] || return 0
  stopping=1
  # A hang-up (a closed terminal, the end of a pipe) stops everything as Ctrl-C does; writes to a
  # terminal or pipe that is gone must not end the script half-way.
  trap '' INT TERM HUP PIPE
  set +e
  # Last started first: Brandel still talks to the simulated module and boards while it stops
  # (without an answer from the module it aborts).
  local i pid rest=()
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_one "${pids[i]}"
  done
  # Whatever they started in our group (the forwarding relays, the log writer) goes too, never
  # waited on without a bound; the time page's chronyd runs detached.
  kill -TERM 0 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    rest=()
    for pid in $(pgrep -g $$); do [ "$pid" = $$ ] || ! alive "$pid" || rest+=("$pid"); done
    [ "${#rest[@]}" -eq 0 ] && break
    sleep 0.1
  done
  for pid in $(pgrep -g $$); do [ "$pid" = $$ ] || kill -KILL "$pid" 2>/dev/null; done
  if [ -f "$root/run/chrony/chronyd.pid" ]; then timeout 10 "$root/etc/init.d/ntpd" stop > /dev/null 2>&1; fi
  rm -f "$pid_file"
  echo "run.sh: stopped" 2>/dev/null || true
  exit "$status"
}
trap stop_all INT TERM HUP
# Every other way out (a failed step under set -e, a check that gives up) stops what was started too.
trap 'stop_all $?' EXIT

echo "run.sh: root folder $root"
# The programs' logs are of the owner only, as Brandel's is; a redirection that truncates one keeps that.
private_log() { (umask 077; : >> "$1"); chmod 600 "$1"; }
# The same, empty: a new file, not the old one truncated.
fresh_log() { rm -f "$1"; private_log "$1"; }
# The simulated MCU answers at the root's SPI and I2C device paths.
private_log "$root/tmp/zek_mcu_sim.log"
setsid "$build/platform/mcu-sim/zek_mcu_sim" > "$root/tmp/zek_mcu_sim.log" 2>&1 &
started zek_mcu_sim $!
for _ in $(seq 50); do [ -S "$root/dev/spidev1.0" ] && break; sleep 0.1; done

# The module's corrections input: the module cannot ask who holds the port it dials, so the port is
# never free while the stack runs. listen-fds holds it and hands it to every start of Brandel
# (socket activation, as kestrind does on the board with the socket its service manager binds), so
# no other account can take it in a restart's gap. One that another account holds already is handed on unbound, Brandel binds it once
# it is free, and the module is told to dial only then.
held_sockets="$root/var/run/zek/listen-fds.sock"
listen_fds="$build/platform/listen-fds/listen-fds"
private_log "$root/tmp/listen-fds.log"
setsid "$listen_fds" hold --control "$held_sockets" --tcp "corrections=127.0.0.1:$corrections_port" \
  > "$root/tmp/listen-fds.log" 2>&1 &
started listen-fds $!
for _ in $(seq 100); do
  grep -q "listen-fds: ready" "$root/tmp/listen-fds.log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$root/tmp/listen-fds.log"; echo "run.sh: listen-fds did not start"; stop_all 1; }
  sleep 0.1
done
corrections_wait=()
if ! "$listen_fds" listening --control "$held_sockets" corrections; then
  corrections_wait=(--corrections-held)
  echo "run.sh: the corrections port 127.0.0.1:$corrections_port is held by another program: Brandel binds it once it is free, and the module dials it only then"
fi

# The GNSS module simulator: replays the recorded 42-second log in a loop when the shared data is
# beside the project, else runs its built-in scenario. Its login passwords are the receiver's.
setting() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" "$config/AppFwConfig.xml" | head -n 1; }
sim_log="$root/tmp/gnss-module-sim.log"
# A new file, not the old one truncated: a writer that still holds the old one cannot blank it.
rm -f "$sim_log"
private_log "$sim_log"
sim_source=()
sbf_log="${ZEK_SHARED_DATA:-$(cd "$here/.." && pwd)/shared/data}/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf"
# ZEK_RUN_REPLAY replays another SBF log in its place (scripts/bench/peers.py runs the 13-min log so).
replay_log="${ZEK_RUN_REPLAY:-$sbf_log}"
# The log has no VelCovGeodetic: the module sends one made from its VelCovCartesian, which the web
# back end's position needs.
if [ -f "$replay_log" ]; then sim_source=(--replay "$replay_log" --derive-velcov-geodetic); fi
# ZEK_RUN_RTK_PAIR=1: the rover log and base stream made from the shared RINEX pair; the module
# replays the rover log once, each epoch's base frames echoed in DiffCorrIn blocks after it.
# ZEK_RUN_RTK_PAIR=rover: the rover log alone, the base stream to be sent to a port.
pair_note=""
case "${ZEK_RUN_RTK_PAIR:-0}" in 0 | 1 | rover) ;; *) echo "run.sh: ZEK_RUN_RTK_PAIR takes 1 or rover" >&2; exit 2 ;; esac
if [ "${ZEK_RUN_RTK_PAIR:-0}" != 0 ]; then
  pair_rinex="$(dirname "$(dirname "$sbf_log")")/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m"
  if [ ! -d "$pair_rinex" ]; then
    echo "run.sh: ZEK_RUN_RTK_PAIR=${ZEK_RUN_RTK_PAIR} needs the shared data's RINEX pair ($pair_rinex)"
    exit 1
  fi
  pair_dir="$(dirname "$root")/rtk-pair"
  "$build/tools/rtkpair/rtkpair" --rinex "$pair_rinex" --out "$pair_dir" | sed 's/^/run.sh: /'
  if [ "$ZEK_RUN_RTK_PAIR" = rover ]; then
    sim_source=(--replay "$pair_dir/rover.sbf" --no-loop --replay-waits-for-client)
    pair_note="run.sh: RTK pair: the module replays $pair_dir/rover.sbf once (5 minutes from Brandel's first
run.sh:   connection), without base frames. Send the base to a TCP terminal, each epoch when the receiver reaches it:
run.sh:   scripts/send-base.py --port $tcp_port --password $tcp_password $pair_dir/base.rtcm3
run.sh:   (it turns /par/pos/rtk/internal on and prints each GGA: quality 4 is the own RTK fix)"
  else
    sim_source=(--replay "$pair_dir/rover_with_base.sbf" --no-loop --replay-waits-for-client)
    pair_note="run.sh: RTK pair: the module replays $pair_dir/rover_with_base.sbf once (5 minutes from Brandel's
run.sh:   first connection) with the base's frames in DiffCorrIn blocks; the base stream alone is
run.sh:   $pair_dir/base.rtcm3. The own RTK fix: set,/par/pos/rtk/internal,on then em,/cur/term,rvs/PG:1"
  fi
fi
# ZEK_RUN_PPP=1: the recorded 15-minute static PPP data set as one module log with its SSR and base
# streams echoed in DiffCorrIn blocks; the module replays it once, only the blocks the receiver asked for.
if [ "${ZEK_RUN_PPP:-0}" = 1 ]; then
  ppp_data="$(dirname "$(dirname "$sbf_log")")/rinex/ppp_mosaic-x5_2021-03-19_15min"
  if [ ! -d "$ppp_data" ]; then
    echo "run.sh: ZEK_RUN_PPP=1 needs the shared data's PPP data set ($ppp_data)"
    exit 1
  fi
  ppp_file="$(dirname "$root")/ppp-replay/ppp_replay.sbf"
  "$build/tools/rtkpair/pppreplay" --data "$ppp_data" --out "$ppp_file" | sed 's/^/run.sh: /'
  sim_source=(--replay "$ppp_file" --no-loop --replay-streams --replay-waits-for-client)
  pair_note="run.sh: PPP: the module replays $ppp_file once (15 minutes from Brandel's first
run.sh:   connection) with an SSR stream and a base stream of the same antenna. The PPP solution:
run.sh:   set,/par/pos/ppp/source,ssr, set,/par/pos/mode/cur,pp, then em,/cur/term,/msg/rvs/PV:1
run.sh:   (types 15, later 16); the base engine: set,/par/pos/pppb/source,ssr and mode pr, then
run.sh:   \"Base PPP position\" in Brandel.log once a minute"
fi
# The module's correction output (what a base sends its rovers): a recorded RTCM 3 stream, looped
# at its own pace, which Brandel reads and passes on to the ports that ask for it.
rtcm3_log="$(dirname "$(dirname "$sbf_log")")/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3"
corr_output=(--corr-output-port "$module_corr_output_port")
if [ -f "$rtcm3_log" ]; then
  corr_output+=(--corr-output-replay "$rtcm3_log" --corr-output-rate "${ZEK_RUN_CORR_RATE:-2000}" --corr-output-loop)
fi
# ZEK_RUN_PACE replays the log faster (20: twenty epochs a second, as scripts/bench/live-path.py runs it).
if [ -n "${ZEK_RUN_PACE:-}" ] && [ "${#sim_source[@]}" -gt 0 ]; then sim_source+=(--pace "$ZEK_RUN_PACE"); fi
# ZEK_RUN_MODULE_CONTROL_PORT opens the simulator's test control port on loopback (its replay
# passes, for scripts/bench/peers.py); off by default.
sim_control=()
if [ -n "${ZEK_RUN_MODULE_CONTROL_PORT:-}" ]; then sim_control=(--control-port "$ZEK_RUN_MODULE_CONTROL_PORT"); fi
# The module forwarding script of the root folder starts this relay for each rule.
export ZEK_FORWARD_RELAY="$build/platform/gnss-module-sim/gnss-module-forward"
GNSS_SIM_PASSWORD1="$(setting first_password)" GNSS_SIM_PASSWORD2="$(setting second_password)" \
  setsid "$build/platform/gnss-module-sim/gnss-module-sim" "${sim_source[@]}" \
  --command-port "$module_command_port" --sbf-port "$module_sbf_port" --nmea-port "$module_nmea_port" \
  --imu-port "$module_imu_port" "${corr_output[@]}" --corrections-port "$corrections_port" "${corrections_wait[@]}" \
  "${sim_control[@]}" >"$sim_log" 2>&1 &
started gnss-module-sim $!
sim_pid=$!
# A loaded machine (a sanitizer build beside a test run) can take many seconds over it.
for _ in $(seq 600); do
  grep -q "gnss-module-sim: ready" "$sim_log" 2>/dev/null && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$sim_log"; echo "run.sh: the GNSS module simulator did not start"; stop_all 1; }
  sleep 0.1
done
grep -q "gnss-module-sim: ready" "$sim_log" || {
  cat "$sim_log"
  ps -o pid,stat,wchan:24,args -p "${pids[-1]}" 2>/dev/null || true
  echo "run.sh: the GNSS module simulator did not start within 60 s"
  stop_all 1
}
grep "^gnss-module-sim: " "$sim_log" | grep -vx "gnss-module-sim: ready\|gnss-module-sim: stopped" | sed 's/^/run.sh: /' || true
if [ "${#corrections_wait[@]}" -gt 0 ]; then
  (
    until "$listen_fds" listening --control "$held_sockets" corrections; do sleep 1; done
    echo "run.sh: the corrections port 127.0.0.1:$corrections_port is ours now: the module dials it"
    kill -USR1 "$sim_pid"
  ) &
fi

radio_note=""
if [ -n "$radio_model" ]; then
  private_log "$root/tmp/radio-sim.log"
  setsid "$build/platform/radio-sim/radio-sim" --model "$radio_model" --link "$root/dev/ttyRadio" \
    ${ZEK_RUN_RADIO_CHANNELS:+--channels "$ZEK_RUN_RADIO_CHANNELS"} > "$root/tmp/radio-sim.log" 2>&1 &
  started radio-sim $!
  for _ in $(seq 50); do [ -L "$root/dev/ttyRadio" ] && break; sleep 0.1; done
  radio_note="run.sh: The stand-in radio (radio-sim --model $radio_model, on $root/dev/ttyRadio, Brandel's radio port):
run.sh:   curl -b $root/tmp/cookies.txt -d '{\"path\":\"dev/modem/a\"}' http://127.0.0.1:$web_port/api/v2/config/modem/connect
run.sh:   then GET /api/v2/modem/$([ "$radio_model" = satel ] && echo satel/uhf || echo alinco), POST it with '{\"power\":500}',
run.sh:   curl -b ... -F file=@CHANNELS.mcf http://127.0.0.1:$web_port/updateMCF, and POST /api/v2/config/modem/disconnect."
fi

# The process monitor, as on the board, watching a stand-in for the GNSS daemon gpsd (an idle
# program) that Brandel suspends and resumes at every start.
private_log "$root/tmp/kestrind.log"
setsid "$build/tools/kestrind/kestrind" --debug > "$root/tmp/kestrind.log" 2>&1 &
started kestrind $!
for _ in $(seq 100); do [ -S "$root/var/run/mxipc/kestrind" ] && break; sleep 0.1; done
(umask 022 && mkdir -p "$root/usr/sbin")
ln -sfn "$(command -v sleep)" "$root/usr/sbin/gpsd"
"$root/usr/bin/kestrin" --add gpsd --cmd "/usr/sbin/gpsd infinity" > /dev/null || echo "run.sh: the stand-in gpsd could not be put under watch"

# The IMU board on the root's SPI device, standing still and tilted 5 degrees, before Brandel
# resets and identifies it.
private_log "$root/tmp/zek_imu_sim.log"
setsid "$build/platform/imu-sim/zek_imu_sim" --attitude 0,5,0 > "$root/tmp/zek_imu_sim.log" 2>&1 &
started zek_imu_sim $!
for _ in $(seq 50); do [ -S "$root/dev/spidev2.0" ] && break; sleep 0.1; done

# The firmware updater that the web interface and fld start. The programs it stops and reboots the
# board with are the root's own stand-ins (make-root.sh), first on calder's and Brandel's PATH: an
# update never reboots this machine or ends its processes.
ln -sfn "$build/updater/quor_update" "$root/home/root/application/sbin/quor_update"
# The power button: a FIFO, to which a gesture's code is written as four bytes in the machine's
# order (docs/receiver.md, Power button).
[ -p "$root/dev/power_button" ] || { rm -f "$root/dev/power_button"; mkfifo -m 600 "$root/dev/power_button"; }
# Brandel's own output goes to a log file; the terminal shows what to do with it. The root's
# program folders first on the PATH: Brandel finds the monitor's kestrin there, and an updater that
# fld starts finds the root's reboot, killall and pkill.
# The log is kept across starts, of the owner only (it lists every process's command line), and
# moves to Brandel.log.1 once it reaches ZEK_RUN_LOG_MAX_BYTES (10 MB).
brandel_log="$root/tmp/Brandel.log"
log_start=$(stat -c %s "$brandel_log" 2>/dev/null || echo 0)
# A Brandel started again takes the place of the one before in the stop order.
brandel_index=""
# Brandel runs in a folder of its own, where the core of an abort lands (with the usual core
# pattern); only the newest is kept, so that a Brandel that keeps aborting cannot fill the disk.
brandel_dir="$root/tmp/cores"
(umask 077 && mkdir -p "$brandel_dir")
start_brandel() {
  local name cores=()
  while read -r name; do [[ $name != core* ]] || cores+=("$name"); done < <(ls -t "$brandel_dir")
  for name in "${cores[@]:1}"; do rm -f "$brandel_dir/$name"; done
  (cd "$brandel_dir" && PATH="$root/usr/sbin:$root/usr/bin:$root/sbin:$root/bin:$PATH" exec "$listen_fds" run \
    --control "$held_sockets" -- "$build/AppFw/Brandel" \
    --config "$config/AppFwConfig.xml" \
    --tolkConfig "$config/TolkConfig.xml" \
    --tolkPersistConfig "$config/TolkPersistConfig.xml") \
    > >(exec python3 "$here/scripts/log-writer.py" "$brandel_log" "${ZEK_RUN_LOG_MAX_BYTES:-10000000}") 2>&1 &
  brandel_pid=$!
  if [ -z "$brandel_index" ]; then
    brandel_index=${#pids[@]}
    started Brandel "$brandel_pid"
  else
    pids[brandel_index]=$brandel_pid
    echo "Brandel $brandel_pid" >> "$pid_file"
  fi
  brandel_started=$SECONDS
}
start_brandel
echo "run.sh: starting Brandel (pid $brandel_pid), log $brandel_log"
until tail -c +$((log_start + 1)) "$brandel_log" 2>/dev/null | grep -q "Main setup complete"; do
  if ! kill -0 "$brandel_pid" 2>/dev/null; then
    tail -n 20 "$brandel_log"
    echo "run.sh: Brandel ended during its start (log $brandel_log)"
    stop_all 1
  fi
  sleep 0.2
done

# The web back end logs in to Brandel's TCP terminal with the password make-root gave it.
calder_conf="$root/etc/calder/calder.conf"
calder_log="$root/home/root/log/calder/calder.log"
fresh_log "$root/tmp/calder.out"
start_calder() {
  "$build/calder/calder" --config "$calder_conf" >> "$root/tmp/calder.out" 2>&1 &
  calder_pid=$!
  calder_index=${#pids[@]}
  started calder "$calder_pid"
  calder_started=$SECONDS
}
start_calder
admin_password=$(sed -n 's/^admin_password = //p' "$calder_conf")
# nginx serves HTTPS with the pair that calder makes at its start when none is there.
ssl_dir=$(sed -n '/^\[folders\]/,/^\[/s|^ssl = *||p' "$calder_conf")
calder_sockets="$root/var/run/calder"
for _ in $(seq 300); do
  [ -S "$calder_sockets/http.sock" ] && [ -S "$calder_sockets/ws.sock" ] && [ -s "$ssl_dir/nginx.crt" ] &&
    [ -s "$ssl_dir/nginx.key" ] && break
  kill -0 "$calder_pid" 2>/dev/null || { tail -n 20 "$calder_log"; echo "run.sh: calder ended during its start"; stop_all 1; }
  sleep 0.1
done
# Its front web server, after it: every path of it under the root. In a process group of its own,
# so that workers that outlive a killed master (they keep the ports) can be ended with it.
fresh_log "$root/tmp/nginx-web.out"
start_nginx() {
  setsid "$root/etc/nginx/nginx-start.sh" >> "$root/tmp/nginx-web.out" 2>&1 &
  local was=${web_nginx_pid:-} i
  web_nginx_pid=$!
  nginx_started=$SECONDS
  started nginx "$web_nginx_pid"
  # Started again: in the place of the one that ended, so the stop order stays.
  if [ -n "$was" ]; then
    unset 'pids[-1]'
    for i in "${!pids[@]}"; do [ "${pids[i]}" != "$was" ] || pids[i]=$web_nginx_pid; done
  fi
}
# nginx serves once the script has become its master, which takes that title with its listening
# sockets bound. A port another program holds is left out (nginx-start.sh says so) and costs that
# door only; one taken between nginx-start.sh's look and nginx's bind makes nginx end, and the next
# start leaves it out: a few ends during the start are taken that way, more stop the stack.
nginx_master() { tr '\0' '\n' < "/proc/$1/cmdline" 2>/dev/null | head -n 1 | grep -q '^nginx: master process'; }
start_nginx
nginx_tries=1
for _ in $(seq 600); do
  nginx_master "$web_nginx_pid" && break
  if ! kill -0 "$web_nginx_pid" 2>/dev/null; then
    if [ "$nginx_tries" -ge 5 ]; then
      cat "$root/tmp/nginx-web.out"
      echo "run.sh: nginx did not start"
      stop_all 1
    fi
    echo "run.sh: nginx ended during its start (see $root/tmp/nginx-web.out); starting it again"
    sleep 1
    start_nginx
    nginx_tries=$((nginx_tries + 1))
  fi
  sleep 0.1
done

# The board's status daemons (cellular modem, cloud link, VPN), played by the stand-in.
private_log "$root/tmp/status-daemons.out"
"$build/platform/status-daemons/status-daemons" --seriald-socket "$seriald_socket" > "$root/tmp/status-daemons.out" 2>&1 &
started status-daemons $!

# The configuration pages: orvelle under spawn-fcgi (socket in the root's /var/run), behind the
# same nginx on its own port; nginx's workers run as www-data when we are root, so the socket is
# theirs then, and no other account's.
orvelle_owner=()
if [ "$(id -u)" -eq 0 ]; then orvelle_owner=(-U www-data -G www-data -M 0660); fi
start_orvelle() {
  # A socket left by one that was killed is no one's.
  rm -f "$root/var/run/orvelle.sock"
  PATH="$root/usr/sbin:$root/usr/bin:$PATH" APPLICATION_DIR="$root/home/root/application" spawn-fcgi -n -s "$root/var/run/orvelle.sock" "${orvelle_owner[@]}" -- \
    "$build/WebApps/orvelle/orvelle" -c "$root/etc/orvelle/orvelle.js" >> "$root/tmp/orvelle.out" 2>&1 &
  local was=${orvelle_pid:-} i
  orvelle_pid=$!
  orvelle_started=$SECONDS
  started orvelle "$orvelle_pid"
  # Started again: in the place of the one that ended, so the stop order stays.
  if [ -n "$was" ]; then
    unset 'pids[-1]'
    for i in "${!pids[@]}"; do [ "${pids[i]}" != "$was" ] || pids[i]=$orvelle_pid; done
  fi
  for _ in $(seq 100); do [ -S "$root/var/run/orvelle.sock" ] && break; sleep 0.1; done
}
fresh_log "$root/tmp/orvelle.out"
start_orvelle
orvelle_password=$(cat "$root/etc/orvelle/admin_password")

cat <<MSG

run.sh: calder (web back end, pid $calder_pid) logs in to the TCP terminal; its log: $calder_log
run.sh:   (settings in $calder_conf; its administrator password: $admin_password).
run.sh: Web front (nginx, pid $web_nginx_pid) on 127.0.0.1:$web_port: /api/, /upload, /update* and /download go to calder's
run.sh:   HTTP server ($calder_sockets/http.sock), /ws to its WebSocket server ($calder_sockets/ws.sock; send the login's cookie);
run.sh:   nginx's configuration in $root/etc/nginx/nginx.conf, its log in $root/var/log/nginx/web.error.log.
run.sh: HTTPS: https://127.0.0.1:$tls_port/ (the same routes; calder's self-signed pair in $ssl_dir, so curl -k).
run.sh:   Your own pair: curl -k -b $root/tmp/cookies.txt -F file=@KEY.pem https://127.0.0.1:$tls_port/updatessl (and CERT.pem),
run.sh:   then POST /api/v2/config/installCertificate {"key":"KEY.pem","certificate":"CERT.pem"} and POST /api/v2/config/restartNginx.
run.sh: REST API: http://127.0.0.1:$web_port/api/v2/... (log in, keep the cookie, change the password the API asks for first):
run.sh:   curl -c $root/tmp/cookies.txt -H 'Content-Type: application/json' -d '{"user":"admin","password":"$admin_password"}' http://127.0.0.1:$web_port/api/v2/openparams/doLogin
run.sh:   curl -b $root/tmp/cookies.txt -X PUT -H 'Content-Type: application/json' -d '{"admin":{"old":"$admin_password","new":"NEW","confirm":"NEW"}}' http://127.0.0.1:$web_port/api/v2/config/settings/users
run.sh:   curl -b $root/tmp/cookies.txt -X GET -d '{}' http://127.0.0.1:$web_port/api/v2/message/calder/position
run.sh:   (the first read after a pause asks the receiver for the messages and answers "No Solution"; read again
run.sh:   within a few seconds for the position), and the recorded positions:
run.sh:   curl -b $root/tmp/cookies.txt -d 'true' http://127.0.0.1:$web_port/api/v2/config/positionInTime/enable
run.sh:   curl -b $root/tmp/cookies.txt -X GET -d '{"page":1,"pagesize":5}' http://127.0.0.1:$web_port/api/v2/config/positionInTime/cache
run.sh:   (the password above is make-root's; it logs in while no other is stored, then NEW does).
run.sh: Downloads (POST names a file or folder and answers a one-time URL; GET it; the log archives directly):
run.sh:   curl -b $root/tmp/cookies.txt -X POST -d '["calder.log"]' http://127.0.0.1:$web_port/download/media_flash/calder
run.sh:   curl -b $root/tmp/cookies.txt -OJ http://127.0.0.1:$web_port/download/<id from the answer>
run.sh:   curl -b $root/tmp/cookies.txt -OJ http://127.0.0.1:$web_port/download/calderlog
run.sh:   curl -b $root/tmp/cookies.txt -OJ http://127.0.0.1:$web_port/download/systemlog   (bsdtar --passphrase "\$(cat $root/home/root/config/calder/system_log.passphrase)" -xf FILE)
run.sh: Configuration pages: http://127.0.0.1:$orvelle_port/ (user admin, password $orvelle_password unless changed on the Advanced page;
run.sh:   orvelle's settings in $root/etc/orvelle/orvelle.js; the same nginx serves them, its server in
run.sh:   $root/etc/orvelle/nginx-server.conf).
run.sh: Brandel is running (pid $brandel_pid), configuration in $config, log in $brandel_log.
run.sh: GNSS module simulator log: $sim_log (try: nc localhost <command port>, then
run.sh:   login, admin, <first_password>, RxAdmin, <second_password> from AppFwConfig.xml).
run.sh: Debug shell: nc 127.0.0.1 $shell_port (type help; port and address under command_shell in AppFwConfig.xml).
run.sh: TOLK over TCP: nc -C 127.0.0.1 $tcp_port, then at "Login:" an empty line and at "Password:" $tcp_password
run.sh:   (par.net.tcp in TolkConfig.xml; set ZEK_TCP_PASSWORD to choose the password).
run.sh: TOLK by hand on the login-free loopback terminal (TCP_Loop_config in AppFwConfig.xml): nc -C 127.0.0.1 $loop_port, then
run.sh:   set,/par/com/c/id,demo   print,/par/com/c/id:on   em,/cur/term,rvs/PV:1 (a position a second)   dm,/cur/term
run.sh:   em,/cur/term,/msg/rtcm3/{1006,1033,1077,1087} passes on the module's RTCM 3 corrections (binary: nc ... | gpsdecode).
run.sh:   em,/cur/term,nmea/{GGA,RMC}:1 streams NMEA sentences (every kind of the receiver: print,/msg/nmea).
run.sh: The IMU board (zek_imu_sim, standing 5 degrees tilted): print,/par/rcv/ver/imu/sn gives its identity;
run.sh:   set,/par/pos/dtilt/enable,on then set,/par/pos/dtilt/mode,elevel and em,/cur/term,/msg/rvs/{DT,dt}:1
run.sh:   give the tilt messages; print,/par/imu/calib shows the calibration engine.
run.sh: Bluetooth devices in range (the stand-in stack's remote side): nc 127.0.0.1 $bt_remote_port, then for example
run.sh:   connect 11:22:33:44:55:66 1 (a phone opens the SPP port; answers OK <cid>)   send <cid> 7072696E742C2F7061722F7263762F6D6F64656C0D0A (print,/par/rcv/model)   read <cid>
run.sh:   after set,/par/bt/svc/a/type,sr on a terminal, connect 11:22:33:44:55:77 3 opens the GNSS service: read <cid> gives GGA.
run.sh:   (commands in platform/btstack/include/btstack/RemoteSide.h; bytes in hexadecimal).
run.sh: Process monitor: ZEK_ROOT=$root $root/usr/bin/kestrin --print (its log: $root/tmp/kestrind.log).
run.sh: Press Ctrl-C to stop everything.

MSG
if [ -n "$pair_note" ]; then echo "$pair_note"; fi
if [ -n "$radio_note" ]; then echo "$radio_note"; fi
# Watches the stack as the board's process monitor does: Brandel, the web back end or the
# configuration pages that end (a crash, a kill, Brandel's own restart when the module restarts, as
# in a firmware update) are started again, after 1 s and, while they keep ending within a minute
# of their start, twice as long each time up to 30 s.
calder_delay=1
orvelle_delay=1
nginx_delay=1
nginx_idle=0
# A start of nginx that has not become its master within this many seconds (its check and nginx
# itself held by something they opened) is ended and started again.
nginx_start_limit=${ZEK_RUN_NGINX_START_LIMIT:-60}
# ZEK_RUN_NGINX_WATCH=0 leaves out the look for a master without a worker below, as on the board,
# where the reload's own watch (nginx-restart.sh) mends that.
nginx_watch=${ZEK_RUN_NGINX_WATCH:-1}
# The master's workers that serve (not those that end after a reload), one pid a line.
nginx_workers() {
  local child
  for child in $(pgrep -P "$1"); do
    [ "$(tr '\0' '\n' < "/proc/$child/cmdline" 2>/dev/null | head -n 1)" != "nginx: worker process" ] || echo "$child"
  done
}
brandel_delay=1
brandel_held=0
while true; do
  # While this root's firmware updater runs, a Brandel that ended stays stopped, as the board's
  # monitor keeps it suspended: started again, it would reset the module out of its upload.
  if ! alive "$brandel_pid" && pgrep -f "^$root/home/root/application/sbin/quor_update " > /dev/null; then
    if [ "$brandel_held" = 0 ]; then
      echo "run.sh: Brandel (pid $brandel_pid) ended while the firmware updater runs; it starts again when the updater ends"
      brandel_held=1
    fi
  elif ! alive "$brandel_pid"; then
    brandel_held=0
    status=0
    wait "$brandel_pid" 2>/dev/null || status=$?
    if [ $((SECONDS - brandel_started)) -ge 60 ]; then brandel_delay=1; fi
    echo "run.sh: Brandel (pid $brandel_pid) ended (status $status, log $brandel_log); starting it again in $brandel_delay s"
    sleep "$brandel_delay" & wait $! || true
    start_brandel
    echo "run.sh: Brandel started again (pid $brandel_pid)"
    brandel_delay=$((brandel_delay * 2 > 30 ? 30 : brandel_delay * 2))
  fi
  if ! alive "$calder_pid"; then
    status=0
    wait "$calder_pid" 2>/dev/null || status=$?
    if [ $((SECONDS - calder_started)) -ge 60 ]; then calder_delay=1; fi
    echo "run.sh: calder (pid $calder_pid) ended (status $status); starting it again in $calder_delay s"
    sleep "$calder_delay" & wait $! || true
    unset "pids[$calder_index]"
    pids=("${pids[@]}")
    start_calder
    echo "run.sh: calder started again (pid $calder_pid)"
    calder_delay=$((calder_delay * 2 > 30 ? 30 : calder_delay * 2))
  fi
  if ! alive "$orvelle_pid"; then
    status=0
    wait "$orvelle_pid" 2>/dev/null || status=$?
    if [ $((SECONDS - orvelle_started)) -ge 60 ]; then orvelle_delay=1; fi
    echo "run.sh: orvelle (pid $orvelle_pid) ended (status $status); starting it again in $orvelle_delay s"
    sleep "$orvelle_delay" & wait $! || true
    start_orvelle
    echo "run.sh: orvelle started again (pid $orvelle_pid)"
    orvelle_delay=$((orvelle_delay * 2 > 30 ? 30 : orvelle_delay * 2))
  fi
  # nginx, the same: a master that ended leaves its workers serving on the ports, and a new one
  # could not bind; they end first (its process group), then it starts on the same files.
  if ! alive "$web_nginx_pid"; then
    status=0
    wait "$web_nginx_pid" 2>/dev/null || status=$?
    if ours "$web_nginx_pid"; then
      kill -KILL -- "-$web_nginx_pid" 2>/dev/null || true
      for _ in $(seq 100); do [ -n "$(pgrep -g "$web_nginx_pid")" ] || break; sleep 0.1; done
    fi
    echo "run.sh: nginx (pid $web_nginx_pid) ended (status $status), its workers too; starting it again in $nginx_delay s"
    sleep "$nginx_delay" & wait $! || true
    start_nginx
    for _ in $(seq 100); do nginx_master "$web_nginx_pid" && break; alive "$web_nginx_pid" || break; sleep 0.1; done
    # One that serves was ended from outside: the next is started after 1 s. One that cannot (its
    # files) waits twice as long each time, up to 30 s; a port another program holds is left out.
    if nginx_master "$web_nginx_pid"; then
      echo "run.sh: nginx started again (pid $web_nginx_pid)"
      nginx_delay=1
    else
      echo "run.sh: nginx started again (pid $web_nginx_pid) but is not up (see $root/tmp/nginx-web.out)"
      nginx_delay=$((nginx_delay * 2 > 30 ? 30 : nginx_delay * 2))
    fi
    nginx_idle=0
  elif ! nginx_master "$web_nginx_pid"; then
    if [ $((SECONDS - nginx_started)) -ge "$nginx_start_limit" ]; then
      echo "run.sh: nginx (pid $web_nginx_pid) has not become nginx's master within $nginx_start_limit s of its start; starting it again"
      kill -KILL -- "-$web_nginx_pid" 2>/dev/null || true
    fi
  elif [ "$nginx_watch" != 0 ]; then
    # A master without a worker (a reload that found no process to spare) serves nobody: after
    # three looks without one it is reloaded, every 3 s, and after 30 s it is started again.
    if [ -n "$(nginx_workers "$web_nginx_pid")" ]; then
      nginx_idle=0
    else
      nginx_idle=$((nginx_idle + 1))
      if [ "$nginx_idle" -ge 30 ]; then
        echo "run.sh: nginx (pid $web_nginx_pid) has had no worker for 30 s; starting it again"
        kill -KILL -- "-$web_nginx_pid" 2>/dev/null || true
        nginx_idle=0
      elif [ $((nginx_idle % 3)) -eq 0 ]; then
        [ "$nginx_idle" -ne 3 ] || echo "run.sh: nginx (pid $web_nginx_pid) has no worker; reloading it"
        kill -HUP "$web_nginx_pid" 2>/dev/null || true
      fi
    fi
  fi
  # In the background, so that a stop signal is taken at once rather than after the sleep.
  sleep 1 & wait $! || true
done
