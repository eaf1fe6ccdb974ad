#!/usr/bin/env bash
# Makes a fuzz target's seed corpus: one file per line of its seed list (C escapes such as \r\n
# and \x00 are honoured; lines starting with # are comments) and the given real inputs of the
# shared data folder, cut into pieces of at most 4 KiB. Nothing is written outside OUTDIR.
#   fuzz-seeds.sh SEEDLIST OUTDIR [SHARED_DATA_PATH ...]
#   fuzz-seeds.sh --run TARGET SEEDLIST OUTDIR [SHARED_DATA_PATH ...]   (also a short run of TARGET)
set -euo pipefail
target=""
if [ "${1:-}" = --run ]; then target=$2; shift 2; fi
list=${1:?seed list}
out=${2:?output folder}
shift 2
data=${ZEK_SHARED_DATA:-$(cd "$(dirname "$0")/../.." && pwd)/shared/data}

rm -rf "$out"
mkdir -p "$out"
n=0
if [ -f "$list" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in '#'*) continue ;; esac
    printf '%b' "$line" > "$out/seed-$n"
    n=$((n + 1))
  done < "$list"
fi
# A short run needs only the start of each recording.
limit=$([ -n "$target" ] && echo 32768 || echo 1073741824)
for rel in "$@"; do
  for f in "$data"/$rel; do
    if [ -f "$f" ]; then
      head -c "$limit" "$f" | split -b 4096 -d -a 5 - "$out/real-$n-"
      n=$((n + 1))
    elif [ "${CI:-}" = true ]; then
      echo "fuzz-seeds: missing $data/$rel" >&2
      exit 1
    fi
  done
done
if [ -n "$target" ]; then
  exec "$target" -runs="${FUZZ_SMOKE_RUNS:-500}" "$out"
fi
