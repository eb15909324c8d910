// CUdfsHelper: the UDF side's road to the device and the host heap. One-sector
// buffer, media queries (Read Capacity, TOC, disc and track information), and
// the disc-structure cache of 2048-byte slots with read-ahead.
#include <stdint.h>
#include <string.h>

#include <discfs/udfs.h>

#include "mmc.h"
#include "offset_alloc.h"

namespace {

// The one-sector buffer holds the largest device sector the UDF side mounts
// (4096-byte sectors occur on some magneto-optical and hard-disk media); the
// command block follows it. Larger sectors are refused with 18.
constexpr unsigned long kSectorBytes = 4096;
constexpr unsigned long kCdbOffset = kSectorBytes;
constexpr unsigned long kBufferBytes = kSectorBytes + mmc::kCdbSize;
// The media queries keep their reply in bytes 0-11 and the command in 12-23.
constexpr unsigned long kQueryCdbOffset = 12;

constexpr unsigned long kSlotBytes = 2048;
constexpr unsigned long kSlotRecords = 512;
constexpr unsigned long kMaxCacheBytes = 0xFFFFF;
constexpr unsigned long kDefaultCacheBytes = 65536;
constexpr unsigned long kDefaultReadAhead = 24;
constexpr uint64_t kLastLba = 0xFFFFFFFFull;

// Disc and track information replies are read into the first 2048 bytes.
constexpr unsigned long kReplyBytes = 2048;
constexpr unsigned long kDiscInfoNeeded = 12;   // up to byte 11, last track (high)
constexpr unsigned long kTrackInfoNeeded = 32;  // up to byte 31, last recorded address

unsigned long minOf(uint64_t a, uint64_t b) { return static_cast<unsigned long>(a < b ? a : b); }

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
    m_dwBufferedSector = 0;
    PFN_CDFS_UDF_PACKET_COMMAND packet = m_Callbacks.pfnPacketCommand;
    if (!packet)
        return DFS_NOT_READY;
    if (!m_pBuffer)
        return DFS_NO_MEMORY;
    unsigned char *reply = m_pBuffer;
    unsigned char *cdb = m_pBuffer + kQueryCdbOffset;
    memset(cdb, 0, mmc::kCdbSize);

    if (blockLength || lastAddress) {
        mmc::readCapacity(cdb);
        if (packet(0, cdb, reply, mmc::kReadCapacityReply) != 0) {
            if (lastAddress)
                *lastAddress = 0xFFFFFFFF;
            if (blockLength)
                *blockLength = 2048;
        } else {
            m_dwLastAddr = mmc::getBE32(reply);
            if (lastAddress)
                *lastAddress = m_dwLastAddr;
            if (blockLength)
                *blockLength = mmc::getBE32(reply + 4);
        }
    }
    if (lastSessionStart) {
        mmc::readTocMultiSession(cdb);
        if (packet(0, cdb, reply, mmc::kTocReply) != 0) {
            memset(m_pBuffer, 0, kBufferBytes);
            return DFS_IO_ERROR;
        }
        *lastSessionStart = mmc::getBE32(reply + 8);
    }
    memset(m_pBuffer, 0, kBufferBytes);
    return DFS_OK;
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
    unsigned char *cdb = m_pBuffer + kCdbOffset;

