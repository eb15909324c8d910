#!/usr/bin/env bash
# Fuzzes the ISO 9660 and UDF targets with libFuzzer for a given time each
# (default 60 s), using every core: scripts/fuzz.sh [SECONDS] [iso|udf ...].
# Crash inputs land in fuzz/crashes/<fs>/; new coverage in build-fuzz/corpus-<fs>/.
# Inputs may be as long as the largest sparse seed (4 MiB; FUZZ_MAX_LEN).
# FUZZ_BUILD names another build tree, for a second run beside a first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(iso udf)
"$root/scripts/deps.sh"
build=${FUZZ_BUILD:-$root/build-fuzz}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISCFS_SANITIZE=ON -DDISCFS_FUZZ=ON \
  -DDISCFS_TOOLS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}"
jobs=${FUZZ_JOBS:-$(( $(nproc) / ${#targets[@]} ))}
((jobs > 0)) || jobs=1
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
pids=()
for fs in "${targets[@]}"; do
  corpus=$build/corpus-$fs
  mkdir -p "$corpus" "$root/fuzz/crashes/$fs"
  (cd "$build" && "$build/fuzz/${fs}_fuzzer" -fork="$jobs" -max_total_time="$seconds" -timeout=2 \
     -rss_limit_mb=2048 -max_len="${FUZZ_MAX_LEN:-4194304}" -dict="$root/fuzz/discfs.dict" -print_final_stats=1 \
     -artifact_prefix="$root/fuzz/crashes/$fs/" "$corpus" "$root/fuzz/corpus/$fs" \
     > "$build/fuzz-$fs.log" 2>&1) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for fs in "${targets[@]}"; do
  echo "== $fs"; grep -E '^#[0-9]+|stat::|INFO: fuzzed|ERROR|SUMMARY' "$build/fuzz-$fs.log" | tail -12
done
exit $status
