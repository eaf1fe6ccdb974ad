# What the process tests of run.sh share: free ports, run.sh started on the debug build in a
# scratch root, and the processes it records. Sourced; the caller sets src and build.
work=$(mktemp -d "${TMPDIR:-/tmp}/run-sh-test.XXXXXX")
# nginx's workers (www-data, when the tests run as root) pass through to the root, as through the
# board's /, where they reach calder's, the HTTPS server's and orvelle's sockets.
chmod o+x "$work"
root="$work/root"
pid_file="$root/tmp/run.sh.pids"
started=()
group=""
# A process of this test's run: it was started with this root in its environment. A number
# recorded rounds ago may belong to another program by now (numbers wrap on a busy machine).
ours() {
  tr '\0' '\n' 2>/dev/null < "/proc/$1/environ" | grep -qxF "ZEK_RUN_ROOT=$root" && return 0
  # nginx writes its process title over its environment: its master names the root on its command
  # line, and its workers are the master's children.
  local parent
  case "$(tr '\0' ' ' 2>/dev/null < "/proc/$1/cmdline")" in *" -p $root "*) return 0 ;; esac
  parent=$(sed 's/.*) [A-Za-z] \([0-9]*\) .*/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$parent" ] && [ "$parent" != 1 ] || return 1
  case "$(tr '\0' ' ' 2>/dev/null < "/proc/$parent/cmdline")" in *" -p $root "*) return 0 ;; esac
  return 1
}
cleanup() {
  local pid victims=()
  # A run.sh still running is asked first, as Ctrl-C asks it: it ends what it started.
  if [ -n "$group" ] && alive "$group"; then
    kill -TERM "$group" 2>/dev/null || true
    for _ in $(seq 300); do alive "$group" || break; sleep 0.1; done
  fi
  # Then whatever is left, all found before any is killed (a worker whose master went first would
  # no longer be known as ours). run.sh leads a process group of its own: what it started, and what
  # they started, are in it.
  if [ -n "$group" ]; then
    for pid in $(pgrep -g "$group" 2>/dev/null); do ! ours "$pid" || victims+=("$pid"); done
  fi
  for pid in "${started[@]}"; do ! ours "$pid" || victims+=("$pid"); done
  # What a run.sh that did not come up had recorded (the simulators run in sessions of their own).
  if [ -f "$pid_file" ]; then
    while read -r name pid; do
      [ -z "${pid:-}" ] || ! ours "$pid" || victims+=("$pid")
      # nginx leads a process group of its own: workers whose master was killed are in it still.
      if [ "$name" = nginx ] && [ -n "${pid:-}" ]; then
        for member in $(pgrep -g "$pid" 2>/dev/null); do
          case "$(tr '\0' ' ' 2>/dev/null < "/proc/$member/cmdline")" in "nginx: worker process"*) victims+=("$member") ;; esac
        done
      fi
    done < "$pid_file"
  fi
  for pid in $(pgrep -f "^nginx: (master|worker) process" 2>/dev/null); do ! ours "$pid" || victims+=("$pid"); done
  [ "${#victims[@]}" -eq 0 ] || kill -KILL "${victims[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- run.sh output:"; cat "$work"/out*.log 2>/dev/null || true; exit 1; }

# Free loopback ports: the module's five in a row (run.sh derives four from the first), then the
# others. Taken below 20000, where the test programs running beside this one claim theirs (they
# may not listen yet when this looks), below the kernel's ports for outgoing connections (32768
# and up) and below run.sh's own NTRIP forwarding default (18000). A port that binds now is free
# only until something listens on it: each is claimed through a lock file of the folder the test
# programs claim theirs in, held until this script ends, so run.sh tests side by side (or two
# suites on one machine) never take the same one.
port_locks="${TMPDIR:-/tmp}/zek-test-ports-$(id -u)"
mkdir -p "$port_locks"
claim_ports() {
  local p fd
  for p in "$@"; do
    exec {fd}>>"$port_locks/$p" || return 1
    if ! flock -n "$fd"; then
      exec {fd}>&-
      return 1
    fi
  done
}
ntrip=""
for _ in $(seq 40); do
  read -r module tcp shell loop corrections bt orvelle web tls http ws dtp redis ntrip < <(python3 - <<'PY'
import random, socket
def bindable(p):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p))
        return True
    except OSError:
        return False
    finally:
        s.close()
ports = []
for base in random.sample(range(12000, 17800, 40), 145):
    if all(bindable(p) for p in range(base, base + 5)) and all(bindable(p) for p in range(base + 36, base + 40)):
        ports = [base] + [p for p in range(base + 5, base + 36) if bindable(p)][:12] + [base + 36]
        if len(ports) == 14:
            break
print(*ports)
PY
  )
  [ -n "$ntrip" ] || break
  # A set another test claimed first is dropped whole (its locks go with the descriptors that
  # stay open: a handful at most) and another one is drawn.
  if claim_ports $((module)) $((module + 1)) $((module + 2)) $((module + 3)) $((module + 4)) \
    "$tcp" "$shell" "$loop" "$corrections" "$bt" "$orvelle" "$web" "$tls" "$http" "$ws" "$dtp" "$redis" \
    $((ntrip)) $((ntrip + 1)) $((ntrip + 2)) $((ntrip + 3)); then
    break
  fi
  ntrip=""
