// FileOpen: a wide path to an open-file record (the handle), through the
// shared path walk and the File Entry of the file found.
#include <discfs/udfs.h>

#include "udfs/path_walk.h"
#include "udfs/volume_lock.h"

unsigned long CUdfsVol::FileOpen(unsigned short *path, unsigned long *pHandle)
{
    dfs::VolumeLock lock(*this);
    if (!m_pHelper || !pHandle)
        return DFS_NOT_READY;
    *pHandle = 0;
    if (!m_ppFileSetDesc || m_dwFileSetDescN == 0 || !m_ppFileSetDesc[0])
        return DFS_NOT_READY;
    if (!path || !dfs::pathHasRootPrefix(*this, path) || ut_wstrlen(path) < 8)
        return DFS_BAD_PATH;

    dfs::WalkResult found;
    unsigned long status = dfs::walkPath(*this, path, false, found);
    if (status != DFS_OK)
        return status;

    const dfs::HelperAlloc alloc{m_pHelper};
    tagFileEnt *fe = nullptr;
    tagExtFileEnt *efe = nullptr;
    tagLBA lba = {0, 0};
    status = GetFileEntry(&found.icb, &fe, &efe, &lba);
    dfs::HelperBlock<tagFileEnt> feCopy(alloc, fe);
    dfs::HelperBlock<tagExtFileEnt> efeCopy(alloc, efe);
    if (status != DFS_OK)
        return status;
    const dfs::EntryView entry(fe, efe);

    dfs::HelperBlock<tagUDFS_FILE> record(alloc);
    if (!record.allocate(sizeof(tagUDFS_FILE)))
        return DFS_NO_MEMORY;
    ut_memset(record.get(), 0, sizeof(tagUDFS_FILE));
    dfs::RecordHead head;
    status = dfs::buildRecordHead(*this, entry, lba, found.name, found.nameLength, head);
    if (status != DFS_OK) {
        dfs::releaseRecordHead(*this, head);
        return status;
    }
    tagUDFS_FILE *rec = record.get();
    dfs::storeRecordHead(rec, head, UDFS_FILE_MARKER);
    rec->dwUid = ecma167::u32(entry.bytes, ecma167::fe::kUid);
    rec->dwGid = ecma167::u32(entry.bytes, ecma167::fe::kGid);
    rec->dwPermissions = ecma167::u32(entry.bytes, ecma167::fe::kPermissions);
    ut_memcpy(rec->tsAccess, entry.accessTime(), sizeof rec->tsAccess);
    ut_memcpy(rec->tsModification, entry.modificationTime(), sizeof rec->tsModification);
    ut_memcpy(rec->tsAttribute, entry.attributeTime(), sizeof rec->tsAttribute);
    *pHandle = reinterpret_cast<unsigned long>(record.release());
    return DFS_OK;
}
