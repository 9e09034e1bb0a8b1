#!/usr/bin/env bash
# Benchmark of the file list: listing a folder of 10,000 files of 20 types in
# the report view, sorted, and how many icons it fetches.
#   bench/filelist_bench.sh [WORK_FOLDER] [FILES]
# Builds the file list library through the shared build lock, then a small
# driver; the files are made once in WORK_FOLDER and kept for later runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELVANE_BUILD_DIR:-$here/build-adding}"
work="${1:-$(mktemp -d /tmp/zelvane-filelistbench-XXXXXX)}"
count="${2:-10000}"
mkdir -p "$work"
[ -f "$build/CMakeCache.txt" ] || flock /tmp/zelvane-build.lock cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
flock /tmp/zelvane-build.lock cmake --build "$build" -j2 --target zelvane_filelist >/dev/null
flock /tmp/zelvane-build.lock g++ -std=c++20 -O2 -fPIC -I"$here/src" -I"$build/src/controls/zelvane_filelist_autogen/include" \
  $(pkg-config --cflags Qt6Widgets) "$here/bench/filelist_bench.cpp" -o "$work/filelist_bench" \
  "$build/src/controls/libzelvane_filelist.a" "$build/src/controls/libzelvane_controls.a" \
  "$build/src/platform/libzelvane_platform.a" "$build/src/platform/libzelvane_platform_base.a" \
  "$build/src/core/libzelvane_core.a" $(pkg-config --libs Qt6Widgets)
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$work/filelist_bench" "$work" "$count"
