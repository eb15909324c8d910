#!/usr/bin/env python3
"""Drive-time model: what a sequence of reads would cost on an optical drive.

Reads either a `discfs --trace` log (its stderr) or a read log written by
bench/trace_reads.sh (the image reads of another reader, from strace), and
prints per input: device commands, sectors, bytes, seeks and a simulated
drive time for a DVD and a BD drive. With --image it also prints the least
reading a workload needs (one forward pass over the sectors that hold it):
on ISO 9660 from the extents isoinfo -l lists, on UDF (--tree udf) from the
volume's own descriptors.

Commands
  discfs trace: each `READ(10) lba=L blocks=K` line is one command of K
  sectors at L; every other trace line (READ CAPACITY, READ TOC, READ DISC
  INFORMATION, READ TRACK INFORMATION, refused) is one command that moves
  no data and does not move the head.
  read log: each line (one read(2)/pread64(2)/readv(2)/... of N bytes at
  byte offset O) is one command of sectors floor(O/2048) ..
  ceil((O+N)/2048)-1; reads that continue where the last one ended are still
  separate commands, as the reader issued them.
  --max-command KIB (default 0: no limit) splits any command longer than KIB
  into pieces of at most KIB, for both kinds alike.

Drive time, per command:
  overhead          COMMAND_S (the round trip of one packet command)
  + positioning     from the head (the sector after the last one read):
                    none if the command starts there;
                    forward gap of g sectors: min(g * 2048 / rate, seek(g))
                    (the drive reads through a short gap, seeks a long one);
                    backward by g sectors: seek(g);
                    seek(g) = SETTLE + (FULL - SETTLE) * sqrt(g / CAPACITY)
  + transfer        sectors * 2048 / rate (constant rate: the drive's
                    rated speed, as on the outer part of a CAV disc)
  The head starts at sector 0. Over uniformly random pairs of positions the
  mean of sqrt(g / CAPACITY) is 8/15, so the average seek is
  SETTLE + 8/15 * (FULL - SETTLE): about 100 ms on DVD, 150 ms on BD.
  --buffer KIB models the drive's read buffer as the last KIB of sectors it
  read from the disc (least recently used out): a command whose sectors are
  all there costs the overhead only, and the head stays. Off by default, so
  by default re-reading a sector is a backward seek. Read-ahead (the drive
  reading on past a command into its buffer) is not modelled.

Constants: round figures of the kind drive data sheets publish (DVD-ROM
average access about 100 ms, full stroke 150-200 ms; BD-ROM average access
about 150 ms; command round trip about 1 ms), and the 1x rates of the disc
formats: DVD 1x = 1,385,000 B/s (16x = 22.16 MB/s = 21.1 MiB/s, 8x = 10.6
MiB/s), BD 1x = 36 Mbit/s = 4,500,000 B/s (8x = 36 MB/s, 2x = 9 MB/s).
Capacities: DVD-5 (4.7 GB), BD-25 (25 GB) single-layer discs.
"""

import argparse
import json
import math
import re
import subprocess
import sys
from collections import OrderedDict

SECTOR = 2048
COMMAND_S = 0.001  # round trip of one packet command

PROFILES = {
    # name: capacity in sectors, settle (shortest seek) s, full-stroke seek s, 1x rate B/s
    "dvd": dict(capacity=2_295_104, settle=0.008, full=0.180, x1=1_385_000),
    "bd": dict(capacity=12_219_392, settle=0.012, full=0.270, x1=4_500_000),
}
DEFAULT_SPEED = {"dvd": 16, "bd": 8}

TRACE_READ = re.compile(r"READ\(\d+\) lba=(\d+) blocks=(\d+)")


