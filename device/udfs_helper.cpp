// CUdfsHelper: the UDF side's road to the device and the host heap. Its
// one-sector buffer and table for the shared sector reader and media query,
// the last recorded address (disc and track information), and the
// disc-structure cache of 2048-byte slots with read-ahead.
#include <stdint.h>
#include <string.h>

#include <discfs/udfs.h>

#include "drive.h"
#include "offset_alloc.h"

namespace {

// The one-sector buffer holds the largest device sector the UDF side mounts
// (4096-byte sectors occur on some magneto-optical and hard-disk media); the
// command block follows it. Larger sectors are refused with 18.
constexpr unsigned long kSectorBytes = 4096;
constexpr unsigned long kBufferBytes = kSectorBytes + mmc::kCdbSize;

constexpr unsigned long kSlotBytes = 2048;
constexpr unsigned long kSlotRecords = 512;
constexpr unsigned long kMaxCacheBytes = 0xFFFFF;
constexpr unsigned long kDefaultCacheBytes = 65536;
constexpr unsigned long kDefaultReadAhead = 24;

// Disc and track information replies are read into the first 2048 bytes,
// after a first reply of the 2-byte length field alone.
constexpr unsigned long kReplyBytes = 2048;
constexpr unsigned long kLengthFieldBytes = 2;

// A slot record: valid flag, sector number.
constexpr unsigned kSlotValid = 0;
constexpr unsigned kSlotSector = 1;
// Replies shorter than the fields read from them are refused.
constexpr unsigned long kDiscInfoNeeded = mmc::kDiscInfoLastTrackHigh + 1;
constexpr unsigned long kTrackInfoNeeded = mmc::kTrackInfoLastRecordedAddress + 4;

unsigned long minOf(uint64_t a, uint64_t b) { return static_cast<unsigned long>(a < b ? a : b); }

dfs::Drive driveOf(CUdfsHelper *h)
{
    return dfs::Drive{h->m_Callbacks.pfnPacketCommand, h->m_pBuffer, kSectorBytes, &h->m_dwBufferedSector};
}

// The disc-structure cache as the sector reader asks it.
bool findSector(void *owner, unsigned char *dst, unsigned long sector, unsigned long length)
{
    return static_cast<CUdfsHelper *>(owner)->SectorCached(dst, sector, length) == 0;
}
void keepSector(void *owner, unsigned char *src, unsigned long sector, unsigned long length)
{
    static_cast<CUdfsHelper *>(owner)->CacheSector(src, sector, length);
}

} // namespace

CUdfsHelper::CUdfsHelper(tagCDFS_UDF_CALLBACK_TABLE *table)
{
    if (table)
        m_Callbacks = *table;
    else
        memset(&m_Callbacks, 0, sizeof m_Callbacks);
    m_pBuffer = static_cast<unsigned char *>(Malloc(kBufferBytes));
    m_dwBufferedSector = 0;
    m_pUserCash = nullptr;
    m_dwUserCashSize = 0;
    m_dwSegN = 0;
    m_dwLastAddr = 0xFFFFFFFF;
    m_dwCacheEnabled = 0;
    m_pCache = nullptr;
    m_dwNextSlot = 0;
    m_dwSlotCount = 0;
    m_dwReadAhead = 0;
    memset(m_aSlots, 0, sizeof m_aSlots);
    m_pDefaultCache = static_cast<unsigned char *>(Malloc(kDefaultCacheBytes));
    InitDiscStructureCache(m_pDefaultCache, kDefaultCacheBytes, kDefaultReadAhead);
}

CUdfsHelper::~CUdfsHelper()
{
    Free(m_pBuffer);
    Free(m_pDefaultCache);
    m_pBuffer = nullptr;
    m_dwBufferedSector = 0;
    m_pUserCash = nullptr;
    m_dwUserCashSize = 0;
    m_dwSegN = 0;
    m_pCache = nullptr;
    m_pDefaultCache = nullptr;
    m_dwLastAddr = 0xFFFFFFFF;
    memset(&m_Callbacks, 0, sizeof m_Callbacks);
}

// A block of `size` bytes with the offset byte before it, or null (also when
// size + 4 would wrap).
void *CUdfsHelper::Malloc(unsigned long size) { return dfs::offsetMalloc(m_Callbacks.pfnMalloc, size); }

void CUdfsHelper::Free(void *p) { dfs::offsetFree(m_Callbacks.pfnFree, p); }

// The UDF side takes no caller cache: always 18.
unsigned long CUdfsHelper::InitCash(unsigned char *, unsigned long, unsigned long) { return DFS_NOT_READY; }

