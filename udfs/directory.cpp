// Directories: DirOpen (the shared path walk to an open-directory record),
// DirRead (one File Identifier Descriptor as a tagUDFS_DIR_ENTRY_INFO),
// DirSetPosition and DirClose.
#include <discfs/udfs.h>

#include "udfs/method_opening.h"
#include "udfs/path_walk.h"
#include "udfs/volume_lock.h"

namespace {

using dfs::HandleIs;
using DirOpening = dfs::Opening<tagUDFS_DIR>;

// A position in the directory data of a record, worked on as a local copy:
// the record is written only where the position is meant to move.
class DirCursor {
public:
    DirCursor(CUdfsVol &vol, const tagUDFS_DIR *rec)
        : vol_(vol), rec_(rec), count_(dfs::recordDescriptorCount(rec)), extents_(dfs::HelperAlloc{vol.m_pHelper})
    {
        index = rec->dwADIndex;
        offset = rec->dwOffset;
        remain = rec->qwRemain;
        entries = rec->qwIndex;
    }
    void restart()
    {
        index = 0;
        offset = rec_->wADType == ecma167::icb::kAdEmbedded ? rec_->dwADCount : 0;
        remain = rec_->qwSize - offset;
        entries = 0;
        located_ = false;
    }
    void store(tagUDFS_DIR *rec) const
    {
        rec->dwADIndex = index;
        rec->dwOffset = offset;
        rec->qwRemain = remain;
        rec->qwIndex = entries;
    }

    // Translates the current descriptor; its length is cut to the end of
    // the directory data. 1 when the position lies beyond the descriptors.
    unsigned long locate()
    {
        if (index >= count_)
            return DFS_NO_MORE_ENTRIES;
        tagExtentAd *raw = extents_.release();
        const unsigned long status = dfs::translateRecordDescriptor(vol_, rec_, index, &raw, &extentN_);
        extents_.reset(raw);
        if (status != DFS_OK)
            return status;
        cutLength();
        located_ = true;
        return DFS_OK;
    }

    // Reads n bytes at the position (n within `remain`), crossing into as
    // many following extents as needed, and takes them off `remain`.
    unsigned long read(unsigned char *dst, unsigned long n)
    {
        while (n != 0) {
            if (!located_) {
                const unsigned long status = locate();
                if (status != DFS_OK)
                    return status;
            }
            if (offset >= length_) {
                nextDescriptor();
                continue;
            }
            unsigned long take = length_ - offset;
            if (take > n)
                take = n;
            const unsigned long status =
                vol_.m_pHelper->ReadData(dst, extents_.get(), extentN_, offset, take, vol_.m_dwBlockSize);
            if (status != DFS_OK)
                return status;
            dst += take;
            n -= take;
            offset += take;
            remain -= take;
        }
        return DFS_OK;
    }

    // Moves the position n bytes on (at most to the end of the data) without
    // reading; when it reaches or passes the end of an extent it moves into
    // the next, as many extents on as the skip crosses.
    void skip(unsigned long long n)
    {
        if (n > remain)
            n = remain;
        remain -= n;
        unsigned long long to = static_cast<unsigned long long>(offset) + n;
        // The lengths of the descriptors passed over are taken from the array;
        // only the one the position stops in is translated when next read.
        for (;;) {
            if (index >= count_) {
                offset = 0;
                located_ = false;
                return;
            }
            unsigned long long E = dfs::recordDescriptorLength(rec_, index);
            if (to + remain < E)
                E = to + remain;
            if (to < E) {
                offset = static_cast<unsigned long>(to);
                return;
            }
            to -= E;
            ++index;
            located_ = false;
        }
    }

    unsigned long index = 0;
    unsigned long offset = 0;
    unsigned long long remain = 0;
    unsigned long long entries = 0;

private:
    void cutLength()
    {
        const unsigned long long E = dfs::recordDescriptorLength(rec_, index);
        const unsigned long long end = static_cast<unsigned long long>(offset) + remain;
        length_ = static_cast<unsigned long>(end < E ? end : E);
    }
    void nextDescriptor()
    {
        ++index;
        offset = 0;
        located_ = false;
    }

