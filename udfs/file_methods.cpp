// The methods on an open-file record: reading and positioning over the
// record's recorded extents (positions and sizes in 64 bits), size, end of
// file, start sector, attributes, and closing.
#include <discfs/udfs.h>

#include "udfs/method_opening.h"

namespace {

using dfs::HandleIs;
using FileOpening = dfs::Opening<tagUDFS_FILE>;

// The size of the file data: for data embedded in the entry, what follows dwStart.
unsigned long long fileSize(const tagUDFS_FILE *rec)
{
    return rec->wADType == ecma167::icb::kAdEmbedded ? rec->qwSize - rec->dwADCount : rec->qwSize;
}

// The origins FileSeek takes, those of fseek's SEEK_SET, SEEK_CUR and SEEK_END.
constexpr long kFromStart = 0;
constexpr long kFromPosition = 1;
constexpr long kFromEnd = 2;

// |offset| of a negative offset, without overflow at the most negative value.
unsigned long long magnitude(long long offset)
{
    return static_cast<unsigned long long>(-(offset + 1)) + 1;
}

// The target of a seek, formed without wrapping: a huge positive offset
// clamps to the size S, a negative one stops at 0. An unknown origin aims at 0.
unsigned long long seekTarget(long long offset, long origin, unsigned long long pos, unsigned long long S)
{
    if (origin == kFromStart)
        return offset < 0 ? 0 : static_cast<unsigned long long>(offset);
    if (origin == kFromPosition) {
        if (offset < 0)
            return magnitude(offset) > pos ? 0 : pos - magnitude(offset);
        return pos < S && static_cast<unsigned long long>(offset) < S - pos ? pos + offset : S;
    }
    if (origin == kFromEnd) {
        if (offset < 0)
            return magnitude(offset) > S ? 0 : S - magnitude(offset);
        return S;
    }
    return 0;
}

// A place in the record's descriptors: descriptor index, offset inside it,
// bytes left in the file and the file position.
struct SeekCursor {
    unsigned long index;
    unsigned long long offset;
    unsigned long long remain;
    unsigned long long pos;
};

// Where a seek starts: the record's own place, or the start of the data
// (after dwStart for embedded data) when the target lies before it.
SeekCursor seekStart(const tagUDFS_FILE *rec, unsigned long long T, unsigned long long S)
{
    if (T < rec->qwPos)
        return SeekCursor{0, rec->wADType == ecma167::icb::kAdEmbedded ? rec->dwADCount : 0, S, 0};
    return SeekCursor{rec->dwADIndex, rec->dwOffset, rec->qwRemain, rec->qwPos};
}

// Steps `c` through the descriptors up to the position T. Returns 0, or 9
// when the data ends or the descriptors held run out before T.
unsigned long advanceTo(const tagUDFS_FILE *rec, SeekCursor &c, unsigned long long T)
{
    const unsigned long count = dfs::recordDescriptorCount(rec);
    while (c.pos < T) {
        if (c.remain == 0 || c.index >= count)
            return DFS_END_OF_FILE;
        const unsigned long long E = dfs::recordDescriptorLength(rec, c.index);
        const unsigned long long F = E < c.offset + c.remain ? E : c.offset + c.remain;
        unsigned long long step = F > c.offset ? F - c.offset : 0;
        if (step > T - c.pos)
            step = T - c.pos;
        c.offset += step;
        c.pos += step;
        c.remain -= step;
        if (c.offset >= F) {
            ++c.index;
            c.offset = 0;
        }
    }
    return DFS_OK;
}

} // namespace

unsigned long CUdfsVol::FileClose(unsigned long handle)
{
    FileOpening open(*this, handle);
    if (open.bound().handle(HandleIs::Marked).failed())
        return open.status();
    dfs::releaseRecord(m_pHelper, open.record());
    return DFS_OK;
}

unsigned long CUdfsVol::FileRead(unsigned long handle, unsigned char *buffer, unsigned long length,
                                 unsigned long *pdwRead)
{
    FileOpening open(*this, handle);
    if (open.bound().handle(HandleIs::Described).failed())
        return open.status();
    tagUDFS_FILE *rec = open.record();
    if (pdwRead)
        *pdwRead = 0;
    if (rec->qwRemain < length)
        length = static_cast<unsigned long>(rec->qwRemain);
    if (length == 0)
        return DFS_OK;
    if (!buffer)
        return DFS_NOT_READY;

    const unsigned long count = dfs::recordDescriptorCount(rec);
    dfs::HelperBlock<tagExtentAd> extents(dfs::HelperAlloc{m_pHelper});
    unsigned long extentN = 0;
    bool translated = false;
    unsigned long delivered = 0;
    while (delivered < length) {
        if (rec->qwRemain == 0)
            return DFS_END_OF_FILE;
        const unsigned long index = rec->dwADIndex;
        // A position beyond the descriptors held cannot be read.
        if (index >= count)
            return DFS_END_OF_FILE;
        if (!translated) {
            const unsigned long status = dfs::translateRecordDescriptor(*this, rec, index, extents, extentN);
            if (status != DFS_OK)
                return status;
            translated = true;
        }
        const unsigned long long E = dfs::recordDescriptorLength(rec, index);
        const unsigned long long end = rec->dwOffset + rec->qwRemain;
        const unsigned long long F = E < end ? E : end;
        unsigned long long h = F > rec->dwOffset ? F - rec->dwOffset : 0;
        if (h > length - delivered)
            h = length - delivered;
        if (h != 0) {
            const unsigned long status = m_pHelper->ReadData(buffer + delivered, extents.get(), extentN,
                                                             rec->dwOffset, static_cast<unsigned long>(h),
                                                             m_dwBlockSize);
            if (status != DFS_OK)
                return status;
        }
        delivered += static_cast<unsigned long>(h);
        if (pdwRead)
            *pdwRead = delivered;
        rec->qwRemain -= h;
        rec->dwOffset += static_cast<unsigned long>(h);
        rec->qwPos += h;
        if (rec->dwOffset >= F) {
            rec->dwADIndex = index + 1;
            rec->dwOffset = 0;
            translated = false;
        }
    }
    return DFS_OK;
}

