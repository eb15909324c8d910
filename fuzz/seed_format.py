"""The fuzz targets' input format (fuzz/fuzz_host.h) as the seed scripts write
it: a sparse medium and the drive's reply header.

As a command: seed_format.py IMAGE OUT SECTOR_SIZE [SELECTOR LAST_LBA
BLOCK_LENGTH SESSION] stores IMAGE as a sparse medium in OUT, behind the
reply header when its four values are given.
"""
import struct
import sys


def sparse(data, ss):
    """The medium's sector count, then the runs of its non-zero sectors."""
    n = len(data) // ss
    runs = bytearray(b'SPRS') + struct.pack('<I', n)
    i = 0
    while i < n:
        if not any(data[i * ss:(i + 1) * ss]):
            i += 1
            continue
        j = i
        while j < n and j - i < 0xFFFF and any(data[j * ss:(j + 1) * ss]):
            j += 1
        runs += struct.pack('<IH', i, j - i) + data[i * ss:j * ss]
        i = j
    return bytes(runs)


def recorded_sectors(data, sector_sizes=(2048,)):
    """The sectors an input records: those of its sparse runs (behind a reply
    header, whose selector picks the sector size from `sector_sizes`), or every
    sector of a plain medium."""
    at, size = 0, sector_sizes[0]
    if data[:4] == b'RPLY':
        at, size = REPLIES_BYTES, sector_sizes[data[4] % len(sector_sizes)]
    if data[at:at + 4] != b'SPRS':
        return list(range(len(data) // 2048))
    sectors, at = [], at + 8
    while at + 6 <= len(data):
        start, count = struct.unpack_from('<IH', data, at)
        sectors.extend(range(start, start + count))
        at += 6 + count * size
    return sectors


def replies(selector, last, block_length, session):
    """The reply header: the sector-size selector, Read Capacity, the last
    session's start, the disc and track information of a closed disc whose
    last track ends at `last`."""
    disc = bytearray(34); disc[1] = 32; disc[2] = 0x0E; disc[6] = 1
    track = bytearray(36); track[1] = 34; track[28:32] = struct.pack('>I', last)
    return (b'RPLY' + bytes([selector]) + struct.pack('<III', last, block_length, session) + bytes(disc)
            + bytes(track))


# The reply header's length, whatever its values.
REPLIES_BYTES = len(replies(0, 0, 0, 0))


if __name__ == '__main__':
    src, out, ss = sys.argv[1], sys.argv[2], int(sys.argv[3])
    body = sparse(open(src, 'rb').read(), ss)
    if len(sys.argv) > 4:
        body = replies(*(int(x, 0) for x in sys.argv[4:8])) + body
    open(out, 'wb').write(body)
