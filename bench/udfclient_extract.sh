#!/usr/bin/env bash
# udfclient (udftools' interactive UDF client) scripted as an extractor:
#
#   bench/udfclient_extract.sh IMAGE DEST
#
# udfclient shows each logical volume as a directory at its root, named after
# the volume's identifiers; the script asks for that directory with mget into
# DEST and then moves its contents up, so that DEST holds the disc's tree as
# the other extractors leave it. -b 2048: image files need the sector size.
set -euo pipefail
img=$1 dest=$2
vol=$(printf 'ls\nquit\n' | udfclient -b 2048 "$img" 2>/dev/null | awk '/^d/ { print $NF; exit }')
[[ -n $vol ]] || { echo "udfclient_extract: udfclient finds no volume in $img" >&2; exit 1; }
printf 'lcd %s\nmget "%s"\nquit\n' "$dest" "$vol" | udfclient -b 2048 "$img" >/dev/null 2>&1
[[ -d $dest/$vol ]] || { echo "udfclient_extract: nothing extracted from $img" >&2; exit 1; }
shopt -s dotglob nullglob
for e in "$dest/$vol"/*; do mv "$e" "$dest"/; done
rmdir "$dest/$vol"
