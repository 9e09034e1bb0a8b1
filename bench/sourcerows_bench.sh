#!/usr/bin/env bash
# Benchmark of the editor's source list: the time to append file rows without
# extension (10,000 by default) and the images they need.
#   bench/sourcerows_bench.sh [ROWS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELVANE_TARGETS="sourcerows_bench" "$here/scripts/build"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "${ZELVANE_BUILD_DIR:-$here/build}/sourcerows_bench" "${1:-10000}"
