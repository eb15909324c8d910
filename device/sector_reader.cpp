// The sector reader both sides read through (see drive.h): byte ranges of the
// medium as Read (10) commands, through the side's one-sector buffer.
#include <string.h>

#include "drive.h"

namespace dfs {

namespace {

constexpr uint64_t kLastLba = 0xFFFFFFFFull; // Read (10) addresses 32 bits

unsigned long minOf(uint64_t a, uint64_t b) { return static_cast<unsigned long>(a < b ? a : b); }

// Whole sectors straight into dst; runs beyond the 16-bit transfer length are
// split into several commands (UDF extents reach 2^30 bytes).
bool readRun(const Drive &drive, uint64_t lba, uint64_t count, unsigned char *dst, unsigned long sectorSize)
{
    while (count) {
        const unsigned long n = minOf(count, mmc::kMaxRead10Blocks);
        if (!readSectors(drive.packet, drive.commandBlock(), lba, n, dst, sectorSize))
            return false;
        lba += n;
        dst += static_cast<size_t>(n) * sectorSize;
        count -= n;
    }
    return true;
}

// One sector read alone into dst: from the cache when it holds it, else from
// the device, and then offered to the cache.
bool readOneSector(const Drive &drive, const SectorCache *cache, uint64_t s, unsigned char *dst,
                   unsigned long sectorSize)
{
    const unsigned long lba = static_cast<unsigned long>(s);
    if (cache->find(cache->owner, dst, lba, sectorSize))
        return true;
    if (!readSectors(drive.packet, drive.commandBlock(), s, 1, dst, sectorSize))
        return false;
    cache->keep(cache->owner, dst, lba, sectorSize);
    return true;
}

// Sector s into the one-sector buffer unless it is held there already. Sector
// 0 is never taken as held: 0 is the "nothing buffered" mark. A sector taken
// from the cache is offered to it again, as one read from the device is.
unsigned long fetchSector(const Drive &drive, const SectorCache *cache, uint64_t s, unsigned long sectorSize)
{
    const unsigned long lba = static_cast<unsigned long>(s);
    if (lba != 0 && *drive.heldSector == lba)
        return DFS_OK;
    if (!(cache && cache->find(cache->owner, drive.buffer, lba, sectorSize))) {
        if (!readSectors(drive.packet, drive.commandBlock(), s, 1, drive.buffer, sectorSize)) {
            *drive.heldSector = 0;
            return DFS_IO_ERROR;
        }
    }
    if (cache)
        cache->keep(cache->owner, drive.buffer, lba, sectorSize);
    *drive.heldSector = lba;
    return DFS_OK;
}

} // namespace

bool readSectors(PFN_CDFS_UDF_PACKET_COMMAND packet, unsigned char *cdb, uint64_t lba, unsigned long blocks,
                 unsigned char *dst, unsigned long sectorSize)
{
    mmc::read10(cdb, static_cast<unsigned long>(lba), static_cast<unsigned>(blocks));
    return packet(0, cdb, dst, blocks * sectorSize) == 0;
}

// Formed in 64 bits, so that neither a block size that does not divide the
// sector size nor an address above 4 GiB wraps.
bool locate(unsigned long block, unsigned long offset, unsigned long length, unsigned long blockSize,
            unsigned long sectorSize, uint64_t *sector, unsigned long *inSector)
{
    const uint64_t byte = static_cast<uint64_t>(block) * blockSize + offset;
    *sector = byte / sectorSize;
    *inSector = static_cast<unsigned long>(byte % sectorSize);
    return *sector <= kLastLba &&
           *sector + (static_cast<uint64_t>(length) + *inSector - 1) / sectorSize <= kLastLba;
}

unsigned long readBytes(const Drive &drive, const SectorCache *cache, unsigned char *dst, unsigned long block,
                        unsigned long offset, unsigned long length, unsigned long blockSize,
                        unsigned long sectorSize)
{
    if (!drive.packet)
        return DFS_NOT_READY;
    if (length == 0 || !dst)
        return DFS_OK;
    if (!drive.buffer)
        return DFS_NO_MEMORY;
    const unsigned long S = sectorSize;
    if (blockSize == 0 || S == 0 || S > drive.sectorBytes)
        return DFS_NOT_READY;

    uint64_t s;
    unsigned long o;
    if (!locate(block, offset, length, blockSize, S, &s, &o))
        return DFS_IO_ERROR;

    if (o != 0) {
        const unsigned long status = fetchSector(drive, cache, s, S);
        if (status != DFS_OK)
            return status;
        const unsigned long n = minOf(S - o, length);
        memcpy(dst, drive.buffer + o, n);
        dst += n;
        length -= n;
        ++s;
    }
    const uint64_t whole = length / S;
    // A failed middle leaves the one-sector buffer as it is.
    if (whole == 1 && cache) {
        if (!readOneSector(drive, cache, s, dst, S))
            return DFS_IO_ERROR;
    } else if (!readRun(drive, s, whole, dst, S)) {
        return DFS_IO_ERROR;
    }
    s += whole;
    dst += static_cast<size_t>(whole * S);
    length -= static_cast<unsigned long>(whole * S);
    if (length) {
        const unsigned long status = fetchSector(drive, cache, s, S);
        if (status != DFS_OK)
            return status;
        memcpy(dst, drive.buffer, length);
    }
    return DFS_OK;
}

} // namespace dfs