// Returns 0, or 21 when `bytes` exceeds 0xFFFFF (nothing changes then).
unsigned long CUdfsHelper::InitDiscStructureCache(unsigned char *cache, unsigned long bytes,
                                                  unsigned long readAhead)
{
    if (bytes > kMaxCacheBytes)
        return DFS_CACHE_TOO_LARGE;
    if (!cache) {
        cache = m_pDefaultCache;
        bytes = kDefaultCacheBytes;
        readAhead = kDefaultReadAhead;
    }
    m_pCache = cache;
    memset(m_aSlots, 0, sizeof m_aSlots);
    m_dwReadAhead = readAhead;
    m_dwSlotCount = bytes / kSlotBytes;
    m_dwNextSlot = 0;
    return DFS_OK;
}

void CUdfsHelper::EnableInternalCache(unsigned long flag) { m_dwCacheEnabled = m_dwSlotCount ? flag : 0; }

// Read Capacity (block length, last address) and Read TOC (start of the last
// session); each output may be null. Returns 0, 13 (TOC failed), 14 (the
// helper has no buffer) or 18 (no packet command). A failed Read Capacity
// reports 0xFFFFFFFF and 2048 instead of failing.
unsigned long CUdfsHelper::GetMediaInfo(unsigned long *blockLength, unsigned long *lastAddress,
                                        unsigned long *lastSessionStart)
{
    return dfs::queryMedia(driveOf(this), &m_dwLastAddr, blockLength, lastAddress, lastSessionStart);
}

// The last recorded address of the last track in the last session (Read Disc
// Information, then Read Track Information for that track), where a VAT is
// recorded. Returns 0, 13 (a command failed, or a reply too short for the
// fields read), 14 (no buffer) or 18 (no packet command).
unsigned long CUdfsHelper::GetLastSectorRecorded(unsigned long *lastRecorded)
{
    if (!lastRecorded)
        return DFS_OK;
    PFN_CDFS_UDF_PACKET_COMMAND packet = m_Callbacks.pfnPacketCommand;
    if (!packet)
        return DFS_NOT_READY;
    if (!m_pBuffer)
        return DFS_NO_MEMORY;
    m_dwBufferedSector = 0;
    unsigned char *reply = m_pBuffer;
    unsigned char *cdb = driveOf(this).commandBlock();

    // Each query first asks for the 2-byte length field, then for the length it
    // announces, cut to the reply buffer.
    auto query = [&](bool track, unsigned number, unsigned long needed) -> unsigned long {
        for (int pass = 0; pass < 2; ++pass) {
            unsigned long allocation = kLengthFieldBytes;
            if (pass == 1) {
                const unsigned lengthField = track ? mmc::kTrackInfoLength : mmc::kDiscInfoLength;
                allocation = minOf(mmc::getBE16(reply + lengthField), kReplyBytes);
                if (allocation < needed)
                    return DFS_IO_ERROR;
            }
            if (track)
                mmc::readTrackInformation(cdb, number, static_cast<unsigned>(allocation));
            else
                mmc::readDiscInformation(cdb, static_cast<unsigned>(allocation));
            if (packet(0, cdb, reply, allocation) != 0)
                return DFS_IO_ERROR;
        }
        return DFS_OK;
    };

    unsigned long status = query(false, 0, kDiscInfoNeeded);
    if (status != DFS_OK)
        return status;
    const unsigned track = reply[mmc::kDiscInfoLastTrackHigh] * 256u + reply[mmc::kDiscInfoLastTrackLow];
    status = query(true, track, kTrackInfoNeeded);
    if (status != DFS_OK)
        return status;
    *lastRecorded = mmc::getBE32(reply + mmc::kTrackInfoLastRecordedAddress);
    return DFS_OK;
}

// The sector form: ReadLBs with the same arguments, and its status.
unsigned long CUdfsHelper::ReadData(unsigned char *dst, unsigned long sector, unsigned long offset,
                                    unsigned long length, unsigned long sectorSize)
{
    return ReadLBs(dst, sector, offset, length, sectorSize);
}