done
[ -n "$ntrip" ] || { echo "FAIL: no free ports below 20000"; exit 1; }
# The HTTPS front waits 10 s for a ClientHello: on a loaded two-core run curl's come late.
export ZEK_RUN_NO_BUILD=1 ZEK_RUN_BUILD_DIR="$build" ZEK_RUN_ROOT="$root" ZEK_RUN_MODULE_PORT=$module \
  ZEK_RUN_TCP_PORT=$tcp ZEK_RUN_SHELL_PORT=$shell ZEK_RUN_LOOP_PORT=$loop ZEK_RUN_CORRECTIONS_PORT=$corrections \
  ZEK_RUN_BT_REMOTE_PORT=$bt ZEK_RUN_ORVELLE_PORT=$orvelle ZEK_RUN_WEB_PORT=$web ZEK_RUN_TLS_PORT=$tls \
  ZEK_RUN_HTTP_PORT=$http ZEK_RUN_WS_PORT=$ws ZEK_RUN_DTP_PORT=$dtp ZEK_RUN_NTRIP_FWD_PORT=$ntrip \
  ZEK_RUN_REDIS_PORT=$redis ZEK_RUN_TLS_HELLO_WAIT_MS=10000 \
  ZEK_RUN_SERIALD_SOCKET="@/run-sh-test/$$/seriald" ASAN_OPTIONS=detect_leaks=0

# Starts run.sh with its output in $1 and waits until it is up: run_pid, entries and pids then
# hold run.sh and what it recorded.
start_run_sh() {
  local out=$1 entry
  "$src/run.sh" > "$out" 2>&1 &
  run_pid=$!
  started+=("$run_pid")
  group=$run_pid
  for _ in $(seq 900); do
    grep -q "Press Ctrl-C to stop everything" "$out" && break
    if grep -q "run.sh: stopped\|did not start\|ended during its start" "$out"; then
      # It stops what it had started: let it finish before the test's clean-up kills its group.
      for _ in $(seq 750); do alive "$run_pid" || break; sleep 0.2; done
      fail "run.sh did not come up"
    fi
    sleep 0.2
  done
  grep -q "Press Ctrl-C to stop everything" "$out" || fail "run.sh did not come up in 180 s"
  [ -f "$pid_file" ] || fail "no $pid_file"
  read_pids
  [ "${entries[0]}" = "run.sh $run_pid" ] || fail "first entry is not run.sh: ${entries[0]}"
}
# The processes of the pid file.
read_pids() {
  mapfile -t entries < "$pid_file"
  pids=()
  for entry in "${entries[@]}"; do pids+=("${entry#* }"); done
  started+=("${pids[@]}")
}
# True while the process runs (a zombie has ended).
alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
# Waits up to $1 seconds for every process of `pids` to end; fails naming the live ones.
expect_all_ended() {
  local limit=$1 what=$2 alive_pids=()
  for _ in $(seq $((limit * 5))); do
    alive_pids=()
    for pid in "${pids[@]}"; do alive "$pid" && alive_pids+=("$pid"); done
    [ "${#alive_pids[@]}" -eq 0 ] && break
    sleep 0.2
  done
  [ "${#alive_pids[@]}" -eq 0 ] || fail "still running $limit s after $what: ${alive_pids[*]} of ${entries[*]}"
  [ ! -f "$pid_file" ] || fail "$pid_file left behind after $what"
  group=""
}
# The web API's administrator login, its cookie in $jar (the test's $base, $jar and $new_password).
log_in() {
  rm -f "$jar"
  . "$src/scripts/bench/bench-login.sh"
}
# One command line through the web's terminal route; its reply.
terminal() {
  curl -s -m 30 -b "$jar" -H 'Content-Type: application/json' --data-binary "\"$1\"" "$base/receiver/terminal" |
    python3 -c 'import json, sys; print(bytes.fromhex(json.load(sys.stdin)[0]).decode(errors="replace").strip())' 2> /dev/null
}
# A pids cgroup of the caller's own named $1 (cgroup v2 at /sys/fs/cgroup, or v1's pids hierarchy
# at /sys/fs/cgroup/pids): its folder in `cgroup`, empty when none can be made here.
make_pids_cgroup() {
  local dir
  cgroup=""
  for dir in /sys/fs/cgroup/pids /sys/fs/cgroup; do
    if mkdir "$dir/$1" 2>/dev/null; then
      if [ -e "$dir/$1/pids.max" ]; then
        cgroup="$dir/$1"
        return 0
      fi
      rmdir "$dir/$1"
    fi
  done
}
# The processes of `cgroup` (with their threads) back in its parent, the limit lifted.
leave_cgroup() {
  local pid
  [ -n "$cgroup" ] || return 0
  echo max > "$cgroup/pids.max" 2>/dev/null || true
  for pid in $(cat "$cgroup/cgroup.procs" 2>/dev/null); do echo "$pid" > "${cgroup%/*}/cgroup.procs" 2>/dev/null || true; done
}
# What calder says of its link to the receiver ("Connected" when it is up).
link_status() { curl -s -m 10 "$base/openparams/config/connectionstatus" || true; }
# One TOLK command on the login-free loopback terminal; its reply lines.
tolk() {
  python3 - "$loop" "$1" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
s.sendall(b"%t%" + sys.argv[2].encode() + b"\r\n")
data, end = b"", time.time() + 30
s.settimeout(0.3)
while time.time() < end:
    try:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    except socket.timeout:
        if b"%t%" in data:
            break
print(data.decode(errors="replace"))
PY
}
# Starts the test caster (tests/scripts/ntrip-caster.py) for the mount point MP1, its log in
# caster_log; caster_pid and caster_port then name it.
start_caster() {
  caster_log="$work/caster.log"
  python3 "$src/tests/scripts/ntrip-caster.py" 0 MP1 "$caster_log" &
  caster_pid=$!
  started+=("$caster_pid")
  for _ in $(seq 100); do grep -q " ready " "$caster_log" 2>/dev/null && break; sleep 0.1; done
  caster_port=$(sed -n 's/.* ready \([0-9]*\)$/\1/p' "$caster_log")
  [ -n "$caster_port" ] || fail "the test caster did not start"
}
