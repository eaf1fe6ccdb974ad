#!/usr/bin/env bash
# Times the rebuild after a one-file edit in a built tree: for each file, its time stamp is moved on
# (the compiler cache is bypassed, as for a real edit) and the debug preset is built again, pinned
# to a few cores. Prints the wall time, the number of compiles and links, and the slowest steps.
#   scripts/edit-time.sh [--cores LIST] [--preset NAME] FILE...
# Build the preset whole first (./test.sh, or cmake --build --preset debug).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores=0,1
preset=debug
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    -h | --help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "edit-time.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
[ ${#files[@]} -gt 0 ] || { echo "edit-time.sh: name at least one source file (see --help)" >&2; exit 2; }
build="$here/build/$preset"
[ -f "$build/build.ninja" ] || { echo "edit-time.sh: no built tree in $build" >&2; exit 2; }
cd "$here"
jobs=$(taskset -c "$cores" nproc)
# Anything left to build from before would be counted with the edit.
taskset -c "$cores" cmake --build --preset "$preset" -j "$jobs" > /dev/null
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "edit-time.sh: no file $f" >&2; exit 2; }
  lines=$(wc -l < "$build/.ninja_log")
  touch "$f"
  start=$(date +%s.%N)
  CCACHE_DISABLE=1 taskset -c "$cores" cmake --build --preset "$preset" -j "$jobs" > /dev/null
  end=$(date +%s.%N)
  tail -n +"$((lines + 1))" "$build/.ninja_log" | python3 -c '
import sys
wall, name = float(sys.argv[2]) - float(sys.argv[1]), sys.argv[3]
steps = []
for line in sys.stdin:
    if line.startswith("#"):
        continue
    s, e, _, out = line.rstrip("\n").split("\t")[:4]
    steps.append(((int(e) - int(s)) / 1000, out))
objs = [x for x in steps if x[1].endswith(".o")]
links = [x for x in steps if not x[1].endswith(".o")]
print(f"{name}: {wall:.1f} s wall, {len(objs)} compiles ({sum(x[0] for x in objs):.1f} s), "
      f"{len(links)} other steps ({sum(x[0] for x in links):.1f} s)")
for d, out in sorted(steps, reverse=True)[:5]:
    print(f"  {d:6.1f} s  {out}")
' "$start" "$end" "$f"
done
