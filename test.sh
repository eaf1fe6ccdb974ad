#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (sanitizers on) and runs the test suite.
# Arguments go to ctest (for example -R <pattern>); then the tree is built whole and ctest runs once.
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)

./scripts/install-deps.sh

export CCACHE_BASEDIR="$here"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Real recorded data lives beside the project; tests find it through this variable.
export ZEK_SHARED_DATA="${ZEK_SHARED_DATA:-$(cd "$here/.." && pwd)/shared/data}"
# The scripts run Debian's python3, the one with the packages install-deps.sh installs. A version
# manager's shim found first on PATH (pyenv's) runs a shell script of its own at every start, about
# a tenth of a second of CPU, and the suite starts python thousands of times.
if [ -x /usr/bin/python3 ] && [ "$(command -v python3)" != /usr/bin/python3 ]; then
  mkdir -p "$here/build/python"
  ln -sfn /usr/bin/python3 "$here/build/python/python3"
  export PATH="$here/build/python:$PATH"
fi

jobs=$(nproc)
# Most process tests wait on real time (time-outs, back-offs, replay pace): twice as many as there
# are cores keep the cores busy, a few more than that only add load. On a small machine the
# waiting tests leave the cores idle at that count (two cores were idle a third of the time with
# twelve at once): at least sixteen run at once.
test_jobs=$((2 * jobs < jobs + 4 ? 2 * jobs : jobs + 4))
test_jobs=$((test_jobs < 16 ? 16 : test_jobs))
cmake --preset debug
# Where the time goes on a long run (scripts/build-time.sh reads these lines).
export ZEK_TEST_SH_START=$(($(date +%s) - SECONDS))
mark() { echo "test.sh: $1 at +$(($(date +%s) - ZEK_TEST_SH_START)) s"; }
mark "configured"

if [ $# -gt 0 ]; then
  cmake --build --preset debug -j "$jobs"
  exec ctest --preset debug -j "$test_jobs" "$@"
fi

# The whole suite. The long real-time replays spend minutes waiting on the replay's pace, so they
# start as soon as their programs are built and run while the rest of the tree builds; the build
# runs niced, so it only takes the time the replays leave. Tests that must run alone go first,
# beside the niced build, then the replays: so the main tests can start at the build's end beside
# the replays still running, never beside those alone (those wait for the end when the build
# ends first). The replays keep their own ctest folder (its logs and timings), as two ctest runs
# at once in one folder would write the same files.
build=build/debug
long_dir="$build/long-tests"
mkdir -p "$long_dir"
printf 'subdirs("%s")\n' "$here/$build" >"$long_dir/CTestTestfile.cmake"
ctest_args=(--output-on-failure --no-tests=error --timeout 600)

cmake --build --preset debug -j "$jobs" --target zek_long_tests
mark "replay programs built"
# Both ctest runs list the tree's tests at their start, and a test program newer than its list is
# listed again, its list file rewritten: two runs doing that at once write one file together. List
# once here, so the replays' run starts on lists that are up to date.
ctest --test-dir "$long_dir" -N >/dev/null
# The lock keeps the tests that run alone and the main tests apart (whoever takes it first), and
# the listings of the two ctest runs.
serial_lock="$long_dir/serial.lock"
main_started="$long_dir/main-tests-started"
serial_done="$long_dir/serial-tests-done"
rm -f "$main_started" "$serial_done"
serial_then_replays() {
  local failed=0
  exec 9>"$serial_lock"
  flock 9
  if [ ! -e "$main_started" ]; then
    ctest --test-dir "$long_dir" "${ctest_args[@]}" -L serial || failed=1
    touch "$serial_done"
    mark "serial tests done beside the build"
  fi
  # Under the lock, as every listing: what the build made since is listed before the main tests
  # may start theirs.
  ctest --test-dir "$long_dir" -N >/dev/null
  exec 9>&-
  ctest --test-dir "$long_dir" "${ctest_args[@]}" -L long -j "$test_jobs" || failed=1
  mark "replays done"
  return $failed
}
export -f mark serial_then_replays
export long_dir test_jobs serial_lock main_started serial_done
export ZEK_CTEST_ARGS="${ctest_args[*]}"
# In a group of its own, so that an early end (a failed build, Ctrl-C) stops the replays with it.
setsid bash -c 'ctest_args=($ZEK_CTEST_ARGS); serial_then_replays' &
long_pid=$!
trap 'kill -TERM -- "-$long_pid" 2>/dev/null || true' EXIT
status=0
nice -n 19 cmake --build --preset debug -j "$jobs" --target zek_suite
mark "build done"
# Waits while the tests that run alone are under way, then keeps them from starting.
exec 9>"$serial_lock"
flock 9
touch "$main_started"
# The programs the build made since the last listing are listed here, under the lock, not by the
# main run's start beside the replays' start.
ctest --test-dir "$build" -N >/dev/null
exec 9>&-
# The benchmarks are only compiled here (so that they do not rot): that runs beside the main tests,
# niced like the build beside the replays, in the time the waiting tests leave.
bench_log="$build/benchmarks-build.log"
setsid nice -n 19 cmake --build --preset debug -j "$jobs" >"$bench_log" 2>&1 &
bench_pid=$!
trap 'kill -TERM -- "-$long_pid" "-$bench_pid" 2>/dev/null || true' EXIT
ctest --preset debug -j "$test_jobs" -LE 'long|serial' || status=1
mark "main tests done"
if ! wait "$bench_pid"; then
  tail -n 60 "$bench_log"
  echo "test.sh: the benchmarks did not build (whole output in $bench_log)" >&2
  status=1
fi
mark "benchmarks built"
wait "$long_pid" || status=1
if [ ! -e "$serial_done" ]; then
  ctest --test-dir "$long_dir" "${ctest_args[@]}" -L serial || status=1
fi
mark "serial tests done"
exit $status
