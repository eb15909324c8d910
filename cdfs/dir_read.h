// The directory read behind cdfs_dread and discfs_cdfs_dread.
#ifndef DISCFS_CDFS_DIR_READ_H
#define DISCFS_CDFS_DIR_READ_H

#include <discfs/cdfs.h>
#include <discfs/entries.h>

namespace dfs {
namespace iso {

// cdfs_dread; with `entry` (may be null) also the place of the entry
// delivered, zero-filled on every status but 0. With `firstRecord` (room for
// kMaxRecordBytes, may be null) also a copy of the entry's first directory
// record, for the readers of its System Use field.
unsigned long readDirectory(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info, tagDISCFS_CDFS_ENTRY *entry,
                            unsigned char *firstRecord = nullptr);

// The name cdfs_dread gives the entry whose first record is `rec` (dwNameLen,
// abName and wVersion of `info`, which the caller has zero-filled).
void fillEntryName(const unsigned char *rec, bool wide, tagCDFS_DIR_ENTRY_INFO *info);

} // namespace iso
} // namespace dfs

#endif
