#!/usr/bin/env bash
# Keeps of some inputs those that reach edges the committed corpus does not:
# fuzz/merge_inputs.sh iso|udf PREFIX DIR... merges DIR... into
# fuzz/corpus/<fs>/ with libFuzzer's merge (edges only, no hit counters, so
# the corpus stays small) and names each input it kept PREFIX-<sha1>.
# Inputs of MAX_BYTES or more (default 120 KB) are left out. Needs the
# build-fuzz/ targets (scripts/fuzz.sh builds them), or those of FUZZ_BUILD.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fs=$1 prefix=$2
shift 2
corpus=$here/corpus/$fs
target=${FUZZ_BUILD:-$here/../build-fuzz}/fuzz/${fs}_fuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/into" "$work/from"
cp "$corpus"/* "$work/into/"
for d in "$@"; do
  find "$d" -maxdepth 1 -type f -size -"${MAX_BYTES:-120000}"c -exec cp -t "$work/from/" {} +
done
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 "$target" -merge=1 -use_counters=0 -timeout=10 \
  -rss_limit_mb=2048 -max_len=4194304 "$work/into" "$work/from" > "$work/log" 2>&1 ||
  { tail -20 "$work/log"; exit 1; }
kept=0
for f in "$work/into"/*; do
  name=$(basename "$f")
  [[ -e $corpus/$name ]] && continue
  cp "$f" "$corpus/$prefix-$(sha1sum "$f" | cut -c1-40)"
  kept=$((kept + 1))
done
echo "$fs: kept $kept of $(find "$work/from" -type f | wc -l) inputs"
