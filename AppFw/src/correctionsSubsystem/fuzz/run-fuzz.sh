#!/usr/bin/env bash
# Builds the correction decoders' libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds, seeded from the real
# streams of the shared data folder. Nothing is written outside the output folder.
#   run-fuzz.sh SECONDS [OUTDIR]      (FUZZ_TARGETS="rtcm3 rtcm2" picks targets)
set -euo pipefail

seconds=${1:?seconds per target}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)   # AppFw/src
out=${2:-$(mktemp -d)}
data=${ZEK_SHARED_DATA:-$src/../../../shared/data}
cxx=${FUZZ_CXX:-clang++}
mkdir -p "$out"

common=(
  "$src/correctionsSubsystem/DecoderUtils.cpp" "$src/correctionsSubsystem/NavDecoder.cpp"
  "$src/ephemeris/Crc24q.cpp" "$src/util/BitFields.cpp"
)
rtcm3=("$src"/correctionsSubsystem/rtcm3/R*.cpp "$here/FuzzSupport.cpp")
rtcm2=("$src"/correctionsSubsystem/rtcm2/*.cpp)
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$src"
       -I"$src/../../rtkenglib/engine")

declare -A targets=(
  [rtcm3]="$here/FuzzRtcm3.cpp ${rtcm3[*]}"
  [rtcm2]="$here/FuzzRtcm2.cpp ${rtcm2[*]}"
)
targets[velcor]="$here/FuzzVelcor.cpp $here/FuzzVelcorSupport.cpp $src/correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.cpp
  $src/correctionsSubsystem/rtcm3/CoordinateTransformationMsg.cpp"
libs=(-lPocoFoundation -lfmt)

seed() {
  local name=$1 corpus=$2
  mkdir -p "$corpus"
  [ -d "$data" ] || return 0
  case $name in
    rtcm2) files=("$data"/rtcm2/*.rtcm2 "$data"/ntrip/ntrip_v1-request-response_rtcm2.log) ;;
    *) files=("$data"/rtcm3/*.rtcm3 "$data"/rtcm3-ssr/*.rtcm3) ;;
  esac
  local i=0
  for f in "${files[@]}"; do
    # Pieces of at most 4 KiB, with the stream-mode selector in front.
    split -b 4096 -d -a 4 "$f" "$corpus/piece$i-"
    for p in "$corpus/piece$i-"*; do printf '\001' | cat - "$p" > "$p.seed" && rm "$p"; done
    i=$((i + 1))
  done
}

status=0
for name in ${FUZZ_TARGETS:-${!targets[@]}}; do
  bin="$out/fuzz-$name"
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" ${targets[$name]} "${common[@]}" "${libs[@]}" -o "$bin"
  corpus="$out/corpus-$name"
  seed "$name" "$corpus"
  echo "== $name: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$out/$name-" -print_final_stats=1 "$corpus" > "$out/$name.log" 2>&1; then
    echo "FAILED: $name (see $out/$name.log)"
    tail -40 "$out/$name.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$out/$name.log" | tail -2
  fi
done
exit $status
