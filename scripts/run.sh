#!/usr/bin/env bash
# The main job: builds the library (and the discfs tool when present) and shows
# what the library exports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"
echo "== libdiscfs.so exports"
nm -D --defined-only "$root/build/libdiscfs.so"
