#!/usr/bin/env bash
# WebSocket answers per second through nginx's /ws of a running ./run.sh (same ZEK_RUN_ROOT and
# ZEK_RUN_WEB_PORT as given to it): logs in (web-login.sh) and runs calder_ws_bench with the
# session cookie.
#   scripts/bench/ws-bench.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$here/build/release}")
. "$here/scripts/bench/web-login.sh"
ZEK_WS_BENCH_PORT=$web_port ZEK_WS_BENCH_COOKIE=$cookie "$build/calder/calder_ws_bench"
