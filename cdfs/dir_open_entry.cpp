// discfs_cdfs_dopen_entry: a directory opened by an entry of a directory
// read, at the directory record's extent or, for a Rock Ridge placeholder
// file, at the relocated directory its CL entry names (RRIP 1.12 4.1.5).
#include <stdint.h>

#include <discfs/cdfs.h>
#include <discfs/rockridge.h>

#include "device/media_refusal.h"
#include "dir_cursor.h"
#include "dir_handle.h"
#include "dir_read.h"
#include "ecma119.h"
#include "entry_place.h"
#include "handles.h"
#include "limits.h"
#include "rock_ridge.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

namespace dr = ecma119::dr;

// The Rock Ridge entries of a placeholder or of a ".." record, for their CL
// or PL: a name too long to be read (3 from the directory read) is, here, a
// record that cannot be used.
unsigned long readLinks(const tagCDFS_VOLUME *vol, unsigned long blockSize, const unsigned char *rec,
                        unsigned skip, tagDISCFS_CDFS_RR *rr)
{
    const unsigned long status = readRockRidge(vol, blockSize, rec, skip, rr);
    return status == DFS_SIZE_RANGE ? refuseMedium(DFS_BAD_ENTRY) : status;
}

bool isSelf(const unsigned char *rec)
{
    return dr::isDirectory(rec) && dr::idLength(rec) == 1 && dr::id(rec)[0] == dr::kSelfId;
}

bool isParent(const unsigned char *rec)
{
    return dr::isDirectory(rec) && dr::idLength(rec) == 1 && dr::id(rec)[0] == dr::kParentId;
}

// The handle's name: the entry's name as cdfs_dread gives it.
struct EntryName {
    tagCDFS_DIR_ENTRY_INFO info;
    EntryName(const unsigned char *rec, bool wide)
    {
        ut_memset(&info, 0, sizeof info);
        fillEntryName(rec, wide, &info);
    }
};

// The relocated directory at `child`, which a placeholder in `dir` names:
// a directory of its own whose "." record gives its own location and whose
// ".." record carries a PL back to `dir` (RRIP 1.12 4.1.5.1, 4.1.5.2).
unsigned long openRelocated(const tagCDFS_VOLUME *vol, unsigned long blockSize, const tagCDFS_DIR *dir,
                            unsigned long child, const tagDISCFS_CDFS_SUSP &susp, const EntryName &name,
                            tagCDFS_DIR **handle)
{
    const unsigned long own = dir->pExtents[0].dwLocation;
    const unsigned long blocks = ecma119::both32(vol->pPrimary, ecma119::pvd::kVolumeSpaceSize);
    if (child == own || child >= blocks)
        return refuseMedium(DFS_BAD_ENTRY);
    RecordWindow w(blockSize, vol->dwBlockSize);
    DirCursor c(w);
    const unsigned char *rec;
    unsigned long status = c.open(child, &rec);
    if (status != DFS_OK)
        return status;
    if (!isSelf(rec) || dr::location(rec) != child)
        return refuseMedium(DFS_BAD_ENTRY);
    unsigned char dot[kMaxRecordBytes];
    ut_memcpy(dot, rec, dr::length(rec));
    c.setRemaining(dr::dataLength(rec));
    c.pass();
    status = c.current(&rec);
    if (status == DirCursor::kEnd || (status == DFS_OK && !isParent(rec)))
        return refuseMedium(DFS_BAD_ENTRY);
    if (status != DFS_OK)
        return status;
    tagDISCFS_CDFS_RR rr;
    status = readLinks(vol, blockSize, rec, susp.bSkip, &rr);
    if (status != DFS_OK)
        return status;
    if (!(rr.dwFields & DISCFS_RR_PL) || rr.dwParent != own)
        return refuseMedium(DFS_BAD_ENTRY);
    return makeDirHandle(dot, name.info.abName, name.info.dwNameLen, dir->bWide != 0, handle);
}

unsigned long openDirEntry(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY &entry,
                           const tagDISCFS_CDFS_SUSP *susp, tagCDFS_DIR **handle)
{
    EntryRecord at;
    unsigned long status = at.find(dir, entry);
    if (status != DFS_OK)
        return status;
    const tagCDFS_VOLUME *vol = mounted();
    const unsigned long blockSize = at.blockSize;
    const unsigned char *rec = at.record;
    if (!sameRecord(rec, entry))
        return DFS_BAD_ENTRY;
    const EntryName name(rec, dir->bWide != 0);

    if (dr::isDirectory(rec)) {
        const uint64_t start = uint64_t(dr::location(rec)) + dr::xarLength(rec);
        const unsigned char *dot;
        status = at.cursor.open(start, &dot);
        if (status != DFS_OK)
            return status;
        return makeDirHandle(dot, name.info.abName, name.info.dwNameLen, dir->bWide != 0, handle);
    }
    // A file record is a directory only as a Rock Ridge placeholder with CL.
    if (!susp || !susp->bPresent || !susp->bRockRidge)
        return DFS_NOT_FOUND;
    tagDISCFS_CDFS_RR rr;
    status = readLinks(vol, blockSize, rec, susp->bSkip, &rr);
    if (status != DFS_OK)
        return status;
    if (!(rr.dwFields & DISCFS_RR_CL))
        return DFS_NOT_FOUND;
    return openRelocated(vol, blockSize, dir, rr.dwChild, *susp, name, handle);
}

} // namespace
} // namespace iso
} // namespace dfs

extern "C" {

// Opens the directory an entry of a directory read names (see rockridge.h).
// Returns 0; 3; 4; 5 (no such record, or an impossible relocation); 6 (not a
// directory, nor a relocated one); 13; 14; 18. `*handle` is null on every
// status but 0.
unsigned long discfs_cdfs_dopen_entry(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY *entry,
                                      const tagDISCFS_CDFS_SUSP *susp, tagCDFS_DIR **handle)
{
    if (!handle)
        return DFS_NOT_READY;
    *handle = nullptr;
    if (!dfs::iso::mounted() || !dir || !entry)
        return DFS_NOT_READY;
    const unsigned long status = dfs::iso::checkDir(dir);
    if (status != DFS_OK)
        return status;
    return dfs::iso::openDirEntry(dir, *entry, susp, handle);
}

} // extern "C"
