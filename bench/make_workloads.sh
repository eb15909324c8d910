#!/usr/bin/env bash
# Makes the benchmark workloads: source trees written here (nothing downloaded),
# a sha256 manifest of each tree, and the disc images made from them by
# independent tools (xorriso, genisoimage) and, for UDF 2.01 and 2.50, by the
# project's generator (bench/make_udf_workload.cpp), whose images are read
# back with 7zz before use.
#
#   bench/make_workloads.sh [--quick] [DIR]      (default DIR: build/bench)
#   SMALL=1 bench/make_workloads.sh              (same as --quick)
#   BENCH_BUILD=DIR                              where the generator is built
#                                                (default build-bench, Release)
#
# Full scale: W1 20,000 files of 1-16 KiB; W2 2 GiB in 4 files; W5 64 levels
# and a directory of 10,000 entries. Quick: 2,000 files; 200 MiB; 64 levels and
# 1,000 entries. Files are pseudo-random (seeded, so every run makes the same tree).
#
# Output under DIR:
#   src/Wn/         the source tree       Wn.sha256  its manifest (paths ./...)
#   Wn.iso          the image             scale      "quick" or "full"
#   W3.udf, W4.udf  the UDF images of the W1 and W2 trees (W3.sha256 = W1's)
#   W5U.udf         the W5 tree on UDF 2.01 (W5U.sha256 = W5's)
set -euo pipefail

quick=${SMALL:-0}
if [[ ${1:-} == --quick ]]; then quick=1; shift; fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/bench}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [[ $quick == 1 ]]; then
  w1_files=2000; w2_bytes=$((200 * 1024 * 1024)); w5_wide=1000; scale=quick
else
  w1_files=20000; w2_bytes=$((2 * 1024 * 1024 * 1024)); w5_wide=10000; scale=full
fi
w2_count=4
w5_depth=64

for t in python3 xorriso genisoimage sha256sum 7zz cmake; do
  command -v "$t" >/dev/null || { echo "make_workloads: $t missing (bench/deps.sh)" >&2; exit 1; }
done

