#!/usr/bin/env bash
# Benchmark of the default exclusions: a home-like tree whose ~/.cache holds
# THUMBNAILS thumbnails (100,000 by default, 2 to 12 KiB of random bytes
# each, as PNG files are) beside a few hundred documents; the first run's time
# and archive size with caches and trash left out (the default) and taken
# (--take-caches). Each run starts without files cache or earlier archive.
#   bench/exclusions_bench.sh [THUMBNAILS]
# Measured here (January 2027, 100,000 thumbnails of 682.6 MiB): left out
# 0.18 s and 0.1 MiB (402 entries), taken 2.29 s and 712.0 MiB (100,429 entries).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELVANE_TARGETS="zelvane-run" "$here/scripts/build"
runner="${ZELVANE_BUILD_DIR:-$here/build}/zelvane-run"
thumbnails="${1:-100000}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
home="$work/home"
export HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$home/.cache"
export XDG_DATA_HOME="$home/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$home/Documents" "$home/.cache/thumbnails/normal" "$home/.local/share/Trash/files"
python3 - "$home" "$thumbnails" <<'PY'
import os, random, sys
home, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(35)
for i in range(count):
    with open(f"{home}/.cache/thumbnails/normal/{i:032x}.png", "wb") as f:
        f.write(rng.randbytes(rng.randint(2048, 12288)))
words = b"sauvegarde archive dossier fichier document rapport lettre facture "
for i in range(400):
    with open(f"{home}/Documents/doc{i}.txt", "wb") as f:
        f.write(words * rng.randint(50, 500))
for i in range(20):
    with open(f"{home}/.local/share/Trash/files/old{i}.bin", "wb") as f:
        f.write(rng.randbytes(64 * 1024))
PY
printf 'Set de sauvegarde Zelvane\r\n2.0.0\r\n%s\r\n1\r\n3\r\n0\r\n0\r\nA%s/*.*\r\n' "$work/dest" "$home" \
  >"$work/Maison.zlv"

run() {
  rm -rf "$work/dest" "$home/.cache/zelvane" "$XDG_STATE_HOME"
  mkdir -p "$work/dest"
  sync
  local start end
  start=$(date +%s.%N)
  "$runner" "$work/Maison.zlv" </dev/null >"$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
  end=$(date +%s.%N)
  local archive="$work/dest/Maison01.zip"
  local entries
  entries=$(python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' "$archive")
  printf '%-28s first run %6.2f s, archive %8.1f MiB, %7d entries\n' "$1" "$(echo "$end - $start" | bc)" \
    "$(echo "scale=1; $(stat -c %s "$archive") / 1048576" | bc)" "$entries"
}

"$runner" --exclude "$work/Maison.zlv" --leave-caches >/dev/null
run "caches and trash left out:"
grep -h "n'ont pas été sauvegardés" "$work/run.log" | cut -c1-160 || true
"$runner" --exclude "$work/Maison.zlv" --take-caches >/dev/null
run "caches and trash taken:"
