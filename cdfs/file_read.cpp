// cdfs_fread: byte ranges of a file's extents, contiguous or interleaved in
// file units separated by gaps (ECMA-119 6.4.3, 9.1.7, 9.1.8).
#include <stdint.h>

#include "file_read.h"

#include "device/media_refusal.h"
#include "handles.h"
#include "limits.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

uint64_t smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

class ExtentReader {
public:
    ExtentReader(unsigned long blockSize, unsigned long sectorSize) : B_(blockSize), S_(sectorSize) {}

    // Reads up to `want` bytes of extent `e` from byte r on into dst; `got`
    // tells how many were stored, also when a read stops with a status.
    unsigned long read(const tagCDFS_EXTENT &e, uint64_t r, unsigned char *dst, uint64_t want, uint64_t *got)
    {
        *got = 0;
        const uint64_t xar = e.dwXarLength;
        const uint64_t u = e.bUnitSize;
        const uint64_t g = e.bGapSize;
        // 6.4.3: an interleaved file's extended attribute record fills one file unit.
        if (xar && u && xar != u)
            return refuseMedium(DFS_BAD_ENTRY);
        uint64_t a = uint64_t(e.dwLocation) + xar;
        uint64_t left = e.dwDataLength; // bytes of the extent from block a on
        if (u) {
            if (xar)
                a += g;
            const uint64_t units = r / (u * B_);
            r -= units * u * B_;
            left -= units * u * B_;
            a += units * (u + g);
        }
        const uint64_t blocks = r / B_;
        r -= blocks * B_;
        left -= blocks * B_;
        a += blocks;

        uint64_t n = smaller(want, left - r);
        if (u)
            n = smaller(n, (u - blocks) * B_ - r);
        unsigned long status = readAt(a, r, dst, n);
        if (status != DFS_OK)
            return status;
        *got = n;
        left -= r + n;
        if (!u)
            return DFS_OK;
        // The following file units, each after its interleave gap.
        for (a += (u - blocks) + g; *got < want && left; a += u + g) {
            n = smaller(smaller(u * B_, want - *got), left);
            status = readAt(a, 0, dst + *got, n);
            if (status != DFS_OK)
                return status;
            *got += n;
            left -= n;
        }
        return DFS_OK;
    }

private:
    unsigned long readAt(uint64_t block, uint64_t offset, unsigned char *dst, uint64_t n)
    {
        if (n == 0)
            return DFS_OK;
        // Read (10) cannot address a block beyond 32 bits.
        if (block + (offset + n - 1) / B_ > kLastAddressableBlock)
            return DFS_IO_ERROR;
        return ut_readData(dst, static_cast<unsigned long>(block), static_cast<unsigned long>(offset),
                           static_cast<unsigned long>(n), B_, S_) == DFS_OK
                   ? DFS_OK
                   : DFS_IO_ERROR;
    }

    const uint64_t B_;
    const unsigned long S_;
};

} // namespace

unsigned long readExtents(const tagCDFS_EXTENT *extents, unsigned long count, uint64_t pos, unsigned char *dst,
                          uint64_t amount, unsigned long blockSize, unsigned long sectorSize, uint64_t *done)
{
    ExtentReader reader(blockSize, sectorSize);
    unsigned long status = DFS_OK;
    *done = 0;
    uint64_t r = pos; // relative to the extent being examined
    for (unsigned long i = 0; i < count && *done < amount; ++i) {
        const tagCDFS_EXTENT &e = extents[i];
        if (r >= e.dwDataLength) {
            r -= e.dwDataLength;
            continue;
        }
        uint64_t got;
        status = reader.read(e, r, dst + *done, amount - *done, &got);
        *done += got;
        if (status != DFS_OK)
            break;
        r = 0;
    }
    return status;
}

} // namespace iso
} // namespace dfs

extern "C" {

// Reads up to `length` bytes at the position and advances it by the bytes
// stored, which bytesRead always tells. Returns 0 (also for a short read at
// the end of the file); 3 (unusable logical block size); 5 (an interleaved
// extent whose extended attribute record is not one file unit); 8 (not a
// file handle); 9 (the position is at the end); 13 (read failed); 18 (null
// argument, not mounted).
unsigned long cdfs_fread(tagCDFS_FILE *file, unsigned char *buffer, unsigned long length, unsigned long *bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    unsigned long status = dfs::iso::checkFile(file);
    if (status != DFS_OK)
        return status;
    const tagCDFS_VOLUME *vol = dfs::iso::mounted();
    if (!buffer || !bytesRead || !vol)
        return DFS_NOT_READY;
    if (file->dwPos == file->dwSize)
        return DFS_END_OF_FILE;
    unsigned long blockSize;
    status = dfs::iso::logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;

    const uint64_t amount = length < file->dwSize - file->dwPos ? length : file->dwSize - file->dwPos;
    uint64_t done;
    status = dfs::iso::readExtents(file->pExtents, file->dwExtentCount, file->dwPos, buffer, amount, blockSize,
                                   vol->dwBlockSize, &done);
    *bytesRead = static_cast<unsigned long>(done);
    file->dwPos += static_cast<unsigned long>(done);
    return status;
}

} // extern "C"
