#!/usr/bin/env bash
# Benchmark of the directory tree: time to expand a folder of 20,000
# subfolders, and to open a path five levels deep (1,000 folders a level).
#   bench/tree_bench.sh [WORK_FOLDER] [SUBFOLDERS]
# Builds the controls library through the shared build lock, then a small
# driver; the folders are made once in WORK_FOLDER and kept for later runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELVANE_BUILD_DIR:-$here/build-controls}"
work="${1:-$(mktemp -d /tmp/zelvane-treebench-XXXXXX)}"
count="${2:-20000}"
mkdir -p "$work"
[ -f "$build/CMakeCache.txt" ] || flock /tmp/zelvane-build.lock cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
flock /tmp/zelvane-build.lock cmake --build "$build" -j2 --target zelvane_controls >/dev/null
flock /tmp/zelvane-build.lock g++ -std=c++20 -O2 -fPIC -I"$here/src" $(pkg-config --cflags Qt6Widgets) \
  "$here/bench/tree_bench.cpp" -o "$work/tree_bench" \
  "$build/src/controls/libzelvane_controls.a" "$build/src/core/libzelvane_core.a" $(pkg-config --libs Qt6Widgets)
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$work/tree_bench" "$work" "$count"
