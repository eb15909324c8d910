// The ISO 9660 side's block reader: byte ranges of the medium through the
// shared sector reader and g_Buffer32 (readLBs) or through the caller's
// segmented cache (ut_readData with ut_initCash). All state lives in exported
// globals, because the ISO 9660 side has exactly one volume.
#include <stdint.h>
#include <string.h>

#include <discfs/host.h>

#include "drive.h"

extern "C" {
unsigned long g_LastSectorRead;
unsigned char *g_pUserCash;
unsigned long g_dwUserCashSize;
unsigned long g_dwSegN;
unsigned long g_dwLastAddr = 0xFFFFFFFF;
}

namespace {

constexpr unsigned long kMaxSegments = 512; // entries of the segment table (bytes 0-2047)

// The segment table's words are little-endian, as osGetDWORD reads them;
// assembled here so that the lookup, which runs for every cached read, makes
// no call.
unsigned long segmentStart(unsigned long i)
{
    const unsigned char *b = g_Buffer32 + 4 * i;
    return static_cast<unsigned long>(b[0]) | (static_cast<unsigned long>(b[1]) << 8) |
           (static_cast<unsigned long>(b[2]) << 16) | (static_cast<unsigned long>(b[3]) << 24);
}
void setSegmentStart(unsigned long i, unsigned long sector) { osSetDWORD(g_Buffer32 + 4 * i, sector); }

unsigned long minOf(uint64_t a, uint64_t b) { return static_cast<unsigned long>(a < b ? a : b); }

} // namespace

extern "C" {

unsigned long readLBs(unsigned char *dst, unsigned long block, unsigned long offset,
                      unsigned long length, unsigned long blockSize, unsigned long sectorSize)
{
    return dfs::readBytes(dfs::isoDrive(), nullptr, dst, block, offset, length, blockSize, sectorSize);
}

// With a caller cache: N segments of K sectors, filled strictly round robin
// from the ring position R (g_LastSectorRead); a hit does not refresh a segment.
unsigned long ut_readData(unsigned char *dst, unsigned long block, unsigned long offset,
                          unsigned long length, unsigned long blockSize, unsigned long sectorSize)
{
    const unsigned long N = g_dwSegN;
    const unsigned long K = g_dwUserCashSize;
    if (!g_pUserCash || K == 0 || N == 0)
        return readLBs(dst, block, offset, length, blockSize, sectorSize);

    const dfs::Drive drive = dfs::isoDrive();
    if (!drive.packet || offset >= blockSize)
        return DFS_NOT_READY;
    if (length == 0 || !dst)
        return DFS_OK;
    if (sectorSize == 0 || sectorSize > drive.sectorBytes || N > kMaxSegments)
        return DFS_NOT_READY;

    const unsigned long S = sectorSize;
    const uint64_t segmentBytes = static_cast<uint64_t>(K) * S;
    uint64_t s;
    unsigned long o;
    if (!dfs::locate(block, offset, length, blockSize, S, &s, &o))
        return DFS_IO_ERROR;
    unsigned long R = g_LastSectorRead < N ? g_LastSectorRead : 0;
    auto segment = [&](unsigned long i) { return g_pUserCash + static_cast<size_t>(i * segmentBytes); };

    // Lookup: serve what the segments hold, restarting the scan after each hit.
    for (unsigned long i = 0; i < N;) {
        const unsigned long t = segmentStart(i);
        if (t != 0 && t <= s && s < static_cast<uint64_t>(t) + K) {
            const uint64_t at = (s - t) * S + o;
            const unsigned long n = minOf(length, segmentBytes - at);
            memcpy(dst, segment(i) + at, n);
            dst += n;
            length -= n;
            if (length == 0)
                return DFS_OK;
            s = static_cast<uint64_t>(t) + K;
            o = 0;
            i = 0;
            continue;
        }
        ++i;
    }

    // Whole segments, as many contiguous ones as fit before the end of the
    // ring in one command (and within the 16-bit transfer length).
    uint64_t W = (static_cast<uint64_t>(length) + o) / segmentBytes;
    while (W) {
        uint64_t m = minOf(W, N - R);
        const unsigned long perCommand = mmc::kMaxRead10Blocks / K;
        if (m > perCommand)
            m = perCommand;
        const unsigned long sectors = static_cast<unsigned long>(m * K);
        if (!dfs::readSectors(drive.packet, drive.commandBlock(), s, sectors, segment(R), S)) {
            for (uint64_t j = 0; j < m; ++j)
                setSegmentStart(static_cast<unsigned long>(R + j), 0);
            g_LastSectorRead = R;
            return DFS_IO_ERROR;
        }
        for (uint64_t j = 0; j < m; ++j)
            setSegmentStart(static_cast<unsigned long>(R + j), static_cast<unsigned long>(s + j * K));
        const unsigned long n = minOf(length, m * segmentBytes - o);
        memcpy(dst, segment(R) + o, n);
        dst += n;
        length -= n;
        o = 0;
        s += sectors;
        R += static_cast<unsigned long>(m);
        if (R == N)
            R = 0;
        W = length / segmentBytes;
    }

    // The last part, less than one segment: a full segment, or a shortened one
    // that ends at the last sector of the medium (used once, not kept).
    if (length) {
        uint64_t t = K;
        if (g_dwLastAddr != 0xFFFFFFFF && s + K - 1 > g_dwLastAddr)
            t = s > g_dwLastAddr ? 0 : g_dwLastAddr - s + 1;
        if (t * S < static_cast<uint64_t>(length) + o) {
            g_LastSectorRead = R;
            return DFS_IO_ERROR; // the request runs past the end of the medium
        }
        if (!dfs::readSectors(drive.packet, drive.commandBlock(), s, static_cast<unsigned long>(t), segment(R), S)) {
            setSegmentStart(R, 0);
            g_LastSectorRead = R;
            return DFS_IO_ERROR;
        }
        setSegmentStart(R, t == K ? static_cast<unsigned long>(s) : 0);
        memcpy(dst, segment(R) + o, length);
        if (t == K && ++R == N)
            R = 0;
    }
    g_LastSectorRead = R;
    return DFS_OK;
}

void ut_initCash(unsigned char *cache, unsigned long blocks, unsigned long segments)
{
    unsigned long last = 0xFFFFFFFF;
    if (cache && blocks && segments) {
        if (ut_getMediaInfo(nullptr, &last, nullptr) != DFS_OK)
            last = 0xFFFFFFFF;
    }
    g_dwLastAddr = last;
    memset(g_Buffer32, 0, sizeof g_Buffer32);
    g_pUserCash = cache;
    g_LastSectorRead = 0;
    g_dwSegN = segments < kMaxSegments ? segments : kMaxSegments;
    unsigned long k = g_dwSegN ? blocks / g_dwSegN : 0;
    // A segment is filled by one Read (10): at most 65535 sectors.
    g_dwUserCashSize = k > mmc::kMaxRead10Blocks ? mmc::kMaxRead10Blocks : k;
}

} // extern "C"
