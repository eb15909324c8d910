// cdfs_dopen / cdfs_dopenW, cdfs_dseek, cdfs_dclose: a directory found through
// the path table and described by its own "." record (ECMA-119 6.8.2.2).
#include <stdint.h>

#include <discfs/cdfs.h>

#include "dir_cursor.h"
#include "dir_handle.h"
#include "dir_resume.h"
#include "ecma119.h"
#include "extent_record.h"
#include "handles.h"
#include "iso_alloc.h"
#include "narrow_fallback.h"
#include "path_table.h"
#include "volume.h"

namespace dfs {
namespace iso {

unsigned long makeDirHandle(const unsigned char *dot, const unsigned char *name, unsigned long nameBytes, bool wide,
                            tagCDFS_DIR **handle)
{
    namespace dr = ecma119::dr;
    IsoBlock<tagCDFS_EXTENT> extent{IsoAlloc{}};
    IsoBlock<tagCDFS_DIR> dir{IsoAlloc{}};
    IsoBlock<unsigned char> copy{IsoAlloc{}};
    if (!extent.allocate(sizeof(tagCDFS_EXTENT)) || !dir.allocate(sizeof(tagCDFS_DIR)) ||
        (nameBytes && !copy.allocate(nameBytes)))
        return DFS_NO_MEMORY;
    fillExtent(dot, extent.get());
    if (nameBytes)
        ut_memcpy(copy.get(), name, nameBytes);
    dir->bType = CDFS_DIR_MARKER;
    dir->bFlags = static_cast<unsigned char>(dr::flags(dot) & dr::kLowFlags);
    dir->bNameLen = static_cast<unsigned char>(nameBytes);
    dir->bWide = wide ? 1 : 0;
    dir->pName = copy.release();
    dir->dwSize = dr::dataLength(dot);
    dir->dwPos = 0;
    dir->dwExtentCount = 1;
    dir->pExtents = extent.release();
    *handle = dir.release();
    return DFS_OK;
}

namespace {

unsigned long openDir(const PathView &path, tagCDFS_DIR **handle)
{
    const tagCDFS_VOLUME *vol = mounted();
    unsigned long blockSize;
    unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    const unsigned long length = path.units;
    if (length == 0)
        return DFS_BAD_PATH;
    tagCDFS_PATH_TABLE_ENTRY entry;
    status = findPathTableEntry(path, long(length), &entry);
    if (status == DFS_NO_JOLIET && path.unitBytes == 2) {
        NarrowPath narrow;
        const unsigned long converted = narrowPath(path, length, &narrow);
        if (converted != DFS_OK)
            return converted;
        return cdfs_dopen(narrow.text, handle);
    }
    if (status != DFS_OK)
        return status;

    // The directory's own name: the last component, a trailing / not counted.
    unsigned long end = length;
    if (end > kRootNameLength && path.unit(end - 1) == kSeparator)
        --end;
    unsigned long nameStart = end;
    if (end > kRootNameLength)
        nameStart = path.findLast(kSeparator, end) + 1;
    const unsigned long nameBytes = (end - nameStart) * path.unitBytes;

    RecordWindow w(blockSize, vol->dwBlockSize);
    DirCursor c(w);
    const unsigned char *dot;
    status = c.open(uint64_t(entry.dwLocation) + entry.bXarLength, &dot);
    if (status != DFS_OK)
        return status;

    return makeDirHandle(dot, nameBytes ? path.at(nameStart) : nullptr, nameBytes, path.unitBytes == 2, handle);
}

} // namespace
} // namespace iso
} // namespace dfs

using dfs::iso::checkDir;

extern "C" {

// Opens a directory by 8-bit path (a trailing / allowed) through the primary
// descriptor's path table. Returns 0; 3 (unusable logical block size); 5 (the
// directory does not begin with a well-formed record); 11 (empty or malformed
// path); 13 (read failed); 14 (no memory); 18 (null argument, not mounted);
// the statuses of CDFS_FindPathTableEntry.
unsigned long cdfs_dopen(const char *path, tagCDFS_DIR **handle)
{
    if (!handle)
        return DFS_NOT_READY;
    *handle = nullptr;
    if (!dfs::iso::mounted() || !path)
        return DFS_NOT_READY;
    return dfs::iso::openDir(dfs::iso::PathView::narrow(path), handle);
}

// Opens a directory by wide path through the Joliet tree; on a disc without
// Joliet the path is opened as an 8-bit path. Returns the statuses of
// cdfs_dopen; 7 (fallback path of 256 units or more); 10 (a directory not found, or not
// representable in 8 bits for the fallback); those of CDFS_FindPathTableEntryW.
unsigned long cdfs_dopenW(const unsigned short *path, tagCDFS_DIR **handle)
{
    if (!handle)
        return DFS_NOT_READY;
    *handle = nullptr;
    if (!dfs::iso::mounted() || !path)
        return DFS_NOT_READY;
    return dfs::iso::openDir(dfs::iso::PathView::wide(path), handle);
}

// Makes entry `index` the next one cdfs_dread returns. Returns 0, 4, 18.
unsigned long cdfs_dseek(tagCDFS_DIR *dir, unsigned long index)
{
    const unsigned long status = checkDir(dir);
    if (status != DFS_OK)
        return status;
    dir->dwPos = index;
    // The next read walks from the directory's start.
    dfs::iso::dirResume().forget(dir);
    return DFS_OK;
}

// Releases the extent record, the name copy and the handle. Returns 0, 4, 18.
unsigned long cdfs_dclose(tagCDFS_DIR *dir)
{
    const unsigned long status = checkDir(dir);
    if (status != DFS_OK)
        return status;
    dfs::iso::dirResume().forget(dir);
    dfs::iso::releaseHandle(dir);
    return DFS_OK;
}

} // extern "C"
