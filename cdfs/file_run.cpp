// A file's run of directory records and the handle made from it (see file_run.h).
#include "file_run.h"

#include <stdint.h>

#include "device/media_refusal.h"
#include "ecma119.h"
#include "extent_record.h"
#include "iso_alloc.h"
#include "limits.h"

namespace dfs {
namespace iso {
namespace {

namespace dr = ecma119::dr;

// Reads the run again from its first record into the extent array; returns
// the size the stored extents add up to.
unsigned long collectExtents(DirCursor &c, const FileRun &run, tagCDFS_EXTENT *extents, uint64_t *size)
{
    unsigned long status = c.restore(run.first);
    if (status != DFS_OK)
        return status;
    *size = 0;
    for (unsigned long k = 0; k < run.count; ++k) {
        if (k)
            c.pass();
        const unsigned char *rec;
        status = c.current(&rec);
        if (status != DFS_OK)
            return notFoundAtEnd(status);
        fillExtent(rec, &extents[k]);
        *size += extents[k].dwDataLength;
    }
    // A drive that answers differently the second time may grow the run.
    if (*size >= kMaxFileBytes)
        return refuseMedium(DFS_SIZE_RANGE);
    return DFS_OK;
}

} // namespace

unsigned long checkRun(DirCursor &c, const unsigned char *rec, FileRun *run)
{
    run->first = c.mark();
    run->idLen = dr::idLength(rec);
    ut_memcpy(run->id, dr::id(rec), run->idLen);
    run->lowFlags = dr::flags(rec) & dr::kLowFlags;
    run->count = 1;
    uint64_t size = dr::dataLength(rec);
    while (dr::flags(rec) & dr::kMultiExtent) {
        c.pass();
        const unsigned long status = c.current(&rec);
        if (status != DFS_OK)
            return notFoundAtEnd(status); // the directory ends inside the run
        if (dr::idLength(rec) != run->idLen || ut_memcmp(dr::id(rec), run->id, run->idLen) != 0 ||
            (dr::flags(rec) & dr::kLowFlags) != run->lowFlags)
            return refuseMedium(DFS_BAD_ENTRY);
        size += dr::dataLength(rec);
        if (++run->count > kMaxFileExtents)
            return refuseMedium(DFS_SIZE_RANGE);
    }
    // dwSize is a 32-bit byte count.
    if (size >= kMaxFileBytes)
        return refuseMedium(DFS_SIZE_RANGE);
    return DFS_OK;
}

unsigned long openRun(DirCursor &c, const FileRun &run, bool wide, tagCDFS_FILE **handle)
{
    IsoBlock<tagCDFS_EXTENT> extents{IsoAlloc{}};
    IsoBlock<tagCDFS_FILE> file{IsoAlloc{}};
    IsoBlock<unsigned char> copy{IsoAlloc{}};
    if (!extents.allocate(run.count * sizeof(tagCDFS_EXTENT)) || !file.allocate(sizeof(tagCDFS_FILE)) ||
        !copy.allocate(run.idLen))
        return DFS_NO_MEMORY;
    uint64_t size;
    const unsigned long status = collectExtents(c, run, extents.get(), &size);
    if (status != DFS_OK)
        return status;
    ut_memcpy(copy.get(), run.id, run.idLen);
    file->bType = CDFS_FILE_MARKER;
    file->bFlags = static_cast<unsigned char>(run.lowFlags);
    file->bNameLen = static_cast<unsigned char>(run.idLen);
    file->bWide = wide ? 1 : 0;
    file->pName = copy.release();
    file->dwSize = static_cast<unsigned long>(size);
    file->dwPos = 0;
    file->dwExtentCount = run.count;
    file->pExtents = extents.release();
    *handle = file.release();
    return DFS_OK;
}

} // namespace iso
} // namespace dfs
