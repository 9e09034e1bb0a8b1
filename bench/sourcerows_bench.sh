#!/usr/bin/env bash
# Benchmark of the editor's source list: the time to append file rows without
# extension (10,000 by default) and the images they need, then the removal of
# as many selected rows. Runs with a temporary HOME (the editor reads settings).
#   bench/sourcerows_bench.sh [ROWS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELVANE_TARGETS="sourcerows_bench" "$here/scripts/build"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "${ZELVANE_BUILD_DIR:-$here/build}/sourcerows_bench" "${1:-10000}"
