#!/usr/bin/env bash
# Benchmark of the restore against the usual extractors, on archives that the
# program itself writes from generated trees:
#   mixed   about 27,000 files, about 270 MB (text of all sizes, binaries)
#   small   100,000 files of 0 to 8 KB in 1,000 folders
# each without and with a password (AES-256). For every archive it times
# `zelvane-run --restore SET 1 --to DIR` against `unzip -q`, `7z x` (with
# `-p` for the encrypted ones) and `bsdtar -xpf`, each into a fresh folder,
# and prints each time with its ratio to the fastest peer (goal: at most
# 0.8), peak memory (/usr/bin/time %M) and, when strace is installed, the
# system calls per entry (zelvane-run's, and bsdtar's on the mixed archive).
#   bench/restore_bench.sh [WORK_FOLDER] [ROUNDS]   (best of ROUNDS, 2 by default)
# Builds zelvane-run in this checkout's build/ (or $ZELVANE_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELVANE_BUILD_DIR:-$here/build}"
work="${1:-$(mktemp -d /tmp/zelvane-restore-bench-XXXXXX)}"
rounds="${2:-2}"
mkdir -p "$work"
for tool in unzip 7z bsdtar /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ "${ZELVANE_BENCH_NO_BUILD:-0}" = 1 ] || ZELVANE_TARGETS="zelvane-run" "$here/scripts/build" >/dev/null
runner="$build/zelvane-run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
password="benchpass"

# --- corpora ---------------------------------------------------------------
if [ ! -f "$work/corpora.done" ]; then
  rm -rf "$work/mixed" "$work/small"
  python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rng = random.Random(20270104)
words = ("sauvegarde fichier dossier archive jour semaine mois année client facture "
         "rapport projet réunion courrier budget compte relevé banque maison voiture "
         "école travail photo vacances été hiver printemps automne le la les un une des "
         "et ou mais donc car pour par avec sans sous sur dans entre vers chez").split()
text = "".join(" ".join(rng.choices(words, k=rng.randint(4, 14))) + f" {rng.randint(0, 99999)}\n"
               for _ in range(200000)).encode()
def piece(size):
    at = rng.randrange(0, len(text) - size - 1)
    return text[at:at + size]