def parse_input(path):
    """Returns (kind, commands, mmap_bytes, read_bytes); commands are (lba, blocks), blocks 0 = no
    transfer; read_bytes is the sum of a read log's lengths (None for a trace)."""
    f = sys.stdin if path == "-" else open(path, encoding="utf-8", errors="replace")
    cmds, mmap_bytes, kind, read_bytes = [], 0, None, 0
    with f:
        for line in f:
            if line.startswith("discfs: trace:"):
                kind = "trace"
                m = TRACE_READ.search(line)
                cmds.append((int(m.group(1)), int(m.group(2))) if m else (0, 0))
            elif line.startswith("# mmap"):
                m = re.search(r"length=(\d+)", line)
                mmap_bytes += int(m.group(1)) if m else 0
            elif line.startswith("#") or not line.strip():
                continue
            else:
                fields = line.split()
                if len(fields) < 2 or not (fields[0].isdigit() and fields[1].isdigit()):
                    continue  # not a read (e.g. the reader's own stderr mixed in)
                kind = kind or "reads"
                off, n = int(fields[0]), int(fields[1])
                read_bytes += n
                if n == 0:
                    continue
                first = off // SECTOR
                cmds.append((first, -(-(off + n) // SECTOR) - first))
    return kind or "empty", cmds, mmap_bytes, (read_bytes if kind == "reads" else None)


def split(cmds, max_blocks):
    if max_blocks <= 0:
        return cmds
    out = []
    for lba, blocks in cmds:
        if blocks == 0:
            out.append((lba, 0))
        while blocks > 0:
            k = min(blocks, max_blocks)
            out.append((lba, k))
            lba, blocks = lba + k, blocks - k
    return out


def seek_s(p, gap):
    return p["settle"] + (p["full"] - p["settle"]) * math.sqrt(min(gap / p["capacity"], 1.0))


def drive_time(cmds, p, rate, buffer_blocks):
    """Simulated seconds, and the three parts of it."""
    overhead = transfer = position = 0.0
    head = 0                 # the sector after the last one read from the disc
    cache = OrderedDict()    # --buffer: the last sectors read from the disc, oldest first
    for lba, blocks in cmds:
        overhead += COMMAND_S
        if blocks == 0:
            continue
        end = lba + blocks
        if buffer_blocks and blocks <= buffer_blocks and all(s in cache for s in range(lba, end)):
            for s in range(lba, end):
                cache.move_to_end(s)
            continue                       # served from the buffer: the head stays
        if lba > head:
            through = (lba - head) * SECTOR / rate
            position += min(through, seek_s(p, lba - head))  # read through a short gap, seek a long one
        elif lba < head:
            position += seek_s(p, head - lba)
        transfer += blocks * SECTOR / rate
        head = end
        if buffer_blocks:
            for s in range(max(lba, end - buffer_blocks), end):
                cache[s] = None
                cache.move_to_end(s)
            while len(cache) > buffer_blocks:
                cache.popitem(last=False)
    return overhead + transfer + position, dict(overhead=overhead, transfer=transfer, positioning=position)


def summarise(label, kind, cmds, mmap_bytes, args, nbytes=None):
    cmds = split(cmds, args.max_command * 1024 // SECTOR)
    sectors = sum(b for _, b in cmds)
    distinct = set()
    seeks = back = 0
    prev_end = None
    for lba, b in cmds:
        if b == 0:
            continue
        distinct.update(range(lba, lba + b))
        if prev_end is not None and lba != prev_end:
            seeks += 1
            back += lba < prev_end
        prev_end = lba + b
    row = dict(label=label, kind=kind, commands=len(cmds), sectors=sectors,
               distinct_sectors=len(distinct),
               bytes=nbytes if nbytes is not None else sectors * SECTOR,
               seeks=seeks, backward_seeks=back, mmap_bytes=mmap_bytes)
    for name in ("dvd", "bd"):
        p = PROFILES[name]
        speed = getattr(args, name + "_speed")
        total, parts = drive_time(cmds, p, p["x1"] * speed, args.buffer * 1024 // SECTOR)
        row[name + "_seconds"] = round(total, 4)
        row[name + "_parts"] = {k: round(v, 4) for k, v in parts.items()}
        row[name + "_speed"] = speed
    return row


# ---- the least reading, from the image (isoinfo, run as a black box) ----

LISTING = re.compile(r"^\S{10}\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\[\s*(\d+)\s+([0-9a-fA-F]+)\]\s\s(.*)$")


def descriptor_sectors(image):
    """Volume descriptors from sector 16 up to the terminator (type 255)."""
    n = 0
    with open(image, "rb") as f:
        for s in range(16, 16 + 64):
            f.seek(s * SECTOR)
            b = f.read(6)
            if len(b) < 6 or b[1:6] not in (b"CD001", b"BEA01", b"NSR02", b"NSR03", b"TEA01"):
                break
            n += 1
            if b[0] == 255 and b[1:6] == b"CD001":
                break
    return [(16, n)] if n else []


def path_table(image, tree):
    """(lba, bytes) of the type-L path table of the tree's volume descriptor."""
    with open(image, "rb") as f:
        for s in range(16, 16 + 64):
            f.seek(s * SECTOR)
            d = f.read(SECTOR)
            if len(d) < SECTOR or d[1:6] != b"CD001" or d[0] == 255:
                break
            joliet = d[0] == 2 and d[88:90] == b"%/" and d[90:91] in b"@CE"
            if (d[0] == 1 and tree != "joliet") or (joliet and tree == "joliet"):
                return int.from_bytes(d[140:144], "little"), int.from_bytes(d[132:136], "little")
    sys.exit(f"drive_model: no {tree} volume descriptor in {image}")


def minimum(image, tree, what):
    """Extents (lba, bytes) of the least reading: descriptors, directories and file data."""
    opt = {"joliet": ["-J"], "rr": ["-R"], "iso": []}[tree]
    out = subprocess.run(["isoinfo", "-l", *opt, "-i", image], check=True,
                         capture_output=True, text=True, errors="replace").stdout
    dirs, files, cur = {}, {}, None
    for line in out.splitlines():
        if line.startswith("Directory listing of "):
            cur = line[len("Directory listing of "):].rstrip("/") or ""
            continue
        m = LISTING.match(line)
        if not m or cur is None:
            continue
        size, lba, flags, name = int(m.group(1)), int(m.group(2)), int(m.group(3), 16), m.group(4).rstrip()
        if name == ".":
            dirs[cur or "/"] = (lba, size)
        elif name != ".." and not flags & 2:
            files.setdefault(cur + "/" + name, []).append((lba, size))
    meta = [(lba * SECTOR, n * SECTOR) for lba, n in descriptor_sectors(image)]
    if what == "extract":
        want = list(dirs.values()) + [e for v in files.values() for e in v]
    elif what == "list":
        want = list(dirs.values())
    else:  # one path: the file and its directory, found by a walk from the root or by the path table
        path = "/" + what.strip("/")
        leaf = files.get(path, [])  # a directory's own extent comes as the last of the chain
        if path not in files and path not in dirs:
            sys.exit(f"drive_model: {path} not found in the {tree} tree of {image}")
        parts = path.strip("/").split("/")
        chain = ["/"] + ["/" + "/".join(parts[:i]) for i in range(1, len(parts) + (path in dirs))]
        walk = [dirs[d] for d in dict.fromkeys(chain) if d in dirs] + leaf
        table = [path_table(image, tree), dirs[chain[-1]]] + leaf
        want = min(walk, table, key=lambda e: sum(-(-n // SECTOR) for _, n in e))
    exts = meta + [(lba * SECTOR, size) for lba, size in want if size > 0]
    return exts


# ---- the least reading of a UDF volume, from its own structures ----
#
# The walk a reader cannot avoid (ECMA-167 3/8.4, 4/8.3; OSTA UDF 2.2): the
# volume recognition sequence from sector 16, the anchor at 256, the main volume
# descriptor sequence up to its terminator, the metadata file's entry when the
# volume has a metadata partition, the file set descriptor, then every
# directory's file entry and its identifiers, and each file's entry (its size
# and dates) and recorded data. Allocation descriptors continued in another
# extent count that extent too. Names only: the directories' entries and
# identifiers, not the files' entries.

def u16(b, o): return int.from_bytes(b[o:o + 2], "little")
def u32(b, o): return int.from_bytes(b[o:o + 4], "little")
def u64(b, o): return int.from_bytes(b[o:o + 8], "little")


class UdfVolume:
    def __init__(self, image):
        self.f = open(image, "rb")
        self.exts = []                       # (byte offset, bytes) of everything read
        self.exts += [(lba * SECTOR, n * SECTOR) for lba, n in descriptor_sectors(image)]
        avdp = self.sector(256)
        if u16(avdp, 0) != 2:
            sys.exit(f"drive_model: no UDF anchor at sector 256 of {image}")
        length, loc = u32(avdp, 16), u32(avdp, 20)
        parts, lvd = {}, None
        for s in range(loc, loc + max(1, length // SECTOR)):
            d = self.sector(s)
            tag = u16(d, 0)
            if tag == 5:                     # partition descriptor: number, start
                parts[u16(d, 22)] = u32(d, 188)
            elif tag == 6:
                lvd = d
            elif tag == 8 or tag == 0:       # terminator
                break
        if lvd is None:
            sys.exit(f"drive_model: no logical volume descriptor in {image}")
        self.L = u32(lvd, 212)
        self.maps, at = [], 440
        for _ in range(u32(lvd, 268)):
            kind, n = lvd[at], lvd[at + 1]
            if kind == 1:
                self.maps.append(("physical", parts[u16(lvd, at + 4)]))
            elif kind == 2 and lvd[at + 5:at + 28].rstrip(b"\0") == b"*UDF Metadata Partition":
                self.maps.append(("metadata", parts[u16(lvd, at + 38)], u32(lvd, at + 40)))
            else:
                sys.exit(f"drive_model: partition map {lvd[at + 5:at + 28]!r} not modelled ({image})")
            at += n
        self.meta = {}
        for i, m in enumerate(self.maps):    # the metadata file: its extents in the physical partition
            if m[0] == "metadata":
                ref = next(j for j, p in enumerate(self.maps) if p[0] == "physical" and p[1] == m[1])
                self.meta[i] = self.extents(self.block(m[2], ref), ref)[0]
        self.fsd = (u32(lvd, 252), u16(lvd, 256))

    def sector(self, s, n=1):
        self.f.seek(s * SECTOR)
        self.exts.append((s * SECTOR, n * SECTOR))
        return self.f.read(n * SECTOR)

    def sector_of(self, lbn, ref):
        """The image sector of logical block lbn of partition reference ref."""
        m = self.maps[ref]
        if m[0] == "physical":
            return m[1] + lbn * self.L // SECTOR
        off = lbn * self.L
        for (elbn, r), n in self.meta[ref]:
            if off < n:
                return self.sector_of(elbn, r) + off // SECTOR
            off -= n
        sys.exit("drive_model: a block beyond the metadata file")

    def block(self, lbn, ref):
        return self.sector(self.sector_of(lbn, ref), max(1, self.L // SECTOR))

    def extents(self, fe, ref):
        """The recorded extents ((lbn, partition reference), bytes) of a (extended) file
        entry, its embedded bytes (or None), and its information length."""
        tag = u16(fe, 0)
        if tag not in (261, 266):
            sys.exit(f"drive_model: descriptor {tag} where a file entry should be")
        base = 176 if tag == 261 else 216
        lea, lad = u32(fe, base - 8), u32(fe, base - 4)
        adtype = u16(fe, 34) & 7
        size = u64(fe, 56)
        ads = fe[base + lea:base + lea + lad]
        if adtype == 3:
            return [], ads, size
        out, step, i = [], 8 if adtype == 0 else 16, 0
        while i + step <= len(ads):
            ln, pos = u32(ads, i), u32(ads, i + 4)
            r = ref if adtype == 0 else u16(ads, i + 8)
            kind, n = ln >> 30, ln & 0x3FFFFFFF
            i += step
            if n == 0:
                break
            if kind == 3:                    # the descriptors go on in an allocation extent
                aed = self.block(pos, r)
                ads, i = aed[24:24 + u32(aed, 20)], 0
            elif kind == 0:                  # recorded (not only allocated, not a hole)
                out.append(((pos, r), n))
        return out, None, size

    def walk(self, what):
        fsd = self.block(*self.fsd)
        root = (u32(fsd, 404), u16(fsd, 408))
        todo, seen = [root], set()
        while todo:
            lbn, ref = todo.pop()
            if (lbn, ref) in seen:          # a hard link, or a loop in a damaged tree
                continue
            seen.add((lbn, ref))
            fe = self.block(lbn, ref)
            exts, embedded, size = self.extents(fe, ref)
            if fe[16 + 11] != 4:            # a file: its data, unless only listing
                if what == "extract":
                    for (pos, r), n in exts:
                        self.exts.append((self.sector_of(pos, r) * SECTOR, n))
                continue
            data = embedded if embedded is not None else b"".join(
                self.read_bytes(pos, r, n) for (pos, r), n in exts)
            i = 0
            while i + 38 <= min(len(data), size):
                lfi, liu = data[i + 19], u16(data, i + 36)
                chars = data[i + 18]
                child = (u32(data, i + 24), u16(data, i + 28))
                if u16(data, i) != 257:
                    break
                if not chars & 0x0C:         # neither the parent nor deleted
                    if chars & 2 or what != "names":
                        todo.append(child)
                i += (38 + liu + lfi + 3) // 4 * 4

    def read_bytes(self, lbn, ref, n):
        first = self.sector_of(lbn, ref)
        return self.sector(first, -(-n // SECTOR))[:n]


def udf_minimum(image, what):
    v = UdfVolume(image)
    if what not in ("extract", "list", "names"):
        sys.exit("drive_model: --tree udf takes --min extract, list or names")
    v.walk(what)
    return v.exts


def minimum_row(args):
    exts = (udf_minimum(args.image, args.min) if args.tree == "udf"
            else minimum(args.image, args.tree, args.min))
    sectors = set()
    for off, n in exts:
        sectors.update(range(off // SECTOR, -(-(off + n) // SECTOR)))
    cmds, run = [], None
    for s in sorted(sectors):           # one command per contiguous run, in disc order
        if run and s == run[0] + run[1]:
            run[1] += 1
        else:
            run = [s, 1]
            cmds.append(run)
    label = f"minimum {args.min} ({args.tree} tree)"
    return summarise(label, "minimum", [tuple(c) for c in cmds], 0, args, nbytes=sum(n for _, n in exts))


COLUMNS = ["label", "commands", "sectors", "distinct_sectors", "bytes", "seeks", "backward_seeks",
           "dvd_seconds", "bd_seconds", "mmap_bytes"]


def main():
    ap = argparse.ArgumentParser(
        description="Simulated optical-drive time of a discfs trace or a read log (bench/trace_reads.sh).",
        epilog="Output (TSV, one line per input, then the minimum if asked): " + " ".join(COLUMNS)
        + ". bytes = sectors * 2048 for a trace and the minimum's exact bytes for --image; for a read log"
        " the bytes the reader read. mmap_bytes > 0: the reader mapped the image, and those reads are not seen.")
    ap.add_argument("inputs", nargs="*", metavar="INPUT", help="a discfs --trace log or a read log; - for stdin")
    ap.add_argument("--label", action="append", default=[], help="a label for an input, given once per input in their order (default: the path)")
    ap.add_argument("--json", action="store_true", help="one JSON object a line, with the time split into parts")
    ap.add_argument("--header", action="store_true", help="print the TSV column names first")
    ap.add_argument("--dvd-speed", type=int, default=DEFAULT_SPEED["dvd"], choices=(8, 16), help="DVD speed (x), default 16")
    ap.add_argument("--bd-speed", type=int, default=DEFAULT_SPEED["bd"], choices=(2, 4, 6, 8, 12), help="BD speed (x), default 8")
    ap.add_argument("--max-command", type=int, default=0, metavar="KIB",
                    help="split commands longer than KIB KiB (both kinds of input); default 0, no split")
    ap.add_argument("--buffer", type=int, default=0, metavar="KIB", help="drive read buffer (default 0: not modelled)")
    ap.add_argument("--image", help="the image: also print the least reading (isoinfo lists its extents)")
    ap.add_argument("--tree", default="joliet", choices=("joliet", "rr", "iso", "udf"),
                    help="with --image: the tree whose directories count (default joliet); udf: the UDF volume, from its own descriptors")
    ap.add_argument("--min", default="extract", metavar="extract|list|PATH",
                    help="with --image: the whole tree (default), its directories only, or one file's path; with --tree udf: extract, list (directories and every file entry, for sizes and dates) or names (directories only)")
    args = ap.parse_args()
    if not args.inputs and not args.image:
        ap.error("nothing to do: give an INPUT or --image")

    rows = []
    for i, path in enumerate(args.inputs):
        kind, cmds, mm, nbytes = parse_input(path)
        label = args.label[i] if i < len(args.label) else path
        rows.append(summarise(label, kind, cmds, mm, args, nbytes=nbytes))
    if args.image:
        rows.append(minimum_row(args))

    if args.header and not args.json:
        print("\t".join(COLUMNS))
    for r in rows:
        print(json.dumps(r) if args.json else "\t".join(str(r[c]) for c in COLUMNS))
        if r["mmap_bytes"]:
            print(f"drive_model: {r['label']}: the reader mapped {r['mmap_bytes']} bytes of the image;"
                  " reads through the mapping are not seen, so its figures are a lower bound", file=sys.stderr)


if __name__ == "__main__":
    main()