# W3, W4 and W5U: UDF 2.50 with a metadata partition holding the W1 tree, UDF
# 2.01 with the W2 files, and UDF 2.01 with the W5 tree (64 levels, a directory
# of w5_wide entries). No independent tool here can populate such images
# (udfclient cannot write on this machine; genisoimage -udf makes UDF 1.02
# bridges only), so they come from the project's own image builder
# (tests/support/udf_builder.*, udf_tree_builder.*) through
# discfs_make_udf_workload, and each is read back with 7zz (an independent UDF
# reader) and checked against its manifest before it is kept.
udf_workloads() {
  [[ -f $out/W3.udf && -f $out/W4.udf && -f $out/W5U.udf ]] && return 0
  local build=${BENCH_BUILD:-$root/build-bench}
  [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target discfs_make_udf_workload >/dev/null
  local gen=$build/bench-tools/discfs_make_udf_workload
  [[ -f $out/W3.udf ]] || udf_image "$gen" W3 W1 2.50
  [[ -f $out/W4.udf ]] || udf_image "$gen" W4 W2 2.01
  [[ -f $out/W5U.udf ]] || udf_image "$gen" W5U W5 2.01
}

udf_image() {  # udf_image GENERATOR NAME TREE REVISION
  local image=$out/$2.new.udf check
  "$1" --revision "$4" "$out/src/$3" "$image"
  cp "$out/$3.sha256" "$out/$2.sha256"
  check=$(mktemp -d "$out/check-$2.XXXXXX")
  if ! 7zz x -y -bd -o"$check" "$image" >"$check.log" 2>&1 \
     || ! (cd "$check" && sha256sum -c --strict --quiet "$out/$2.sha256") \
     || [[ $(find "$check" -type f | wc -l) != $(wc -l <"$out/$2.sha256") ]]; then
    echo "make_workloads: $2 ($image) does not read back with 7zz as its manifest says (7zz: $check.log)" >&2
    rm -rf "$check" "$image"
    exit 1
  fi
  rm -rf "$check" "$check.log"
  mv "$image" "$out/$2.udf"
  echo "make_workloads: $2.udf read back with 7zz: every file as in $2.sha256"
}

# Regenerate only when the scale changed or a piece is missing.
if [[ -f $out/scale && $(cat "$out/scale") == "$scale" && -f $out/W1.iso && -f $out/W2.iso \
      && -f $out/W5.iso && -f $out/W3lite.iso ]]; then
  udf_workloads
  echo "make_workloads: $out already holds the $scale workloads"
  exit 0
fi
rm -rf "$out/src" "$out"/W*.iso "$out"/W*.udf "$out"/W*.sha256 "$out/scale"
mkdir -p "$out/src"

manifest() {  # manifest NAME: sha256 of every file of src/NAME, sorted, paths ./...
  (cd "$out/src/$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >"$out/$1.sha256"
}

# W1: many small files (1-16 KiB) in nested directories: 20 top directories,
# each with 10 subdirectories, files spread evenly.
python3 - "$out/src/W1" "$w1_files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
dirs = [os.path.join(root, "d%02d" % i, "s%02d" % j) for i in range(20) for j in range(10)]
for d in dirs: os.makedirs(d, exist_ok=True)
for k in range(n):
    size = rng.randint(1024, 16384)
    with open(os.path.join(dirs[k % len(dirs)], "f%05d.bin" % k), "wb") as f:
        f.write(rng.randbytes(size))
PY
manifest W1

# W2: a few large files (4 files, w2_bytes in all; sizes not multiples of 2048).
mkdir -p "$out/src/W2"
per=$((w2_bytes / w2_count))
for i in $(seq 1 $w2_count); do
  python3 - "$out/src/W2/large$i.bin" $((per - i * 777)) "$i" <<'PY'
import random, sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed); chunk = 1 << 22
with open(path, "wb") as f:
    while size > 0:
        n = min(chunk, size); f.write(rng.randbytes(n)); size -= n
PY
done
manifest W2

# W5: a 64-level deep tree with one file at the bottom (and one per level),
# beside a directory of w5_wide entries (small files).
python3 - "$out/src/W5" "$w5_depth" "$w5_wide" <<'PY'
import os, random, sys
root, depth, wide = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(5)
p = os.path.join(root, "deep")
for lvl in range(depth - 1):  # deep/ is level 1; 63 more levels of "a"
    p = os.path.join(p, "a")
os.makedirs(p)
with open(os.path.join(p, "bottom.txt"), "wb") as f: f.write(b"bottom of the deep tree\n")
q = os.path.join(root, "deep")
for lvl in range(depth - 1):
    with open(os.path.join(q, "l%02d.txt" % lvl), "wb") as f: f.write(rng.randbytes(100 + lvl))
    q = os.path.join(q, "a")
w = os.path.join(root, "wide"); os.makedirs(w)
for k in range(wide):
    with open(os.path.join(w, "e%05d.txt" % k), "wb") as f: f.write(rng.randbytes(rng.randint(1, 600)))
PY
manifest W5
# The path of the bottom file, for the one-file reads.
(cd "$out/src/W5" && find deep -name bottom.txt) >"$out/W5.deepfile"

# Images: ISO 9660 + Joliet (long names) + Rock Ridge, so that every reader
# finds the recorded names (discfs reads the Joliet tree). Deep relocation is
# off so that the 64 levels stay 64 levels in every tree.
mk() { xorriso -as mkisofs -quiet -J -joliet-long -R -disable-deep-relocation -V "$1" -o "$out/$1.iso" "$out/src/$1"; }
mk W1
mk W2
mk W5

# W3lite: a UDF 1.02 bridge (genisoimage -udf) of the W1 tree, read with
# --fs udf: the same tree as W3 written by an independent tool.
genisoimage -quiet -udf -J -R -V W3LITE -o "$out/W3lite.iso" "$out/src/W1" 2>/dev/null
cp "$out/W1.sha256" "$out/W3lite.sha256"

echo "$scale" >"$out/scale"
udf_workloads
echo "make_workloads: $scale workloads in $out:"
ls -l "$out"/*.iso "$out"/*.udf
