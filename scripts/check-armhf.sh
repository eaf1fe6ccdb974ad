#!/usr/bin/env bash
# Builds the tree for the 32-bit ARM board (armhf preset) and runs its tests under qemu-user.
#
#   scripts/check-armhf.sh              the whole suite
#   scripts/check-armhf.sh --libraries  the pure libraries and their tests only (SBF, RTCM and
#                                       corrections, TOLK parser, RTK engine, ephemeris, PPP, time)
#   any further argument goes to ctest (for example -R <pattern>)
# ARMHF_BUILD_JOBS sets the build's parallel jobs (default: the number of cores), ARMHF_TEST_JOBS
# the tests' (default: two more than the cores).
#
# Tests that start our own programs need the kernel to hand armhf executables to qemu (binfmt_misc):
# as root the script registers qemu-arm for its run and removes the registration afterwards; where it
# cannot, those tests (label needs-exec-emulation) are skipped. Tests labelled not-under-qemu cannot
# pass under the emulator at all (a program that reads its own /proc/<pid>/exe or cmdline sees qemu;
# posix_spawn does not report a failed exec under it): they are skipped and listed.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

scope=all
if [ "${1:-}" = "--libraries" ]; then
  scope=libraries
  shift
fi
start=$(date +%s)

./scripts/install-deps.sh
./scripts/install-deps-armhf.sh

export CCACHE_BASEDIR="$here"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export ZEK_SHARED_DATA="${ZEK_SHARED_DATA:-$(cd "$here/.." && pwd)/shared/data}"
jobs=$(nproc)
# A shared machine may need fewer compilers at once than it has cores (memory).
build_jobs="${ARMHF_BUILD_JOBS:-$jobs}"

cmake --preset armhf >/dev/null
if [ "$scope" = libraries ]; then
  cmake --build --preset armhf -j "$build_jobs" --target zek_library_tests
else
  cmake --build --preset armhf -j "$build_jobs"
fi
built=$(find build/armhf -type f -executable -newer build/armhf/CMakeCache.txt ! -name '*.so*' \
  ! -path '*/CMakeFiles/*' | wc -l)

# binfmt for the run, when the machine lets us.
binfmt=/proc/sys/fs/binfmt_misc
registered=""
qemu=$(command -v qemu-arm-static || command -v qemu-arm)
cleanup() {
  if [ -n "$registered" ] && [ -e "$binfmt/zek-qemu-arm" ]; then
    echo -1 >"$binfmt/zek-qemu-arm" || true
  fi
}
trap cleanup EXIT
exec_ok=no
probe=build/armhf/zek-binfmt-probe
printf 'int main(void){return 0;}\n' | arm-linux-gnueabihf-gcc -x c - -o "$probe" 2>/dev/null || true
if [ -x "$probe" ] && "$probe" 2>/dev/null; then
  exec_ok=yes
elif [ "$(id -u)" -eq 0 ]; then
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  if [ -w "$binfmt/register" ]; then
    # ARM 32-bit little-endian ELF executables; F opens qemu now, so it works in any mount namespace.
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    if echo ":zek-qemu-arm:M::$magic:$mask:$qemu:F" >"$binfmt/register" 2>/dev/null; then
      registered=yes
      "$probe" 2>/dev/null && exec_ok=yes
    fi
  fi
fi

exclude="not-under-qemu"
if [ "$exec_ok" != yes ]; then
  echo "check-armhf: armhf programs cannot be started here (no binfmt_misc for qemu-arm):" \
    "the tests that start our own programs (label needs-exec-emulation) are skipped"
  exclude="$exclude|needs-exec-emulation"
fi
echo "check-armhf: skipped, since they cannot pass under qemu-user:"
ctest --test-dir build/armhf -N -L not-under-qemu 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: /  /p'

select=()
[ "$scope" = libraries ] && select=(-L library)
test_jobs="${ARMHF_TEST_JOBS:-$((jobs + 2))}"
status=0
ctest --preset armhf -j "$test_jobs" "${select[@]}" -LE "$exclude" "$@" \
  >build/armhf/check-armhf.log 2>&1 || status=$?
tail -n 40 build/armhf/check-armhf.log | sed -n '/tests passed\|tests failed\|The following tests\|^\s*[0-9]* - /p'
summary=$(grep -E '[0-9]+% tests passed' build/armhf/check-armhf.log || echo "no test summary (see build/armhf/check-armhf.log)")
echo "check-armhf: scope $scope; $built programs built; $summary; $(( $(date +%s) - start )) s"
exit "$status"
