// The run of directory records an entry of discfs_cdfs_dread names, found
// again and checked, then handed to the open that builds a handle from it:
// shared by the open by entry and the open of files of any size.
#ifndef DISCFS_CDFS_ENTRY_RUN_H
#define DISCFS_CDFS_ENTRY_RUN_H

#include <stdint.h>

#include <discfs/cdfs.h>
#include <discfs/entries.h>

#include "dir_cursor.h"
#include "file_run.h"

namespace dfs {
namespace iso {

// Builds a handle from a checked run; `context` is the opener's own.
struct RunOpener {
    unsigned long (*open)(DirCursor &c, const FileRun &run, bool wide, void *context);
    void *context;
};

// Reads the entry's first record at its place in `dir` (an open directory
// handle of the mounted volume), checks it against `entry`, checks its run
// (its data lengths adding up to less than `limit`) and calls the opener.
// Returns 0; 3; 4 (not a directory handle); 5 (no record at that place, or
// one that differs from the entry); 6 (a directory, or the directory ends
// inside the run); 18 (null argument, not mounted); a read failure; the
// opener's statuses.
unsigned long openEntryRun(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY *entry, uint64_t limit,
                           const RunOpener &opener);

} // namespace iso
} // namespace dfs

#endif
