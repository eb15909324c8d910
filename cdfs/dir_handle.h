// The directory handle cdfs_dopen gives, made from a directory's "." record:
// shared by the open by path and the open by entry.
#ifndef DISCFS_CDFS_DIR_HANDLE_H
#define DISCFS_CDFS_DIR_HANDLE_H

#include <discfs/cdfs.h>

namespace dfs {
namespace iso {

// Allocates the extent record, the handle and the copy of the directory's
// name (`nameBytes` bytes, none for the root), in that order, and fills them
// from the "." record `dot`. `wide`: opened through the Joliet tree. Returns
// 0 or 14 (nothing is left allocated).
unsigned long makeDirHandle(const unsigned char *dot, const unsigned char *name, unsigned long nameBytes, bool wide,
                            tagCDFS_DIR **handle);

} // namespace iso
} // namespace dfs

#endif
