#!/usr/bin/env bash
# The armhf build's results under qemu-user against the native release build's, and the stripped
# sizes of the programs that go to the board. Both builds must exist: build/armhf from
# scripts/check-armhf.sh (which installs the cross compiler, qemu-user-static and the armhf
# libraries), build/release from ./run.sh or cmake --build --preset release.
#   - RTK: appfw_rtkEngine_bench peerRunPair/0, /1, /2 (the mosaic pair on G+E+J and on every system,
#     the GEONET pair): epochs, fixed epochs and the last position of each build, and the distance
#     between the two last positions;
#   - PPP: pppeng_facade_bench BM_RecordedGpsOnly: the last position of each and their distance;
#   - arm-linux-gnueabihf-strip of a copy of Brandel, calder, quor_update and tarrow: stripped and
#     unstripped bytes.
# Under qemu the times are no figure for the board; only the results compare.
#   scripts/bench/armhf-compare.sh [ARMHF_BUILD] [NATIVE_BUILD]   (default build/armhf, build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
armhf=$(realpath -m "${1:-$here/build/armhf}")
native=$(realpath -m "${2:-$here/build/release}")
qemu=$(command -v qemu-arm-static || command -v qemu-arm || true)
[ -n "$qemu" ] || { echo "armhf-compare.sh: no qemu-arm (scripts/install-deps-armhf.sh)" >&2; exit 1; }
command -v arm-linux-gnueabihf-strip > /dev/null ||
  { echo "armhf-compare.sh: no arm-linux-gnueabihf-strip (scripts/install-deps-armhf.sh)" >&2; exit 1; }
export ZEK_SHARED_DATA="${ZEK_SHARED_DATA:-$(cd "$here/.." && pwd)/shared/data}"
[ -d "$ZEK_SHARED_DATA" ] || { echo "armhf-compare.sh: no shared data at $ZEK_SHARED_DATA (set ZEK_SHARED_DATA)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
benches=(
  "AppFw/src/positioningCorrectionSubsystem/appfw_rtkEngine_bench|^peerRunPair/"
  "ppplib/pppeng_facade_bench|^BM_RecordedGpsOnly"
)
for entry in "${benches[@]}"; do
  program=${entry%%|*} filter=${entry#*|}
  name=$(basename "$program")
  for side in native armhf; do
    dir=$native
    [ "$side" = armhf ] && dir=$armhf
    [ -x "$dir/$program" ] || { echo "armhf-compare.sh: $dir/$program is missing (build it)" >&2; exit 1; }
  done
  # The results go to a file of their own: the armhf build keeps its assertions, and with them
  # the IMU library's set-up lines on standard output.
  "$native/$program" --benchmark_filter="$filter" --benchmark_out="$work/$name.native.json" \
    --benchmark_out_format=json > /dev/null 2>&1
  # The build's run path finds the armhf libraries; qemu takes the armhf loader from the host.
  "$qemu" -L / "$armhf/$program" --benchmark_filter="$filter" --benchmark_out="$work/$name.armhf.json" \
    --benchmark_out_format=json > /dev/null 2>&1
done
python3 - "$work" <<'PY'
import json, math, os, sys
work = sys.argv[1]
for name in ("appfw_rtkEngine_bench", "pppeng_facade_bench"):
    runs = {}
    for side in ("native", "armhf"):
        with open(os.path.join(work, f"{name}.{side}.json")) as f:
            runs[side] = {b["name"]: b for b in json.load(f)["benchmarks"]}
    for bench, n in runs["native"].items():
        a = runs["armhf"].get(bench)
        if a is None or n.get("error_occurred") or a.get("error_occurred"):
            print(f"armhf-compare: {bench}: no result on both ({n.get('error_message') or (a or {}).get('error_message', 'missing under qemu')})")
            continue
        key = ("last x", "last y", "last z") if "last x" in n else ("last_x", "last_y", "last_z")
        d = math.dist([n[k] for k in key], [a[k] for k in key])
        extra = ""
        if "epochs" in n:
            extra = f"epochs {n['epochs']:.0f}/{a['epochs']:.0f}, fixed {n['fixed']:.0f}/{a['fixed']:.0f} (native/armhf), "
        print(f"armhf-compare: {bench}: {extra}last position apart by {d:.3g} m")
PY
for program in AppFw/Brandel calder/calder updater/quor_update mcu/tarrow; do
  file="$armhf/$program"
  [ -f "$file" ] || { echo "armhf-compare: $program: not built"; continue; }
  arm-linux-gnueabihf-strip -o "$work/stripped" "$file"
  echo "armhf-compare: $(basename "$program") stripped $(stat -c %s "$work/stripped") bytes ($(stat -c %s "$file") unstripped)"
done
