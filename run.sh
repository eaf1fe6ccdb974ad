#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts the receiver in a scratch root
# folder. Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)

./scripts/install-deps.sh

export CCACHE_BASEDIR="$here"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake --preset release
cmake --build --preset release -j "$(nproc)"

root="${ZEK_RUN_ROOT:-$here/scratch/root}"
./scripts/make-root.sh "$root" --no-module
export ZEK_ROOT="$root"
config="$root/home/root/config"

pids=()
stop_all() {
  trap - INT TERM
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  echo "run.sh: stopped"
  exit 0
}
trap stop_all INT TERM

echo "run.sh: root folder $root"
build/release/AppFw/Brandel \
  --config "$config/AppFwConfig.xml" \
  --tolkConfig "$config/TolkConfig.xml" \
  --tolkPersistConfig "$config/TolkPersistConfig.xml" &
pids+=($!)

cat <<MSG

run.sh: Brandel is running (pid ${pids[0]}), configuration in $config.
run.sh: Press Ctrl-C to stop it.

MSG
wait "${pids[0]}" || true
echo "run.sh: Brandel ended"
