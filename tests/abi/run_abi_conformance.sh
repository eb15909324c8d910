#!/bin/sh
# Makes a small ISO 9660 (with Rock Ridge) + UDF bridge image and runs the ABI conformance host on it.
set -eu
program=$1 dir=$2
rm -rf "$dir" && mkdir -p "$dir/tree/DIR"
awk 'BEGIN { for (i = 0; i < 3000; i++) printf "%c", 65 + i % 26 }' > "$dir/tree/A.TXT"
echo "second file" > "$dir/tree/DIR/B.TXT"
genisoimage -quiet -udf -R -V ABITEST -o "$dir/bridge.iso" "$dir/tree"
"$program" "$dir/bridge.iso" "$dir/tree/A.TXT"
