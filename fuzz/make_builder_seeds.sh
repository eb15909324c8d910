#!/usr/bin/env bash
# Makes the UDF and ISO 9660 seeds of the kinds no independent tool here
# writes (see fuzz/seed_maker.cpp), each stored sparse, and configured copies of every
# UDF and ISO 9660 seed: the same medium behind the harness's configuration
# header (fuzz/fuzz_config.h), choosing a fault of the drive or the heap and,
# on UDF, the other family, the walk by entry, a structure cache, a
# separator, the thread-safe mode and the direct calls of the volume's
# exported methods; on ISO 9660 a caller-cache geometry and a read length.
# fuzz/make_corpus.sh runs it; BUILD names the build tree (default build/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
udf=$here/corpus/udf iso=$here/corpus/iso
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target fuzz_seed_maker >/dev/null
"$build/fuzz/fuzz_seed_maker" "$work" > "$work/list"
rm -f "$udf"/cfg-* "$iso"/cfg-*

SEEDS_HERE=$here python3 - "$work/list" "$udf" "$iso" <<'PY'
import os, sys
sys.path.insert(0, os.environ['SEEDS_HERE'])
from seed_format import replies, sparse
listing, out, isoOut = sys.argv[1], sys.argv[2], sys.argv[3]

for line in open(listing):
    path, ss = line.split()
    ss = int(ss)
    data = open(path, 'rb').read()
    body = sparse(data, ss)
    if ss != 2048:
        # The UDF target's selector picks 2048, 512 or 4096; no later session.
        body = replies({2048: 0, 512: 1, 4096: 2}[ss], len(data) // ss - 1, ss, 0) + body
    dest = isoOut if path.endswith('.iso') else out
    open(os.path.join(dest, os.path.basename(path)), 'wb').write(body)

# Configured copies: (name, drive fault, fault at, span, heap fault, allocation
# at, cache, read size, separator | thread-safe << 4, flags).
configs = [
    ('single-walk-by-entry', 0, 0, 0, 0, 0, 1, 0, 0x00, 3),
    ('multi-by-entry-tool-cache-methods', 0, 0, 0, 0, 0, 2, 1, 0x10, 10),
    ('backslash-locks-before-mount', 0, 0, 0, 0, 0, 3, 2, 0x11, 6),
    ('fail-40th-command', 1, 39, 0, 0, 0, 4, 0, 0x00, 2),
    ('fail-sectors', 3, 300, 40, 0, 0, 0, 0, 0x00, 3),
    ('changing-answers-methods', 4, 0, 0, 0, 0, 5, 0, 0x00, 10),
    ('methods-deleted-mounted', 0, 0, 0, 0, 3, 0, 0, 0x00, 24),
    ('fail-30th-allocation', 0, 0, 0, 1, 29, 6, 0, 0x12, 2),
]
# The ISO 9660 target reads the cache index as a caller-cache geometry and
# the read-size index as its read length; flags 1, 2 and 4 try a cache too
# small, turn the cache off after the walks and mount the disc twice.
isoConfigs = [
    ('no-cache-odd-reads', 0, 0, 0, 0, 0, 0, 1, 0x00, 0),
    ('one-segment-large-reads', 0, 0, 0, 0, 0, 2, 4, 0x00, 2),
    ('many-segments-2047-mounted-twice', 0, 0, 0, 0, 0, 6, 2, 0x00, 5),
    ('fail-25th-command', 1, 24, 0, 0, 0, 1, 3, 0x00, 0),
    ('fail-sectors', 3, 18, 6, 0, 0, 3, 0, 0x00, 0),
    ('changing-answers', 4, 0, 0, 0, 0, 4, 5, 0x00, 0),
    ('fail-9th-allocation', 0, 0, 0, 1, 8, 7, 6, 0x00, 2),
]

def configure(directory, configs):
    for seed in sorted(os.listdir(directory)):
        if seed.startswith(('cfg-', 'grown-', 'fault-', '.')):
            continue
        body = open(os.path.join(directory, seed), 'rb').read()
        for i, c in enumerate(configs):
            # Two configurations a seed, spread over the list.
            if sum(seed.encode()) % len(configs) not in (i, (i + 3) % len(configs)):
                continue
            name, df, at, span, hf, alloc, cache, rs, sep, flags = c
            header = b'CNFG' + bytes([df, at & 0xFF, (at >> 8) & 0xFF, (at >> 16) & 0xFF, span, hf,
                                      alloc & 0xFF, alloc >> 8, cache, rs, sep, flags])
            open(os.path.join(directory, 'cfg-' + name + '-' + seed), 'wb').write(header + body)

configure(out, configs)
configure(isoOut, isoConfigs)
PY
ls -l "$udf" | tail -n +2 | wc -l
