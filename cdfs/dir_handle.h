// The handle check every directory operation begins with.
#ifndef DISCFS_CDFS_DIR_HANDLE_H
#define DISCFS_CDFS_DIR_HANDLE_H

#include <discfs/cdfs.h>

namespace dfs {
namespace iso {

// 18 for a null handle, 4 for a handle that does not carry the directory marker.
inline unsigned long checkDir(const tagCDFS_DIR *d)
{
    if (!d)
        return DFS_NOT_READY;
    return d->bType == CDFS_DIR_MARKER ? DFS_OK : DFS_NOT_DIR_HANDLE;
}

} // namespace iso
} // namespace dfs

#endif
