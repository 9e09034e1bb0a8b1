#!/usr/bin/env bash
# Benchmark of the zip engine against zip and 7z on one reproducible corpus.
#   bench/zip_bench.sh [WORK_FOLDER]
# Holds the shared build lock for its whole run, so that no build runs beside
# the measures. Builds the engine and a small driver, makes a mixed corpus of
# about 250 MB (generated text in many small files, generated binaries, and a
# slice of this machine's /usr/lib), then prints wall time, CPU time, peak
# memory and archive size of each tool, and the engine's ratios against its
# goals: level 9 against "zip -r -9 -q", level 6 against "zip -r -6 -q" and
# "7z a -tzip -mx=5", AES-256 against no encryption and against 7z's AES-256,
# second runs of a set (nothing changed, a tenth of the files changed) against
# the first, one worker against all on a single 1 GiB file, the read-back
# check against runs without it, 100,000 small files (0 to 8 KB in 1,000
# folders) against zip -6 and zip -9 and again unchanged, peak memory and
# cancel latency, then (as root) what bench/kept_bench.sh measures. Ratios
# below 1 mean the engine does better.
set -euo pipefail
exec 9>/tmp/zelvane-build.lock
flock 9
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELVANE_BUILD_DIR:-$here/build-engine}"
work="${1:-$(mktemp -d /tmp/zelvane-bench-XXXXXX)}"
mkdir -p "$work"
for tool in zip 7z /usr/bin/time python3 g++ pkg-config; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/deps --test installs the peers)" >&2; exit 1; }
done

# --- engine, driver and corpus ---------------------------------------------
. "$here/bench/zip_bench_lib.sh"
zb_driver "$here" "$build" "$work"
zb_mixed_corpus "$work"
corpus="$work/corpus"
files=$(find "$corpus" -type f | wc -l)
mb=$(du -sm --apparent-size "$corpus" | cut -f1)
echo "corpus: $files files, $mb MB in $corpus"
sync

# --- runs ----------------------------------------------------------------
# measure NAME ARCHIVE COMMAND...: runs the command from the corpus's parent
# folder $runs times (ZELVANE_BENCH_RUNS, 2 by default) and records the
# fastest as "wall cpu peak_kb size_bytes" in $work/NAME.m, its output in
# $work/NAME.log. This machine's timings vary by several per cent from run to
# run; the best of a few is steadier.
runs="${ZELVANE_BENCH_RUNS:-2}"
measure() {
  local name="$1" archive="$2"; shift 2
  local best="" i
  for i in $(seq "$runs"); do
    rm -f "$archive"
    (cd "$work" && /usr/bin/time -f "%e %U %S %M" -o "$work/$name.t" "$@" >"$work/$name.log.new" 2>&1) || {
      echo "$name failed:"; tail -5 "$work/$name.log.new"; exit 1; }
    read -r wall user sys peak <"$work/$name.t"
    if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" = 1 ]; then
      best=$wall
      echo "$wall $(echo "$user + $sys" | bc -l) $peak $(stat -c %s "$archive")" >"$work/$name.m"
      mv "$work/$name.log.new" "$work/$name.log"
    fi
  done
  rm -f "$work/$name.log.new"
}
export ZELVANE_BENCH_PASSWORD="mot de passe du banc"
measure zip9 "$work/zip9.zip" zip -r -9 -q "$work/zip9.zip" corpus
measure zip6 "$work/zip6.zip" zip -r -6 -q "$work/zip6.zip" corpus
measure 7z5 "$work/7z5.zip" 7z a -tzip -mx=5 "$work/7z5.zip" corpus
measure engine9 "$work/engine9.zip" "$work/zip_bench" "$work/engine9.zip" 9 corpus --quiet
measure engine6 "$work/engine6.zip" "$work/zip_bench" "$work/engine6.zip" 6 corpus --quiet
measure engine6aes "$work/engine6aes.zip" "$work/zip_bench" "$work/engine6aes.zip" 6 corpus --quiet --encrypt
measure engine9aes "$work/engine9aes.zip" "$work/zip_bench" "$work/engine9aes.zip" 9 corpus --quiet --encrypt
# The same runs without the read-back check, to see what it costs.
measure engine9nc "$work/engine9nc.zip" "$work/zip_bench" "$work/engine9nc.zip" 9 corpus --quiet --no-read-back
measure engine6nc "$work/engine6nc.zip" "$work/zip_bench" "$work/engine6nc.zip" 6 corpus --quiet --no-read-back
measure engine6aesnc "$work/engine6aesnc.zip" "$work/zip_bench" "$work/engine6aesnc.zip" 6 corpus --quiet --encrypt --no-read-back
measure libarchive6 "$work/libarchive6.zip" "$work/zip_bench" "$work/libarchive6.zip" 6 corpus --quiet --writer libarchive
measure 7z5aes "$work/7z5aes.zip" 7z a -tzip -mx=5 -mem=AES256 -p"$ZELVANE_BENCH_PASSWORD" "$work/7z5aes.zip" corpus
# Second runs of a set: nothing changed since the first, then a tenth of the
# files (spread through the tree) changed.
measure engine9again "$work/engine9again.zip" "$work/zip_bench" "$work/engine9again.zip" 9 corpus --quiet \
  --previous "$work/engine9.zip"
