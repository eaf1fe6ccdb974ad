#!/usr/bin/env bash
# Times a cold ./test.sh the way a contributor with a small machine meets it: a fresh clone in a
# scratch folder, an empty compiler cache, the whole run pinned to a few cores. Prints the total,
# the build and test parts, and the ten slowest compiles, links and tests.
#   scripts/build-time.sh [--cores LIST] [--rev REV] [--dir DIR] [--keep]
# --cores: the CPUs to pin to (taskset list, default 0,1); --rev: what to clone (default HEAD);
# --dir: the scratch folder (default a new one under $TMPDIR, else /tmp); --keep: leave the clone and its build.
# The shared data folder beside the project is passed on, so the real-data tests run as in CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores=0,1
rev=HEAD
dir=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-time.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
command -v taskset > /dev/null || { echo "build-time.sh: taskset (util-linux) is missing" >&2; exit 2; }
commit=$(git -C "$here" rev-parse --verify "$rev^{commit}") || { echo "build-time.sh: no commit $rev" >&2; exit 2; }
[ -n "$dir" ] || dir=$(mktemp -d --tmpdir build-time.XXXXXX)
mkdir -p "$dir"
clone="$dir/clone"
[ ! -e "$clone" ] || { echo "build-time.sh: $clone exists; give another --dir" >&2; exit 2; }
cleanup() { [ "$keep" = 1 ] || rm -rf "$clone" "$dir/ccache"; }
trap cleanup EXIT

git clone -q --no-local "$here" "$clone"
git -C "$clone" checkout -q "$commit"
# The clone sits where CI's does relative to the shared data: beside it.
shared="${ZEK_SHARED_DATA:-$(cd "$here/.." && pwd)/shared/data}"
export ZEK_SHARED_DATA="$shared"
export CCACHE_DIR="$dir/ccache"
log="$dir/test.log"
echo "build-time.sh: $commit in $clone, cores $cores, empty cache $CCACHE_DIR; output in $log"

start=$(date +%s.%N)
status=0
(cd "$clone" && taskset -c "$cores" ./test.sh) > "$log" 2>&1 || status=$?
end=$(date +%s.%N)

python3 - "$clone/build/debug" "$log" "$start" "$end" "$status" "$cores" << 'EOF'
import os, re, sys
build, log, start, end, status, cores = sys.argv[1:]
start, end = float(start), float(end)

def ninja_entries(path):
    # One invocation after another; each restarts its clock, so only durations are compared. The
    # last entry of an output wins (a target built twice keeps its final time).
    out = {}
    try:
        with open(path) as f:
            for line in f:
                if line.startswith('#'):
                    continue
                parts = line.rstrip('\n').split('\t')
                if len(parts) >= 4:
                    out[parts[3]] = (int(parts[1]) - int(parts[0])) / 1000.0
    except FileNotFoundError:
        pass
    return out

entries = ninja_entries(os.path.join(build, '.ninja_log'))
compiles = sorted(((t, o) for o, t in entries.items() if o.endswith('.o') or o.endswith('.pch') or o.endswith('.gch')), reverse=True)
links = sorted(((t, o) for o, t in entries.items() if not (o.endswith('.o') or o.endswith('.pch') or o.endswith('.gch'))), reverse=True)

tests = {}
marks = []
pat = re.compile(r'Test\s+#\d+:\s+(\S+)\s.*?(Passed|\*\*\*\S+|Failed|Not Run)\s+([\d.]+) sec')
with open(log, errors='replace') as f:
    for line in f:
        m = pat.search(line)
        if m:
            tests[m.group(1)] = (float(m.group(3)), m.group(2))
        m = re.match(r'test\.sh: (.+) at \+(\d+) s', line)
        if m:
            marks.append((m.group(1), int(m.group(2))))

def mmss(s):
    return f"{int(s) // 60}m{int(s) % 60:02d}s"

print(f"total {mmss(end - start)} ({end - start:.0f} s), exit status {status}, cores {cores}")
for name, at in marks:
    print(f"  {name}: +{mmss(at)}")
print(f"compile time summed {sum(t for t, _ in compiles):.0f} s over {len(compiles)} units; "
      f"link time summed {sum(t for t, _ in links):.0f} s over {len(links)} outputs")
print("ten slowest compiles:")
for t, o in compiles[:10]:
    print(f"  {t:8.1f} s  {o}")
print("ten slowest links:")
for t, o in links[:10]:
    print(f"  {t:8.1f} s  {o}")
failed = [n for n, (_, r) in tests.items() if r != 'Passed']
print(f"tests: {len(tests)} run, {len(failed)} not passed{': ' + ', '.join(failed[:10]) if failed else ''}")
print("ten slowest tests:")
for n, (t, r) in sorted(tests.items(), key=lambda kv: -kv[1][0])[:10]:
    print(f"  {t:8.1f} s  {n}{'' if r == 'Passed' else '  (' + r + ')'}")
EOF
exit "$status"
