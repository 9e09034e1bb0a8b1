#!/usr/bin/env bash
# Benchmark of the off-site copy: what the upload adds to a run with a WebDAV
# remote (`rclone serve webdav` on loopback), against `rclone copyto` of the
# same archive alone. Goals: at most 0.1 s more for 10 MB, within 10 % for
# 128 MB and 600 MB.
#   bench/offsite_bench.sh [MEGABYTES...]   (10 128 600 by default)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELVANE_TARGETS="zelvane-run" "$here/scripts/build"
runner="${ZELVANE_BUILD_DIR:-$here/build}/zelvane-run"
sizes=("${@:-10}")
[ "$#" -eq 0 ] && sizes=(10 128 600)

work="$(mktemp -d)"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/rclone" "$work/src" "$work/dest" "$work/remote"

rclone serve webdav "$work/remote" --addr 127.0.0.1:0 --user bench --pass bench >"$work/server.log" 2>&1 &
server=$!
until grep -q 'started on' "$work/server.log"; do
  kill -0 "$server" || { cat "$work/server.log"; exit 1; }
  sleep 0.1
done
port="$(grep -o '127.0.0.1:[0-9]*' "$work/server.log" | head -1 | cut -d: -f2)"
printf '[srv]\ntype = webdav\nurl = http://127.0.0.1:%s/\nvendor = other\nuser = bench\npass = %s\n' \
  "$port" "$(rclone obscure bench)" >"$XDG_CONFIG_HOME/rclone/rclone.conf"

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc; }

for size in "${sizes[@]}"; do
  rm -rf "$work/src" "$work/dest" "$work/remote"/* "$XDG_CONFIG_HOME/Zelvane"* "$XDG_CONFIG_HOME/zelvane"*
  mkdir -p "$work/src" "$work/dest"
  head -c "${size}M" /dev/urandom >"$work/src/data.bin"
  # Compression "Aucune": the archive is about the size of the data.
  printf 'Set de sauvegarde Zelvane\r\n2.0.0\r\n%s\r\n3\r\n2\r\n0\r\n0\r\nA%s/*.*\r\n' "$work/dest" "$work/src" \
    >"$work/Bench.zlv"
  "$runner" --remote "$work/Bench.zlv" --none >/dev/null
  plain=$(seconds "$runner" "$work/Bench.zlv")
  "$runner" --remote "$work/Bench.zlv" srv:run --remote-keep 1 >/dev/null
  sleep 1  # the next archive's name is of a later second
  with=$(seconds "$runner" "$work/Bench.zlv")
  archive="$(ls -t "$work/dest"/Bench*.zip | head -1)"
  alone=$(seconds rclone copyto "$archive" "srv:alone/$(basename "$archive")")
  upload=$(echo "$with - $plain" | bc)
  ratio=$(echo "scale=2; $upload / $alone" | bc)
  more=$(echo "$upload - $alone" | bc)
  printf 'offsite upload of %s MiB: run with remote %.2f s - run without %.2f s = %.2f s; rclone copyto alone %.2f s; ratio %s, %.2f s more\n' \
    "$size" "$with" "$plain" "$upload" "$alone" "$ratio" "$more"
done