# mixed: 27,000 files in 900 folders of three levels; 24,300 texts (lognormal,
# median 4 KB), 2,700 binaries (half random, half random then zeros).
root = os.path.join(work, "mixed")
n = 0
for a in range(10):
    for b in range(9):
        for c in range(10):
            folder = os.path.join(root, f"a{a}", f"b{b}", f"c{c}")
            os.makedirs(folder)
            for f in range(30):
                if f < 27:
                    size = min(int(rng.lognormvariate(8.3, 1.3)), 400000)
                    data = piece(size)
                    name = f"note{f:02}.txt"
                else:
                    size = int(rng.lognormvariate(10.0, 1.0))
                    data = os.urandom(size // 2) + bytes(size - size // 2)
                    name = f"image{f:02}.bin"
                with open(os.path.join(folder, name), "wb") as out:
                    out.write(data)
                n += 1
# small: 100,000 files of 0 to 8 KB in 1,000 folders of two levels.
root = os.path.join(work, "small")
for a in range(40):
    for b in range(25):
        folder = os.path.join(root, f"p{a:02}", f"q{b:02}")
        os.makedirs(folder)
        for f in range(100):
            size = rng.randint(0, 8192)
            data = piece(size) if f % 4 else os.urandom(size)
            with open(os.path.join(folder, f"f{f:03}.dat"), "wb") as out:
                out.write(data)
PY
  touch "$work/corpora.done"
fi

# A set file: Normale, one archive kept, with or without the password
# (enciphered with the default keys, as a fresh configuration has them).
set_file() {  # NAME TREE ENCRYPT
  python3 - "$work/$1.zlv" "$work/dest-$1" "$work/$2" "$3" "$password" <<'PY'
import sys
path, dest, tree, encrypt, password = sys.argv[1:6]
key = "8097 HuskWelo" if len(password) % 2 else "QuorTinb7305"
cipher = bytes((ord(c) + ord(key[i % len(key)])) % 256 for i, c in enumerate(password))
line6 = b"1" + cipher if encrypt == "1" else b"0"
with open(path, "wb") as out:
    out.write(b"Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest.encode() + b"\r\n1\r\n1\r\n" + line6 +
              b"\r\n1\r\nA" + tree.encode() + b"/*.*\r\n")
PY
  mkdir -p "$work/dest-$1"
}

for corpus in "mixed mixed 0" "mixed-aes mixed 1" "small small 0" "small-aes small 1"; do
  read -r name tree encrypt <<<"$corpus"
  if ! ls "$work/dest-$name"/*.zip >/dev/null 2>&1; then
    set_file "$name" "$tree" "$encrypt"
    "$runner" "$work/$name.zlv" >/dev/null
  fi
done

# --- measures --------------------------------------------------------------
out="$work/out"
# Best wall time of `rounds` runs and the peak memory of the best; the output
# folder is emptied (and the caches synced) before each run.
measure() {  # LABEL COMMAND... (run in $out)
  local label="$1" best="" bestmem="" t m
  shift
  for ((r = 0; r < rounds; r++)); do
    rm -rf "$out" && mkdir -p "$out" && sync
    (cd "$out" && /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" </dev/null) ||
      { echo "$label failed:" >&2; cat "$work/err.txt" >&2; }
    read -r t m <"$work/time.txt"
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $t < $best else 1)"; then best=$t bestmem=$m; fi
  done
  echo "$label $best $bestmem"
}

syscalls() {  # ENTRIES COMMAND... (run in $out)
  command -v strace >/dev/null || { echo "n/a"; return; }
  local entries="$1"
  shift
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && strace -c -f -o "$work/strace.txt" "$@" >/dev/null 2>&1 </dev/null) || true
  local total
  total=$(awk '$NF == "total" { print $4 }' "$work/strace.txt")
  python3 -c "print(f'{$total / $entries:.1f}')"
}

printf '%-10s %8s %-10s %8s %8s %10s\n' archive entries tool seconds ratio "peak MiB"
for name in mixed mixed-aes small small-aes; do
  archive="$(ls "$work/dest-$name"/*.zip | head -1)"
  entries=$(unzip -Z1 "$archive" | wc -l)
  results=()
  if [[ $name == *-aes ]]; then
    results+=("$(measure 7z 7z x -y -p"$password" "$archive")")
  else
    results+=("$(measure unzip unzip -q "$archive")")
    results+=("$(measure 7z 7z x -y "$archive")")
    results+=("$(measure bsdtar bsdtar -xpf "$archive")")
  fi
  zelvane="$(measure zelvane "$runner" --restore "$work/$name.zlv" 1 --to "$out/r" --full-path)"
  fastest=$(printf '%s\n' "${results[@]}" | awk '{ print $2 }' | sort -g | head -1)
  for line in "${results[@]}" "$zelvane"; do
    read -r tool t m <<<"$line"
    printf '%-10s %8d %-10s %8.2f %8.2f %10.1f\n' "$name" "$entries" "$tool" "$t" \
      "$(python3 -c "print($t / $fastest)")" "$(python3 -c "print($m / 1024)")"
  done
  printf '%-10s %8d system calls per entry: zelvane %s' "$name" "$entries" \
    "$(syscalls "$entries" "$runner" --restore "$work/$name.zlv" 1 --to "$out/r" --full-path)"
  # bsdtar under strace -f takes minutes on 100,000 entries: counted on the mixed archive only.
  if [[ $name == *-aes || $entries -gt 50000 ]]; then echo; else
    printf ', bsdtar %s\n' "$(syscalls "$entries" bsdtar -xpf "$archive")"
  fi
done
rm -rf "$out"
