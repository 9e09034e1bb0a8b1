#!/usr/bin/env bash
# Benchmark of the restore window: heap held per entry listed, and given back
# on closing; time to index and to search.
#   bench/restorewindow_bench.sh [ENTRIES]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELVANE_TARGETS="restorewindow_bench" "$here/scripts/build"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "${ZELVANE_BUILD_DIR:-$here/build}/restorewindow_bench" "${1:-1000000}"