unsigned long CUdfsVol::FileSize(unsigned long handle, unsigned long long *pqwSize)
{
    FileOpening open(*this, handle);
    if (open.handle(HandleIs::Described).failed())
        return open.status();
    const tagUDFS_FILE *rec = open.record();
    if (pqwSize)
        *pqwSize = fileSize(rec);
    return DFS_OK;
}

unsigned long CUdfsVol::FileTell(unsigned long handle, unsigned long long *pqwPos)
{
    FileOpening open(*this, handle);
    if (open.handle(HandleIs::Described).failed())
        return open.status();
    const tagUDFS_FILE *rec = open.record();
    if (pqwPos)
        *pqwPos = rec->qwPos;
    return DFS_OK;
}

unsigned long CUdfsVol::FileSeek(unsigned long handle, long long offset, long origin)
{
    FileOpening open(*this, handle);
    if (open.handle(HandleIs::Described).failed())
        return open.status();
    tagUDFS_FILE *rec = open.record();
    const unsigned long long S = fileSize(rec);
    const unsigned long long T = seekTarget(offset, origin, rec->qwPos, S);
    if (T >= S) {
        rec->qwPos = S;
        rec->qwRemain = 0;
        return DFS_OK;
    }
    SeekCursor c = seekStart(rec, T, S);
    const unsigned long status = advanceTo(rec, c, T);
    if (status != DFS_OK)
        return status;
    rec->qwPos = T;
    rec->qwRemain = c.remain;
    rec->dwADIndex = c.index;
    rec->dwOffset = static_cast<unsigned long>(c.offset);
    return DFS_OK;
}

unsigned long CUdfsVol::FileFeof(unsigned long handle, unsigned long *pdwEof)
{
    FileOpening open(*this, handle);
    if (open.handle(HandleIs::Described).failed())
        return open.status();
    const tagUDFS_FILE *rec = open.record();
    if (pdwEof)
        *pdwEof = rec->qwRemain == 0 ? 1 : 0;
    return DFS_OK;
}

unsigned long CUdfsVol::FileStart(unsigned long handle, unsigned long *pdwStartSector)
{
    // The marker is not examined: a directory record, laid out alike up to
    // byte 58, reports where its data begins too.
    FileOpening open(*this, handle);
    if (open.given(pdwStartSector).handle(HandleIs::Given).bound().failed())
        return open.status();
    const tagUDFS_FILE *rec = open.record();
    if (!dfs::recordHasDescriptors(rec) || dfs::recordDescriptorCount(rec) == 0)
        return DFS_NOT_FOUND;
    dfs::HelperBlock<tagExtentAd> extents(dfs::HelperAlloc{m_pHelper});
    unsigned long n = 0;
    const unsigned long status = dfs::translateRecordDescriptor(*this, rec, 0, extents, n);
    if (extents && n != 0)
        *pdwStartSector = extents.get()[0].dwLocation;
    return status;
}

unsigned long CUdfsVol::FileInfo(unsigned long handle, tagUDFS_FILE_INFO *info)
{
    FileOpening open(*this, handle);
    if (open.given(info).handle(HandleIs::Given).failed())
        return open.status();
    const tagUDFS_FILE *rec = open.record();
    dfs::unpackTimestamp(rec->tsAttribute, info->bAttrType, info->sAttrTimeZone, info->wAttrYear, info->bAttrMonth,
                         info->bAttrDay, info->bAttrHour, info->bAttrMinute, info->bAttrSecond);
    dfs::unpackTimestamp(rec->tsModification, info->bModType, info->sModTimeZone, info->wModYear, info->bModMonth,
                         info->bModDay, info->bModHour, info->bModMinute, info->bModSecond);
    dfs::unpackTimestamp(rec->tsAccess, info->bAccType, info->sAccTimeZone, info->wAccYear, info->bAccMonth,
                         info->bAccDay, info->bAccHour, info->bAccMinute, info->bAccSecond);
    info->dwUid = rec->dwUid;
    info->dwGid = rec->dwGid;
    info->dwPermissions = rec->dwPermissions;
    info->qwSize = fileSize(rec);
    return DFS_OK;
}