measure engine6aesagain "$work/engine6aesagain.zip" "$work/zip_bench" "$work/engine6aesagain.zip" 6 corpus --quiet \
  --encrypt --previous "$work/engine6aes.zip"
find "$work/corpus" -type f | sort | awk 'NR % 10 == 0' | while read -r f; do printf '+' >>"$f"; done
measure engine9changed "$work/engine9changed.zip" "$work/zip_bench" "$work/engine9changed.zip" 9 corpus --quiet \
  --previous "$work/engine9.zip"
unzip -tq "$work/engine9changed.zip" >/dev/null || { echo "engine9changed.zip fails unzip -t"; exit 1; }
7z t -p"$ZELVANE_BENCH_PASSWORD" "$work/engine6aesagain.zip" >/dev/null || { echo "engine6aesagain.zip fails 7z t"; exit 1; }
# 100,000 small files: 0 to 8 KB each, in 1,000 folders (10 x 100); slices of
# generated French text with numbers, a tenth of them random bytes.
many="$work/many"
zb_many_corpus "$work"
sync
# zip is given the whole path, so that its entry names are the engine's.
measure zipmany6 "$work/zipmany6.zip" zip -r -6 -q "$work/zipmany6.zip" "$work/many"
measure zipmany9 "$work/zipmany9.zip" zip -r -9 -q "$work/zipmany9.zip" "$work/many"
measure many9 "$work/many9.zip" "$work/zip_bench" "$work/many9.zip" 9 many --quiet
measure many6 "$work/many6.zip" "$work/zip_bench" "$work/many6.zip" 6 many --quiet
measure many6again "$work/many6again.zip" "$work/zip_bench" "$work/many6again.zip" 6 many --quiet --previous "$work/many6.zip"
for z in engine9 engine6; do unzip -tq "$work/$z.zip" >/dev/null || { echo "$z.zip fails unzip -t"; exit 1; }; done
7z t -p"$ZELVANE_BENCH_PASSWORD" "$work/engine6aes.zip" >/dev/null || { echo "engine6aes.zip fails 7z t"; exit 1; }

# A single large compressible file: 1 GiB of the log-like records.
big="$work/big"
if [ ! -f "$big/un-gio.log" ]; then
  mkdir -p "$big"
  for _ in $(seq 16); do cat "$corpus/gros/journal.log"; done >"$big/un-gio.log"
  truncate -s $((1 << 30)) "$big/un-gio.log"
fi
sync
measure big1 "$work/big1.zip" "$work/zip_bench" "$work/big1.zip" 6 big --quiet --workers 1
measure big2 "$work/big2.zip" "$work/zip_bench" "$work/big2.zip" 6 big --quiet
measure big1nc "$work/big1nc.zip" "$work/zip_bench" "$work/big1nc.zip" 6 big --quiet --workers 1 --no-read-back
measure big2nc "$work/big2nc.zip" "$work/zip_bench" "$work/big2nc.zip" 6 big --quiet --no-read-back
rm -f "$work/big1.zip" "$work/big1nc.zip" "$work/big2nc.zip"

