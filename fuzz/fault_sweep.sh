#!/usr/bin/env bash
# Fault variants of the seeds: each seed made by an independent tool or by the
# builders, behind a configuration header (fuzz_config.h) that fails its n-th
# allocation or its n-th packet command, for every n below BOUND (default
# 400), or fails one of the sectors it records (up to BOUND of them), with
# the cache geometry, read length and (UDF) family turning with n.
# Those that reach edges no committed input reaches are kept as fault-*
# (fuzz/merge_inputs.sh), so the failure paths the seeds lead to are replayed
# by the test command. fuzz/fault_sweep.sh iso|udf [BOUND]; SEEDS="FILE..."
# sweeps only those seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fs=$1 bound=${2:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for seed in ${SEEDS:-"$here/corpus/$fs"/*}; do
  case $(basename "$seed") in cfg-* | grown-* | fault-*) continue ;; esac
  rm -rf "$work/c" && mkdir "$work/c"
  SEEDS_HERE=$here python3 - "$seed" "$work/c" "$fs" "$bound" <<'PY'
import os, sys
sys.path.insert(0, os.environ['SEEDS_HERE'])
from seed_format import recorded_sectors
seed, out, fs, bound = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
body = open(seed, 'rb').read()
for n in range(bound):
    for drive, heap in ((1, 0), (0, 1)):
        at = n if drive else 0
        alloc = n if heap else 0
        # UDF flags: the walk by entry and the direct method calls, the
        # single family walking on odd n. ISO 9660: the cache turned off
        # after the walks on odd n.
        flags = (10 | (n & 1)) if fs == 'udf' else (2 if n & 1 else 0)
        header = b'CNFG' + bytes([drive, at & 0xFF, at >> 8, 0, 0, heap, alloc & 0xFF, alloc >> 8,
                                  n % 8, (n // 8) % 8, 0, flags])
        open(os.path.join(out, '%s-%d-%d' % ('drive' if drive else 'heap', n, flags)), 'wb').write(header + body)

# And each sector the seed records (up to BOUND of them, spread evenly)
# failing alone: the reads that run into an unreadable sector. The UDF
# target's selector picks 2048, 512 or 4096-byte sectors.
sectors = recorded_sectors(body, (2048, 512, 4096) if fs == 'udf' else (2048,))
step = max(1, len(sectors) // bound)
for k, sector in enumerate(sectors[::step][:bound]):
    flags = (10 | (k & 1)) if fs == 'udf' else (2 if k & 1 else 0)
    header = b'CNFG' + bytes([3, sector & 0xFF, (sector >> 8) & 0xFF, (sector >> 16) & 0xFF, 0, 0, 0, 0,
                              k % 8, (k // 8) % 8, 0, flags])
    open(os.path.join(out, 'sector-%d-%d' % (sector, flags)), 'wb').write(header + body)
PY
  MAX_BYTES=${MAX_BYTES:-500000} "$here/merge_inputs.sh" "$fs" fault "$work/c" | sed "s|^|$(basename "$seed"): |"
done
