#!/usr/bin/env bash
# Benchmark of the restore window: heap held per entry listed, and given back
# on closing; time to index and to search; with WORK_FOLDER, the same window
# opened on a real archive of ENTRIES entries (written there once, by Python's
# zipfile, and kept for later runs).
#   bench/restorewindow_bench.sh [ENTRIES [WORK_FOLDER]]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-1000000}"
ZELVANE_TARGETS="restorewindow_bench" "$here/scripts/build"
args=("$count")
if [ -n "${2:-}" ]; then
  mkdir -p "$2"
  if [ ! -f "$2/Bench01.zip" ]; then
    python3 - "$2/Bench01.zip" "$count" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_STORED) as z:
    for i in range(count):
        info = zipfile.ZipInfo("home/anne/Documents/dossier-%d/fichier-%d%s" % (i // 1000, i % 1000, ".jpg" if i % 7 == 0 else ".txt"),
                               (2026, 12, 15, 23, 30, 12))
        z.writestr(info, b"x")
import os
os.replace(path + ".part", path)
PY
  fi
  args+=("$2")
fi
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "${ZELVANE_BUILD_DIR:-$here/build}/restorewindow_bench" "${args[@]}"