// Reads `length` bytes from `offset` bytes into the extent list. A request
// longer than the extents is cut short without an error. Returns 0 or the
// status of the first failing ReadLBs (13, 14, 18); 18 for a null list.
unsigned long CUdfsHelper::ReadData(unsigned char *dst, tagExtentAd *extents, unsigned long extentCount,
                                    unsigned long offset, unsigned long length, unsigned long sectorSize)
{
    if (!extents && extentCount)
        return DFS_NOT_READY;
    unsigned long i = 0;
    while (i < extentCount && offset >= extents[i].dwLength) {
        offset -= extents[i].dwLength;
        ++i;
    }
    for (; length && i < extentCount; ++i) {
        const unsigned long n = minOf(length, extents[i].dwLength - offset);
        const unsigned long status = ReadLBs(dst, extents[i].dwLocation, offset, n, sectorSize);
        if (status != DFS_OK)
            return status;
        dst += n;
        length -= n;
        offset = 0;
    }
    return DFS_OK;
}

// Copies `length` bytes starting `offset` bytes into `sector` (sectors of
// sectorSize bytes) into dst: a partial head and tail through the one-sector
// buffer, the whole sectors between in one run. The disc-structure cache
// serves single sectors of 2048-byte media only (its slots are 2048 bytes).
// Returns 0, 13 (a read failed or the range passes the last addressable
// sector), 14 (no buffer) or 18 (no packet command, sector size 0 or above
// the buffer).
unsigned long CUdfsHelper::ReadLBs(unsigned char *dst, unsigned long sector, unsigned long offset,
                                   unsigned long length, unsigned long sectorSize)
{
    const dfs::SectorCache cache{this, findSector, keepSector};
    const bool cached = m_dwCacheEnabled && sectorSize == kSlotBytes;
    // Sectors of sectorSize bytes are the blocks: offsets of a sector or more
    // only move whole sectors.
    return dfs::readBytes(driveOf(this), cached ? &cache : nullptr, dst, sector, offset, length, sectorSize,
                          sectorSize);
}

// 0 when a valid slot holds the sector (min(length, 2048) bytes copied from
// the lowest such slot), else -1.
long CUdfsHelper::SectorCached(unsigned char *dst, unsigned long sector, unsigned long length)
{
    if (!m_pCache)
        return -1;
    const unsigned long slots = minOf(m_dwSlotCount, kSlotRecords);
    for (unsigned long i = 0; i < slots; ++i) {
        if (m_aSlots[i][kSlotValid] && m_aSlots[i][kSlotSector] == sector) {
            memcpy(dst, m_pCache + i * kSlotBytes, minOf(length, kSlotBytes));
            return 0;
        }
    }
    return -1;
}

// Stores a sector in the first free slot (or the replacement slot when none
// is free) and reads the following sectors ahead into the slots after the
// replacement position, in one Read (10) of 2048-byte blocks.
void CUdfsHelper::CacheSector(unsigned char *src, unsigned long sector, unsigned long length)
{
    const unsigned long slots = minOf(m_dwSlotCount, kSlotRecords);
    if (!m_pCache || slots == 0)
        return;
    const unsigned long n = minOf(length, kSlotBytes);
    const bool readAhead = static_cast<uint64_t>(sector) + m_dwReadAhead < m_dwLastAddr;
    auto store = [&](unsigned long i) {
        memcpy(m_pCache + i * kSlotBytes, src, n);
        m_aSlots[i][kSlotValid] = 1;
        m_aSlots[i][kSlotSector] = sector;
    };

    unsigned long i = 0;
    for (; i < slots; ++i) {
        if (m_aSlots[i][kSlotValid] && m_aSlots[i][kSlotSector] == sector)
            return;
        if (!m_aSlots[i][kSlotValid])
            break;
    }
    if (i < slots) {
        store(i);
        if (!readAhead)
            return;
        m_dwNextSlot = i + 1 < slots ? i + 1 : 0;
    } else {
        if (m_dwNextSlot >= slots)
            m_dwNextSlot = 0;
        store(m_dwNextSlot);
        m_dwNextSlot = m_dwNextSlot + 1 < slots ? m_dwNextSlot + 1 : 0;
        if (!readAhead)
            return;
    }

    const unsigned long first = m_dwNextSlot;
    const unsigned long m = minOf(m_dwReadAhead, slots - first);
    if (m == 0 || !m_pBuffer || !m_Callbacks.pfnPacketCommand)
        return;
    const bool ok = dfs::readSectors(m_Callbacks.pfnPacketCommand, driveOf(this).commandBlock(), sector + 1, m,
                                     m_pCache + first * kSlotBytes, kSlotBytes);
    for (unsigned long j = 0; j < m; ++j) {
        m_aSlots[first + j][kSlotValid] = ok ? 1 : 0;
        m_aSlots[first + j][kSlotSector] = ok ? sector + 1 + j : 0;
    }
}
