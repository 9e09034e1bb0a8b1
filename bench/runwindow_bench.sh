#!/usr/bin/env bash
# Benchmark of the run window: the time to show a burst of engine warnings.
#   bench/runwindow_bench.sh [WARNINGS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELVANE_TARGETS="runwindow_bench" "$here/scripts/build"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "${ZELVANE_BUILD_DIR:-$here/build}/runwindow_bench" "${1:-10000}"
