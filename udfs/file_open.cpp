// FileOpen: a wide path to an open-file record (the handle), through the
// shared path walk and the File Entry of the file found.
#include <discfs/udfs.h>

#include "udfs/path_walk.h"
#include "udfs/volume_lock.h"

// The path walk fills `found`, and openFoundFile turns it into a record whose address becomes the
// handle; a failed walk returns its status before any record is made.
unsigned long CUdfsVol::FileOpen(unsigned short *path, unsigned long *pHandle)
{
    // Declared before `found`, so it is destroyed after it and spans both the walk and the
    // opening.
    dfs::VolumeLock lock(*this);
    dfs::WalkResult found;
    const unsigned long status = dfs::walkOpen(*this, path, pHandle, false, found);
    if (status != DFS_OK)
        return status;
    return dfs::openFoundFile(*this, found, pHandle);
}

unsigned long dfs::openFoundFile(CUdfsVol &vol, WalkResult &found, unsigned long *pHandle)
{
    EntryCopy entry(vol);
    // Owns the record until release() below, so a failed openFound leaves no handle to close.
    HelperBlock<tagUDFS_FILE> record(HelperAlloc{vol.m_pHelper});
    const unsigned long status = openFound(vol, found, false, entry, record);
    if (status != DFS_OK)
        return status;
    const EntryView e = entry.view();
    tagUDFS_FILE *rec = record.get();
    // These three fields are read at the File Entry offsets for either entry form; the timestamps
    // go through the view, which picks offsets by form.
    rec->dwUid = ecma167::u32(e.bytes, ecma167::fe::kUid);
    rec->dwGid = ecma167::u32(e.bytes, ecma167::fe::kGid);
    rec->dwPermissions = ecma167::u32(e.bytes, ecma167::fe::kPermissions);
    ut_memcpy(rec->tsAccess, e.accessTime(), sizeof rec->tsAccess);
    ut_memcpy(rec->tsModification, e.modificationTime(), sizeof rec->tsModification);
    ut_memcpy(rec->tsAttribute, e.attributeTime(), sizeof rec->tsAttribute);
    *pHandle = reinterpret_cast<unsigned long>(record.release());
    return DFS_OK;
}