row() { read -r w c p s <"$work/$1.m"; printf "%-26s %8.2f %8.2f %9.1f %10.2f\n" "$2" "$w" "$c" "$(echo "$p/1024" | bc -l)" "$(echo "$s/1048576" | bc -l)"; }
ratio() {
  read -r w1 c1 p1 s1 <"$work/$1.m"; read -r w2 c2 p2 s2 <"$work/$2.m"
  printf "%-26s %8.3f %8.2f %9.2f %10.3f   %s\n" "$3" "$(echo "$w1/$w2" | bc -l)" "$(echo "$c1/$c2" | bc -l)" \
    "$(echo "$p1/$p2" | bc -l)" "$(echo "$s1/$s2" | bc -l)" "$4"
}
echo
printf "%-26s %8s %8s %9s %10s\n" "" "wall s" "cpu s" "peak MB" "size MB"
row zip9 "zip -r -9 -q"
row zip6 "zip -r -6 -q"
row 7z5 "7z a -tzip -mx=5"
row engine9 "engine, level 9"
row engine6 "engine, level 6"
row engine9aes "engine, level 9, AES-256"
row engine6aes "engine, level 6, AES-256"
row libarchive6 "libarchive writer, 6"
row big1 "1 GiB file, 1 worker"
row big2 "1 GiB file, all workers"
echo
printf "%-26s %8s %8s %9s %10s   %s\n" "ratio" "wall" "cpu" "peak" "size" "goal"
ratio engine9 zip9 "engine 9 / zip -9" "wall <= 0.30, size <= 0.99"
ratio engine6 zip6 "engine 6 / zip -6" "wall <= 0.30, size <= 1"
ratio engine9again engine9 "9, unchanged: 2nd / 1st" "wall <= 0.125 (8 times faster, check included)"
ratio engine9changed engine9 "9, 10 % changed: 2nd / 1st" "wall <= 0.25 (4 times faster)"
ratio engine6aesagain engine6aes "AES, unchanged: 2nd / 1st" "wall <= 0.1 (10 times faster)"
ratio engine6aes 7z5aes "AES 6 / 7z -mx=5 AES-256" "wall <= 0.45"
ratio many6 zipmany6 "100,000 files / zip -6" "wall <= 0.5, peak <= 1, size <= 1"
ratio many6again many6 "100,000 files: 2nd / 1st" "wall <= 0.2 (5 times faster)"
ratio many9 zipmany9 "100,000 files, 9 / zip -9" "size <= 0.99"
ratio engine6 7z5 "engine 6 / 7z -mx=5" "wall <= 0.5"
ratio engine9aes engine9 "AES-256 / plain, level 9" "(comparison)"
ratio engine6aes engine6 "AES-256 / plain, level 6" "(comparison)"
ratio big1 big2 "1 GiB: 1 worker / all" "wall >= 1.7"
ratio big1nc big2nc "  the same, without check" "(comparison: the check reads one entry on one core)"
ratio engine6 libarchive6 "engine 6 / libarchive 6" "(comparison)"
echo
peak=0
for m in engine9 engine6 engine6aes engine9aes big2 engine9again engine6aesagain engine9changed; do
  read -r w c p s <"$work/$m.m"; [ "$p" -gt "$peak" ] && peak=$p
done
printf "peak memory of the engine runs: %.1f MiB (goal <= 256)\n" "$(echo "$peak/1024" | bc -l)"
for m in many6 many6again; do
  read -r w c p s <"$work/$m.m"
  printf "100,000 files, %-11s %6.2f s, peak memory %.1f MiB (goal <= 256)\n" "$m:" "$w" "$(echo "$p/1024" | bc -l)"
done
# What the read-back check costs: the run with it against the run without;
# and how long the run went on after its last entry was written.
for m in engine9 engine6 engine6aes big2; do
  read -r w c p s <"$work/$m.m"
  read -r wn cn pn sn <"$work/${m}nc.m"
  t=$(sed -n 's/^read-back check: \([0-9.]*\) s$/\1/p' "$work/$m.log")
  printf "%-11s read-back check costs %5.1f%% of the run: %6.2f s against %6.2f s without; %6.3f s after the last entry\n" \
    "$m" "$(echo "100*($w-$wn)/$w" | bc -l)" "$w" "$wn" "$t"
done
echo
echo "cancel inside a 64 MB file (level 9, after 16 MB):"
rm -f "$work/cancel.zip"
"$work/zip_bench" "$work/cancel.zip" 9 "$corpus/gros" --quiet --cancel-after $((16 << 20)) | grep -E "latency|error" || true
[ ! -e "$work/cancel.zip" ] && echo "no archive left behind"
echo
# What kept archives take on Btrfs, XFS and ext4, and a run on two allowed CPUs
# (loop images: root only).
if [ "$(id -u)" -eq 0 ]; then
  ZELVANE_BENCH_LOCKED=1 ZELVANE_BUILD_DIR="$build" "$here/bench/kept_bench.sh" "$work"
else
  echo "kept archives and allowed CPUs: not measured (bench/kept_bench.sh needs root)"
fi
echo "(work folder: $work; remove it when done)"
