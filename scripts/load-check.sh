#!/usr/bin/env bash
# Runs the test suite with every core kept busy: 2 x nproc spinning processes beside ctest, so
# that a test which holds only on an idle machine fails here.
#   scripts/load-check.sh [PRESET] [ctest options...]
# PRESET defaults to debug; the build must exist. Each spinner ends by itself after
# ZEK_LOAD_SECONDS (default 3 hours), so none outlives a killed script; the script stops them all
# when the suite ends. ctest runs with -j nproc unless the options give -j.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=debug
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  preset=$1
  shift
fi
cores=$(nproc)
limit=${ZEK_LOAD_SECONDS:-10800}
case "$limit" in '' | *[!0-9]*) echo "load-check.sh: ZEK_LOAD_SECONDS takes a number" >&2; exit 2 ;; esac

. "$here/scripts/spinners.sh"
trap stop_load EXIT
trap 'exit 130' INT TERM

for _ in $(seq $((2 * cores))); do
  start_spinner "$limit"
done
echo "load-check.sh: ${#spinners[@]} spinners on $cores cores, the suite with preset $preset"

jobs=(-j "$cores")
for option in "$@"; do
  case "$option" in -j* | --parallel*) jobs=() ;; esac
done
status=0
(cd "$here" && ctest --preset "$preset" "${jobs[@]}" --output-on-failure "$@") || status=$?
stop_load
echo "load-check.sh: ctest ended with status $status"
exit "$status"
