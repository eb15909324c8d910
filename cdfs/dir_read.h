// The directory read behind cdfs_dread and discfs_cdfs_dread.
#ifndef DISCFS_CDFS_DIR_READ_H
#define DISCFS_CDFS_DIR_READ_H

#include <discfs/cdfs.h>
#include <discfs/entries.h>

namespace dfs {
namespace iso {

// cdfs_dread; with `entry` (may be null) also the place of the entry
// delivered, zero-filled on every status but 0.
unsigned long readDirectory(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info, tagDISCFS_CDFS_ENTRY *entry);

} // namespace iso
} // namespace dfs

#endif