    CUdfsVol &vol_;
    const tagUDFS_DIR *rec_;
    unsigned long count_;
    dfs::HelperBlock<tagExtentAd> extents_;
    unsigned long extentN_ = 0;
    unsigned long length_ = 0;
    bool located_ = false;
};

// Bytes of a FID after its 38-byte header: the rounded-up rest.
unsigned long fidRest(unsigned long lengthIU, unsigned long lengthFI)
{
    return dfs::fidPaddedLength(lengthIU, lengthFI) - ecma167::fid::kHeaderSize;
}

} // namespace

unsigned long CUdfsVol::DirOpen(unsigned short *path, unsigned long *pHandle)
{
    dfs::VolumeLock lock(*this);
    dfs::EntryCopy entry(*this);
    dfs::HelperBlock<tagUDFS_DIR> record(dfs::HelperAlloc{m_pHelper});
    const unsigned long status = dfs::openRecord(*this, path, pHandle, true, entry, record);
    if (status != DFS_OK)
        return status;
    *pHandle = reinterpret_cast<unsigned long>(record.release());
    return DFS_OK;
}

unsigned long CUdfsVol::DirRead(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info)
{
    using namespace ecma167;
    DirOpening open(*this, handle);
    if (open.bound().handle(HandleIs::Described).given(info).failed())
        return open.status();
    tagUDFS_DIR *rec = open.record();
    if (rec->qwRemain < fid::kHeaderSize + 2)
        return DFS_NO_MORE_ENTRIES;
    ut_memset(info, 0, sizeof *info);

    DirCursor at(*this, rec);
    unsigned long status = at.locate();
    if (status != DFS_OK)
        return status;
    unsigned char header[fid::kHeaderSize];
    ut_memset(header, 0, sizeof header);
    status = at.read(header, sizeof header);
    if (status != DFS_OK)
        return status;
    const unsigned long lengthIU = u16(header, fid::kImplementationUseLength);
    const unsigned long lengthFI = u8(header, fid::kFileIdentifierLength);
    if (lengthIU + lengthFI > at.remain)
        return DFS_NO_MORE_ENTRIES;
    at.skip(lengthIU);
    const unsigned characteristics = u8(header, fid::kFileCharacteristics);
    info->wFileVersion = static_cast<unsigned short>(u16(header, fid::kFileVersionNumber));
    info->bDirectory = static_cast<unsigned char>(characteristics & fid::kDirectory);
    const unsigned long padding = fidRest(lengthIU, lengthFI) - lengthIU - lengthFI;

    if (characteristics & fid::kParent) {
        const unsigned short dot = ut_chr2MSBwchr('.');
        ut_memcpy(info->abName, &dot, 2);
        ut_memcpy(info->abName + 2, &dot, 2);
        info->dwNameLen = 4;
        at.skip(lengthFI);
        at.skip(padding);
        ++at.entries;
        at.store(rec);
        return DFS_OK;
    }

    unsigned char identifier[256];
    ut_memset(identifier, 0, sizeof identifier);
    status = at.read(identifier, lengthFI);
    if (status != DFS_OK) {
        ut_memset(info, 0, sizeof *info);
        return status;
    }
    const dfs::HelperAlloc alloc{m_pHelper};
    unsigned short *rawWide = nullptr;
    const unsigned long chars = GetDStringLength(identifier, lengthFI);
    info->dwNameLen = 2 * chars;
    status = DString2WideChar(identifier, lengthFI, &rawWide);
    dfs::HelperBlock<unsigned short> wide(alloc, rawWide);
    if (status != DFS_OK) {
        ut_memset(info, 0, sizeof *info);
        return status;
    }
    ut_memcpy(info->abName, wide.get(), info->dwNameLen);

    if (rec->cNameLen != 0) {
        const unsigned long dirChars = GetDStringLength(rec->pName, rec->cNameLen);
        info->dwDirNameLen = 2 * dirChars;
        if (dirChars > chars) {
            wide.reset();
            rawWide = nullptr;
            status = DString2WideChar(rec->pName, rec->cNameLen, &rawWide);
            wide.reset(rawWide);
        } else {
            status = DString2WideChar(rec->pName, rec->cNameLen, wide.get(), chars);
        }
        if (status != DFS_OK) {
            ut_memset(info, 0, sizeof *info);
            return status;
        }
        ut_memcpy(info->abDirName, wide.get(), info->dwDirNameLen);
    }
    wide.reset();

    at.skip(padding);
    ++at.entries;
    at.store(rec);

    tagLongAd icbAd;
    ut_memcpy(&icbAd, header + fid::kIcb, sizeof icbAd);
    tagFileEnt *fe = nullptr;
    tagExtFileEnt *efe = nullptr;
    status = GetFileEntry(&icbAd, &fe, &efe, nullptr);
    dfs::HelperBlock<tagFileEnt> feCopy(alloc, fe);
    dfs::HelperBlock<tagExtFileEnt> efeCopy(alloc, efe);
    if (status != DFS_OK)
        return status;
    const dfs::EntryView entry(fe, efe);
    dfs::unpackTimestamp(entry.modificationTime(), info->bModType, info->sModTimeZone, info->wModYear,
                         info->bModMonth, info->bModDay, info->bModHour, info->bModMinute, info->bModSecond);
    dfs::unpackTimestamp(entry.accessTime(), info->bAccType, info->sAccTimeZone, info->wAccYear, info->bAccMonth,
                         info->bAccDay, info->bAccHour, info->bAccMinute, info->bAccSecond);
    info->dwUid = u32(entry.bytes, fe::kUid);
    info->dwGid = u32(entry.bytes, fe::kGid);
    info->dwPermissions = u32(entry.bytes, fe::kPermissions);
    if (info->bDirectory != fid::kDirectory)
        info->qwSize = entry.informationLength();
    return DFS_OK;
}

