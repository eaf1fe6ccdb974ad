#!/usr/bin/env bash
# Where Brandel's CPU goes on the live path: live-path.py's streaming run (the module replaying the
# 42-s log at 20 epochs a second, two TCP terminals streaming PV, GGA and RTCM 3) with Brandel
# recorded by perf, then perf report of its samples by function, self time first.
# It needs the release build that run.sh makes (cmake --preset release && cmake --build --preset
# release): its programs keep their symbol tables and .eh_frame, from which perf unwinds the call
# graphs (--call-graph dwarf); no debug build is needed. The commands it runs:
#   scripts/bench/live-path.py --build BUILD --seconds SECONDS --perf FILE
#     (which runs: perf record -F 2000 --call-graph dwarf,16384 -p <Brandel> -o FILE -- sleep SECONDS)
#   perf report -i FILE --stdio --no-children -g none --sort sym --percent-limit 1
# and then, for each of the THREADS busiest threads (default 3), its own top ten:
#   perf report -i FILE --stdio --no-children -g none --sort pid   (threads, as TID:name)
#   perf report -i FILE --stdio --no-children -g none --tid TID --sort sym
# and perf report -i FILE --children --sort sym shows the inclusive shares afterwards. perf needs
# /proc/sys/kernel/perf_event_paranoid at 2 or lower for a process of one's own (root: any).
#   scripts/bench/live-profile.sh [BUILD_DIR] [SECONDS] [FILE] [THREADS]   (default build/release, 30, a temporary file, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$here/build/release}")
seconds=${2:-30}
file=${3:-}
threads=${4:-3}
command -v perf > /dev/null || { echo "live-profile.sh: perf is not installed (linux-perf)" >&2; exit 1; }
[ -x "$build/AppFw/Brandel" ] || { echo "live-profile.sh: no $build/AppFw/Brandel (build the release preset)" >&2; exit 1; }
if [ -z "$file" ]; then
  file=$(mktemp --tmpdir live-profile.XXXXXX.data)
  trap 'rm -f "$file" "$file.old"' EXIT
fi
"$here/scripts/bench/live-path.py" --build "$build" --seconds "$seconds" --perf "$file"
# The first N lines, the rest read to its end: head would leave perf and grep writing into a
# closed pipe, which pipefail turns into the script's end.
first() { sed -n "1,${1}p"; }
[ -s "$file" ] || { echo "live-profile.sh: perf recorded nothing into $file" >&2; exit 1; }
echo "live-profile: Brandel's samples by function (self time), at least 1 %:"
perf report -i "$file" --stdio --no-children -g none --sort sym --percent-limit 1 2> /dev/null |
  grep -v '^#' | grep -v '^$' | grep -E '^ +[0-9.]+%' | first 40
# Threads by their share of the samples (pid:tid and name), then each busy one's own functions.
echo "live-profile: the $threads busiest threads, each with its ten busiest functions (self time, share of all samples):"
perf report -i "$file" --stdio --no-children -g none --sort pid 2> /dev/null |
  grep -E '^ +[0-9.]+%' | first "$threads" |
  while read -r share thread; do
    echo "thread $thread: $share"
    perf report -i "$file" --stdio --no-children -g none --tid "${thread%%:*}" --sort sym 2> /dev/null |
      grep -E '^ +[0-9.]+%' | first 10
  done
