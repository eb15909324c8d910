// cdfs_fopen / cdfs_fopenW: the directory part resolved through the path
// table, the file's directory records found by name (any version), and every
// extent of a multi-extent file (ECMA-119 6.5.1) gathered into the handle.
#include <stdint.h>

#include <discfs/cdfs.h>

#include "dir_cursor.h"
#include "ecma119.h"
#include "file_run.h"
#include "narrow_fallback.h"
#include "path_table.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

namespace dr = ecma119::dr;

// The name as recorded equals `name`, or is `name` followed by a version
// number after the separator of ECMA-119 7.5.1 (found on whole units).
bool nameMatches(const unsigned char *rec, const unsigned char *name, unsigned long nameBytes, unsigned unitBytes)
{
    const unsigned long idLen = dr::idLength(rec);
    const unsigned char *id = dr::id(rec);
    if (idLen < nameBytes || ut_memcmp(id, name, nameBytes) != 0)
        return false;
    if (idLen == nameBytes)
        return true;
    if (unitBytes == 1)
        return id[nameBytes] == kVersionMark;
    return idLen >= nameBytes + 2 && id[nameBytes] == 0 && id[nameBytes + 1] == kVersionMark;
}

// Finds the first file record matching the name and checks its multi-extent
// run: every continuation carries the same identifier and low flags.
unsigned long findFile(DirCursor &c, const unsigned char *name, unsigned long nameBytes, unsigned unitBytes,
                       FileRun *run)
{
    const unsigned char *rec;
    for (;;) {
        const unsigned long status = c.current(&rec);
        if (status != DFS_OK)
            return notFoundAtEnd(status);
        if (!dr::isDirectory(rec) && nameMatches(rec, name, nameBytes, unitBytes))
            break;
        c.pass();
    }
    return checkRun(c, rec, run);
}

unsigned long openInDirectory(const tagCDFS_PATH_TABLE_ENTRY &dir, const unsigned char *name,
                              unsigned long nameBytes, unsigned unitBytes, tagCDFS_FILE **handle)
{
    const tagCDFS_VOLUME *vol = mounted();
    unsigned long blockSize;
    unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    RecordWindow w(blockSize, vol->dwBlockSize);
    DirCursor c(w);
    const unsigned char *dot;
    status = c.open(uint64_t(dir.dwLocation) + dir.bXarLength, &dot);
    if (status != DFS_OK)
        return status;
    c.setRemaining(dr::dataLength(dot));

    FileRun run;
    status = findFile(c, name, nameBytes, unitBytes, &run);
    if (status != DFS_OK)
        return status;

    return openRun(c, run, unitBytes == 2, handle);
}

unsigned long openFile(const PathView &path, tagCDFS_FILE **handle)
{
    const bool wide = path.unitBytes == 2;
    const unsigned long length = path.units;
    if (length == 0)
        return DFS_BAD_PATH;
    if (!wide && !path.hasRootName(length))
        return DFS_BAD_PATH;
    const unsigned long mark = path.find(kVersionMark, 0, length);
    const unsigned long nameEnd = mark == kNone ? length : mark;
    if (nameEnd == 0 || path.unit(nameEnd - 1) == kSeparator)
        return DFS_BAD_PATH; // no file name
    const unsigned long slash = path.findLast(kSeparator, length);
    const unsigned long nameStart = slash == kNone ? 0 : slash + 1;
    const unsigned long dirLength = (slash == kNone || slash == 0) ? kRootNameLength : slash;

    tagCDFS_PATH_TABLE_ENTRY dir;
    const unsigned long status = findPathTableEntry(path, long(dirLength), &dir);
    if (status == DFS_NO_JOLIET && wide) {
        NarrowPath narrow;
        const unsigned long converted = narrowPath(path, nameEnd, &narrow);
        if (converted != DFS_OK)
            return converted;
        return cdfs_fopen(narrow.text, handle);
    }
    if (status != DFS_OK)
        return status;
    const unsigned long nameUnits = (mark != kNone && mark >= nameStart ? mark : length) - nameStart;
    return openInDirectory(dir, path.at(nameStart), nameUnits * path.unitBytes, path.unitBytes, handle);
}

} // namespace
} // namespace iso
} // namespace dfs

extern "C" {

// Opens a file by 8-bit path through the primary descriptor's tree; a version
// suffix in the path is not compared. Returns 0; 3 (unusable block size, a
// run of extents beyond 4 GiB or 65535 records); 5 (a continuation record
// that differs, a malformed directory record); 6 (not found, or the directory
// ends inside a run); 11 (malformed path); 13 (read failed); 14 (no memory);
// 18 (null argument, not mounted); the statuses of CDFS_FindPathTableEntry.
unsigned long cdfs_fopen(const char *path, tagCDFS_FILE **handle)
{
    if (!handle)
        return DFS_NOT_READY;
    *handle = nullptr;
    if (!dfs::iso::mounted() || !path)
        return DFS_NOT_READY;
    return dfs::iso::openFile(dfs::iso::PathView::narrow(path), handle);
}

// Opens a file by wide path through the Joliet tree; on a disc without Joliet
// the path is opened as an 8-bit path. Returns the statuses of cdfs_fopen;
// 7 (fallback path above 255 units); 10 (a directory not found, or not representable in
// 8 bits for the fallback); those of CDFS_FindPathTableEntryW.
unsigned long cdfs_fopenW(const unsigned short *path, tagCDFS_FILE **handle)
{
    if (!handle)
        return DFS_NOT_READY;
    *handle = nullptr;
    if (!dfs::iso::mounted() || !path)
        return DFS_NOT_READY;
    return dfs::iso::openFile(dfs::iso::PathView::wide(path), handle);
}

} // extern "C"