unsigned long CUdfsVol::DirSetPosition(unsigned long handle, unsigned long index)
{
    using namespace ecma167;
    DirOpening open(*this, handle);
    if (open.bound().handle(HandleIs::Described).failed())
        return open.status();
    tagUDFS_DIR *rec = open.record();
    if (rec->qwIndex == index)
        return DFS_OK;
    DirCursor at(*this, rec);
    if (rec->qwIndex > index)
        at.restart();
    if (at.remain < fid::kHeaderSize + 2)
        return DFS_NO_MORE_ENTRIES;
    unsigned long status = at.locate();
    if (status != DFS_OK)
        return status;
    if (at.entries >= index) {
        at.store(rec);
        return DFS_OK;
    }
    for (;;) {
        unsigned char header[fid::kHeaderSize];
        ut_memset(header, 0, sizeof header);
        status = at.read(header, sizeof header);
        if (status != DFS_OK)
            return status;
        const unsigned long rest =
            fidRest(u16(header, fid::kImplementationUseLength), u8(header, fid::kFileIdentifierLength));
        if (at.remain < rest) {
            at.store(rec);
            return DFS_NO_MORE_ENTRIES;
        }
        at.skip(rest);
        ++at.entries;
        if (at.entries == index) {
            at.store(rec);
            return DFS_OK;
        }
        if (at.remain < fid::kHeaderSize + 2) {
            at.store(rec);
            return DFS_NO_MORE_ENTRIES;
        }
    }
}

unsigned long CUdfsVol::DirClose(unsigned long handle)
{
    DirOpening open(*this, handle);
    if (open.bound().handle(HandleIs::Marked).failed())
        return open.status();
    dfs::releaseRecord(m_pHelper, open.record());
    return DFS_OK;
}
