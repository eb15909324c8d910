// The directory record an entry of discfs_cdfs_dread names, found again at
// its place: shared by the opens by entry.
#ifndef DISCFS_CDFS_ENTRY_PLACE_H
#define DISCFS_CDFS_ENTRY_PLACE_H

#include <discfs/cdfs.h>
#include <discfs/entries.h>

#include "dir_cursor.h"

namespace dfs {
namespace iso {

// The record an entry names, held in a window of its own.
struct EntryRecord {
    RecordWindow window;
    DirCursor cursor{window};
    unsigned long blockSize = 0;
    const unsigned char *record = nullptr;

    // Reads the block (or two) of the mounted volume that hold the record
    // `entry` names in the directory `dir`: the cursor stands at the record
    // with the rest of the directory's data after it. Returns 0; 3 (unusable
    // block size); 5 (the entry names another directory, a place outside it
    // or no record); the statuses of the walk.
    unsigned long find(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY &entry);
};

// The directory record `rec` is the one `entry` describes: the fields that
// decide where the data lies and how it is read.
bool sameRecord(const unsigned char *rec, const tagDISCFS_CDFS_ENTRY &entry);

} // namespace iso
} // namespace dfs

#endif