    // Each query first asks for the 2-byte length field, then for the length it
    // announces, cut to the reply buffer.
    auto query = [&](bool track, unsigned number, unsigned long needed) -> unsigned long {
        for (int pass = 0; pass < 2; ++pass) {
            unsigned long allocation = 2;
            if (pass == 1) {
                allocation = minOf(mmc::getBE16(reply), kReplyBytes);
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
    const unsigned track = reply[11] * 256u + reply[6];
    status = query(true, track, kTrackInfoNeeded);
    if (status != DFS_OK)
        return status;
    *lastRecorded = mmc::getBE32(reply + 28);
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
    PFN_CDFS_UDF_PACKET_COMMAND packet = m_Callbacks.pfnPacketCommand;
    if (!packet)
        return DFS_NOT_READY;
    if (length == 0 || !dst)
        return DFS_OK;
    if (!m_pBuffer)
        return DFS_NO_MEMORY;
    const unsigned long S = sectorSize;
    if (S == 0 || S > kSectorBytes)
        return DFS_NOT_READY;
    const bool cached = m_dwCacheEnabled && S == kSlotBytes;

    uint64_t s = static_cast<uint64_t>(sector) + offset / S;
    const unsigned long o = offset % S;
    if (s + (static_cast<uint64_t>(length) + o - 1) / S > kLastLba)
        return DFS_IO_ERROR;
    unsigned char *cdb = m_pBuffer + kCdbOffset;

    auto read = [&](uint64_t lba, unsigned long blocks, unsigned char *to) {
        mmc::read10(cdb, static_cast<unsigned long>(lba), static_cast<unsigned>(blocks));
        return packet(0, cdb, to, blocks * S) == 0;
    };
    // Sector t into the one-sector buffer unless held there (0 is "none").
    auto fetch = [&](uint64_t t) -> unsigned long {
        const unsigned long lba = static_cast<unsigned long>(t);
        if (lba != 0 && m_dwBufferedSector == lba)
            return DFS_OK;
        if (!(cached && SectorCached(m_pBuffer, lba, S) == 0)) {
            if (!read(t, 1, m_pBuffer)) {
                m_dwBufferedSector = 0;
                return DFS_IO_ERROR;
            }
        }
        if (cached)
            CacheSector(m_pBuffer, lba, S);
        m_dwBufferedSector = lba;
        return DFS_OK;
    };

    if (o != 0) {
        const unsigned long status = fetch(s);
        if (status != DFS_OK)
            return status;
        const unsigned long n = minOf(S - o, length);
        memcpy(dst, m_pBuffer + o, n);
        dst += n;
        length -= n;
        ++s;
    }
    uint64_t whole = length / S;
    if (whole == 1 && cached) {
        const unsigned long lba = static_cast<unsigned long>(s);
        if (SectorCached(dst, lba, S) != 0) {
            if (!read(s, 1, dst))
                return DFS_IO_ERROR;
            CacheSector(dst, lba, S);
        }
    } else {
        // Runs of two or more sectors bypass the cache; Read (10) moves at
        // most 65535 blocks, and UDF extents reach 2^30 bytes.
        for (uint64_t lba = s, left = whole; left;) {
            const unsigned long n = minOf(left, mmc::kMaxRead10Blocks);
            if (!read(lba, n, dst + static_cast<size_t>((lba - s) * S)))
                return DFS_IO_ERROR;
            lba += n;
            left -= n;
        }
    }
    s += whole;
    dst += static_cast<size_t>(whole * S);
    length -= static_cast<unsigned long>(whole * S);
    if (length) {
        const unsigned long status = fetch(s);
        if (status != DFS_OK)
            return status;
        memcpy(dst, m_pBuffer, length);
    }
    return DFS_OK;
}

// 0 when a valid slot holds the sector (min(length, 2048) bytes copied from
// the lowest such slot), else -1.
long CUdfsHelper::SectorCached(unsigned char *dst, unsigned long sector, unsigned long length)
{
    if (!m_pCache)
        return -1;
    const unsigned long slots = minOf(m_dwSlotCount, kSlotRecords);
    for (unsigned long i = 0; i < slots; ++i) {
        if (m_aSlots[i][0] && m_aSlots[i][1] == sector) {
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
        m_aSlots[i][0] = 1;
        m_aSlots[i][1] = sector;
    };

    unsigned long i = 0;
    for (; i < slots; ++i) {
        if (m_aSlots[i][0] && m_aSlots[i][1] == sector)
            return;
        if (!m_aSlots[i][0])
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
    unsigned char *cdb = m_pBuffer + kCdbOffset;
    mmc::read10(cdb, sector + 1, static_cast<unsigned>(m));
    const bool ok = m_Callbacks.pfnPacketCommand(0, cdb, m_pCache + first * kSlotBytes, m * kSlotBytes) == 0;
    for (unsigned long j = 0; j < m; ++j) {
        m_aSlots[first + j][0] = ok ? 1 : 0;
        m_aSlots[first + j][1] = ok ? sector + 1 + j : 0;
    }
}
