#!/usr/bin/env bash
# The main job: installs what is missing, builds libdiscfs and the discfs tool,
# makes a small sample disc image with xorriso from a tree it writes under the
# build directory, and shows the tool on it: info, ls -l -R (8-bit and Joliet
# trees), cat, and an extract compared with the tree; then the same tree as a
# UDF bridge disc made by genisoimage, which the tool reads as UDF.
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target discfs_tool
discfs=$build/tools/discfs

sample=$build/sample
tree=$sample/tree
rm -rf "$sample"
mkdir -p "$tree/docs/notes" "$tree/data"
printf 'discfs sample disc\nRead with: discfs cat sample.iso /README.TXT\n' >"$tree/README.TXT"
printf 'ISO 9660 stores 8-bit names; Joliet adds Unicode names.\n' >"$tree/docs/guide.txt"
printf 'one\ntwo\nthree\n' >"$tree/docs/notes/todo.txt"
printf 'Ünïcödé names live in the Joliet tree.\n' >"$tree/docs/Übersicht.txt"
head -c 5000 /dev/zero | tr '\0' 'z' >"$tree/data/zeros.bin"
: >"$tree/data/empty.dat"
find "$tree" -exec touch -h -d '2024-05-01 12:00:00 UTC' {} +
xorriso -as mkisofs -quiet -iso-level 3 -J -input-charset utf-8 -V DISCFS_SAMPLE \
    -o "$sample/sample.iso" "$tree" 2>/dev/null
genisoimage -quiet -udf -J -input-charset utf-8 -V DISCFS_BRIDGE -o "$sample/bridge.iso" "$tree"

cd "$sample"
run() {
    echo
    echo "\$ discfs $*"
    "$discfs" "$@"
}
run info sample.iso
run ls -l -R sample.iso
run --primary ls -l -R sample.iso
run cat sample.iso /README.TXT
run extract sample.iso / extracted
echo
echo "\$ diff -r tree extracted"
diff -r tree extracted && echo "(no differences)"
run info bridge.iso
run ls -l -R bridge.iso /docs
