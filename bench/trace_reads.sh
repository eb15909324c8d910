#!/usr/bin/env bash
# Records where a reader reads an image: runs COMMAND under strace and writes
# a read log for bench/drive_model.py, one line per read of the image:
#
#   OFFSET<TAB>LENGTH<TAB>SYSCALL      (bytes; LENGTH is what the call returned)
#
# preceded by "# ..." lines naming the image and the command. A reader that
# maps the image (mmap) gets a "# mmap offset=O length=N" line and a warning:
# what it reads through the mapping is not seen. Reads of other files are left
# out (the image is matched by its path, which strace -y prints for each fd);
# read(2)/readv(2) offsets come from following each descriptor's position
# (open, lseek, dup, the bytes each read returns).
#
#   bench/trace_reads.sh [-k RAW] LOG IMAGE COMMAND [ARG...]
#
# -k RAW keeps strace's own output in RAW. The command's stdout and stderr
# pass through; the exit status is the command's. strace slows the reader:
# only the offsets are the point, not the time.
set -euo pipefail

usage() { echo "usage: bench/trace_reads.sh [-k RAW] LOG IMAGE COMMAND [ARG...]" >&2; exit 2; }
keep=
while getopts k: o; do
  case $o in
    k) keep=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
(($# >= 3)) || usage
log=$1 image=$2; shift 2
[[ -f $image ]] || { echo "trace_reads: $image: no such file" >&2; exit 2; }
command -v strace >/dev/null || { echo "trace_reads: strace not installed" >&2; exit 2; }

raw=${keep:-$(mktemp "${TMPDIR:-/tmp}/trace_reads.XXXXXX")}
[[ -n $keep ]] || trap 'rm -f "$raw"' EXIT

rc=0
strace -f -y -s 0 -o "$raw" \
  -e trace=open,openat,openat2,creat,close,dup,dup2,dup3,fcntl,lseek,?_llseek,read,pread64,readv,preadv,preadv2,mmap,?mmap2,sendfile,copy_file_range,splice \
  -- "$@" || rc=$?

python3 - "$raw" "$(realpath "$image")" "$log" "$*" <<'EOF'
import re, sys

raw, image, log, command = sys.argv[1:5]
command = " ".join(command.split())  # one line
tag = "<" + image + ">"
pos = {}        # fd -> [offset], shared by dup'd descriptors
pending = {}    # pid -> the first half of an unfinished call
reads, mmaps = [], []
call = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-f]+)(<[^>]*>)?")
fd_arg = re.compile(r"^(\d+)(<[^>]*>)?")

def args_of(s):
    """Top-level comma-separated arguments (braces, brackets and quotes kept whole)."""
    out, depth, cur, q = [], 0, "", False
    for ch in s:
        if q:
            cur += ch
            if ch == '"':
                q = False
            continue
        if ch == '"':
            q = True
        elif ch in "[{(":
            depth += 1
        elif ch in "]})":
            depth -= 1
        elif ch == "," and depth == 0:
            out.append(cur.strip()); cur = ""; continue
        cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out

with open(raw, errors="replace") as f:
    for line in f:
        pid, _, rest = line.rstrip("\n").partition(" ")
        rest = rest.lstrip()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        m = re.match(r"^<\.\.\. \w+ resumed>\s?(.*)$", rest)
        if m:
            rest = pending.pop(pid, "") + m.group(1)
        m = call.match(rest)
        if not m:
            continue
        name, a, ret, rettag = m.group(1), args_of(m.group(2)), m.group(3), m.group(4)
        if ret.startswith("-"):
            continue
        r = int(ret, 0)
        fm = fd_arg.match(a[0]) if a else None
        fd, fdtag = (int(fm.group(1)), fm.group(2)) if fm else (None, None)
        if name in ("open", "openat", "openat2", "creat"):
            if rettag == tag:
                pos[r] = [0]
        elif name in ("dup", "dup2", "dup3") or (name == "fcntl" and len(a) > 1 and a[1].startswith("F_DUPFD")):
            if fdtag == tag and fd in pos:
                pos[r] = pos[fd]
        elif name == "close":
            pos.pop(fd, None)
        elif fdtag != tag and name not in ("mmap", "mmap2", "sendfile", "copy_file_range", "splice"):
            continue
        elif name in ("lseek", "_llseek"):
            if name == "lseek":
                pos.setdefault(fd, [0])[0] = r
            else:  # _llseek(fd, hi, lo, [result], whence)
                mm = re.match(r"\[(\d+)\]", a[3]) if len(a) > 3 else None
                if mm:
                    pos.setdefault(fd, [0])[0] = int(mm.group(1))
        elif name in ("read", "readv"):
            p = pos.setdefault(fd, [0])
            if r:
                reads.append((p[0], r, name))
            p[0] += r
        elif name in ("pread64", "preadv", "preadv2"):
            if r:
                reads.append((int(a[3]), r, name))  # (fd, buf or iov, n, offset)
        elif name in ("mmap", "mmap2"):
            if len(a) > 5 and a[4].endswith(tag):
                off = int(a[5], 0) * (4096 if name == "mmap2" else 1)
                mmaps.append((off, int(a[1], 0)))
        elif name in ("sendfile", "copy_file_range", "splice"):
            # sendfile(out, in, off, n); copy_file_range(in, off_in, out, off_out, n, f); splice(in, off_in, out, ...)
            src = 1 if name == "sendfile" else 0
            if len(a) <= src or not a[src].endswith(tag) or not r:
                continue
            sfd = int(fd_arg.match(a[src]).group(1))
            offarg = a[src + 1]
            mm = re.match(r"\[(\d+)\]", offarg)
            if mm:
                reads.append((int(mm.group(1)), r, name))
            else:
                p = pos.setdefault(sfd, [0])
                reads.append((p[0], r, name))
                p[0] += r

with open(log, "w") as out:
    out.write(f"# trace_reads: image={image}\n# command: {command}\n")
    for off, n in mmaps:
        out.write(f"# mmap offset={off} length={n}\n")
    for off, n, name in reads:
        out.write(f"{off}\t{n}\t{name}\n")
total = sum(n for _, n, _ in reads)
print(f"trace_reads: {len(reads)} reads, {total} bytes of {image} -> {log}", file=sys.stderr)
if mmaps:
    print(f"trace_reads: the reader maps the image ({len(mmaps)} mmap, {sum(n for _, n in mmaps)} bytes):"
          " its reads through the mapping are not in the log", file=sys.stderr)
EOF
exit $rc
