// Directories: DirOpen (the shared path walk to an open-directory record),
// DirRead (one File Identifier Descriptor as a tagUDFS_DIR_ENTRY_INFO, read
// by readDirEntry, which also hands the FID out), DirSetPosition and DirClose.
#include <discfs/udfs.h>

#include "udfs/method_opening.h"
#include "udfs/dir_iterator.h"
#include "udfs/dir_read.h"
#include "udfs/path_walk.h"
#include "udfs/volume_lock.h"

namespace {

using dfs::HandleIs;
using DirOpening = dfs::Opening<tagUDFS_DIR>;

// Bytes of a FID after its 38-byte header: the rounded-up rest.
unsigned long fidRest(unsigned long lengthIU, unsigned long lengthFI)
{
    return dfs::fidPaddedLength(lengthIU, lengthFI) - ecma167::fid::kHeaderSize;
}

// Reads the 38-byte header of the FID at the position.
unsigned long readFidHeader(dfs::DirIterator &at, unsigned char *header)
{
    ut_memset(header, 0, ecma167::fid::kHeaderSize);
    return at.read(header, ecma167::fid::kHeaderSize);
}

// The parent directory's FID is delivered as "..", whatever its identifier.
void deliverParent(tagUDFS_DIR_ENTRY_INFO *info)
{
    const unsigned short dot = ut_chr2MSBwchr('.');
    ut_memcpy(info->abName, &dot, 2);
    ut_memcpy(info->abName + 2, &dot, 2);
    info->dwNameLen = 4;
}

// The FID's identifier and, for a directory opened by name, that name, in
// wide characters; one conversion buffer serves both when the directory's
// name is not the longer.
unsigned long deliverNames(CUdfsVol &vol, const tagUDFS_DIR *rec, unsigned char *identifier,
                           unsigned long lengthFI, tagUDFS_DIR_ENTRY_INFO *info)
{
    unsigned short *rawWide = nullptr;
    const unsigned long chars = vol.GetDStringLength(identifier, lengthFI);
    info->dwNameLen = 2 * chars;
    unsigned long status = vol.DString2WideChar(identifier, lengthFI, &rawWide);
    dfs::HelperBlock<unsigned short> wide(dfs::HelperAlloc{vol.m_pHelper}, rawWide);
    if (status != DFS_OK)
        return status;
    ut_memcpy(info->abName, wide.get(), info->dwNameLen);
    if (rec->cNameLen == 0)
        return DFS_OK;
    const unsigned long dirChars = vol.GetDStringLength(rec->pName, rec->cNameLen);
    info->dwDirNameLen = 2 * dirChars;
    if (dirChars > chars) {
        wide.reset();
        rawWide = nullptr;
        status = vol.DString2WideChar(rec->pName, rec->cNameLen, &rawWide);
        wide.reset(rawWide);
    } else {
        status = vol.DString2WideChar(rec->pName, rec->cNameLen, wide.get(), chars);
    }
    if (status != DFS_OK)
        return status;
    ut_memcpy(info->abDirName, wide.get(), info->dwDirNameLen);
    return DFS_OK;
}

// Times, owner, permissions and (for a file) size from the entry in force of
// the FID's ICB.
unsigned long deliverAttributes(CUdfsVol &vol, const unsigned char *header, tagUDFS_DIR_ENTRY_INFO *info)
{
    using namespace ecma167;
    const dfs::HelperAlloc alloc{vol.m_pHelper};
    tagLongAd icbAd;
    ut_memcpy(&icbAd, header + fid::kIcb, sizeof icbAd);
    tagFileEnt *fe = nullptr;
    tagExtFileEnt *efe = nullptr;
    const unsigned long status = vol.GetFileEntry(&icbAd, &fe, &efe, nullptr);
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

// Passes FIDs from the position until `index` of them have been passed since
// the start, keeping the position reached in the record. 1 when the data
// ends first; the position is then kept where the last whole FID ended.
unsigned long passEntries(dfs::DirIterator &at, tagUDFS_DIR *rec, unsigned long index)
{
    using namespace ecma167;
    for (;;) {
        unsigned char header[fid::kHeaderSize];
        const unsigned long status = readFidHeader(at, header);
        if (status != DFS_OK)
            return status;
        const unsigned long rest =
            fidRest(u16(header, fid::kImplementationUseLength), u8(header, fid::kFileIdentifierLength));
        if (at.remain() < rest) {
            dfs::savePosition(rec, at.position());
            return DFS_NO_MORE_ENTRIES;
        }
        at.skip(rest);
        at.countEntry();
        if (at.position().entries == index) {
            dfs::savePosition(rec, at.position());
            return DFS_OK;
        }
        if (at.remain() < fid::kMinimumLength) {
            dfs::savePosition(rec, at.position());
            return DFS_NO_MORE_ENTRIES;
        }
    }
}

} // namespace

unsigned long CUdfsVol::DirOpen(unsigned short *path, unsigned long *pHandle)
{
    dfs::VolumeLock lock(*this);
    dfs::WalkResult found;
    unsigned long status = dfs::walkOpen(*this, path, pHandle, true, found);
    if (status != DFS_OK)
        return status;
    return dfs::openFoundDirectory(*this, found, pHandle);
}

unsigned long dfs::openFoundDirectory(CUdfsVol &vol, WalkResult &found, unsigned long *pHandle)
{
    EntryCopy entry(vol);
    HelperBlock<tagUDFS_DIR> record(HelperAlloc{vol.m_pHelper});
    const unsigned long status = openFound(vol, found, true, entry, record);
    if (status != DFS_OK)
        return status;
    *pHandle = reinterpret_cast<unsigned long>(record.release());
    return DFS_OK;
}

unsigned long CUdfsVol::DirRead(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info)
{
    dfs::FidRead seen;
    return dfs::readDirEntry(*this, handle, info, seen);
}

namespace dfs {

unsigned long readDirEntry(CUdfsVol &vol, unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info, FidRead &seen)
{
    using namespace ecma167;
    DirOpening open(vol, handle);
    if (open.bound().handle(HandleIs::Described).given(info).failed())
        return open.status();
    tagUDFS_DIR *rec = open.record();
    if (rec->qwRemain < fid::kMinimumLength)
        return DFS_NO_MORE_ENTRIES;
    ut_memset(info, 0, sizeof *info);
    seen.index = rec->qwIndex;
    ut_memset(seen.identifier, 0, sizeof seen.identifier);

    // DirRead takes FIDs as they stand: no tag check, deleted ones delivered.
    DirIterator at(vol, rec, savedPosition(rec));
    unsigned long status = at.locate();
    if (status != DFS_OK)
        return status;
    unsigned char *header = seen.header;
    status = readFidHeader(at, header);
    if (status != DFS_OK)
        return status;
    const unsigned long lengthIU = u16(header, fid::kImplementationUseLength);
    const unsigned long lengthFI = u8(header, fid::kFileIdentifierLength);
    if (lengthIU + lengthFI > at.remain())
        return DFS_NO_MORE_ENTRIES;
    at.skip(lengthIU);
    const unsigned characteristics = u8(header, fid::kFileCharacteristics);
    info->wFileVersion = static_cast<unsigned short>(u16(header, fid::kFileVersionNumber));
    info->bDirectory = static_cast<unsigned char>(characteristics & fid::kDirectory);
    const unsigned long padding = fidRest(lengthIU, lengthFI) - lengthIU - lengthFI;

    if (characteristics & fid::kParent) {
        deliverParent(info);
        at.skip(lengthFI);
        at.skip(padding);
        at.countEntry();
        savePosition(rec, at.position());
        return DFS_OK;
    }

    unsigned char *identifier = seen.identifier;
    status = at.read(identifier, lengthFI);
    if (status == DFS_OK)
        status = deliverNames(vol, rec, identifier, lengthFI, info);
    if (status != DFS_OK) {
        ut_memset(info, 0, sizeof *info);
        return status;
    }
    at.skip(padding);
    at.countEntry();
    savePosition(rec, at.position());
    return deliverAttributes(vol, header, info);
}

} // namespace dfs

unsigned long CUdfsVol::DirSetPosition(unsigned long handle, unsigned long index)
{
    using namespace ecma167;
    DirOpening open(*this, handle);
    if (open.bound().handle(HandleIs::Described).failed())
        return open.status();
    tagUDFS_DIR *rec = open.record();
    if (rec->qwIndex == index)
        return DFS_OK;
    // A position before the current one is reached again from the start.
    dfs::DirIterator at(*this, rec, rec->qwIndex > index ? dfs::firstPosition(rec) : dfs::savedPosition(rec));
    if (at.remain() < fid::kMinimumLength)
        return DFS_NO_MORE_ENTRIES;
    const unsigned long status = at.locate();
    if (status != DFS_OK)
        return status;
    if (at.position().entries >= index) {
        dfs::savePosition(rec, at.position());
        return DFS_OK;
    }
    return passEntries(at, rec, index);
}

unsigned long CUdfsVol::DirClose(unsigned long handle)
{
    DirOpening open(*this, handle);
    if (open.bound().handle(HandleIs::Marked).failed())
        return open.status();
    dfs::releaseRecord(m_pHelper, open.record());
    return DFS_OK;
}
