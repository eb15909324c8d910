// A file's run of directory records and the handle made from it (see file_run.h).
#include "file_run.h"

#include <stdint.h>

#include "device/media_refusal.h"
#include "ecma119.h"
#include "extent_record.h"
#include "limits.h"

namespace dfs {
namespace iso {
namespace {

namespace dr = ecma119::dr;

} // namespace

unsigned long collectExtents(DirCursor &c, const FileRun &run, tagCDFS_EXTENT *extents, uint64_t *size,
                             uint64_t limit)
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
    if (*size >= limit)
        return refuseMedium(DFS_SIZE_RANGE);
    return DFS_OK;
}

unsigned long checkRun(DirCursor &c, const unsigned char *rec, FileRun *run, uint64_t limit)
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
    // The published handle's dwSize is a 32-bit byte count.
    if (size >= limit)
        return refuseMedium(DFS_SIZE_RANGE);
    return DFS_OK;
}

unsigned long openRun(DirCursor &c, const FileRun &run, bool wide, tagCDFS_FILE **handle)
{
    const auto finish = [](const tagCDFS_EXTENT *, uint64_t size, tagCDFS_FILE *file) {
        file->bType = CDFS_FILE_MARKER;
        file->dwSize = static_cast<unsigned long>(size);
        file->dwPos = 0;
        return static_cast<unsigned long>(DFS_OK);
    };
    return buildHandle(c, run, wide, kMaxFileBytes, finish, handle);
}

} // namespace iso
} // namespace dfs
