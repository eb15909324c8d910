#!/bin/sh
# The image of the tests of files of 4 GiB and more, made once per test run
# (the setup of a ctest fixture) and removed after (its cleanup):
#   big_image.sh make DIR     DIR/big.iso, DIR/source/, DIR/huge.sha256
#   big_image.sh remove DIR
# The source is a sparse file of 4 GiB + 1 MiB whose first MiB, last MiB
# and the MiB around 4 GiB carry a pattern of its offsets; xorriso records it
# in two extents (ISO level 3). xorriso writes the image through dd, which
# leaves its zero blocks as holes, so the 4 GiB image takes a few MiB.
# When the tests cannot run here, DIR/skip says why and nothing else is made.
set -eu
mode=$1 dir=$2

if [ "$mode" = remove ]; then
    rm -rf "$dir"
    exit 0
fi
[ "$mode" = make ] || { echo "usage: $0 make|remove DIR" >&2; exit 2; }

rm -rf "$dir"
mkdir -p "$dir"
skip() {
    echo "$*" >"$dir/skip"
    echo "skipped: $*"
    exit 0
}
# The extraction of the file writes 4 GiB.
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -ge 10000000 ] || skip "less than 10 GB free under $dir (${free_kib} KiB)"
command -v xorriso >/dev/null || skip "xorriso is not installed (scripts/deps.sh installs it)"
command -v python3 >/dev/null || skip "python3 is not installed"

start=$(date +%s)
mkdir -p "$dir/source/sub"
size=4295999488 # 4 GiB + 1 MiB
truncate -s $size "$dir/source/huge.bin"
python3 - "$dir/source/huge.bin" $size <<'EOF'
import struct, sys
path, size = sys.argv[1], int(sys.argv[2])
mib = 1 << 20
with open(path, "r+b") as f:
    for start in (0, (1 << 32) - mib // 2, size - mib):
        # Each 16 bytes: the offset and its complement, so that a byte out
        # of place shows.
        f.seek(start)
        f.write(b"".join(struct.pack("<QQ", o, ~o & (2**64 - 1)) for o in range(start, start + mib, 16)))
EOF
printf 'after the big file\n' >"$dir/source/sub/after.txt"
printf 'small\n' >"$dir/source/small.txt"
sha256sum "$dir/source/huge.bin" | cut -d' ' -f1 >"$dir/huge.sha256" &
xorriso -as mkisofs -iso-level 3 -quiet -o - "$dir/source" 2>"$dir/xorriso.log" |
    dd of="$dir/big.iso.part" bs=1M conv=sparse iflag=fullblock status=none
wait
[ -s "$dir/huge.sha256" ] || { echo "sha256sum failed" >&2; exit 1; }
# xorriso failing leaves a short image; the tests read only a whole one.
[ "$(stat -c %s "$dir/big.iso.part")" -gt $size ] || { cat "$dir/xorriso.log" >&2; exit 1; }
mv "$dir/big.iso.part" "$dir/big.iso"
echo "made $dir/big.iso in $(($(date +%s) - start)) s ($(du -k "$dir/big.iso" | cut -f1) KiB on disk)"
