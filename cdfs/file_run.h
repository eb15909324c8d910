// The directory records of one file (ECMA-119 6.5.1: a multi-extent file is
// a run of records with one identifier) checked and turned into a file
// handle; shared by the opens by path and by entry.
#ifndef DISCFS_CDFS_FILE_RUN_H
#define DISCFS_CDFS_FILE_RUN_H

#include <stdint.h>

#include <discfs/cdfs.h>

#include "dir_cursor.h"
#include "iso_alloc.h"
#include "limits.h"

namespace dfs {
namespace iso {

// The file's first record and the extents that follow it.
struct FileRun {
    DirCursor::Mark first;
    unsigned char id[255];
    unsigned long idLen;
    unsigned lowFlags;
    unsigned long count;
};

// 6 where the walk ended, else `status`.
inline unsigned long notFoundAtEnd(unsigned long status)
{
    return status == DirCursor::kEnd ? static_cast<unsigned long>(DFS_NOT_FOUND) : status;
}

// Checks the multi-extent run that starts at `rec`, the record at the cursor:
// every continuation carries the same identifier and low flags, the run holds
// at most 65535 records whose data lengths add up to less than `limit` bytes
// (the published handle's 32-bit size by default). Returns 0; 3; 5; 6 (the
// directory ends inside the run); a read failure.
unsigned long checkRun(DirCursor &c, const unsigned char *rec, FileRun *run, uint64_t limit = kMaxFileBytes);

// Reads the run again from its first record into `extents` (run.count
// records) and sums their data lengths into *size, which must stay below
// `limit`. Returns 0; or, from a drive that answers differently the second
// time, 3, 5, 6 or a read failure.
unsigned long collectExtents(DirCursor &c, const FileRun &run, tagCDFS_EXTENT *extents, uint64_t *size,
                             uint64_t limit);

// The handle of a run: the extent array, the handle and the identifier copy
// allocated in that order, the run read again into the array (its data
// lengths adding up to less than `limit`), then `finish(extents, size,
// handle)` checks the extents and sets the marker, size and position, and the
// fields every file handle shares are filled. `*handle` is set on 0 only.
// Returns 0; 14; the statuses of collectExtents and of `finish`.
template <class Handle, class Finish>
unsigned long buildHandle(DirCursor &c, const FileRun &run, bool wide, uint64_t limit, Finish finish,
                          Handle **handle)
{
    IsoBlock<tagCDFS_EXTENT> extents{IsoAlloc{}};
    IsoBlock<Handle> file{IsoAlloc{}};
    IsoBlock<unsigned char> copy{IsoAlloc{}};
    if (!extents.allocate(run.count * sizeof(tagCDFS_EXTENT)) || !file.allocate(sizeof(Handle)) ||
        !copy.allocate(run.idLen))
        return DFS_NO_MEMORY;
    uint64_t size;
    unsigned long status = collectExtents(c, run, extents.get(), &size, limit);
    if (status != DFS_OK)
        return status;
    status = finish(extents.get(), size, file.get());
    if (status != DFS_OK)
        return status;
    ut_memcpy(copy.get(), run.id, run.idLen);
    file->bFlags = static_cast<unsigned char>(run.lowFlags);
    file->bNameLen = static_cast<unsigned char>(run.idLen);
    file->bWide = wide ? 1 : 0;
    file->pName = copy.release();
    file->dwExtentCount = run.count;
    file->pExtents = extents.release();
    *handle = file.release();
    return DFS_OK;
}

// Allocates the handle, reads the run again from its first record into the
// handle's extent array and fills the handle. `wide`: opened through the
// Joliet tree. Returns 0; 14; or, from a drive that answers differently the
// second time, 3, 5, 6 or a read failure.
unsigned long openRun(DirCursor &c, const FileRun &run, bool wide, tagCDFS_FILE **handle);

} // namespace iso
} // namespace dfs

#endif
