#!/usr/bin/env bash
# Sets up and runs every test: the i386 build with g++, then the whole suite
# again built with clang under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/deps.sh"

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build "$root/build"
build "$root/build-asan" -DDISCFS_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
echo "== tests (g++ -m32)"
(cd "$root/build" && ctest --output-on-failure -j "$jobs") || status=1
echo "== tests (clang -m32, AddressSanitizer + UndefinedBehaviorSanitizer)"
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs") || status=1
exit $status
