// The directory records of one file (ECMA-119 6.5.1: a multi-extent file is
// a run of records with one identifier) checked and turned into a file
// handle; shared by the opens by path and by entry.
#ifndef DISCFS_CDFS_FILE_RUN_H
#define DISCFS_CDFS_FILE_RUN_H

#include <discfs/cdfs.h>

#include "dir_cursor.h"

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
// at most 65535 records and less than 4 GiB. Returns 0; 3; 5; 6 (the
// directory ends inside the run); a read failure.
unsigned long checkRun(DirCursor &c, const unsigned char *rec, FileRun *run);

// Allocates the handle, reads the run again from its first record into the
// handle's extent array and fills the handle. `wide`: opened through the
// Joliet tree. Returns 0; 14; or, from a drive that answers differently the
// second time, 3, 5, 6 or a read failure.
unsigned long openRun(DirCursor &c, const FileRun &run, bool wide, tagCDFS_FILE **handle);

} // namespace iso
} // namespace dfs

#endif
