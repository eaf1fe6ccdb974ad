#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (sanitizers on) and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)

./scripts/install-deps.sh

export CCACHE_BASEDIR="$here"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Real recorded data lives beside the project; tests find it through this variable.
export ZEK_SHARED_DATA="${ZEK_SHARED_DATA:-$(cd "$here/.." && pwd)/shared/data}"

jobs=$(nproc)
# Most process tests wait on real time (time-outs, back-offs, replay pace): twice as many as there
# are cores keep the cores busy, a few more than that only add load. On a small machine the
# waiting tests leave the cores idle at that count, so at least eight run at once.
test_jobs=$((2 * jobs < jobs + 4 ? 2 * jobs : jobs + 4))
test_jobs=$((test_jobs < 8 ? 8 : test_jobs))
cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$test_jobs" "$@"
