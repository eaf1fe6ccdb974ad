#!/usr/bin/env bash
# Long libFuzzer runs of every parser of outside input: builds the fuzz preset (clang,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each target for SECONDS on its seed
# corpus, JOBS targets at a time. Corpora, logs and any crash inputs go to build/fuzz/runs.
#   scripts/fuzz.sh SECONDS [JOBS] [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
seconds=${1:?seconds per target}
jobs=${2:-2}
shift $(( $# >= 2 ? 2 : 1 ))
export CCACHE_BASEDIR="$here"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-4}"
runs="$here/build/fuzz/runs"
mkdir -p "$runs"

run_one() {
  local name=$1 bin=$2 list=$3 seeds=$4
  local corpus="$runs/corpus-$name"
  # shellcheck disable=SC2086
  [ -d "$corpus" ] || "$here/scripts/fuzz-seeds.sh" "$list" "$corpus" $seeds
  if ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$runs/$name-" -print_final_stats=1 "$corpus" > "$runs/$name.log" 2>&1; then
    echo "$name: clean, $(grep -ao 'stat::number_of_executed_units: [0-9]*' "$runs/$name.log" | awk '{print $2}') runs," \
      "$(grep -aoE 'cov: [0-9]+ ft: [0-9]+' "$runs/$name.log" | tail -1)"
  else
    echo "$name: FAILED (see $runs/$name.log)"
    return 1
  fi
}

status=0
pids=()
while IFS='|' read -r name bin list seeds; do
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  run_one "$name" "$bin" "$list" "$seeds" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done < build/fuzz/fuzz-targets.txt
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
