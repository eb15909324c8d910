#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets with independent tools (xorriso,
# genisoimage, mkudffs). Each image is stored as a sparse medium (the fuzz
# host serves zero sectors where the input gives none); seeds that need
# the drive's replies (a later session, another sector size) get the reply
# header of fuzz/fuzz_host.h. Run it to refresh fuzz/corpus/; the seeds are
# committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
iso=$here/corpus/iso udf=$here/corpus/udf
mkdir -p "$iso" "$udf"

tree=$work/tree
mkdir -p "$tree/DIR/SUB"
printf 'hello\n' > "$tree/A.TXT"
head -c 3000 /dev/zero | tr '\0' 'x' > "$tree/DIR/B.DAT"
: > "$tree/DIR/SUB/EMPTY"
printf 'caf\xc3\xa9\n' > "$tree/DIR/caf$(printf '\xc3\xa9').txt"

# cut IMAGE OUT SECTOR_SIZE [reply-header-args...]: stores the image as a
# sparse medium (its non-zero sectors only) and, when reply arguments are given (selector last_lba block_len session),
# prefixes the reply header.
cut() {
  python3 "$here/seed_format.py" "$@"
}

# Extension seeds: El Torito catalogues (no emulation, floppy and hard disk
# emulation, genisoimage's) and zisofs / zisofs2 files. `make_corpus.sh
# extensions` makes only these.
extension_seeds() {
  local boot=$work/boot
  mkdir -p "$boot"
  cp -r "$tree/." "$boot/"
  head -c 5000 /dev/zero | tr '\0' 'B' > "$boot/boot.img"
  python3 - "$boot/fd.img" "$boot/hd.img" <<'PY'
import struct, sys
fd = bytearray(1474560); fd[0:3] = b'\xEB\x3C\x90'; fd[510:512] = b'\x55\xAA'
open(sys.argv[1], 'wb').write(fd)
# A hard disk image: a master boot record with one partition of 63 sectors.
hd = bytearray(64 * 512); hd[446 + 4] = 0x83
hd[446 + 8:446 + 16] = struct.pack('<II', 1, 63); hd[510:512] = b'\x55\xAA'
open(sys.argv[2], 'wb').write(hd)
PY
  xorriso -as mkisofs -quiet -o "$work/et-noemul.iso" -b boot.img -c boot.cat -no-emul-boot -boot-load-size 4 \
    "$boot" 2>/dev/null
  cut "$work/et-noemul.iso" "$iso/eltorito-noemul.iso" 2048
  xorriso -as mkisofs -quiet -o "$work/et-floppy.iso" -b fd.img -c boot.cat "$boot" 2>/dev/null
  cut "$work/et-floppy.iso" "$iso/eltorito-floppy.iso" 2048
  xorriso -as mkisofs -quiet -o "$work/et-hd.iso" -b hd.img -hard-disk-boot -c boot.cat "$boot" 2>/dev/null
  cut "$work/et-hd.iso" "$iso/eltorito-harddisk.iso" 2048
  genisoimage -quiet -o "$work/et-g.iso" -eltorito-boot boot.img -eltorito-catalog boot.cat -no-emul-boot \
    -boot-load-size 4 "$boot"
  cut "$work/et-g.iso" "$iso/eltorito-genisoimage.iso" 2048
  local z=$work/ztree
  mkdir -p "$z"
  python3 -c "import sys; sys.stdout.write(''.join('line %d of a compressible file\n' % i for i in range(3000)))" \
    > "$z/text.txt"
  xorriso -outdev "$work/zisofs.iso" -map "$z" / -set_filter_r --zisofs / -- >/dev/null 2>&1
  cut "$work/zisofs.iso" "$iso/zisofs.iso" 2048
  xorriso -zisofs version_2=on -outdev "$work/zisofs2.iso" -map "$z" / -set_filter_r --zisofs / -- >/dev/null 2>&1
  cut "$work/zisofs2.iso" "$iso/zisofs2.iso" 2048
}
if [ "${1:-}" = extensions ]; then
  extension_seeds
  ls -l "$iso"
  exit 0
