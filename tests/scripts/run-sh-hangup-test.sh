#!/usr/bin/env bash
# run.sh and a hang-up: everything it started ends and its ports are free again; a second copy
# refuses to start over a live one (run.sh itself, or a program an earlier copy left behind).
# Usage: run-sh-hangup-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/run-sh-hangup.XXXXXX")
root="$work/root"
started=()
group=""
cleanup() {
  # run.sh leads a process group of its own: what it started, and what they started, are in it.
  [ -z "$group" ] || kill -KILL -- "-$group" 2>/dev/null || true
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- run.sh output:"; cat "$work"/out*.log 2>/dev/null || true; exit 1; }

# Free loopback ports: the module's five in a row (run.sh derives four from the first), then the
# others. Taken below 20000, where the test programs running beside this one claim theirs (they
# may not listen yet when this looks), below the kernel's ports for outgoing connections (32768
# and up) and below run.sh's own NTRIP forwarding default (18000).
read -r module tcp shell loop corrections bt orvelle < <(python3 - <<'PY'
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
for base in random.sample(range(12000, 17900, 20), 295):
    if all(bindable(p) for p in range(base, base + 5)):
        ports = [base] + [p for p in range(base + 5, base + 20) if bindable(p)][:6]
        if len(ports) == 7:
            break
print(*ports)
PY
)
[ -n "$orvelle" ] || { echo "FAIL: no free ports below 20000"; exit 1; }
export ZEK_RUN_NO_BUILD=1 ZEK_RUN_BUILD_DIR="$build" ZEK_RUN_ROOT="$root" ZEK_RUN_MODULE_PORT=$module \
  ZEK_RUN_TCP_PORT=$tcp ZEK_RUN_SHELL_PORT=$shell ZEK_RUN_LOOP_PORT=$loop ZEK_RUN_CORRECTIONS_PORT=$corrections \
  ZEK_RUN_BT_REMOTE_PORT=$bt ZEK_RUN_ORVELLE_PORT=$orvelle ASAN_OPTIONS=detect_leaks=0

"$src/run.sh" > "$work/out.log" 2>&1 &
for _ in $(seq 900); do
  grep -q "Press Ctrl-C to stop everything" "$work/out.log" && break
  grep -q "run.sh: stopped\|did not start\|ended during its start" "$work/out.log" && fail "run.sh did not come up"
  sleep 0.2
done
grep -q "Press Ctrl-C to stop everything" "$work/out.log" || fail "run.sh did not come up in 180 s"
pid_file="$root/tmp/run.sh.pids"
[ -f "$pid_file" ] || fail "no $pid_file"
mapfile -t entries < "$pid_file"
pids=()
for entry in "${entries[@]}"; do pids+=("${entry#* }"); done
started+=("${pids[@]}")
run_pid=${pids[0]}
group=$run_pid
[ "${entries[0]}" = "run.sh $run_pid" ] || fail "first entry is not run.sh: ${entries[0]}"
[ "${#pids[@]}" -ge 6 ] || fail "expected run.sh and five programs, got: ${entries[*]}"

# Its log lists every process's command line: the owner's only.
[ "$(stat -c %a "$root/tmp/Brandel.log")" = 600 ] || fail "Brandel.log is not of the owner only"

# Another run.sh on the root must refuse with one line naming the root and the live process.
expect_refusal() {
  local name=$1 pid=$2 out=$3 status=0
  "$src/run.sh" > "$out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "run.sh started over a live $name"
  grep -qx "run.sh: an earlier copy still runs on $root: $name (pid $pid); stop it first" "$out" \
    || fail "unexpected refusal: $(cat "$out")"
}

# A second copy while the first runs.
expect_refusal run.sh "$run_pid" "$work/out2.log"
kill -0 "$run_pid" || fail "the refused copy disturbed the first"

# The hang-up, to run.sh alone.
kill -HUP "$run_pid"
for _ in $(seq 300); do
  alive=()
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
  [ "${#alive[@]}" -eq 0 ] && break
  sleep 0.2
done
[ "${#alive[@]}" -eq 0 ] || fail "still running 60 s after SIGHUP: ${alive[*]} of ${entries[*]}"
if (exec 3<>"/dev/tcp/127.0.0.1/$tcp") 2>/dev/null; then fail "the TCP terminal's port $tcp still answers"; fi
[ ! -f "$pid_file" ] || fail "$pid_file left behind"

# A program an earlier copy left running (as a hang-up did before) keeps the next copy out too.
bash -c 'exec -a Brandel sleep 300' &
orphan=$!
started+=("$orphan")
mkdir -p "$root/tmp"
printf 'run.sh 999999999\nBrandel %s\n' "$orphan" > "$pid_file"
expect_refusal Brandel "$orphan" "$work/out3.log"
echo "PASS"
