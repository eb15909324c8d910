// The road to the device that both file-system sides share: a sector reader
// (byte ranges through a one-sector buffer, whole sectors straight into the
// caller's memory) and the media query (Read Capacity, Read TOC/PMA/ATIP).
// Each side passes its own callback table's packet command, its own buffer
// and its own buffered-sector marker; nothing here keeps state.
#ifndef DISCFS_DEVICE_DRIVE_H
#define DISCFS_DEVICE_DRIVE_H

#include <stdint.h>

#include <discfs/host.h>

#include "mmc.h"

namespace dfs {

// One side's device: its packet command and its scratch buffer of
// sectorBytes + 12 bytes, the one-sector buffer (and the media queries'
// reply) first, the reader's command block after it.
struct Drive {
    PFN_CDFS_UDF_PACKET_COMMAND packet;
    unsigned char *buffer;      // null when it could not be allocated
    unsigned long sectorBytes;  // the largest sector size the side reads
    unsigned long *heldSector;  // sector in the one-sector buffer; 0 = none

    unsigned long bufferBytes() const { return sectorBytes + mmc::kCdbSize; }
    unsigned char *commandBlock() const { return buffer + sectorBytes; }
};

// A sector cache the reader asks before the device, for single sectors only.
// find copies a held sector to dst; keep is told of every sector the reader
// fetched into its buffer or read alone into the caller's memory.
struct SectorCache {
    void *owner;
    bool (*find)(void *owner, unsigned char *dst, unsigned long sector, unsigned long length);
    void (*keep)(void *owner, unsigned char *src, unsigned long sector, unsigned long length);
};

// One Read (10) of `blocks` (at most 65535) sectors of sectorSize bytes into
// dst, with its command block at cdb. True when the host reports success.
bool readSectors(PFN_CDFS_UDF_PACKET_COMMAND packet, unsigned char *cdb, uint64_t lba,
                 unsigned long blocks, unsigned char *dst, unsigned long sectorSize);

// Byte address block x blockSize + offset as a sector number and an offset
// below the sector size; false when the `length` bytes from there (at least
// one) run past the last sector Read (10) reaches.
bool locate(unsigned long block, unsigned long offset, unsigned long length, unsigned long blockSize,
            unsigned long sectorSize, uint64_t *sector, unsigned long *inSector);

// Copies `length` bytes from `offset` bytes into block `block` (blocks of
// blockSize bytes) into dst: a partial head and tail sector through the
// one-sector buffer, the whole sectors between straight into dst. With a
// cache, the head and tail and a middle of exactly one sector are asked of it
// first. Returns 0, 13 (a read failed or the range passes the last
// addressable sector), 14 (no buffer) or 18 (no packet command, block size 0,
// sector size 0 or above the drive's sectorBytes).
unsigned long readBytes(const Drive &drive, const SectorCache *cache, unsigned char *dst, unsigned long block,
                        unsigned long offset, unsigned long length, unsigned long blockSize,
                        unsigned long sectorSize);

// Read Capacity (block length, last address) and Read TOC/PMA/ATIP (start of
// the last session); each output may be null and a command runs only when one
// of its outputs is wanted. Drops the buffered sector first and empties the
// whole buffer afterwards. A failed Read Capacity reports 2048 and 0xFFFFFFFF
// instead of failing; a successful one also stores its last address into
// capacityLastAddress when that is given. Returns 0, 13 (Read TOC failed),
// 14 (no buffer) or 18 (no packet command).
unsigned long queryMedia(const Drive &drive, unsigned long *capacityLastAddress, unsigned long *blockLength,
                         unsigned long *lastAddress, unsigned long *lastSessionStart);

// The ISO 9660 side's drive: g_FuncTable's packet command, g_Buffer32 and
// g_LastSectorRead.
Drive isoDrive();

} // namespace dfs

#endif
