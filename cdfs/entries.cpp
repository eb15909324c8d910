// discfs_cdfs_dread and discfs_cdfs_fopen_entry: a directory read that also
// gives the entry's place, and the open of a file by such a place. The open
// reads only the block (or two) that hold the entry's records and builds the
// handle the open by path builds for the same records.
#include <stdint.h>

#include <discfs/cdfs.h>
#include <discfs/entries.h>

#include "dir_cursor.h"
#include "dir_read.h"
#include "entry_place.h"
#include "ecma119.h"
#include "entry_run.h"
#include "extent_record.h"
#include "file_run.h"
#include "handles.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

namespace dr = ecma119::dr;

} // namespace

bool sameRecord(const unsigned char *rec, const tagDISCFS_CDFS_ENTRY &entry)
{
    tagCDFS_EXTENT e;
    fillExtent(rec, &e);
    const tagCDFS_EXTENT &f = entry.first;
    return e.dwLocation == f.dwLocation && e.dwDataLength == f.dwDataLength && e.bFlags == f.bFlags &&
           e.dwXarLength == f.dwXarLength && e.bUnitSize == f.bUnitSize && e.bGapSize == f.bGapSize;
}

unsigned long EntryRecord::find(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY &entry)
{
    const tagCDFS_VOLUME *vol = mounted();
    unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    window.reset(blockSize, vol->dwBlockSize);
    const tagCDFS_EXTENT &extent = dir->pExtents[0];
    const uint64_t start = uint64_t(extent.dwLocation) + extent.dwXarLength;
    if (entry.dwDirectory != start || entry.dwOffset >= dir->dwSize)
        return DFS_BAD_ENTRY;

    // The block that holds the record, the cursor at the record with the rest
    // of the directory's data after it.
    status = cursor.begin(start + entry.dwOffset / blockSize);
    if (status != DFS_OK)
        return status;
    window.advance(entry.dwOffset % blockSize);
    cursor.setRemaining(dir->dwSize - entry.dwOffset);
    // A zero byte is padding after a block's last record, not a record.
    if (window.peek() == 0)
        return DFS_BAD_ENTRY;
    status = cursor.current(&record);
    if (status == DirCursor::kEnd)
        return DFS_BAD_ENTRY;
    return status;
}

unsigned long openEntryRun(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY *place, uint64_t limit,
                           const RunOpener &opener)
{
    const tagCDFS_VOLUME *vol = mounted();
    if (!vol || !dir || !place)
        return DFS_NOT_READY;
    unsigned long status = checkDir(dir);
    if (status != DFS_OK)
        return status;
    const tagDISCFS_CDFS_ENTRY &entry = *place;
    EntryRecord at;
    status = at.find(dir, entry);
    if (status != DFS_OK)
        return status;
    DirCursor &c = at.cursor;
    const unsigned char *rec = at.record;
    if (dr::isDirectory(rec))
        return DFS_NOT_FOUND;
    if (!sameRecord(rec, entry))
        return DFS_BAD_ENTRY;

    FileRun run;
    status = checkRun(c, rec, &run, limit);
    if (status != DFS_OK)
        return status;
    if (run.count != entry.dwRecordCount)
        return DFS_BAD_ENTRY;
    return opener.open(c, run, dir->bWide != 0, opener.context);
}

namespace {

unsigned long openPublished(DirCursor &c, const FileRun &run, bool wide, void *handle)
{
    return openRun(c, run, wide, static_cast<tagCDFS_FILE **>(handle));
}

} // namespace
} // namespace iso
} // namespace dfs

extern "C" {

// cdfs_dread, and for an entry delivered its place in `entry` (may be null).
// Returns the statuses of cdfs_dread; `entry` is zero-filled on every status
// but 0.
unsigned long discfs_cdfs_dread(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info, tagDISCFS_CDFS_ENTRY *entry)
{
    return dfs::iso::readDirectory(dir, info, entry);
}

// Opens the file an entry of discfs_cdfs_dread names, on the directory handle
// it was read from. Returns 0; 3 (unusable block size, a run of extents
// beyond 4 GiB or 65535 records); 4 (not a directory handle); 5 (no record
// at that place, one that differs from the entry, a malformed record or
// continuation); 6 (the entry is a directory, or the directory ends inside
// its run); 13 (read failed); 14 (no memory); 18 (null argument, not
// mounted).
unsigned long discfs_cdfs_fopen_entry(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY *entry,
                                      tagCDFS_FILE **handle)
{
    if (!handle)
        return DFS_NOT_READY;
    *handle = nullptr;
    const dfs::iso::RunOpener opener{dfs::iso::openPublished, handle};
    return dfs::iso::openEntryRun(dir, entry, dfs::iso::kMaxFileBytes, opener);
}

} // extern "C"
