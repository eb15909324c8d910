// The UDF half of the entry extension: a directory read that also hands out
// the File Identifier Descriptor it delivered (ECMA-167 4/14.4), and the open
// of a file from such a descriptor, which goes on as FileOpen does once its
// walk has matched the last component.
#include <discfs/entries.h>

#include "udfs/dir_read.h"
#include "udfs/path_walk.h"
#include "udfs/volume_lock.h"

namespace {

using dfs::FidRead;
using dfs::WalkResult;

constexpr unsigned long kNotReady = DFS_NOT_READY;

unsigned long readDirEntryWithFid(CUdfsVol &vol, unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info,
                                  tagDISCFS_UDFS_ENTRY *entry)
{
    using namespace ecma167;
    FidRead seen;
    const unsigned long status = dfs::readDirEntry(vol, handle, info, seen);
    if (status != DFS_OK || !entry)
        return status;
    entry->qwIndex = seen.index;
    ut_memcpy(entry->abIcb, seen.header + fid::kIcb, sizeof entry->abIcb);
    entry->wFileVersion = static_cast<unsigned short>(u16(seen.header, fid::kFileVersionNumber));
    entry->bCharacteristics = static_cast<unsigned char>(u8(seen.header, fid::kFileCharacteristics));
    entry->bIdLength = static_cast<unsigned char>(u8(seen.header, fid::kFileIdentifierLength));
    ut_memcpy(entry->abId, seen.identifier, sizeof entry->abId);
    return DFS_OK;
}

// The open of an entry, under the volume lock: the argument checks, the
// characteristics the walk requires of the FID it takes (`characteristics`,
// with the Existence bit ignored: 0 for a file, Directory alone for a
// directory), the candidate checks, then the open as after the walk.
unsigned long openEntry(CUdfsVol &vol, const tagDISCFS_UDFS_ENTRY *entry, unsigned long *pHandle,
                        unsigned characteristics,
                        unsigned long (*openAfterWalk)(CUdfsVol &, WalkResult &, unsigned long *))
{
    using namespace ecma167;
    dfs::VolumeLock lock(vol);
    if (!vol.m_pHelper || !pHandle)
        return DFS_NOT_READY;
    *pHandle = 0;
    if (!entry || !dfs::hasFileSet(vol))
        return DFS_NOT_READY;
    // Hidden or not; no parent, deleted or metadata bit, and the directory
    // bit as asked.
    if ((entry->bCharacteristics & ~fid::kExistence) != characteristics)
        return DFS_NOT_FOUND;
    if (entry->bIdLength == 0 || dfs::icbIsZero(entry->abIcb))
        return DFS_BAD_ENTRY;
    WalkResult found;
    ut_memcpy(&found.icb, entry->abIcb, sizeof found.icb);
    found.nameLength = entry->bIdLength;
    ut_memcpy(found.name, entry->abId, found.nameLength);
    return openAfterWalk(vol, found, pHandle);
}

unsigned long openEntryFile(CUdfsVol &vol, const tagDISCFS_UDFS_ENTRY *entry, unsigned long *pHandle)
{
    return openEntry(vol, entry, pHandle, 0, dfs::openFoundFile);
}

unsigned long openEntryDirectory(CUdfsVol &vol, const tagDISCFS_UDFS_ENTRY *entry, unsigned long *pHandle)
{
    return openEntry(vol, entry, pHandle, ecma167::fid::kDirectory, dfs::openFoundDirectory);
}

} // namespace

extern "C" {

unsigned long discfs_udfs_dread_ex(CUdfsVol *vol, unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info,
                                   tagDISCFS_UDFS_ENTRY *entry)
{
    if (info)
        ut_memset(info, 0, sizeof *info);
    if (entry)
        ut_memset(entry, 0, sizeof *entry);
    return vol && vol->Initialized() ? readDirEntryWithFid(*vol, handle, info, entry) : kNotReady;
}

unsigned long discfs_udfs_dread(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info, tagDISCFS_UDFS_ENTRY *entry)
{
    if (info)
        ut_memset(info, 0, sizeof *info);
    if (entry)
        ut_memset(entry, 0, sizeof *entry);
    return g_UdfsVol ? readDirEntryWithFid(*g_UdfsVol, handle, info, entry) : kNotReady;
}

unsigned long discfs_udfs_fopen_entry_ex(CUdfsVol *vol, const tagDISCFS_UDFS_ENTRY *entry, unsigned long *handle)
{
    return vol && vol->Initialized() ? openEntryFile(*vol, entry, handle) : kNotReady;
}

unsigned long discfs_udfs_fopen_entry(const tagDISCFS_UDFS_ENTRY *entry, unsigned long *handle)
{
    return g_UdfsVol ? openEntryFile(*g_UdfsVol, entry, handle) : kNotReady;
}

unsigned long discfs_udfs_dopen_entry_ex(CUdfsVol *vol, const tagDISCFS_UDFS_ENTRY *entry, unsigned long *handle)
{
    return vol && vol->Initialized() ? openEntryDirectory(*vol, entry, handle) : kNotReady;
}

unsigned long discfs_udfs_dopen_entry(const tagDISCFS_UDFS_ENTRY *entry, unsigned long *handle)
{
    return g_UdfsVol ? openEntryDirectory(*g_UdfsVol, entry, handle) : kNotReady;
}

} // extern "C"
