#!/usr/bin/env bash
# What kept archives cost on disk, and what a run takes on the CPUs it may use.
#   bench/kept_bench.sh [WORK_FOLDER]      (as root: loop devices, mounts)
# On the mixed corpus of zip_bench.sh (made in WORK_FOLDER unless there):
# - nine archives kept, the second to the ninth of unchanged files, each
#   copying its entries from the one before, on loop-mounted Btrfs and XFS
#   (reflink=1) images and on ext4 for comparison: the space they take (df,
#   before and after) against the size of one (goal <= 1.3 on Btrfs and XFS);
#   at Maximale without password and at Normale with AES-256;
# - a Normale run allowed two CPUs (taskset -c 0,1) against one allowed all:
#   peak memory and the most threads seen.
# ZELVANE_BENCH_DRIVER names another driver to measure (one built from an
# earlier commit, to compare). Holds the shared build lock for its whole run (zip_bench.sh, which runs it
# last, holds it already and says so with ZELVANE_BENCH_LOCKED=1).
set -euo pipefail
if [ "${ZELVANE_BENCH_LOCKED:-}" != 1 ]; then
  exec 9>/tmp/zelvane-build.lock
  flock 9
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELVANE_BUILD_DIR:-$here/build-engine}"
work="$(realpath -m "${1:-$(mktemp -d /tmp/zelvane-bench-XXXXXX)}")"
mkdir -p "$work"
[ "$(id -u)" -eq 0 ] || { echo "kept_bench.sh mounts loop images: run it as root" >&2; exit 1; }
for tool in mkfs.btrfs mkfs.xfs mkfs.ext4 taskset unshare /usr/bin/time bc g++ pkg-config python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/deps --test installs it)" >&2; exit 1; }
done
. "$here/bench/zip_bench_lib.sh"
zb_driver "$here" "$build" "$work"
driver="${ZELVANE_BENCH_DRIVER:-$work/zip_bench}"
zb_mixed_corpus "$work"
corpus="$work/corpus"
echo "corpus: $(find "$corpus" -type f | wc -l) files, $(du -sm --apparent-size "$corpus" | cut -f1) MB in $corpus"
export ZELVANE_BENCH_PASSWORD="mot de passe du banc"

# --- nine kept archives ------------------------------------------------------
# kept FS MKFS LEVEL [--encrypt]: prints "FS level L[ AES]: one archive X MiB,
# nine Y MiB, ratio R" from a private mount namespace.
kept() {
  local fs="$1" mkfs="$2" level="$3"; shift 3
  local image="$work/$fs.img" mnt="$work/mnt-$fs"
  rm -f "$image"
  mkdir -p "$mnt"
  truncate -s 4G "$image"
  $mkfs "$image" >/dev/null
  unshare -m bash -euo pipefail -c '
    image="$1" mnt="$2" driver="$3" corpus="$4" level="$5" label="$6"; shift 6
    mount --make-rprivate /
    mount -o loop "$image" "$mnt"
    trap "umount \"$mnt\"" EXIT
    sync -f "$mnt"
    before=$(df --output=used -B1 "$mnt" | tail -1)
    "$driver" "$mnt/Set01.zip" "$level" "$corpus" --quiet "$@" >/dev/null
    for k in 2 3 4 5 6 7 8 9; do
      "$driver" "$mnt/Set0$k.zip" "$level" "$corpus" --quiet "$@" --previous "$mnt/Set0$((k - 1)).zip" >"$mnt/run.log"
      ! grep "zip warning: earlier" "$mnt/run.log" >&2 || exit 1
    done
    one=$(stat -c %s "$mnt/Set01.zip")
    # The files caches live in the user cache folder, not with the archives.
    rm -f "$mnt"/*.files "$mnt/run.log"
    sync -f "$mnt"
    sleep 1
    sync -f "$mnt"
    after=$(df --output=used -B1 "$mnt" | tail -1)
    printf "%-32s one archive %8.1f MiB, nine take %8.1f MiB: %5.2f times one\n" "$label" \
      "$(echo "$one/1048576" | bc -l)" "$(echo "($after-$before)/1048576" | bc -l)" "$(echo "($after-$before)/$one" | bc -l)"
  ' kept "$image" "$mnt" "$driver" "$corpus" "$level" "$fs, level $level${1:+, AES-256}" "$@"
  rm -f "$image"
}
echo
echo "nine kept archives, the second to the ninth unchanged (goal on Btrfs and XFS: <= 1.3 times one)"
for setting in "9" "6 --encrypt"; do
  # shellcheck disable=SC2086
  kept btrfs "mkfs.btrfs -q -f" $setting
  # shellcheck disable=SC2086
  kept xfs "mkfs.xfs -q -f -m reflink=1" $setting
  # shellcheck disable=SC2086
  kept ext4 "mkfs.ext4 -q -F" $setting
done

# --- the CPUs a run may use --------------------------------------------------
# cpus NAME [taskset -c LIST]: a Normale run; "peak_kb threads wall" in $work/NAME.cpus.
cpus() {
  local name="$1"; shift
  rm -f "$work/$name.zip" "$work/$name.zip.files"
  "$@" /usr/bin/time -f "%M %e" -o "$work/$name.t" "$driver" "$work/$name.zip" 6 "$corpus" --quiet >/dev/null &
  local timer=$! most=0 child="" n
  while kill -0 "$timer" 2>/dev/null; do
    [ -n "$child" ] || child=$(pgrep -P "$timer" | head -1 || true)
    if [ -n "$child" ]; then
      n=$(awk '/^Threads:/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0)
      [ "${n:-0}" -gt "$most" ] && most=$n
    fi
    sleep 0.005
  done
  wait "$timer"
  read -r peak wall <"$work/$name.t"
  echo "$peak $most $wall" >"$work/$name.cpus"
  rm -f "$work/$name.zip" "$work/$name.zip.files"
}
sync
cpus all
cpus two taskset -c 0,1
read -r pa ta wa <"$work/all.cpus"
read -r p2 t2 w2 <"$work/two.cpus"
echo
echo "a Normale run of the corpus, $(nproc --all) CPUs online"
printf "%-28s peak %7.1f MiB, %3d threads at most, %6.2f s\n" "all CPUs allowed ($(nproc))" "$(echo "$pa/1024" | bc -l)" "$ta" "$wa"
printf "%-28s peak %7.1f MiB, %3d threads at most, %6.2f s\n" "two CPUs (taskset -c 0,1)" "$(echo "$p2/1024" | bc -l)" "$t2" "$w2"
printf "two CPUs / all: peak memory %.2f, threads %.2f\n" "$(echo "$p2/$pa" | bc -l)" "$(echo "$t2/$ta" | bc -l)"
echo "(work folder: $work; remove it when done)"
