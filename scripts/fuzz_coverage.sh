#!/usr/bin/env bash
# Line and region coverage of the library reached by the fuzz corpora: replays
# the committed seeds, the former crash inputs and the corpora a fuzzing run
# grew (build-fuzz/corpus-*) through coverage-instrumented replay programs.
# COMMITTED=1 leaves the grown corpora out, as on a clean checkout; SHOW=1 also
# writes the lines not reached to build-cov/<fs>-missed.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-cov
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISCFS_COVERAGE=ON -DDISCFS_TOOLS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target iso_fuzz_replay udf_fuzz_replay
shared="$root/device/sector_reader.cpp $root/device/media_query.cpp"
declare -A sources=(
  [iso]="$root/cdfs $root/device/block_reader.cpp $root/device/iso_host.cpp $shared"
  [udf]="$root/udfs $root/device/udfs_helper.cpp $root/api/udfs_api.cpp $shared")
for fs in iso udf; do
  dirs=("$root/fuzz/corpus/$fs" "$root/fuzz/crashes/$fs")
  [[ ${COMMITTED:-0} != 1 && -d $root/build-fuzz/corpus-$fs ]] && dirs+=("$root/build-fuzz/corpus-$fs")
  LLVM_PROFILE_FILE="$build/$fs.profraw" "$build/fuzz/${fs}_fuzz_replay" "${dirs[@]}"
  llvm-profdata merge -sparse "$build/$fs.profraw" -o "$build/$fs.profdata"
  echo "== $fs"
  # shellcheck disable=SC2086
  llvm-cov report "$build/fuzz/${fs}_fuzz_replay" -instr-profile="$build/$fs.profdata" ${sources[$fs]} |
    sed -n '1p;$p'
  if [[ ${SHOW:-0} == 1 ]]; then
    # shellcheck disable=SC2086
    llvm-cov show "$build/fuzz/${fs}_fuzz_replay" -instr-profile="$build/$fs.profdata" ${sources[$fs]} \
      -show-line-counts -use-color=false | grep -E '^/|^ +[0-9]+\| +0\|' > "$build/$fs-missed.txt"
  fi
done
