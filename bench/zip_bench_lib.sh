# Shared by the zip benchmarks (sourced): the engine's driver and the mixed
# corpus, made once in a work folder.

# zb_driver HERE BUILD WORK: builds the engine in BUILD and the driver as WORK/zip_bench.
zb_driver() {
  local here="$1" build="$2" work="$3"
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target zelvane_zip >/dev/null
  g++ -std=c++20 -O2 -I"$here/src" "$here/bench/zip_bench.cpp" -o "$work/zip_bench" \
    "$build/src/core/zip/libzelvane_zip.a" "$build/src/core/libzelvane_core.a" \
    $(pkg-config --libs libarchive libdeflate nettle zlib libcrypto) -pthread
}

# zb_mixed_corpus WORK: the mixed corpus in WORK/corpus, unless made already.
zb_mixed_corpus() {
  local work="$1" corpus="$1/corpus"
  if [ ! -f "$work/corpus.done" ]; then
    rm -rf "$corpus"
    python3 - "$corpus" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240601)
words = ("sauvegarde fichier dossier archive jour semaine mois année client facture "
         "rapport projet réunion courrier budget compte relevé banque maison voiture "
         "école travail photo vacances été hiver printemps automne le la les un une des "
         "et ou mais donc car pour par avec sans sous sur dans entre vers chez").split()
# Many small text files in a two-level tree, with a few empty folders.
for d in range(30):
    for s in range(4):
        folder = os.path.join(root, "textes", f"d{d:02}", f"s{s}")
        os.makedirs(folder, exist_ok=True)
        for f in range(25):
            size = int(rng.lognormvariate(9.3, 1.0))  # median about 11 KB
            lines, n = [], 0
            while n < size:
                line = " ".join(rng.choices(words, k=rng.randint(4, 14))) + f" {rng.randint(0, 99999)}\n"
                lines.append(line)
                n += len(line)
            with open(os.path.join(folder, f"note{f:03}.txt"), "w") as out:
                out.write("".join(lines))
    os.makedirs(os.path.join(root, "textes", f"d{d:02}", "vide"), exist_ok=True)
big = os.path.join(root, "gros")
os.makedirs(big, exist_ok=True)
# Incompressible data, then log-like records that compress about two to one.
with open(os.path.join(big, "aleatoire.bin"), "wb") as out:
    for _ in range(64):
        out.write(rng.randbytes(1 << 20))
with open(os.path.join(big, "journal.log"), "w") as out:
    written = 0
    while written < 64 << 20:
        chunk = "".join(f"2024-06-{rng.randint(1,30):02}T{rng.randint(0,23):02}:{rng.randint(0,59):02} "
                        f"id={rng.getrandbits(48):012x} taille={rng.randint(0, 10**9)} etat={rng.choice(words)}\n"
                        for _ in range(2000))
        out.write(chunk)
        written += len(chunk)
# Real binaries: this machine's shared libraries, in name order, up to 48 MB.
with open(os.path.join(big, "bibliotheques.bin"), "wb") as out:
    total, libdir = 0, "/usr/lib/x86_64-linux-gnu"
    for name in sorted(os.listdir(libdir)):
        path = os.path.join(libdir, name)
        if not name.endswith(".so") and ".so." not in name or os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as src:
            data = src.read(48 * 2**20 - total)
        out.write(data)
        total += len(data)
        if total >= 48 * 2**20:
            break
PY
    touch "$work/corpus.done"
  fi
}

# zb_many_corpus WORK: 100,000 small files in WORK/many, unless made already.
zb_many_corpus() {
  local work="$1" many="$1/many"
  if [ ! -f "$work/many.done" ]; then
    rm -rf "$many"
    python3 - "$many" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
words = ("sauvegarde fichier dossier archive jour semaine mois année client facture "
         "rapport projet réunion courrier budget compte relevé banque maison voiture "
         "école travail photo vacances été hiver printemps automne le la les un une des "
         "et ou mais donc car pour par avec sans sous sur dans entre vers chez").split()
pool, n = [], 0
while n < 4 << 20:
    line = " ".join(rng.choices(words, k=rng.randint(4, 14))) + f" {rng.randint(0, 99999)}\n"
    pool.append(line)
    n += len(line)
text = "".join(pool).encode()
noise = rng.randbytes(1 << 20)
for a in range(10):
    for b in range(100):
        folder = os.path.join(root, f"a{a}", f"b{b:02}")
        os.makedirs(folder)
        for f in range(100):
            size = rng.randint(0, 8192)
            src = noise if rng.random() < 0.1 else text
            at = rng.randint(0, len(src) - size)
            with open(os.path.join(folder, f"f{f:03}.txt"), "wb") as out:
                out.write(src[at:at + size])
PY
    touch "$work/many.done"
    sleep 3  # a file stamped within two seconds of its reading gets no reuse record
  fi
}