fi

genisoimage -quiet -o "$work/l1.iso" "$tree"
cut "$work/l1.iso" "$iso/level1.iso" 2048
genisoimage -quiet -J -iso-level 3 -o "$work/joliet.iso" "$tree"
cut "$work/joliet.iso" "$iso/joliet.iso" 2048
xorriso -as mkisofs -quiet -J -o "$work/x.iso" "$tree" 2>/dev/null
cut "$work/x.iso" "$iso/xorriso-joliet.iso" 2048
# A second session appended the classic way (-C/-M): the drive reports
# where it starts.
genisoimage -quiet -o "$work/s1.iso" "$tree"
start=$(( $(stat -c %s "$work/s1.iso") / 2048 ))
printf 'more\n' > "$tree/NEW.TXT"
genisoimage -quiet -C "0,$start" -M "$work/s1.iso" -o "$work/s2.iso" "$tree"
cat "$work/s1.iso" "$work/s2.iso" > "$work/ms.iso"
sectors=$(( $(stat -c %s "$work/ms.iso") / 2048 ))
cut "$work/ms.iso" "$iso/two-sessions.iso" 2048 0 $((sectors - 1)) 2048 "$start"
rm "$tree/NEW.TXT"

# Rock Ridge: long names, symbolic links of every component kind, a device-
# less fifo, modes, and a path of 10 directories that genisoimage relocates
# (CL, PL, RE and rr_moved).
rrtree=$work/rrtree
deep=$rrtree/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10
mkdir -p "$deep"
printf 'leaf\n' > "$deep/leaf.txt"
printf 'x\n' > "$rrtree/$(printf 'n%.0s' $(seq 1 180)).Long Name"
ln -s /usr/share/doc "$rrtree/absolute"
ln -s ../d1/./d2 "$rrtree/d1/relative"
ln -s "$(printf 'component-%s/' $(seq 1 14))end" "$rrtree/longlink"
mkfifo "$rrtree/fifo"
chmod 0741 "$rrtree/d1"
xorriso -as mkisofs -quiet -R -o "$work/xrr.iso" "$rrtree" 2>/dev/null
cut "$work/xrr.iso" "$iso/xorriso-rock-ridge.iso" 2048
genisoimage -quiet -R -o "$work/grr.iso" "$rrtree"
cut "$work/grr.iso" "$iso/genisoimage-rock-ridge.iso" 2048

genisoimage -quiet -udf -o "$work/bridge.iso" "$tree"
cut "$work/bridge.iso" "$udf/bridge-102.udf" 2048
for kind in hd:0x0201:600 cdr:0x0201:600 cdrw:0x0201:3000 dvdrw:0x0150:3000 dvdram:0x0200:600 hd:0x0102:600; do
  IFS=: read -r media rev blocks <<< "$kind"
  mkudffs --media-type="$media" --udfrev="$rev" -b 2048 --label=SEED "$work/$media$rev.udf" "$blocks" >/dev/null
  cut "$work/$media$rev.udf" "$udf/mkudffs-$media-$rev.udf" 2048
done
# Other sector sizes: the selector picks 512 (1) or 4096 (2).
mkudffs --media-type=hd --udfrev=0x0201 -b 512 "$work/b512.udf" 2400 >/dev/null 2>&1
cut "$work/b512.udf" "$udf/mkudffs-hd-512.udf" 512 1 2399 512 0
mkudffs --media-type=hd --udfrev=0x0201 -b 4096 "$work/b4096.udf" 600 >/dev/null 2>&1
cut "$work/b4096.udf" "$udf/mkudffs-hd-4096.udf" 4096 2 599 4096 0
extension_seeds
# The UDF kinds no tool here writes, and configured copies of the UDF seeds.
"$here/make_builder_seeds.sh"
ls -l "$iso" "$udf"
